#!/usr/bin/env bash
# check_bundle.sh <bundle folder> <expected folder> <x86_64|armhf|arm64> [--sanitized]
#
# Checks a built LV2 bundle:
#   - it holds manifest.ttl, presets.ttl, <name>.ttl and the module <name>.so
#     (<name>: the folder's name without .lv2), nothing else;
#   - each Turtle file is byte for byte the committed one in <expected folder>
#     (the same on every target; after a deliberate change of the metadata,
#     copy the new files there);
#   - the module is an ELF of the target that exports exactly lv2_descriptor,
#     needs libc.so.6 and at most libm.so.6 (and the sanitizer runtimes with
#     --sanitized) and no C++ runtime symbol versions.
set -u

usage() { echo "usage: $0 <bundle> <expected> <x86_64|armhf|arm64> [--sanitized]" >&2; exit 2; }
[ $# -ge 3 ] && [ $# -le 4 ] || usage
bundle=${1%/} expected=${2%/} arch=$3 sanitized=0
[ "${4-}" = "--sanitized" ] && sanitized=1

case $arch in
    x86_64) want_machine="Advanced Micro Devices X86-64" ;;
    arm64)  want_machine="AArch64" ;;
    armhf)  want_machine="ARM" ;;
    *) usage ;;
esac

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok:   $*"; }

name=$(basename "$bundle" .lv2)
module="$bundle/$name.so"
files=$(cd "$bundle" 2>/dev/null && ls -A | sort)
want=$(printf '%s\n' manifest.ttl presets.ttl "$name.ttl" "$name.so" | sort)
[ "$files" = "$want" ] && ok "files: $(tr '\n' ' ' <<<"$files")" ||
    fail "the bundle holds: $(tr '\n' ' ' <<<"$files"), expected: $(tr '\n' ' ' <<<"$want")"

for ttl in manifest.ttl presets.ttl "$name.ttl"; do
    if cmp -s "$bundle/$ttl" "$expected/$ttl"; then
        ok "$ttl as committed"
    else
        fail "$ttl differs from the committed $expected/$ttl:"
        diff -u "$expected/$ttl" "$bundle/$ttl" | head -n 40 | sed 's/^/        /'
    fi
done

[ -f "$module" ] || { fail "no module $module"; echo "$failures check(s) failed"; exit 1; }
machine=$(readelf -h "$module" | sed -n 's/^ *Machine: *//p')
[ "$machine" = "$want_machine" ] && ok "machine $machine" || fail "machine is '$machine', expected $want_machine"

exported=$(readelf --dyn-syms -W "$module" |
           awk '$1 ~ /^[0-9]+:$/ && NF >= 8 && $7 != "UND" && $5 != "LOCAL" && $4 != "SECTION" && $4 != "FILE" {
                    name = $8; sub(/@.*/, "", name); print name }' | sort -u)
[ "$exported" = "lv2_descriptor" ] && ok "exports exactly lv2_descriptor" ||
    fail "exports: $(tr '\n' ' ' <<<"${exported:-(none)}")"

while read -r lib; do
    case $lib in
        libc.so.6 | libm.so.6) ;;
        libasan.so.* | libubsan.so.* | libtsan.so.* | libstdc++.so.* | libgcc_s.so.* | libdl.so.* | libpthread.so.* | librt.so.*)
            [ $sanitized = 1 ] || fail "needs $lib" ;;
        *) fail "needs $lib" ;;
    esac
done < <(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
ok "needed libraries checked"

if [ $sanitized = 0 ] && readelf -V -W "$module" | grep -Eq 'Name: (GLIBCXX|CXXABI|GCC)_'; then
    fail "needs C++ runtime symbol versions"
fi

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "bundle $name.lv2 is fine"
