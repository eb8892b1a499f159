'use strict';
// A very small stand-in for the page document: just the Lock and Open panel
// elements that chat.js wires, with events, classes and text. Setting
// innerHTML or outerHTML throws, so any markup path shows up as a failure.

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

class FakeElement {
  constructor(doc, tag, attrs = {}) {
    this.ownerDocument = doc;
    this.tagName = tag.toUpperCase();
    this.attributes = {};
    this.children = [];
    this.parentNode = null;
    this.listeners = {};
    this.className = '';
    this.classList = new FakeClassList(this);
    this.style = {};
    this.text = '';
    this.value = '';
    this.type = '';
    this.disabled = false;
    this.title = '';
    this.onclick = null;
    for (const [k, v] of Object.entries(attrs)) this.setAttribute(k, v);
  }
  get id() {
    return this.attributes.id || '';
  }
  setAttribute(name, value) {
    if (name === 'class') this.className = String(value);
    else if (name === 'type') this.type = String(value);
    else if (name === 'disabled') this.disabled = true;
    else this.attributes[name] = String(value);
  }
  getAttribute(name) {
    return Object.prototype.hasOwnProperty.call(this.attributes, name) ? this.attributes[name] : null;
  }
  get textContent() {
    return this.text + this.children.map((c) => c.textContent).join('');
  }
  set textContent(value) {
    this.children = [];
    this.text = String(value);
  }
  set innerHTML(_) {
    throw new Error(`innerHTML set on #${this.id || this.tagName}`);
  }
  set outerHTML(_) {
    throw new Error(`outerHTML set on #${this.id || this.tagName}`);
  }
  insertAdjacentHTML() {
    throw new Error(`insertAdjacentHTML on #${this.id || this.tagName}`);
  }
  appendChild(child) {
    child.parentNode = this;
    this.children.push(child);
    this.ownerDocument.index(child);
    return child;
  }
  remove() {
    if (!this.parentNode) return;
    this.parentNode.children = this.parentNode.children.filter((c) => c !== this);
    this.parentNode = null;
  }
  addEventListener(type, fn) {
    (this.listeners[type] = this.listeners[type] || []).push(fn);
  }
  dispatch(type, extra = {}) {
    const ev = {
      type,
      target: this,
      currentTarget: this,
      defaultPrevented: false,
      preventDefault() {
        this.defaultPrevented = true;
      },
      stopPropagation() {},
      ...extra,
    };
    for (const fn of this.listeners[type] || []) fn.call(this, ev);
    if (type === 'click' && typeof this.onclick === 'function') this.onclick(ev);
    return ev;
  }
  click() {
    this.ownerDocument.clicked.push(this);
    return this.dispatch('click');
  }
  descendants() {
    return this.children.flatMap((c) => [c, ...c.descendants()]);
  }
  matches(selector) {
    if (selector.startsWith('.')) return this.classList.contains(selector.slice(1));
    if (selector.startsWith('#')) return this.id === selector.slice(1);
    const attr = /^\[([\w-]+)\]$/.exec(selector);
    if (attr) return this.getAttribute(attr[1]) !== null;
    return this.tagName === selector.toUpperCase();
  }
  querySelectorAll(selector) {
    return this.descendants().filter((e) => e.matches(selector));
  }
  querySelector(selector) {
    return this.querySelectorAll(selector)[0] || null;
  }
}

