'use strict';
// Every view passes the WCAG 2.1 A and AA rules of axe-core, in the dark and the light look, on
// the demo home and on an empty one. The engine comes from node_modules and is evaluated in the
// page by the test, so the page's own content rule stays as it is.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Session } = require('./harness');

const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const VIEWS = ['home', 'clean', 'map', 'big', 'dup', 'photo', 'dl', 'msg', 'dvc', 'apps', 'upd', 'start', 'ext',
    'dev', 'mon', 'health', 'maint', 'priv', 'shred', 'set'];

// The rules' violations on the page as it stands, one line each: "rule: target (summary)".
async function audit(s) {
    // Fades and slides end before the colours are measured.
    await s.page.evaluate(() => Promise.all(document.getAnimations()
        .filter(a => a.effect && a.effect.getTiming().iterations !== Infinity).map(a => a.finished.catch(() => null))));
    return s.page.evaluate(async () => {
        // Stylesheets are not fetched again: the page's content rule forbids it, and they are loaded.
        const r = await axe.run(document, { preload: false, runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } });
        return r.violations.flatMap(v => v.nodes.map(n => v.id + ': ' + n.target.join(' ') + ' (' +
            (n.any.concat(n.all, n.none).map(c => c.message).join('; ') || v.help) + ')'));
    });
}

// Views opened further, where the demo home has something to open: a cleaning row of several
// items with the confirmation listing what goes, and the duplicates' confirmation.
const OPENED = {
    clean: async s => {
        await s.page.click('.cat[data-key="cache"] .cat-top');
        await s.page.click('.row.many .row-chev');
        await s.page.click('text=Переместить в корзину');
    },
    dup: s => s.page.click('text=Переместить в корзину'),
};

async function everyView(opts) {
    const s = await Session.open(opts);
    const found = [];
    try {
        await s.page.evaluate(AXE);
        await s.loaded();
        for (const view of VIEWS) {
            await s.go(view);
            assert.ok(await s.page.$('.link[data-view="' + view + '"]'), view + ' is in the sidebar');
            for (const line of await audit(s)) found.push(view + ' ' + line);
            if (OPENED[view] && await s.page.$('.bar .btn:not(:disabled)')) {
                await OPENED[view](s);
                await s.page.waitForSelector('.dialog');
                for (const line of await audit(s)) found.push(view + ' opened ' + line);
                await s.page.keyboard.press('Escape');
                await s.page.waitForSelector('.veil', { state: 'detached' });
            }
            // A missing value drawn as a word is read out as one too.
            const stray = await s.page.$eval('#main', m => m.innerText.match(/\b(null|undefined|NaN)\b/));
            if (stray) found.push(view + ' shows "' + stray[0] + '"');
        }
        assert.deepEqual(s.errors, []);
    } finally {
        await s.close();
    }
    return found;
}

function emptyHome() {
    const home = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'bf-page-empty-')), 'home');
    fs.mkdirSync(home);
    return home;
}

for (const look of ['dark', 'light']) {
    test('the demo home in the ' + look + ' look breaks no WCAG 2.1 AA rule', async () => {
        assert.deepEqual(await everyView({ look }), []);
    });

    // The narrow window folds the sidebar to icons and stacks cards; the large screen spreads them.
    for (const [width, height] of [[800, 560], [1920, 1080]]) {
        test('the demo home at ' + width + ' x ' + height + ' in the ' + look + ' look breaks no WCAG 2.1 AA rule', async () => {
            assert.deepEqual(await everyView({ look, viewport: { width, height } }), []);
        });
    }

    test('an empty home in the ' + look + ' look breaks no WCAG 2.1 AA rule', async () => {
        const home = emptyHome();
        try {
            assert.deepEqual(await everyView({ look, home }), []);
        } finally {
            fs.rmSync(path.dirname(home), { recursive: true, force: true });
            fs.rmSync(home + '-system', { recursive: true, force: true });
        }
    });
}
