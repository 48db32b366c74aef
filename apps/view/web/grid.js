// The grid: a virtually scrolled table over the whole listing that holds
// only the rows in sight. The header sits in the same scroller as the rows,
// so both scroll sideways together; rows are fetched in blocks once the
// scrolling settles, so that a drag across the listing fetches only the
// window where it stops.
import {t, columnTitle, formatNumber} from './words.js';

export const ROW_HEIGHT = 26;
const BLOCK = 100;              // rows one request fetches
const MAX_BLOCKS = 40;          // blocks kept in the page
const MAX_HEIGHT = 16000000;    // the body's height at most (browsers cap element heights)
const SETTLE_MS = 120;          // scrolling this long still: the window is fetched
const HELD_SETTLE_MS = 600;     // the same while the scrollbar is held (a drag may pause)
const MIN_WIDTH = 40, MAX_WIDTH = 2000, AUTO_MAX_WIDTH = 420;

// Measures text as the cells draw it.
const measure = document.createElement('canvas').getContext('2d');
function textWidth(text, font) {
  measure.font = font;
  return measure.measureText(text).width;
}

// A cell's text: lists joined, dates without a time as dates.
export function cellText(value, dateOnly) {
  if (value === null || value === undefined) return '';
  if (Array.isArray(value)) return value.join(', ');
  const text = String(value);
  return dateOnly && /^\d{4}-\d{2}-\d{2} 00:00:00$/.test(text) ? text.slice(0, 10) : text;
}

export class Grid {
  // hooks: fetchRows(from, count, generation, signal) -> answer;
  // rowsArrived(answer, endSeen); drawn(); open(row, guid); sort(column,
  // add); filter(column, button); move(column, delta); resized(column,
  // width); error(e).
  constructor(hooks) {
    this.hooks = hooks;
    this.element = document.getElementById('grid');
    this.headRow = document.getElementById('headRow');
    this.spacer = document.getElementById('spacer');
    this.rowsBox = document.getElementById('rows');
    this.element.dataset.rowHeight = String(ROW_HEIGHT);
    this.state = null;
    this.blocks = new Map();       // block number -> rows, or 'loading'
    this.known = 0;                // rows seen so far (before the counts are in)
    this.current = -1;             // the current row
    this.found = -1;               // the row Find scrolled to
    this.selectedGuid = null;      // the study in the record panel
    this.widths = new Map();       // column -> width the user set
    this.autoWidths = new Map();   // column -> width from the data
    this.dateOnly = new Map();     // date column -> no value with a time seen
    this.filtered = new Set();     // columns with a filter
    this.lastScroll = 0;
    this.settleTimer = 0;
    this.abort = new AbortController();
    this.renderQueued = false;
    this.resizing = false;
    this.endWanted = false;        // End was pressed before the counts were in
    // A press on the grid's own scrollbars: until it is released (or long
    // still, should the release not reach the page), the drag goes on.
    this.scrollbarHeld = false;
    this.element.addEventListener('pointerdown', (e) => {
      if (e.target === this.element &&
          (e.offsetX >= this.element.clientWidth || e.offsetY >= this.element.clientHeight)) this.scrollbarHeld = true;
    });
    window.addEventListener('pointerup', () => {
      if (!this.scrollbarHeld) return;
      this.scrollbarHeld = false;
      this.render();
    }, true);
    this.element.addEventListener('scroll', () => {
      this.lastScroll = performance.now();
      this.render();
    }, {passive: true});
    this.element.addEventListener('keydown', (e) => this.onKey(e));
    window.addEventListener('resize', () => this.layout());
  }

  // A new state: `changed` when its rows differ from those shown.
  setState(state, changed) {
    const before = this.state;
    this.state = state;
    if (changed) {
      this.abort.abort();
      this.abort = new AbortController();
      this.blocks.clear();
      this.known = 0;
      this.found = -1;
      // The rows on the screen are those of the listing before until the
      // next frame draws the new ones: they are not the listing's rows now.
      this.rowsBox.dataset.ready = '0';
      if (!before || before.generation !== state.generation) this.current = Math.min(this.current, 0);
    }
    for (const [name, width] of Object.entries(state.layout.widths || {})) this.widths.set(name, width);
    this.renderHead();
    this.layout();
    if (changed) this.endWanted = false;
    if (this.endWanted && state.countsReady) {
      this.endWanted = false;
      this.setCurrent(state.count - 1);
    }
  }

