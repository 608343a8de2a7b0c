#!/bin/sh
# The byte wait's rows, built for the 386 (run as a 386) and through the 8086 code generator
# (run as an 8086), each on a fresh emulated card: every row passes on both, and both leave
# the same port trace. Without the 386 build (no g++ -m16), the 8086 rows alone.
# Usage: run_waits.sh DOSRUN WAITS8.EXE [WAITS.EXE]
set -u
dosrun=$1 exe8086=$2 exe386=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
run() {  # NAME CPU EXE
    mkdir "$work/$1"
    echo '{"faults": {"boot_reads": 140000}}' > "$work/$1/card.json"
    (cd "$work/$1" && env -u BLASTER -u ULTRASND KORVSET_CARD="emulated:$work/$1/card.json" \
        KORVSET_TRACE="$work/$1/trace" "$dosrun" --cpu "$2" "$3" > "$work/$1/out")
    code=$?
    tr -d '\r' < "$work/$1/out" > "$work/$1/rows"
    if [ "$code" -ne 0 ] || ! grep -q '^pass' "$work/$1/rows"; then
        echo "FAIL: $1 (status $code):" >&2
        grep -v '^pass' "$work/$1/rows" >&2
        status=1
    fi
}
run 8086 8086 "$exe8086"
[ -z "$exe386" ] && { [ "$status" -eq 0 ] && echo "PASS: $(wc -l < "$work/8086/rows") rows on the 8086"; exit "$status"; }
run 386 386 "$exe386"
cmp -s "$work/386/trace" "$work/8086/trace" || {
    echo "FAIL: the traces differ (- 386, + 8086):" >&2
    diff -u "$work/386/trace" "$work/8086/trace" | head -40 >&2
    status=1
}
[ "$status" -eq 0 ] && echo "PASS: $(wc -l < "$work/8086/rows") rows on both, one trace"
exit "$status"
