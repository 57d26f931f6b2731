'use strict';
// Maintenance: the system's own tasks the user ticks and runs (only those whose tools this
// computer has). Each result arrives as a "task" event the moment its task ends, so the list
// fills in while the rest still run. A task is named by its identifier, the row's fifth value.

(() => {
    let rows = null;        // [name, what, about, result, id] from "maint"
    let chosen = new Set(); // identifiers ticked
    let results = new Map();// identifier -> result text of the last run
    let pending = null;     // identifiers still running, in the order they were asked for
    let redraw = null;

    // How the backend begins the result of a task that did not get done or found a fault.
    const failures = ['отменено', 'не получилось', 'есть замечания', 'накопитель'];
    const failed = text => failures.some(f => (text || '').startsWith(f));
    const id = (r, i) => (r.length > 4 ? r[4] : i);

    on('task', ([index, text]) => {
        if (!pending) return;
        results.set(index, text);
        const at = pending.indexOf(index);
        if (at >= 0) pending.splice(at, 1);
        if (redraw) redraw();
    });

    async function open(root) {
        redraw = () => root.isConnected && draw(root);
        if (!rows || !pending) {
            root.replaceChildren(header('Обслуживание'), loader('Загружаю задачи…'));
            rows = await bf('maint');
        }
        draw(root);
    }

    function draw(root) {
        const head = header('Обслуживание', 'Системные задачи, которые помогают, когда что-то работает не так');
        if (!rows.length)
            return root.replaceChildren(head, blank('maint', 'Задач нет', 'На этом компьютере нет программ, которые выполняют задачи обслуживания.'));
        const list = el('div', 'card maint-list');
        rows.forEach((r, i) => list.append(row(r, i)));
        root.replaceChildren(head, el('div', 'scroll',
            el('div', 'note', icon('info'), el('span', null,
                'Для части задач система попросит пароль администратора: один раз на все выбранные.')),
            list), bar());
    }

    function duration(seconds) {
        if (seconds < 60) return '≈ ' + seconds + ' с';
        return '≈ ' + decimal(seconds / 60) + ' мин';
    }

    function outcome(i) {
        if (pending && pending.includes(i)) return el('span', 'maint-result now', el('div', 'spinner small'), 'выполняется…');
        if (!results.has(i)) return null;
        const text = results.get(i);
        const bad = failed(text);
        return el('span', 'maint-result ' + (bad ? 'bad' : 'good'), icon(bad ? 'warn' : 'check'), text);
    }

    function row(r, index) {
        const i = id(r, index);
        const flip = () => {
            if (pending) return;
            chosen.has(i) ? chosen.delete(i) : chosen.add(i);
            redraw();
        };
        const t = tick(chosen.has(i) ? 'on' : 'off', flip, r[0]);
        t.disabled = !!pending;
        const line = el('div', { class: 'row maint-row', data: { task: String(i) } },
            t,
            el('div', 'maint-text', el('b', null, r[0]), el('span', null, r[1])),
            outcome(i),
            el('span', 'maint-time', icon('clock'), duration(r[2])));
        line.addEventListener('click', flip);
        return line;
    }

    function bar() {
        const picked = [...chosen].sort((a, b) => a - b);
        const total = rows.reduce((s, r, i) => s + (chosen.has(id(r, i)) ? r[2] : 0), 0);
        const go = button(pending ? 'Выполняется…' : 'Выполнить', { kind: 'primary big', icon: 'bolt', run: runChosen });
        go.disabled = !picked.length || !!pending;
        return el('div', 'bar',
            el('div', 'bar-text',
                el('b', null, picked.length ? count(picked.length, 'задача', 'задачи', 'задач') : 'Ничего не выбрано'),
                el('span', null, picked.length ? 'займёт ' + duration(total).replace('≈ ', 'около ') : 'отметьте задачи в списке')),
            button('Выбрать все', { kind: 'quiet', run: () => { if (!pending) { rows.forEach((r, i) => chosen.add(id(r, i))); redraw(); } } }),
            go);
    }

    async function runChosen() {
        const ids = [...chosen].sort((a, b) => a - b);
        if (!ids.length || pending) return;
        pending = ids.slice();
        for (const i of ids) results.delete(i);
        redraw();
        try {
            await bf('maint.run', { ids });
            const names = new Map(rows.map((r, i) => [id(r, i), r[0]]));
            const bad = ids.filter(i => failed(results.get(i)));
            if (bad.length) toast('Не всё получилось: ' + bad.map(i => names.get(i)).join(', ') + '.', { kind: 'error' });
            else toast('Готово: ' + count(ids.length, 'задача выполнена', 'задачи выполнены', 'задач выполнено') + '.', { kind: 'ok' });
        } catch (e) {
            complain(e, 'Задачи не запущены');
        } finally {
            pending = null;
            chosen.clear();
            redraw();
        }
    }

    Views.add({ id: 'maint', open, probe: ['maint'] });
})();
