#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# generates their seed corpora and runs every target at the same time for SECONDS seconds each
# (default 60). Exits non-zero when any target finds a crash, a sanitizer report, a leak or a
# timeout; the input that caused it is kept under BUILD_DIR/findings/<target>/.
#   fuzz/run.sh [SECONDS]
# BUILD_DIR chooses the build folder (default build/fuzz). Inputs that reached new code are kept
# in BUILD_DIR/corpus/<target>/, so a later run goes on from where this one stopped. Inputs that
# once failed or ran too long are kept in fuzz/regressions/<target>/: every run reads them, and
# the tests replay them in every build.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${BUILD_DIR:-build/fuzz}"
targets=(raw_decode raw_encode image_read tiff_read tiff_memory hex_read probe manifest document_write g4 jbig2)

bash scripts/setup.sh fuzz
cmake -S . -B "$build" -G Ninja -DABIC_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DABIC_SANITIZE=address,undefined -DABIC_BUILD_FUZZERS=ON -DABIC_BUILD_TOOLS=ON \
  -DABIC_BUILD_TESTS=OFF -DABIC_BUILD_BENCHMARKS=OFF -DABIC_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}" fuzz_seed_maker
bash fuzz/make_seeds.sh "$build" "$build/seeds"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p "$build/logs"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  # The inputs kept from earlier findings run at the start, with the seeds.
  kept=()
  [ -d "fuzz/regressions/$t" ] && kept=("fuzz/regressions/$t")
  # The TIFF memory target may ask for rows of up to 1 GiB but must touch only what its file
  # holds: a resident limit far below what it may ask for. A page that its few bytes really
  # decode to (a compressed page of hundreds of MiB) takes tens of seconds under the
  # instrumentation, so its inputs get a longer time limit than the others' 30 s.
  # A fax row costs one bit of data, so a blank Group 4 page 65535 pixels wide really decodes to
  # 64 KiB a byte: its inputs stay within 4 KiB, so that such a page (256 MiB) stays below the
  # limit and only a reading out of proportion to the file passes it.
  limits=(-rss_limit_mb=2560 -timeout=30 -max_len=8192)
  [ "$t" = tiff_memory ] &&
    limits=(-rss_limit_mb=640 -malloc_limit_mb=1100 -timeout=180 -max_len=4096)
  # Freed blocks wait in the sanitizer's quarantine (256 MiB by default) before their memory is
  # given back, which this target's resident limit would count as its own: it gets 32 MiB.
  asan="$ASAN_OPTIONS"
  [ "$t" = tiff_memory ] && asan="$ASAN_OPTIONS:quarantine_size_mb=32"
  ASAN_OPTIONS="$asan" "$build/fuzz/fuzz_$t" -max_total_time="$seconds" "${limits[@]}" \
    -print_final_stats=1 -artifact_prefix="$build/findings/$t/" \
    "$build/corpus/$t" "$build/seeds/$t" "${kept[@]}" >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  log="$build/logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  corpus=$(find "$build/corpus/$t" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    echo "fuzz_$t: ${execs:-?} runs in ${seconds} s, no findings (corpus $corpus inputs)"
  else
    failed=1
    echo "fuzz_$t: FAILED with status $status after ${execs:-?} runs; log $log:" >&2
    tail -n 60 "$log" >&2
    find "$build/findings/$t" -type f -exec echo "  input: {}" \; >&2
  fi
done
exit "$failed"
