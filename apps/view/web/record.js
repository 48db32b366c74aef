// The record panel: a study, its patient and its custom fields, each field
// with an input of its kind; only the fields changed are sent, in one
// request, so that the server checks every one before it writes any.
import {api} from './api.js';
import {t, columnTitle} from './words.js';

// The text an input shows for a stored value, and the value an input's
// text stands for (null: empty).
function dateInput(value) { return value ? value.replace(' ', 'T') : ''; }
function isMidnight(value) { return /^\d{4}-\d{2}-\d{2} 00:00:00$/.test(value || ''); }

let fieldId = 0;

export class RecordPanel {
  // hooks: saved(record) after a save that changed something; dateOnly(name).
  constructor(hooks) {
    this.hooks = hooks;
    this.form = document.getElementById('record');
    this.hint = document.getElementById('recordHint');
    this.record = null;
    this.form.addEventListener('submit', (e) => {
      e.preventDefault();
      this.hooks.run(() => this.save());
    });
  }

  async show(guid) {
    const record = await api(`/api/record?guid=${encodeURIComponent(guid)}`);
    this.draw(record);
  }

  redraw() { if (this.record) this.draw(this.record, this.status); }

  draw(record, status = '') {
    this.record = record;
    this.status = status;
    const form = this.form;
    form.replaceChildren();
    form.dataset.guid = record.guid;
    this.hint.textContent = t('record.of', {guid: record.guid});
    const section = (title, fields, note) => {
      const set = document.createElement('fieldset');
      const legend = document.createElement('legend');
      legend.textContent = title;
      set.append(legend);
      if (!fields) {
        const p = document.createElement('p');
        p.textContent = note;
        set.append(p);
      } else {
        for (const field of fields) set.append(this.fieldRow(field));
      }
      form.append(set);
    };
    section(t('record.study'), record.study);
    section(t('record.patient'), record.patient, t('record.noPatient'));
    section(t('record.custom'), record.custom);
    const save = document.createElement('button');
    save.type = 'submit';
    save.className = 'primary';
    save.textContent = t('record.save');
    const line = document.createElement('span');
    line.className = 'status';
    line.id = 'recordStatus';
    line.setAttribute('role', 'status');
    line.textContent = status;
    form.append(save, ' ', line);
  }

  // One field: its label and an input of its kind.
  fieldRow(field) {
    const id = `field${++fieldId}`;
    const label = document.createElement('label');
    label.htmlFor = id;
    label.textContent = columnTitle(field.name);
    let input;
    if (field.multiValue) {
      input = document.createElement('textarea');
      input.rows = Math.max(2, field.value.length);
      input.value = field.value.join('\n');
      input.title = t('record.oneALine');
    } else {
      input = document.createElement('input');
      const value = field.value ?? '';
      if (field.kind === 'date') {
        const day = isMidnight(field.value) || (!field.value && this.hooks.dateOnly(field.name));
        input.type = day ? 'date' : 'datetime-local';
        input.step = '1';
        input.value = day ? value.slice(0, 10) : dateInput(value);
      } else {
        input.type = 'text';
        if (field.kind === 'integer') input.inputMode = 'numeric';
        input.value = value;
      }
    }
    input.id = id;
    input.name = field.name;
    input.dataset.original = input.value;
    input.dataset.kind = field.kind;
    if (field.multiValue) input.dataset.multi = '1';
    input.readOnly = Boolean(field.key);
    const row = document.createElement('div');
    row.className = 'field-row';
    row.append(label, input);
    if (field.key) {
      const mark = document.createElement('span');
      mark.className = 'key';
      mark.textContent = t('record.key');
      row.append(mark);
    }
    return row;
  }

  // The value an input sends: null for empty, a list for several values,
  // dates as "YYYY-MM-DD HH:MM:SS".
  static valueOf(input) {
    if (input.dataset.multi) return input.value.split('\n').map((v) => v.trim()).filter((v) => v);
    const text = input.value;
    if (text === '') return null;
    if (input.type === 'datetime-local') {
      const [day, time] = text.split('T');
      return `${day} ${time.length === 5 ? `${time}:00` : time}`;
    }
    if (input.type === 'date') return `${text} 00:00:00`;
    return text;
  }

  async save() {
    const form = this.form;
    const guid = form.dataset.guid;
    const changed = [...form.querySelectorAll('input, textarea')]
        .filter((i) => !i.readOnly && i.value !== i.dataset.original);
    if (!changed.length) {
      document.getElementById('recordStatus').textContent = t('record.unchanged');
      return;
    }
    const fields = Object.fromEntries(changed.map((i) => [i.name, RecordPanel.valueOf(i)]));
    const answer = await api('/api/record', {guid, fields});
    const names = answer.changed.map((n) => columnTitle(n)).join(', ');
    this.draw(answer, answer.changed.length ? t('record.saved', {fields: names}) : t('record.unchanged'));
    if (answer.changed.length) await this.hooks.saved(answer);
  }
}
