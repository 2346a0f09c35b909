// The log page in a real browser on the simulated phone: risk and counts
// that add up, findings lists whose every entry jumps to its line in the
// log view, level, tag and pid filters, a line of HTML markup shown as
// text; a long log says how many earlier lines it leaves out; a dump that
// fails (a phone whose log service hangs) is shown as an error.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { axeViolations } from './lib/axe.mjs';
import { assertClean, launchBrowser } from './lib/browser.mjs';
import { wideElements } from './lib/layout.mjs';
import { phoneMissing, startPhone } from './lib/phone.mjs';

const MARKUP = '12-15 08:00:01.530  2211  2230 I chromium: <img src=x onerror="document.title=\'pwned\'"><b>bold</b>';
const LOG = `--------- beginning of main
12-15 08:00:01.120  1402  1402 I ActivityManager: Start proc 2211:com.android.chrome/u0a120 for activity
${MARKUP}
12-15 08:00:02.001  1402  1533 W ActivityManager: Permission Denial: opening provider com.android.contacts from ProcessRecord{a1 2211:com.evil/u0a99}
12-15 08:00:02.410  3011  3011 I Net: tunnel opened to 185.220.101.4
12-15 08:00:02.500  3011  3011 D Net: keepalive sent
12-15 08:00:03.000  3100  3100 F libc    : Fatal signal 11 (SIGSEGV), code 1 in tid 3100 (RenderThread)
12-15 08:00:03.500  1402  1402 I ActivityManager: onResume called for com.android.settings
12-15 08:00:03.700  1402  1402 E ActivityManager: ANR in com.example.slow
`;

// The log view's lines as its data holds them (1-based number -> text).
const logLine = (page, n) => page.evaluate((i) => document.getElementById('log-data').content.textContent.split('\n')[i - 1], n);
const drawnLines = (page) => page.locator('#log-rows .line-text').allTextContents();

