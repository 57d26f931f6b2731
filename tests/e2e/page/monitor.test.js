'use strict';
// The live monitor and the health rings: figures and history charts that grow with each sample,
// polling only while the view is shown, rows of processes and of programs on the network, and
// the rings on their own view and on the home screen; with their loading, empty and error states.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { Session } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

const pause = ms => new Promise(r => setTimeout(r, ms));

// A loopback connection in this test's own process that keeps moving bytes, so the monitor
// has a real program on the network to list.
function chatter() {
    const server = net.createServer(c => c.on('data', () => {}));
    let client, timer;
    return new Promise(resolve => server.listen(0, '127.0.0.1', () => {
        client = net.connect(server.address().port, '127.0.0.1', () => {
            const block = Buffer.alloc(256 * 1024, 1);
            timer = setInterval(() => client.write(block), 50);
            resolve(() => { clearInterval(timer); client.destroy(); server.close(); });
        });
    }));
}

test('the monitor shows live figures, charts and the busiest processes, polling about once a second', async () => {
    await s.go('mon');
    const figures = await s.page.$$eval('.mon-tile', ts => ts.map(t => [t.dataset.key, t.querySelector('.mon-figure').textContent]));
    assert.deepEqual(figures.map(f => f[0]), ['cpu', 'ram', 'net', 'disk']);
    assert.match(figures[0][1], /^\d+(,\d)?\u00a0%$/);
    assert.match(figures[2][1], /Мбит\/с$/);
    assert.match(figures[3][1], /МБ\/с$/);

    const asked = s.sent('mon').length;
    await s.page.waitForFunction(() => Number(document.querySelector('.mon-tile .spark').dataset.points) >= 3, null, { timeout: 10000 });
    await pause(3000);
    const more = s.sent('mon').length - asked;
    assert.ok(more >= 3 && more <= 8, 'about one sample a second, got ' + more);

    const last = s.answers('mon').at(-1);
    await s.page.waitForFunction(n => document.querySelectorAll('.procs .mon-row').length === n, last.procs.length);
    assert.ok(last.procs.length > 0 && last.procs.length <= 9, 'this machine has busy processes');
    const names = await s.page.$$eval('.procs .mon-row .row-label', rs => rs.map(r => r.textContent));
    assert.ok(names.length > 0);
});

test('"Нет свежих данных" shows only while samples fail', async () => {
    await s.go('mon');
    await s.page.waitForFunction(() => Number(document.querySelector('.mon-tile .spark').dataset.points) >= 2);
    assert.equal(await s.page.isVisible('.mon-fault'), false, 'samples arrive: no warning');
    s.rename('mon', 'mon.gone');
    try {
        await s.page.waitForSelector('.mon-fault', { state: 'visible', timeout: 5000 });
    } finally {
        s.renames.clear();
    }
    await s.page.waitForSelector('.mon-fault', { state: 'hidden', timeout: 5000 });
});

test('polling stops when the view is left', async () => {
    await s.go('mon');
    await s.go('home');
    await pause(1500);
    const asked = s.sent('mon').length;
    await pause(2500);
    assert.equal(s.sent('mon').length, asked);
});

test('a program moving data on the network is listed with its rates', async () => {
    const stop = await chatter();
    try {
        await s.go('mon');
        const row = await s.page.waitForSelector('.nets .mon-row:has-text("node")', { timeout: 20000 });
        const cells = await row.$$eval('b', bs => bs.map(b => b.textContent));
        assert.equal(cells.length, 2);
        assert.ok(cells.every(c => /(Мбит|Кбит)\/с$/.test(c)), cells.join(' '));
    } finally {
        stop();
    }
});

test('names are shown as text, and empty lists say so', async () => {
    s.patch('mon', m => ({ ...m, procs: [['<b>Code</b>', 35]], nets: [] }));
    try {
        await s.go('mon');
        await s.page.waitForFunction(() => document.querySelector('.procs .row-label')?.textContent === '<b>Code</b>');
        assert.equal(await s.page.$('.procs .row-label b'), null);
        assert.match(await s.page.$eval('.nets', n => n.textContent), /не обмениваются/);
        s.patch('mon', m => ({ ...m, procs: [], nets: [] }));
        await s.page.waitForSelector('.procs .mon-empty');
    } finally {
        s.patches.clear();
    }
});

test('the monitor shows a loader until the first sample, and an error when it cannot ask', async () => {
    s.hold('mon', 1500);
    try {
        await s.page.evaluate(() => { window.__go('mon'); });
        await s.page.waitForSelector('.view[data-view="mon"] .load', { state: 'attached' });
        await s.loaded();
        assert.ok(await s.page.$('.mon-tile'));
    } finally {
        s.holds.clear();
    }
    assert.match(await s.goWithout('mon', 'mon'), /Не удалось открыть раздел/);
});

test('health shows three rings with their verdicts', async () => {
    await s.go('health');
    // The answer the view drew: memory moves between two readings.
    const rings = s.answers('health').at(-1);
    assert.equal(rings.length, 3);
    const shown = await s.page.$$eval('.health-card .hring-box', bs => bs.map(b => [
        b.dataset.name, b.querySelector('.hring-hole b').textContent, b.querySelector('.hring-tag').textContent,
        b.querySelector('.hring-text').textContent]));
    assert.deepEqual(shown, rings.map(r => [r.name, String(r.p), r.tag, r.text]));
    assert.equal(shown[1][0], 'Накопитель');
    assert.equal(shown[2][0], 'Система');
});

test('a warning ring is marked, an empty answer says so', async () => {
    s.patch('health', rs => rs.map((r, i) => i === 2 ? { ...r, warn: 1, tag: 'стоит перезагрузить' } : r));
    try {
        await s.go('health');
        assert.deepEqual(await s.page.$$eval('.hring-box.warn', bs => bs.map(b => b.dataset.name)), ['Система']);
        assert.match(await s.page.$eval('.head .sub', n => n.textContent), /Есть 1\u00a0замечание/);
        s.patch('health', () => []);
        await s.go('health');
        assert.match(await s.page.$eval('.view', v => v.textContent), /Нет сведений о состоянии/);
    } finally {
        s.patches.clear();
    }
});

test('home shows the rings small and leads to the health view', async () => {
    await s.go('home');
    const names = await s.page.$$eval('.health-home .hring-name', ns => ns.map(n => n.textContent));
    assert.equal(names.length, 3);
    assert.deepEqual(names.slice(1), ['Накопитель', 'Система']);
    await s.page.click('.health-home');
    await s.loaded();
    assert.equal(await s.page.$eval('.view', v => v.dataset.view), 'health');
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
