// The scan page in a real browser: on the simulated phone, start, follow,
// the verdict with the matching file (open its folder, delete it after a
// confirmation) and the skipped folders; on a phone that hashes slowly,
// coming back to the page while a scan runs, and cancel ending the device
// command.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { describe, test } from 'node:test';

import { axeViolations } from './lib/axe.mjs';
import { assertClean, launchBrowser } from './lib/browser.mjs';
import { wideElements } from './lib/layout.mjs';
import { phoneMissing, startPhone } from './lib/phone.mjs';
import { phoneSuite } from './lib/suite.mjs';
import { threatListFolder } from './lib/threat-lists.mjs';

// The service's adb commands of the scan still alive.
function scanProcesses(service) {
  try {
    return execFileSync('pgrep', ['-f', '-P', String(service.process.pid), 'sha256sum'], { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

// The phone's processes that hash for the scan.
const scanOnPhone = (phone) => phone.adb('shell', 'ps -A -o ARGS').split('\n').filter((l) => l.includes('sha256sum'));

const cells = (page, selector) => page.locator(`${selector} tbody tr`).evaluateAll((trs) =>
  trs.map((tr) => [...tr.cells].slice(0, 2).map((td) => td.textContent).join('\t')));

describe('scan page on the phone', { skip: phoneMissing() ?? false }, () => {
  const EICAR = '/storage/emulated/0/Download/<b>eicar<b>.com';
  // A shell without the app-folder groups, so the scan meets a folder it
  // may not read.
  const run = phoneSuite(`${process.env.APP_DIR}/tests/integration/profiles/closed-app-dirs`, {
    lists: true,
    prepare: (phone) => phone.adb('shell', "cp /sdcard/Download/eicar.com '/sdcard/Download/<b>eicar<b>.com'"),
  });

  test('finds the EICAR files, lists the skipped folder, shows paths as text; open folder and delete', async () => {
    const page = await run.browser.newPage();
    assert.equal((await page.goto(`${run.service.url}/scan`)).status(), 200);
    // The lists hold digests and addresses only: the scan, which compares
    // digests, warns of no other kind.
    await page.waitForSelector('#indicator-status .counters');
    assert.equal(await page.locator('#indicator-status .note-failure').count(), 0);
    assert.deepEqual(await axeViolations(page), []);
    await page.click('#scan-start');
    await page.waitForFunction(() => !document.getElementById('verdict-card').hidden, null, { timeout: 60000 });
    assert.equal(await page.locator('#scan-state').innerText(), 'Finished.');
    const hashed = Number((await page.locator('#scan-files').innerText()).split(' ')[0]);
    assert.ok(hashed > 5, `${hashed} files hashed`);
    assert.match(await page.locator('#verdict-text').innerText(), new RegExp(`^Malicious files detected! 2 of ${hashed} files match`));
    const found = await cells(page, '#verdict-files');
    assert.ok(found.includes(`${EICAR}\t275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f`), found.join('\n'));
    assert.equal(await page.locator('#verdict-files b').count(), 0);
    assert.ok((await cells(page, '#verdict-skipped')).some((row) => /Android\/data\tPermission denied/.test(row)));
    assert.deepEqual(await axeViolations(page), []);

    const row = page.locator('#verdict-files tbody tr', { hasText: '<b>eicar<b>' });
    assert.equal(await row.getByRole('link', { name: 'Open folder' }).getAttribute('href'), `/files?path=${encodeURIComponent('/storage/emulated/0/Download')}`);
    await row.getByRole('button', { name: 'Delete…' }).click();
    assert.equal(await page.getByRole('dialog').locator('h2').innerText(), 'Delete this file?');
    await page.click('#dialog-cancel');
    assert.match(run.phone.adb('shell', 'ls /sdcard/Download'), /<b>eicar<b>\.com/);
    await row.getByRole('button', { name: 'Delete…' }).click();
    await page.click('#dialog-ok');
    await row.locator('.badge', { hasText: 'Deleted' }).waitFor();
    assert.doesNotMatch(run.phone.adb('shell', 'ls /sdcard/Download'), /<b>eicar<b>\.com/);

    // Open folder lands in the file manager on that folder.
    await page.locator('#verdict-files tbody tr').first().getByRole('link', { name: 'Open folder' }).click();
    await page.locator('#status', { hasText: 'Listed /storage/emulated/0/Download' }).waitFor({ timeout: 30000 });
    await assertClean(page);
    await page.close();
  });

  test('phone width: the verdict fits', async () => {
    const page = await run.browser.newPage();
    await page.setViewportSize({ width: 390, height: 844 });
    await page.goto(`${run.service.url}/scan`);
    await page.click('#scan-start');
    await page.waitForFunction(() => !document.getElementById('verdict-card').hidden, null, { timeout: 60000 });
    assert.deepEqual(await wideElements(page), []);
    await assertClean(page);
    await page.close();
  });
});

describe('scan page, a scan under way', { skip: phoneMissing() ?? false }, () => {
  test('cancel ends the scan command; coming back follows a running scan', async () => {
    // The phone hands over one digest and holds the rest back, as a phone
    // working through a large storage does for minutes; with some hundred
    // files the held digests fill the pipe and keep the device's command
    // from finishing.
    const phone = await startPhone('minimal', { daemon: ['--pace', 'sha256sum=600'] });
    phone.adb('shell', 'mkdir -p /sdcard/DCIM/Held && cd /sdcard/DCIM/Held && i=0; while [ $i -lt 500 ]; do : > IMG_$i.jpg; i=$((i+1)); done');
    const lists = threatListFolder();
    const service = await phone.service({ cwd: lists.dir });
    const browser = await launchBrowser();
    try {
      const files = Number(phone.adb('shell', 'find /storage/emulated/0 -type f | wc -l').trim());
      const page = await browser.newPage();
      await page.goto(`${service.url}/scan`);
      await page.click('#scan-start');
      await page.waitForFunction(() => Number(document.getElementById('scan-files').textContent.split(' ')[0]) >= 1, null, { timeout: 60000 });
      assert.equal(await page.locator('#scan-files').innerText(), `1 of ${files}`);
      assert.match(await page.locator('#scan-elapsed').innerText(), /^\d+ s$/);
      assert.ok(scanOnPhone(phone).length > 0, 'the phone is hashing');

      // Away and back: the page follows the same scan, its count included.
      await page.goto(`${service.url}/lockscreen`);
      await page.goto(`${service.url}/scan`);
      await page.waitForFunction(() => document.getElementById('scan-state').textContent === 'Scanning…');
      assert.equal(await page.locator('#scan-files').innerText(), `1 of ${files}`);
      assert.equal(await page.locator('#scan-start').isDisabled(), true);

      assert.ok(await page.locator('#scan-cancel').isVisible());
      await page.click('#scan-cancel');
      await page.waitForFunction(() => /Cancelled/.test(document.getElementById('scan-state').textContent));
      assert.equal(await page.locator('#verdict-card').isHidden(), true);
      assert.equal(await page.locator('#scan-start').isEnabled(), true);
      // Nothing of the scan is left running, on the host or on the phone.
      for (let i = 0; i < 50 && (scanProcesses(service) || scanOnPhone(phone).length); i++) await new Promise((r) => setTimeout(r, 100));
      assert.equal(scanProcesses(service), '');
      assert.deepEqual(scanOnPhone(phone), []);
      await assertClean(page);
    } finally {
      await browser.close();
      await service.stop();
      await phone.stop();
      lists.remove();
    }
  });
});
