#!/usr/bin/env bash
# Runs the tool on the example package and says what it does at each step: import,
# key-value defaults, signing with a key made here, verification, the pkey partition,
# the package summary, an Intel HEX export, and finally an OTA update from this package
# to a second version of it. Stops at the first step that fails.
set -euo pipefail
tool=$(realpath "${1:-build/fwtool}")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# FWTOOL_RUNNER: an emulator to run the tool under (the tests set it for fwtool32).
fwtool() { ${FWTOOL_RUNNER:-} "$tool" "$@"; }
title() { printf '\n\033[1m== %s\033[0m\n' "$1"; }
step() { title "$1"; printf '$ %s\n' "${*:2}"; "${@:2}"; }

# The package names the demo key: its public modulus goes under `pkey`, and prim is
# signed with it instead of the built-in development key def_otp.
register_key() {
    local modulus
    modulus=$(openssl rsa -in demo_key.pem -noout -modulus | cut -d= -f2)
    sed -i 's/key: def_otp, digest: SHA1/key: demo, digest: SHA256/' src/config.yaml
    printf '\npkey:\n  - { name: demo, type: RSA2048, data: %s }\n' "$modulus" >>src/config.yaml
    diff -u "$here/package/config.yaml" src/config.yaml | sed -E 's/(data: .{16})[0-9A-F]+/\1.../' || true
}

step "Which build this is" fwtool version
step "The example package sources" cp -r "$here/package" src
ls -l src
step "A signing key for the demo (RSA 2048)" openssl genrsa -out demo_key.pem 2048
step "Its public half" openssl rsa -in demo_key.pem -pubout -out demo_pub.pem
title "Register the key in config.yaml (the modulus cut short here)"
register_key
step "The otp partition's first image: a key package with the public key" \
    fwtool kp src/otp -t RSA2048 -k demo_pub.pem
step "Import the sources into image.zip, with Intel HEX copies and the whole-flash image" \
    fwtool image image.zip -i src -x -tb
step "What the package holds" zipinfo -1 image.zip
step "The key-value partition from the kv defaults of config.yaml" fwtool image image.zip -k
step "Sign every partition marked verify (prim with demo, the others with def_otp); the manifests follow" \
    fwtool image image.zip -spk demo_key.pem -dt SHA256 -st RSA2048 -kn demo
step "Check every signature" fwtool image image.zip -vf all
step "The pkey partition: the package's public keys" fwtool image image.zip -pk
step "Add the OTP entries of config.yaml to the otp partition" fwtool image image.zip -rop
step "The package summary" fwtool image image.zip -p
step "Export every partition as Intel HEX, with total_image.hex and total_image.bin" \
    fwtool image image.zip -e out -x -tb
ls -l out

title "Version 2 of the firmware: a changed application (prim) and tee"
cp -r src src_v2
printf 'zevo-app 3.5.0' | dd of=src_v2/prim.bin bs=1 seek=12 conv=notrunc status=none
printf 'patched' | dd of=src_v2/prim.bin bs=1 seek=20000 conv=notrunc status=none
printf 'zevo-tee 1.0.4' | dd of=src_v2/tee.bin bs=1 seek=12 conv=notrunc status=none
step "Its package, made and signed as the first" fwtool image image_v2.zip -i src_v2
fwtool image image_v2.zip -k >/dev/null
fwtool image image_v2.zip -spk demo_key.pem -dt SHA256 -st RSA2048 -kn demo >/dev/null
fwtool image image_v2.zip -pk >/dev/null
fwtool image image_v2.zip -rop >/dev/null
step "The OTA update from image.zip to image_v2.zip: prim as a patch, boot whole, tee whole as .xz" \
    fwtool diff -f image.zip image_v2.zip -v 1.0.1 -spk demo_key.pem -dt SHA256 -st RSA2048
ls -l fota.bin
echo
echo "Example package sources: $here/package"
