'use strict';
// Updates: installed programs with a newer version, found in the application store, in the
// programs' own update feeds and in the system's package sources (PackageKit, Flatpak). A store
// offer opens the store (where the desktop can), a feed program is started and updates itself,
// a package is installed through its source, which asks for the administrator itself.

(() => {
    async function open(root) {
        root.replaceChildren(header('Обновления'), loader('Ищу новые версии программ…'));
        const answer = await bf('upd');
        if (root.isConnected) draw(root, answer);
    }

    // Only when every source asked has answered may the list say that everything is up to date.
    function empty(answer) {
        if (answer.failed.length)
            return blank('warn', 'Проверить всё не удалось', 'Источники, которые ответили, новых версий не предлагают.');
        if (!answer.asked.length)
            return blank('upd', 'Проверять негде', 'На этом компьютере нет источников обновлений, которые умеет спрашивать Brinefold.');
        return blank('check', 'Все программы обновлены', 'Новых версий не предлагают: ' + answer.asked.join(', ') + '.');
    }

    function draw(root, answer) {
        const rows = answer.rows;
        const refresh = button('Проверить снова', { kind: 'quiet', icon: 'again', run: () => open(root) });
        root.replaceChildren(
            header('Обновления', rows.length ? count(rows.length, 'обновление', 'обновления', 'обновлений') : null, refresh),
            el('div', 'scroll',
                answer.failed.map(text => el('div', 'note upd-failed', icon('warn'), el('span', null, text))),
                rows.length
                    ? el('section', 'set-block', el('div', 'card set-card upd-list', rows.map(r => row(r, root))))
                    : empty(answer)));
    }

    const labels = { store: 'Открыть в App Store', app: 'Открыть программу', package: 'Установить', flatpak: 'Установить' };

    function row(r, root) {
        const versions = (r.a ? r.a : 'версия неизвестна') + ' → ' + r.b;
        return el('div', { class: 'set-row upd-row', data: { id: r.id } },
            badge(r.l, r.c),
            el('div', 'set-text', el('b', null, r.n), el('span', null, versions)),
            el('div', 'tags', el('span', 'tag', r.w)),
            labels[r.how] ? button(labels[r.how], {
                kind: 'small', icon: r.how === 'store' ? 'link' : 'upd', run: () => update(r, root),
            }) : null);
    }

    async function update(r, root) {
        const answer = await bf('upd.open', { id: r.id }).catch(e => {
            complain(e, 'Не удалось открыть «' + r.n + '»');
            return null;
        });
        if (!answer) return;
        if (!answer.ok && !answer.how) return toast('Список устарел: нажмите «Проверить снова».', { kind: 'error' });
        if (answer.how === 'package' || answer.how === 'flatpak') return installed(r, answer, root);
        if (!answer.ok) return toast(answer.why || 'Не удалось открыть «' + r.n + '».', { kind: 'error' });
        toast(answer.how === 'store' ? '«' + r.n + '» открыта в App Store.' : '«' + r.n + '» запущена: она обновится сама.', { kind: 'ok' });
    }

    function installed(r, answer, root) {
        if (answer.why === 'отменено') return toast('Обновление «' + r.n + '» отменено.', { kind: 'info' });
        if (!answer.ok) return toast('Не удалось обновить «' + r.n + '»: ' + answer.why + '.', { kind: 'error' });
        toast('«' + r.n + '» обновлена до версии ' + r.b + '.', { kind: 'ok' });
        const line = root.querySelector('.upd-row[data-id="' + CSS.escape(r.id) + '"]');
        if (line) line.remove();
    }

    Views.add({ id: 'upd', open, probe: ['upd.open', { id: '' }] });
})();
