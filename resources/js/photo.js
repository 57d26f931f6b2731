'use strict';
// Photos: bursts of near-identical frames (the kept frame stays unmarked), old screenshots and
// the heaviest videos from the photo library, as thumbnails to mark and delete. Thumbnails come
// from the window's bf: scheme; where there is none (or no picture), a placeholder stands in.

(() => {
    let listing = null;     // the "photo" answer
    let marked = new Set(); // identifiers of the items marked for deletion
    let loading = null;     // the running "photo" request
    let failure = null;
    let redraw = null;
    let pictures = new Map(); // identifier -> its picture, kept across redraws so none is fetched twice
    let waiting = 0;          // pictures still on their way: capture mode waits for them
    let round = 0;            // the listing the pictures belong to
    let burstOf = new Map();  // identifier -> the items of its burst (or its group of copies)
    let soft = false;         // copies of one picture joined more softly

    async function open(root, app) {
        redraw = () => root.isConnected && draw(root, app);
        if (!loading && !listing) load();
        draw(root, app);
        if (loading) await loading;
    }

    function load() {
        failure = null;
        loading = bf('photo', { soft }).then(r => {
            listing = r;
            pictures = new Map();
            waiting = 0;
            round++;
            burstOf = new Map((r.sets || []).flatMap(s => (s.groups || []).flatMap(g => (g.items || []).map(i => [i.id, g.items]))));
            marked = new Set(everything(r).filter(i => i.on).map(i => i.id));
        }, e => {
            listing = null;
            failure = e;
        }).finally(() => {
            loading = null;
            if (redraw) redraw();
        });
        return loading;
    }

    function again() {
        const running = load();
        if (redraw) redraw();
        return running;
    }

    function items(set) {
        return set.groups ? set.groups.flatMap(g => g.items || []) : set.flat || [];
    }

    function everything(r) {
        return (r.sets || []).flatMap(items);
    }

    function draw(root, app) {
        if (loading) return root.replaceChildren(header('Фотографии', 'Смотрю фото и видео'), loader('Ищу серии, скриншоты и видео…'));
        if (failure) {
            if (failure.message === 'unknown') app.drop('photo');
            return root.replaceChildren(header('Фотографии'),
                blank('warn', 'Не удалось просмотреть фотографии', reason(failure), button('Попробовать снова', { run: again })));
        }
        if (listing.closed) return root.replaceChildren(header('Фотографии'),
            blank('lock', 'Нет доступа к фотографиям', 'Разрешите Brinefold читать фотографии в настройках системы и проверьте снова.',
                button('Проверить снова', { run: again })));
        const sets = (listing.sets || []).filter(s => items(s).length);
        const head = header('Фотографии', sets.length ? 'Отмеченное можно удалить одним нажатием' : 'Лишнего не найдено',
            button('Проверить снова', { kind: 'quiet', icon: 'again', run: again }));
        if (!sets.length) return root.replaceChildren(head,
            blank('check', 'С фотографиями порядок', 'Серий похожих кадров, старых скриншотов и тяжёлых видео не нашлось.'));
        root.replaceChildren(head, el('div', 'scroll', sets.map(setCard)), bar(), waiting ? el('i', 'load shot-wait') : '');
    }

    function setCard(set) {
        const list = items(set);
        const full = markable(set).every(i => marked.has(i.id));
        const card = el('section', 'card shot-set',
            el('div', 'shot-set-top',
                el('div', 'shot-set-text', el('h2', null, set.n), el('p', null, set.hint)),
                set.alike ? segmented([[0, 'строже'], [1, 'мягче']], set.soft ? 1 : 0, v => {
                    soft = v === 1;
                    return again();
                }) : null,
                el('span', 'shot-tag' + (set.v ? ' careful' : ''), set.vt),
                button(full ? 'Снять отметки' : 'Отметить все', { kind: 'small quiet', run: () => markAll(set, !full) })));
        if (set.alike) for (const g of set.groups) card.append(Alike.group(g, marked, toggle, picture));
        else if (set.groups) for (const g of set.groups) card.append(el('div', 'shot-group', el('p', 'shot-when', g.t), grid(g.items)));
        else card.append(grid(set.flat));
        return card;
    }

    // Marking a whole set leaves each burst's kept frame alone; unmarking frees it too.
    function markable(set) {
        return items(set).filter(i => !i.best);
    }

    function markAll(set, on) {
        for (const i of on ? markable(set) : items(set)) on ? marked.add(i.id) : marked.delete(i.id);
        for (const g of set.groups || []) if (g.items.every(i => marked.has(i.id))) marked.delete((g.items.find(i => i.best) || g.items[0]).id);
        redraw();
    }

    // One frame of every burst stays: the last unmarked one cannot be marked.
    function toggle(item) {
        const burst = burstOf.get(item.id);
        if (marked.has(item.id)) marked.delete(item.id);
        else if (burst && burst.every(i => i.id === item.id || marked.has(i.id)))
            return toast(burst[0].res !== undefined ? 'Один снимок из похожих остаётся.' : 'Один кадр из серии остаётся.');
        else marked.add(item.id);
        redraw();
    }

    function grid(list) {
        return el('div', 'shot-grid', (list || []).map(tile));
    }

    // The placeholder stays where the thumbnail cannot be had (no bf: scheme, no picture).
    function picture(item) {
        if (pictures.has(item.id)) return pictures.get(item.id);
        const holder = el('span', 'shot-picture', el('span', 'shot-ph', icon('photo')));
        pictures.set(item.id, holder);
        if (!item.u) return holder;
        const img = el('img', { alt: '', draggable: false });
        const mine = round;
        const settle = () => {
            if (mine !== round || --waiting > 0) return;
            for (const m of document.querySelectorAll('.shot-wait')) m.remove();
        };
        waiting++;
        img.addEventListener('load', () => {
            holder.replaceChildren(img);
            settle();
        });
        img.addEventListener('error', settle);
        img.src = item.u;
        return holder;
    }

    function tile(item) {
        const on = marked.has(item.id);
        const t = el('button', { class: 'shot' + (on ? ' on' : '') + (item.best ? ' best' : ''), type: 'button',
            aria: { pressed: String(on) },
            on: { click: () => toggle(item) } },
            picture(item),
            el('span', 'shot-mark', icon('check')),
            item.best ? el('span', 'shot-best', 'оставим') : null,
            el('span', 'shot-size', size(item.mb / 1000)));
        return t;
    }

    function chosen() {
        const list = everything(listing).filter(i => marked.has(i.id));
        return { ids: list.map(i => i.id), gb: list.reduce((s, i) => s + i.mb / 1000, 0) };
    }

    function bar() {
        const c = chosen();
        return el('div', 'bar',
            el('div', 'bar-text',
                el('b', 'size', size(c.gb)),
                el('span', null, c.ids.length ? 'отмечено: ' + shots(c.ids.length) : 'ничего не отмечено')),
            chooseFirst(button('Удалить отмеченное', { kind: 'danger big', icon: 'trash', run: remove }), c.ids.length));
    }

    function shots(n) {
        return count(n, 'снимок', 'снимка', 'снимков');
    }

    async function remove() {
        const c = chosen();
        if (!c.ids.length) return toast('Отметьте снимки и видео, которые нужно удалить.');
        const sure = await ask({
            title: 'Удалить ' + shots(c.ids.length) + '?',
            text: 'Отмеченное (' + size(c.gb) + ') уйдёт в корзину. Пока корзина не очищена, это можно вернуть одной кнопкой.',
            ok: 'Удалить', icon: 'photo',
        });
        if (!sure) return;
        const r = await bf('photo.del', { ids: c.ids });
        photosMoved(r, shots, again);
        await again();
    }

    Views.add({ id: 'photo', open, probe: ['photo.del', { ids: [] }] });
})();
