// Expands an array and attaches SSD caches through the pages of a real zbnode in headless chromium.
//
//   node cache_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                       [--artifacts DIR]
//
// The simulated machine (manual clock, SSD caches allowed) has a RAID 5 "Data" of three 1000 GB
// disks, three free disks and two SSDs. Through the shared harness (tests/browser/harness.mjs) the
// test logs in and, from the array page: opens the OCE/ORLM form of "Data" with RAID 5 as target
// level, finds the array's own disks already chosen, adds the free disk and creates the
// destination, which starts the migration at once (one action), advances the simulated clock past
// its end and sees "Data" at the size of four disks; attaches a cache of "Maximum" on
// an SSD to "Data", sees it and the SSD listed as the cache of "Data" rather than free, and removes
// it after the question; follows the page's link to create
// a RAID 1 "Fast" together with its SSD cache and sees it with its cache. A screenshot of every
// page goes to the artifacts folder. Only 127.0.0.1 is ever contacted. Exits 0 when every step
// passed.

import { check, createRun, oneControllerScenario } from './harness.mjs';

const serial = (i) => `ZBK0000${i + 1}`;
const diskId = (i) => `disk_${(0x100 + i).toString(16)}`;
const disk = (i, ssd) => ({
  channel: i, model: ssd ? 'ZB-SD480S' : 'ZB-HD1000S', serial: serial(i), capacity_gb: ssd ? 480 : 1000, ssd,
});

const run = createRun({
  name: 'cache',
  scenario: oneControllerScenario({
    channels: 8,
    ssd_cache: { max_caches: 4, min_capacity_gb: 1, max_capacity_gb: 1000 },
    disks: [disk(0, false), disk(1, false), disk(2, false), disk(3, false), disk(4, true), disk(5, true),
            disk(6, false), disk(7, false)],
    arrays: [{ level: 'RAID 5', name: 'Data', members: [0, 1, 2] }],
  }),
});

const arrayCard = (page, name) => page.locator(`article[aria-label="Array ${name}"]`);

async function openArrays(page) {
  await run.openFromMenu(page, 'Arrays', 'Array Management');
}

async function arrayPageAnswered(page) {
  await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
  await run.expectNoErrorMessage(page);
}

// Every member bullet of the array's card names a member: an SSD cache is never an empty member.
async function membersNamed(page, name) {
  const items = await arrayCard(page, name).locator('.zb-members li').allInnerTexts();
  check(items.length > 0, `${name} lists no members`);
  check(items.every((t) => t.trim() !== ''), `${name} lists an empty member: ${JSON.stringify(items)}`);
}

