'use strict';
// Developer caches, messengers, device backups and firmware on the demo home: what each card
// says, what starts selected, the move to the Trash with the files really gone and really back,
// the question before a running messenger or the newest backup goes, and the empty and failed
// states.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Session, tree } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

const sizeText = gb => s.page.evaluate(g => size(g), gb);

const cards = () => s.page.$$eval('.spot', cs => cs.map(c => ({
    texts: [...c.querySelectorAll('.spot-text > *')].map(e => e.textContent),
    size: c.querySelector('.spot-size').textContent,
    on: c.querySelector('.tick').dataset.state === 'on',
})));

async function trashAndUndo(paths) {
    const before = paths.map(p => tree(s.file(p)));
    await s.page.click('text=Переместить в корзину');
    // A card of several folders: the confirmation lists each folder that goes, and counts them.
    const lines = await s.page.$$eval('.dialog .dialog-list [role="listitem"]', ls => ls.length);
    assert.equal(await s.page.$eval('.dialog h2', h => h.textContent), 'Переместить в корзину ' + await s.page.evaluate(n => items(n), lines) + '?');
    await s.page.click('.dialog .btn.primary');
    await s.page.waitForSelector('.done');
    assert.equal(s.sent('trash').at(-1).args.ids.length, lines);
    const moved = s.answers('trash').at(-1);
    assert.ok(moved.n > 0 && moved.failed === 0, JSON.stringify(moved));
    assert.match(await s.page.$eval('.done', d => d.textContent), /Перемещено в корзину: .*Место на диске освободится, когда вы очистите корзину/);
    for (const p of paths) assert.ok(!fs.existsSync(s.file(p)), p + ' is gone');
    await s.toastAfter('ok', () => s.page.click('.done >> text=Вернуть всё'));
    await s.loaded();
    assert.deepEqual(paths.map(p => tree(s.file(p))), before, 'everything is back');
    return moved;
}

test('developer caches say what they are and what removal does; one goes and comes back', async () => {
    s.hold('dev', 800);
    await s.page.evaluate(() => { __go('dev'); });
    assert.match(await s.page.textContent('.view .load p'), /Измеряю кэши/);
    await s.loaded();
    s.holds.clear();
    const rows = s.answers('dev').at(-1);
    assert.deepEqual(rows.map(r => r.n).sort(), ['Homebrew', 'Xcode DerivedData', 'npm', 'pip', 'Поддержка устройств iOS']);
    const expected = [];
    for (const r of rows) expected.push({ texts: [r.n, r.d, 'После удаления: ' + r.a], size: await sizeText(r.s), on: true });
    assert.deepEqual(await cards(), expected);

    for (const r of rows) if (r.n !== 'npm') await s.page.click('.spot:has-text("' + r.n + '")');
    const npm = rows.find(r => r.n === 'npm');
    assert.equal(await s.page.$eval('.bar-text b', b => b.textContent), await sizeText(npm.s));
    const moved = await trashAndUndo(['.npm/_cacache']);
    assert.deepEqual(s.sent('trash').at(-1).args.ids, npm.ids);
    assert.equal(moved.n, npm.ids.length, 'npm with the Node tools caches it counts');
    assert.ok(fs.existsSync(s.file('.npm')), 'the folder that held the cache stays');
});

test('messengers show their badge, parts and what removal does, none selected', async () => {
    await s.go('msg');
    const rows = s.answers('msg').at(-1);
    assert.deepEqual(rows.map(r => r.n), ['Telegram', 'WhatsApp', 'Discord']);
    const telegram = rows[0];
    assert.deepEqual(telegram.k.map(([label]) => label), ['медиа', 'кэш']);
    assert.equal(telegram.ids.length, 3, 'two accounts and the desktop cache');
    const expected = [];
    for (const r of rows) {
        const parts = [];
        for (const [label, gb] of r.k) parts.push(label + ' ' + await sizeText(gb));
        expected.push({ texts: [r.n, parts.join(' · '), r.note], size: await sizeText(r.k.reduce((t, [, gb]) => t + gb, 0)), on: false });
    }
    assert.deepEqual(await cards(), expected);
    const badges = await s.page.$$eval('.spot .badge', bs => bs.map(b => [b.textContent, getComputedStyle(b).getPropertyValue('--tint').trim()]));
    assert.deepEqual(badges, rows.map(r => [r.l, r.c]));
    assert.equal(await s.page.$('.spot-busy'), null);
});

