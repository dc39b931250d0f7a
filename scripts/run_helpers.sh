# Shell helpers of scripts/run.sh and scripts/run_cli.sh (sourced, not run).

# wait_for_line FILE SED_SCRIPT PID LOG WHAT: waits up to 10 s, while process PID runs, for a line of
# FILE that `sed -n SED_SCRIPT` turns into text, and prints that text. When none comes it says
# that WHAT did not start, shows LOG and ends the script.
wait_for_line() {
  for _ in $(seq 100); do
    found=$(sed -n "$2" "$1" 2>/dev/null | head -n 1 || true)
    if [ -n "$found" ]; then
      echo "$found"
      return 0
    fi
    kill -0 "$3" 2>/dev/null || break
    sleep 0.1
  done
  echo "$5 did not start:" >&2
  cat "$4" >&2
  exit 1
}

# The sed script that finds the link code in lumacast-box's "listening" line.
BOX_CODE_SED='s/.*"event":"listening".*"link_code":"\([^"]*\)".*/\1/p'
