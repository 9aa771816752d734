// Drives the web GUI of a real zbnode in headless chromium, as a person would.
//
//   node web_gui_test.mjs --zbnode BUILD/bin/zbnode --source REPO [--nvlsim BUILD/bin/nvlsim]
//                         [--artifacts DIR]
//
// The test makes a private temporary folder (program folder with a link to the web root,
// system, run, state and temporary folders), starts zbnode in it on a free loopback port,
// starts chromium (Debian's /usr/bin/chromium through playwright-core) with an empty profile in
// that folder, and walks through: the login page at the server's address, a wrong login, a good
// login as "RAID" through the redirect page to the global view, the offline page while the
// simulated driver is lost (with nvlsim), a logout with the keyboard, and a request with the
// ended session. The server renders the pages for the browser (HTML made with the pages' own
// stylesheets), so Chromium never runs XSLT and never shows its XSLT notice; the test checks both
// on every page. One case asks the server for the XML answer and lets Chromium apply the
// stylesheets itself, as long as it still can. The pages of the older driver interface are checked
// with saved page documents served at the server's address (client-side XSLT as well). The
// global view is also checked in a 390-pixel-wide window (no horizontal scrolling). A screenshot
// of every page goes to the artifacts folder.
// Only 127.0.0.1 is ever contacted: every other request of the browser is refused and fails
// the test. Exits 0 when every step passed.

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
  if (!args.zbnode) throw new Error('--zbnode is required');
  return args;
}

const args = parseArgs(process.argv.slice(2));
const CHROMIUM = '/usr/bin/chromium';
const USER = 'RAID';
const INITIAL_PASSWORD = 'nvl';
const STEP_TIMEOUT_MS = 20000;
const START_TIMEOUT_MS = 30000;
const STOP_TIMEOUT_MS = 10000;

// ----- a private folder tree -----

const root = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), 'zbbrowser-'));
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
// playwright keeps its own temporary files under os.tmpdir(): keep them inside this tree too.
process.env.TMPDIR = dirs.tmp;
fs.mkdirSync(args.artifacts, { recursive: true });

const serverEnv = {
  ...process.env,
  NVLZB_PROGRAM_DIR: dirs.program,
  NVLZB_SYSTEM_DIR: dirs.system,
  NVLZB_RUN_DIR: dirs.run,
  NVLIO_STATE_DIR: dirs.state,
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

// One GET on loopback; resolves with the status, or rejects on a connection error.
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

// ----- steps -----

const results = [];
// A failed step skips the later steps of its chain (they build on it); a failed start of the
// server or the browser skips everything.
const brokenChains = new Set();

async function step(name, fn, chain = 'main') {
  if (brokenChains.has(chain) || brokenChains.has('start')) {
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
    brokenChains.add(chain);
  }
}

function check(cond, what) {
  if (!cond) throw new Error(what);
}

// Chromium marks pages styled with XSLT with a notice of its own; a person closes it for good
// ("Never show this warning") so that it no longer covers the page or takes keyboard stops.
async function dismissBrowserNotice(page) {
  if (await page.locator('xslt-warning-banner').count() === 0) return;
  const never = page.getByRole('checkbox', { name: 'Never show this warning' });
  if (await never.count()) await never.check();
  const close = page.getByRole('button', { name: 'Close' });
  if (await close.count()) await close.click();
}

// Pages rendered by the server: HTML, and no XSLT notice of Chromium.
async function expectServerRendered(page) {
  check(await page.evaluate(() => document.contentType) === 'text/html',
        `the page is not HTML: ${await page.evaluate(() => document.contentType)}`);
  check(await page.locator('xslt-warning-banner').count() === 0, 'Chromium shows its XSLT notice');
}

async function shot(page, name, { clientSide = false } = {}) {
  if (clientSide) await dismissBrowserNotice(page);
  else await expectServerRendered(page);
  await page.screenshot({ path: path.join(args.artifacts, `${name}.png`), fullPage: true });
}

// No horizontal scrolling: the page is no wider than the window.
async function expectNoHorizontalScroll(page) {
  const widths = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth,
    client: document.documentElement.clientWidth,
  }));
  check(widths.scroll <= widths.client, `the page scrolls sideways (${widths.scroll} > ${widths.client} pixels)`);
}

