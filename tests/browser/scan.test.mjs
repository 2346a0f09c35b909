// The scan page in a real browser: start, follow, verdict with the matching
// files and the skipped folders; cancel ends the device command.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { describe, test } from 'node:test';

import { axeViolations } from './lib/axe.mjs';
import { withThreatService } from './lib/threat-lists.mjs';

// The fake adb's scan processes still alive under the service.
function scanProcesses(service) {
  try {
    return execFileSync('pgrep', ['-f', '-P', String(service.process.pid), 'sha256sum'], { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

describe('scan page', () => {
  test('finds the EICAR file, lists the skipped folder, shows paths as text', async () => {
    await withThreatService({}, async (service, browser) => {
      const page = await browser.newPage();
      assert.equal((await page.goto(`${service.url}/scan`)).status(), 200);
      assert.deepEqual(await axeViolations(page), []);
      await page.click('#scan-start');
      await page.waitForFunction(() => !document.getElementById('verdict-card').hidden);
      assert.equal(await page.locator('#scan-state').innerText(), 'Finished.');
      assert.equal(await page.locator('#scan-files').innerText(), '2');
      assert.match(await page.locator('#verdict-text').innerText(), /^Malicious files detected! 1 of 2 files match/);
      const files = await page.locator('#verdict-files tbody tr').allInnerTexts();
      assert.deepEqual(files, [
        '/storage/emulated/0/Download/<b>eicar</b>.com\t275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f',
      ]);
      assert.equal(await page.locator('#verdict-files b').count(), 0);
      assert.deepEqual(await page.locator('#verdict-skipped tbody tr').allInnerTexts(),
        ['/storage/emulated/0/Android/data\tPermission denied']);
      assert.deepEqual(await axeViolations(page), []);
      assert.deepEqual(page.problems, []);
      assert.deepEqual(await page.cspViolations(), []);
    });
  });

  test('cancel ends the scan command', async () => {
    await withThreatService({ FAKE_ADB_SLOW_SCAN: '1' }, async (service, browser) => {
      const page = await browser.newPage();
      await page.goto(`${service.url}/scan`);
      await page.click('#scan-start');
      await page.waitForFunction(() => Number(document.getElementById('scan-files').textContent) >= 2, null, { timeout: 20000 });
      assert.match(await page.locator('#scan-elapsed').innerText(), /^\d+ s$/);
      assert.ok(await page.locator('#scan-cancel').isVisible());
      await page.click('#scan-cancel');
      await page.waitForFunction(() => /Cancelled/.test(document.getElementById('scan-state').textContent));
      assert.equal(await page.locator('#verdict-card').isHidden(), true);
      assert.equal(await page.locator('#scan-start').isEnabled(), true);
      // Nothing of the fake device's scan is left running.
      for (let i = 0; i < 50 && scanProcesses(service); i++) await new Promise((r) => setTimeout(r, 100));
      assert.equal(scanProcesses(service), '');
      assert.deepEqual(page.problems, []);
    });
  });
});
