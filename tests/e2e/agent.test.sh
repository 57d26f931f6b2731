#!/usr/bin/env bash
# One background round of the real program (--agent) on a home of its own, with a notification
# server on a private session bus: a due weekly scan that finds 0.6 GB says so on the desktop,
# stores when it ran and exits 0 without a window; a second round right after is quiet. The
# settings an earlier version kept in ~/Library/Application Support move to ~/.config/brinefold.
set -euo pipefail
exe="$1/Brinefold.app/Contents/MacOS/brinefold"
home=$(mktemp -d)
bus=""; server=""
finish() {
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
    [ -z "$bus" ] || kill "$bus" 2>/dev/null || true
    rm -rf "$home"
}
trap finish EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
unset DISPLAY WAYLAND_DISPLAY

former="$home/Library/Application Support/Brinefold"
mkdir -p "$former" "$home/Library/Caches/com.example.heavy"
fallocate -l 600000000 "$home/Library/Caches/com.example.heavy/blob"
printf '{"sched":1,"lastScan":1000,"notify":true}' >"$former/settings.json"

# A session bus of our own, and a notification server on it that logs every call.
read -r address bus < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -s -d' ')
export DBUS_SESSION_BUS_ADDRESS="$address"
/usr/bin/python3 -m dbusmock --template notification_daemon --logfile "$home/calls" & server=$!
for _ in $(seq 100); do
    gdbus introspect --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
        >/dev/null 2>&1 && break
    sleep 0.1
done

start=$(date +%s)
timeout 120 "$exe" --agent
grep -q 'Notify "Brinefold" 0 "" "Brinefold" "Найдено 0,6 ГБ мусора. Откройте программу, чтобы убрать его."' "$home/calls" ||
    { echo "no notification of the scan:"; cat "$home/calls"; exit 1; }
[ ! -e "$former" ] || { echo "the old settings folder is still there:"; ls -la "$former"; exit 1; }
last=$(python3 -c 'import json,sys; print(int(json.load(open(sys.argv[1]))["lastScan"]))' "$home/.config/brinefold/settings.json")
[ "$last" -ge "$start" ] || { echo "lastScan not stored: $last"; exit 1; }

timeout 120 "$exe" --agent  # the scan is not due again for a week
[ "$(grep -c Notify "$home/calls")" = 1 ] || { echo "a second round told again:"; cat "$home/calls"; exit 1; }
echo "2 passed, 0 failed"
