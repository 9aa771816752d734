// Drives the enclosure page of a real zbnode in headless chromium.
//
//   node enclosure_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO [--artifacts DIR]
//
// A simulated controller with an enclosure processor, run by the shipped sample script plus one
// property that switches the page to its picture form. Steps: the enclosure page shows the fan,
// voltage and temperature pictures drawn by the server; a threshold changed in the form is read
// back and its change is on the event page; a sounding buzzer is silenced; a VZ2960 firmware image
// chosen in the upload form is flashed (after the question) and the uploaded file is gone. A
// screenshot of every step goes to the artifacts folder. Only 127.0.0.1 is ever contacted.

import fs from 'node:fs';
import path from 'node:path';
import { check, createRun, hardDisks, oneControllerScenario } from './harness.mjs';

const scenario = oneControllerScenario({
  channels: 4,
  enclosure_processor: {
    address: 0, fans: [5200, 5100, 4950, 5050], enclosure_temperature: 34, power_supply_temperature: 41,
    rail_12v: 12050, rail_5v: 5010, rail_3v3: 3310, temperature_limit: 50, power_supply_limit: 60,
    fan_low_limit: 1500,
  },
  disks: hardDisks(2, (i) => `ZBX0000${i + 1}`),
});
const run = createRun({ name: 'enclosure', scenario });

// The sample script, and a property whose value 1 asks for the picture form.
const script = fs.readFileSync(path.join(run.args.source, 'bayctl/samples/bayctl.conf'), 'utf8') +
  '\n# The picture form of the enclosure page.\n.prop norvale zephonguard100\n\tread=1\n';
fs.writeFileSync(path.join(run.dirs.program, 'bayctl.conf'), script);

// A VZ2960 image of kind 1: its head, then a running pattern.
function vzImage(size) {
  const b = Buffer.alloc(size);
  for (let i = 0; i < size; i++) b[i] = (i * 13 + 5) & 0xff;
  b.writeUInt32LE(0x081004F9, 0);
  b.writeUInt32LE(0x0100FFFF, 4);
  return b;
}

function row(page, name) {
  return page.locator('tbody tr', { has: page.getByRole('cell', { name, exact: true }) });
}

async function openEnclosure(page) {
  await run.openFromMenu(page, 'Enclosure', 'Enclosure');
}

await run.main(async () => {
  await run.startServer();
  const page = await run.startBrowser();

  await run.step('the enclosure page shows the pictures the server drew', async () => {
    await run.login(page);
    await openEnclosure(page);
    await run.expectNoErrorMessage(page);
    const pictures = page.locator('img[src$=".bmp"]');
    // Four fans, three rails, two temperatures.
    check(await pictures.count() === 9, `pictures: ${await pictures.count()}`);
    // The page stands in the shared frame: its navigation marks it, slots count from 1, units read "mV".
    const current = page.locator('nav[aria-label="Management"] [aria-current="page"]');
    check((await current.innerText()).trim() === 'Enclosure', 'the navigation does not mark the enclosure page');
    const main = await page.locator('#main').innerText();
    check(/Slot 1\b/.test(main) && !/Slot 0\b/.test(main), 'the slots are not counted from 1');
    check(main.includes('(mV)') && !main.includes('(mv)'), 'millivolts are not written mV');
    const fan = row(page, 'Fan 1 Status(RPM)');
    check((await fan.locator('.zb-bayctl-value').innerText()).startsWith('5200'), 'fan 1 speed');
    const sizes = await pictures.evaluateAll((imgs) => imgs.map((i) => [i.complete, i.naturalWidth, i.naturalHeight]));
    check(sizes.every(([done, w, h]) => done && w > 0 && h > 0), `pictures not loaded: ${JSON.stringify(sizes)}`);
    await run.shot(page, 'pictures');
  });

  await run.step('a threshold changed in the form is read back and logged', async () => {
    const threshold = row(page, 'Temperature Threshold(C)');
    await threshold.getByLabel('New value of Temperature Threshold(C)').fill('45');
    await Promise.all([page.waitForNavigation(), threshold.getByRole('button', { name: 'Set' }).click()]);
    await page.getByRole('heading', { level: 1, name: 'Enclosure', exact: true }).waitFor();
    await run.expectNoErrorMessage(page);
    const value = await row(page, 'Temperature Threshold(C)').locator('.zb-bayctl-value').innerText();
    check(value.trim() === '45', `threshold reads ${JSON.stringify(value)}`);
    const said = await page.locator('.zb-msg-info .zb-msg-text').innerText();
    check(said === 'Temperature Threshold(C) change (50 - 45).', `the change answered ${JSON.stringify(said)}`);
    await run.shot(page, 'threshold');
    await page.locator('nav[aria-label="Management"]').getByRole('link', { name: 'Events' }).click();
    await page.getByRole('heading', { level: 1, name: 'Event Management' }).waitFor();
    const first = await page.locator('table.zb-ev-table tbody tr').first().innerText();
    check(first.includes('Temperature Threshold(C) change (50 - 45)'), `newest event: ${JSON.stringify(first)}`);
    await run.shot(page, 'threshold-event');
  });

  await run.step('a sounding buzzer is silenced from the page', async () => {
    run.nvlsim('set-fault', '0', '0x80000000'); // a new fault sounds it
    run.nvlsim('set-fault', '0', '0');
    await openEnclosure(page);
    const buzzer = row(page, 'Buzzer');
    check((await buzzer.locator('.zb-bayctl-value').innerText()).trim() === 'Sounding', 'the buzzer does not sound');
    await Promise.all([page.waitForNavigation(), buzzer.getByRole('button', { name: 'Mute enclosure alarm' }).click()]);
    await page.getByRole('heading', { level: 1, name: 'Enclosure', exact: true }).waitFor();
    const after = (await row(page, 'Buzzer').locator('.zb-bayctl-value').innerText()).trim();
    check(after === 'Off', `buzzer after silencing: ${after}`);
    const silenced = await page.locator('.zb-msg-info .zb-msg-text').innerText();
    check(silenced === "The enclosure's alarm has been muted. The controller's alarm is muted apart, with Mute controller alarm on the Arrays page.", `silencing answered ${JSON.stringify(silenced)}`);
    check(run.nvlsim('show').includes('buzzer quiet'), 'the processor still sounds');
    await run.shot(page, 'buzzer');
  });

  await run.step('a VZ2960 firmware image is flashed after the question and its file removed', async () => {
    const image = vzImage(1500);
    const file = path.join(run.root, 'vz2960.bin');
    fs.writeFileSync(file, image);
    await page.locator('summary', { hasText: 'Update the VZ2960 enclosure processor firmware' }).click();
    await page.setInputFiles('#zb-vz-file', file);
    await run.shot(page, 'firmware-question');
    await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Update firmware' }).click()]);
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    const text = (await page.locator('.zb-msg-text').allInnerTexts()).join(' | ');
    check(text === 'Firmware has been updated. It will take effect after power off enclosure and restart.',
          `message: ${text}`);
    check(await page.locator('.zb-msg-info').count() === 1 && await page.locator('.zb-msg-error').count() === 0,
          'the success is not shown as information');
    const sum = image.reduce((a, b) => a + b, 0) >>> 0;
    const show = run.nvlsim('show');
    check(show.includes(`firmware store: 1500 bytes written, kind 1, byte sum 0x${sum.toString(16).padStart(8, '0')}`),
          `nvlsim show: ${show}`);
    check(!fs.existsSync(path.join(run.dirs.system, 'nvlzbbios.bin0')), 'the uploaded image is still there');
    await run.shot(page, 'firmware');
  });

  await run.stepNothingOutside();
});
