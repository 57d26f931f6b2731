'use strict';
// The layout at the default window size: names in line whatever their badge says, the settings
// as wide as the other views, main buttons off while nothing is chosen.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Session } = require('./harness');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

test('names start in one column in the large files and Downloads, however wide the badge', async () => {
    for (const view of ['big', 'dl']) {
        await s.go(view);
        const lefts = await s.page.$$eval('.file-row .file-text', ts => ts.map(t => Math.round(t.getBoundingClientRect().left)));
        assert.ok(lefts.length > 1, view + ' has rows');
        assert.deepEqual([...new Set(lefts)], [lefts[0]], view + ': ' + lefts.join(' '));
    }
});

test('a long path keeps its start and its last part, with an ellipsis between', async () => {
    await s.go('ext');
    const cut = await s.page.$$eval('.switch-row .path', ps => ps.map(p => {
        const head = p.querySelector('.path-head'), name = p.querySelector('.path-name');
        return { text: p.textContent, title: p.title, cut: head.scrollWidth > head.clientWidth,
            ellipsis: getComputedStyle(head).textOverflow, whole: name.scrollWidth <= name.clientWidth,
            startsLeft: Math.round(head.getBoundingClientRect().left) === Math.round(p.getBoundingClientRect().left) };
    }));
    assert.ok(cut.some(c => c.cut), 'the demo home has a path too long for its row');
    for (const c of cut) {
        assert.equal(c.text, c.title, 'the whole path is in the text and on hover');
        assert.ok(c.whole && c.startsLeft, JSON.stringify(c));
        if (c.cut) assert.equal(c.ellipsis, 'ellipsis');
    }
});

test('the monitor\'s charts fill their tiles from the first sample', async () => {
    await s.go('mon');
    const widths = await s.page.$$eval('.mon-tile .spark', cs => cs.map(c => {
        const drawn = [...c.children].map(n => n.getBoundingClientRect()).filter(r => r.width > 0);
        const left = Math.min(...drawn.map(r => r.left)), right = Math.max(...drawn.map(r => r.right));
        return (right - left) / c.getBoundingClientRect().width;
    }));
    assert.equal(widths.length, 4);
    for (const w of widths) assert.ok(w > 0.99, 'a chart covers ' + w + ' of its tile');
});

test('the settings view is as wide as the others', async () => {
    await s.go('apps');
    const others = await s.page.$eval('.view .head', h => Math.round(h.getBoundingClientRect().width));
    await s.go('set');
    const settings = await s.page.$eval('.settings', n => Math.round(n.getBoundingClientRect().width));
    assert.equal(settings, others);
});

test('a main button is off while nothing is chosen', async () => {
    await s.go('msg');
    for (const card of await s.page.$$('.spot.picked')) await card.click();
    assert.equal(await s.page.$eval('.bar .btn.primary', b => b.disabled), true, 'nothing chosen');
    await s.page.click('.spot >> nth=0');
    assert.equal(await s.page.$eval('.bar .btn.primary', b => b.disabled), false, 'one chosen');
});

// The contrast of a text to the view's background, from their computed colours.
function contrast(selector) {
    return s.page.$eval(selector, n => {
        const rgb = c => c.match(/[\d.]+/g).slice(0, 3).map(Number);
        const lum = c => {
            const [r, g, b] = rgb(c).map(v => v / 255).map(v => v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
            return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const [a, b] = [lum(getComputedStyle(n).color), lum(getComputedStyle(document.body).backgroundColor)];
        return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    });
}

test('less motion stops every animation; more contrast raises the secondary text', async () => {
    await s.go('home');
    await s.page.emulateMedia({ reducedMotion: 'reduce' });
    try {
        await s.page.evaluate(() => toast('Готово'));
        const moving = await s.page.evaluate(() => document.getAnimations().length +
            [...document.querySelectorAll('.toast, .spinner')].filter(n => getComputedStyle(n).animationName !== 'none').length);
        assert.equal(moving, 0);
    } finally {
        await s.page.emulateMedia({ reducedMotion: null });
    }
    for (const look of ['dark', 'light']) {
        await s.page.evaluate(l => app.setLook(l), look);
        const usual = await contrast('.view .head .sub');
        await s.page.emulateMedia({ contrast: 'more' });
        const more = await contrast('.view .head .sub');
        await s.page.emulateMedia({ contrast: null });
        assert.ok(usual >= 4.5, look + ': ' + usual);
        assert.ok(more >= 7 && more > usual, look + ': ' + usual + ' then ' + more);
    }
    await s.page.evaluate(() => app.setLook('dark'));
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
