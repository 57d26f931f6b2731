'use strict';
// Startup items: the rows as "start" gives them, grouped, with their facts and switches; the
// demo home's autostart entry switched off and on through the page (Hidden=true written into the
// user's entry and taken out again); a refused switch, the empty list, the closed login items and
// a failing command.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Session } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

const shown = () => s.page.$$eval('.switch-group', gs => gs.map(g => ({
    title: g.querySelector('h2').textContent,
    rows: [...g.querySelectorAll('.switch-row')].map(r => [r.dataset.id, r.querySelector('b').textContent,
        r.querySelector('.toggle').getAttribute('aria-checked')]),
})));

const isLogin = id => id.startsWith('login/') || id.startsWith('autostart/');

test('the rows come grouped as the backend lists them, each with its switch', async () => {
    s.hold('start', 1200);
    await s.page.evaluate(() => { __go('start'); });
    await s.page.waitForSelector('.view[data-view="start"] .load');
    await s.loaded();
    s.holds.clear();
    const { items } = s.answers('start').at(-1);
    const row = i => [i.id, i.n, String(!!i.on)];
    const want = [['При входе', items.filter(i => isLogin(i.id))], ['Фоновые службы', items.filter(i => !isLogin(i.id))]]
        .filter(([, rows]) => rows.length).map(([title, rows]) => ({ title, rows: rows.map(row) }));
    assert.deepEqual(await shown(), want);
    const ids = items.map(i => i.id);
    assert.ok(ids.includes('autostart/us.meetly.tray.desktop'), 'the demo autostart entry is listed');
    // Launch-agent lists mean something only where launchd reads them, and Linux has none.
    assert.ok(!ids.some(id => id.endsWith('/us.meetly.xos')), 'no launch agents without launchd');
    const orphan = items.find(i => i.d === 'остаток без программы');
    assert.ok(orphan, 'the demo home has a service whose program is gone');
    assert.equal(await s.page.$eval(`.switch-row[data-id="${orphan.id}"] .orphan`, e => e.textContent), 'остаток без программы');
});

test('the entries sort by name, memory and start time and are searched; the choice survives a refresh', async () => {
    const { items } = s.answers('start').at(-1);
    const ids = () => s.page.$$eval('.switch-row', rs => rs.map(r => r.dataset.id));
    const inGroups = rows => [...rows.filter(i => isLogin(i.id)), ...rows.filter(i => !isLogin(i.id))].map(i => i.id);
    await s.page.click('.list-tools .seg >> text=Имя');
    assert.deepEqual(await ids(), inGroups([...items].sort((a, b) => a.n.localeCompare(b.n, 'ru', { sensitivity: 'base', numeric: true }))));
    await s.page.click('.list-tools .seg >> text=Время запуска');
    assert.deepEqual(await ids(), inGroups([...items].sort((a, b) => b.t - a.t)));
    await s.page.keyboard.press('ArrowLeft');  // the order is chosen from the keyboard too
    assert.equal(await s.page.$eval('.list-tools .seg [aria-checked="true"]', b => b.textContent), 'Имя');
    assert.equal(await s.page.evaluate(() => document.activeElement.textContent), 'Имя', 'the focus stays on the choice');
    const one = items.find(i => i.id === 'autostart/us.meetly.tray.desktop');
    await s.page.fill('.list-tools .search-input', one.n.slice(0, 4));
    await s.page.click('text=Обновить');
    await s.page.waitForSelector('.switch-row');
    assert.equal(await s.page.$eval('.list-tools .search-input', i => i.value), one.n.slice(0, 4));
    const found = await ids();
    assert.ok(found.includes(one.id) && found.length < items.length, found.join(', '));
    await s.page.fill('.list-tools .search-input', 'нет такого');
    assert.equal(await s.page.$eval('.list-empty', p => p.textContent), 'Ничего не нашлось.');
    await s.page.fill('.list-tools .search-input', '');
    await s.page.click('.list-tools .seg >> text=Память');
});

test('switching the autostart entry off and on writes and removes Hidden=true', async () => {
    const entry = s.file('.config/autostart/us.meetly.tray.desktop');
    const before = fs.readFileSync(entry, 'utf8');
    const toggle = '.switch-row[data-id="autostart/us.meetly.tray.desktop"] .toggle';
    const flip = async state => {
        const lists = s.answers('start').length;
        await s.page.click(toggle);
        // The switch is answered, the list read again and drawn anew.
        await s.page.waitForFunction(([t, want]) => {
            const now = document.querySelector(t);
            return now && now.getAttribute('aria-checked') === want && !document.querySelector('.busy');
        }, [toggle, state]);
        assert.ok(s.answers('start').length > lists, 'the list was read again');
    };
    await flip('false');
    assert.match(fs.readFileSync(entry, 'utf8'), /^\[Desktop Entry\]\nHidden=true\n/);
    const row = s.answers('start').at(-1).items.find(i => i.id === 'autostart/us.meetly.tray.desktop');
    assert.equal(row.on, 0);
    assert.equal(await s.page.$eval(toggle, t => t.getAttribute('aria-checked')), 'false');

    await flip('true');
    assert.equal(fs.readFileSync(entry, 'utf8'), before);
});

test('a switch the backend refuses goes back, with a Russian message', async () => {
    s.patch('start.set', () => ({ ok: false }));
    try {
        const first = '.switch-row .toggle[aria-checked="true"]';
        const id = await s.page.$eval(first, t => t.closest('.switch-row').dataset.id);
        await s.page.click(first);
        const text = await s.page.waitForSelector('.toast.error').then(t => t.textContent());
        assert.match(text, /Не удалось выключить/);
        assert.equal(await s.page.$eval(`.switch-row[data-id="${id}"] .toggle`, t => t.getAttribute('aria-checked')), 'true');
    } finally {
        s.patches.clear();
    }
});

test('an empty list and closed login items are said plainly', async () => {
    s.patch('start', () => ({ items: [], closed: 1 }));
    try {
        await s.go('start');
        assert.match(await s.page.$eval('.view .blank h2', h => h.textContent), /Ничего не запускается само/);
        assert.match(await s.page.$eval('.view .note.closed', n => n.textContent), /System Events/);
    } finally {
        s.patches.clear();
    }
});

test('a failing command shows the error state', async () => {
    assert.match(await s.goWithout('start', 'start'), /Не удалось открыть раздел/);
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
