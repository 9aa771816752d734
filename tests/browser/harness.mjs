// What every browser test shares: a private folder tree, a real zbnode on a free loopback port
// (optionally on a simulated machine), headless chromium with an empty profile that may contact
// nothing but that server, steps that report "ok", "FAILED" or "not run", screenshots, and the
// clean-up at the end.
//
// A test calls `createRun` once at its start, then `run.main(async () => { ... })`:
//
//   import { createRun } from './harness.mjs';
//   const run = createRun({ name: 'arrays', scenario: { ... } });
//   await run.main(async () => {
//     const { base } = await run.startServer();
//     const page = await run.startBrowser();
//     await run.step('log in', async () => { await run.login(page); ... });
//   });
//
// Command line of every test: --zbnode BUILD/bin/zbnode [--nvlsim BUILD/bin/nvlsim]
// [--source REPO] [--artifacts DIR]. Only 127.0.0.1 is ever contacted; every other request of the
// browser is refused and fails the test. `main` ends the process: 0 when every step passed.
// Setting ZB_KEEP_TEST_DIRS=1 keeps the private folder for a look afterwards.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));

export const CHROMIUM = '/usr/bin/chromium';
export const USER = 'RAID';
export const INITIAL_PASSWORD = 'nvl';
export const STEP_TIMEOUT_MS = 20000;
// Upper bounds only, as in the other end-to-end tests: a server's start and its stop (which may
// itself wait up to about 6 s for its threads) on a loaded machine with the sanitizers.
const START_TIMEOUT_MS = 60000;
const STOP_TIMEOUT_MS = 60000;

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

export function check(cond, what) {
  if (!cond) throw new Error(what);
}

// A TCP port on 127.0.0.1 that was free a moment ago.
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Resolves with the status of GET / on the port; rejects when nothing answers within 2 s.
export function probe(port) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/', timeout: 2000 }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', reject);
  });
}

function parseArgs(argv, needNvlsim) {
  const args = { artifacts: path.join(here, 'artifacts'), source: path.resolve(here, '..', '..') };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    if (!['zbnode', 'nvlsim', 'source', 'artifacts'].includes(key) || i + 1 >= argv.length) {
      throw new Error(`unknown or incomplete argument ${argv[i]}`);
    }
    args[key] = argv[i + 1];
  }
  if (!args.zbnode) throw new Error('--zbnode is required');
  if (needNvlsim && !args.nvlsim) throw new Error('--nvlsim is required');
  return args;
}

// A simulated machine of one controller (SCSI port 0, model ZephonBay 5805A) with a manual clock.
// `controller` gives the rest of the controller: channels, disks, arrays, and any device on it;
// `machine` adds fields of the whole machine (rates).
export function oneControllerScenario(controller, machine = {}) {
  return {
    clock: 'manual',
    ...machine,
    drivers: [{ name: 'nvliop', controllers: [{ scsi_port: 0, model: 'ZephonBay 5805A', ...controller }] }],
  };
}

// `count` hard disks of 1000 GB on channels 0..count-1, disk i with serial number serial(i) and the
// fields of more(i) added.
export function hardDisks(count, serial, more = () => ({})) {
  return [...Array(count).keys()].map((i) => ({
    channel: i, model: 'ZB-HD1000S', serial: serial(i), capacity_gb: 1000, ...more(i),
  }));
}

// Makes the private folder tree, writes the scenario (when given) and returns the run.
//   name: prefix of the temporary folder and of every screenshot file.
//   scenario: the simulated machine (an object written as JSON), or null for none.
//   needNvlsim: whether --nvlsim must be given (default: when a scenario is given).
//   env: more variables for zbnode and nvlsim.
export function createRun({ name, scenario = null, needNvlsim = scenario !== null, env = {} }) {
  const args = parseArgs(process.argv.slice(2), needNvlsim);
  const root = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), `zb${name}-`));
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

  const serverEnv = {
    ...process.env,
    NVLZB_PROGRAM_DIR: dirs.program,
    NVLZB_SYSTEM_DIR: dirs.system,
    NVLZB_RUN_DIR: dirs.run,
    NVLIO_STATE_DIR: dirs.state,
    TMPDIR: dirs.tmp,
    ...env,
  };
  if (scenario !== null) {
    const scenarioFile = path.join(root, `${name}.json`);
    fs.writeFileSync(scenarioFile, JSON.stringify(scenario));
    serverEnv.NVLIO_SCENARIO = scenarioFile;
  }
  return new Run(name, args, root, dirs, serverEnv);
}

