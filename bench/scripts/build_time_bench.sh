#!/bin/sh
# What a new user waits for: a cold configure and build of only the programs scripts/run.sh runs
# against the whole tree (tests and benchmarks included), from the same checkout, with ccache off
# and a fresh build folder each time, interleaved so that the machine's load falls on both alike.
# Prints each run's seconds, then the medians and their ratio.
# Usage: bench/scripts/build_time_bench.sh [ROUNDS]   (default 2; each round builds both once)
set -eu
cd "$(dirname "$0")/../.."
ROUNDS="${1:-2}"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export CCACHE_DISABLE=1

# One cold build into a new folder: `programs` as scripts/run.sh builds, or `all`.
build() {
  dir="$WORK/$1"
  rm -rf "$dir"
  start=$(date +%s)
  if [ "$1" = programs ]; then
    scripts/setup.sh --programs "$dir" > "$WORK/$1.log" 2>&1
  else
    scripts/setup.sh "$dir" > "$WORK/$1.log" 2>&1
  fi
  echo $(($(date +%s) - start))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$WORK/programs.times"
: > "$WORK/all.times"
i=1
while [ "$i" -le "$ROUNDS" ]; do
  for kind in programs all; do
    seconds=$(build "$kind")
    echo "$seconds" >> "$WORK/$kind.times"
    echo "round $i: $kind $seconds s"
  done
  i=$((i + 1))
done
p=$(median < "$WORK/programs.times")
a=$(median < "$WORK/all.times")
echo "median: programs $p s, all $a s, ratio $(awk "BEGIN { printf \"%.2f\", $p / $a }")"
