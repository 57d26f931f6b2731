#!/usr/bin/env bash
# The command line on the small demo home: every subcommand in text and in JSON, progress and the
# question on a pseudo-terminal, confirmation answered and refused, exit codes, colour, and the
# manual page and completion written from the same table.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/brinefold-cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$root/scripts/demo-home" "$work/home" --scale small >/dev/null 2>&1

python3 - "$build" "$work/home" <<'PY'
import json, os, pty, re, select, subprocess, sys, time

build, home = sys.argv[1:]
exe = f"{build}/Brinefold.app/Contents/MacOS/brinefold"
env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/.local/share", XDG_CONFIG_HOME=f"{home}/.config",
           XDG_CACHE_HOME=f"{home}/.cache", XDG_STATE_HOME=f"{home}/.local/state",
           XDG_DATA_DIRS=f"{home}-system/share", FLATPAK_SYSTEM_DIR=f"{home}-system/flatpak")
env.pop("NO_COLOR", None)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def run(*args, stdin=subprocess.DEVNULL, extra=None):
    p = subprocess.run([exe, *args], stdin=stdin, capture_output=True, text=True, env=dict(env, **(extra or {})),
                       timeout=300)
    return p.returncode, p.stdout, p.stderr


def tty(*args, answer=None, extra=None):
    """Runs on a pseudo-terminal (standard input, output and error); answers the question once asked."""
    master, slave = pty.openpty()
    p = subprocess.Popen([exe, *args], stdin=slave, stdout=slave, stderr=slave, env=dict(env, **(extra or {})))
    os.close(slave)
    out = b""
    asked = False
    deadline = time.time() + 300
    while time.time() < deadline:
        ready, _, _ = select.select([master], [], [], 1)
        if not ready:
            if p.poll() is not None:
                break
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
        if answer is not None and not asked and "[д/Н]".encode() in out:
            os.write(master, (answer + "\n").encode())
            asked = True
    os.close(master)
    return p.wait(timeout=60), out.decode(errors="replace")


def doc(args, code=0):
    rc, out, err = run(*args, "--json")
    check(rc == code, f"{args} --json: exit {rc}, not {code}: {err}")
    try:
        return json.loads(out)
    except ValueError:
        failures.append(f"{args} --json is not one JSON document: {out[:200]}")
        return None


cache = f"{home}/Library/Caches/fm.wavelet.player"
trash_files = f"{home}/.local/share/Trash/files"

# --- scan: the bridge's own answer, a table aligned by letters, colour only on a terminal --------
scan = doc(["scan"])
keys = [c["key"] for c in scan["cats"]]
check("cache" in keys and "logs" in keys, f"scan categories: {keys}")
check(all(len(r) >= 5 for c in scan["cats"] for r in c.get("sub", [])), "scan rows carry their places")
rc, text, _ = run("scan")
check(rc == 0 and "Кэши приложений" in text and "\033[" not in text, f"scan as text: {rc}")
sizes = re.compile(r"\d[\d,]*\u00a0(ГБ|МБ|КБ)")
rows = [l for l in text.splitlines() if "~/Library/Caches/" in l and sizes.search(l)]
ends = {sizes.search(l).end() for l in rows}
check(len(rows) > 3 and len(ends) == 1, f"the size column of the cache rows ends at one letter: {ends}")
rc, shown = tty("scan")
check("\033[1m" in shown, "a terminal gets colour")
check("проверено мест:" in shown, "a scan on a terminal shows its progress")
_, plain = tty("scan", extra={"NO_COLOR": "1"})
check("\033[1m" not in plain, "NO_COLOR turns colour off")

# --- clean: refused without a terminal, refused when answered no, done when answered yes --------
rc, _, err = run("clean")
check(rc == 1 and "--yes" in err and os.path.exists(cache), f"clean without a terminal: {rc} {err}")
rc, shown = tty("clean", answer="н")
check(rc == 1 and "ничего не тронуто" in shown and os.path.exists(cache), f"clean answered no: {rc}")
rc, _, err = run("clean", "nosuch")
check(rc == 1 and "nosuch" in err, f"clean of what the scan did not find: {rc} {err}")
refused = doc(["clean", "~/Library/Caches/com.harborlight.harbor", "--yes"], code=1)
check(refused and "исключениях" in refused["why"] and os.path.exists(f"{home}/Library/Caches/com.harborlight.harbor"),
      f"a row in the skip list is never touched, even named: {refused}")
