// Drives the CLI page of a real zbnode in headless chromium, as an administrator would.
//
//   node cli_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                     [--artifacts DIR]
//
// The test makes a private temporary folder (program folder with a link to the web root, system,
// run, state and temporary folders) and a simulated machine of four disks with a RAID 1 "Data",
// starts zbnode on a free loopback port and chromium (Debian's /usr/bin/chromium through
// playwright-core) with an empty profile, and walks through: log in, open the command line page
// from the navigation, type "help delete", "query controllers", an unknown command and a line
// whose answer holds markup characters, each answer shown as plain text on the page; press Rescan
// and the beeper button. The page has no script: the form is posted and the server draws the
// answer. A screenshot of every answer goes to the artifacts folder. Only 127.0.0.1 is ever
// contacted. Exits 0 when every step passed.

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

const root = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), 'zbcli-'));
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
        channel: i, model: 'ZB-HD1000S', serial: `ZBC0000${i + 1}`, capacity_gb: 1000,
      })),
      arrays: [{ name: 'Data', level: 'RAID 1', members: [0, 1] }],
    }],
  }],
};
const scenarioFile = path.join(root, 'cli.json');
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
  await page.screenshot({ path: path.join(args.artifacts, `cli-${name}.png`), fullPage: true });
}

// Types a command line into the page's form and sends it; resolves with the answer's text.
async function runCommand(page, line) {
  await page.getByLabel('Command line').fill(line);
  await Promise.all([
    page.waitForNavigation(),
    page.getByRole('button', { name: 'Run' }).click(),
  ]);
  await page.getByRole('heading', { level: 1, name: 'CLI Management' }).waitFor();
  return page.locator('pre.zb-cli-output').textContent();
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

  await step('log in and open the command line page from the navigation', async () => {
    await page.goto(`${base}/`);
    await page.getByLabel('User name').fill(USER);
    await page.getByLabel('Password').fill(INITIAL_PASSWORD);
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.waitForURL(/\/global\.cgi\?userid=/);
    await page.locator('nav[aria-label="Management"]').getByRole('link', { name: 'Command Line' }).click();
    await page.getByRole('heading', { level: 1, name: 'CLI Management' }).waitFor();
    check(await page.locator('pre.zb-cli-output').count() === 0, 'an answer before any command');
    check(await page.locator('script:not([src])').count() === 0, 'the page carries an inline script');
    await shot(page, 'page');
  });

  await step('help delete: the help text of delete as text', async () => {
    const text = await runCommand(page, 'help delete');
    check(text.startsWith('Delete Command\n\tThis command allows you to delete an existing RAID array or remove\n'),
          `answer: ${JSON.stringify(text)}`);
    check(text.endsWith('Syntax:\n\tdelete {array id | spare id}\n'), `answer: ${JSON.stringify(text)}`);
    // The form is ready for the next line.
    check(await page.getByLabel('Command line').inputValue() === '', 'the command field is not empty');
    await shot(page, 'help-delete');
  });

  await step('query controllers: the controller table with its rule lines', async () => {
    const text = await runCommand(page, 'query controllers');
    const lines = text.split('\n');
    check(lines[0] === 'ID                         \tChannel   \tName', `first line: ${JSON.stringify(lines[0])}`);
    check(lines[1].startsWith('1                          \t4         \t'), `second line: ${JSON.stringify(lines[1])}`);
    check(lines[2] === '-'.repeat(78), `third line: ${JSON.stringify(lines[2])}`);
    // Columns line up: the answer is shown in a fixed-width font without wrapping.
    const style = await page.locator('pre.zb-cli-output').evaluate((e) => {
      const s = getComputedStyle(e);
      return `${s.whiteSpace} ${s.fontFamily}`;
    });
    check(style.startsWith('pre ') && style.includes('monospace'), `style: ${style}`);
    await shot(page, 'query-controllers');
  });

  await step('query arrays and query devices name the array and the disks', async () => {
    const arrays = await runCommand(page, 'query arrays');
    check(/\n1 +1000\.00 +RAID1 +NORMAL +-- +512B +NONE +Data\n/.test(arrays), `arrays: ${JSON.stringify(arrays)}`);
    const devices = await runCommand(page, 'query devices');
    for (const name of ['1/1', '1/2', '1/3', '1/4']) check(devices.includes(`\n${name}\t`), `no row of ${name}`);
  });

  await step('an unknown command answers its error line', async () => {
    const text = await runCommand(page, 'Query controllers');
    check(text === 'ERROR: Unknown command Query .\n', `answer: ${JSON.stringify(text)}`);
    await shot(page, 'unknown');
  });

  await step('a text with markup is shown literally', async () => {
    const text = await runCommand(page, '<b>bold</b>&amp;"x"');
    // The form encodes the line; the server drops an encoded '<' or '>', so the markup arrives
    // as plain letters, and everything else is shown exactly as it came.
    check(text === 'ERROR: Unknown command bbold/b&amp;"x" .\n', `answer: ${JSON.stringify(text)}`);
    check(await page.locator('pre.zb-cli-output b').count() === 0, 'markup of the answer became an element');
    const shown = await page.locator('pre.zb-cli-output').innerText();
    check(shown.includes('&amp;"x"'), `shown: ${JSON.stringify(shown)}`);
    await shot(page, 'markup');
  });

  await step('create an array from the page; the next query shows it', async () => {
    const text = await runCommand(page, 'create RAID1 disks=1/3,1/4 name=FromCli');
    check(text === '', `answer: ${JSON.stringify(text)}`);
    const arrays = await runCommand(page, 'query arrays');
    check(/\n2 .*FromCli\n/.test(arrays), `arrays: ${JSON.stringify(arrays)}`);
    await shot(page, 'created');
  });

  await step('Rescan and Mute beeper answer with the page and no error', async () => {
    for (const name of ['Rescan', 'Mute beeper']) {
      await Promise.all([page.waitForNavigation(), page.getByRole('button', { name }).click()]);
      await page.getByRole('heading', { level: 1, name: 'CLI Management' }).waitFor();
      check(await page.locator('.zb-msg-error').count() === 0, `${name} shows an error`);
    }
    await shot(page, 'rescan');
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
