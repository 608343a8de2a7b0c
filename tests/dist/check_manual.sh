#!/bin/sh
# Checks the manual (korvset.txt, as doc/korvset.txt.in makes it) and the man page made from
# the same source: printable ASCII within 79 columns; the option entries aligned; an example
# of every option of the command table, as the program holds it (print_command_tables); which
# options take DEFAULT; what the texts say about /mode, /flash and /cdload 0; every exit
# status; a batch example testing from the highest status down; AUTOEXEC.BAT lines that do not
# restart the card and whose variables pass the program's checks; the README's examples; and
# a Linux man page that groff and man read without a warning, made from the same source.
#
#   check_manual.sh MANUAL MAN_PAGE SOURCE_DIR KORVSET PRINT_COMMAND_TABLES
set -u
manual=$1 man_page=$2 source=$3 korvset=$4 tables=$5
. "$(dirname "$0")/check_lib.sh"
[ -s "$manual" ] || { echo "FAIL: no manual $manual"; exit 1; }

version=$(sed -n 's/.*"Korvset v\([0-9][0-9.]*\) .*/\1/p' "$source/driver/driver.cpp" | head -n 1)
head -n 1 "$manual" | grep -q "^KORVSET $version " || fail "the first line does not name version $version"
bad=$(LC_ALL=C grep -n '[^ -~]' "$manual" | head -n 3)
[ -z "$bad" ] || fail "characters other than printable ASCII: $bad"
long=$(awk 'length($0) > 79 { print NR ": " length($0) " columns" }' "$manual" | head -n 3)
[ -z "$long" ] || fail "lines over 79 columns: $long"
grep -n '^@' "$manual" | grep -v '^[0-9]*:@ECHO' && fail "a block marker of the source is left in the manual"

# Section 5's entries: "  /option value" with its description from column 17 (or alone on its
# line when it is too long), every further line of the entry at column 17, examples at 21.
sed -n '/^5\. Options$/,/^6\. /p' "$manual" >"$work/options"
misaligned=$(awk '
    /^  \// {
        entry = 1
        if (length($0) <= 16 || substr($0, 16, 1) != " " || substr($0, 17, 1) == " ") {
            if (length($0) > 16) print NR ": " $0
        }
        next
    }
    /^$/ { entry = 0; next }
    entry && !/^                [^ ]/ && !/^                    C:\\> / { print NR ": " $0 }
' "$work/options" | head -n 5)
[ -z "$misaligned" ] || fail "option entries out of line: $misaligned"

# The rows of main_commands, as the program holds them: option, takes a value, its default
# ("-": none).
"$tables" >"$work/tables" || fail "$tables did not print the command tables"
awk '$1 == "main" { print $2, $3, $4 }' "$work/tables" >"$work/rows"
[ "$(wc -l <"$work/rows")" -ge 40 ] || fail "$tables printed too few rows of main_commands: $(wc -l <"$work/rows")"

for option in $(cut -d' ' -f1 "$work/rows"); do
    awk -v option="$option" '
        /C:\\> KORVSET / { for (i = 1; i <= NF; ++i) if (tolower($i) == option) found = 1 }
        END { exit !found }' "$manual" || fail "no example of $option"
done

# DEFAULT: the options whose row has no default are named as refusing it; every entry of an
# option that has one gives its factory value.
no_default=$(awk '$2 == 1 && $3 == "-" { print $1 }' "$work/rows" | sort | tr '\n' ' ')
refusing=$(awk '/^$/ { if (p ~ /have no factory value/) print p; p = ""; next } { p = p " " $0 }' "$manual" |
           sed 's/have no factory value.*//' | tr ' ,' '\n\n' | grep '^/' | sort | tr '\n' ' ')
[ "$refusing" = "$no_default" ] || fail "DEFAULT is refused by $no_default; the manual names $refusing"
awk '$2 == 1 && $3 != "-" { print $1 }' "$work/rows" | while read -r option; do
    awk -v option="$option" '
        /^  \// { inside = ($1 == option) }
        /^$/ { inside = 0 }
        inside && /Factory value:/ { found = 1 }
        END { exit !found }' "$work/options" || echo "$option"
done >"$work/no_factory_value"
[ -s "$work/no_factory_value" ] && fail "no factory value in the entries of $(tr '\n' ' ' <"$work/no_factory_value")"

