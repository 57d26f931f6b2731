'use strict';
// The shredder view: choosing (the stdio host's chooser is always cancelled), rows from a "drop"
// event, dropping rows, the warning before erasing, progress and the result. The stdio host has
// no drop, so the rows here carry identifiers the shredder must refuse: an unknown one and an
// application found by "apps"; both must survive.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Session } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

test('a cancelled chooser leaves the shredder empty', async () => {
    await s.go('shred');
    await s.page.click('text=Выбрать файлы…');
    await s.page.waitForFunction(() => !document.querySelector('.btn.busy'));
    assert.equal(s.sent('shred.pick').length, 1);
    assert.ok(await s.page.$('.drop-zone'));
    assert.match(await s.page.$eval('.drop-zone', z => z.textContent), /На SSD .* старые копии содержимого могут остаться/,
        'says what one pass cannot do');
    assert.equal(await s.page.$eval('.view .head .sub', h => h.textContent), 'Стирает файлы, минуя корзину',
        'the header promises nothing the warning below takes back');
});

test('dropped rows are listed, can be dropped, and are erased only after a plain warning', async () => {
    const apps = await s.call('apps');
    const app = apps[0];
    const rows = [
        ['Паспорт.pdf', '~/Documents', 0.0042, 'f999901'],
        ['Лишнее.txt', '~/Desktop', 0.000012, 'f999902'],
    ];
    if (app) rows.push([app.name + '.app', '~/Applications', app.gb, app.id]);
    await s.page.evaluate(r => __ev('drop', r), rows);
    await s.page.waitForSelector('.shred-row');
    const shown = await s.page.$$eval('.shred-row', rs => rs.map(r => [r.querySelector('b').textContent, r.querySelector('.path').textContent, r.querySelector('.size').textContent]));
    const expected = [];
    for (const r of rows) expected.push([r[0], r[1], await s.page.evaluate(g => size(g), r[2])]);
    assert.deepEqual(shown, expected);

    await s.page.click('.shred-row:has-text("Лишнее.txt") .drop-row');
    assert.equal((await s.page.$$('.shred-row')).length, rows.length - 1);

    await s.page.click('text=Стереть навсегда');
    const warning = await s.page.$eval('.dialog.danger', d => d.textContent);
    assert.match(warning, /нельзя отменить/);
    assert.match(warning, /старые копии содержимого могут остаться/);
    assert.doesNotMatch(warning, /не сможет никто/);
    await s.page.click('.dialog .btn:not(.danger)');
    await s.page.waitForSelector('.veil', { state: 'detached' });
    const erasing = () => s.sent('shred.run').filter(m => m.args.ids.length);
    assert.deepEqual(erasing(), [], 'cancelled: nothing sent');

    await s.page.click('text=Стереть навсегда');
    await s.page.click('.dialog .btn.danger');
    await s.page.waitForSelector('.done-mark'); // the result, not the progress panel that shares its layout
    const [sent] = erasing();
    assert.deepEqual(sent.args.ids, rows.filter(r => r[0] !== 'Лишнее.txt').map(r => r[3]));
    const r = s.answers('shred.run').at(-1);
    assert.deepEqual(r, { n: 0, failed: rows.length - 1, why: '' });
    assert.equal(s.events('shred').length, rows.length - 1, 'one progress event an item');
    const done = await s.page.$eval('.done', d => d.textContent);
    assert.match(done, /Ничего не стёрто/);
    assert.match(done, /Не удалось стереть 2\u00a0объекта|Не удалось стереть 1\u00a0объект/);
    if (app) assert.ok(fs.existsSync(app.path), 'an application is never shredded from another list');
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
