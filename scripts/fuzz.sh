#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with clang (ASan + UBSan) and runs each one after the
# other for the given time, niced, never two at once. New corpus entries stay in the build
# folder; a crash, hang or leak leaves its input in <build>/artifacts/<target>/ and makes the
# script exit 1 (copy the input to fuzz/regressions/<target>/ once it is fixed).
#
# Usage: scripts/fuzz.sh [seconds per target (default 600)] [target ...]
#   environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_JOBS (build jobs, default 2)
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_EACH="${1:-600}"
[ $# -gt 0 ] && shift
BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
TARGETS="${*:-mmp_frame rtcp box_stream log4z_config cursor_datagram docs_reply}"

scripts/setup.sh --fuzz
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMACAST_SANITIZE=fuzzer -DLUMACAST_BUILD_TESTS=OFF -DLUMACAST_BUILD_BENCH=OFF >/dev/null

present=""
for t in $TARGETS; do
  if [ -f "fuzz/${t}_fuzzer.cc" ]; then present="$present $t"; else echo "fuzz: no target $t yet"; fi
done
build_targets=""
for t in $present; do build_targets="$build_targets ${t}_fuzzer"; done
nice -n 10 cmake --build "$BUILD_DIR" -j "${FUZZ_JOBS:-2}" --target $build_targets

summary="$BUILD_DIR/fuzz-summary.txt"
printf '%-14s %8s %12s %10s %8s %s\n' target seconds executions exec/s cov findings > "$summary"
failed=0
for t in $present; do
  work="$BUILD_DIR/corpus/$t"
  artifacts="$BUILD_DIR/artifacts/$t"
  log="$BUILD_DIR/fuzz-$t.log"
  mkdir -p "$work" "$artifacts" "fuzz/regressions/$t"
  echo "fuzz: $t for ${SECONDS_EACH}s (log $log)"
  # stdout/stderr of the code under test are closed: the project's log lines would dominate
  # the run time. libFuzzer and the sanitizers report on their own copy of stderr.
  set +e
  nice -n 10 "$BUILD_DIR/fuzz/${t}_fuzzer" -max_total_time="$SECONDS_EACH" -timeout=10 \
    -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$work" "fuzz/corpus/$t" "fuzz/regressions/$t" > "$log" 2>&1
  status=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  findings=$(find "$artifacts" -type f | wc -l)
  printf '%-14s %8s %12s %10s %8s %s\n' "$t" "$SECONDS_EACH" "${execs:-?}" "${rate:-?}" \
    "${cov:-?}" "$findings" >> "$summary"
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    failed=1
    echo "fuzz: $t found something (exit $status):"
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -5
  fi
done
cat "$summary"
exit "$failed"