# An entry's text, its lines joined: entry OPTION.
entry() {
    awk -v option="$1" '/^  \// { inside = ($1 == option) } /^$/ { inside = 0 } inside' "$work/options" | tr -s ' \n' '  '
}
entry /mode | grep -q 'lost.*unless.*/save.*C:\\> KORVSET [^ ]* [^ ]* /mode [^ ]* /save' ||
    fail "the /mode entry does not say that unsaved settings are lost, with an example of /save"
entry /flash | grep -q 'current folder' || fail "the /flash entry does not say where the file is looked for"
entry /cdload | grep -q '0 unloads.*97' || fail "the /cdload entry does not say that an unload ends with 97"
grep -qi 'next to KORVSET.EXE' "$manual" && fail "the manual says to put the firmware file next to KORVSET.EXE"
grep -q 'Invalid command' "$manual" || fail "the manual does not say what a run without a card prints"

# A paragraph of the manual, its lines joined: the one that holds TEXT.
paragraph() {
    awk -v text="$1" '/^$/ { if (index(p, text)) print p; p = ""; next } { p = p " " $0 }
                      END { if (index(p, text)) print p }' "$manual" | tr -s ' '
}
# The options that end the run are named, with /mode and /save never carried out beside them.
ending=$(paragraph "end the run as soon as they are done")
for option in /flash /cdlist /cdload /cdloadname /wifistatus /mode /save; do
    echo "$ending" | grep -q -- "$option[ ,.:]" || fail "the options that end the run: $option not named in '$ending'"
done
echo "$ending" | grep -q 'never carried out' || fail "the manual does not say that /mode and /save are not done then"
# A refused value: the help does not name it; the forms a value may take.
refused=$(paragraph "When an option or its value is wrong")
for form in 'does not name the value' 'decimal' '0x220' '220h is refused'; do
    echo "$refused" | grep -qF "$form" || fail "the paragraph on a wrong value does not say '$form'"
done
# After a failed update: which statuses leave the card untouched, which may leave it in its
# boot loader, and to switch off and on then, not to run /flash first.
paragraph "has not been touched: KORVSET reads" | grep -q 'After 10, 11, 12 and 14 ' ||
    fail "the manual does not say that 10, 11, 12 and 14 leave the card untouched"
paragraph "boot loader" | grep -q 'After 13, 15 and 99 .*off and on.*old firmware.*/flash again' ||
    fail "the manual does not say what to do after 13, 15 and 99: $(paragraph "boot loader")"
grep -qiE 'before you switch off|half-programmed' "$manual" && fail "the manual still advises /flash before switching off"

# The exit statuses, each a row of the table: the number, two blanks, the meaning.
for status in 0 1 10 11 12 13 14 15 97 98 99; do
    grep -Eq "^ +$status  [A-Z]" "$manual" || fail "exit status $status is not described"
done
sed -n '/^ *97  /,/^ *98  /p' "$manual" | grep -q '/cdload 0' || fail "exit status 97 does not name the unload"
sed -n '/^ *1  /,/^ *10  /p' "$manual" | tr -s ' \n' '  ' | grep -q 'output could not be written' ||
    fail "exit status 1 does not name output that could not be written"
# The batch example ends the program's last line, which has no line end when there is no card.
sed -n '/^ *@ECHO OFF/,/^ *:END/p' "$manual" | grep -A 1 '^ *KORVSET ' | sed -n 2p | grep -q '^ *ECHO\.$' ||
    fail "the batch example does not end KORVSET's last line with ECHO. right after it"
levels=$(sed -n 's/^ *IF ERRORLEVEL \([0-9]*\) .*/\1/p' "$manual" | tr '\n' ' ')
[ "$levels" = "99 98 97 10 1 " ] || fail "the batch example tests the statuses in this order: $levels"

# The AUTOEXEC.BAT lines (from SET PATH= to the blank line): no mode change, and variables that
# the program accepts in the mode each is for.
sed -n '/^ *SET PATH=/,/^$/p' "$manual" >"$work/autoexec"
grep -q KORVSET "$work/autoexec" || fail "the AUTOEXEC.BAT example does not run KORVSET"
grep -qi '/mode' "$work/autoexec" && fail "the AUTOEXEC.BAT example restarts the card: $(grep -i /mode "$work/autoexec")"
blaster=$(sed -n 's/^ *SET BLASTER=\(.*\)$/\1/p' "$work/autoexec")
ultrasnd=$(sed -n 's/^ *SET ULTRASND=\(.*\)$/\1/p' "$work/autoexec")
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
# scripts/try.sh gives its run the same values, so that the factory card's first report passes.
grep -qF "ULTRASND-$ultrasnd}" "$source/scripts/try.sh" && grep -qF "BLASTER-$blaster}" "$source/scripts/try.sh" ||
    fail "scripts/try.sh does not give its run ULTRASND=$ultrasnd and BLASTER=$blaster"

