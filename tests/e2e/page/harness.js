'use strict';
// The page in headless Chromium, its bridge wired to a real `brinefold --pipe` child that runs on
// a fresh home: every message the page posts goes to the child's input, every script the child
// prints is evaluated in the page, in order.

const { chromium } = require('playwright-core');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const ROOT = path.resolve(__dirname, '../../..');
const EXE = process.env.BRINEFOLD_EXE || path.join(ROOT, 'build/Brinefold.app/Contents/MacOS/brinefold');
const PAGE = 'file://' + path.join(ROOT, 'resources/index.html');
const DEMO = path.join(ROOT, 'scripts/demo-home');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

function scratch(name) {
    return fs.mkdtempSync(path.join(os.tmpdir(), 'bf-page-' + name + '-'));
}

// The system's data folder without its programs: icons, MIME types and the rest stay.
function systemShare(home) {
    const share = home + '-system/share';
    if (fs.existsSync(share)) return share;
    fs.mkdirSync(share, { recursive: true });
    for (const name of fs.readdirSync('/usr/share'))
        if (name !== 'applications') fs.symlinkSync(path.join('/usr/share', name), path.join(share, name));
    return share;
}

// The demo applications' update answers (tests/fixtures/updates), served on loopback: every
// fetch of the backend is sent there, so no page test reaches the network.
const updates = { via: '127.0.0.1:9', log: null, ready: null };
function serveUpdates() {
    if (updates.ready) return updates.ready;
    updates.log = path.join(scratch('updates'), 'requests.log');
    const child = spawn('/usr/bin/python3', [path.join(ROOT, 'tests/fixtures/https-serve'),
        path.join(ROOT, 'tests/fixtures/updates'), updates.log], { stdio: ['ignore', 'pipe', 'inherit'] });
    process.on('exit', () => child.kill());
    updates.ready = new Promise((resolve, reject) => {
        child.on('error', reject);
        readline.createInterface({ input: child.stdout }).once('line', port => {
            updates.via = '127.0.0.1:' + port.trim();
            child.stdout.destroy();
            child.unref();
            resolve();
        });
    });
    return updates.ready;
}

// What the backend asked the update server so far: "host path?query user-agent" lines.
function updateRequests() {
    try { return fs.readFileSync(updates.log, 'utf8').split('\n').filter(Boolean); } catch (e) { return []; }
}

function environment(home) {
    return {
        ...process.env,
        BRINEFOLD_FETCH_VIA: updates.via,
        BRINEFOLD_FETCH_CA: path.join(ROOT, 'tests/fixtures/tls/ca.pem'),
        HOME: home,
        XDG_DATA_HOME: path.join(home, '.local/share'),
        XDG_CONFIG_HOME: path.join(home, '.config'),
        XDG_CACHE_HOME: path.join(home, '.cache'),
        XDG_STATE_HOME: path.join(home, '.local/state'),
        // The machine's own programs stay out: its data folders and Flatpaks are not the demo's.
        XDG_DATA_DIRS: systemShare(home),
        FLATPAK_SYSTEM_DIR: home + '-system/flatpak',
        // No session of the tester's: the background job and notifications stay in this home.
        XDG_RUNTIME_DIR: path.join(home, '.run'),
        DBUS_SESSION_BUS_ADDRESS: 'unix:path=' + path.join(home, '.run/no-bus'),
        DBUS_SYSTEM_BUS_ADDRESS: 'unix:path=' + path.join(home, '.run/no-system-bus'),
    };
}

// A fresh small demo home; an empty one while the generator is not there.
function makeHome() {
    const home = path.join(scratch('home'), 'home');
    if (fs.existsSync(DEMO)) execFileSync(DEMO, [home, '--scale', 'small'], { stdio: ['ignore', 'ignore', 'inherit'] });
    else fs.mkdirSync(home, { recursive: true });
    return home;
}

