// Drives the event, task and disk health pages of a real zbnode in headless chromium.
//
//   node events_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                        [--artifacts DIR]
//
// A private temporary folder and a simulated machine of four disks with a RAID 1 "Data"; zbnode on
// a free loopback port and chromium with an empty profile. Steps: log in; add a weekly verify on
// the task page and delete it again; open the array page from the navigation (a link, so the page
// poll may draw it again), fail a member disk with nvlsim and see the page show it without a
// reload; the event page lists the failure and pages to older events; lower the temperature threshold
// on the disk health page and see the hot mark. Screenshots go to the artifacts folder. Only
// 127.0.0.1 is ever contacted. Exits 0 when every step passed.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));

function parseArgs(argv) {
  const args = { artifacts: path.join(here, 'artifacts'), source: path.resolve(here, '..', '..') };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    if (!['zbnode', 'nvlsim', 'source', 'artifacts'].includes(key) || i + 1 >= argv.length) {
      throw new Error(`unknown or incomplete argument ${argv[i]}`);
    }
    args[key] = argv[i + 1];
  }
  if (!args.zbnode || !args.nvlsim) throw new Error('--zbnode and --nvlsim are required');
  return args;
}

const args = parseArgs(process.argv.slice(2));
const CHROMIUM = '/usr/bin/chromium';
const USER = 'RAID';
const INITIAL_PASSWORD = 'nvl';
const STEP_TIMEOUT_MS = 20000;
const START_TIMEOUT_MS = 30000;
const STOP_TIMEOUT_MS = 10000;

// ----- a private folder tree and the simulated machine -----

const root = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), 'zbevents-'));
const dirs = {
  program: path.join(root, 'program'),
  system: path.join(root, 'system'),
  run: path.join(root, 'run'),
  state: path.join(root, 'state'),
  tmp: path.join(root, 'tmp'),
  profile: path.join(root, 'profile'),
};
for (const d of Object.values(dirs)) fs.mkdirSync(d, { mode: 0o700 });
fs.symlinkSync(path.join(args.source, 'webguiroot'), path.join(dirs.program, 'webguiroot'));
process.env.TMPDIR = dirs.tmp;
fs.mkdirSync(args.artifacts, { recursive: true });

const scenario = {
  clock: 'manual',
  drivers: [{
    name: 'nvliop',
    controllers: [{
      scsi_port: 0, model: 'ZephonBay 5805A', channels: 4,
      disks: [...Array(4).keys()].map((i) => ({
        channel: i, model: 'ZB-HD1000S', serial: `ZBE0000${i + 1}`, capacity_gb: 1000,
      })),
      arrays: [{ name: 'Data', level: 'RAID 1', members: [0, 1] }],
    }],
  }],
};
const scenarioFile = path.join(root, 'events.json');
fs.writeFileSync(scenarioFile, JSON.stringify(scenario));

const serverEnv = {
  ...process.env,
  NVLZB_PROGRAM_DIR: dirs.program,
  NVLZB_SYSTEM_DIR: dirs.system,
  NVLZB_RUN_DIR: dirs.run,
  NVLIO_STATE_DIR: dirs.state,
  NVLIO_SCENARIO: scenarioFile,
  TMPDIR: dirs.tmp,
};

// ----- helpers -----

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

function probe(port) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/', timeout: 2000 }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', reject);
  });
}

let serverOutput = '';
let server = null;
let serverExit = null;

