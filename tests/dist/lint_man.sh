#!/bin/sh
# Lints a man page's roff source for what renders wrongly without a warning from groff or man:
# - a "-" without its backslash, which roff may print as a hyphen (U+2010) instead of the
#   minus that a shell needs, so that an option copied from the page fails;
# - an escape other than those the page's maker writes (\- \e \& \fB \fI \fR \fP), such as the
#   \k of an unescaped "C:\korvane", which silently swallows what follows it;
# - a line that begins with "." or "'" but is no request the page uses: text taken as a request
#   vanishes;
# - a Linux option of the program (--help, -h, --version) that the rendered page does not show
#   whole, or shows with one dash too few ("-help").
# It prints one line for each fault, with the line number of the source, and fails when there
# is one.
#   lint_man.sh PAGE
set -u
page=$1
faults=$(awk '
    function fault(what) { printf "%s:%d: %s: %s\n", FILENAME, FNR, what, $0; ++count }
    /^\.\\"/ { next }  # a comment
    /^[.\x27]/ {
        request = $1
        sub(/^[.\x27]/, "", request)
        if (request !~ /^(TH|SH|SS|PP|TP|B|BI|I|IP|RS|RE|nf|fi|in|br|nh|ad)$/) fault("not a request of the page")
        text = $0
        sub(/^[^ ]* ?/, "", text)
        if (request == "in") text = ""  # its argument is a number with its sign
    }
    !/^[.\x27]/ { text = $0 }
    {
        rest = text
        gsub(/\\[-e&]|\\f[BIRP]/, "", rest)
        if (rest ~ /\\/) fault("an escape that the page does not mean")
        if (rest ~ /-/) fault("a minus without its backslash")
    }
    END { exit count > 0 }' "$page")
status=$?
[ -n "$faults" ] && printf '%s\n' "$faults"
if command -v groff >/dev/null; then
    rendered=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
    for option in --help -h --version; do
        printf '%s\n' "$rendered" | grep -q -- "$option\([^a-z-]\|$\)" || { echo "$page: the page does not show $option"; status=1; }
    done
    short=$(printf '%s\n' "$rendered" | grep -E '(^|[^-])-(help|version)' | head -n 3)
    [ -z "$short" ] || { echo "$page: an option with one dash too few: $short"; status=1; }
fi
exit $status
