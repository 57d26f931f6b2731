#!/usr/bin/env bash
# The removal commands through the stdio host, on a home of its own: its chooser answers as if
# cancelled, so "shred.pick" lists nothing; unknown identifiers change nothing; "shred.run"
# reports each position as a "shred" event; "bin.empty" empties the home trash.
set -euo pipefail
exe="$1/Brinefold.app/Contents/MacOS/brinefold"
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
trash="$home/.local/share/Trash"
mkdir -p "$trash/files/old" "$trash/info"
echo x >"$trash/files/old/x"
printf '[Trash Info]\nPath=%s/old\nDeletionDate=2024-01-01T00:00:00\n' "$home" >"$trash/info/old.trashinfo"

got=$(printf '%s\n' \
    '{"id":1,"cmd":"shred.pick"}' \
    '{"id":2,"cmd":"trash","args":{"ids":["f1","f2"]}}' \
    '{"id":3,"cmd":"undo"}' \
    '{"id":4,"cmd":"shred.run","args":{"ids":["f1","f2"]}}' | "$exe" --pipe | sort)
want=$(sort <<'END'
window.__bf && __bf(1, {"v":[]}.v, null)
window.__bf && __bf(2, {"v":{"op":0,"n":0,"gb":0.0,"failed":0,"why":""}}.v, null)
window.__bf && __bf(3, {"v":{"n":0,"failed":0}}.v, null)
window.__ev && __ev({"v":"shred"}.v, {"v":0}.v)
window.__ev && __ev({"v":"shred"}.v, {"v":1}.v)
window.__bf && __bf(4, {"v":{"n":0,"failed":2,"why":""}}.v, null)
END
)
[ "$got" = "$want" ] || { echo "unexpected:"; echo "$got"; exit 1; }

got=$(echo '{"id":5,"cmd":"bin.empty"}' | "$exe" --pipe)
case "$got" in
    'window.__bf && __bf(5, {"v":{"ok":true,"gb":'*',"why":""}}.v, null)') ;;
    *) echo "unexpected: $got"; exit 1 ;;
esac
[ -z "$(find "$trash/files" "$trash/info" -mindepth 1)" ] || { echo "the trash was not emptied"; exit 1; }
echo "2 passed, 0 failed"
