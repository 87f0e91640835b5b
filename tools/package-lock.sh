# Waiting for apt's and dpkg's locks, sourced by tools/install-deps.sh.
#
# Another package manager run (a workstation's automatic updates, say) may hold a lock
# that apt-get needs. with_package_lock runs such a command; while it fails for
# a lock, it is run again every PACKAGE_LOCK_RETRY seconds, after one line on standard
# error that says what it waits for, up to PACKAGE_LOCK_WAIT seconds in all
# (FWTOOL_PACKAGE_LOCK_WAIT, 600 by default). Then it gives up with the command's own
# reason and status.
PACKAGE_LOCK_WAIT=${FWTOOL_PACKAGE_LOCK_WAIT:-600}
PACKAGE_LOCK_RETRY=2

with_package_lock() {
  local waited=0 status err
  while :; do
    # Its messages are read in English; its standard output goes where it would.
    status=0
    { err=$(LC_ALL=C "$@" 2>&1 1>&3 3>&-) || status=$?; } 3>&1
    if [ "$status" -eq 0 ] || ! grep -q 'Could not get lock' <<<"$err"; then
      if [ -n "$err" ]; then printf '%s\n' "$err" >&2; fi
      return "$status"
    fi
    if [ "$waited" -ge "$PACKAGE_LOCK_WAIT" ]; then
      printf 'Gave up after waiting %d s for the package lock:\n%s\n' "$waited" "$err" >&2
      return "$status"
    fi
    if [ "$waited" -eq 0 ]; then
      printf 'Waiting up to %d s for another package manager: %s\n' "$PACKAGE_LOCK_WAIT" \
        "$(grep -m 1 'Could not get lock' <<<"$err" | sed 's/^E: //')" >&2
    fi
    sleep "$PACKAGE_LOCK_RETRY"
    waited=$((waited + PACKAGE_LOCK_RETRY))
  done
}
