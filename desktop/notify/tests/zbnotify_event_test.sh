#!/bin/sh
# zbnotify on a virtual display with its own session bus, beside a process named zbnode and a
# stand-in tray.cgi: the event present at its start is never shown, the new disk failure is sent
# to the notification service (a recording one) with the summary
# "ZephonBay Notification", the event's time and text, and critical urgency.
# Usage: zbnotify_event_test.sh <zbnotify> <fake_tray_server.py> <recording_notifications>
set -u
bin="$1"; fake="$2"; recorder="$3"
work=$(mktemp -d) || exit 1
chmod 700 "$work"
cp /bin/sleep "$work/zbnode"
"$work/zbnode" 60 & zbnode=$!
python3 "$fake" "$work/port" & server=$!
trap 'kill $zbnode $server 2>/dev/null; rm -rf "$work"' EXIT
for i in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
printf '[Connection Options]\nSystem Port=%s\n' "$(cat "$work/port")" > "$work/DrvSvr.ini"
export XDG_RUNTIME_DIR="$work" NVLZB_PROGRAM_DIR="$work" HOME="$work"
xvfb-run -a dbus-run-session -- sh -c '
  "$1" "$XDG_RUNTIME_DIR/bus.log" &
  monitor=$!
  for i in $(seq 50); do [ -e "$XDG_RUNTIME_DIR/bus.log" ] && break; sleep 0.1; done
  "$0" >/dev/null 2>&1 &
  tray=$!
  # The tray polls every 2 s; a busy machine may take long to start it. Once the notification has
  # come, two more polls show that it does not come again.
  for i in $(seq 400); do [ -s "$XDG_RUNTIME_DIR/bus.log" ] && break; sleep 0.1; done
  sleep 4.5
  kill $tray $monitor' "$bin" "$recorder" >/dev/null 2>&1
log="$work/bus.log"
expected="ZephonBay Notification|2024/5/3 10:0:5 Disk 1/3 failed|2"
[ "$(cat "$log")" = "$expected" ] || { echo "expected one critical notification, got:"; cat "$log"; exit 1; }
echo ok
