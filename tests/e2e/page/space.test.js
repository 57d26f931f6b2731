'use strict';
// The system category of the cleaning: each row with what it is, why it may go and what taking
// it back costs; the plan shown before anything runs; the Trash for the user's folders, the
// managers' own removal for the rest. The rows are given to the page here: the backend's own
// would be this machine's, and running them would ask for its administrator password. Keys no
// fresh listing has are all the backend is sent, so it removes nothing.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Session } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

const rows = [
    { key: 'test:packages', n: 'Скачанные пакеты (apt-get)', d: 'Файлы пакетов, скачанные для установки и обновлений.',
        why: 'Установленные программы остаются.', back: 'пакет можно установить заново; в корзину ничего не попадает',
        gb: 0.5, on: true, admin: true, ids: [] },
    { key: 'test:data', n: 'org.test.Gone — data', d: 'Данные удалённого приложения Flatpak: в них могут быть ваши файлы.',
        why: 'Приложение org.test.Gone больше не установлено.', back: 'папка уходит в корзину, её можно вернуть',
        gb: 0.1, on: false, admin: false, ids: [] },
];

test('the plan names every chosen row and what taking it back costs before anything runs', async () => {
    s.patch('system', () => rows);
    await s.page.evaluate(() => { __go('clean'); });
    await s.page.waitForSelector('.cat[data-key="system"]', { timeout: 60000 });
    await s.page.click('.cat[data-key="system"] .cat-top');
    const shown = await s.page.$$eval('.cat[data-key="system"] .row .row-text', rs => rs.map(r => r.textContent));
    assert.equal(shown.length, 2);
    assert.match(shown[0], /^Скачанные пакеты \(apt-get\).*Если понадобится снова: пакет можно установить заново; в корзину ничего не попадает\.$/);
    assert.match(shown[1], /в них могут быть ваши файлы/);

    await s.page.click('.cat[data-key="system"] .btn:has-text("Убрать выбранное")');
    const plan = await s.page.waitForSelector('.dialog').then(d => d.textContent());
    assert.match(plan, /Убрать 1\u00a0объект из системы\?/);
    assert.match(plan, /один раз попросит пароль администратора/);
    assert.match(plan, /Скачанные пакеты \(apt-get\) — пакет можно установить заново/);
    assert.doesNotMatch(plan, /org\.test\.Gone/, 'an unchosen row is not in the plan');
    await s.page.click('.dialog .btn:not(.danger)');
    await s.page.waitForFunction(() => !document.querySelector('.dialog'));
    assert.deepEqual(s.sent('system.run'), [], 'nothing runs without a yes');

    await s.page.click('.cat[data-key="system"] .row:has-text("org.test.Gone")');
    await s.page.click('.cat[data-key="system"] .btn:has-text("Убрать выбранное")');
    await s.page.click('.dialog .btn.danger');
    await s.page.waitForSelector('.toast');
    assert.deepEqual(s.sent('system.run').map(m => m.args.keys), [['test:packages', 'test:data']]);
    assert.deepEqual(s.answers('system.run').at(-1).failed.map(f => f.why),
        ['уже убрано или больше не найдено', 'уже убрано или больше не найдено']);
    assert.match(await s.page.$eval('.toast', t => t.textContent), /Не удалось убрать: уже убрано/);
});
