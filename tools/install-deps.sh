#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping what is already
# there. Runs without a terminal. Waits for another package manager that holds apt's or
# dpkg's lock (tools/package-lock.sh).
#
#   tools/install-deps.sh                    what build/fwtool and the demo need
#   tools/install-deps.sh I386_DIR           also what the 32-bit fwtool32 needs; the i386
#                                            -dev packages that cannot be installed beside
#                                            their x86-64 twins are unpacked into I386_DIR
#   tools/install-deps.sh --tests I386_DIR   also what only the tests run (the emulated
#                                            board and its debugger)
set -euo pipefail
. "$(dirname "$0")/package-lock.sh"
for_tests=
if [ "${1:-}" = --tests ]; then for_tests=1; shift; fi
i386_dir=${1:-}

# -dev packages installable for both architectures; the deliverables link their archives.
dual=(libssl-dev libmbedtls-dev liblzo2-dev liblzma-dev liblz4-dev zlib1g-dev libelf-dev
      libgtest-dev libdivsufsort-dev libarchive-dev nettle-dev libbz2-dev libzstd-dev comerr-dev)
# -dev packages of one architecture at a time: installed for x86-64, unpacked for i386.
single=(libyaml-cpp-dev libext2fs-dev)
headers=(nlohmann-json3-dev)
# gcc-riscv64-unknown-elf builds the built-in flash driver of the RISC-V board.
tools=(cmake make g++ python3 openssl zip unzip xz-utils lz4 binutils srecord e2fsprogs gdb
       gdbserver bsdiff xdelta3 gcc-riscv64-unknown-elf)
# The RISC-V board the flash tests program (qemu-system-riscv32) and a debugger for it;
# strace, which shows the tests what files a run opens.
tools_tests=(qemu-system-misc gdb-multiarch strace)
tools_i386=(g++-multilib qemu-user)
# The fuzz harnesses: clang, its symbolizer, and libFuzzer with the sanitizer
# runtimes, which ship apart from clang under its major version.
clang_major=$( (clang -dumpversion 2>/dev/null ||
                apt-cache show clang 2>/dev/null | sed -n 's/^Depends: clang-\([0-9]*\).*/\1/p') | head -n 1 | cut -d. -f1)
tools+=(clang llvm "libclang-rt-${clang_major:-14}-dev")

wanted=("${dual[@]}" "${single[@]}" "${headers[@]}" "${tools[@]}")
if [ -n "$for_tests" ]; then wanted+=("${tools_tests[@]}"); fi
if [ -n "$i386_dir" ]; then
  wanted+=("${tools_i386[@]}")
  for p in "${dual[@]}"; do wanted+=("$p:i386"); done
fi

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
unpack=()
if [ -n "$i386_dir" ]; then
  for p in "${single[@]}"; do
    [ -e "$i386_dir/.$p" ] || unpack+=("$p")
  done
fi
[ ${#missing[@]} -eq 0 ] && [ ${#unpack[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo -n"; fi
export DEBIAN_FRONTEND=noninteractive
if [ -n "$i386_dir" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
update() {
  echo "Updating the package lists"
  with_package_lock $SUDO apt-get update -qq </dev/null
}
if [ ${#missing[@]} -gt 0 ]; then
  update
  echo "Installing: ${missing[*]}"
  with_package_lock $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
fi

# Each i386 package is fetched as a .deb and unpacked; its static archive, headers
# and pkg-config files then sit under $i386_dir/usr. The marker records the version.
if [ ${#unpack[@]} -gt 0 ]; then
  mkdir -p "$i386_dir"
  i386_dir=$(cd "$i386_dir" && pwd)
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$tmp"; fi  # apt downloads as _apt
  fetch() { (cd "$tmp" && apt-get download -qq "$1:i386" </dev/null); }
  for p in "${unpack[@]}"; do
    echo "Unpacking $p:i386 into $i386_dir"
    fetch "$p" || { update && fetch "$p"; }  # the lists may be stale or lack i386
    deb=$(ls "$tmp"/"$p"_*_i386.deb)
    dpkg -x "$deb" "$i386_dir"
    dpkg-deb -f "$deb" Version >"$i386_dir/.$p"
    rm -f "$deb"
  done
fi