await run.main(async () => {
  await run.startServer();
  const page = await run.startBrowser();
  let sizeBefore = '';

  await run.step('log in and open the array page: Data of three disks, a link to create with a cache', async () => {
    await run.login(page);
    await openArrays(page);
    check(await arrayCard(page, 'Data').count() === 1, 'no array Data');
    sizeBefore = (await arrayCard(page, 'Data').locator('.zb-capacity').innerText()).trim();
    check(sizeBefore === '2.00 TB', `Data has ${sizeBefore}`);
    check(await page.locator('.zb-toolbar').getByRole('link', { name: 'Create array with SSD cache' }).count() === 1,
          'no link to create an array with its SSD cache');
    await run.shot(page, '01-arrays');
  });

  await run.step('OCE/ORLM of Data with RAID 5 opens the form with its own disks chosen', async () => {
    const card = arrayCard(page, 'Data');
    await card.locator('summary', { hasText: 'OCE/ORLM' }).click();
    const level = card.getByLabel('Target level');
    check(await level.inputValue() === 'RAID 5', `the array's own level is not chosen first: ${await level.inputValue()}`);
    const offered = await level.locator('option').allInnerTexts();
    check(offered.includes('RAID 6') && offered.includes('RAID 0'), `levels offered: ${offered.join(', ')}`);
    await level.selectOption('RAID 5');
    await run.shot(page, '02-transform-level');
    await card.getByRole('button', { name: 'Choose the disks' }).click();
    await page.getByRole('heading', { level: 1, name: 'Array OCE/ORLM' }).waitFor();
    await run.expectNoErrorMessage(page);
    check(await page.locator('strong.zb-source').innerText() === 'Data', 'the form does not name Data');
    check(await page.locator('strong.zb-target-type').innerText() === 'RAID 5', 'the target is not RAID 5');
    for (let i = 0; i < 3; i++) {
      check(await page.locator(`#zb-transform-${diskId(i)}`).isChecked(), `member ${serial(i)} is not chosen`);
    }
    check(await page.locator(`#zb-transform-${diskId(3)}`).count() === 1, 'the free disk is not offered');
    check(!await page.locator(`#zb-transform-${diskId(3)}`).isChecked(), 'the free disk is chosen already');
    await run.shot(page, '03-transform-form');
  });

  await run.step('the destination over four disks is created', async () => {
    await page.locator(`#zb-transform-${diskId(3)}`).check();
    await page.getByRole('button', { name: 'Create the new array' }).click();
    await arrayPageAnswered(page);
    const text = (await page.locator('.zb-msg-info .zb-msg-text').allInnerTexts()).join(' | ');
    // The model's text names the disks by port; the page adds their labels.
    check(/^OCE\/ORLM destination RAID 5 Array '.+' has been created successfully \(Port 1; Port 2; Port 3; Port 4\)\. Start expanding\/migrating successfully\. Disks: 1\/1 ZB-HD1000S, 1\/2 ZB-HD1000S, 1\/3 ZB-HD1000S, 1\/4 ZB-HD1000S\.$/.test(text),
          `message: ${text}`);
    // One action: the migration runs without a second press.
    const state = await arrayCard(page, 'Data').innerText();
    check(/Expanding\/Migrating/.test(state) && !/Need Migrating/.test(state), `Data reads ${JSON.stringify(state)}`);
    // The destination is the target of Data, not an array of its own.
    const target = (await arrayCard(page, 'Data').locator('.zb-target').innerText()).trim();
    check(/^Target: RAID 5 \S+ \S+ \(.+\)$/.test(target), `the target reads ${JSON.stringify(target)}`);
    const owners = await page.locator('table.zb-disks tbody .zb-disk-array').allInnerTexts();
    check(owners.every((o) => ['', 'Data', 'Data (target)'].includes(o.trim())), `the disks belong to ${JSON.stringify(owners)}`);
    check(owners.some((o) => o.trim() === 'Data (target)'), `no disk is listed with the target: ${JSON.stringify(owners)}`);
    await run.shot(page, '04-transform-created');
  });

  await run.step('past its end on the simulated clock, Data has grown', async () => {
    run.nvlsim('advance-clock', String(6 * 3600 * 1000));
    await openArrays(page);
    const sizeAfter = (await arrayCard(page, 'Data').locator('.zb-capacity').innerText()).trim();
    check(sizeAfter === '3.00 TB', `Data has ${sizeAfter} after its expansion onto a fourth disk`);
    await membersNamed(page, 'Data');
    check((await arrayCard(page, 'Data').locator('.zb-members li').allInnerTexts()).length === 4, 'not four members');
    await run.shot(page, '05-grown');
  });

  await run.step('the SSD cache page of Data offers the two SSDs', async () => {
    await arrayCard(page, 'Data').getByRole('button', { name: 'Attach Cache' }).click();
    await page.getByRole('heading', { level: 1, name: 'SSD Cache', exact: true }).waitFor();
    await run.expectNoErrorMessage(page);
    check(await page.locator('strong.zb-source').innerText() === 'Data', 'the page does not name Data');
    const offered = page.locator('input[type="checkbox"][name^="check_"]');
    check(await offered.count() === 2, `not two SSDs offered: ${await offered.count()}`);
    for (const i of [4, 5]) {
      check(await page.locator('tbody tr', { hasText: serial(i) }).count() === 1, `SSD ${serial(i)} is not offered`);
    }
    check(await page.getByLabel('Capacity in MB, or Maximum').inputValue() === 'Maximum', 'capacity is not Maximum');
    await run.shot(page, '08-cache-form');
  });

  await run.step('a cache of "Maximum" on one SSD is attached and shown on Data', async () => {
    await page.locator('tbody tr', { hasText: serial(4) }).locator('input[type="checkbox"]').check();
    await page.getByRole('button', { name: 'Attach the cache' }).click();
    await arrayPageAnswered(page);
    const body = await page.locator('body').innerText();
    check(body.includes("Array 'Data' has added a cache successfully."), 'no success message');
    const card = arrayCard(page, 'Data');
    check(await card.getByText('Remove cache').count() >= 1, 'no cache on Data');
    const line = (await card.locator('.zb-ssd-cache').innerText()).trim();
    check(/^SSD cache: \d+ GB, .* on 1\/5 ZB-SD480S$/.test(line), `the cache of Data reads "${line}"`);
    // The SSD is the cache of Data in the list of disks, not a free disk.
    const ssdRow = page.locator('table.zb-disks tbody tr', { hasText: serial(4) });
    const state = (await ssdRow.locator('.zb-disk-state').innerText()).trim();
    const owner = (await ssdRow.locator('.zb-disk-array').innerText()).trim();
    check(state === 'SSD cache' && owner === 'Data', `the SSD reads "${state}" of "${owner}"`);
    await membersNamed(page, 'Data');
    await run.shot(page, '09-cache-attached');
  });

  await run.step('the cache of Data is removed after the question', async () => {
    const card = arrayCard(page, 'Data');
    await card.locator('summary', { hasText: 'Remove cache' }).click();
    await card.getByRole('button', { name: 'Remove the cache' }).click();
    await arrayPageAnswered(page);
    check(await arrayCard(page, 'Data').locator('.zb-ssd-cache').count() === 0, 'Data still shows a cache');
    check(await arrayCard(page, 'Data').getByRole('button', { name: 'Attach Cache' }).count() === 1,
          'Data offers no cache again');
    await membersNamed(page, 'Data');
    await run.shot(page, '10-cache-removed');
  });

  await run.step('from the array page, a RAID 1 "Fast" is created together with its SSD cache', async () => {
    await page.locator('.zb-toolbar').getByRole('link', { name: 'Create array with SSD cache' }).click();
    await page.getByRole('heading', { level: 1, name: 'Create Array' }).waitFor();
    await run.expectNoErrorMessage(page);
    await page.getByLabel('RAID level').selectOption('RAID 1');
    await page.getByLabel('Name').fill('Fast');
    await page.locator(`#zb-cc-member-${diskId(6)}`).check();
    await page.locator(`#zb-cc-member-${diskId(7)}`).check();
    await page.locator(`#zb-cc-cache-${diskId(5)}`).check();
    check(await page.getByLabel('Cache capacity in MB, or Maximum').inputValue() === 'Maximum', 'cache size not Maximum');
    await run.shot(page, '11-create-with-cache-form');
    await page.getByRole('button', { name: 'Create array with cache' }).click();
    await arrayPageAnswered(page);
    const body = await page.locator('body').innerText();
    check(body.includes("Array 'Fast' has added a cache successfully."), 'no success message of the cache');
    const card = arrayCard(page, 'Fast');
    check(await card.count() === 1, 'no array Fast');
    check((await card.locator('.zb-level').innerText()).trim() === 'RAID 1', 'Fast is not a RAID 1');
    check(await card.locator('.zb-ssd-cache').count() === 1, 'Fast shows no SSD cache');
    check(await card.getByText('Remove cache').count() >= 1, 'Fast offers no removal of its cache');
    await membersNamed(page, 'Fast');
    await run.shot(page, '12-created-with-cache');
  });

  await run.stepNothingOutside();
});
