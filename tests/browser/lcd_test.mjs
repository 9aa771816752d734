// Drives the front-panel display part of the settings page of a real zbnode in headless chromium.
//
//   node lcd_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO [--artifacts DIR]
//
// A simulated controller with an LCD module (firmware 2.1.7); zbnode runs with NVLZB_LCD_WAIT_MS=0
// so the update's waits take no time. Steps: the settings page shows the module's version; a
// welcome screen typed into the form reaches the module ("nvlsim show"); a firmware image chosen in
// the upload form is programmed into the module and the uploaded file is gone afterwards. A
// screenshot of every step goes to the artifacts folder. Only 127.0.0.1 is ever contacted.

import fs from 'node:fs';
import path from 'node:path';
import { check, createRun, hardDisks, oneControllerScenario } from './harness.mjs';

const scenario = oneControllerScenario({
  channels: 2,
  lcd_module: { version: '2.1.7', welcome: 'ZephonBay       Front panel' },
  disks: hardDisks(1, () => 'ZBL00001'),
});
const run = createRun({ name: 'lcd', scenario, env: { NVLZB_LCD_WAIT_MS: '0' } });

// A firmware image: 52-byte header, one program header, then `payload`.
function imageFile(payload) {
  const head = Buffer.alloc(84);
  head.writeUInt32LE(0x464C437F, 0);
  head.writeUInt32LE(52, 28);
  head.writeUInt16LE(32, 42);
  head.writeUInt16LE(1, 44);
  head.writeUInt32LE(84, 52 + 4);
  head.writeUInt32LE(payload.length, 52 + 16);
  return Buffer.concat([head, payload]);
}

async function submit(page, name) {
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name, exact: true }).click()]);
  await page.getByRole('heading', { level: 1, name: 'Settings', exact: true }).waitFor();
}

async function message(page) {
  return (await page.locator('.zb-msg-text').allInnerTexts()).join(' | ');
}

await run.main(async () => {
  await run.startServer();
  const page = await run.startBrowser();

  await run.step('the settings page shows the front-panel display with its firmware version', async () => {
    await run.login(page);
    await run.openFromMenu(page, 'Settings', 'Settings');
    // The page opens on System; the display is part of Support.
    await Promise.all([page.waitForNavigation(),
      page.locator('ul.zb-tabs').getByRole('link', { name: 'Support', exact: true }).click()]);
    const section = page.locator('section', { has: page.getByRole('heading', { name: 'Front-panel display' }) });
    check(await section.count() === 1, 'no front-panel display section');
    check((await section.locator('.zb-value').textContent()) === 'v2.1.7', 'the version is not shown');
    await run.expectNoErrorMessage(page);
    await run.shot(page, 'display');
  });

  await run.step('a welcome screen typed into the form reaches the module', async () => {
    await page.getByLabel('Line 1').fill('Hello');
    await page.getByLabel('Line 2').fill('Rack 7 / shelf 2');
    await submit(page, 'Write the welcome screen');
    const text = await message(page);
    check(text === 'Screen message has been updated successfully.', `message: ${text}`);
    const show = run.nvlsim('show');
    check(show.includes('welcome "Hello           " "Rack 7 / shelf 2"'), `nvlsim show: ${show}`);
    await run.shot(page, 'welcome');
  });

  await run.step('an uploaded firmware image is programmed and its file removed', async () => {
    const payload = Buffer.alloc(200);
    for (let i = 0; i < payload.length; i++) payload[i] = (i * 29 + 5) & 0xff;
    const file = path.join(run.root, 'display-fw.bin');
    fs.writeFileSync(file, imageFile(payload));
    await page.locator('summary', { hasText: 'Update the display firmware' }).click();
    await page.setInputFiles('#zb-lcdfile', file);
    await run.shot(page, 'firmware-question');
    await submit(page, 'Program the image');
    const text = await message(page);
    check(text === 'Firmware has been updated. It will take effect after reboot.', `message: ${text}`);
    check(await page.locator('.zb-msg-info').count() === 1 && await page.locator('.zb-msg-error').count() === 0,
          'the success is not shown as information');
    const sum = payload.reduce((a, b) => a + b, 0) & 0xffff;
    const show = run.nvlsim('show');
    check(show.includes(`flash: 200 bytes programmed, checksum 0x${sum.toString(16).padStart(4, '0')} good`),
          `nvlsim show: ${show}`);
    check(!fs.existsSync(path.join(run.dirs.program, 'nvllcdfw.bin0')), 'the uploaded image is still there');
    // The page shown after the update read the version first: the module answers from its loader
    // only after the next view brings it back to its application.
    await run.shot(page, 'firmware');
  });

  await run.stepNothingOutside();
});
