#!/usr/bin/env bash
# check_insn_count.sh <qemu-x86_64> <libinsn_count.so> <insn_probe>: the
# counts of 1000 and 3000 turns of the probe's four-instruction loop differ
# by exactly 8000.
set -uo pipefail
qemu=$1 plugin=$2 probe=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {
    "$qemu" -plugin "$plugin" -d plugin -D "$work/log" "$probe" "$1" || { echo "probe failed"; exit 1; }
    sed -n 's/^insns: //p' "$work/log"
}
low=$(count 1000)
high=$(count 3000)
if [ -z "$low" ] || [ -z "$high" ]; then
    echo "FAIL: no count in qemu's log"
    exit 1
fi
if [ $((high - low)) -ne 8000 ]; then
    echo "FAIL: $low and $high instructions differ by $((high - low)), not 8000"
    exit 1
fi
echo "counts $low and $high: 8000 apart, as the loop runs"
