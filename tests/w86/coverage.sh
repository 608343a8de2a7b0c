#!/bin/sh
# Which lines of the code generator the tests' modules leave unreached: w86 built with gcov's
# counters translates the modules given; then every
# line of the generator's sources that no module ran, with a summary per file. Lines that only
# a wrong module reaches (the refusals) are listed too: w86.refusals covers those.
# Usage: coverage.sh W86_COVERAGE OBJECT_DIR WAT2WASM MODULE.wasm|FIXTURE.wat...
set -u
w86=$1 objects=$2 wat2wasm=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find "$objects" -name '*.gcda' -delete
n=0
for module in "$@"; do
    case $module in
    *.wat) "$wat2wasm" "$module" -o "$work/fixture.wasm" && module=$work/fixture.wasm ;;
    esac
    "$w86" --stack 4096 "$module" "$work/out.asm" > /dev/null 2>&1
    n=$((n + 1))
done
echo "w86 translated $n modules; the lines none of them reached:"
for data in $(find "$objects" -name '*.gcda' | sort); do
    own=$(basename "$data" .gcda | sed 's/\.o$//')
    (cd "$work" && gcov -t -o "$(dirname "$data")" "$data" 2> /dev/null) |
        awk -v own="$own" '
            # gcov gives each source the object holds, headers among them: only the source of the object itself
            # source counts (a header line one object leaves unreached, another may reach).
            / 0:Source:/ { sub(/.*0:Source:/, ""); source = $0; sub(/.*\//, "", source); mine = source == own; next }
            !mine || /^ *-:/ { next }
            { total[source]++ }
            /^ *#####:/ { missed[source]++; line = $0; sub(/^ *#####: */, "", line); print "  " source ":" line }
            END { for (f in total) printf "%s: %d of %d lines reached\n", f, total[f] - missed[f], total[f] }'
done
