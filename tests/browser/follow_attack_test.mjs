// Open pages under attack: tabs of two controllers' Disk Health, Spare Pool, Tasks, Enclosure and
// Events in two sessions while disks heat, fail and are taken over, and while the server restarts.
// Each page must redraw within one poll of a change and then stay still, and viewing a page must
// not log anything by itself.
//
//   node follow_attack_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                               [--artifacts DIR]
//
// Only 127.0.0.1 is ever contacted. Exits 0 when every step passed.

import fs from 'node:fs';
import path from 'node:path';
import { check, createRun, freePort, hardDisks, sleep } from './harness.mjs';

const scenario = {
  clock: 'manual',
  drivers: [{ name: 'nvliop', controllers: [
    { scsi_port: 0, model: 'ZephonBay 5805A', channels: 4,
      enclosure_processor: {
        address: 0, fans: [5200, 5100, 4950, 5050], enclosure_temperature: 34, power_supply_temperature: 41,
        rail_12v: 12050, rail_5v: 5010, rail_3v3: 3310, temperature_limit: 50, power_supply_limit: 60,
        fan_low_limit: 1500,
      },
      disks: hardDisks(4, (i) => `ZBA0000${i + 1}`, (i) => (i === 2 ? { spare: true } : {})),
      arrays: [{ name: 'Data', level: 'RAID 1', members: [0, 1] }] },
    { scsi_port: 1, model: 'ZephonBay 5805A', channels: 2,
      disks: hardDisks(2, (i) => `ZBB0000${i + 1}`) },
  ] }],
};
const run = createRun({ name: 'followattack', scenario });
const ONE_POLL_MS = 12000;
fs.copyFileSync(path.join(run.args.source, 'bayctl/samples/bayctl.conf'), path.join(run.dirs.program, 'bayctl.conf'));
const logText = () => {
  try { return fs.readFileSync(path.join(run.dirs.system, 'nvlzb_nvliop.log'), 'latin1'); } catch { return ''; }
};
const count = (text, what) => text.split(what).length - 1;

