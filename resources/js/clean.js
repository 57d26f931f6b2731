'use strict';
// Cleaning: the junk scan with live progress, the categories to choose from, the move to the
// Trash with its undo. The scan's result stays until the next scan, so coming back is instant.

(() => {
    let scan = null;        // the running "junk" request
    let found = [];         // progress of the running scan: [label, gb]
    let result = null;      // the last scan's answer
    let picked = new Set(); // chosen items (the rows of single items: leaves of the result's rows)
    let open_ = new Set();  // keys of expanded categories
    let unfolded = new Set(); // opened rows of several items
    let outcome = null;     // the last move to the Trash: the "trash" answer
    let failure = null;     // why the last scan failed
    let redraw = null;
    let scannedAt = 0;      // when the last scan answered (Date.now())

    async function open(root, app) {
        redraw = () => root.isConnected && draw(root, app);
        if (!scan && !result) start();
        draw(root, app);
        if (scan) await scan;
    }

    function start() {
        found = [];
        outcome = null;
        say('Проверяю диск…');
        const stop = on('found', ([label, gb]) => {
            found.push([label, gb]);
            say(label + ': ' + size(gb));
            if (redraw) redraw();
        });
        scan = bf('junk').then(r => {
            result = r;
            scannedAt = Date.now();
            picked = new Set();
            unfolded = new Set();
            for (const c of r.cats || [])
                for (const leaf of (c.sub || []).flatMap(leaves))
                    if (c.on && leaf[2] && !held(leaf)) picked.add(leaf);
        }, e => {
            result = null;
            failure = e;
        }).finally(() => {
            stop();
            scan = null;
            if (redraw) redraw();
        });
    }

    function draw(root, app) {
        if (scan) return root.replaceChildren(...scanning());
        if (failure) {
            const e = failure;
            failure = null;
            if (e.message === 'unknown') app.drop('clean');
            return root.replaceChildren(header('Очистка'),
                blank('warn', 'Проверка не удалась', reason(e), button('Проверить снова', { run: () => again(app) })));
        }
        if (outcome) return root.replaceChildren(...done(app));
        root.replaceChildren(...chosen(app));
    }

    function again(app) {
        start();
        if (redraw) redraw();
        return scan;
    }

    // ---- while scanning ----

    function scanning() {
        const list = el('div', 'steps');
        for (const [label, gb] of found)
            list.append(el('div', 'step ok', icon('check'), el('span', null, label), el('b', 'size', size(gb))));
        list.append(el('div', 'step now', el('div', 'spinner small'), el('span', null, found.length ? 'Проверяю дальше…' : 'Смотрю кэши программ…')));
        const total = found.reduce((s, [, gb]) => s + gb, 0);
        return [
            header('Очистка', 'Ищу то, что можно убрать без вреда'),
            el('div', 'scan load',
                el('div', 'scan-ring', el('div', 'spinner huge'), el('b', 'size', size(total))),
                el('h2', null, 'Проверяю диск…'),
                list),
        ];
    }

    // ---- choosing ----

    function chosen(app) {
        const cats = (result.cats || []).filter(c => c.key !== 'bin');
        const bin = (result.cats || []).find(c => c.key === 'bin');
        const head = header('Очистка',
            (cats.length ? 'Найдено ' + size(result.junk) + ' — выберите, что убрать' : 'Лишнего не найдено') +
                ' · проверено ' + since(scannedAt),
            button('Проверить снова', { kind: 'quiet', icon: 'again', run: () => again(app) }));
        const scroll = el('div', 'scroll');
        if (!cats.length) scroll.append(el('div', 'clean-empty', blank('check', 'Всё чисто', 'Brinefold не нашёл кэшей, логов и загрузок, которые стоит убрать.')));
        const held = result.held;
        if (held && held.gb > 0) scroll.append(heldNote(held));
        if (cats.length) scroll.append(listTools('clean', how, redraw, 'Поиск по найденному'));
        const list = el('div', 'cats');
        for (const c of cats) list.append(category(c, app));
        const system = SystemSpace.card(redraw);
        if (system) list.append(system);
        if (bin) list.append(binCategory(bin, app));
        scroll.append(list);
        return [head, scroll, cats.length ? bar(app) : ''];
    }

    function heldNote(held) {
        let names = (held.names || []).join(', ');
        if (held.more) names += ' и ещё ' + held.more;
        return el('div', 'note',
            icon('info'),
            el('span', null, 'Кэши работающих программ не тронуты (' + size(held.gb) + '): ' + names + '. Закройте их и проверьте снова, чтобы убрать и это.'));
    }

    // A row: [label, gb, chosen, ids, where, why held, changed, rows of its several items]. One
    // the protection rules would refuse (its reason in [5]) can be seen but not chosen; one of
    // several items opens to them and is chosen through them.
    const held = r => !!r[5];
    const leaves = r => r[7] ? r[7].flatMap(leaves) : [r];
    const choosable = rows => rows.flatMap(leaves).filter(r => !held(r));

    function state(rows) {
        const all = choosable(rows);
        const n = all.filter(r => picked.has(r)).length;
        return n === 0 ? 'off' : n === all.length ? 'on' : 'mixed';
    }

    function choose(rows, on) {
        for (const r of choosable(rows)) on ? picked.add(r) : picked.delete(r);
        redraw();
    }

    // The rows as sorted and searched: a row of several items stays while one of them matches.
    const how = {
        size: r => r[1], name: r => r[0], date: r => r[6],
        text: r => [r[0], r[4], ...(r[7] || []).flatMap(leaves).map(p => p[0] + ' ' + p[4])].join(' '),
        // The scan's "ещё N" row sums up what did not fit above it: it stays below the rest.
        apart: r => !!r[7] && /^ещё \d/.test(r[0]),
    };
    const arranged = rows => arrange('clean', rows, how);

    function category(c, app) {
        const rows = c.sub || [];
        const expanded = open_.has(c.key) || searching('clean');
        const card = el('div', { class: 'card cat' + (expanded ? ' open' : ''), data: { key: c.key } });
        const t = tick(state(rows), on => choose(rows, on), c.n);
        const top = el('div', 'cat-top',
            t,
            el('div', 'cat-text', el('b', null, c.n), el('span', null, c.d)),
            el('b', 'size cat-size', size(c.s)),
            el('button', { class: 'cat-chev', type: 'button', aria: { label: 'Подробнее: ' + c.n,
                expanded: String(expanded), controls: expanded ? 'rows-' + c.key : null } }, icon('down')));
        top.addEventListener('click', () => {
            expanded ? open_.delete(c.key) : open_.add(c.key);
            redraw();
        });
        card.append(top);
        if (expanded) {
            const list = el('div', { class: 'cat-rows', id: 'rows-' + c.key });
            const shown = arranged(rows);
            for (const r of shown) list.append(...line(r));
            if (!shown.length) list.append(el('p', 'list-empty', 'Ничего не нашлось.'));
            card.append(list);
        }
        return card;
    }

    // Where a row lies, with a way to see it in the file manager.
    function place(r) {
        if (!r[4]) return null;
        return [middlePath(r[4]), iconButton('folder', 'Показать в файлах', () => tell('reveal:' + r[4]), 'reveal')];
    }

    // A row, and under it, when it is open, the items it stands for: of those, only what the
    // protection rules refuse is held.
    function line(r) {
        if (!r[7]) return [held(r) ? heldRow(r) : row(r)];
        const opened = unfolded.has(r) || searching('clean');
        const parts = opened ? arranged(r[7]) : [];
        const id = 'part-' + r[3][0];
        const top = el('div', { class: 'row many' + (opened ? ' open' : '') },
            tick(state([r]), on => choose([r], on), r[0]),
            el('div', 'row-text', el('span', 'row-label', r[0]), el('span', 'row-count', items(choosable([r]).length)), place(r)),
            el('b', 'size', size(r[1])),
            el('button', { class: 'row-chev', type: 'button', aria: { label: 'Показать, что входит: ' + r[0], expanded: String(opened),
                controls: opened ? id : null }, on: { click: e => { e.stopPropagation(); unfold(r); } } }, icon('down')));
        top.addEventListener('click', () => unfold(r));
        if (!opened) return [top];
        return [top, el('div', { class: 'row-parts', id }, parts.flatMap(p => line(p)))];
    }

    function unfold(r) {
        unfolded.has(r) ? unfolded.delete(r) : unfolded.add(r);
        redraw();
    }

    function row(r) {
        const line = el('div', 'row',
            tick(picked.has(r) ? 'on' : 'off', on => choose([r], on), r[0]),
            el('div', 'row-text', el('span', 'row-label', r[0]), place(r)),
            el('b', 'size', size(r[1])));
        line.addEventListener('click', () => choose([r], !picked.has(r)));
        return line;
    }

    function heldRow(r) {
        return el('div', { class: 'row held', title: 'Не будет тронуто: ' + r[5] },
            el('span', 'row-lock', icon('lock')),
            el('div', 'row-text', el('span', 'row-label', r[0]), place(r), el('span', 'row-why', 'Не тронуто: ' + r[5])),
            el('b', 'size', size(r[1])));
    }

    function binCategory(c, app) {
        return el('div', { class: 'card cat bin', data: { key: 'bin' } },
            el('div', 'cat-top',
                el('span', 'cat-icon', icon('trash')),
                el('div', 'cat-text', el('b', null, c.n), el('span', null, c.d)),
                el('b', 'size cat-size', size(c.s)),
                button('Очистить…', { kind: 'small', run: async () => {
                    if (await emptyTrash(c.s)) await again(app);
                } })));
    }

    function selection() {
        // In the result's order, each item on its own line: the count agrees with the lines shown.
        const rows = (result.cats || []).flatMap(c => (c.sub || []).flatMap(leaves)).filter(r => picked.has(r));
        return {
            rows,
            ids: rows.flatMap(r => r[3] || []),
            gb: rows.reduce((s, r) => s + r[1], 0),
        };
    }

    function bar(app) {
        const s = selection();
        return el('div', 'bar',
            el('div', 'bar-text',
                el('b', 'size', size(s.gb)),
                el('span', null, s.ids.length ? 'выбрано: ' + items(s.ids.length) : 'ничего не выбрано')),
            chooseFirst(button('Переместить в корзину', { kind: 'primary big', icon: 'trash', run: () => move(app) }), s.ids.length));
    }

    async function move(app) {
        const s = selection();
        if (!s.ids.length) return toast('Выберите, что убрать: отметьте строки в списке.');
        const sure = await confirmTrash(app, 'Переместить в корзину ' + items(s.ids.length) + '?', s.rows.map(r => [r[0], r[1], r[4]]), s.gb);
        if (!sure) return;
        outcome = await bf('trash', { ids: s.ids });
        redraw();
    }

    // ---- after the move ----

    function done(app) {
        const r = outcome;
        const ok = r.n > 0;
        return [header('Очистка', ok ? 'Готово' : 'Ничего не изменилось'),
            resultPanel(ok, movedTitle(r),
                [movedText(r), r.failed ? el('p', 'done-why', icon('info'), el('span', null, 'Что не удалось убрать, осталось на месте.')) : null],
                r.op ? button('Вернуть всё', { icon: 'undo', run: async () => {
                    await putBack(r.op);
                    await again(app);
                } }) : null,
                button('Проверить снова', { kind: 'primary', run: () => again(app) }))];
    }

    Views.add({ id: 'clean', open });
})();
