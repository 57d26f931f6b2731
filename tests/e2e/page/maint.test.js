'use strict';
// Maintenance: the tasks this machine has tools for (never the Mac's here), ticking, results
// filling in as each task reports, failures told apart from results, and the empty and error
// states. Only user tasks run here: an administrator task would ask the desktop for a password.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Session } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

const row = id => '.maint-row[data-task="' + id + '"]';
const fonts = 13, menus = 14;

test('the tasks are Linux\'s own, with their durations, and nothing runs until one is ticked', async () => {
    s.hold('maint', 1200);
    await s.page.evaluate(() => { __go('maint'); });
    await s.page.waitForSelector('.view[data-view="maint"] .load:has-text("Загружаю задачи")');
    await s.loaded();
    s.holds.clear();
    const rows = s.answers('maint').at(-1);
    const shown = await s.page.$$eval('.maint-row', rs => rs.map(r => [r.dataset.task, r.querySelector('b').textContent,
        r.querySelector('.maint-text span').textContent, r.querySelector('.maint-time').textContent]));
    assert.deepEqual(shown.map(r => r.slice(0, 3)), rows.map(r => [String(r[4]), r[0], r[1]]));
    const names = shown.map(r => r[1]);
    for (const mac of ['Снимки Time Machine', 'Индекс Spotlight', 'Меню «Открыть в»', 'Finder и Dock'])
        assert.ok(!names.includes(mac), mac + ' is a Mac task');
    assert.deepEqual(shown.find(r => r[0] === String(fonts)).slice(1),
        ['Кэш шрифтов', 'Когда шрифты показываются неверно. Строит кэш шрифтов заново.', '≈ 10 с']);
    assert.ok(shown.some(r => r[0] === String(menus)));
    assert.ok(await s.page.$eval('.bar .btn.primary', b => b.disabled));
});

test('chosen tasks run once by their identifiers, each result appearing as its task reports', async () => {
    s.hold('task', 700);
    await s.page.click(row(menus));
    await s.page.click(row(fonts) + ' .tick');
    assert.match(await s.page.$eval('.bar-text', b => b.textContent), /2\u00a0задачи/);
    await s.page.click('.bar .btn.primary');
    await s.page.waitForSelector(row(fonts) + ' .maint-result.now');
    await s.page.waitForSelector(row(fonts) + ' .maint-result.good', { timeout: 60000 });
    await s.page.waitForSelector(row(menus) + ' .maint-result.good', { timeout: 30000 });
    s.holds.clear();
    assert.deepEqual(s.sent('maint.run').map(m => m.args.ids), [[fonts, menus]]);
    const told = s.events('task');
    assert.deepEqual(told[0], [fonts, 'перестроен']);
    assert.equal(told[1][0], menus);
    assert.match(told[1][1], /^(перестроено|перестраивать нечего: своих пунктов меню и типов файлов нет)$/);
    assert.match(await s.page.waitForSelector('.toast.ok').then(t => t.textContent()), /Готово: 2\u00a0задачи выполнены/);
    await s.page.waitForFunction(() => !document.querySelector('.bar .btn.busy'));
    assert.ok(await s.page.$eval('.bar .btn.primary', b => b.disabled), 'the choice is cleared after the run');
});

test('a tool that failed shows as not done, with the tool\'s own words', async () => {
    // A folder where update-desktop-database writes its cache makes the real tool fail.
    const cache = s.file('.local/share/applications/mimeinfo.cache');
    fs.rmSync(cache, { force: true });
    fs.mkdirSync(cache, { recursive: true });
    await s.go('maint');
    await s.page.click(row(menus));
    await s.page.click('.bar .btn.primary');
    await s.page.waitForSelector(row(menus) + ' .maint-result.bad', { timeout: 30000 });
    assert.match(await s.page.$eval(row(menus) + ' .maint-result', r => r.textContent),
        /^не получилось: The databases in \[.*applications\] could not be updated\.$/);
    assert.ok((await s.page.waitForSelector('.toast.error:has-text("Не всё получилось: Меню и типы файлов")')));
    fs.rmSync(cache, { recursive: true });
});

test('an empty table and a failed listing are said plainly', async () => {
    s.patch('maint', () => []);
    await s.go('maint');
    assert.match(await s.page.$eval('.blank', b => b.textContent), /Задач нет.*нет программ, которые выполняют задачи обслуживания/);
    s.patches.clear();
    assert.match(await s.goWithout('maint', 'maint'), /Не удалось открыть раздел/);
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
