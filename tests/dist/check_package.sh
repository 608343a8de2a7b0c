#!/bin/sh
# Checks the release package: exactly KORVSET.EXE and KORVSET.TXT; the EXE the one built;
# the manual a DOS text file (CR LF, printable ASCII, at most 79 columns) with an example of
# every option of the command table, every exit status, a batch example testing from the
# highest status down, and AUTOEXEC.BAT lines whose variables pass the program's checks.
#
#   check_package.sh ZIP KORVSET.EXE SOURCE_DIR KORVSET
set -u
zip=$1 exe=$2 source=$3 korvset=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

version=$(sed -n 's/.*"Korvset v\([0-9][0-9.]*\) .*/\1/p' "$source/driver/driver.cpp" | head -n 1)
[ "$(basename "$zip")" = "korvset-$version-dos.zip" ] || fail "package name $(basename "$zip"), version $version"
[ -f "$zip" ] || { echo "FAIL: no $zip"; exit 1; }

listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[ "$listing" = "KORVSET.EXE KORVSET.TXT " ] || fail "the package holds: $listing"
unzip -p "$zip" KORVSET.EXE | cmp -s - "$exe" || fail "KORVSET.EXE in the package differs from $exe"

manual=$work/KORVSET.TXT
unzip -p "$zip" KORVSET.TXT >"$manual"
lf=$(tr -cd '\n' <"$manual" | wc -c)
crlf=$(LC_ALL=C grep -c "$(printf '\r')\$" "$manual")
[ "$lf" -gt 0 ] && [ "$lf" -eq "$crlf" ] || fail "the manual has $lf lines, $crlf of them ending in CR LF"
[ "$(tail -c 2 "$manual" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "the manual's last line does not end in CR LF"
tr -d '\r' <"$manual" >"$work/text"
bad=$(LC_ALL=C grep -n '[^ -~]' "$work/text" | head -n 3)
[ -z "$bad" ] || fail "characters other than printable ASCII: $bad"
long=$(awk 'length($0) > 79 { print NR ": " length($0) " columns" }' "$work/text" | head -n 3)
[ -z "$long" ] || fail "lines over 79 columns: $long"
head -n 1 "$work/text" | grep -q "^KORVSET $version " || fail "the first line does not name version $version"

# Every option of the command tables in an example line: "C:\> KORVSET ... /option ...".
options=$(sed -n 's/^ *{text("\(\/[^"]*\)"),.*/\1/p' "$source/cli/command_tables.cpp" | sort -u)
[ -n "$options" ] || fail "no options found in cli/command_tables.cpp"
for option in $options; do
    awk -v option="$option" '
        /C:\\> KORVSET / { for (i = 1; i <= NF; ++i) if (tolower($i) == option) found = 1 }
        END { exit !found }' "$work/text" || fail "no example of $option"
done

# The exit statuses, each a row of the table: the number, two blanks, the meaning.
for status in 0 1 10 11 12 13 14 15 97 98 99; do
    grep -Eq "^ +$status  [A-Z]" "$work/text" || fail "exit status $status is not described"
done
levels=$(sed -n 's/^ *IF ERRORLEVEL \([0-9]*\) .*/\1/p' "$work/text" | tr '\n' ' ')
[ "$levels" = "99 98 97 10 1 " ] || fail "the batch example tests the statuses in this order: $levels"

# The AUTOEXEC.BAT example's variables, checked by the program in the mode each is for.
blaster=$(sed -n 's/^ *SET BLASTER=\(.*\)$/\1/p' "$work/text" | sed -n '$p')
ultrasnd=$(sed -n 's/^ *SET ULTRASND=\(.*\)$/\1/p' "$work/text" | sed -n '$p')
[ -n "$blaster" ] && [ -n "$ultrasnd" ] || fail "no SET BLASTER= and SET ULTRASND= lines"
check_variable() {  # NAME VALUE MODE
    printf '{"mode": %s}\n' "$3" >"$work/card.json"
    env -u BLASTER -u ULTRASND -u KORVSET_TRACE "$1=$2" KORVSET_CARD="emulated:$work/card.json" \
        "$korvset" >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq 0 ] && [ ! -s "$work/err" ] || fail "$1=$2 in mode $3: status $status, $(cat "$work/err")"
}
check_variable BLASTER "$blaster" 5
check_variable ULTRASND "$ultrasnd" 1

[ "$failures" -eq 0 ] || exit 1
echo "the package and its manual are right"
