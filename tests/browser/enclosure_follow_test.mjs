// An open Enclosure page follows the enclosure by itself: a fault that latches (the buzzer starts,
// the fault word names slow fans) shows in the open tab within a poll, without a reload and long
// before the monitor's own pass reads the enclosure (slowed down here to make that plain); once
// the enclosure stands still, so does the page.
//
//   node enclosure_follow_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                                  [--artifacts DIR]
//
// Only 127.0.0.1 is ever contacted. Exits 0 when every step passed.

import fs from 'node:fs';
import path from 'node:path';
import { check, createRun, hardDisks, oneControllerScenario, sleep } from './harness.mjs';

const scenario = oneControllerScenario({
  channels: 2,
  enclosure_processor: {
    address: 0, fans: [5200, 5100, 4950, 5050], enclosure_temperature: 34, power_supply_temperature: 41,
    rail_12v: 12050, rail_5v: 5010, rail_3v3: 3310, temperature_limit: 50, power_supply_limit: 60,
    fan_low_limit: 1500,
  },
  disks: hardDisks(2, (i) => `ZBE0000${i + 1}`),
});
// The monitor reads the enclosure's fault word every 16th pass: at 30 s a pass, not within this test.
const run = createRun({ name: 'enclosurefollow', scenario, env: { NVLZB_MONITOR_PASS_MS: '30000' } });
fs.copyFileSync(path.join(run.args.source, 'bayctl/samples/bayctl.conf'), path.join(run.dirs.program, 'bayctl.conf'));
// One poll (3 s), the new reading it asks for, the next poll and the redraw, with room for a loaded machine.
const ONE_POLL_MS = 15000;

await run.main(async () => {
  await run.startServer();
  const page = await run.startBrowser();
  let redraws = 0;
  const property = async (name) => {
    const row = page.locator('tr', { has: page.locator('td', { hasText: name }) }).first();
    return (await row.innerText()).replace(/\s+/g, ' ').trim();
  };

  await run.step('the Enclosure page shows a quiet buzzer and no fault', async () => {
    await run.login(page);
    await run.openFromMenu(page, 'Enclosure', 'Enclosure');
    await page.evaluate(() => { window.zbNoReload = true; });
    page.on('request', (r) => {
      if (r.resourceType() === 'fetch' && r.method() === 'GET' && /bayctl\.cgi/.test(r.url())) redraws++;
    });
    check(/^Buzzer Off\b/.test(await property('Buzzer')), `buzzer: ${await property('Buzzer')}`);
    check(/^Email Notify None\b/.test(await property('Email Notify')), `fault word: ${await property('Email Notify')}`);
  });

  await run.step('a latched fault shows in the open page within a poll, without a reload', async () => {
    await sleep(4000);  // a poll with nothing new first
    run.nvlsim('set-fault', '0', '0x6');
    const at = Date.now();
    try {
      await page.waitForFunction(() => /Fan 2 too slow/.test(document.getElementById('main').innerText) &&
                                       /Buzzer\s+Sounding/.test(document.getElementById('main').innerText),
                                 null, { timeout: ONE_POLL_MS, polling: 200 });
    } catch {
      throw new Error(`the open page ${Date.now() - at} ms after the fault: ${await property('Buzzer')} / ` +
                      `${await property('Email Notify')}`);
    }
    check(await page.evaluate(() => window.zbNoReload === true), 'the page was loaded again');
    await run.shot(page, 'fault');
  });

  await run.step('the page stands still once the enclosure does', async () => {
    await sleep(4000);
    redraws = 0;
    await sleep(12000);
    check(redraws === 0, `the page was drawn again ${redraws} times with nothing changing`);
  });

  await run.stepNothingOutside();
});
