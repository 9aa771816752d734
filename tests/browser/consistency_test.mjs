// The pages tell one story, answer every action and follow the machine on their own, in headless
// chromium against a real zbnode on a simulated machine, at 1280 and at 390 pixels.
//
//   node consistency_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                             [--artifacts DIR]
//
// The machine (manual clock, auto rebuild off): a RAID 1 "Pair" that lost a disk, a RAID 5 "Vault"
// that uses a part of its disks, two free disks, a SAS disk, a spare and an enclosure processor run
// by the sample script. Steps: a failed member reads "Failed" on the card and in the table, and
// the card says that auto rebuild is off where the spare could take over; the spare
// pool offers only the free disks; a disk added to "Pair" reads "Rebuilding" on the card and in
// the table, Arrays is marked "rebuilding" and Disk Health "needs attention", and the open answer
// page follows the rebuild's progress without a reload; a surface check shows its progress
// without a reload; the system settings answer Apply and refuse "-5"; a stopped server shows the
// disconnected banner until it answers again; a session ended elsewhere shows its banner and the
// login page says why; every page keeps its controls in a 390-pixel window; the disk health page
// reads every temperature in both scales; the enclosure page names its gauges' scales and its
// disks by label; the event log shows labels beside its texts; the recovery list pads its times. Only 127.0.0.1 is ever contacted. Exits 0
// when every step passed.

import fs from 'node:fs';
import path from 'node:path';
import { check, createRun, hardDisks, oneControllerScenario } from './harness.mjs';

const serial = (i) => `ZBC0000${i + 1}`;
const disks = hardDisks(7, serial);
disks[1].failed = true;
disks.push({ channel: 7, model: 'ZB-SAS600', serial: 'ZBC00008', capacity_gb: 600, sas: true });
disks.push({ channel: 8, model: 'ZB-HD1000S', serial: 'ZBC00009', capacity_gb: 1000, spare: true });
const scenario = oneControllerScenario({
  channels: 9,
  parameters: { 'Auto Rebuild': 0 },
  enclosure_processor: {
    address: 0, fans: [5200, 5100, 4950, 5050], enclosure_temperature: 34, power_supply_temperature: 41,
    rail_12v: 12050, rail_5v: 5010, rail_3v3: 3310, temperature_limit: 50, power_supply_limit: 60,
    fan_low_limit: 1500,
  },
  disks,
  arrays: [
    { name: 'Pair', level: 'RAID 1', members: [0, 1] },
    { name: 'Vault', level: 'RAID 5', members: [2, 3, 4], capacity_gb: 600 },
  ],
}, { rates: { rebuild_s: 1000 } });
const run = createRun({ name: 'consistency', scenario });
fs.copyFileSync(path.join(run.args.source, 'bayctl/samples/bayctl.conf'), path.join(run.dirs.program, 'bayctl.conf'));

const card = (page, name) => page.locator(`article[aria-label="Array ${name}"]`);
const diskRow = (page, sn) => page.locator('table.zb-disks tbody tr', { hasText: sn });
const navLink = (page, label) => page.locator('nav[aria-label="Management"]').getByRole('link', { name: label });
const text = async (locator) => (await locator.innerText()).trim();

// The label of a disk as the array page's table shows it ("1/3 ZB-HD1000S").
async function labelOf(page, sn) {
  const row = diskRow(page, sn);
  return `${await text(row.locator('th'))} ${await text(row.locator('td').first())}`;
}

async function openArrays(page) {
  await run.openFromMenu(page, 'Arrays', 'Array Management');
}

// Waits until the function of the page's document returns true (the page poll redraws it).
async function waitFor(page, fn, arg, what) {
  try {
    await page.waitForFunction(fn, arg, { timeout: 60000 });
  } catch (e) {
    throw new Error(`${what}: ${e.message.split('\n')[0]}`);
  }
}

// Controls and table cells of the main part that lie outside a window `width` pixels wide.
async function outsideWindow(page, width) {
  return page.evaluate((w) => {
    const out = [];
    for (const e of document.querySelectorAll(
      '#main button, #main input:not([type=hidden]), #main select, #main summary, #main a, #main tbody td, #main tbody th')) {
      const r = e.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      if (r.left < -1 || r.right > w + 1) out.push(`${e.tagName} ${JSON.stringify((e.innerText || e.value || '').slice(0, 40))} at ${Math.round(r.left)}..${Math.round(r.right)}`);
    }
    if (document.documentElement.scrollWidth > document.documentElement.clientWidth) {
      out.push(`the page scrolls sideways (${document.documentElement.scrollWidth})`);
    }
    return out;
  }, width);
}

