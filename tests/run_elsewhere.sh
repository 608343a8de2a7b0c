#!/bin/sh
# Runs the test binary with the built programs found in another folder, as two set-ups of the
# build would have them, each made here from the build folder:
#   without_dos  a folder of korvset, dosrun and the sample image, no KORVSET.EXE; the DOS cases
#                skip as in a build with KORVSET_DOS=OFF, and a test that runs the DOS program
#                without skipping fails
#   closed       every program, in a folder of mode 0700 that other users cannot enter, as a
#                checkout in a home folder; a run as another user must still find its programs
#   run_elsewhere.sh without_dos|closed TEST_BINARY BUILD_DIR [GTEST OPTION...]
set -u
setup=$1 tests=$2 build=$3
shift 3
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
case $setup in
without_dos)
    chmod 755 "$bin"
    programs="korvset dosrun korvane.uf2"
    export KORVSET_TESTS_DOS=off
    ;;
closed)
    chmod 700 "$bin"
    programs="korvset dosrun korvane.uf2 KORVSET.EXE"
    ;;
*)
    echo "run_elsewhere.sh: no set-up $setup" >&2
    exit 2
    ;;
esac
for program in $programs; do
    [ -e "$build/$program" ] && ln -s "$build/$program" "$bin/$program"
done
KORVSET_TESTS_BIN_DIR=$bin "$tests" --gtest_brief=1 "$@"
