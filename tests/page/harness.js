'use strict';
// Loads the page's own scripts (ui/sodium.js, ui/chat.js, ui/chat-ui.js) as
// classic scripts into a fresh script context, as the page does.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const UI_DIR = path.resolve(__dirname, '..', '..', 'ui');
const SCRIPTS = ['sodium.js', 'chat.js', 'chat-ui.js'];

function readScript(name) {
  const file = path.join(UI_DIR, name);
  if (!fs.existsSync(file)) {
    throw new Error(`${file} is missing; run scripts/build-page-vendor after npm ci`);
  }
  return fs.readFileSync(file, 'utf8');
}

// A WebAssembly object whose compilation fails, as under a policy without
// 'wasm-unsafe-eval'; the library then falls back to its JavaScript build.
const BLOCK_WASM = `{
  const W = WebAssembly;
  const blocked = () => Promise.reject(new W.CompileError('WebAssembly compilation refused'));
  globalThis.WebAssembly = {
    Module: W.Module, Instance: W.Instance, Memory: W.Memory, Table: W.Table,
    CompileError: W.CompileError, LinkError: W.LinkError, RuntimeError: W.RuntimeError,
    instantiate: blocked, compile: blocked, validate: W.validate,
  };
}`;

// Node's TextEncoder returns this realm's Uint8Array, which libsodium inside
// the context refuses; hand out the context's own view of the same bytes.
const OWN_REALM_ENCODER = `{
  const Outer = globalThis.TextEncoder;
  globalThis.TextEncoder = class TextEncoder {
    constructor() { this.inner = new Outer(); }
    get encoding() { return 'utf-8'; }
    encode(text) {
      const b = this.inner.encode(text);
      return new Uint8Array(b.buffer, b.byteOffset, b.length);
    }
  };
}`;

// Options: document (a fake DOM, see fake_dom.js), blockWasm, globals (extra
// members of the window), skipReady (do not wait for the library).
async function loadPage(options = {}) {
  const ctx = {
    crypto: globalThis.crypto,
    console,
    setTimeout,
    clearTimeout,
    TextEncoder,
    TextDecoder,
    WebAssembly,
    URL,
    Blob,
    ...(options.globals || {}),
  };
  ctx.window = ctx;
  ctx.self = ctx;
  if (options.document) ctx.document = options.document;
  vm.createContext(ctx);
  vm.runInContext(OWN_REALM_ENCODER, ctx);
  if (options.blockWasm) vm.runInContext(BLOCK_WASM, ctx);
  for (const name of options.scripts || SCRIPTS) {
    vm.runInContext(readScript(name), ctx, { filename: name });
  }
  if (!options.skipReady && ctx.sodium) await ctx.sodium.ready;
  return ctx;
}

// Bytes made inside the page's context, which is what libsodium accepts there.
function bytesIn(ctx, values) {
  const OwnUint8Array = vm.runInContext('Uint8Array', ctx);
  return new OwnUint8Array(values);
}

// A plain copy (this realm's objects) of a value from the page's context.
function plain(value) {
  return JSON.parse(JSON.stringify(value));
}

function errorOf(fn) {
  try {
    fn();
  } catch (err) {
    return err.message;
  }
  return null;
}

module.exports = { loadPage, bytesIn, plain, errorOf, UI_DIR };
