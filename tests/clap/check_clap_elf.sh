#!/usr/bin/env bash
# check_clap_elf.sh <module.clap> [--sanitized]
#
# The CLAP module as a host's loader sees it: the dynamic symbol table
# exports exactly the data object clap_entry; DT_NEEDED holds libc.so.6 and
# at most libm.so.6 besides (and the sanitizer runtimes with --sanitized);
# no C++ runtime symbol versions. Machine and ARM attributes come from the
# same flags as the VST 2.4 module, which tests/check_elf.sh checks.
set -u
so=${1:?usage: $0 <module.clap> [--sanitized]}
sanitized=0
[ "${2-}" = "--sanitized" ] && sanitized=1
READELF=${READELF:-readelf}
command -v "$READELF" >/dev/null || { echo "FAIL: $READELF not found (install binutils)"; exit 1; }
[ -f "$so" ] || { echo "FAIL: $so does not exist"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok:   $*"; }

dynsyms=$("$READELF" --dyn-syms -W "$so" 2>&1)
exported=$(awk '$1 ~ /^[0-9]+:$/ && NF >= 8 && $7 != "UND" && $5 != "LOCAL" && $4 != "SECTION" && $4 != "FILE" {
                    name = $8; sub(/@.*/, "", name); print name ":" $4 }' <<<"$dynsyms" | sort -u)
[ "$exported" = "clap_entry:OBJECT" ] && ok "exports exactly the object clap_entry" \
    || fail "exports are not exactly the object clap_entry: $(echo ${exported:-"(none)"})"

if [ $sanitized = 0 ]; then
    foreign=$(awk '$1 ~ /^[0-9]+:$/ && NF >= 8 && $7 == "UND" && $5 == "GLOBAL" && $8 !~ /@GLIBC_/ { print $8 }' <<<"$dynsyms" | sort -u)
    [ -z "$foreign" ] && ok "every strong import is a versioned glibc symbol" \
        || fail "imports that are not versioned glibc symbols: $(echo $foreign)"
fi

needed=$("$READELF" -d "$so" 2>&1 | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\].*/\1/p' | sort -u)
have_libc=0
bad=""
for lib in $needed; do
    case $lib in
        libc.so.6) have_libc=1 ;;
        libm.so.6) ;;
        libasan.so.*|libubsan.so.*|libtsan.so.*|liblsan.so.*) [ $sanitized = 1 ] || bad="$bad $lib" ;;
        *) bad="$bad $lib" ;;
    esac
done
[ $have_libc = 1 ] && [ -z "$bad" ] && ok "needs only: $(echo $needed)" \
    || fail "DT_NEEDED is: $(echo ${needed:-"(none)"})"

cxx=$("$READELF" -V -W "$so" 2>&1 | grep -oE '(GLIBCXX|CXXABI|GCC)_[0-9A-Za-z_.]+' | sort -u)
[ -z "$cxx" ] && ok "no GLIBCXX/CXXABI/GCC symbol versions required" || fail "requires $(echo $cxx)"

[ $failures -eq 0 ] && echo "$so: all checks passed" || echo "$so: $failures check(s) failed"
exit $((failures > 0))
