#!/usr/bin/env bash
# Builds the libFuzzer programs in their own folder and runs each for a while,
# side by side.
#
#   scripts/fuzz.sh SECONDS_EACH [BUILD_DIR]      (default build folder: build-fuzz)
#
# make test hands it its sanitizer tree (build-asan, unoptimised, with the unit
# tests); make fuzz a folder of its own, optimised for long runs.
# Each fuzzer starts from its seeds in fuzz/corpus/<name> plus what earlier runs
# found (BUILD_DIR/corpus/<name>, kept between runs). A crash, a hang (10 s on
# one input) or a failed check stops that fuzzer, keeps the input in
# BUILD_DIR/artifacts/<name>/ and makes the whole run fail. Once the fault is
# fixed, copy the input into fuzz/regressions/<name>/: the unit tests run it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/fuzz.sh SECONDS_EACH [BUILD_DIR]}
build=${2:-build-fuzz}
names=(settings cookies manifest attempt minisign_key minisign_signature)

cc=clang-16 cxx=clang++-16
command -v "$cxx" >/dev/null || { echo "fuzz: $cxx is missing (scripts/setup.sh installs it)" >&2; exit 1; }
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DROLODECK_FUZZ=ON -DROLODECK_GTK=OFF
fi
cmake --build "$build" -j "$(nproc)" --target fuzzers

# One fuzzer: its log in BUILD_DIR/fuzz_<name>.log, its status in .status.
fuzz_one() {
  local name=$1
  local corpus=$build/corpus/$name artifacts=$build/artifacts/$name log=$build/fuzz_$name.log
  mkdir -p "$corpus" "$artifacts"
  local rc=0
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "fuzz/corpus/$name" >"$log" 2>&1 || rc=$?
  echo "$rc" >"$log.status"
}

# Side by side, each alone on a core: as many at once as there are cores.
slots=$(nproc)
echo "[fuzz] ${names[*]}: ${seconds}s each, $slots at a time"
running=0
for name in "${names[@]}"; do
  if [ "$running" -ge "$slots" ]; then wait -n; running=$((running - 1)); fi
  fuzz_one "$name" &
  running=$((running + 1))
done
wait

failed=()
for name in "${names[@]}"; do
  log=$build/fuzz_$name.log artifacts=$build/artifacts/$name
  rc=$(cat "$log.status" 2>/dev/null || echo 1)
  grep -E '^stat::number_of_executed_units|^#[0-9]+ *DONE' "$log" | tail -n 2 | sed "s/^/[fuzz] $name: /" || true
  if [ "$rc" -ne 0 ]; then
    echo "[fuzz] $name FAILED (exit $rc); input kept in $artifacts/, log in $log:" >&2
    grep -E 'ERROR|fault:|SUMMARY|Test unit written' "$log" | head -n 20 >&2 || true
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "[fuzz] failed: ${failed[*]}" >&2
  exit 1
fi
echo "[fuzz] all ${#names[@]} fuzzers ran ${seconds}s each without a fault"
