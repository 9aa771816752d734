// Drives the settings page of a real zbnode in headless chromium, as an administrator would.
//
//   node settings_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                          [--artifacts DIR]
//
// The test makes a private temporary folder (program folder with a link to the web root, system,
// run, state and temporary folders), a simulated machine of two disks and a real SMTP server on
// loopback (aiosmtpd through server/events/mail/smtp/tests/smtp_peer.py), starts zbnode on a free
// loopback port and chromium (Debian's /usr/bin/chromium through playwright-core) with an empty
// profile, and walks through: log in with the initial password and follow the global view's hint
// to the security section; change the rebuild priority in the system section and find it in
// "nvlsim show"; set the mail server, send a test mail and find it at the SMTP server; add a
// recipient; ask for the support mail; change the password, be sent to the login page, find the old password refused and log
// in with the new one, after which the hint is gone. A screenshot of every step goes to the
// artifacts folder. Only 127.0.0.1 is ever contacted. Exits 0 when every step passed.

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
const PYTHON = '/usr/bin/python3';
const USER = 'RAID';
const INITIAL_PASSWORD = 'nvl';
const NEW_PASSWORD = 'Str0ng pass';
const STEP_TIMEOUT_MS = 20000;
const START_TIMEOUT_MS = 30000;
const STOP_TIMEOUT_MS = 10000;

// ----- a private folder tree, the simulated machine and the mail server -----

const root = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), 'zbsettings-'));
const dirs = {
  program: path.join(root, 'program'),
  system: path.join(root, 'system'),
  run: path.join(root, 'run'),
  state: path.join(root, 'state'),
  tmp: path.join(root, 'tmp'),
  profile: path.join(root, 'profile'),
  mail: path.join(root, 'mail'),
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
      scsi_port: 0, model: 'ZephonBay 5805A', channels: 2,
      disks: [...Array(2).keys()].map((i) => ({
        channel: i, model: 'ZB-HD1000S', serial: `ZBS0000${i + 1}`, capacity_gb: 1000,
      })),
    }],
  }],
};
const scenarioFile = path.join(root, 'settings.json');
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
  await page.screenshot({ path: path.join(args.artifacts, `settings-${name}.png`), fullPage: true });
}

let smtp = null;
const mailRecord = path.join(dirs.mail, 'record');

async function startSmtp() {
  const ready = path.join(dirs.mail, 'ready');
  smtp = spawn(PYTHON, [path.join(args.source, 'server/events/mail/smtp/tests/smtp_peer.py'), 'serve',
                        '--ready', ready, '--record', mailRecord], { stdio: 'ignore', env: serverEnv });
  const deadline = Date.now() + START_TIMEOUT_MS;
  for (;;) {
    const port = fs.existsSync(ready) ? parseInt(fs.readFileSync(ready, 'utf8'), 10) : 0;
    if (port > 0) return port;
    if (smtp.exitCode !== null) throw new Error('the SMTP server ended at start');
    if (Date.now() > deadline) throw new Error('the SMTP server does not start');
    await sleep(50);
  }
}

function mails() {
  if (!fs.existsSync(mailRecord)) return [];
  return fs.readFileSync(mailRecord, 'utf8').split('\n').filter((l) => l).map((l) => JSON.parse(l));
}

// Posts the form around the button with that name and waits for the answer page.
async function submit(page, name) {
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name, exact: true }).click()]);
  await page.getByRole('heading', { level: 1, name: 'Setting' }).waitFor();
}

async function openTab(page, name) {
  await Promise.all([page.waitForNavigation(),
    page.locator('ul.zb-tabs').getByRole('link', { name, exact: true }).click()]);
  await page.getByRole('heading', { level: 1, name: 'Setting' }).waitFor();
}

