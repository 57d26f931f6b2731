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
