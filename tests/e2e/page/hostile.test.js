'use strict';
// File and application names that look like markup are shown as text and run nothing.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { Session, makeHome } = require('./harness');

const cacheName = '<img src=x onerror=window.__pwned=1>';
const appName = '<img src=y onerror=window.__pwned=2>';
const dialogs = [];
let s;

function plant(home) {
    const cache = path.join(home, 'Library/Caches', cacheName);
    fs.mkdirSync(cache, { recursive: true });
    // Large enough to get a row of its own among the demo caches; the blocks are only reserved.
    execFileSync('fallocate', ['-l', '900M', path.join(cache, 'data.bin')]);
    const bundle = path.join(home, 'Applications', appName + '.app', 'Contents');
    fs.mkdirSync(bundle, { recursive: true });
    fs.writeFileSync(path.join(bundle, 'Info.plist'), `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.hostile</string>
<key>CFBundleShortVersionString</key><string>&lt;b&gt;1&lt;/b&gt;</string>
</dict></plist>
`);
    const support = path.join(home, 'Library/Application Support/com.example.hostile');
    fs.mkdirSync(support, { recursive: true });
    fs.writeFileSync(path.join(support, 'state'), 'x');
}

before(async () => {
    const home = makeHome();
    plant(home);
    s = await Session.open({ home });
    s.page.on('dialog', d => { dialogs.push(d.message()); d.dismiss(); });
});
after(async () => {
    await s.close();
    fs.rmSync(path.dirname(s.home), { recursive: true, force: true });
});

async function harmless() {
    assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
    assert.equal(await s.page.$$eval('img', imgs => imgs.filter(i => ['x', 'y'].includes(i.getAttribute('src'))).length), 0);
    assert.deepEqual(dialogs, []);
}

test('a cache named like a tag shows as its name in cleaning', async () => {
    await s.go('clean');
    await s.page.click('.cat[data-key="cache"] .cat-top');
    const labels = await s.page.$$eval('.cat[data-key="cache"] .row-label', ls => ls.map(l => l.textContent));
    assert.ok(labels.includes(cacheName), 'shown literally: ' + labels.join(' | '));
    await harmless();
});

test('an application named like a tag shows as its name, with its parts', async () => {
    await s.go('apps');
    await s.page.click('.app-row:has-text("' + appName + '")');
    await s.page.waitForSelector('.parts .row');
    assert.equal(await s.page.$eval('.pane-title h2', h => h.textContent), appName);
    assert.match(await s.page.$eval('.pane-title p', p => p.textContent), /<b>1<\/b>/);
    const paths = await s.page.$$eval('.parts .path', ps => ps.map(p => p.textContent));
    assert.ok(paths.some(p => p.includes(appName + '.app')));
    await harmless();
});

test('a dropped file named like a tag shows as its name in the shredder', async () => {
    await s.go('shred');
    await s.page.evaluate(name => __ev('drop', [[name, '~/<i>Desktop</i>', 0.001, 'f999999']]), cacheName);
    await s.page.waitForSelector('.shred-row');
    assert.equal(await s.page.$eval('.shred-row b', b => b.textContent), cacheName);
    assert.equal(await s.page.$eval('.shred-row .path', p => p.textContent), '~/<i>Desktop</i>');
    await harmless();
});

test('the content policy refuses markup that would run a script', async () => {
    const before = s.errors.length;
    await s.page.evaluate(() => {
        const box = document.createElement('div');
        box.innerHTML = '<img src="data:," onerror="window.__pwned=3">';
        document.body.append(box);
    });
    await s.page.waitForTimeout(300);
    assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
    const refused = s.errors.splice(before);
    assert.ok(refused.some(e => /Content Security Policy/.test(e)), refused.join(' | '));
});

test('the page raised no errors', () => {
    assert.deepEqual(s.errors, []);
});
