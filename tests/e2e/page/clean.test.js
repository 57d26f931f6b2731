'use strict';
// Cleaning from end to end: the scan with its progress, choosing, the move to the Trash with the
// files really gone, and the undo with the files really back.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Session, tree } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

const places = ['Library/Caches', 'Library/Logs', 'Downloads', 'Library/Containers/com.apple.mail', '.cache'];

function snapshot() {
    return Object.fromEntries(places.map(p => [p, tree(s.file(p))]));
}

function sizeText(gb) {
    return s.page.evaluate(g => size(g), gb);
}

test('a full clean: scan, choose, move to the Trash, undo', async () => {
    const start = snapshot();
    s.hold('junk', 1500);
    await s.page.evaluate(() => { __go('clean'); });
    // While the scan runs the places already measured show, and the view counts as loading.
    await s.page.waitForSelector('.view .load .step.ok', { timeout: 30000 });
    await s.loaded();
    const result = s.answers('junk').at(-1);
    assert.ok(s.events('found').length > 0);

    const cats = await s.page.$$eval('.cat:not([data-key="system"])', cs => cs.map(c => [c.dataset.key, c.querySelector('.cat-text b').textContent, c.querySelector('.cat-size').textContent]));
    const expected = [];
    for (const c of result.cats) expected.push([c.key, c.n, await sizeText(c.s)]);
    assert.deepEqual(cats, expected);
    if (result.held && result.held.gb > 0) assert.match(await s.page.$eval('.note', n => n.textContent), /работающих программ/);

    // Leave the logs alone and keep the first cache row.
    assert.ok(result.cats.some(c => c.key === 'logs'), 'the demo home has logs to clean');
    await s.page.click('.cat[data-key="logs"] .tick');
    await s.page.click('.cat[data-key="cache"] .cat-top');
    await s.page.click('.cat[data-key="cache"] .cat-rows .row .tick');
    assert.equal(await s.page.$eval('.cat[data-key="cache"] > .cat-top .tick', t => t.dataset.state), 'mixed');
    const cache = result.cats.find(c => c.key === 'cache');
    const chosen = result.cats.filter(c => c.on && c.key !== 'logs').flatMap(c => c.sub)
        .filter(r => r !== cache.sub[0] && r[2] && !r[5]);
    const total = chosen.reduce((sum, r) => sum + r[1], 0);
    assert.equal(await s.page.$eval('.bar-text b', b => b.textContent), await sizeText(total));

    await s.page.click('text=Переместить в корзину');
    await s.page.click('.dialog .btn.primary');
    await s.page.waitForSelector('.done');
    const moved = s.answers('trash').at(-1);
    assert.equal(moved.n, chosen.flatMap(r => r[3]).length);
    assert.equal(moved.failed, 0);
    assert.match(await s.page.$eval('.done', d => d.textContent), /Перемещено в корзину: .*Место на диске освободится, когда вы очистите корзину/);

    const after = snapshot();
    assert.deepEqual(after['Library/Logs'], start['Library/Logs'], 'the logs stay');
    for (const p of ['Library/Caches', 'Downloads', '.cache'])
        assert.ok(after[p].length < start[p].length, p + ' lost what was chosen');

    const back = await s.toastAfter('ok', () => s.page.click('text=Вернуть всё'));
    assert.match(await back.textContent(), /Возвращено на место/);
    assert.deepEqual(snapshot(), start, 'everything is back where it was');
    await s.page.waitForSelector('.cat', { timeout: 30000 });
});

test('each row says where it lies; a folder on the skip list is held with its reason, never chosen', async () => {
    const result = s.answers('junk').at(-1);
    const cache = result.cats.find(c => c.key === 'cache');
    if (!(await s.page.$('.cat[data-key="cache"].open'))) await s.page.click('.cat[data-key="cache"] .cat-top');
    const rows = await s.page.$$eval('.cat[data-key="cache"] .cat-rows .row', rs => rs.map(r => ({
        label: r.querySelector('.row-label').textContent,
        where: r.querySelector('.path') ? r.querySelector('.path').title : '',
        held: r.classList.contains('held'),
        why: r.querySelector('.row-why') ? r.querySelector('.row-why').textContent : '',
        tick: !!r.querySelector('.tick'),
    })));
    assert.deepEqual(rows.map(r => r.where), cache.sub.map(r => r[4]));
    const harbor = rows.find(r => r.label === 'Harbor');
    assert.deepEqual(harbor, { label: 'Harbor', where: '~/Library/Caches/com.harborlight.harbor', held: true,
        why: 'Не тронуто: папка в исключениях', tick: false });
    assert.ok(rows.filter(r => r !== harbor).every(r => !r.held && r.tick));
    // Choosing the whole category still leaves the held row out.
    const picked = await s.page.evaluate(() => document.querySelector('.bar-text span').textContent);
    assert.doesNotMatch(picked, /ничего/);

    await s.page.hover('.cat[data-key="cache"] .cat-rows .row:not(.held)');
    await s.page.click('.cat[data-key="cache"] .cat-rows .row:not(.held) .reveal');
    assert.ok(s.posted.includes('reveal:' + rows[0].where), 'revealed in the file manager');
    assert.match(await s.page.$eval('.head .sub', p => p.textContent), /проверено только что/);
});

test('the Trash category is emptied only through "bin.empty", after a warning', async () => {
    await s.page.waitForSelector('.cat[data-key="bin"]');
    assert.equal(await s.page.$('.cat[data-key="bin"] .tick'), null, 'the Trash is never part of the selection');
    await s.page.click('.cat[data-key="bin"] .btn');
    assert.match(await s.page.$eval('.dialog.danger', d => d.textContent), /нельзя отменить/);
    await s.page.click('.dialog .btn:not(.danger)');
    await s.page.waitForSelector('.veil', { state: 'detached' });
    assert.deepEqual(s.sent('bin.empty'), [], 'cancelled: nothing sent');
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
