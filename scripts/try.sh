#!/usr/bin/env bash
# Set up what building and running need, build, and run korvset against the emulated card:
#   scripts/try.sh [OPTIONS...]
# KORVSET_JOBS sets how many jobs build at once (every core by default), as for test.sh.
# The build's own output goes to build/try-build.log and is shown when the build fails. The run
# has the ULTRASND and BLASTER values of the factory card when they are not set, as
# AUTOEXEC.BAT sets them on DOS: without them the factory card's report (GUS mode) would end
# in the help block of a missing ULTRASND.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/jobs.sh"
"$root/scripts/setup.sh" build

# It says that it builds only when it does: a first build at once, a later one when its first
# step begins (the check of the source folders' files is no step).
said=
if [ ! -f "$root/build/CMakeCache.txt" ]; then
  echo "try: building korvset in build/ (the first build takes a few minutes)" >&2
  said=1
fi
mkdir -p "$root/build"
log=$root/build/try-build.log
# The build's progress on one line of the terminal; the whole output in the log.
show_progress() {
  local terminal=
  [ -t 2 ] && terminal=1
  awk -v said="$said" -v terminal="$terminal" '
    /^\[[0-9]+\/[0-9]+\]/ && !/Re-checking globbed directories/ {
      if (!said) { print "try: building what changed in build/" >"/dev/stderr"; said = 1 }
      if (terminal) { printf "\r%s", $1 >"/dev/stderr"; fflush() }
    }
    END { if (terminal && said) printf "\r%20s\r", "" >"/dev/stderr" }'
}
if ! "$root/scripts/build.sh" build 2>&1 | tee "$log" | show_progress; then
  echo "try: the build failed; its last lines (all of them in build/try-build.log):" >&2
  tail -n 30 "$log" >&2
  exit 1
fi

if [ -z "${ULTRASND+set}" ] || [ -z "${BLASTER+set}" ]; then
  export ULTRASND=${ULTRASND-240,1,1,5,5}
  export BLASTER=${BLASTER-A220 I5 D1 H1 T6}
  echo "try: this run has ULTRASND=$ULTRASND and BLASTER=$BLASTER, as AUTOEXEC.BAT sets them" \
       "on DOS for the factory card; export them to run build/korvset yourself" >&2
fi
card=${KORVSET_CARD:-}
case $card in
"") state_home=${XDG_STATE_HOME:-}
   [[ $state_home == /* ]] || state_home=$HOME/.local/state  # a relative one is ignored, as by korvset
   echo "try: the emulated card's state is $state_home/korvset/card.json" \
         "(remove it to start again from the factory state)" >&2 ;;
emulated:*) echo "try: the emulated card's state is ${card#emulated:} (remove it to start again from the factory state)" >&2 ;;
esac
echo >&2
exec "$root/build/korvset" "$@"
