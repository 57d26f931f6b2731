'use strict';
// No failure passes in silence: a failed privacy refresh, a failed health card on the home
// screen and a file the file manager could not show are said where the person looks, and to
// screen readers.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Session } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

const said = () => s.page.$eval('#say', n => n.textContent);

test('a privacy refresh that fails says so and keeps the earlier figures', async () => {
    await s.go('priv');
    const before = await s.page.$$eval('.priv-row', rs => rs.length);
    s.rename('priv', 'priv.gone');
    try {
        await s.page.click('.head .icon-btn');
        const note = await s.page.waitForSelector('.priv .priv-stale').then(n => n.textContent());
        assert.match(note, /Не удалось обновить/);
        assert.match(note, /недоступна/);
        assert.equal(await s.page.$$eval('.priv-row', rs => rs.length), before, 'the earlier traces stay');
    } finally {
        s.renames.clear();
    }
    await s.page.click('.head .icon-btn');
    await s.page.waitForSelector('.priv .priv-stale', { state: 'detached' });
});

test('a health card that fails on the home screen says so in the card', async () => {
    s.rename('health', 'health.gone');
    try {
        await s.go('home');
        const card = await s.page.waitForSelector('.health-home .home-rings-failed').then(n => n.textContent());
        assert.match(card, /Не удалось узнать состояние/);
    } finally {
        s.renames.clear();
    }
});

test('a file the file manager could not show is said in a toast', async () => {
    await s.page.evaluate(() => __ev('unrevealed', '~/Downloads/gone.zip'));
    const text = await s.page.waitForSelector('.toast.error').then(t => t.textContent());
    assert.match(text, /Не удалось показать в файлах: ~\/Downloads\/gone\.zip/);
    assert.match(await said(), /Ошибка: Не удалось показать в файлах/);
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
