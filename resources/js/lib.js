'use strict';
// The page's shared toolbox: the bridge to the backend, numbers worded in Russian, building the
// DOM from data, icons, toasts and confirmation dialogs. Views use nothing else.
//
// What the native side calls in the page:
//   __bf(id, value, error)  the answer to a command request;
//   __ev(name, payload)     a pushed event ("found", "shares", "shred", "drop", ...);
//   __go(view)              capture mode: show a view (defined by the frame);
//   __log                   capture mode: page errors and notable messages.
// bf(cmd, args) is the page's command function: a promise of the command's value, rejected
// with the error text ("unknown", "looking", ...). The window's self-check calls it too.

window.__log = [];

function note(kind, text) {
    window.__log.push({ kind, text: String(text) });
}

window.addEventListener('error', e => note('error', e.message || 'ошибка сценария'));
window.addEventListener('unhandledrejection', e => note('error', e.reason && e.reason.message || e.reason));

// ---- the bridge ---------------------------------------------------------------------------

// The reason a command failed; prints as its own text, so `String(e)` and `e.message` agree.
class Refusal extends Error {
    toString() { return this.message; }
}

const waiting = new Map();
const listeners = new Map();
let lastId = 0;

function post(text) {
    window.webkit.messageHandlers.bf.postMessage(text);
}

function bf(cmd, args = {}, quiet = false) {
    const id = ++lastId;
    return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject, cmd, quiet });
        try {
            post(JSON.stringify({ id, cmd, args }));
        } catch (e) {
            waiting.delete(id);
            reject(new Refusal('offline'));
        }
    });
}

// Window messages ("look:dark", "reveal:~/file", "drag") get no answer.
function tell(message) {
    try { post(message); } catch (e) { note('error', 'нет связи с программой'); }
}

window.__bf = (id, value, error) => {
    const call = waiting.get(id);
    if (!call) return;
    waiting.delete(id);
    if (error === null || error === undefined) return call.resolve(value);
    if (!call.quiet) note('command', call.cmd + ': ' + error);
    call.reject(new Refusal(String(error)));
};

window.__ev = (name, payload) => {
    for (const fn of listeners.get(name) || []) {
        try { fn(payload); } catch (e) { note('error', name + ': ' + e.message); }
    }
};

// Listens to an event; returns the function that stops listening.
function on(name, fn) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(fn);
    return () => listeners.get(name).delete(fn);
}

// A reason said after a colon goes on with the sentence in lower case ("Не удалось: нет связи…");
// a word that is not a plain Russian word (SSD, «Кисти», a program's Latin name) keeps its case.
function clause(text) {
    const s = String(text || '');
    return /^[А-ЯЁ][а-яё]/.test(s) ? s[0].toLowerCase() + s.slice(1) : s;
}

// The Russian sentence for a failed command, for toasts and panels.
function reason(error) {
    const text = error instanceof Error ? error.message : String(error);
    if (text === 'unknown') return 'Эта возможность недоступна в этой версии программы.';
    if (text === 'looking') return 'Идёт съёмка экранов: сейчас ничего не меняется.';
    if (text === 'offline') return 'Нет связи с программой. Перезапустите её.';
    return text;
}

// ---- numbers in Russian --------------------------------------------------------------------

function plural(n, one, few, many) {
    const a = Math.abs(n) % 100, b = a % 10;
    if (n < 0) return many;
    if (b === 1 && a !== 11) return one;
    if (b >= 2 && b <= 4 && (a < 12 || a > 14)) return few;
    return many;
}

// "3 файла": the number and its word.
function count(n, one, few, many) {
    return grouped(n) + '\u00a0' + plural(n, one, few, many);
}

// Long numbers get thin groups as Russian print has them: 12 345.
function grouped(n) {
    const s = String(Math.trunc(n));
    return s.length < 5 ? s : s.replace(/\B(?=(\d{3})+(?!\d))/g, '\u202f');
}

// A figure with a decimal comma; the decimal is dropped when it is zero or the figure is large.
function decimal(x) {
    const digits = x >= 100 ? 0 : 1;
    return x.toFixed(digits).replace('.', ',').replace(/,0$/, '');
}

// Sizes arrive as decimal gigabytes; people read them in the largest unit that stays above 1.
function size(gb) {
    let v = Number(gb);
    if (!isFinite(v) || v <= 0) return '0\u00a0КБ';
    const units = [['ГБ', 1], ['МБ', 1e3], ['КБ', 1e6]];
    for (const [unit, k] of units) {
        const x = v * k;
        // 0.9996 GB reads "1 ГБ", not "1000 МБ".
        if (x >= 0.9995 || unit === 'КБ') return decimal(Math.max(x, 1)) + '\u00a0' + unit;
    }
}

