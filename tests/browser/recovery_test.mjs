// Drives array recovery, the controller firmware upload and the metadata dump of a real zbnode in
// headless chromium.
//
//   node recovery_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO [--artifacts DIR]
//
// A simulated controller with four free disks on a manual clock. Steps: a RAID 1 "Pair" is created
// from the create page; the recovery list downloads as a .rec file holding its record; the driver
// loses the array ("nvlsim break-array"); the recovery list offers it and Recover brings it back
// with its level, capacity and members; a BIOS image chosen on the settings page is loaded into the
// simulated controller (a wrongly headed one is refused); the metadata dump of two disks chosen on
// the recovery page downloads with its header and blocks. A screenshot of every step goes to the
// artifacts folder. Only 127.0.0.1 is ever contacted.

import fs from 'node:fs';
import path from 'node:path';
import { check, createRun, hardDisks, oneControllerScenario } from './harness.mjs';

const serial = (i) => `ZBR0000${i + 1}`;
const scenario = oneControllerScenario({ channels: 4, disks: hardDisks(4, serial), arrays: [] });
const run = createRun({ name: 'recovery', scenario });

// The "nvlsim show" line of array `name` without its id and state word: type, size and members.
function arrayShape(name) {
  const line = run.nvlsim('show').split('\n').find((l) => l.includes(`"${name}"`) && l.trim().startsWith('array '));
  if (!line) return null;
  const m = line.match(/array (0x[0-9a-f]+) "([^"]*)" type (\d+) ([\d.]+ GB) state 0x[0-9a-f]+ .* members \[([^\]]*)\]/);
  check(m, `unexpected line: ${line}`);
  return { id: m[1], name: m[2], type: m[3], size: m[4], members: m[5] };
}

// An image file of the device library's format (see nvlio/nvlio_image.h).
function imageFile(kind, payload, magic = 'ZBIMAGE1') {
  const head = Buffer.alloc(64);
  head.write(magic, 0, 'latin1');
  head.writeUInt32LE(kind, 8);
  head.writeUInt32LE(64, 12);
  head.writeUInt32LE(payload.length, 16);
  head.writeUInt32LE(payload.reduce((a, b) => (a + b) >>> 0, 0), 20);
  head.write('5.0.2.1', 24, 'latin1');
  return Buffer.concat([head, payload]);
}

// Files whose name begins with `prefix` anywhere below the run's folder.
function filesNamed(prefix, dir = run.root) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.name.startsWith(prefix)) found.push(p);
    if (entry.isDirectory() && !entry.isSymbolicLink()) found.push(...filesNamed(prefix, p));
  }
  return found;
}

async function messages(page) {
  return (await page.locator('.zb-msg-text').allInnerTexts()).join(' | ');
}

async function openRecovery(page) {
  await run.openFromMenu(page, 'Array Recovery', 'Array Recovery');
  await page.getByRole('heading', { name: 'Recoverable arrays' }).waitFor();
}

const recoverRow = (page, name) => page.locator('table.zb-table tbody tr', { has: page.getByRole('rowheader', { name }) });

