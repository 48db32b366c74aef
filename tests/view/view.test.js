'use strict';
// The browser test of rizavazo-view: a headless Chromium drives the real
// page over a generated database of 100,000 studies, and every listing it
// shows is checked against rizavazo-list over the same database. It also
// checks the page by keyboard and with axe-core, and leaves a screenshot of
// each language in WORK_DIR/screenshots.
//
//   node view.test.js RIZAVAZO_LIST RIZAVAZO_VIEW WORK_DIR
//
// Exit status 77 (skipped) when Chromium, playwright-core or axe-core is
// missing.

const fs = require('fs');
const path = require('path');
const {spawn, execFileSync} = require('child_process');

const CHROMIUM = '/usr/bin/chromium';
const SKIP = 77;
let chromium;
let axeSource;
try {
  ({chromium} = require('playwright-core'));
  axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
} catch (e) {
  console.log('SKIP: playwright-core or axe-core is not installed (npm ci --prefix tests/view)');
  process.exit(SKIP);
}
if (!fs.existsSync(CHROMIUM)) {
  console.log(`SKIP: no ${CHROMIUM}`);
  process.exit(SKIP);
}

const [listProgram, viewProgram, workDir] = process.argv.slice(2);
if (!listProgram || !viewProgram || !workDir) {
  console.error('usage: node view.test.js RIZAVAZO_LIST RIZAVAZO_VIEW WORK_DIR');
  process.exit(2);
}
const STUDIES = 100000;
const BLOCK = 100;  // rows the page asks for at once
fs.rmSync(workDir, {recursive: true, force: true});
const shots = path.join(workDir, 'screenshots');
fs.mkdirSync(shots, {recursive: true});
const db = path.join(workDir, 'view.db');
// Saved filters and the grid's layout go to a store of the test's own.
const env = {...process.env, RIZAVAZO_SETTINGS: path.join(workDir, 'settings.db'), LANG: 'C.UTF-8'};
delete env.RIZAVAZO_LANG;

let passed = 0;
let failed = 0;
function check(ok, what, detail) {
  if (ok) {
    passed++;
    console.log(`ok - ${what}`);
  } else {
    failed++;
    console.log(`not ok - ${what}${detail ? '\n  ' + detail : ''}`);
  }
}

function list(...args) {
  const out = execFileSync(listProgram, ['--db', db, '--format', 'json', ...args], {env, encoding: 'utf8'});
  return JSON.parse(out);
}

// The values of a multi-value custom field as rizavazo-list writes them.
function tagged(value) {
  const m = /^<(\w+)>/.exec(value);
  if (!m) return null;
  const values = [];
  const re = new RegExp(`<${m[1]}>(.*?)</${m[1]}>`, 'g');
  for (let v; (v = re.exec(value));) values.push(v[1]);
  return values;
}

// The rows of rizavazo-list's JSON as the page writes its cells: a date
// column whose values are all at midnight shows dates alone, the values of
// a multi-value field joined by ", ".
function cellsOf(expected) {
  const {rows, columns} = expected;
  const dateOnly = columns.map((c) => rows.some((r) => r[c] !== null) &&
      rows.every((r) => r[c] === null || / 00:00:00$/.test(String(r[c]))));
  return rows.map((row) => columns.map((c, i) => {
    const v = row[c];
    if (v === null || v === undefined) return '';
    const values = typeof v === 'string' ? tagged(v) : null;
    if (values) return values.join(', ');
    return dateOnly[i] ? String(v).slice(0, 10) : String(v);
  }));
}

function rss(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]);
}

function startViewer() {
  return new Promise((resolve, reject) => {
    const child = spawn(viewProgram, ['--db', db, '--port', '0'], {env, stdio: ['ignore', 'pipe', 'inherit']});
    // However the test ends, the viewer ends with it (it holds the test's output open).
    process.on('exit', () => child.kill('SIGTERM'));
    let buffer = '';
    child.stdout.on('data', (chunk) => {
      buffer += chunk;
      const newline = buffer.indexOf('\n');
      if (newline >= 0) resolve({child, url: buffer.slice(0, newline).trim()});
    });
    child.on('exit', (code) => reject(new Error(`rizavazo-view exited with ${code}`)));
    setTimeout(() => reject(new Error('rizavazo-view printed no URL')), 30000);
  });
}