// When something happened, from seconds since 1970, worded as the backend words it.
function ago(seconds, never = 'ни разу') {
    if (!seconds) return never;
    const d = Math.trunc((Date.now() / 1000 - seconds) / 86400);
    if (d <= 0) return 'сегодня';
    if (d === 1) return 'вчера';
    if (d <= 30) return d + ' ' + plural(d, 'день', 'дня', 'дней') + ' назад';
    if (d < 720) return Math.floor(d / 30) + ' мес. назад';
    const y = Math.floor(d / 365);
    return y + ' ' + plural(y, 'год', 'года', 'лет') + ' назад';
}

// How long ago the page measured something, from a Date.now() reading: results kept across
// visits say their age.
function since(ms) {
    const m = Math.floor((Date.now() - ms) / 60000);
    if (m < 1) return 'только что';
    if (m < 60) return m + ' ' + plural(m, 'минуту', 'минуты', 'минут') + ' назад';
    const h = Math.floor(m / 60);
    return h < 24 ? h + ' ' + plural(h, 'час', 'часа', 'часов') + ' назад' : ago(ms / 1000);
}

// A long path cut in its middle, so both where it starts and the item's own name stay in view;
// the whole path shows on hover.
function middlePath(p, max = 60) {
    const text = p.length > max ? p.slice(0, Math.ceil(max / 2) - 1) + '…' + p.slice(p.length - Math.floor(max / 2)) : p;
    return el('span', { class: 'path middle', title: p }, el('bdi', null, text));
}

// ---- building the DOM ----------------------------------------------------------------------
// Every text goes in as textContent or a property: a file named like a tag stays a name.

// el('div', 'card', child, 'text', [more]); props may be an object:
// {class, text, title, type, value, placeholder, on: {click}, data: {...}, aria: {...}}.
function el(tag, props, ...kids) {
    const node = document.createElement(tag);
    if (typeof props === 'string') node.className = props;
    else if (props) apply(node, props);
    add(node, kids);
    return node;
}

function apply(node, props) {
    for (const [key, value] of Object.entries(props)) {
        if (value === undefined || value === null) continue;
        if (key === 'class') node.className = value;
        else if (key === 'text') node.textContent = value;
        else if (key === 'on') for (const [type, fn] of Object.entries(value)) node.addEventListener(type, fn);
        else if (key === 'data') Object.assign(node.dataset, value);
        else if (key === 'aria') for (const [k, v] of Object.entries(value)) { if (v !== null && v !== undefined) node.setAttribute('aria-' + k, v); }
        else node[key] = value;
    }
}

function add(node, kids) {
    for (const kid of kids.flat(Infinity)) {
        if (kid === null || kid === undefined || kid === false) continue;
        node.append(kid instanceof Node ? kid : document.createTextNode(String(kid)));
    }
}

