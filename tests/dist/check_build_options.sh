#!/bin/sh
# Checks the builds that packagers make, each in a fresh folder of its own:
# - BUILD_TESTING=OFF builds the programs, the manual and the man page, with no output that
#   warns and without looking for GoogleTest, the DOS runner or Unicorn; cmake --install puts
#   the program, its man page and its documents under the prefix.
# - KORVSET_DOS=OFF configures, and its build graph holds no step of the DOS program. (The
#   suite itself runs as that build would run it in the tests without_dos.*.)
#   check_build_options.sh SOURCE_DIR CMAKE
set -u
source=$1 cmake=$2
. "$(dirname "$0")/check_lib.sh"

"$cmake" -S "$source" -B "$work/packager" -G Ninja -DBUILD_TESTING=OFF >"$work/packager.log" 2>&1 &&
    "$cmake" --build "$work/packager" >>"$work/packager.log" 2>&1 ||
    { cat "$work/packager.log"; echo "FAIL: the build with BUILD_TESTING=OFF failed"; exit 1; }
warned=$(grep -i 'warning' "$work/packager.log" | head -n 5)
[ -z "$warned" ] || fail "the build's output warns: $warned"
found=$(grep -E '^(GTest|GTEST|UNICORN|PKG_CONFIG)[A-Za-z_]*:' "$work/packager/CMakeCache.txt" | head -n 3)
[ -z "$found" ] || fail "BUILD_TESTING=OFF looks for what only the tests need: $found"
for target in korvset_tests dosrun; do
    "$cmake" --build "$work/packager" --target help | grep -q "^$target:" && fail "BUILD_TESTING=OFF builds $target"
done
"$cmake" --install "$work/packager" --prefix "$work/prefix" >/dev/null || fail "cmake --install failed"
for file in bin/korvset share/man/man1/korvset.1 share/doc/korvset/korvset.txt share/doc/korvset/README.md; do
    [ -s "$work/prefix/$file" ] || fail "cmake --install did not install $file"
done
"$work/prefix/bin/korvset" --version >/dev/null 2>&1 || fail "the installed korvset --version fails"

"$cmake" -S "$source" -B "$work/no-dos" -G Ninja -DKORVSET_DOS=OFF >"$work/no-dos.log" 2>&1 ||
    { cat "$work/no-dos.log"; echo "FAIL: KORVSET_DOS=OFF does not configure"; exit 1; }
"$cmake" --build "$work/no-dos" -- -t targets all >"$work/no-dos-targets" 2>&1 || fail "KORVSET_DOS=OFF: no build graph"
grep -q 'korvset_tests' "$work/no-dos-targets" || fail "KORVSET_DOS=OFF: no test binary in the build graph"
dos=$(grep -E 'dos-obj/|\.EXE' "$work/no-dos-targets" | head -n 3)
[ -z "$dos" ] || fail "KORVSET_DOS=OFF still builds a DOS program: $dos"

[ "$failures" -eq 0 ] || exit 1
echo "the packagers' builds are right"
