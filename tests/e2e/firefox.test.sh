#!/usr/bin/env bash
# Firefox's history cleared inside a profile real Firefox ESR made: Firefox opens the cleared
# database as its own (no "places.sqlite.corrupt", every bookmark kept), and after it browsed
# again, undo adds the cleared history into what it wrote, which it opens again. Firefox runs
# in a network namespace of its own, headless, on local pages: it can reach nothing.
set -euo pipefail
exe="$1/Brinefold.app/Contents/MacOS/brinefold"
if ! command -v firefox-esr >/dev/null || ! command -v sqlite3 >/dev/null || ! unshare -rn true 2>/dev/null; then
  echo "skipped: needs firefox-esr, sqlite3 and a network namespace"; exit 0
fi
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share"
profile="$home/.mozilla/firefox/p1.default"
mkdir -p "$profile" "$home/site"
printf '[Profile0]\nName=default\nIsRelative=1\nPath=p1.default\nDefault=1\n\n[General]\nStartWithLastProfile=1\nVersion=2\n' \
  >"$home/.mozilla/firefox/profiles.ini"
printf 'user_pref("browser.shell.checkDefaultBrowser", false);\nuser_pref("app.update.enabled", false);\n' >"$profile/user.js"
for page in a b; do printf '<!doctype html><title>Page %s</title><p>%s</p>\n' "$page" "$page" >"$home/site/$page.html"; done

browse() {
  unshare -rn timeout 120 firefox-esr --headless --no-remote --profile "$profile" --screenshot "$home/shot.png" \
    "file://$home/site/$1.html" >"$home/firefox.log" 2>&1 || { cat "$home/firefox.log"; exit 1; }
  if ls "$profile" | grep -q corrupt; then echo "Firefox found its database damaged after $2"; exit 1; fi
}
sql() { sqlite3 "$profile/places.sqlite" "$1"; }
check() { [ "$(sql "$1")" = "$2" ] || { echo "$3: $(sql "$1")"; exit 1; }; }

# The stdio host answers in any order: each question waits for its own answer.
coproc host { "$exe" --pipe; }
ask() {
  printf '%s\n' "$2" >&"${host[1]}"
  local line
  while read -r line <&"${host[0]}"; do
    [[ "$line" == *"__bf($1, "* ]] && { printf '%s\n' "$line"; return; }
  done
  echo "no answer to $2"; exit 1
}

browse a "its first start"
bookmarks=$(sql "select count(*) from moz_bookmarks")
check "select count(*) from moz_historyvisits" 1 "visits Firefox made"

ask 1 '{"id":1,"cmd":"priv","args":{}}' >/dev/null
wiped=$(ask 2 '{"id":2,"cmd":"priv.wipe","args":{"keys":["horg.mozilla.firefox"]}}')
[[ "$wiped" == *'"done":["horg.mozilla.firefox"]'* ]] || { echo "not cleared: $wiped"; exit 1; }
ops=$(sed -E 's/.*"ops":\[([0-9,]*)\].*/\1/' <<<"$wiped")
check "select count(*) from moz_historyvisits" 0 "visits after clearing"
check "select count(*) from moz_bookmarks" "$bookmarks" "bookmarks after clearing"
check "pragma integrity_check" ok "integrity after clearing"

browse b "the clearing"
check "select count(*) from moz_bookmarks" "$bookmarks" "bookmarks once Firefox ran on the cleared database"

id=10
for op in $(tr ',' '\n' <<<"$ops" | tac); do
  id=$((id + 1))
  back=$(ask "$id" "{\"id\":$id,\"cmd\":\"undo\",\"args\":{\"op\":$op}}")
  if [[ "$back" != *'"n":1,"failed":0'* || "$back" =~ \"why\":\"[^\"] ]]; then echo "undo $op: $back"; exit 1; fi
done
exec {host[1]}>&-
wait "$host_PID"
check "select group_concat(url, ' ') from (select distinct p.url from moz_historyvisits v join moz_places p on p.id = v.place_id order by p.url)" \
  "file://$home/site/a.html file://$home/site/b.html" "history after undo"
check "select count(*) from moz_bookmarks" "$bookmarks" "bookmarks after undo"
check "pragma integrity_check" ok "integrity after undo"
browse a "the undo"
check "select visit_count from moz_places where url = 'file://$home/site/a.html'" 2 "Firefox counting on after the undo"
