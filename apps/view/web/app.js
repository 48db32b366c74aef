// The page of rizavazo-view: the grid over the whole listing, the counts,
// sorting and filtering by column, the quick search, the record panel and
// the side panel's finder, advanced filter, saved filters and columns; all
// in the session's language.
import {api, ApiError} from './api.js';
import {closeFilterMenu, forgetValueLists, lineColumn, openFilterMenu} from './filters.js';
import {Grid} from './grid.js';
import {RecordPanel} from './record.js';
import {columnTitle, formatNumber, languageName, loadWords, t, translatePage, useLanguage} from './words.js';

const $ = (id) => document.getElementById(id);
const MAX_SORT_KEYS = 3;
const SEARCH_DELAY_MS = 400;
const NARROW = window.matchMedia('(max-width: 900px)');

let state = null;
let announced = -1;  // the generation whose counts were announced

const grid = new Grid({
  fetchRows: (from, count, generation, signal) =>
    api(`/api/rows?from=${from}&count=${count}&generation=${generation}`, undefined, signal),
  rowsArrived: (answer, endSeen) => {
    // A failed block load, or the end seen before the counts: the state says more.
    if (answer.errors > 0 || endSeen) act(async () => setState(await api('/api/state')));
    else paintCounts();
  },
  drawn: () => paintCounts(),
  open: (row, guid) => act(() => openRecord(guid)),
  sort: (column, add) => sortBy(column, add),
  filter: (column, button) => {
    const info = state.columns.info[column] || {};
    openFilterMenu(column, info, state.filters, button, (lines, used) => {
      const kept = state.filters.filter((l) => !used.includes(l));
      applyFilters([...kept, ...lines], state.any, state.search);
    });
  },
  move: (column, delta) => {
    const shown = [...state.columns.shown];
    const from = shown.indexOf(column);
    const to = Math.max(0, Math.min(shown.length - 1, from + delta));
    if (from < 0 || from === to) return;
    shown.splice(to, 0, ...shown.splice(from, 1));
    change(() => api('/api/columns', {columns: shown})).then(() => {
      const cell = document.querySelector(`#headRow [data-column="${CSS.escape(column)}"]`);
      if (cell) cell.focus();
    });
  },
  resized: (column, width) => act(() => api('/api/layout', {widths: {[column]: width}})),
  error: (e) => showError(e),
});

const record = new RecordPanel({
  run: (f) => act(f),
  dateOnly: (name) => grid.dateOnly.get(name) === true,
  saved: async () => {
    forgetValueLists();
    // The listing shows the change once it is refreshed; the rows stay where they are.
    await change(() => api('/api/refresh', {}), {keepPlace: true});
  },
});

// ---- messages -------------------------------------------------------------

const messages = {action: null, refresh: null};

// The words of a failure's code in the page's language.
function errorWords(code) {
  const key = `error.${code}`;
  const text = t(key);
  return text === key ? t('error.failed') : text;
}

function paintMessages() {
  const shown = messages.action || messages.refresh;
  $('error').hidden = !shown;
  if (!shown) return;
  $('errorText').textContent = shown.text;
  $('errorDetails').textContent = shown.detail;
  $('errorMore').hidden = !shown.detail;
  $('errorMore').open = Boolean(shown.open);
}

// Shows what an action of the user met (null: clears it).
function showError(e) {
  if (!e) {
    messages.action = null;
  } else if (e instanceof ApiError) {
    messages.action = {text: errorWords(e.code), detail: e.detail, open: e.code === 'badValue'};
  } else {
    messages.action = {text: t('error.failed'), detail: String(e.message || e)};
  }
  paintMessages();
}

// Runs an action of the user; its failure is shown, never thrown.
async function act(action) {
  try {
    await action();
  } catch (e) {
    if (e.name !== 'AbortError') showError(e);
  }
}

function announce(text) {
  $('announce').textContent = text;
}

// ---- the state ------------------------------------------------------------

// Takes a state of the session; its rows are those shown unless it is of
// another generation.
function setState(next, {top = false} = {}) {
  const changed = !state || state.generation !== next.generation;
  state = next;
  grid.setFiltered(state.filters.map(lineColumn).filter((c) => c));
  grid.setState(state, changed);
  if (changed && top) {
    grid.current = -1;
    grid.scrollToRow(0);
  }
  const errors = state.errors || [];
  messages.refresh = errors.length ? {
    text: `${t('error.refresh')} ${errorWords(errors[0].code)}`,
    detail: errors.map((e) => `${e.step}: ${e.text}`).join('\n'),
  } : null;
  paintMessages();
  paintCounts();
  paintFilter();
  paintLanguages();
  paintColumnChooser();
  $('clearSort').hidden = state.sort.length === 0;
  if (document.activeElement !== $('search')) $('search').value = state.search || '';
  if (!state.countsReady) pollCounts();
}

