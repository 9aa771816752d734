// Drives the array pages of a real zbnode in headless chromium, as an administrator would.
//
//   node arrays_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                        [--artifacts DIR]
//
// The test makes a private temporary folder (program folder with a link to the web root, system,
// run, state and temporary folders) and a simulated machine of eight disks with a RAID 5 "Data"
// and a RAID 1 "Scratch" on a manual clock, starts zbnode on a free loopback port and chromium
// (Debian's /usr/bin/chromium through playwright-core) with an empty profile, and walks through:
// log in, open the array page and see the eight disks; fail a member of "Data" with nvlsim,
// refresh and see the critical array and the failed disk; put a free disk into the spare pool,
// which the controller takes for the rebuild; advance the simulated clock and see the rebuild
// finish; rename "Scratch" and delete it through the page's forms (the delete asks first). A
// screenshot of every page goes to the artifacts folder. Only 127.0.0.1 is ever contacted.
// Exits 0 when every step passed.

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
const REBUILD_SECONDS = 600;

// ----- a private folder tree and the simulated machine -----

const root = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), 'zbarrays-'));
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

const serial = (i) => `ZBA0000${i + 1}`;
const scenario = {
  clock: 'manual',
  rates: { rebuild_s: REBUILD_SECONDS },
  drivers: [{
    name: 'nvliop',
    controllers: [{
      scsi_port: 0, model: 'ZephonBay 5805A', channels: 8,
      disks: [...Array(8).keys()].map((i) => ({
        channel: i, model: 'ZB-HD1000S', serial: serial(i), capacity_gb: 1000,
      })),
      arrays: [
        { name: 'Data', level: 'RAID 5', members: [0, 1, 2] },
        { name: 'Scratch', level: 'RAID 1', members: [3, 4] },
      ],
    }],
  }],
};
const scenarioFile = path.join(root, 'arrays.json');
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
  await page.screenshot({ path: path.join(args.artifacts, `arrays-${name}.png`), fullPage: true });
}

const arrayCard = (page, name) => page.locator(`article[aria-label="Array ${name}"]`);

async function arrayState(page, name) {
  return (await arrayCard(page, name).locator('.zb-state').innerText()).trim();
}

// The row of the disk with this serial number in the page's disk table.
const diskRow = (page, sn) => page.locator('table.zb-disks tbody tr', { hasText: sn });

