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

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { check, createRun, expectServerRendered, INITIAL_PASSWORD, USER } from './harness.mjs';

const run = createRun({ name: 'webgui', needNvlsim: false });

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
  check(await page.getByRole('button', { name: 'Log out' }).count() === 0,
        'the login page offers a logout');
}

async function login(page, user, password) {
  await page.getByLabel('User name').fill(user);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Log in' }).click();
}

// Posts a form the way a browser does (its Accept header) and resolves with the answer.
function postForm(url, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, {
      method: 'POST',
      headers: {
        'Content-Type': 'application/x-www-form-urlencoded',
        'Content-Length': Buffer.byteLength(body),
        Accept: 'text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8',
      },
      timeout: 10000,
    }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body: text }));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', reject);
    req.end(body);
  });
}

await run.main(async () => {
  const { base } = await run.startServer({ resetSimulator: false });
  const page = await run.startBrowser({ viewport: { width: 1200, height: 800 } });

  await run.step('the server address shows the login form', async () => {
    await page.goto(`${base}/`);
    await expectLoginPage(page);
    check((await page.title()).startsWith('Log in'), `unexpected title ${await page.title()}`);
    // The form is usable without a mouse: the first field has the focus.
    check(await page.evaluate(() => document.activeElement && document.activeElement.name) === 'user',
          'the user field does not have the focus');
    await run.shot(page, '01-login');
  });

  await run.step('a wrong password shows the login page with its message', async () => {
    await login(page, USER, 'not-the-password');
    const msg = page.locator('.zb-msg-error');
    await msg.waitFor({ state: 'visible' });
    const text = await msg.innerText();
    check(text.includes('Login failed.'), `unexpected message: ${text}`);
    await expectLoginPage(page);
    await run.shot(page, '02-login-failed');
  });

  let sessionUrl = '';
  await run.step('a good login goes through the redirect page to the global view', async () => {
    // The redirect page moves the browser on at once, before its body could be read there: the
    // same login is also posted with a browser's Accept header to look at the answer itself.
    const redirect = await postForm(`${base}/login.cgi`, `func=Auth&user=${USER}&pwd=${INITIAL_PASSWORD}`);
    check(redirect.status === 200, `the login answered ${redirect.status}`);
    check((redirect.type || '').startsWith('text/html'), 'the redirect page is not HTML');
    check(redirect.body.includes('http-equiv="refresh"') && redirect.body.includes('global.cgi?userid='),
          'the login did not answer the redirect page');
    check(!redirect.body.includes('xml-stylesheet'), 'the redirect page still names its stylesheet');
    await login(page, USER, INITIAL_PASSWORD);
    await page.waitForURL(/\/global\.cgi\?userid=/);
    check(!page.url().includes(INITIAL_PASSWORD), 'the password appears in the address');
    sessionUrl = page.url();
    await page.getByRole('heading', { level: 1, name: 'Global View' }).waitFor();
  });

  await run.step('the global view shows the controller, counts and capacities', async () => {
    const controller = page.locator('nav[aria-label="Controllers"] a.zb-current');
    const name = (await controller.innerText()).trim();
    check(name !== '', 'the active controller has no name');
    const model = (await page.locator('.zb-model').innerText()).trim();
    check(model !== '', 'the controller model is empty');
    const version = page.locator('.zb-version');
    check(await version.count() === 1, 'no controller version');
    if (run.args.nvlsim && fs.existsSync(run.args.nvlsim)) {
      // The pages abbreviate the product line ("ZephonBay 5805A" becomes "ZB5805A"), so the
      // model number is what both texts share.
      const machine = run.nvlsim('show');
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
    await run.shot(page, '03-global-view');
  });

  await run.step('the global view fits a 390-pixel-wide window', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    try {
      await page.goto(sessionUrl);
      await page.getByRole('heading', { level: 1, name: 'Global View' }).waitFor();
      await expectNoHorizontalScroll(page);
      await run.shot(page, '03-global-view-narrow');
    } finally {
      await page.setViewportSize({ width: 1200, height: 800 });
    }
  });

  await run.step('the XML answer still works with the stylesheets applied by Chromium', async () => {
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
      await run.shot(page, '03-global-view-client-side', { clientSide: true });
    } finally {
      await page.unroute((u) => u.href.startsWith(target));
    }
  });

  await run.step('the management links carry the session and the controller', async () => {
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

  if (run.args.nvlsim && fs.existsSync(run.args.nvlsim)) {
    await run.step('while the driver is lost the offline page names it', async () => {
      run.nvlsim('lose-driver');
      try {
        await page.goto(sessionUrl);
        await page.getByRole('heading', { level: 1, name: 'Driver offline' }).waitFor();
        const driver = (await page.locator('.zb-driver').innerText()).trim();
        check(driver === 'nvliop', `the offline page names "${driver}"`);
        await run.shot(page, '04-offline');
      } finally {
        run.nvlsim('restore-driver');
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

  await run.step('logging out with the keyboard shows the login page', async () => {
    await page.goto(sessionUrl);
    await page.getByRole('heading', { level: 1, name: 'Global View' }).waitFor();
    await expectServerRendered(page);
    // Tab from the top: the skip link, then the logout button (a posted form: a link could be
    // followed by anyone's page).
    await page.locator('body').focus();
    await page.keyboard.press('Tab');
    check(await page.evaluate(() => document.activeElement.textContent) === 'Skip to content',
          'the first stop is not the skip link');
    await page.keyboard.press('Tab');
    check(await page.evaluate(() => document.activeElement.textContent) === 'Log out',
          'the second stop is not the logout button');
    await page.keyboard.press('Enter');
    await page.waitForURL(/\/login\.cgi$/);
    await expectLoginPage(page);
    await run.shot(page, '05-logged-out');
  });

  await run.step('the ended session no longer opens the global view', async () => {
    await page.goto(sessionUrl);
    await expectLoginPage(page);
    check(await page.getByRole('heading', { level: 1, name: 'Global View' }).count() === 0,
          'the global view is still shown');
  });

  // Pages of the first driver interface generation ("old_" stylesheets) and the offline page,
  // from saved page documents served at the server's address; the stylesheets, the frame and
  // the images come from the running server.
  const pages = path.join(run.args.source, 'tests', 'xsl', 'pages');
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
    await run.step(`the saved ${name} page renders with ${xsl}`, async () => {
      const xml = fs.readFileSync(path.join(pages, `${name}.xml`), 'utf8');
      check(xml.includes(`href="${xsl}"`), `${name}.xml does not use ${xsl}`);
      const url = `${base}/0/${name}.xml`;
      await page.route(url, (route) => route.fulfill({ status: 200, contentType: 'text/xml', body: xml }));
      try {
        await page.goto(url);
        await verify();
        await run.shot(page, `saved-${name}`, { clientSide: true });
      } finally {
        await page.unroute(url);
      }
    }, `saved ${name}`);
  }

  await run.stepNothingOutside();
});
