'use strict';
// Home: the disk at a glance, the Trash, applications left unused, background jobs, and the
// way into cleaning. The disk split is refreshed by the "shares" event that follows "home".

(() => {
    let shares = null;     // the latest "shares" payload
    let paint = null;      // redraws the disk card of the open home view

    on('shares', payload => {
        shares = payload;
        if (paint) paint();
    });

    async function open(root, app) {
        shares = null;
        // The environment is read afresh: access may have been granted, a scan may have run.
        const [home, env] = await Promise.all([bf('home'), bf('env')]);
        app.env = env;
        const head = header('Главная', diskLine(home));
        root.replaceChildren(head, body(home, app, head.querySelector('.sub')));
    }

    function diskLine(h) {
        const name = h.disk ? '«' + h.disk + '»' : '';
        return 'Диск ' + name + ': свободно ' + size(h.free) + ' из ' + size(h.total);
    }

    function body(home, app, line) {
        const env = app.env || {};
        const scroll = el('div', 'scroll home');
        if (!env.fda && !env.limited) scroll.append(access(app, scroll));
        const disk = el('div', 'card disk');
        // The header's free space and the ring are drawn from the same, latest figures.
        const draw = () => {
            const now = Object.assign({}, home, shares || {});
            disk.replaceChildren(...diskCard(now));
            line.textContent = diskLine(now);
        };
        draw();
        // The fresh split may arrive after the user has left the home view.
        paint = () => disk.isConnected && draw();
        scroll.append(
            el('div', 'home-top', disk, cleanCard(env, app)),
            el('div', 'home-cards', binCard(home, app), oldCard(home, app), jobsCard(home, app)));
        const health = healthCard(app);
        if (health) scroll.append(health);
        return scroll;
    }

    // ---- the access banner ----

    function access(app, scroll) {
        const banner = el('div', 'banner',
            icon('lock'),
            el('div', 'text',
                el('b', null, 'Нужен полный доступ к диску'),
                el('span', null, 'Без него система прячет почту, сообщения и данные браузеров, а размеры папок не измеряются.')),
            el('div', 'actions',
                button('Работать без доступа', { kind: 'quiet', run: async () => {
                    await bf('limited');
                    if (app.env) app.env.limited = true;
                    banner.remove();
                    await bf('home');
                } }),
                button('Открыть настройки', { kind: 'primary', run: async () => {
                    if (!(await bf('open', { what: 'access' }))) toast('Не удалось открыть системные настройки', { kind: 'error' });
                } })));
        return banner;
    }

    // ---- the disk ----

    const parts = [
        ['apps', 'Программы', 'var(--seg-apps)'],
        ['docs', 'Документы', 'var(--seg-docs)'],
        ['media', 'Фото, видео и музыка', 'var(--seg-media)'],
    ];

    function diskCard(h) {
        const total = Math.max(h.total || 0, 0);
        const free = Math.min(Math.max(h.free || 0, 0), total);
        const used = total - free;
        let rows = [];
        if (h.known) {
            const sum = parts.reduce((s, [k]) => s + Math.max(h[k] || 0, 0), 0);
            // Folder sizes and volume figures are measured differently; the split never exceeds what is used.
            const k = sum > used && sum > 0 ? used / sum : 1;
            rows = parts.map(([key, label, colour]) => [label, Math.max(h[key] || 0, 0) * k, colour, key]);
            rows.push(['Система и прочее', Math.max(used - sum * k, 0), 'var(--seg-other)', 'other']);
        } else {
            rows = [['Занято', used, 'var(--seg-other)', 'used']];
        }
        const ring = el('div', 'ring');
        let at = 0;
        const stops = [];
        for (const [, gb, colour] of rows) {
            const from = total ? at / total * 100 : 0;
            at += gb;
            const to = total ? at / total * 100 : 0;
            stops.push(colour + ' ' + from.toFixed(2) + '% ' + to.toFixed(2) + '%');
        }
        stops.push('var(--track) ' + (total ? at / total * 100 : 0).toFixed(2) + '% 100%');
        ring.style.setProperty('background', 'conic-gradient(' + stops.join(', ') + ')');
        ring.append(el('div', 'ring-hole',
            el('b', 'size', size(free)),
            el('span', null, 'свободно')));
        const legend = el('div', 'legend');
        for (const [label, gb, colour, key] of rows) {
            const dot = el('i');
            dot.style.setProperty('background', colour);
            legend.append(el('div', { class: 'legend-row', data: { part: key } }, dot, el('span', null, label), el('b', 'size', size(gb))));
        }
        const dot = el('i', 'free');
        legend.append(el('div', { class: 'legend-row', data: { part: 'free' } }, dot, el('span', null, 'Свободно'), el('b', 'size', size(free))));
        const foot = h.known ? null : el('p', 'legend-note', 'Размеры папок появятся, когда Brinefold их измерит.');
        return [
            el('div', 'card-title', icon('disk'), el('span', null, h.disk || 'Диск'), el('em', 'size', size(total))),
            el('div', 'disk-body', ring, el('div', null, legend, foot)),
        ];
    }

    // ---- cleaning ----

    function cleanCard(env, app) {
        const last = env.last ? 'Последняя проверка: ' + ago(env.last) : 'Проверок ещё не было';
        return el('div', 'card cta',
            el('div', 'tile lead', icon('clean')),
            el('h2', null, 'Освободите место'),
            el('p', null, 'Всё найденное уходит в корзину, и любую уборку можно отменить.'),
            el('ul', 'cta-list', ['Кэши программ', 'Логи и отчёты о сбоях', 'Оборванные загрузки', 'Установщики уже стоящих программ']
                .map(t => el('li', null, icon('check'), el('span', null, t)))),
            el('div', 'cta-foot',
                app.has('clean') ? button('Начать очистку', { kind: 'primary big', run: () => app.go('clean') }) : null,
                el('span', 'cta-last', icon('clock'), el('span', null, last))));
    }

    // ---- the small cards ----

    function small(iconName, title, figure, text, ...actions) {
        return el('div', 'card small-card',
            el('div', 'card-title', icon(iconName), el('span', null, title)),
            el('div', 'figure', figure),
            el('p', 'small-text', text),
            el('div', 'small-actions', actions));
    }

    function binCard(h, app) {
        const gb = h.bin || 0;
        if (h.binKnown === false) {
            return small('trash', 'Корзина', el('b', null, 'Неизвестно'),
                'Brinefold не может заглянуть в корзину, поэтому её размер неизвестен.');
        }
        const empty = gb <= 0;
        return small('trash', 'Корзина', el('b', 'size', empty ? 'Пусто' : size(gb)),
            empty ? 'В корзине ничего нет.' : 'Пока корзина не очищена, всё убранное можно вернуть.',
            empty ? null : button('Очистить корзину', { kind: 'small', icon: 'trash', run: async () => { if (await emptyTrash(gb)) app.go('home'); } }));
    }

    function oldCard(h, app) {
        const n = h.old || 0, unseen = h.unseen || 0;
        const badges = el('div', 'badges');
        for (const [letter, tint] of h.oldApps || []) badges.append(badge(letter, tint, 's'));
        if (n > (h.oldApps || []).length) badges.append(el('span', 'more', '+' + (n - h.oldApps.length)));
        return small('clock', 'Давно не открывались',
            n ? el('div', 'figure-row', el('b', 'num', String(n)), badges) : el('b', null, 'Нет'),
            oldText(n, unseen),
            n && app.has('apps') ? button('Посмотреть', { kind: 'small', run: () => app.go('apps') }) : null);
    }

    // An application whose last use nobody knows is neither old nor recently used.
    function oldText(n, unseen) {
        const apps = unseen + '\u00a0' + plural(unseen, 'программы', 'программ', 'программ');
        if (n) return plural(n, 'программа не запускалась', 'программы не запускались', 'программ не запускались') + ' больше полугода.' +
            (unseen ? ' Нет данных о запуске ещё ' + apps + '.' : '');
        return unseen ? 'Нет данных о запуске ' + apps + '; остальные открывались за последние полгода.'
            : 'Все программы открывались за последние полгода.';
    }

    function jobsCard(h, app) {
        const n = h.jobs || 0;
        return small('bolt', 'Фоновые службы', el('b', 'num', String(n)),
            n ? plural(n, 'служба других программ запускается сама', 'службы других программ запускаются сами', 'служб других программ запускаются сами') + ', без вашего участия.'
              : 'Другие программы ничего не запускают в фоне.',
            n && app.has('start') ? button('Автозапуск', { kind: 'small', run: () => app.go('start') }) : null);
    }

    // ---- the health rings ----

    // Arrives on its own after the rest of home; a failure is said in the card.
    function healthCard(app) {
        if (!app.has('health')) return null;
        const rings = el('div', 'home-rings', loader());
        const card = el('button', { class: 'card health-home', type: 'button', title: 'Состояние', on: { click: () => app.go('health') } },
            el('div', 'card-title', icon('health'), el('span', null, 'Состояние')), rings);
        bf('health', {}, true)
            .then(list => rings.replaceChildren(...(Array.isArray(list) ? list : []).map(r => healthRing(r, true))))
            .catch(e => rings.replaceChildren(el('p', 'home-rings-failed', icon('warn'),
                el('span', null, 'Не удалось узнать состояние: ' + clause(reason(e))))));
        return card;
    }

    Views.add({ id: 'home', open, needsEnv: true });
})();
