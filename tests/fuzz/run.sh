#!/usr/bin/env bash
# Fuzzes every harness of a fuzz build for a while, one after the other:
#   tests/fuzz/run.sh <fuzz build dir> [seconds per harness] [harness name ...]
# New inputs go to <build>/corpus/<name> (the committed seeds in tests/fuzz/corpus/<name>
# are read, never written); a crash leaves its input in <build>/crashes/ and ends the
# run with a non-zero status.
set -euo pipefail

build=$1
seconds=${2:-60}
shift $(( $# > 1 ? 2 : 1 ))
source_dir=$(cd "$(dirname "$0")" && pwd)

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for harness in "$build"/fuzz_*; do
    [ -x "$harness" ] && names+=("$(basename "$harness")")
  done
fi

mkdir -p "$build/crashes"
status=0
for name in "${names[@]}"; do
  corpus=${name#fuzz_}
  work="$build/corpus/$corpus"
  mkdir -p "$work"
  seeds=()
  [ -d "$source_dir/corpus/$corpus" ] && seeds=("$source_dir/corpus/$corpus")
  echo "== $name: ${seconds}s"
  # The tools' own console lines would drown libFuzzer's: standard output is closed.
  if ! "$build/$name" -max_total_time="$seconds" -close_fd_mask=1 -print_final_stats=1 \
       -artifact_prefix="$build/crashes/$name-" "$work" "${seeds[@]}" </dev/null; then
    status=1
  fi
done
exit $status
