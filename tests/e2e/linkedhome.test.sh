#!/usr/bin/env bash
# A home moved to another disk and linked back (HOME names the link): what the cleaning scan
# finds there is offered without a refusal, counts in its total and really goes to the Trash.
set -euo pipefail
exe="$1/Brinefold.app/Contents/MacOS/brinefold"
base=$(mktemp -d); trap 'rm -rf "$base"' EXIT
mkdir "$base/disk"
ln -s "$base/disk" "$base/home"
home="$base/home"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"
mkdir -p "$home/.cache/someviewer" "$home/.local/share/Trash"
head -c 3000000 /dev/urandom >"$home/.cache/someviewer/blob"

answer() { sed -n "s/^window.__bf && __bf($1, {\"v\":\(.*\)}.v, null)$/\1/p"; }
coproc host { "$exe" --pipe; }
echo '{"id":1,"cmd":"junk"}' >&"${host[1]}"
while read -r line <&"${host[0]}"; do scan=$(answer 1 <<<"$line"); [ -z "$scan" ] || break; done
IFS=$'\t' read -r total why ids < <(python3 -c '
import json, sys
cache = next(c for c in json.loads(sys.argv[1])["cats"] if c["key"] == "cache")
row = next(r for r in cache["sub"] if "someviewer" in r[0])
print(cache["s"], row[5] or "-", ",".join(row[3]), sep="\t")' "$scan")
echo "{\"id\":2,\"cmd\":\"trash\",\"args\":{\"ids\":[\"${ids//,/\",\"}\"]}}" >&"${host[1]}"
while read -r line <&"${host[0]}"; do moved=$(answer 2 <<<"$line"); [ -z "$moved" ] || break; done
exec {host[1]}>&-
wait "$host_PID"
[ "$why" = "-" ] || { echo "the cache was refused: $why"; exit 1; }
awk "BEGIN { exit !($total > 0) }" || { echo "the cache counts nothing"; exit 1; }
case "$moved" in *'"failed":0'*) ;; *) echo "unexpected: $moved"; exit 1 ;; esac
[ ! -e "$home/.cache/someviewer" ] && [ -e "$base/disk/.local/share/Trash/files/someviewer" ] \
    || { echo "the cache did not reach the Trash"; exit 1; }
echo "1 passed, 0 failed"
