'use strict';
// Maintenance: the eight tasks with their durations, ticking, results filling in as each task
// reports, and the empty and error states. Only user tasks are run here: an administrator task
// would ask the desktop for a password. The macOS tools are missing on Linux, so each task
// reports its failure text.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Session } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

const row = i => '.maint-row[data-task="' + i + '"]';

test('the tasks show with their durations, and nothing runs until one is ticked', async () => {
    s.hold('maint', 1200);
    await s.page.evaluate(() => { __go('maint'); });
    await s.page.waitForSelector('.view[data-view="maint"] .load:has-text("Загружаю задачи")');
    await s.loaded();
    s.holds.clear();
    const rows = s.answers('maint').at(-1);
    assert.equal(rows.length, 8);
    const shown = await s.page.$$eval('.maint-row', rs => rs.map(r => [r.querySelector('b').textContent, r.querySelector('.maint-text span').textContent, r.querySelector('.maint-time').textContent]));
    assert.deepEqual(shown.map(r => r.slice(0, 2)), rows.map(r => [r[0], r[1]]));
    assert.equal(shown[0][2], '≈ 8 с');
    assert.equal(shown[7][2], '≈ 1,5 мин');
    assert.ok(await s.page.$eval('.bar .btn.primary', b => b.disabled));
});

test('chosen tasks run once, each result appearing as its task reports', async () => {
    s.hold('task', 700);
    await s.page.click(row(7));
    await s.page.click(row(5) + ' .tick');
    assert.match(await s.page.$eval('.bar-text', b => b.textContent), /2\u00a0задачи/);
    await s.page.click('.bar .btn.primary');
    await s.page.waitForSelector(row(5) + ' .maint-result.now');
    await s.page.waitForSelector(row(5) + ' .maint-result.bad');
    await s.page.waitForSelector(row(7) + ' .maint-result.bad', { timeout: 30000 });
    s.holds.clear();
    assert.deepEqual(s.sent('maint.run').map(m => m.args.ids), [[5, 7]]);
    assert.deepEqual(s.events('task'), [[5, 'не получилось'], [7, 'есть замечания: открой Дисковую утилиту']]);
    assert.equal(await s.page.$eval(row(7) + ' .maint-result', r => r.textContent), 'есть замечания: открой Дисковую утилиту');
    assert.match(await s.page.waitForSelector('.toast.error').then(t => t.textContent()), /Не всё получилось: Кэш шрифтов, Проверить диск/);
    await s.page.waitForFunction(() => !document.querySelector('.bar .btn.busy'));
    assert.ok(await s.page.$eval('.bar .btn.primary', b => b.disabled), 'the choice is cleared after the run');
});

test('an empty table and a failed listing are said plainly', async () => {
    s.patch('maint', () => []);
    await s.go('maint');
    assert.match(await s.page.$eval('.blank', b => b.textContent), /Задач нет/);
    s.patches.clear();
    assert.match(await s.goWithout('maint', 'maint'), /Не удалось открыть раздел/);
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
