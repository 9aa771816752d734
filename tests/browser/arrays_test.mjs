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

import { check, createRun, hardDisks, oneControllerScenario, sleep } from './harness.mjs';

const REBUILD_SECONDS = 600;

const serial = (i) => `ZBA0000${i + 1}`;
const run = createRun({
  name: 'arrays',
  scenario: oneControllerScenario({
    channels: 8,
    disks: hardDisks(8, serial),
    arrays: [
      { name: 'Data', level: 'RAID 5', members: [0, 1, 2] },
      { name: 'Scratch', level: 'RAID 1', members: [3, 4] },
    ],
  }, { rates: { rebuild_s: REBUILD_SECONDS } }),
});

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

await run.main(async () => {
  await run.startServer();
  const page = await run.startBrowser();

  await run.step('log in and open the array page: eight disks, two healthy arrays', async () => {
    await run.login(page);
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
    await run.shot(page, '01-healthy');
  });

  await run.step('a failed member shows as a failed disk and a critical array after a refresh', async () => {
    run.nvlsim('fail-disk', serial(1));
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
    await run.shot(page, '02-critical');
  });

  await run.step('a disk put into the spare pool is taken for the rebuild', async () => {
    await page.getByRole('link', { name: 'Manage the spare pool' }).click();
    await page.getByRole('heading', { level: 1, name: 'Spare Pool Management' }).waitFor();
    const row = page.locator('section[aria-labelledby="zb-candidates-heading"] tbody tr', { hasText: serial(6) });
    await row.locator('input[type="checkbox"]').check();
    await run.shot(page, '03-spare-pool');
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
    await run.shot(page, '04-rebuilding');
  });

  await run.step('the rebuild finishes as the simulated clock advances', async () => {
    run.nvlsim('advance-clock', String((REBUILD_SECONDS + 60) * 1000));
    await refresh(page);
    let state = await arrayState(page, 'Data');
    if (state !== 'Normal') {  // the driver reports the end on its next poll
      await sleep(2500);
      await refresh(page);
      state = await arrayState(page, 'Data');
    }
    check(state === 'Normal', `Data is ${state}`);
    await run.shot(page, '05-rebuilt');
  });

  await run.step('an array is renamed through its form', async () => {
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

  await run.step('an array is deleted after the page asked', async () => {
    const card = arrayCard(page, 'Temp');
    const confirm = card.getByRole('button', { name: 'Delete array Temp' });
    check(!(await confirm.isVisible()), 'the delete button shows before the question');
    await card.locator('summary', { hasText: 'Delete' }).click();
    check(await card.getByText('Delete array Temp? Every file on it is lost.').isVisible(), 'no question');
    await run.shot(page, '06-delete-question');
    await confirm.click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    check(await arrayCard(page, 'Temp').count() === 0, 'Temp is still there');
    const deleted = await page.locator('.zb-msg-info .zb-msg-text').innerText();
    check(deleted === "Array 'Temp' has been deleted successfully.", `the delete answered ${JSON.stringify(deleted)}`);
    check(await arrayCard(page, 'Data').count() === 1, 'Data is gone');
    check((await diskRow(page, serial(3)).locator('.zb-disk-state').innerText()).trim() === 'Free',
          'the disks of Temp are not free');
    await run.shot(page, '07-deleted');
  });

  await run.stepNothingOutside();
});
