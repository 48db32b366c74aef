// Filtering by column: the conditions of one column as the widgets of its
// filter menu show them, made from and into lines of the filter grammar of
// rizavazo-list (one condition a line), which the advanced view shows as
// they are.
import {api} from './api.js';
import {t, columnTitle, currentLanguage} from './words.js';

// ---- the grammar ----------------------------------------------------------

// A value as the grammar reads it back whatever it holds (commas, "..",
// the word NULL, quotes, blanks).
export function quote(value) { return `'${String(value).replace(/'/g, "''")}'`; }

const LINE = /^\s*([A-Za-z0-9_]+)\s*(!=|>=|<=|=|~|@)(.*)$/s;

// The column a line filters, or null (first:/last: and lines that do not read).
export function lineColumn(line) {
  if (/^\s*(first|last):/i.test(line)) return null;
  const m = LINE.exec(line);
  return m ? m[1] : null;
}

// The items of a value list, as the grammar reads them: {kind: 'value',
// value, quoted}, {kind: 'null'} or {kind: 'range', low, high} (null: open).
// Null when the list does not read.
export function parseItems(text) {
  const items = [];
  let pos = 0;
  const piece = () => {
    while (text[pos] === ' ') ++pos;
    if (text[pos] === "'") {
      let value = '';
      ++pos;
      for (;;) {
        if (pos >= text.length) return undefined;
        if (text[pos] === "'") {
          if (text[pos + 1] === "'") { value += "'"; pos += 2; continue; }
          ++pos;
          break;
        }
        value += text[pos++];
      }
      while (text[pos] === ' ') ++pos;
      return {text: value, quoted: true};
    }
    let value = '';
    while (pos < text.length && text[pos] !== ',' && !text.startsWith('..', pos)) value += text[pos++];
    value = value.replace(/ +$/, '');
    return value ? {text: value, quoted: false} : null;
  };
  for (;;) {
    const first = piece();
    if (first === undefined) return null;
    if (text.startsWith('..', pos)) {
      pos += 2;
      const second = piece();
      if (second === undefined || (!first && !second)) return null;
      items.push({kind: 'range', low: first ? first.text : null, high: second ? second.text : null});
    } else if (!first) {
      return null;
    } else if (!first.quoted && first.text.toUpperCase() === 'NULL') {
      items.push({kind: 'null'});
    } else {
      items.push({kind: 'value', value: first.text, quoted: first.quoted});
    }
    if (pos >= text.length) break;
    if (text[pos] !== ',') return null;
    ++pos;
  }
  return items;
}

export const UNITS = ['day', 'week', 'month', 'year', 'hour'];
const DAY = /^\d{4}-\d{2}-\d{2}$/;

// An empty widget state: every row passes.
export function emptySpec() {
  return {values: [], nulls: 'all', contains: '', low: '', high: '',
    date: {mode: 'any', count: 7, unit: 'day', from: '', to: ''}};
}

