'use strict';
// Startup items: what starts by itself at login, grouped into login items and background
// services, each with its switch, whether it runs now, how much memory it holds and how soon
// after login it started. A switch asks the backend, then the list is read again to show what
// really changed.

(() => {
    let answer = null;   // the last "start" answer

    async function open(root) {
        answer = await bf('start');
        draw(root);
    }

    function draw(root) {
        const refresh = button('Обновить', { kind: 'quiet', icon: 'again', run: async () => {
            answer = await bf('start');
            if (root.isConnected) draw(root);
        } });
        root.replaceChildren(header('Автозапуск', summary(), refresh), el('div', 'scroll', body(root)));
    }

    // Startup items have no size on disk: what weighs is the memory they hold, and what dates
    // them is how soon after login they start.
    const how = { size: i => i.h, name: i => i.n, date: i => i.t, text: i => i.n + ' ' + (i.d || ''),
        labels: { size: 'Память', date: 'Время запуска' } };

    function summary() {
        const items = answer.items;
        if (!items.length) return null;
        const on = items.filter(i => i.on).length;
        const live = items.filter(i => i.live).length;
        return 'включено ' + on + ' из ' + items.length + ' · ' + 'работает сейчас: ' + live;
    }

    const isLogin = item => item.id.startsWith('login/') || item.id.startsWith('autostart/');

    function body(root) {
        const parts = [];
        if (answer.closed) {
            parts.push(el('div', 'note closed', icon('lock'), el('span', null,
                'Список объектов входа закрыт. Разрешите Brinefold управлять «System Events» в настройках конфиденциальности, чтобы видеть и выключать их.')));
        }
        if (!answer.items.length) {
            parts.push(blank('start', 'Ничего не запускается само',
                'При входе в систему не открываются программы и не стартуют фоновые службы.'));
            return parts;
        }
        parts.push(listTools('start', how, () => draw(root), 'Поиск в автозапуске'));
        const shown = arrange('start', answer.items, how);
        if (!shown.length) parts.push(el('p', 'list-empty', 'Ничего не нашлось.'));
        const logins = shown.filter(isLogin);
        const services = shown.filter(i => !isLogin(i));
        if (logins.length) parts.push(group('При входе', logins, root));
        if (services.length) parts.push(group('Фоновые службы', services, root));
        return parts;
    }

    function group(title, items, root) {
        return el('section', 'set-block switch-group',
            el('h2', null, title),
            el('div', 'card set-card', items.map(i => row(i, root))));
    }

    function row(item, root) {
        const facts = [];
        if (item.live) facts.push(el('span', 'tag live', 'работает'));
        if (item.h === 2) facts.push(el('span', 'tag heavy', 'много памяти'));
        else if (item.h === 1) facts.push(el('span', 'tag', 'заметно памяти'));
        if (item.t > 0) facts.push(el('span', 'tag', icon('clock'), 'через ' + item.t + ' с после входа'));
        return el('div', { class: 'set-row switch-row', data: { id: item.id } },
            el('div', 'set-text', el('b', null, item.n), el('span', item.d === 'остаток без программы' ? 'orphan' : null, item.d)),
            el('div', 'tags', facts),
            toggle(!!item.on, on => flip(item, on, root), item.n));
    }

    async function flip(item, on, root) {
        const r = await bf('start.set', { id: item.id, on });
        if (!r.ok) {
            toast('Не удалось ' + (on ? 'включить' : 'выключить') + ' «' + item.n + '».', { kind: 'error' });
            return false;
        }
        answer = await bf('start');
        if (root.isConnected) draw(root);
        return true;
    }

    Views.add({ id: 'start', open, probe: ['start.set', { id: '' }] });
})();