rc, shown = tty("clean", answer="д")
check(rc == 0 and "В корзину перемещено" in shown and not os.path.exists(cache), f"clean answered yes: {rc} {shown[-300:]}")
op = int(re.search(r"brinefold undo (\d+)", shown).group(1))
back = doc(["undo", str(op)])
check(back and back["n"] > 0 and os.path.exists(cache), f"undo {op}: {back}")
doc(["undo", str(op)], code=1)

# A category and a place named, with --yes: only those rows go.
moved = doc(["clean", "logs", "~/Library/Caches/fm.wavelet.player", "--yes"])
check(moved and moved["n"] > 1 and not os.path.exists(cache), f"clean logs and one place: {moved}")
check(os.path.exists(f"{home}/Library/Caches/net.driftwood.browser"), "a cache not named stays")
rc, text, _ = run("undo")
check(rc == 0 and "Возвращено на место" in text and os.path.exists(cache), f"undo without a number takes the latest: {text}")

# --- trash: size, emptying refused without a terminal, done with --yes, then nothing to do --------
size = doc(["trash"])
check(size and size["known"] and size["n"] > 0, f"trash: {size}")
rc, _, _ = run("trash", "--empty")
check(rc == 1 and os.listdir(trash_files), "emptying without a terminal is refused")
emptied = doc(["trash", "--empty", "--yes"])
check(emptied and emptied["ok"] and not os.listdir(trash_files), f"trash --empty --yes: {emptied}")
rc, text, _ = run("trash", "--empty", "--yes")
check(rc == 1 and "пуста" in text, "an empty Trash is nothing to do")

# --- the listings, in both forms ----------------------------------------------------------------
big = doc(["big"])
check(big and big["rows"] and {"n", "s", "p"} <= set(big["rows"][0]), "big --json")
rc, text, _ = run("big")
check(rc == 0 and "home-backup.tar" in text, "big as text")
# Progress of the comparison is told every 20 sizes: enough pairs of copies, each of its own size.
os.makedirs(f"{home}/Documents/Pairs")
for i in range(24):
    data = os.urandom(1_000_001 + i * 4096)
    for name in ("a", "b"):
        with open(f"{home}/Documents/Pairs/{name}{i}.bin", "wb") as f:
            f.write(data)
dup = doc(["dup"])
check(dup and any(len(s["places"]) > 1 for s in dup), "dup --json")
rc, shown = tty("dup")
check(rc == 0 and "копии" in shown and re.search(r"\] \d+ из \d+", shown), f"dup on a terminal: a bar with counts")
dl = doc(["downloads"])
check(dl and dl[0]["items"], "downloads --json")
check(run("downloads")[0] == 0, "downloads as text")
apps = doc(["apps"])
check(apps and any(a["name"] == "Wavelet" for a in apps), "apps --json")
rc, text, _ = run("apps")
check(rc == 0 and "Чернильница" in text, "apps as text")
start = doc(["startup"])
item = next(i for i in start["items"] if i["on"] == 1 and i["id"].startswith("autostart/"))
check(doc(["startup", item["id"], "off"]) == {"ok": True}, "startup ID off")
check(next(i for i in doc(["startup"])["items"] if i["id"] == item["id"])["on"] == 0, "switched off")
rc, text, _ = run("startup", item["id"], "on")
check(rc == 0 and "Включено" in text, f"startup ID on: {text}")
check(run("startup", item["id"], "maybe")[0] == 2, "startup with neither on nor off")
mon = doc(["monitor"])
check(mon and {"cpu", "ram", "procs"} <= set(mon), "monitor --json")
rc, text, _ = run("monitor")
check(rc == 0 and "Процессор" in text, "monitor as text")
watch = subprocess.Popen([exe, "monitor", "--watch", "--json"], stdout=subprocess.PIPE, text=True, env=env)
lines = [watch.stdout.readline(), watch.stdout.readline()]
watch.terminate()
watch.wait()
check(all(json.loads(l)["ram"] > 0 for l in lines), "monitor --watch --json: one sample a line")
report = doc(["doctor"])
check(report and report["ok"] and any("Правила защиты" in l for l in report["lines"]), "doctor --json")
check(run("doctor")[0] == 0, "doctor as text")

