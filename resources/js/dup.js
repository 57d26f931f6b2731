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

    // A copy with other names frees nothing by going alone.
    function rowsOf(s) {
        return s.places.map(p => ({ id: p.id, label: p.name, gb: p.links > 1 ? 0 : s.one, place: p }));
    }

    function paint(root, sets, choice, again) {
        const spare = sets.reduce((sum, s) => sum + rowsOf(s).slice(1).reduce((part, r) => part + r.gb, 0), 0);
        const head = header(title, sets.length ? count(sets.length, 'набор', 'набора', 'наборов') + ' · лишние копии занимают ' + size(spare) : 'Одинаковых файлов нет',
            ...tabs(),
            button('Искать заново', { kind: 'quiet', icon: 'again', run: async () => {
                await bf('rescan');
                await again();
            } }));
        if (!sets.length) return root.replaceChildren(head, blank('check', 'Дубликатов нет', 'В домашней папке нет одинаковых файлов от 1 МБ.'));
        const list = el('div', 'dup-list');
        for (const s of sets) list.append(card(s, choice));
        root.replaceChildren(head, el('div', 'scroll', list), choice.bar(sets.flatMap(rowsOf)));
    }

    function card(s, choice) {
        const places = el('div', 'dup-places');
        rowsOf(s).forEach((row, i) => {
            const where = row.place.dir + '/' + row.place.name;
            const kept = i === 0;
            const item = el('div', { class: 'file-row' + (kept ? ' kept' : ''), data: { id: row.id } },
                kept ? el('span', 'tick-space') : choice.tick(row, where),
                el('div', 'file-text', el('b', null, row.place.name), pathLine(row.place.dir), otherNames(row.place)),
                kept ? el('span', 'verdict ok', 'оставить') : null,
                iconButton('folder', 'Показать в папке', () => tell('reveal:' + where)));
            if (!kept) item.addEventListener('click', () => choice.flip(row, !choice.picked.has(row.id)));
            places.append(item);
        });
        return el('div', { class: 'card dup-set' },
            el('div', 'dup-top',
                el('span', 'kind tone-' + s.tone, s.kind),
                el('b', null, s.n),
                el('span', 'dup-count', count(s.k, 'копия', 'копии', 'копий') + ' по ' + size(s.one))),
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
