#!/bin/sh
# The closing lines of scripts/test.sh: one line per stage (tests run, passed, failed, time)
# and a last line for the whole, from each stage's ctest output.
#   test_summary.sh STAGES
# STAGES holds one line per stage run, its fields separated by tabs: its seconds, its ctest
# log ("-" when its build failed) and its name.
set -u
awk -F '\t' '
function count(file,    line, n) {
    run = failed = -1
    while ((getline line < file) > 0) {
        if (line ~ /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$/) {
            n = split(line, word, " ")
            failed = word[4]
            run = word[n]
        } else if (line ~ /^No tests were found/) {
            run = failed = 0
        }
    }
    close(file)
}
{
    seconds = $1; file = $2; name = $3
    total_seconds += seconds
    if (file != "-") count(file)
    if (file == "-" || run < 0) {
        printf "%-18s %s, %d s\n", name ":", (file == "-" ? "the build failed" : "no ctest summary"), seconds
        broken = 1
        next
    }
    printf "%-18s %5d tests run, %5d passed, %4d failed, %5d s\n", name ":", run, run - failed, failed, seconds
    total_run += run; total_failed += failed
}
END {
    printf "%-18s %5d tests run, %5d passed, %4d failed, %5d s%s\n", "all stages:", total_run,
           total_run - total_failed, total_failed, total_seconds, broken ? ", and a stage did not finish" : ""
}' "$1"
