'use strict';
// Applications: the list as "apps" gives it, search and sort, and uninstalling a demo application
// with its leftovers, then putting it all back; a running one is offered to be quit first.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { Session } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

const names = () => s.page.$$eval('.app-row .app-text b', bs => bs.map(b => b.firstChild.textContent));
const real = p => p.replace(/^~(?=\/|$)/, s.home);

// "Обновить" draws the list anew once its answer is in; until then the old rows stay, and a click
// on one of them would open nothing.
async function refresh() {
    await s.page.$$eval('.app-row', rs => rs.forEach(r => { r.dataset.before = '1'; }));
    await s.page.click('text=Обновить');
    await s.page.waitForFunction(() => !document.querySelector('.app-row[data-before]'));
}

async function openApp(name, leftovers = 4) {
    await s.page.click('.app-row:has-text("' + name + '")');
    await s.page.waitForSelector('.parts .row');
    const parts = s.answers('apps.parts').at(-1);
    assert.ok(parts.length >= leftovers, name + ' has leftovers');
    return parts;
}

test('the list shows every application with its badge, version, size and last use', async () => {
    await s.go('apps');
    const apps = s.answers('apps').at(-1);
    assert.deepEqual(await names(), apps.map(a => a.name));
    const rows = await s.page.$$eval('.app-row', rs => rs.map(r => ({
        letter: r.querySelector('.badge').textContent,
        tint: getComputedStyle(r.querySelector('.badge')).getPropertyValue('--tint').trim(),
        ver: r.querySelector('em') ? r.querySelector('em').textContent : '',
        when: r.querySelector('.app-text span').textContent,
        old: r.querySelector('.app-text span').classList.contains('old'),
    })));
    assert.deepEqual(rows, apps.map(a => ({ letter: a.letter, tint: a.tint, ver: a.ver, when: a.when, old: a.old })));
    assert.ok(rows.some(r => r.old), 'the demo home has applications unused for half a year');
});

// A desktop program's last use is what the desktop recorded (GNOME Shell's usage of the demo home:
// Чернильница two days ago), not its executable's access time, which an installer or indexer
// reading the file moves to today.
test('a desktop program\'s last use comes from the desktop, not from a read of its file', async () => {
    const exe = s.file('.local/opt/Inkwell/bin/inkwell');
    const now = new Date();
    fs.utimesSync(exe, now, fs.statSync(exe).mtime);
    await refresh();
    const row = await s.page.$eval('.app-row:has-text("Чернильница") .app-text span', e => e.textContent);
    assert.equal(row, '2 дня назад');
});

test('search narrows the list and sorting by name orders it', async () => {
    await s.page.fill('.search-input', 'drift');
    assert.deepEqual(await names(), ['Driftwood']);
    await s.page.fill('.search-input', '');
    await s.page.click('.seg >> text=Имя');
    const sorted = await names();
    assert.deepEqual(sorted, [...sorted].sort((a, b) => a.localeCompare(b, 'ru', { sensitivity: 'base' })));
    await s.page.click('.seg >> text=Размер');
});

test('programs sort by last use, newest or longest unused first, and the choice survives a refresh', async () => {
    const apps = s.answers('apps').at(-1);
    assert.ok(apps.some(a => a.t > 0) && apps.some(a => !a.t), 'the demo has programs launched and never seen launched');
    await s.page.click('.seg >> text=Дата');
    assert.deepEqual(await names(), [...apps].sort((a, b) => b.t - a.t).map(a => a.name));
    await s.page.click('.seg >> text=Давние');
    // Never seen launched says nothing of how long ago: those come last.
    const unused = [...apps].sort((a, b) => (a.t || Infinity) - (b.t || Infinity)).map(a => a.name);
    assert.deepEqual(await names(), unused);
    await s.page.fill('.search-input', 'о');
    await refresh();
    assert.equal(await s.page.$eval('.search-input', i => i.value), 'о');
    assert.equal(await s.page.$eval('.seg [aria-checked="true"]', b => b.textContent), 'Давние');
    assert.deepEqual(await names(), unused.filter(n => n.toLocaleLowerCase('ru').includes('о') || apps.find(a => a.name === n).bundle.includes('о')));
    await s.page.fill('.search-input', '');
    await s.page.click('.seg >> text=Размер');
});

// The program and what comes back by itself are chosen beforehand; the person's data and settings never.
function chosenBeforehand(parts, ticks) {
    assert.deepEqual(ticks, parts.map(p => p[4] ? 'on' : 'off'), 'the parts start chosen as the backend says');
    const own = ['ярлык в меню', 'кэш', 'сетевой кэш', 'логи', 'состояние окон', 'запуск при входе'];
    for (const p of parts) assert.equal(p[4], p[2].startsWith('сама программа') || own.includes(p[2]) ? 1 : 0, p[2]);
    assert.ok(parts.some(p => !p[4]), 'the program keeps data of its own that stays unchosen');
    return [parts.filter(p => p[4]), parts.filter(p => !p[4])];
}

