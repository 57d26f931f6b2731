'use strict';
// The frame: which sections show, the page's command function, capture-mode hooks, failures.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Session, knows } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { await s.close(); });

// The probe each section of the page is shown by; "env" stands for the home-screen commands.
const sections = [
    ['home', 'Главная', 'env'],
    ['apps', 'Программы', 'apps.busy'],
    ['dev', 'Для разработчиков', 'dev'],
    ['msg', 'Мессенджеры', 'msg'],
    ['dvc', 'Устройства', 'dvc'],
    ['shred', 'Шредер', 'shred.run'],
    ['map', 'Карта диска', 'map'],
    ['big', 'Крупные файлы', 'big'],
    ['dup', 'Дубликаты', 'dup'],
    ['dl', 'Загрузки', 'dl'],
    ['start', 'Автозапуск', 'start.set'],
    ['ext', 'Расширения', 'ext.set'],
    ['photo', 'Фотографии', 'photo.del'],
    ['set', 'Настройки', 'env'],
    ['mon', 'Монитор', 'mon'],
    ['health', 'Состояние', 'health'],
    ['maint', 'Обслуживание', 'maint'],
    ['priv', 'Приватность', 'priv.revoke'],
    ['upd', 'Обновления', 'upd.open'],
];

test('the sidebar shows exactly the sections whose commands the backend knows', async () => {
    await s.loaded();
    const shown = await s.page.$$eval('.link', links => links.map(l => [l.dataset.view, l.textContent]));
    const ids = shown.map(([id]) => id);
    for (const [id, title, probe] of sections) {
        assert.equal(ids.includes(id), knows(probe), id + ' follows "' + probe + '"');
        if (ids.includes(id)) assert.ok(shown.some(([v, t]) => v === id && t === title), id + ' is titled ' + title);
    }
    const views = ['home', 'clean', 'apps', 'shred', 'set'];
    views.push('maint', 'priv');
    views.push('dev', 'msg', 'dvc');
    views.push('map', 'big', 'dup', 'dl');
    views.push('start', 'ext');
    views.push('photo');
    views.push('mon', 'health');
    views.push('upd');
    for (const id of ids) assert.ok(views.includes(id), id + ' has a view');
    const groups = await s.page.$$eval('.group h3', hs => hs.map(h => h.textContent));
    for (const g of groups) assert.match(g, /^[А-ЯЁа-яё ]+$/, 'group titles are Russian');
});

test('the command function resolves with the value and rejects with the error text', async () => {
    const error = await s.page.evaluate(() => bf('no.such.command').then(() => 'resolved', e => [String(e), e.message]));
    assert.deepEqual(error, ['unknown', 'unknown']);
    const moved = await s.call('trash', { ids: ['f999999'] });
    assert.deepEqual(moved, { op: 0, n: 0, gb: 0, failed: 0, why: '' });
});

test('__go shows every view of the capture list and ends with no loading marker', async () => {
    const views = ['home', 'clean', 'map', 'big', 'dup', 'photo', 'dl', 'msg', 'dvc', 'apps', 'upd', 'start', 'ext',
        'dev', 'mon', 'health', 'maint', 'priv', 'shred', 'set'];
    for (const view of views) {
        await s.go(view);
        assert.equal(await s.page.$eval('.view', v => v.dataset.view), view);
        const title = await s.page.$eval('.view h1', h => h.textContent);
        assert.match(title, /[А-ЯЁа-яё]/, view + ' has a Russian title');
    }
    const log = JSON.parse(await s.page.evaluate(() => JSON.stringify(window.__log)));
    assert.deepEqual(log.filter(e => e.kind === 'error'), []);
});

test('a view whose command fails says so in Russian', async () => {
    s.rename('apps.parts', 'apps.parts.gone');
    try {
        await s.go('apps');
        await s.page.click('.app-row');
        const text = await s.page.waitForSelector('.toast.error').then(t => t.textContent());
        assert.match(text, /недоступна/);
        assert.doesNotMatch(text, /unknown/);
    } finally {
        s.renames.clear();
    }
});

test('the page raised no errors and broke no content rule', () => {
    assert.deepEqual(s.errors, []);
});
