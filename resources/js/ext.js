'use strict';
// Extensions and plug-ins: browser extensions and Firefox's and Thunderbird's add-ons (shown
// only; the program switches them), GNOME Shell's extensions, the system's background services
// (switched with the administrator password) and plug-ins, whose files go to the Trash when
// switched off and come back when switched on again.

(() => {
    let groups = null;   // the last "ext" answer

    async function open(root) {
        groups = await bf('ext');
        draw(root);
    }

    function draw(root) {
        const refresh = button('Обновить', { kind: 'quiet', icon: 'again', run: async () => {
            groups = await bf('ext');
            if (root.isConnected) draw(root);
        } });
        const total = groups.reduce((n, g) => n + g.items.length, 0);
        root.replaceChildren(header('Расширения', total ? count(total, 'объект', 'объекта', 'объектов') : null, refresh),
            el('div', 'scroll', total ? groups.map(group) : blank('ext', 'Расширений нет',
                'Браузеры, системные службы и плагины ничего не добавили в систему.')));
    }

    function group(g) {
        const services = g.items.some(i => i.id && i.id.startsWith('job/'));
        return el('section', 'set-block switch-group',
            el('h2', null, g.g),
            services ? el('div', 'note password', icon('lock'), el('span', null,
                'Системные службы переключаются с паролем администратора: система спросит его сама.')) : null,
            el('div', 'card set-card', g.items.map(row)));
    }

    function row(item) {
        const text = el('div', 'set-text', el('b', null, item.n), el('span', null, item.d));
        if (item.p) text.append(pathLine(item.p));
        const tags = el('div', 'tags', item.w ? el('span', 'tag heavy', icon('warn'), item.w) : null);
        let control;
        if (item.fixed) {
            control = el('span', { class: 'tag fixed', title: item.d }, icon('lock'), 'только просмотр');
            if (item.p) tags.append(iconButton('folder', 'Показать в файлах', () => tell('reveal:' + item.p), 'reveal'));
        } else {
            control = toggle(!!item.on, on => flip(item, on), item.n);
        }
        return el('div', { class: 'set-row switch-row', data: item.id ? { id: item.id } : {} }, text, tags, control);
    }

    async function flip(item, on) {
        const r = await bf('ext.set', { id: item.id, on });
        if (!r.ok) {
            toast(failure(item, on), { kind: 'error' });
            return false;
        }
        item.on = on ? 1 : 0;
        if (item.id.startsWith('file/') && !on) {
            toast('Перемещено в корзину: «' + item.n + '».', { kind: 'ok', action: { label: 'Вернуть', icon: 'undo', run: () => putBackFile(item) } });
        }
        return true;
    }

    async function putBackFile(item) {
        const r = await bf('ext.set', { id: item.id, on: true });
        if (!r.ok) return toast('Не удалось вернуть «' + item.n + '»: корзина очищена или на прежнем месте уже что-то есть.', { kind: 'error' });
        item.on = 1;
        const t = document.querySelector('.switch-row[data-id="' + CSS.escape(item.id) + '"] .toggle');
        if (t) { t.classList.add('on'); t.setAttribute('aria-checked', 'true'); }
        toast('Возвращено на место: «' + item.n + '».', { kind: 'ok' });
    }

    function failure(item, on) {
        if (item.id.startsWith('job/')) return 'Служба «' + item.n + '» не переключена: пароль администратора не введён или не подошёл.';
        if (item.id.startsWith('file/') && on) return 'Не удалось вернуть «' + item.n + '»: корзина очищена или на прежнем месте уже что-то есть.';
        return 'Не удалось ' + (on ? 'включить' : 'выключить') + ' «' + item.n + '».';
    }

    Views.add({ id: 'ext', open, probe: ['ext.set', { id: '' }] });
})();
