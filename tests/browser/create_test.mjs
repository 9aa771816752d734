// Creates arrays through the create-array page of a real zbnode in headless chromium.
//
//   node create_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                        [--artifacts DIR]
//
// The test makes a private temporary folder and a simulated machine of six free disks on a manual
// clock, starts zbnode on a free loopback port and chromium (Debian's /usr/bin/chromium through
// playwright-core) with an empty profile, and walks through: log in, open the array page and follow
// "Create array"; fill a RAID 5 of three disks with the capacity "12a" and see "Invalid capacity
// value." with no array made; fill it again with "Maximum" and see the new array on the array page
// with the information message. A screenshot of every page goes to the artifacts folder. Only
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

const root = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), 'zbcreate-'));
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

const serial = (i) => `ZBC0000${i + 1}`;
const scenario = {
  clock: 'manual',
  drivers: [{
    name: 'nvliop',
    controllers: [{
      scsi_port: 0, model: 'ZephonBay 5805A', channels: 8,
      disks: [...Array(6).keys()].map((i) => ({
        channel: i, model: 'ZB-HD1000S', serial: serial(i), capacity_gb: 1000,
      })),
      arrays: [],
    }],
  }],
};
const scenarioFile = path.join(root, 'create.json');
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
  await page.screenshot({ path: path.join(args.artifacts, `create-${name}.png`), fullPage: true });
}

const arrayCard = (page, name) => page.locator(`article[aria-label="Array ${name}"]`);

// The row of the disk with this serial number in the page's disk table.
const diskRow = (page, sn) => page.locator('table.zb-disks tbody tr', { hasText: sn });

// ----- the run -----

let context = null;
const outsideRequests = [];
const failedResponses = [];
const pageErrors = [];

async function openCreatePage(page) {
  await page.locator('nav[aria-label="Management"]').getByRole('link', { name: 'Arrays' }).click();
  await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
  await page.locator('.zb-toolbar').getByRole('link', { name: 'Create array' }).click();
  await page.getByRole('heading', { level: 1, name: 'Create Array' }).waitFor();
}

// Fills the form: RAID 5 named `name` over the first three disks with `capacity`.
async function fillRaid5(page, name, capacity) {
  await page.getByLabel('RAID level').selectOption('RAID 5');
  await page.getByLabel('Name', { exact: true }).fill(name);
  await page.getByLabel('Capacity (MB)').fill(capacity);
  for (let i = 0; i < 3; i++) {
    await page.locator('tbody tr', { hasText: serial(i) }).locator('input[type="checkbox"]').check();
  }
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

  await step('log in and open the create page: six disks, the levels the controller offers', async () => {
    await page.goto(`${base}/`);
    await page.getByLabel('User name').fill(USER);
    await page.getByLabel('Password').fill(INITIAL_PASSWORD);
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.waitForURL(/\/global\.cgi\?userid=/);
    await openCreatePage(page);
    check(await page.locator('input[type="checkbox"][name^="check_"]').count() === 6, 'not six candidate disks');
    const levels = await page.getByLabel('RAID level').locator('option').allInnerTexts();
    check(levels.some((t) => t.startsWith('RAID 5 (up to ')), `no RAID 5 among ${levels.join(', ')}`);
    check(levels.some((t) => t.startsWith('RAID 5/0 (up to ')), 'six disks and no RAID 5/0');
    check(await page.getByLabel('Capacity (MB)').inputValue() === 'Maximum', 'capacity is not Maximum');
    await shot(page, '01-form');
  });

  await step('a capacity of "12a" is refused and nothing is created', async () => {
    await fillRaid5(page, 'Bad', '12a');
    await page.getByRole('button', { name: 'Create array' }).click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    const errors = await page.locator('.zb-msg-error').allInnerTexts();
    check(errors.some((t) => t.includes('Invalid capacity value.')), `errors: ${errors.join(' | ')}`);
    check(await arrayCard(page, 'Bad').count() === 0, 'an array Bad was made');
    await shot(page, '02-invalid-capacity');
  });

  await step('a RAID 5 of three disks with "Maximum" shows on the array page', async () => {
    await openCreatePage(page);
    await fillRaid5(page, 'Data', 'Maximum');
    await page.getByRole('button', { name: 'Create array' }).click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    check(await page.locator('.zb-msg-error').count() === 0,
          `an error: ${await page.locator('.zb-msg-error').allInnerTexts()}`);
    const body = await page.locator('body').innerText();
    check(body.includes("Array 'Data' has been created successfully"), 'no success message');
    check(await arrayCard(page, 'Data').count() === 1, 'no array Data');
    for (let i = 0; i < 3; i++) {
      check((await diskRow(page, serial(i)).locator('td.zb-disk-array').innerText()).trim() === 'Data',
            `disk ${serial(i)} is not in Data`);
    }
    await shot(page, '03-created');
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
