// The log page in a real browser: risk and counters, findings lists, the
// log with finding lines marked and a filter, a line of HTML markup shown as
// text, and a failed dump shown as an error.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { axeViolations } from './lib/axe.mjs';
import { launchBrowser } from './lib/browser.mjs';
import { startService } from './lib/service.mjs';
import { THREATS_ADB_DIR } from './lib/threat-lists.mjs';

async function withService(env, body) {
  const service = await startService({ adbDir: THREATS_ADB_DIR, env });
  const browser = await launchBrowser();
  try {
    await body(service, browser);
  } finally {
    await browser.close();
    await service.stop();
  }
}

const visibleLines = (page) => page.locator('#log-text .log-line').evaluateAll((nodes) =>
  nodes.filter((n) => !n.hidden).map((n) => n.textContent));

describe('log page', () => {
  test('risk, findings, marked lines, filter; markup stays text', async () => {
    await withService({}, async (service, browser) => {
      const page = await browser.newPage();
      assert.equal((await page.goto(`${service.url}/system/logs`)).status(), 200);
      assert.equal(await page.locator('#overall-risk').textContent(), 'high');
      assert.equal(await page.locator('#stat-suspicious').innerText(), '3');
      assert.equal(await page.locator('#stat-critical').innerText(), '2');
      assert.equal(await page.locator('#stat-total').innerText(), '8');
      assert.equal(await page.locator('#list-vpn_abuse [data-count]').innerText(), '(1)');
      assert.match(await page.locator('#list-known_threats').innerText(), /Native crash \(potential exploit\)/);
      assert.match(await page.locator('#list-permission_violations').innerText(), /Permission Denial: opening provider/);
      assert.match(await page.locator('#list-suspicious_entries').innerText(), /None found/);

      // The markup line is text: no element made of it, the title untouched.
      const markup = '12-15 08:00:01.530  2211  2230 I chromium: <img src=x onerror="document.title=\'pwned\'"><b>bold</b>';
      assert.ok((await visibleLines(page)).includes(markup));
      assert.equal(await page.locator('#log-text img, #log-text b, .finding-list img').count(), 0);
      assert.notEqual(await page.title(), 'pwned');

      // Finding lines are marked; onResume is no root finding.
      const marked = await page.locator('#log-text mark').allTextContents();
      assert.equal(marked.length, 3);
      assert.ok(marked.some((l) => l.includes('tunnel opened')));
      assert.ok(!marked.some((l) => l.includes('onResume')));

      await page.fill('#log-filter', 'ACTIVITYMANAGER');
      assert.equal((await visibleLines(page)).length, 3);
      assert.match(await page.locator('#log-count').innerText(), /^3 of 7 lines shown/);
      await page.fill('#log-filter', '');
      await page.check('#log-only-findings');
      assert.equal((await visibleLines(page)).length, 3);

      assert.deepEqual(await axeViolations(page), []);
      assert.deepEqual(page.problems, []);
      assert.deepEqual(await page.cspViolations(), []);
    });
  });

  test('a failed dump is an error, not a log to score', async () => {
    await withService({ FAKE_ADB_LOG_FAILS: '1' }, async (service, browser) => {
      const page = await browser.newPage();
      assert.equal((await page.goto(`${service.url}/system/logs`)).status(), 200);
      assert.match(await page.locator('#log-error').innerText(), /adb: device offline/);
      assert.equal(await page.locator('#overall-risk').count(), 0);
      assert.deepEqual(await axeViolations(page), []);
      assert.deepEqual(page.problems, []);
    });
  });
});
