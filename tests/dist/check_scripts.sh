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

# The folders the scripts build and what they say, with stand-ins for setup.sh, build.sh (which
# logs its folder and prints $STUB_DIR/dry as a build's output), ctest and the program.
mkdir -p "$work/root/scripts" "$work/root/build"
cp "$source/scripts/"*.sh "$work/root/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$work/root/scripts/setup.sh"
cat >"$work/root/scripts/build.sh" <<'STUB'
#!/bin/sh
echo "$1" >>"$STUB_DIR/builds"
mkdir -p "$(dirname "$0")/../$1"
cat "$STUB_DIR/dry"
STUB
printf '#!/bin/sh\necho "100%% tests passed, 0 tests failed out of 1"\n' >"$work/bin/ctest"
printf '#!/bin/sh\necho "korvset ran"\n' >"$work/root/build/korvset"
chmod +x "$work/bin/"* "$work/root/build/korvset"
stubbed() {  # SCRIPT: run it with the stand-ins, its output in $work/out
    : >"$work/builds"
    [ -f "$work/dry" ] || : >"$work/dry"
    STUB_DIR=$work KORVSET_JOBS=1 PATH="$work/bin:$PATH" bash "$work/root/scripts/$1" >"$work/out" 2>&1
}

stubbed test.sh || fail "test.sh with stand-ins: $(cat "$work/out")"
[ -s "$work/builds" ] || fail "test.sh built nothing: $(cat "$work/out")"
grep -qx build "$work/builds" && fail "test.sh builds in build/, the folder scripts/try.sh configures: $(cat "$work/builds")"

# try.sh: a first build, a build of what changed, and nothing to build.
printf '[0/2] Re-checking globbed directories...\n[1/2] Building CXX object\n' >"$work/dry"
stubbed try.sh
grep -q 'korvset ran' "$work/out" || fail "try.sh did not run the program: $(cat "$work/out")"
grep -q 'try: building korvset in build/ (the first build takes a few minutes)' "$work/out" ||
    fail "try.sh before a first build says: $(cat "$work/out")"
touch "$work/root/build/CMakeCache.txt"
stubbed try.sh
grep -q 'try: building what changed' "$work/out" && ! grep -q 'first build' "$work/out" ||
    fail "try.sh with something to build says: $(cat "$work/out")"
printf '[0/2] Re-checking globbed directories...\nninja: no work to do.\n' >"$work/dry"
stubbed try.sh
grep -qi 'building' "$work/out" && fail "try.sh with nothing to build says: $(cat "$work/out")"
[ "$(cat "$work/builds")" = build ] || fail "try.sh with nothing to build did not run the build in build/: $(cat "$work/builds")"

[ "$failures" -eq 0 ] || exit 1
echo "the scripts wait for the package manager, check KORVSET_JOBS, build in their own folders and say when they build"