const PAGE = [
  ['span', { id: 'vault-load-status', class: 'app-load-badge' }, 'Starting up...'],
  ['form', { id: 'vault-encrypt-form' }],
  ['textarea', { id: 'vault-encrypt-message' }],
  ['button', { id: 'vault-mode-self', class: 'app-mode-btn vault-mode-active' }],
  ['button', { id: 'vault-mode-share', class: 'app-mode-btn' }],
  ['div', { id: 'vault-mode-headline', class: 'app-hidden-wiring' }],
  ['div', { id: 'vault-mode-helper', class: 'app-hidden-wiring' }],
  ['button', { id: 'vault-pw-generate', class: 'app-btn-small app-gen-btn' }],
  ['input', { id: 'vault-encrypt-password', type: 'password' }],
  ['button', { id: 'reveal-encrypt', 'data-vault-reveal-target': 'vault-encrypt-password' }, 'Show'],
  ['div', { id: 'vault-pw-strength', class: 'app-pw-strength-wrap' }],
  ['div', { id: 'vault-pw-hint', class: 'app-pw-hint' }],
  ['button', { id: 'vault-lock-preset-quick', class: 'app-preset' }],
  ['button', { id: 'vault-lock-preset-strong', class: 'app-preset vault-preset-active' }],
  ['button', { id: 'vault-lock-preset-vault', class: 'app-preset' }],
  ['button', { id: 'vault-encrypt-submit', class: 'app-big-btn', disabled: '' }],
  ['div', { id: 'vault-encrypt-status', class: 'app-status' }],
  ['div', { id: 'vault-encrypt-result', class: 'app-result vault-hidden' }],
  ['button', { id: 'vault-download-btn' }],
  ['button', { id: 'vault-recovery-btn' }],
  ['button', { id: 'vault-copy-btn' }],
  ['span', { id: 'vault-encrypt-result-envelope-id' }, '(computing...)'],
  ['pre', { id: 'vault-encrypt-result-json' }],
  ['span', { id: 'vault-knob-nonce-value' }],
  ['button', { id: 'vault-regen-nonce' }],
  ['span', { id: 'vault-knob-salt-value' }],
  ['button', { id: 'vault-regen-salt' }],
  ['form', { id: 'vault-decrypt-form' }],
  ['div', { id: 'vault-decrypt-dropzone', class: 'app-dropzone' }],
  ['input', { id: 'vault-decrypt-file', type: 'file' }],
  ['textarea', { id: 'vault-decrypt-input' }],
  ['input', { id: 'vault-decrypt-password', type: 'password' }],
  ['button', { id: 'reveal-decrypt', 'data-vault-reveal-target': 'vault-decrypt-password' }, 'Show'],
  ['button', { id: 'vault-decrypt-submit', class: 'app-big-btn', disabled: '' }],
  ['div', { id: 'vault-decrypt-status', class: 'app-status' }],
  ['div', { id: 'vault-decrypt-result', class: 'app-result vault-hidden' }],
  ['pre', { id: 'vault-decrypt-result-text' }],
  ['div', { id: 'vault-decrypt-result-meta' }],
];

class FakeDocument {
  constructor() {
    this.readyState = 'loading';
    this.byId = new Map();
    this.listeners = {};
    this.clicked = [];
    this.body = new FakeElement(this, 'body');
    for (const [tag, attrs, text] of PAGE) {
      const el = this.body.appendChild(new FakeElement(this, tag, attrs));
      if (text) el.textContent = text;
    }
    const meter = this.getElementById('vault-pw-strength');
    const bar = meter.appendChild(new FakeElement(this, 'div', { class: 'app-pw-strength-bar' }));
    bar.appendChild(new FakeElement(this, 'div', { class: 'app-pw-strength-fill vault-pw-strength-fill' }));
    meter
      .appendChild(new FakeElement(this, 'span', { class: 'app-pw-strength-label vault-pw-strength-label' }))
      .textContent = '(empty)';
  }
  index(el) {
    if (el.id) this.byId.set(el.id, el);
  }
  getElementById(id) {
    return this.byId.get(id) || null;
  }
  createElement(tag) {
    return new FakeElement(this, tag);
  }
  querySelectorAll(selector) {
    return this.body.querySelectorAll(selector);
  }
  querySelector(selector) {
    return this.body.querySelector(selector);
  }
  addEventListener(type, fn) {
    (this.listeners[type] = this.listeners[type] || []).push(fn);
  }
  // Fires DOMContentLoaded and answers what the listeners returned.
  contentLoaded() {
    this.readyState = 'interactive';
    return Promise.all((this.listeners.DOMContentLoaded || []).map((fn) => fn()));
  }
  $(id) {
    return this.getElementById(id);
  }
}

module.exports = { FakeDocument };
