#!/usr/bin/env bash
# render_in_bullseye.sh <probe> <crush-render> <crush_plugin.so>
#
# crush-render on Debian 11 (x86_64): in the root of bullseye_root.sh with
# bullseye's libsndfile, through that root's dynamic loader, it must find
# every library in the root, write the demo signal, render it through the
# plug-in into WAV, FLAC and Ogg Vorbis, the first two with the samples of
# the same render on this system. Exits 77 (skipped) when the root cannot be
# set up.
set -u
[ $# -eq 3 ] || { echo "usage: $0 <probe> <crush-render> <crush_plugin.so>" >&2; exit 2; }
probe=$1 render=$2 plugin=$3
here=$(dirname "${BASH_SOURCE[0]}")

root=$(bash "$here/bullseye_root.sh" x86_64 sndfile)
status=$?
if [ $status -ne 0 ]; then
    echo "skipped: the Debian 11 root with libsndfile could not be set up"
    exit $status
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok:   $*"; }

loader=$root/lib64/ld-linux-x86-64.so.2
libraries=$root/lib/x86_64-linux-gnu:$root/usr/lib/x86_64-linux-gnu
in_root() { bash "$here/in_bullseye.sh" --sndfile x86_64 "$probe" "$@"; }

# Every library from the root, none from this system.
listed=$("$loader" --library-path "$libraries" --list "$render" 2>&1) ||
    fail "the root's loader cannot resolve crush-render's libraries: $listed"
outside=$(awk '/=>/ && $3 !~ /^\// { print } /=>/ && $3 ~ /^\// && index($3, root) != 1 { print }' \
              root="$root/" <<<"$listed")
[ -z "$outside" ] && ok "every library of crush-render comes from the root" ||
    fail "libraries from outside the root: $outside"
grep -q "$root/usr/lib/x86_64-linux-gnu/libsndfile.so.1" <<<"$listed" &&
    ok "libsndfile from bullseye" || fail "no libsndfile of the root in: $listed"

version=$(in_root "$render" --version 2>&1 | tail -n 1)
[[ $version == "crush-render "* ]] && ok "starts: $version" || fail "--version gave: $version"

in_root "$render" --demo-signal "$work/in.wav" >"$work/log" 2>&1 || fail "--demo-signal: $(tail -n 3 "$work/log")"
"$render" --demo-signal "$work/here-in.wav" || fail "--demo-signal on this system"
same() {
    cmp -s <("$render" --samples "$1" --length 5 2>&1) <("$render" --samples "$2" --length 5 2>&1)
}
same "$work/in.wav" "$work/here-in.wav" && ok "the demo signal is this system's" ||
    fail "the demo signal differs from this system's"
# Each output there and here, read back by this system's crush-render.
for case in out.wav: out.flac:flac24 out.ogg:vorbis; do
    out=${case%%:*} format=()
    [ -n "${case#*:}" ] && format=(--format "${case#*:}")
    settings=(--plugin "$plugin" --program "Broken Radio" "${format[@]}")
    if ! in_root "$render" "${settings[@]}" "$work/in.wav" "$work/$out" >"$work/log" 2>&1; then
        fail "rendering $out: $(tail -n 3 "$work/log")"
    elif ! "$render" "${settings[@]}" "$work/here-in.wav" "$work/here-$out"; then
        fail "rendering $out on this system"
    elif [ $out = out.ogg ]; then
        ok "renders $out"  # a lossy encoder's bits may differ between its versions
    elif same "$work/$out" "$work/here-$out"; then
        ok "renders $out with the samples of this system's render"
    else
        fail "$out differs from this system's render"
    fi
done
[ $failures -eq 0 ]