async function startServer(port, eventPort) {
  server = spawn(args.zbnode, ['0', 'new', String(port), String(eventPort), '0', 'nvliop'], {
    cwd: dirs.program,
    env: serverEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  server.stdout.on('data', (d) => { serverOutput += d; });
  server.stderr.on('data', (d) => { serverOutput += d; });
  server.on('exit', (code, signal) => { serverExit = { code, signal }; });
  server.on('error', (e) => { serverExit = { error: e.message }; });
  const deadline = Date.now() + START_TIMEOUT_MS;
  for (;;) {
    if (serverExit) throw new Error(`zbnode ended at start (${JSON.stringify(serverExit)})`);
    try {
      await probe(port);
      return;
    } catch {
      if (Date.now() > deadline) throw new Error('zbnode does not answer on its port');
      await sleep(100);
    }
  }
}

async function stopServer() {
  if (!server || serverExit) return;
  server.kill('SIGTERM');
  const deadline = Date.now() + STOP_TIMEOUT_MS;
  while (!serverExit && Date.now() < deadline) await sleep(50);
  if (!serverExit) {
    server.kill('SIGKILL');
    while (!serverExit) await sleep(50);
    throw new Error('zbnode did not stop on SIGTERM');
  }
  if (serverExit.code !== 0) throw new Error(`zbnode stopped with ${JSON.stringify(serverExit)}`);
}

function nvlsim(...words) {
  const r = spawnSync(args.nvlsim, words, { env: serverEnv, encoding: 'utf8', timeout: 20000 });
  if (r.status !== 0) throw new Error(`nvlsim ${words.join(' ')}: ${r.status} ${r.stderr}`);
  return r.stdout;
}

const results = [];
let broken = false;

async function step(name, fn) {
  if (broken) {
    results.push({ name, state: 'not run' });
    console.log(`not run - ${name}`);
    return;
  }
  try {
    await fn();
    results.push({ name, state: 'passed' });
    console.log(`ok - ${name}`);
  } catch (e) {
    results.push({ name, state: 'failed' });
    console.log(`FAILED - ${name}\n    ${String(e && e.stack || e).split('\n').join('\n    ')}`);
    broken = true;  // every step builds on the ones before it
  }
}

function check(cond, what) {
  if (!cond) throw new Error(what);
}

async function shot(page, name) {
  check(await page.evaluate(() => document.contentType) === 'text/html', 'the page is not rendered HTML');
  await page.screenshot({ path: path.join(args.artifacts, `events-${name}.png`), fullPage: true });
}

let context = null;
const outsideRequests = [];
const failedResponses = [];
const pageErrors = [];

async function nav(page, label, title) {
  await page.locator('nav[aria-label="Management"]').getByRole('link', { name: label }).click();
  await page.getByRole('heading', { level: 1, name: title }).waitFor();
}

async function main() {
  const port = await freePort();
  let eventPort = await freePort();
  while (eventPort === port) eventPort = await freePort();
  const base = `http://127.0.0.1:${port}`;

  await step('zbnode starts on the simulated machine', async () => {
    nvlsim('reset');
    await startServer(port, eventPort);
  });

  await step('chromium starts with an empty profile', async () => {
    context = await chromium.launchPersistentContext(dirs.profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      viewport: { width: 1200, height: 900 },
      env: { ...process.env, TMPDIR: dirs.tmp, HOME: root },
    });
    context.setDefaultTimeout(STEP_TIMEOUT_MS);
    await context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.hostname === '127.0.0.1' && url.port === String(port)) return route.continue();
      if (url.protocol === 'data:' || url.protocol === 'about:') return route.continue();
      outsideRequests.push(route.request().url());
      return route.abort();
    });
    context.on('response', (r) => { if (r.status() >= 400) failedResponses.push(`${r.status()} ${r.url()}`); });
  });

  const page = context ? (context.pages()[0] || await context.newPage()) : null;
  if (page) page.on('pageerror', (e) => pageErrors.push(String(e)));

  await step('log in and open the array page from the navigation', async () => {
    await page.goto(`${base}/`);
    await page.getByLabel('User name').fill(USER);
    await page.getByLabel('Password').fill(INITIAL_PASSWORD);
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.waitForURL(/\/global\.cgi\?userid=/);
    await nav(page, 'Arrays', 'Array Management');
    check(await page.locator('script:not([src])').count() === 0, 'the page carries an inline script');
    check(await page.locator('script[src="/zbpoll.js"]').count() === 1, 'the page does not load the poll script');
    await shot(page, 'arrays-before');
  });

  await step('add a weekly verify and delete it again', async () => {
    await nav(page, 'Tasks', 'Task Management');
    const form = page.locator('form', { has: page.locator('input[name="tasktype"][value="verify"]') });
    await form.locator('input[name="taskname"]').fill('Weekly check');
    await form.locator('input[name="occurstype"][value="recurring"]').check();
    await form.locator('input[name="every"]').fill('1');
    await form.locator('select[name="everytype"]').selectOption('Week(s)');
    await form.locator('select[name="weekday"]').selectOption('Friday');
    await form.locator('input[name="every_hour"]').fill('3');
    await Promise.all([page.waitForNavigation(), form.getByRole('button', { name: 'Add verify task' }).click()]);
    const row = page.locator('tbody tr', { hasText: 'Weekly check' });
    check(await row.count() === 1, 'the task is not listed');
    const text = await row.innerText();
    check(/every week on Friday at 3:0:0/.test(text), `row: ${JSON.stringify(text)}`);
    check(await page.locator('.zb-msg-error').count() === 0, 'adding shows an error');
    await shot(page, 'task-added');
    await row.locator('input[type="checkbox"]').check();
    await page.locator('summary', { hasText: 'Delete the selected tasks' }).click();
    await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Delete tasks' }).click()]);
    check(await page.getByText('No tasks are scheduled.').count() === 1, 'the task is still listed');
  });

  await step('a failed disk shows on the open array page without a reload', async () => {
    await nav(page, 'Arrays', 'Array Management');
    const before = await page.locator('#main').innerText();
    check(!/Critical/.test(before), 'the array is critical before the failure');
    await page.evaluate(() => { window.zbNoReload = true; });
    nvlsim('fail-disk', 'ZBE00002');
    await page.waitForFunction(() => /Critical/.test(document.getElementById('main').innerText),
                               null, { timeout: 20000 });
    check(await page.evaluate(() => window.zbNoReload === true), 'the page was loaded again');
    await shot(page, 'arrays-after');
  });

  await step('the event page lists the failure first and pages to older events', async () => {
    await nav(page, 'Events', 'Event Management');
    const first = await page.locator('table.zb-ev-table tbody tr').first().innerText();
    check(/fail/i.test(first), `first event: ${JSON.stringify(first)}`);
    check(await page.locator('tr.zb-ev-E, tr.zb-ev-W').count() >= 1, 'no warning or error row');
    await shot(page, 'events');
    const older = page.getByRole('link', { name: 'Older events' });
    if (await older.count() > 0) {
      await older.click();
      await page.getByRole('heading', { level: 2, name: /page 2/ }).waitFor();
      await page.getByRole('link', { name: 'Newer events' }).click();
      await page.getByRole('heading', { level: 2, name: /page 1/ }).waitFor();
    }
  });

  await step('a lower threshold marks the disks hot', async () => {
    await nav(page, 'Disk Health', 'DQM Management');
    check(await page.locator('.zb-dqm-critical').count() === 0, 'a disk is critical at the default threshold');
    await page.getByLabel('Warn above (°F)').fill('50');
    await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Set threshold' }).click()]);
    await page.getByRole('heading', { level: 1, name: 'DQM Management' }).waitFor();
    check(await page.locator('.zb-dqm-critical').count() >= 1, 'no disk is marked hot');
    check(await page.getByText('too hot').count() >= 1, 'the hot mark is not written');
    await shot(page, 'dqm-hot');
    await page.getByLabel('Warn above (°F)').fill('140');
    await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Set threshold' }).click()]);
  });

  await step('nothing outside the server was requested and nothing failed to load', async () => {
    check(outsideRequests.length === 0, `requests outside the server: ${outsideRequests.join(', ')}`);
    check(failedResponses.length === 0, `failed responses: ${failedResponses.join(', ')}`);
    check(pageErrors.length === 0, `page errors: ${pageErrors.join(', ')}`);
  });
}

let exitCode = 0;
try {
  await main();
} catch (e) {
  console.log(`FAILED - ${e && e.stack || e}`);
  exitCode = 1;
} finally {
  if (context) await context.close().catch(() => {});
  try {
    await stopServer();
  } catch (e) {
    console.log(`FAILED - zbnode stops cleanly\n    ${e.message}`);
    exitCode = 1;
  }
  if (results.some((r) => r.state !== 'passed')) exitCode = 1;
  if (exitCode !== 0 && serverOutput) {
    console.log('--- zbnode output ---');
    console.log(serverOutput.slice(-4000));
  }
  if (process.env.ZB_KEEP_TEST_DIRS === '1') {
    console.log(`kept ${root}`);
  } else {
    fs.rmSync(root, { recursive: true, force: true });
  }
  const passed = results.filter((r) => r.state === 'passed').length;
  console.log(`screenshots in ${args.artifacts}`);
  console.log(`${passed} passed, ${results.length - passed} failed`);
  process.exit(exitCode);
}
