'use strict';
// A very small stand-in for the page document. It holds the body of
// ui/index.html itself, so that the scripts meet their real markup and a
// change to it shows in the tests. Elements have events, classes,
// attributes, text, inline styles and the focus; an element is displayed
// (has client rects) unless it or an ancestor is hidden by one of the
// page's own hiding classes, the hidden attribute or an inline display of
// none. Events run the document's capture listeners, then bubble from the
// element up through the document.
//
// Setting innerHTML or outerHTML throws, so any markup path shows up as a
// failure; only the ids in { markupAllowed } take markup, which is kept as
// text in `markup`. A style attribute throws too: the page's policy ignores
// it, so the scripts must use the style object instead.
const fs = require('node:fs');
const path = require('node:path');

class FakeClassList {
  constructor(el) {
    this.el = el;
  }
  get set() {
    return new Set(this.el.className.split(/\s+/).filter(Boolean));
  }
  write(set) {
    this.el.className = [...set].join(' ');
  }
  add(...names) {
    const s = this.set;
    names.forEach((n) => s.add(n));
    this.write(s);
  }
  remove(...names) {
    const s = this.set;
    names.forEach((n) => s.delete(n));
    this.write(s);
  }
  contains(name) {
    return this.set.has(name);
  }
  toggle(name, force) {
    const on = force === undefined ? !this.contains(name) : Boolean(force);
    if (on) this.add(name);
    else this.remove(name);
    return on;
  }
}

class FakeText {
  constructor(doc, text) {
    this.ownerDocument = doc;
    this.nodeType = 3;
    this.parentNode = null;
    this.textContent = String(text);
  }
  remove() {
    if (this.parentNode) this.parentNode.removeChild(this);
  }
}

