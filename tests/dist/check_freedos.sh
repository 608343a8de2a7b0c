#!/bin/sh
# Checks the FreeDOS package as FreeDOS's package tools would unpack it: exactly
# APPINFO/KORVSET.LSM, BIN/KORVSET.EXE, DOC/KORVSET/KORVSET.TXT, DOC/KORVSET/LICENSE.TXT and
# SOURCE/KORVSET/SOURCES.ZIP, every name 8.3 in capitals; the members' headers those of a
# reproducible zip; each text a DOS text file; the record Begin3 ... End with each of its fields
# once, filled from the project's version and date and the license; the program the one
# released; the manual and the license those of the release; and the zip of the sources
# holding the sources, reproducible in its turn.
#   check_freedos.sh PACKAGE KORVSET.EXE MANUAL SOURCE_DIR VERSION DATE
set -u
zip=$1 exe=$2 manual=$3 source=$4 version=$5 date=$6
dir=$(dirname "$0")
. "$dir/check_lib.sh"
. "$dir/zip_headers.sh"
[ -f "$zip" ] || { echo "FAIL: no $zip"; exit 1; }
[ "$(basename "$zip")" = KORVSET.ZIP ] || fail "the package is $(basename "$zip"), not KORVSET.ZIP, its record's name"

listing=$(unzip -Z1 "$zip" | tr '\n' ' ')
expected="APPINFO/KORVSET.LSM BIN/KORVSET.EXE DOC/KORVSET/KORVSET.TXT DOC/KORVSET/LICENSE.TXT SOURCE/KORVSET/SOURCES.ZIP "
[ "$listing" = "$expected" ] || fail "the package holds: $listing"
long=$(unzip -Z1 "$zip" | tr '/' '\n' | grep -Ev '^[A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?$' | head -n 3)
[ -z "$long" ] || fail "names that are not 8.3 in capitals: $long"
check_zip_headers "$zip"

mkdir "$work/unpacked"
unzip -q "$zip" -d "$work/unpacked" || fail "the package does not unpack"
cmp -s "$work/unpacked/BIN/KORVSET.EXE" "$exe" || fail "BIN/KORVSET.EXE is not the released $exe"

# A DOS text file of the package, its text without the CRs in $work/text.
dos_text() {  # MEMBER
    file=$work/unpacked/$1
    lf=$(tr -cd '\n' <"$file" | wc -c)
    crlf=$(LC_ALL=C grep -c "$(printf '\r')\$" "$file")
    [ "$lf" -gt 0 ] && [ "$lf" -eq "$crlf" ] && [ "$(tail -c 2 "$file" | od -An -tx1 | tr -d ' ')" = 0d0a ] ||
        fail "$1 has $lf lines, $crlf of them ending in CR LF, or a last line without it"
    tr -d '\r' <"$file" >"$work/text"
    bad=$(LC_ALL=C grep -n '[^ -~]' "$work/text" | head -n 3)
    [ -z "$bad" ] || fail "$1: characters other than printable ASCII: $bad"
    wide=$(awk 'length($0) > 79 { print NR }' "$work/text" | head -n 3)
    [ -z "$wide" ] || fail "$1: lines over 79 columns: $wide"
}
dos_text DOC/KORVSET/KORVSET.TXT
cmp -s "$work/text" "$manual" || fail "DOC/KORVSET/KORVSET.TXT is not the manual $manual"
dos_text DOC/KORVSET/LICENSE.TXT
cmp -s "$work/text" "$source/LICENSE" || fail "DOC/KORVSET/LICENSE.TXT is not the repository's LICENSE"

# The record: Begin3, the fields, End; a field's text may go on in lines that begin with blanks.
dos_text APPINFO/KORVSET.LSM
[ "$(head -n 1 "$work/text")" = Begin3 ] || fail "the record does not begin with Begin3"
[ "$(tail -n 1 "$work/text")" = End ] || fail "the record does not end with End"
field() {  # NAME: its text, continuation lines joined
    awk -v name="$1" '
        /^[^ ]/ { on = index($0, name ":") == 1 }
        on { sub(/^[A-Za-z-]+: */, ""); sub(/^ +/, ""); text = text (text == "" ? "" : " ") $0 }
        END { print text }' "$work/text"
}
for name in Title Version Entered-date Description Keywords Author Maintained-by Primary-site Platforms \
            Copying-policy; do
    count=$(grep -c "^$name:" "$work/text")
    [ "$count" -eq 1 ] || fail "the record has $count fields $name, not 1"
    [ -n "$(field "$name")" ] || fail "the record's $name is empty"
done
others=$(sed '1d;$d' "$work/text" | grep -Ev '^(Title|Version|Entered-date|Description|Keywords|Author|Maintained-by|Primary-site|Platforms|Copying-policy): |^ ' | head -n 3)
[ -z "$others" ] || fail "the record holds lines that are no field: $others"
[ "$(field Title)" = KORVSET ] || fail "the record's title is $(field Title)"
[ "$(field Version)" = "$version" ] || fail "the record's version is $(field Version), not $version"
[ "$(field Entered-date)" = "$date" ] || fail "the record's date is $(field Entered-date), not $date"
licence=$(head -n 1 "$source/LICENSE" | sed 's/ [Ll]icen[cs]e$//')
[ "$(field Copying-policy)" = "$licence" ] || fail "the record's copying policy is $(field Copying-policy), not $licence"
holder=$(sed -n 's/^Copyright ([cC]) [0-9]* //p' "$source/LICENSE")
[ "$(field Author)" = "$holder" ] || fail "the record's author is $(field Author), not the license's $holder"
field Description | grep -q 'Korvane' || fail "the record's description does not name the card"

# The sources: every file of the checkout's own (none of a build folder), with its mode.
sources=$work/unpacked/SOURCE/KORVSET/SOURCES.ZIP
check_zip_headers "$sources" "" 755
unzip -Z1 "$sources" >"$work/sources.list"
grep -v '^korvset/' "$work/sources.list" | head -n 3 | grep . && fail "sources outside korvset/ in SOURCES.ZIP"
grep -E '^korvset/build|/\.git/|node_modules' "$work/sources.list" | head -n 3 | grep . &&
    fail "SOURCES.ZIP holds a build folder, the repository or installed packages"
for file in CMakeLists.txt driver/driver.cpp doc/korvset.txt.in LICENSE; do
    unzip -p "$sources" "korvset/$file" | cmp -s - "$source/$file" || fail "SOURCES.ZIP: korvset/$file is not the source's"
done
[ "$(zip_headers "$sources" | awk -F '\t' '$1 == "korvset/scripts/try.sh" { print $6 }')" = 755 ] ||
    fail "SOURCES.ZIP: scripts/try.sh is not executable"

[ "$failures" -eq 0 ] || exit 1
echo "the FreeDOS package is right"