// A text as a LIKE pattern that matches it literally, and back.
export function literalPattern(text) { return text.replace(/[[%_]/g, (c) => `[${c}]`); }
function unpattern(pattern) {
  const text = pattern.replace(/\[([[%_])\]/g, '$1');
  return /[[%_]/.test(text) ? null : text;
}

// The widget state of `column` from the filter lines: what the widgets can
// show (`spec`), the lines that made it (`used`), and the column's lines
// they cannot show (`other`, kept as they are). A column of several values
// a row (`multiValue`) is compared as a whole by '=': its chosen values are
// conditions "contains" each, so a row has every value chosen.
export function specOf(column, kind, lines, multiValue = false) {
  const spec = emptySpec();
  const used = [];
  const other = [];
  const taken = new Set();
  const take = (what, line) => {
    if (taken.has(what)) return false;
    taken.add(what);
    used.push(line);
    return true;
  };
  for (const line of lines) {
    const m = LINE.exec(line);
    if (!m || /^\s*(first|last):/i.test(line) || m[1].toLowerCase() !== column.toLowerCase()) continue;
    const [, , op, rest] = m;
    let shown = false;
    if (multiValue && op === '~' && unpattern(rest)) {
      shown = true;
      used.push(line);
      spec.values.push(unpattern(rest));
    } else if (multiValue && op === '=' && rest.trim().toUpperCase() === 'NULL') {
      if ((shown = take('values', line))) spec.nulls = 'only';
    } else if (op === '=' && kind !== 'date' && !multiValue) {
      const items = parseItems(rest);
      if (items && items.length === 1 && items[0].kind === 'range' && kind === 'integer') {
        if ((shown = take('range', line))) {
          spec.low = items[0].low ?? '';
          spec.high = items[0].high ?? '';
        }
      } else if (items && items.every((i) => i.kind !== 'range')) {
        if ((shown = take('values', line))) {
          spec.values = items.filter((i) => i.kind === 'value').map((i) => i.value);
          if (items.some((i) => i.kind === 'null')) spec.nulls = 'only';
        }
      }
    } else if (op === '!=' && rest.trim().toUpperCase() === 'NULL') {
      if ((shown = take('values', line))) spec.nulls = 'none';
    } else if ((op === '>=' || op === '<=') && kind === 'integer') {
      const items = parseItems(rest);
      if (items && items.length === 1 && items[0].kind === 'value' && (shown = take(op, line)))
        spec[op === '>=' ? 'low' : 'high'] = items[0].value;
    } else if (op === '~' && rest !== '') {
      if ((shown = take('contains', line))) spec.contains = rest;
    } else if (op === '@' && kind === 'date') {
      const text = rest.trim();
      let date = null;
      let r;
      if ((r = /^(last|next):(\d+):(day|week|month|year|hour)s?$/i.exec(text)))
        date = {mode: r[1].toLowerCase(), count: Number(r[2]), unit: r[3].toLowerCase(), from: '', to: ''};
      else if ((r = /^this:(day|week|month|year|hour)s?$/i.exec(text)))
        date = {mode: 'this', count: 7, unit: r[1].toLowerCase(), from: '', to: ''};
      else if ((r = /^([0-9-]*)\s*\.\.\s*([0-9-]*)$/.exec(text)) && (r[1] || r[2]) &&
          (!r[1] || DAY.test(r[1])) && (!r[2] || DAY.test(r[2])))
        date = {mode: 'between', count: 7, unit: 'day', from: r[1], to: r[2]};
      if (date && (shown = take('date', line))) spec.date = date;
    }
    if (!shown) other.push(line);
  }
  return {spec, used, other};
}

// The filter lines of the widget state.
export function linesOf(column, kind, spec, multiValue = false) {
  const lines = [];
  const value = (v) => (kind === 'integer' && /^[+-]?\d+$/.test(v) ? v : quote(v));
  if (multiValue) {
    for (const v of spec.values) lines.push(`${column}~${literalPattern(v)}`);
    if (spec.nulls === 'only' && !spec.values.length) lines.push(`${column}=NULL`);
    else if (spec.nulls === 'none' && !spec.values.length) lines.push(`${column}!=NULL`);
  } else if (spec.values.length) {
    lines.push(`${column}=${spec.values.map(value).join(',')}${spec.nulls === 'only' ? ',NULL' : ''}`);
  } else if (spec.nulls === 'only') {
    lines.push(`${column}=NULL`);
  } else if (spec.nulls === 'none') {
    lines.push(`${column}!=NULL`);
  }
  if (spec.contains) lines.push(`${column}~${spec.contains}`);
  const low = String(spec.low).trim(), high = String(spec.high).trim();
  if (low && high) lines.push(`${column}=${low}..${high}`);
  else if (low) lines.push(`${column}>=${low}`);
  else if (high) lines.push(`${column}<=${high}`);
  const d = spec.date;
  if (d.mode === 'last' || d.mode === 'next') lines.push(`${column}@${d.mode}:${Math.max(0, Number(d.count) || 0)}:${d.unit}`);
  else if (d.mode === 'this') lines.push(`${column}@this:${d.unit}`);
  else if (d.mode === 'between' && (d.from || d.to)) lines.push(`${column}@${d.from}..${d.to}`);
  return lines;
}

// ---- the menu -------------------------------------------------------------

// Value lists by column, for the page's lifetime (dropped when a record is saved).
const valueLists = new Map();
export function forgetValueLists() { valueLists.clear(); }

async function valuesOf(column) {
  if (!valueLists.has(column)) {
    const answer = await api(`/api/values?column=${encodeURIComponent(column)}`);
    valueLists.set(column, answer);
  }
  return valueLists.get(column);
}

let open = null;  // {element, button, close}

export function closeFilterMenu(returnFocus) {
  if (!open) return;
  const {element, button} = open;
  open = null;
  element.remove();
  button.setAttribute('aria-expanded', 'false');
  if (returnFocus) button.focus();
}

export function isFilterMenuOpen() { return open !== null; }

function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k.startsWith('aria-') || k === 'role' || k === 'for') e.setAttribute(k, v);
    else e[k] = v;
  }
  e.append(...children);
  return e;
}

