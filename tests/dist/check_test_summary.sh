#!/bin/sh
# Checks the closing lines of scripts/test.sh against the output of a real ctest: a stage whose
# tests all pass, one with a failing test, one without tests and one whose build failed, each
# a line of run, passed, failed and seconds, and the whole on the last line.
#   check_test_summary.sh SOURCE_DIR CMAKE CTEST
set -u
source=$1 cmake=$2 ctest=$3
. "$(dirname "$0")/check_lib.sh"

# A project of three tests; "fail" fails unless PASS_ALL is on.
project() {  # DIR TESTS...
    mkdir -p "$work/$1"
    {
        echo 'cmake_minimum_required(VERSION 3.20)'
        echo 'project(stage NONE)'
        echo 'enable_testing()'
        shift
        for t in "$@"; do
            case $t in
            pass*) echo "add_test(NAME $t COMMAND true)" ;;
            fail*) echo "add_test(NAME $t COMMAND false)" ;;
            esac
        done
    } >"$work/$1/CMakeLists.txt"
}
ctest_log() {  # DIR
    "$cmake" -S "$work/$1" -B "$work/$1/build" >/dev/null 2>&1 || fail "cannot configure $1"
    (cd "$work/$1/build" && "$ctest" >"$work/$1.log" 2>&1)
}
project passing pass1 pass2 pass3 && ctest_log passing
project failing pass1 fail1 pass2 && ctest_log failing
project empty && ctest_log empty
printf '12\t%s\tnormal build\n340\t%s\tASan+UBSan build\n5\t%s\tfuzz targets\n7\t-\tmore\n' \
    "$work/passing.log" "$work/failing.log" "$work/empty.log" >"$work/stages"
sh "$source/scripts/test_summary.sh" "$work/stages" >"$work/summary"

expect() {  # LINE-NUMBER TEXT
    line=$(sed -n "$1p" "$work/summary" | tr -s ' ')
    [ "$line" = "$2" ] || fail "line $1 is '$line', not '$2'"
}
expect 1 "normal build: 3 tests run, 3 passed, 0 failed, 12 s"
expect 2 "ASan+UBSan build: 3 tests run, 2 passed, 1 failed, 340 s"
expect 3 "fuzz targets: 0 tests run, 0 passed, 0 failed, 5 s"
expect 4 "more: the build failed, 7 s"
expect 5 "all stages: 6 tests run, 5 passed, 1 failed, 364 s, and a stage did not finish"
[ "$(wc -l <"$work/summary")" -eq 5 ] || fail "$(wc -l <"$work/summary") lines, not 5"

[ "$failures" -eq 0 ] || { cat "$work/summary"; exit 1; }
echo "the test command's summary lines are right"
