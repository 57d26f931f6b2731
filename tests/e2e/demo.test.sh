#!/usr/bin/env bash
# Builds the small demo home and asks the program about it through the stdio host: every
# category, row kind and label of "apps", "apps.parts", "junk", "env", "home", "dev", "msg" and
# "dvc" must show up, and nothing that must be left alone may.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
exe="$build/Brinefold.app/Contents/MacOS/brinefold"
work=$(mktemp -d "${TMPDIR:-/tmp}/brinefold-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

started=$(date +%s%N)
"$root/scripts/demo-home" "$work/home" --scale small 2>/dev/null
took=$(( ($(date +%s%N) - started) / 1000000 ))
echo "demo-home small: built in $took ms, $(find "$work/home" | wc -l) entries," \
  "$(du -s --block-size=1M "$work/home" | cut -f1) MB on disk"

python3 - "$exe" "$work/home" "$build/Brinefold.app/Contents/Info.plist" <<'EOF'
import json, os, plistlib, pwd, queue, subprocess, sys, threading

exe, home, info = sys.argv[1:]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


# --- The stdio host: one request a line in, one answer or event script a line out ----------

class Pipe:
    def __init__(self):
        # The machine's own programs stay out: its data folders and Flatpaks are not the demo's.
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/.local/share",
                   XDG_CONFIG_HOME=f"{home}/.config", XDG_CACHE_HOME=f"{home}/.cache",
                   XDG_STATE_HOME=f"{home}/.local/state", XDG_DATA_DIRS=f"{home}-system/share",
                   FLATPAK_SYSTEM_DIR=f"{home}-system/flatpak")
        self.proc = subprocess.Popen([exe, "--pipe"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, text=True, encoding="utf-8")
        self.lines = queue.Queue()
        self.events = []
        self.answers = {}
        self.next = 0
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def ask(self, cmd, **args):
        self.next += 1
        self.proc.stdin.write(json.dumps({"id": self.next, "cmd": cmd, "args": args}) + "\n")
        self.proc.stdin.flush()
        while self.next not in self.answers:
            self.take(self.lines.get(timeout=300))
        return self.answers.pop(self.next)

    def close(self):
        self.proc.stdin.close()
        for line in iter(lambda: self.lines.get(timeout=300), None):
            self.take(line)
        return self.proc.wait(timeout=60)

    def take(self, line):
        if line is None:
            raise SystemExit("the program ended before answering")
        decode = json.JSONDecoder().raw_decode
        if line.startswith("window.__bf && __bf("):
            number, rest = line[len("window.__bf && __bf("):].split(", ", 1)
            value, end = decode(rest)
            rest = rest[end:]
            check(rest.startswith(".v, "), f"answer script shape: {line[:120]}")
            error = None if rest[4:] == "null)" else decode(rest[4:])[0]["v"]
            self.answers[int(number)] = (value["v"], error)
        elif line.startswith("window.__ev && __ev("):
            name, end = decode(line[len("window.__ev && __ev("):])
            rest = line[len("window.__ev && __ev(") + end:]
            self.events.append((name["v"], decode(rest[len(".v, "):])[0]["v"]))
        else:
            check(False, f"unexpected output line after request {self.next}: {line[:120]!r}")


def answered(cmd, answer):
    print(f"checking: {cmd}")
    return check(answer[1] is None, f"{cmd}: error {answer[1]!r}")


def number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


TINTS = {"#3b82f6", "#f97316", "#eab308", "#fb923c", "#475569", "#a855f7", "#22c55e", "#ef4444",
         "#6366f1", "#14b8a6", "#d6447a", "#52525b"}

# --- What the demo home holds (scripts/demo-home) -------------------------------------------

# name: (bundle identifier, version, last-use wording, old, folder)
APPS = {
    "Driftwood": ("net.driftwood.browser", "4.2.1", "сегодня", False, ""),
    "Quillpad": ("com.quillpad.mac", "2.3", "вчера", False, ""),
    "Тетрадь": ("ru.tetrad.app", "1.3", "3 дня назад", False, ""),
    "ReelCast": ("org.reelcast.ReelCast", "3.0.2", "11 дней назад", False, ""),
    "Wavelet": ("fm.wavelet.player", "1.9.0", "21 день назад", False, ""),
    "Keynote": ("com.apple.iWork.Keynote", "13.1", "1 мес. назад", False, ""),
    "Pixel Fiddle": ("", "0.9", "5 мес. назад", False, ""),
    "Tessera": ("Tessera", "1.0", "не открывалась 6 мес.", True, ""),
    "Zap": ("com.zapgames.zap", "2.1", "не открывалась 13 мес.", True, ""),
    '<Tags> & "Quotes"': ("com.tagsmith.quotes", "1.4", "не открывалась 1 год", True, ""),
    "Meetly": ("us.meetly.xos", "5.17.1", "не открывалась 2 года", True, ""),
    "Lantern": ("org.lantern.Lantern", "2.0.1", "не открывалась 3 года", True, "Utilities/"),
    "Gridiron Classic": ("com.gridiron.classic", "", "не открывалась 5 лет", True, ""),
    "Clipper": ("io.clipper.Clipper", "1.2", "нет данных о запуске", False, ""),
    "Telegram": ("ru.keepcoder.Telegram", "10.9.1", "сегодня", False, ""),
}

# The Linux corner: name: (identifier, version, the program's own path, how it is removed)
DESKTOP = {
    "Чернильница": ("inkwell", "", "/.local/opt/Inkwell", ""),
    "Tidewatch": ("appimagekit-tidewatch", "1.8", "/AppImages/Tidewatch-1.8.AppImage", ""),
    "Фонарь": ("org.demo.Lanternfish", "", "/.local/share/flatpak/app/org.demo.Lanternfish", "flatpak"),
}

L = "~/Library/"
PARTS = {
    "Чернильница": [
        ("../.local/share/applications/inkwell.desktop", "ярлык в меню"),
        ("../.config/inkwell", "данные и настройки"),
        ("../.local/share/inkwell", "данные и настройки"),
        ("../.local/state/inkwell", "логи"),
    ],
    "Tidewatch": [
        ("../.local/share/applications/appimagekit-tidewatch.desktop", "ярлык в меню"),
        ("../.config/Tidewatch", "данные и настройки"),
    ],
    "Фонарь": [("../.var/app/org.demo.Lanternfish", "песочница")],
    "Driftwood": [
        ("Application Support/net.driftwood.browser", "данные и настройки"),
        ("Caches/net.driftwood.browser", "кэш"),
        ("Saved Application State/net.driftwood.browser.savedState", "состояние окон"),
        ("HTTPStorages/net.driftwood.browser", "сетевой кэш"),
        ("HTTPStorages/net.driftwood.browser.binarycookies", "файлы cookie"),
        ("WebKit/net.driftwood.browser", "данные веб-страниц"),
        ("Logs/net.driftwood.browser", "логи"),
        ("Preferences/net.driftwood.browser.plist", "файл настроек"),
        ("Application Support/Driftwood", "данные и настройки"),
        ("Caches/Driftwood", "кэш"),
        ("Logs/Driftwood", "логи"),
        ("LaunchAgents/net.driftwood.browser.update.plist", "запуск при входе"),
    ],
    "Quillpad": [
        ("Caches/com.quillpad.mac", "кэш"),
        ("Containers/com.quillpad.mac", "песочница"),
        ("Application Scripts/com.quillpad.mac", "сценарии"),
        ("Group Containers/7QX2K4M9A1.com.quillpad.mac", "общие данные"),
        ("Group Containers/group.com.quillpad.mac", "общие данные"),
    ],
    "Тетрадь": [
        ("Caches/ru.tetrad.app", "кэш"),
        ("Preferences/ru.tetrad.app.plist", "файл настроек"),
        ("Application Support/Тетрадь", "данные и настройки"),
    ],
    "ReelCast": [
        ("Caches/org.reelcast.ReelCast", "кэш"),
        ("WebKit/org.reelcast.ReelCast", "данные веб-страниц"),
        ("Logs/org.reelcast.ReelCast", "логи"),
        ("Preferences/org.reelcast.ReelCast.plist", "файл настроек"),
        ("Application Support/ReelCast", "данные и настройки"),
    ],
    "Wavelet": [
        ("Caches/fm.wavelet.player", "кэш"),
        ("HTTPStorages/fm.wavelet.player", "сетевой кэш"),
        ("Cookies/fm.wavelet.player.binarycookies", "файлы cookie"),
        ("Preferences/fm.wavelet.player.plist", "файл настроек"),
        ("Application Support/Wavelet", "данные и настройки"),
        ("Logs/Wavelet", "логи"),
    ],
    # The system's own applications never have their settings file offered.
    "Keynote": [
        ("Containers/com.apple.iWork.Keynote", "песочница"),
        ("Application Scripts/com.apple.iWork.Keynote", "сценарии"),
    ],
    "Pixel Fiddle": [  # no identifier: found by name only
        ("Application Support/Pixel Fiddle", "данные и настройки"),
        ("Caches/Pixel Fiddle", "кэш"),
        ("Logs/Pixel Fiddle", "логи"),
    ],
    "Tessera": [("Application Support/Tessera", "данные и настройки")],  # identifier = name
    "Zap": [  # a three-letter name finds nothing by name
        ("Application Support/com.zapgames.zap", "данные и настройки"),
        ("Preferences/com.zapgames.zap.plist", "файл настроек"),
    ],
    '<Tags> & "Quotes"': [("Preferences/com.tagsmith.quotes.plist", "файл настроек")],
    "Meetly": [
        ("Application Support/us.meetly.xos", "данные и настройки"),
        ("Caches/us.meetly.xos", "кэш"),
        ("Preferences/us.meetly.xos.plist", "файл настроек"),
        ("Logs/Meetly", "логи"),
        ("LaunchAgents/us.meetly.xos.plist", "запуск при входе"),
    ],
    "Lantern": [("Preferences/org.lantern.Lantern.plist", "файл настроек")],
    "Gridiron Classic": [("Caches/com.gridiron.classic", "кэш")],
    "Clipper": [("Preferences/io.clipper.Clipper.plist", "файл настроек")],
    "Telegram": [("Group Containers/6N38VWS5BX.ru.keepcoder.Telegram", "общие данные")],
}

# Cache rows, largest first: nine shown, the last four in the summary row.
CACHES_SHOWN = ["Wavelet", "Harbor", "~/.cache/tessera", "ReelCast", "<img src=x onerror=alert(1)>", "Meetly",
                "GameTrail", 'Заметки "Черновик"', "Desktop"]
LOGS = {"JetBrains", "GameTrail", "CrashReporter", "install.log", "fsck_apfs.log",
        "com.apple.xpc.launchd", "Wavelet", "meetly-installer.log", "DiagnosticReports",
        "net.driftwood.browser", "Driftwood", "org.reelcast.ReelCast", "Pixel Fiddle", "Meetly",
        "~/.xsession-errors", "~/.xsession-errors.old", "~/.local/share/xorg/Xorg.0.log",
        "~/.local/state/reelcast/player.log", "~/.local/state/inkwell/session.log"}
PARTIAL = {"Driftwood-4.3.dmg.crdownload", "Лекция 5 - запись.mp4.part", "DATASET-2023.CSV.PART",
           "Отчёт.pdf.download", "podcast-episode-41.mp3.opdownload", "mirror-list.txt.partial"}
INSTALLERS = {"Driftwood 4.2.1.dmg", "Quillpad-2.3.pkg", "Тетрадь 1.3.dmg", "driftwood_4.2.1_amd64.deb",
              "Tessera-1.0-x86_64.AppImage", "quillpad_23.snap"}
DEVELOPER = {"Xcode DerivedData", "Поддержка устройств iOS", "Homebrew", "npm", "pip"}
BACKUPS = [("iPhone Ани", 1, "самая свежая копия", 0), ("iPhone Ани", 0, "есть копия новее", 0),
           ("iPad", 1, "самая свежая копия", 1), ("Устройство", 1, "самая свежая копия", 0)]
FIRMWARE = ["iPhone14,5_17.4.1_21E236_Restore.ipsw", "iPad13,4_17.3_21D50_Restore.ipsw"]


# --- The checks --------------------------------------------------------------------------------

def row_shape(where, row):
    """[label, GB, chosen, ids, where it lies, why it is held, when it last changed] and, for a row
    of several items, those items; only a row not held is chosen, and of ~/.cache only what is
    known as a cache (an unknown folder keeps its tilde label)."""
    return check(isinstance(row, list) and len(row) in (7, 8) and isinstance(row[0], str)
                 and number(row[1]) and row[1] >= 0 and isinstance(row[3], list)
                 and row[3] and all(isinstance(i, str) for i in row[3])
                 and isinstance(row[4], str) and isinstance(row[5], str) and number(row[6])
                 and (len(row) == 7 or isinstance(row[7], list))
                 and row[2] == (0 if row[5] or row[0].startswith("~/.cache/") else 1), f"{where}: row {row}")


def summarised(where, rows, keep, count):
    """count finds as rows: the largest `keep` first, then one "ещё N" row carrying the rest."""
    for row in rows:
        row_shape(where, row)
    shown, rest = rows[:keep], rows[keep:]
    check([r[1] for r in shown] == sorted((r[1] for r in shown), reverse=True), f"{where}: not largest first")
    check(all(len(r[3]) == 1 for r in shown), f"{where}: ordinary rows carry one identifier each")
    more = count - keep
    check(len(rest) == 1 and rest[0][0] == f"ещё {more}" and len(rest[0][3]) == more
          and rest[0][3] == sorted(rest[0][3]), f"{where}: summary row {rest}")
    return [r[0] for r in shown]


def check_env(pipe):
    env, _ = answer = pipe.ask("env")
    if not answered("env", answer):
        return
    version = plistlib.load(open(info, "rb")).get("CFBundleShortVersionString", "")
    check(list(env) == ["fda", "limited", "ver", "build", "user", "prefs", "skip", "last", "shots", "guarded",
                       "updates", "links"],
          f"env: keys {list(env)}")
    check(env.get("fda") is True and env.get("limited") is False and env.get("shots") is False,
          f"env: switches {env}")
    check(env.get("ver") == version, f"env: ver {env.get('ver')!r}, bundle says {version!r}")
    check(isinstance(env.get("build"), int), f"env: build {env.get('build')!r}")
    check(env.get("user") == pwd.getpwuid(os.getuid()).pw_name, f"env: user {env.get('user')!r}")
    check(env.get("prefs") == {"login": 0, "sched": 0, "notify": 1, "low": 0, "ask": 1, "auto": 1, "journal": 0},
          f"env: prefs {env.get('prefs')}")
    check(env.get("skip") == ["~/Documents/Архив", "~/Library/Caches/com.harborlight.harbor"],
          f"env: skip {env.get('skip')}")
    check(env.get("last") == 0, f"env: last {env.get('last')}")


def check_home(pipe):
    figures, _ = answer = pipe.ask("home")
    if not answered("home", answer):
        return None
    check(list(figures) == ["total", "free", "disk", "apps", "docs", "media", "known", "old",
                            "oldApps", "unseen", "jobs", "bin", "binKnown"], f"home: keys {list(figures)}")
    check(figures["total"] > 0 and 0 < figures["free"] <= figures["total"] and figures["disk"],
          f"home: disk {figures}")
    old = {name[0] for name, facts in APPS.items() if facts[3]}
    check(figures["old"] == len([a for a in APPS.values() if a[3]]), f"home: old {figures['old']}")
    check(len(figures["oldApps"]) == 5 and all(len(b) == 2 and b[0] in old and b[1] in TINTS
                                               for b in figures["oldApps"]),
          f"home: oldApps {figures['oldApps']}")
    # The services are what the startup view lists as starting by themselves; launch-agent lists
    # count only where launchd runs.
    start, _ = pipe.ask("start")
    starting = [r for r in (start or {}).get("items", []) if r.get("on") == 1]
    check(figures["jobs"] == len(starting), f"home: jobs {figures['jobs']}, startup items on {len(starting)}")
    check(figures["bin"] > 0.001 and figures["binKnown"] is True, f"home: bin {figures}")
    return figures


def check_apps(pipe):
    rows, _ = answer = pipe.ask("apps")
    if not answered("apps", answer):
        return {}
    names = [r.get("name") for r in rows]
    check(sorted(names) == sorted([*APPS, *DESKTOP]), f"apps: listed {names}")
    check([r["gb"] for r in rows] == sorted((r["gb"] for r in rows), reverse=True), "apps: not largest first")
    check(len({r["id"] for r in rows}) == len(rows), "apps: identifiers repeat")
    for r in rows:
        if r.get("name") in DESKTOP:
            ident, ver, where, via = DESKTOP[r["name"]]
            got = (r["bundle"], r["ver"], r["path"], r["via"], list(r)[-3:])
            want = (ident, ver, home + where, via, ["via", "lock", "icon"])
            check(got == want and r["gb"] > 0, f"apps: {r['name']} is {got}, expected {want}")
        if r.get("name") not in APPS:
            continue
        bundle, ver, when, old, folder = APPS[r["name"]]
        check(list(r) == ["id", "name", "gb", "when", "tint", "old", "t", "ver", "bundle", "path", "letter"],
              f"apps: keys {list(r)}")
        got = (r["bundle"], r["ver"], r["when"], r["old"], r["path"], r["letter"])
        want = (bundle, ver, when, old, f"{home}/Applications/{folder}{r['name']}.app", r["name"][0])
        check(got == want, f"apps: {r['name']} is {got}, expected {want}")
        check(r["tint"] in TINTS and r["gb"] > 0, f"apps: {r['name']} tint {r['tint']} gb {r['gb']}")
    return {r["name"]: r for r in rows}


def check_parts(pipe, apps):
    answer = pipe.ask("apps.parts", id="f999999")
    if not answered("apps.parts", answer):
        return
    check(answer[0] == [], f"apps.parts: unknown identifier gives {answer[0]}")
    labels = set()
    for name, app in apps.items():
        rows, error = pipe.ask("apps.parts", id=app["id"])
        check(error is None and rows, f"apps.parts {name}: {rows} {error}")
        if not rows:
            continue
        main = "сама программа, Flatpak " + app["bundle"] if app.get("via") == "flatpak" else "сама программа"
        check(rows[0] == [app["path"].replace(home, "~", 1), app["gb"], main, app["id"], 1],
              f"apps.parts {name}: first row {rows[0]}")
        # Chosen beforehand: what comes back by itself; never what the person made or set.
        own = {"ярлык в меню", "кэш", "сетевой кэш", "логи", "состояние окон", "запуск при входе"}
        for row in rows[1:]:
            check(len(row) == 5 and number(row[1]) and isinstance(row[3], str) and row[3].startswith("f")
                  and row[3] != app["id"] and row[4] == (1 if row[2] in own else 0), f"apps.parts {name}: row {row}")
        got = sorted((r[0], r[2]) for r in rows[1:])
        want = sorted((os.path.normpath(L + path) if path.startswith("..") else L + path, label)
                      for path, label in PARTS[name])
        check(got == want, f"apps.parts {name}: {got}, expected {want}")
        labels |= {r[2] for r in rows}
    labels = {"сама программа" if label.startswith("сама программа") else label for label in labels}
    everything = {"сама программа", "данные и настройки", "кэш", "песочница", "состояние окон",
                  "сетевой кэш", "файлы cookie", "данные веб-страниц", "сценарии", "логи",
                  "файл настроек", "запуск при входе", "общие данные", "ярлык в меню"}
    check(not apps or labels == everything, f"apps.parts: labels missing {everything - labels}")


def category(cats, key, title, note):
    cat = next((c for c in cats if c.get("key") == key), None)
    if not check(cat is not None, f"junk: no category {key}"):
        return None
    check(cat["n"] == title and cat["d"] == note and cat["on"] == 1 and number(cat["s"]),
          f"junk {key}: {cat['n']!r} {cat['d']!r} on={cat['on']}")
    return cat


def check_junk(pipe):
    found_before = len(pipe.events)
    result, _ = answer = pipe.ask("junk")
    if not answered("junk", answer):
        return None
    cats = result["cats"]
    check(list(result) == ["cats", "junk", "bin", "held"], f"junk: keys {list(result)}")
    check([c["key"] for c in cats] == ["cache", "logs", "part", "setup", "mail", "bin"],
          f"junk: categories {[c['key'] for c in cats]}")

    # Driftwood runs: its five cache folders are held, four of them big enough to be named, and
    # its Linux one; ~/.cache offers two more (dconf, thumbnails, the program's own and pip never).
    note = "Wavelet, Harbor и ещё 13. Работающие программы пропущены: 6"
    cache = category(cats, "cache", "Кэши приложений", note)
    if cache:
        shown = summarised("junk cache", cache["sub"], 9, 15)
        check(shown == CACHES_SHOWN, f"junk cache: rows {shown}")
        harbor = [r for r in cache["sub"] if r[0] == "Harbor"]
        check(len(harbor) == 1 and harbor[0][2] == 0 and harbor[0][5] == "папка в исключениях"
              and harbor[0][4] == "~/Library/Caches/com.harborlight.harbor", f"junk cache: held row {harbor}")
    held = result["held"]
    check(held.get("names") == ["Driftwood", "Driftwood", "Driftwood Helper"] and held.get("more") == 1
          and held.get("gb", 0) > 0.08, f"junk: held {held}")

    logs = category(cats, "logs", "Логи и отчёты о сбоях", "записи программ о своей работе")
    if logs:
        shown = summarised("junk logs", logs["sub"], 9, len(LOGS))
        check(set(shown) <= LOGS, f"junk logs: rows {shown}")
    for key, title, note, want in (("part", "Недокачанные файлы", "загрузки, которые оборвались", PARTIAL),
                                   ("setup", "Установщики", "программы из них уже стоят", INSTALLERS)):
        cat = category(cats, key, title, note)
        if cat:
            for row in cat["sub"]:
                row_shape(f"junk {key}", row)
            check({r[0] for r in cat["sub"]} == want, f"junk {key}: rows {[r[0] for r in cat['sub']]}")
    mail = category(cats, "mail", "Вложения почты", "копии уже есть в письмах")
    if mail:
        check(len(mail["sub"]) == 1 and row_shape("junk mail", mail["sub"][0])
              and mail["sub"][0][0] == "открытые вложения · 14" and len(mail["sub"][0][3]) == 14,
              f"junk mail: {mail['sub']}")
    trash = next((c for c in cats if c["key"] == "bin"), None)
    if check(trash is not None, "junk: no bin category"):
        check(trash["n"] == "Корзина" and trash["d"] == "7 объектов. Удаляется насовсем"
              and trash["on"] == 0 and trash["forever"] == 1 and "sub" not in trash,
              f"junk bin: {trash}")
        check(abs(trash["s"] - result["bin"]) < 1e-9, f"junk: bin {result['bin']} vs {trash['s']}")
    total = sum(c["s"] for c in cats if c["key"] != "bin")
    check(abs(result["junk"] - total) < 1e-9, f"junk: total {result['junk']} vs {total}")

    places = [e[1][0] for e in pipe.events[found_before:] if e[0] == "found"]
    check(places == ["~/Library/Caches", "~/Library/Logs", "~/Downloads  ·  недокачанное",
                     "~/Downloads  ·  установщики", "~/Library/Mail  ·  вложения"], f"junk: found {places}")
    return result


def check_busy(pipe, apps):
    if "Driftwood" not in apps or not answered("apps.busy", pipe.ask("apps.busy", id="f999999")):
        return
    check(pipe.ask("apps.busy", id=apps["Driftwood"]["id"])[0] is True, "apps.busy: Driftwood runs")
    check(pipe.ask("apps.busy", id=apps["Quillpad"]["id"])[0] is False, "apps.busy: Quillpad does not")


def check_dev(pipe):
    rows, _ = answer = pipe.ask("dev")
    if not answered("dev", answer):
        return
    check({r["n"] for r in rows} == DEVELOPER, f"dev: rows {[r['n'] for r in rows]}")
    check([r["s"] for r in rows] == sorted((r["s"] for r in rows), reverse=True), "dev: not largest first")
    for r in rows:
        check(list(r) == ["n", "d", "a", "s", "ids"] and r["s"] > 0.05 and r["ids"], f"dev: row {r}")
    derived = next((r for r in rows if r["n"] == "Xcode DerivedData"), {})
    check(len(derived.get("ids", [])) == 3, f"dev: DerivedData offers each project: {derived}")


def check_msg(pipe):
    rows, _ = answer = pipe.ask("msg")
    if not answered("msg", answer):
        return
    check([r["n"] for r in rows] == ["Telegram", "WhatsApp", "Discord"], f"msg: rows {[r['n'] for r in rows]}")
    for r in rows:
        check(list(r) == ["l", "n", "c", "k", "ids", "note", "apps", "busy"] and r["busy"] is False,
              f"msg: row {r}")
    kinds = {r["n"]: ([k[0] for k in r["k"]], len(r["ids"])) for r in rows}
    check(kinds == {"Telegram": (["медиа", "кэш"], 3), "WhatsApp": (["кэш"], 1), "Discord": (["кэш"], 3)},
          f"msg: parts {kinds}")
    # Telegram runs: its row says so, and only its row.
    telegram = subprocess.Popen([f"{home}/Applications/Telegram.app/Contents/MacOS/Telegram"])
    try:
        busy = [r["busy"] for r in pipe.ask("msg")[0]]
        check(busy == [True, False, False], f"msg: busy while Telegram runs {busy}")
    finally:
        telegram.terminate()
        telegram.wait()


def check_dvc(pipe):
    result, _ = answer = pipe.ask("dvc")
    if not answered("dvc", answer):
        return
    check(list(result) == ["back", "ipsw", "closed"] and result["closed"] == 0, f"dvc: {result}")
    back = result["back"]
    check([(b["n"], b["v"], b["w"], b["pad"]) for b in back] == BACKUPS, f"dvc: backups {back}")
    check([b["f"] for b in back][:1] == ["100%"] and back[-1:] and back[-1]["f"] == "8%", f"dvc: bars {back}")
    check(all(b["d"].startswith("копия от ") and b["id"].startswith("f") for b in back), f"dvc: {back}")
    check([f["n"] for f in result["ipsw"]] == FIRMWARE, f"dvc: firmware {result['ipsw']}")


# Driftwood runs throughout, as a user's browser would.
driftwood = subprocess.Popen([f"{home}/Applications/Driftwood.app/Contents/MacOS/Driftwood"])
try:
    pipe = Pipe()
    check_env(pipe)
    figures = check_home(pipe)
    apps = check_apps(pipe)
    check_parts(pipe, apps)
    scan = check_junk(pipe)
    check_busy(pipe, apps)
    check_dev(pipe)
    check_msg(pipe)
    check_dvc(pipe)
    check(pipe.close() == 0, "the program did not end cleanly")
finally:
    driftwood.terminate()
    driftwood.wait()

if figures is not None:
    shares = [p for name, p in pipe.events if name == "shares"]
    check(len(shares) == 1 and shares[0]["known"] is True and all(shares[0][k] > 0 for k in
          ("apps", "docs", "media")), f"home: shares event {shares}")
    if scan:
        check(abs(figures["bin"] - scan["bin"]) < 1e-9, f"home: bin {figures['bin']} vs junk {scan['bin']}")

for failure in failures:
    print("FAIL:", failure)
print(f"demo home: {len(failures)} failed checks")
sys.exit(1 if failures else 0)
EOF
