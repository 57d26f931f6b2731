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

// The state of each copy of each set as shown: 'on', 'off', or 'keep' where no tick is offered.
function copyStates() {
    return s.page.$$eval('.dup-set', cards => cards.map(c => Object.fromEntries([...c.querySelectorAll('.file-row')].map(r => {
        const t = r.querySelector('.tick');
        return [r.dataset.id, t ? t.dataset.state : 'keep'];
    }))));
}

test('duplicates: rules for the whole result keep one copy of every set, a reference folder\'s copies are never chosen', async () => {
    await s.go('dup');
    const sets = s.answers('dup').at(-1);
    assert.ok(sets.every(set => set.places.every(p => p.t > 0)), 'each copy has its date');
    const kept = pick => Object.fromEntries(sets.map(set => [set.n, pick(set).id]));
    const keptShown = async () => Object.fromEntries((await copyStates()).map((states, i) => {
        const set = sets.find(x => x.places.some(p => p.id in states));
        const left = Object.entries(states).filter(([, st]) => st !== 'on').map(([id]) => id);
        assert.equal(left.length, 1, set.n + ': exactly one copy stays');
        return [set.n, left[0]];
    }));
    const full = p => p.dir + '/' + p.name;
    const rules = [
        ['Оставить новые', set => set.places.reduce((a, p) => (p.t > a.t ? p : a))],
        ['Оставить старые', set => set.places.reduce((a, p) => (p.t < a.t ? p : a))],
        ['Оставить с коротким путём', set => set.places.reduce((a, p) => (full(p).length < full(a).length ? p : a))],
    ];
    for (const [label, pick] of rules) {
        await s.page.click('.dup-rules >> text=' + label);
        assert.deepEqual(await keptShown(), kept(pick), label);
    }

    // Downloads as the reference: its copies stay, every other copy of their sets is chosen.
    await s.page.selectOption('.dup-reference', '~/Downloads');
    const states = Object.assign({}, ...(await copyStates()));
    const inDownloads = sets.flatMap(set => set.places).filter(p => p.dir === '~/Downloads');
    assert.ok(inDownloads.length > 0);
    for (const p of inDownloads) assert.equal(states[p.id], 'keep', full(p));
    for (const set of sets.filter(x => x.places.some(p => p.dir === '~/Downloads')))
        for (const p of set.places.filter(q => q.dir !== '~/Downloads')) assert.equal(states[p.id], 'on', full(p));
    // A rule now keeps the reference copies too.
    await s.page.click('.dup-rules >> text=Оставить новые');
    const after = Object.assign({}, ...(await copyStates()));
    for (const p of inDownloads) assert.equal(after[p.id], 'keep', full(p));

    // Inverting a set: the chosen and the unchosen change places, the reference copy stays out.
    await s.page.selectOption('.dup-reference', '');
    await s.page.click('.dup-rules >> text=Оставить старые');
    const card = '.dup-set:has(.file-row[data-id="' + sets[0].places[0].id + '"])';
    const before = (await copyStates())[0];
    await s.page.click(card + ' >> text=Обратить выбор');
    const inverted = Object.assign({}, ...(await copyStates()));
    const chosenBefore = Object.keys(before).filter(id => before[id] === 'on');
    const chosenAfter = sets[0].places.map(p => p.id).filter(id => inverted[id] === 'on');
    assert.deepEqual(chosenAfter.sort(), sets[0].places.map(p => p.id).filter(id => !chosenBefore.includes(id)).sort());
    // With nothing chosen in a set, inverting would take every copy: not offered.
    for (const id of chosenAfter) await s.page.click('.file-row[data-id="' + id + '"] .tick');
    assert.equal(await s.page.$eval(card + ' .dup-top .btn', b => b.disabled), true);
    assert.ok(Object.values((await copyStates())[0]).every(st => st !== 'on'));
});

