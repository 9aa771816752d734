// Drives the device management of a real zbnode in headless chromium, as an administrator would.
//
//   node devices_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                         [--artifacts DIR]
//
// A private temporary folder and a simulated machine of six disks (a RAID 1 "Data", an
// uninitialised disk and a failed disk) on a manual clock; zbnode on a free loopback port and
// chromium with an empty profile. Steps: check the fields every disk action of the array page posts
// (the browser's own form data set of each button); see each field of a disk row named in a narrow
// window and not in a wide one; turn a disk's locate light on from the page and see
// it in nvlsim; initialise the uninitialised disk after the page asked; start a surface check of a
// disk, see it on the page and stop it; enable staggered spin-up for a disk; see the failed disk
// marked at its port in the port picture. A screenshot of every page goes to the artifacts folder.
// Only 127.0.0.1 is ever contacted. Exits 0 when every step passed.

import { check, createRun, hardDisks, oneControllerScenario } from './harness.mjs';

const serial = (i) => `ZBD0000${i + 1}`;
const scenario = oneControllerScenario({
  channels: 8,
  disks: hardDisks(6, serial, (i) => ({ uninitialized: i === 2, failed: i === 4 })),
  arrays: [{ name: 'Data', level: 'RAID 1', members: [0, 1] }],
});
const run = createRun({ name: 'devices', scenario });

// The row of the disk with this serial number in the page's disk table.
const diskRow = (page, sn) => page.locator('table.zb-disks tbody tr', { hasText: sn });

async function refresh(page) {
  await page.locator('.zb-toolbar').getByRole('link', { name: 'Refresh' }).click();
  await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
}

// The nvlsim show line of a disk.
function diskLine(sn) {
  return run.nvlsim('show').split('\n').find((l) => l.includes(sn)) || '';
}

async function arrayPage(page) {
  await page.locator('nav[aria-label="Management"]').getByRole('link', { name: 'Arrays' }).click();
  await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
}

// Opens the disk's actions and presses the named button; the array page comes back.
async function diskAction(page, sn, name) {
  const row = diskRow(page, sn);
  await row.locator('summary', { hasText: 'Actions' }).click();
  await row.getByRole('button', { name, exact: true }).click();
  await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
  check(await page.locator('.zb-msg-error').count() === 0,
        `an error: ${await page.locator('.zb-msg-error').allInnerTexts()}`);
}

// What each disk action posts, field by field in order, as the page has always posted it: the
// action, the disk, any field of its own, the session. DISK and SESSION stand for the row's disk
// and the logged-in session. Every button of a disk's actions must be listed here.
const DISK_ACTION_FIELDS = [
  [/^Locate light on$/, [['func', 'LEDOn'], ['devid', 'DISK'], ['userid', 'SESSION']]],
  [/^Locate light off$/, [['func', 'LEDOff'], ['devid', 'DISK'], ['userid', 'SESSION']]],
  [/^Write cache: .+ \(switch\)$/, [['func', 'ChangeWriteCache'], ['devid', 'DISK'], ['userid', 'SESSION']]],
  [/^Read ahead: .+ \(switch\)$/, [['func', 'ChangeReadAhead'], ['devid', 'DISK'], ['userid', 'SESSION']]],
  [/^TCQ: .+ \(switch\)$/, [['func', 'ChangeTCQ'], ['devid', 'DISK'], ['userid', 'SESSION']]],
  [/^NCQ: .+ \(switch\)$/, [['func', 'ChangeNCQ'], ['devid', 'DISK'], ['userid', 'SESSION']]],
  [/^Start surface check$/, [['func', 'ChkStart'], ['devid', 'DISK'], ['userid', 'SESSION']]],
  [/^Start surface check with repair$/,
   [['func', 'ChkStart'], ['devid', 'DISK'], ['fix', '1'], ['userid', 'SESSION']]],
  [/^Stop surface check$/, [['func', 'ChkStop'], ['devid', 'DISK'], ['userid', 'SESSION']]],
  [/^Unplug disk .+$/, [['func', 'UnplugDisk'], ['devid', 'DISK'], ['userid', 'SESSION']]],
];

