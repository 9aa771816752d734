// Drives the device management of a real zbnode in headless chromium, as an administrator would.
//
//   node devices_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                         [--artifacts DIR]
//
// A private temporary folder and a simulated machine of six disks (a RAID 1 "Data", an
// uninitialised disk and a failed disk) on a manual clock; zbnode on a free loopback port and
// chromium with an empty profile. Steps: turn a disk's locate light on from the array page and see
// it in nvlsim; initialise the uninitialised disk after the page asked; start a surface check of a
// disk, see it on the page and stop it; enable staggered spin-up for a disk; see the failed disk
// marked at its port in the port picture. A screenshot of every page goes to the artifacts folder.
// Only 127.0.0.1 is ever contacted. Exits 0 when every step passed.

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

const root = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), 'zbdevices-'));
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

const serial = (i) => `ZBD0000${i + 1}`;
const scenario = {
  clock: 'manual',
  drivers: [{
    name: 'nvliop',
    controllers: [{
      scsi_port: 0, model: 'ZephonBay 5805A', channels: 8,
      disks: [...Array(6).keys()].map((i) => ({
        channel: i, model: 'ZB-HD1000S', serial: serial(i), capacity_gb: 1000,
        uninitialized: i === 2, failed: i === 4,
      })),
      arrays: [{ name: 'Data', level: 'RAID 1', members: [0, 1] }],
    }],
  }],
};
const scenarioFile = path.join(root, 'devices.json');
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
  await page.screenshot({ path: path.join(args.artifacts, `devices-${name}.png`), fullPage: true });
}

// The row of the disk with this serial number in the page's disk table.
const diskRow = (page, sn) => page.locator('table.zb-disks tbody tr', { hasText: sn });

async function refresh(page) {
  await page.locator('.zb-toolbar').getByRole('link', { name: 'Refresh' }).click();
  await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
}

// The nvlsim show line of a disk.
function diskLine(sn) {
  return nvlsim('show').split('\n').find((l) => l.includes(sn)) || '';
}

async function arrayPage(page) {
  await page.locator('nav[aria-label="Management"]').getByRole('link', { name: 'Arrays' }).click();
  await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
}

// Opens the disk's actions and presses the named button; the array page comes back.
async function diskAction(page, sn, name) {
  const row = diskRow(page, sn);
  await row.locator('summary', { hasText: 'Actions' }).click();
  await row.getByRole('button', { name, exact: true }).click();
  await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
  check(await page.locator('.zb-msg-error').count() === 0,
        `an error: ${await page.locator('.zb-msg-error').allInnerTexts()}`);
}

// ----- the run -----

let context = null;
const outsideRequests = [];
const failedResponses = [];
const pageErrors = [];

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

  await step('log in and open the array page', async () => {
    await page.goto(`${base}/`);
    await page.getByLabel('User name').fill(USER);
    await page.getByLabel('Password').fill(INITIAL_PASSWORD);
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.waitForURL(/\/global\.cgi\?userid=/);
    await arrayPage(page);
    check(await diskRow(page, serial(5)).count() === 1, 'no row of the free disk');
  });

  await step('the locate light of a disk goes on and off from the page', async () => {
    check(!diskLine(serial(5)).includes('locate-led'), 'the light is on before');
    await diskAction(page, serial(5), 'Locate light on');
    check(diskLine(serial(5)).includes('locate-led'), `the light is not on: ${diskLine(serial(5))}`);
    await shot(page, '01-locate-on');
    await diskAction(page, serial(5), 'Locate light off');
    check(!diskLine(serial(5)).includes('locate-led'), 'the light stayed on');
  });

  await step('the uninitialised disk is initialised after the page asked', async () => {
    check(diskLine(serial(2)).includes('uninitialized'), 'the disk is not uninitialised');
    await page.getByRole('link', { name: 'Initialize disks' }).click();
    await page.getByRole('heading', { level: 1, name: 'Initialize Devices' }).waitFor();
    const row = page.locator('table.zb-table tbody tr', { hasText: serial(2) });
    await row.locator('input[type="checkbox"]').check();
    const go = page.getByRole('button', { name: 'Initialize the selected disks' });
    check(!(await go.isVisible()), 'the button shows before the question');
    await page.locator('summary', { hasText: 'Initialize' }).click();
    await shot(page, '02-initialise');
    await go.click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    check(await page.locator('.zb-msg-error').count() === 0,
          `an error: ${await page.locator('.zb-msg-error').allInnerTexts()}`);
    check(!diskLine(serial(2)).includes('uninitialized'), `still uninitialised: ${diskLine(serial(2))}`);
    check((await diskRow(page, serial(2)).locator('.zb-disk-state').innerText()).trim() === 'Free',
          'the disk is not free on the page');
  });

  await step('a surface check starts, shows on the page and stops', async () => {
    await diskAction(page, serial(5), 'Start surface check');
    const state = (await diskRow(page, serial(5)).locator('.zb-checking').innerText()).trim();
    check(state.startsWith('Surface check'), `no check shown: ${state}`);
    await shot(page, '03-checking');
    await diskAction(page, serial(5), 'Stop surface check');
    check(await diskRow(page, serial(5)).locator('.zb-checking').count() === 0, 'the check still shows');
    await diskRow(page, serial(5)).locator('summary', { hasText: 'Actions' }).click();
    check(await diskRow(page, serial(5)).getByRole('button', { name: 'Start surface check', exact: true }).count() === 1,
          'the check cannot be started again');
  });

  await step('staggered spin-up is enabled for a disk', async () => {
    await page.getByRole('link', { name: 'Staggered spin-up' }).click();
    await page.getByRole('heading', { level: 1, name: 'Stagger Management' }).waitFor();
    const row = page.locator('table.zb-table tbody tr', { hasText: serial(5) });
    await row.locator('input[type="checkbox"]').check();
    await page.getByRole('button', { name: 'Enable staggered spin-up' }).click();
    await page.getByRole('heading', { level: 1, name: 'Stagger Management' }).waitFor();
    check(await page.locator('.zb-msg-error').count() === 0,
          `an error: ${await page.locator('.zb-msg-error').allInnerTexts()}`);
    const text = (await page.locator('table.zb-table tbody tr', { hasText: serial(5) }).innerText());
    check(text.includes('Enabled'), `not enabled: ${text}`);
    await shot(page, '04-stagger');
  });

  await step('the port picture marks the failed disk at its port', async () => {
    await arrayPage(page);
    await page.getByRole('link', { name: 'Port picture' }).click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    const port2 = page.locator('li[aria-label="Port 2"] .zb-slot').first();
    check((await port2.innerText()).trim() === '0: Failed disk', `port 2: ${await port2.innerText()}`);
    const colour = await port2.evaluate((e) => getComputedStyle(e).backgroundColor);
    check(colour === 'rgb(180, 35, 24)', `the failed disk does not stand out (${colour})`);
    const port1 = page.locator('li[aria-label="Port 1"] .zb-slot');
    check((await port1.allInnerTexts()).map((t) => t.trim()).join('|') === '0: Disk|1: Disk|2: Disk|3: Disk',
          `port 1: ${await port1.allInnerTexts()}`);
    await shot(page, '05-ports');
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
