'use strict';
// The space outside the home, a category of the cleaning view of its own: the package managers'
// downloaded packages, unused Flatpak runtimes, removed Flatpaks' folders, the journal, core
// dumps. Each row says what it is, why it may go and what taking it back costs; the plan is shown
// before anything runs, and whatever needs administrator rights shares one prompt.

const SystemSpace = (() => {
    let rows = null;        // the "system" answer
    let loading = null;
    let picked = new Set(); // keys of chosen rows
    let open_ = false;

    function load(redraw) {
        if (loading) return loading;
        loading = bf('system', {}, true).then(r => {
            rows = r || [];
            picked = new Set(rows.filter(x => x.on).map(x => x.key));
        }, () => { rows = []; }).finally(() => {
            loading = null;
            redraw();
        });
        return loading;
    }

    const total = list => list.reduce((s, r) => s + r.gb, 0);

    // The card, or nothing while there is nothing outside the home to offer.
    function card(redraw) {
        if (!rows) {
            load(redraw);
            return null;
        }
        if (!rows.length) return null;
        const chosen = rows.filter(r => picked.has(r.key));
        const n = chosen.length;
        const box = el('div', { class: 'card cat' + (open_ ? ' open' : ''), data: { key: 'system' } });
        const top = el('div', 'cat-top',
            tick(n === 0 ? 'off' : n === rows.length ? 'on' : 'mixed', on => {
                picked = new Set(on ? rows.map(r => r.key) : []);
                redraw();
            }, 'Система'),
            el('div', 'cat-text', el('b', null, 'Система'),
                el('span', null, 'Пакеты, среды Flatpak, журнал и дампы памяти вне вашей папки')),
            el('b', 'size cat-size', size(total(rows))),
            el('button', { class: 'cat-chev', type: 'button', aria: { label: 'Подробнее: Система', expanded: String(open_) } }, icon('down')));
        top.addEventListener('click', () => {
            open_ = !open_;
            redraw();
        });
        box.append(top);
        if (open_) {
            const list = el('div', 'cat-rows');
            for (const r of rows) list.append(row(r, redraw));
            list.append(el('div', 'cat-go', chooseFirst(button('Убрать выбранное…', { kind: 'small', run: () => run(redraw) }), n)));
            box.append(list);
        }
        return box;
    }

    function row(r, redraw) {
        const line = el('div', 'row',
            tick(picked.has(r.key) ? 'on' : 'off', on => {
                on ? picked.add(r.key) : picked.delete(r.key);
                redraw();
            }, r.n),
            el('div', 'row-text about', el('span', 'row-label', r.n), el('span', 'row-about', r.d + ' ' + r.why + ' Если понадобится снова: ' + r.back + '.')),
            el('b', 'size', size(r.gb)));
        line.addEventListener('click', () => {
            picked.has(r.key) ? picked.delete(r.key) : picked.add(r.key);
            redraw();
        });
        return line;
    }

    // The plan first: every row that will go, with what it costs to take back.
    async function run(redraw) {
        const chosen = rows.filter(r => picked.has(r.key));
        if (!chosen.length) return toast('Выберите, что убрать: отметьте строки в списке.');
        const details = el('div', 'dialog-list');
        for (const r of chosen) details.append(el('div', null, el('span', null, r.n + ' — ' + r.back), el('span', 'size', size(r.gb))));
        const admin = chosen.some(r => r.admin);
        const sure = await ask({
            title: 'Убрать ' + count(chosen.length, 'объект', 'объекта', 'объектов') + ' из системы?',
            text: 'Освободится ' + size(total(chosen)) + '. Пакеты и среды убирает сам менеджер пакетов; в корзину попадают только папки удалённых приложений.' +
                (admin ? ' Система один раз попросит пароль администратора.' : ''),
            ok: 'Убрать', danger: true, details,
        });
        if (!sure) return;
        const trash = chosen.flatMap(r => r.ids || []);
        const keys = chosen.filter(r => !(r.ids || []).length).map(r => r.key);
        const moved = trash.length ? await bf('trash', { ids: trash }) : null;
        const done = keys.length ? await bf('system.run', { keys }) : { done: [], failed: [], gb: 0 };
        const failed = done.failed || [];
        if (failed.length) toast('Не удалось убрать: ' + failed.map(f => f.why).join('; '), { kind: 'error' });
        else toast('Освобождено ' + size(done.gb + (moved ? total(chosen.filter(r => (r.ids || []).length)) : 0)), { kind: 'ok' });
        rows = null;
        load(redraw);
    }

    return { card };
})();
