'use strict';
// Every view at the window's least size (800 x 560) and on a large screen (1920 x 1080), in both
// looks: the action bar and the view's main button are in sight without scrolling, nothing
// sticks out sideways (past the window or past its card) or scrolls sideways, and the sidebar
// folds to its icons on a narrow window.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Session } = require('./harness');

const VIEWS = ['home', 'clean', 'map', 'big', 'dup', 'photo', 'dl', 'msg', 'dvc', 'apps', 'upd', 'start', 'ext',
    'dev', 'mon', 'health', 'maint', 'priv', 'shred', 'set'];
const SIZES = [[800, 560], [1920, 1080]];

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

// What is wrong with the view as it stands, one line each.
function faults() {
    return s.page.evaluate(() => {
        const found = [];
        const W = innerWidth, H = innerHeight;
        const name = n => n.tagName.toLowerCase() + (n.className && typeof n.className === 'string' ? '.' + n.className.trim().split(/\s+/).join('.') : '');
        const inSight = (n, what) => {
            const r = n.getBoundingClientRect();
            if (r.top < -0.5 || r.bottom > H + 0.5 || r.left < -0.5 || r.right > W + 0.5)
                found.push(what + ' ' + name(n) + ' out of sight: ' + [r.left, r.top, r.right, r.bottom].map(Math.round));
        };
        const view = document.querySelector('.view');
        for (const bar of view.querySelectorAll('.bar')) inSight(bar, 'bar');
        const main = view.querySelector('.bar .btn.primary, .bar .btn.danger, .head .btn.primary, .blank .btn.primary, .btn.primary');
        if (main) inSight(main, 'main button');
        for (const n of [document.documentElement, document.body, ...document.querySelectorAll('#main, .view, .view *')]) {
            const st = getComputedStyle(n);
            if (st.display === 'none' || st.visibility === 'hidden') continue;
            if ((st.overflowX === 'auto' || st.overflowX === 'scroll') && n.scrollWidth > n.clientWidth + 1)
                found.push(name(n) + ' scrolls sideways: ' + n.scrollWidth + ' in ' + n.clientWidth);
            const r = n.getBoundingClientRect();
            if (!r.width || !r.height || n.closest('.unseen')) continue;
            // What of it shows: its box within every clipping box around it.
            let left = r.left, right = r.right;
            for (let a = n.parentElement; a && a !== document.body; a = a.parentElement) {
                if (getComputedStyle(a).overflowX === 'visible') continue;
                const c = a.getBoundingClientRect();
                left = Math.max(left, c.left);
                right = Math.min(right, c.right);
            }
            if (right <= left) continue;
            const card = n.parentElement && n.parentElement.closest('.card');
            const edge = card ? card.getBoundingClientRect() : { left: 0, right: W };
            if (left < edge.left - 1 || right > edge.right + 1)
                found.push(name(n) + ' sticks out of ' + (card ? name(card) : 'the window') + ': ' +
                    [left, right].map(Math.round) + ' past ' + [edge.left, edge.right].map(Math.round));
        }
        return [...new Set(found)].slice(0, 12);
    });
}

for (const [width, height] of SIZES) {
    test('every view fits ' + width + ' x ' + height + ' in both looks', async () => {
        await s.page.setViewportSize({ width, height });
        const found = [];
        for (const look of ['dark', 'light']) {
            await s.page.evaluate(l => app.setLook(l), look);
            for (const view of VIEWS) {
                await s.go(view);
                for (const f of await faults()) found.push(look + ' ' + view + ': ' + f);
            }
        }
        assert.deepEqual(found, []);
    });
}

test('on a narrow window the sidebar shows the sections\' icons, each named for the eye and the ear', async () => {
    await s.page.setViewportSize({ width: 800, height: 560 });
    await s.go('home');
    const side = await s.page.$eval('#side', n => n.getBoundingClientRect().width);
    assert.ok(side <= 80, 'the sidebar is ' + side + ' wide');
    const links = await s.page.$$eval('#side .link', ls => ls.map(l => ({
        name: l.textContent, title: l.title, text: l.querySelector('span').getBoundingClientRect().width,
    })));
    assert.ok(links.length > 10);
    for (const l of links) assert.ok(l.name && l.title === l.name && l.text <= 1, JSON.stringify(l));
    await s.page.setViewportSize({ width: 1180, height: 760 });
    assert.ok(await s.page.$eval('#side', n => n.getBoundingClientRect().width) > 200, 'the names are back');
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
