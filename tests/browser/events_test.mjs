// Drives the event, task and disk health pages of a real zbnode in headless chromium.
//
//   node events_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                        [--artifacts DIR]
//
// A private temporary folder and a simulated machine of four disks with a RAID 1 "Data"; zbnode on
// a free loopback port and chromium with an empty profile. Steps: log in; add a weekly verify on
// the task page and delete it again; open the array page from the navigation (a link, so the page
// poll may draw it again), fail a member disk with nvlsim and see the page show it without a
// reload; the event page (with forty older events written into the log before the start) lists the
// failure first and pages to the older events and back; lower the temperature threshold
// on the disk health page and see the hot mark. Screenshots go to the artifacts folder. Only
// 127.0.0.1 is ever contacted. Exits 0 when every step passed.

import fs from 'node:fs';
import path from 'node:path';
import { check, createRun, hardDisks, oneControllerScenario } from './harness.mjs';

const scenario = oneControllerScenario({
  channels: 4,
  disks: hardDisks(4, (i) => `ZBE0000${i + 1}`),
  arrays: [{ name: 'Data', level: 'RAID 1', members: [0, 1] }],
});
const run = createRun({ name: 'events', scenario });

// Forty events of the day before (the log writes the year as years since 2000), already mailed,
// so that the log fills more than one page of 30.
const OLD_EVENTS = 40;
const oldLines = [...Array(OLD_EVENTS).keys()].map((i) => {
  const minute = String(i).padStart(2, '0');
  return `B\t1\tI\t12/16/26 10:${minute}:00\tOlder event ${minute}\r\n`;
});
fs.writeFileSync(path.join(run.dirs.system, 'nvlzb_nvliop.log'), oldLines.join(''));

async function nav(page, label, title) {
  await page.locator('nav[aria-label="Management"]').getByRole('link', { name: label }).click();
  await page.getByRole('heading', { level: 1, name: title }).waitFor();
}

