'use strict';
// Developer caches, messenger caches, device backups and firmware: three views of well-known
// places, each a list of cards to choose from, one move to the Trash and its undo. The views
// share the choosing and the removal; each draws its own cards and may ask its own question
// before anything moves.

(() => {
    // A view of one scanner. `kind` gives:
    //   id, title, cmd, waiting: the loading text;
    //   rows(result): [{label, gb, ids, on, card: () => [nodes], cls}] in the order shown;
    //   list(result, rows, cardOf): the nodes of the list (sections, notes);
    //   sub(result, rows), empty(result): the header line and the blank panel;
    //   before(chosen, app): optional; false stops, 'asked' means the user has already agreed.
    function chooser(kind) {
        let result = null;
        let rows = [];
        let picked = new Set();
        let outcome = null;

        async function open(root, app) {
            if (outcome) return draw(root, app);
            root.replaceChildren(header(kind.title), loader(kind.waiting));
            result = await bf(kind.cmd);
            rows = kind.rows(result);
            picked = new Set(rows.filter(r => r.on));
            draw(root, app);
        }

        function draw(root, app) {
            if (!root.isConnected) return;
            if (outcome) return root.replaceChildren(...done(app));
            const again = button('Проверить снова', { kind: 'quiet', icon: 'again', run: () => app.go(kind.id) });
            if (!rows.length && !kind.keep?.(result)) {
                return root.replaceChildren(header(kind.title, null, again), kind.empty(result));
            }
            const redraw = () => draw(root, app);
            root.replaceChildren(
                header(kind.title, kind.sub(result, rows), again),
                el('div', 'scroll', kind.list(result, rows, r => card(r, redraw))),
                rows.length ? bar(app, redraw) : '');
        }

        function card(r, redraw) {
            const flip = () => {
                picked.has(r) ? picked.delete(r) : picked.add(r);
                redraw();
            };
            const c = el('div', { class: 'card spot' + (r.cls ? ' ' + r.cls : '') + (picked.has(r) ? ' picked' : '') },
                tick(picked.has(r) ? 'on' : 'off', flip, r.label),
                r.card(),
                el('b', 'size spot-size', size(r.gb)));
            c.addEventListener('click', flip);
            return c;
        }

        function chosen() {
            const list = rows.filter(r => picked.has(r));
            return { rows: list, ids: list.flatMap(r => r.ids), gb: list.reduce((s, r) => s + r.gb, 0) };
        }

        function bar(app, redraw) {
            const s = chosen();
            return el('div', 'bar',
                el('div', 'bar-text',
                    el('b', 'size', size(s.gb)),
                    el('span', null, s.rows.length ? 'выбрано: ' + items(s.ids.length) : 'ничего не выбрано')),
                chooseFirst(button('Переместить в корзину', { kind: 'primary big', icon: 'trash', run: () => move(app, redraw) }), s.ids.length));
        }

        async function move(app, redraw) {
            const s = chosen();
            if (!s.ids.length) return toast('Выберите, что убрать: отметьте карточки в списке.');
            const agreed = kind.before ? await kind.before(s, app) : true;
            if (!agreed) return;
            // A card stands for several folders: the confirmation lists each of them.
            const each = agreed === 'asked' ? [] : await bf('trash.preview', { ids: s.ids });
            if (agreed !== 'asked' && !(await confirmTrash(app, 'Переместить в корзину ' + items(each.length) + '?',
                each.map(f => [f.n, f.s, f.p]), s.gb))) return;
            outcome = await bf('trash', { ids: s.ids });
            redraw();
        }

        function done(app) {
            const r = outcome;
            const ok = r.n > 0;
            const close = () => {
                outcome = null;
                return app.go(kind.id);
            };
            return [header(kind.title, ok ? 'Готово' : 'Ничего не изменилось'),
                resultPanel(ok, movedTitle(r),
                    [movedText(r), r.failed ? el('p', 'done-why', icon('info'), el('span', null, 'Что не удалось убрать, осталось на месте.')) : null],
                    r.op ? button('Вернуть всё', { icon: 'undo', run: async () => {
                        await putBack(r.op);
                        await close();
                    } }) : null,
                    button('Готово', { kind: 'primary', run: close }))];
        }

        Views.add({ id: kind.id, open });
    }

    const total = rows => rows.reduce((s, r) => s + r.gb, 0);
    const found = rows => 'Найдено ' + size(total(rows)) + ' — выберите, что убрать';

    // ---- developer caches ----

    chooser({
        id: 'dev', title: 'Для разработчиков', cmd: 'dev', waiting: 'Измеряю кэши инструментов разработки…',
        rows: list => list.map(d => ({
            label: d.n, gb: d.s, ids: d.ids, on: true,
            card: () => el('div', 'spot-text',
                el('b', null, d.n),
                el('span', null, d.d),
                el('span', 'spot-after', 'После удаления: ' + d.a)),
        })),
        list: (result, rows, cardOf) => el('div', 'spots', rows.map(cardOf)),
        sub: (result, rows) => found(rows),
        empty: () => blank('check', 'Больших кэшей нет',
            'Brinefold проверил кэши менеджеров пакетов, сборщиков, браузеров для тестов и сред разработки: ничего крупнее 50 МБ не нашлось.'),
    });

    // ---- messengers ----

    // A messenger that runs holds its files open: it is closed first, with the user's consent.
    async function quitFirst(s) {
        const open = s.rows.filter(r => r.chat.busy);
        if (!open.length) return true;
        const names = open.map(r => '«' + r.chat.n + '»').join(', ');
        const each = await bf('trash.preview', { ids: s.ids });
        const sure = await ask({
            title: open.length === 1 ? names + ' сейчас открыт' : 'Открыты мессенджеры: ' + names,
            text: 'Пока мессенджер открыт, он держит свои файлы. Brinefold закроет ' + (open.length === 1 ? 'его' : 'их') +
                ' и переместит в корзину выбранное (' + size(s.gb) + ').',
            ok: 'Закрыть и удалить', icon: 'warn', details: whatGoes(each.map(f => [f.n, f.s, f.p]), 'Что уйдёт в корзину'),
        });
        if (!sure) return false;
        await bf('quit', { apps: open.flatMap(r => r.chat.apps) });
        const still = (await bf('msg')).filter(c => c.busy && open.some(r => r.chat.n === c.n));
        if (!still.length) return 'asked';
        toast('«' + still[0].n + '» не закрылся. Закройте его сами и попробуйте снова.', { kind: 'error' });
        return false;
    }

    chooser({
        id: 'msg', title: 'Мессенджеры', cmd: 'msg', waiting: 'Измеряю кэши мессенджеров…',
        rows: list => list.map(c => ({
            label: c.n, gb: c.k.reduce((s, [, gb]) => s + gb, 0), ids: c.ids, on: false, chat: c,
            card: () => [badge(c.l, c.c),
                el('div', 'spot-text',
                    el('b', null, c.n, c.busy ? el('em', 'spot-busy', 'открыт') : null),
                    el('span', 'spot-parts', c.k.map(([label, gb]) => label + ' ' + size(gb)).join(' · ')),
                    el('span', 'spot-after', c.note))],
        })),
        list: (result, rows, cardOf) => el('div', 'spots', rows.map(cardOf)),
        sub: (result, rows) => found(rows),
        empty: () => blank('check', 'Кэши мессенджеров пусты',
            'Telegram, WhatsApp, Discord, Slack, Signal, Teams, Viber, Element, Skype и Zoom не хранят ничего крупнее 1 МБ, что можно скачать заново.'),
        before: quitFirst,
    });

    // ---- device backups and firmware ----

    // Removing the newest copy of a device leaves nothing to restore it from: said plainly first.
    async function newestToo(s) {
        const newest = s.rows.filter(r => r.backup && r.backup.v);
        if (!newest.length) return true;
        const sure = await ask({
            title: 'Убрать самую свежую копию?',
            text: 'Среди выбранного есть самая свежая копия ' + (newest.length === 1 ? '«' + newest[0].backup.n + '»' : 'нескольких устройств') +
                '. Пока устройство не сохранит новую копию, восстанавливать его будет не из чего. Всё уйдёт в корзину (' + size(s.gb) + ').',
            ok: 'Переместить в корзину', icon: 'warn',
        });
        return sure && 'asked';
    }

    function backupCard(b) {
        const fill = el('i');
        if (/^\d{1,3}%$/.test(b.f)) fill.style.width = b.f;
        return [el('div', 'tile spot-device' + (b.pad ? ' pad' : ''), icon('dvc')),
            el('div', 'spot-text',
                el('b', null, b.n),
                el('span', null, b.d),
                el('span', 'spot-mark ' + (b.v ? 'fresh' : 'older'), b.w),
                el('div', 'spot-bar', fill))];
    }

    function firmwareCard(f) {
        return [el('div', 'tile spot-device', icon('file')),
            el('div', 'spot-text', el('b', null, f.n), el('span', null, 'прошивка, скачается заново при обновлении'))];
    }

    function closedNote() {
        return el('div', 'banner',
            icon('lock'),
            el('div', 'text',
                el('b', null, 'Резервные копии скрыты'),
                el('span', null, 'Система не показывает их без полного доступа к диску.')),
            el('div', 'actions', button('Открыть настройки', { kind: 'primary', run: async () => {
                if (!(await bf('open', { what: 'access' }))) toast('Не удалось открыть системные настройки', { kind: 'error' });
            } })));
    }

    chooser({
        id: 'dvc', title: 'Устройства', cmd: 'dvc', waiting: 'Ищу резервные копии и прошивки…',
        rows: r => [
            ...r.back.map(b => ({ label: b.n + ', ' + b.d, gb: b.s, ids: [b.id], on: !b.v, backup: b, cls: 'backup', card: () => backupCard(b) })),
            ...r.ipsw.map(f => ({ label: f.n, gb: f.s, ids: [f.id], on: true, card: () => firmwareCard(f) })),
        ],
        list: (result, rows, cardOf) => {
            const backups = rows.filter(r => r.backup), firmware = rows.filter(r => !r.backup);
            return [
                result.closed ? closedNote() : null,
                backups.length ? el('h2', 'card-title spot-head', icon('dvc'), 'Резервные копии',
                    el('em', null, count(backups.length, 'копия', 'копии', 'копий'))) : null,
                backups.length ? el('div', 'spots', backups.map(cardOf)) : null,
                firmware.length ? el('h2', 'card-title spot-head', icon('file'), 'Прошивки',
                    el('em', null, count(firmware.length, 'файл', 'файла', 'файлов'))) : null,
                firmware.length ? el('div', 'spots', firmware.map(cardOf)) : null,
            ];
        },
        sub: (result, rows) => rows.length ? found(rows) : 'Нет доступа к резервным копиям',
        keep: result => result.closed,
        empty: () => blank('check', 'Старых копий и прошивок нет',
            'На этом компьютере нет резервных копий iPhone и iPad и файлов прошивки.'),
        before: newestToo,
    });
})();
