#!/usr/bin/env bash
# Runs the end-to-end suites of both editions once more with every run of
# the program under valgrind's memcheck: no leak, no error.  A finding makes
# valgrind write to the program's standard error and exit with status 1, so
# the test that ran it fails on its exact streams and status.
#
# usage: tests/valgrind.sh [BUILD_DIR]   (default build/valgrind, the
#        valgrind preset's build, configured and built here)
# The fault tests join in too, except those that cannot run under valgrind:
# the address-space limit and the SIGPIPE end run the program directly.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/valgrind}
command -v valgrind >/dev/null || { echo "valgrind is not installed (apt-get install valgrind)" >&2; exit 2; }
if [[ $build == "$root/build/valgrind" ]]; then
  (cd "$root" && cmake --workflow --preset valgrind-build >/dev/null)
else
  [[ -f $build/CMakeCache.txt ]] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DMTALLY_STATIC_RUNTIME=OFF >/dev/null
  cmake --build "$build" -j4 --target e2e_test_p e2e_test_d faults_test_p faults_test_d >/dev/null
fi
export MTALLY_WRAPPER="valgrind -q --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all --error-exitcode=1 --track-fds=no"
cd "$build"
ctest -R '^[pd]\.(e2e|faults)\.' -j"$(nproc)" --output-on-failure