// Whether the backend has a command: asks a throwaway pipe on an empty home.
const knownCache = new Map();
function knows(cmd, args = {}) {
    if (knownCache.has(cmd)) return knownCache.get(cmd);
    const home = scratch('probe');
    try {
        const out = execFileSync(EXE, ['--pipe'], {
            input: JSON.stringify({ id: 1, cmd, args }) + '\n', env: environment(home), timeout: 60000,
        }).toString();
        const yes = !out.includes('{"v":"unknown"}.v)');
        knownCache.set(cmd, yes);
        return yes;
    } finally {
        fs.rmSync(home, { recursive: true, force: true });
        fs.rmSync(home + '-system', { recursive: true, force: true });
    }
}

const answer = /^window\.__bf && __bf\((\d+), (.*)\.v, (null|\{"v":.*\}\.v)\)$/;
const event = /^window\.__ev && __ev\((\{"v":".*?"\})\.v, (.*)\.v\)$/;

function eventName(line) {
    const m = event.exec(line);
    return m ? JSON.parse(m[1]).v : null;
}

class Session {
    constructor() {
        this.posted = [];       // every message the page posted, in order
        this.lines = [];        // every script the child printed, in order
        this.errors = [];       // page errors and console errors
        this.patches = new Map();
        this.holds = new Map();
        this.renames = new Map();
        this.commands = new Map();  // request id -> command name
        this.chain = Promise.resolve();
    }

    // Opens the page on `home` (a fresh demo home unless given). `before(session)` may set
    // patches, holds and renames before the page's first message.
    static async open(opts = {}) {
        const s = new Session();
        s.home = opts.home || makeHome();
        s.ownHome = !opts.home;
        await serveUpdates();
        if (opts.before) opts.before(s);
        s.child = spawn(EXE, ['--pipe'], { env: environment(s.home), stdio: ['pipe', 'pipe', 'inherit'] });
        s.exited = new Promise(resolve => s.child.on('exit', resolve));
        readline.createInterface({ input: s.child.stdout }).on('line', line => s.receive(line));
        s.profile = scratch('chromium');
        try {
            await s.start(opts);
        } catch (e) {
            s.child.kill();
            fs.rmSync(s.profile, { recursive: true, force: true });
            throw e;
        }
        return s;
    }

    // Chromium, headless, on a fresh profile, with the page's bridge wired to the child.
    async start(opts) {
        this.context = await chromium.launchPersistentContext(this.profile, {
            executablePath: CHROMIUM,
            headless: true,
            viewport: opts.viewport || { width: 1180, height: 760 },
            args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--no-first-run'],
        });
        this.page = this.context.pages()[0] || await this.context.newPage();
        this.page.on('pageerror', e => this.errors.push('page: ' + e.message));
        this.page.on('console', m => {
            // Icons come from the window's own bf: scheme, which Chromium does not serve.
            if (m.type() === 'error' && !m.text().includes('ERR_UNKNOWN_URL_SCHEME')) this.errors.push('console: ' + m.text());
        });
        await this.page.exposeFunction('__bfPost', text => this.send(text));
        await this.page.addInitScript(() => {
            window.webkit = { messageHandlers: { bf: { postMessage: text => window.__bfPost(String(text)) } } };
        });
        if (opts.look) await this.page.addInitScript(look => localStorage.setItem('look', look), opts.look);
        await this.page.goto(PAGE);
        await this.page.waitForSelector('#nav');
    }

    send(text) {
        this.posted.push(text);
        let msg;
        try { msg = JSON.parse(text); } catch (e) { msg = null; }
        if (msg && typeof msg === 'object' && this.renames.has(msg.cmd)) {
            msg.cmd = this.renames.get(msg.cmd);
            text = JSON.stringify(msg);
        }
        if (msg && typeof msg === 'object') this.commands.set(msg.id, msg.cmd);
        this.child.stdin.write(text + '\n');
    }