async function refresh(page) {
  await page.locator('.zb-toolbar').getByRole('link', { name: 'Refresh' }).click();
  await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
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

  await step('log in and open the array page: eight disks, two healthy arrays', async () => {
    await page.goto(`${base}/`);
    await page.getByLabel('User name').fill(USER);
    await page.getByLabel('Password').fill(INITIAL_PASSWORD);
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.waitForURL(/\/global\.cgi\?userid=/);
    await page.locator('nav[aria-label="Management"]').getByRole('link', { name: 'Arrays' }).click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    check((await page.locator('#zb-disks-heading').innerText()).trim() === 'Disks (8)', 'not eight disks');
    check(await page.locator('table.zb-disks tbody tr').count() === 8, 'the disk table has not eight rows');
    for (let i = 0; i < 8; i++) check(await diskRow(page, serial(i)).count() === 1, `no row of ${serial(i)}`);
    check(await arrayState(page, 'Data') === 'Normal', `Data is ${await arrayState(page, 'Data')}`);
    check(await arrayState(page, 'Scratch') === 'Normal', 'Scratch is not normal');
    check((await diskRow(page, serial(6)).locator('.zb-disk-state').innerText()).trim() === 'Free', 'disk 7 not free');
    // Actions that change something are posted forms; the page has no link that would do it.
    const hrefs = await page.locator('a').evaluateAll((as) => as.map((a) => a.getAttribute('href') || ''));
    for (const href of hrefs) {
      check(!/func=(Delete|UnplugArray|Rename|Verify|Rebuild|Stop|Initialize|DelCC)/.test(href),
            `a link changes something: ${href}`);
    }
    await shot(page, '01-healthy');
  });

  await step('a failed member shows as a failed disk and a critical array after a refresh', async () => {
    nvlsim('fail-disk', serial(1));
    await refresh(page);
    check(await arrayState(page, 'Data') === 'Critical', `Data is ${await arrayState(page, 'Data')}`);
    check(await arrayCard(page, 'Data').evaluate((e) => e.classList.contains('zb-bad')), 'Data does not stand out');
    const row = diskRow(page, serial(1));
    check((await row.locator('.zb-disk-state').innerText()).trim() === 'Failed', 'the disk is not failed');
    check(await row.evaluate((e) => e.classList.contains('zb-disk-bad')), 'the failed disk does not stand out');
    const red = await row.locator('td').first().evaluate((e) => getComputedStyle(e).backgroundColor);
    check(red !== 'rgba(0, 0, 0, 0)' && red !== 'rgb(255, 255, 255)', `the failed row has no colour (${red})`);
    check(await arrayCard(page, 'Data').getByRole('link', { name: 'Add disk' }).count() === 1,
          'the critical array offers no disk');
    check(await arrayCard(page, 'Scratch').getByRole('link', { name: 'Add disk' }).count() === 0,
          'a healthy array offers to add a disk');
    await shot(page, '02-critical');
  });

  await step('a disk put into the spare pool is taken for the rebuild', async () => {
    await page.getByRole('link', { name: 'Manage the spare pool' }).click();
    await page.getByRole('heading', { level: 1, name: 'Spare Pool Management' }).waitFor();
    const row = page.locator('section[aria-labelledby="zb-candidates-heading"] tbody tr', { hasText: serial(6) });
    await row.locator('input[type="checkbox"]').check();
    await shot(page, '03-spare-pool');
    await page.getByRole('button', { name: 'Apply' }).click();
    await page.getByRole('heading', { level: 1, name: 'Spare Pool Management' }).waitFor();
    check(await page.locator('.zb-msg-error').count() === 0,
          `an error: ${await page.locator('.zb-msg-error').allInnerTexts()}`);
    await page.locator('nav[aria-label="Management"]').getByRole('link', { name: 'Arrays' }).click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    const state = await arrayState(page, 'Data');
    check(state.startsWith('Rebuilding'), `Data is ${state}`);
    check(await arrayCard(page, 'Data').locator('meter').count() === 1, 'no progress gauge');
    check((await diskRow(page, serial(6)).locator('td.zb-disk-array').innerText()).trim() === 'Data',
          'the spare did not join Data');
    await shot(page, '04-rebuilding');
  });

  await step('the rebuild finishes as the simulated clock advances', async () => {
    nvlsim('advance-clock', String((REBUILD_SECONDS + 60) * 1000));
    await refresh(page);
    let state = await arrayState(page, 'Data');
    if (state !== 'Normal') {  // the driver reports the end on its next poll
      await sleep(2500);
      await refresh(page);
      state = await arrayState(page, 'Data');
    }
    check(state === 'Normal', `Data is ${state}`);
    await shot(page, '05-rebuilt');
  });

  await step('an array is renamed through its form', async () => {
    const card = arrayCard(page, 'Scratch');
    await card.locator('summary', { hasText: 'Rename' }).click();
    await card.getByLabel('New name').fill('Temp');
    await card.getByRole('button', { name: 'Rename' }).click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    check(await page.locator('.zb-msg-error').count() === 0,
          `an error: ${await page.locator('.zb-msg-error').allInnerTexts()}`);
    check(await arrayCard(page, 'Temp').count() === 1, 'no array Temp');
    check(await arrayCard(page, 'Scratch').count() === 0, 'Scratch is still there');
  });

  await step('an array is deleted after the page asked', async () => {
    const card = arrayCard(page, 'Temp');
    const confirm = card.getByRole('button', { name: 'Delete array Temp' });
    check(!(await confirm.isVisible()), 'the delete button shows before the question');
    await card.locator('summary', { hasText: 'Delete' }).click();
    check(await card.getByText('Delete array Temp? Every file on it is lost.').isVisible(), 'no question');
    await shot(page, '06-delete-question');
    await confirm.click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    check(await arrayCard(page, 'Temp').count() === 0, 'Temp is still there');
    check(await arrayCard(page, 'Data').count() === 1, 'Data is gone');
    check((await diskRow(page, serial(3)).locator('.zb-disk-state').innerText()).trim() === 'Free',
          'the disks of Temp are not free');
    await shot(page, '07-deleted');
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
