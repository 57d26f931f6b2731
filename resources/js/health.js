'use strict';
// Health: three rings (the battery or the memory, the system disk, time since the last restart),
// each with its explanation and verdict as the backend words them. The home screen shows the
// same rings small.

// One ring: its fill in its two colours, the title inside, the verdict and the line under it.
function healthRing(r, small) {
    const p = Math.min(Math.max(Number(r.p) || 0, 0), 100);
    const [from, to] = Array.isArray(r.col) && r.col.length === 2 ? r.col.map(String) : ['var(--accent)', 'var(--accent)'];
    const ring = el('div', 'hring');
    ring.style.setProperty('--from', from);
    ring.style.setProperty('--to', to);
    ring.style.setProperty('--fill', p.toFixed(1) + '%');
    ring.append(el('div', 'hring-hole', el('b', null, String(Math.round(p))), small ? null : el('span', null, String(r.name || ''))));
    const warn = Number(r.warn) === 1;
    return el('div', { class: 'hring-box' + (small ? ' small' : '') + (warn ? ' warn' : ''), data: { name: String(r.name || '') } },
        ring,
        el('div', 'hring-words',
            small ? el('b', 'hring-name', String(r.name || '')) : null,
            el('span', 'hring-tag' + (warn ? ' warn' : ' ok'), String(r.tag || '')),
            small ? null : el('p', 'hring-text', String(r.text || ''))));
}

(() => {
    async function open(root) {
        const rings = await bf('health');
        const again = iconButton('again', 'Проверить снова', () => app.go('health'));
        if (!Array.isArray(rings) || !rings.length)
            return root.replaceChildren(header('Состояние', null, again),
                blank('health', 'Нет сведений о состоянии', 'Программа не смогла прочитать показатели компьютера.',
                    button('Попробовать снова', { run: () => app.go('health') })));
        const warned = rings.filter(r => Number(r.warn) === 1).length;
        const sub = warned ? 'Есть ' + count(warned, 'замечание', 'замечания', 'замечаний') : 'Всё в норме';
        root.replaceChildren(header('Состояние', sub, again),
            el('div', 'scroll health', el('div', 'health-rings', rings.map(r => el('div', 'card health-card', healthRing(r, false))))));
    }

    Views.add({ id: 'health', open, probe: ['health'] });
})();
