'use strict';
// Downloads by age: everything in the Downloads folder in three groups, oldest first, with what
// each thing is. Installers of installed programs, old partial downloads and archives already
// unpacked are chosen in advance; personal files are marked for a closer look.

(() => {
    const title = 'Загрузки';

    async function load(root) {
        root.replaceChildren(header(title), loader('Смотрю папку «Загрузки»…'));
        return bf('dl');
    }

    function paint(root, groups, choice, again) {
        const rows = groups.flatMap(g => g.items);
        const total = rows.reduce((s, r) => s + r[3], 0);
        const head = header(title, rows.length ? count(rows.length, 'объект', 'объекта', 'объектов') + ' · ' + size(total) : 'Папка пуста',
            button('Обновить', { kind: 'quiet', icon: 'again', run: again }));
        if (!rows.length) return root.replaceChildren(head, blank('check', 'В загрузках пусто', 'В папке «Загрузки» нечего разбирать.'));
        // Each age group keeps its place; the order and the search apply inside it.
        const how = { size: r => r[3], name: r => r[1], date: r => r[7], text: r => r[1] + ' ' + r[0] };
        const scroll = el('div', 'scroll', listTools('dl', how, () => choice.draw(), 'Поиск в загрузках'));
        for (const g of groups) {
            const shown = arrange('dl', g.items, how);
            if (!shown.length) continue;
            const list = el('div', 'file-list');
            for (const r of shown) list.append(line(r, choice));
            scroll.append(el('section', { class: 'age-group', data: { group: g.b } },
                el('h3', null, g.b, el('span', null, size(g.items.reduce((s, r) => s + r[3], 0)))), list));
        }
        if (!scroll.querySelector('.age-group')) scroll.append(el('p', 'list-empty', 'Ничего не нашлось.'));
        root.replaceChildren(head, scroll, choice.bar(rows.map(r => ({ id: r[6], label: r[1], gb: r[3] }))));
    }

    function line(r, choice) {
        const [tag, name, says, gb, , personal, id] = r;
        const row = { id, label: name, gb };
        const item = el('div', { class: 'file-row', data: { id } },
            choice.tick(row, name),
            el('span', 'tag', tag),
            el('div', 'file-text', el('b', null, name), el('span', 'why', says)),
            personal ? el('span', 'verdict mine', personal) : null,
            el('b', 'size', size(gb)));
        item.addEventListener('click', () => choice.flip(row, !choice.picked.has(id)));
        return item;
    }

    const chosen = groups => groups.flatMap(g => g.items).filter(r => r[4]).map(r => r[6]);
    fileView({ id: 'dl', title, load, chosen, paint });
})();
