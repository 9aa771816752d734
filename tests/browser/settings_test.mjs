// Drives the settings page of a real zbnode in headless chromium, as an administrator would.
//
//   node settings_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                          [--artifacts DIR]
//
// The test makes a private temporary folder (program folder with a link to the web root, system,
// run, state and temporary folders), a simulated machine of two disks and a real SMTP server on
// loopback (aiosmtpd through server/events/mail/smtp/tests/smtp_peer.py), starts zbnode on a free
// loopback port and chromium (Debian's /usr/bin/chromium through playwright-core) with an empty
// profile, and walks through: log in with the initial password and follow the global view's hint
// to the security section; change the rebuild priority in the system section and find it in
// "nvlsim show"; set the mail server, send a test mail and find it at the SMTP server; add a
// recipient; ask for the support mail; change the password and get the login page, find the old session id and the
// old password refused and log in with the new one, after which the hint is gone. A screenshot of every step goes to the
// artifacts folder. Only 127.0.0.1 is ever contacted. Exits 0 when every step passed.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { check, createRun, hardDisks, INITIAL_PASSWORD, oneControllerScenario, sleep, USER } from './harness.mjs';

const PYTHON = '/usr/bin/python3';
const NEW_PASSWORD = 'Str0ng pass';
const SMTP_START_TIMEOUT_MS = 30000;

const scenario = oneControllerScenario({ channels: 2, disks: hardDisks(2, (i) => `ZBS0000${i + 1}`) });
const run = createRun({ name: 'settings', scenario });
const mailDir = path.join(run.root, 'mail');
fs.mkdirSync(mailDir, { mode: 0o700 });
const mailRecord = path.join(mailDir, 'record');
let smtp = null;
run.onCleanup(() => { if (smtp && smtp.exitCode === null) smtp.kill('SIGTERM'); });

// Starts the loopback SMTP server of the mail tests; resolves with its port.
async function startSmtp() {
  const ready = path.join(mailDir, 'ready');
  smtp = spawn(PYTHON, [path.join(run.args.source, 'server/events/mail/smtp/tests/smtp_peer.py'), 'serve',
                        '--ready', ready, '--record', mailRecord], { stdio: 'ignore', env: run.serverEnv });
  const deadline = Date.now() + SMTP_START_TIMEOUT_MS;
  for (;;) {
    const port = fs.existsSync(ready) ? parseInt(fs.readFileSync(ready, 'utf8'), 10) : 0;
    if (port > 0) return port;
    if (smtp.exitCode !== null) throw new Error('the SMTP server ended at start');
    if (Date.now() > deadline) throw new Error('the SMTP server does not start');
    await sleep(50);
  }
}

function mails() {
  if (!fs.existsSync(mailRecord)) return [];
  return fs.readFileSync(mailRecord, 'utf8').split('\n').filter((l) => l).map((l) => JSON.parse(l));
}

// Posts the form around the button with that name and waits for the answer page.
async function submit(page, name) {
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name, exact: true }).click()]);
  await page.getByRole('heading', { level: 1, name: 'Settings', exact: true }).waitFor();
}

async function openTab(page, name) {
  await Promise.all([page.waitForNavigation(),
    page.locator('ul.zb-tabs').getByRole('link', { name, exact: true }).click()]);
  await page.getByRole('heading', { level: 1, name: 'Settings', exact: true }).waitFor();
}

async function logIn(page, base, password) {
  await page.goto(`${base}/`);
  await page.getByLabel('User name').fill(USER);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Log in' }).click();
}

