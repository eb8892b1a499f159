'use strict';
// The page's screens on the stand-in document built from ui/index.html, with
// every script of the page, a shell whose commands the test scripts, a clock
// that the test moves, and recorded alert, confirm and prompt dialogs.
const { loadPage, plain } = require('./harness');
const { FakeDocument } = require('./fake_dom');

const PAGE_SCRIPTS = ['app.js', 'sodium.js', 'chat.js', 'vendor/jsQR.js', 'chat-ui.js', 'pairing.js'];

// Lets every promise chain that is ready run to its end.
const settle = () => new Promise((resolve) => setImmediate(resolve));

// Timers that fire only when the test moves the clock.
class FakeClock {
  constructor() {
    this.now = 0;
    this.nextId = 1;
    this.timers = new Map();
  }
  add(fn, ms, repeat) {
    const id = this.nextId++;
    const every = Math.max(0, Number(ms) || 0);
    this.timers.set(id, { fn, at: this.now + every, every, repeat });
    return id;
  }
  globals() {
    return {
      setTimeout: (fn, ms) => this.add(fn, ms, false),
      setInterval: (fn, ms) => this.add(fn, ms, true),
      clearTimeout: (id) => this.timers.delete(id),
      clearInterval: (id) => this.timers.delete(id),
      requestAnimationFrame: (fn) => this.add(() => fn(this.now), 16, false),
      cancelAnimationFrame: (id) => this.timers.delete(id),
    };
  }
  // Moves the clock by ms, firing each timer that falls due, in time order,
  // and letting the page's promise chains run after each.
  async advance(ms) {
    const end = this.now + ms;
    await settle();
    for (;;) {
      let nextId = null;
      let next = null;
      for (const [id, t] of this.timers) {
        if (t.at <= end && (!next || t.at < next.at)) [nextId, next] = [id, t];
      }
      if (!next) break;
      this.now = next.at;
      if (next.repeat) next.at += Math.max(1, next.every);
      else this.timers.delete(nextId);
      next.fn();
      await settle();
    }
    this.now = end;
  }
}

// A promise that the test resolves or rejects later.
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Commands answered by `handlers` (name -> function(args) giving a value, a
// promise, or throwing the rejection); unknown commands fail as the shell's
// dispatcher does. Every call is recorded with plain copies of its arguments.
// emit(event, payload) reaches the page's listeners as the shell's events do.
function fakeShell(handlers) {
  const calls = [];
  const listeners = [];
  const shell = {
    event: {
      listen(event, handler) {
        listeners.push({ event, handler });
        return Promise.resolve(() => {});
      },
    },
    core: {
      invoke(command, args) {
        calls.push({ command, args: plain(args ?? {}) });
        const handler = handlers[command];
        if (!handler) return Promise.reject(`command ${command} not found`);
        try {
          return Promise.resolve(handler(args ?? {}));
        } catch (err) {
          return Promise.reject(err);
        }
      },
    },
  };
  return {
    shell,
    calls,
    named: (command) => calls.filter((c) => c.command === command),
    emit(event, payload) {
      for (const l of listeners) if (l.event === event) l.handler({ event, payload: JSON.parse(JSON.stringify(payload)) });
    },
  };
}

// alert, confirm and prompt: each records its text; confirm and prompt take
// their answers from the queues (confirm defaults to false, prompt to null).
function fakeDialogs() {
  const dialogs = { shown: [], confirms: [], prompts: [] };
  dialogs.globals = {
    alert: (text) => void dialogs.shown.push({ kind: 'alert', text: String(text) }),
    confirm: (text) => {
      dialogs.shown.push({ kind: 'confirm', text: String(text) });
      return dialogs.confirms.length ? dialogs.confirms.shift() : false;
    },
    prompt: (text) => {
      dialogs.shown.push({ kind: 'prompt', text: String(text) });
      return dialogs.prompts.length ? dialogs.prompts.shift() : null;
    },
  };
  return dialogs;
}

function fakeSessionStorage({ refuse = false } = {}) {
  const items = new Map();
  return {
    items,
    getItem: (key) => {
      if (refuse) throw new Error('SecurityError');
      return items.has(key) ? items.get(key) : null;
    },
    setItem: (key, value) => {
      if (refuse) throw new Error('QuotaExceededError');
      items.set(key, String(value));
    },
  };
}

// Starts the whole page. Options: handlers (commands), globals (extra window
// members), storage (a fake session storage).
async function startScreens(options = {}) {
  const clock = new FakeClock();
  const doc = new FakeDocument({ markupAllowed: ['pair-qr-svg'] });
  const commands = fakeShell(options.handlers || {});
  const dialogs = fakeDialogs();
  const storage = options.storage || fakeSessionStorage();
  const copied = [];
  const warnings = [];
  const console_ = { ...console, warn: (...args) => warnings.push(args.map(String).join(' ')) };
  const clipboard = { writeText: (text) => (copied.push(text), Promise.resolve()) };
  const ctx = await loadPage({
    document: doc,
    scripts: PAGE_SCRIPTS,
    globals: {
      ...clock.globals(),
      ...dialogs.globals,
      console: console_,
      __UVO__: commands.shell,
      navigator: { clipboard },
      sessionStorage: storage,
      MutationObserver: doc.MutationObserver,
      URL: { createObjectURL: () => 'blob:uvo/1', revokeObjectURL: () => {} },
      ...(options.globals || {}),
    },
  });
  await doc.contentLoaded();
  await settle();
  return {
    ctx,
    doc,
    $: (id) => doc.$(id),
    clock,
    commands,
    dialogs,
    storage,
    copied,
    warnings,
  };
}

// What a status line shows and how: [text, class].
function statusOf(el) {
  return [el.textContent, el.className];
}

// The text of every descendant with the class, in document order.
function textsOf(root, className) {
  return root.querySelectorAll('.' + className).map((e) => e.textContent);
}

module.exports = { startScreens, deferred, settle, fakeSessionStorage, statusOf, textsOf };
