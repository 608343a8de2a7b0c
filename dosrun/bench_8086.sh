#!/bin/sh
# The every-PC programs (KORVSET.EXE, PROBE8.EXE) beside the 386 builds: file size, code and data bytes, the memory a
# start takes (PSP included) and the instructions of a few runs in dosrun, each on a fresh
# emulated card: the platform probe's plain run, and KORVSET's plain run, /?? and a
# 1,000-block /flash, and the instructions a read of KORVSET's card wait takes, from a wait that
# runs out (/mode sb on a card dead after its reboot: 6,000,000 reads). The 386 programs run as
# a 386, the every-PC ones as an 8086.
#
#   bench_8086.sh DOSRUN BUILD_DIR
set -eu
. "$(dirname "$0")/bench_firmware.sh"
dosrun=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")  # the runs start in folders of their own
build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset BLASTER ULTRASND KORVSET_TRACE

# "code data memory" of a program: for a 386 one from its ELF's sections, for an every-PC
# one from its MZ header (code up to SS, then the data segment it asks for).
sizes_386() {
    elf=$1 exe=$2
    code=0 data=0
    for field in $(objdump -h "$elf" | awk '$2 ~ /^\.(text|rodata|data)$/ { print substr($2, 2) "=" $3 }'); do
        if [ "${field%=*}" = text ]; then code=$((0x${field#*=})); else data=$((data + 0x${field#*=})); fi
    done
    printf '%s %s ' "$code" "$data"
    set -- $(od -An -tu2 -j8 -N6 "$exe")
    echo $(((($(wc -c <"$exe") - $1 * 16 + 15) / 16 + $2 + 16) * 16))
}
sizes_8086() {
    exe=$1
    bytes=$(wc -c <"$exe")
    set -- $(od -An -tu2 -j8 -N8 "$exe")
    code=$(($4 * 16))
    data=$((bytes - $1 * 16 - code))
    echo "$code $data $((256 + code + (data + 15) / 16 * 16 + $2 * 16))"
}

# instructions CPU EXE ARG...: the instruction count of one run in a fresh folder, on a card
# whose state file holds $STATE where that is set.
instructions() {
    cpu=$1 exe=$2
    shift 2
    dir=$(mktemp -d "$work/run.XXXXXX")
    cp "$work/FW1000.UF2" "$dir/"
    [ -z "${STATE:-}" ] || echo "$STATE" > "$dir/card.json"
    (cd "$dir" && KORVSET_CARD="emulated:$dir/card.json" "$dosrun" --cpu "$cpu" --stats "$dir/stats" "$exe" "$@" \
        </dev/null >/dev/null 2>&1) || true
    awk '$1 == "instructions" { print $2 }' "$dir/stats"
}

write_bench_firmware "$work/FW1000.UF2"

printf '%-13s %5s %6s %6s %6s %7s %10s %10s %11s %9s\n' program cpu file code data memory plain "/??" "flash 1000" \
    "wait/read"
row() {
    name=$1 cpu=$2 exe=$3 sizes=$4
    shift 4
    plain=$(instructions "$cpu" "$exe" "$@")
    case $name in PROBE*) usage=- flash=- wait=- ;; *)
        usage=$(instructions "$cpu" "$exe" /??)
        flash=$(instructions "$cpu" "$exe" /flash FW1000.UF2)
        wait=$(STATE='{"faults": {"reboot": "dead"}}' instructions "$cpu" "$exe" /mode sb |
            awk '{ printf "%.2f", $1 / 6000000 }') ;;
    esac
    printf '%-13s %5s %6s %6s %6s %7s %10s %10s %11s %9s\n' "$name" "$cpu" "$(wc -c <"$exe")" $sizes "$plain" "$usage" \
        "$flash" "$wait"
    eval "plain_$cpu=$plain usage_$cpu=$usage flash_$cpu=$flash wait_$cpu=$wait"
}
ratios() {
    awk -v a="$plain_386" -v b="$plain_8086" -v c="$usage_386" -v d="$usage_8086" -v e="$flash_386" -v f="$flash_8086" \
        'function r(x, y) { return (x == "-" || x == 0) ? "-" : sprintf("%.2f", y / x) }
         BEGIN { printf "    8086 / 386 instructions: plain %s, /?? %s, flash 1000 %s\n", r(a, b), r(c, d), r(e, f) }'
}
row PROBE.EXE 386 "$build/tests/dosplat/PROBE.EXE" "$(sizes_386 "$build/tests/dosplat/PROBE.elf" "$build/tests/dosplat/PROBE.EXE")" words
row PROBE8.EXE 8086 "$build/tests/dosplat/PROBE8.EXE" "$(sizes_8086 "$build/tests/dosplat/PROBE8.EXE")" words
ratios
row KORVS386.EXE 386 "$build/KORVS386.EXE" "$(sizes_386 "$build/platform/dos/KORVS386.elf" "$build/KORVS386.EXE")"
row KORVSET.EXE 8086 "$build/KORVSET.EXE" "$(sizes_8086 "$build/KORVSET.EXE")"
ratios
echo "    a 1,000-block /flash on a 4.77 MHz 8088 at 15 cycles an instruction:" \
    "$(awk -v n="$flash_8086" 'BEGIN { printf "%.0f s", n * 15 / 4772727 }')"
# A read of the wait is IN, CMP and half a JE and half a LOOPNE: 10 code bytes and 2 port
# reads a turn of two on the 8-bit bus, some 60 clock cycles with the refill after the jump.
echo "    the longest card wait (6,000,000 reads) on a 4.77 MHz 8088 at 10 cycles an instruction:" \
    "$(awk -v n="$wait_8086" 'BEGIN { printf "%.0f s", n * 6000000 * 10 / 4772727 }')"
