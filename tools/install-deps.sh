#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, for x86-64 and for
# the 32-bit deliverable, skipping what is already there. Runs without a terminal.
set -euo pipefail

# Packages whose -dev half can be installed for both architectures.
dual=(libssl-dev libmbedtls-dev libjsoncpp-dev liblzo2-dev liblzma-dev liblz4-dev
      zlib1g-dev libzip-dev libelf-dev libgtest-dev libdivsufsort-dev)
# Headers shared; for i386 only the runtime library is installed and linked.
host_only=(libyaml-cpp-dev libext2fs-dev)
i386_runtime=(libyaml-cpp0.7:i386 libext2fs2:i386 libcom-err2:i386)
tools=(cmake make g++ g++-multilib python3 openssl zip unzip xz-utils binutils
       srecord e2fsprogs gdb gdbserver bsdiff xdelta3 qemu-user)

wanted=("${dual[@]}" "${host_only[@]}" "${tools[@]}" "${i386_runtime[@]}")
for p in "${dual[@]}"; do wanted+=("$p:i386"); done

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo -n"; fi
echo "Installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
