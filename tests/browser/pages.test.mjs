// Every page on the demo phone, at desktop and phone width: answered, no
// element wider than the screen, axe-clean, no console or CSP problems; a
// screenshot of each (light and dark) in ADBDECK_SCREENSHOTS or a temporary
// folder. Then the disconnect banner: the phone goes away while a page is
// open, and comes back.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { axeViolations } from './lib/axe.mjs';
import { assertClean, launchBrowser } from './lib/browser.mjs';
import { VIEWPORTS, wideElements } from './lib/layout.mjs';
import { phoneMissing, startPhone } from './lib/phone.mjs';

const PAGES = [
  ['dashboard', '/', '#live-updated'],
  ['apps', '/app_manager', 'main h1'],
  ['permissions', '/permissions', 'main h1'],
  ['files', '/files', '#listing .frow'],
  ['network', '/network', '#sockets-table tbody tr'],
  ['scan', '/scan', '#scan-start'],
  ['logs', '/system/logs', '#log-rows .log-line'],
  ['maintenance', '/maintain', 'main h1'],
  ['checkup', '/checkup', 'main h1'],
  ['devices', '/devices', '#device-cards .device-card [data-field=model]:not(:empty)'],
  ['lock', '/lockscreen', 'main h1'],
];

const SHOTS = process.env.ADBDECK_SCREENSHOTS ?? path.join(os.tmpdir(), 'adbdeck-screenshots');

describe('every page on the demo phone', { skip: phoneMissing() ?? false }, () => {
  let phone, service;

  before(async () => {
    phone = await startPhone('demo');
    // The demo's own threat lists sit in its profile's malware/ folder.
    service = await phone.service({ cwd: path.join(process.env.APP_DIR, 'simdevice/profiles/demo') });
    fs.mkdirSync(SHOTS, { recursive: true });
  });

  after(async () => {
    await service?.stop();
    await phone?.stop();
  });

  for (const viewport of VIEWPORTS) {
    for (const colorScheme of ['light', 'dark']) {
      test(`${viewport.name} ${colorScheme}: each page fits, is axe-clean and clean`, async () => {
        const browser = await launchBrowser({ viewport, colorScheme });
        try {
          for (const [name, url, ready] of PAGES) {
            const page = await browser.newPage();
            const answer = await page.goto(`${service.url}${url}`);
            assert.equal(answer.status(), 200, url);
            await page.locator(ready).first().waitFor({ timeout: 60000 });
            await page.waitForLoadState('networkidle');
            assert.deepEqual(await wideElements(page), [], `${url} at ${viewport.width} px`);
            if (colorScheme === 'light') assert.deepEqual(await axeViolations(page), [], url);
            await page.screenshot({ path: path.join(SHOTS, `${name}-${viewport.width}-${colorScheme}.png`), fullPage: true });
            await assertClean(page);
            await page.close();
          }
          // The bar at the top stays a bar on a short page.
          const page = await browser.newPage();
          await page.goto(`${service.url}/lockscreen`);
          const bar = await page.locator('.sidebar').boundingBox();
          if (viewport.width < 900) assert.ok(bar.height < 80, `the top bar is ${bar.height} px tall`);
          await page.close();
        } finally {
          await browser.close();
        }
      });
    }
  }

  // The files page's listing answers 400 "Device not connected" while the
  // phone is gone, as the listing route does; the browser notes that status
  // in the console, and nothing else may show.
  test('the disconnect banner: values marked stale, help, and the way back', async () => {
    const browser = await launchBrowser({ viewport: VIEWPORTS[1] });
    try {
      const page = await browser.newPage();
      await page.goto(`${service.url}/network`);
      const files = await browser.newPage();
      await files.goto(`${service.url}/files`);
      await files.locator('#listing .frow').first().waitFor({ timeout: 60000 });
      for (const p of [page, files]) await p.evaluate(() => { document.body.dataset.presenceMs = '300'; });
      phone.unplug();
      try {
        await page.locator('#device-banner.is-gone').waitFor({ timeout: 15000 });
        assert.match(await page.locator('#device-banner').innerText(), /The device is disconnected\. Values on this page were read before/);
        assert.ok(await page.evaluate(() => document.body.classList.contains('device-gone')));
        await page.locator('#device-banner summary').click();
        assert.match(await page.locator('#device-banner').innerText(), /Allow USB debugging/);
        assert.deepEqual(await wideElements(page), []);
        assert.deepEqual(await axeViolations(page), []);
        // The files page, reading a folder without the device: the same
        // banner, and it reloads by itself once the device is back.
        await files.click('#reload');
        await files.locator('#device-banner', { hasText: 'This page reloads by itself' }).waitFor({ timeout: 15000 });
        assert.match(await files.locator('#status').innerText(), /the device is not connected/);
      } finally {
        phone.plugIn();
      }
      await page.locator('#device-banner.is-back').waitFor({ timeout: 15000 });
      assert.ok(!(await page.evaluate(() => document.body.classList.contains('device-gone'))));
      // Reloaded (perhaps already, while the other page was watched): the
      // listing is back and the banner gone.
      await files.waitForFunction(() => !document.getElementById('device-banner') &&
        document.querySelector('#listing .frow') !== null, null, { timeout: 60000 });
      await assertClean(page);
      await assertClean(files, /Failed to load resource: the server responded with a status of 400/);
    } finally {
      await browser.close();
    }
  });

  test('the log page without a device answers at once with the device-missing page', async () => {
    phone.unplug();
    try {
      const started = Date.now();
      const answer = await fetch(`${service.url}/system/logs`);
      const body = await answer.text();
      assert.match(body, /No device connected or unauthorized/);
      assert.ok(Date.now() - started < 10000, 'it did not wait out the dump');
    } finally {
      phone.plugIn();
    }
  });
});
