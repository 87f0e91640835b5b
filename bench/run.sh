#!/usr/bin/env bash
# make bench: builds the image pairs once (kept in the build directory) and prints
# our patch size, time and peak memory beside bsdiff's, xdelta3's and xz's; then the
# image command's steps on packages of eMMC size beside zip, unzip and openssl.
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
pairs="$build/bench-pairs"
if [ ! -f "$pairs/pairs.txt" ]; then
  echo "building the image pairs (once) in $pairs ..."
  python3 "$here/make_pairs.py" "$pairs"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/diff_bench" "$pairs/pairs.txt" "$work"
python3 "$here/package_bench.py" "$build"
