#!/bin/sh
# Runs KORVSET.EXE in DOSBox with no card (its ports float at FFh there) and checks the run:
# exit status 1, standard output with CR LF line ends equal to what the Linux program prints
# for the same words with no card, and the no-card error line on the screen (standard error
# cannot be redirected in DOSBox, so SCRDUMP.COM copies the text screen to a file).
#
# Usage: run_dosbox.sh --exe KORVSET.EXE --scrdump SCRDUMP.COM [--host korvset] [-- TAIL]
# TAIL is the command tail as typed at the DOS prompt; the Linux program gets it split as a
# POSIX shell splits it, which for blanks and double quotes is how the DOS program splits it.
# Without --host, standard output must begin with the banner line.
# Exit status: 0 pass, 1 fail, 77 dosbox not installed (the test is skipped).
set -u

exe= scrdump= host=
while [ $# -gt 0 ]; do
    case $1 in
    --exe) exe=$2; shift 2 ;;
    --scrdump) scrdump=$2; shift 2 ;;
    --host) host=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "unknown option $1" >&2; exit 1 ;;
    esac
done

BANNER="Korvset v3.9.0 - configuration utility for the Korvane card"
NO_CARD_ERROR="ERROR: no Korvane detected!"
EXPECTED_STATUS=1

if ! command -v dosbox > /dev/null; then
    echo "dosbox is not installed: skipped"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
drive=$work/drive
mkdir "$drive" "$work/home"
cp "$exe" "$drive/KORVSET.EXE" && cp "$scrdump" "$drive/SCRDUMP.COM" || exit 1

failure() {
    echo "FAIL: KORVSET.EXE $tail: $1" >&2
    [ $# -gt 1 ] && cat "$2" >&2
    exit 1
}
tail=${1-}

# The batch: the run, its exit status through the only capture that works in DOSBox 0.74
# (an ascending chain of "if errorlevel N set RC=N"), then the screen. Lines end in CR LF.
{
    echo "@echo off"
    echo "KORVSET.EXE $tail > OUT.TXT"
    n=0
    while [ $n -le 255 ]; do
        echo "if errorlevel $n set RC=$n"
        n=$((n + 1))
    done
    echo "SCRDUMP.COM"
    echo "echo %RC%> RC.TXT"
    echo "exit"
} | sed 's/$/\r/' > "$drive/RUN.BAT"

cat > "$work/dosbox.conf" <<'CONF'
[sdl]
output=surface
[cpu]
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[midi]
mpu401=none
mididevice=none
CONF

if ! HOME=$work/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout 60 dosbox -conf "$work/dosbox.conf" "$drive/RUN.BAT" -exit > "$work/dosbox.log" 2>&1; then
    failure "dosbox did not finish (timed out or failed); its log:" "$work/dosbox.log"
fi
[ -f "$drive/RC.TXT" ] || failure "the batch did not run to its end; dosbox log:" "$work/dosbox.log"

status=$(tr -d '\r\n ' < "$drive/RC.TXT")
[ "$status" = "$EXPECTED_STATUS" ] || failure "exit status $status, expected $EXPECTED_STATUS"

# Every line of standard output ends in CR LF, as a DOS text stream writes it.
bare_lf=$(sed -n '/\r$/!p' "$drive/OUT.TXT" | wc -l)
[ "$bare_lf" -eq 0 ] || failure "$bare_lf line(s) of standard output end without CR:" "$drive/OUT.TXT"
tr -d '\r' < "$drive/OUT.TXT" > "$work/out.txt"

if [ -n "$host" ]; then
    echo '{"present": false}' > "$work/c.json"
    set -f  # "/?" is a word, not a pattern
    eval "set -- $tail"
    env -u KORVSET_TRACE KORVSET_CARD="emulated:$work/c.json" "$host" "$@" > "$work/expected.txt" 2> /dev/null
    diff -u "$work/expected.txt" "$work/out.txt" > "$work/diff.txt" ||
        failure "standard output differs from the Linux program's (- Linux, + DOS):" "$work/diff.txt"
else
    first=$(head -n 1 "$work/out.txt")
    [ "$first" = "$BANNER" ] || failure "standard output does not begin with the banner:" "$work/out.txt"
fi

# The error line went to standard error, hence to the screen.
[ -f "$drive/SCREEN.TXT" ] || failure "SCRDUMP.COM wrote no SCREEN.TXT"
tr -d '\r' < "$drive/SCREEN.TXT" | sed 's/ *$//' > "$work/screen.txt"
grep -qxF "$NO_CARD_ERROR" "$work/screen.txt" ||
    failure "\"$NO_CARD_ERROR\" is not on the screen:" "$work/screen.txt"

echo "PASS: KORVSET.EXE $tail"
