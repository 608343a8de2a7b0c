#!/bin/sh
# The figures of a fixed set of KORVSET.EXE runs in dosrun: instructions executed and port
# accesses per run, each on a fresh emulated card, plus the size of KORVSET.EXE. It fails when
# the deepest stack of the runs goes past the machine stack's bound (which the program reserves)
# less the 1,024 bytes kept there for interrupts.
#
#   bench.sh DOSRUN KORVSET.EXE KORVSET.asm
set -eu
. "$(dirname "$0")/bench_firmware.sh"
dosrun=$1
exe=$2
stack_size=$(awk '$1 == "MACHINE_STACK_BOUND" && $2 == "equ" { print $3 }' "$3")
INTERRUPT_RESERVE=1024
deepest=0 deepest_run=
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset BLASTER ULTRASND KORVSET_TRACE

# The memory the MZ header asks DOS for: the PSP, the load module and the extra paragraphs.
set -- $(od -An -tu2 -j8 -N4 "$exe")
bytes=$(wc -c <"$exe")
memory=$(((16 + (bytes - $1 * 16 + 15) / 16 + $2) * 16))
echo "KORVSET.EXE: $bytes bytes; it asks DOS for $memory bytes of memory"
echo
printf '%-30s %6s %12s %13s %10s %11s %6s\n' run status instructions port_accesses instr/port stack_peak ms

# run_in "DOSRUN OPTIONS" NAME STATE [ARG...]: KORVSET.EXE with ARGs, in dosrun with those
# options, on a card whose state file holds STATE ("" for a factory card), with RUN_ENV (one
# NAME=value, when set) in its environment.
RUN_ENV=
run_in() {
    options=$1 name=$2 state=$3
    shift 3
    dir=$work/$(printf '%s' "$name" | tr -c 'A-Za-z0-9' _)
    mkdir "$dir"
    [ -z "${files:-}" ] || cp $files "$dir/"
    [ -z "$state" ] || printf '%s\n' "$state" >"$dir/card.json"
    start=$(date +%s%N)
    status=0
    (cd "$dir" && env ${RUN_ENV:+"$RUN_ENV"} KORVSET_CARD="emulated:$dir/card.json" "$dosrun" --stats "$dir/stats" \
        $options "$exe" "$@" \
        </dev/null >"$dir/output" 2>&1) || status=$?
    ms=$((($(date +%s%N) - start) / 1000000))
    stat() { awk -v key="$1" '$1 == key { print $2 }' "$dir/stats"; }
    instructions=$(stat instructions)
    ports=$(stat port_accesses)
    per_port=-
    [ "$ports" -eq 0 ] || per_port=$((instructions / ports))
    stack=$(stat stack_peak)
    printf '%-30s %6s %12s %13s %10s %11s %6s\n' "$name" "$status" "$instructions" "$ports" "$per_port" \
        "$stack" "$ms"
    [ "$stack" -le "$deepest" ] || deepest=$stack deepest_run=$name
    [ "$status" -ne 255 ] || sed 's/^/    /' "$dir/output"
}

run() { run_in "" "$@"; }

# One line a run.
run "detection" ""
run "no card" '{"present": false}'
run "usage /??" "" "/??"
run "mode sb, card dead after reboot" '{"faults": {"reboot": "dead"}}' /mode sb
images=$(seq -f '"image%02g.iso"' 1 20 | paste -sd, -)
run "cdlist, 20 images" "{\"cd\": {\"images\": [$images], \"loaded\": 7}}" /cdlist
run "wifistatus, 10000 not ready" '{"faults": {"wifi_not_ready": 10000}}' /wifistatus
run "mode sb /save" "" /mode sb /save
run_in --no-bios-wait "mode sb /save, no BIOS wait" "" /mode sb /save
run_in "--cpu 8086" "detection, as an 8086" ""

# A 1,000-block firmware update (256 bytes of payload a block) on a protocol 4 card that
# answers every byte at once; the figures per byte are of the whole run over 512,000 bytes.
write_bench_firmware "$work/FW1000.UF2"
files=$work/FW1000.UF2
run "flash 1000 blocks, protocol 4" "" /flash FW1000.UF2
files=
awk '$1 == "instructions" { i = $2 } $1 == "port_accesses" { p = $2 }
     END { printf "    per firmware byte: %.2f instructions, %.3f port accesses\n", i / 512000, p / 512000 }' "$dir/stats"

# A normal run in each mode: detection, the report and the closing line.
RUN_ENV=ULTRASND=240,1,1,5,5
run "report GUS, GUS probed" ''
RUN_ENV=
run "report ADLIB" '{"mode": 2, "registers": {"mouse_port": 1016}}'
run "report MPU" '{"mode": 3}'
run "report PSG" '{"mode": 4}'
run "report SB, BLASTER not set" '{"mode": 5}'
run "report USB" '{"mode": 6}'
run "report NE2000" '{"mode": 7}'
run "report unknown mode 0" '{"mode": 0}'
RUN_ENV="BLASTER=A220 I5 D1 H1 T6"
run "report SB, BLASTER passes" '{"mode": 5}'

# The environment read: a long ULTRASND whose port follows its leading zeros, read through to
# the port (GUS mode), and a long BLASTER that is malformed, printed whole (SB mode). The
# instructions per character stay the same from 1,000 to 16,000 characters: one pass.
long_value() { awk -v n="$1" -v c="$2" 'BEGIN { while (n-- > 0) printf "%s", c }'; }
for n in 1000 4000 16000; do
    RUN_ENV=ULTRASND=$(long_value $((n - 11)) 0)240,1,1,5,5
    run "ULTRASND of $n characters" ''
    eval "ultrasnd_$n=\$(stat instructions)"
    RUN_ENV=BLASTER=$(long_value "$n" X)
    run "BLASTER of $n characters" '{"mode": 5}'
    eval "blaster_$n=\$(stat instructions)"
done
RUN_ENV=
per_char() { awk -v a="$2" -v b="$3" -v n="$1" 'BEGIN { printf "%.1f", (b - a) / n }'; }
echo "    instructions per character, 1,000 to 4,000 and 4,000 to 16,000: ULTRASND" \
    "$(per_char 3000 "$ultrasnd_1000" "$ultrasnd_4000") and $(per_char 12000 "$ultrasnd_4000" "$ultrasnd_16000")," \
    "BLASTER $(per_char 3000 "$blaster_1000" "$blaster_4000") and $(per_char 12000 "$blaster_4000" "$blaster_16000")"

echo
echo "deepest stack: $deepest bytes ($deepest_run), of the $stack_size bytes the program reserves," \
    "$INTERRUPT_RESERVE of them for interrupts"
if [ "$deepest" -gt $((stack_size - INTERRUPT_RESERVE)) ]; then
    echo "bench.sh: the deepest stack goes past the bound less the interrupts' reserve" >&2
    exit 1
fi
