#!/usr/bin/env bash
# package_test.sh <CPackConfig.cmake> <x86_64|armhf|arm64> <upstream version>
#                 <built crush_plugin.so> <built LV2 module in its bundle>
#                 <built quarn-crush.clap> [<built crush-render>]
#
# Builds the Debian packages of a build tree into a private temporary folder
# (so parallel tests and the build tree's own packages are left alone) and
# checks them with dpkg-deb and lintian:
#   - exactly quarn-crush-vst, quarn-crush-lv2, quarn-crush-clap,
#     quarn-crush and, where the renderer is built (given), crush-render,
#     each <name>_<version>_<arch>.deb, with arch amd64, armhf or arm64 and
#     one version <upstream version>-<Debian revision> for all;
#   - quarn-crush-vst holds exactly ./usr/lib/vst/crush_plugin.so,
#     quarn-crush-lv2 exactly the bundle ./usr/lib/lv2/quarn-crush.lv2/
#     (module and Turtle files), quarn-crush-clap exactly
#     ./usr/lib/clap/quarn-crush.clap, quarn-crush only its README,
#     crush-render ./usr/bin/crush-render and its manual page; each also its
#     ./usr/share/doc/<package>/copyright and changelog.Debian.gz, which are
#     packaging/copyright and packaging/changelog, the changelog's newest
#     entry the package's version; all with their folders, root-owned,
#     programs 0755, other files 0644 and folders 0755;
#   - Package, Version, Architecture, Section, Maintainer, Description as they
#     should be; each format package depends on libc6 alone, with at least
#     the highest GLIBC_x.y version its module needs, and replaces and breaks
#     the quarn-crush of before the split; quarn-crush depends on the format
#     packages of its own version, which is above the upstream version alone
#     (the single package of before);
#   - crush-render depends on libc6 with at least as new a version as the
#     program's GLIBC_x.y need, on libgcc-s1 and libstdc++6 (with least
#     versions) exactly when the program links them dynamically (sanitizer
#     builds; the others link them statically), on libsndfile1 (>= 1.0.29)
#     and on quarn-crush-vst of its version;
#   - the packaged modules and program are the built ones, stripped: same
#     machine, modules still exporting their entry point, no debug sections
#     or symbol table; the packaged Turtle files and manual page are the
#     built ones;
#   - lintian reports no error on any package;
#   - `cmake --install` of the build tree (without --strip) strips too, and
#     with the prefix /usr installs exactly the packages' files.
set -u

usage() {
    echo "usage: $0 <CPackConfig.cmake> <x86_64|armhf|arm64> <version> <crush_plugin.so> <lv2 module> <clap module> [<crush-render>]" >&2
    exit 2
}
[ $# -eq 6 ] || [ $# -eq 7 ] || usage
config=$1 target=$2 upstream=$3 module=$4 lv2module=$5 clapmodule=$6 render=${7:-}
bundle=$(dirname "$lv2module")
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

case $target in
    x86_64) arch=amd64 ;;
    armhf)  arch=armhf ;;
    arm64)  arch=arm64 ;;
    *) usage ;;
esac

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok:   $*"; }

