#!/bin/sh
# The manual check given the program's command tables and one row more, which the manual
# does not describe (a volume option with a factory value): the check must fail, naming it
# where an example, the factory value and the man page's mention are missing.
#
#   check_manual_undescribed_row.sh MANUAL MAN_PAGE SOURCE_DIR KORVSET PRINT_COMMAND_TABLES
set -u
manual=$1 man_page=$2 source=$3 korvset=$4 tables=$5
. "$(dirname "$0")/check_lib.sh"

printf '#!/bin/sh\n"%s" && echo "main /mpuvol 1 100"\n' "$tables" >"$work/tables_and_a_row"
chmod +x "$work/tables_and_a_row"
sh "$(dirname "$0")/check_manual.sh" "$manual" "$man_page" "$source" "$korvset" "$work/tables_and_a_row" >"$work/out"
status=$?
[ "$status" -eq 1 ] || fail "the check ended with status $status, not 1"
expected="FAIL: no example of /mpuvol
FAIL: no factory value in the entries of /mpuvol"
# The man page is read only where groff is installed.
command -v groff >/dev/null && expected="$expected
FAIL: the man page does not show /mpuvol"
echo "$expected" | while read -r line; do
    grep -qF -- "$line" "$work/out" || echo "the check did not say: $line"
done >"$work/missing"
[ -s "$work/missing" ] && fail "$(cat "$work/missing")"
others=$(grep '^FAIL:' "$work/out" | grep -v '/mpuvol')
[ -z "$others" ] || fail "the check failed on more than the row: $others"

[ "$failures" -eq 0 ] || { cat "$work/out"; exit 1; }
echo "the manual check fails on a row that the manual does not describe"
