#!/usr/bin/env bash
# tools/demo with a given crush-render: the picture of the demo signal, and
# files too short to draw, which must say so and fail.
# Usage: demo_test.sh <tools/demo> <crush-render>
set -euo pipefail
demo=$1
render=$2
for tool in jq gnuplot; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is missing"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# Four bytes, little-endian.
le32() {
    local h
    h=$(printf '%08x' "$1")
    printf "\\x${h:6:2}\\x${h:4:2}\\x${h:2:2}\\x${h:0:2}"
}

# A 16-bit stereo 44.1 kHz WAV file with <frames> frames of silence.
wav() {
    local data=$(( $1 * 4 ))
    {
        printf 'RIFF'; le32 $((36 + data)); printf 'WAVEfmt '
        le32 16; printf '\x01\x00\x02\x00'; le32 44100; le32 176400
        printf '\x04\x00\x10\x00data'; le32 "$data"
        head -c "$data" /dev/zero
    } >"$2"
}

for frames in 0 1; do
    wav "$frames" "$work/short-$frames.wav"
    "$render" --stats "$work/short-$frames.wav" | grep -qx "frames: $frames" || fail "fixture of $frames frames"
    set +e
    CRUSH_RENDER=$render DEMO_OUT=$work/out-$frames "$demo" "$work/short-$frames.wav" >"$work/log" 2>&1
    status=$?
    set -e
    [ "$status" -ne 0 ] || fail "a file of $frames frames exits 0"
    grep -q "drew no picture" "$work/log" || { cat "$work/log"; fail "no word on the picture for $frames frames"; }
    [ ! -e "$work/out-$frames/waveforms.png" ] || fail "a picture of $frames frames"
done

CRUSH_RENDER=$render DEMO_OUT=$work/out "$demo" >"$work/log" 2>&1 || { cat "$work/log"; fail "the demo signal"; }
[ -s "$work/out/waveforms.png" ] || fail "no picture of the demo signal"
for program in "0 Init 8-bit" "3 Broken Radio" "4 Subtle Dust"; do
    grep -q "^$program " "$work/log" || { cat "$work/log"; fail "no row for $program"; }
done
grep -q "^3 Broken Radio  *4.0 bit  *12.0 x  *35 %  *100 % " "$work/log" || { cat "$work/log"; fail "settings of Broken Radio"; }
echo "PASS"
