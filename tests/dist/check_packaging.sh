#!/bin/sh
# Checks what packagers and the release make, each from a fresh copy of the sources:
# - BUILD_TESTING=OFF builds the programs, the manual and the man page, with no output that
#   warns and without looking for GoogleTest, the DOS runner or Unicorn; cmake --install puts
#   the program, its man page and its documents under the prefix.
# - The release package and the FreeDOS package are reproducible: two copies of the sources,
#   in other folders and with other file times, built apart, the second later, as another user
#   (when this runs as root), in another time zone, with another umask and another build type
#   (Debug: the packages do not depend on how the build's own tools were compiled), give the
#   same packages, byte for byte; their members' headers carry no extra fields and one time, the
#   fixed one without a repository, SOURCE_DATE_EPOCH when that is set.
# - The version lives in one place: a banner or a newest changelog entry that names another
#   version fails the configure.
# - The package follows the program: after a change of a source of KORVSET.EXE, building the
#   package again packs the new program.
# - KORVSET_DOS=OFF configures, and its build graph holds no step of the DOS program. (The
#   suite itself runs as that build would run it in the tests without_dos.*.)
# - On a host whose g++ has no -m16 (GCC on anything but x86), the default configure says so in
#   one line and drops the 386 build alone: its build graph holds the Linux program, KORVSET.EXE
#   and the tests, and no step of g++ -m16; the second release build above is made so, and
#   packs the same bytes.
#   check_packaging.sh SOURCE_DIR CMAKE
set -u
source=$1 cmake=$2
. "$(dirname "$0")/check_lib.sh"

copy() {  # DIR: the sources without the build folders, the repository or installed packages
    mkdir -p "$1"
    tar -C "$source" --exclude='./build*' --exclude=./.git --exclude='*/node_modules' -cf - . | tar -C "$1" -xf -
}
. "$(dirname "$0")/zip_headers.sh"
build() {  # DIR TARGETS CMAKE-OPTIONS... : configure DIR/b from DIR and build the TARGETS one
           # after the other, the output in DIR.log, each command run through $as (empty: as
           # this user, as it is)
    dir=$1 targets=$2
    shift 2
    $as "$cmake" -S "$dir" -B "$dir/b" -G Ninja -DBUILD_TESTING=OFF "$@" >"$dir.log" 2>&1 ||
        { cat "$dir.log"; echo "FAIL: the configure in $dir failed"; exit 1; }
    for target in $targets; do
        $as "$cmake" --build "$dir/b" --target "$target" >>"$dir.log" 2>&1 ||
            { cat "$dir.log"; echo "FAIL: the build of $target in $dir failed"; exit 1; }
    done
}

# A g++ as on a host that is not x86: it refuses -m16 as GCC there does.
mkdir "$work/no-m16"
cat >"$work/no-m16/g++" <<EOF
#!/bin/sh
for arg; do
    [ "\$arg" = -m16 ] && { echo "g++: error: unrecognized command-line option '-m16'" >&2; exit 1; }
done
exec $(command -v g++) "\$@"
EOF
chmod +x "$work/no-m16/g++"
no_m16=-DKORVSET_DOS_CXX=$work/no-m16/g++

copy "$work/one"
copy "$work/two"
find "$work/two" -exec touch -d '2001-02-03 04:05:06' {} +
unset SOURCE_DATE_EPOCH
as=
build "$work/one" "all dist"
# The second: another user where this runs as root, another time zone (UTC+14, a date ahead)
# and umask, and later (the first build's minutes), as "two" is built. It builds the packages
# alone: what the rest of its build makes, the first has made and checked.
cat >"$work/elsewhere" <<'EOF'
#!/bin/sh
umask 077
HOME=$0.home TZ=KIR-14 exec "$@"
EOF
chmod 0755 "$work/elsewhere"
as="$work/elsewhere"
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    chmod 0711 "$work"
    chown -R 65534:65534 "$work/two"
    as="setpriv --reuid=65534 --regid=65534 --clear-groups $as"
else
    echo "note: not run as root, so the second build is made by this user too"
fi
build "$work/two" dist -DKORVSET_DOSRUN=OFF "$no_m16" -DCMAKE_BUILD_TYPE=Debug
as=
[ -f "$work/one/b/KORVS386.EXE" ] || fail "g++ with -m16 did not build KORVS386.EXE"
[ -f "$work/two/b/KORVSET.EXE" ] || fail "without -m16 no KORVSET.EXE"
[ -e "$work/two/b/KORVS386.EXE" ] && fail "without -m16 the packages' build made KORVS386.EXE"

warned=$(grep -i 'warning' "$work/one.log" | head -n 5)
[ -z "$warned" ] || fail "the build's output warns: $warned"
found=$(grep -E '^(GTest|GTEST|UNICORN|PKG_CONFIG)[A-Za-z_]*:' "$work/one/b/CMakeCache.txt" | head -n 3)
[ -z "$found" ] || fail "BUILD_TESTING=OFF looks for what only the tests need: $found"
for target in korvset_tests dosrun; do
    "$cmake" --build "$work/one/b" --target help | grep -q "^$target:" && fail "BUILD_TESTING=OFF builds $target"
done
"$cmake" --install "$work/one/b" --prefix "$work/prefix" >/dev/null || fail "cmake --install failed"
for file in bin/korvset share/man/man1/korvset.1 share/doc/korvset/korvset.txt share/doc/korvset/README.md \
            share/korvset/dos/KORVSET.EXE share/korvset/dos/KORVSET.TXT; do
    [ -s "$work/prefix/$file" ] || fail "cmake --install did not install $file"
done
"$work/prefix/bin/korvset" --version >/dev/null 2>&1 || fail "the installed korvset --version fails"