const shapes = {
    home: 'M3.5 10.5 12 3.5l8.5 7V19a1.5 1.5 0 0 1-1.5 1.5h-4v-6h-6v6H5A1.5 1.5 0 0 1 3.5 19z',
    clean: 'M12 3.5l1.7 4.6 4.6 1.7-4.6 1.7L12 16.1l-1.7-4.6-4.6-1.7 4.6-1.7z M18.5 14.5l.8 2 2 .8-2 .8-.8 2-.8-2-2-.8 2-.8z M5.5 3.5l.6 1.4 1.4.6-1.4.6-.6 1.4-.6-1.4-1.4-.6 1.4-.6z',
    dl: 'M12 3.5v11 M7.5 10l4.5 4.5 4.5-4.5 M4.5 19.5h15',
    big: 'M14 3.5H7A1.5 1.5 0 0 0 5.5 5v14A1.5 1.5 0 0 0 7 20.5h10a1.5 1.5 0 0 0 1.5-1.5V8z M14 3.5V8h4.5 M9 13.5h6 M9 16.5h4',
    dup: 'M9 8.5h10a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H9a1 1 0 0 1-1-1v-10a1 1 0 0 1 1-1z M16 8.5V5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h3',
    photo: 'M5 5h14a1.5 1.5 0 0 1 1.5 1.5v11A1.5 1.5 0 0 1 19 19H5a1.5 1.5 0 0 1-1.5-1.5v-11A1.5 1.5 0 0 1 5 5z M3.5 16l5-5 4 4 2.5-2.5 5.5 5.5 M17 9.5a1.5 1.5 0 1 1-3 0 1.5 1.5 0 1 1 3 0',
    msg: 'M5 5h14a1.5 1.5 0 0 1 1.5 1.5v9A1.5 1.5 0 0 1 19 17h-9l-4.5 3.5V17H5a1.5 1.5 0 0 1-1.5-1.5v-9A1.5 1.5 0 0 1 5 5z',
    dev: 'M8.5 8l-4 4 4 4 M15.5 8l4 4-4 4 M13.5 5l-3 14',
    dvc: 'M8.5 2.5h7A1.5 1.5 0 0 1 17 4v16a1.5 1.5 0 0 1-1.5 1.5h-7A1.5 1.5 0 0 1 7 20V4a1.5 1.5 0 0 1 1.5-1.5z M11 18.5h2',
    map: 'M11 4a8.5 8.5 0 1 0 9 9h-9z M14 2.8a8 8 0 0 1 7.2 7.2H14z',
    apps: 'M5 4h4.5a1 1 0 0 1 1 1v4.5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1z M14.5 4H19a1 1 0 0 1 1 1v4.5a1 1 0 0 1-1 1h-4.5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1z M5 13.5h4.5a1 1 0 0 1 1 1V19a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1v-4.5a1 1 0 0 1 1-1z M14.5 13.5H19a1 1 0 0 1 1 1V19a1 1 0 0 1-1 1h-4.5a1 1 0 0 1-1-1v-4.5a1 1 0 0 1 1-1z',
    upd: 'M12 20.5a8.5 8.5 0 1 0 0-17 8.5 8.5 0 0 0 0 17z M12 16V8.5 M8.5 11.5 12 8l3.5 3.5',
    start: 'M12 3.5v8 M6.7 6.8a7.5 7.5 0 1 0 10.6 0',
    ext: 'M10 4.5a2 2 0 1 1 4 0v1h4a1 1 0 0 1 1 1v4h-1a2 2 0 1 0 0 4h1v4a1 1 0 0 1-1 1h-4v-1a2 2 0 1 0-4 0v1H6a1 1 0 0 1-1-1v-4h1a2 2 0 1 0 0-4H5v-4a1 1 0 0 1 1-1h4z',
    mon: 'M3.5 12h4l2.5-7 4 14 2.5-7h4',
    health: 'M12 19.5s-7-4.2-8.6-8.6A4.4 4.4 0 0 1 12 7.3a4.4 4.4 0 0 1 8.6 3.6C19 15.3 12 19.5 12 19.5z',
    maint: 'M4.5 7h9 M17.5 7h2 M4.5 12h3 M11.5 12h8 M4.5 17h11 M19.5 17h0 M15.5 5v4 M9.5 10v4 M17.5 15v4',
    priv: 'M12 3.5l7.5 3v5.5c0 4.2-3.2 7.6-7.5 8.5-4.3-.9-7.5-4.3-7.5-8.5V6.5z M9 12l2 2 4-4',
    shred: 'M7 3.5h8l2.5 2.5v5.5h-11V5A1.5 1.5 0 0 1 7 3.5z M3.5 11.5h17 M7.5 14.5v6 M10.5 14.5v4 M13.5 14.5v6 M16.5 14.5v4',
    set: 'M10.4 3.5h3.2l.5 2.3 1.7.7 2-1.3 2.3 2.3-1.3 2 .7 1.7 2.3.5v3.2l-2.3.5-.7 1.7 1.3 2-2.3 2.3-2-1.3-1.7.7-.5 2.3h-3.2l-.5-2.3-1.7-.7-2 1.3-2.3-2.3 1.3-2-.7-1.7-2.3-.5v-3.2l2.3-.5.7-1.7-1.3-2 2.3-2.3 2 1.3 1.7-.7z M12 14.8a2.8 2.8 0 1 0 0-5.6 2.8 2.8 0 0 0 0 5.6z',
    trash: 'M4.5 7h15 M9.5 7V4.5h5V7 M6.5 7l.9 12.1a1.5 1.5 0 0 0 1.5 1.4h6.2a1.5 1.5 0 0 0 1.5-1.4L17.5 7 M10 11v5.5 M14 11v5.5',
    check: 'M5 12.5l4.5 4.5L19 7.5',
    chev: 'M9.5 6l6 6-6 6',
    down: 'M6 9.5l6 6 6-6',
    x: 'M6.5 6.5l11 11 M17.5 6.5l-11 11',
    search: 'M10.5 17.5a7 7 0 1 0 0-14 7 7 0 0 0 0 14z M15.5 15.5l4.5 4.5',
    undo: 'M9 14.5l-5-5 5-5 M4 9.5h10a5.5 5.5 0 0 1 0 11h-3',
    again: 'M19.5 12a7.5 7.5 0 1 1-2.3-5.4 M19.5 4.5V9H15',
    folder: 'M3.5 7A1.5 1.5 0 0 1 5 5.5h4l2 2h8A1.5 1.5 0 0 1 20.5 9v8.5A1.5 1.5 0 0 1 19 19H5a1.5 1.5 0 0 1-1.5-1.5z',
    file: 'M14 3.5H7A1.5 1.5 0 0 0 5.5 5v14A1.5 1.5 0 0 0 7 20.5h10a1.5 1.5 0 0 0 1.5-1.5V8z M14 3.5V8h4.5',
    warn: 'M12 4l8.5 15h-17z M12 10v4 M12 16.8v.01',
    info: 'M12 20.5a8.5 8.5 0 1 0 0-17 8.5 8.5 0 0 0 0 17z M12 11v5 M12 7.8v.01',
    lock: 'M6.5 11h11v9h-11z M9 11V8a3 3 0 0 1 6 0v3',
    plus: 'M12 5.5v13 M5.5 12h13',
    link: 'M14 4.5h5.5V10 M19.5 4.5l-8.5 8.5 M17.5 14v4.5a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1v-11a1 1 0 0 1 1-1H10',
    clock: 'M12 20.5a8.5 8.5 0 1 0 0-17 8.5 8.5 0 0 0 0 17z M12 7.5V12l3 2',
    disk: 'M3.5 14l2.4-7.6A1.5 1.5 0 0 1 7.3 5.5h9.4a1.5 1.5 0 0 1 1.4.9L20.5 14v4a1.5 1.5 0 0 1-1.5 1.5H5A1.5 1.5 0 0 1 3.5 18z M3.5 14h17 M16.5 16.8v.01',
    sun: 'M12 16a4 4 0 1 0 0-8 4 4 0 0 0 0 8z M12 2.5v2 M12 19.5v2 M5.3 5.3l1.4 1.4 M17.3 17.3l1.4 1.4 M2.5 12h2 M19.5 12h2 M5.3 18.7l1.4-1.4 M17.3 6.7l1.4-1.4',
    moon: 'M19.5 14.5A7.5 7.5 0 1 1 9.5 4.5a6 6 0 0 0 10 10z',
    bolt: 'M13 3 5 13.5h6L10 21l8-10.5h-6z',
};

