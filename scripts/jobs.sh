# Sourced by test.sh and try.sh: how many jobs build and test at once, KORVSET_JOBS or one per
# core, exported to CMake's builds as CMAKE_BUILD_PARALLEL_LEVEL.
jobs=${KORVSET_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "$(basename "$0"): KORVSET_JOBS must be a number of jobs, 1 or more, not '$jobs'" >&2
  exit 2
fi
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