test('uninstalling chooses the program and its caches, never its data; undo brings them back', async () => {
    const parts = await openApp('Driftwood');
    const [going, staying] = chosenBeforehand(parts, await s.page.$$eval('.parts .tick', ts => ts.map(t => t.dataset.state)));
    for (const [p] of parts) assert.ok(fs.existsSync(real(p)), p);

    await s.page.click('text=Удалить…');
    await s.page.click('.dialog .btn.primary');
    await s.page.waitForSelector('.app-pane .done');
    assert.match(await s.page.$eval('.app-pane .done', d => d.textContent), /«Driftwood» удалена/);
    for (const [p] of going) assert.ok(!fs.existsSync(real(p)), p + ' is gone');
    for (const [p] of staying) assert.ok(fs.existsSync(real(p)), p + ' stays');
    await s.page.waitForFunction(() => ![...document.querySelectorAll('.app-row')].some(r => r.textContent.includes('Driftwood')));

    await s.toastAfter('ok', () => s.page.click('.app-pane >> text=Вернуть'));
    for (const [p] of going) assert.ok(fs.existsSync(real(p)), p + ' is back');
    await s.page.waitForSelector('.app-row:has-text("Driftwood")');
});

// An application of its own, with an identifier no other test's program can share, so quitting
// it never touches anything else running on the machine.
function ownApplication() {
    const bundle = s.file('Applications/Busybody.app/Contents');
    const id = 'org.brinefold-tests.busybody' + process.pid;
    fs.mkdirSync(bundle + '/MacOS', { recursive: true });
    const demo = s.file('Applications/Meetly.app/Contents/MacOS');
    fs.copyFileSync(path.join(demo, fs.readdirSync(demo)[0]), bundle + '/MacOS/Busybody');
    fs.chmodSync(bundle + '/MacOS/Busybody', 0o755);
    fs.writeFileSync(bundle + '/Info.plist', `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>Busybody</string>
<key>CFBundleIdentifier</key><string>${id}</string>
<key>CFBundleShortVersionString</key><string>1.0</string>
</dict></plist>
`);
    fs.mkdirSync(s.file('Library/Caches/' + id), { recursive: true });
    fs.writeFileSync(s.file('Library/Caches/' + id + '/cache.db'), 'x'.repeat(4096));
    return path.dirname(bundle);
}

test('a running application is quit before it is removed', async () => {
    const app = ownApplication();
    const child = spawn(app + '/Contents/MacOS/Busybody', [], { stdio: 'ignore' });
    const gone = new Promise(resolve => child.on('exit', resolve));
    try {
        await refresh();
        await openApp('Busybody', 2);
        await s.page.click('text=Удалить…');
        const dialog = await s.page.waitForSelector('.dialog');
        assert.match(await dialog.textContent(), /сейчас открыта/);
        await s.page.click('.dialog .btn.primary');
        await s.page.waitForSelector('.app-pane .done', { timeout: 30000 });
        await gone;
        assert.ok(!fs.existsSync(app));
    } finally {
        child.kill();
    }
});

test('leftovers alone: a running program is not asked to quit, and the result says the program stayed', async () => {
    const app = ownApplication();
    const child = spawn(app + '/Contents/MacOS/Busybody', [], { stdio: 'ignore' });
    try {
        await refresh();
        const parts = await openApp('Busybody', 2);
        const busy = s.sent('apps.busy').length;
        await s.page.click('.parts .row .tick');  // the first row is the program itself
        await s.page.click('text=Удалить…');
        const dialog = await s.page.waitForSelector('.dialog');
        assert.doesNotMatch(await dialog.textContent(), /сейчас открыта/);
        await s.page.click('.dialog .btn.primary');
        await s.page.waitForSelector('.app-pane .done');
        const done = await s.page.$eval('.app-pane .done', d => d.textContent);
        assert.match(done, /Убраны только данные «Busybody»/);
        assert.match(done, /Сама программа осталась на месте/);
        assert.equal(s.sent('apps.busy').length, busy, 'nothing asked whether it runs');
        assert.ok(fs.existsSync(app), 'the program stays');
        assert.ok(!fs.existsSync(real(parts[1][0])), 'its leftover went');
        assert.equal(child.exitCode, null, 'and it still runs');
    } finally {
        child.kill();
    }
});

test('the list says when it was read', async () => {
    await s.page.click('.app-pane >> text=Готово');
    assert.match(await s.page.$eval('.head .sub', p => p.textContent), /проверено только что/);
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});