await run.main(async () => {
  run.nvlsim('reset');
  run.nvlsim('set-temp', 'ZBA00004', '61');
  run.nvlsim('set-temp', 'ZBB00001', '61');
  await run.startServer({ resetSimulator: false });
  const first = await run.startBrowser();
  const tabs = [];
  async function openTab(name, href) {
    const page = await run.context.newPage();
    page.on('pageerror', (e) => run.pageErrors.push(String(e)));
    const tab = { name, page, redraws: 0 };
    page.on('request', (r) => {
      if (r.resourceType() === 'fetch' && r.method() === 'GET' && /\.cgi/.test(r.url())) tab.redraws++;
    });
    await page.goto(href);
    await page.locator('#main').waitFor();
    await page.evaluate(() => { window.zbNoReload = true; });
    tabs.push(tab);
    return tab;
  }
  async function menuHref(page, label) {
    const href = await page.locator('nav[aria-label="Management"]').getByRole('link', { name: label }).getAttribute('href');
    return new URL(href, page.url()).toString();
  }
  const onController = (href, c) => href.replace(/\/0\//, `/${c}/`);
  let dqm0, dqm1, spares, tasks, events2;

  await run.step('two sessions open Disk Health of both controllers, Spare Pool, Tasks, Enclosure, Events', async () => {
    await run.login(first);
    const health = await menuHref(first, 'Disk Health');
    console.log('health href', health);
    dqm0 = await openTab('Disk Health controller 1', health);
    dqm1 = await openTab('Disk Health controller 2', onController(health, 1));
    spares = await openTab('Spare Pool', await menuHref(first, 'Spare Pool').catch(() => health.replace('dqm.cgi', 'spareman.cgi')));
    tasks = await openTab('Tasks', await menuHref(first, 'Tasks').catch(() => health.replace('dqm.cgi', 'task.cgi')));
    await openTab('Enclosure', await menuHref(first, 'Enclosure').catch(() => health.replace('dqm.cgi', 'bayctl.cgi')));
    const second = await run.context.newPage();
    await run.login(second, { password: 'nvl' });
    events2 = await openTab('Events (session 2)', await menuHref(second, 'Events'));
    await second.close();
    check(/ZBA00003|1\/3|Device_0_2/.test(await spares.page.locator('#main').innerText()) , 'spare pool lists no spare: ' +
          (await spares.page.locator('#main').innerText()).slice(0, 400));
  });

  await run.step('Disk Health views of two controllers log each hot disk once, not at every redraw', async () => {
    await sleep(25000);
    const log = logText();
    const hot = count(log, 'temperature is higher than threshold');
    console.log('hot warnings logged:', hot, 'redraws', tabs.map((t) => `${t.name}=${t.redraws}`).join(', '));
    check(hot <= 2, `${hot} hot-disk warnings logged in 25 s for two hot disks:\n` +
          log.split('\n').filter((l) => /temperature/.test(l)).join('\n'));
  }, 'dqm');

  await run.step('the pages stand still once nothing changes', async () => {
    await sleep(4000);
    for (const t of tabs) t.redraws = 0;
    await sleep(15000);
    const moving = tabs.filter((t) => t.redraws > 0);
    check(moving.length === 0, `redrawn with nothing changing: ${moving.map((t) => `${t.name} ${t.redraws}x`).join(', ')}`);
  });

  await run.step('a task added from the console shows in the open Tasks tab within a poll', async () => {
    const sid = new URL(events2.page.url()).searchParams.get('userid');
    const consoleCommand = (cmd) => events2.page.evaluate(async ([sid, cmd]) => {
      const r = await fetch('/0/cli.cgi', {
        method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: `userid=${encodeURIComponent(sid)}&func=Sendcmd&cmd=${encodeURIComponent(cmd)}`,
      });
      return r.status + ' ' + await r.text();
    }, [sid, cmd]);
    const added = await consoleCommand('task verify 1 weekly=1 interval=2 start=01/15/2030 time=02:30:00');
    const listed = await consoleCommand('task');
    check(/Verify/.test(listed), 'the console lists no task: ' + added.slice(0, 300) + ' / ' + listed.slice(0, 300));
    const at = Date.now();
    try {
      await tasks.page.waitForFunction(() => /Verify/i.test(document.getElementById('main').innerText), null,
                                       { timeout: ONE_POLL_MS, polling: 200 });
    } catch {
      throw new Error(`Tasks tab ${Date.now() - at} ms after the add: ` + (await tasks.page.locator('#main').innerText()).slice(0, 400));
    }
  }, 'tasks');

  // The global view's free space in bytes (its text "2.00 TB", "999 GB").
  const freeBytes = () => first.evaluate(() => {
    const m = /([0-9.]+)\s*([KMGT]?B)/.exec(document.querySelector('.zb-free')?.innerText || '');
    return m ? Number(m[1]) * 1000 ** 'BKMGT'.indexOf(m[2][0]) : null;
  });
  let freeBefore = null;

  await run.step('a spare takes over a failed member: the Spare Pool tab drops it within a poll', async () => {
    freeBefore = await freeBytes();
    check(freeBefore > 0, 'the global view shows no free space before the failure');
    run.nvlsim('fail-disk', 'ZBA00002');
    const at = Date.now();
    try {
      await spares.page.waitForFunction(() => !/ZBA00003/.test(document.getElementById('main').innerText),
                                        null, { timeout: ONE_POLL_MS, polling: 200 });
    } catch {
      throw new Error(`spare pool after ${Date.now() - at} ms: ` + (await spares.page.locator('#main').innerText()).slice(0, 400));
    }
    await events2.page.waitForFunction(() => /fail/i.test(document.getElementById('main').innerText), null,
                                       { timeout: ONE_POLL_MS, polling: 200 });
  });

  await run.step('the global view offers no space of the failed disk the spare replaced', async () => {
    // Before: the spare and the unused disk were free (two disks of one size). The spare now holds
    // the array and the failed disk, out of the array, holds nothing anyone could use: one disk's
    // worth is left. The open page follows within a poll.
    const at = Date.now();
    for (;;) {
      const now = await freeBytes();
      if (now !== null && Math.abs(now * 2 - freeBefore) <= freeBefore * 0.01) break;
      if (Date.now() - at > ONE_POLL_MS) {
        throw new Error(`global view's free space ${now} bytes ${Date.now() - at} ms after the takeover, ` +
                        `${freeBefore} before: ` + (await first.locator('#main').innerText()).slice(0, 400));
      }
      await sleep(200);
    }
  }, 'free');

  await run.step('views of the Enclosure page log nothing: the monitor logs a latched fault once', async () => {
    const enclosure = tabs.find((t) => t.name === 'Enclosure');
    run.nvlsim('set-fault', '0', '0x6');
    const deadline = Date.now() + 60000;
    while (count(logText(), 'Fan 2 too slow') === 0 && Date.now() < deadline) await sleep(500);
    const once = count(logText(), 'Fan 2 too slow');
    for (let i = 0; i < 3; ++i) {
      await enclosure.page.reload();
      await enclosure.page.locator('#main').waitFor();
    }
    await sleep(8000);
    const after = count(logText(), 'Fan 2 too slow');
    check(once <= 1 && after === once, `"Fan 2 too slow" logged ${once} time(s) by the monitor, ${after} after three views`);
  }, 'bayctl');

  await run.step('a tab opened before a server restart still follows the machine', async () => {
    await run.stopServer();
    run.nvlsim('fail-disk', 'ZBA00001');
    run.serverExit = null;
    await run.spawnServer(await freePort(), 'nvliop');
    const at = Date.now();
    try {
      // The session ends with the server: the page must say so, or follow the machine.
      await events2.page.waitForFunction(() => /ZBA00001/.test(document.getElementById('main').innerText) ||
                                         /session has ended/i.test(document.body.innerText), null,
                                         { timeout: 3 * ONE_POLL_MS, polling: 500 });
    } catch {
      const log = logText().split('\n').filter((l) => /ZBA00001|tart/.test(l)).join('\n');
      throw new Error(`events after restart ${Date.now() - at} ms: ` + (await events2.page.locator('#main').innerText()).slice(0, 200) +
                      '\nlogged: ' + log + '\nbody: ' + (await events2.page.locator('body').innerText()).slice(0, 300) +
                      '\nurl: ' + events2.page.url());
    }
  });
});
