#!/usr/bin/env bash
# bench/instruction_counts.sh <tools build root> <modules build root> <peer folder> [target...]
#
# Instructions per block of stereo noise, fixed + per frame, for the plug-in
# (VST 2.4 and LV2) and the peer MaBitcrush (LV2, Debian's dpf-plugins-lv2),
# at like-for-like settings and at each factory program. Targets: x86_64
# (callgrind), arm64 and armhf (qemu-user with the insn_count plug-in), and
# armhf-baseline (qemu's Cortex-A8: VFPv3 and NEON but no VFPv4, so the
# portable path). Default: all four.
#
# Then, per target, the fixed cost of a block in each format (VST 2.4, LV2,
# CLAP) at the default program, and what one CLAP parameter event adds: the
# difference of blocks of 512 frames with an event every 16 frames and
# without, per event, for Mix (no new bit depth) and for Bits.
#
# <tools build root>/native holds block_cost and libinsn_count.so, and
# <tools build root>/<arm64|armhf> the target's block_cost; <modules build
# root>/<native|arm64|armhf> holds crush_plugin.so, quarn-crush.lv2 and quarn-crush.clap (another
# root measures another version of the plug-in with the same tools).
# <peer folder>/<amd64|arm64|armhf> holds each unpacked dpf-plugins-lv2; a
# target without it gets no peer figures.
#
# The cost of a block is the difference of two runs of 50 and 150 blocks over
# 100, at blocks of 16 and of 512 frames; per frame the slope between the
# two, fixed the rest. A guest instruction under qemu is one instruction of
# the target; callgrind counts x86_64 instructions.
set -uo pipefail

if [ $# -lt 3 ]; then
    echo "usage: $0 <tools build root> <modules build root> <peer folder> [target...]" >&2
    exit 2
fi
tools=$1 modules=$2 peers=$3
shift 3
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(x86_64 arm64 armhf armhf-baseline)

plugin=$tools/native/bench/libinsn_count.so
peer_uri=http://distrho.sf.net/plugins/MaBitcrush
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# count <target> <program and arguments...>: prints the instructions it ran.
count() {
    local target=$1
    shift
    local log=$work/count.log
    case "$target" in
    x86_64)
        valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" >/dev/null 2>"$log" || return 1
        sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$log" ;;
    arm64)
        qemu-aarch64 -L /usr/aarch64-linux-gnu -plugin "$plugin" -d plugin -D "$log" "$@" >/dev/null ||
            return 1
        sed -n 's/^insns: //p' "$log" ;;
    armhf | armhf-baseline)
        local cpu=()
        [ "$target" = armhf-baseline ] && cpu=(-cpu cortex-a8)
        qemu-arm "${cpu[@]}" -L /usr/arm-linux-gnueabihf -plugin "$plugin" -d plugin -D "$log" "$@" \
            >/dev/null || return 1
        sed -n 's/^insns: //p' "$log" ;;
    esac
}

# cost <target> <block_cost arguments with @F for frames and @N for blocks>:
# prints "<fixed> <per frame>", or "- -" when a run fails.
cost() {
    local target=$1
    shift
    local f n args a i
    declare -A at
    for f in 16 512; do
        for n in 50 150; do
            args=()
            for a in "$@"; do
                a=${a//@F/$f}
                args+=("${a//@N/$n}")
            done
            i=$(count "$target" "${args[@]}")
            [ -n "$i" ] || { echo "- -"; return; }
            at[$f,$n]=$i
        done
    done
    awk -v a="${at[16,50]}" -v b="${at[16,150]}" -v c="${at[512,50]}" -v d="${at[512,150]}" 'BEGIN {
        small = (b - a) / 100; large = (d - c) / 100
        frame = (large - small) / 496
        printf "%.0f %.1f\n", small - 16 * frame, frame }'
}

# event <target> <block_cost arguments with @N for blocks, ending in the
# event options every= and param=>: prints the instructions one event adds
# (the runs with the events against the runs without them).
event() {
    local target=$1
    shift
    local a n with without
    declare -A at
    for n in 50 150; do
        with=() without=()
        for a in "$@"; do
            with+=("${a//@N/$n}")
            case "$a" in every=* | param=*) ;; *) without+=("${a//@N/$n}") ;; esac
        done
        at[with,$n]=$(count "$target" "${with[@]}")
        at[without,$n]=$(count "$target" "${without[@]}")
        [ -n "${at[with,$n]}" ] && [ -n "${at[without,$n]}" ] || { echo -; return; }
    done
    awk -v a="${at[with,50]}" -v b="${at[with,150]}" -v c="${at[without,50]}" -v d="${at[without,150]}" \
        'BEGIN { printf "%.0f\n", ((b - a) - (d - c)) / 100 / 32 }'
}

# name | bits | downsample | tone | mix
settings=(
    "like for like: 8 bits, downsample 1, tone 100 %, mix 100 %|8|1|100|100"
    "program 0 Init 8-bit|8|2|80|100"
    "program 1 12-bit Sampler|12|2|70|100"
    "program 2 Console Grit|6|4|60|60"
    "program 3 Broken Radio|4|12|35|100"
    "program 4 Subtle Dust|10|1|90|30"
)