// The Linux corner of the demo home: a program in ~/.local/opt with its menu entry and data in
// the XDG folders, and a Flatpak whose tool is not installed here.
test('a program of the Linux home goes to the Trash with its menu entry, its notes stay, and it comes back', async () => {
    const parts = await openApp('Чернильница', 3);
    assert.deepEqual(parts.slice(0, 2).map(p => p[2]), ['сама программа', 'ярлык в меню']);
    const [going, staying] = chosenBeforehand(parts, await s.page.$$eval('.parts .tick', ts => ts.map(t => t.dataset.state)));
    assert.ok(staying.some(p => p[0] === '~/.local/share/inkwell'), 'its notes are not chosen');
    await s.page.click('text=Удалить…');
    await s.page.click('.dialog .btn.primary');
    await s.page.waitForSelector('.app-pane .done');
    assert.match(await s.page.$eval('.app-pane .done', d => d.textContent), /«Чернильница» удалена/);
    for (const [p] of going) assert.ok(!fs.existsSync(real(p)), p + ' is gone');
    assert.ok(fs.existsSync(s.file('.local/share/inkwell/notes.db')), 'the notes stay');

    await s.toastAfter('ok', () => s.page.click('.app-pane >> text=Вернуть'));
    for (const [p] of going) assert.ok(fs.existsSync(real(p)), p + ' is back');
    await s.page.waitForSelector('.app-row:has-text("Чернильница")');
});

// Only where this machine has no flatpak to remove the demo's Flatpak with.
test('a program that cannot be removed here says why, and only its data can be chosen',
    { skip: fs.existsSync('/usr/bin/flatpak') && 'this machine has flatpak' }, async () => {
    const parts = await openApp('Фонарь', 2);
    assert.match(await s.page.$eval('.parts .row.locked', r => r.textContent), /Нет программы flatpak/);
    assert.equal(await s.page.$$eval('.parts .tick', ts => ts.length), parts.length - 1);
});

test('a packaged program whose removal would take another program along is not removed', async () => {
    s.patch('apps', rows => rows.map(a => (a.via ? { ...a, lock: '' } : a)));
    s.patch('apps.plan', () => ({ packages: ['org.demo.Lanternfish', 'org.demo.Brushes'], why: 'Вместе с ней ушла бы программа «Кисти» (пакет org.demo.Brushes)' }));
    await refresh();
    await openApp('Фонарь', 2);
    const removals = s.sent('apps.remove').length;
    await s.page.click('text=Удалить…');
    const toast = await s.page.waitForSelector('.toast.error');
    assert.match(await toast.textContent(), /«Фонарь» не удалить: вместе с ней ушла бы программа «Кисти»/);
    assert.equal(await s.page.$('.dialog'), null, 'nothing is offered');
    assert.equal(s.sent('apps.remove').length, removals);
    s.patches.clear();
});

test('a packaged program is removed by its tool after a warning that the Trash cannot bring it back', async () => {
    // The tool's answer stands in for flatpak, which this machine does not have.
    const packages = ['org.demo.Lanternfish', 'org.demo.Lanternfish.Locale'];
    s.patch('apps', rows => rows.map(a => (a.via ? { ...a, lock: '' } : a)));
    s.patch('apps.plan', () => ({ packages, why: '' }));
    s.patch('apps.remove', () => ({ ok: true, why: '' }));
    await refresh();
    const parts = await openApp('Фонарь', 2);
    const program = parts[0][3];
    assert.equal(parts[0][2], 'сама программа, Flatpak org.demo.Lanternfish', 'the main row names the package');
    assert.equal(parts[1][4], 0, 'its sandbox holds its data and is not chosen beforehand');
    await s.page.click('.parts .row:nth-child(2) .tick');
    await s.page.click('text=Удалить…');
    const dialog = await s.page.waitForSelector('.dialog');
    assert.match(await dialog.textContent(), /Из корзины её не вернуть/);
    assert.deepEqual(await s.page.$$eval('.dialog li', ls => ls.map(l => l.textContent)), packages, 'every package that goes is named');
    await s.page.click('.dialog .btn.danger');
    await s.page.waitForSelector('.app-pane .done');
    assert.deepEqual(s.sent('apps.remove').at(-1).args, { id: program, packages });
    assert.deepEqual(s.sent('trash').at(-1).args.ids, parts.slice(1).map(p => p[3]), 'only its data goes to the Trash');
    assert.match(await s.page.$eval('.app-pane .done', d => d.textContent), /Программу удалил flatpak/);
    for (const [p] of parts.slice(1)) assert.ok(!fs.existsSync(real(p)), p + ' is gone');
    s.patches.clear();
});