async function expectLoginPage(page) {
  const user = page.getByLabel('User name');
  const pwd = page.getByLabel('Password');
  await user.waitFor({ state: 'visible' });
  check(await user.getAttribute('name') === 'user', 'the user field is not named "user"');
  check(await pwd.getAttribute('name') === 'pwd', 'the password field is not named "pwd"');
  check(await pwd.getAttribute('type') === 'password', 'the password is not hidden');
  const form = page.locator('form.zb-login');
  check(await form.getAttribute('method') === 'post', 'the login form does not post');
  check(await page.locator('input[name="func"]').getAttribute('value') === 'Auth',
        'the login form does not send func=Auth');
  check(await page.getByRole('link', { name: 'Log out' }).count() === 0,
        'the login page offers a logout');
}

async function login(page, user, password) {
  await page.getByLabel('User name').fill(user);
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

  await step('zbnode starts on a loopback port', async () => {
    await startServer(port, eventPort);
  }, 'start');

  await step('chromium starts with an empty profile', async () => {
    context = await chromium.launchPersistentContext(dirs.profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      viewport: { width: 1200, height: 800 },
      env: { ...process.env, TMPDIR: dirs.tmp, HOME: root },
    });
    context.setDefaultTimeout(STEP_TIMEOUT_MS);
    // Nothing but the server on loopback may be contacted.
    await context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.hostname === '127.0.0.1' && url.port === String(port)) return route.continue();
      if (url.protocol === 'data:' || url.protocol === 'about:') return route.continue();
      outsideRequests.push(route.request().url());
      return route.abort();
    });
    context.on('response', (r) => { if (r.status() >= 400) failedResponses.push(`${r.status()} ${r.url()}`); });
  }, 'start');

  const page = context ? (context.pages()[0] || await context.newPage()) : null;
  if (page) page.on('pageerror', (e) => pageErrors.push(String(e)));

  await step('the server address shows the login form', async () => {
    await page.goto(`${base}/`);
    await expectLoginPage(page);
    check((await page.title()).startsWith('Log in'), `unexpected title ${await page.title()}`);
    // The form is usable without a mouse: the first field has the focus.
    check(await page.evaluate(() => document.activeElement && document.activeElement.name) === 'user',
          'the user field does not have the focus');
    await shot(page, '01-login');
  });

  await step('a wrong password shows the login page with its message', async () => {
    await login(page, USER, 'not-the-password');
    const msg = page.locator('.zb-msg-error');
    await msg.waitFor({ state: 'visible' });
    const text = await msg.innerText();
    check(text.includes('Login failed.'), `unexpected message: ${text}`);
    await expectLoginPage(page);
    await shot(page, '02-login-failed');
  });

  let sessionUrl = '';
  await step('a good login goes through the redirect page to the global view', async () => {
    const skip = page.waitForResponse((r) => r.url().endsWith('/login.cgi') && r.request().method() === 'POST');
    await login(page, USER, INITIAL_PASSWORD);
    const answer = await skip;
    const body = await answer.text();
    check((answer.headers()['content-type'] || '').startsWith('text/html'), 'the redirect page is not HTML');
    check(body.includes('http-equiv="refresh"') && body.includes('global.cgi?userid='),
          'the login did not answer the redirect page');
    check(!body.includes('xml-stylesheet'), 'the redirect page still names its stylesheet');
    check(!page.url().includes(INITIAL_PASSWORD), 'the password appears in the address');
    await page.waitForURL(/\/global\.cgi\?userid=/);
    sessionUrl = page.url();
    await page.getByRole('heading', { level: 1, name: 'Global View' }).waitFor();
  });

  await step('the global view shows the controller, counts and capacities', async () => {
    const controller = page.locator('nav[aria-label="Controllers"] a.zb-current');
    const name = (await controller.innerText()).trim();
    check(name !== '', 'the active controller has no name');
    const model = (await page.locator('.zb-model').innerText()).trim();
    check(model !== '', 'the controller model is empty');
    const version = page.locator('.zb-version');
    check(await version.count() === 1, 'no controller version');
    if (args.nvlsim && fs.existsSync(args.nvlsim)) {
      // The pages abbreviate the product line ("ZephonBay 5805A" becomes "ZB5805A"), so the
      // model number is what both texts share.
      const machine = nvlsim('show');
      const words = `${model} ${name.replace(/^Enclosure\(\d+\): /, '')}`.split(/\s+/)
        .flatMap((w) => [w, w.replace(/^[A-Z]+(?=\d)/, '')]);
      check(words.some((w) => /\d/.test(w) && w.length > 2 && machine.includes(w)),
            `the controller "${name}" (${model}) is not the simulated one:\n${machine}`);
    }
    for (const label of ['Arrays', 'Logical drives', 'Physical disks', 'Running tasks']) {
      const cell = page.getByRole('row', { name: new RegExp(`^${label}`) }).locator('td');
      check(/^\d+$/.test((await cell.innerText()).trim()), `${label} is not a count`);
    }
    const disks = Number((await page.getByRole('row', { name: /^Physical disks/ }).locator('td').innerText()).trim());
    check(disks > 0, 'the simulated controller shows no disks');
    const total = (await page.locator('.zb-total').innerText()).trim();
    check(/^\d+(\.\d\d)? (GB|TB)$/.test(total) && total !== '0 GB', `unexpected total capacity ${total}`);
    const used = (await page.locator('.zb-used-text').innerText()).trim();
    check(/^\d+(\.\d)? % used$/.test(used), `unexpected used share ${used}`);
    const meter = page.getByRole('meter');
    check(await meter.count() === 1, 'no gauge of the used share');
    await shot(page, '03-global-view');
  });

  await step('the global view fits a 390-pixel-wide window', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    try {
      await page.goto(sessionUrl);
      await page.getByRole('heading', { level: 1, name: 'Global View' }).waitFor();
      await expectNoHorizontalScroll(page);
      await shot(page, '03-global-view-narrow');
    } finally {
      await page.setViewportSize({ width: 1200, height: 800 });
    }
  });

  await step('the XML answer still works with the stylesheets applied by Chromium', async () => {
    // A client that does not ask for text/html gets the page document; Chromium styles it itself.
    const url = new URL(sessionUrl);
    const target = `${url.origin}${url.pathname}`;
    let xml = '';
    let type = '';
    await page.route((u) => u.href.startsWith(target), async (route) => {
      const response = await route.fetch({ headers: { ...route.request().headers(), accept: 'application/xml' } });
      xml = await response.text();
      type = response.headers()['content-type'] || '';
      await route.fulfill({ response, body: xml });
    });
    try {
      await page.goto(sessionUrl);
      check(type === 'application/xml', `the answer is ${type}, not XML`);
      check(xml.includes('<?xml-stylesheet type="text/xsl" href="global.xsl"?>'),
            `no stylesheet instruction: ${xml.slice(0, 300)}`);
      await page.getByRole('heading', { level: 1, name: 'Global View' }).waitFor();
      check((await page.locator('.zb-model').innerText()).trim() !== '', 'no controller model');
      await shot(page, '03-global-view-client-side', { clientSide: true });
    } finally {
      await page.unroute((u) => u.href.startsWith(target));
    }
  });

  await step('the management links carry the session and the controller', async () => {
    const userid = new URL(sessionUrl).searchParams.get('userid');
    check(userid, 'no session in the address');
    const links = page.locator('nav[aria-label="Management"] a');
    check(await links.count() >= 5, 'the navigation is missing');
    for (const href of await links.evaluateAll((as) => as.map((a) => a.getAttribute('href')))) {
      const u = new URL(href, sessionUrl);
      check(u.origin === new URL(sessionUrl).origin && /^\/\d\/[a-z]+\.cgi$/.test(u.pathname),
            `unexpected link ${href}`);
      check(u.searchParams.get('userid') === userid, `link without the session: ${href}`);
    }
  });

  if (args.nvlsim && fs.existsSync(args.nvlsim)) {
    await step('while the driver is lost the offline page names it', async () => {
      nvlsim('lose-driver');
      try {
        await page.goto(sessionUrl);
        await page.getByRole('heading', { level: 1, name: 'Driver offline' }).waitFor();
        const driver = (await page.locator('.zb-driver').innerText()).trim();
        check(driver === 'nvliop', `the offline page names "${driver}"`);
        await shot(page, '04-offline');
      } finally {
        nvlsim('restore-driver');
      }
      // "Try again" brings the global view back (the first answer after a re-open may be the
      // global view already, or one more offline page while the driver comes back).
      for (let i = 0; i < 3; i++) {
        await page.getByRole('link', { name: 'Try again' }).click();
        await page.waitForLoadState();
        if (await page.getByRole('heading', { level: 1, name: 'Global View' }).count()) break;
      }
      await page.getByRole('heading', { level: 1, name: 'Global View' }).waitFor();
    });
  }

  await step('logging out with the keyboard shows the login page', async () => {
    await page.goto(sessionUrl);
    await page.getByRole('heading', { level: 1, name: 'Global View' }).waitFor();
    await expectServerRendered(page);
    // Tab from the top: the skip link, then the logout link.
    await page.locator('body').focus();
    await page.keyboard.press('Tab');
    check(await page.evaluate(() => document.activeElement.textContent) === 'Skip to content',
          'the first stop is not the skip link');
    await page.keyboard.press('Tab');
    check(await page.evaluate(() => document.activeElement.textContent) === 'Log out',
          'the second stop is not the logout link');
    await page.keyboard.press('Enter');
    await page.waitForURL(/\/login\.cgi\?func=Logout/);
    await expectLoginPage(page);
    await shot(page, '05-logged-out');
  });

  await step('the ended session no longer opens the global view', async () => {
    await page.goto(sessionUrl);
    await expectLoginPage(page);
    check(await page.getByRole('heading', { level: 1, name: 'Global View' }).count() === 0,
          'the global view is still shown');
  });

  // Pages of the first driver interface generation ("old_" stylesheets) and the offline page,
  // from saved page documents served at the server's address; the stylesheets, the frame and
  // the images come from the running server.
  const pages = path.join(args.source, 'tests', 'xsl', 'pages');
  const saved = [
    ['login_gen1', 'old_login.xsl', async () => {
      await expectLoginPage(page);
      check((await page.locator('.zb-msg-error').innerText()).includes('Login failed.'), 'no message');
    }],
    ['global_gen1', 'old_global.xsl', async () => {
      await page.getByRole('heading', { level: 1, name: 'Global View' }).waitFor();
      check((await page.locator('.zb-model').innerText()).trim() === 'ZephonBay 3762A', 'no model');
      check((await page.locator('.zb-used-text').innerText()).trim() === '0 % used', 'no used share');
    }],
    ['offline', 'offline.xsl', async () => {
      await page.getByRole('heading', { level: 1, name: 'Driver offline' }).waitFor();
      check((await page.locator('.zb-driver').innerText()).trim() === 'nvliop', 'no driver name');
    }],
  ];
  for (const [name, xsl, verify] of saved) {
    await step(`the saved ${name} page renders with ${xsl}`, async () => {
      const xml = fs.readFileSync(path.join(pages, `${name}.xml`), 'utf8');
      check(xml.includes(`href="${xsl}"`), `${name}.xml does not use ${xsl}`);
      const url = `${base}/0/${name}.xml`;
      await page.route(url, (route) => route.fulfill({ status: 200, contentType: 'text/xml', body: xml }));
      try {
        await page.goto(url);
        await verify();
        await shot(page, `saved-${name}`, { clientSide: true });
      } finally {
        await page.unroute(url);
      }
    }, `saved ${name}`);
  }

  await step('nothing outside the server was requested and nothing failed to load', async () => {
    check(outsideRequests.length === 0, `requests outside the server: ${outsideRequests.join(', ')}`);
    check(failedResponses.length === 0, `failed responses: ${failedResponses.join(', ')}`);
    check(pageErrors.length === 0, `page errors: ${pageErrors.join(', ')}`);
  }, 'final');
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
  const failed = results.length - passed;
  console.log(`screenshots in ${args.artifacts}`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(exitCode);
}
