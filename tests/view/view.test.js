'use strict';
// The browser test of rizavazo-view: a headless Chromium drives the real
// page over a generated database of 100,000 studies, and every listing it
// shows is checked against rizavazo-list over the same database.
//
//   node view.test.js RIZAVAZO_LIST RIZAVAZO_VIEW WORK_DIR [SCREENSHOT.png]
//
// Exit status 77 (skipped) when Chromium or playwright-core is missing.

const fs = require('fs');
const path = require('path');
const {spawn, execFileSync} = require('child_process');

const CHROMIUM = '/usr/bin/chromium';
const SKIP = 77;
let chromium;
try {
  ({chromium} = require('playwright-core'));
} catch (e) {
  console.log('SKIP: playwright-core is not installed (npm ci --prefix tests/view)');
  process.exit(SKIP);
}
if (!fs.existsSync(CHROMIUM)) {
  console.log(`SKIP: no ${CHROMIUM}`);
  process.exit(SKIP);
}

const [listProgram, viewProgram, workDir, screenshot] = process.argv.slice(2);
if (!listProgram || !viewProgram || !workDir) {
  console.error('usage: node view.test.js RIZAVAZO_LIST RIZAVAZO_VIEW WORK_DIR [SCREENSHOT.png]');
  process.exit(2);
}
const STUDIES = 100000;
fs.rmSync(workDir, {recursive: true, force: true});
fs.mkdirSync(workDir, {recursive: true});
const db = path.join(workDir, 'view.db');
// Saved filters go to a store of the test's own.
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

// A row of rizavazo-list's JSON as the page writes its cells.
function cellsOf(row, columns) {
  return columns.map((c) => (row[c] === null || row[c] === undefined ? '' : String(row[c])));
}

function rss(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]);
}

