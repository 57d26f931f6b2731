'use strict';
// The page from the keyboard alone: the sidebar's arrows and the current section, a whole
// cleaning (open a category, unchoose one row, confirm, undo), the dialog's trapped focus and
// its return, and what the live region says.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Session, tree } = require('./harness');

let s;
before(async () => {
    s = await Session.open();
    await listen();
});
after(async () => { if (s) await s.close(); });

const places = ['Library/Caches', 'Library/Logs', 'Downloads', '.cache'];
const snapshot = () => Object.fromEntries(places.map(p => [p, tree(s.file(p))]));

// What has the focus, as a short description.
function focused() {
    return s.page.evaluate(() => {
        const a = document.activeElement;
        return { tag: a.tagName, cls: a.className, label: a.getAttribute('aria-label') || a.textContent.trim(),
            inDialog: !!a.closest('.dialog'), view: a.dataset.view || '' };
    });
}

// Presses Tab until the focus is on an element matching `selector`.
async function tabTo(selector, max = 80) {
    for (let i = 0; i < max; i++) {
        await s.page.keyboard.press('Tab');
        if (await s.page.evaluate(sel => document.activeElement.matches(sel), selector)) return;
    }
    assert.fail('Tab never reached ' + selector + '; the focus is on ' + JSON.stringify(await focused()));
}

// Everything the live region said since the page opened.
const said = () => s.page.evaluate(() => window.__said.join('\n'));
const listen = () => s.page.evaluate(() => {
    window.__said = [];
    new MutationObserver(() => window.__said.push(document.getElementById('say').textContent))
        .observe(document.getElementById('say'), { childList: true, subtree: true, characterData: true });
});

test('the sidebar moves with the arrow keys and marks the current section', async () => {
    await s.loaded();
    await s.page.focus('.link[data-view="home"]');
    await s.page.keyboard.press('ArrowDown');
    assert.equal((await focused()).view, 'clean');
    await s.page.keyboard.press('End');
    assert.equal((await focused()).view, 'set');
    await s.page.keyboard.press('ArrowDown');
    assert.equal((await focused()).view, 'home', 'the last wraps to the first');
    await s.page.keyboard.press('ArrowUp');
    await s.page.keyboard.press('Enter');
    await s.loaded();
    assert.equal(await s.page.$eval('.view', v => v.dataset.view), 'set');
    assert.deepEqual(await s.page.$$eval('[aria-current]', ns => ns.map(n => [n.dataset.view, n.getAttribute('aria-current')])),
        [['set', 'page']]);

    // The look's choice is one stop for Tab, and the arrows change it.
    await tabTo('.seg [role="radio"][aria-checked="true"]');
    await s.page.keyboard.press('ArrowRight');
    assert.equal(await s.page.evaluate(() => app.look()), 'dark');
    await s.page.keyboard.press('ArrowRight');
    assert.equal(await s.page.evaluate(() => document.documentElement.dataset.look), 'light');
    await s.page.keyboard.press('Tab');
    assert.notEqual(await s.page.evaluate(() => document.activeElement.getAttribute('role')), 'radio');
    await s.page.keyboard.press('Shift+Tab');
    await s.page.keyboard.press('ArrowLeft');
    assert.equal(await s.page.evaluate(() => document.documentElement.dataset.look), 'dark');
});

test('every section is in reach at the default size: the sidebar scrolls to the current one', async () => {
    for (const view of ['shred', 'home', 'priv']) {
        await s.go(view);
        const box = await s.page.$eval('.link[aria-current="page"]', l => {
            const r = l.getBoundingClientRect();
            return { top: r.top, bottom: r.bottom, height: innerHeight };
        });
        assert.ok(box.top >= 0 && box.bottom <= box.height, view + ' is in sight: ' + JSON.stringify(box));
    }
});

