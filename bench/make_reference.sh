#!/usr/bin/env bash
# Writes bench/reference_patches.txt: digests of the patches that the engine of commit
# REF makes for the benchmark's pairs (with the budgets listed in the pairs file).
# The reference set comes from the engine as it was before generation was sped up,
# so that the benchmark can show the patches have not changed.
# usage: bench/make_reference.sh BUILD_DIR [REF]
set -euo pipefail
build=${1:?usage: bench/make_reference.sh BUILD_DIR [REF]}
ref=${2:-3409e6f}
here=$(cd "$(dirname "$0")" && pwd)
pairs="$build/bench-pairs"
[ -f "$pairs/pairs.txt" ] || python3 "$here/make_pairs.py" "$pairs"
engine="$build/ref-engine"
rm -rf "$engine" && mkdir -p "$engine/src"
git -C "$here/.." archive "$ref" diffengine app | tar -x -C "$engine/src"
g++ -O2 -std=c++17 -I"$engine/src" "$engine"/src/diffengine/*.cpp "$engine/src/app/console.cpp" \
    "$engine/src/app/file_output.cpp" "$here/diff_engine_run.cpp" -llzo2 -ldivsufsort -lpthread -o "$engine/run"
out="$here/reference_patches.txt"
{
  echo "# Patches of the engine at commit $ref for the pairs of make_pairs.py:"
  echo "# label old_sha256 new_sha256 flash_buf_kb ram_buf_kb patch_sha256"
  while read -r label old new flash ram; do
    "$engine/run" "$old" "$new" "$engine/patch" "$flash" "$ram" 4096 010 1 >/dev/null
    echo "$label $(sha256sum <"$old" | cut -d' ' -f1) $(sha256sum <"$new" | cut -d' ' -f1) $flash $ram" \
         "$(sha256sum <"$engine/patch" | cut -d' ' -f1)"
  done <"$pairs/pairs.txt"
} >"$out"
echo "wrote $out"
