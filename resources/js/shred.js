'use strict';
// The shredder: files chosen in the file chooser or dropped on the window are erased for good,
// after a warning that says so plainly, with progress from the "shred" events.

(() => {
    // What one overwrite pass can and cannot do, said wherever the shredder promises anything.
    const limits = 'Один проход перезаписи надёжен на обычном жёстком диске. На SSD и в файловых системах с журналом данных или копированием при записи старые копии содержимого могут остаться на диске; имя файла исчезает из папки.';
    let rows = [];          // [name, folder, gb, id] in the order they came
    let running = null;     // {total, at}: the erase in progress
    let outcome = null;     // the "shred.run" answer
    let redraw = null;

    function take(more) {
        const seen = new Set(rows.map(r => r[1] + '/' + r[0]));
        for (const r of more || []) {
            const key = r[1] + '/' + r[0];
            if (seen.has(key)) continue;
            seen.add(key);
            rows.push(r);
        }
        outcome = null;
    }

    // Files dropped anywhere on the window come here.
    on('drop', more => {
        if (running) return;
        take(more);
        if (!more || !more.length) toast('Эти файлы шредер не тронет: они защищены или их уже нет.', { kind: 'error' });
        if (app.current === 'shred' && redraw) redraw();
        else if (app.has('shred')) app.go('shred');
    });

    on('shred', at => {
        if (!running) return;
        running.at = at + 1;
        if (redraw) redraw();
    });

    async function open(root) {
        redraw = () => root.isConnected && draw(root);
        draw(root);
    }

    function draw(root) {
        const head = header('Шредер', 'Стирает файлы, минуя корзину');
        if (running) return root.replaceChildren(head, progress());
        if (outcome) return root.replaceChildren(head, done());
        if (!rows.length) return root.replaceChildren(head, zone());
        root.replaceChildren(head, chosen(), bar());
    }

    async function choose() {
        const more = await bf('shred.pick');
        if (!more.length) return;
        take(more);
        redraw();
    }

    function zone() {
        const box = el('div', 'blank drop-zone',
            el('div', 'tile drop-mark', icon('shred')),
            el('h2', null, 'Перетащите сюда файлы и папки'),
            el('p', null, 'или выберите их. Шредер один раз перезаписывает содержимое случайными данными и удаляет файл, минуя корзину: вернуть его будет нельзя.'),
            el('p', 'shred-limits', limits),
            button('Выбрать файлы…', { kind: 'primary', icon: 'plus', run: choose }));
        box.addEventListener('dragenter', () => box.classList.add('over'));
        box.addEventListener('dragleave', e => { if (!box.contains(e.relatedTarget)) box.classList.remove('over'); });
        box.addEventListener('drop', () => box.classList.remove('over'));
        return el('div', 'scroll drop-wrap', box);
    }

    function picture(r) {
        const holder = el('span', 'file-icon', icon('file'));
        const img = el('img', { alt: '', draggable: false });
        img.addEventListener('load', () => holder.replaceChildren(img));
        img.src = 'bf://icon/' + encodeURIComponent(r[3]);
        return holder;
    }

    function chosen() {
        const list = el('div', 'card shred-list');
        rows.forEach((r, i) => {
            list.append(el('div', 'row shred-row',
                picture(r),
                el('div', 'part-text', el('b', null, r[0]), pathLine(r[1])),
                el('b', 'size', size(r[2])),
                iconButton('x', 'Убрать из списка', () => { rows.splice(i, 1); redraw(); }, 'drop-row')));
        });
        return el('div', 'scroll', el('div', 'shred-warn', icon('warn'),
            el('span', null, 'Эти файлы будут стёрты насовсем. В корзину они не попадут.')), list);
    }

    function total() {
        return rows.reduce((s, r) => s + r[2], 0);
    }

    function bar() {
        return el('div', 'bar',
            el('div', 'bar-text', el('b', 'size', size(total())), el('span', null, items(rows.length))),
            button('Добавить…', { icon: 'plus', run: choose }),
            button('Очистить список', { kind: 'quiet', run: () => { rows = []; redraw(); } }),
            button('Стереть навсегда', { kind: 'danger big', icon: 'shred', run: erase }));
    }

    async function erase() {
        const details = el('div', 'dialog-list');
        for (const r of rows.slice(0, 5)) details.append(el('div', null, el('span', null, r[0]), el('span', 'size', size(r[2]))));
        if (rows.length > 5) details.append(el('div', 'more', el('span', null, 'и ещё ' + (rows.length - 5)), el('span')));
        const sure = await ask({
            title: 'Стереть ' + items(rows.length) + ' навсегда?',
            text: 'Содержимое будет один раз перезаписано случайными данными и удалено, минуя корзину. Это нельзя отменить. ' + limits,
            ok: 'Стереть навсегда', danger: true, icon: 'shred', details,
        });
        if (!sure) return;
        running = { total: rows.length, at: 0 };
        redraw();
        try {
            outcome = await bf('shred.run', { ids: rows.map(r => r[3]) });
            rows = [];
        } finally {
            running = null;
            redraw();
        }
    }

    function progress() {
        const share = running.total ? running.at / running.total : 0;
        const fill = el('i');
        fill.style.setProperty('width', (share * 100).toFixed(1) + '%');
        return el('div', 'done',
            el('div', 'spinner huge'),
            el('h2', null, 'Стираю…'),
            el('p', null, 'Готово ' + running.at + ' из ' + running.total),
            el('div', 'progress', fill));
    }

    function done() {
        const r = outcome;
        return resultPanel(r.n > 0 && !r.failed, r.n ? 'Стёрто навсегда: ' + items(r.n) : 'Ничего не стёрто',
            [r.failed ? 'Не удалось стереть ' + items(r.failed) + ': они защищены, заняты или исчезли. Всё, что не стёрто, осталось на месте.'
                : 'Содержимое перезаписано, имена убраны из папок. На SSD и в файловых системах с журналом данных или копированием при записи старые копии могли остаться.'].concat(r.why ? ['Причина: ' + clause(r.why) + '.'] : []),
            button('Готово', { kind: 'primary', run: () => { outcome = null; redraw(); } }));
    }

    Views.add({ id: 'shred', open, probe: ['shred.run', { ids: [] }] });
})();