class Run {
  constructor(name, args, root, dirs, serverEnv) {
    this.name = name;
    this.args = args;
    this.root = root;
    this.dirs = dirs;
    this.serverEnv = serverEnv;
    this.serverOutput = '';
    this.server = null;
    this.serverExit = null;
    this.port = 0;
    this.base = '';
    this.context = null;
    this.results = [];
    this.brokenChains = new Set();
    this.outsideRequests = [];
    this.failedResponses = [];
    this.pageErrors = [];
    this.cleanups = [];
  }

  // Runs a simulator command with the server's environment; throws on a non-zero exit.
  nvlsim(...words) {
    check(this.args.nvlsim, 'no --nvlsim given');
    const r = spawnSync(this.args.nvlsim, words, { env: this.serverEnv, encoding: 'utf8', timeout: 20000 });
    if (r.status !== 0) throw new Error(`nvlsim ${words.join(' ')}: ${r.status} ${r.stderr}`);
    return r.stdout;
  }

  // A function called at the end whatever happened (a peer server to stop, for instance).
  onCleanup(fn) {
    this.cleanups.push(fn);
  }

  // One step of the test. A failed step skips the later steps of its chain (they build on it);
  // a failed step of the chain "start" skips everything after it.
  async step(name, fn, chain = 'main') {
    if (this.brokenChains.has(chain) || this.brokenChains.has('start')) {
      this.results.push({ name, state: 'not run' });
      console.log(`not run - ${name}`);
      return;
    }
    try {
      await fn();
      this.results.push({ name, state: 'passed' });
      console.log(`ok - ${name}`);
    } catch (e) {
      this.results.push({ name, state: 'failed' });
      console.log(`FAILED - ${name}\n    ${String(e && e.stack || e).split('\n').join('\n    ')}`);
      this.brokenChains.add(chain);
    }
  }

  // Starts zbnode (driver "nvliop", new start) on free loopback ports as a step of chain "start"
  // (after a `nvlsim reset` when a simulator is given) and waits until it answers.
  async startServer({ resetSimulator = true, driver = 'nvliop' } = {}) {
    this.port = await freePort();
    let eventPort = await freePort();
    while (eventPort === this.port) eventPort = await freePort();
    this.base = `http://127.0.0.1:${this.port}`;
    await this.step('zbnode starts on a loopback port', async () => {
      if (this.args.nvlsim && resetSimulator) this.nvlsim('reset');
      await this.spawnServer(eventPort, driver);
    }, 'start');
    return { port: this.port, base: this.base };
  }

