#!/bin/sh
# The every-PC programs (KORVSET.EXE, PROBE8.EXE) beside the 386 builds: file size, code and data bytes, the memory a
# start takes (PSP included) and the instructions of a few runs in dosrun, each on a fresh
# emulated card: the platform probe's plain run, and KORVSET's plain run, /?? and a
# 1,000-block /flash, and the instructions a read of KORVSET's card wait takes, from a wait that
# runs out (/mode sb on a card dead after its reboot: 6,000,000 reads). The 386 programs run as
# a 386, the every-PC ones as an 8086. Then the time of KORVSET.EXE's runs on a 4.77 MHz 8088
# (and 8086) by dosrun's clock (dosrun/cycle_clock.h), beside their instructions.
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

# figures CPU EXE ARG...: "instructions cycles_8088 cycles_8086 delay_ms" of one run in a fresh
# folder, on a card whose state file holds $STATE where that is set (the cycles 0 for a 386).
figures() {
    cpu=$1 exe=$2
    shift 2
    dir=$(mktemp -d "$work/run.XXXXXX")
    cp "$work/FW1000.UF2" "$dir/"
    [ -z "${STATE:-}" ] || printf '%s\n' "$STATE" > "$dir/card.json"
    (cd "$dir" && KORVSET_CARD="emulated:$dir/card.json" "$dosrun" --cpu "$cpu" --stats "$dir/stats" "$exe" "$@" \
        </dev/null >/dev/null 2>&1) || true
    awk '{ v[$1] = $2 } END { printf "%d %d %d %d\n", v["instructions"], v["cycles_8088"], v["cycles_8086"], v["delay_ms"] }' \
        "$dir/stats"
}
# instructions CPU EXE ARG...: the instruction count of one such run.
instructions() { figures "$@" | awk '{ print $1 }'; }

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

# clock NAME ARG...: "NAME on a 4.77 MHz 8088: N s", from KORVSET.EXE's run as an 8086 with ARGs,
# with its instructions and its time on a 4.77 MHz 8086 beside it, and the card's waits when
# the run has them (delays the card asks for: real time on any PC).
MHZ=4772727
clock() {
    name=$1
    shift
    figures 8086 "$build/KORVSET.EXE" "$@" | awk -v name="$name" -v hz="$MHZ" '
        function commas(n,   s) { s = sprintf("%d", n); while (s ~ /[0-9][0-9][0-9][0-9]/) sub(/[0-9][0-9][0-9]($|,)/, ",&", s); return s }
        { waits = $4 ? sprintf(", plus %.1f s of the card'"'"'s waits", $4 / 1000) : ""
          printf "    %s on a 4.77 MHz 8088: %.1f s (%s instructions; %.1f s on an 8086%s)\n", name, $2 / hz,
              commas($1), $3 / hz, waits }'
}
echo
echo "KORVSET.EXE by dosrun's clock (published instruction times and the bus; about +-20 %):"
clock "a plain run"
clock "/??" /??
clock "/mode sb /save" /mode sb /save
clock "a 1,000-block /flash" /flash FW1000.UF2
images=$(seq -f '"image%04g.iso"' 1 1000 | paste -sd, -)
STATE="{\"cd\": {\"images\": [$images], \"loaded\": 7}}"
clock "/cdlist of 1,000 names" /cdlist
STATE='{"faults": {"reboot": "dead"}}'
clock "the longest card wait (6,000,000 reads)" /mode sb  # on a card dead after its reboot
STATE=
export ULTRASND="$(printf '%16000s' '')"
clock "a plain run with a 16,000-blank ULTRASND"
unset ULTRASND
