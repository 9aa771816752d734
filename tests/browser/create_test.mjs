// Creates arrays through the create-array pages of a real zbnode in headless chromium.
//
//   node create_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                        [--artifacts DIR]
//
// The test runs on the shared harness (harness.mjs): a simulated machine of six free disks on a
// manual clock, zbnode on a free loopback port and chromium with an empty profile. It walks
// through: log in, open the array page and follow "Create array"; fill a RAID 5 of three disks with
// the capacity "12a" and see "Invalid capacity value." with no array made; fill it again with
// "Maximum" and see the new array on the array page with the information message; then open the
// quick setup, make a RAID 1 of two more disks with only the level and the disks chosen, and see it
// on the array page under a free default name. A screenshot of every page goes to the artifacts
// folder. Only 127.0.0.1 is ever contacted. Exits 0 when every step passed.

import { check, createRun, hardDisks, oneControllerScenario } from './harness.mjs';

const serial = (i) => `ZBC0000${i + 1}`;
const run = createRun({
  name: 'create',
  scenario: oneControllerScenario({ channels: 8, disks: hardDisks(6, serial), arrays: [] }),
});

const arrayCard = (page, name) => page.locator(`article[aria-label="Array ${name}"]`);

// The row of the disk with this serial number in the page's disk table.
const diskRow = (page, sn) => page.locator('table.zb-disks tbody tr', { hasText: sn });

async function openCreatePage(page) {
  await run.openFromMenu(page, 'Arrays', 'Array Management');
  await page.locator('.zb-toolbar').getByRole('link', { name: 'Create array' }).click();
  await page.getByRole('heading', { level: 1, name: 'Create Array' }).waitFor();
}

// Ticks the member boxes of the disks with these indexes.
async function tickDisks(page, indexes) {
  for (const i of indexes) {
    await page.locator('tbody tr', { hasText: serial(i) }).locator('input[type="checkbox"]').check();
  }
}

// Fills the full form: RAID 5 named `name` over the first three disks with `capacity`.
async function fillRaid5(page, name, capacity) {
  await page.getByLabel('RAID level').selectOption('RAID 5');
  await page.getByLabel('Name', { exact: true }).fill(name);
  await page.getByLabel('Capacity (MB)').fill(capacity);
  await tickDisks(page, [0, 1, 2]);
}

// The array page after a create: its heading, no error.
async function expectArrayPage(page) {
  await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
}

await run.main(async () => {
  await run.startServer();
  const page = await run.startBrowser();

  await run.step('log in and open the create page: six disks, the levels the controller offers', async () => {
    await run.login(page);
    await openCreatePage(page);
    check(await page.locator('input[type="checkbox"][name^="check_"]').count() === 6, 'not six candidate disks');
    const levels = await page.getByLabel('RAID level').locator('option').allInnerTexts();
    check(levels.some((t) => t.startsWith('RAID 5 (up to ')), `no RAID 5 among ${levels.join(', ')}`);
    check(levels.some((t) => t.startsWith('RAID 5/0 (up to ')), 'six disks and no RAID 5/0');
    check(await page.getByLabel('Capacity (MB)').inputValue() === 'Maximum', 'capacity is not Maximum');
    const main = await page.locator('main').innerText();
    check(main.includes('Adapter: ZephonBay 5805A'), 'the adapter is not named');
    await run.shot(page, '01-form');
  });

  await run.step('a capacity of "12a" is refused and nothing is created', async () => {
    await fillRaid5(page, 'Bad', '12a');
    await page.getByRole('button', { name: 'Create array' }).click();
    await expectArrayPage(page);
    const errors = await page.locator('.zb-msg-error').allInnerTexts();
    check(errors.some((t) => t.includes('Invalid capacity value.')), `errors: ${errors.join(' | ')}`);
    check(await arrayCard(page, 'Bad').count() === 0, 'an array Bad was made');
    await run.shot(page, '02-invalid-capacity');
  });

  await run.step('a RAID 5 of three disks with "Maximum" shows on the array page', async () => {
    await openCreatePage(page);
    await fillRaid5(page, 'Data', 'Maximum');
    await page.getByRole('button', { name: 'Create array' }).click();
    await expectArrayPage(page);
    await run.expectNoErrorMessage(page);
    const body = await page.locator('body').innerText();
    check(body.includes("Array 'Data' has been created successfully"), 'no success message');
    // The model's text names the members by port; the page adds the label every page shows.
    check(body.includes('(Port 1; Port 2; Port 3). Disks: 1/1 ZB-HD1000S, 1/2 ZB-HD1000S, 1/3 ZB-HD1000S.'),
          `the message does not name the disks by label: ${body}`);
    check(await arrayCard(page, 'Data').count() === 1, 'no array Data');
    for (let i = 0; i < 3; i++) {
      check((await diskRow(page, serial(i)).locator('td.zb-disk-array').innerText()).trim() === 'Data',
            `disk ${serial(i)} is not in Data`);
    }
    await run.shot(page, '03-created');
  });

  await run.step('the quick setup asks only for the level, the cache policy and the disks', async () => {
    await openCreatePage(page);
    await page.getByRole('link', { name: 'Quick setup' }).click();
    await page.getByRole('heading', { level: 1, name: 'Create Array' }).waitFor();
    check(await page.getByRole('link', { name: 'All options' }).count() === 1, 'no way to the full form');
    check(await page.getByLabel('Capacity (MB)').count() === 0, 'the quick form asks for a capacity');
    check(await page.getByLabel('Name', { exact: true }).count() === 0, 'the quick form asks for a name');
    check(await page.locator('input[type="checkbox"][name^="check_"]').count() === 3, 'not the three free disks');
    const levels = await page.getByLabel('RAID level').locator('option').allInnerTexts();
    check(levels.some((t) => t.startsWith('RAID 1 (up to ')), `no RAID 1 among ${levels.join(', ')}`);
    check(!levels.some((t) => t.startsWith('RAID 5/0')), 'RAID 5/0 offered for three disks');
    await run.shot(page, '04-quick-form');
  });

  await run.step('a RAID 1 made with the quick setup shows on the array page under a free name', async () => {
    await page.getByLabel('RAID level').selectOption('RAID 1');
    await tickDisks(page, [3, 4]);
    await page.getByRole('button', { name: 'Create array' }).click();
    await expectArrayPage(page);
    await run.expectNoErrorMessage(page);
    const infos = (await page.locator('main').innerText()).split('\n').filter((l) => l.includes('created successfully'));
    check(infos.length === 1, `messages: ${infos.join(' | ')}`);
    const name = /Array '([^']+)'/.exec(infos[0]);
    check(name && name[1] !== 'Data', `no new name in ${infos[0]}`);
    check(await arrayCard(page, name[1]).count() === 1, `no array ${name[1]}`);
    for (const i of [3, 4]) {
      check((await diskRow(page, serial(i)).locator('td.zb-disk-array').innerText()).trim() === name[1],
            `disk ${serial(i)} is not in ${name[1]}`);
    }
    await run.shot(page, '05-quick-created');
  });

  await run.stepNothingOutside();
});
