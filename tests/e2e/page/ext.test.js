'use strict';
// Extensions and plug-ins: the groups as "ext" gives them; browser extensions shown read-only
// with their warnings; a plug-in switched off goes to the Trash and comes back, by its switch and
// by the toast's "Вернуть"; a system service refused without the password; the empty list and a
// failing command.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Session } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

const pane = () => s.file('Library/PreferencePanes/Pixel Ruler.prefPane');
const row = name => `.switch-row:has(b:text-is("${name}"))`;

test('the groups and rows are those the backend lists; browser extensions are read-only', async () => {
    s.hold('ext', 1200);
    await s.page.evaluate(() => { __go('ext'); });
    await s.page.waitForSelector('.view[data-view="ext"] .load');
    await s.loaded();
    s.holds.clear();
    const groups = s.answers('ext').at(-1);
    const shown = await s.page.$$eval('.switch-group', gs => gs.map(g => ({
        g: g.querySelector('h2').textContent,
        items: [...g.querySelectorAll('.switch-row')].map(r => r.querySelector('b').textContent),
    })));
    assert.deepEqual(shown, groups.map(g => ({ g: g.g, items: g.items.map(i => i.n) })));

    const names = groups.flatMap(g => g.items.map(i => i.n));
    for (const n of ['Заметки на полях', 'Tidy Blocker', 'Keyring', 'Readable', 'Pixel Ruler', 'Markdown Preview', 'Flash Player'])
        assert.ok(names.includes(n), n + ' is listed');
    assert.ok(!names.includes('Night Sky'), 'themes are not listed');
    assert.equal(await s.page.$(row('Tidy Blocker') + ' .toggle'), null, 'a browser extension has no switch');
    assert.match(await s.page.$eval(row('Tidy Blocker'), r => r.textContent), /доступ ко всем сайтам.*только просмотр/);
    assert.match(await s.page.$eval(row('Readable') + ' .path', p => p.textContent), /^~\/\.config\/chromium\//);

    // Firefox's add-ons beside them, read-only too, saying where they are switched.
    assert.ok(!names.includes('Form Autofill'), "the browser's own add-ons are not listed");
    assert.equal(await s.page.$(row('Переводчик страниц') + ' .toggle'), null);
    assert.match(await s.page.$eval(row('Переводчик страниц'), r => r.textContent),
        /Firefox · версия 2\.4\.1\. Отключается в самом браузере\..*доступ ко всем сайтам.*только просмотр/);
    assert.match(await s.page.$eval(row('Спящие вкладки'), r => r.textContent), /Включается в самом браузере\./);
});

test('a plug-in switched off goes to the Trash and comes back, by the toast and by its switch', async () => {
    assert.ok(fs.existsSync(pane()));
    await s.page.click(row('Pixel Ruler') + ' .toggle');
    const toast = await s.page.waitForSelector('.toast.ok:has-text("Pixel Ruler")');
    assert.ok(!fs.existsSync(pane()), 'the pane is in the Trash');
    await toast.$eval('text=Вернуть', b => b.click());
    await s.page.waitForSelector('.toast.ok:has-text("Возвращено на место: «Pixel Ruler».")');
    assert.ok(fs.existsSync(pane()), 'the pane is back');
    assert.equal(await s.page.$eval(row('Pixel Ruler') + ' .toggle', t => t.getAttribute('aria-checked')), 'true');

    // Once back, the same row can be switched off and on with its switch alone.
    await s.page.click(row('Pixel Ruler') + ' .toggle');
    await s.page.waitForFunction(() => !document.querySelector('.busy'));
    assert.ok(!fs.existsSync(pane()));
    await s.page.click(row('Pixel Ruler') + ' .toggle');
    await s.page.waitForFunction(() => !document.querySelector('.busy'));
    assert.ok(fs.existsSync(pane()));
});

test('a system service needs the password; without it the switch goes back', async () => {
    s.patch('ext', groups => [...groups, { g: 'Фоновые службы программ', items: [{
        id: 'job/system/org.example.backupd', n: 'backupd', on: 1, w: 'остаток',
        d: 'Системная служба org.example.backupd. Для переключения нужен пароль администратора.',
    }] }]);
    try {
        await s.go('ext');
        assert.match(await s.page.$eval('.note.password', n => n.textContent), /паролем администратора/);
        await s.page.click(row('backupd') + ' .toggle');
        const text = await s.page.waitForSelector('.toast.error').then(t => t.textContent());
        assert.match(text, /не переключена/);
        assert.equal(await s.page.$eval(row('backupd') + ' .toggle', t => t.getAttribute('aria-checked')), 'true');
    } finally {
        s.patches.clear();
    }
});

test('an empty list says so', async () => {
    s.patch('ext', () => []);
    try {
        await s.go('ext');
        assert.match(await s.page.$eval('.view .blank h2', h => h.textContent), /Расширений нет/);
    } finally {
        s.patches.clear();
    }
});

test('a failing command shows the error state', async () => {
    assert.match(await s.goWithout('ext', 'ext'), /Не удалось открыть раздел/);
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
