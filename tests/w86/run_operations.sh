#!/bin/sh
# The operations' rows on the host and from the 8086 program in dosrun --cpu 8086: equal,
# row by row.
# Usage: run_operations.sh HOST_PROGRAM DOSRUN OPS8.EXE
set -u
host=$1 dosrun=$2 exe=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$host" > "$work/host.txt" || { echo "FAIL: the host program failed" >&2; exit 1; }
(cd "$work" && KORVSET_CARD="emulated:$work/card.json" "$dosrun" --cpu 8086 "$exe" > "$work/dos.raw") ||
    { echo "FAIL: the 8086 program failed in dosrun:" >&2; cat "$work/dos.raw" >&2; exit 1; }
tr -d '\r' < "$work/dos.raw" > "$work/dos.txt"
[ -s "$work/host.txt" ] || { echo "FAIL: no rows" >&2; exit 1; }
diff -u "$work/host.txt" "$work/dos.txt" > "$work/diff.txt" ||
    { echo "FAIL: rows differ (- host, + 8086):" >&2; head -40 "$work/diff.txt" >&2; exit 1; }
echo "PASS: $(wc -l < "$work/host.txt") rows equal"
