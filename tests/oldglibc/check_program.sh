#!/usr/bin/env bash
# check_program.sh <program>
#
# A program that runs on older systems as the modules load there
# (mpc_program_link_options): no GLIBCXX / CXXABI / GCC symbol versions (the
# C++ runtime is linked in statically), no glibc symbol version newer than
# 2.27 and no GLIBC_PRIVATE, and in DT_NEEDED nothing of the C++ runtime:
# only glibc's libraries and those of its own (here libsndfile).
set -u
[ $# -eq 1 ] || { echo "usage: $0 <program>" >&2; exit 2; }
program=$1
GLIBC_CEILING=2.27
READELF=${READELF:-readelf}
command -v "$READELF" >/dev/null || { echo "FAIL: $READELF not found (install binutils)"; exit 1; }
[ -f "$program" ] || { echo "FAIL: $program does not exist"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok:   $*"; }

versions=$("$READELF" -V -W "$program" | grep -o 'Name: [A-Za-z_]*[0-9.]*' | sed 's/Name: //' | sort -u)
runtime=$(grep -E '^(GLIBCXX|CXXABI|GCC)_' <<<"$versions" | tr '\n' ' ')
[ -z "$runtime" ] && ok "no C++ runtime symbol versions" || fail "needs the C++ runtime's $runtime"
grep -qx GLIBC_PRIVATE <<<"$versions" && fail "needs GLIBC_PRIVATE"
newest=$(grep -E '^GLIBC_[0-9]' <<<"$versions" | sed 's/GLIBC_//' | sort -V | tail -n 1)
if [ -z "$newest" ]; then
    fail "no glibc symbol versions found"
elif [ "$(printf '%s\n%s\n' "$newest" "$GLIBC_CEILING" | sort -V | tail -n 1)" = "$GLIBC_CEILING" ]; then
    ok "newest glibc symbol version $newest (at most $GLIBC_CEILING)"
else
    too_new=$(objdump -T "$program" 2>/dev/null | grep -E "GLIBC_$newest" | awk '{ print $NF }' | tr '\n' ' ')
    fail "needs GLIBC_$newest, newer than $GLIBC_CEILING: $too_new"
fi

needed=$("$READELF" -d -W "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
runtime=$(grep -E '^lib(stdc\+\+|gcc_s)\.' <<<"$needed" | tr '\n' ' ')
[ -z "$runtime" ] && ok "DT_NEEDED: $(tr '\n' ' ' <<<"$needed")" || fail "links the C++ runtime dynamically: $runtime"
[ $failures -eq 0 ]
