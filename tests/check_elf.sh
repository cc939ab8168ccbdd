#!/usr/bin/env bash
# check_elf.sh <so-file> <x86_64|armhf|arm64> [--sanitized] [--export NAME:FUNC|OBJECT]
#
# Checks a built plug-in module the way a host's loader sees it:
#   - ELF class and machine of the target architecture;
#   - the dynamic symbol table exports exactly the entry point: VSTPluginMain,
#     a function, unless --export names another (clap_entry:OBJECT);
#   - DT_NEEDED holds libc.so.6 and at most libm.so.6 and libpthread.so.0
#     besides (older glibc keeps the thread functions in libpthread);
#   - no GLIBCXX / CXXABI / GCC symbol versions are required (the C++ runtime
#     is linked in statically, so the host's libstdc++ does not matter);
#   - no glibc symbol version newer than GLIBC_CEILING (2.27) and no
#     GLIBC_PRIVATE, so systems with an older glibc load the module;
#   - armhf: hard-float calling convention and the Debian armhf baseline
#     (ARMv7, VFPv3-D16, no NEON).
# --sanitized (sanitizer builds) also accepts the sanitizer runtimes in DT_NEEDED.
# readelf from binutils reads every architecture. Exits non-zero on failure.
set -u

usage() { echo "usage: $0 <so-file> <x86_64|armhf|arm64> [--sanitized] [--export NAME:FUNC|OBJECT]" >&2; exit 2; }
[ $# -ge 2 ] || usage
so=$1 arch=$2 sanitized=0 entry=VSTPluginMain entry_kind=FUNC
shift 2
while [ $# -gt 0 ]; do
    case $1 in
        --sanitized) sanitized=1 ;;
        --export) [ $# -ge 2 ] || usage; entry=${2%%:*} entry_kind=${2#*:}; shift ;;
        *) usage ;;
    esac
    shift
done

case $arch in
    x86_64) want_class=ELF64 want_machine="Advanced Micro Devices X86-64" ;;
    arm64)  want_class=ELF64 want_machine="AArch64" ;;
    armhf)  want_class=ELF32 want_machine="ARM" ;;
    *) usage ;;
esac

# The newest glibc symbol version a module may need (2.27: exp2f, logf, powf).
GLIBC_CEILING=2.27

READELF=${READELF:-readelf}
command -v "$READELF" >/dev/null || { echo "FAIL: $READELF not found (install binutils)"; exit 1; }
[ -f "$so" ] || { echo "FAIL: $so does not exist"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok:   $*"; }

# --- Header -------------------------------------------------------------------
header=$("$READELF" -h "$so" 2>&1) || { echo "FAIL: readelf -h failed:"; echo "$header"; exit 1; }
class=$(sed -n 's/^ *Class: *//p' <<<"$header")
machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
type=$(sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p' <<<"$header")
[ "$class" = "$want_class" ] && ok "class $class" || fail "class is '$class', expected $want_class"
[ "$machine" = "$want_machine" ] && ok "machine $machine" || fail "machine is '$machine', expected $want_machine"
[ "$type" = "DYN" ] && ok "type DYN" || fail "type is '$type', expected DYN (shared object)"

# --- Exported symbols ---------------------------------------------------------
# readelf --dyn-syms -W: Num: Value Size Type Bind Vis Ndx Name
dynsyms=$("$READELF" --dyn-syms -W "$so" 2>&1)
exported=$(awk '$1 ~ /^[0-9]+:$/ && NF >= 8 && $7 != "UND" && $5 != "LOCAL" && $4 != "SECTION" && $4 != "FILE" {
                    name = $8; sub(/@.*/, "", name); print name }' <<<"$dynsyms" | sort -u)
if [ "$exported" = "$entry" ]; then
    ok "exports exactly $entry"
else
    fail "exported symbols are not exactly $entry; found:"
    printf '        %s\n' ${exported:-"(none)"}
fi
entry_type=$(awk -v entry="$entry" '$1 ~ /^[0-9]+:$/ && $7 != "UND" { name = $8; sub(/@.*/, "", name); if (name == entry) print $4 }' <<<"$dynsyms")
if [ -n "$entry_type" ] && [ "$entry_type" != "$entry_kind" ]; then
    fail "$entry is a $entry_type, expected $entry_kind"
fi

# Every strong import must come from glibc; an unversioned one would be looked
# up in whatever the host has loaded (sanitizer runtimes are unversioned).
if [ $sanitized = 0 ]; then
    foreign=$(awk '$1 ~ /^[0-9]+:$/ && NF >= 8 && $7 == "UND" && $5 == "GLOBAL" && $8 !~ /@GLIBC_/ { print $8 }' <<<"$dynsyms" | sort -u)
    if [ -z "$foreign" ]; then
        ok "every strong import is a versioned glibc symbol"
    else
        fail "imports that are not versioned glibc symbols:"
        printf '        %s\n' $foreign
    fi
fi

# --- Needed libraries ---------------------------------------------------------
needed=$("$READELF" -d "$so" 2>&1 | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\].*/\1/p' | sort -u)
bad_needed=""
have_libc=0
for lib in $needed; do
    case $lib in
        libc.so.6) have_libc=1 ;;
        libm.so.6|libpthread.so.0) ;;
        libasan.so.*|libubsan.so.*|libtsan.so.*|liblsan.so.*)
            [ $sanitized = 1 ] || bad_needed="$bad_needed $lib" ;;
        *) bad_needed="$bad_needed $lib" ;;
    esac