    receive(line) {
        this.lines.push(line);
        const m = answer.exec(line);
        const cmd = m && this.commands.get(Number(m[1]));
        let script = line;
        if (cmd && this.patches.has(cmd) && m[3] === 'null') {
            const value = this.patches.get(cmd)(JSON.parse(m[2]).v);
            script = '__bf(' + m[1] + ', ' + JSON.stringify(value) + ', null)';
        }
        const wait = this.holds.get(cmd || eventName(line));
        this.chain = this.chain
            .then(() => wait && new Promise(r => setTimeout(r, wait)))
            .then(() => this.page.evaluate(script))
            .catch(e => { if (!this.closing) this.errors.push('evaluate: ' + e.message); });
    }

    // Changes the answers of one command before the page sees them.
    patch(cmd, fn) { this.patches.set(cmd, fn); }
    // Delays the answers of one command, or one event, so the page's progress can be watched.
    hold(cmd, ms) { this.holds.set(cmd, ms); }
    // Sends a command under another name, so the backend answers as it does for a missing one.
    rename(cmd, to) { this.renames.set(cmd, to); }

    // Opens a view while its command is answered as a missing one; gives back what the view says.
    async goWithout(view, cmd) {
        this.rename(cmd, cmd + '.gone');
        try {
            await this.go(view);
            return await this.page.$eval('.view', v => v.textContent);
        } finally {
            this.renames.delete(cmd);
        }
    }

    // The page's command function, called from the test.
    call(cmd, args = {}) {
        return this.page.evaluate(([c, a]) => bf(c, a), [cmd, args]);
    }

    // The requests the page sent for one command, as {id, cmd, args}.
    sent(cmd) {
        const out = [];
        for (const text of this.posted) {
            try {
                const m = JSON.parse(text);
                if (m.cmd === cmd) out.push(m);
            } catch (e) { /* a window message */ }
        }
        return out;
    }

    // The values the child answered to one command, in order.
    answers(cmd) {
        const out = [];
        for (const line of this.lines) {
            const m = answer.exec(line);
            if (m && m[3] === 'null' && this.commands.get(Number(m[1])) === cmd) out.push(JSON.parse(m[2]).v);
        }
        return out;
    }

    // The payloads of one event the child sent, in order.
    events(name) {
        const out = [];
        for (const line of this.lines) {
            const m = event.exec(line);
            if (m && JSON.parse(m[1]).v === name) out.push(JSON.parse(m[2]).v);
        }
        return out;
    }

    async go(view) {
        await this.page.evaluate(v => window.__go(v), view);
        await this.loaded();
    }

    // Takes a step, then waits for a toast of that kind that came after it (a toast of an
    // earlier step may still be showing), and gives it back.
    async toastAfter(kind, step) {
        await this.page.$$eval('.toast', ts => ts.forEach(t => { t.dataset.before = '1'; }));
        await step();
        return this.page.waitForSelector('.toast.' + kind + ':not([data-before])');
    }

    // Waits until the view has finished loading, as capture mode does.
    async loaded() {
        await this.page.waitForFunction(() => !document.querySelector('.view .load'), null, { timeout: 60000 });
    }

    file(rel) {
        return path.join(this.home, rel);
    }

    async close() {
        this.closing = true;
        await this.chain;
        this.child.stdin.end();
        await Promise.race([this.exited, new Promise(r => setTimeout(r, 10000))]);
        this.child.kill();
        await this.context.close();
        fs.rmSync(this.profile, { recursive: true, force: true });
        if (this.ownHome) fs.rmSync(path.dirname(this.home), { recursive: true, force: true });
    }
}

// Lists a folder's entries, sorted; empty when it is missing.
function entries(dir) {
    try { return fs.readdirSync(dir).sort(); } catch (e) { return []; }
}

// Every path below a folder, relative to it, sorted; symbolic links are not followed.
function tree(dir) {
    const out = [];
    const walk = rel => {
        for (const name of entries(path.join(dir, rel))) {
            const r = rel ? rel + '/' + name : name;
            out.push(r);
            if (fs.lstatSync(path.join(dir, r)).isDirectory()) walk(r);
        }
    };
    walk('');
    return out;
}

module.exports = { Session, knows, makeHome, entries, tree, updateRequests, ROOT, EXE };
