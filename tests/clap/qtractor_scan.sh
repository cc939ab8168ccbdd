#!/usr/bin/env bash
# qtractor_scan.sh <module.clap> <name> <audio ins:outs> <midi ins:outs> <params>
#
# Feeds the module to Qtractor's plug-in scanner, as Qtractor does when it
# looks for plug-ins, and checks the one record it prints:
#     CLAP|<name>|<audio>|<midi>|<params in>:<params out>|<flags>|<path>|<index>|<id>
# Exits 77 (skipped) when the scanner is not installed.
set -u
[ $# -eq 5 ] || { echo "usage: $0 <module.clap> <name> <audio> <midi> <params>" >&2; exit 2; }
module=$1 name=$2 audio=$3 midi=$4 params=$5

scanner=${QTRACTOR_PLUGIN_SCAN:-}
if [ -z "$scanner" ] && command -v dpkg >/dev/null; then
    scanner=$(dpkg -L qtractor 2>/dev/null | grep '/qtractor_plugin_scan$' | head -n 1)
fi
if [ -z "$scanner" ]; then
    for candidate in /usr/lib/*/qtractor/qtractor_plugin_scan /usr/lib/qtractor/qtractor_plugin_scan; do
        [ -x "$candidate" ] && scanner=$candidate && break
    done
fi
if [ -z "$scanner" ] || [ ! -x "$scanner" ]; then
    echo "SKIP: qtractor_plugin_scan not found (install qtractor)"
    exit 77
fi

output=$(printf 'CLAP:%s\n' "$module" | QT_QPA_PLATFORM=offscreen timeout 60 "$scanner" 2>/dev/null)
status=$?
echo "$output"
[ $status -eq 0 ] || { echo "FAIL: the scanner exited with $status"; exit 1; }

records=$(grep -c '^CLAP|' <<<"$output")
[ "$records" -eq 1 ] || { echo "FAIL: $records records, expected 1"; exit 1; }
IFS='|' read -r type got_name got_audio got_midi got_params _flags got_path _rest <<<"$(grep '^CLAP|' <<<"$output")"
failures=0
check() { [ "$2" = "$3" ] || { echo "FAIL: $1 is '$2', expected '$3'"; failures=$((failures + 1)); }; }
check type "$type" CLAP
check name "$got_name" "$name"
check "audio ins:outs" "$got_audio" "$audio"
check "MIDI ins:outs" "$got_midi" "$midi"
check "parameters in:out" "$got_params" "$params:0"
check path "$got_path" "$module"
[ $failures -eq 0 ] && echo "ok: the scanner lists $name"
exit $((failures > 0))