package=$(ls "$work/one/b/dist/"*.ZIP | grep -v "/KORVSET.ZIP$")  # the release zip, beside the FreeDOS one
name=$(basename "$package")
echo "$name" | grep -Eq '^[A-Z0-9_]{1,8}\.ZIP$' || fail "the package's name $name is not an 8.3 name"
for zip in "$name" KORVSET.ZIP; do
    one=$(sha256sum <"$work/one/b/dist/$zip")
    two=$(sha256sum <"$work/two/b/dist/$zip")
    [ "$one" = "$two" ] || fail "two builds of the same sources give two packages $zip: $one, $two"
    check_zip_headers "$work/one/b/dist/$zip" 946684800
done

# A change of the program: the banner's notice, so that the version stays.
exe=$work/two/b/KORVSET.EXE
unzip -p "$work/two/b/dist/$name" KORVSET.EXE >"$work/old.exe"
sed -i 's/configuration utility for the Korvane card/configuration utility for the changed card/' "$work/two/driver/driver.cpp"
SOURCE_DATE_EPOCH=1700000000 "$cmake" --build "$work/two/b" --target dist >>"$work/two.log" 2>&1 || fail "the rebuilt package failed"
cmp -s "$work/old.exe" "$exe" && fail "the change of driver/driver.cpp did not change KORVSET.EXE"
unzip -p "$work/two/b/dist/$name" KORVSET.EXE | cmp -s - "$exe" || fail "the rebuilt package does not carry the new KORVSET.EXE"
times=$(TZ=UTC0 unzip -Z -T "$work/two/b/dist/$name" | awk '/^-/ { print $7 }' | sort -u | tr '\n' ' ')
[ "$times" = "20231114.221320 " ] || fail "with SOURCE_DATE_EPOCH=1700000000 the members' times are $times"
check_zip_headers "$work/two/b/dist/$name" 1700000000
check_zip_headers "$work/two/b/dist/KORVSET.ZIP" 1700000000

# The version in one place: a copy whose banner, then whose newest changelog entry, names
# another version does not configure, and says which file is wrong.
copy "$work/three"
sed -i 's/"Korvset v[0-9.]* /"Korvset v0.0.1 /' "$work/three/driver/driver.cpp"
"$cmake" -S "$work/three" -B "$work/three/b" -G Ninja -DBUILD_TESTING=OFF >"$work/three.log" 2>&1 &&
    fail "a banner of another version configures"
grep -q 'driver/driver.cpp: the banner' "$work/three.log" || fail "the banner's other version: $(tail -n 5 "$work/three.log")"
cp "$source/driver/driver.cpp" "$work/three/driver/driver.cpp"
sed -i '0,/^## /s/^## .*/## 0.0.1 (2027-01-01)/' "$work/three/CHANGELOG.md"
rm -rf "$work/three/b"
"$cmake" -S "$work/three" -B "$work/three/b" -G Ninja -DBUILD_TESTING=OFF >"$work/three.log" 2>&1 &&
    fail "a changelog whose newest entry is another version configures"
grep -q 'CHANGELOG.md: the newest entry' "$work/three.log" || fail "the changelog's other version: $(tail -n 5 "$work/three.log")"

"$cmake" -S "$source" -B "$work/no-dos" -G Ninja -DKORVSET_DOS=OFF >"$work/no-dos.log" 2>&1 ||
    { cat "$work/no-dos.log"; echo "FAIL: KORVSET_DOS=OFF does not configure"; exit 1; }
"$cmake" --build "$work/no-dos" -- -t targets all >"$work/no-dos-targets" 2>&1 || fail "KORVSET_DOS=OFF: no build graph"
grep -q 'korvset_tests' "$work/no-dos-targets" || fail "KORVSET_DOS=OFF: no test binary in the build graph"
dos=$(grep -E 'dos-obj/|\.EXE' "$work/no-dos-targets" | head -n 3)
[ -z "$dos" ] || fail "KORVSET_DOS=OFF still builds a DOS program: $dos"

"$cmake" -S "$source" -B "$work/no-m16-build" -G Ninja "$no_m16" >"$work/no-m16.log" 2>&1 ||
    { cat "$work/no-m16.log"; echo "FAIL: a default configure without g++ -m16 fails"; exit 1; }
said=$(grep -c 'KORVSET_DOS386 off (no g++ that compiles for 16-bit real mode' "$work/no-m16.log")
[ "$said" -eq 1 ] || fail "without g++ -m16 the configure says so in $said lines, not 1"
"$cmake" --build "$work/no-m16-build" -- -t targets all >"$work/no-m16-targets" 2>&1 || fail "without -m16: no build graph"
for built in korvset KORVSET.EXE tests/korvset_tests dosrun; do
    grep -q "^$built:" "$work/no-m16-targets" || fail "without -m16 the default build graph lacks $built"
done
m16=$(grep -E 'dos-obj/|KORVS386|PROBE\.EXE|WAITS\.EXE|SCRDUMP' "$work/no-m16-targets" | head -n 3)
[ -z "$m16" ] || fail "without -m16 the build graph still compiles with -m16: $m16"
"$cmake" -S "$source" -B "$work/no-m16-on" -G Ninja "$no_m16" -DKORVSET_DOS386=ON >"$work/no-m16-on.log" 2>&1 &&
    fail "KORVSET_DOS386=ON configures with a g++ that has no -m16"
grep -q 'KORVSET_DOS386=ON, but g++' "$work/no-m16-on.log" && grep -q "'-m16'" "$work/no-m16-on.log" ||
    fail "KORVSET_DOS386=ON without -m16 says: $(grep -A3 'Error' "$work/no-m16-on.log" | head -n 5)"

[ "$failures" -eq 0 ] || exit 1
echo "the packagers' builds and the release package are right"