function startViewer() {
  return new Promise((resolve, reject) => {
    const child = spawn(viewProgram, ['--db', db, '--port', '0'], {env, stdio: ['ignore', 'pipe', 'inherit']});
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
  const browser = await chromium.launch({executablePath: CHROMIUM, args: ['--no-sandbox', '--headless=new']});
  let page = null;
  try {
    page = await browser.newPage({viewport: {width: 1400, height: 800}});
    page.setDefaultTimeout(30000);
    await page.goto(url);

    // The rows shown: their numbers and cell texts, once none is loading.
    const shown = async () => {
      await page.waitForFunction(() => {
        const rows = document.getElementById('rows');
        return rows.dataset.ready === '1' && rows.children.length > 0;
      });
      return page.evaluate(() => [...document.querySelectorAll('#rows .row')].map((r) => ({
        row: Number(r.dataset.row), guid: r.dataset.guid, cells: [...r.children].map((c) => c.textContent)})));
    };
    const waitCounts = (text) => page.waitForFunction((t) => document.getElementById('counts').textContent === t, text);
    const scrollTo = async (row) => {
      await page.evaluate((r) => { document.getElementById('viewport').scrollTop = r * 24; }, row);
      await page.waitForFunction((r) => Number(document.getElementById('rows').dataset.first) === r ||
          document.getElementById('viewport').scrollTop + document.getElementById('viewport').clientHeight >=
          document.getElementById('viewport').scrollHeight - 1, row);
    };
    const sameRows = (rows, expected, what) => {
      const want = expected.rows.map((r) => cellsOf(r, expected.columns));
      const got = rows.map((r) => r.cells);
      check(want.length > 0 && JSON.stringify(got.slice(0, want.length)) === JSON.stringify(want), what,
          `shown ${JSON.stringify(got.slice(0, 3))}\n  expected ${JSON.stringify(want.slice(0, 3))}`);
    };

    // The URL carried the token: the browser was sent on without it, with a
    // session cookie.
    check(new URL(url).searchParams.get('token') && !new URL(page.url()).searchParams.has('token'),
        `the token is traded for a cookie: ${page.url()}`);
    // A browser without the token gets the page, and no data.
    {
      const other = await browser.newContext();
      const stranger = await other.newPage();
      const origin = new URL(url).origin;
      await stranger.goto(`${origin}/`);
      await stranger.waitForSelector('#error:not([hidden])');
      const refused = await stranger.textContent('#error');
      const api = await stranger.evaluate(async () => (await fetch('/api/rows?from=0&count=1')).status);
      check(refused.includes('no session') && api === 403, `a browser without the token is refused: ${refused}`);
      await other.close();
    }

    // Counts and the first rows.
    const top = list('--rows', '10');
    await waitCounts(`${top.count} of ${top.total}`);
    check(top.count === STUDIES, `the counts read ${top.count} of ${top.total}`);
    sameRows(await shown(), top, 'the first rows are those of rizavazo-list');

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

    // Two header clicks: the later one is the primary sort key.
    await page.click('#head div[data-column="LastName"]');
    await page.waitForFunction(() => document.querySelector('#head div[data-column="LastName"]').textContent.includes('▲'));
    await page.click('#head div[data-column="FirstName"]');
    await page.waitForFunction(() => document.querySelector('#head div[data-column="FirstName"]').textContent.includes('▲1'));
    await scrollTo(0);
    sameRows(await shown(), list('--sort', 'FirstName', '--sort', 'LastName', '--rows', '10'),
        'sorted by FirstName, then LastName');
    await page.click('#head div[data-column="FirstName"]');
    await page.waitForFunction(() => document.querySelector('#head div[data-column="FirstName"]').textContent.includes('▼1'));
    await scrollTo(0);
    sameRows(await shown(), list('--sort', 'FirstName:desc', '--sort', 'LastName', '--rows', '10'),
        'a second click turns the primary key round');
    const sort = ['--sort', 'FirstName:desc', '--sort', 'LastName'];

    // A filter, its text in two languages, and clearing it.
    const filter = ['--filter', 'LastName~mü', '--filter', 'CreationTime@2015-01-01..2020-12-31'];
    await page.fill('#filter', 'LastName~mü\nCreationTime@2015-01-01..2020-12-31');
    await page.click('#apply');
    const filtered = list(...filter, ...sort, '--rows', '10');
    await waitCounts(`${filtered.count} of ${filtered.total}`);
    sameRows(await shown(), filtered, `the filter keeps ${filtered.count} rows, those of rizavazo-list`);
    check(await page.textContent('#filterText') === `Filter: ${filtered.filter}`, 'the filter is shown in words');
    await page.selectOption('#language', 'de');
    const german = list(...filter, '--lang', 'de', '--rows', '0');
    await page.waitForFunction((t) => document.getElementById('filterText').textContent === t, `Filter: ${german.filter}`);
    check(true, `the filter reads in German: ${german.filter}`);
    await page.selectOption('#language', 'en');
    await page.fill('#filter', 'StudyGroup=abc');
    await page.click('#apply');
    await page.waitForSelector('#error:not([hidden])');
    check((await page.textContent('#error')).includes('StudyGroup'), 'a bad filter is refused with its reason');
    await waitCounts(`${filtered.count} of ${filtered.total}`);
    check(await page.textContent('#filterText') === `Filter: ${filtered.filter}`, 'a bad filter changes nothing');
    await page.click('#clear');
    await waitCounts(`${STUDIES} of ${STUDIES}`);
    check(true, 'clearing the filter lists every study again');

    // Find a study by its GUID: the page scrolls to its row.
    const target = 77777;
    const wanted = list(...sort, '--columns', 'StudyGUID', '--from', String(target), '--rows', '1').rows[0].StudyGUID;
    await page.fill('#guid', wanted);
    await page.click('#find');
    await page.waitForSelector(`#rows .row.found[data-guid="${wanted}"]`);
    rows = await shown();
    check(rows.some((r) => r.row === target && r.guid === wanted), `found ${wanted} at row ${target}`);

    // Edit a field in the record panel; the listing shows it after the refresh.
    await page.waitForSelector(`#record[data-guid="${wanted}"] input[name="LastName"]`);
    await page.fill('#record input[name="LastName"]', 'Zzviewer');
    await page.click('#record button[type="submit"]');
    await page.waitForFunction(() => (document.getElementById('recordStatus') || {}).textContent === 'saved LastName');
    await page.click('#find');
    await page.waitForFunction((g) => {
      const row = document.querySelector(`#rows .row.found[data-guid="${g}"]`);
      return row && row.children[0].textContent === 'Zzviewer';
    }, wanted);
    const record = execFileSync(listProgram, ['--db', db, '--record', wanted], {env, encoding: 'utf8'});
    check(/LastName\s+Zzviewer/.test(record), 'the edited LastName is in the listing and in the database');

    if (screenshot) {
      await page.fill('#filter', 'LastName=Müller,Schmidt,Rossi\nCreationTime@2020-01-01..');
      await page.click('#apply');
      await page.waitForFunction(() => document.getElementById('filterText').textContent.includes('Rossi') &&
          document.getElementById('counts').textContent.includes(' of '));
      await scrollTo(0);
      await shown();
      await page.click('#rows .row:nth-child(3)');
      await page.waitForSelector('#record input[name="LastName"]');
      await page.screenshot({path: screenshot});
      console.log(`# screenshot: ${screenshot}`);
    }

    // A database that can no longer be read: the refresh says so.
    const garbage = Buffer.alloc(64 * 1024, 0x5a);
    for (const file of [db, `${db}-wal`, `${db}-shm`])
      if (fs.existsSync(file)) fs.writeFileSync(file, garbage);
    await page.click('#refresh');
    await page.waitForSelector('#error:not([hidden])');
    const message = await page.textContent('#error');
    check(message.includes('could not be refreshed'), `a failed refresh is shown: ${message}`);
  } catch (e) {
    // What the page showed when it failed.
    if (page) {
      await page.screenshot({path: path.join(workDir, 'failure.png')}).catch(() => {});
      console.log(`# the page's message: ${await page.textContent('#error').catch(() => '?')}`);
      console.log(`# the page: ${JSON.stringify(await page.evaluate(() => ({
        found: view.found, first: document.getElementById('rows').dataset.first,
        top: document.getElementById('viewport').scrollTop,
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