done
if [ $have_libc = 1 ] && [ -z "$bad_needed" ]; then
    ok "needs only: $(echo $needed)"
else
    [ $have_libc = 1 ] || fail "libc.so.6 is not in DT_NEEDED"
    [ -z "$bad_needed" ] || fail "unexpected DT_NEEDED:$bad_needed"
    echo "      DT_NEEDED: $(echo ${needed:-"(none)"})"
fi

# --- Symbol versions ------------------------------------------------------------
versions=$("$READELF" -V -W "$so" 2>&1)
cxx_versions=$( { grep -oE '(GLIBCXX|CXXABI|GCC)_[0-9A-Za-z_.]+' <<<"$versions";
                  grep -oE '@+(GLIBCXX|CXXABI|GCC)_[0-9A-Za-z_.]+' <<<"$dynsyms" | tr -d '@'; } | sort -u)
if [ -z "$cxx_versions" ]; then
    ok "no GLIBCXX/CXXABI/GCC symbol versions required"
else
    fail "requires C++ runtime symbol versions: $(echo $cxx_versions)"
fi

glibc_versions=$( { grep -oE 'Name: GLIBC_[0-9A-Za-z_.]+' <<<"$versions" | sed 's/^Name: //';
                    grep -oE '@+GLIBC_[0-9A-Za-z_.]+' <<<"$dynsyms" | tr -d '@'; } | sort -u)
too_new=""
for v in $glibc_versions; do
    number=${v#GLIBC_}
    if ! [[ $number =~ ^[0-9]+(\.[0-9]+)*$ ]] ||
       [ "$(printf '%s\n%s\n' "$number" "$GLIBC_CEILING" | sort -V | tail -n 1)" != "$GLIBC_CEILING" ]; then
        too_new="$too_new $v"
    fi
done
if [ -z "$too_new" ]; then
    ok "glibc symbol versions at most GLIBC_$GLIBC_CEILING: $(echo ${glibc_versions:-none})"
else
    fail "glibc symbol versions newer than GLIBC_$GLIBC_CEILING:$too_new"
    awk '$1 ~ /^[0-9]+:$/ && $7 == "UND" && $8 ~ /@GLIBC_/ { print $8 }' <<<"$dynsyms" |
        grep -F -f <(printf '@%s\n' $too_new) | sort -u | sed 's/^/        /'
fi

# --- armhf: calling convention and baseline -----------------------------------
if [ "$arch" = armhf ]; then
    attrs=$("$READELF" -A "$so" 2>&1)
    attr() { sed -n "s/^ *$1: *//p" <<<"$attrs" | head -n 1; }
    vfp_args=$(attr Tag_ABI_VFP_args)
    cpu_arch=$(attr Tag_CPU_arch)
    fp_arch=$(attr Tag_FP_arch)
    simd=$(attr Tag_Advanced_SIMD_arch)
    [ "$vfp_args" = "VFP registers" ] && ok "Tag_ABI_VFP_args: $vfp_args" \
        || fail "Tag_ABI_VFP_args is '${vfp_args:-absent}', expected 'VFP registers' (hard-float)"
    case $cpu_arch in
        v4*|v5*|v6*|v7) ok "Tag_CPU_arch: $cpu_arch" ;;
        *) fail "Tag_CPU_arch is '${cpu_arch:-absent}', above the ARMv7 baseline" ;;
    esac
    case $fp_arch in
        VFPv2|VFPv3-D16|VFPv3\ \(D16\)*) ok "Tag_FP_arch: $fp_arch" ;;
        *) fail "Tag_FP_arch is '${fp_arch:-absent}', expected VFPv3-D16 or lower" ;;
    esac
    [ -z "$simd" ] && ok "no Advanced SIMD (NEON)" || fail "Tag_Advanced_SIMD_arch is '$simd': NEON is above the baseline"
    if [ $failures -gt 0 ]; then
        echo "      readelf -A:"; sed 's/^/        /' <<<"$attrs"
    fi
fi

if [ $failures -gt 0 ]; then
    echo "$so: $failures check(s) failed"
    exit 1
fi
echo "$so: all checks passed ($arch)"