function icon(name, cls) {
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('class', 'icon' + (cls ? ' ' + cls : ''));
    svg.setAttribute('aria-hidden', 'true');
    const path = document.createElementNS(ns, 'path');
    path.setAttribute('d', shapes[name] || '');
    svg.append(path);
    return svg;
}

// A button: button('Очистить', {kind: 'primary' | 'danger' | 'quiet', icon: 'trash', run}).
function button(label, opts = {}) {
    const b = el('button', { class: 'btn ' + (opts.kind || ''), type: 'button', title: opts.title });
    if (opts.icon) b.append(icon(opts.icon));
    if (label) b.append(el('span', null, label));
    if (opts.run) b.addEventListener('click', () => busyWhile(b, opts.run));
    return b;
}

// A view's main button stays off until something is chosen, and says why on hover.
function chooseFirst(b, chosen) {
    b.disabled = !chosen;
    if (!chosen) b.title = 'Сначала отметьте, что убрать';
    return b;
}

// A small button that is only an icon; its label is said by its tooltip and to screen readers.
function iconButton(name, label, run, cls) {
    return el('button', { class: 'icon-btn' + (cls ? ' ' + cls : ''), type: 'button', title: label, aria: { label },
        on: { click: e => { e.stopPropagation(); run(e); } } }, icon(name));
}

// Keeps a button pressed-looking and unclickable while its action runs, so nothing is sent twice.
async function busyWhile(b, run) {
    if (b.disabled) return;
    b.disabled = true;
    b.classList.add('busy');
    try {
        await run();
    } catch (e) {
        complain(e);
    } finally {
        b.disabled = false;
        b.classList.remove('busy');
    }
}

