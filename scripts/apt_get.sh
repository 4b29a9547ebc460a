#!/usr/bin/env bash
# Runs apt-get with the given arguments (as root), waiting for apt's locks when another apt or
# dpkg run holds them: unattended upgrades on a fresh machine, or a second build's install.
# apt-get's own DPkg::Lock::Timeout covers the dpkg lock only; "update" fails at once on the
# package lists' lock and a download on the archives' lock. So each lock error is retried here,
# for up to ZANDOLO_APT_LOCK_WAIT seconds (15 minutes) in all, and then the run fails saying
# which lock stayed taken. Any other failure of apt-get fails at once, with apt-get's status.
#   apt_get.sh update
#   apt_get.sh install -y --no-install-recommends PACKAGE...
set -euo pipefail

WAIT=${ZANDOLO_APT_LOCK_WAIT:-900}
RETRY_SECONDS=5

say() { printf '[apt] %s\n' "$*" >&2; }

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
deadline=$((SECONDS + WAIT))
waiting=""
while :; do
  rc=0
  # Lock errors are recognised by their English text.
  LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=0 "$@" 2>"$errors" || rc=$?
  # "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 123 (apt-get)"
  lock=$(sed -n 's/^E: Could not get lock \(\/[^ ]*\).*/\1/p' "$errors" | head -n 1)
  lock=${lock%.}
  if [ $rc -eq 0 ] || [ -z "$lock" ]; then
    cat "$errors" >&2
    exit $rc
  fi
  holder=$(sed -n 's/^E: Could not get lock [^ ]*\. It is held by \(.*\)$/\1/p' "$errors" | head -n 1)
  if [ $SECONDS -ge $deadline ]; then
    say "gave up after waiting $WAIT seconds: $lock is still held${holder:+ by $holder}."
    say "Another apt or dpkg run is still going; let it finish (or end it), then run this again."
    exit 1
  fi
  if [ "$waiting" != "$lock" ]; then
    say "$lock is held${holder:+ by $holder}; waiting for it (up to $WAIT seconds in all)"
    waiting=$lock
  fi
  sleep $RETRY_SECONDS
done
