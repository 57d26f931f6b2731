#!/usr/bin/env bash
# The real window under a virtual display, on a fresh small demo home: the end-to-end check
# (--e2e) trashes and brings back its scratch folder through the page, and capture mode
# (--shots) leaves a picture of every view, the page's log and the "done" mark.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
exe="$build/Brinefold.app/Contents/MacOS/brinefold"
work=$(mktemp -d "${TMPDIR:-/tmp}/brinefold-window.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$root/scripts/demo-home" "$work/home" --scale small >/dev/null 2>&1

# The demo applications' update answers on loopback: every fetch goes there, and the capture of
# the updates view shows real offers.
/usr/bin/python3 "$root/tests/fixtures/https-serve" "$root/tests/fixtures/updates" "$work/requests.log" >"$work/port" &
server=$!
trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done

# Everything the program and WebKit keep goes into the demo home or the scratch folder.
window() {
  HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state" GSETTINGS_BACKEND=memory \
  BRINEFOLD_FETCH_VIA="127.0.0.1:$(cat "$work/port")" BRINEFOLD_FETCH_CA="$root/tests/fixtures/tls/ca.pem" \
    timeout 600 xvfb-run -a "$exe" "$@" >"$work/out.txt" 2>&1 || { cat "$work/out.txt"; return 1; }
}

window --e2e "$work/proof.json"
python3 - "$work/proof.json" "$work/home" <<'CHECK'
import json, os, sys

record = json.load(open(sys.argv[1]))
home = sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


order = ["env", "proof.make", "proof.there", "trash", "proof.there", "undo", "proof.there", "trash",
         "apps", "apps.parts", "home", "dev", "proof.end"]
calls = record.get("calls", [])
check("error" not in record, "the check did not run: %s" % record.get("error"))
check([c["cmd"] for c in calls] == order, "calls: %s" % [c["cmd"] for c in calls])
for c in calls:
    check(not c.get("lost") and ("value" in c or "error" in c), "%s got no answer" % c["cmd"])
    check("error" not in c, "%s failed: %s" % (c["cmd"], c.get("error")))

if check(len(calls) == len(order), "%d calls" % len(calls)) and not failures:
    env, made, before, trash, gone, undo, back, bad, apps, parts, figures, dev, end = calls
    check(made["value"]["id"].startswith("f"), "proof.make registered nothing: %s" % made)
    check(before["value"] is True, "the proof folder was not made")
    check(trash["value"]["n"] == 1 and trash["value"]["op"] > 0 and trash["value"]["failed"] == 0,
          "the proof folder was not trashed: %s" % trash["value"])
    check(gone["value"] is False, "the proof folder is still in place after trash")
    check(undo["args"]["op"] == trash["value"]["op"], "undo asked for another deed")
    check(undo["value"] == {"n": 1, "failed": 0}, "undo did not bring it back: %s" % undo["value"])
    check(back["value"] is True, "the proof folder is not back after undo")
    check(bad["value"] == {"op": 0, "n": 0, "gb": 0, "failed": 0, "why": ""},
          "invalid identifiers: %s" % bad["value"])
    check(isinstance(apps["value"], list) and apps["value"], "no applications on the demo home")
    check(isinstance(parts["value"], list) and parts["value"], "no parts for %s" % parts["args"])
    check(isinstance(figures["value"], dict), "home answered %s" % figures["value"])
    check(isinstance(dev["value"], list) and dev["value"], "no developer caches on the demo home")
    check(end["value"] is True, "proof.end left the folder")
check(not os.path.exists(os.path.join(home, ".cache/com.thornquillow.brinefold.selftest")),
      "the proof folder outlived the check")

for f in failures:
    print("window --e2e:", f)
sys.exit(1 if failures else 0)
CHECK

window --shots "$work/shots"
python3 - "$work/shots" <<'CHECK'
import json, os, sys

shots = sys.argv[1]
views = ["home", "clean", "map", "big", "dup", "photo", "dl", "msg", "dvc", "apps",
         "upd", "start", "ext", "dev", "mon", "health", "maint", "priv", "shred", "set"]
failures = []
for v in views:
    png = os.path.join(shots, v + ".png")
    if not os.path.isfile(png) or os.path.getsize(png) == 0:
        failures.append("no picture of %s" % v)
        continue
    with open(png, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[16:24] != (1180).to_bytes(4, "big") + (760).to_bytes(4, "big"):
        failures.append("%s.png is not a 1180 x 760 PNG" % v)
try:
    if not isinstance(json.load(open(os.path.join(shots, "log.json"))), list):
        failures.append("log.json is not a list")
except (OSError, ValueError) as e:
    failures.append("log.json: %s" % e)
if not os.path.isfile(os.path.join(shots, "done")):
    failures.append("no done mark")
asked = open(os.path.join(os.path.dirname(shots), "requests.log")).read() if os.path.isfile(
    os.path.join(os.path.dirname(shots), "requests.log")) else ""
if "itunes.apple.com /lookup?" not in asked:
    failures.append("the updates view asked the store nothing")
for f in failures:
    print("window --shots:", f)
sys.exit(1 if failures else 0)
CHECK

# The window as a person meets it on a desktop (the portal a stand-in on a private session bus,
# GTK's own settings in the home's settings.ini): a header bar of its own (GTK asks for no frame
# then), the class the desktop entry names, its icon, and the page and the header bar in the look
# the desktop prefers: the portal's, else GTK's.
cat >"$work/desktop.sh" <<'DESKTOP'
#!/usr/bin/env bash
set -u
mock=
if [ "$SCHEME" != none ]; then
  /usr/bin/python3 -m dbusmock --template "$ROOT/tests/fixtures/dbus/portal_settings.py" -p "{\"color-scheme\": $SCHEME}" >/dev/null 2>&1 &
  mock=$!
  for _ in $(seq 100); do
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner \
      org.freedesktop.portal.Desktop 2>/dev/null | grep -q true && break
    sleep 0.1
  done
fi
"$EXE" >"$WORK/out.txt" 2>&1 &
program=$!
for _ in $(seq 300); do
  xwininfo -root -children 2>/dev/null | grep -q '"Brinefold"' && break
  sleep 0.1
done
sleep 5  # the page draws
id=$(xwininfo -root -children | awk '/"Brinefold"/ {print $1; exit}')
xprop -id "$id" WM_CLASS _MOTIF_WM_HINTS _NET_WM_ICON | cut -c1-120 >"$WORK/props.txt"
xwininfo -id "$id" >"$WORK/geometry.txt"
import -window root "$WORK/screen.png"
kill "$program" $mock
wait "$program" 2>/dev/null
DESKTOP

# The brightness (0-255) of one point of the screen.
bright() { convert "$work/screen.png" -crop "1x1+$1+$2" -colorspace Gray -format '%[fx:int(255*u)]' info:; }

# One desktop: the portal's color-scheme (or none), GTK's prefer-dark (or none), the look wanted.
desktop() {
  local scheme=$1 gtk=$2 want=$3 what="portal $1, GTK $2"
  rm -f "$work/props.txt" "$work/geometry.txt" "$work/screen.png" "$work/home/.config/gtk-3.0/settings.ini"
  if [ "$gtk" != none ]; then
    mkdir -p "$work/home/.config/gtk-3.0"
    printf '[Settings]\ngtk-application-prefer-dark-theme=%s\n' "$gtk" >"$work/home/.config/gtk-3.0/settings.ini"
  fi
  HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state" GSETTINGS_BACKEND=memory \
  BRINEFOLD_FETCH_VIA="127.0.0.1:$(cat "$work/port")" BRINEFOLD_FETCH_CA="$root/tests/fixtures/tls/ca.pem" \
  ROOT="$root" EXE="$exe" WORK="$work" SCHEME="$scheme" \
    timeout 120 xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- bash "$work/desktop.sh" >/dev/null 2>&1 || true
  local class x y h bar page
  class=$(sed -n 's/^StartupWMClass=//p' "$root/desktop/com.thornquillow.brinefold.desktop")
  grep -q "^WM_CLASS(STRING) = \"$class\", \"$class\"$" "$work/props.txt" ||
    failures+=("$what: the window's class is not the desktop entry's $class: $(grep WM_CLASS "$work/props.txt")")
  grep -q '^_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0,' "$work/props.txt" ||
    failures+=("$what: the window asks the desktop for a frame: it has no header bar of its own")
  grep -q '^_NET_WM_ICON(CARDINAL) = ' "$work/props.txt" || failures+=("$what: the window has no icon")
  x=$(awk '/Absolute upper-left X/ {print $NF}' "$work/geometry.txt")
  y=$(awk '/Absolute upper-left Y/ {print $NF}' "$work/geometry.txt")
  h=$(awk '/Height:/ {print $NF}' "$work/geometry.txt")
  if [ -z "$x" ]; then
    failures+=("$what: no window: $(cat "$work/out.txt")")
    return
  fi
  bar=$(bright $((x + 60)) $((y + 20)))
  page=$(bright $((x + 10)) $((y + h - 10)))
  if [ "$want" = dark ]; then
    [ "$bar" -lt 100 ] && [ "$page" -lt 40 ] || failures+=("$what: not dark: header bar $bar, page $page")
  else
    [ "$bar" -gt 180 ] && [ "$page" -gt 200 ] || failures+=("$what: not light: header bar $bar, page $page")
  fi
}

failures=()
desktop 1 none dark
desktop none 1 dark
desktop 2 1 light
desktop none none light
for f in "${failures[@]}"; do echo "window on the desktop: $f"; done
[ ${#failures[@]} -eq 0 ]
