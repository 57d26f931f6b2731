'use strict';
// Applications: the installed programs, sortable and searchable; one opened shows every part an
// uninstall takes along. Removal asks whether the program runs, offers to quit it, moves the
// chosen parts to the Trash and offers to put them back. A packaged program ("via": "apt",
// "flatpak") is removed by its own tool after a warning that the Trash cannot bring it back and
// that names every package that goes ("apps.plan"); one with a "lock", or whose plan is refused,
// cannot be removed here at all, only its data.

(() => {
    let list = null;          // the "apps" rows
    let chosen = null;        // the open row
    let parts = null;         // its "apps.parts" rows, or null while they load
    let picked = new Set();   // chosen part rows
    let outcome = null;       // {app, r}: the last removal
    let pane = null, listBox = null, sumLine = null;
    let listedAt = 0;         // when the list was read (Date.now())

    async function listed() {
        list = await bf('apps');
        listedAt = Date.now();
    }

    async function open(root, app) {
        if (!list) await listed();
        const refresh = button('Обновить', { kind: 'quiet', icon: 'again', run: async () => {
            await listed();
            chosen = null;
            outcome = null;
            if (root.isConnected) await open(root, app);
        } });
        root.replaceChildren(header('Программы', summary(), refresh), layout(app));
    }

    function summary() {
        const total = list.reduce((s, a) => s + a.gb, 0);
        const old = list.filter(a => a.old).length;
        let text = count(list.length, 'программа', 'программы', 'программ') + ' · ' + size(total);
        if (old) text += ' · ' + count(old, 'давно не открывалась', 'давно не открывались', 'давно не открывались');
        return text + ' · проверено ' + since(listedAt);
    }

    function layout(app) {
        listBox = el('div', 'app-list');
        pane = el('div', 'card app-pane');
        fill(app);
        detail(app);
        return el('div', 'apps',
            el('div', 'apps-left',
                listTools('apps', how, () => fill(app), 'Поиск программ'),
                listBox),
            pane);
    }

    // "Давние": what has gone longest unused first; a program never seen launched has no date
    // and comes last, as nothing is known of it.
    const how = { size: a => a.gb, name: a => a.name, date: a => a.t, old: a => a.t, text: a => a.name + ' ' + (a.bundle || '') };
    const shown = () => arrange('apps', list, how);

    function fill(app) {
        const rows = shown();
        listBox.replaceChildren();
        if (!rows.length) {
            listBox.append(el('p', 'list-empty', list.length ? 'Ничего не нашлось.' : 'Программы не найдены.'));
            return;
        }
        for (const a of rows) {
            const row = el('button', { class: 'app-row' + (chosen && chosen.id === a.id ? ' here' : ''), type: 'button', data: { id: a.id } },
                badge(a.letter, a.tint),
                el('div', 'app-text',
                    el('b', null, a.name, a.ver ? el('em', null, a.ver) : null),
                    el('span', a.old ? 'old' : null, a.when)),
                el('b', 'size', size(a.gb)),
                icon('chev'));
            row.addEventListener('click', () => pick(a, app));
            listBox.append(row);
        }
    }

    async function pick(a, app) {
        chosen = a;
        parts = null;
        outcome = null;
        fill(app);
        detail(app);
        const asked = a;
        const rows = await bf('apps.parts', { id: a.id }).catch(e => {
            complain(e, 'Не удалось узнать, что хранит программа');
            return [];
        });
        if (chosen !== asked) return;
        parts = rows;
        // The backend says what goes beforehand: the program and what comes back by itself, never its data.
        picked = new Set(rows.filter(p => p[4] && !(a.lock && p[3] === a.id)));
        detail(app);
    }

    // ---- the right pane ----

    function detail(app) {
        if (outcome) return pane.replaceChildren(...done(app));
        if (!chosen) {
            return pane.replaceChildren(blank('apps', 'Выберите программу',
                'Здесь появится всё, что она хранит на диске: данные, кэши, настройки. Удалить можно всё вместе.'));
        }
        const a = chosen;
        const top = el('div', 'pane-top',
            badge(a.letter, a.tint, 'l'),
            el('div', 'pane-title',
                el('h2', null, a.name),
                el('p', null, [a.ver ? 'Версия ' + a.ver : null, a.bundle].filter(Boolean).join(' · ') || a.path),
                el('p', a.old ? 'old' : 'dim', a.when)));
        if (!parts) return pane.replaceChildren(top, loader('Ищу данные программы…'));
        const box = el('div', 'parts');
        for (const p of parts) box.append(partRow(p, app));
        const s = selection();
        return pane.replaceChildren(top,
            el('div', 'parts-head', el('span', null, 'Что будет удалено'), el('span', null, items(parts.length))),
            box,
            el('div', 'pane-foot',
                el('div', 'bar-text', el('b', 'size', size(s.gb)), el('span', null, 'выбрано: ' + items(s.ids.length))),
                button('Удалить…', { kind: 'danger', icon: 'trash', run: () => remove(app) })));
    }

    function partRow(p, app) {
        const [path, gb, label] = p;
        if (chosen.lock && p[3] === chosen.id) {
            return el('div', 'row part locked',
                el('div', 'part-text', el('b', null, label), el('span', 'dim', chosen.lock)),
                el('b', 'size', size(gb)));
        }
        const row = el('div', 'row part',
            tick(picked.has(p) ? 'on' : 'off', on => {
                on ? picked.add(p) : picked.delete(p);
                detail(app);
            }, label),
            el('div', 'part-text', el('b', null, label), pathLine(path)),
            iconButton('folder', 'Показать в файлах', () => tell('reveal:' + path), 'reveal'),
            el('b', 'size', size(gb)));
        row.addEventListener('click', () => {
            picked.has(p) ? picked.delete(p) : picked.add(p);
            detail(app);
        });
        return row;
    }

    function selection() {
        const rows = parts.filter(p => picked.has(p));
        return { rows, ids: rows.map(p => p[3]), gb: rows.reduce((s, p) => s + p[1], 0) };
    }

    async function remove(app) {
        const a = chosen;
        const s = selection();
        if (!s.ids.length) return toast('Отметьте, что удалить.');
        // Only the program itself needs to be closed first; its leftovers can go while it runs.
        const whole = s.ids.includes(a.id);
        const packaged = whole && a.via;
        const rest = packaged ? s.rows.filter(p => p[3] !== a.id) : s.rows;
        // What the package manager would take along is shown before anything is asked.
        const plan = packaged ? await bf('apps.plan', { id: a.id }) : null;
        if (plan && plan.why) return toast('«' + a.name + '» не удалить: ' + clause(plan.why), { kind: 'error' });
        if (packaged && !(await ask({
            title: 'Удалить «' + a.name + '» насовсем?',
            text: (a.via === 'apt' ? 'Программу удалит менеджер пакетов apt, он спросит пароль администратора.' : 'Программу удалит flatpak.') +
                ' Из корзины её не вернуть: только установить заново.' +
                (rest.length ? ' Её данные (' + size(rest.reduce((t, p) => t + p[1], 0)) + ') уйдут в корзину, их можно будет вернуть.' : ''),
            details: packageList(plan.packages),
            ok: 'Удалить насовсем', danger: true,
        }))) return;
        const busy = whole && await bf('apps.busy', { id: a.id });
        if (busy) {
            const sure = await ask({
                title: '«' + a.name + '» сейчас открыта',
                text: 'Brinefold закроет её и переместит в корзину выбранное (' + size(s.gb) + '). Несохранённые изменения в программе могут пропасть.',
                ok: 'Закрыть и удалить', icon: 'warn', details: whatGoes(s.rows.map(p => [p[2], p[1], p[0]]), 'Что уйдёт в корзину'),
            });
            if (!sure) return;
            await bf('quit', { apps: [a.bundle || '-'] });
            if (await bf('apps.busy', { id: a.id }))
                return toast('«' + a.name + '» не закрылась. Закройте её сами и попробуйте снова.', { kind: 'error' });
        } else if (!packaged) {
            const title = whole ? 'Удалить «' + a.name + '»?' : 'Убрать выбранные данные «' + a.name + '»?';
            if (!(await confirmTrash(app, title, s.rows.map(p => [p[2], p[1], p[0]]), s.gb))) return;
        }
        let removed = null;
        if (packaged) {
            removed = await bf('apps.remove', { id: a.id, packages: plan.packages });
            // Its data stays while the program itself stays.
            if (!removed.ok) return toast('«' + a.name + '» не удалена: ' + clause(removed.why), { kind: 'error' });
        }
        const r = rest.length ? await bf('trash', { ids: rest.map(p => p[3]) }) : { n: 0, gb: 0 };
        if (r.n || removed) await listed();
        // The program counts as removed only when it is gone from the fresh list.
        outcome = { app: a, r, removed, gone: whole && (r.n > 0 || !!removed) && !list.some(x => x.path === a.path) };
        if (!pane.isConnected) return;
        rehead();
        fill(app);
        detail(app);
    }

    // The packages that go: the program's own, then what goes with it.
    function packageList(packages) {
        const box = el('div', 'plan');
        box.append(el('p', null, packages.length > 1
            ? 'Будут удалены пакеты (' + packages.length + '):' : 'Будет удалён пакет:'));
        box.append(el('ul', null, ...packages.map(p => el('li', null, p))));
        return box;
    }

    function rehead() {
        const sub = pane.closest('.view').querySelector('.head .sub');
        if (sub) sub.textContent = summary();
    }

    function done(app) {
        const { app: a, r, gone, removed } = outcome;
        const ok = r.n > 0 || !!removed;
        const close = () => {
            outcome = null;
            chosen = null;
            if (!pane.isConnected) return;
            rehead();
            fill(app);
            detail(app);
        };
        const title = gone ? '«' + a.name + '» удалена'
            : ok ? 'Убраны только данные «' + a.name + '»'
            : 'Ничего не удалено';
        const kept = ok && !gone ? 'Сама программа осталась на месте.' : null;
        const tool = removed ? 'Программу удалил ' + (a.via === 'apt' ? 'apt' : 'flatpak') + ', из корзины её не вернуть.' : null;
        return [resultPanel(ok, title, [tool, removed && !r.n ? null : movedText(r), kept],
            r.op ? button('Вернуть', { icon: 'undo', run: async () => {
                await putBack(r.op);
                await listed();
                close();
            } }) : null,
            button('Готово', { kind: 'primary', run: close }))];
    }

    Views.add({ id: 'apps', open, probe: ['apps.busy', { id: '' }] });
})();
