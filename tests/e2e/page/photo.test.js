'use strict';
// Photos on the demo home's folder library: three bursts, screenshots old and new, videos. The
// page here has no bf: scheme, so every tile keeps its placeholder. Marking, deleting to the
// Trash and back from it, and the loading, empty, closed and failed states.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Session, entries } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

const trashed = () => entries(s.file('.local/share/Trash/files'));
const tiles = sel => s.page.$$eval(sel, ts => ts.length);
const barText = () => s.page.$eval('.bar-text span', b => b.textContent);
const deleting = () => s.sent('photo.del').filter(m => m.args.ids.length);  // not the frame's probe
// Where an item of the Trash came from, as its info file says.
const cameFrom = name => decodeURIComponent(/^Path=(.*)$/m.exec(
    fs.readFileSync(s.file('.local/share/Trash/info/' + name + '.trashinfo'), 'utf8'))[1]);

// The demo's films and large files also live under ~/Movies, so the heavy videos are counted.
let videoCount = 0;

test('the library shows bursts with their kept frame, old screenshots marked and videos unmarked', async () => {
    await s.go('photo');
    const r = s.answers('photo').at(-1);
    assert.equal(r.closed, 0);
    const [bursts, screens, videos, alike] = r.sets;
    assert.deepEqual(r.sets.map(x => x.n), ['Серии', 'Скриншоты', 'Тяжёлые видео', 'Похожие снимки']);
    assert.deepEqual(alike.groups, [], 'each scene taken once outside its burst: no copies yet');
    assert.deepEqual(bursts.groups.map(g => g.items.length), [5, 3, 4], 'newest burst first');
    for (const g of bursts.groups) {
        assert.match(g.t, /^\d{1,2} [а-я]+ \d{4}, \d\d:\d\d$/);
        assert.deepEqual(g.items.map(i => [i.best, i.on]), g.items.map((_, k) => [k === 0, k !== 0]));
    }
    assert.equal(screens.flat.length, 8);
    assert.equal(screens.flat.filter(i => i.on).length, 5, 'the five older than a month');
    videoCount = videos.flat.length;
    assert.ok(videoCount >= 5, 'the photo folder\'s videos and the films');
    assert.ok(videos.flat.every(i => !i.on));
    const sizes = videos.flat.map(i => i.mb);
    assert.deepEqual(sizes, [...sizes].sort((a, b) => b - a), 'heaviest first');
    for (const i of [...screens.flat, ...videos.flat]) assert.equal(i.u, 'bf://thumb/' + i.id);

    assert.equal(await tiles('.shot-set'), 3);
    assert.equal(await tiles('.shot'), 12 + 8 + videoCount);
    assert.equal(await tiles('.shot.on'), 9 + 5);
    assert.equal(await tiles('.shot.best'), 3);
    assert.equal(await tiles('.shot .shot-ph'), 20 + videoCount, 'no bf: pictures here: every tile keeps its placeholder');
    assert.equal(await barText(), 'отмечено: 14\u00a0снимков');
});

test('a click marks or unmarks one item, never the last unmarked frame of a burst; marking a whole set leaves the kept frames', async () => {
    await s.page.click('.shot-set:has-text("Тяжёлые видео") .shot >> nth=0');
    assert.equal(await barText(), 'отмечено: 15\u00a0снимков');
    await s.page.click('.shot-set:has-text("Тяжёлые видео") .shot >> nth=0');
    // One frame of every burst stays: the last unmarked one cannot be marked, another can.
    const burst = '.shot-set:has-text("Серии") .shot-group >> nth=0 >> ';
    await s.page.click(burst + '.shot.best');
    assert.equal(await tiles('.shot.best.on'), 0);
    await s.page.waitForSelector('.toast >> text=Один кадр из серии остаётся.');
    await s.page.click(burst + '.shot.on >> nth=0');
    await s.page.click(burst + '.shot.best');
    assert.equal(await tiles('.shot.best.on'), 1);
    assert.equal(await s.page.locator('.shot-set:has-text("Серии") .shot-group').first().locator('.shot:not(.on)').count(), 1);
    await s.page.click(burst + '.shot.best');
    await s.page.click(burst + '.shot:not(.on):not(.best)');

    await s.page.click('.shot-set:has-text("Серии") >> text=Снять отметки');
    assert.equal(await barText(), 'отмечено: 5\u00a0снимков');
    await s.page.click('.shot-set:has-text("Серии") >> text=Отметить все');
    assert.equal(await tiles('.shot.best.on'), 0);
    assert.equal(await barText(), 'отмечено: 14\u00a0снимков');
});