await run.main(async () => {
  await run.startServer();
  const page = await run.startBrowser();

  await run.step('log in and open the array page from the navigation', async () => {
    await run.login(page);
    await nav(page, 'Arrays', 'Array Management');
    check(await page.locator('script:not([src])').count() === 0, 'the page carries an inline script');
    check(await page.locator('script[src="/zbpoll.js"]').count() === 1, 'the page does not load the poll script');
    await run.shot(page, 'arrays-before');
  });

  await run.step('add a weekly verify and delete it again', async () => {
    await nav(page, 'Tasks', 'Task Management');
    const form = page.locator('form', { has: page.locator('input[name="tasktype"][value="verify"]') });
    await form.locator('input[name="taskname"]').fill('Weekly check');
    await form.locator('input[name="occurstype"][value="recurring"]').check();
    await form.locator('input[name="every"]').fill('1');
    await form.locator('select[name="everytype"]').selectOption('Week(s)');
    await form.locator('select[name="weekday"]').selectOption('Friday');
    await form.locator('input[name="every_hour"]').fill('3');
    await Promise.all([page.waitForNavigation(), form.getByRole('button', { name: 'Add verify task' }).click()]);
    const row = page.locator('tbody tr', { hasText: 'Weekly check' });
    check(await row.count() === 1, 'the task is not listed');
    const text = await row.innerText();
    check(/every week on Friday at 03:00:00/.test(text), `row: ${JSON.stringify(text)}`);
    check(await page.locator('.zb-msg-error').count() === 0, 'adding shows an error');
    check(await page.locator('.zb-msg-info .zb-msg-text').innerText() === 'The task has been added.', 'adding answers nothing');
    await run.shot(page, 'task-added');
    await row.locator('input[type="checkbox"]').check();
    await page.locator('summary', { hasText: 'Delete the selected tasks' }).click();
    await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Delete tasks' }).click()]);
    check(await page.getByText('No tasks are scheduled.').count() === 1, 'the task is still listed');
    check(await page.locator('.zb-msg-info .zb-msg-text').innerText() === '1 task has been deleted.', 'deleting answers nothing');
  });

  await run.step('a failed disk shows on the open array page without a reload', async () => {
    await nav(page, 'Arrays', 'Array Management');
    const before = await page.locator('#main').innerText();
    check(!/Critical/.test(before), 'the array is critical before the failure');
    await page.evaluate(() => { window.zbNoReload = true; });
    run.nvlsim('fail-disk', 'ZBE00002');
    await page.waitForFunction(() => /Critical/.test(document.getElementById('main').innerText),
                               null, { timeout: 20000 });
    check(await page.evaluate(() => window.zbNoReload === true), 'the page was loaded again');
    await run.shot(page, 'arrays-after');
  });

  await run.step('with no array to verify, the verify form is disabled and says why', async () => {
    await nav(page, 'Tasks', 'Task Management');
    const verify = page.locator('fieldset', { has: page.locator('legend', { hasText: 'Verify an array' }) });
    check(await verify.getByText('No array can be verified now.').count() === 1, 'the reason is not shown');
    check(await verify.getAttribute('disabled') !== null, 'the verify form is offered although no array can be verified');
    check(await verify.getByRole('button', { name: 'Add verify task' }).isDisabled(), 'the button can be pressed');
  });

  await run.step('the event page lists the failure first and pages to older events', async () => {
    await nav(page, 'Events', 'Event Management');
    const first = await page.locator('table.zb-ev-table tbody tr').first().innerText();
    check(/fail/i.test(first), `first event: ${JSON.stringify(first)}`);
    check(await page.locator('tr.zb-ev-E, tr.zb-ev-W').count() >= 1, 'no warning or error row');
    await run.shot(page, 'events');
    const rows = page.locator('table.zb-ev-table tbody tr');
    check(await rows.count() === 30, `page 1 lists ${await rows.count()} events, not 30`);
    const newestOld = await rows.filter({ hasText: 'Older event' }).first().innerText();
    check(/Older event 39/.test(newestOld), `the newest old event on page 1: ${JSON.stringify(newestOld)}`);
    await page.getByRole('link', { name: 'Older events' }).click();
    await page.getByRole('heading', { level: 2, name: /page 2/ }).waitFor();
    const second = await rows.allInnerTexts();
    check(second.length > 0 && second.every((r) => /Older event \d\d/.test(r)),
          `page 2: ${JSON.stringify(second)}`);
    check(/Older event 00/.test(second[second.length - 1]), 'the oldest event is not last on page 2');
    check(second.every((r) => r.includes('2026/12/16')), `the old events' dates: ${JSON.stringify(second)}`);
    // Times are padded: "10:05:00", never "10:5:0".
    check(second.every((r) => /2026\/12\/16 10:\d\d:00/.test(r)), `the old events' times: ${JSON.stringify(second)}`);
    await run.shot(page, 'events-page2');
    await page.getByRole('link', { name: 'Newer events' }).click();
    await page.getByRole('heading', { level: 2, name: /page 1/ }).waitFor();
    check(/fail/i.test(await rows.first().innerText()), 'page 1 no longer starts with the failure');
  });

  await run.step('a lower threshold marks the disks hot', async () => {
    await nav(page, 'Disk Health', 'DQM Management');
    // Only the failed disk is critical at the default threshold, and it reads "Failed" in red.
    const critical = page.locator('.zb-dqm-critical');
    check(await critical.count() === 1, `${await critical.count()} disks are critical at the default threshold`);
    const health = critical.locator('div', { has: page.locator('dt', { hasText: 'Health' }) }).locator('dd .zb-dqm-bad');
    check(await health.innerText() === 'Failed', `the failed disk's health reads ${JSON.stringify(await health.allInnerTexts())}`);
    await page.getByLabel('Warn above (°F)').fill('50');
    await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Set threshold' }).click()]);
    await page.getByRole('heading', { level: 1, name: 'DQM Management' }).waitFor();
    check(await page.locator('.zb-dqm-critical').count() >= 2, 'no disk is marked hot');
    check(await page.getByText('too hot').count() >= 1, 'the hot mark is not written');
    await run.shot(page, 'dqm-hot');
    await page.getByLabel('Warn above (°F)').fill('140');
    await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Set threshold' }).click()]);
  });

  await run.stepNothingOutside();
});
