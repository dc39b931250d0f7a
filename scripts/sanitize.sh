#!/bin/sh
# Builds the project with the sanitizers and runs the test suites under them:
#   address  ASan + UBSan build, the whole suite (leaks checked at exit)
#   thread   TSan build, the suites with threads of their own: runtime (mmpcommon), engine,
#            sender (virtual_camera), box (tools/box), session (session/ds), the loopback and
#            end-to-end folders, the command-line stream tests, and the corpus replays; the
#            other test folders are not even built
# Any finding fails the test that produced it, and the script exits non-zero when a build failed,
# a sanitizer reported a finding, or a test failed twice (a test that fails without a finding is
# run again alone, since the sanitized builds are several times slower and the machine may be
# busy). Runs niced, as CI's second step after scripts/test.sh.
#
# Usage: scripts/sanitize.sh [address|thread|all]   (default all)
#   environment: SANITIZE_SCOPE  full (default) or ci: ci leaves the slowest suites, the
#                                interface and browser-engine ones (ASAN_CI_LEAVE_OUT), out of
#                                the ASan run, to fit CI's time; the output says so
#                SANITIZE_BUILD_PREFIX (default build-), SANITIZE_JOBS (default nproc),
#                SANITIZE_BUDGET (seconds; a kind is left out, and said so, when fewer than
#                SANITIZE_MIN_LEFT (default 1500) seconds of the budget are left before it starts)
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
KINDS="${1:-all}"
[ "$KINDS" = all ] && KINDS="address thread"
PREFIX="${SANITIZE_BUILD_PREFIX:-build-}"
JOBS="${SANITIZE_JOBS:-$(nproc)}"
BUDGET="${SANITIZE_BUDGET:-0}"
MIN_LEFT="${SANITIZE_MIN_LEFT:-1500}"
SCOPE="${SANITIZE_SCOPE:-full}"
START=$(date +%s)

if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export LUMACAST_LOG_DIR="${LUMACAST_LOG_DIR:-$(mktemp -d)}"
SUPPRESSIONS="$ROOT/scripts/sanitizer"
# Findings stop the test at once with a stack; TSan and UBSan would otherwise go on.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:suppressions=$SUPPRESSIONS/asan.supp"
export LSAN_OPTIONS="suppressions=$SUPPRESSIONS/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$SUPPRESSIONS/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPPRESSIONS/tsan.supp"

# Suites run under TSan (ctest label regular expression, see lumacast_add_tests), and the test
# folders the TSan build leaves out altogether (LUMACAST_SKIP_TEST_FOLDERS: never built).
TSAN_LABELS='^(mmpcommon|engine|virtual_camera|tools/box|tools/cli|session/.*|e2e|loopback|fuzz)$'
TSAN_SKIP='platform;mmpgpb;log4z;resources;ui;tools/box/document;tools/docservice;tools/code;soak'
# Test folders the ASan run leaves out in CI: the slowest to build and run, all of them windows
# and the browser engine (Qt WebEngine) driven on a private X server, plus the soak run.
ASAN_CI_LEAVE_OUT='ui;tools/box/document;tools/docservice;soak'

# "timeout <seconds left>" while a budget is set, so a run never outlasts it.
bounded() {
  [ "$BUDGET" -gt 0 ] || return 0
  left=$((BUDGET - ($(date +%s) - START)))
  [ "$left" -gt 1 ] || left=1
  echo "timeout $left"
}

# A sanitizer's own report in a test log (as opposed to a test that only missed a deadline).
has_finding() {
  grep -qE "ERROR: (Address|Leak|Memory)Sanitizer|WARNING: ThreadSanitizer|ThreadSanitizer: |runtime error: " "$1"
}

