'use strict';
// Updates on the demo home, whose applications' feeds and store lookup are answered by the
// loopback server of tests/fixtures/updates: the loader while they are asked, the offers by
// name with their sizes and sources (a store offer without a button where nothing opens the
// store's links), opening an offer, an offer gone stale, package offers installed through their
// source, the empty list only when every source answered, a failed source, and a failing
// command; the self-update notice in the settings and the "update" event.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Session, updateRequests } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

const row = name => `.upd-row:has(b:text-is("${name}"))`;

// The processes started from a bundle of the demo home.
function startedFrom(bundle) {
    const pids = [];
    for (const pid of fs.readdirSync('/proc').filter(n => /^\d+$/.test(n))) {
        try { if (fs.readlinkSync('/proc/' + pid + '/exe').startsWith(bundle + '/')) pids.push(Number(pid)); } catch (e) { /* gone or not ours */ }
    }
    return pids;
}

test('the offers come from the feeds and the store, one lookup for all store programs', async () => {
    s.hold('upd', 1200);
    await s.page.evaluate(() => { __go('upd'); });
    await s.page.waitForSelector('.view[data-view="upd"] .load:has-text("Ищу новые версии")');
    await s.loaded();
    s.holds.clear();
    const rows = await s.page.$$eval('.upd-row', rs => rs.map(r => [
        r.querySelector('b').textContent, r.querySelector('.set-text span').textContent,
        r.querySelector('.tag').textContent, r.querySelector('.btn') ? r.querySelector('.btn').textContent : '']));
    // Nothing on this machine opens the store's links, so the store offer has no button.
    assert.deepEqual(rows, [
        ['Driftwood', '4.2.1 → 4.3.0', '48 МБ', 'Открыть программу'],
        ['Quillpad', '2.3 → 2.4', '12 МБ', ''],
        ['ReelCast', '3.0.2 → 3.1', 'обновляется сама', 'Открыть программу'],
    ]);
    assert.match(await s.page.$eval('.view .sub', p => p.textContent), /^3\sобновления$/);
    const answer = s.answers('upd').at(-1);
    assert.deepEqual(await s.page.$$eval('.upd-failed', ns => ns.map(n => n.textContent)), answer.failed);

    const asked = updateRequests();
    const lookups = asked.filter(r => r.startsWith('itunes.apple.com /lookup?'));
    assert.equal(lookups.length, 1);
    assert.match(lookups[0], /bundleId=(com\.quillpad\.mac%2Cru\.keepcoder\.Telegram|ru\.keepcoder\.Telegram%2Ccom\.quillpad\.mac)&country=[A-Z]+&entity=macSoftware&limit=200 Brinefold$/);
    assert.ok(asked.some(r => r === 'reelcast.example /sparkle/appcast.xml Brinefold'));
    assert.ok(!asked.some(r => /Keynote|com\.apple/.test(r)), 'the system\'s own programs are not looked up');
});

test('an offer starts the program; a stale one says so', async () => {
    const bundle = s.file('Applications/ReelCast.app');
    try {
        await s.page.click(row('ReelCast') + ' .btn');
        await s.page.waitForSelector('.toast.ok:has-text("«ReelCast» запущена: она обновится сама")');
        for (let i = 0; i < 50 && !startedFrom(bundle).length; i++) await new Promise(r => setTimeout(r, 100));
        assert.equal(startedFrom(bundle).length, 1, 'the program was started');
    } finally {
        for (const pid of startedFrom(bundle)) process.kill(pid);
    }

    s.patch('upd', a => ({ ...a, rows: [...a.rows, { id: 'uorg.gone.app', l: 'G', n: 'Gone', a: '1.0', b: '2.0', c: '#3b82f6', w: 'обновляется сама', how: 'app' }] }));
    try {
        await s.go('upd');
        await s.page.click(row('Gone') + ' .btn');
        await s.page.waitForSelector('.toast.error:has-text("Список устарел")');
    } finally {
        s.patches.clear();
    }
});