# The README's examples: its CD drive example, run as written (in a folder of its own), lists
# and loads an image; its DOS runner example keeps the state file out of the checkout and sets
# the variables; its batch example ends the program's last line as the manual's does.
readme=$source/README.md
sed -n '/^echo .*"cd": {"images"/,/^```/p' "$readme" | sed '$d' |
    sed "s|/tmp/cd.json|$work/cd.json|g; s|build/korvset|$korvset|g" >"$work/cd_example.sh"
[ "$(wc -l <"$work/cd_example.sh")" -eq 3 ] || fail "the README's CD example is not three lines"
(cd "$work" && env -u KORVSET_TRACE sh -e "$work/cd_example.sh") >"$work/cd_out" 2>&1 ||
    fail "the README's CD example fails: $(tail -n 3 "$work/cd_out")"
grep -q '^CD image loaded: quake.cue' "$work/cd_out" || fail "the README's CD example does not load the image"
sed -n '/^ULTRASND=.*KORVSET_CARD=emulated:/,/dosrun/p' "$readme" | grep -q 'emulated:/tmp/' ||
    fail "the README's DOS runner example does not set ULTRASND and a state file outside the checkout"
grep -A 1 '^KORVSET /cdloadname' "$readme" | sed -n 2p | grep -q '^ECHO\.$' ||
    fail "the README's batch example does not end KORVSET's last line with ECHO."

# The man page: read by groff and by man without a warning, within 80 columns; the sections
# of a Linux man page in their order; no DOS commands; the options, the Linux options, the
# variables and the CD example in its text.
head -n 1 "$man_page" | grep -q '^\.TH KORVSET 1 ' || fail "the man page does not begin with .TH KORVSET 1"
if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z "$man_page" 2>&1)
    [ -z "$warnings" ] || fail "groff warns about the man page: $warnings"
    if command -v man >/dev/null; then
        warnings=$(MANWIDTH=80 man --warnings -l "$man_page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man warns about the man page: $warnings"
    fi
    groff -man -Tascii -rLL=80n -P-cbou "$man_page" 2>/dev/null >"$work/man.txt"
    wide=$(awk 'length($0) > 80 { print NR ": " $0 }' "$work/man.txt" | head -n 3)
    [ -z "$wide" ] || fail "the man page is wider than 80 columns: $wide"
    sections=$(grep -E '^[A-Z][A-Z ]+$' "$work/man.txt" | tr '\n' '|')
    [ "$sections" = "NAME|SYNOPSIS|DESCRIPTION|OPTIONS|EXIT STATUS|ENVIRONMENT|FILES|EXAMPLES|SEE ALSO|" ] ||
        fail "the man page's sections: $sections"
    dos=$(grep -nE 'C:\\|A:\\|^ *[0-9]+\. [A-Z]' "$work/man.txt" | head -n 3)
    [ -z "$dos" ] || fail "the man page shows DOS commands or the manual's numbered headings: $dos"
    for word in $(cut -d' ' -f1 "$work/rows") --help -h --version KORVSET_CARD KORVSET_TRACE ULTRASND BLASTER \
                XDG_STATE_HOME card.json 'korvset /cdlist' './korvane.uf2'; do
        grep -qF -- "$word" "$work/man.txt" || fail "the man page does not show $word"
    done
    sed -n '/^EXIT STATUS/,/^ENVIRONMENT/p' "$work/man.txt" >"$work/man_statuses"
    for status in 0 1 10 11 12 13 14 15 97 98 99; do
        grep -Eq "^ +$status +[A-Z]" "$work/man_statuses" || fail "the man page's EXIT STATUS lacks $status"
    done
else
    echo "groff is not installed: the man page is checked only for its title line"
fi

[ "$failures" -eq 0 ] || exit 1
echo "the manual and the man page are right"
