'use strict';
// Copies of one picture side by side: every picture of a group with what tells the copies apart
// (resolution, format, weight, the moment it was taken, its folder). The best one comes first
// and is kept; the backend keeps one of every group whatever it is sent. The photo view shows
// the library's groups with these cards; the duplicates view searches any folder with `pane`.

const Alike = (() => {
    // One picture's card: its tile (`picture(item)` gives the thumbnail) and what it is.
    function card(item, on, toggle, picture) {
        const what = [item.res, item.fmt, size(item.mb / 1000)].filter(Boolean).join(' · ');
        const tile = el('button', { class: 'shot' + (on ? ' on' : '') + (item.best ? ' best' : ''), type: 'button',
            aria: { pressed: String(on), label: (on ? 'Отмечен: ' : '') + item.name + ', ' + what },
            on: { click: () => toggle(item) } },
            picture(item),
            el('span', 'shot-mark', icon('check')),
            item.best ? el('span', 'shot-best', 'оставим') : null);
        return el('div', 'alike-card',
            tile,
            el('div', 'alike-text',
                el('b', { text: item.name, title: item.name }),
                el('span', null, what),
                item.when ? el('span', null, item.when) : null,
                el('span', { class: 'alike-dir', text: item.dir, title: item.dir })));
    }

    function group(g, marked, toggle, picture) {
        return el('div', 'shot-group',
            el('p', 'shot-when', g.t),
            el('div', 'alike-grid', (g.items || []).map(i => card(i, marked.has(i.id), toggle, picture))));
    }

    // A thumbnail through the window's bf: scheme, a placeholder until it comes (or where none does).
    function thumb(item, cache) {
        if (cache.has(item.id)) return cache.get(item.id);
        const holder = el('span', 'shot-picture', el('span', 'shot-ph', icon('photo')));
        cache.set(item.id, holder);
        if (!item.u) return holder;
        const img = el('img', { alt: '', draggable: false });
        img.addEventListener('load', () => holder.replaceChildren(img));
        img.src = item.u;
        return holder;
    }

    function pictures(n) {
        return count(n, 'снимок', 'снимка', 'снимков');
    }

    // Copies of pictures in a folder the person names (the pictures folder first), searched
    // afresh on request, stricter or softer.
    function pane(title, tabs) {
        const state = { dir: null, soft: false, answer: null, marked: new Set(), cache: new Map(), busy: null, failure: null };
        let root = null;
        const draw = () => root && root.isConnected && paint();

        async function search() {
            state.failure = null;
            state.answer = null;
            const args = { soft: state.soft };
            if (state.dir) args.dir = state.dir;
            const stop = on('alike', ([done, of]) => {
                const line = root.querySelector('.alike-progress');
                if (line) line.textContent = 'Сравниваю снимки: ' + grouped(done) + ' из ' + grouped(of);
            });
            state.busy = bf('photo.similar', args);
            draw();
            try {
                state.answer = await state.busy;
                state.dir = state.answer.dir;
                state.cache = new Map();
                state.marked = new Set(state.answer.groups.flatMap(g => g.items.filter(i => i.on).map(i => i.id)));
            } catch (e) {
                state.failure = e;
            } finally {
                stop();
                state.busy = null;
                draw();
            }
        }

        async function pick() {
            const r = await bf('photo.pick');
            if (!r.dir) return;
            state.dir = r.dir;
            await search();
        }

        // One picture of every group stays: the last unmarked one cannot be marked.
        function toggle(item) {
            const g = state.answer.groups.find(x => x.items.some(i => i.id === item.id));
            if (state.marked.has(item.id)) state.marked.delete(item.id);
            else if (g.items.every(i => i.id === item.id || state.marked.has(i.id))) return toast('Один снимок из похожих остаётся.');
            else state.marked.add(item.id);
            draw();
        }

        function chosen() {
            const all = (state.answer ? state.answer.groups : []).flatMap(g => g.items).filter(i => state.marked.has(i.id));
            return { ids: all.map(i => i.id), gb: all.reduce((s, i) => s + i.mb / 1000, 0), names: all.map(i => [i.dir + '/' + i.name, i.mb / 1000]) };
        }

        async function remove() {
            const c = chosen();
            if (!c.ids.length) return toast('Отметьте снимки, которые нужно убрать.');
            if (!await confirmTrash(app, 'Переместить в корзину ' + pictures(c.ids.length) + '?', c.names, c.gb)) return;
            const r = await bf('photo.del', { ids: c.ids });
            photosMoved(r, pictures, search);
            await search();
        }

        function controls() {
            return el('div', 'alike-tools',
                el('span', { class: 'alike-where', text: state.dir ? 'Папка: ' + state.dir : 'Папка изображений' }),
                button('Выбрать папку…', { kind: 'quiet small', icon: 'folder', run: pick }),
                segmented([[0, 'строже'], [1, 'мягче']], state.soft ? 1 : 0, async v => {
                    state.soft = v === '1' || v === 1;
                    await search();
                }));
        }

        function paint() {
            const head = header(title, state.answer ? (state.answer.groups.length
                ? count(state.answer.groups.length, 'группа', 'группы', 'групп') + ' похожих снимков'
                : 'Похожих снимков нет') : 'Похожие снимки', ...tabs());
            if (state.busy) return root.replaceChildren(head, controls(), loader('Сравниваю снимки…'), el('p', 'alike-progress'));
            if (state.failure) return root.replaceChildren(head, controls(),
                blank('warn', 'Не удалось сравнить снимки', reason(state.failure), button('Попробовать снова', { run: search })));
            if (!state.answer) return search();
            const a = state.answer;
            const passed = a.passed ? el('div', 'note unread', icon('info'), el('span', null, 'Пропущено: '
                + count(a.passed, 'файл', 'файла', 'файлов') + ' — это не снимки, они повреждены или слишком велики для разбора.')) : null;
            if (!a.groups.length) return root.replaceChildren(head, controls(), passed || '',
                blank('check', 'Похожих снимков нет', 'Среди ' + pictures(a.pictures) + ' в этой папке нет копий одного снимка.'));
            const list = el('div', 'scroll', passed || '', el('section', 'card shot-set',
                el('div', 'shot-set-top', el('div', 'shot-set-text', el('h2', null, 'Похожие снимки'),
                    el('p', null, 'Один снимок в нескольких копиях: другого размера, качества, формата или чуть обрезанный. Лучший остаётся, остальные отмечены.'))),
                a.groups.map(g => group(g, state.marked, toggle, i => thumb(i, state.cache)))));
            const c = chosen();
            root.replaceChildren(head, controls(), list, el('div', 'bar',
                el('div', 'bar-text', el('b', 'size', size(c.gb)),
                    el('span', null, c.ids.length ? 'отмечено: ' + pictures(c.ids.length) : 'ничего не отмечено')),
                chooseFirst(button('Переместить в корзину', { kind: 'primary big', icon: 'trash', run: remove }), c.ids.length)));
        }

        return { open(into) { root = into; return draw(); } };
    }

    return { card, group, pane };
})();
