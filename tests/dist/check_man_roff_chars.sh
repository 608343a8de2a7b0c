#!/bin/sh
# The man page maker on a manual source full of what roff reads as its own: backslashes, lines
# that begin with a dot or a quote, minus signs, double quotes in the headings and option
# values that become a request's quoted arguments. The page passes the lint and groff without
# a warning, and shows every one of them as typed.
#   check_man_roff_chars.sh AWK
set -u
awk=$1
dir=$(dirname "$0")
. "$dir/check_lib.sh"

"$awk" -v version=1.2.3 -f "$dir/../../doc/man_page.awk" "$dir/man_roff_chars.txt.in" >"$work/page.1" ||
    { echo "FAIL: the maker failed"; exit 1; }
sh "$dir/lint_man.sh" "$work/page.1" >"$work/lint" 2>&1 || fail "the lint: $(cat "$work/lint")"
if ! command -v groff >/dev/null; then
    echo "groff is not installed: the page is only linted"
    [ "$failures" -eq 0 ] || exit 1
    exit 0
fi
warnings=$(groff -man -ww -z "$work/page.1" 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"
# The page as it reads, its lines joined: filling may break a line anywhere between words.
groff -man -Tascii -rLL=200n -P-cbou "$work/page.1" 2>/dev/null | sed 's/^ *//' | tr '\n' ' ' | tr -s ' ' >"$work/text"
while IFS= read -r shown; do
    grep -qF -- "$shown" "$work/text" || fail "the page does not show: $shown"
done <<'SHOWN'
korvset - what roff reads as its own: C:\KORVANE\ and --help
The "quoted" C:\KORVANE\ --x
Copy it to C:\KORVANE\ and run it there; C:\DOS\\ ends in two.
.ISO and .CUE files are images: this line begins with a dot.
'Quoted' words begin this line, with a quote.
Options such as --help and -h keep their minus signs, as does -1; see "Running "korvset" in C:\KORVANE\ -- twice".
korvset /x --y .kept 'quoted \n 'also kept
Running "korvset" in C:\KORVANE\ -- twice A subsection of its own.
/flash file Program from the file C:\FW\KORVANE.UF2; a value of -5 is refused. .UF2 files only, 'as given'.
korvset /flash C:\FW\KORVANE.UF2 --x
/name "a\b" The value holds quotes and a backslash.
SHOWN
# The kept lines stay lines of their own.
groff -man -Tascii -rLL=200n -P-cbou "$work/page.1" 2>/dev/null | grep -q "^ *\.kept 'quoted \\\\n\$" ||
    fail "the kept line .kept 'quoted \\n is not a line of its own"

[ "$failures" -eq 0 ] || exit 1
echo "the man page shows every character of its fixture that roff reads as its own as typed"
