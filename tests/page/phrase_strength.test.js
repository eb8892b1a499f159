'use strict';
// The strength estimate behind the Lock gate, and the phrase generator.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./harness');

let V;
test.before(async () => {
  V = (await loadPage()).uvoVault;
});

test('strength scores', () => {
  const cases = [
    ['', 0],
    ['abcdefghijkl', 3], // twelve letters: okay, enough to lock
    ['abcdefghijk', 2], // eleven: weak
    ['abcdeeefghij', 1], // three in a row lose 2
    ['xdmin-horse-lamp-river', 6],
    ['admin-horse-lamp-river', 2], // a common start loses 4
    ['Password-horse-lamp-river', 3],
    ['123456789012', 0],
    ['Ab1!', 1], // under 8 characters: at most 1
    ['Abcdefgh1!x', 2], // under 12 without a separator: at most 2
    ['Abcdefgh-1x', 3],
    ['correct horse battery staple', 7],
    ['a.b_c d-e', 1 + 2 + 2],
    ['  \t  lonely  ', 2 + 2],
    ['able-acid-acre-add-00', 7],
  ];
  for (const [phrase, score] of cases) assert.equal(V.passwordStrength(phrase).score, score, JSON.stringify(phrase));
});

test('labels and hints by score', () => {
  const texts = {
    '(empty)': 'Type a phrase',
    'too weak': 'A single word is crackable in hours. Use 4+ random words or the generator below.',
    weak: 'Still guessable offline. Try 4+ random words.',
    okay: 'Usable. Longer or more words would be safer.',
    strong: 'Good. Hard to guess.',
    'very strong': 'Excellent. This is very hard to crack.',
  };
  const byPhrase = [
    ['', '(empty)'], ['Ab1!', 'too weak'], ['123456789012', 'too weak'], ['abcdefghijk', 'weak'],
    ['abcdefghijkl', 'okay'], ['Abcdefghijkl-9', 'okay'], ['Abcdefghijklmnop-9', 'strong'],
    ['xdmin-horse-lamp-river', 'strong'], ['correct horse battery staple', 'very strong'],
  ];
  for (const [phrase, label] of byPhrase) {
    const est = V.passwordStrength(phrase);
    assert.equal(est.label, label, phrase);
    assert.equal(est.hint, texts[label], phrase);
  }
  assert.equal(V.MIN_STRENGTH_SCORE, 3);
});

test('the word list: 180 distinct words of three to five letters, in order', () => {
  const words = [...V.PASSPHRASE_WORDS];
  assert.equal(words.length, 180);
  assert.equal(new Set(words).size, 180);
  assert.deepEqual([...words].sort(), words);
  for (const w of words) assert.match(w, /^[a-z]{3,5}$/);
  assert.deepEqual([words[0], words[179]], ['able', 'elm']);
});

test('generated phrases: four listed words and two digits, always very strong', () => {
  const seenWords = new Set();
  const seenDigits = new Set();
  for (let i = 0; i < 1500; i++) {
    const phrase = V.generatePassphrase();
    const parts = phrase.split('-');
    assert.equal(parts.length, 5, phrase);
    for (const w of parts.slice(0, 4)) {
      assert.ok(V.PASSPHRASE_WORDS.includes(w), phrase);
      seenWords.add(w);
    }
    assert.match(parts[4], /^\d\d$/);
    for (const d of parts[4]) seenDigits.add(d);
    assert.equal(V.passwordStrength(phrase).score, 7, phrase);
  }
  // 6,000 uniform draws reach every word and every digit.
  assert.equal(seenWords.size, 180);
  assert.equal(seenDigits.size, 10);
});
