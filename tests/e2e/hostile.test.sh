#!/usr/bin/env bash
# Files that are not what their names say never stop a view: FIFOs named as a browser's
# databases, a menu entry, the recent-files list, the user folders' list and a user unit, and an
# autostart entry and an extension's manifest that lead to /dev/zero. Each view answers all the
# same; the watchdog and the memory bound fail the test instead of letting it hang or swell.
set -euo pipefail
exe="$1/Brinefold.app/Contents/MacOS/brinefold"
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"

mkdir -p "$home/.mozilla/firefox/p.default" "$home/.config/chromium/Default/Extensions/abcdefghijklmnopabcdefghijklmnop/1.0" \
    "$home/.local/share/applications" "$home/.config/autostart" "$home/.config/systemd/user"
printf '[Profile0]\nName=default\nIsRelative=1\nPath=p.default\nDefault=1\n' >"$home/.mozilla/firefox/profiles.ini"
mkfifo "$home/.mozilla/firefox/p.default/places.sqlite" "$home/.config/chromium/Default/History" \
    "$home/.config/chromium/Default/Web Data" "$home/.local/share/applications/stuck.desktop" \
    "$home/.local/share/recently-used.xbel" "$home/.config/user-dirs.dirs" "$home/.config/systemd/user/stuck.service"
ln -s /dev/zero "$home/.config/autostart/endless.desktop"
ln -s /dev/zero "$home/.config/chromium/Default/Extensions/abcdefghijklmnopabcdefghijklmnop/1.0/manifest.json"

ulimit -v 4000000
failed=0
for cmd in priv apps home junk dl start ext; do
    got=$(echo "{\"id\":1,\"cmd\":\"$cmd\"}" | timeout 120 "$exe" --pipe 2>/dev/null | grep -c '^window.__bf && __bf(1, ' || true)
    [ "$got" = 1 ] || { echo "\"$cmd\" did not answer"; failed=$((failed + 1)); }
done
[ "$failed" = 0 ] || exit 1
echo "7 passed, 0 failed"
