#!/usr/bin/env bash
# check_bundle.sh <bundle folder> <expected folder> <x86_64|armhf|arm64> [--sanitized]
#
# Checks a built LV2 bundle:
#   - it holds manifest.ttl, presets.ttl, <name>.ttl and the module <name>.so
#     (<name>: the folder's name without .lv2), nothing else;
#   - each Turtle file is byte for byte the committed one in <expected folder>
#     (the same on every target; after a deliberate change of the metadata,
#     copy the new files there);
#   - the module passes tests/check_elf.sh with lv2_descriptor as its entry.
set -u

usage() { echo "usage: $0 <bundle> <expected> <x86_64|armhf|arm64> [--sanitized]" >&2; exit 2; }
[ $# -ge 3 ] && [ $# -le 4 ] || usage
bundle=${1%/} expected=${2%/} arch=$3 sanitized=0
[ "${4-}" = "--sanitized" ] && sanitized=1

case $arch in
    x86_64 | arm64 | armhf) ;;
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
elf_args=("$module" "$arch" --export lv2_descriptor:FUNC)
[ $sanitized = 1 ] && elf_args+=(--sanitized)
if bash "$(dirname "${BASH_SOURCE[0]}")/../check_elf.sh" "${elf_args[@]}"; then
    ok "module checked"
else
    fail "module check failed"
fi

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "bundle $name.lv2 is fine"
