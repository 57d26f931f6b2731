'use strict';
// The layout at the default window size: names in line whatever their badge says, the settings
// as wide as the other views, main buttons off while nothing is chosen.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Session } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

test('names start in one column in the large files and Downloads, however wide the badge', async () => {
    for (const view of ['big', 'dl']) {
        await s.go(view);
        const lefts = await s.page.$$eval('.file-row .file-text', ts => ts.map(t => Math.round(t.getBoundingClientRect().left)));
        assert.ok(lefts.length > 1, view + ' has rows');
        assert.deepEqual([...new Set(lefts)], [lefts[0]], view + ': ' + lefts.join(' '));
    }
});

test('the settings view is as wide as the others', async () => {
    await s.go('apps');
    const others = await s.page.$eval('.view .head', h => Math.round(h.getBoundingClientRect().width));
    await s.go('set');
    const settings = await s.page.$eval('.settings', n => Math.round(n.getBoundingClientRect().width));
    assert.equal(settings, others);
});

test('a main button is off while nothing is chosen', async () => {
    await s.go('msg');
    for (const card of await s.page.$$('.spot.picked')) await card.click();
    assert.equal(await s.page.$eval('.bar .btn.primary', b => b.disabled), true, 'nothing chosen');
    await s.page.click('.spot >> nth=0');
    assert.equal(await s.page.$eval('.bar .btn.primary', b => b.disabled), false, 'one chosen');
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
