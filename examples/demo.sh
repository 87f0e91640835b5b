#!/usr/bin/env bash
# Runs the tool on the example package and says what it does at each step.
set -euo pipefail
tool=$(realpath "${1:-build/fwtool}")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

step() { printf '\n\033[1m== %s\033[0m\n$ %s\n' "$1" "${*:2}"; "${@:2}" || true; }

step "The commands this build carries" "$tool" help
step "Which build this is" "$tool" version
step "Usage of one command" "$tool" help image
echo
echo "Example package sources: $here/package"