for tool in cpack dpkg-deb dpkg dpkg-parsechangelog readelf lintian; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool not found"; exit 1; }
done
[ -f "$config" ] || { echo "FAIL: $config does not exist (is cmake/Packaging.cmake included?)"; exit 1; }
[ -f "$module" ] || { echo "FAIL: $module does not exist (build first)"; exit 1; }
[ -f "$lv2module" ] || { echo "FAIL: $lv2module does not exist (build first)"; exit 1; }
[ -f "$clapmodule" ] || { echo "FAIL: $clapmodule does not exist (build first)"; exit 1; }
[ -z "$render" ] || [ -f "$render" ] || { echo "FAIL: $render does not exist (build first)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-crush-package.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

if ! cpack --config "$config" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    echo "FAIL: cpack failed:"
    sed 's/^/    /' "$work/cpack.log"
    exit 1
fi

packages=(quarn-crush-vst quarn-crush-lv2 quarn-crush-clap quarn-crush)
[ -z "$render" ] || packages+=(crush-render)
made=$(cd "$work/out" && ls -- *.deb 2>/dev/null | sort)
# The Debian version, from the VST 2.4 package's file name.
version=$(sed -n "s/^quarn-crush-vst_\(${upstream//./\\.}-[0-9][0-9a-z.+~]*\)_${arch}\.deb\$/\1/p" <<<"$made")
want=$(for p in "${packages[@]}"; do echo "${p}_${version}_${arch}.deb"; done | sort)
if [ -z "$version" ] || [ "$made" != "$want" ]; then
    echo "FAIL: expected ${packages[*]} _${upstream}-<revision>_${arch}.deb;" \
         "cpack made: $(tr '\n' ' ' <<<"${made:-(nothing)}")"
    exit 1
fi
ok "package files $(tr '\n' ' ' <<<"$made")"
deb_of() { echo "$work/out/${1}_${version}_${arch}.deb"; }

# --- Contents -------------------------------------------------------------------------
# check_contents <package> <path>...: exactly these paths and its doc files,
# with their modes and owners.
check_contents() {
    local package=$1 deb listing paths want_paths doc=./usr/share/doc/$1
    shift
    set -- "$@" ./usr/share/ ./usr/share/doc/ "$doc/" "$doc/copyright" "$doc/changelog.Debian.gz"
    deb=$(deb_of "$package")
    listing=$(dpkg-deb -c "$deb") || { fail "dpkg-deb -c failed for $package"; return; }
    # dpkg-deb -c: perms owner/group size date time path
    paths=$(awk '{ print $NF }' <<<"$listing" | sort)
    want_paths=$(printf '%s\n' "$@" | sort -u)
    if [ "$paths" = "$want_paths" ]; then
        ok "$package contents: ${*: -1} and the rest as expected"
    else
        fail "$package contents differ; it holds:"
        sed 's/^/        /' <<<"$listing"
    fi
    while read -r perms owner _ _ _ path; do
        [ -n "$path" ] || continue
        case $path in
            */) want=drwxr-xr-x ;;
            ./usr/bin/*) want=-rwxr-xr-x ;;
            *)  want=-rw-r--r-- ;;
        esac
        [ "$perms" = "$want" ] || fail "$package: $path has mode $perms, expected $want"
        [ "$owner" = "root/root" ] || fail "$package: $path is owned by $owner, expected root/root"
    done <<<"$listing"
}
lv2dir=./usr/lib/lv2/quarn-crush.lv2
check_contents quarn-crush-vst ./usr/ ./usr/lib/ ./usr/lib/vst/ ./usr/lib/vst/crush_plugin.so
check_contents quarn-crush-lv2 ./usr/ ./usr/lib/ ./usr/lib/lv2/ $lv2dir/ $lv2dir/manifest.ttl \
    $lv2dir/presets.ttl $lv2dir/quarn-crush.ttl $lv2dir/quarn-crush.so
check_contents quarn-crush-clap ./usr/ ./usr/lib/ ./usr/lib/clap/ ./usr/lib/clap/quarn-crush.clap
check_contents quarn-crush ./usr/ ./usr/share/doc/quarn-crush/README
[ -z "$render" ] || check_contents crush-render ./usr/ ./usr/bin/ ./usr/bin/crush-render \
    ./usr/share/man/ ./usr/share/man/man1/ ./usr/share/man/man1/crush-render.1.gz

# --- Control fields -------------------------------------------------------------------
field() { dpkg-deb -f "$(deb_of "$1")" "$2"; }
check_field() {
    local got
    got=$(field "$1" "$2")
    [ "$got" = "$3" ] && ok "$1 $2: $got" || fail "$1 $2 is '$got', expected '$3'"
}
for p in "${packages[@]}"; do
    check_field "$p" Package "$p"
    check_field "$p" Version "$version"
    check_field "$p" Architecture "$arch"
    check_field "$p" Section sound
    [ -n "$(field "$p" Maintainer)" ] && ok "$p Maintainer: $(field "$p" Maintainer)" || fail "$p: no Maintainer"
    [ "$(field "$p" Description | wc -l)" -ge 2 ] && ok "$p: $(field "$p" Description | head -n 1)" ||
        fail "$p: no Description with a summary and a text"
done

if dpkg --compare-versions "$version" gt "$upstream"; then
    ok "version $version is above $upstream, the single package of before"
else
    fail "version $version is not above the upstream version $upstream"
fi
check_field quarn-crush Depends \
    "quarn-crush-vst (= $version), quarn-crush-lv2 (= $version), quarn-crush-clap (= $version)"

# check_libc <package> <module>: Depends is libc6 alone, new enough for the module.
check_libc() {
    local package=$1 so=$2 needed depends least
    needed=$(readelf -V -W "$so" | grep -o 'Name: GLIBC_[0-9.]*' | sed 's/Name: GLIBC_//' | sort -V | tail -n 1)
    depends=$(field "$package" Depends)
    if [[ $depends =~ ^libc6(\ \(\>=\ ([0-9.]+)\))?$ ]]; then
        least=${BASH_REMATCH[2]}
        if [ -n "$needed" ] && { [ -z "$least" ] ||
             [ "$(printf '%s\n%s\n' "$needed" "$least" | sort -V | tail -n 1)" != "$least" ]; }; then
            fail "$package Depends '$depends' allows a libc6 older than GLIBC_$needed, which the module needs"
        else
            ok "$package Depends: $depends (module needs GLIBC_${needed:-none})"
        fi
    else
        fail "$package Depends is '$depends', expected libc6 alone (with a least version)"
    fi
    check_field "$package" Replaces "quarn-crush (<< $version)"
    check_field "$package" Breaks "quarn-crush (<< $version)"
}
check_libc quarn-crush-vst "$module"
check_libc quarn-crush-lv2 "$lv2module"
check_libc quarn-crush-clap "$clapmodule"

# crush-render: the libraries a C++ program needs, each with a least version,
# then libsndfile with Opus and the VST 2.4 package of the same version.
if [ -n "$render" ]; then
    depends=$(field crush-render Depends)
    needed=$(readelf -V -W "$render" | grep -o 'Name: GLIBC_[0-9.]*' | sed 's/Name: GLIBC_//' | sort -V | tail -n 1)
    for want in "libc6 (>= " "libsndfile1 (>= 1.0.29)" "quarn-crush-vst (= $version)"; do
        grep -qF -- "$want" <<<"${depends//, /$'\n'}" ||
            fail "crush-render Depends '$depends' has no '$want'"
    done
    dynamic=$(readelf -d -W "$render" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    for pair in libstdc++.so.6=libstdc++6 libgcc_s.so.1=libgcc-s1; do
        library=${pair%%=*} package=${pair#*=}
        if grep -qxF "$library" <<<"$dynamic"; then
            grep -qF -- "$package (>= " <<<"${depends//, /$'\n'}" ||
                fail "crush-render links $library but Depends '$depends' has no '$package (>= '"
        elif grep -qE "(^|, )$package( |,|$)" <<<"$depends"; then
            fail "crush-render links no $library but Depends '$depends' names $package"
        fi
    done
    least=$(sed -n 's/^\(.*, \)\{0,1\}libc6 (>= \([0-9.]*\)).*/\2/p' <<<"$depends")
    if [ -n "$least" ] && [ "$(printf '%s\n%s\n' "$needed" "$least" | sort -V | tail -n 1)" = "$least" ]; then
        ok "crush-render Depends: $depends (program needs GLIBC_$needed)"
    else
        fail "crush-render Depends '$depends' allows a libc6 older than GLIBC_$needed"
    fi
fi

# --- The packaged modules ------------------------------------------------------------------
machine() { readelf -h "$1" | sed -n 's/^ *Machine: *//p'; }
# check_module <package> <path in the package> <built file> [<entry point>]
check_module() {
    local package=$1 packaged="$work/root/$1$2" built=$3 entry=${4:-}
    mkdir -p "$work/root/$package"
    dpkg-deb -x "$(deb_of "$package")" "$work/root/$package" || { fail "dpkg-deb -x failed for $package"; return; }
    [ -f "$packaged" ] || { fail "$package: no $2"; return; }
    [ "$(machine "$packaged")" = "$(machine "$built")" ] &&
        ok "$package: machine $(machine "$packaged")" || fail "$package: module is for $(machine "$packaged")"
    if [ -n "$entry" ]; then
        readelf --dyn-syms -W "$packaged" | grep -q " $entry\$" &&
            ok "$package: exports $entry" || fail "$package: module does not export $entry"
    fi
    if readelf -S -W "$packaged" | grep -q -e '\.debug_' -e '\.symtab'; then
        fail "$package: $2 is not stripped"
    else
        ok "$package: stripped"
    fi
}
check_module quarn-crush-vst /usr/lib/vst/crush_plugin.so "$module" VSTPluginMain
check_module quarn-crush-lv2 /usr/lib/lv2/quarn-crush.lv2/quarn-crush.so "$lv2module" lv2_descriptor
check_module quarn-crush-clap /usr/lib/clap/quarn-crush.clap "$clapmodule" clap_entry
if [ -n "$render" ]; then
    check_module crush-render /usr/bin/crush-render "$render"
    man=$work/root/crush-render/usr/share/man/man1/crush-render.1.gz
    gzip -dc "$man" 2>/dev/null | cmp -s - "$src/host/render/crush-render.1" &&
        ok "crush-render: manual page as written" || fail "crush-render: the manual page is not host/render/crush-render.1"
fi
for ttl in manifest.ttl presets.ttl quarn-crush.ttl; do
    cmp -s "$work/root/quarn-crush-lv2/usr/lib/lv2/quarn-crush.lv2/$ttl" "$bundle/$ttl" &&
        ok "quarn-crush-lv2: $ttl as built" || fail "quarn-crush-lv2: $ttl differs from the built one"
done

# --- Doc files ------------------------------------------------------------------------
for p in "${packages[@]}"; do
    [ -d "$work/root/$p" ] || { mkdir -p "$work/root/$p" && dpkg-deb -x "$(deb_of "$p")" "$work/root/$p"; }
    doc=$work/root/$p/usr/share/doc/$p
    cmp -s "$doc/copyright" "$src/packaging/copyright" &&
        ok "$p: copyright is packaging/copyright" || fail "$p: copyright differs from packaging/copyright"
    if gzip -dc "$doc/changelog.Debian.gz" >"$work/changelog" 2>/dev/null &&
       cmp -s "$work/changelog" "$src/packaging/changelog"; then
        top=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
        [ "$top" = "$version" ] && ok "$p: changelog, newest entry $top" ||
            fail "$p: the changelog's newest entry is $top, the package's version $version"
    else
        fail "$p: changelog.Debian.gz is not packaging/changelog compressed"
    fi
done

# --- lintian -------------------------------------------------------------------------
# Errors fail; warnings and the rest are shown.
if lintian --fail-on none "$work"/out/*.deb >"$work/lintian.log" 2>&1; then
    errors=$(grep -c '^E: ' "$work/lintian.log")
    others=$(grep -c '^[WIPX]: ' "$work/lintian.log")
    sed -n '/^[EWIPX]: /s/^/    /p' "$work/lintian.log"
    [ "$errors" -eq 0 ] && ok "lintian: no errors ($others other tags)" || fail "lintian: $errors error(s)"
else
    fail "lintian could not check the packages:"
    sed 's/^/    /' "$work/lintian.log"
fi

# --- cmake --install -----------------------------------------------------------------
# The plain command strips, as the packages do.
if cmake --install "$(dirname "$config")" --prefix "$work/install" >"$work/install.log" 2>&1; then
    for f in lib/vst/crush_plugin.so lib/lv2/quarn-crush.lv2/quarn-crush.so lib/clap/quarn-crush.clap \
             ${render:+bin/crush-render}; do
        if [ ! -f "$work/install/$f" ]; then
            fail "cmake --install put no $f"
        elif readelf -S -W "$work/install/$f" | grep -q -e '\.debug_' -e '\.symtab'; then
            fail "cmake --install left $f unstripped"
        else
            ok "cmake --install: $f stripped"
        fi
    done
else
    fail "cmake --install failed:"
    sed 's/^/    /' "$work/install.log"
fi

# With the prefix /usr it lays out what the packages hold, file for file.
if DESTDIR=$work/system cmake --install "$(dirname "$config")" --prefix /usr >"$work/system.log" 2>&1; then
    packaged=$(for p in "${packages[@]}"; do (cd "$work/root/$p" && find . -type f); done | sort)
    installed=$(cd "$work/system" && find . -type f | sort)
    if [ "$packaged" != "$installed" ]; then
        fail "cmake --install --prefix /usr and the packages differ:"
        diff <(echo "$packaged") <(echo "$installed") | sed 's/^/    /'
    else
        differing=""
        for p in "${packages[@]}"; do
            while IFS= read -r f; do
                cmp -s "$work/root/$p/$f" "$work/system/$f" || differing+=" $f"
            done < <(cd "$work/root/$p" && find . -type f)
        done
        [ -z "$differing" ] && ok "cmake --install --prefix /usr: the packages' files, the same bytes" ||
            fail "cmake --install --prefix /usr differs from the packages in:$differing"
    fi
else
    fail "cmake --install --prefix /usr failed:"
    sed 's/^/    /' "$work/system.log"
fi

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "packages $(tr '\n' ' ' <<<"$made")are fine"