describe('log page', { skip: phoneMissing() ?? false }, () => {
  let dir, phone, service, browser;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'adbdeck-log-profile-'));
    fs.writeFileSync(path.join(dir, 'device.conf'), `inherit=${path.join(process.env.APP_DIR, 'simdevice/profiles/minimal')}\n`);
    fs.writeFileSync(path.join(dir, 'logcat.txt'), LOG);
    phone = await startPhone(dir);
    service = await phone.service();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await service?.stop();
    await phone?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('risk, counts that add up, findings that jump to their lines, filters; markup stays text', async () => {
    const page = await browser.newPage();
    assert.equal((await page.goto(`${service.url}/system/logs`)).status(), 200);
    assert.equal(await page.locator('#overall-risk').textContent(), 'high');
    assert.equal(await page.locator('#stat-total').innerText(), '10');
    // Three pattern findings and one known threat; two of them high.
    assert.equal(await page.locator('#stat-findings').innerText(), '4');
    assert.equal(await page.locator('#stat-high').innerText(), '2');
    assert.equal(await page.locator('#stat-lines').innerText(), '3');
    const listed = (await page.locator('.finding-list [data-count]').allInnerTexts()).map((t) => Number(t.slice(1, -1)));
    assert.equal(listed.reduce((a, b) => a + b, 0), 4, 'the lists add up to the findings');
    assert.equal(await page.locator('#list-vpn_abuse [data-count]').innerText(), '(1)');
    assert.match(await page.locator('#list-known_threats').innerText(), /Native crash \(potential exploit\)/);
    assert.match(await page.locator('#list-permission_violations').innerText(), /Permission Denial: opening provider/);
    assert.match(await page.locator('#list-suspicious_entries').innerText(), /None found/);

    // Every finding's line is in the view, and its button shows it.
    for (const item of await page.locator('.finding').all()) {
      const text = await item.locator('.finding-line').textContent();
      const n = Number(await item.getAttribute('data-line'));
      assert.equal(await logLine(page, n), text);
      await item.getByRole('button', { name: `Line ${n}` }).click();
      assert.equal(await page.locator('#log-rows .is-target .line-text').textContent(), text);
    }

    // The markup line is text: no element made of it, the title untouched.
    assert.ok((await drawnLines(page)).includes(MARKUP));
    assert.equal(await page.locator('#log-view img, #log-view b, .finding-list img').count(), 0);
    assert.notEqual(await page.title(), 'pwned');

    // Finding lines are marked; onResume is no root finding.
    const marked = await page.locator('#log-rows mark').allTextContents();
    assert.equal(marked.length, 3);
    assert.ok(marked.some((l) => l.includes('tunnel opened')));
    assert.ok(!marked.some((l) => l.includes('onResume')));

    await page.fill('#log-filter', 'ACTIVITYMANAGER');
    assert.equal((await drawnLines(page)).length, 4);
    assert.match(await page.locator('#log-count').innerText(), /^4 of 9 lines shown/);
    await page.fill('#log-filter', '');
    await page.check('#log-only-findings');
    assert.equal((await drawnLines(page)).length, 3);
    await page.uncheck('#log-only-findings');
    // Logcat's filters: a minimum level, a tag, a pid.
    await page.selectOption('#log-level', 'W');
    assert.deepEqual((await drawnLines(page)).map((l) => l.split(/\s+/)[4]), ['W', 'F', 'E']);
    await page.selectOption('#log-level', 'V');
    await page.fill('#log-tag', 'net');
    assert.equal((await drawnLines(page)).length, 2);
    await page.fill('#log-tag', '');
    await page.fill('#log-pid', '1402');
    assert.equal((await drawnLines(page)).length, 4);
    await page.fill('#log-pid', '');

    assert.deepEqual(await axeViolations(page), []);
    await assertClean(page);
    await page.close();
  });

  test('phone width: nothing wider than the screen', async () => {
    const page = await browser.newPage();
    await page.setViewportSize({ width: 390, height: 844 });
    await page.goto(`${service.url}/system/logs`);
    assert.deepEqual(await wideElements(page), []);
    assert.deepEqual(await axeViolations(page), []);
    await assertClean(page);
    await page.close();
  });

  test('a long log: the earlier lines counted, the view starts on a whole line, every finding in it', async () => {
    const long = await startPhone('longlog');
    const longService = await long.service();
    try {
      const page = await browser.newPage();
      await page.goto(`${longService.url}/system/logs`);
      assert.equal(await page.locator('#stat-total').innerText(), '10000');
      const earlier = Number(await page.locator('#log-earlier').getAttribute('data-count'));
      assert.ok(earlier > 2000, `${earlier} earlier lines`);
      assert.match(await logLine(page, 1), /^(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\s|--------- beginning of)/);
      const lines = await page.evaluate(() => document.getElementById('log-data').content.textContent.split('\n'));
      const missing = await page.locator('.finding').evaluateAll((items, all) => items
        .filter((i) => all[Number(i.dataset.line) - 1] !== i.querySelector('.finding-line').textContent)
        .map((i) => i.dataset.line), lines);
      assert.deepEqual(missing, []);
      assert.ok(await page.locator('#log-rows .log-line').count() < 100, 'only the lines on screen are drawn');
      await assertClean(page);
      await page.close();
    } finally {
      await longService.stop();
      await long.stop();
    }
  });
});

describe('log page, failed dump', { skip: phoneMissing() ?? false }, () => {
  test('a failed dump is an error, not a log to score', async () => {
    // The phone's log service hangs: the dump outlives its time limit.
    const phone = await startPhone('minimal', { daemon: ['--slow', 'logcat=600'] });
    const service = await phone.service();
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      assert.equal((await page.goto(`${service.url}/system/logs`, { timeout: 120000 })).status(), 200);
      assert.match(await page.locator('#log-error').innerText(), /timed out/);
      assert.equal(await page.locator('#overall-risk').count(), 0);
      // The dump did reach the phone: no missing device stood in for it.
      assert.ok(phone.commands().some((c) => /\blogcat\b/.test(c)), phone.commands().join('\n'));
      assert.deepEqual(await axeViolations(page), []);
      await assertClean(page);
    } finally {
      await browser.close();
      await service.stop();
      await phone.stop();
    }
  });
});