  setFiltered(columns) {
    this.filtered = new Set(columns.map((c) => c.toLowerCase()));
    if (this.state) this.renderHead();
  }

  // The busy state of a change of the listing: set at once, cleared by its answer.
  setBusy(busy) {
    this.element.setAttribute('aria-busy', busy ? 'true' : 'false');
    this.element.classList.toggle('busy', busy);
  }

  total() {
    const s = this.state;
    return s && s.countsReady ? s.count : this.known;
  }

  columns() { return this.state ? this.state.columns.shown : []; }

  widthOf(name) {
    return this.widths.get(name) || this.autoWidths.get(name) || 140;
  }

  applyWidths() {
    const widths = this.columns().map((c) => this.widthOf(c));
    this.element.style.setProperty('--cols', widths.map((w) => `${w}px`).join(' '));
    this.element.style.setProperty('--width', `${widths.reduce((a, b) => a + b, 0)}px`);
  }

  // Widths from the data: the widest of the header and the values seen, for
  // columns the user has not sized.
  measureColumns(rows) {
    const cellFont = getComputedStyle(this.element).font || '13px sans-serif';
    const headFont = `600 ${cellFont}`;
    let changed = false;
    this.columns().forEach((name, c) => {
      if (this.autoWidths.has(name)) return;
      let widest = textWidth(columnTitle(name), headFont) + 44;
      for (const row of rows) widest = Math.max(widest, textWidth(this.cellTextOf(name, row.values[c]), cellFont) + 18);
      this.autoWidths.set(name, Math.round(Math.min(AUTO_MAX_WIDTH, Math.max(64, widest))));
      changed = true;
    });
    if (changed) this.applyWidths();
  }

  // Widths from the data again, from the rows held in the page (a few
  // blocks are enough), for headers in other words.
  remeasure() {
    this.autoWidths.clear();
    const held = [...this.blocks.values()].filter(Array.isArray).slice(0, 5);
    this.measureColumns(held.flat());
  }

  cellTextOf(name, value) {
    return cellText(value, this.dateOnly.get(name) === true);
  }

  // A date column shows dates alone while none of its values seen has a time.
  noteDates(rows) {
    const info = this.state.columns.info;
    let changed = false;
    this.columns().forEach((name, c) => {
      if (!info[name] || info[name].kind !== 'date') return;
      let only = this.dateOnly.get(name);
      for (const row of rows) {
        const v = row.values[c];
        if (v === null || v === undefined) continue;
        const midnight = / 00:00:00$/.test(String(v));
        if (only === undefined) only = midnight;
        else if (only && !midnight) only = false;
      }
      if (only !== undefined && only !== this.dateOnly.get(name)) {
        this.dateOnly.set(name, only);
        changed = true;
      }
    });
    return changed;
  }

