'use strict';
// Updates: installed programs with a newer version, found in the application store and in the
// programs' own update feeds. "Обновить" opens the store page or starts the program, which
// then updates itself.

(() => {
    async function open(root) {
        root.replaceChildren(header('Обновления'), loader('Ищу новые версии программ…'));
        const rows = await bf('upd');
        if (root.isConnected) draw(root, rows);
    }

    function draw(root, rows) {
        const refresh = button('Проверить снова', { kind: 'quiet', icon: 'again', run: () => open(root) });
        root.replaceChildren(
            header('Обновления', rows.length ? count(rows.length, 'обновление', 'обновления', 'обновлений') : null, refresh),
            el('div', 'scroll', rows.length
                ? el('section', 'set-block', el('div', 'card set-card upd-list', rows.map(row)))
                : blank('check', 'Все программы обновлены', 'Ни магазин приложений, ни сами программы не предлагают новых версий.')));
    }

    function row(r) {
        const versions = (r.a ? r.a : 'версия неизвестна') + ' → ' + r.b;
        return el('div', { class: 'set-row upd-row', data: { id: r.id } },
            badge(r.l, r.c),
            el('div', 'set-text', el('b', null, r.n), el('span', null, versions)),
            el('div', 'tags', el('span', 'tag', r.w)),
            button(r.how === 'store' ? 'Открыть в App Store' : 'Открыть программу', {
                kind: 'small', icon: r.how === 'store' ? 'link' : 'upd', run: () => update(r),
            }));
    }

    async function update(r) {
        const answer = await bf('upd.open', { id: r.id }).catch(e => {
            complain(e, 'Не удалось открыть «' + r.n + '»');
            return null;
        });
        if (!answer) return;
        if (!answer.ok) return toast('Список устарел: нажмите «Проверить снова».', { kind: 'error' });
        toast(answer.how === 'store' ? '«' + r.n + '» открыта в App Store.' : '«' + r.n + '» запущена: она обновится сама.', { kind: 'ok' });
    }

    Views.add({ id: 'upd', open, probe: ['upd.open', { id: '' }] });
})();