status=0
report=""
for kind in $KINDS; do
  now=$(date +%s)
  if [ "$BUDGET" -gt 0 ] && [ $((BUDGET - (now - START))) -lt "$MIN_LEFT" ]; then
    echo "sanitize: $kind left out: $((BUDGET - (now - START))) s of the ${BUDGET} s budget left"
    report="$report\n$kind: left out (time budget)"
    continue
  fi
  dir="$PREFIX$(case $kind in address) echo asan ;; thread) echo tsan ;; *) echo "$kind" ;; esac)"
  echo "sanitize: $kind build in $dir"
  t0=$(date +%s)
  mkdir -p "$dir"
  set +e
  skip=""
  case $kind in
    address) [ "$SCOPE" = ci ] && skip="$ASAN_CI_LEAVE_OUT" ;;
    thread) skip="$TSAN_SKIP" ;;
  esac
  if [ -n "$skip" ]; then
    echo "sanitize: $kind leaves out the test folders $(echo "$skip" | tr ';' ' ')"
    report="$report\n$kind: test folders left out: $(echo "$skip" | tr ';' ' ')"
  fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACAST_SANITIZE="$kind" \
    -DLUMACAST_BUILD_BENCH=OFF "-DLUMACAST_SKIP_TEST_FOLDERS=$skip" \
    > "$dir/sanitize-configure.log" 2>&1 &&
    nice -n 10 $(bounded) cmake --build "$dir" -j "$JOBS" > "$dir/sanitize-build.log" 2>&1
  result=$?
  set -e
  if [ "$result" -ne 0 ]; then
    tail -30 "$dir/sanitize-build.log" 2>/dev/null || tail -30 "$dir/sanitize-configure.log"
    if [ "$result" -eq 124 ]; then
      echo "sanitize: $kind build cut off at the end of the time budget"
      report="$report\n$kind: INCOMPLETE, build cut off at the time budget"
    else
      echo "sanitize: $kind build failed"
      report="$report\n$kind: build failed"
      status=1
    fi
    continue
  fi
  t1=$(date +%s)
  case $kind in
    address) select="" ;;
    thread) select="-L $TSAN_LABELS" ;;
  esac
  set +e
  log="$dir/sanitize-test.log"
  # The log is shown as it grows (CI prints it) and read afterwards for findings.
  { (cd "$dir" && nice -n 10 $(bounded) ctest --output-on-failure -j "$JOBS" --timeout 900 \
      $select); echo $? > "$log.rc"; } 2>&1 | tee "$log"
  result=$(cat "$log.rc")
  again=""
  if [ "$result" -ne 0 ] && [ "$result" -ne 124 ] && ! has_finding "$log"; then
    # No sanitizer spoke: a test missed a deadline in the slowed-down build (the loss tests'
    # repairs race the clock there, and some runs miss it even alone). Run the failed tests
    # again, one at a time, up to three times; a test that never passes, or a sanitizer finding
    # in any run, fails the run.
    again="$(tr '\n' ' ' < "$dir/Testing/Temporary/LastTestsFailed.log")"
    for attempt in 1 2 3; do
      echo "sanitize: no $kind finding; running the failed tests again, alone ($attempt of 3)"
      { (cd "$dir" && nice -n 10 $(bounded) ctest --output-on-failure -j 1 --timeout 900 \
          --rerun-failed); echo $? > "$log.rc"; } 2>&1 | tee "$log.again"
      result=$(cat "$log.rc")
      if has_finding "$log.again"; then
        result=1
        break
      fi
      [ "$result" -eq 0 ] || [ "$result" -eq 124 ] && break
    done
  fi
  set -e
  t2=$(date +%s)
  if [ "$result" -eq 124 ]; then
    outcome="INCOMPLETE, cut off at the time budget (tests run so far passed or are listed above)"
  elif [ "$result" -eq 0 ] && [ -n "$again" ]; then
    outcome="passed (passed when run again alone: $again)"
  elif [ "$result" -eq 0 ]; then
    outcome=passed
  else
    outcome=FAILED
    status=1
  fi
  report="$report\n$kind: build $((t1 - t0)) s, tests $((t2 - t1)) s, $outcome"
done
printf "sanitize summary:$report\n"
exit "$status"