// The stdio host sees the real running programs of the whole machine, and quitting one ends it
// for everyone: so the running messenger is played by changing the answers, under an identifier
// no real program has.
test('a running messenger is offered to be quit first, and removal waits until it has quit', async () => {
    const stand = 'org.brinefold-tests.messenger' + process.pid;
    let busyAnswers = 2;
    s.patch('msg', rows => rows.map(r => r.n !== 'WhatsApp' ? r : { ...r, apps: [stand], busy: busyAnswers-- > 0 }));
    const trashed = s.sent('trash').length;
    try {
        await s.go('msg');
        assert.equal(await s.page.textContent('.spot:has-text("WhatsApp") .spot-busy'), 'открыт');
        await s.page.click('.spot:has-text("WhatsApp")');
        await s.page.click('text=Переместить в корзину');
        assert.match(await s.page.textContent('.dialog'), /«WhatsApp» сейчас открыт/);
        await s.page.click('.dialog .btn.primary');
        assert.match(await s.page.textContent('.toast.error'), /«WhatsApp» не закрылся/);
        assert.deepEqual(s.sent('quit').at(-1).args.apps, [stand]);
        assert.equal(s.sent('trash').length, trashed, 'nothing moved while it runs');

        const whatsapp = 'Library/Containers/net.whatsapp.WhatsApp/Data/Library/Caches';
        await s.page.click('text=Переместить в корзину');
        const before = tree(s.file(whatsapp));
        await s.page.click('.dialog .btn.primary');
        await s.page.waitForSelector('.done');
        assert.equal(s.sent('quit').length, 2);
        assert.ok(!fs.existsSync(s.file(whatsapp)));
        await s.toastAfter('ok', () => s.page.click('.done >> text=Вернуть всё'));
        await s.loaded();
        assert.deepEqual(tree(s.file(whatsapp)), before);
    } finally {
        s.patches.clear();
    }
});

test('device backups: newest and older copies, bars, firmware; the older ones go and come back', async () => {
    await s.go('dvc');
    const { back, ipsw, closed } = s.answers('dvc').at(-1);
    assert.equal(closed, 0);
    assert.deepEqual(back.map(b => [b.n, b.v, b.w, b.pad]), [
        ['iPhone Ани', 1, 'самая свежая копия', 0],
        ['iPhone Ани', 0, 'есть копия новее', 0],
        ['iPad', 1, 'самая свежая копия', 1],
        ['Устройство', 1, 'самая свежая копия', 0],
    ]);
    assert.deepEqual(ipsw.map(f => f.n), ['iPhone14,5_17.4.1_21E236_Restore.ipsw', 'iPad13,4_17.3_21D50_Restore.ipsw']);
    const shown = await s.page.$$eval('.spot.backup', cs => cs.map(c => [
        c.querySelector('.spot-text b').textContent, c.querySelector('.spot-mark').textContent,
        c.querySelector('.spot-bar i').style.width, c.querySelector('.tick').dataset.state]));
    assert.deepEqual(shown, back.map(b => [b.n, b.w, b.f, b.v ? 'off' : 'on']));
    assert.equal(back[0].f, '100%');
    assert.equal(back[3].f, '8%', 'the smallest bar is raised to 8 per cent');
    assert.match(back[1].d, /^копия от \d{1,2} [а-я]+ \d{4}$/);
    assert.ok(await s.page.$('.spot-device.pad'));
    const heads = await s.page.$$eval('.spot-head', hs => hs.map(h => h.firstChild.nextSibling.textContent));
    assert.deepEqual(heads, ['Резервные копии', 'Прошивки']);

    // The newest copy asks first; cancelled, nothing moves.
    await s.page.click('.spot.backup >> nth=0');
    await s.page.click('text=Переместить в корзину');
    assert.match(await s.page.textContent('.dialog'), /самая свежая копия «iPhone Ани»/);
    await s.page.click('.dialog .btn:not(.primary)');
    await s.page.waitForSelector('.veil', { state: 'detached' });
    await s.page.click('.spot.backup >> nth=0');

    const root = 'Library/Application Support/MobileSync/Backup/';
    await trashAndUndo([root + '00008110-001A2B3C4D5E801E-20250303-101500',
        'Library/iTunes/iPhone Software Updates/iPhone14,5_17.4.1_21E236_Restore.ipsw']);
    assert.ok(fs.existsSync(s.file(root + '00008110-001A2B3C4D5E801E/Info.plist')), 'the newest copy never left');
    assert.ok(fs.existsSync(s.file('Library/iTunes/iPhone Software Updates/iPhone12,1_16.0_20A362_Restore.IPSW')));
});

test('empty lists, hidden backups and failed commands each say so', async () => {
    s.patch('dev', () => []);
    s.patch('dvc', () => ({ back: [], ipsw: [], closed: 1 }));
    try {
        await s.go('dev');
        const none = await s.page.textContent('.view .blank');
        assert.match(none, /Больших кэшей нет/);
        assert.doesNotMatch(none, /Xcode|симулятор/);
        await s.go('dvc');
        assert.match(await s.page.textContent('.view .banner'), /Резервные копии скрыты/);
        assert.equal(await s.page.$('.bar'), null);
        s.patch('dvc', () => ({ back: [], ipsw: [], closed: 0 }));
        await s.go('dvc');
        const empty = await s.page.textContent('.view .blank');
        assert.match(empty, /Старых копий и прошивок нет.*На этом компьютере нет резервных копий iPhone и iPad и файлов прошивки\./s);
        assert.doesNotMatch(empty, /появятся|когда они будут/);
    } finally {
        s.patches.clear();
    }
    s.rename('msg', 'msg.gone');
    try {
        await s.go('msg');
        assert.match(await s.page.textContent('.view .blank'), /Не удалось открыть раздел/);
        assert.equal(await s.page.$('.link[data-view="msg"]'), null, 'a section the backend lacks leaves the sidebar');
    } finally {
        s.renames.clear();
    }
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
