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

// Every text speaks to the person as «вы». The backend's and the page's string literals are
// read as they stand in the source, so a «ты» form anywhere fails here before anyone sees it.
test('no text addresses the person as «ты»', () => {
    const forms = ['ты', 'тебя', 'тебе', 'тобой', 'твой', 'твоя', 'твоё', 'твое', 'твои', 'твоего', 'твоей',
        'твоему', 'твоим', 'твоими', 'твоих', 'твою',
        'удаляй', 'удали', 'проверь', 'реши', 'выбери', 'нажми', 'открой', 'закрой', 'посмотри', 'смотри',
        'перейди', 'убедись', 'сделай', 'подожди', 'попробуй', 'укажи', 'введи', 'верни', 'очисти', 'перемести',
        'запусти', 'останови', 'оставь', 'сохрани', 'скачай', 'установи', 'обнови', 'включи', 'выключи',
        'добавь', 'убери', 'найди', 'отмени', 'разреши', 'помни', 'знай', 'читай'];
    const word = new RegExp('(?<![\\p{L}\\p{M}])(' + forms.join('|') + ')(?![\\p{L}\\p{M}])', 'iu');
    const literal = /"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|`(?:[^`\\]|\\.)*`/g;
    const files = [];
    const walk = dir => {
        for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
            const p = path.join(dir, e.name);
            if (e.isDirectory()) walk(p);
            else if (/\.(cpp|h|js|html)$/.test(e.name)) files.push(p);
        }
    };
    walk(path.join(ROOT, 'src'));
    walk(path.join(ROOT, 'resources'));
    const found = [];
    for (const file of files) {
        const text = fs.readFileSync(file, 'utf8');
        const strings = file.endsWith('.html') ? text.split('\n') : text.match(literal) || [];
        for (const s of strings) if (word.test(s)) found.push(path.relative(ROOT, file) + ': ' + s.trim());
    }
    assert.ok(files.length > 50, 'the sources were found');
    assert.deepEqual(found, []);
});

test('a relative word agrees with its number as the noun does', () => {
    const cases = [[1, 'адрес, который'], [2, 'адреса, которые'], [5, 'адресов, которые'], [11, 'адресов, которые'],
        [21, 'адрес, который'], [22, 'адреса, которые'], [25, 'адресов, которые'], [101, 'адрес, который'],
        [111, 'адресов, которые']];
    for (const [n, words] of cases)
        assert.equal(call('plural', n, 'адрес', 'адреса', 'адресов') + ', ' + call('plural', n, 'который', 'которые', 'которые'),
            words, String(n));
});