test('duplicates: the confirmation gives each copy with its folder; the sets sort and are searched', async () => {
    await s.page.click('.dup-rules >> text=Оставить старые');
    await s.page.fill('.list-tools .search-input', 'Отчёт');
    assert.deepEqual(await s.page.$$eval('.dup-set .dup-top b', bs => bs.map(b => b.textContent)), ['Отчёт 2024.pdf']);
    await s.page.click('text=Переместить в корзину');
    const lines = await s.page.$$eval('.dialog .dialog-list [role="listitem"]', ls => ls.map(l =>
        l.querySelector('.what-name').textContent + ' · ' + l.querySelector('.what-where').textContent));
    await s.page.keyboard.press('Escape');
    const sets = s.answers('dup').at(-1);
    // What the search hides is still chosen, and still shown here: it goes too.
    const chosen = sets.flatMap(set => set.places.filter(p => p !== set.places.reduce((a, q) => (q.t < a.t ? q : a))));
    assert.ok(sets.length > 1);
    assert.deepEqual(lines, chosen.map(p => p.name + ' · ' + p.dir));
    await s.page.waitForSelector('.veil', { state: 'detached' });
    await s.page.fill('.list-tools .search-input', '');
    await s.page.click('.list-tools .seg >> text=Имя');
    const names = await s.page.$$eval('.dup-set .dup-top b', bs => bs.map(b => b.textContent));
    assert.deepEqual(names, [...names].sort((a, b) => a.localeCompare(b, 'ru', { sensitivity: 'base', numeric: true })));
    assert.equal(names.length, sets.length);
    await s.page.click('.list-tools .seg >> text=Размер');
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

test('large files and Downloads sort by name and date and are searched', async () => {
    await s.go('big');
    const { rows } = s.answers('big').at(-1);
    const names = () => s.page.$$eval('.file-row .file-text b', bs => bs.map(b => b.textContent));
    await s.page.click('.list-tools .seg >> text=Дата');
    assert.deepEqual(await names(), [...rows].sort((a, b) => b.t - a.t).map(r => r.n));
    await s.page.fill('.list-tools .search-input', '.iso');
    assert.deepEqual(await names(), rows.filter(r => (r.n + ' ' + r.p).toLowerCase().includes('.iso')).sort((a, b) => b.t - a.t).map(r => r.n));
    await s.page.fill('.list-tools .search-input', 'нет такого файла');
    assert.equal(await s.page.$eval('.list-empty', p => p.textContent), 'Ничего не нашлось.');
    await s.page.fill('.list-tools .search-input', '');

    await s.go('dl');
    const groups = s.answers('dl').at(-1);
    await s.page.click('.list-tools .seg >> text=Имя');
    for (const g of groups) {
        const shown = await s.page.$$eval('.age-group[data-group="' + g.b + '"] .file-text b', bs => bs.map(b => b.textContent));
        assert.deepEqual(shown, g.items.map(r => r[1]).sort((a, b) => a.localeCompare(b, 'ru', { sensitivity: 'base', numeric: true })), g.b);
    }
    await s.page.fill('.list-tools .search-input', 'part');
    const found = await s.page.$$eval('.file-text b', bs => bs.map(b => b.textContent));
    assert.ok(found.includes('DATASET-2023.CSV.PART'));
    assert.ok(found.every(n => /part/i.test(n)) || found.length < groups.flatMap(g => g.items).length);
    await s.page.fill('.list-tools .search-input', '');
    assert.ok(groups.flatMap(g => g.items).every(r => r[7] > 0), 'each download has its date');
});

test('a walk again after "Измерить заново", and the page raised no errors', async () => {
    await s.go('big');
    await s.page.click('text=Измерить заново');
    // The old rows stay until the new walk has begun, so the count of walks is what to wait for.
    for (const end = Date.now() + 60000; walksEnded() < 2 && Date.now() < end;) await new Promise(r => setTimeout(r, 50));
    await s.loaded();
    await s.page.waitForSelector('.file-row');
    assert.equal(walksEnded(), 2);
    assert.equal(await s.page.$eval('.list-tools .seg [aria-checked="true"]', b => b.textContent), 'Дата', 'the order chosen stays');
    assert.deepEqual(s.errors, []);
});
