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

// The person's choice: the desktop's own ("system", the default), or always dark or light.
// The desktop's preference reaches the page as prefers-color-scheme: the window keeps it in
// step with the desktop's, live.
const desktopDark = matchMedia('(prefers-color-scheme: dark)');
let chosenLook = 'system';

function storedLook() {
    try {
        const look = localStorage.getItem('look');
        return look === 'dark' || look === 'light' ? look : 'system';
    } catch (e) {
        return 'system';
    }
}

function paintLook() {
    document.documentElement.dataset.look = chosenLook !== 'system' ? chosenLook : desktopDark.matches ? 'dark' : 'light';
}

function setLook(look) {
    chosenLook = look;
    paintLook();
    try { localStorage.setItem('look', look); } catch (e) { /* private storage off: the look lasts this run */ }
    tell('look:' + look);
}
app.look = () => chosenLook;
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
    // The title names the section where a narrow window shows only its icon.
    return el('button', { class: 'link', type: 'button', title, data: { view: id }, on: { click: () => show(id) } },
        icon(iconName), el('span', null, title));
}

// The current section is marked for the eye and for screen readers, and kept in sight.
function mark() {
    for (const b of document.querySelectorAll('.link')) {
        const here = b.dataset.view === app.current;
        b.classList.toggle('here', here);
        if (here) {
            b.setAttribute('aria-current', 'page');
            b.scrollIntoView({ block: 'nearest' });
        } else {
            b.removeAttribute('aria-current');
        }
    }
}

// The arrow keys move between the sections, Home and End to the first and the last.
function sidebarKeys(e) {
    const links = [...document.querySelectorAll('#side .link')];
    const at = links.indexOf(document.activeElement);
    if (at < 0) return;
    const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: links.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    links[(to + links.length) % links.length].focus();
}

// ---- focus across redraws -------------------------------------------------------------------
// Views redraw by replacing their content, which takes the focus away with the old nodes. The
// control that had it is found again in the new content by what it is and says; when it is
// gone, the view's title takes the focus so the keyboard goes on from the view, not the top.

let focused = null;     // {key, n}: the focused control in the view area

function focusKey(node) {
    const keyed = node.parentElement && node.parentElement.closest('[data-key], [data-id], [data-task], [data-client]');
    const where = keyed ? JSON.stringify(keyed.dataset) : '';
    return [where, node.tagName, node.className, node.getAttribute('aria-label') || '', node.textContent.slice(0, 60)].join('|');
}

function focusables(main) {
    return main.querySelectorAll('button, input, select, textarea, a[href], [tabindex]');
}

function remember(e) {
    const main = document.getElementById('main');
    if (!main.contains(e.target)) return void (focused = null);
    const key = focusKey(e.target);
    const same = [...focusables(main)].filter(n => focusKey(n) === key);
    focused = { key, n: Math.max(0, same.indexOf(e.target)) };
}

function refocus() {
    if (!focused || document.activeElement !== document.body) return;
    if (document.querySelector('.veil')) return;
    const main = document.getElementById('main');
    const same = [...focusables(main)].filter(n => focusKey(n) === focused.key && !n.disabled);
    const back = same[Math.min(focused.n, same.length - 1)];
    if (back) return back.focus({ preventScroll: true });
    if (!main.querySelector('.view .load')) focusView();
}

function keepFocus() {
    document.addEventListener('focusin', remember);
    // A pointer that lands on nothing focusable ends the keyboard's thread.
    document.addEventListener('pointerdown', () => { focused = null; }, true);
    new MutationObserver(refocus).observe(document.getElementById('main'), { childList: true, subtree: true });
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
    say('Открыт раздел «' + app.title(id) + '»');
    try {
        await view.open(root, app);
    } catch (e) {
        if (turn !== opening) return;
        if (e.message === 'unknown') forget(id);
        failed(root, id, e);
    }
    if (turn === opening) sayView(root);
}

// What a view shows once it has loaded: its title and the line under it.
function sayView(root) {
    const sub = root.querySelector('.head .sub');
    const blankTitle = root.querySelector('.blank h2');
    const text = [root.querySelector('h1'), sub, blankTitle].filter(Boolean).map(n => n.textContent).join('. ');
    if (text) say(text);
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
    // The window starts following the desktop; it hears only of another choice.
    chosenLook = storedLook();
    paintLook();
    if (chosenLook !== 'system') tell('look:' + chosenLook);
    desktopDark.addEventListener('change', paintLook);
    document.getElementById('side').addEventListener('keydown', sidebarKeys);
    on('unrevealed', p => toast('Не удалось показать в файлах: ' + p + '. Откройте папку вручную.', { kind: 'error' }));
    keepFocus();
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
