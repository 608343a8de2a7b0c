#!/bin/sh
# Small WebAssembly modules, each for a lowering no program of the tree reaches or for the stack
# bound on known figures: assembled, translated and run as an 8086 and a 286. Each gives the
# exit status it must end with (";; status: N", which node's run of the module must give too,
# when node is there) and may give w86's machine stack bound (";; bound: BYTES") and its C++
# stack bound (";; C++ bound: BYTES"), checked exactly; every run's deepest stack stays within
# the bound less the interrupt reserve.
# Usage: fixtures.sh WAT2WASM W86 NASM DOSRUN NODE FIXTURE.wat...
set -u
wat2wasm=$1 w86=$2 nasm=$3 dosrun=$4 node=$5
shift 5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
INTERRUPT_RESERVE=1024
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
for fixture in "$@"; do
    name=$(basename "$fixture" .wat)
    status=$(sed -n 's/^;; status: //p' "$fixture")
    bound=$(sed -n 's/^;; bound: //p' "$fixture")
    cxx_bound=$(sed -n 's/^;; C++ bound: //p' "$fixture")
    "$wat2wasm" "$fixture" -o "$work/$name.wasm" || { fail "$name: does not assemble"; continue; }
    if [ -n "$node" ]; then
        got=0
        "$node" -e 'const fs = require("fs");
            const m = new WebAssembly.Module(fs.readFileSync(process.argv[1]));
            let instance = null;
            const i86 = { end_handler: () => 0,
                          fill: (at, value, count) => new Uint8Array(instance.exports.memory.buffer).fill(value, at, at + count),
                          flags: () => 2 };
            instance = new WebAssembly.Instance(m, { i86 });
            process.exitCode = instance.exports.dos_start() & 255;' "$work/$name.wasm" || got=$?
        [ "$got" = "$status" ] || fail "$name: node ends with $got, the fixture says $status"
    fi
    "$w86" "$work/$name.wasm" "$work/$name.asm" > "$work/$name.w86" 2>&1 || { fail "$name: $(cat "$work/$name.w86")"; continue; }
    made=$(sed -n 's/.*machine \([0-9]*\) of.*/\1/p' "$work/$name.w86")
    [ -z "$bound" ] || [ "$made" = "$bound" ] || fail "$name: w86 bounds the machine stack at $made bytes, not $bound"
    made_cxx=$(sed -n 's/.*C++ \([0-9]*\) .*/\1/p' "$work/$name.w86")
    [ -z "$cxx_bound" ] || [ "$made_cxx" = "$cxx_bound" ] ||
        fail "$name: w86 bounds the C++ stack at ${made_cxx:-no} bytes, not $cxx_bound"
    "$nasm" -f bin -o "$work/$name.exe" "$work/$name.asm" || { fail "$name: NASM refuses it"; continue; }
    for cpu in 8086 286; do
        got=0
        (cd "$work" && KORVSET_CARD="emulated:$work/card.json" "$dosrun" --cpu $cpu --stats "$name.stats" "$name.exe" \
            > "$name.out" 2>&1) || got=$?
        [ "$got" = "$status" ] || fail "$name as $([ $cpu = 8086 ] && echo an || echo a) $cpu: ends with $got, not $status: $(head -3 "$work/$name.out")"
        peak=$(sed -n 's/^stack_peak //p' "$work/$name.stats")
        [ "${peak:-0}" -le $((made - INTERRUPT_RESERVE)) ] ||
            fail "$name as $([ $cpu = 8086 ] && echo an || echo a) $cpu: the machine stack reached $peak bytes, past the bound $made less $INTERRUPT_RESERVE"
    done
done
[ "$failures" -eq 0 ] || exit 1
echo "PASS: $# fixtures"
