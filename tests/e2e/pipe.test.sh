#!/usr/bin/env bash
# The stdio host answers exactly as the page would receive it, and exits once all is answered.
set -euo pipefail
exe="$1/Brinefold.app/Contents/MacOS/brinefold"
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
export HOME="$home"

got=$(printf '{"id":3,"cmd":"nope"}\n' | "$exe" --pipe)
want='window.__bf && __bf(3, {"v":null}.v, {"v":"unknown"}.v)'
[ "$got" = "$want" ] || { echo "unexpected: $got"; exit 1; }

# Malformed requests and window messages print nothing; the last line may lack its line feed.
got=$(printf 'drag\nlook:light\nreveal:~/x\n[1]\n{"id":"1","cmd":"env"}\n{"id":9,"cmd":"nope"}' | "$exe" --pipe)
want='window.__bf && __bf(9, {"v":null}.v, {"v":"unknown"}.v)'
[ "$got" = "$want" ] || { echo "unexpected: $got"; exit 1; }

[ -z "$("$exe" --pipe </dev/null)" ] || { echo "output without input"; exit 1; }

# Only the window loads the window toolkit, and the picture codecs and the HTTPS client are
# loaded when first needed: the stdio host answering "env" maps none of them.
coproc host { "$exe" --pipe; }
printf '{"id":1,"cmd":"env"}\n' >&"${host[1]}"
read -r _ <&"${host[0]}"
maps=$(cat "/proc/$host_PID/maps")
exec {host[1]}>&-
wait "$host_PID"
if grep -E 'libgtk|libwebkit|libjavascriptcore|libexiv2|libheif|libgdk_pixbuf|libcurl|libcrypto|brinefold-' <<<"$maps"; then
  echo "the stdio host loaded a module or its libraries before they were needed"; exit 1
fi
