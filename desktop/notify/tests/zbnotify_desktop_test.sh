#!/bin/sh
# zbnotify on a virtual display with its own session bus: it starts and stays up without a server,
# and a second start for the same user ends at once while the first keeps running. An unknown
# argument is refused with status 2 before anything starts.
# Usage: zbnotify_desktop_test.sh <zbnotify>
set -u
bin="$1"
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
export XDG_RUNTIME_DIR="$work" NVLZB_PROGRAM_DIR="$work" HOME="$work"
for arg in --bogus extra; do
  out=$("$bin" "$arg" 2>&1 </dev/null); status=$?
  [ $status -eq 2 ] || { echo "zbnotify $arg: status $status: $out"; exit 1; }
  case "$out" in *"unknown argument \"$arg\""*) ;; *) echo "zbnotify $arg: $out"; exit 1;; esac
done
exec xvfb-run -a dbus-run-session -- sh -c '
  "$0" >"$XDG_RUNTIME_DIR/first.log" 2>&1 &
  first=$!
  sleep 2
  kill -0 $first || { echo "zbnotify ended at start"; cat "$XDG_RUNTIME_DIR/first.log"; exit 1; }
  timeout 10 "$0" >/dev/null 2>&1; second=$?
  [ $second -eq 0 ] || { echo "second start: status $second"; kill $first; exit 1; }
  kill -0 $first || { echo "first instance ended after the second start"; exit 1; }
  kill $first; wait $first
  echo ok' "$bin" 2>/dev/null
