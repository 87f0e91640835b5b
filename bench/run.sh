#!/usr/bin/env bash
# make bench: builds the image pairs once (kept in the build directory), then prints
# our generation time and peak memory beside bsdiff's, checks our patches against
# the reference set, and times our suffix sorter beside libdivsufsort; then the
# image command's steps on packages of eMMC size beside zip, unzip and openssl; then
# the lfs command's steps on generated trees beside tar, with every image checked
# against the recorded digests; then ext4 -d beside mke2fs -d, every image checked
# with e2fsck and debugfs.
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
pairs="$build/bench-pairs"
if [ ! -f "$pairs/pairs.txt" ] || [ "$here/make_pairs.py" -nt "$pairs/pairs.txt" ]; then
  echo "building the image pairs in $pairs ..."
  rm -rf "$pairs"
  python3 "$here/make_pairs.py" "$pairs"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
"$build/bench/diff_bench" "$pairs/pairs.txt" "$here/reference_patches.txt" "$build/bench/diff_engine_run" "$work" || status=1
echo
"$build/bench/sort_bench" "$pairs/pairs.txt" || status=1
echo
python3 "$here/package_bench.py" "$build" || status=1
echo
python3 "$here/lfs_bench.py" "$build" || status=1
echo
python3 "$here/ext4_bench.py" "$build" || status=1
exit $status
