'use strict';
// The page of rizavazo-view: a virtually scrolled grid over the whole
// listing, fetching only the rows in sight, and the panels around it.

const ROW_HEIGHT = 24;
const BLOCK = 100;                 // rows one request fetches
const MAX_BLOCKS = 40;             // blocks kept in the page
const MAX_HEIGHT = 16000000;       // the spacer's height at most (browsers cap element heights)

const $ = (id) => document.getElementById(id);
const view = {
  state: null,
  generation: 0,                   // bumps whenever the listing changes; older answers are dropped
  blocks: new Map(),               // block number -> rows, or 'loading'
  known: 0,                        // rows seen so far (before the counts are in)
  found: -1,
  selected: null,
};

async function api(path, body) {
  const init = body === undefined ? {} : {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)};
  const response = await fetch(path, init);
  let data = null;
  try { data = await response.json(); } catch (e) { data = null; }
  if (!response.ok) throw new Error((data && data.error) || `${response.status} ${response.statusText}`);
  return data;
}

// The message line: what the last action of the user met, and whether the
// listing's last refresh failed.
const messages = {action: '', refresh: ''};
function paintMessages() {
  const box = $('error');
  const text = [messages.action, messages.refresh].filter((m) => m).join('\n');
  box.textContent = text;
  box.hidden = !text;
}

function showError(message) {
  messages.action = message || '';
  paintMessages();
}

// Runs an action of the user; its failure is shown, never thrown.
async function act(action) {
  showError('');
  try {
    await action();
  } catch (e) {
    showError(e.message);
  }
}

function total() {
  const s = view.state;
  if (s && s.countsReady) return s.count;
  return view.known;
}

function setState(state, listingChanged) {
  view.state = state;
  if (listingChanged) {
    view.generation++;
    view.blocks.clear();
    view.known = 0;
    view.found = -1;  // a row number of the listing before
  }
  const errors = state.errors || [];
  messages.refresh = errors.length ? 'The listing could not be refreshed: ' +
      errors.map((e) => `${e.step}: ${e.text}`).join('; ') : '';
  paintMessages();
  $('counts').textContent = state.countsReady ? `${state.count} of ${state.total}` : 'counting…';
  $('filterText').textContent = state.filterText ? `Filter: ${state.filterText}` :
      (state.loadedFilter ? '' : 'No filter');
  if (document.activeElement !== $('filter')) $('filter').value = state.filters.join('\n');
  $('any').checked = state.any;
  renderHead();
  renderLanguages();
  renderColumnChooser();
  if (!state.countsReady) pollCounts();
  layout();
}

// Asks for the counts until they are in; one loop for each listing.
let pollGeneration = -1;
async function pollCounts() {
  if (pollGeneration === view.generation) return;
  const generation = pollGeneration = view.generation;
  try {
    while (view.state && !view.state.countsReady && generation === view.generation) {
      await new Promise((resolve) => setTimeout(resolve, 250));
      const state = await api('/api/state');
      if (generation !== view.generation) break;
      setState(state, false);  // the same listing: the rows stay
    }
  } catch (e) {
    showError(e.message);
  } finally {
    if (pollGeneration === generation) pollGeneration = -1;
  }
}

function renderHead() {
  const s = view.state;
  const head = $('head');
  head.replaceChildren();
  $('grid').style.setProperty('--cols', `repeat(${s.columns.shown.length}, minmax(90px, 1fr))`);
  s.columns.shown.forEach((name) => {
    const cell = document.createElement('div');
    cell.dataset.column = name;
    const index = s.sort.findIndex((k) => k.column.toLowerCase() === name.toLowerCase());
    let mark = '';
    if (index >= 0) mark = (s.sort[index].descending ? ' ▼' : ' ▲') + (s.sort.length > 1 ? index + 1 : '');
    cell.textContent = name + mark;
    cell.title = 'Sort by ' + name;
    cell.addEventListener('click', () => act(async () => {
      setState(await api('/api/sort', {column: name}), true);
    }));
    head.appendChild(cell);
  });
}

function renderLanguages() {
  const select = $('language');
  if (select.options.length === 0) {
    for (const language of view.state.languages) {
      const option = document.createElement('option');
      option.value = language.code;
      option.textContent = language.name;
      select.appendChild(option);
    }
  }
  select.value = view.state.language;
}

function renderColumnChooser() {
  const box = $('columns');
  if (box.dataset.for === view.state.columns.shown.join(',')) return;
  box.dataset.for = view.state.columns.shown.join(',');
  box.replaceChildren();
  const shown = view.state.columns.shown;
  const rest = view.state.columns.available.filter((n) => !shown.includes(n));
  for (const name of [...shown, ...rest]) {
    const label = document.createElement('label');
    const box2 = document.createElement('input');
    box2.type = 'checkbox';
    box2.value = name;
    box2.checked = shown.includes(name);
    label.append(box2, ' ' + name);
    box.appendChild(label);
  }
}

