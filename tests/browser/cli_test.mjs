// Drives the CLI page of a real zbnode in headless chromium, as an administrator would.
//
//   node cli_test.mjs --zbnode BUILD/bin/zbnode --nvlsim BUILD/bin/nvlsim --source REPO
//                     [--artifacts DIR]
//
// The test makes a private temporary folder (program folder with a link to the web root, system,
// run, state and temporary folders) and a simulated machine of four disks with a RAID 1 "Data",
// starts zbnode on a free loopback port and chromium (Debian's /usr/bin/chromium through
// playwright-core) with an empty profile, and walks through: log in, open the command line page
// from the navigation, type "help delete", "query controllers", an unknown command and a line
// whose answer holds markup characters, each answer shown as plain text on the page; press Rescan
// and the beeper button. The page has no script: the form is posted and the server draws the
// answer. A screenshot of every answer goes to the artifacts folder. Only 127.0.0.1 is ever
// contacted. Exits 0 when every step passed.

import { check, createRun, hardDisks, oneControllerScenario } from './harness.mjs';

const scenario = oneControllerScenario({
  channels: 4,
  disks: hardDisks(4, (i) => `ZBC0000${i + 1}`),
  arrays: [{ name: 'Data', level: 'RAID 1', members: [0, 1] }],
});
const run = createRun({ name: 'cli', scenario });

// Types a command line into the page's form and sends it; resolves with the answer's text.
async function runCommand(page, line) {
  await page.getByLabel('Command line').fill(line);
  await Promise.all([
    page.waitForNavigation(),
    page.getByRole('button', { name: 'Run' }).click(),
  ]);
  await page.getByRole('heading', { level: 1, name: 'CLI Management' }).waitFor();
  return page.locator('pre.zb-cli-output').textContent();
}

await run.main(async () => {
  await run.startServer();
  const page = await run.startBrowser();

  await run.step('log in and open the command line page from the navigation', async () => {
    await run.login(page);
    await page.locator('nav[aria-label="Management"]').getByRole('link', { name: 'Command Line' }).click();
    await page.getByRole('heading', { level: 1, name: 'CLI Management' }).waitFor();
    check(await page.locator('pre.zb-cli-output').count() === 0, 'an answer before any command');
    check(await page.locator('script:not([src])').count() === 0, 'the page carries an inline script');
    await run.shot(page, 'page');
  });

  await run.step('help delete: the help text of delete as text', async () => {
    const text = await runCommand(page, 'help delete');
    check(text.startsWith('Delete Command\n\tThis command allows you to delete an existing RAID array or remove\n'),
          `answer: ${JSON.stringify(text)}`);
    check(text.endsWith('Syntax:\n\tdelete {array id | spare id}\n'), `answer: ${JSON.stringify(text)}`);
    // The form is ready for the next line.
    check(await page.getByLabel('Command line').inputValue() === '', 'the command field is not empty');
    await run.shot(page, 'help-delete');
  });

  await run.step('query controllers: the controller table with its rule lines', async () => {
    const text = await runCommand(page, 'query controllers');
    const lines = text.split('\n');
    check(lines[0] === 'ID                         \tChannel   \tName', `first line: ${JSON.stringify(lines[0])}`);
    check(lines[1].startsWith('1                          \t4         \t'), `second line: ${JSON.stringify(lines[1])}`);
    check(lines[2] === '-'.repeat(78), `third line: ${JSON.stringify(lines[2])}`);
    // Columns line up: the answer is shown in a fixed-width font without wrapping.
    const style = await page.locator('pre.zb-cli-output').evaluate((e) => {
      const s = getComputedStyle(e);
      return `${s.whiteSpace} ${s.fontFamily}`;
    });
    check(style.startsWith('pre ') && style.includes('monospace'), `style: ${style}`);
    await run.shot(page, 'query-controllers');
  });

  await run.step('query arrays and query devices name the array and the disks', async () => {
    const arrays = await runCommand(page, 'query arrays');
    check(/\n1 +1000\.00 +RAID1 +NORMAL +-- +512B +NONE +Data\n/.test(arrays), `arrays: ${JSON.stringify(arrays)}`);
    const devices = await runCommand(page, 'query devices');
    for (const name of ['1/1', '1/2', '1/3', '1/4']) check(devices.includes(`\n${name}\t`), `no row of ${name}`);
  });

  await run.step('an unknown command answers its error line', async () => {
    const text = await runCommand(page, 'Query controllers');
    check(text === 'ERROR: Unknown command Query .\n', `answer: ${JSON.stringify(text)}`);
    await run.shot(page, 'unknown');
  });

  await run.step('a text with markup is shown literally', async () => {
    const text = await runCommand(page, '<b>bold</b>&amp;"x"');
    // The form encodes the line; the server drops an encoded '<' or '>', so the markup arrives
    // as plain letters, and everything else is shown exactly as it came.
    check(text === 'ERROR: Unknown command bbold/b&amp;"x" .\n', `answer: ${JSON.stringify(text)}`);
    check(await page.locator('pre.zb-cli-output b').count() === 0, 'markup of the answer became an element');
    const shown = await page.locator('pre.zb-cli-output').innerText();
    check(shown.includes('&amp;"x"'), `shown: ${JSON.stringify(shown)}`);
    await run.shot(page, 'markup');
  });

  await run.step('create an array from the page; the next query shows it', async () => {
    const text = await runCommand(page, 'create RAID1 disks=1/3,1/4 name=FromCli');
    check(text === '', `answer: ${JSON.stringify(text)}`);
    const arrays = await runCommand(page, 'query arrays');
    check(/\n2 .*FromCli\n/.test(arrays), `arrays: ${JSON.stringify(arrays)}`);
    await run.shot(page, 'created');
  });

  await run.step('Rescan and Mute controller alarm answer with the page, each with its answer', async () => {
    const answers = { 'Rescan': 'The disks have been scanned again.', 'Mute controller alarm':
      'The controller accepted the command to mute its alarm; it does not report whether the alarm still sounds.' };
    for (const [name, answer] of Object.entries(answers)) {
      await Promise.all([page.waitForNavigation(), page.getByRole('button', { name }).click()]);
      await page.getByRole('heading', { level: 1, name: 'CLI Management' }).waitFor();
      check(await page.locator('.zb-msg-error').count() === 0, `${name} shows an error`);
      const said = await page.locator('.zb-msg-info .zb-msg-text').allInnerTexts();
      check(said.includes(answer), `${name} answered ${JSON.stringify(said)}`);
    }
    await run.shot(page, 'rescan');
  });

  await run.stepNothingOutside();
});