  async spawnServer(eventPort, driver) {
    this.server = spawn(this.args.zbnode, ['0', 'new', String(this.port), String(eventPort), '0', driver], {
      cwd: this.dirs.program,
      env: this.serverEnv,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.server.stdout.on('data', (d) => { this.serverOutput += d; });
    this.server.stderr.on('data', (d) => { this.serverOutput += d; });
    this.server.on('exit', (code, signal) => { this.serverExit = { code, signal }; });
    this.server.on('error', (e) => { this.serverExit = { error: e.message }; });
    const deadline = Date.now() + START_TIMEOUT_MS;
    for (;;) {
      if (this.serverExit) throw new Error(`zbnode ended at start (${JSON.stringify(this.serverExit)})`);
      try {
        await probe(this.port);
        return;
      } catch {
        if (Date.now() > deadline) throw new Error('zbnode does not answer on its port');
        await sleep(100);
      }
    }
  }

  async stopServer() {
    if (!this.server || this.serverExit) return;
    this.server.kill('SIGTERM');
    const deadline = Date.now() + STOP_TIMEOUT_MS;
    while (!this.serverExit && Date.now() < deadline) await sleep(50);
    if (!this.serverExit) {
      this.server.kill('SIGKILL');
      while (!this.serverExit) await sleep(50);
      throw new Error('zbnode did not stop on SIGTERM');
    }
    if (this.serverExit.code !== 0) throw new Error(`zbnode stopped with ${JSON.stringify(this.serverExit)}`);
  }

  // Starts chromium with an empty profile as a step of chain "start"; every request to anything
  // but the server is refused and recorded, answers of 400 and above and script errors are
  // recorded. Resolves with the first page (null when the start failed).
  async startBrowser({ viewport = { width: 1200, height: 900 } } = {}) {
    await this.step('chromium starts with an empty profile', async () => {
      this.context = await chromium.launchPersistentContext(this.dirs.profile, {
        executablePath: CHROMIUM,
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
               '--disable-background-networking', '--disable-component-update', '--disable-sync'],
        viewport,
        acceptDownloads: true,
        env: { ...process.env, TMPDIR: this.dirs.tmp, HOME: this.root },
      });
      this.context.setDefaultTimeout(STEP_TIMEOUT_MS);
      await this.context.route('**/*', (route) => {
        const url = new URL(route.request().url());
        if (url.hostname === '127.0.0.1' && url.port === String(this.port)) return route.continue();
        if (url.protocol === 'data:' || url.protocol === 'about:') return route.continue();
        this.outsideRequests.push(route.request().url());
        return route.abort();
      });
      this.context.on('response', (r) => {
        if (r.status() >= 400) this.failedResponses.push(`${r.status()} ${r.url()}`);
      });
    }, 'start');
    if (!this.context) return null;
    const page = this.context.pages()[0] || await this.context.newPage();
    page.on('pageerror', (e) => this.pageErrors.push(String(e)));
    return page;
  }

  // Logs in through the login form at the server's address and waits for the global view.
  async login(page, { user = USER, password = INITIAL_PASSWORD } = {}) {
    await page.goto(`${this.base}/`);
    await page.getByLabel('User name').fill(user);
    await page.getByLabel('Password').fill(password);
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.waitForURL(/\/global\.cgi\?userid=/);
  }

  // Follows a link of the management menu and waits for the page's heading.
  async openFromMenu(page, label, heading) {
    await page.locator('nav[aria-label="Management"]').getByRole('link', { name: label }).click();
    await page.getByRole('heading', { level: 1, name: heading }).waitFor();
  }

  // Throws with the page's error messages when it shows any.
  async expectNoErrorMessage(page) {
    const errors = page.locator('.zb-msg-error');
    check(await errors.count() === 0, `an error: ${await errors.allInnerTexts()}`);
  }

  // Saves a screenshot "<name>-<shot>.png" of the whole page in the artifacts folder. The page
  // must be HTML rendered by the server (no client-side XSLT) unless `clientSide` is set.
  async shot(page, shotName, { clientSide = false } = {}) {
    if (clientSide) {
      await dismissBrowserNotice(page);
    } else {
      await expectServerRendered(page);
    }
    await page.screenshot({ path: path.join(this.args.artifacts, `${this.name}-${shotName}.png`), fullPage: true });
  }

  // The last step of every test: nothing outside the server was asked for, nothing failed to
  // load and no page script failed. `allowedFailures` lists patterns of answers >= 400 the test
  // provoked on purpose.
  async stepNothingOutside({ allowedFailures = [] } = {}) {
    await this.step('nothing outside the server was requested and nothing failed to load', async () => {
      const failed = this.failedResponses.filter((f) => !allowedFailures.some((re) => re.test(f)));
      check(this.outsideRequests.length === 0, `requests outside the server: ${this.outsideRequests.join(', ')}`);
      check(failed.length === 0, `failed responses: ${failed.join(', ')}`);
      check(this.pageErrors.length === 0, `page errors: ${this.pageErrors.join(', ')}`);
    }, 'final');
  }

  // Runs the test body, then closes the browser, stops the server (a server that does not stop
  // cleanly fails the test), runs the clean-ups, removes the private folder and ends the process.
  async main(body) {
    let exitCode = 0;
    try {
      await body();
    } catch (e) {
      console.log(`FAILED - ${e && e.stack || e}`);
      exitCode = 1;
    }
    if (this.context) await this.context.close().catch(() => {});
    try {
      await this.stopServer();
    } catch (e) {
      console.log(`FAILED - zbnode stops cleanly\n    ${e.message}`);
      exitCode = 1;
    }
    for (const fn of this.cleanups) {
      try {
        await fn();
      } catch (e) {
        console.log(`clean-up: ${e.message}`);
      }
    }
    if (this.results.some((r) => r.state !== 'passed')) exitCode = 1;
    if (exitCode !== 0 && this.serverOutput) {
      console.log('--- zbnode output ---');
      console.log(this.serverOutput.slice(-4000));
    }
    if (process.env.ZB_KEEP_TEST_DIRS === '1') {
      console.log(`kept ${this.root}`);
    } else {
      fs.rmSync(this.root, { recursive: true, force: true });
    }
    const passed = this.results.filter((r) => r.state === 'passed').length;
    console.log(`screenshots in ${this.args.artifacts}`);
    console.log(`${passed} passed, ${this.results.length - passed} failed`);
    process.exit(exitCode);
  }
}

// Chromium marks pages styled with XSLT with a notice of its own; a person closes it for good
// ("Never show this warning") so that it no longer covers the page or takes keyboard stops.
export async function dismissBrowserNotice(page) {
  if (await page.locator('xslt-warning-banner').count() === 0) return;
  const never = page.getByRole('checkbox', { name: 'Never show this warning' });
  if (await never.count()) await never.check();
  const close = page.getByRole('button', { name: 'Close' });
  if (await close.count()) await close.click();
}

// Pages rendered by the server: HTML, and no XSLT notice of Chromium.
export async function expectServerRendered(page) {
  const type = await page.evaluate(() => document.contentType);
  check(type === 'text/html', `the page is not HTML: ${type}`);
  check(await page.locator('xslt-warning-banner').count() === 0, 'Chromium shows its XSLT notice');
}