// Sizes the spacer and draws the rows in sight.
function layout() {
  const viewport = $('viewport');
  const rows = Math.max(total(), 0);
  const full = rows * ROW_HEIGHT;
  const height = Math.min(full, MAX_HEIGHT);
  // Before the counts are in, one screen more than the rows seen lets the user scroll on.
  const extra = view.state && view.state.countsReady ? 0 : viewport.clientHeight;
  $('spacer').style.height = `${height + extra}px`;
  render();
}

function firstVisibleRow() {
  const viewport = $('viewport');
  const rows = total();
  const full = rows * ROW_HEIGHT;
  if (full <= MAX_HEIGHT) return Math.floor(viewport.scrollTop / ROW_HEIGHT);
  const range = MAX_HEIGHT - viewport.clientHeight;
  const visible = Math.floor(viewport.clientHeight / ROW_HEIGHT);
  return Math.round(Math.min(1, viewport.scrollTop / range) * Math.max(0, rows - visible));
}

function scrollToRow(row) {
  const viewport = $('viewport');
  const rows = total();
  const full = rows * ROW_HEIGHT;
  if (full <= MAX_HEIGHT) {
    viewport.scrollTop = row * ROW_HEIGHT;
  } else {
    const visible = Math.floor(viewport.clientHeight / ROW_HEIGHT);
    viewport.scrollTop = row / Math.max(1, rows - visible) * (MAX_HEIGHT - viewport.clientHeight);
  }
  render();
}

let renderQueued = false;
function render() {
  if (renderQueued) return;
  renderQueued = true;
  requestAnimationFrame(() => {
    renderQueued = false;
    draw();
  });
}

function draw() {
  const s = view.state;
  if (!s) return;
  const viewport = $('viewport');
  const first = firstVisibleRow();
  const visible = Math.ceil(viewport.clientHeight / ROW_HEIGHT) + 1;
  const rowsBox = $('rows');
  const full = total() * ROW_HEIGHT;
  rowsBox.style.top = `${full <= MAX_HEIGHT ? first * ROW_HEIGHT : viewport.scrollTop}px`;
  const limit = s.countsReady ? s.count : Infinity;
  const children = [];
  for (let row = first; row < first + visible && row < limit; ++row) {
    const block = view.blocks.get(Math.floor(row / BLOCK));
    const line = document.createElement('div');
    line.className = 'row';
    line.dataset.row = row;
    if (block === undefined || block === 'loading') {
      line.classList.add('loading');
      fetchBlock(Math.floor(row / BLOCK));
      for (let c = 0; c < s.columns.shown.length; ++c) line.appendChild(document.createElement('div'));
    } else {
      const data = block[row - Math.floor(row / BLOCK) * BLOCK];
      if (!data) break;  // past the last row
      line.dataset.guid = data.guid;
      for (const value of data.values) {
        const cell = document.createElement('div');
        cell.textContent = value === null ? '' : String(value);
        line.appendChild(cell);
      }
      if (row === view.found) line.classList.add('found');
      if (data.guid === view.selected) line.classList.add('selected');
      line.addEventListener('click', () => act(() => showRecord(data.guid)));
    }
    children.push(line);
  }
  rowsBox.replaceChildren(...children);
  rowsBox.dataset.first = first;
  rowsBox.dataset.ready = children.every((c) => !c.classList.contains('loading')) ? '1' : '0';
}

async function fetchBlock(number) {
  if (view.blocks.has(number)) return;
  view.blocks.set(number, 'loading');
  const generation = view.generation;
  try {
    const answer = await api(`/api/rows?from=${number * BLOCK}&count=${BLOCK}`);
    if (generation !== view.generation) return;
    view.blocks.set(number, answer.rows);
    view.known = Math.max(view.known, number * BLOCK + answer.rows.length);
    // Keeps the blocks nearest the rows in sight.
    if (view.blocks.size > MAX_BLOCKS) {
      const here = Math.floor(firstVisibleRow() / BLOCK);
      const far = [...view.blocks.keys()].sort((a, b) => Math.abs(b - here) - Math.abs(a - here));
      for (const key of far.slice(0, view.blocks.size - MAX_BLOCKS)) view.blocks.delete(key);
    }
    if (answer.errors > 0 || (!view.state.countsReady && answer.rows.length < BLOCK)) {
      setState(await api('/api/state'), false);
    } else {
      layout();
    }
  } catch (e) {
    if (generation === view.generation) view.blocks.delete(number);
    showError(e.message);
  }
}

