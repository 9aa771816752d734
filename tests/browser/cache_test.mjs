// Attaches an SSD cache and expands an array through the pages of a real zbnode in headless chromium.
//
//   node cache_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                       [--artifacts DIR]
//
// The test makes a private temporary folder and a simulated machine on a manual clock (a RAID 5
// "Data" of three 1000 GB disks, a free disk and two SSDs, SSD caches allowed), starts zbnode on a
// free loopback port and chromium (Debian's /usr/bin/chromium through playwright-core) with an
// empty profile, and walks through: log in, open the array page; open the expansion form of
// "Data" to RAID 5, add the free disk and create the destination; continue the transform with the
// array's OCE/ORLM action, advance the simulated clock past its end and see "Data" at the size of
// four disks; then press the SSD cache action of "Data", choose an SSD, attach a cache of "Maximum"
// and see the success message and the cache's removal action. A screenshot of every page goes to
// the artifacts folder. Only 127.0.0.1 is ever contacted. Exits 0 when every step passed.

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

const root = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), 'zbcache-'));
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

const serial = (i) => `ZBK0000${i + 1}`;
const disk = (i, ssd) => ({
  channel: i, model: ssd ? 'ZB-SD480S' : 'ZB-HD1000S', serial: serial(i), capacity_gb: ssd ? 480 : 1000, ssd,
});
const scenario = {
  clock: 'manual',
  drivers: [{
    name: 'nvliop',
    controllers: [{
      scsi_port: 0, model: 'ZephonBay 5805A', channels: 8,
      ssd_cache: { max_caches: 4, min_capacity_gb: 1, max_capacity_gb: 1000 },
      disks: [disk(0, false), disk(1, false), disk(2, false), disk(3, false), disk(4, true), disk(5, true)],
      arrays: [{ level: 'RAID 5', name: 'Data', members: [0, 1, 2] }],
    }],
  }],
};
const scenarioFile = path.join(root, 'cache.json');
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
  await page.screenshot({ path: path.join(args.artifacts, `cache-${name}.png`), fullPage: true });
}

const arrayCard = (page, name) => page.locator(`article[aria-label="Array ${name}"]`);

// The row of the disk with this serial number in the page's disk table.
const diskRow = (page, sn) => page.locator('table.zb-disks tbody tr', { hasText: sn });

// ----- the run -----

let context = null;
const outsideRequests = [];
const failedResponses = [];
const pageErrors = [];

async function openArrays(page) {
  await page.locator('nav[aria-label="Management"]').getByRole('link', { name: 'Arrays' }).click();
  await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
}

async function noErrors(page) {
  check(await page.locator('.zb-msg-error').count() === 0,
        `an error: ${await page.locator('.zb-msg-error').allInnerTexts()}`);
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

  let dataId = '';
  let sizeBefore = '';

  await step('log in and open the array page: Data of three disks', async () => {
    await page.goto(`${base}/`);
    await page.getByLabel('User name').fill(USER);
    await page.getByLabel('Password').fill(INITIAL_PASSWORD);
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.waitForURL(/\/global\.cgi\?userid=/);
    await openArrays(page);
    check(await arrayCard(page, 'Data').count() === 1, 'no array Data');
    sizeBefore = (await arrayCard(page, 'Data').locator('.zb-capacity').innerText()).trim();
    dataId = await arrayCard(page, 'Data').locator('input[name="devid"]').first().getAttribute('value');
    check(/^arr_[0-9a-f]+$/.test(dataId || ''), `no array id on the card: ${dataId}`);
    await shot(page, '01-arrays');
  });

  let sid = '';

  await step('the expansion form of Data to RAID 5 offers the free disk', async () => {
    sid = await page.locator('input[name="userid"]').first().getAttribute('value');
    await page.goto(`${base}/0/arrman.cgi?func=ShowTransform&devid=${dataId}&targettype=RAID%205&userid=${sid}`);
    await page.getByRole('heading', { level: 1, name: 'Array OCE/ORLM' }).waitFor();
    check(await page.locator('strong.zb-target-type').innerText() === 'RAID 5', 'the target is not RAID 5');
    check(await page.locator('tbody tr', { hasText: serial(3) }).count() === 1, 'the free disk is not offered');
    await shot(page, '02-transform-form');
  });

  await step('the destination over four disks is created', async () => {
    for (let i = 0; i < 4; i++) {
      await page.locator('tbody tr', { hasText: serial(i) }).locator('input[type="checkbox"]').check();
    }
    await page.getByRole('button', { name: 'Create the new array' }).click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    await noErrors(page);
    const body = await page.locator('body').innerText();
    check(body.includes('OCE/ORLM destination'), 'no success message');
    await shot(page, '03-transform-created');
  });

  await step('continued and past its end on the simulated clock, Data has grown', async () => {
    // A transform waiting for its start offers the OCE/ORLM action, which continues it.
    await arrayCard(page, 'Data').getByRole('button', { name: 'OCE/ORLM' }).click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    await noErrors(page);
    nvlsim('advance-clock', String(6 * 3600 * 1000));
    await openArrays(page);
    const sizeAfter = (await arrayCard(page, 'Data').locator('.zb-capacity').innerText()).trim();
    check(sizeBefore === '2.00 TB', `Data had ${sizeBefore}`);
    check(sizeAfter === '3.00 TB', `Data has ${sizeAfter} after its expansion onto a fourth disk`);
    await shot(page, '04-grown');
  });

  await step('the SSD cache page of Data offers the two SSDs', async () => {
    await arrayCard(page, 'Data').getByRole('button', { name: /cache/i }).first().click();
    await page.getByRole('heading', { level: 1, name: 'Array OCE/ORLM' }).waitFor();
    check(await page.locator('strong.zb-source').innerText() === 'Data', 'the page does not name Data');
    check(await page.locator('input[type="checkbox"][name^="check_"]').count() === 2, 'not two SSDs offered');
    check(await page.getByLabel('Capacity in MB, or Maximum').inputValue() === 'Maximum', 'capacity is not Maximum');
    await shot(page, '05-cache-form');
  });

  await step('a cache of "Maximum" on one SSD is attached and shown on the array', async () => {
    await page.locator('tbody tr', { hasText: serial(4) }).locator('input[type="checkbox"]').check();
    await page.getByRole('button', { name: 'Attach the cache' }).click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    await noErrors(page);
    const body = await page.locator('body').innerText();
    check(body.includes("Array 'Data' has added a cache successfully."), 'no success message');
    check(await arrayCard(page, 'Data').getByText('Remove cache').count() >= 1, 'no cache on Data');
    await shot(page, '06-cache-attached');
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