echo "Instructions per block of stereo frames: fixed + per frame x frames. Ours at each"
echo "setting; MaBitcrush (mono in, stereo out; its one parameter, the bit depth) at the"
echo "same bit depth. ratio: ours LV2 / MaBitcrush per frame."
for target in "${targets[@]}"; do
    case "$target" in
    x86_64) dir=native peer=$peers/amd64 ;;
    arm64) dir=arm64 peer=$peers/arm64 ;;
    armhf | armhf-baseline) dir=armhf peer=$peers/armhf ;;
    *) echo "unknown target $target" >&2; exit 2 ;;
    esac
    runner=$tools/$dir/bench/block_cost
    vst=$modules/$dir/crush_plugin.so
    lv2=$modules/$dir/quarn-crush.lv2/quarn-crush.so
    peer_so=$peer/usr/lib/lv2/MaBitcrush.lv2/MaBitcrush_dsp.so
    [ -f "$peer_so" ] || peer_so=""
    if [ ! -x "$runner" ] || [ ! -f "$vst" ] || [ ! -f "$lv2" ]; then
        echo
        echo "$target: not built (need $runner, $vst and $lv2)"
        continue
    fi
    echo
    case "$target" in
    x86_64) echo "x86_64, callgrind (Ir):" ;;
    arm64) echo "arm64, qemu-aarch64 guest instructions:" ;;
    armhf) echo "armhf, qemu-arm guest instructions (its default processor: NEON and VFPv4):" ;;
    armhf-baseline) echo "armhf baseline, qemu-arm -cpu cortex-a8 guest instructions (VFPv3, no VFPv4):" ;;
    esac
    printf "  %-58s %16s %16s %16s %7s\n" "settings" "ours VST 2.4" "ours LV2" "MaBitcrush LV2" "ratio"
    for row in "${settings[@]}"; do
        IFS='|' read -r name bits down tone mix <<<"$row"
        norm=$(awk -v b="$bits" -v d="$down" -v t="$tone" -v m="$mix" \
            'BEGIN { printf "0=%.8f 1=%.8f 2=%.8f 3=%.8f", (b - 1) / 15, (d - 1) / 63, t / 100, m / 100 }')
        # shellcheck disable=SC2086
        read -r vf vp <<<"$(cost "$target" "$runner" "$vst" @F @N $norm)"
        read -r lf lp <<<"$(cost "$target" "$runner" --lv2 "$lv2" urn:quarn:crush @F @N in=0,1 out=2,3 \
            4="$bits" 5="$down" 6="$tone" 7="$mix")"
        pf=- pp=- ratio=-
        if [ -n "$peer_so" ]; then
            read -r pf pp <<<"$(cost "$target" "$runner" --lv2 "$peer_so" "$peer_uri" @F @N in=0 out=1,2 3="$bits")"
            ratio=$(awk -v a="$lp" -v b="$pp" 'BEGIN { if (b + 0 > 0 && a != "-") printf "%.2f", a / b; else print "-" }')
        fi
        printf "  %-58s %16s %16s %16s %7s\n" "$name" "$vf + $vp" "$lf + $lp" "$pf + $pp" "$ratio"
    done
done

echo
echo "Fixed instructions per block by format (default program; the measuring"
echo "host's own part included), and per CLAP parameter event (blocks of 512"
echo "frames, an event every 16 frames):"
printf "  %-16s %10s %10s %10s %16s %16s\n" "target" "VST 2.4" "LV2" "CLAP" "CLAP event: Mix" "CLAP event: Bits"
for target in "${targets[@]}"; do
    case "$target" in
    x86_64) dir=native ;;
    arm64) dir=arm64 ;;
    armhf | armhf-baseline) dir=armhf ;;
    esac
    runner=$tools/$dir/bench/block_cost
    clap=$modules/$dir/quarn-crush.clap
    [ -x "$runner" ] && [ -f "$clap" ] || { echo "  $target: not built (need $runner and $clap)"; continue; }
    read -r vf _ <<<"$(cost "$target" "$runner" "$modules/$dir/crush_plugin.so" @F @N)"
    read -r lf _ <<<"$(cost "$target" "$runner" --lv2 "$modules/$dir/quarn-crush.lv2/quarn-crush.so" urn:quarn:crush \
        @F @N in=0,1 out=2,3 4=8 5=2 6=80 7=100)"
    read -r cf _ <<<"$(cost "$target" "$runner" --clap "$clap" @F @N)"
    em=$(event "$target" "$runner" --clap "$clap" 512 @N every=16 param=3)
    eb=$(event "$target" "$runner" --clap "$clap" 512 @N every=16 param=0)
    printf "  %-16s %10s %10s %10s %16s %16s\n" "$target" "$vf" "$lf" "$cf" "$em" "$eb"
done