async function showRecord(guid) {
  view.selected = guid;
  render();
  const record = await api(`/api/record?guid=${encodeURIComponent(guid)}`);
  drawRecord(record);
}

function drawRecord(record) {
  const form = $('record');
  form.replaceChildren();
  form.dataset.guid = record.guid;
  $('recordHint').textContent = `Study ${record.guid}`;
  const section = (title, fields) => {
    const h = document.createElement('h3');
    h.textContent = title;
    form.appendChild(h);
    if (!fields) {
      form.appendChild(document.createTextNode('(no patient)'));
      return;
    }
    for (const field of fields) {
      const label = document.createElement('label');
      const input = document.createElement('input');
      input.type = 'text';
      input.name = field.name;
      input.value = field.value;
      input.dataset.original = field.value;
      input.readOnly = field.key;
      input.title = field.kind + (field.key ? ' (key)' : '') + '; NULL empties it';
      label.append(field.name, input);
      form.appendChild(label);
    }
  };
  section('Study', record.study);
  section('Patient', record.patient);
  const save = document.createElement('button');
  save.type = 'submit';
  save.textContent = 'Save';
  const status = document.createElement('span');
  status.className = 'status';
  status.id = 'recordStatus';
  form.append(save, ' ', status);
}

async function saveRecord(event) {
  event.preventDefault();
  const form = $('record');
  const guid = form.dataset.guid;
  const changed = [...form.querySelectorAll('input')].filter((i) => !i.readOnly && i.value !== i.dataset.original);
  if (changed.length) {
    // All fields in one request: the server checks every one before it writes any.
    const fields = Object.fromEntries(changed.map((i) => [i.name, i.value]));
    drawRecord(await api('/api/record', {guid, fields}));
  }
  // The listing shows the change once it is refreshed.
  if (changed.length) setState(await api('/api/refresh', {}), true);
  $('recordStatus').textContent = changed.length ? `saved ${changed.map((i) => i.name).join(', ')}` : 'nothing changed';
}

async function refreshSaved() {
  const answer = await api('/api/filters');
  const select = $('saved');
  const keep = select.value;
  select.replaceChildren(new Option('saved filters…', ''));
  for (const name of answer.names) select.appendChild(new Option(name, name));
  select.value = answer.names.includes(keep) ? keep : '';
}

function filterLines() {
  return $('filter').value.split('\n').map((l) => l.trim()).filter((l) => l.length > 0);
}

function wire() {
  $('viewport').addEventListener('scroll', render, {passive: true});
  window.addEventListener('resize', layout);
  $('refresh').addEventListener('click', () => act(async () => setState(await api('/api/refresh', {}), true)));
  $('language').addEventListener('change', () => act(async () => {
    setState(await api('/api/language', {language: $('language').value}), true);
  }));
  $('apply').addEventListener('click', () => act(async () => {
    setState(await api('/api/filter', {filters: filterLines(), any: $('any').checked}), true);
    scrollToRow(0);
  }));
  $('clear').addEventListener('click', () => act(async () => {
    $('filter').value = '';
    setState(await api('/api/filter', {filters: [], any: false}), true);
    scrollToRow(0);
  }));
  $('save').addEventListener('click', () => act(async () => {
    await api('/api/filter/save', {name: $('filterName').value});
    await refreshSaved();
    $('saved').value = $('filterName').value;
  }));
  $('load').addEventListener('click', () => act(async () => {
    if (!$('saved').value) throw new Error('choose a saved filter');
    setState(await api('/api/filter/load', {name: $('saved').value}), true);
    scrollToRow(0);
  }));
  $('applyColumns').addEventListener('click', () => act(async () => {
    const names = [...$('columns').querySelectorAll('input:checked')].map((i) => i.value);
    setState(await api('/api/columns', {columns: names}), true);
  }));
  $('find').addEventListener('click', () => act(async () => {
    const guid = $('guid').value.trim();
    const answer = await api(`/api/find?guid=${encodeURIComponent(guid)}`);
    view.found = answer.row;
    // Before the counts are in, the listing reaches at least that far.
    view.known = Math.max(view.known, answer.row + 1);
    layout();
    scrollToRow(answer.row);
    await showRecord(guid.toUpperCase());
  }));
  $('guid').addEventListener('keydown', (e) => { if (e.key === 'Enter') $('find').click(); });
  $('record').addEventListener('submit', (e) => act(() => saveRecord(e)));
}

wire();
act(async () => {
  setState(await api('/api/state'), true);
  await refreshSaved();
});
