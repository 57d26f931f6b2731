'use strict';
// The file views on the demo home: the disk map, the large files, Downloads by age and the
// duplicates, with one disk walk serving them all, and a duplicate moved to the Trash and back.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Session, entries } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

function walksEnded() {
    return s.events('walk').filter(([, folder]) => folder === '').length;
}

test('the map shows the walk while it runs, then the home folder as blocks to open and leave', async () => {
    s.hold('map', 1500);
    await s.page.evaluate(() => { __go('map'); });
    await s.page.waitForSelector('.view .load .walk-count');
    await s.page.waitForFunction(() => document.querySelector('.walk-count').textContent !== '0');
    await s.loaded();
    const tree = s.answers('map').at(-1);
    const files = s.events('walk').at(-1)[0];
    assert.equal(await s.call('walk'), files, 'the count of the walk just made');

    const blocks = await s.page.$$eval('.treemap > .block', bs => bs.map(b => b.dataset.name));
    assert.deepEqual(blocks, tree.c.filter(c => c.s > 0).map(c => c.n));
    assert.ok(blocks.includes('Documents') && blocks.includes('Остальное') === tree.c.some(c => c.rest));

    const documents = tree.c.find(c => c.n === 'Documents');
    await s.page.click('.treemap > .block[data-name="Documents"]');
    assert.deepEqual(await s.page.$$eval('.crumb', cs => cs.map(c => c.textContent)), ['Домашняя папка', 'Documents']);
    assert.deepEqual(await s.page.$$eval('.treemap > .block', bs => bs.map(b => b.dataset.name)),
        documents.c.filter(c => c.s > 0).map(c => c.n));
    await s.page.click('.view .head .icon-btn');
    assert.equal(s.posted.at(-1), 'reveal:~/Documents');
    await s.page.click('.crumb >> text=Домашняя папка');
    assert.deepEqual(await s.page.$$eval('.treemap > .block', bs => bs.map(b => b.dataset.name)), blocks);
});

test('the large files come from the same walk, explained, packages whole and programs left out', async () => {
    await s.go('big');
    assert.equal(walksEnded(), 1, 'one walk for the map and the large files');
    const { rows, unread } = s.answers('big').at(-1);
    assert.equal(unread, 0, 'every folder of the demo home is readable');
    assert.equal(await s.page.$('.note.unread'), null, 'so nothing is said about unreadable folders');
    const names = await s.page.$$eval('.file-row .file-text b', bs => bs.map(b => b.textContent));
    assert.deepEqual(names, rows.map(r => r.n));
    for (const n of ['Ubuntu 24.04.iso', 'Windows 11.pvm', 'Ubuntu.utm', 'Свадьба.fcpbundle', 'Макет афиши.psd', 'dataset.parquet'])
        assert.ok(names.includes(n), n + ' is listed');
    assert.ok(!names.includes('Big Tool.app') && !names.includes('data.pak'), 'a program and its insides are not offered');
    const vm = rows.find(r => r.n === 'Ubuntu.utm');
    assert.equal(vm.kind, 'Виртуальная машина');
    const iso = await s.page.$eval('.file-row[data-id="' + rows.find(r => r.n === 'Ubuntu 24.04.iso').id + '"]', r => r.textContent);
    assert.match(iso, /Образ диска/);
    assert.match(iso, /можно убрать/);
    assert.equal(await s.page.$$eval('.tick[aria-checked="true"]', ts => ts.length), 0, 'nothing is chosen in advance');
});

test('Downloads come in age groups with the safe rows chosen', async () => {
    await s.go('dl');
    const groups = s.answers('dl').at(-1);
    assert.deepEqual(await s.page.$$eval('.age-group', gs => gs.map(g => g.dataset.group)), groups.map(g => g.b));
    assert.deepEqual(groups.map(g => g.b), ['Старше года', 'От трёх месяцев до года', 'Последние три месяца']);
    const rows = groups.flatMap(g => g.items);
    const ticked = await s.page.$$eval('.file-row', rs => rs.filter(r => r.querySelector('.tick').dataset.state === 'on').map(r => r.dataset.id));
    assert.deepEqual(ticked, rows.filter(r => r[4] === 1).map(r => r[6]));
    assert.ok(ticked.length > 0);
    const partial = rows.find(r => r[1] === 'DATASET-2023.CSV.PART');
    assert.deepEqual(partial.slice(0, 3), ['PART', 'DATASET-2023.CSV.PART', 'Недокачанный файл.']);
    assert.equal(rows.find(r => r[1].endsWith('.mov'))[5], 'личное: проверьте');
});

