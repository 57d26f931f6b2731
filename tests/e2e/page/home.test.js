'use strict';
// Home: the disk, the Trash and its emptying, unused applications, background jobs, the access banner.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Session, entries } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

const text = sel => s.page.$eval(sel, n => n.textContent);

test('home shows the figures of "home" and the disk split of "shares"', async () => {
    await s.go('home');
    const home = await s.call('home');
    await s.page.waitForSelector('.legend-row[data-part="apps"]', { timeout: 30000 });
    const shares = s.events('shares').at(-1);
    assert.ok(shares && shares.known, 'the fresh measurement arrived');
    const sub = await text('.head .sub');
    assert.ok(sub.includes(home.disk), 'the disk is named');
    const legend = Object.fromEntries(await s.page.$$eval('.legend-row', rows => rows.map(r => [r.dataset.part, r.querySelector('b').textContent])));
    assert.deepEqual(Object.keys(legend), ['apps', 'docs', 'media', 'other', 'free']);
    assert.match(legend.free, /^\d+(,\d)?\u00a0(ГБ|МБ|КБ)$/);
    const bin = await text('.small-card:nth-child(1) .figure');
    assert.equal(bin === 'Пусто', home.bin <= 0);
    const badges = await s.page.$$eval('.small-card:nth-child(2) .badge', bs => bs.map(b => [b.textContent, getComputedStyle(b).getPropertyValue('--tint').trim()]));
    assert.deepEqual(badges, home.oldApps.map(([l, t]) => [l, t]));
    assert.equal(await text('.small-card:nth-child(3) .figure'), String(home.jobs));
});

// A count and the words around it agree: one service starts by itself, several start by themselves.
test('the background services card agrees with its count', async () => {
    const said = [];
    for (const jobs of [1, 3, 5]) {
        s.patch('home', real => ({ ...real, jobs }));
        try {
            await s.go('home');
            said.push(await text('.small-card:nth-child(3) p'));
        } finally {
            s.patches.clear();
        }
    }
    assert.deepEqual(said, ['служба других программ запускается сама, без вашего участия.',
        'службы других программ запускаются сами, без вашего участия.',
        'служб других программ запускаются сами, без вашего участия.']);
});

test('the disk shows at once, before the fresh split arrives', async () => {
    s.hold('shares', 3000);
    try {
        await s.go('home');
        const parts = await s.page.$$eval('.legend-row', rows => rows.map(r => r.dataset.part));
        assert.ok(parts.includes('free'), 'drawn from the stored figures: ' + parts.join(', '));
    } finally {
        s.holds.clear();
    }
});

test('the header\'s free space follows the fresh figures; an unreadable Trash is not called empty', async () => {
    s.patch('shares', v => v);  // no change: "shares" is an event, patched below through the page
    s.patch('home', h => ({ ...h, bin: 0, binKnown: false }));
    try {
        await s.go('home');
        assert.equal(await text('.small-card:nth-child(1) .figure'), 'Неизвестно');
        assert.doesNotMatch(await text('.small-card:nth-child(1)'), /Пусто|Очистить/);
        await s.page.evaluate(() => __ev('shares', { total: 500, free: 12.4, disk: 'Тест', apps: 1, docs: 1, media: 1, known: true }));
        assert.match(await text('.head .sub'), /свободно 12,4\u00a0ГБ из 500\u00a0ГБ/);
    } finally {
        s.patches.clear();
    }
});

test('emptying the Trash warns that it cannot be undone, then empties it', async () => {
    const trash = s.file('.local/share/Trash/files');
    assert.ok(entries(trash).length > 0, 'the demo Trash holds something');
    await s.go('home');
    await s.page.click('text=Очистить корзину');
    const dialog = await s.page.waitForSelector('.dialog.danger');
    assert.match(await dialog.textContent(), /нельзя отменить/);
    const toast = await s.toastAfter('ok', () => s.page.click('.dialog .btn.danger'));
    // What the disk really gained, which another program writing meanwhile may make nothing.
    assert.match(await toast.textContent(), /^Корзина очищена(, на диске освободилось \d|, но свободного места на диске не прибавилось)/);
    assert.deepEqual(entries(trash), []);
    await s.page.waitForFunction(() => document.querySelector('.small-card .figure')?.textContent === 'Пусто');
});

test('without full disk access a banner offers the settings or working without it', async () => {
    // "open" goes to a name the backend does not know, so no settings window is really opened here.
    const t = await Session.open({ before: x => {
        x.patch('env', env => ({ ...env, fda: false, limited: false }));
        x.rename('open', 'open.not-here');
    } });
    try {
        await t.go('home');
        await t.page.waitForSelector('.banner');
        await t.page.click('.banner >> text=Открыть настройки');
        await t.page.click('.banner >> text=Работать без доступа');
        await t.page.waitForSelector('.banner', { state: 'detached' });
        assert.deepEqual(t.sent('open').map(m => m.args), [{ what: 'access' }]);
        assert.equal(t.sent('limited').length, 1);
        t.patches.clear();
        assert.equal((await t.call('env')).limited, true);
        assert.deepEqual(t.errors, []);
    } finally {
        await t.close();
    }
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