// A checkbox drawn by the page; `mixed` shows a partly selected group.
function tick(state, onChange, label) {
    const t = el('button', { class: 'tick', type: 'button', role: 'checkbox', aria: { label: label || 'выбрать' } });
    t.append(icon('check'), el('i'));
    const set = s => {
        t.dataset.state = s;
        t.setAttribute('aria-checked', s === 'mixed' ? 'mixed' : String(s === 'on'));
    };
    set(state);
    t.addEventListener('click', e => {
        e.stopPropagation();
        onChange(t.dataset.state !== 'on');
    });
    t.set = set;
    return t;
}

// A switch for settings.
function toggle(on, onChange, label) {
    const t = el('button', { class: 'toggle', type: 'button', role: 'switch', aria: { label } });
    const set = v => {
        t.classList.toggle('on', v);
        t.setAttribute('aria-checked', String(v));
    };
    set(on);
    t.addEventListener('click', () => busyWhile(t, async () => {
        const next = !t.classList.contains('on');
        set(next);
        let ok;
        try {
            ok = await onChange(next);
        } catch (e) {
            set(!next);
            throw e;
        }
        if (ok === false) set(!next);
    }));
    return t;
}

// A row of mutually exclusive choices: segmented([[value, label], ...], current, onChange).
function segmented(choices, current, onChange) {
    const box = el('div', { class: 'seg', role: 'radiogroup' });
    const pick = value => {
        for (const b of box.children) {
            b.setAttribute('aria-checked', String(b.dataset.value === String(value)));
            b.tabIndex = b.dataset.value === String(value) ? 0 : -1;
        }
    };
    for (const [value, label] of choices) {
        const b = el('button', { type: 'button', role: 'radio', text: label, data: { value: String(value) } });
        b.addEventListener('click', async () => {
            if (b.getAttribute('aria-checked') === 'true') return;
            const before = [...box.children].find(x => x.getAttribute('aria-checked') === 'true');
            pick(value);
            try {
                if ((await onChange(value)) === false && before) pick(before.dataset.value);
            } catch (e) {
                if (before) pick(before.dataset.value);
                complain(e);
            }
        });
        box.append(b);
    }
    pick(current);
    // As radio buttons do: the arrows move to the next choice and take it.
    box.addEventListener('keydown', e => {
        const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[e.key];
        const all = [...box.children];
        const at = all.indexOf(document.activeElement);
        if (!step || at < 0) return;
        e.preventDefault();
        const next = all[(at + step + all.length) % all.length];
        next.focus();
        next.click();
    });
    return box;
}