  renderHead() {
    const s = this.state;
    // A header with the focus keeps it when the headers are drawn anew (after its sort, say).
    const active = document.activeElement;
    const focused = active && this.headRow.contains(active) ?
      {column: active.closest('[data-column]').dataset.column, filter: active.classList.contains('hfilter')} : null;
    const cells = s.columns.shown.map((name, index) => {
      const key = s.sort.findIndex((k) => k.column.toLowerCase() === name.toLowerCase());
      const cell = document.createElement('div');
      cell.className = 'hcell';
      cell.setAttribute('role', 'columnheader');
      cell.setAttribute('aria-colindex', String(index + 1));
      cell.tabIndex = 0;
      cell.dataset.column = name;
      cell.setAttribute('aria-sort', key < 0 ? 'none' : s.sort[key].descending ? 'descending' : 'ascending');
      cell.title = t('sort.hint');
      const label = document.createElement('span');
      label.className = 'hlabel';
      label.textContent = columnTitle(name);
      const mark = document.createElement('span');
      mark.className = 'hsort';
      mark.setAttribute('aria-hidden', 'true');
      if (key >= 0) mark.textContent = (s.sort[key].descending ? '▼' : '▲') + (s.sort.length > 1 ? key + 1 : '');
      cell.append(label, mark);
      const info = s.columns.info[name] || {};
      if (info.filter) {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'hfilter';
        const active = this.filtered.has(name.toLowerCase());
        button.classList.toggle('active', active);
        button.setAttribute('aria-haspopup', 'dialog');
        button.setAttribute('aria-expanded', 'false');
        button.setAttribute('aria-label', t(active ? 'filter.buttonActive' : 'filter.button', {column: columnTitle(name)}));
        button.textContent = active ? '▼' : '▾';
        button.addEventListener('click', (e) => {
          e.stopPropagation();
          this.hooks.filter(name, button);
        });
        button.addEventListener('keydown', (e) => e.stopPropagation());
        cell.append(button);
      }
      const handle = document.createElement('span');
      handle.className = 'hresize';
      handle.setAttribute('aria-hidden', 'true');
      handle.addEventListener('pointerdown', (e) => this.startResize(e, name, handle));
      handle.addEventListener('click', (e) => e.stopPropagation());
      cell.append(handle);
      cell.addEventListener('click', (e) => this.hooks.sort(name, e.shiftKey));
      cell.addEventListener('keydown', (e) => this.onHeadKey(e, name));
      cell.draggable = true;
      cell.addEventListener('dragstart', (e) => {
        if (this.resizing) {
          e.preventDefault();  // the edge resizes the column, never moves it
          return;
        }
        e.dataTransfer.setData('text/x-rz-column', name);
        e.dataTransfer.effectAllowed = 'move';
      });
      cell.addEventListener('dragover', (e) => {
        if (e.dataTransfer.types.includes('text/x-rz-column')) e.preventDefault();
      });
      cell.addEventListener('drop', (e) => {
        const from = e.dataTransfer.getData('text/x-rz-column');
        if (!from || from === name) return;
        e.preventDefault();
        const shown = this.columns();
        this.hooks.move(from, shown.indexOf(name) - shown.indexOf(from));
      });
      return cell;
    });
    this.headRow.replaceChildren(...cells);
    if (focused) {
      const cell = cells.find((c) => c.dataset.column === focused.column);
      const target = cell && (focused.filter ? cell.querySelector('.hfilter') : cell);
      if (target) target.focus({preventScroll: true});
    }
    this.element.setAttribute('aria-colcount', String(s.columns.shown.length));
    this.applyWidths();
  }

