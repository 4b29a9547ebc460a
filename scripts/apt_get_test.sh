#!/usr/bin/env bash
# Checks by hand (as root) that scripts/apt_get.sh waits for the package lists' lock and gives
# up with a clear text. The lock is held the way apt holds it, with a POSIX record lock: flock(1)
# takes another kind of lock, which apt never sees. apt-get update runs with no package sources
# and with package lists and caches of its own, so nothing is downloaded and the machine's lists
# stay as they are (an update with no sources would delete them all).
set -euo pipefail
cd "$(dirname "$0")/.."

WORK=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$WORK"' EXIT
mkdir -p "$WORK/parts" "$WORK/lists/partial" "$WORK/cache/archives/partial"
: >"$WORK/sources.list"
LOCK=$WORK/lists/lock
NO_SOURCES=(-o "Dir::Etc::SourceList=$WORK/sources.list" -o "Dir::Etc::SourceParts=$WORK/parts"
            -o "Dir::State::Lists=$WORK/lists" -o "Dir::Cache=$WORK/cache")

# Holds $LOCK for $1 seconds; returns once it is held.
hold_lock() {
  python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "w"); fcntl.lockf(f, fcntl.LOCK_EX); print("held", flush=True); time.sleep(float(sys.argv[2]))' \
    "$LOCK" "$1" >"$WORK/held" &
  for _ in $(seq 50); do [ -s "$WORK/held" ] && return; sleep 0.1; done
  echo "could not take $LOCK" >&2
  exit 1
}

fail() { echo "FAILED: $*" >&2; exit 1; }

# 1. Held for 8 seconds: the update waits, then succeeds.
hold_lock 8
start=$SECONDS
ZANDOLO_APT_LOCK_WAIT=60 bash scripts/apt_get.sh "${NO_SOURCES[@]}" update >/dev/null 2>"$WORK/err" ||
  fail "the update did not succeed once the lock was free: $(cat "$WORK/err")"
waited=$((SECONDS - start))
[ $waited -ge 6 ] || fail "the update did not wait for the lock (${waited} s)"
grep -q "$LOCK is held by process .*python3.*; waiting for it" "$WORK/err" || fail "no waiting line: $(cat "$WORK/err")"
echo "waited ${waited} s for the held lock, then updated"
wait

# 2. Held for longer than the wait: the update fails, saying which lock stayed taken.
hold_lock 30
rc=0
ZANDOLO_APT_LOCK_WAIT=6 bash scripts/apt_get.sh "${NO_SOURCES[@]}" update >/dev/null 2>"$WORK/err" || rc=$?
[ $rc -eq 1 ] || fail "exit status $rc, not 1"
grep -q "gave up after waiting 6 seconds: $LOCK is still held" "$WORK/err" || fail "no clear text: $(cat "$WORK/err")"
echo "gave up as expected: $(grep 'gave up' "$WORK/err")"

# 3. Any other failure is apt-get's own, at once.
rc=0
ZANDOLO_APT_LOCK_WAIT=60 bash scripts/apt_get.sh --no-such-option >/dev/null 2>&1 || rc=$?
[ $rc -ne 0 ] || fail "a bad option succeeded"
echo "passed"
