#!/bin/sh
# Checks the scripts' handling of what a fresh machine or a user gives them: scripts/setup.sh
# waits while another program holds the package manager's lock, and fails at once on any other
# failure of apt-get; test.sh and try.sh refuse a KORVSET_JOBS that is not a number of jobs
# before they do anything. The package manager is a stand-in here: nothing is installed.
#   check_scripts.sh SOURCE_DIR
set -u
source=$1
. "$(dirname "$0")/check_lib.sh"

# Stand-ins: dpkg-query finds nothing installed; apt-get fails as a held lock makes it fail
# for as many calls as $work/locked holds, then fails with FAIL_WITH or succeeds; sleep and
# sudo do no more than they must. Every apt-get call is logged.
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "$*" >>"$STUB_DIR/calls"
left=$(cat "$STUB_DIR/locked")
if [ "$left" -gt 0 ]; then
    echo $((left - 1)) >"$STUB_DIR/locked"
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
    exit 100
fi
[ -z "${FAIL_WITH:-}" ] && exit 0
echo "$FAIL_WITH" >&2
exit 100
STUB
printf '#!/bin/sh\nexit 0\n' >"$work/bin/sleep"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

setup() {  # LOCKED-CALLS [FAIL_WITH]
    echo "$1" >"$work/locked"
    : >"$work/calls"
    STUB_DIR=$work FAIL_WITH=${2:-} PATH="$work/bin:$PATH" bash "$source/scripts/setup.sh" build >"$work/out" 2>&1
}

setup 3
status=$?
[ "$status" -eq 0 ] || fail "setup with a lock held for 3 calls: status $status, $(cat "$work/out")"
grep -q 'waiting for the package manager' "$work/out" || fail "setup does not say that it waits: $(cat "$work/out")"
[ "$(grep -c ' update ' "$work/calls")" -eq 4 ] || fail "apt-get update was called $(grep -c ' update ' "$work/calls") times, not 4"
[ "$(grep -c ' install ' "$work/calls")" -eq 1 ] || fail "apt-get install was not called once after the lock"

setup 0 "E: Unable to locate package libunicorn-dev"
status=$?
[ "$status" -ne 0 ] || fail "setup succeeded although apt-get failed"
[ "$(wc -l <"$work/calls")" -eq 1 ] || fail "setup retried an apt-get that failed for want of a package"
grep -q 'Unable to locate package' "$work/out" || fail "setup does not show apt-get's failure: $(cat "$work/out")"

for script in test.sh try.sh; do
    for jobs in 0 abc "4 4" -1; do
        KORVSET_JOBS=$jobs PATH="$work/bin:$PATH" bash "$source/scripts/$script" >"$work/out" 2>&1
        status=$?
        [ "$status" -eq 2 ] || fail "$script with KORVSET_JOBS='$jobs': status $status, not 2"
        grep -qF "$script: KORVSET_JOBS must be a number of jobs, 1 or more, not '$jobs'" "$work/out" ||
            fail "$script with KORVSET_JOBS='$jobs' says: $(cat "$work/out")"
    done
done

[ "$failures" -eq 0 ] || exit 1
echo "the scripts wait for the package manager and check KORVSET_JOBS"