class FakeElement {
  constructor(doc, tag, attrs = {}) {
    this.ownerDocument = doc;
    this.nodeType = 1;
    this.tagName = tag.toUpperCase();
    this.attributes = {};
    this.childNodes = [];
    this.parentNode = null;
    this.listeners = {};
    this.classValue = '';
    this.classList = new FakeClassList(this);
    this.style = {};
    this.text = '';
    this.value = '';
    this.type = '';
    this.disabled = false;
    this.checked = false;
    this.title = '';
    this.onclick = null;
    this.scrollTop = 0;
    this.scrollHeight = 0;
    this.markup = null;
    for (const [k, v] of Object.entries(attrs)) this.setAttribute(k, v);
  }
  get id() {
    return this.attributes.id || '';
  }
  set id(value) {
    this.setAttribute('id', value);
  }
  get className() {
    return this.classValue;
  }
  set className(value) {
    this.classValue = String(value);
    this.ownerDocument.attributeChanged(this, 'class');
  }
  get children() {
    return this.childNodes.filter((n) => n.nodeType === 1);
  }
  get firstChild() {
    return this.childNodes[0] || null;
  }
  setAttribute(name, value) {
    if (name === 'class') return void (this.className = String(value));
    if (name === 'style') throw new Error(`style attribute set on #${this.id || this.tagName}`);
    if (name === 'type') this.type = String(value);
    else if (name === 'disabled') this.disabled = true;
    else if (name === 'checked') this.checked = true;
    else this.attributes[name] = String(value);
    if (name === 'id') this.ownerDocument.index(this);
    this.ownerDocument.attributeChanged(this, name);
  }
  getAttribute(name) {
    if (name === 'class') return this.classValue;
    return Object.prototype.hasOwnProperty.call(this.attributes, name) ? this.attributes[name] : null;
  }
  hasAttribute(name) {
    return this.getAttribute(name) !== null;
  }
  removeAttribute(name) {
    delete this.attributes[name];
    this.ownerDocument.attributeChanged(this, name);
  }
  get hidden() {
    return this.hasAttribute('hidden');
  }
  // As the browser has it: controls and links take the focus, other
  // elements only with a tabindex.
  get tabIndex() {
    const given = this.getAttribute('tabindex');
    if (given !== null) return Number(given);
    const natural = ['BUTTON', 'INPUT', 'TEXTAREA', 'SELECT'].includes(this.tagName) ||
      (this.tagName === 'A' && this.hasAttribute('href'));
    return natural ? 0 : -1;
  }
  set tabIndex(value) {
    this.setAttribute('tabindex', String(value));
  }
  getClientRects() {
    if (!this.isConnected) return [];
    for (let node = this; node && node.nodeType === 1; node = node.parentNode) {
      if (node.hidden || node.style.display === 'none') return [];
      if (HIDING_CLASSES.some((name) => node.classList.contains(name))) return [];
      for (const [base, visible] of SHOWN_ONLY_WITH) {
        if (node.classList.contains(base) && !node.classList.contains(visible)) return [];
      }
    }
    return [{}];
  }
  get textContent() {
    return this.text + this.childNodes.map((c) => c.textContent).join('');
  }
  set textContent(value) {
    this.dropChildren();
    this.markup = null;
    this.text = String(value);
  }
  set innerHTML(value) {
    if (!this.ownerDocument.markupAllowed.has(this.id)) {
      throw new Error(`innerHTML set on #${this.id || this.tagName}`);
    }
    this.dropChildren();
    this.text = '';
    this.markup = String(value);
  }
  set outerHTML(_) {
    throw new Error(`outerHTML set on #${this.id || this.tagName}`);
  }
  insertAdjacentHTML() {
    throw new Error(`insertAdjacentHTML on #${this.id || this.tagName}`);
  }
  appendChild(child) {
    if (child.parentNode) child.parentNode.removeChild(child);
    child.parentNode = this;
    this.childNodes.push(child);
    this.ownerDocument.indexTree(child);
    return child;
  }
  removeChild(child) {
    this.childNodes = this.childNodes.filter((c) => c !== child);
    child.parentNode = null;
    this.ownerDocument.unindexTree(child);
    return child;
  }
  remove() {
    if (this.parentNode) this.parentNode.removeChild(this);
  }
  dropChildren() {
    for (const child of this.childNodes) this.removeChild(child);
  }
  get isConnected() {
    let node = this;
    while (node.parentNode) node = node.parentNode;
    return node === this.ownerDocument.body;
  }
  focus() {
    this.ownerDocument.activeElement = this;
  }
  select() {
    this.ownerDocument.selection = this;
  }
  scrollIntoView(options) {
    this.ownerDocument.scrolledIntoView.push({ el: this, options });
  }
  addEventListener(type, fn) {
    (this.listeners[type] = this.listeners[type] || []).push(fn);
  }
  removeEventListener(type, fn) {
    this.listeners[type] = (this.listeners[type] || []).filter((f) => f !== fn);
  }
  // An event made by the script (new CustomEvent), heard on this node only.
  dispatchEvent(ev) {
    for (const fn of this.listeners[ev.type] || []) fn.call(this, ev);
    return true;
  }
  dispatch(type, extra = {}) {
    let stopped = false;
    const ev = {
      type,
      target: this,
      currentTarget: this,
      defaultPrevented: false,
      preventDefault() {
        this.defaultPrevented = true;
      },
      stopPropagation() {
        stopped = true;
      },
      ...extra,
    };
    const doc = this.ownerDocument;
    ev.currentTarget = doc;
    for (const fn of doc.listenersOf(type, true)) fn.call(doc, ev);
    // Bubbles up through the parents unless stopped.
    for (let node = this; node && !stopped; node = node.parentNode) {
      ev.currentTarget = node;
      for (const fn of node.listeners[type] || []) fn.call(node, ev);
      if (type === 'click' && typeof node.onclick === 'function') node.onclick(ev);
    }
    if (!stopped && this.isConnected) {
      ev.currentTarget = doc;
      for (const fn of doc.listenersOf(type, false)) fn.call(doc, ev);
    }
    return ev;
  }
  click() {
    this.ownerDocument.clicked.push(this);
    return this.dispatch('click');
  }
  descendants() {
    return this.children.flatMap((c) => [c, ...c.descendants()]);
  }
  // A class, an id, an attribute test, a tag, a tag with an attribute test,
  // or a list of these.
  matches(selector) {
    if (selector.includes(',')) return selector.split(',').some((part) => this.matches(part.trim()));
    const tagged = /^([a-z]+)(\[.+\])$/i.exec(selector);
    if (tagged) return this.matches(tagged[1]) && this.matches(tagged[2]);
    if (selector.startsWith('.')) return this.classList.contains(selector.slice(1));
    if (selector.startsWith('#')) return this.id === selector.slice(1);
    const attr = /^\[([\w-]+)(?:="([^"]*)")?\]$/.exec(selector);
    if (attr) return attr[2] === undefined ? this.hasAttribute(attr[1]) : this.getAttribute(attr[1]) === attr[2];
    return this.tagName === selector.toUpperCase();
  }
  querySelectorAll(selector) {
    return this.descendants().filter((e) => e.matches(selector));
  }
  querySelector(selector) {
    return this.querySelectorAll(selector)[0] || null;
  }
}

// ---------------------------------------------------------------------
// The page's own markup, read from ui/index.html. The document is plain
// and double-quoted, so a tag scanner serves; scripts are skipped.
// ---------------------------------------------------------------------

// What hides an element in the page's style block.
const HIDING_CLASSES = ['app-hidden', 'app-hidden-wiring', 'app-panel-hidden', 'vault-hidden'];
const SHOWN_ONLY_WITH = [['chat-phrase-overlay', 'chat-phrase-visible'], ['chat-input-bar', 'chat-input-bar-visible']];

const INDEX_HTML = path.resolve(__dirname, '..', '..', 'ui', 'index.html');
const VOID_TAGS = new Set(['input', 'br', 'hr', 'img', 'meta', 'link']);
const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'", nbsp: '\u00a0' };