function paintCounts() {
  if (!state) return;
  const range = grid.rangeText();
  if (state.countsReady) {
    let text = range || t('counts.none');
    if (state.count !== state.total) text += ` ${t('counts.filtered', {total: formatNumber(state.total)})}`;
    $('counts').textContent = text;
    $('counting').hidden = true;
  } else {
    $('counts').textContent = range ? t('counts.soFar', {range}) : '';
    $('counting').hidden = false;
    $('countingText').textContent = t('counts.counting');
  }
  const empty = state.countsReady && state.count === 0 && !(state.errors || []).length;
  $('empty').hidden = !empty;
  $('emptyClear').hidden = !(state.filters.length || state.search || state.loadedFilter);
  if (state.countsReady && announced !== state.generation) {
    announced = state.generation;
    announce(state.count === 0 ? t('empty.title')
        : state.count === state.total ? t('announce.all', {count: formatNumber(state.count)})
        : t('announce.filtered', {count: formatNumber(state.count), total: formatNumber(state.total)}));
  }
}

function paintFilter() {
  $('filterText').textContent = state.filterText ? t('filter.inWords', {text: state.filterText}) :
      (state.loadedFilter ? '' : t('filter.none'));
  if (document.activeElement !== $('filter')) $('filter').value = state.filters.join('\n');
  $('any').checked = state.any;
}

function paintLanguages() {
  const select = $('language');
  if (select.options.length !== state.languages.length) {
    select.replaceChildren(...state.languages.map((l) => new Option(languageName(l.code), l.code)));
  }
  select.value = state.language;
}

function paintColumnChooser() {
  const box = $('columns');
  const key = `${state.columns.shown.join(',')}|${state.language}`;
  if (box.dataset.for === key) return;
  box.dataset.for = key;
  const shown = state.columns.shown;
  const rest = state.columns.available.filter((n) => !shown.includes(n));
  box.replaceChildren(...[...shown, ...rest].map((name) => {
    const label = document.createElement('label');
    const check = document.createElement('input');
    check.type = 'checkbox';
    check.value = name;
    check.checked = shown.includes(name);
    label.append(check, ` ${columnTitle(name)}`);
    return label;
  }));
}

// Asks for the counts until they are in; one loop for each generation.
let polling = -1;
async function pollCounts() {
  if (polling === state.generation) return;
  const generation = polling = state.generation;
  try {
    while (state && !state.countsReady && state.generation === generation) {
      await new Promise((resolve) => setTimeout(resolve, 250));
      const next = await api('/api/state');
      if (state.generation !== generation) break;
      setState(next);
    }
  } catch (e) {
    showError(e);
  } finally {
    if (polling === generation) polling = -1;
  }
}

// ---- changes of the listing -----------------------------------------------

// A change of the listing: the grid is busy until its answer, which is
// dropped when a newer change was asked for meanwhile. A change that fails
// leaves the listing as the state then says.
let changeSeq = 0;
async function change(request, {keepPlace = false} = {}) {
  const seq = ++changeSeq;
  closeFilterMenu(false);
  grid.setBusy(true);
  showError(null);
  try {
    const next = await request();
    if (seq === changeSeq) setState(next, {top: !keepPlace});
  } catch (e) {
    if (seq !== changeSeq) return;
    showError(e);
    try {
      setState(await api('/api/state'));
    } catch (ignored) {
      // The failure shown says enough.
    }
  } finally {
    if (seq === changeSeq) grid.setBusy(false);
  }
}

// A click sorts by the column alone (ascending, descending, unsorted);
// with Shift it adds the column as the next key, or turns or drops it.
function sortBy(column, add) {
  const keys = state.sort.map((k) => ({column: k.column, descending: k.descending}));
  const at = keys.findIndex((k) => k.column.toLowerCase() === column.toLowerCase());
  let next;
  if (!add) {
    if (at === 0) next = keys[0].descending ? [] : [{column, descending: true}];
    else next = [{column, descending: false}];
  } else if (at < 0) {
    if (keys.length >= MAX_SORT_KEYS) {
      showError(new ApiError('tooManySortKeys', ''));
      return;
    }
    next = [...keys, {column, descending: false}];
  } else if (!keys[at].descending) {
    keys[at].descending = true;
    next = keys;
  } else {
    keys.splice(at, 1);
    next = keys;
  }
  change(() => api('/api/sort', {keys: next}));
}

