// The demo machine shows every page: the shipped scenario nvlio/scenarios/demo.json with the sample
// enclosure script in the program folder (as scripts/demo lays them out), a real zbnode and
// headless chromium.
//
//   node demo_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                      [--artifacts DIR]
//
// Steps: log in; every item of the navigation opens its page with its heading and no error;
// the array page offers an SSD cache to "Data" and its form lists the demo's SSD; the enclosure
// page lists the enclosure processor's fans; the settings page's Support section shows the
// front-panel display; a disk of "Data" fails and the spare takes over (auto rebuild is on), on the
// open array page. Only 127.0.0.1 is ever contacted. Exits 0 when every step passed.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { check, createRun } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const scenario = JSON.parse(fs.readFileSync(path.join(here, '..', '..', 'nvlio', 'scenarios', 'demo.json'), 'utf8'));
const run = createRun({ name: 'demo', scenario });
fs.copyFileSync(path.join(run.args.source, 'bayctl', 'samples', 'bayctl.conf'), path.join(run.dirs.program, 'bayctl.conf'));

const pages = [
  ['Global View', 'Global View'],
  ['Arrays', 'Array Management'],
  ['Spare Pool', 'Spare Pool Management'],
  ['Array Recovery', 'Array Recovery'],
  ['Events', 'Event Management'],
  ['Tasks', 'Task Management'],
  ['Disk Health', 'DQM Management'],
  ['Enclosure', 'Enclosure'],
  ['Command Line', 'CLI Management'],
  ['Settings', 'Settings'],
];

await run.main(async () => {
  await run.startServer();
  const page = await run.startBrowser();

  await run.step('every item of the navigation opens its page', async () => {
    await run.login(page);
    const labels = await page.locator('nav[aria-label="Management"] a').allInnerTexts();
    for (const [label] of pages) {
      check(labels.some((l) => l.startsWith(label)), `the navigation has no ${label}: ${JSON.stringify(labels)}`);
    }
    for (const [label, heading] of pages) {
      await page.locator('nav[aria-label="Management"]').getByRole('link', { name: label }).click();
      await page.getByRole('heading', { level: 1, name: heading, exact: true }).waitFor();
      await run.expectNoErrorMessage(page);
    }
  });

  await run.step('an SSD cache can be attached to Data', async () => {
    await run.openFromMenu(page, 'Arrays', 'Array Management');
    const card = page.locator('article[aria-label="Array Data"]');
    await card.getByRole('button', { name: 'Attach Cache' }).click();
    await page.getByRole('heading', { level: 1, name: 'SSD Cache', exact: true }).waitFor();
    await run.expectNoErrorMessage(page);
    check(await page.locator('tbody tr', { hasText: 'ZBS00010' }).count() === 1, 'the SSD is not offered');
    await run.shot(page, 'cache-form');
  });

  await run.step('the enclosure page lists the fans and the settings page the front-panel display', async () => {
    await run.openFromMenu(page, 'Enclosure', 'Enclosure');
    check((await page.locator('#main').innerText()).includes('5200'), 'the first fan is not listed');
    // The plain enclosure script shows the gauges too: four fans, three rails, two temperatures.
    check(await page.locator('img[src$=".bmp"]').count() === 9, `pictures: ${await page.locator('img[src$=".bmp"]').count()}`);
    await run.shot(page, 'enclosure');
    await run.openFromMenu(page, 'Settings', 'Settings');
    await page.locator('ul.zb-tabs').getByRole('link', { name: 'Support', exact: true }).click();
    await page.getByRole('heading', { name: 'Front-panel display' }).waitFor();
  });

  await run.step('with auto rebuild on, the spare takes over a failed disk of Data on the open page', async () => {
    await run.openFromMenu(page, 'Arrays', 'Array Management');
    // The demo's spare is too small for Archive: its card says so, and nothing about auto rebuild.
    const notes = await page.locator('.zb-idle-spare').allInnerTexts();
    check(notes.every((text) => /is too small to rebuild this array/.test(text) && !/auto rebuild/i.test(text)),
          `the demo's spare notes: ${JSON.stringify(notes)}`);
    run.nvlsim('fail-disk', 'ZBD00002');
    await page.waitForFunction(() => {
      const card = document.querySelector('article[aria-label="Array Data"]');
      return card && /Rebuilding/.test(card.querySelector('.zb-state').innerText) &&
        /ZB-HD2000S \(Rebuilding\)/.test(card.querySelector('.zb-members').innerText);
    }, null, { timeout: 60000 });
    const spare = page.locator('table.zb-disks tbody tr', { hasText: 'ZBD00009' });
    check((await spare.locator('.zb-disk-state').innerText()).trim() === 'Rebuilding', 'the spare is not rebuilding');
    await run.shot(page, 'spare-took-over');
  });

  await run.stepNothingOutside();
});