test('deleting asks first, moves the marked files to the Trash, and «Вернуть» in the result brings them back', async () => {
    const earlier = trashed();
    const before = earlier.length;
    await s.page.click('text=Удалить отмеченное');
    assert.match(await s.page.$eval('.dialog h2', h => h.textContent), /^Удалить 14\u00a0снимков\?$/);
    await s.page.click('.dialog >> text=Отмена');
    await s.page.waitForSelector('.veil', { state: 'detached' });
    assert.deepEqual(deleting(), [], 'cancelled: nothing sent');

    const marked = s.answers('photo').at(-1).sets.flatMap(x => x.groups ? x.groups.flatMap(g => g.items) : x.flat)
        .filter(i => i.on).map(i => i.id);
    await s.page.click('text=Удалить отмеченное');
    const done = await s.toastAfter('ok', () => s.page.click('.dialog .btn.primary'));
    assert.match(await done.$eval('.toast-text', t => t.textContent), /^В корзину перемещено: 14\u00a0снимков, .+\.$/);
    // Each burst's kept frame, alone now, is a copy of the scene taken once more later: three
    // pairs of copies side by side, each with its resolution, format and folder.
    await s.page.waitForFunction(n => document.querySelectorAll('.shot').length === n, 3 + 6 + videoCount);
    assert.deepEqual(deleting().map(m => m.args.ids), [marked]);
    const answer = s.answers('photo.del').at(-1);
    assert.equal(answer.n, 14);
    assert.equal(answer.failed, 0);
    assert.ok(answer.op > 0, 'one deed of the journal');
    assert.equal(trashed().length, before + 14);
    const [bursts, screens, , alike] = s.answers('photo').at(-1).sets;
    assert.deepEqual(bursts.groups, [], 'a kept frame alone is no burst');
    assert.equal(screens.flat.filter(i => i.on).length, 0);
    assert.deepEqual(alike.groups.map(g => g.items.map(i => i.on)), [[false, true], [false, true], [false, true]]);
    assert.equal(await tiles('.alike-card'), 6);
    assert.match(await s.page.$eval('.alike-card .alike-text', t => t.textContent), /JPEG.*~\/Pictures\/iPhone/);

    // One place taken meanwhile: undo brings the others back and keeps that one for a second
    // undo, offered in its toast, which brings it back once the place is free.
    const one = trashed().find(n => !earlier.includes(n));
    const place = cameFrom(one);
    fs.writeFileSync(place, 'taken meanwhile');
    const partial = await s.toastAfter('error', () => done.$eval('.btn:has-text("Вернуть")', b => b.click()));
    assert.match(await partial.$eval('.toast-text', t => t.textContent), /^Возвращено 13\u00a0объектов\. Не удалось вернуть 1\u00a0объект: .* осталось в корзине: 1\u00a0объект\.$/);
    assert.deepEqual(s.sent('undo').at(-1).args, { op: answer.op });
    assert.equal(trashed().length, before + 1);
    assert.ok(trashed().includes(one), 'the one kept is still in the Trash');
    fs.unlinkSync(place);
    const back = await s.toastAfter('ok', () => partial.$eval('.btn:has-text("Вернуть")', b => b.click()));
    assert.match(await back.textContent(), /Возвращено на место: 1\u00a0объект\./);
    assert.equal(trashed().length, before, 'every file is back');
    await s.page.waitForFunction(n => document.querySelectorAll('.shot').length === n, 12 + 8 + videoCount);
});

test('loading, empty, closed and failed states say so in Russian', async () => {
    s.hold('photo', 1500);
    await s.page.click('text=Проверить снова');
    assert.ok(await s.page.$('.view .load'));
    await s.loaded();
    s.holds.clear();

    s.patch('photo', () => ({ closed: 0, sets: [{ n: 'Серии', groups: [] }, { n: 'Скриншоты', flat: [] }, { n: 'Тяжёлые видео', flat: [] }] }));
    await s.page.click('text=Проверить снова');
    await s.page.waitForSelector('.blank >> text=С фотографиями порядок');
    assert.equal(await s.page.$('.bar'), null, 'nothing to delete, no delete button');

    s.patch('photo', () => ({ closed: 1, sets: [] }));
    await s.page.click('text=Проверить снова');
    await s.page.waitForSelector('.blank >> text=Нет доступа к фотографиям');
    s.patches.clear();

    s.rename('photo', 'photo.gone');
    try {
        await s.page.click('text=Проверить снова');
        const text = await s.page.waitForSelector('.blank >> text=Не удалось просмотреть фотографии').then(() => s.page.$eval('.blank', b => b.textContent));
        assert.match(text, /недоступна/);
    } finally {
        s.renames.clear();
    }
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