function applyFilters(filters, any, search) {
  return change(() => api('/api/filter', {filters, any, search}));
}

function filterLines() {
  return $('filter').value.split('\n').map((l) => l.trim()).filter((l) => l.length > 0);
}

async function openRecord(guid) {
  grid.selectedGuid = guid;
  grid.render();
  if (NARROW.matches) setPanel(true);
  await record.show(guid);
}

async function refreshSaved() {
  const answer = await api('/api/filters');
  const select = $('saved');
  const keep = select.value;
  select.replaceChildren(new Option(t('saved.pick'), ''), ...answer.names.map((n) => new Option(n, n)));
  select.value = answer.names.includes(keep) ? keep : '';
}

function setPanel(open) {
  document.body.classList.toggle('panel-closed', !open);
  $('panelToggle').setAttribute('aria-expanded', String(open));
}

function retranslate() {
  translatePage();
  if (!state) return;
  grid.remeasure();  // the headers' new words
  grid.renderHead();
  $('columns').dataset.for = '';
  paintColumnChooser();
  paintCounts();
  paintFilter();
  paintMessages();
  record.redraw();
  const pick = $('saved').options[0];
  if (pick) pick.textContent = t('saved.pick');
}

// ---- wiring ---------------------------------------------------------------

function wire() {
  $('refresh').addEventListener('click', () => change(() => api('/api/refresh', {}), {keepPlace: true}));
  $('clearSort').addEventListener('click', () => change(() => api('/api/sort', {clear: true})));
  $('language').addEventListener('change', () => {
    useLanguage($('language').value);
    retranslate();
    change(() => api('/api/language', {language: $('language').value}), {keepPlace: true});
  });
  let searchTimer = 0;
  const search = () => {
    clearTimeout(searchTimer);
    if ($('search').value.trim() === (state.search || '')) return;
    applyFilters(state.filters, state.any, $('search').value);
  };
  $('search').addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(search, SEARCH_DELAY_MS);
  });
  $('searchForm').addEventListener('submit', (e) => {
    e.preventDefault();
    search();
  });
  $('apply').addEventListener('click', () => applyFilters(filterLines(), $('any').checked, state.search));
  $('clear').addEventListener('click', () => {
    $('filter').value = '';
    applyFilters([], false, '');
  });
  $('emptyClear').addEventListener('click', () => {
    $('search').value = '';
    applyFilters([], false, '');
  });
  $('save').addEventListener('click', () => act(async () => {
    await api('/api/filter/save', {name: $('filterName').value});
    await refreshSaved();
    $('saved').value = $('filterName').value;
  }));
  $('load').addEventListener('click', () => {
    if (!$('saved').value) {
      showError(new ApiError('chooseSaved', ''));
      return;
    }
    change(() => api('/api/filter/load', {name: $('saved').value}));
  });
  $('applyColumns').addEventListener('click', () => {
    const names = [...$('columns').querySelectorAll('input:checked')].map((i) => i.value);
    change(() => api('/api/columns', {columns: names}));
  });
  $('find').addEventListener('click', () => act(async () => {
    const guid = $('guid').value.trim();
    const answer = await api(`/api/find?guid=${encodeURIComponent(guid)}`);
    grid.found = answer.row;
    // Before the counts are in, the listing reaches at least that far.
    grid.known = Math.max(grid.known, answer.row + 1);
    grid.layout();
    grid.setCurrent(answer.row);
    grid.scrollToRow(answer.row);
    await openRecord(guid.toUpperCase());
  }));
  $('guid').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') $('find').click();
  });
  $('errorClose').addEventListener('click', () => {
    messages.action = null;
    messages.refresh = null;
    paintMessages();
  });
  $('panelToggle').addEventListener('click', () => setPanel(document.body.classList.contains('panel-closed')));
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && NARROW.matches && !document.body.classList.contains('panel-closed') &&
        $('side').contains(document.activeElement)) {
      setPanel(false);
      $('panelToggle').focus();
    }
  });
  setPanel(!NARROW.matches);
}

async function start() {
  wire();
  await loadWords([]);
  useLanguage('en');
  translatePage();
  try {
    const first = await api('/api/state');
    await loadWords(first.languages.map((l) => l.code));
    useLanguage(first.language);
    translatePage();
    setState(first, {top: true});
    await refreshSaved();
  } catch (e) {
    showError(e);
  }
}

start();
