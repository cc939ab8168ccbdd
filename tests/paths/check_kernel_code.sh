#!/usr/bin/env bash
# check_kernel_code.sh <crush_plugin.so> <x86_64|armhf|arm64> <objdump> [--relaxed]
#
# Disassembles the plug-in module and checks the machine code of the signal
# path that the target's processors with the fast instructions run:
#   x86_64  crushBlockX86Fma     has vfmadd and vroundps (the usual block)
#   x86_64  anyChannels          has vfmadd and vroundps (every other block)
#   x86_64  crushSegmentsX86Fma  has vfmadd and vroundps (a block in segments)
#   armhf   crushBlockArmVfpv4   has vfma.f32
#   armhf   crushBlockNeon       has vfma.f32 on q registers (the usual block)
#   armhf   anyChannels          has vfma.f32 on q registers (every other block)
#   armhf   crushSegmentsNeon    has vfma.f32 on q registers (a block in segments)
#   arm64   crushBlockNeon       has fmla on vectors and frinta (the usual block)
#   arm64   anyChannels          has fmla on vectors and frinta (every other block)
#   arm64   crushSegmentsNeon    has fmla on vectors and frinta (a block in segments)
#   arm64   crushBlockPortable   has fmadd and frinta
# and that none of them calls fmaf or roundf; the path calls nothing at all,
# except that the vector ones may hand a block to their scalar path, the
# usual block's function any other to anyChannels, and the segments'
# function other blocks to crushSegmentsEach.
# --relaxed (sanitized and debug builds, which add calls of their own and
# inline less) checks only the fused multiply-add, which may then sit in a
# helper of the paths left out of line, and the absence of fmaf and roundf
# calls.
set -uo pipefail

if [ $# -lt 3 ]; then
    echo "usage: $0 <crush_plugin.so> <x86_64|armhf|arm64> <objdump> [--relaxed]" >&2
    exit 2
fi
module=$1 arch=$2 objdump=$3
relaxed=0
[ "${4:-}" = "--relaxed" ] && relaxed=1

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

listing=$("$objdump" -d --no-show-raw-insn -C "$module") || { echo "cannot disassemble $module"; exit 1; }

# The instructions of one function, from its label to the blank line after it.
body() {
    awk -v name="$1" '
        index($0, "<" name "(") && /^[0-9a-f]+ <.*>:$/ { inside = 1; next }
        inside && /^$/ { exit }
        inside' <<<"$listing"
}

# The instructions of every function of the signal paths' namespace.
path_bodies() {
    awk '
        /^[0-9a-f]+ <.*>:$/ { inside = index($0, "<quarn::detail::") > 0; next }
        inside && /^$/ { inside = 0 }
        inside' <<<"$listing"
}

# check <function> <branch mnemonics> <indirect call pattern> <allowed callees (regex)> <instruction>...
# Branches whose target lies outside the function are calls (or tail calls).
check() {
    local function=$1 branches=$2 indirect=$3 allowed=$4
    local before=$failures
    shift 4
    local code
    code=$(body "$function")
    if [ -z "$code" ]; then
        fail "$function not found in $module"
        return
    fi
    local instruction searched=$code
    if [ "$relaxed" = 1 ]; then
        set -- "$1"  # the fused multiply-add only
        searched=$(path_bodies)
    fi
    for instruction in "$@"; do
        grep -Eq "[[:space:]]$instruction" <<<"$searched" || fail "$function has no $instruction"
    done
    local outside
    outside=$(grep -E "^[[:space:]]*[0-9a-f]+:[[:space:]]+($branches)[[:space:]]" <<<"$code" |
              grep -E '<[^>]*>' | grep -vF "<$function(")
    if grep -Eq '<(fmaf|roundf)(@plt)?>' <<<"$outside"; then
        fail "$function calls fmaf or roundf:"
        grep -E '<(fmaf|roundf)(@plt)?>' <<<"$outside"
    fi
    if [ "$relaxed" = 0 ]; then
        local calls=$outside
        [ -n "$allowed" ] && calls=$(grep -vE "$allowed" <<<"$calls")
        calls=$(grep -v '^$' <<<"$calls"
                grep -E "^[[:space:]]*[0-9a-f]+:[[:space:]]+($indirect)" <<<"$code")
        if [ -n "$calls" ]; then
            fail "$function calls out:"
            echo "$calls"
        fi
    fi
    [ "$failures" -eq "$before" ] &&
        echo "$function: $(wc -l <<<"$code") instructions, with $*; no call of fmaf or roundf"
}

case "$arch" in
x86_64) check "quarn::detail::crushBlockX86Fma" "call[a-z]*|jmp[a-z]*|j[a-z]+" "call[a-z]*[[:space:]]+\*" \
              "<quarn::detail::\(anonymous namespace\)::anyChannels\(" "vfmadd[0-9]+ps" "vroundps"
        check "quarn::detail::(anonymous namespace)::anyChannels" "call[a-z]*|jmp[a-z]*|j[a-z]+" \
              "call[a-z]*[[:space:]]+\*" "<quarn::detail::crushBlockPortable\(" "vfmadd[0-9]+ps" "vroundps"
        check "quarn::detail::crushSegmentsX86Fma" "call[a-z]*|jmp[a-z]*|j[a-z]+" "call[a-z]*[[:space:]]+\*" \
              "<quarn::detail::crushSegmentsEach\(" "vfmadd[0-9]+ps" "vroundps" ;;
