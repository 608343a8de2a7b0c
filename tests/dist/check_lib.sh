# What every check here shares, sourced after its arguments are read: a work folder removed at
# the end, and fail, which reports a fault and counts it so that the check goes on to the next.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
