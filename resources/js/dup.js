'use strict';
// Duplicates: sets of files with the same contents, the most space to free first. The copy to
// keep comes first in every set and cannot be chosen; all the others are chosen in advance.
// The backend keeps a copy of every set whatever it is sent, and checks each copy again before
// it moves. A second tab finds copies of one picture at other sizes, qualities and formats in
// any folder (Alike).

(() => {
    const title = 'Дубликаты';
    let tab = 'files';
    let shown = null;  // the root and the app the view was last opened in
    let alike = null;

    function tabs() {
        return [segmented([['files', 'Одинаковые файлы'], ['alike', 'Похожие снимки']], tab, value => {
            tab = value;
            return open(shown.root, shown.app);
        })];
    }

    let reference = '';  // the folder whose copies are never chosen, or ''

    const where = p => p.dir + '/' + p.name;
    const within = (p, folder) => !!folder && (p.dir === folder || p.dir.startsWith(folder + '/'));

    // A copy with other names frees nothing by going alone.
    function rowsOf(s) {
        return s.places.map(p => ({ id: p.id, label: p.name, gb: p.links > 1 ? 0 : s.one, where: p.dir, place: p }));
    }

    // Rules for the whole result: which copy of each set stays; every other copy is chosen. A
    // rule keeps at least one copy of every set, and the backend keeps one whatever it is sent.
    const rules = [
        ['Оставить новые', s => s.places.reduce((a, p) => (p.t > a.t ? p : a))],
        ['Оставить старые', s => s.places.reduce((a, p) => (p.t < a.t ? p : a))],
        ['Оставить с коротким путём', s => s.places.reduce((a, p) => (where(p).length < where(a).length ? p : a))],
    ];

    function keepOne(s, kept, choice) {
        for (const p of s.places) kept(p) ? choice.picked.delete(p.id) : choice.picked.add(p.id);
    }

    // The copies in the reference folder stay whatever the rule says.
    function apply(sets, pick, choice) {
        for (const s of sets) {
            const kept = pick(s);
            keepOne(s, s.places.some(p => within(p, reference)) ? p => within(p, reference) : p => p === kept, choice);
        }
        choice.draw();
    }

    // The reference folder's copies stay, and each set with one there gives up all the others;
    // a set with no copy there keeps its choice.
    function refer(sets, folder, choice) {
        reference = folder;
        for (const s of sets)
            if (s.places.some(p => within(p, folder))) keepOne(s, p => within(p, folder), choice);
        choice.draw();
    }

    // Within a set, what is chosen and what is not change places; never when that takes all.
    function invert(s, choice) {
        const next = s.places.filter(p => !choice.picked.has(p.id) && !within(p, reference));
        if (next.length === s.places.length || !next.length) return;
        for (const p of s.places) choice.picked.delete(p.id);
        for (const p of next) choice.picked.add(p.id);
        choice.draw();
    }

    function ruleBar(sets, choice) {
        const folders = [...new Set(sets.flatMap(s => s.places.map(p => p.dir)))].sort((a, b) => a.localeCompare(b, 'ru'));
        const pickFolder = el('select', { class: 'dup-reference', aria: { label: 'Папка-образец: её копии остаются' } },
            el('option', { value: '', text: 'Папка-образец: нет' }),
            folders.map(f => el('option', { value: f, text: 'Образец: ' + f, selected: f === reference })));
        pickFolder.addEventListener('change', () => {
            refer(sets, pickFolder.value, choice);
            const again = document.querySelector('.dup-reference');
            if (again) again.focus();
        });
        return el('div', { class: 'dup-rules', role: 'group', aria: { label: 'Выбрать во всех наборах' } },
            el('span', 'dup-rules-title', 'Во всех наборах:'),
            rules.map(([label, pick]) => button(label, { kind: 'small quiet', run: () => apply(sets, pick, choice) })),
            pickFolder);
    }

    const how = {
        size: s => (s.k - 1) * s.one, name: s => s.n, date: s => Math.max(...s.places.map(p => p.t || 0)),
        text: s => s.n + ' ' + s.places.map(where).join(' '),
    };

    function paint(root, sets, choice, again) {
        const spare = sets.reduce((sum, s) => sum + rowsOf(s).slice(1).reduce((part, r) => part + r.gb, 0), 0);
        const head = header(title, sets.length ? count(sets.length, 'набор', 'набора', 'наборов') + ' · лишние копии занимают ' + size(spare) : 'Одинаковых файлов нет',
            ...tabs(),
            button('Искать заново', { kind: 'quiet', icon: 'again', run: async () => {
                await bf('rescan');
                await again();
            } }));
        if (!sets.length) return root.replaceChildren(head, blank('check', 'Дубликатов нет', 'В домашней папке нет одинаковых файлов от 1 МБ.'));
        const [tools, list] = arrangedList('dup', sets, how, choice, card, 'dup-list');
        root.replaceChildren(head, el('div', 'scroll', tools, ruleBar(sets, choice), list), choice.bar(sets.flatMap(rowsOf)));
    }

    // A copy can be chosen unless it is the last one left, or lies in the reference folder.
    function card(s, choice) {
        const places = el('div', 'dup-places');
        const left = s.places.filter(p => !choice.picked.has(p.id));
        for (const row of rowsOf(s)) {
            const path = where(row.place);
            const refered = within(row.place, reference);
            const kept = refered || (left.length === 1 && left[0] === row.place);
            const item = el('div', { class: 'file-row' + (kept ? ' kept' : ''), data: { id: row.id } },
                kept ? el('span', 'tick-space') : choice.tick(row, path),
                el('div', 'file-text', el('b', null, row.place.name), pathLine(row.place.dir), otherNames(row.place)),
                kept ? el('span', 'verdict ok', refered ? 'образец' : 'оставить') : null,
                iconButton('folder', 'Показать в папке', () => tell('reveal:' + path)));
            if (!kept) item.addEventListener('click', () => choice.flip(row, !choice.picked.has(row.id)));
            places.append(item);
        }
        const chosenHere = s.places.filter(p => choice.picked.has(p.id)).length;
        const flip = button('Обратить выбор', { kind: 'small quiet', run: () => invert(s, choice) });
        // Inverting a set where nothing is chosen would choose every copy: not offered.
        flip.disabled = chosenHere === 0;
        return el('div', { class: 'card dup-set' },
            el('div', 'dup-top',
                el('span', 'kind tone-' + s.tone, s.kind),
                el('b', null, s.n),
                el('span', 'dup-count', count(s.k, 'копия', 'копии', 'копий') + ' по ' + size(s.one)),
                flip),
            places);
    }

    const chosen = sets => sets.flatMap(s => s.places.slice(1).map(p => p.id));
    const files = fileView({ id: 'dup', title, load: root => Walking.run(root, title, 'dup'), chosen, paint, cmd: 'dup.trash' });

    function open(root, app) {
        shown = { root, app };
        if (tab === 'files') return files.open(root, app);
        if (!alike) alike = Alike.pane(title, tabs);
        return alike.open(root);
    }

    Views.add({ id: 'dup', open });
})();