test('duplicates: the copy to keep first, a copy moved to the Trash and put back', async () => {
    await s.go('dup');
    assert.equal(walksEnded(), 1, 'the duplicates use the same walk');
    const sets = s.answers('dup').at(-1);
    const archive = sets.find(set => set.places.some(p => p.name === 'archive-copy.zip'));
    const first = sets.filter(set => set !== archive).map(set => set.places[0].dir + '/' + set.places[0].name);
    assert.deepEqual(new Set(first), new Set(['~/Documents/Отчёт 2024.pdf', '~/Movies/Свадьба.mp4', '~/Music/demo.wav', '~/Pictures/Panorama.tiff']));
    const every = sets.flatMap(set => set.places.map(p => p.dir + '/' + p.name)).join('\n');
    assert.doesNotMatch(every, /same-size|middle/, 'decoys are no duplicates');
    // A file of two names is one copy, its names listed together, beside its separate copy.
    assert.equal(archive.k, 2);
    const linked = archive.places.find(p => p.links === 2);
    assert.deepEqual(new Set([linked.dir + '/' + linked.name, ...linked.also]), new Set(['~/Documents/Decoys/archive.zip', '~/Desktop/archive-link.zip']));
    assert.match(await s.page.$eval('.file-row[data-id="' + linked.id + '"]', r => r.textContent), /Другие имена: ~\/(Desktop|Documents)/);

    // The copy to keep has no tick; every other copy is chosen.
    const ticks = await s.page.$$eval('.dup-set', cards => cards.map(c => [...c.querySelectorAll('.file-row')].map(r => {
        const t = r.querySelector('.tick');
        return t ? t.dataset.state : 'none';
    })));
    for (const states of ticks) assert.deepEqual(states, ['none', ...states.slice(1).map(() => 'on')]);
    const kept = sets[0].places[0].id;
    await s.page.click('.file-row[data-id="' + kept + '"]');
    assert.equal(await s.page.$eval('.file-row[data-id="' + kept + '"]', r => r.querySelector('.tick')), null);

    // Only the report's copies go: the other sets are left unticked.
    const report = sets.find(set => set.n === 'Отчёт 2024.pdf');
    for (const set of sets.filter(x => x !== report))
        for (const p of set.places.slice(1)) await s.page.click('.file-row[data-id="' + p.id + '"] .tick');
    const copies = ['Downloads/Отчёт 2024.pdf', 'Desktop/Отчёт 2024 копия.pdf'];
    await s.page.click('text=Переместить в корзину');
    await s.page.click('.dialog .btn.primary');
    await s.page.waitForSelector('.done');
    assert.equal(s.answers('dup.trash').at(-1).n, 2);
    for (const c of copies) assert.ok(!fs.existsSync(s.file(c)), c + ' is in the Trash');
    assert.ok(fs.existsSync(s.file('Documents/Отчёт 2024.pdf')), 'the copy to keep stays');

    await s.toastAfter('ok', () => s.page.click('text=Вернуть всё'));
    for (const c of copies) assert.ok(fs.existsSync(s.file(c)), c + ' is back');
    await s.page.waitForSelector('.dup-set');
    assert.equal(await s.page.$$eval('.dup-set', cs => cs.length), sets.length, 'the set is whole again');
});

test('similar pictures: a second tab shows the copies of one picture side by side, and one of each stays', async () => {
    await s.page.click('.seg >> text=Похожие снимки');
    await s.page.waitForSelector('.alike-card');
    const r = s.answers('photo.similar').at(-1);
    assert.equal(r.dir, '~/Pictures');
    // The photo folder's scenes, each burst with the scene taken once more later, and two pairs
    // of screenshots of one desktop.
    assert.deepEqual(r.groups.map(g => g.items.length).sort(), [2, 2, 4, 5, 6]);
    for (const g of r.groups) assert.deepEqual(g.items.map(i => [i.best, i.on]), g.items.map((_, k) => [k === 0, k !== 0]));
    assert.ok(r.passed > 0, 'the demo\'s files that only look like pictures are passed by');
    assert.match(await s.page.$eval('.note.unread', n => n.textContent), /^Пропущено: \d+\u00a0файл/);
    assert.equal(await s.page.$$eval('.alike-card', cs => cs.length), 19);

    // The kept picture cannot be marked while all the others are.
    await s.page.click('.shot-group >> nth=0 >> .shot.best');
    await s.page.waitForSelector('.toast >> text=Один снимок из похожих остаётся.');
    assert.equal(await s.page.$$eval('.shot.best.on', ts => ts.length), 0);

    // Softer, the three screenshots of one desktop in slightly other light are one group.
    await s.page.click('.seg >> text=мягче');
    for (const end = Date.now() + 30000; s.answers('photo.similar').length < 2 && Date.now() < end;) await new Promise(r => setTimeout(r, 50));
    assert.equal(s.sent('photo.similar').at(-1).args.soft, true);
    assert.deepEqual(s.answers('photo.similar').at(-1).groups.map(g => g.items.length).sort(), [2, 3, 4, 5, 6]);
    await s.page.click('.seg >> text=строже');
    for (const end = Date.now() + 30000; s.answers('photo.similar').length < 3 && Date.now() < end;) await new Promise(r => setTimeout(r, 50));
    await s.page.waitForSelector('.alike-card');

    const before = entries(s.file('.local/share/Trash/files')).length;
    await s.page.click('text=Переместить в корзину');
    await s.toastAfter('ok', () => s.page.click('.dialog .btn.primary'));
    assert.equal(s.answers('photo.del').at(-1).n, 14);
    assert.equal(entries(s.file('.local/share/Trash/files')).length, before + 14);
    await s.page.waitForSelector('text=Похожих снимков нет');
    await s.page.click('.seg >> text=Одинаковые файлы');
    await s.page.waitForSelector('.dup-set');
});

test('a walk again after "Измерить заново", and the page raised no errors', async () => {
    await s.go('big');
    await s.page.click('text=Измерить заново');
    // The old rows stay until the new walk has begun, so the count of walks is what to wait for.
    for (const end = Date.now() + 60000; walksEnded() < 2 && Date.now() < end;) await new Promise(r => setTimeout(r, 50));
    await s.loaded();
    await s.page.waitForSelector('.file-row');
    assert.equal(walksEnded(), 2);
    assert.deepEqual(s.errors, []);
});
