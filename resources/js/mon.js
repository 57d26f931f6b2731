'use strict';
// The live monitor: processor, memory, network and disk with short history charts drawn here
// from successive samples, the busiest processes and the programs that use the network most.
// The page asks for a sample about once a second, and only while the view is on screen.

(() => {
    const every = 1000;       // ms between samples
    const kept = 60;          // samples each chart shows
    const gauges = [
        ['cpu', 'Процессор', v => decimal(v) + '\u00a0%', 100],
        ['ram', 'Память', v => decimal(v) + '\u00a0%', 100],
        ['net', 'Сеть', v => decimal(v) + '\u00a0Мбит/с', 0],
        ['disk', 'Диск', v => decimal(v) + '\u00a0МБ/с', 0],
    ];
    let history = {};         // key -> the last `kept` figures

    async function open(root) {
        history = {};
        const first = await bf('mon');
        const view = build(root);
        view.draw(first);
        poll(root, view);
    }

    // Asks again a second after each answer, while this very view is shown and the page visible.
    function poll(root, view) {
        let timer = null;
        const next = () => {
            clearTimeout(timer);
            if (root.isConnected && !document.hidden) timer = setTimeout(step, every);
        };
        const step = async () => {
            if (!root.isConnected || document.hidden) return;
            try {
                view.draw(await bf('mon', {}, true));
                view.fault(false);
            } catch (e) {
                view.fault(true);
            }
            next();
        };
        const seen = () => {
            if (!root.isConnected) return document.removeEventListener('visibilitychange', seen);
            if (!document.hidden) next();
        };
        document.addEventListener('visibilitychange', seen);
        next();
    }

    function build(root) {
        const fault = el('span', 'mon-fault', icon('warn'), el('span', null, 'Нет свежих данных'));
        fault.hidden = true;
        const tiles = gauges.map(([key, title]) => {
            const figure = el('b', 'mon-figure');
            const chart = spark();
            return { key, figure, chart, node: el('div', { class: 'card mon-tile', data: { key } },
                el('div', 'card-title', el('span', null, title)), figure, chart.node) };
        });
        const procs = el('div', 'mon-rows');
        const nets = el('div', 'mon-rows');
        root.replaceChildren(
            header('Монитор', 'Обновляется каждую секунду', fault),
            // Nothing in it takes the focus, so the area itself does: a short window scrolls it
            // from the keyboard too.
            el('div', { class: 'scroll mon', role: 'region', tabIndex: 0, aria: { label: 'Монитор' } },
                el('div', 'mon-tiles', tiles.map(t => t.node)),
                el('div', 'mon-lists',
                    el('div', 'card mon-list procs', el('div', 'card-title', icon('mon'), el('span', null, 'Процессы')),
                        el('div', 'mon-head', el('span', null, 'Программа'), el('span', null, 'Процессор')), procs),
                    el('div', 'card mon-list nets', el('div', 'card-title', icon('link'), el('span', null, 'Сеть по программам')),
                        el('div', 'mon-head', el('span', null, 'Программа'), el('span', null, 'Приём'), el('span', null, 'Передача')), nets))));
        return {
            fault: on => { fault.hidden = !on; },
            draw: s => {
                for (const t of tiles) {
                    const [, , format, top] = gauges.find(g => g[0] === t.key);
                    const v = Math.max(Number(s[t.key]) || 0, 0);
                    const h = history[t.key] = (history[t.key] || []).concat(v).slice(-kept);
                    t.figure.textContent = format(v);
                    t.chart.draw(h, top);
                }
                procRows(procs, s.procs || []);
                netRows(nets, s.nets || []);
            },
        };
    }

    function procRows(box, rows) {
        if (!rows.length) return box.replaceChildren(el('p', 'mon-empty', 'Сейчас процессор почти не занят.'));
        const top = Math.max(...rows.map(r => Number(r[1]) || 0), 1);
        box.replaceChildren(...rows.map(([name, pct]) => {
            const bar = el('i');
            bar.style.setProperty('width', Math.min(100, (Number(pct) || 0) / top * 100).toFixed(1) + '%');
            return el('div', 'row mon-row', el('span', 'row-label', String(name)), el('span', 'mon-bar', bar),
                el('b', 'num', decimal(Number(pct) || 0) + '\u00a0%'));
        }));
    }

    function netRows(box, rows) {
        if (!rows.length) return box.replaceChildren(el('p', 'mon-empty', 'Программы сейчас не обмениваются данными по сети.'));
        box.replaceChildren(...rows.map(([name, got, sent]) => el('div', 'row mon-row',
            el('span', 'row-label', String(name)),
            el('b', 'num', rate(got)), el('b', 'num', rate(sent)))));
    }

    function rate(mbit) {
        const v = Math.max(Number(mbit) || 0, 0);
        return v < 1 ? decimal(v * 1000) + '\u00a0Кбит/с' : decimal(v) + '\u00a0Мбит/с';
    }

    // A line of the last samples; a fixed top (percent) or the largest figure shown.
    function spark() {
        const ns = 'http://www.w3.org/2000/svg';
        const svg = document.createElementNS(ns, 'svg');
        svg.setAttribute('viewBox', '0 0 120 36');
        svg.setAttribute('preserveAspectRatio', 'none');
        svg.setAttribute('class', 'spark');
        svg.setAttribute('aria-hidden', 'true');
        // The whole width is the chart's from the first sample: the time not yet measured shows
        // as an empty track, not as a blank tile.
        const track = document.createElementNS(ns, 'rect');
        track.setAttribute('class', 'spark-track');
        for (const [k, v] of [['x', 0], ['y', 0], ['width', 120], ['height', 36], ['rx', 0]]) track.setAttribute(k, v);
        const area = document.createElementNS(ns, 'path');
        area.setAttribute('class', 'spark-area');
        const line = document.createElementNS(ns, 'path');
        line.setAttribute('class', 'spark-line');
        svg.append(track, area, line);
        return {
            node: svg,
            draw(values, fixedTop) {
                const top = fixedTop || Math.max(...values, 0.001);
                const step = 120 / (kept - 1);
                const from = (kept - values.length) * step;
                const pts = values.map((v, i) => [from + i * step, 35 - Math.min(v / top, 1) * 33]);
                const d = pts.map(([x, y], i) => (i ? 'L' : 'M') + x.toFixed(1) + ' ' + y.toFixed(1)).join(' ');
                line.setAttribute('d', d);
                area.setAttribute('d', pts.length ? d + ' L' + pts.at(-1)[0].toFixed(1) + ' 36 L' + pts[0][0].toFixed(1) + ' 36 Z' : '');
                svg.dataset.points = String(values.length);
            },
        };
    }

    Views.add({ id: 'mon', open, probe: ['mon'] });
})();