// The same for the buttons of the array cards and the toolbar: the action, then the array (where
// "devid" is listed), the session, then the fields of the action's own form, in that order.
const ARRAY_ACTION_FIELDS = [
  [/^Delete array .+$/, 'Delete', ['devid']],
  [/^Unplug array .+$/, 'UnplugArray', ['devid']],
  [/^Verify$/, 'Verify', ['devid']],
  [/^Rename$/, 'Rename', ['devid', 'newname']],
  [/^Change$/, 'ChangeCachePolicy', ['devid', 'newcache']],
  [/^Choose the disks$/, 'ShowTransform', ['devid', 'targettype']],
  [/^Rescan disks$/, 'Rescan', []],
  [/^Mute controller alarm$/, 'BeeperMute', []],
];

await run.main(async () => {
  await run.startServer();
  const page = await run.startBrowser();

  await run.step('log in and open the array page', async () => {
    await run.login(page);
    await arrayPage(page);
    check(await diskRow(page, serial(5)).count() === 1, 'no row of the free disk');
  });

  await run.step('every disk action posts its own fields and no other', async () => {
    const href = await page.locator('.zb-toolbar').getByRole('link', { name: 'Refresh' }).getAttribute('href');
    const session = new URL(href, 'http://127.0.0.1/').searchParams.get('userid');
    check(/^[0-9A-Za-z]{8,}$/.test(session || ''), `no session in ${href}`);
    // The form data set each button would post (the browser's own rules: the pressed button's
    // name and value among the form's fields), per row.
    const rows = await page.locator('table.zb-disks tbody tr').evaluateAll((trs) => trs.map((tr) => ({
      sn: tr.children[2].textContent,
      actions: [...tr.lastElementChild.querySelectorAll('button')].map((b) => ({
        label: b.textContent.trim(),
        action: b.form.getAttribute('action'),
        fields: [...new FormData(b.form, b)],
      })),
    })));
    const seen = new Set();
    let withActions = 0;
    for (const row of rows) {
      if (row.actions.length > 0) withActions += 1;
      const disk = row.actions.length > 0 ? new Map(row.actions[0].fields).get('devid') : '';
      check(/^disk_[0-9a-f]+$/.test(disk || '') || row.actions.length === 0, `disk ${row.sn}: devid ${disk}`);
      for (const a of row.actions) {
        const known = DISK_ACTION_FIELDS.find(([label]) => label.test(a.label));
        check(known, `disk ${row.sn}: a button "${a.label}" not in the table`);
        seen.add(known[0].source);
        const want = known[1].map(([k, v]) => [k, v === 'DISK' ? disk : v === 'SESSION' ? session : v]);
        check(JSON.stringify(a.fields) === JSON.stringify(want),
              `disk ${row.sn}, "${a.label}" posts ${JSON.stringify(a.fields)}, not ${JSON.stringify(want)}`);
        check(/\/devman\.cgi$/.test(a.action), `disk ${row.sn}, "${a.label}" posts to ${a.action}`);
      }
    }
    check(withActions >= 5, `only ${withActions} disks offer actions`);
    for (const label of ['^Locate light on$', '^Locate light off$', '^Start surface check$',
                         '^Start surface check with repair$', '^Unplug disk .+$']) {
      check(seen.has(label), `no disk offers ${label}`);
    }
    // Unplugging asks first: its button shows only once its question is opened.
    const row = page.locator('table.zb-disks tbody tr', { has: page.locator('button[value="UnplugDisk"]') }).first();
    await row.locator('summary', { hasText: 'Actions' }).click();
    const unplug = row.locator('button[value="UnplugDisk"]');
    check(!(await unplug.isVisible()), 'the unplug button shows before its question');
    await row.locator('summary', { hasText: 'Unplug' }).click();
    check(await unplug.isVisible(), 'the unplug button does not show with its question');
    await refresh(page);
  });

  await run.step('every array and toolbar action posts its own fields and no other', async () => {
    const href = await page.locator('.zb-toolbar').getByRole('link', { name: 'Refresh' }).getAttribute('href');
    const session = new URL(href, 'http://127.0.0.1/').searchParams.get('userid');
    const buttons = await page.locator('article.zb-array button, .zb-toolbar button').evaluateAll((bs) => bs.map((b) => ({
      label: b.textContent.trim(),
      action: b.form.getAttribute('action'),
      fields: [...new FormData(b.form, b)],
    })));
    const seen = new Set();
    for (const b of buttons) {
      const known = ARRAY_ACTION_FIELDS.find(([label]) => label.test(b.label));
      check(known, `a button "${b.label}" not in the table`);
      seen.add(b.label);
      const [, func, own] = known;
      const devid = new Map(b.fields).get('devid');
      const want = [['func', func], ...(own.includes('devid') ? [['devid', devid]] : []), ['userid', session],
                    ...own.filter((k) => k !== 'devid').map((k) => [k, new Map(b.fields).get(k)])];
      check(JSON.stringify(b.fields) === JSON.stringify(want), `"${b.label}" posts ${JSON.stringify(b.fields)}, not ${JSON.stringify(want)}`);
      check(!own.includes('devid') || /^arr_[0-9a-f]+$/.test(devid), `"${b.label}" posts devid ${devid}`);
      check(/\/arrman\.cgi$/.test(b.action), `"${b.label}" posts to ${b.action}`);
    }
    for (const label of ['Delete array Data', 'Unplug array Data', 'Verify', 'Rename', 'Rescan disks', 'Mute controller alarm']) {
      check(seen.has(label), `no button ${label}`);
    }
  });

  await run.step('in a narrow window every field of a disk row shows its name, in a wide one none', async () => {
    // The names the cells show before their value: the pseudo-element's text, as laid out.
    const names = () => diskRow(page, serial(0)).evaluate((tr) => [...tr.children].map((c) => {
      const content = getComputedStyle(c, '::before').content;
      return content === 'none' || content === 'normal' ? '' : JSON.parse(content);
    }));
    await page.setViewportSize({ width: 390, height: 844 });
    const narrow = await names();
    const want = ['Slot: ', 'Model: ', 'Serial number: ', 'Size: ', 'State: ', 'Array: ', 'Actions: '];
    check(JSON.stringify(narrow) === JSON.stringify(want), `at 390 pixels the fields are named ${JSON.stringify(narrow)}`);
    const row = diskRow(page, serial(0));
    const slotTop = (await row.locator('th').boundingBox()).y;
    const modelTop = (await row.locator('td').nth(0).boundingBox()).y;
    check(modelTop > slotTop, 'the fields of a disk row are not stacked');
    await run.shot(page, '00-narrow');
    await page.setViewportSize({ width: 1200, height: 900 });
    const wide = await names();
    check(wide.every((n) => n === ''), `at 1200 pixels the cells are named ${JSON.stringify(wide)}`);
  });

  await run.step('the locate light of a disk goes on and off from the page', async () => {
    check(!diskLine(serial(5)).includes('locate-led'), 'the light is on before');
    await diskAction(page, serial(5), 'Locate light on');
    check(diskLine(serial(5)).includes('locate-led'), `the light is not on: ${diskLine(serial(5))}`);
    await run.shot(page, '01-locate-on');
    await diskAction(page, serial(5), 'Locate light off');
    check(!diskLine(serial(5)).includes('locate-led'), 'the light stayed on');
  });

  await run.step('the uninitialised disk is initialised after the page asked', async () => {
    check(diskLine(serial(2)).includes('uninitialized'), 'the disk is not uninitialised');
    await page.getByRole('link', { name: 'Initialize disks' }).click();
    await page.getByRole('heading', { level: 1, name: 'Initialize Devices' }).waitFor();
    const row = page.locator('table.zb-table tbody tr', { hasText: serial(2) });
    await row.locator('input[type="checkbox"]').check();
    const go = page.getByRole('button', { name: 'Initialize the selected disks' });
    check(!(await go.isVisible()), 'the button shows before the question');
    await page.locator('summary', { hasText: 'Initialize' }).click();
    await run.shot(page, '02-initialise');
    await go.click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    check(await page.locator('.zb-msg-error').count() === 0,
          `an error: ${await page.locator('.zb-msg-error').allInnerTexts()}`);
    check(!diskLine(serial(2)).includes('uninitialized'), `still uninitialised: ${diskLine(serial(2))}`);
    check((await diskRow(page, serial(2)).locator('.zb-disk-state').innerText()).trim() === 'Free',
          'the disk is not free on the page');
  });

  await run.step('a surface check starts, shows on the page and stops', async () => {
    await diskAction(page, serial(5), 'Start surface check');
    const started = await page.locator('.zb-msg-info .zb-msg-text').innerText();
    check(/^The surface check of disk \S+ ZB-\S+ has been started\.$/.test(started), `the start answered ${JSON.stringify(started)}`);
    const state = (await diskRow(page, serial(5)).locator('.zb-checking').innerText()).trim();
    check(state.startsWith('Surface check'), `no check shown: ${state}`);
    await run.shot(page, '03-checking');
    await diskAction(page, serial(5), 'Stop surface check');
    const stopped = await page.locator('.zb-msg-info .zb-msg-text').innerText();
    check(/^The surface check of disk \S+ ZB-\S+ has been stopped\.$/.test(stopped), `the stop answered ${JSON.stringify(stopped)}`);
    check(await diskRow(page, serial(5)).locator('.zb-checking').count() === 0, 'the check still shows');
    await diskRow(page, serial(5)).locator('summary', { hasText: 'Actions' }).click();
    check(await diskRow(page, serial(5)).getByRole('button', { name: 'Start surface check', exact: true }).count() === 1,
          'the check cannot be started again');
  });

  await run.step('staggered spin-up is enabled for a disk', async () => {
    await page.getByRole('link', { name: 'Staggered spin-up' }).click();
    await page.getByRole('heading', { level: 1, name: 'Stagger Management' }).waitFor();
    const row = page.locator('table.zb-table tbody tr', { hasText: serial(5) });
    await row.locator('input[type="checkbox"]').check();
    await page.getByRole('button', { name: 'Enable staggered spin-up' }).click();
    await page.getByRole('heading', { level: 1, name: 'Stagger Management' }).waitFor();
    check(await page.locator('.zb-msg-error').count() === 0,
          `an error: ${await page.locator('.zb-msg-error').allInnerTexts()}`);
    const text = (await page.locator('table.zb-table tbody tr', { hasText: serial(5) }).innerText());
    check(text.includes('Enabled'), `not enabled: ${text}`);
    await run.shot(page, '04-stagger');
  });

  await run.step('the port picture marks the failed disk at its port', async () => {
    await arrayPage(page);
    await page.getByRole('link', { name: 'Port picture' }).click();
    await page.getByRole('heading', { level: 1, name: 'Array Management' }).waitFor();
    const port2 = page.locator('li[aria-label="Port 2"] .zb-slot').first();
    check((await port2.innerText()).trim() === '0: Failed disk', `port 2: ${await port2.innerText()}`);
    const colour = await port2.evaluate((e) => getComputedStyle(e).backgroundColor);
    check(colour === 'rgb(180, 35, 24)', `the failed disk does not stand out (${colour})`);
    const port1 = page.locator('li[aria-label="Port 1"] .zb-slot');
    check((await port1.allInnerTexts()).map((t) => t.trim()).join('|') === '0: Disk|1: Disk|2: Disk|3: Disk',
          `port 1: ${await port1.allInnerTexts()}`);
    await run.shot(page, '05-ports');
  });

  await run.stepNothingOutside();
});
