#!/usr/bin/env bash
# Builds the program with a sanitizer in a folder of its own and runs the
# end-to-end suite (built in the normal build folder) against it. Reports land
# in <folder>/reports/; the run fails when there is one.
#   scripts/sanitized-e2e.sh thread|address <folder> <normal build folder>
set -euo pipefail
cd "$(dirname "$0")/.."
kind=$1 dir=$2 build=$3
root=$(pwd)
cmake -S . -B "$dir" -G Ninja -DROLODECK_PROGRAM_SANITIZER="$kind" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The translations too: the program looks for them next to itself.
cmake --build "$dir" -j "$(nproc)" --target rolodeck translations
reports=$root/$dir/reports
rm -rf "$reports" && mkdir -p "$reports"
supp=$root/tests/sanitizers
export E2E_ROLODECK_BIN=$root/$dir/rolodeck
if [ "$kind" = thread ]; then
  export TSAN_OPTIONS="log_path=$reports/tsan halt_on_error=0 second_deadlock_stack=1 suppressions=$supp/tsan.supp"
else
  # The toolkit's own allocations live as long as the process: no leak report.
  export ASAN_OPTIONS="log_path=$reports/asan detect_leaks=0 abort_on_error=0"
  export UBSAN_OPTIONS="log_path=$reports/ubsan print_stacktrace=1 suppressions=$supp/ubsan.supp"
fi
status=0
(cd "$build" && ctest -j "${JOBS:-$(nproc)}" -L e2e --output-on-failure) || status=$?
found=$(find "$reports" -type f | sort)
if [ -n "$found" ]; then
  echo "[$kind] reports:"
  for f in $found; do echo "== $f"; grep -E "^(WARNING|ERROR|SUMMARY|.*runtime error)" "$f" | sort | uniq -c; done
  status=1
else
  echo "[$kind] no reports"
fi
exit $status
