'use strict';
// Large files: everything of 100 MB and more in the home folder, largest first, each with what
// it is, whether it can go, and when it was last opened. Nothing is chosen in advance: these are
// the user's own files.

(() => {
    const title = 'Крупные файлы';

    function paint(root, data, choice, again) {
        const rows = data.rows;
        const total = rows.reduce((s, r) => s + r.s, 0);
        const head = header(title, rows.length ? count(rows.length, 'файл', 'файла', 'файлов') + ' · ' + size(total) : 'Крупных файлов нет',
            button('Измерить заново', { kind: 'quiet', icon: 'again', run: async () => {
                await bf('rescan');
                await again();
            } }));
        const unread = unreadNote(data.unread);
        if (!rows.length) return root.replaceChildren(head, ...(unread ? [unread] : []), blank('check', 'Крупных файлов нет', 'В домашней папке нет файлов больше 100 МБ.'));
        const how = { size: r => r.s, name: r => r.n, date: r => r.t, text: r => r.n + ' ' + r.p };
        root.replaceChildren(head, ...(unread ? [unread] : []), el('div', 'scroll', arrangedList('big', rows, how, choice, line)),
            choice.bar(rows.map(r => ({ id: r.id, label: r.n, gb: r.s, where: r.p }))));
    }

    function line(r, choice) {
        const row = { id: r.id, label: r.n, gb: r.s, where: r.p };
        const item = el('div', { class: 'file-row', data: { id: r.id } },
            choice.tick(row, r.n),
            el('span', 'kind tone-' + r.c, r.kind),
            el('div', 'file-text',
                el('b', null, r.n),
                el('span', 'why', r.w),
                otherNames(r),
                el('span', 'where', pathLine(r.p), el('em', null, 'открывался: ' + r.o))),
            el('span', 'verdict' + (r.v === 0 ? ' ok' : ''), r.v === 0 ? 'можно убрать' : 'решите сами'),
            el('b', 'size', size(r.s)),
            iconButton('folder', 'Показать в папке', () => tell('reveal:' + r.p + '/' + r.n)));
        item.addEventListener('click', () => choice.flip(row, !choice.picked.has(r.id)));
        return item;
    }

    fileView({ id: 'big', title, load: root => Walking.run(root, title, 'big'), paint });
})();
