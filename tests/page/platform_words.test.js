'use strict';
// The page and the native side speak of this Linux desktop: no text names
// another platform's machine, key or tool (the page's own scripts and
// markup, and every native source file, comments included).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const PAGE_FILES = ['index.html', 'app.js', 'chat.js', 'chat-ui.js', 'pairing.js'].map((name) => path.join('ui', name));
const NATIVE_DIRS = ['base', 'pairing', 'relay', 'app', 'shell'];
const OTHER_PLATFORM = /\bmacOS\b|\bMac\b|\bFinder\b|Keychain Access|\u2318|\bCmd\b|\bmenu bar\b/g;

function nativeFiles() {
  return NATIVE_DIRS.flatMap((dir) =>
    fs.readdirSync(path.join(ROOT, dir))
      .filter((name) => /\.(cpp|h)$/.test(name))
      .map((name) => path.join(dir, name))
  );
}

function platformWords(file) {
  const lines = fs.readFileSync(path.join(ROOT, file), 'utf8').split('\n');
  return lines.flatMap((line, i) => (line.match(OTHER_PLATFORM) || []).map((word) => `${file}:${i + 1}: ${word}`));
}

test('the finder finds a word of another platform', () => {
  assert.deepEqual('click outside (Cmd+Tab), or check the menu bar'.match(OTHER_PLATFORM), ['Cmd', 'menu bar']);
  assert.equal('cmd: String(cmd), MAC tag, Alt+Tab'.match(OTHER_PLATFORM), null);
});

test('no page text and no native text names another platform', () => {
  const files = [...PAGE_FILES, ...nativeFiles()];
  assert.ok(files.length > PAGE_FILES.length);
  assert.deepEqual(files.flatMap(platformWords), []);
});
