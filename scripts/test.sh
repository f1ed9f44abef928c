#!/usr/bin/env bash
# Every test, as `make test` runs them, with the time of each step printed at
# the end (so that whoever adds a suite sees what it costs):
#
#   scripts/test.sh [BUILD] [SAN_BUILD]     (defaults: build, build-asan)
#
#  1. set-up: the packages and npm modules the tests need (scripts/setup.sh);
#  2. the program's tree (BUILD, g++): the program, the end-to-end suites, the
#     GTK backend's and the package's tests;
#  3. the sanitizer tree (SAN_BUILD, clang with AddressSanitizer and UBSan):
#     the unit tests, the crash-safety test and the fuzzers, over the same
#     libraries;
#  4. the unit and crash-safety tests there, side by side;
#  5. the fuzzers, each alone on a core for FUZZ_SECONDS (default 30);
#  6. CTest in BUILD: the page scripts, the GTK backend, the package and the
#     end-to-end suites, side by side, as many as there are cores (JOBS).
# A step that fails stops the run; the times so far are still printed.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
san=${2:-build-asan}
jobs=${JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-30}

steps=()
started=$(date +%s)
report() {
  local total=$(( $(date +%s) - started ))
  echo
  echo "== make test: time of each step ($(nproc) CPUs, $jobs jobs)"
  for line in "${steps[@]}"; do echo "$line"; done
  printf '  %-44s %5d s\n' "all" "$total"
}
trap report EXIT

# step NAME COMMAND...: runs it and keeps its time.
step() {
  local name=$1; shift
  echo "== $name"
  local t0; t0=$(date +%s)
  "$@"
  local rc=$?
  local took=$(( $(date +%s) - t0 ))
  if [ $rc -eq 0 ]; then
    steps+=("$(printf '  %-44s %5d s' "$name" "$took")")
  else
    steps+=("$(printf '  %-44s %5d s  FAILED (exit %d)' "$name" "$took" "$rc")")
  fi
  steps+=("${pending[@]}")
  pending=()
  [ $rc -eq 0 ] || exit $rc
}

configure() {  # configure DIR ARGS...: once, then only what changed
  local dir=$1; shift
  [ -f "$dir/build.ninja" ] && return 0
  mkdir -p "$dir"
  cmake -S . -B "$dir" -G Ninja "$@" >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log" >&2; return 1; }
}

build_program() {
  configure "$build" && cmake --build "$build" -j "$jobs"
}

build_sanitized() {
  configure "$san" -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DROLODECK_SANITIZE=ON -DROLODECK_FUZZ=ON -DROLODECK_GTK=OFF && cmake --build "$san" -j "$jobs"
}

# The per-group lines, from CTest's own lines of this run ("Test #12: name
# ... Passed 41.20 sec"): how many tests, the sum of their times and the
# longest.
group_times() {
  local dir=$1 log=$2; shift 2
  for label in "$@"; do
    local names
    names=$(cd "$dir" && ctest -N -L "^$label\$" | sed -n 's/^ *Test *#[0-9]*: //p')
    [ -n "$names" ] || continue
    awk -v names="$names" -v label="$label" '
      BEGIN { n = split(names, list, "\n"); for (i = 1; i <= n; i++) want[list[i]] = 1 }
      / Test +#[0-9]+: / && / sec$/ {
        name = $0; sub(/.*Test +#[0-9]+: /, "", name); sub(/ .*/, "", name)
        secs = $(NF - 1)
        if (name in want) { count++; sum += secs; if (secs > longest) longest = secs }
      }
      END { if (count) printf "    %-42s %5.0f s  (%d tests, longest %.0f s)\n", label " tests, one after another", sum, count, longest }' "$log"
  done
}

pending=()  # lines printed under the step that made them
ctest_run() {  # ctest_run DIR LABELS...: the whole tree side by side
  local dir=$1; shift
  local log=$dir/ctest-run.log
  (cd "$dir" && ctest -j "$jobs" --output-on-failure) | tee "$log"
  local rc=${PIPESTATUS[0]}
  while IFS= read -r line; do [ -n "$line" ] && pending+=("$line"); done < <(group_times "$dir" "$log" "$@")
  return $rc
}

step "set-up (packages, npm modules)" bash scripts/setup.sh
step "build: program's tree ($build/)" build_program
step "build: sanitizer tree ($san/)" build_sanitized
step "unit and crash-safety tests ($san/)" ctest_run "$san" unit crash
step "fuzzers, ${fuzz_seconds} s each" bash scripts/fuzz.sh "$fuzz_seconds" "$san"
step "page scripts, GTK, package, end to end ($build/)" ctest_run "$build" scripts gtk package e2e
