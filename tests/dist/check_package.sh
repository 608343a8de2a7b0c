#!/bin/sh
# Checks the release package: exactly KORVSET.EXE, KORVSET.TXT, LICENSE.TXT and FILE_ID.DIZ;
# the EXE the one built; each text a DOS text file (CR LF, printable ASCII, at most 79
# columns); KORVSET.TXT the manual (checked on its own by check_manual.sh) and LICENSE.TXT the
# repository's LICENSE; FILE_ID.DIZ at most 10 lines of at most 45 characters, as archive
# sites show it, naming the version; the members' headers those of a reproducible zip (no
# extra fields, one time, mode 0644).
#
#   check_package.sh ZIP KORVSET.EXE SOURCE_DIR MANUAL
set -u
zip=$1 exe=$2 source=$3 manual=$4
. "$(dirname "$0")/check_lib.sh"
. "$(dirname "$0")/zip_headers.sh"

version=$(sed -n 's/.*"Korvset v\([0-9][0-9.]*\) .*/\1/p' "$source/driver/driver.cpp" | head -n 1)
# An 8.3 name, as DOS download sites expect: KORV and the version's digits.
expected=$(echo "KORV$version" | tr -d . | cut -c 1-8).ZIP
[ "$(basename "$zip")" = "$expected" ] || fail "package name $(basename "$zip"), not $expected for version $version"
[ -f "$zip" ] || { echo "FAIL: no $zip"; exit 1; }

listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[ "$listing" = "FILE_ID.DIZ KORVSET.EXE KORVSET.TXT LICENSE.TXT " ] || fail "the package holds: $listing"
unzip -p "$zip" KORVSET.EXE | cmp -s - "$exe" || fail "KORVSET.EXE in the package differs from $exe"
check_zip_headers "$zip"

# A DOS text file of the package, its text (without the CRs) left in $work/NAME.
dos_text() {  # NAME COLUMNS
    unzip -p "$zip" "$1" >"$work/raw"
    lf=$(tr -cd '\n' <"$work/raw" | wc -c)
    crlf=$(LC_ALL=C grep -c "$(printf '\r')\$" "$work/raw")
    [ "$lf" -gt 0 ] && [ "$lf" -eq "$crlf" ] || fail "$1 has $lf lines, $crlf of them ending in CR LF"
    [ "$(tail -c 2 "$work/raw" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "the last line of $1 does not end in CR LF"
    tr -d '\r' <"$work/raw" >"$work/$1"
    bad=$(LC_ALL=C grep -n '[^ -~]' "$work/$1" | head -n 3)
    [ -z "$bad" ] || fail "$1: characters other than printable ASCII: $bad"
    long=$(awk -v columns="$2" 'length($0) > columns { print NR ": " length($0) }' "$work/$1" | head -n 3)
    [ -z "$long" ] || fail "$1: lines over $2 columns: $long"
}
dos_text KORVSET.TXT 79
dos_text LICENSE.TXT 79
dos_text FILE_ID.DIZ 45
cmp -s "$work/KORVSET.TXT" "$manual" || fail "KORVSET.TXT is not the manual $manual"
cmp -s "$work/LICENSE.TXT" "$source/LICENSE" || fail "LICENSE.TXT is not the repository's LICENSE"
grep -q 'MIT' "$work/LICENSE.TXT" || fail "LICENSE.TXT does not name the MIT license"
[ "$(wc -l <"$work/FILE_ID.DIZ")" -le 10 ] || fail "FILE_ID.DIZ has $(wc -l <"$work/FILE_ID.DIZ") lines, not at most 10"
grep -q "$version" "$work/FILE_ID.DIZ" || fail "FILE_ID.DIZ does not name version $version"

[ "$failures" -eq 0 ] || exit 1
echo "the package is right"
