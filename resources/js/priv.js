'use strict';
// Privacy: the traces the computer keeps (histories, cookies, recent documents, the download
// log, previews, the clipboard) and who holds which permission: the Mac's four, and on Linux the
// portal's permission store and the Flatpak applications' own. Traces that are files go to the
// Trash and can be put back; the others are cleared for good.

(() => {
    const rights = ['Камера', 'Микрофон', 'Запись экрана', 'Полный доступ к диску'];
    const rightsIn = ['к камере', 'к микрофону', 'к записи экрана', 'к диску'];

    let data = null;          // the "priv" answer
    let chosen = new Set();   // trace keys ticked
    let last = null;          // the last "priv.wipe" answer, with the names of what it cleared
    let redraw = null;
    let stale = null;         // why the last refresh failed; the figures shown are the earlier ones

    async function open(root) {
        redraw = () => root.isConnected && draw(root);
        root.replaceChildren(header('Приватность'), loader('Ищу следы…'));
        await load();
        draw(root);
    }

    async function load() {
        data = await bf('priv');
        chosen = new Set(data.traces.filter(t => t.on).map(t => t.key));
    }

    function draw(root) {
        const head = header('Приватность', 'Что компьютер помнит о вас и кому вы дали доступ',
            iconButton('again', 'Проверить снова', () => again()));
        const scroll = el('div', 'scroll priv',
            data.closed ? el('div', 'note', icon('lock'), el('span', null,
                'У Brinefold нет полного доступа к диску: часть следов и разрешений не видна.')) : null,
            stale ? el('div', 'note warn priv-stale', icon('warn'), el('span', null,
                'Не удалось обновить: ' + clause(reason(stale)) + ' Показаны прежние данные.')) : null,
            last ? outcomeNote() : null,
            el('h2', 'priv-title', 'Следы'),
            traces(),
            el('h2', 'priv-title', 'Разрешения'),
            ...permissions());
        root.replaceChildren(head, scroll, data.traces.length ? bar() : '');
    }

    async function again() {
        last = null;
        try {
            await load();
            stale = null;
        } catch (e) {
            stale = e;
        }
        redraw();
    }

    function traces() {
        if (!data.traces.length)
            return el('div', 'card priv-empty', blank('check', 'Следов не найдено', 'Истории браузеров, списки недавних документов и загрузок пусты.'));
        const list = el('div', 'card priv-list');
        for (const t of data.traces) {
            const flip = () => {
                chosen.has(t.key) ? chosen.delete(t.key) : chosen.add(t.key);
                redraw();
            };
            const line = el('div', { class: 'row priv-row', data: { key: t.key } },
                tick(chosen.has(t.key) ? 'on' : 'off', flip, t.n),
                el('div', 'priv-text', el('b', null, t.n), el('span', null, t.d)),
                t.warn ? el('span', 'priv-warn', icon('warn'), t.warn) : null);
            line.addEventListener('click', flip);
            list.append(line);
        }
        return list;
    }

    function permissions() {
        const parts = [];
        if (data.sandbox) parts.push(sandbox());
        if (data.perms.length) {
            const table = el('table', 'perm-table',
                el('thead', null, el('tr', null, el('th', null, 'Программа'), rights.map(r => el('th', null, r)))));
            const body = el('tbody');
            for (const p of data.perms) body.append(permRow(p));
            table.append(body);
            parts.push(el('div', 'card perm-card', table));
        } else if (!data.sandbox) {
            parts.push(el('div', 'card priv-empty', blank('lock', 'Разрешений нет',
                'Ни одна программа не получила доступ к камере, микрофону, записи экрана или ко всему диску.')));
        }
        return parts;
    }

    // Linux: the portal's permission store and the Flatpak applications' own permissions.
    // Programs from packages run outside a sandbox, so there is nothing of theirs to take back.
    function sandbox() {
        const s = data.sandbox;
        const parts = [el('div', 'note perm-packaged', icon('info'), el('span', null,
            'Программы, установленные из пакетов, работают без песочницы и разрешений не спрашивают: им доступно всё, что доступно вам.'))];
        if (!s.portal)
            parts.push(el('div', 'note perm-portal warn', icon('warn'), el('span', null,
                'Хранилище разрешений портала не ответило: кому приложения в песочнице дали камеру, микрофон и местоположение, здесь не видно.')));
        if (!s.apps.length) {
            const said = [];
            if (s.portal) said.push('Портал не хранит выданных разрешений.');
            if (s.flatpak) said.push('Приложения Flatpak не получили доступа к устройствам, домашней папке, файлам компьютера, сети или звуку.');
            if (said.length) parts.push(el('div', 'card priv-empty', blank('lock', 'Выданных разрешений нет', said.join(' '))));
            return parts;
        }
        const list = el('div', 'card perm-apps');
        for (const a of s.apps)
            list.append(el('div', { class: 'row perm-app', data: { client: a.id } },
                el('b', null, a.n),
                el('div', 'tags', a.rights.map(r => el('span', { class: 'tag perm-grant', data: { grant: r.k } }, r.n,
                    button('Отозвать', { kind: 'quiet small', title: 'Отозвать: ' + r.n.toLowerCase(), run: () => withdraw(a, r) }))))));
        parts.push(list);
        return parts;
    }

    async function withdraw(app, right) {
        const portal = right.k.startsWith('portal:');
        const sure = await ask({
            title: 'Отозвать у «' + app.n + '»: ' + right.n.toLowerCase() + '?',
            text: portal ? 'Программа спросит разрешение снова, когда оно ей понадобится.'
                : 'Изменится настройка песочницы Flatpak для вас; приложение увидит её при следующем запуске.',
            ok: 'Отозвать', icon: 'lock',
        });
        if (!sure) return;
        const r = await bf('priv.revoke', { client: app.id, grant: right.k });
        if (!r.ok) return toast('Не удалось отозвать у «' + app.n + '»: ' + clause(r.why || 'причина неизвестна') + '.', { kind: 'error' });
        toast('Отозвано у «' + app.n + '»: ' + right.n.toLowerCase() + '.', { kind: 'ok' });
        app.rights = app.rights.filter(x => x.k !== right.k);
        data.sandbox.apps = data.sandbox.apps.filter(a => a.rights.length);
        redraw();
    }

    function permRow(p) {
        const [name, client] = [p[0], p[5]];
        const tr = el('tr', { data: { client } }, el('td', null, el('b', null, name), pathLine(client)));
        for (let right = 0; right < 4; right++) {
            if (!p[1 + right]) { tr.append(el('td', 'perm-off', '—')); continue; }
            // Programs known only by their path are taken back in the system's settings.
            const revoke = client.includes('/') ? null : button('Отозвать', {
                kind: 'quiet small', title: 'Отозвать: ' + rights[right].toLowerCase(),
                run: () => take(name, client, right),
            });
            tr.append(el('td', 'perm-on', el('span', 'perm-mark', icon('check'), 'есть'), revoke));
        }
        return tr;
    }

    async function take(name, client, right) {
        const sure = await ask({
            title: 'Отозвать у «' + name + '» доступ ' + rightsIn[right] + '?',
            text: 'Программа спросит разрешение снова, когда оно ей понадобится.',
            ok: 'Отозвать', icon: 'lock',
        });
        if (!sure) return;
        const r = await bf('priv.revoke', { client, right });
        if (!r.ok) return toast('Не удалось отозвать разрешение у «' + name + '».', { kind: 'error' });
        toast('Доступ ' + rightsIn[right] + ' у «' + name + '» отозван.', { kind: 'ok' });
        const row = data.perms.find(p => p[5] === client);
        if (row) row[1 + right] = 0;
        redraw();
    }

    function bar() {
        const picked = data.traces.filter(t => chosen.has(t.key));
        const go = button('Очистить', { kind: 'primary big', icon: 'clean', run: wipe });
        go.disabled = !picked.length;
        return el('div', 'bar',
            el('div', 'bar-text',
                el('b', null, picked.length ? 'Выбрано: ' + picked.length : 'Ничего не выбрано'),
                el('span', null, picked.length ? 'из ' + data.traces.length : 'отметьте следы в списке')),
            go);
    }

    async function wipe() {
        const picked = data.traces.filter(t => chosen.has(t.key));
        if (!picked.length) return;
        const details = el('div', 'dialog-list');
        for (const t of picked) details.append(el('div', null, el('span', null, t.n), el('span', 'size', t.warn || '')));
        const sure = await ask({
            title: 'Очистить ' + count(picked.length, 'след', 'следа', 'следов') + '?',
            text: 'Файлы следов уйдут в корзину: их можно вернуть. Список загрузок, кэш просмотра и буфер обмена очищаются сразу, без возврата.',
            ok: 'Очистить', icon: 'priv', details,
        });
        if (!sure) return;
        const r = await bf('priv.wipe', { keys: picked.map(t => t.key) });
        const names = new Map(data.traces.map(t => [t.key, t.n]));
        last = { ...r, names: r.done.map(k => names.get(k)), asked: picked.length };
        await load();
        redraw();
    }

    function outcomeNote() {
        const r = last;
        const lines = [];
        if (r.done.length) lines.push('Очищено: ' + r.names.join(', ') + '.');
        if (r.busy.length) lines.push('Не очищено, пока открыты ' + r.busy.join(', ') + '. Закройте и повторите.');
        if (!r.done.length && !r.busy.length) lines.push('Ничего не очищено: следы заняты или защищены.');
        else if (r.done.length < r.asked && !r.busy.length) lines.push('Часть следов очистить не удалось.');
        const undo = r.ops.length ? button('Вернуть файлы', { kind: 'quiet small', icon: 'undo', run: async () => {
            for (const op of r.ops) await putBack(op);
            last = null;
            await load();
            redraw();
        } }) : null;
        const good = r.done.length && !r.busy.length;
        return el('div', 'note priv-outcome' + (good ? '' : ' warn'),
            icon(good ? 'check' : 'warn'),
            el('div', 'priv-outcome-text', lines.map(t => el('p', null, t))),
            undo);
    }

    Views.add({ id: 'priv', open, probe: ['priv.revoke', { right: -1 }] });
})();
