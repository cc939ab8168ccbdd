#!/usr/bin/env bash
# package_test.sh <CPackConfig.cmake> <x86_64|armhf|arm64> <version> <built crush_plugin.so>
#
# Builds the Debian package of a build tree into a private temporary folder
# (so parallel tests and the build tree's own packages are left alone) and
# checks it with dpkg-deb:
#   - the file is quarn-crush_<version>_<arch>.deb, with arch amd64, armhf or arm64;
#   - it holds exactly ./usr/lib/vst/crush_plugin.so and its folders, root-owned,
#     the module 0644 and the folders 0755;
#   - Package, Version, Architecture, Section, Maintainer, Description as they
#     should be, and Depends is libc6 alone, with at least the highest
#     GLIBC_x.y version the module needs;
#   - the packaged module is the built one, stripped: same machine, still
#     exporting VSTPluginMain, no debug sections.
set -u

usage() { echo "usage: $0 <CPackConfig.cmake> <x86_64|armhf|arm64> <version> <crush_plugin.so>" >&2; exit 2; }
[ $# -eq 4 ] || usage
config=$1 target=$2 version=$3 module=$4

case $target in
    x86_64) arch=amd64 ;;
    armhf)  arch=armhf ;;
    arm64)  arch=arm64 ;;
    *) usage ;;
esac

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok:   $*"; }

for tool in cpack dpkg-deb readelf; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool not found"; exit 1; }
done
[ -f "$config" ] || { echo "FAIL: $config does not exist (is cmake/Packaging.cmake included?)"; exit 1; }
[ -f "$module" ] || { echo "FAIL: $module does not exist (build first)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-crush-package.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

if ! cpack --config "$config" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    echo "FAIL: cpack failed:"
    sed 's/^/    /' "$work/cpack.log"
    exit 1
fi

name="quarn-crush_${version}_${arch}.deb"
deb="$work/out/$name"
made=$(cd "$work/out" && ls -- *.deb 2>/dev/null)
if [ "$made" != "$name" ]; then
    echo "FAIL: expected exactly $name, cpack made: ${made:-(nothing)}"
    exit 1
fi
ok "package file $name"

# --- Contents -------------------------------------------------------------------------
# dpkg-deb -c: perms owner/group size date time path
listing=$(dpkg-deb -c "$deb") || { echo "FAIL: dpkg-deb -c failed"; exit 1; }
paths=$(awk '{ print $NF }' <<<"$listing" | sort)
want_paths=$(printf '%s\n' ./usr/ ./usr/lib/ ./usr/lib/vst/ ./usr/lib/vst/crush_plugin.so | sort)
if [ "$paths" = "$want_paths" ]; then
    ok "contents: ./usr/lib/vst/crush_plugin.so and its folders"
else
    fail "contents differ; the package holds:"
    sed 's/^/        /' <<<"$listing"
fi
while read -r perms owner _ _ _ path; do
    [ -n "$path" ] || continue
    case $path in
        */) want=drwxr-xr-x ;;
        *)  want=-rw-r--r-- ;;
    esac
    [ "$perms" = "$want" ] || fail "$path has mode $perms, expected $want"
    [ "$owner" = "root/root" ] || fail "$path is owned by $owner, expected root/root"
done <<<"$listing"

# --- Control fields -------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
check_field() {
    local got
    got=$(field "$1")
    [ "$got" = "$2" ] && ok "$1: $got" || fail "$1 is '$got', expected '$2'"
}
check_field Package quarn-crush
check_field Version "$version"
check_field Architecture "$arch"
check_field Section sound
[ -n "$(field Maintainer)" ] && ok "Maintainer: $(field Maintainer)" || fail "no Maintainer"
[ -n "$(field Description)" ] && ok "has a Description" || fail "no Description"

# The highest glibc symbol version the module needs.
needed=$(readelf -V -W "$module" | grep -o 'Name: GLIBC_[0-9.]*' | sed 's/Name: GLIBC_//' | sort -V | tail -n 1)
depends=$(field Depends)
if [[ $depends =~ ^libc6(\ \(\>=\ ([0-9.]+)\))?$ ]]; then
    least=${BASH_REMATCH[2]}
    if [ -n "$needed" ] && { [ -z "$least" ] ||
         [ "$(printf '%s\n%s\n' "$needed" "$least" | sort -V | tail -n 1)" != "$least" ]; }; then
        fail "Depends '$depends' allows a libc6 older than GLIBC_$needed, which the module needs"
    else
        ok "Depends: $depends (module needs GLIBC_${needed:-none})"
    fi
else
    fail "Depends is '$depends', expected libc6 alone (with a least version)"
fi

# --- The packaged module ------------------------------------------------------------------
mkdir -p "$work/root"
dpkg-deb -x "$deb" "$work/root" || { echo "FAIL: dpkg-deb -x failed"; exit 1; }
packaged="$work/root/usr/lib/vst/crush_plugin.so"
if [ -f "$packaged" ]; then
    machine() { readelf -h "$1" | sed -n 's/^ *Machine: *//p'; }
    [ "$(machine "$packaged")" = "$(machine "$module")" ] &&
        ok "machine $(machine "$packaged")" || fail "packaged module is for $(machine "$packaged")"
    readelf --dyn-syms -W "$packaged" | grep -q ' VSTPluginMain$' &&
        ok "exports VSTPluginMain" || fail "packaged module does not export VSTPluginMain"
    if readelf -S -W "$packaged" | grep -q '\.debug_'; then
        fail "packaged module is not stripped"
    else
        ok "stripped"
    fi
fi

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "package $name is fine"
