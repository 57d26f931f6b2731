'use strict';
// Settings: switches and the schedule go through "pref", the look through "look:" messages, the
// skip list through "skip.add" / "skip.del"; a refused change puts the switch back.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Session } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

const switchOf = key => '.set-row[data-key="' + key + '"] .toggle';
const isOn = key => s.page.$eval(switchOf(key), t => t.getAttribute('aria-checked') === 'true');

test('the switches show the stored settings and change them', async () => {
    await s.go('set');
    const env = await s.call('env');
    for (const key of ['ask', 'notify', 'low', 'login'])
        assert.equal(await isOn(key), !!env.prefs[key], key);
    assert.equal(env.updates, false, 'a build without an update key');
    assert.equal(await s.page.$(switchOf('auto')), null, 'so no self-updater to switch');

    await s.page.click(switchOf('low'));
    await s.page.click('.set-row[data-key="sched"] >> text=Раз в месяц');
    await s.page.waitForFunction(() => !document.querySelector('.busy'));
    const after = await s.call('env');
    assert.equal(after.prefs.low, env.prefs.low ? 0 : 1);
    assert.equal(after.prefs.sched, 2);
    assert.equal(await isOn('low'), !env.prefs.low);

    // The journal's size: journald's own until one is chosen, and back to it.
    const journal = text => '.set-row[data-key="journal"] >> text=' + text;
    assert.equal(await s.page.$eval('.set-row[data-key="journal"] [aria-checked="true"]', b => b.textContent), 'Как в системе');
    await s.page.click(journal('500 МБ'));
    await s.page.waitForFunction(() => !document.querySelector('.busy'));
    assert.equal((await s.call('env')).prefs.journal, 500);
    await s.page.click(journal('Как в системе'));
    await s.page.waitForFunction(() => !document.querySelector('.busy'));
    assert.equal((await s.call('env')).prefs.journal, 0);
});

test('open at login and the background job follow their switches', async () => {
    const entry = path.join(s.home, '.config/autostart/com.thornquillow.brinefold.desktop');
    const timer = path.join(s.home, '.config/systemd/user/com.thornquillow.brinefold.agent.timer');
    // A click counts once the backend has answered its "pref".
    const answered = async click => {
        const n = s.answers('pref').length;
        await click();
        while (s.answers('pref').length === n) await new Promise(r => setTimeout(r, 50));
    };
    await s.go('set');
    const on = await isOn('login');
    await answered(() => s.page.click(switchOf('login')));
    assert.equal(await isOn('login'), !on, 'the switch stays where it was put');
    assert.equal((await s.call('env')).prefs.login, on ? 0 : 1);
    assert.equal(fs.existsSync(entry), !on);

    await answered(() => s.page.click('.set-row[data-key="sched"] >> text=Раз в неделю'));
    assert.ok(fs.existsSync(timer), 'a schedule installs the six-hourly job');
    if ((await s.call('env')).prefs.low) await answered(() => s.page.click(switchOf('low')));
    await answered(() => s.page.click('.set-row[data-key="sched"] >> text=Нет'));
    assert.ok(!fs.existsSync(timer), 'nothing wants the job any more');
});

test('the access block shows only where the system hides folders, the maker\'s links only where the build has them', async () => {
    await s.go('set');
    assert.equal(await s.page.$('.set-row[data-key="fda"]'), null, 'nothing to grant here');
    assert.deepEqual((await s.call('env')).links, [], 'this build has the placeholder addresses');
    assert.equal(await s.page.$$eval('.set-row.about .btn', bs => bs.length), 0, 'so it shows no link');

    const links = ['site', 'bot', 'help'];
    const t = await Session.open({ before: x => x.patch('env', env => ({ ...env, guarded: true, fda: false, links, updates: true })) });
    try {
        await t.go('set');
        await t.page.waitForSelector('.set-row[data-key="fda"]');
        assert.deepEqual(await t.page.$$eval('.set-row.about .btn', bs => bs.map(b => b.textContent)), ['Сайт', 'Чат-бот', 'Помощь']);
        assert.ok(await t.page.$(switchOf('auto')), 'a build that updates itself can be told not to check');
        await t.page.click('.set-row.about >> text=Помощь');
        const toast = await t.page.waitForSelector('.toast.error');
        assert.match(await toast.textContent(), /нет программы/, 'the backend opens no placeholder: the page says so');
        assert.deepEqual(t.errors, []);
    } finally {
        await t.close();
    }
});

test('the look switch restyles the page and tells the window', async () => {
    await s.page.click('.set-row[data-key="look"] >> text=Светлая');
    assert.equal(await s.page.evaluate(() => document.documentElement.dataset.look), 'light');
    assert.equal(await s.page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(245, 245, 247)');
    await s.page.click('.set-row[data-key="look"] >> text=Тёмная');
    assert.equal(await s.page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(11, 11, 13)');
    assert.deepEqual(s.posted.filter(m => m.startsWith('look:')), ['look:light', 'look:dark']);
});

test('the skip list shows the stored folders and removes one', async () => {
    const env = await s.call('env');
    const shown = () => s.page.$$eval('.skip-row .path', ps => ps.map(p => p.textContent));
    assert.deepEqual(await shown(), env.skip);
    assert.ok(env.skip.length > 0, 'the demo home skips a folder');
    await s.page.click('text=Добавить папку…');
    await s.page.waitForFunction(() => !document.querySelector('.busy'));
    assert.deepEqual(await shown(), env.skip, 'a cancelled chooser adds nothing');
    await s.page.click('.skip-row .drop-row');
    await s.page.waitForFunction(n => document.querySelectorAll('.skip-row').length === n, env.skip.length - 1);
    assert.deepEqual((await s.call('env')).skip, env.skip.slice(1));
});

test('a refused change puts the switch back and says why in Russian', async () => {
    s.rename('pref', 'pref.gone');
    try {
        const before = await isOn('notify');
        await s.page.click(switchOf('notify'));
        const toast = await s.page.waitForSelector('.toast.error');
        assert.match(await toast.textContent(), /недоступна/);
        await s.page.waitForFunction(() => !document.querySelector('.busy'));
        assert.equal(await isOn('notify'), before);
    } finally {
        s.renames.clear();
    }
});

test('version and links', async () => {
    const env = await s.call('env');
    const about = await s.page.$eval('.about', r => r.textContent);
    if (env.ver) assert.ok(about.includes(env.ver));
    // The maker's links show only where the build has real addresses for them.
    assert.equal((await s.page.$$('.about .btn')).length, (env.links || []).length);
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