test('a whole cleaning from the keyboard: open a category, unchoose a row, confirm, undo', async () => {
    const start = snapshot();
    await s.page.focus('.link[data-view="home"]');
    await s.page.keyboard.press('ArrowDown');
    await s.page.keyboard.press('Enter');
    await s.loaded();
    assert.match(await said(), /Проверяю диск/, 'the progress is said');
    assert.match(await said(), /Очистка\. Найдено/, 'the result is said');

    await tabTo('.cat[data-key="cache"] .cat-chev');
    assert.equal(await s.page.$eval('.cat[data-key="cache"] .cat-chev', b => b.getAttribute('aria-expanded')), 'false');
    await s.page.keyboard.press('Enter');
    assert.equal(await s.page.$eval('.cat[data-key="cache"] .cat-chev', b => b.getAttribute('aria-expanded')), 'true');
    assert.ok(await s.page.$('.cat[data-key="cache"] .cat-rows'), 'the rows show');
    assert.match((await focused()).cls, /cat-chev/, 'the focus stays on the opener across the redraw');
    await s.page.keyboard.press(' ');
    assert.equal(await s.page.$('.cat[data-key="cache"] .cat-rows'), null, 'Space closes it again');
    await s.page.keyboard.press(' ');

    await tabTo('.cat[data-key="cache"] .cat-rows .row .tick');
    const row = (await focused()).label;
    await s.page.keyboard.press(' ');
    const state = await s.page.$eval('.cat[data-key="cache"] > .cat-top .tick', t => t.getAttribute('aria-checked'));
    assert.equal(state, 'mixed');
    const me = await focused();
    assert.equal(me.label, row, 'the focus stays on the row it unchose');
    const kept = s.answers('junk').at(-1).cats.find(c => c.key === 'cache').sub.find(r => r[0] === row);

    await tabTo('.bar .btn.primary');
    await s.page.keyboard.press('Enter');
    await s.page.waitForSelector('.dialog');
    const dialog = await s.page.$eval('.dialog', d => ({ role: d.getAttribute('role'), modal: d.getAttribute('aria-modal'),
        name: document.getElementById(d.getAttribute('aria-labelledby'))?.textContent }));
    assert.deepEqual(dialog, { role: 'alertdialog', modal: 'true', name: await s.page.$eval('.dialog h2', h => h.textContent) });
    for (let i = 0; i < 5; i++) {
        await s.page.keyboard.press('Tab');
        assert.ok((await focused()).inDialog, 'Tab stays in the dialog');
    }
    await s.page.keyboard.press('Shift+Tab');
    assert.ok((await focused()).inDialog, 'Shift+Tab stays in the dialog');
    await s.page.keyboard.press('Escape');
    await s.page.waitForSelector('.veil', { state: 'detached' });
    assert.match((await focused()).label, /Переместить в корзину/, 'the focus is back on what opened it');
    assert.deepEqual(s.sent('trash'), [], 'Escape sent nothing');

    await s.page.keyboard.press('Enter');
    await s.page.waitForSelector('.dialog');
    assert.match((await focused()).label, /Переместить в корзину/, 'the confirming button has the focus');
    await s.page.keyboard.press('Enter');
    await s.page.waitForSelector('.done');
    const moved = s.answers('trash').at(-1);
    assert.ok(moved.n > 0 && moved.failed === 0);
    const gone = snapshot();
    for (const p of ['Library/Caches', '.cache']) assert.ok(gone[p].length < start[p].length, p + ' lost what was chosen');
    if (kept && kept[4]) assert.ok(require('node:fs').existsSync(s.file(kept[4].replace(/^~\//, ''))), 'the unchosen row stays');

    await tabTo('.done .btn:not(.primary)');
    assert.match((await focused()).label, /Вернуть всё/);
    await s.toastAfter('ok', () => s.page.keyboard.press('Enter'));
    assert.deepEqual(snapshot(), start, 'everything is back where it was');
    assert.match(await said(), /Возвращено на место/, 'the toast is said');
    await s.page.waitForSelector('.cat', { timeout: 30000 });
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
