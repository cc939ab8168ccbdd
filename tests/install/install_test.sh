#!/usr/bin/env bash
# install_test.sh <build dir> <install_probe> [<crush-render>]
#
# The three install layouts of a build tree, each into a temporary folder,
# and the hosts that find them there:
#   user        cmake --install --component user, with HOME set to a fresh
#               folder: ~/.vst, ~/.lv2, ~/.clap, ~/.local/bin; found with no
#               setting at all
#   /usr        cmake --install --prefix /usr under DESTDIR: the packages'
#               layout (lib/vst, lib/lv2, lib/clap, bin)
#   /usr/local  the same with --prefix /usr/local
# Hosts: install_probe (our VST 2.4, LV2 and CLAP hosts, searching where
# hosts of each format search), lilv's lv2info and lv2ls, Qtractor's plug-in
# scanner (VST 2.4 and CLAP) and crush-render, which finds the VST 2.4 module
# by itself. For the system layouts the search variables point into DESTDIR,
# as /usr and /usr/local would be searched. Exits 77 (skipped) when all that
# ran passed but lilv's tools or Qtractor's scanner are missing.
set -u
[ $# -ge 2 ] || { echo "usage: $0 <build dir> <install_probe> [<crush-render>]" >&2; exit 2; }
build=$1 probe=$2 render=${3:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 skipped=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok:   $*"; }

scanner=$(dpkg -L qtractor 2>/dev/null | grep '/qtractor_plugin_scan$' | head -n 1)
[ -x "$scanner" ] || { echo "skip: Qtractor's scanner is not installed"; scanner=""; skipped=1; }
command -v lv2info >/dev/null && command -v lv2ls >/dev/null ||
    { echo "skip: lilv's lv2info and lv2ls are not installed"; skipped=1; }

# found <what> <expected path> <command...>: the command prints the path.
found() {
    local what=$1 want=$2 got
    shift 2
    got=$("$@" 2>&1)
    if grep -qxF -- "$want" <<<"$got"; then ok "$what: $want"; else fail "$what: expected $want, got: $got"; fi
}

# hosts <label> <vst folder> <lv2 folder> <clap folder> <bin folder>: every
# host finds the plug-in there, in the environment set by the caller.
hosts() {
    local label=$1 vst=$2 lv2=$3 clap=$4 bin=$5 out
    found "$label: install_probe vst2" "$vst/crush_plugin.so" "$probe" vst2
    found "$label: install_probe lv2" "$lv2/quarn-crush.lv2/quarn-crush.so" "$probe" lv2
    found "$label: install_probe clap" "$clap/quarn-crush.clap" "$probe" clap
    if command -v lv2info >/dev/null; then
        out=$(lv2info urn:quarn:crush 2>&1)
        grep -qF "file://$lv2/quarn-crush.lv2/" <<<"$out" && ok "$label: lv2info finds the bundle in $lv2" ||
            fail "$label: lv2info does not show the bundle in $lv2: $(head -n 12 <<<"$out")"
        lv2ls 2>/dev/null | grep -qx 'urn:quarn:crush' && ok "$label: lv2ls lists urn:quarn:crush" ||
            fail "$label: lv2ls does not list urn:quarn:crush"
    fi
    if [ -n "$scanner" ]; then
        out=$(printf 'VST:%s\nCLAP:%s\n' "$vst/crush_plugin.so" "$clap/quarn-crush.clap" |
              QT_QPA_PLATFORM=offscreen timeout 60 "$scanner" 2>/dev/null)
        for record in "VST|QUARN Crush|2:2|0:0|4:0|" "CLAP|QUARN Crush|2:2|0:0|4:0|"; do
            grep -qF "$record" <<<"$out" && ok "$label: Qtractor's scanner: $record..." ||
                fail "$label: Qtractor's scanner gives no '$record...' record: $out"
        done
    fi
    if [ -n "$render" ]; then
        out=$("$bin/crush-render" --list 2>&1)
        grep -qxF "plug-in file: $vst/crush_plugin.so" <<<"$out" &&
            ok "$label: $bin/crush-render renders with $vst/crush_plugin.so" ||
            fail "$label: $bin/crush-render does not find $vst/crush_plugin.so: $(head -n 3 <<<"$out")"
    fi
}

# files <label> <root> <path>...: exactly these files under root.
files() {
    local label=$1 root=$2
    shift 2
    local want got
    want=$(printf '%s\n' "$@" | sort)
    got=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
    [ "$want" = "$got" ] && ok "$label: the files as expected" ||
        fail "$label: files differ:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"
}

bundle_files() {
    local at=$1
    echo "$at/quarn-crush.lv2/quarn-crush.so" "$at/quarn-crush.lv2/manifest.ttl" \
         "$at/quarn-crush.lv2/quarn-crush.ttl" "$at/quarn-crush.lv2/presets.ttl"
}

# --- Per user ---------------------------------------------------------------------
home=$work/home
mkdir -p "$home"
if HOME=$home cmake --install "$build" --component user >"$work/user.log" 2>&1; then
    expected=(.vst/crush_plugin.so $(bundle_files .lv2) .clap/quarn-crush.clap)
    [ -n "$render" ] && expected+=(.local/bin/crush-render .local/share/man/man1/crush-render.1.gz)
    files user "$home" "${expected[@]}"
    # No setting at all: the folders hosts search per user.
    export HOME=$home
    unset VST_PATH LXVST_PATH LV2_PATH CLAP_PATH
    hosts user "$home/.vst" "$home/.lv2" "$home/.clap" "$home/.local/bin"
else
    fail "cmake --install --component user: $(tail -n 5 "$work/user.log")"
fi
# A plain install leaves the user's folders alone.
HOME=$work/untouched
mkdir -p "$HOME"
DESTDIR=$work/plain cmake --install "$build" --prefix /usr >/dev/null 2>&1
[ -z "$(ls -A "$HOME")" ] && ok "a plain install writes nothing into HOME" ||
    fail "a plain install wrote into HOME: $(ls -A "$HOME")"

# --- System ------------------------------------------------------------------------
for prefix in /usr /usr/local; do
    root=$work/system$prefix
    if ! DESTDIR=$work/system cmake --install "$build" --prefix "$prefix" >"$work/system.log" 2>&1; then
        fail "cmake --install --prefix $prefix: $(tail -n 5 "$work/system.log")"
        continue
    fi
    HOME=$work/empty-home
    mkdir -p "$HOME"
    export VST_PATH=$root/lib/vst LV2_PATH=$root/lib/lv2 CLAP_PATH=$root/lib/clap
    hosts "$prefix" "$root/lib/vst" "$root/lib/lv2" "$root/lib/clap" "$root/bin"
    rm -rf "$work/system"
done

[ $failures -eq 0 ] || exit 1
[ $skipped -eq 0 ] || exit 77