// The letter badge of an application, in the colour the backend gave it.
function badge(letter, tint, cls) {
    const b = el('span', { class: 'badge' + (cls ? ' ' + cls : ''), text: letter || '?' });
    if (/^#[0-9a-f]{3,8}$/i.test(tint || '')) b.style.setProperty('--tint', tint);
    return b;
}

// A path that does not fit is cut before its last part with an ellipsis, so where it starts and
// the item's own name both stay in view; the whole path shows on hover.
function pathLine(p) {
    const cut = p.lastIndexOf('/', p.length - 2) + 1;
    return el('span', { class: 'path cut', title: p },
        cut > 0 ? el('span', 'path-head', p.slice(0, cut)) : null,
        el('span', 'path-name', p.slice(cut)));
}

// The loading marker: the window's capture mode waits while a `.view .load` is on screen.
function loader(text) {
    return el('div', 'load', el('div', 'spinner'), text ? el('p', null, text) : null);
}

// A view's header: title, a line under it, and actions on the right.
function header(title, sub, ...actions) {
    return el('header', 'head',
        el('div', 'titles', el('h1', null, title), sub ? el('p', 'sub', sub) : null),
        el('div', 'actions', actions));
}

// A calm panel for "nothing here" and "something went wrong".
function blank(iconName, title, text, ...actions) {
    return el('div', 'blank',
        el('div', 'tile blank-mark', icon(iconName)),
        el('h2', null, title),
        text ? el('p', null, text) : null,
        actions.length ? el('div', 'blank-actions', actions) : null);
}

// The panel after a removal or an erase: a mark, what happened, and what can be done next.
function resultPanel(ok, title, texts, ...actions) {
    return el('div', 'done',
        el('div', 'tile done-mark' + (ok ? '' : ' warn'), icon(ok ? 'check' : 'warn')),
        el('h2', null, title),
        texts.filter(Boolean).map(t => t instanceof Node ? t : el('p', null, t)),
        el('div', 'blank-actions', actions));
}

// ---- toasts and dialogs --------------------------------------------------------------------

function toasts() {
    return document.getElementById('toasts');
}

// Gives the focus to the open view's title, where the keyboard goes on from.
function focusView() {
    const title = document.querySelector('#main .view h1');
    if (!title) return;
    title.tabIndex = -1;
    title.focus({ preventScroll: true });
}

// Says a line to screen readers through the page's polite live region (#say): progress,
// results and toasts. The same text twice in a row is said again.
function say(text) {
    const region = document.getElementById('say');
    if (!region) return;
    const line = el('p', null, String(text));
    region.replaceChildren(line);
}

// toast('Готово', {kind: 'ok' | 'error', action: {label, run}, sticky})
function toast(text, opts = {}) {
    const t = el('div', { class: 'toast ' + (opts.kind || '') });
    t.append(icon(opts.kind === 'error' ? 'warn' : opts.kind === 'ok' ? 'check' : 'info'));
    t.append(el('span', 'toast-text', text));
    let timer = 0;
    const close = () => {
        clearTimeout(timer);
        // The focus stays on the page rather than falling to its top with the toast.
        if (t.contains(document.activeElement)) focusView();
        t.classList.add('gone');
        setTimeout(() => t.remove(), 250);
    };
    if (opts.action) {
        t.append(button(opts.action.label, {
            kind: 'quiet small', icon: opts.action.icon,
            run: async () => { close(); await opts.action.run(); },
        }));
    }
    t.append(iconButton('x', 'Закрыть', close));
    toasts().append(t);
    say((opts.kind === 'error' ? 'Ошибка: ' : '') + text + (opts.action ? ' Кнопка «' + opts.action.label + '» — в сообщении внизу.' : ''));
    // A toast the pointer or the keyboard is on stays until it is left.
    const wait = opts.action ? 9000 : opts.kind === 'error' ? 8000 : 4500;
    const later = () => { if (!opts.sticky) timer = setTimeout(close, wait); };
    const hold = () => clearTimeout(timer);
    t.addEventListener('pointerenter', hold);
    t.addEventListener('focusin', hold);
    t.addEventListener('pointerleave', later);
    t.addEventListener('focusout', e => { if (!t.contains(e.relatedTarget)) later(); });
    later();
    return t;
}

// A failed command, said in Russian: complain(error, 'Не удалось очистить корзину').
function complain(error, what) {
    const why = reason(error);
    note('shown', (what ? what + ': ' : '') + why);
    toast(what ? what + '. ' + why : why, { kind: 'error' });
}

// Asks before anything is removed. Resolves true on the confirming button.
// ask({title, text, ok, danger, icon, details: [nodes]})
// A modal alert dialog: named by its title, described by its text; the focus moves in, Tab
// keeps it inside, Escape cancels, and the focus goes back to what opened it.
let dialogs = 0;
function ask(opts) {
    return new Promise(resolve => {
        const opener = document.activeElement;
        const id = 'dialog-' + (++dialogs);
        const back = el('div', 'veil');
        const done = answer => {
            back.classList.add('gone');
            document.removeEventListener('keydown', keys, true);
            setTimeout(() => back.remove(), 180);
            resolve(answer);
            // Once the opener's own action has ended: a button is off while its action runs.
            setTimeout(() => { if (opener && opener.isConnected && opener !== document.body) opener.focus(); });
        };
        const okButton = button(opts.ok || 'Продолжить', { kind: opts.danger ? 'danger' : 'primary', run: () => done(true) });
        const box = el('div', { class: 'dialog' + (opts.danger ? ' danger' : ''), role: 'alertdialog',
            aria: { modal: 'true', labelledby: id + '-title', describedby: opts.text ? id + '-text' : null } },
            el('div', 'tile lead', icon(opts.icon || (opts.danger ? 'warn' : 'trash'))),
            el('h2', { id: id + '-title', text: opts.title }),
            opts.text ? el('p', { id: id + '-text', text: opts.text }) : null,
            opts.details || null,
            el('div', 'dialog-actions', button(opts.cancel || 'Отмена', { run: () => done(false) }), okButton));
        const keys = e => {
            if (e.key === 'Escape') {
                e.preventDefault();
                e.stopPropagation();
                return done(false);
            }
            if (e.key !== 'Tab') return;
            const stops = [...box.querySelectorAll('button:not(:disabled), [tabindex]:not([tabindex="-1"])')];
            const at = stops.indexOf(document.activeElement);
            const to = at < 0 ? 0 : (at + (e.shiftKey ? -1 : 1) + stops.length) % stops.length;
            e.preventDefault();
            stops[to].focus();
        };
        back.addEventListener('click', e => { if (e.target === back) done(false); });
        document.addEventListener('keydown', keys, true);
        back.append(box);
        document.body.append(back);
        // The safe choice has the focus when the action cannot be undone.
        (opts.danger ? box.querySelector('.dialog-actions .btn') : okButton).focus();
    });
}

// Everything a confirmation is about, a line each, scrolling when long: [[label, gb, where], ...].
// It can be reached from the keyboard, so a long list can be read to its end.
function whatGoes(list, label) {
    const box = el('div', { class: 'dialog-list', tabIndex: 0, role: 'list', aria: { label } });
    for (const [name, gb, where] of list)
        box.append(el('div', { role: 'listitem' },
            el('span', 'what', el('span', 'what-name', name), where ? el('span', 'what-where', where) : null),
            el('span', 'size', size(gb))));
    return box;
}

// Empties the Trash for good, after a warning that shows what is in it; true when it was emptied.
async function emptyTrash(gb) {
    const inside = await bf('bin.list').catch(() => null);
    const shown = inside && inside.known ? inside.items : [];
    const sure = await ask({
        title: 'Очистить корзину?',
        text: (shown.length ? 'В корзине ' + items(shown.length) + ' (' + size(gb) + '), всё будет удалено насовсем.'
            : 'Всё, что лежит в корзине (' + size(gb) + '), будет удалено насовсем.') + ' Это нельзя отменить: вернуть убранное уже не получится.',
        ok: 'Очистить насовсем', danger: true,
        details: shown.length ? whatGoes(shown.map(i => [i.n, i.s, i.from ? 'из ' + i.from : '']), 'Что лежит в корзине') : null,
    });
    if (!sure) return false;
    const r = await bf('bin.empty');
    if (!r.ok) {
        toast('Не удалось очистить корзину' + (r.why ? ': ' + clause(r.why) : ''), { kind: 'error' });
        return false;
    }
    // What the disk really gained, measured before and after: a file with another name outside
    // the Trash, or one a program still holds open, gives nothing back.
    toast(r.freed > 0 ? 'Корзина очищена, на диске освободилось ' + size(r.freed)
        : 'Корзина очищена, но свободного места на диске не прибавилось', { kind: 'ok' });
    return true;
}

// "12 объектов": how many items a removal touched.
function items(n) {
    return count(n, 'объект', 'объекта', 'объектов');
}

// Asks before moving to the Trash when the user wants to be asked (the `ask` setting, on by default).
// `list` is [[label, gb, where], ...]: every item that goes, each on its line.
async function confirmTrash(app, title, list, total) {
    const prefs = app.env && app.env.prefs;
    if (prefs && prefs.ask === 0) return true;
    return ask({
        title,
        text: 'Всё уйдёт в корзину (' + size(total) + '). Пока корзина не очищена, это можно вернуть одной кнопкой.',
        ok: 'Переместить в корзину', details: whatGoes(list, 'Что уйдёт в корзину'),
    });
}

// The title over a "trash" answer. The Trash lies on the same disk, so a move frees nothing yet.
function movedTitle(r) {
    if (!r.n) return 'Ничего не перемещено';
    return r.kept && !r.gb ? 'Место не освободилось' : 'Перемещено в корзину: ' + size(r.gb);
}

// What a "trash" answer means, in a sentence or two; `what` counts the things moved.
function movedText(r, what = items) {
    let text = r.n ? 'В корзину перемещено: ' + what(r.n) + ', ' + size(r.gb) + '.' : 'Ничего не перемещено.';
    if (r.n && r.gb > 0) text += ' Место на диске освободится, когда вы очистите корзину.';
    if (r.failed) text += ' Не удалось убрать ' + what(r.failed) + (r.why ? ': ' + clause(r.why) : '') + '.';
    return text;
}

// Says how a "photo.del" answer went, with «Вернуть» while its batch can be taken back; `what`
// counts the pictures, `again()` shows the view afresh.
function photosMoved(r, what, again) {
    const text = movedText(r, what) + (r.held ? ' ' + r.stays[0].toUpperCase() + r.stays.slice(1) + '.' : '');
    const back = { label: 'Вернуть', icon: 'undo', run: async () => {
        await putBack(r.op, again);
        await again();
    } };
    return toast(text, r.n ? { kind: 'ok', action: r.op ? back : undefined } : { kind: 'error' });
}

// Puts a batch back from the Trash and says how it went. What is still in the Trash but could
// not come back (its place taken) can be asked for again from the toast; `after` (if given)
// runs once that second undo is done, as it did after the first.
async function putBack(op, after) {
    const u = await bf('undo', { op });
    const retry = async () => {
        await putBack(op, after);
        if (after) await after();
    };
    const again = u.left ? { action: { label: 'Вернуть', icon: 'undo', run: retry } } : {};
    const later = u.left ? ' Вернуть ещё раз можно то, что осталось в корзине: ' + items(u.left) + '.' : '';
    if (u.why) toast(u.why, { kind: 'error', ...again });
    else if (u.n && !u.failed) toast('Возвращено на место: ' + items(u.n) + '.', { kind: 'ok' });
    else if (u.n) toast('Возвращено ' + items(u.n) + '. Не удалось вернуть ' + items(u.failed) + ': их место занято или корзина очищена.' + later, { kind: 'error', ...again });
    else toast('Ничего не вернулось: корзина очищена или на прежнем месте уже что-то есть.' + later, { kind: 'error', ...again });
    return u;
}

// ---- sorting and searching lists ---------------------------------------------------------
// How each list is sorted and what it is searched for, kept while the page lives: a refresh, or
// a visit to another view, comes back to the same order.

const arrangements = new Map();
const orders = { size: 'Размер', name: 'Имя', date: 'Дата', old: 'Давние' };

function arrangement(key, how) {
    if (!arrangements.has(key)) arrangements.set(key, { by: Object.keys(how).find(k => orders[k]), q: '' });
    return arrangements.get(key);
}

// The rows as the person arranged them. `how` gives each order's value of a row: {size, name,
// date (seconds, newest first), old (seconds, oldest first), text (what the search looks in;
// the name when not given), labels (another word for an order: {size: 'Память'}), apart (rows
// that follow all others in their own order: a summary row)}; the first order is the list's own.
function arrange(key, rows, how) {
    const a = arrangement(key, how);
    const q = a.q.trim().toLocaleLowerCase('ru');
    const text = how.text || how.name;
    const out = rows.filter(r => !q || String(text(r)).toLocaleLowerCase('ru').includes(q));
    const value = how[a.by];
    const apart = how.apart ? out.filter(how.apart) : [];
    if (apart.length) out.splice(0, out.length, ...out.filter(r => !how.apart(r)));
    if (a.by === 'name') out.sort((x, y) => String(value(x)).localeCompare(String(value(y)), 'ru', { sensitivity: 'base', numeric: true }));
    else if (a.by === 'old') out.sort((x, y) => (value(x) || Infinity) - (value(y) || Infinity));
    else out.sort((x, y) => (value(y) || 0) - (value(x) || 0));
    return out.concat(apart);
}

// Whether the person is searching a list, so a view can say "nothing matches" rather than "empty".
function searching(key) {
    const a = arrangements.get(key);
    return !!(a && a.q.trim());
}

// The search field and the order choice over a list; `redraw()` draws the list anew. A view that
// redraws itself whole gets the focus back where it was.
function listTools(key, how, redraw, placeholder = 'Поиск') {
    const a = arrangement(key, how);
    const search = el('input', { class: 'search-input', type: 'search', placeholder, value: a.q, spellcheck: false,
        aria: { label: placeholder }, data: { list: key } });
    const back = selector => {
        const node = document.querySelector(selector);
        if (node && node !== document.activeElement) node.focus();
        return node;
    };
    search.addEventListener('input', () => {
        a.q = search.value;
        redraw();
        const again = back('input[data-list="' + CSS.escape(key) + '"]');
        if (again && again !== search) again.setSelectionRange(again.value.length, again.value.length);
    });
    const said = k => (how.labels && how.labels[k]) || orders[k];
    const sorter = segmented(Object.keys(how).filter(k => orders[k]).map(k => [k, said(k)]), a.by, v => {
        a.by = v;
        redraw();
        back('.seg[data-list="' + CSS.escape(key) + '"] [aria-checked="true"]');
    });
    sorter.dataset.list = key;
    sorter.setAttribute('aria-label', 'Порядок');
    return el('div', 'toolbar list-tools', el('label', 'search', icon('search'), search), sorter);
}

// ---- views ---------------------------------------------------------------------------------
// Each view file registers itself: Views.add({id, open(root, app), probe}).
// `probe` is a harmless command whose "unknown" answer means the backend lacks the section.

const Views = {
    all: new Map(),
    add(view) { this.all.set(view.id, view); },
};