await run.main(async () => {
  await run.startServer();
  const page = await run.startBrowser();
  let before = null;

  await run.step('a RAID 1 "Pair" is created over two disks', async () => {
    await run.login(page);
    await run.openFromMenu(page, 'Arrays', 'Array Management');
    await page.locator('.zb-toolbar').getByRole('link', { name: 'Create array' }).click();
    await page.getByRole('heading', { level: 1, name: 'Create Array' }).waitFor();
    await page.getByLabel('RAID level').selectOption('RAID 1');
    await page.getByLabel('Name', { exact: true }).fill('Pair');
    for (let i = 0; i < 2; i++) {
      await page.locator('tbody tr', { hasText: serial(i) }).locator('input[type="checkbox"]').check();
    }
    await page.getByRole('button', { name: 'Create array' }).click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    await run.expectNoErrorMessage(page);
    check(await page.locator('article[aria-label="Array Pair"]').count() === 1, 'no array Pair');
    before = arrayShape('Pair');
    check(before && before.type === '2', `nvlsim: ${JSON.stringify(before)}`);
    await run.shot(page, '01-created');
  });

  await run.step('the recovery list downloads as a .rec file holding the record of Pair', async () => {
    await openRecovery(page);
    check(await recoverRow(page, 'Pair').count() === 1, 'Pair is not listed');
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('link', { name: 'Download the recovery list' }).click(),
    ]);
    check(download.suggestedFilename().endsWith('.rec'), `file name ${download.suggestedFilename()}`);
    const rec = fs.readFileSync(await download.path());
    check(rec.length > 0 && rec.length % 2048 === 0, `.rec of ${rec.length} bytes`);
    const records = [];
    for (let at = 0; at < rec.length; at += 2048) {
      check(rec.toString('latin1', at, at + 4) === 'YRRA', `record ${at / 2048} has no tag`);
      records.push({ name: rec.toString('latin1', at + 25, at + 121).replace(/\0.*$/s, ''), type: rec[at + 20], members: rec[at + 21] });
    }
    const pair = records.find((r) => r.name === 'Pair');
    check(pair && pair.type === 2 && pair.members === 2, `records: ${JSON.stringify(records)}`);
    await run.shot(page, '02-list');
  });

  await run.step('the driver loses Pair: the recovery list offers it again', async () => {
    run.nvlsim('break-array', before.id);
    check(arrayShape('Pair') === null, 'Pair is still there');
    await openRecovery(page);
    check(await recoverRow(page, 'Pair').count() === 1, 'Pair is not listed after the loss');
    await run.shot(page, '03-lost');
  });

  await run.step('Recover brings Pair back with its level, capacity and members', async () => {
    const row = recoverRow(page, 'Pair');
    await row.locator('summary', { hasText: 'Recover' }).click();
    await Promise.all([page.waitForNavigation(), row.getByRole('button', { name: 'Recover Pair' }).click()]);
    await page.getByRole('heading', { name: 'Recoverable arrays' }).waitFor();
    await run.expectNoErrorMessage(page);
    const after = arrayShape('Pair');
    check(after, 'Pair did not come back');
    check(after.type === before.type && after.size === before.size && after.members === before.members,
          `before ${JSON.stringify(before)}, after ${JSON.stringify(after)}`);
    await run.shot(page, '04-recovered');
    await run.openFromMenu(page, 'Arrays', 'Array Management');
    check(await page.locator('article[aria-label="Array Pair"]').count() === 1, 'the array page does not show Pair');
    await run.shot(page, '05-array-page');
  });

  await run.step('a BIOS image chosen on the settings page is loaded; a wrongly headed one is refused', async () => {
    await run.openFromMenu(page, 'Settings', 'Settings');
    // The page opens on System, its first tab.
    check(await page.locator('.zb-tabs span').innerText() === 'System', 'the settings page does not open on System');
    await page.locator('.zb-tabs').getByRole('link', { name: 'Support' }).click();
    await page.getByRole('heading', { name: 'Controller firmware' }).waitFor();
    const payload = Buffer.alloc(4096);
    for (let i = 0; i < payload.length; i++) payload[i] = (i * 31 + 7) & 0xff;
    const good = path.join(run.root, 'controller-bios.bin');
    fs.writeFileSync(good, imageFile(2, payload));
    await page.locator('summary', { hasText: 'Update the controller firmware' }).click();
    await page.setInputFiles('#zb-ctlfile', good);
    await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Load the image' }).click()]);
    await page.getByRole('heading', { name: 'Controller firmware' }).waitFor();
    let text = await messages(page);
    check(text === 'BIOS has been updated. It will take effect after reboot.', `message: ${text}`);
    check(await page.locator('.zb-msg-info').count() === 1 && await page.locator('.zb-msg-error').count() === 0,
          'the success is not shown as information');
    check(run.nvlsim('show').includes('BIOS image 5.0.2.1 (4096 bytes): loaded, active after restart'),
          'nvlsim does not show the loaded image');
    check(filesNamed('nvlzbbios.bin').length === 0, 'the uploaded image is still there');
    await run.shot(page, '06-firmware-loaded');

    const bad = path.join(run.root, 'not-an-image.bin');
    fs.writeFileSync(bad, imageFile(2, payload.subarray(0, 100), 'NOTANIMG'));
    await page.locator('summary', { hasText: 'Update the controller firmware' }).click();
    await page.setInputFiles('#zb-ctlfile', bad);
    await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Load the image' }).click()]);
    await page.getByRole('heading', { name: 'Controller firmware' }).waitFor();
    text = await messages(page);
    check(text === 'Failed to update BIOS.', `message: ${text}`);
    check(!run.nvlsim('show').includes('(100 bytes)'), 'the refused image was loaded');
    check(filesNamed('nvlzbbios.bin').length === 0, 'the refused image is still there');
    await run.shot(page, '07-firmware-refused');
  });

  await run.step('the metadata dump of two chosen disks downloads with its header and blocks', async () => {
    await openRecovery(page);
    const form = page.locator('form.zb-dump');
    await form.locator('label', { hasText: serial(0) }).locator('input[type="checkbox"]').check();
    await form.locator('label', { hasText: serial(3) }).locator('input[type="checkbox"]').check();
    await run.shot(page, '08-dump-form');
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      form.getByRole('button', { name: 'Download the metadata dump' }).click(),
    ]);
    check(download.suggestedFilename().endsWith('.dump'), `file name ${download.suggestedFilename()}`);
    const dump = fs.readFileSync(await download.path());
    check(dump.length === 128 + 2 * 5248, `dump of ${dump.length} bytes`);
    check(dump.readUInt16LE(0) === 2 && dump.readUInt16LE(2) === 128 && dump.readUInt16LE(4) === 5120,
          `header ${dump.subarray(0, 6).toString('hex')}`);
    const label = (k) => dump.toString('latin1', 128 + k * 5248, 128 + k * 5248 + 48).replace(/\0.*$/s, '');
    check(label(0).endsWith(`-${serial(0)}`) && label(1).endsWith(`-${serial(3)}`), `labels ${label(0)}, ${label(1)}`);
    check(filesNamed('DUMP').length === 0, 'the dump file was left behind');
  });

  await run.stepNothingOutside();
});