# --- uninstall: refused without a terminal, done with --yes, put back by undo ---------------------
wavelet = f"{home}/Applications/Wavelet.app"
rc, _, _ = run("uninstall", "wavelet")
check(rc == 1 and os.path.exists(wavelet), "uninstall without a terminal is refused")
gone = doc(["uninstall", "wavelet", "--yes"])
check(gone and gone["trash"]["n"] > 0 and not os.path.exists(wavelet), f"uninstall --yes: {gone}")
check(run("undo")[0] == 0 and os.path.exists(wavelet), "undo brings the program back")
rc, _, err = run("uninstall", "nosuch")
check(rc == 1 and "nosuch" in err, "uninstall of a program not installed")

# --- bad usage, help ------------------------------------------------------------------------------
for args in (["nosuch"], ["scan", "--nosuch"], ["undo", "abc"], ["uninstall"], ["big", "extra"]):
    check(run(*args)[0] == 2, f"{args} is bad usage")
rc, text, _ = run("--help")
subs = re.findall(r"^  (\w+)  ", text, re.M)
check(rc == 0 and len(subs) >= 12, f"--help lists the subcommands: {subs}")
for sub in subs:
    rc, text, _ = run(sub, "--help")
    check(rc == 0 and text.startswith("Использование: brinefold " + sub), f"{sub} --help")

# --- the manual page and completion: written at build time from the same table --------------------
written = f"{build}/desktop"
page = open(f"{written}/brinefold.1").read()
completions = {name: open(f"{written}/{name}").read() for name in ("brinefold.bash", "_brinefold", "brinefold.fish")}
for sub in subs:
    check(f"brinefold {sub}" in page, f"the manual page names {sub}")
    for name, script in completions.items():
        check(re.search(rf"\b{sub}\b", script), f"{name} completes {sub}")
check(completions["brinefold.bash"] == run("--completion", "bash")[1], "the built bash completion is the program's own")
check(run("--completion", "tcsh")[0] == 2, "an unknown shell is bad usage")
shown = subprocess.run(["man", "--warnings", "-l", f"{written}/brinefold.1"], capture_output=True, text=True,
                       env=dict(env, MANWIDTH="80", LC_ALL="C.UTF-8"))
check(shown.returncode == 0 and "КОДЫ ВОЗВРАТА" in shown.stdout and "ENGLISH" in shown.stdout and not shown.stderr,
      f"man -l renders the page: {shown.stderr[:300]}")
for shell, name in (("bash", "brinefold.bash"), ("zsh", "_brinefold"), ("fish", "brinefold.fish")):
    if subprocess.run(["sh", "-c", f"command -v {shell}"], capture_output=True).returncode == 0:
        checked = subprocess.run([shell, "-n", f"{written}/{name}"], capture_output=True, text=True)
        check(checked.returncode == 0, f"{shell} -n {name}: {checked.stderr}")
completed = subprocess.run(["bash", "-c", f"source {written}/brinefold.bash; COMP_WORDS=(brinefold trash --e); "
                            "COMP_CWORD=2; _brinefold; echo ${COMPREPLY[@]}"], capture_output=True, text=True)
check(completed.stdout.strip() == "--empty", f"bash completes trash --e: {completed.stdout}")

# The modes without a subcommand still work.
rc, text, _ = run("--selftest", "x")
check(rc == 0 and "самопроверка" in text, "--selftest")

if failures:
    print("\n".join(failures), file=sys.stderr)
    sys.exit(1)
print("command line: every subcommand in both forms, confirmation, progress, exit codes, manual and completion")
PY
