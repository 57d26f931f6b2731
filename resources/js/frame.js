'use strict';
// The frame: the sidebar with every section of the program, the view area, the look, and the
// start-up that learns what the backend offers. A section shows only when the page has its view
// and the backend knows its command; each later section arrives with its module.

const sections = [
    { items: [['home', 'Главная', 'home']] },
    { group: 'Уборка', items: [
        ['clean', 'Очистка', 'clean'], ['dev', 'Для разработчиков', 'dev'], ['msg', 'Мессенджеры', 'msg'],
        ['dvc', 'Устройства', 'dvc'], ['photo', 'Фотографии', 'photo'],
    ] },
    { group: 'Файлы', items: [
        ['map', 'Карта диска', 'map'], ['big', 'Крупные файлы', 'big'], ['dup', 'Дубликаты', 'dup'],
        ['dl', 'Загрузки', 'dl'],
    ] },
    { group: 'Программы', items: [
        ['apps', 'Программы', 'apps'], ['upd', 'Обновления', 'upd'], ['start', 'Автозапуск', 'start'],
        ['ext', 'Расширения', 'ext'],
    ] },
    { group: 'Система', items: [
        ['mon', 'Монитор', 'mon'], ['health', 'Состояние', 'health'], ['maint', 'Обслуживание', 'maint'],
        ['priv', 'Приватность', 'priv'], ['shred', 'Шредер', 'shred'],
    ] },
];
const settingsSection = ['set', 'Настройки', 'set'];

const app = {
    env: null,          // the answer of "env", or null when the backend has no such command
    shown: new Set(),   // sections in the sidebar
    current: null,
    ready: null,        // resolves once the sidebar is known
    go: id => show(id),
    title: id => allSections().find(s => s[0] === id)?.[1] || '',
    has: id => app.shown.has(id),
    drop: id => forget(id),
};

function allSections() {
    return [...sections.flatMap(s => s.items), settingsSection];
}

// ---- the look ------------------------------------------------------------------------------

function storedLook() {
    try { return localStorage.getItem('look') === 'light' ? 'light' : 'dark'; } catch (e) { return 'dark'; }
}

function setLook(look) {
    document.documentElement.dataset.look = look;
    try { localStorage.setItem('look', look); } catch (e) { /* private storage off: the look lasts this run */ }
    tell('look:' + look);
}
app.look = () => document.documentElement.dataset.look;
app.setLook = setLook;

// ---- start-up ------------------------------------------------------------------------------

async function known(cmd, args) {
    try {
        await bf(cmd, args, true);
        return true;
    } catch (e) {
        return e.message !== 'unknown';
    }
}

async function learn() {
    app.env = await bf('env', {}, true).catch(() => null);
    const checks = allSections().map(async ([id]) => {
        const view = Views.all.get(id);
        if (!view) return;
        if (view.needsEnv && !app.env) return;
        if (view.probe && !(await known(...view.probe))) return;
        app.shown.add(id);
    });
    await Promise.all(checks);
}

// A view whose command turned out to be missing leaves the sidebar.
function forget(id) {
    app.shown.delete(id);
    sidebar();
}

function sidebar() {
    const nav = document.getElementById('nav');
    nav.replaceChildren();
    for (const s of sections) {
        const items = s.items.filter(([id]) => app.shown.has(id));
        if (!items.length) continue;
        const group = el('div', 'group', s.group ? el('h3', null, s.group) : null);
        for (const item of items) group.append(link(item));
        nav.append(group);
    }
    const foot = document.getElementById('navfoot');
    foot.replaceChildren();
    if (app.shown.has('set')) foot.append(link(settingsSection));
    const ver = app.env && app.env.ver;
    foot.append(el('p', 'version', 'Brinefold' + (ver ? ' ' + ver : '')));
    mark();
}

function link([id, title, iconName]) {
    return el('button', { class: 'link', type: 'button', data: { view: id }, on: { click: () => show(id) } },
        icon(iconName), el('span', null, title));
}

function mark() {
    for (const b of document.querySelectorAll('.link'))
        b.classList.toggle('here', b.dataset.view === app.current);
}

// ---- views ---------------------------------------------------------------------------------

let opening = 0;

async function show(id) {
    const turn = ++opening;
    app.current = id;
    const main = document.getElementById('main');
    const root = el('section', { class: 'view', data: { view: id } }, loader());
    main.replaceChildren(root);
    mark();
    await app.ready;
    if (turn !== opening) return;
    mark();
    const view = Views.all.get(id);
    if (!view || !app.shown.has(id)) return missing(root, id);
    try {
        await view.open(root, app);
    } catch (e) {
        if (turn !== opening) return;
        if (e.message === 'unknown') forget(id);
        failed(root, id, e);
    }
}

function missing(root, id) {
    root.replaceChildren(header(app.title(id) || 'Раздел'),
        blank('lock', 'Раздел пока недоступен', 'Он появится в одной из следующих версий Brinefold.',
            app.shown.has('home') ? button('На главную', { run: () => show('home') }) : null));
}

function failed(root, id, e) {
    note('error', id + ': ' + (e && e.message));
    root.replaceChildren(header(app.title(id)),
        blank('warn', 'Не удалось открыть раздел', reason(e), button('Попробовать снова', { run: () => show(id) })));
}

function first() {
    const order = allSections().map(s => s[0]);
    return order.find(id => app.shown.has(id));
}

async function start() {
    document.documentElement.dataset.look = storedLook();
    if (storedLook() === 'light') tell('look:light');
    app.ready = learn();
    window.__go = id => show(id);
    show('home');
    await app.ready;
    sidebar();
    if (app.current === 'home' && !app.shown.has('home') && first()) show(first());
    else if (!first()) document.getElementById('main').replaceChildren(
        el('section', 'view', blank('warn', 'Программа не отвечает', 'Разделы не загрузились. Перезапустите Brinefold.')));
}

document.addEventListener('DOMContentLoaded', start);
