// The health line of the global view and the marks of the navigation, in headless chromium against
// a real zbnode on a simulated machine.
//
//   node health_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                        [--artifacts DIR]
//
// The machine: a RAID 5 "Vault" over three disks and a RAID 1 "Pair" that rebuilds (39 %), manual
// clock. Steps: the global view says "1 rebuild at 39 %" and the navigation marks Arrays as
// rebuilding; the simulated clock moves on and the open page shows the new share without a reload,
// then, once the rebuild is done, "All arrays and disks are healthy" with no marks; a member of
// "Vault" fails while the page stays open and the line turns red with "1 array critical, 1 disk
// failed", Arrays and Disk Health are marked "needs attention" (also on the other pages), and the
// line leads to the array page, whose cards name members by slot and model and whose disk table
// stacks each row's fields (state first) in a 390-pixel window. Only 127.0.0.1 is ever contacted. Exits 0 when every step passed.

import { check, createRun, hardDisks, oneControllerScenario } from './harness.mjs';

const scenario = oneControllerScenario({
  channels: 6,
  parameters: { 'Auto Rebuild': 0 },
  disks: hardDisks(5, (i) => `ZBH0000${i + 1}`),
  arrays: [
    { name: 'Vault', level: 'RAID 5', members: [0, 1, 2] },
    { name: 'Pair', level: 'RAID 1', members: [3, 4], stale_members: [1],
      task: { kind: 'rebuild', progress: 3900, running: true } },
  ],
}, { rates: { rebuild_s: 1000 } });
const run = createRun({ name: 'health', scenario });

const healthLine = (page) => page.locator('#zb-health').innerText();
const navLink = (page, label) => page.locator('nav[aria-label="Management"]').getByRole('link', { name: label });

// Waits until the open page's health line reads `pattern` (the page poll draws it again).
async function waitForLine(page, pattern) {
  await page.waitForFunction((source) => {
    const line = document.getElementById('zb-health');
    return line && new RegExp(source).test(line.innerText);
  }, pattern.source, { timeout: 20000 });
}

await run.main(async () => {
  await run.startServer();
  const page = await run.startBrowser();

  await run.step('the global view names the running rebuild and the navigation marks Arrays', async () => {
    await run.login(page);
    const line = await healthLine(page);
    check(line === '1 rebuild at 39 %', `health line: ${JSON.stringify(line)}`);
    const arrays = await navLink(page, 'Arrays').innerText();
    check(/rebuilding/.test(arrays), `the Arrays link reads ${JSON.stringify(arrays)}`);
    check(!/needs attention/.test(await navLink(page, 'Disk Health').innerText()), 'Disk Health is marked');
    await run.shot(page, 'rebuilding');
  });

  await run.step('the open global view follows the rebuild and then says all is healthy', async () => {
    await page.evaluate(() => { window.zbNoReload = true; });
    run.nvlsim('advance-clock', '200000');
    await waitForLine(page, /^1 rebuild at 59 %$/);
    run.nvlsim('advance-clock', '500000');
    await waitForLine(page, /^All arrays and disks are healthy$/);
    check(await page.evaluate(() => window.zbNoReload === true), 'the page was loaded again');
    check(await page.locator('.zb-health-ok').count() === 1, 'the healthy line is not marked healthy');
    check(await page.locator('nav[aria-label="Management"] .zb-nav-mark').count() === 0,
          'the navigation still marks a page');
    await run.shot(page, 'healthy');
  });

  await run.step('a failed disk turns the open global view red and marks Arrays and Disk Health', async () => {
    run.nvlsim('fail-disk', 'ZBH00002');
    await waitForLine(page, /^1 array critical, 1 disk failed$/);
    check(await page.evaluate(() => window.zbNoReload === true), 'the page was loaded again');
    check(await page.locator('.zb-health-failed').count() === 1, 'the line is not marked as a failure');
    for (const label of ['Arrays', 'Disk Health']) {
      const text = await navLink(page, label).innerText();
      check(/needs attention/.test(text), `the ${label} link reads ${JSON.stringify(text)}`);
    }
    await run.shot(page, 'failed');
  });

  await run.step('the marks stay on other pages and the line leads to the array page', async () => {
    await run.openFromMenu(page, 'Events', 'Event Management');
    check(/needs attention/.test(await navLink(page, 'Arrays').innerText()), 'the event page does not mark Arrays');
    await run.openFromMenu(page, 'Global View', 'Global View');
    await page.locator('#zb-health').getByRole('link').click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    check(/Critical/.test(await page.locator('#main').innerText()), 'the array page shows no critical array');
  });

  await run.step('the array card names its members by slot and model', async () => {
    const members = await page.locator('article[aria-label="Array Vault"] .zb-members li').allInnerTexts();
    check(members.length === 3 && members.every((m) => /^1\/\d+ ZB-HD1000S/.test(m)),
          `the members of Vault read ${JSON.stringify(members)}`);
    // An array that lost a disk is offered no expansion (its form could not list the failed disk).
    check(await page.locator('article[aria-label="Array Vault"]').getByText('OCE/ORLM').count() === 0,
          'the critical array offers OCE/ORLM');
  });

  await run.step('at 390 pixels each disk row stacks its fields, the failed state first and in view', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    const row = page.locator('table.zb-disks tbody tr', { hasText: 'ZBH00002' });
    const state = row.locator('.zb-disk-state');
    check((await state.innerText()).trim() === 'Failed', `the state reads ${JSON.stringify(await state.innerText())}`);
    const stateBox = await state.boundingBox();
    const slotBox = await row.locator('th').boundingBox();
    const arrayBox = await row.locator('.zb-disk-array').boundingBox();
    check(stateBox && stateBox.x >= 0 && stateBox.x + stateBox.width <= 390, `the state is out of view: ${JSON.stringify(stateBox)}`);
    check(arrayBox && arrayBox.x + arrayBox.width <= 390, `the array is out of view: ${JSON.stringify(arrayBox)}`);
    check(stateBox.y < slotBox.y, 'the state is not the first field of the row');
    const widths = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
    check(widths[0] <= widths[1], `the page scrolls sideways (${widths[0]} > ${widths[1]})`);
    await run.shot(page, 'narrow-disks');
  });

  await run.stepNothingOutside();
});
