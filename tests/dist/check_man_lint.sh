#!/bin/sh
# The lint of the man page: the page the build makes passes it, and a fixture of the faults it
# is for fails it, each fault reported on its line.
#   check_man_lint.sh MAN_PAGE
set -u
page=$1
dir=$(dirname "$0")
. "$dir/check_lib.sh"

sh "$dir/lint_man.sh" "$page" >"$work/page" 2>&1 || fail "the man page: $(cat "$work/page")"
sh "$dir/lint_man.sh" "$dir/man_lint_faults.1" >"$work/faults" 2>&1 && fail "the fixture of faults passes the lint"
for expected in ':12: a minus without its backslash' ':13: an escape that the page does not mean' \
                ':14: not a request of the page' 'an option with one dash too few'; do
    grep -qF -- "$expected" "$work/faults" || fail "the lint does not report '$expected': $(cat "$work/faults")"
done
[ "$(grep -c ':[0-9]*: ' "$work/faults")" -eq 3 ] || fail "the lint reports other lines too: $(cat "$work/faults")"

[ "$failures" -eq 0 ] || exit 1
echo "the man page passes its lint, and the lint finds each fault of its fixture"