await run.main(async () => {
  await run.startServer();
  const page = await run.startBrowser({ viewport: { width: 1280, height: 900 } });
  let sessionPage = null;

  await run.step('a failed member reads "Failed" on its array card and in the disk table', async () => {
    await run.login(page);
    await openArrays(page);
    const label = await labelOf(page, serial(1));
    const members = await card(page, 'Pair').locator('.zb-members li').allInnerTexts();
    check(members.includes(`${label} (Failed)`), `the members of Pair read ${JSON.stringify(members)}`);
    check(await text(diskRow(page, serial(1)).locator('.zb-disk-state')) === 'Failed', 'the table does not say Failed');
    check(/needs attention/.test(await navLink(page, 'Arrays').innerText()), 'Arrays is not marked');
    // Auto rebuild is off: the card says why the spare that fits does not take over.
    const note = await text(card(page, 'Pair').locator('.zb-idle-spare'));
    const spare = await labelOf(page, 'ZBC00009');
    check(note === `Auto-rebuild is off: the spare ${spare} does not take over. Switch auto rebuild on in Settings (System), or use Add disk.`,
          `the note reads ${JSON.stringify(note)}`);
    check(await card(page, 'Vault').locator('.zb-idle-spare').count() === 0, 'the healthy array has the note');
  });

  await run.step('the spare pool offers the free disks only, not the members of a partly used array', async () => {
    const free = [await labelOf(page, serial(5)), await labelOf(page, serial(6)), await labelOf(page, 'ZBC00008')];
    await run.openFromMenu(page, 'Spare Pool', 'Spare Pool Management');
    const offered = await page.locator('section[aria-labelledby="zb-candidates-heading"] tbody tr').allInnerTexts();
    const slots = offered.map((row) => row.trim().split(/\s+/)[0]);
    check(JSON.stringify(slots) === JSON.stringify(free.map((l) => l.split(' ')[0])),
          `offered ${JSON.stringify(offered)}, the free disks are ${JSON.stringify(free)}`);
    await run.shot(page, 'spare-pool');
  });

  await run.step('a disk added to the critical array reads "Rebuilding" everywhere; only Disk Health needs attention', async () => {
    await openArrays(page);
    const label = await labelOf(page, serial(5));
    await card(page, 'Pair').getByRole('link', { name: 'Add disk' }).click();
    await page.locator('tbody tr', { hasText: serial(5) }).locator('input[type="radio"]').check();
    await page.getByRole('button', { name: 'Add disk to array' }).click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    await run.expectNoErrorMessage(page);
    const members = await card(page, 'Pair').locator('.zb-members li').allInnerTexts();
    check(members.includes(`${label} (Rebuilding)`), `the members of Pair read ${JSON.stringify(members)}`);
    check(await text(diskRow(page, serial(5)).locator('.zb-disk-state')) === 'Rebuilding',
          `the table reads ${await text(diskRow(page, serial(5)).locator('.zb-disk-state'))}`);
    const arrays = await navLink(page, 'Arrays').innerText();
    check(/rebuilding/.test(arrays) && !/needs attention/.test(arrays), `the Arrays link reads ${JSON.stringify(arrays)}`);
    check(/needs attention/.test(await navLink(page, 'Disk Health').innerText()), 'Disk Health is not marked');
    check(await page.locator('.zb-idle-spare').count() === 0, 'the rebuilding array still has the auto-rebuild note');
    await run.shot(page, 'rebuilding');
  });

  await run.step('the answer page follows the rebuild without a reload and keeps its message', async () => {
    const message = await page.locator('.zb-messages').innerText();
    const before = await text(card(page, 'Pair').locator('.zb-progress'));
    await page.evaluate(() => { window.zbNoReload = true; });
    run.nvlsim('advance-clock', '300000');
    await waitFor(page, (old) => {
      const p = document.querySelector('article[aria-label="Array Pair"] .zb-progress');
      return p && p.innerText.trim() !== old;
    }, before, `the progress stayed at ${before}`);
    check(await page.evaluate(() => window.zbNoReload === true), 'the page was loaded again');
    check(await page.locator('.zb-messages').innerText() === message, 'the action\'s message is gone');
    await run.shot(page, 'rebuild-moved');
  });

  await run.step('a started surface check shows its progress on the open page, not "queued"', async () => {
    const row = diskRow(page, serial(6));
    await row.locator('summary', { hasText: 'Actions' }).click();
    await row.getByRole('button', { name: 'Start surface check', exact: true }).click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    await page.evaluate(() => { window.zbNoReload = true; });
    await waitFor(page, (sn) => {
      const r = [...document.querySelectorAll('table.zb-disks tbody tr')].find((tr) => tr.innerText.includes(sn));
      const c = r && r.querySelector('.zb-checking');
      return c && /^Surface check \d+%/.test(c.innerText.trim());
    }, serial(6), 'the check does not show as running');
    check(await page.evaluate(() => window.zbNoReload === true), 'the page was loaded again');
    await run.shot(page, 'checking');
    await diskRow(page, serial(6)).locator('summary', { hasText: 'Actions' }).click();
    await diskRow(page, serial(6)).getByRole('button', { name: 'Stop surface check', exact: true }).click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
  });

  await run.step('the system settings answer Apply and refuse a spin-down of -5 minutes', async () => {
    await run.openFromMenu(page, 'Settings', 'Settings');
    await page.getByRole('button', { name: 'Apply' }).click();
    await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
    let answer = await page.locator('.zb-messages').innerText();
    check(answer === 'Information: The system settings have been saved.', `Apply answered ${JSON.stringify(answer)}`);
    // A browser that does not hold the field to its limits sends the value as typed.
    const field = page.getByLabel(/Spin down idle disks/);
    await field.evaluate((e) => e.removeAttribute('min'));
    await field.fill('-5');
    await page.getByRole('button', { name: 'Apply' }).click();
    await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
    answer = await page.locator('.zb-messages').innerText();
    check(answer === 'Error: Spin-down time must be a whole number from 0 to 255; nothing was changed.',
          `-5 answered ${JSON.stringify(answer)}`);
    await run.shot(page, 'system-refused');
  });

  await run.step('a server that does not answer shows the disconnected banner until it answers again', async () => {
    await openArrays(page);
    run.server.kill('SIGSTOP');
    try {
      await waitFor(page, () => {
        const b = document.getElementById('zb-disconnected');
        return b && b.innerText.startsWith('Disconnected: the server does not answer.');
      }, null, 'no banner');
      await run.shot(page, 'disconnected');
    } finally {
      run.server.kill('SIGCONT');  // whatever happened, the server goes on (and can be stopped)
    }
    await waitFor(page, () => !document.getElementById('zb-disconnected'), null, 'the banner stays');
  });

  await run.step('a session ended elsewhere shows its banner; the login page says the session ended', async () => {
    const address = page.url();
    sessionPage = await run.context.newPage();
    await sessionPage.goto(address);
    await sessionPage.getByRole('button', { name: 'Log out' }).click();
    await sessionPage.getByLabel('User name').waitFor();
    await waitFor(page, () => {
      const b = document.getElementById('zb-session-ended');
      return b && b.innerText.trim() === 'Your session has ended. Log in again';
    }, null, 'no session banner');
    await run.shot(page, 'session-ended');
    await sessionPage.goto(address);
    await sessionPage.getByLabel('User name').waitFor();
    const said = await sessionPage.locator('.zb-messages').innerText();
    check(said === 'Error: Your session has ended. Please log in again.', `the login page says ${JSON.stringify(said)}`);
    await page.getByRole('link', { name: 'Log in again' }).click();
    await page.getByLabel('User name').waitFor();
    await sessionPage.close();
  });

  await run.step('at 390 pixels every page keeps its controls and cells in the window', async () => {
    await run.login(page);
    await page.setViewportSize({ width: 390, height: 844 });
    const pages = [['Global View', 'Global View'], ['Arrays', 'Array Management'], ['Spare Pool', 'Spare Pool Management'],
                   ['Array Recovery', 'Array Recovery'], ['Events', 'Event Management'], ['Disk Health', 'DQM Management'],
                   ['Settings', 'Settings'], ['Enclosure', 'Enclosure']];
    const problems = [];
    for (const [label, heading] of pages) {
      await run.openFromMenu(page, label, heading);
      const outside = await outsideWindow(page, 390);
      if (outside.length) problems.push(`${label}: ${outside.slice(0, 4).join('; ')}`);
      await run.shot(page, `narrow-${label.toLowerCase().replace(/ /g, '-')}`);
    }
    check(problems.length === 0, problems.join('\n'));
    // The buzzer can be silenced from a phone: its button is in view.
    const silence = page.getByRole('button', { name: 'Mute enclosure alarm' });
    const box = await silence.boundingBox();
    check(box && box.x >= 0 && box.x + box.width <= 390, `the Silence button is out of view: ${JSON.stringify(box)}`);
    await page.setViewportSize({ width: 1280, height: 900 });
  });

  await run.step('the enclosure page names its scales and its disks by label; silence answers the truth', async () => {
    const scales = await page.locator('.zb-bayctl-scale').allInnerTexts();
    check(scales.includes('0 to 8000 RPM') && scales.includes('0 to 15000 mV') && scales.includes('0 to 100 °C'),
          `scales: ${JSON.stringify(scales)}`);
    const notify = page.locator('tbody tr', { has: page.getByRole('cell', { name: 'Email Notify', exact: true }) });
    check(await text(notify.locator('.zb-bayctl-value')) === 'None', `Email Notify reads ${await text(notify.locator('.zb-bayctl-value'))}`);
    const slots = await page.locator('section[aria-labelledby="zb-bayctl-slots-heading"] tbody tr').allInnerTexts();
    check(slots.length > 0 && slots.every((s) => /\t1\/\d+ ZB-/.test(s)), `slots: ${JSON.stringify(slots)}`);
    await page.getByRole('button', { name: 'Mute enclosure alarm' }).click();
    await page.getByRole('heading', { level: 1, name: 'Enclosure' }).waitFor();
    const answer = await page.locator('.zb-messages').innerText();
    check(answer === "Information: The enclosure's alarm was not sounding; it stays silent.", `Mute enclosure alarm answered ${JSON.stringify(answer)}`);
    await run.shot(page, 'enclosure');
  });

  await run.step('disk health reads every temperature in both scales, names the slot and the rebuild', async () => {
    await run.openFromMenu(page, 'Disk Health', 'DQM Management');
    const temps = await page.locator('.zb-dqm-facts div', { has: page.locator('dt', { hasText: 'Temperature' }) })
      .locator('dd').allInnerTexts();
    check(temps.length === 9 && temps.every((t) => /^\d+ °C \/ \d+ °F/.test(t.trim()) || t.trim() === 'N/A'),
          `temperatures: ${JSON.stringify(temps)}`);
    check(temps.filter((t) => /°C/.test(t)).length >= 8, `temperatures: ${JSON.stringify(temps)}`);
    const slots = await page.locator('.zb-dqm-facts div', { has: page.locator('dt', { hasText: /^Slot$/ }) })
      .locator('dd').allInnerTexts();
    check(slots.length === 9 && slots.every((s) => /^1\/\d+$/.test(s.trim())), `slots: ${JSON.stringify(slots)}`);
    // The disk the array rebuilds onto reads so here too.
    const rebuilding = page.locator('article.zb-dqm-disk', { hasText: serial(5) });
    const arrays = await text(rebuilding.locator('.zb-dqm-facts div', { has: page.locator('dt', { hasText: 'Arrays' }) }).locator('dd'));
    check(arrays === 'Pair (Rebuilding)', `the rebuilding disk's arrays read ${JSON.stringify(arrays)}`);
    await run.shot(page, 'disk-health');
  });

  await run.step('the event log shows the label beside the log\'s own name of a disk', async () => {
    await run.openFromMenu(page, 'Events', 'Event Management');
    const rows = await page.locator('table.zb-ev-table tbody tr', { hasText: `ZB-HD1000S-${serial(6)}` }).allInnerTexts();
    check(rows.length > 0, 'no event names the checked disk');
    check(rows.every((r) => r.includes(`(1/7 ZB-HD1000S)`)), `events: ${JSON.stringify(rows)}`);
  });

  await run.step('the recovery list writes its times with two digits', async () => {
    await run.openFromMenu(page, 'Array Recovery', 'Array Recovery');
    const times = await page.locator('td[data-label="Created"]').allInnerTexts();
    check(times.length > 0 && times.every((t) => /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d$/.test(t.trim())),
          `times: ${JSON.stringify(times)}`);
  });

  await run.stepNothingOutside();
});