async function main() {
  execFileSync(listProgram, ['--db', db, '--generate', String(STUDIES), '--rows', '0'], {env, stdio: 'ignore'});
  const {child, url} = await startViewer();
  // Scrollbars as a user has them: a drag of the scrollbar is tested.
  const browser = await chromium.launch({executablePath: CHROMIUM, args: ['--no-sandbox', '--headless=new'],
    ignoreDefaultArgs: ['--hide-scrollbars']});
  let page = null;
  try {
    const context = await browser.newContext({viewport: {width: 1400, height: 800}, locale: 'en-GB'});
    page = await context.newPage();
    page.setDefaultTimeout(30000);
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(url);

    // The rows shown: their numbers and cell texts, once none is loading.
    const shown = async () => {
      await page.waitForFunction(() => {
        const rows = document.getElementById('rows');
        return rows.dataset.ready === '1' && rows.children.length > 0 &&
            document.getElementById('grid').getAttribute('aria-busy') === 'false';
      });
      return page.evaluate(() => [...document.querySelectorAll('#rows .row')].map((r) => ({
        row: Number(r.dataset.row), guid: r.dataset.guid, cells: [...r.children].map((c) => c.textContent)})));
    };
    const counts = () => page.textContent('#counts');
    // Waits until the counts of this listing are in: "… of N" and "(filtered from T)" when filtered.
    const waitCounts = (count, total) => page.waitForFunction(([c, t]) => {
      const text = document.getElementById('counts').textContent.replace(/[\s,.\u00a0\u202f]/g, '');
      return document.getElementById('counting').hidden &&
          (c === 0 ? text.startsWith('Norows') : text.includes(`of${c}`)) &&
          (c === t || text.includes(`filteredfrom${t}`));
    }, [count, total]);
    const rowHeight = Number(await page.getAttribute('#grid', 'data-row-height'));
    const scrollTo = async (row) => {
      await page.evaluate(([r, h]) => { document.getElementById('grid').scrollTop = r * h; }, [row, rowHeight]);
      await page.waitForFunction((r) => {
        const grid = document.getElementById('grid');
        return Number(document.getElementById('rows').dataset.first) === r ||
            grid.scrollTop + grid.clientHeight >= grid.scrollHeight - 1;
      }, row);
    };
    const sameRows = (rows, expected, what) => {
      const want = cellsOf(expected);
      const got = rows.map((r) => r.cells);
      check(want.length > 0 && JSON.stringify(got.slice(0, want.length)) === JSON.stringify(want), what,
          `shown ${JSON.stringify(got.slice(0, 3))}\n  expected ${JSON.stringify(want.slice(0, 3))}`);
    };
    const errorShown = async () => {
      await page.waitForSelector('#error:not([hidden])');
      return {text: await page.textContent('#errorText'), detail: await page.textContent('#errorDetails')};
    };
    // Every /api/rows request the page sends.
    const rowRequests = [];
    page.on('request', (r) => {
      if (r.url().includes('/api/rows')) rowRequests.push(Number(new URL(r.url()).searchParams.get('from')));
    });

    // The URL carried the token: the browser was sent on without it, with a
    // session cookie.
    check(new URL(url).searchParams.get('token') && !new URL(page.url()).searchParams.has('token'),
        `the token is traded for a cookie: ${page.url()}`);
    // A browser without the token gets the page, and no data; it is told so in words.
    {
      const other = await browser.newContext();
      const stranger = await other.newPage();
      await stranger.goto(`${new URL(url).origin}/`);
      await stranger.waitForSelector('#error:not([hidden])');
      const refused = await stranger.textContent('#errorText');
      const api = await stranger.evaluate(async () => (await fetch('/api/rows?from=0&count=1')).status);
      check(refused.includes('not signed in') && api === 403, `a browser without the token is refused: ${refused}`);
      await other.close();
    }

    // Counts and the first rows.
    const top = list('--rows', '10');
    await waitCounts(top.count, top.total);
    check(top.count === STUDIES, `the counts read ${await counts()}`);
    check(/^1–\d+ of 100,000$/.test(await counts()), `the counts name the rows in sight: ${await counts()}`);
    sameRows(await shown(), top, 'the first rows are those of rizavazo-list, BirthDate as dates');
    check(await page.getAttribute('#grid', 'aria-rowcount') === String(STUDIES + 1),
        'the grid tells assistive technology how many rows it has');

    // The middle and the end of the listing.
    await scrollTo(STUDIES / 2);
    let rows = await shown();
    check(rows[0].row === STUDIES / 2, `scrolled to row ${rows[0].row}`);
    sameRows(rows, list('--from', String(STUDIES / 2), '--rows', '10'), 'the rows in the middle are right');
    await scrollTo(STUDIES);
    rows = await shown();
    const lastShown = rows[rows.length - 1].row;
    check(lastShown === STUDIES - 1, `the last row shown is ${lastShown}`);
    sameRows(rows, list('--from', String(rows[0].row), '--rows', String(rows.length)), 'the rows at the end are right');

    // A drag of the scrollbar across the listing fetches only the window
    // where it stops.
    {
      await scrollTo(0);
      await shown();
      const box = await page.evaluate(() => {
        const g = document.getElementById('grid');
        const r = g.getBoundingClientRect();
        return {x: r.right - (g.offsetWidth - g.clientWidth) / 2, top: r.top, bottom: r.bottom};
      });
      rowRequests.length = 0;
      await page.mouse.move(box.x, box.top + 12);
      await page.mouse.down();
      for (let y = box.top + 12; y < box.top + (box.bottom - box.top) * 0.7; y += 8) {
        await page.mouse.move(box.x, y);
        await page.waitForTimeout(12);
      }
      await page.mouse.up();
      rows = await shown();
      const first = rows[0].row;
      const wanted = [...new Set(rows.map((r) => Math.floor(r.row / BLOCK) * BLOCK))];
      check(first > STUDIES / 3 && rowRequests.length <= wanted.length &&
          rowRequests.every((from) => wanted.includes(from)),
      `a drag to row ${first} fetched only there: ${JSON.stringify(rowRequests)}`);
      sameRows(rows, list('--from', String(first), '--rows', '10'), 'the rows where the drag stopped are right');
    }

    // Memory while the whole listing goes by, a screen at a time in steps.
    // A second pass shows whether the growth of the first is the caches
    // filling or something kept for every row read.
    const before = rss(child.pid);
    const passes = [];
    for (let pass = 0; pass < 2; ++pass) {
      for (let row = 0; row < STUDIES; row += 500) {
        await scrollTo(row);
        await shown();
      }
      await scrollTo(STUDIES);
      await shown();
      passes.push(rss(child.pid));
    }
    const after = passes[passes.length - 1];
    console.log(`# VmRSS of rizavazo-view: ${before} kB before scrolling the whole listing, ` +
        `${passes.join(' kB and ')} kB after each of two passes`);
    check(after - before < 64 * 1024, `the server grew by ${after - before} kB while scrolling`);
    await scrollTo(0);

    // Sorting: a click sorts by that column alone, Shift+click adds a key;
    // the header shows the busy state until the answer, then the new rows.
    const sortedBy = (column) => page.getAttribute(`#headRow [data-column="${column}"]`, 'aria-sort');
    let releaseSort;
    let sortSent;
    const sortForwarded = new Promise((resolve) => { sortSent = resolve; });
    await page.route('**/api/sort', async (route) => {
      await new Promise((resolve) => { releaseSort = resolve; });
      await route.continue();
      sortSent();
    });
    const oldFirst = (await shown())[0].guid;
    await page.click('#headRow [data-column="LastName"] .hlabel');
    const busy = await page.evaluate(() => ({
      grid: document.getElementById('grid').getAttribute('aria-busy'),
      header: document.getElementById('grid').classList.contains('busy'),
      first: document.querySelector('#rows .row').dataset.guid,
    }));
    check(busy.grid === 'true' && busy.header && busy.first === oldFirst,
        `a sort shows the busy state over the old rows before it is answered: ${JSON.stringify(busy)}`);
    while (!releaseSort) await new Promise((resolve) => setTimeout(resolve, 10));
    releaseSort();
    await sortForwarded;
    await page.unroute('**/api/sort');
    await page.waitForFunction(() => document.querySelector('#headRow [data-column="LastName"]').getAttribute('aria-sort') === 'ascending');
    sameRows(await shown(), list('--sort', 'LastName', '--rows', '10'), 'then the rows sorted by LastName');
    await page.click('#headRow [data-column="FirstName"] .hlabel', {modifiers: ['Shift']});
    await page.waitForFunction(() => document.querySelector('#headRow [data-column="FirstName"] .hsort').textContent === '▲2');
    sameRows(await shown(), list('--sort', 'LastName', '--sort', 'FirstName', '--rows', '10'),
        'Shift+click adds FirstName as the second key');
    check(await sortedBy('LastName') === 'ascending' && await sortedBy('FirstName') === 'ascending',
        'both headers say how they sort');
    // By keyboard: Tab from the grid reaches the headers; Enter and Space sort.
    await page.focus('#grid');
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => [document.activeElement.getAttribute('role'), document.activeElement.dataset.column]);
    check(focused[0] === 'columnheader' && focused[1] === 'LastName', `Tab from the grid reaches the headers: ${focused}`);
    await page.focus('#headRow [data-column="CreationTime"]');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#headRow [data-column="CreationTime"]').getAttribute('aria-sort') === 'ascending');
    check(await sortedBy('LastName') === 'none', 'a click without Shift sorts by that column alone');
    await page.keyboard.press(' ');
    await page.waitForFunction(() => document.querySelector('#headRow [data-column="CreationTime"]').getAttribute('aria-sort') === 'descending');
    sameRows(await shown(), list('--sort', 'CreationTime:desc', '--rows', '10'), 'Enter, then Space: descending');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#headRow [data-column="CreationTime"]').getAttribute('aria-sort') === 'none');
    sameRows(await shown(), list('--rows', '10'), 'a third time: unsorted');
    check(await page.isHidden('#clearSort'), 'nothing to clear');
    await page.click('#headRow [data-column="FirstName"] .hlabel');
    await page.click('#clearSort');
    await page.waitForFunction(() => document.querySelector('#headRow [data-column="FirstName"]').getAttribute('aria-sort') === 'none');
    check(true, 'the sort is cleared with its button');

    // Keyboard navigation of the rows.
    const current = () => page.evaluate(() => {
      const grid = document.getElementById('grid');
      const id = grid.getAttribute('aria-activedescendant');
      const row = id && document.getElementById(id);
      return row ? {row: Number(row.dataset.row), index: row.getAttribute('aria-rowindex'), guid: row.dataset.guid,
        first: Number(document.getElementById('rows').dataset.first)} : null;
    });
    const key = async (k, row) => {
      await page.keyboard.press(k);
      await page.waitForFunction((r) => {
        const id = document.getElementById('grid').getAttribute('aria-activedescendant');
        const el = id && document.getElementById(id);
        return el && Number(el.dataset.row) === r && el.dataset.guid;
      }, row);
      return current();
    };
    await page.focus('#grid');
    await scrollTo(0);
    await shown();
    const visible = await page.evaluate(() => {
      const g = document.getElementById('grid');
      return Math.floor((g.clientHeight - document.getElementById('headRow').offsetHeight) / Number(g.dataset.rowHeight));
    });
    let at = await key('ArrowDown', 0);
    check(at.index === '2', `ArrowDown makes the first row current (aria-rowindex ${at.index})`);
    await key('ArrowDown', 1);
    at = await key('ArrowDown', 2);
    at = await key('PageDown', 2 + visible - 1);
    check(at.row >= at.first && at.row < at.first + visible, `PageDown moves a screen: row ${at.row}`);
    await key('PageUp', 2);
    at = await key('Control+End', STUDIES - 1);
    sameRows([{cells: (await shown()).find((r) => r.row === STUDIES - 1).cells}],
        list('--from', String(STUDIES - 1), '--rows', '1'), 'Ctrl+End: the last row, in sight');
    at = await key('Home', 0);
    check(at.first === 0, 'Home: the first row');
    await key('End', STUDIES - 1);
    await key('Control+Home', 0);
    await key('ArrowDown', 1);
    await page.keyboard.press('Enter');
    const second = list('--columns', 'StudyGUID', '--from', '1', '--rows', '1').rows[0].StudyGUID;
    await page.waitForSelector(`#record[data-guid="${second}"] input[name="LastName"]`);
    check(true, 'Enter opens the record of the current row');

    // A filter by column: the value list of LastName, then a date range.
    await page.click('#headRow [data-column="LastName"] .hfilter');
    await page.waitForSelector('.filter-menu .value-list input[value="Müller"]');
    await page.check('.filter-menu .value-list input[value="Müller"]');
    await page.check('.filter-menu .value-list input[value="Schmidt"]');
    await page.screenshot({path: path.join(shots, 'filter.png')});
    await page.click('.filter-menu button.primary');
    const names = ['--filter', "LastName='Müller','Schmidt'"];
    let expected = list(...names, '--rows', '10');
    await waitCounts(expected.count, expected.total);
    sameRows(await shown(), expected, `the value list keeps ${expected.count} rows, those of rizavazo-list`);
    check(await page.inputValue('#filter') === "LastName='Müller','Schmidt'", 'the advanced view shows what the widgets built');
    await page.click('#headRow [data-column="CreationTime"] .hfilter');
    await page.selectOption('.filter-menu select[name="mode"]', 'between');
    await page.fill('.filter-menu input[name="from"]', '2015-01-01');
    await page.fill('.filter-menu input[name="to"]', '2020-12-31');
    await page.click('.filter-menu button.primary');
    const filter = [...names, '--filter', 'CreationTime@2015-01-01..2020-12-31'];
    expected = list(...filter, '--rows', '10');
    await waitCounts(expected.count, expected.total);
    sameRows(await shown(), expected, `with the date range ${expected.count} rows`);
    check(await page.textContent('#filterText') === `Filter: ${expected.filter}`, 'the filter is shown in words');
    check(await page.getAttribute('#headRow [data-column="CreationTime"] .hfilter', 'aria-label') ===
        'Filter Created (active)', 'the filtered columns say so');
    // The menu reads the lines back.
    await page.click('#headRow [data-column="CreationTime"] .hfilter');
    check(await page.inputValue('.filter-menu input[name="from"]') === '2015-01-01', 'the menu shows the range set');
    await page.keyboard.press('Escape');

    // The grammar behind the widgets reads back what it writes.
    const roundTrips = await page.evaluate(async () => {
      const f = await import('/filters.js');
      const cases = [
        ['LastName', 'text', false, ["LastName='O''Brien','a,b','NULL',NULL"]],
        ['LastName', 'text', false, ['LastName!=NULL', 'LastName~ab%c']],
        ['StudyGroup', 'integer', false, ['StudyGroup=1,3,5']],
        ['StudyGroup', 'integer', false, ['StudyGroup=2..4']],
        ['StudyGroup', 'integer', false, ['StudyGroup>=3']],
        ['CreationTime', 'date', false, ['CreationTime@last:30:day']],
        ['CreationTime', 'date', false, ['CreationTime@this:month']],
        ['CreationTime', 'date', false, ['CreationTime@..2020-12-31']],
        ['Medication', 'text', true, ['Medication~Valproate', 'Medication~50[%] dose']],
      ];
      const wrong = [];
      for (const [column, kind, multi, lines] of cases) {
        const {spec, used, other} = f.specOf(column, kind, lines, multi);
        const back = f.linesOf(column, kind, spec, multi);
        if (JSON.stringify(back) !== JSON.stringify(lines) || used.length !== lines.length || other.length)
          wrong.push({lines, back, other});
      }
      const kept = f.specOf('LastName', 'text', ['LastName!=a,b', 'first:CreationTime', 'City=x']);
      if (kept.other.join() !== 'LastName!=a,b' || kept.used.length) wrong.push(kept);
      return wrong;
    });
    check(roundTrips.length === 0, 'the widgets read back the lines they write', JSON.stringify(roundTrips));

    await page.click('#filterPanel summary');
    // The filter text in German: the whole page changes language.
    await page.selectOption('#language', 'de');
    const german = list(...filter, '--lang', 'de', '--rows', '0');
    await page.waitForFunction((t) => document.getElementById('filterText').textContent === t, `Filter: ${german.filter}`);
    check(await page.textContent('#headRow [data-column="LastName"] .hlabel') === 'Nachname' &&
        await page.getAttribute('html', 'lang') === 'de', `the page reads in German: ${german.filter}`);
    await page.selectOption('#language', 'en');
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    // A bad condition is refused with its reason and changes nothing.
    await page.fill('#filter', 'StudyGroup=abc');
    await page.click('#apply');
    const bad = await errorShown();
    check(bad.text.includes('cannot be used') && bad.detail.includes('StudyGroup'),
        `a bad filter is refused in words, with its reason: ${bad.text} / ${bad.detail}`);
    await waitCounts(expected.count, expected.total);
    check(await page.textContent('#filterText') === `Filter: ${expected.filter}`, 'a bad filter changes nothing');

    // No rows: the page says so and offers to clear the filter.
    await page.fill('#filter', 'LastName=Nosuchname');
    await page.click('#apply');
    await page.waitForSelector('#empty:not([hidden])');
    check(await page.textContent('#announce') === 'No rows match the filter.', 'the empty listing is announced');
    await page.click('#emptyClear');
    await waitCounts(STUDIES, STUDIES);
    check(await page.isHidden('#empty'), 'clearing the filter from the empty state lists every study');

    // The quick search: last name, first name or study name.
    await page.fill('#search', 'Rossi');
    expected = list('--filter', 'LastName~Rossi', '--filter', 'FirstName~Rossi', '--filter', 'StudyName~Rossi', '--any', '--rows', '10');
    await waitCounts(expected.count, expected.total);
    sameRows(await shown(), expected, `the search finds ${expected.count} studies`);
    await page.fill('#search', '');
    await waitCounts(STUDIES, STUDIES);

    // Columns: Medication shown, its values as values; a column moved and
    // widened is kept for the user, in a new session too.
    await page.click('#columnsPanel summary');
    await page.check('#columns input[value="Medication"]');
    await page.click('#applyColumns');
    await page.waitForSelector('#headRow [data-column="Medication"]');
    const withMedication = list('--columns', 'LastName,FirstName,BirthDate,CreationTime,StudyType,Diagnosis,Medication', '--rows', '20');
    sameRows(await shown(), withMedication, 'Medication shows its values, not its markup');
    await page.focus('#headRow [data-column="Diagnosis"]');
    await page.keyboard.press('Alt+ArrowLeft');
    await page.waitForFunction(() => document.querySelector('#headRow [role=columnheader]:nth-child(5)').dataset.column === 'Diagnosis');
    const handle = await page.$('#headRow [data-column="LastName"] .hresize');
    const hb = await handle.boundingBox();
    const widthBefore = await page.evaluate(() => document.querySelector('#headRow [data-column="LastName"]').offsetWidth);
    const saved = page.waitForResponse((r) => r.url().includes('/api/layout'));
    await page.mouse.move(hb.x + hb.width / 2, hb.y + hb.height / 2);
    await page.mouse.down();
    await page.mouse.move(hb.x + 40, hb.y + hb.height / 2, {steps: 4});
    await page.mouse.move(hb.x + 80, hb.y + hb.height / 2, {steps: 4});
    await page.mouse.up();
    await saved;
    const widthAfter = await page.evaluate(() => document.querySelector('#headRow [data-column="LastName"]').offsetWidth);
    {
      const again = await browser.newContext({viewport: {width: 1400, height: 800}});
      const other = await again.newPage();
      await other.goto(url);
      await other.waitForSelector('#headRow [data-column="Medication"]');
      const layout = await other.evaluate(() => ({
        order: [...document.querySelectorAll('#headRow [role=columnheader]')].map((c) => c.dataset.column),
        width: document.querySelector('#headRow [data-column="LastName"]').offsetWidth}));
      check(layout.order.join() === 'LastName,FirstName,BirthDate,CreationTime,Diagnosis,StudyType,Medication' &&
          Math.abs(layout.width - widthAfter) <= 1 && widthAfter >= widthBefore + 60,
      `the columns' order and widths are kept for the user: ${JSON.stringify(layout)}, ${widthBefore} -> ${widthAfter}`);
      await again.close();
    }

    // A narrow window: the side panel folds away behind its button, and
    // opens over the grid within the window.
    {
      const narrow = await browser.newContext({viewport: {width: 480, height: 800}});
      const small = await narrow.newPage();
      await small.goto(url);
      await small.waitForSelector('#headRow [role=columnheader]');
      const folded = await small.isHidden('#side') && await small.getAttribute('#panelToggle', 'aria-expanded') === 'false';
      await small.click('#panelToggle');
      const side = await small.evaluate(() => document.getElementById('side').getBoundingClientRect().toJSON());
      const opened = await small.getAttribute('#panelToggle', 'aria-expanded') === 'true';
      check(folded && opened && side.width > 0 && side.right <= 480,
          `the side panel folds away in a narrow window: ${folded}, then ${JSON.stringify(side)}`);
      await narrow.close();
    }

    // Find a study by its GUID: the page scrolls to its row; edit fields of
    // the record, custom fields among them.
    const target = 77777;
    // The study at that row of the page's own listing (an unsorted listing
    // has no order of its own: other columns may read it in another one).
    const wanted = await page.evaluate(async (t) =>
      (await (await fetch(`/api/rows?from=${t}&count=1`)).json()).rows[0].guid, target);
    await page.fill('#guid', wanted);
    await page.click('#find');
    await page.waitForSelector(`#rows .row.found[data-guid="${wanted}"]`);
    rows = await shown();
    check(rows.some((r) => r.row === target && r.guid === wanted), `found ${wanted} at row ${target}`);
    await page.waitForSelector(`#record[data-guid="${wanted}"] input[name="LastName"]`);
    const birth = await page.getAttribute('#record input[name="BirthDate"]', 'type');
    check(birth === 'date', `the date of birth is edited as a date: ${birth}`);
    await page.fill('#record input[name="LastName"]', 'Zzviewer');
    await page.fill('#record input[name="Diagnosis"]', 'Absence epilepsy');
    await page.fill('#record textarea[name="Medication"]', 'Ethosuximide\nValproate');
    await page.fill('#record input[name="Reviewer"]', '');
    await page.click('#record button[type="submit"]');
    await page.waitForFunction(() => /^Saved: /.test((document.getElementById('recordStatus') || {}).textContent));
    await page.click('#find');
    await page.waitForFunction((g) => {
      const row = document.querySelector(`#rows .row.found[data-guid="${g}"]`);
      return row && row.children[0].textContent === 'Zzviewer';
    }, wanted);
    const stored = list('--columns', 'LastName,Diagnosis,Medication,Reviewer', '--filter', `StudyGUID=${wanted}`).rows[0];
    check(stored.LastName === 'Zzviewer' && stored.Diagnosis === 'Absence epilepsy' && stored.Reviewer === null &&
        JSON.stringify(tagged(stored.Medication)) === '["Ethosuximide","Valproate"]',
    `the edited fields are in the listing and in the database: ${JSON.stringify(stored)}`);
    check(await page.inputValue('#record input[name="Reviewer"]') === '', 'an empty field reads empty');

    // No serious or critical accessibility violations, with a record open
    // and with a filter menu open.
    await page.evaluate(axeSource);
    const scan = async (what) => {
      const result = await page.evaluate(async () => {
        const r = await axe.run(document, {resultTypes: ['violations']});
        return r.violations.map((v) => ({id: v.id, impact: v.impact, nodes: v.nodes.length,
          target: v.nodes[0] && v.nodes[0].target.join(' ')}));
      });
      const serious = result.filter((v) => v.impact === 'serious' || v.impact === 'critical');
      check(serious.length === 0, `axe-core finds no serious or critical violation ${what}`, JSON.stringify(serious));
      if (result.length) console.log(`# axe-core, ${what}: ${JSON.stringify(result)}`);
    };
    await scan('in the page');
    await page.click('#headRow [data-column="Diagnosis"] .hfilter');
    await page.waitForSelector('.filter-menu .value-list input');
    await scan('with a filter menu open');
    await page.keyboard.press('Escape');

    // A screenshot in every language, of the same listing.
    await page.fill('#filter', 'LastName=Müller,Schmidt,Rossi,王,李\nCreationTime@2020-01-01..');
    await page.click('#apply');
    const shotList = list('--filter', 'LastName=Müller,Schmidt,Rossi,王,李', '--filter', 'CreationTime@2020-01-01..', '--rows', '0');
    await waitCounts(shotList.count, shotList.total);
    await shown();
    await page.click('#rows .row:nth-child(3)');
    await page.waitForSelector('#record input[name="LastName"]');
    for (const code of ['en', 'de', 'fr', 'it', 'es', 'ru', 'ja', 'zh']) {
      await page.selectOption('#language', code);
      await page.waitForFunction((c) => document.documentElement.lang === c &&
          document.getElementById('grid').getAttribute('aria-busy') === 'false', code);
      await shown();
      await page.waitForFunction(() => document.getElementById('counting').hidden);
      await page.screenshot({path: path.join(shots, `${code}.png`)});
    }
    console.log(`# screenshots: ${shots}`);
    await page.selectOption('#language', 'en');
    await page.waitForFunction(() => document.documentElement.lang === 'en');

    // A database that can no longer be read: the refresh says so in plain
    // words, with the technical reason behind the details.
    const garbage = Buffer.alloc(64 * 1024, 0x5a);
    for (const file of [db, `${db}-wal`, `${db}-shm`])
      if (fs.existsSync(file)) fs.writeFileSync(file, garbage);
    await page.click('#refresh');
    const broken = await errorShown();
    check(broken.text === 'The listing could not be refreshed. The database file is missing or damaged.' &&
        broken.detail.length > 0 && await page.getAttribute('#errorMore', 'open') === null,
    `a failed refresh is shown in words: ${broken.text} (details: ${broken.detail})`);
    check(pageErrors.length === 0, 'the page threw no error', pageErrors.join('\n'));
  } catch (e) {
    // What the page showed when it failed.
    if (page) {
      await page.screenshot({path: path.join(workDir, 'failure.png')}).catch(() => {});
      console.log(`# the page's message: ${await page.textContent('#error').catch(() => '?')}`);
      console.log(`# the page: ${JSON.stringify(await page.evaluate(() => ({
        counts: document.getElementById('counts').textContent,
        first: document.getElementById('rows').dataset.first,
        top: document.getElementById('grid').scrollTop,
        rows: [...document.querySelectorAll('#rows .row')].slice(0, 3).map((r) => [r.dataset.row, r.dataset.guid, r.className]),
      })).catch((e) => String(e)))}`);
    }
    throw e;
  } finally {
    await browser.close();
    child.kill('SIGTERM');
  }
}

main().then(() => {
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}, (e) => {
  console.log(`not ok - ${e.stack || e}`);
  console.log(`${passed} passed, ${failed + 1} failed`);
  process.exit(1);
});
