#!/bin/sh
# Runs PROBE.EXE in DOSBox or in dosrun, with the files and variables it looks for, and holds
# what it printed against the one expected text. A difference in DOSBox is a fault of the
# platform layer; a difference only in dosrun is a fault of the runner.
#
# Usage: run_probe.sh --probe PROBE.EXE --expected FILE --check calls|stdout_device
#                     (--dosbox --scrdump SCRDUMP.COM [--machine hercules|cga|...]
#                      | --dosrun DOSRUN [--cpu 8086|286|386])
# --machine: the video card DOSBox gives the PC, and with it the BIOS data (default its own).
# Exit status: 0 pass, 1 fail, 77 dosbox not installed (the test is skipped).
set -u

probe= expected= check= runner= scrdump= dosrun= cpu=386 machine=
while [ $# -gt 0 ]; do
    case $1 in
    --probe) probe=$2; shift 2 ;;
    --expected) expected=$2; shift 2 ;;
    --check) check=$2; shift 2 ;;
    --dosbox) runner=dosbox; shift ;;
    --scrdump) scrdump=$2; shift 2 ;;
    --dosrun) runner=dosrun; dosrun=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --machine) machine=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 1 ;;
    esac
done

if [ "$runner" = dosbox ] && ! command -v dosbox > /dev/null; then
    echo "dosbox is not installed: skipped"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
drive=$work/drive
mkdir "$drive" "$drive/SUBDIR" "$work/home"
cp "$probe" "$drive/PROBE.EXE" || exit 1
head -c 1300 /dev/zero | tr '\0' 'k' > "$drive/DATA.BIN"
: > "$drive/EMPTY.BIN"
echo inner > "$drive/SUBDIR/INNER.TXT"

BLASTER_VALUE="A220 I5 D1 T6"
ULTRASND_VALUE="240,3,3,5,5"
# Set first, so that a lookup that takes a name for its start, or a start for the name, finds
# them before the real ones.
BLASTERX_VALUE="A240 I7 D3 T4"
BLAST_VALUE="A260"
ULTRASND2_VALUE="220,1,1,5,5"
TAIL=' words "a  b" "" x'

failure() {
    echo "FAIL ($runner, $check): $1" >&2
    [ $# -gt 1 ] && cat "$2" >&2
    exit 1
}

# What standard output is, as the three runs of "PROBE /devinfo" must report it.
cat > "$work/devices.txt" <<'LINES'
standard output: a file
standard output: a character device, not the console
standard output: the console
LINES

run_dosbox() {
    cp "$scrdump" "$drive/SCRDUMP.COM" || exit 1
    {
        echo "@echo off"
        echo "set BLASTER="
        echo "set ULTRASND="
        echo "set BLASTERX=$BLASTERX_VALUE"
        echo "set BLAST=$BLAST_VALUE"
        echo "set ULTRASND2=$ULTRASND2_VALUE"
        echo "set BLASTER=$BLASTER_VALUE"
        echo "set ULTRASND=$ULTRASND_VALUE"
        echo "PROBE.EXE$TAIL > OUT.TXT"
        echo "PROBE.EXE /devinfo > DEV.TXT"
        echo "PROBE.EXE /devinfo > NUL"
        echo "PROBE.EXE /devinfo"
        echo "SCRDUMP.COM"
        echo "exit"
    } | sed 's/$/\r/' > "$drive/RUN.BAT"
    printf '[sdl]\noutput=surface\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[midi]\nmpu401=none\nmididevice=none\n' \
        > "$work/dosbox.conf"
    [ -n "$machine" ] && printf '[dosbox]\nmachine=%s\n' "$machine" >> "$work/dosbox.conf"
    HOME=$work/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
        timeout 60 dosbox -conf "$work/dosbox.conf" "$drive/RUN.BAT" -exit > "$work/dosbox.log" 2>&1 ||
        failure "dosbox did not finish; its log:" "$work/dosbox.log"
    [ -f "$drive/SCREEN.TXT" ] || failure "the batch did not run to its end; dosbox log:" "$work/dosbox.log"
    tr -d '\r' < "$drive/OUT.TXT" > "$work/out.txt"
    tr -d '\r' < "$drive/SCREEN.TXT" | sed 's/ *$//' | grep '^standard output: ' > "$work/devices_seen.txt"
}

run_dosrun() {
    (cd "$drive" && env -u KORVSET_TRACE -u BLASTER -u ULTRASND KORVSET_CARD="emulated:$work/card.json" \
        "$dosrun" --cpu "$cpu" --env "BLASTERX=$BLASTERX_VALUE" --env "BLAST=$BLAST_VALUE" --env "ULTRASND2=$ULTRASND2_VALUE" \
        --env "BLASTER=$BLASTER_VALUE" --env "ULTRASND=$ULTRASND_VALUE" --tail "$TAIL" PROBE.EXE > "$work/out.raw") ||
        failure "dosrun failed"
    tr -d '\r' < "$work/out.raw" > "$work/out.txt"
    : > "$work/devices_seen.txt"
    for device in file nul console; do
        case $device in
        file) options= ;;
        nul) options="--stdout-device nul" ;;
        console) options="--console 25" ;;
        esac
        # shellcheck disable=SC2086
        (cd "$drive" && KORVSET_CARD="emulated:$work/card.json" "$dosrun" --cpu "$cpu" $options PROBE.EXE /devinfo \
            2>&1 > /dev/null < /dev/null) | tr -d '\r' | grep '^standard output: ' >> "$work/devices_seen.txt"
    done
    # A variable set to an empty value is set (DOSBox's SET cannot make one: it removes it).
    empty=$(cd "$drive" && env -u ULTRASND BLASTER= KORVSET_CARD="emulated:$work/card.json" "$dosrun" --cpu "$cpu" PROBE.EXE |
        tr -d '\r' | grep '^env BLASTER:')
    [ "$empty" = "env BLASTER: []" ] || failure "an empty BLASTER reads as \"$empty\""
}

"run_$runner"
case $check in
calls)
    diff -u "$expected" "$work/out.txt" > "$work/diff.txt" ||
        failure "the probe's lines differ (- expected, + $runner):" "$work/diff.txt" ;;
stdout_device)
    diff -u "$work/devices.txt" "$work/devices_seen.txt" > "$work/diff.txt" ||
        failure "the device kinds differ (- expected, + $runner):" "$work/diff.txt" ;;
*) failure "unknown check $check" ;;
esac
echo "PASS ($runner, $check)"