test('system packages and Flatpaks are installed through their source, which answers', async () => {
    const offers = [
        { id: 'fapp/org.gimp.GIMP/x86_64/stable', l: 'G', n: 'GNU Image Manipulation Program', a: '2.10.36', b: '2.10.38', c: '#3b82f6', w: '123 МБ', how: 'flatpak' },
        { id: 'popenssl;3.0.15-1~deb12u1;amd64;debian-security', l: 'o', n: 'openssl', a: '3.0.14-1~deb12u2', b: '3.0.15-1~deb12u1', c: '#3b82f6', w: 'системный пакет', how: 'package' },
    ];
    s.patch('upd', () => ({ rows: offers, asked: ['PackageKit', 'Flatpak'], failed: [] }));
    try {
        await s.go('upd');
        assert.deepEqual(await s.page.$$eval('.upd-row', rs => rs.map(r => [r.querySelector('b').textContent, r.querySelector('.btn').textContent])),
            [['GNU Image Manipulation Program', 'Установить'], ['openssl', 'Установить']]);
        const answers = [
            [{ ok: false, how: 'package', why: 'права администратора не получены' }, '.toast.error:has-text("Не удалось обновить «openssl»: права администратора не получены.")'],
            [{ ok: false, how: 'package', why: 'отменено' }, '.toast:has-text("Обновление «openssl» отменено.")'],
            [{ ok: true, how: 'package', why: '' }, '.toast.ok:has-text("«openssl» обновлена до версии 3.0.15-1~deb12u1.")'],
        ];
        for (const [value, toast] of answers) {
            s.patch('upd.open', () => value);
            await s.page.click(row('openssl') + ' .btn');
            await s.page.waitForSelector(toast);
        }
        assert.ok(!(await s.page.$(row('openssl'))), 'the installed offer is gone from the list');
        assert.deepEqual(s.sent('upd.open').slice(-1).map(m => m.args), [{ id: offers[1].id }]);
    } finally {
        s.patches.clear();
    }
});

test('«Все программы обновлены» only when every source asked has answered', async () => {
    const cases = [
        [{ rows: [], asked: ['сами программы', 'PackageKit', 'Flatpak'], failed: [] }, 'Все программы обновлены',
            /Новых версий не предлагают: сами программы, PackageKit, Flatpak\./, []],
        [{ rows: [], asked: ['PackageKit', 'Flatpak'], failed: ['PackageKit не ответил: Cannot refresh the cache whilst offline'] },
            'Проверить всё не удалось', /Источники, которые ответили, новых версий не предлагают/,
            ['PackageKit не ответил: Cannot refresh the cache whilst offline']],
        [{ rows: [], asked: [], failed: [] }, 'Проверять негде', /нет источников обновлений/, []],
    ];
    try {
        for (const [value, title, text, notes] of cases) {
            s.patch('upd', () => value);
            await s.go('upd');
            assert.equal(await s.page.$eval('.view .blank h2', h => h.textContent), title);
            assert.match(await s.page.$eval('.view .blank', b => b.textContent), text);
            assert.deepEqual(await s.page.$$eval('.upd-failed', ns => ns.map(n => n.textContent)), notes);
        }
    } finally {
        s.patches.clear();
    }
});

test('a failing command shows the error state', async () => {
    assert.match(await s.goWithout('upd', 'upd'), /Не удалось открыть раздел/);
});

test('the settings check for a new Brinefold and offer a staged one from the "update" event', async () => {
    // This build has no update key; the settings are shown as a build that has one shows them.
    const t = await Session.open({ before: x => x.patch('env', env => ({ ...env, updates: true })) });
    try {
        await t.go('set');
        const line = '.set-row[data-key="update"]';
        await t.page.click(line + ' >> text=Проверить сейчас');
        await t.page.waitForSelector(line + ':has-text("Новой версии нет")');

        await t.page.evaluate(() => __ev('update', { ready: true, v: '2.0' }));
        await t.page.waitForSelector('.toast:has-text("Готова новая версия Brinefold 2.0")');
        await t.go('set');
        assert.match(await t.page.$eval(line, r => r.textContent), /Готова версия 2\.0/);
        // Nothing is staged in this backend, so installing is refused and the page says so.
        await t.page.click(line + ' >> text=Установить и перезапустить');
        await t.page.waitForSelector('.toast.error:has-text("Не удалось установить обновление")');
        assert.deepEqual(t.errors, []);
    } finally {
        await t.close();
    }
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