  onHeadKey(e, name) {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      e.stopPropagation();
      this.hooks.sort(name, e.shiftKey);
    } else if (e.altKey && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) {
      e.preventDefault();
      e.stopPropagation();
      const delta = e.key === 'ArrowLeft' ? -1 : 1;
      if (e.shiftKey) {
        this.setWidth(name, this.widthOf(name) + delta * 20);
        this.hooks.resized(name, this.widthOf(name));
      } else {
        this.hooks.move(name, delta);
      }
    } else if (e.key === 'ArrowDown' && e.altKey) {
      e.preventDefault();
      e.stopPropagation();
      const button = e.currentTarget.querySelector('.hfilter');
      if (button) button.click();
    } else {
      e.stopPropagation();  // the grid's row keys are not the header's
    }
  }

  setWidth(name, width) {
    this.widths.set(name, Math.round(Math.max(MIN_WIDTH, Math.min(MAX_WIDTH, width))));
    this.applyWidths();
  }

  startResize(e, name, handle) {
    e.preventDefault();
    e.stopPropagation();
    const startX = e.clientX, start = this.widthOf(name);
    this.resizing = true;
    handle.setPointerCapture(e.pointerId);
    const move = (m) => this.setWidth(name, start + m.clientX - startX);
    const up = () => {
      this.resizing = false;
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', up);
      this.hooks.resized(name, this.widthOf(name));
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', up);
  }

  // The body's height, the row count for assistive technology, then the rows.
  layout() {
    if (!this.state) return;
    const rows = Math.max(this.total(), 0);
    const height = Math.min(rows * ROW_HEIGHT, MAX_HEIGHT);
    // Before the counts are in, a screen more than the rows seen lets the user scroll on.
    const extra = this.state.countsReady ? 0 : this.bodyHeight();
    this.spacer.style.height = `${height + extra}px`;
    this.element.setAttribute('aria-rowcount', this.state.countsReady ? String(this.state.count + 1) : '-1');
    this.render();
  }

  bodyHeight() {
    return Math.max(ROW_HEIGHT, this.element.clientHeight - this.headRow.offsetHeight);
  }

  visibleRows() { return Math.max(1, Math.floor(this.bodyHeight() / ROW_HEIGHT)); }

  scaled() { return this.total() * ROW_HEIGHT > MAX_HEIGHT; }

  firstVisibleRow() {
    const top = this.element.scrollTop;
    if (!this.scaled()) return Math.floor(top / ROW_HEIGHT);
    const range = MAX_HEIGHT - this.bodyHeight();
    return Math.round(Math.min(1, top / range) * Math.max(0, this.total() - this.visibleRows()));
  }

  scrollToRow(row) {
    if (!this.scaled()) {
      this.element.scrollTop = row * ROW_HEIGHT;
    } else {
      const range = MAX_HEIGHT - this.bodyHeight();
      this.element.scrollTop = row / Math.max(1, this.total() - this.visibleRows()) * range;
    }
    this.render();
  }

  // Makes `row` current and brings it into sight.
  setCurrent(row) {
    const last = this.state && this.state.countsReady ? this.state.count - 1 : Math.max(this.known - 1, 0);
    row = Math.max(0, Math.min(row, last));
    this.current = row;
    const first = this.firstVisibleRow(), visible = this.visibleRows();
    if (row < first) this.scrollToRow(row);
    else if (row >= first + visible) this.scrollToRow(row - visible + 1);
    else this.render();
  }

  onKey(e) {
    if (e.target !== this.element || !this.state) return;
    const page = Math.max(1, this.visibleRows() - 1);
    const here = this.current >= 0 ? this.current : this.firstVisibleRow();
    const last = this.state.countsReady ? this.state.count - 1 : Math.max(this.known - 1, 0);
    let to = null;
    switch (e.key) {
      case 'ArrowDown': to = this.current < 0 ? here : here + 1; break;
      case 'ArrowUp': to = here - 1; break;
      case 'PageDown': to = here + page; break;
      case 'PageUp': to = here - page; break;
      case 'Home': to = 0; break;
      case 'End':
        // Before the counts are in, the last row is not known yet: the
        // furthest row known for now, the last one once they come.
        to = last;
        this.endWanted = !this.state.countsReady;
        e.preventDefault();
        this.setCurrent(to);
        return;
      case 'ArrowLeft': this.element.scrollLeft -= 60; e.preventDefault(); return;
      case 'ArrowRight': this.element.scrollLeft += 60; e.preventDefault(); return;
      case 'Enter':
        if (this.current >= 0) {
          const data = this.rowData(this.current);
          if (data) this.hooks.open(this.current, data.guid);
        }
        e.preventDefault();
        return;
      default:
        return;
    }
    e.preventDefault();
    this.endWanted = false;
    this.setCurrent(to);
  }

  rowData(row) {
    const block = this.blocks.get(Math.floor(row / BLOCK));
    return Array.isArray(block) ? block[row % BLOCK] : undefined;
  }

  render() {
    if (this.renderQueued) return;
    this.renderQueued = true;
    requestAnimationFrame(() => {
      this.renderQueued = false;
      this.draw();
    });
  }

  draw() {
    const s = this.state;
    if (!s) return;
    const first = this.firstVisibleRow();
    const visible = Math.ceil(this.bodyHeight() / ROW_HEIGHT) + 1;
    this.rowsBox.style.top = `${this.scaled() ? this.element.scrollTop : first * ROW_HEIGHT}px`;
    const limit = s.countsReady ? s.count : Infinity;
    const missing = new Set();
    const lines = [];
    const columns = s.columns.shown;
    for (let row = first; row < first + visible && row < limit; ++row) {
      const line = document.createElement('div');
      line.className = 'row';
      line.setAttribute('role', 'row');
      line.setAttribute('aria-rowindex', String(row + 2));
      line.id = `row-${row}`;
      line.dataset.row = row;
      const block = this.blocks.get(Math.floor(row / BLOCK));
      if (!Array.isArray(block)) {
        if (block === undefined) missing.add(Math.floor(row / BLOCK));
        line.classList.add('loading');
        line.setAttribute('aria-busy', 'true');
        for (let c = 0; c < columns.length; ++c) {
          const cell = document.createElement('div');
          cell.setAttribute('role', 'gridcell');
          cell.append(Object.assign(document.createElement('span'), {className: 'skeleton'}));
          line.append(cell);
        }
      } else {
        const data = block[row % BLOCK];
        if (!data) break;  // past the last row
        line.dataset.guid = data.guid;
        data.values.forEach((value, c) => {
          const cell = document.createElement('div');
          cell.setAttribute('role', 'gridcell');
          const info = s.columns.info[columns[c]];
          if (info && info.kind === 'integer') cell.className = 'number';
          cell.textContent = this.cellTextOf(columns[c], value);
          line.append(cell);
        });
        if (row === this.found) line.classList.add('found');
        if (data.guid === this.selectedGuid) line.classList.add('open');
        line.addEventListener('click', () => {
          this.current = row;
          this.element.focus({preventScroll: true});
          this.render();
          this.hooks.open(row, data.guid);
        });
      }
      if (row === this.current) {
        line.classList.add('current');
        line.setAttribute('aria-selected', 'true');
      } else {
        line.setAttribute('aria-selected', 'false');
      }
      lines.push(line);
    }
    this.rowsBox.replaceChildren(...lines);
    this.rowsBox.dataset.first = first;
    this.rowsBox.dataset.ready = lines.every((l) => !l.classList.contains('loading')) ? '1' : '0';
    if (this.current >= first && this.current < first + lines.length) {
      this.element.setAttribute('aria-activedescendant', `row-${this.current}`);
    } else {
      this.element.removeAttribute('aria-activedescendant');
    }
    if (missing.size) this.fetchWhenSettled(missing);
    this.hooks.drawn();
  }

  // Fetches the blocks in sight once the scrolling has been still for
  // SETTLE_MS; blocks passed on the way are never asked for.
  fetchWhenSettled(missing) {
    const still = performance.now() - this.lastScroll;
    const settle = this.scrollbarHeld ? HELD_SETTLE_MS : SETTLE_MS;
    clearTimeout(this.settleTimer);
    if (still >= settle) {
      for (const number of missing) this.fetchBlock(number);
    } else {
      this.settleTimer = setTimeout(() => this.render(), settle - still + 5);
    }
  }

  async fetchBlock(number) {
    if (this.blocks.has(number)) return;
    this.blocks.set(number, 'loading');
    const generation = this.state.generation;
    const signal = this.abort.signal;
    try {
      const answer = await this.hooks.fetchRows(number * BLOCK, BLOCK, generation, signal);
      if (signal.aborted || generation !== this.state.generation) return;
      this.blocks.set(number, answer.rows);
      this.known = Math.max(this.known, number * BLOCK + answer.rows.length);
      if (this.noteDates(answer.rows)) this.autoWidths.clear();
      this.measureColumns(answer.rows);
      // Keeps the blocks nearest the rows in sight.
      if (this.blocks.size > MAX_BLOCKS) {
        const here = Math.floor(this.firstVisibleRow() / BLOCK);
        const far = [...this.blocks.keys()].sort((a, b) => Math.abs(b - here) - Math.abs(a - here));
        for (const key of far.slice(0, this.blocks.size - MAX_BLOCKS)) this.blocks.delete(key);
      }
      this.hooks.rowsArrived(answer, !this.state.countsReady && answer.rows.length < BLOCK);
      this.layout();
    } catch (e) {
      if (this.blocks.get(number) === 'loading') this.blocks.delete(number);
      if (e.name === 'AbortError' || signal.aborted || generation !== this.state.generation) return;
      if (e.code === 'superseded') return;  // the new listing's state brings its rows
      if (e.code === 'cancelled') {
        this.render();  // stopped for a newer request of this listing: asked again if still in sight
        return;
      }
      this.hooks.error(e);
    }
  }

  // Words of the counts line: "1–31 of 1,000,000".
  rangeText() {
    const s = this.state;
    const total = this.total();
    if (!s || total === 0) return '';
    const first = Math.min(this.firstVisibleRow(), total - 1);
    const last = Math.min(first + this.visibleRows(), total);
    return t('counts.range', {first: formatNumber(first + 1), last: formatNumber(last), count: formatNumber(total)});
  }
}
