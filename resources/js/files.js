'use strict';
// What the four file views share: the one disk walk with its live progress, and choosing files
// to move to the Trash with the undo after it. The backend walks the home folder once for the
// map and the large files, and the duplicates use that walk when it is there (else they walk
// only the folders copies are looked in); a view opened during a walk waits for the same walk
// and shows the same progress, since every "walk" event reaches the whole page.

const Walking = (() => {
    let last = null;  // the latest "walk" event: [count, folder or comparing text]
    const watchers = new Set();
    on('walk', payload => {
        last = payload;
        for (const fn of watchers) fn();
    });

    // Runs a command that may walk the disk, drawing its progress into `root` meanwhile.
    async function run(root, title, cmd) {
        const draw = () => root.isConnected && root.replaceChildren(header(title, 'Измеряю домашнюю папку'), panel());
        watchers.add(draw);
        draw();
        say('Измеряю домашнюю папку…');
        try {
            return await bf(cmd);
        } finally {
            watchers.delete(draw);
        }
    }

    function panel() {
        const [n, where] = last || [0, ''];
        const comparing = typeof where === 'string' && where.startsWith('сравниваю');
        return el('div', 'scan load',
            el('div', 'scan-ring', el('div', 'spinner huge'), el('b', 'walk-count', comparing ? '' : grouped(n))),
            el('h2', null, comparing ? 'Сравниваю файлы…' : 'Считаю файлы…'),
            el('p', 'walk-where', comparing ? where.replace('сравниваю файлы: ', 'Группы одного размера: ') : where || 'Домашняя папка'));
    }

    return { run };
})();

// Rows to choose and move to the Trash, with the panel and undo after the move. `rows` are
// [{id, label, gb, where}], all of them, shown or not: what is chosen goes, searched for or not; `draw()` redraws the view that owns the choice; `cmd`
// is the command that moves them.
class Choice {
    constructor(draw, cmd = 'trash') {
        this.picked = new Set();
        this.draw = draw;
        this.cmd = cmd;
        this.outcome = null;
    }

    tick(row, label) {
        return tick(this.picked.has(row.id) ? 'on' : 'off', on => this.flip(row, on), label);
    }

    flip(row, on) {
        on ? this.picked.add(row.id) : this.picked.delete(row.id);
        this.draw();
    }

    bar(rows) {
        const chosen = rows.filter(r => this.picked.has(r.id));
        const gb = chosen.reduce((s, r) => s + r.gb, 0);
        return el('div', 'bar',
            el('div', 'bar-text',
                el('b', 'size', size(gb)),
                el('span', null, chosen.length ? 'выбрано: ' + items(chosen.length) : 'ничего не выбрано')),
            chooseFirst(button('Переместить в корзину', { kind: 'primary big', icon: 'trash', run: () => this.move(chosen, gb) }), chosen.length));
    }

    async move(chosen, gb) {
        if (!chosen.length) return toast('Выберите, что убрать: отметьте строки в списке.');
        const sure = await confirmTrash(app, 'Переместить в корзину ' + items(chosen.length) + '?', chosen.map(r => [r.label, r.gb, r.where]), gb);
        if (!sure) return;
        this.outcome = await bf(this.cmd, { ids: chosen.map(r => r.id) });
        this.picked.clear();
        this.draw();
    }

    // The panel after a move; `again()` loads the view afresh.
    done(title, again) {
        const r = this.outcome;
        const ok = r.n > 0;
        const back = () => {
            this.outcome = null;
            return again();
        };
        return [header(title, ok ? 'Готово' : 'Ничего не изменилось'),
            resultPanel(ok, movedTitle(r),
                [movedText(r), r.failed ? el('p', 'done-why', icon('info'), el('span', null, 'Что не удалось убрать, осталось на месте'
                    + (r.why ? ': ' + clause(r.why) + '.' : '.'))) : null,
                    r.kept ? el('p', 'done-why', icon('info'), el('span', null, 'У файлов (' + r.kept + ') есть другие имена: '
                        + 'место освободится, только когда уйдут и они.')) : null],
                r.op ? button('Вернуть всё', { icon: 'undo', run: async () => {
                    await putBack(r.op);
                    await back();
                } }) : null,
                button('К списку', { kind: 'primary', run: back }))];
    }
}

// A file list under its search field and order choice; "nothing matches" when the search hides all.
function arrangedList(key, rows, how, choice, line, cls = 'file-list') {
    const list = el('div', cls);
    const shown = arrange(key, rows, how);
    for (const r of shown) list.append(line(r, choice));
    if (!shown.length) list.append(el('p', 'list-empty', 'Ничего не нашлось.'));
    return [listTools(key, how, () => choice.draw()), list];
}

// A file of several names is one row: its other names ({links, also}), and that one name alone
// frees nothing. Nothing for a file of one name.
function otherNames(r) {
    if (!(r.links > 1)) return null;
    const elsewhere = r.links - 1 - r.also.length;
    return el('span', 'also', 'Другие имена: ' + [...r.also, ...(elsewhere > 0 ? ['ещё ' + elsewhere + ' вне просмотренных папок'] : [])].join(', ')
        + '. Место освободится, только когда уйдут все имена.');
}

// Folders the walk could not read: said, since their size is unknown. Nothing when there are none.
function unreadNote(n) {
    if (!n) return null;
    return el('div', 'note unread', icon('info'), el('span', null, 'Не удалось прочитать ' + count(n, 'папку', 'папки', 'папок')
        + ': что в них лежит и сколько места занимает, неизвестно.'));
}

// A failed load, with a way to try again.
function fileFailure(root, app, id, title, e, again) {
    if (e.message === 'unknown') app.drop(id);
    root.replaceChildren(header(title), blank('warn', 'Не удалось загрузить раздел', reason(e), button('Попробовать снова', { run: again })));
}

// A file view: loads its data once (again on request), keeps the rows chosen, and draws the
// list, or the panel after a move. `load(root)` gives the data, `chosen(data)` the ids chosen
// in advance, `paint(root, data, choice, again)` the list, `cmd` the command that moves.
function fileView({ id, title, load, chosen, paint, cmd }) {
    let data = null;
    let choice = null;

    async function open(root, app) {
        const draw = () => root.isConnected && show(root, app);
        if (!data) {
            try {
                data = await load(root);
            } catch (e) {
                return fileFailure(root, app, id, title, e, () => open(root, app));
            }
            choice = new Choice(draw, cmd);
            for (const pick of chosen ? chosen(data) : []) choice.picked.add(pick);
        }
        choice.draw = draw;
        draw();
    }

    function again(root, app) {
        data = null;
        return open(root, app);
    }

    function show(root, app) {
        if (choice.outcome) return root.replaceChildren(...choice.done(title, () => again(root, app)));
        paint(root, data, choice, () => again(root, app));
    }

    const view = { id, open };
    Views.add(view);
    return view;
}
