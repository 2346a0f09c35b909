// The dashboard in a real browser, against the service with the fake adb.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser } from './lib/browser.mjs';
import { startService } from './lib/service.mjs';

const text = (page, selector) => page.locator(selector).innerText();

async function assertClean(page) {
  assert.deepEqual(page.problems, [], 'console errors, page errors or dialogs');
  assert.deepEqual(await page.cspViolations(), [], 'Content-Security-Policy violations');
}

describe('dashboard with a device attached', () => {
  let service;
  let browser;
  before(async () => {
    service = await startService();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
  });

  test('shows the facts, battery, security, processor, memory and storage', async () => {
    const page = await browser.newPage();
    const answer = await page.goto(`${service.url}/`);
    assert.equal(answer.status(), 200);
    // Without the policy header the "no violations" check below proves nothing.
    assert.match(answer.headers()['content-security-policy'] ?? '', /script-src 'self'/);

    assert.equal(await text(page, '#fact-model'), 'Pixel 6a');
    assert.equal(await text(page, '#fact-android'), '14');
    assert.equal(await text(page, '#fact-manufacturer'), 'Google');
    assert.equal(await text(page, '#fact-serial'), 'FAKE123');
    assert.equal(await text(page, '#fact-uptime'), '3 days, 2:17');
    assert.equal(await text(page, '#device-summary'), 'Google Pixel 6a · Android 14');

    // "level: 87" counts, "Capacity level: -1" does not; the raw lines stay visible.
    assert.equal(await page.getAttribute('#battery-gauge', 'aria-valuenow'), '87');
    assert.equal(await text(page, '#battery-level'), '87%');
    assert.match(await text(page, '#battery-raw'), /Capacity level: -1/);

    assert.equal(await text(page, '#selinux-badge'), 'Enforcing');
    // The device has no su: that failure is shown as a failure, not as rules.
    assert.equal(await text(page, '#firewall-badge'), 'Not readable');
    assert.match(await text(page, '#firewall-note'), /root \(su\).*inaccessible or not found/);
    assert.ok(await page.locator('#firewall-raw').evaluate((n) => n.classList.contains('is-failure')));

    const cpu = await text(page, '#cpu-summary');
    assert.match(cpu, /Processors\s+8/);
    assert.match(cpu, /4 × Cortex-A55, 3 × Cortex-A78, 1 × Cortex-X1/);
    assert.match(cpu, /Qualcomm Technologies, Inc SM7325/);
    const mem = await text(page, '#mem-summary');
    assert.match(mem, /Total\s+5\.5 GB/);
    assert.match(mem, /Available\s+2\.1 GB/);

    // Storage: real volumes shown, APEX images and RAM disks folded away.
    const rows = page.locator('#storage-table tbody tr');
    const visibleMounts = await rows.evaluateAll((trs) =>
      trs.filter((tr) => tr.offsetParent !== null).map((tr) => tr.dataset.mount));
    assert.deepEqual(visibleMounts, ['/', '/system_ext', '/product', '/vendor', '/metadata', '/data', '/storage/emulated']);
    const data = page.locator('#storage-table tr[data-mount="/data"]');
    assert.match(await data.innerText(), /110G\s+61G\s+48G\s+56%/);
    assert.equal(await data.locator('[role=meter]').getAttribute('aria-valuenow'), '56');
    await page.check('#storage-all');
    assert.equal(await rows.evaluateAll((trs) => trs.filter((tr) => tr.offsetParent !== null).length), 11);
    assert.match(await page.locator('#storage-raw').textContent(), /^Filesystem\s+Size\s+Used\s+Avail/);

    await assertClean(page);
    await page.close();
  });

  test('device text is shown as text, never run as markup', async () => {
    const page = await browser.newPage();
    await page.goto(`${service.url}/`);
    // The fake top lists a process whose command line holds a script tag.
    assert.match(await text(page, '#cpu-output'), /sh -c echo "<script>alert\(1\)<\/script>" & wait/);
    assert.equal(await page.locator('#cpu-output script').count(), 0);
    await assertClean(page);
    await page.close();
  });

  test('live usage refreshes, survives an unplugged device and pauses while hidden', async () => {
    const page = await browser.newPage();
    await page.goto(`${service.url}/`);
    const points = () => page.locator('#usage-chart').getAttribute('data-points').then(Number);
    const stamp = () => page.locator('#live-updated').getAttribute('datetime');

    // The page's own reading is the first point; the default interval is 5 s.
    assert.equal(await points(), 1);
    assert.equal(await page.getAttribute('#live', 'data-poll-ms'), '5000');
    const firstStamp = await stamp();
    const firstMem = await text(page, '#mem-used');

    await page.evaluate(() => { document.getElementById('live').dataset.pollMs = '200'; });
    await page.waitForFunction(() => Number(document.getElementById('usage-chart').dataset.points) >= 3);
    assert.notEqual(await stamp(), firstStamp);
    // The fake device reports more memory in use at every call.
    assert.notEqual(await text(page, '#mem-used'), firstMem);
    assert.equal(await page.locator('#usage-chart .series-mem polyline').count(), 1);
    assert.match(await text(page, '#ram-output'), /Used RAM:/);
    assert.equal(await page.getAttribute('#live', 'data-state'), 'live');

    // Unplugged: the route answers the HTML failure page, not JSON.
    fs.writeFileSync(path.join(service.stateDir, 'no-device'), '');
    await page.waitForFunction(() => document.getElementById('live').dataset.state === 'offline');
    assert.match(await text(page, '#live-state'), /Device disconnected/);
    const pointsWhileAway = await points();
    fs.rmSync(path.join(service.stateDir, 'no-device'));
    await page.waitForFunction(
      (n) => document.getElementById('live').dataset.state === 'live' &&
        Number(document.getElementById('usage-chart').dataset.points) > n,
      pointsWhileAway,
    );

    // Hidden tab: no more requests until it is shown again.
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    assert.equal(await page.getAttribute('#live', 'data-state'), 'paused');
    // A request already under way may still finish; after that, silence.
    await page.waitForFunction(() => document.getElementById('live').dataset.busy !== 'true');
    const callsWhenHidden = service.adbCalls().length;
    const pointsWhenHidden = await points();
    await page.waitForTimeout(1000);
    assert.equal(service.adbCalls().length, callsWhenHidden, 'adb ran while the tab was hidden');
    assert.equal(await points(), pointsWhenHidden);
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await page.waitForFunction((n) => Number(document.getElementById('usage-chart').dataset.points) > n, pointsWhenHidden);

    await assertClean(page);
    await page.close();
  });
});

describe('dashboard without a device', () => {
  let service;
  let browser;
  before(async () => {
    service = await startService({ env: { FAKE_ADB_NO_DEVICE: '1' } });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
  });

  test('shows the failure page with the navigation and connection tips', async () => {
    const page = await browser.newPage();
    const answer = await page.goto(`${service.url}/`);
    assert.equal(answer.status(), 200);
    assert.equal(await text(page, '#error-message'), 'No device connected or unauthorized');
    assert.equal(await text(page, 'main h1'), 'No device connected');
    assert.ok(await page.locator('#device-hint').isVisible());
    assert.equal(await page.locator('.mainnav a').count(), 9);
    assert.equal(await page.getAttribute('.mainnav a.active', 'href'), '/');
    assert.equal(await page.locator('#live').count(), 0);
    assert.equal(await page.title(), 'No device connected · adbdeck');
    await assertClean(page);
    await page.close();
  });
});
