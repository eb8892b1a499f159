// ESLint for the page's own scripts and their tests (npx eslint, or the
// page_lint test). The page is plain classic scripts in one dialect: strict
// function scope, const and let, arrow callbacks, single quotes.
'use strict';
const js = require('@eslint/js');

const BROWSER = [
  'window', 'document', 'navigator', 'console', 'performance', 'setTimeout', 'clearTimeout',
  'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame', 'queueMicrotask',
  'URL', 'Blob', 'FileReader', 'Event', 'CustomEvent', 'MutationObserver', 'TextEncoder', 'TextDecoder',
];
const NODE = [
  'require', 'module', '__dirname', 'process', 'Buffer', 'console', 'setTimeout', 'clearTimeout',
  'setInterval', 'clearInterval', 'setImmediate', 'queueMicrotask', 'URL', 'Blob', 'TextEncoder',
  'TextDecoder', 'WebAssembly',
];
const readonly = (names) => Object.fromEntries(names.map((name) => [name, 'readonly']));

const DIALECT = {
  'no-var': 'error',
  'prefer-const': 'error',
  'prefer-arrow-callback': 'error',
  'object-shorthand': ['error', 'properties'],
  eqeqeq: ['error', 'always', { null: 'ignore' }],
  quotes: ['error', 'single', { avoidEscape: true, allowTemplateLiterals: true }],
  strict: ['error', 'safe'],
  'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_' }],
  // A page error's message is the text the user sees; the library failure
  // behind it is dropped on purpose.
  'preserve-caught-error': 'off',
};

module.exports = [
  { ignores: ['ui/sodium.js', 'ui/vendor/**', 'node_modules/**', 'build*/**'] },
  js.configs.recommended,
  {
    files: ['ui/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: readonly(BROWSER) },
    rules: DIALECT,
  },
  {
    files: ['tests/page/*.js', 'eslint.config.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'commonjs', globals: readonly(NODE) },
    rules: DIALECT,
  },
];
