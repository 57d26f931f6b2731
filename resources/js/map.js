'use strict';
// The disk map: the home folder as nested blocks, each as large as the space it takes. A block
// with folders inside opens on a click; the trail above leads back out; every folder can be
// shown in the file manager. Small things are gathered into "Остальное".

(() => {
    const title = 'Карта диска';
    let tree = null;
    let trail = [];  // the nodes opened, from the home folder down

    async function open(root, app) {
        if (!tree) {
            try {
                tree = await Walking.run(root, title, 'map');
            } catch (e) {
                return fileFailure(root, app, 'map', title, e, () => open(root, app));
            }
            trail = [tree];
        }
        paint(root, app);
    }

    function paint(root, app) {
        const here = trail.at(-1);
        const head = header(title, 'Домашняя папка · ' + size(tree.s),
            iconButton('folder', 'Показать в папке', () => tell('reveal:' + (here.p || '~'))),
            button('Измерить заново', { kind: 'quiet', icon: 'again', run: async () => {
                await bf('rescan');
                tree = null;
                await open(root, app);
            } }));
        const unread = unreadNote(tree.unread);
        if (!tree.c || !tree.c.length) {
            return root.replaceChildren(head, ...(unread ? [unread] : []), blank('disk', 'Карта пуста', tree.s > 0
                ? 'В домашней папке нет папок заметного размера.' : 'Домашнюю папку не удалось измерить.'));
        }
        const crumbs = el('nav', { class: 'crumbs', aria: { label: 'Путь' } });
        trail.forEach((n, i) => {
            if (i) crumbs.append(icon('chev'));
            const b = el('button', { type: 'button', class: 'crumb' + (i === trail.length - 1 ? ' here' : ''), text: i ? n.n : 'Домашняя папка' });
            b.addEventListener('click', () => {
                trail = trail.slice(0, i + 1);
                paint(root, app);
            });
            crumbs.append(b);
        });
        const board = el('div', 'treemap');
        blocks(board, here.c || [], true, () => paint(root, app));
        root.replaceChildren(head, ...(unread ? [unread] : []), el('div', 'map-top', crumbs, el('b', 'size', size(here.s))), board);
    }

    // Lays the nodes out as blocks in `box`; only the outer level can be opened.
    function blocks(box, nodes, outer, redraw) {
        const shown = nodes.filter(n => n.s > 0);
        const rects = squarify(shown.map(n => n.s), 0, 0, outer ? 1.7 : 1, 1);
        shown.forEach((n, i) => {
            const r = rects[i];
            const deeper = outer && n.c && n.c.length;
            const b = el(outer ? 'button' : 'div', {
                class: 'block' + (n.rest ? ' rest' : ' tone-' + (outer ? i % 8 : 'in')) + (deeper ? ' deeper' : ''),
                title: (n.rest ? 'Остальное в ' + n.p : n.p) + ' — ' + size(n.s),
                data: { path: n.p, name: n.n },
            });
            const sx = outer ? 1.7 : 1;
            Object.assign(b.style, { left: pct(r.x / sx), top: pct(r.y), width: pct(r.w / sx), height: pct(r.h) });
            if (outer) {
                b.type = 'button';
                b.append(el('span', 'block-label', el('b', null, n.n), el('span', 'size', size(n.s))));
                if (deeper) {
                    const inner = el('div', 'block-inner');
                    blocks(inner, n.c, false);
                    b.append(inner);
                    b.addEventListener('click', () => {
                        trail.push(n);
                        redraw();
                    });
                } else {
                    b.addEventListener('click', () => { if (!n.rest) tell('reveal:' + n.p); });
                }
            }
            box.append(b);
        });
    }

    function pct(x) {
        return (x * 100).toFixed(3) + '%';
    }

    // Squarified layout: rows of blocks whose sides stay as close to square as the sizes allow.
    function squarify(values, x, y, w, h) {
        const total = values.reduce((s, v) => s + v, 0);
        const out = [];
        if (!total) return out;
        let rest = values.map((v, i) => ({ i, a: v * w * h / total }));
        while (rest.length) {
            const side = Math.min(w, h);
            let k = 1;
            while (k < rest.length && worst(rest.slice(0, k + 1), side) <= worst(rest.slice(0, k), side)) k++;
            const row = rest.slice(0, k);
            const area = row.reduce((s, r) => s + r.a, 0);
            if (w >= h) {
                const cw = area / h;
                let cy = y;
                for (const r of row) { out[r.i] = { x, y: cy, w: cw, h: r.a / cw }; cy += r.a / cw; }
                x += cw; w -= cw;
            } else {
                const rh = area / w;
                let cx = x;
                for (const r of row) { out[r.i] = { x: cx, y, w: r.a / rh, h: rh }; cx += r.a / rh; }
                y += rh; h -= rh;
            }
            rest = rest.slice(k);
        }
        return out;
    }

    function worst(row, side) {
        const s = row.reduce((t, r) => t + r.a, 0);
        const max = Math.max(...row.map(r => r.a)), min = Math.min(...row.map(r => r.a));
        return Math.max(side * side * max / (s * s), s * s / (side * side * min));
    }

    Views.add({ id: 'map', open });
})();
