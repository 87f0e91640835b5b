#!/bin/sh
# Replays a harness (the remaining arguments are its own) with a temporary directory of
# its own, which it must use and leave empty: a harness run thousands of times a minute
# must not fill the machine's temporary directory.
set -eu
harness=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# An old time stamp, so that any entry made and removed in it shows as a newer one.
touch -d @946684800 "$tmp"
TMPDIR=$tmp "$harness" "$@"
if [ "$(stat -c %Y "$tmp")" = 946684800 ]; then
    echo "the harness did not work in TMPDIR" >&2
    exit 1
fi
left=$(ls -A "$tmp")
if [ -n "$left" ]; then
    echo "the harness left in TMPDIR: $left" >&2
    exit 1
fi
