'use strict';
// Settings: the switches the backend keeps, the automatic-scan schedule, the skip list, access,
// the look, and where to get help.

(() => {
    async function open(root, app) {
        app.env = await bf('env');
        root.replaceChildren(header('Настройки', app.env.user ? 'Пользователь ' + app.env.user : null),
            el('div', 'scroll', el('div', 'settings',
                look(app), cleaning(app), notices(app), launch(app), skips(app),
                app.env.guarded ? access(app) : null, about(app))));
    }

    function block(title, ...rows) {
        return el('section', 'set-block', el('h2', null, title), el('div', 'card set-card', rows));
    }

    function line(title, text, control, key) {
        return el('div', { class: 'set-row', data: key ? { key } : {} },
            el('div', 'set-text', el('b', null, title), text ? el('span', null, text) : null),
            control);
    }

    // A switch bound to one setting; the backend's "false" answer puts it back.
    function flag(app, key, title, text) {
        const prefs = app.env.prefs || {};
        return line(title, text, toggle(!!prefs[key], async on => change(app, key, on ? 1 : 0), title), key);
    }

    async function change(app, key, value) {
        const ok = await bf('pref', { key, value });
        if (!ok) {
            toast('Не удалось изменить настройку. Попробуйте ещё раз.', { kind: 'error' });
            return false;
        }
        app.env.prefs[key] = value;
        return true;
    }

    function look(app) {
        return block('Оформление',
            line('Тема', 'Окно и все разделы программы.',
                segmented([['dark', 'Тёмная'], ['light', 'Светлая']], app.look(), v => app.setLook(v)), 'look'));
    }

    function cleaning(app) {
        const prefs = app.env.prefs || {};
        const sched = prefs.sched > 0 ? (prefs.sched === 1 ? 1 : 2) : 0;
        return block('Очистка',
            flag(app, 'ask', 'Спрашивать перед перемещением в корзину', 'Показывать, что уйдёт в корзину, и ждать подтверждения.'),
            line('Проверять автоматически', 'Brinefold сам поищет лишнее в фоне.' + (app.env.guarded ? ' Нужен полный доступ к диску.' : ''),
                segmented([[0, 'Нет'], [1, 'Раз в неделю'], [2, 'Раз в месяц']], sched, v => change(app, 'sched', Number(v))), 'sched'),
            line('Системный журнал', 'Сколько оставлять журналу systemd, когда очистка убирает его старые записи.',
                segmented([[0, 'Как в системе'], [100, '100 МБ'], [500, '500 МБ'], [1000, '1 ГБ']],
                    [100, 500, 1000].includes(prefs.journal) ? prefs.journal : 0, v => change(app, 'journal', Number(v))), 'journal'));
    }

    function notices(app) {
        return block('Уведомления',
            flag(app, 'notify', 'Сообщать о найденном', 'После автоматической проверки, если можно освободить больше 0,5 ГБ.'),
            flag(app, 'low', 'Предупреждать, когда мало места', 'Когда свободно меньше десятой части диска, не чаще раза в день.'));
    }

    function launch(app) {
        // A build without an update key, or a program its package manager updates, has no self-updater.
        const updates = !!app.env.updates;
        return block('Запуск',
            flag(app, 'login', 'Открывать при входе в систему', null),
            updates ? flag(app, 'auto', 'Проверять обновления Brinefold', 'Через несколько секунд после запуска программы.') : null,
            updates ? selfUpdate() : null);
    }

    // The program's own update: a build staged by the check after launch or by this button.
    let staged = null;   // the last ready answer of "update.check"

    function selfUpdate() {
        const text = el('span', null);
        const controls = el('div', 'set-controls');
        const fill = said => {
            text.textContent = staged ? 'Готова версия ' + (staged.v || 'новее этой') + '. Установка займёт несколько секунд.'
                : said || 'Brinefold проверяет подписанные сборки и ставит только их.';
            controls.replaceChildren(staged
                ? button('Установить и перезапустить', { kind: 'small', icon: 'upd', run: install })
                : button('Проверить сейчас', { kind: 'small', icon: 'again', run: async () => {
                    const r = await bf('update.check').catch(e => { complain(e, 'Не удалось проверить обновления'); return null; });
                    if (!r) return;
                    if (r.ready) staged = r;
                    fill(r.ready ? null : 'Новой версии нет, или её не удалось получить и проверить.');
                } }));
        };
        fill();
        return el('div', { class: 'set-row', data: { key: 'update' } },
            el('div', 'set-text', el('b', null, 'Обновление Brinefold'), text), controls);
    }

    async function install() {
        const ok = await bf('update.install').catch(e => { complain(e, 'Не удалось установить обновление'); return null; });
        if (ok === null) return;
        if (ok) return toast('Brinefold закроется и откроется уже новой версией.', { kind: 'ok', sticky: true });
        toast('Не удалось установить обновление: Brinefold запущен из папки, куда нельзя записывать, или сборка пропала. Проверьте снова.', { kind: 'error' });
    }

    on('update', r => {
        if (!r || !r.ready) return;
        staged = r;
        toast('Готова новая версия Brinefold' + (r.v ? ' ' + r.v : '') + '.', { sticky: true, action: { label: 'Установить', icon: 'upd', run: install } });
    });

    function skips(app) {
        const box = el('div', 'skip-list');
        const fill = paths => {
            app.env.skip = paths;
            box.replaceChildren();
            if (!paths.length) box.append(el('p', 'skip-empty', 'Пока ни одной. Brinefold проверяет все папки, кроме системных.'));
            for (const p of paths) {
                box.append(el('div', 'skip-row',
                    icon('folder'),
                    pathLine(p),
                    iconButton('x', 'Убрать из исключений', e => busyWhile(e.currentTarget, async () => fill(await bf('skip.del', { path: p }))), 'drop-row')));
            }
        };
        fill(app.env.skip || []);
        return block('Исключения',
            el('div', 'set-row column',
                el('div', 'set-text', el('b', null, 'Папки, которые Brinefold никогда не трогает'),
                    el('span', null, 'Ни очистка, ни удаление программ, ни шредер не заходят в эти папки.')),
                box,
                el('div', 'skip-actions', button('Добавить папку…', { icon: 'plus', kind: 'small', run: async () => fill(await bf('skip.add')) }))));
    }

    function access(app) {
        const fda = !!app.env.fda;
        const state = el('span', 'access ' + (fda ? 'yes' : 'no'), icon(fda ? 'check' : 'warn'), el('span', null, fda ? 'Есть' : 'Нет'));
        const text = fda ? 'Brinefold видит все ваши папки.'
            : app.env.limited ? 'Вы решили работать без него: часть папок и размеров недоступна.'
            : 'Без него система прячет почту, сообщения и данные браузеров.';
        return block('Доступ',
            line('Полный доступ к диску', text, el('div', 'set-controls', state,
                button('Открыть настройки', { kind: 'small', icon: 'link', run: () => opening('access') })), 'fda'));
    }

    // Settings panes exist only where the system has them; the page says so rather than stay silent.
    async function opening(what) {
        if (await bf('open', { what })) return;
        toast(what === 'access' ? 'В этой системе нет такого раздела настроек.' : 'Не удалось открыть ссылку: в системе нет программы для неё.', { kind: 'error' });
    }

    // The maker's links, shown only where this build has real addresses for them.
    const links = [['site', 'Сайт', 'link'], ['bot', 'Чат-бот', 'msg'], ['help', 'Помощь', 'info']];

    function about(app) {
        const env = app.env;
        const mark = document.querySelector('.brand .mark');
        const version = (env.ver ? 'Версия ' + env.ver : 'Версия неизвестна') + (env.build ? ', сборка ' + env.build : '');
        return block('О программе',
            el('div', 'set-row about',
                el('span', 'about-mark', mark ? mark.cloneNode(true) : null),
                el('div', 'set-text', el('b', null, 'Brinefold'), el('span', null, version)),
                el('div', 'set-controls', links.map(([what, text, sign]) => (env.links || []).includes(what)
                    ? button(text, { kind: 'small quiet', icon: sign, run: () => opening(what) }) : null))));
    }

    Views.add({ id: 'set', open, needsEnv: true });
})();