async function logIn(page, base, password) {
  await page.goto(`${base}/`);
  await page.getByLabel('User name').fill(USER);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Log in' }).click();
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
  let smtpPort = 0;

  await step('zbnode and the SMTP server start', async () => {
    nvlsim('reset');
    await startServer(port, eventPort);
    smtpPort = await startSmtp();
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

  await step('the initial-password hint of the global view leads to the security section', async () => {
    await logIn(page, base, INITIAL_PASSWORD);
    await page.waitForURL(/\/global\.cgi\?userid=/);
    const hint = page.locator('p.zb-hint');
    check((await hint.textContent()).includes('initial password'), 'no initial-password hint');
    await Promise.all([page.waitForNavigation(), hint.getByRole('link', { name: 'Change the password' }).click()]);
    await page.getByRole('heading', { level: 1, name: 'Setting' }).waitFor();
    check(await page.getByLabel('New password', { exact: true }).count() === 1, 'no password form');
    check(await page.getByLabel('Web port').inputValue() === String(port), 'the web port is not shown');
    check(await page.locator('script:not([src])').count() === 0, 'the page carries an inline script');
    await shot(page, 'security');
  });

  await step('the rebuild priority changed on the page reaches the simulated controller', async () => {
    await openTab(page, 'System');
    check(nvlsim('show').includes('"Rebuild Priority"=50'), 'the priority does not start at 50');
    await page.getByLabel('Rebuild priority').selectOption('25');
    await submit(page, 'Apply');
    check(nvlsim('show').includes('"Rebuild Priority"=25'), `nvlsim show: ${nvlsim('show')}`);
    check(await page.getByLabel('Rebuild priority').inputValue() === '25', 'the page does not show 25');
    await shot(page, 'system');
  });

  await step('a test mail reaches the SMTP server on loopback; a recipient is added', async () => {
    await openTab(page, 'E-mail');
    await page.getByLabel('SMTP server').fill('127.0.0.1');
    await page.getByLabel('Port (0 for the usual port)').fill(String(smtpPort));
    await page.getByLabel('Sender address').fill('raid@example.test');
    await submit(page, 'Save');
    check(await page.locator('.zb-msg-error').count() === 0, 'saving the mail server failed');
    check(await page.getByLabel('SMTP server').inputValue() === '127.0.0.1', 'the server is not shown');
    await page.getByLabel('Address', { exact: true }).fill('ops@example.test');
    await page.getByLabel('Name', { exact: true }).fill('Ops <b>team</b>');
    await submit(page, 'Send a test mail');
    check((await page.locator('.zb-messages, [role=alert], .zb-msg-error').first().textContent())
      .includes('Mail has been sent successfully.'), 'no success message');
    const sent = mails();
    check(sent.length === 1, `mails at the server: ${sent.length}`);
    check(sent[0].rcpt_tos[0] === 'ops@example.test', `recipient: ${JSON.stringify(sent[0].rcpt_tos)}`);
    check(sent[0].data.includes('This is a test mail.'), 'not the test mail');
    check(await page.locator('table.zb-table').count() === 0, 'the test stored the recipient');
    await shot(page, 'test-mail');
    // A name with markup is refused; a plain one is stored and listed.
    await submit(page, 'Add');
    check((await page.locator('main').textContent()).includes('Parameter error.'), 'markup in a name accepted');
    await page.getByLabel('Address', { exact: true }).fill('ops@example.test');
    await page.getByLabel('Name', { exact: true }).fill('Ops team');
    await submit(page, 'Add');
    const row = page.locator('table.zb-table tbody tr');
    check(await row.count() === 1, 'the recipient is not listed');
    check((await row.locator('th').textContent()) === 'ops@example.test', 'wrong address listed');
    await shot(page, 'recipient');
  });

  await step('the support mail request saves the diagnostic pages and answers at once', async () => {
    await openTab(page, 'Support');
    await page.getByLabel(/Support case id/).fill('case-27.a');
    await Promise.all([page.waitForNavigation(),
      page.getByRole('button', { name: 'Send the support mail', exact: true }).click()]);
    await page.getByRole('heading', { level: 1, name: 'Support mail' }).waitFor();
    check((await page.locator('main').textContent()).includes('You can view result in event page later.'),
          'no answer of the request');
    const arrays = path.join(dirs.program, 'diagarrman.xml');
    check(fs.existsSync(arrays) && fs.readFileSync(arrays, 'utf8').includes('<nvl_keepwell_page'),
          'diagarrman.xml was not saved');
    await shot(page, 'support-mail');
  });

  await step('a changed password sends the browser to the login page; the new one logs in', async () => {
    await Promise.all([page.waitForNavigation(),
      page.locator('nav[aria-label="Management"]').getByRole('link', { name: 'Settings' }).click()]);
    await openTab(page, 'Security');
    await page.getByLabel('New password', { exact: true }).fill(NEW_PASSWORD);
    await page.getByLabel('Repeat the new password').fill(NEW_PASSWORD);
    await submit(page, 'Change password');
    check((await page.locator('p.zb-hint').textContent()).includes('The password has been changed.'),
          'no note of the change');
    await shot(page, 'password-changed');
    await page.getByLabel('User name').waitFor();  // the refresh leads to the login page
    await shot(page, 'login-after-change');
    await logIn(page, base, INITIAL_PASSWORD);
    await page.getByLabel('User name').waitFor();
    check(!/\/global\.cgi/.test(page.url()), 'the initial password still logs in');
    await logIn(page, base, NEW_PASSWORD);
    await page.waitForURL(/\/global\.cgi\?userid=/);
    check(await page.locator('p.zb-hint').count() === 0, 'the initial-password hint is still shown');
    await shot(page, 'logged-in');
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
  if (smtp && smtp.exitCode === null) smtp.kill('SIGTERM');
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
