#!/usr/bin/env bash
# bench/kernel_mca.sh <arm64|armhf> <crush_plugin.so> <objdump> [llvm-mca]
#
# A cycle estimate, from llvm-mca, of the loop of four stereo frames in the
# ARM vector path (crushBlockNeon) of a built module, for Cortex-A53 and
# Cortex-A72. The loops are found in the module's own machine code: the
# backward branches of the function whose range holds the unzip of the four
# filter outputs; of those the innermost. There are two: with the phase per
# frame ("phase", holding the phase compare) and for downsample 1 with the
# phase at +0 ("every frame"). llvm-mca runs the instructions of each range
# in address order as one iteration, every instruction in it counted once
# (both sides of the phase's branch, none of the run again of the snap,
# which lies outside the range), and prints cycles per iteration and per
# frame. llvm-14 has no scheduling model of the Cortex-A53 for 32-bit code:
# armhf gets the Cortex-A72 only.
set -uo pipefail

if [ $# -lt 3 ]; then
    echo "usage: $0 <arm64|armhf> <crush_plugin.so> <objdump> [llvm-mca]" >&2
    exit 2
fi
arch=$1 module=$2 objdump=$3 mca=${4:-llvm-mca-14}

case "$arch" in
arm64)
    triple=aarch64-linux-gnu cpus=(cortex-a53 cortex-a72)
    unzip='uzp[12]' phaseop='fadd[[:space:]]+s' divop='fdiv' storeop='str[[:space:]]+q'
    header="" ;;
armhf)
    triple=thumbv7a-linux-gnueabihf cpus=(cortex-a72)
    unzip='vuzp' phaseop='vadd\.f32[[:space:]]+s' divop='vdiv' storeop='vst1\.32'
    header=$'\t.syntax unified\n\t.thumb' ;;
*) echo "unknown architecture $arch" >&2; exit 2 ;;
esac

listing=$("$objdump" -d --no-show-raw-insn -C "$module" |
          awk 'index($0, "<quarn::detail::crushBlockNeon(") && /^[0-9a-f]+ <.*>:$/ { inside = 1; next }
               inside && /^$/ { exit }
               inside')
if [ -z "$listing" ]; then
    echo "no crushBlockNeon in $module" >&2
    exit 1
fi

# The loop ranges "<first address> <last address> <name>", outermost first.
ranges=$(awk -v unzip="$unzip" -v phaseop="$phaseop" -v divop="$divop" -v storeop="$storeop" '
    function hex(s,    i, n) {
        n = 0
        for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
        return n
    }
    {
        if (!match($0, /^ *[0-9a-f]+:/)) next
        address = hex(substr($1, 1, length($1) - 1))
        n++; at[n] = address; mnemonic[n] = $2; line[n] = $0
    }
    END {
        for (i = 1; i <= n; i++) {
            if (mnemonic[i] !~ /^(b|b\..*|b[a-z][a-z](\.[nw])?|cbn?z|tbn?z)$/) continue
            if (!match(line[i], /[0-9a-f]+ <[^>]*>/)) continue
            target = hex(substr(line[i], RSTART, index(substr(line[i], RSTART), " ") - 1))
            if (target >= at[i]) continue
            zips = 0; phases = 0; divides = 0; stores = 0
            for (j = 1; j <= n; j++) {
                if (at[j] < target || at[j] > at[i]) continue
                if (mnemonic[j] ~ unzip) zips++
                if (line[j] ~ phaseop) phases++
                if (mnemonic[j] ~ divop) divides++
                if (line[j] ~ storeop) stores++
            }
            if (zips == 0) continue
            loops++; from[loops] = target; to[loops] = at[i]
            kind[loops] = (phases > 0 ? "phase" : "every-frame") (divides > 0 ? ",divide" : ",multiply") \
                          "," stores "-stores"
        }
        # The innermost: no other such loop inside; of those with one
        # start, the widest.
        for (k = 1; k <= loops; k++) {
            keep = 1
            for (m = 1; m <= loops; m++) {
                if (m == k) continue
                if (from[m] >= from[k] && to[m] <= to[k] && from[m] != from[k]) keep = 0
                if (from[m] == from[k] && (to[m] > to[k] || (to[m] == to[k] && m < k))) keep = 0
            }
            if (keep) printf "%x %x %s\n", from[k], to[k], kind[k]
        }
    }' <<<"$listing")
if [ -z "$ranges" ]; then
    echo "no loop of four frames found in crushBlockNeon" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "llvm-mca estimate of the loop of four frames, $arch crushBlockNeon ($(basename "$module")):"
while read -r from to name; do
    file=$work/$name.s
    {
        [ -n "$header" ] && echo "$header"
        echo ".Lloop:"
        awk -v from="$((16#$from))" -v to="$((16#$to))" '
        function hex(s,    i, n) {
            n = 0
            for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
            return n
        }
            match($0, /^ *[0-9a-f]+:/) {
                address = hex(substr($1, 1, length($1) - 1))
                if (address < from || address > to) next
                sub(/^ *[0-9a-f]+:[ \t]*/, "")
                sub(/[ \t]*[;@\/][\/]? .*$/, "")        # comments
                gsub(/[0-9a-f]+ <[^>]*>/, ".Lloop")    # branch targets
                print "\t" $0
            }' <<<"$listing"
    } >"$file"
    count=$(grep -c $'^\t' "$file")
    for cpu in "${cpus[@]}"; do
        out=$("$mca" -mtriple="$triple" -mcpu="$cpu" -iterations=200 "$file" 2>&1)
        cycles=$(sed -n 's/^Total Cycles: *//p' <<<"$out")
        if [ -z "$cycles" ]; then
            echo "  $name, $cpu: llvm-mca failed:"
            grep -m 3 error <<<"$out" | sed 's/^/    /'
            continue
        fi
        awk -v n="$name" -v c="$cpu" -v cycles="$cycles" -v count="$count" 'BEGIN {
            printf "  %-32s %-11s %4d instructions, %6.1f cycles per iteration, %5.2f per frame\n",
                   n, c, count, cycles / 200, cycles / 800 }'
    done
done <<<"$ranges"
