'use strict';
// Numbers as people read them: the page's size, count and date wording, without a browser.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { ROOT } = require('./harness');

const page = { window: { addEventListener() {} }, document: {}, Date };
vm.createContext(page);
vm.runInContext(fs.readFileSync(path.join(ROOT, 'resources/js/lib.js'), 'utf8'), page);
const call = (fn, ...args) => vm.runInContext(fn + '(' + args.map(a => JSON.stringify(a)).join(', ') + ')', page);

test('sizes in gigabytes read in ГБ, МБ or КБ with a decimal comma', () => {
    const cases = [
        [0, '0 КБ'], [-1, '0 КБ'], [0.0000004, '1 КБ'], [0.000012, '12 КБ'], [0.0009994, '999 КБ'],
        [0.0009996, '1 МБ'], [0.0042, '4,2 МБ'], [0.0421, '42,1 МБ'], [0.4123, '412 МБ'],
        [0.9996, '1 ГБ'], [1.234, '1,2 ГБ'], [2, '2 ГБ'], [12.34, '12,3 ГБ'], [123.4, '123 ГБ'], [1999.6, '2000 ГБ'],
    ];
    for (const [gb, text] of cases) assert.equal(call('size', gb), text.replace(' ', '\u00a0'), String(gb));
});

test('counts take the Russian plural form', () => {
    const cases = [[1, 'объект'], [2, 'объекта'], [4, 'объекта'], [5, 'объектов'], [11, 'объектов'], [12, 'объектов'],
        [14, 'объектов'], [21, 'объект'], [22, 'объекта'], [25, 'объектов'], [101, 'объект'], [111, 'объектов'], [0, 'объектов']];
    for (const [n, word] of cases) assert.equal(call('items', n), n + '\u00a0' + word, String(n));
    assert.equal(call('items', 12345), '12\u202f345\u00a0объектов');
});

test('words agree with their number, verbs too', () => {
    const cases = [[1, 'программа давно не открывалась'], [2, 'программы давно не открывались'],
        [5, 'программ давно не открывались'], [11, 'программ давно не открывались'], [21, 'программа давно не открывалась'],
        [22, 'программы давно не открывались'], [25, 'программ давно не открывались'], [101, 'программа давно не открывалась'],
        [111, 'программ давно не открывались']];
    for (const [n, words] of cases) {
        const [noun, ...verb] = words.split(' ');
        const forms = n => vm.runInContext(`plural(${n}, 'программа', 'программы', 'программ')`, page);
        const verbs = n => vm.runInContext(`plural(${n}, 'давно не открывалась', 'давно не открывались', 'давно не открывались')`, page);
        assert.equal(forms(n) + ' ' + verbs(n), noun + ' ' + verb.join(' '), String(n));
    }
});

test('dates read as the backend words them', () => {
    const now = Date.now() / 1000, day = 86400;
    const cases = [[0, 'ни разу'], [now - 60, 'сегодня'], [now - 1.5 * day, 'вчера'], [now - 21.2 * day, '21 день назад'],
        [now - 47 * day, '1 мес. назад'], [now - 719.5 * day, '23 мес. назад'], [now - 800 * day, '2 года назад'],
        [now - 1826 * day, '5 лет назад'], [now + 5 * day, 'сегодня']];
    for (const [at, text] of cases) assert.equal(call('ago', at), text, text);
});
