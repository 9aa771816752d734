// Every open page follows the machine: pages open in several tabs of two sessions of a real zbnode
// in headless chromium, a member disk fails, and each page shows it within one poll, without a
// reload; the initial-password hint of the first page stays in view through the redraws; a disk made
// a spare from the console, which logs nothing, shows in the open Arrays tabs too.
//
//   node follow_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                        [--artifacts DIR]
//
// A simulated machine of four disks with a RAID 1 "Data". Session 1 (logged in with the initial
// password) keeps the global view, Arrays, Events and Disk Health open in four tabs; session 2 keeps
// Arrays and Events. After `nvlsim fail-disk` every tab must show the failure within a poll's
// interval and an answer's time (generous for a loaded machine), each tab still the page it loaded.
// Only 127.0.0.1 is ever contacted. Exits 0 when every step passed.

import { check, createRun, hardDisks, oneControllerScenario, sleep } from './harness.mjs';

const scenario = oneControllerScenario({
  channels: 4,
  disks: hardDisks(4, (i) => `ZBF0000${i + 1}`),
  arrays: [{ name: 'Data', level: 'RAID 1', members: [0, 1] }],
  // A spare added later stays a spare: taking it over would log an event of its own.
  parameters: { 'Auto Rebuild': 0 },
});
const run = createRun({ name: 'follow', scenario });

// One poll (3 s), its answer and the page's redraw, with room for a loaded machine.
const ONE_POLL_MS = 12000;

await run.main(async () => {
  await run.startServer();
  const first = await run.startBrowser();
  const tabs = [];  // { name, page, shows: what the main part says once the disk failed }
  let loggedInAt = 0;
  let freeBefore = null;
  // The global view's free space ("Free" and its value on the next line or after a tab).
  const freeSpace = (text) => { const m = /\bFree\s+([0-9.]+ [KMGT]?B)/.exec(text); return m ? m[1] : null; };

  async function openTab(name, href, heading, shows) {
    const page = await run.context.newPage();
    page.on('pageerror', (e) => run.pageErrors.push(String(e)));
    await page.goto(href);
    await page.getByRole('heading', { level: 1, name: heading }).waitFor();
    await page.evaluate(() => { window.zbNoReload = true; });
    tabs.push({ name, page, shows });
  }
  async function menuHref(page, label) {
    const href = await page.locator('nav[aria-label="Management"]').getByRole('link', { name: label }).getAttribute('href');
    return new URL(href, page.url()).toString();
  }
  const critical = /Critical/;
  const failedEvent = /fail/i;
  const failedHealth = /Failed/;

  await run.step('two sessions open the pages in six tabs', async () => {
    await run.login(first);
    loggedInAt = Date.now();
    check(await first.locator('p.zb-hint').count() === 1, 'no initial-password hint after the login');
    await first.evaluate(() => { window.zbNoReload = true; });
    tabs.push({ name: 'global view (session 1)', page: first, shows: /critical/i });
    await openTab('Arrays (session 1)', await menuHref(first, 'Arrays'), 'Array Management', critical);
    await openTab('Events (session 1)', await menuHref(first, 'Events'), 'Event Management', failedEvent);
    await openTab('Disk Health (session 1)', await menuHref(first, 'Disk Health'), 'DQM Management', failedHealth);
    const second = await run.context.newPage();
    await run.login(second, { password: 'nvl' });
    check(new URL(second.url()).searchParams.get('userid') !== new URL(first.url()).searchParams.get('userid'),
          'the second login did not get a session of its own');
    await openTab('Arrays (session 2)', await menuHref(second, 'Arrays'), 'Array Management', critical);
    await openTab('Events (session 2)', await menuHref(second, 'Events'), 'Event Management', failedEvent);
    await second.close();
    for (const tab of tabs) {
      const text = await tab.page.locator('#main').innerText();
      check(!tab.shows.test(text), `${tab.name} shows the failure before it happened`);
    }
    freeBefore = freeSpace(await first.locator('#main').innerText());
    check(freeBefore !== null, 'the global view shows no free space');
  });

  await run.step('a failed disk shows in every tab within one poll, without a reload', async () => {
    // Let every tab poll once with nothing new, so that no earlier change is what redraws them.
    await sleep(4000);
    run.nvlsim('fail-disk', 'ZBF00002');
    const failedAt = Date.now();
    await Promise.all(tabs.map(async (tab) => {
      try {
        await tab.page.waitForFunction(([source, flags]) => new RegExp(source, flags).test(
          document.getElementById('main').innerText), [tab.shows.source, tab.shows.flags],
                                       { timeout: ONE_POLL_MS, polling: 200 });
      } catch (e) {
        throw new Error(`${tab.name} still shows the state before the failure ${Date.now() - failedAt} ms after it: ` +
                        JSON.stringify((await tab.page.locator('#main').innerText()).slice(0, 300)));
      }
      check(await tab.page.evaluate(() => window.zbNoReload === true), `${tab.name} was loaded again`);
    }));
    for (const tab of tabs) await run.shot(tab.page, tab.name.replace(/[^A-Za-z0-9]+/g, '-').toLowerCase());
    // The failed disk holds no space anyone could use.
    const freeAfter = freeSpace(await first.locator('#main').innerText());
    check(freeAfter === freeBefore, `the global view's free space went from ${freeBefore} to ${freeAfter} with the failed disk`);
  });

  await run.step('the initial-password hint is still in view 10 s after the login', async () => {
    const wait = loggedInAt + 10000 - Date.now();
    if (wait > 0) await sleep(wait);
    check(await first.evaluate(() => window.zbNoReload === true), 'the global view was loaded again');
    check(await first.locator('p.zb-hint').count() === 1, 'the hint went away with the redraw');
    check(/initial password/.test(await first.locator('p.zb-hint').innerText()), 'the hint lost its text');
  });

  await run.step('a disk made a spare from the console shows in every Arrays tab within a poll', async () => {
    // A change that logs no event: the pages follow the machine, not only the event log.
    const arraysTabs = tabs.filter((tab) => tab.name.startsWith('Arrays'));
    const row = (page) => page.evaluate(() => [...document.querySelectorAll('#main tr')]
      .map((r) => r.innerText.replace(/\s+/g, ' ')).find((text) => /ZBF00004/.test(text)) || '');
    for (const tab of arraysTabs) check(/\bFree\b/.test(await row(tab.page)), `${tab.name}: 1/4 is not free: ${await row(tab.page)}`);
    const answer = await first.evaluate(async () => {
      const sid = document.body.getAttribute('data-zb-session');
      const r = await fetch('/0/cli.cgi', {
        method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: `userid=${encodeURIComponent(sid)}&func=Sendcmd&cmd=${encodeURIComponent('create spare disks=1/4')}`,
      });
      return `${r.status} ${await r.text()}`;
    });
    check(/^200 /.test(answer) && !/Error/i.test(answer), `the console answered ${answer.slice(0, 300)}`);
    const at = Date.now();
    await Promise.all(arraysTabs.map(async (tab) => {
      try {
        await tab.page.waitForFunction(() => [...document.querySelectorAll('#main tr')]
          .map((r) => r.innerText.replace(/\s+/g, ' ')).some((text) => /ZBF00004/.test(text) && /\bSpare\b/.test(text)),
        null, { timeout: ONE_POLL_MS, polling: 200 });
      } catch {
        throw new Error(`${tab.name} ${Date.now() - at} ms after the console made 1/4 a spare: ${await row(tab.page)}`);
      }
    }));
  }, 'console');

  await run.stepNothingOutside();
});