function decodeEntities(text) {
  return text.replace(/&(amp|lt|gt|quot|#39|nbsp);/g, (_, name) => ENTITIES[name]);
}

function addIndexBody(doc) {
  const html = fs.readFileSync(INDEX_HTML, 'utf8');
  const body = /<body>([\s\S]*)<\/body>/.exec(html)[1].replace(/<script[\s\S]*?<\/script>/g, '');
  const open = [doc.body];
  const token = /<!--[\s\S]*?-->|<(\/?)([a-zA-Z][\w-]*)((?:\s+[\w-]+(?:="[^"]*")?)*)\s*>|([^<]+)/g;
  for (let m; (m = token.exec(body)); ) {
    const top = open[open.length - 1];
    if (m[4] !== undefined) {
      top.appendChild(new FakeText(doc, decodeEntities(m[4])));
    } else if (m[2] && m[1]) {
      if (top.tagName !== m[2].toUpperCase()) throw new Error(`index.html: </${m[2]}> closes <${top.tagName}>`);
      open.pop();
    } else if (m[2]) {
      const attrs = {};
      for (const a of m[3].matchAll(/([\w-]+)(?:="([^"]*)")?/g)) attrs[a[1]] = decodeEntities(a[2] ?? '');
      const el = top.appendChild(new FakeElement(doc, m[2], attrs));
      if (!VOID_TAGS.has(m[2].toLowerCase())) open.push(el);
    }
  }
  if (open.length !== 1) throw new Error(`index.html: <${open[open.length - 1].tagName}> is never closed`);
}

// Watches attribute changes like the browser's MutationObserver, delivering
// its records in a microtask.
function makeMutationObserver(doc) {
  return class FakeMutationObserver {
    constructor(callback) {
      this.callback = callback;
      this.targets = [];
      this.queue = [];
    }
    observe(target, options = {}) {
      this.targets.push({ target, filter: options.attributeFilter || null });
      doc.observers.add(this);
    }
    disconnect() {
      doc.observers.delete(this);
    }
    notice(el, name) {
      const watched = this.targets.some((t) => t.target === el && (!t.filter || t.filter.includes(name)));
      if (!watched) return;
      this.queue.push({ type: 'attributes', target: el, attributeName: name });
      if (this.queue.length === 1) {
        queueMicrotask(() => {
          const records = this.queue;
          this.queue = [];
          this.callback(records, this);
        });
      }
    }
  };
}

class FakeDocument {
  constructor(options = {}) {
    this.readyState = 'loading';
    this.byId = new Map();
    this.listeners = {};
    this.clicked = [];
    this.scrolledIntoView = [];
    this.activeElement = null;
    this.selection = null;
    this.copyCommands = [];
    this.observers = new Set();
    this.markupAllowed = new Set(options.markupAllowed || []);
    this.MutationObserver = makeMutationObserver(this);
    this.body = new FakeElement(this, 'body');
    addIndexBody(this);
  }
  attributeChanged(el, name) {
    for (const observer of this.observers) observer.notice(el, name);
  }
  index(el) {
    if (el.id && el.isConnected) this.byId.set(el.id, el);
  }
  indexTree(node) {
    if (node.nodeType !== 1 || !node.isConnected) return;
    this.index(node);
    for (const child of node.children) this.indexTree(child);
  }
  unindexTree(node) {
    if (node.nodeType !== 1) return;
    if (node.id && this.byId.get(node.id) === node) this.byId.delete(node.id);
    for (const child of node.children) this.unindexTree(child);
  }
  getElementById(id) {
    return this.byId.get(id) || null;
  }
  createElement(tag) {
    return new FakeElement(this, tag);
  }
  createTextNode(text) {
    return new FakeText(this, text);
  }
  execCommand(name) {
    this.copyCommands.push({ name, text: this.selection ? this.selection.value : null });
    return name === 'copy';
  }
  querySelectorAll(selector) {
    return this.body.querySelectorAll(selector);
  }
  querySelector(selector) {
    return this.body.querySelector(selector);
  }
  addEventListener(type, fn, capture = false) {
    (this.listeners[type] = this.listeners[type] || []).push({ fn, capture: capture === true });
  }
  removeEventListener(type, fn, capture = false) {
    this.listeners[type] = (this.listeners[type] || []).filter((l) => l.fn !== fn || l.capture !== (capture === true));
  }
  listenersOf(type, capture) {
    return (this.listeners[type] || []).filter((l) => l.capture === capture).map((l) => l.fn);
  }
  // Fires DOMContentLoaded and answers what the listeners returned.
  contentLoaded() {
    this.readyState = 'interactive';
    return Promise.all(this.listenersOf('DOMContentLoaded', false).map((fn) => fn()));
  }
  $(id) {
    return this.getElementById(id);
  }
}

module.exports = { FakeDocument };