await run.main(async () => {
  const { port, base } = await run.startServer();
  let smtpPort = 0;
  await run.step('the SMTP server starts', async () => {
    smtpPort = await startSmtp();
  }, 'start');
  const page = await run.startBrowser();


  await run.step('the initial-password hint of the global view leads to the security section', async () => {
    await logIn(page, base, INITIAL_PASSWORD);
    await page.waitForURL(/\/global\.cgi\?userid=/);
    const hint = page.locator('p.zb-hint');
    check((await hint.textContent()).includes('initial password'), 'no initial-password hint');
    await Promise.all([page.waitForNavigation(), hint.getByRole('link', { name: 'Change the password' }).click()]);
    await page.getByRole('heading', { level: 1, name: 'Settings', exact: true }).waitFor();
    check(await page.getByLabel('New password', { exact: true }).count() === 1, 'no password form');
    // The port the settings keep for the next start: "System Port" of the program folder's DrvSvr.ini
    // (the server records the port it runs on as "Current System Port").
    const ini = fs.readFileSync(path.join(run.dirs.program, 'DrvSvr.ini'), 'utf8');
    check(new RegExp(`^Current System Port=${port}\\r?$`, 'm').test(ini), 'the running port is not recorded');
    const stored = (ini.match(/^System Port=(\d+)\r?$/m) || [])[1];
    // The field holds the port in use (Apply keeps the page where it is); the stored one, which
    // the next start would take, is named beside it when it differs.
    check(stored !== undefined && stored !== String(port), `the stored port ${stored} is the one in use`);
    check(await page.getByLabel('Web port').inputValue() === String(port), 'the port in use is not shown');
    const note = await page.locator('#zb-stored-port').innerText();
    check(note === `This server listens on port ${port}; the stored port is ${stored}, which takes effect at the next restart.`,
          `the stored port is not named: ${JSON.stringify(note)}`);
    check(await page.locator('script:not([src])').count() === 0, 'the page carries an inline script');
    await run.shot(page, 'security');
  });

  await run.step('the rebuild priority changed on the page reaches the simulated controller', async () => {
    await openTab(page, 'System');
    check(run.nvlsim('show').includes('"Rebuild Priority"=50'), 'the priority does not start at 50');
    await page.getByLabel('Rebuild priority').selectOption('25');
    await submit(page, 'Apply');
    check(run.nvlsim('show').includes('"Rebuild Priority"=25'), `nvlsim show: ${run.nvlsim('show')}`);
    const answer = await page.locator('.zb-messages').innerText();
    check(answer === 'Information: The system settings have been saved.', `Apply answered ${JSON.stringify(answer)}`);
    check(await page.getByLabel('Rebuild priority').inputValue() === '25', 'the page does not show 25');
    await run.shot(page, 'system');
  });

  await run.step('a test mail reaches the SMTP server on loopback; a recipient is added', async () => {
    await openTab(page, 'E-mail');
    await page.getByLabel('SMTP server').fill('127.0.0.1');
    await page.getByLabel('Port (0 for the usual port)').fill(String(smtpPort));
    await page.getByLabel('Sender address').fill('raid@example.test');
    await submit(page, 'Save');
    check(await page.locator('.zb-msg-error').count() === 0, 'saving the mail server failed');
    const saved = await page.locator('.zb-msg-info').innerText();
    check(saved === 'Information: The mail server settings have been saved.', `saving answered ${JSON.stringify(saved)}`);
    check(await page.getByLabel('SMTP server').inputValue() === '127.0.0.1', 'the server is not shown');
    await page.getByLabel('Address', { exact: true }).fill('ops@example.test');
    await page.getByLabel('Name', { exact: true }).fill('Ops <b>team</b>');
    await submit(page, 'Send a test mail');
    // A success is shown as information, never as an error.
    check(await page.locator('.zb-msg-error').count() === 0, 'the test mail shows an error');
    // The test mail goes out in the background: the page answers at once and shows its result in
    // the mail status when it is shown again.
    const sentText = await page.locator('.zb-msg-info').innerText();
    check(sentText === 'Information: Sending a test mail ... (its result follows in the event log)',
          `the test mail answered ${JSON.stringify(sentText)}`);
    for (let i = 0; i < 200 && mails().length === 0; ++i) await sleep(50);
    const sent = mails();
    check(sent.length === 1, `mails at the server: ${sent.length}`);
    check(sent[0].rcpt_tos[0] === 'ops@example.test', `recipient: ${JSON.stringify(sent[0].rcpt_tos)}`);
    check(sent[0].data.includes('This is a test mail.'), 'not the test mail');
    check(await page.locator('table.zb-table').count() === 0, 'the test stored the recipient');
    let status = '';
    for (let i = 0; i < 100 && !status.includes('has been sent.'); ++i) {
      await openTab(page, 'System');  // the E-mail tab is shown again afresh (its own link stays put)
      await openTab(page, 'E-mail');
      status = await page.locator('#zb-mailstatus').innerText();
      if (!status.includes('has been sent.')) await sleep(100);
    }
    check(status.includes('Test mail to ops@example.test has been sent.'), `mail status: ${JSON.stringify(status)}`);
    await run.shot(page, 'test-mail');
    // A name with markup is refused; a plain one is stored and listed.
    await submit(page, 'Add');
    check((await page.locator('main').textContent()).includes('Parameter error.'), 'markup in a name accepted');
    await page.getByLabel('Address', { exact: true }).fill('ops@example.test');
    await page.getByLabel('Name', { exact: true }).fill('Ops team');
    await submit(page, 'Add');
    check(await page.locator('.zb-msg-info').innerText() === "Information: Recipient 'ops@example.test' has been saved.",
          `adding answered ${JSON.stringify(await page.locator('.zb-messages').innerText())}`);
    const row = page.locator('table.zb-table tbody tr');
    check(await row.count() === 1, 'the recipient is not listed');
    check((await row.locator('th').textContent()) === 'ops@example.test', 'wrong address listed');
    await run.shot(page, 'recipient');
  });

  await run.step('the support mail request saves the diagnostic pages and answers at once', async () => {
    await openTab(page, 'Support');
    await page.getByLabel(/Support case id/).fill('case-27.a');
    await Promise.all([page.waitForNavigation(),
      page.getByRole('button', { name: 'Send the support mail', exact: true }).click()]);
    await page.getByRole('heading', { level: 1, name: 'Support mail' }).waitFor();
    check((await page.locator('main').textContent()).includes('You can view result in event page later.'),
          'no answer of the request');
    // The diagnostic pages go to the server's private temporary folder (and are removed after the
    // mail's attempt), never into the program folder.
    check(!fs.existsSync(path.join(run.dirs.program, 'diagarrman.xml')),
          'diagarrman.xml was written into the program folder');
    await run.shot(page, 'support-mail');
  });

  await run.step('a changed password sends the browser to the login page; the new one logs in', async () => {
    await Promise.all([page.waitForNavigation(),
      page.locator('nav[aria-label="Management"]').getByRole('link', { name: 'Settings' }).click()]);
    await openTab(page, 'Security');
    // Without the current password nothing changes.
    await page.getByLabel('New password', { exact: true }).fill(NEW_PASSWORD);
    await page.getByLabel('Repeat the new password').fill(NEW_PASSWORD);
    await submit(page, 'Change password');
    check((await page.locator('main').textContent()).includes('The current password is not correct.'),
          'a change without the current password was not refused');
    const form = page.locator('form').filter({ has: page.locator('input[name="func"][value="SetPassword"]') });
    const oldSession = await form.locator('input[name="userid"]').inputValue();
    check(oldSession, 'the password form carries no session');
    const settingsUrl = new URL(await form.getAttribute('action'), base);
    settingsUrl.search = new URLSearchParams({ func: 'ShowSecurity', userid: oldSession }).toString();
    await page.getByLabel('Current password').fill(INITIAL_PASSWORD);
    await page.getByLabel('New password', { exact: true }).fill(NEW_PASSWORD);
    await page.getByLabel('Repeat the new password').fill(NEW_PASSWORD);
    // The answer is the login page itself, with the note, and no logout link or navigation.
    await Promise.all([page.waitForNavigation(),
      page.getByRole('button', { name: 'Change password', exact: true }).click()]);
    await page.getByRole('heading', { level: 1, name: 'Log in', exact: true }).waitFor();
    check((await page.locator('main').textContent())
      .includes('The password has been changed. Log in again with the new password.'), 'no note of the change');
    check(await page.getByLabel('User name').count() === 1, 'no login form after the change');
    check(await page.getByRole('link', { name: 'Log out' }).count() === 0, 'the answer still shows a logout link');
    await run.shot(page, 'login-after-change');
    // The session of the change has ended on the server: its id opens nothing any more.
    await page.goto(settingsUrl.href);
    await page.getByRole('heading', { level: 1, name: 'Log in', exact: true }).waitFor();
    check((await page.locator('main').textContent()).includes('Your session has ended. Please log in again.'),
          'the old session id was not refused as ended');
    check(await page.locator('ul.zb-tabs').count() === 0, 'the old session id still opens the settings');
    await logIn(page, base, INITIAL_PASSWORD);
    await page.getByLabel('User name').waitFor();
    check(!/\/global\.cgi/.test(page.url()), 'the initial password still logs in');
    await logIn(page, base, NEW_PASSWORD);
    await page.waitForURL(/\/global\.cgi\?userid=/);
    check(await page.locator('p.zb-hint').count() === 0, 'the initial-password hint is still shown');
    await run.shot(page, 'logged-in');
  });

  await run.stepNothingOutside();
});