armhf)  check "quarn::detail::crushBlockArmVfpv4" "b[a-z.]*|cbn?z" "blx[[:space:]]+r" "" "vfma\.f32"
        check "quarn::detail::crushBlockNeon" "b[a-z.]*|cbn?z" "blx[[:space:]]+r" \
              "<quarn::detail::(crushBlockArmVfpv4|\(anonymous namespace\)::(finishOnScalar|anyChannels))\(" \
              "vfma\.f32[[:space:]]+q"
        check "quarn::detail::(anonymous namespace)::anyChannels" "b[a-z.]*|cbn?z" "blx[[:space:]]+r" \
              "<quarn::detail::(crushBlockArmVfpv4|\(anonymous namespace\)::finishOnScalar)\(" \
              "vfma\.f32[[:space:]]+q"
        check "quarn::detail::crushSegmentsNeon" "b[a-z.]*|cbn?z" "blx[[:space:]]+r" \
              "<quarn::detail::(crushSegmentsEach|\(anonymous namespace\)::scalarFrames)\(" \
              "vfma\.f32[[:space:]]+q" ;;
arm64)  check "quarn::detail::crushBlockNeon" "b|b\.[a-z]+|bl|cbn?z|tbn?z" "blr[[:space:]]" \
              "<quarn::detail::\(anonymous namespace\)::anyChannels\(" "fmla[[:space:]]+v[0-9]+\.2s" \
              "frinta[[:space:]]+v"
        check "quarn::detail::(anonymous namespace)::anyChannels" "b|b\.[a-z]+|bl|cbn?z|tbn?z" "blr[[:space:]]" \
              "<quarn::detail::crushBlockPortable\(" "fmla[[:space:]]+v[0-9]+\.2s" "frinta[[:space:]]+v"
        check "quarn::detail::crushSegmentsNeon" "b|b\.[a-z]+|bl|cbn?z|tbn?z" "blr[[:space:]]" \
              "<quarn::detail::crushSegmentsEach\(" "fmla[[:space:]]+v[0-9]+\.2s" "frinta[[:space:]]+v"
        check "quarn::detail::crushBlockPortable" "b|b\.[a-z]+|bl|cbn?z|tbn?z" "blr[[:space:]]" "" \
              "fmadd" "frinta" ;;
*)      echo "unknown architecture $arch" >&2; exit 2 ;;
esac

[ "$failures" -eq 0 ] || exit 1
echo "machine code check passed"
