'use strict';
// Privacy: the demo home's traces and permissions, clearing file traces into the Trash and
// putting them back, a running Safari keeping its traces, a revoke that the missing reset tool
// refuses, Linux's grants (Flatpak and the portal store), and the empty and error states.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { spawn } = require('node:child_process');
const { Session } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

const chrome = 'Library/Application Support/Google/Chrome';
const ticked = () => s.page.$$eval('.priv-row', rs => rs.filter(r => r.querySelector('.tick').dataset.state === 'on').map(r => r.dataset.key));

// Every click redraws the list, so each row is looked up afresh.
async function only(keys) {
    const all = await s.page.$$eval('.priv-row', rs => rs.map(r => r.dataset.key));
    for (const key of all) {
        const row = '.priv-row[data-key="' + key + '"]';
        const on = await s.page.$eval(row + ' .tick', t => t.dataset.state === 'on');
        if (on !== keys.includes(key)) await s.page.click(row);
    }
}

async function wipe(keys) {
    await only(keys);
    await s.page.click('.bar .btn.primary');
    await s.page.click('.dialog .btn.primary');
    await s.page.waitForSelector('.priv-outcome');
    await s.loaded();
}

test('traces come in order with their counts, warnings and first choice', async () => {
    await s.go('priv');
    const traces = await s.page.$$eval('.priv-row', rs => rs.map(r => [r.dataset.key, r.querySelector('b').textContent, r.querySelector('.priv-text span').textContent]));
    assert.deepEqual(traces, [
        ['hcom.google.Chrome', 'История Chrome', '17 адресов, которые вы открывали'],
        ['hsafari', 'История Safari', '3 адреса'],
        ['recent', 'Недавние документы', 'Списки «Недавние» в программах. Сами файлы остаются.'],
        ['downs', 'Список загрузок', '21 запись о том, что и откуда скачано. Файлы остаются.'],
        ['ql', 'Миниатюры', 'Уменьшенные копии картинок и документов, в том числе уже удалённых.'],
        ['shell', 'История команд', 'Что набрано в терминале и в консолях программ: zsh.'],
        ['cookies', 'Файлы cookie', 'Сайты забудут вас.'],
    ], 'no clipboard without a window');
    assert.deepEqual(await ticked(), ['hcom.google.Chrome', 'hsafari', 'recent', 'downs', 'ql', 'shell']);
    assert.equal(await s.page.$eval('.priv-row[data-key="cookies"] .priv-warn', w => w.textContent), 'придётся войти заново');
});

test('permissions form a table; a program known by its path has no revoke button', async () => {
    const rows = await s.page.$$eval('.perm-table tbody tr', rs => rs.map(r => [r.querySelector('b').textContent,
        ...[...r.querySelectorAll('td')].slice(1).map(td => td.classList.contains('perm-on') ? (td.querySelector('.btn') ? 'R' : 'x') : '-')]));
    assert.deepEqual(rows, [
        ['backup-agent', '-', '-', '-', 'x'],
        ['Driftwood', '-', '-', '-', 'R'],
        ['Meetly', 'R', 'R', 'R', '-'],
        ['ReelCast', '-', 'R', '-', '-'],
    ]);
});

test('a revoke the system refuses is reported and changes nothing', async () => {
    await s.page.click('.perm-table tr[data-client="us.meetly.xos"] td:nth-child(2) .btn');
    assert.match(await s.page.$eval('.dialog', d => d.textContent), /Отозвать у «Meetly» доступ к камере\?/);
    await s.page.click('.dialog .btn.primary');
    assert.match(await s.page.waitForSelector('.toast.error').then(t => t.textContent()), /Не удалось отозвать разрешение у «Meetly»/);
    assert.deepEqual(s.sent('priv.revoke').filter(m => m.args.client).map(m => m.args), [{ client: 'us.meetly.xos', right: 0 }]);
    assert.ok(await s.page.$('.perm-table tr[data-client="us.meetly.xos"] td:nth-child(2) .btn'));
});

