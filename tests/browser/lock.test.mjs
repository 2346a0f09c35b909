// The lock in a real browser: a locked service shows the lock page, a wrong
// password says so, the right one lands on the dashboard, and "Lock now"
// closes it again. Without a password the lock page says the service is open.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { axeViolations } from './lib/axe.mjs';
import { assertClean, launchBrowser } from './lib/browser.mjs';
import { phoneMissing, startPhone } from './lib/phone.mjs';

// Refusals these tests provoke on purpose show in the console.
const EXPECTED_REFUSALS = /Failed to load resource: the server responded with a status of (401|429)/;

const PASSWORD = 'Tr0ub4dor & 3';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The 401 of a locked page and the 429 of a held-back try show up in the console as a failed load.
describe('lock with a password', { skip: phoneMissing() ?? false }, () => {
  let phone;
  let service;
  let browser;
  before(async () => {
    phone = await startPhone('minimal');
    // What the phone ran from here on is the service's doing.
    phone.clearCommands();
    service = await phone.service({ env: { ADBDECK_LOCK_PASSWORD: PASSWORD } });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
    await phone?.stop();
  });

  test('sign in, use, lock again', async () => {
    const page = await browser.newPage();
    const locked = await page.goto(`${service.url}/app_manager`);
    assert.equal(locked.status(), 401);
    assert.equal(await page.textContent('h1'), 'Locked');
    assert.match(await page.textContent('#lock-notice'), /locked/);
    assert.deepEqual(await axeViolations(page), []);
    assert.deepEqual(phone.commands(), [], 'no device command while locked');

    await page.fill('#password', PASSWORD.toLowerCase());
    await page.click('#unlock');
    assert.equal(await page.textContent('#lock-notice'), 'Wrong password.');
    assert.deepEqual(await axeViolations(page), []);

    // A try within the wait is held back. The wait doubles with every wrong
    // password, so on a slow machine a later wrong try lands inside it.
    let held = false;
    for (let i = 0; i < 6 && !held; i++) {
      await page.fill('#password', 'wrong');
      const reply = page.waitForResponse((r) => r.url().endsWith('/lockscreen') && r.request().method() === 'POST');
      await page.click('#unlock');
      held = (await reply).status() === 429;
    }
    assert.ok(held, 'no try was held back');
    await page.waitForFunction(() => document.getElementById('lock-notice')?.textContent.startsWith('Too many'));
    const notice = await page.textContent('#lock-notice');
    const wait = notice.match(/^Too many wrong passwords\. Try again in (\d+) s\.$/);
    assert.ok(wait, notice);

    await sleep(Number(wait[1]) * 1000 + 100);
    await page.fill('#password', PASSWORD);
    await page.click('#unlock');
    await page.waitForURL(`${service.url}/`);
    // The dashboard reads the phone (which charges over USB), and the
    // phone's record shows it: its emptiness while locked meant something.
    await page.waitForFunction(() => document.getElementById('battery-state')?.textContent.startsWith('Charging'));
    assert.ok(phone.commands().length > 0, 'the unlocked dashboard ran device commands');
    const cookies = await browser.context.cookies();
    assert.equal(cookies.length, 1);
    assert.equal(cookies[0].httpOnly, true);
    assert.equal(cookies[0].sameSite, 'Strict');
    assert.equal(await page.evaluate(() => document.cookie), '');

    await page.goto(`${service.url}/lockscreen`);
    assert.equal(await page.textContent('h1'), 'Unlocked');
    await page.click('#lock-now');
    await page.waitForURL(`${service.url}/lockscreen`);
    assert.equal(await page.textContent('h1'), 'Locked');
    const again = await page.goto(`${service.url}/`);
    assert.equal(again.status(), 401);
    await assertClean(page, EXPECTED_REFUSALS);
  });
});

describe('lock without a password', { skip: phoneMissing() ?? false }, () => {
  let phone;
  let service;
  let browser;
  before(async () => {
    phone = await startPhone('minimal');
    service = await phone.service({ env: { ADBDECK_LOCK_PASSWORD: '' } });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
    await phone?.stop();
  });

  test('the lock page says the service is open', async () => {
    const page = await browser.newPage();
    const answer = await page.goto(`${service.url}/lockscreen`);
    assert.equal(answer.status(), 200);
    assert.equal(await page.textContent('h1'), 'No lock password set');
    assert.equal(await page.locator('input[type="password"]').count(), 0);
    assert.deepEqual(await axeViolations(page), []);
    const dashboard = await page.goto(`${service.url}/`);
    assert.equal(dashboard.status(), 200);
    await assertClean(page, EXPECTED_REFUSALS);
  });
});
