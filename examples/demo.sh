#!/usr/bin/env bash
# Runs the tool on the example package and says what it does at each step: import,
# key-value defaults, the pkey and otp partitions, signing with a key made here (last,
# as the manifests describe every image), verification, the package summary, an Intel
# HEX export, and finally an OTA update from this package to a second version of it.
# Stops at the first step that fails.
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

# The demo key becomes the package's root key: its public modulus replaces the one
# under `pkey` (so the OTP hash is of this key), and every signed partition is signed
# with it instead of the built-in development key def_otp, which no device trusts.
register_key() {
    local modulus
    modulus=$(openssl rsa -in demo_key.pem -noout -modulus | cut -d= -f2)
    sed -i -E "s/^(    data: )[0-9A-F]+\$/\1$modulus/" src/config.yaml
    sed -i -e 's/, key: def_otp, digest: SHA1//' -e 's/verify: true,/verify: true, key: root, digest: SHA256,/' \
        src/config.yaml
    diff -u "$here/package/config.yaml" src/config.yaml | sed -E 's/(data: .{16})[0-9A-F]+/\1.../' || true
}

# The otp member decrypted with the kp file key of the tool's settings: the key package
# (the root key's modulus), then the OTP list (magic 4fc0e2fd) with the def_otp pointer
# to that modulus and the root key's hash.
show_otp() {
    local key
    key=$(tr -d ' \t\n' <"${FWTOOL_SETTINGS_DIR:-$(dirname "$tool")/settings}/kp-file.key")
    unzip -p image.zip otp | openssl enc -d -aes-256-ecb -K "$key" -nopad | xxd
    printf 'sha256 of the root modulus: '
    openssl rsa -in demo_key.pem -noout -modulus | cut -d= -f2 | xxd -r -p | sha256sum | cut -d' ' -f1
}

step "Which build this is" fwtool version
step "The example package sources" cp -r "$here/package" src
ls -l src
step "A root key for the demo (RSA 2048)" openssl genrsa -out demo_key.pem 2048
step "Its public half" openssl rsa -in demo_key.pem -pubout -out demo_pub.pem
title "Make it the root key of config.yaml (the modulus cut short here)"
register_key
step "The otp partition's first image: a key package with the public key" \
    fwtool kp src/otp -t RSA2048 -k demo_pub.pem
step "Import the sources into image.zip, with Intel HEX copies and the whole-flash image" \
    fwtool image image.zip -i src -x -tb
step "What the package holds" zipinfo -1 image.zip
step "The key-value partition from the kv defaults of config.yaml" fwtool image image.zip -k
step "The pkey partition: the package's public keys" fwtool image image.zip -pk
step "Add the OTP entries of config.yaml to the otp partition" fwtool image image.zip -rop
title "The otp partition: key package, def_otp pointer, root key hash"
show_otp
step "Sign every partition marked verify with the root key; the manifests follow" \
    fwtool image image.zip -spk demo_key.pem -dt SHA256 -st RSA2048 -kn root
step "Check every signature" fwtool image image.zip -vf all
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
fwtool image image_v2.zip -pk >/dev/null
fwtool image image_v2.zip -rop >/dev/null
fwtool image image_v2.zip -spk demo_key.pem -dt SHA256 -st RSA2048 -kn root >/dev/null
step "The OTA update from image.zip to image_v2.zip: prim as a patch, boot whole, tee whole as .xz" \
    fwtool diff -f image.zip image_v2.zip -v 1.0.1 -spk demo_key.pem -dt SHA256 -st RSA2048
ls -l fota.bin
echo
echo "Example package sources: $here/package"
