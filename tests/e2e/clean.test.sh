#!/usr/bin/env bash
# One cleaning cycle as the page runs it, through the stdio host on a home of its own: "junk"
# finds a cache, "trash" with the rows' identifiers moves it to the Trash, "undo" brings it back.
set -euo pipefail
exe="$1/Brinefold.app/Contents/MacOS/brinefold"
home=$(mktemp -d)
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"

cache="$home/Library/Caches/com.example.quillreader"
mkdir -p "$cache/db"
fallocate -l 3000000 "$cache/db/blob"

coproc host { "$exe" --pipe; }
trap 'kill "$host_PID" 2>/dev/null || true; rm -rf "$home"' EXIT

# Sends one request and prints the value of its answer; events before it go to events.txt.
ask() {
    local id=$1 request=$2 line
    echo "$request" >&"${host[1]}"
    while IFS= read -r -t 60 line <&"${host[0]}"; do
        case "$line" in
            "window.__bf && __bf($id, "*) python3 -c 'import json, sys
line = sys.argv[1]
print(json.dumps(json.loads(line[line.index(", ") + 2:line.rindex(".v, null)")])["v"]))' "$line"; return;;
            *) echo "$line" >>"$home/events.txt";;
        esac
    done
    echo "no answer to $request" >&2
    exit 1
}
field() { python3 -c "import json, sys; print(json.dumps(eval('json.loads(sys.argv[1])' + sys.argv[2])))" "$1" "$2"; }
expect() { [ "$1" = "$2" ] || { echo "expected $2, got $1 ($3)" >&2; exit 1; }; }

found=$(ask 1 '{"id":1,"cmd":"junk"}')
expect "$(field "$found" '["cats"][0]["key"]')" '"cache"' "$found"
expect "$(field "$found" '["cats"][0]["sub"][0][0]')" '"Quillreader"' "$found"
grep -qF 'window.__ev && __ev({"v":"found"}.v, {"v":["~/Library/Caches",' "$home/events.txt" || { echo "no progress" >&2; exit 1; }
ids=$(field "$found" '["cats"][0]["sub"][0][3]')

moved=$(ask 2 "{\"id\":2,\"cmd\":\"trash\",\"args\":{\"ids\":$ids}}")
expect "$(field "$moved" '["n"]')" 1 "$moved"
expect "$(field "$moved" '["failed"]')" 0 "$moved"
[ ! -e "$cache" ] || { echo "the cache is still in place" >&2; exit 1; }
[ -e "$XDG_DATA_HOME/Trash/files/com.example.quillreader/db/blob" ] || { echo "the cache is not in the Trash" >&2; exit 1; }
op=$(field "$moved" '["op"]')

back=$(ask 3 "{\"id\":3,\"cmd\":\"undo\",\"args\":{\"op\":$op}}")
expect "$back" '{"n": 1, "failed": 0}' "undo"
[ "$(stat -c %b "$cache/db/blob")" -gt 0 ] || { echo "the cache did not come back whole" >&2; exit 1; }

# A second undo of the same deed finds nothing left to do.
again=$(ask 4 "{\"id\":4,\"cmd\":\"undo\",\"args\":{\"op\":$op}}")
expect "$again" '{"n": 0, "failed": 0}' "second undo"