function labelled(text, control) {
  return el('label', {class: 'field'}, el('span', {text}), control);
}

let menuId = 0;

// Opens the filter menu of `column` under its header's `button`; `apply`
// gets the lines the widgets made and those of the column they replace.
export function openFilterMenu(column, info, lines, button, apply) {
  closeFilterMenu(false);
  const kind = info.kind;
  const multi = Boolean(info.multiValue);
  const {spec, used, other} = specOf(column, kind, lines, multi);
  const id = `filterMenu${++menuId}`;
  const title = el('h2', {id: `${id}-title`, text: t('filter.titleOf', {column: columnTitle(column)})});
  const menu = el('div', {class: 'filter-menu', role: 'dialog', 'aria-labelledby': `${id}-title`, id});
  menu.dataset.column = column;
  menu.append(title);
  const read = [];  // functions that put the controls into `spec`

  if (kind === 'date') {
    const mode = el('select', {name: 'mode'});
    for (const m of ['any', 'last', 'next', 'this', 'between']) mode.append(new Option(t(`filter.date.${m}`), m));
    mode.value = spec.date.mode;
    const count = el('input', {type: 'number', min: '0', max: '999999', name: 'count', value: String(spec.date.count)});
    const unit = el('select', {name: 'unit'});
    for (const u of UNITS) unit.append(new Option(t(`unit.${u}`), u));
    unit.value = spec.date.unit;
    const from = el('input', {type: 'date', name: 'from', value: spec.date.from});
    const to = el('input', {type: 'date', name: 'to', value: spec.date.to});
    const countField = labelled(t('filter.count'), count);
    const unitField = labelled(t('filter.unit'), unit);
    const fromField = labelled(t('filter.from'), from);
    const toField = labelled(t('filter.to'), to);
    const sync = () => {
      const m = mode.value;
      countField.hidden = !(m === 'last' || m === 'next');
      unitField.hidden = !(m === 'last' || m === 'next' || m === 'this');
      fromField.hidden = toField.hidden = m !== 'between';
    };
    mode.addEventListener('change', sync);
    sync();
    menu.append(labelled(t('filter.when'), mode), countField, unitField, fromField, toField);
    read.push(() => {
      spec.date = {mode: mode.value, count: count.value, unit: unit.value, from: from.value, to: to.value};
    });
  }

  if (info.values && kind !== 'date') {
    const set = el('fieldset', {class: 'values'}, el('legend', {text: t(multi ? 'filter.valuesAll' : 'filter.values')}));
    const find = el('input', {type: 'search', 'aria-label': t('filter.findValue'), placeholder: t('filter.findValue')});
    const list = el('div', {class: 'value-list', role: 'group', 'aria-label': t('filter.values')});
    const note = el('p', {class: 'note', text: t('filter.loadingValues')});
    set.append(find, list, note);
    menu.append(set);
    const chosen = new Set(spec.values);
    const draw = (values) => {
      list.replaceChildren();
      const needle = find.value.trim().toLowerCase();
      for (const v of values) {
        const text = String(v);
        if (needle && !text.toLowerCase().includes(needle)) continue;
        const box = el('input', {type: 'checkbox', value: text, checked: chosen.has(text)});
        box.addEventListener('change', () => (box.checked ? chosen.add(text) : chosen.delete(text)));
        list.append(el('label', {class: 'value'}, box, ` ${text}`));
      }
    };
    let known = [...chosen];
    draw(known);
    valuesOf(column).then((answer) => {
      if (!menu.isConnected) return;
      const collator = new Intl.Collator(currentLanguage(), {numeric: true, sensitivity: 'base'});
      known = [...new Set([...answer.values.map(String), ...chosen])].sort(collator.compare);
      note.textContent = answer.complete ? '' : t('filter.tooManyValues');
      note.hidden = answer.complete;
      draw(known);
    }, () => {
      note.textContent = t('filter.noValues');
    });
    find.addEventListener('input', () => draw(known));
    read.push(() => { spec.values = known.filter((v) => chosen.has(v)); });
  }

  if (kind === 'text' && !multi) {
    const contains = el('input', {type: 'text', name: 'contains', value: spec.contains});
    menu.append(labelled(t('filter.contains'), contains));
    read.push(() => { spec.contains = contains.value; });
  }
  if (kind === 'integer') {
    const low = el('input', {type: 'text', inputMode: 'numeric', name: 'low', value: spec.low});
    const high = el('input', {type: 'text', inputMode: 'numeric', name: 'high', value: spec.high});
    menu.append(el('div', {class: 'pair'}, labelled(t('filter.from'), low), labelled(t('filter.to'), high)));
    read.push(() => { spec.low = low.value; spec.high = high.value; });
  }

  const nulls = el('select', {name: 'nulls'});
  for (const n of ['all', 'none', 'only']) nulls.append(new Option(t(`filter.nulls.${n}`), n));
  nulls.value = spec.nulls;
  menu.append(labelled(t('filter.rows'), nulls));
  read.push(() => { spec.nulls = nulls.value; });

  if (other.length) {
    const kept = el('div', {class: 'note'}, el('p', {text: t('filter.otherLines')}));
    for (const line of other) kept.append(el('code', {text: line}), el('br'));
    menu.append(kept);
  }

  const applyButton = el('button', {type: 'button', class: 'primary', text: t('filter.apply')});
  const clearButton = el('button', {type: 'button', text: t('filter.clearColumn')});
  const cancelButton = el('button', {type: 'button', text: t('filter.cancel')});
  menu.append(el('div', {class: 'buttons'}, applyButton, clearButton, cancelButton));
  applyButton.addEventListener('click', () => {
    for (const f of read) f();
    closeFilterMenu(true);
    apply(linesOf(column, kind, spec, multi), used);
  });
  clearButton.addEventListener('click', () => {
    closeFilterMenu(true);
    apply([], used);
  });
  cancelButton.addEventListener('click', () => closeFilterMenu(true));
  menu.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      closeFilterMenu(true);
    } else if (e.key === 'Enter' && e.target.tagName === 'INPUT' && e.target.type !== 'checkbox') {
      e.preventDefault();
      applyButton.click();
    }
  });

  document.body.append(menu);
  const box = button.getBoundingClientRect();
  const width = menu.offsetWidth;
  menu.style.left = `${Math.max(4, Math.min(box.right - width, window.innerWidth - width - 4))}px`;
  menu.style.top = `${Math.min(box.bottom + 2, Math.max(4, window.innerHeight - menu.offsetHeight - 4))}px`;
  button.setAttribute('aria-expanded', 'true');
  open = {element: menu, button};
  (menu.querySelector('select, input') || applyButton).focus();
}

// Closes the menu on a click outside it.
document.addEventListener('pointerdown', (e) => {
  if (open && !open.element.contains(e.target) && e.target !== open.button) closeFilterMenu(false);
});