// Linux: the packaged programs said once, the portal store that did not answer (no session bus
// here) said so, the demo Flatpak's own permissions, and a revoke answered with its real result.
test('Linux grants: Flatpak permissions and the portal store, never "no program has access"', async () => {
    await s.go('priv');
    const text = await s.page.$eval('.view', v => v.textContent);
    assert.match(text, /Программы, установленные из пакетов, работают без песочницы и разрешений не спрашивают/);
    assert.match(text, /Хранилище разрешений портала не ответило/);
    assert.doesNotMatch(text, /Ни одна программа не получила доступ/);
    const apps = await s.page.$$eval('.perm-app', rs => rs.map(r => [r.dataset.client, r.querySelector('b').textContent,
        [...r.querySelectorAll('.perm-grant')].map(g => g.dataset.grant)]));
    assert.deepEqual(apps, [['org.demo.Lanternfish', 'Фонарь', ['flatpak:home', 'flatpak:network', 'flatpak:pulseaudio']]]);

    const home = '.perm-app[data-client="org.demo.Lanternfish"] .perm-grant[data-grant="flatpak:home"] .btn';
    await s.page.click(home);
    assert.match(await s.page.$eval('.dialog', d => d.textContent), /Отозвать у «Фонарь»: домашняя папка\?/);
    await s.page.click('.dialog .btn.primary');
    if (!fs.existsSync('/usr/bin/flatpak')) {
        await s.page.waitForSelector('.toast.error:has-text("Не удалось отозвать у «Фонарь»: нет программы flatpak.")');
        assert.ok(await s.page.$(home), 'the grant stays');
        s.patch('priv.revoke', () => ({ ok: true, why: '' }));
        await s.page.click(home);
        await s.page.click('.dialog .btn.primary');
    }
    await s.page.waitForSelector('.toast.ok:has-text("Отозвано у «Фонарь»: домашняя папка.")');
    s.patches.clear();
    assert.ok(!(await s.page.$(home)), 'the grant is gone');
    assert.deepEqual(s.sent('priv.revoke').filter(m => m.args.grant).map(m => m.args)[0], { client: 'org.demo.Lanternfish', grant: 'flatpak:home' });
});

test('file traces go to the Trash and come back with one button', async () => {
    await wipe(['hcom.google.Chrome', 'recent']);
    const r = s.answers('priv.wipe').at(-1);
    assert.deepEqual(r.done, ['hcom.google.Chrome', 'recent']);
    assert.equal(r.ops.length, 2);
    assert.ok(!fs.existsSync(s.file(chrome + '/Default/History')));
    assert.ok(fs.existsSync(s.file(chrome + '/Default/Network/Cookies')), 'cookies stay until asked for');
    assert.ok(fs.existsSync(s.file(chrome + '/System Profile/History')), 'not a profile');
    assert.match(await s.page.$eval('.priv-outcome', n => n.textContent), /Очищено: История Chrome, Недавние документы\./);
    const keys = await s.page.$$eval('.priv-row', rs => rs.map(r => r.dataset.key));
    assert.ok(!keys.includes('hcom.google.Chrome') && !keys.includes('recent'));

    await s.page.click('.priv-outcome .btn');
    await s.page.waitForSelector('.priv-outcome', { state: 'detached' });
    assert.ok(fs.existsSync(s.file(chrome + '/Default/History')));
    assert.ok(fs.existsSync(s.file(chrome + '/Profile 1/History')));
    assert.ok(await s.page.$('.priv-row[data-key="recent"]'));
});

test('a running Safari keeps its history and cookies, and says so by name', async () => {
    const child = spawn(s.file('Applications/Safari.app/Contents/MacOS/Safari'), [], { stdio: 'ignore' });
    const gone = new Promise(resolve => child.on('exit', resolve));
    try {
        await wipe(['hsafari', 'cookies', 'downs']);
        const r = s.answers('priv.wipe').at(-1);
        assert.deepEqual(r, { done: ['downs'], busy: ['Safari'], ops: [] });
        assert.match(await s.page.$eval('.priv-outcome', n => n.textContent), /пока открыты Safari/);
        assert.ok(fs.existsSync(s.file('Library/Safari/History.db')));
        assert.ok(fs.existsSync(s.file('Library/Cookies/Cookies.binarycookies')));
        assert.ok(!(await s.page.$('.priv-row[data-key="downs"]')), 'the emptied download log is gone from the list');
    } finally {
        child.kill();
        await gone;
    }
});

test('no traces, no permissions and a closed disk are said plainly; a failed listing too', async () => {
    s.patch('priv', () => ({ traces: [], perms: [], closed: 1 }));
    await s.go('priv');
    const text = await s.page.$eval('.view', v => v.textContent);
    assert.match(text, /нет полного доступа к диску/);
    assert.match(text, /Следов не найдено/);
    assert.match(text, /Разрешений нет/);
    assert.ok(!(await s.page.$('.bar')));
    s.patch('priv', () => ({ traces: [], perms: [], sandbox: { apps: [], portal: true, flatpak: true }, closed: 0 }));
    await s.go('priv');
    const linux = await s.page.$eval('.view', v => v.textContent);
    assert.match(linux, /Выданных разрешений нет/);
    assert.match(linux, /Портал не хранит выданных разрешений\. Приложения Flatpak не получили доступа/);
    assert.doesNotMatch(linux, /Ни одна программа/);
    s.patches.clear();
    assert.match(await s.goWithout('priv', 'priv'), /Не удалось открыть раздел/);
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
