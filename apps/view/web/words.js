// The page's own words in the eight languages of the viewer, from the word
// tables words/<code>.json (one per language, kept with the page), and the
// numbers of the chosen language.

const tables = new Map();
let language = 'en';
let numbers = new Intl.NumberFormat('en');

// Loads the tables of these language codes; English is always loaded, and
// is what a missing word falls back to.
export async function loadWords(codes) {
  const wanted = [...new Set(['en', ...codes])];
  await Promise.all(wanted.map(async (code) => {
    if (tables.has(code)) return;
    const response = await fetch(`words/${code}.json`);
    if (response.ok) tables.set(code, await response.json());
  }));
}

// Makes `code` the language of the page (English when it has no table).
export function useLanguage(code) {
  language = tables.has(code) ? code : 'en';
  numbers = new Intl.NumberFormat(language);
  document.documentElement.lang = language;
  return language;
}

export function currentLanguage() { return language; }

// The word of `key` with {name} placeholders filled from `params`.
export function t(key, params) {
  const own = tables.get(language) || {};
  let text = own[key] ?? (tables.get('en') || {})[key] ?? key;
  if (params) text = text.replace(/\{(\w+)\}/g, (m, name) => (name in params ? String(params[name]) : m));
  return text;
}

// A column's title in the page's language; its short name when there is none.
export function columnTitle(name) {
  const own = tables.get(language) || {};
  return own[`column.${name}`] ?? (tables.get('en') || {})[`column.${name}`] ?? name;
}

// The language's own name for itself ("Deutsch", "中文").
export function languageName(code) {
  const table = tables.get(code);
  return (table && table.languageName) || code;
}

// A whole number with the language's digit grouping.
export function formatNumber(n) { return numbers.format(n); }

// Puts the words into the page: text of [data-word], placeholder of
// [data-word-placeholder], aria-label of [data-word-label], title of
// [data-word-title].
export function translatePage(root = document) {
  for (const e of root.querySelectorAll('[data-word]')) e.textContent = t(e.dataset.word);
  for (const e of root.querySelectorAll('[data-word-placeholder]')) e.placeholder = t(e.dataset.wordPlaceholder);
  for (const e of root.querySelectorAll('[data-word-label]')) e.setAttribute('aria-label', t(e.dataset.wordLabel));
  for (const e of root.querySelectorAll('[data-word-title]')) e.title = t(e.dataset.wordTitle);
  document.title = t('title');
}
