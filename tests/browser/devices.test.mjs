// The fleet page and the navigation's device picker in a real browser,
// with three simulated phones behind two adb servers (through the real adb),
// at desktop and phone width. Skips where the simulated phone cannot run.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { axeViolations } from './lib/axe.mjs';
import { assertClean, launchBrowser } from './lib/browser.mjs';
import { wideElements } from './lib/layout.mjs';
import { startService } from './lib/service.mjs';

const SOURCE = process.env.APP_DIR;
const SIM_BIN = process.env.SIMDEVICE_BIN_DIR;
const SCRIPT = SOURCE && path.join(SOURCE, 'simdevice/harness/simphone.sh');

function which(program) {
  const found = spawnSync('sh', ['-c', `command -v ${program}`], { encoding: 'utf8' });
  return found.status === 0 ? found.stdout.trim() : null;
}

function missing() {
  if (!SIM_BIN || !fs.existsSync(path.join(SIM_BIN ?? '', 'simdevice'))) return 'the simulated phone is not built';
  if (!which('adb')) return 'no adb';
  if (!which('bwrap')) return 'no bubblewrap';
  return null;
}

const why = missing();
const WIDTHS = [{ width: 1440, height: 900 }, { width: 390, height: 844 }];
// The one console line a 409 document leaves in the browser.
const PICKER_REFUSAL = /Failed to load resource: the server responded with a status of 409/;

function readEnv(state) {
  return Object.fromEntries(fs.readFileSync(path.join(state, 'env'), 'utf8').split('\n')
    .filter((l) => l.includes('=')).map((l) => l.split(/=(.*)/s).slice(0, 2)));
}

async function nothingWiderThanTheViewport(page) {
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `the page is ${overflow} px wider than the viewport: ${JSON.stringify(await wideElements(page))}`);
}

describe('fleet page and device picker', { skip: why ?? false }, () => {
  // Phones in start order; a phone with `join` joins that phone's adb server.
  const phones = [
    { name: 'desk', profile: 'default', model: 'Simulated Phone' },
    { name: 'pixel', profile: 'demo', model: 'Pixel 7', join: 'desk' },
    { name: 'lab', profile: 'minimal', model: 'Minimal Phone' },
  ];
  const started = [];
  let service;

  before(async () => {
    // No default device: the service has to be told which phone.
    delete process.env.ANDROID_SERIAL;
    const env = process.env;
    for (const phone of phones) {
      phone.state = fs.mkdtempSync(path.join(os.tmpdir(), `adbdeck-fleet-${phone.name}-`));
      const join = phone.join ? ['--join-server', phones.find((p) => p.name === phone.join).port] : [];
      execFileSync(SCRIPT, ['start', '--profile', path.join(SOURCE, 'simdevice/profiles', phone.profile),
        '--state', phone.state, '--daemon', path.join(SIM_BIN, 'simdevice'), ...join], { stdio: 'ignore', env });
      started.push(phone);
      phone.port = readEnv(phone.state).ANDROID_ADB_SERVER_PORT;
    }
    const servers = phones.filter((p) => !p.join).flatMap((p) => ['--adb-server', `127.0.0.1:${p.port}`]);
    service = await startService({ adbDir: path.dirname(which('adb')), args: servers });
  });

  after(async () => {
    await service?.stop();
    for (const phone of started.reverse()) {
      spawnSync(SCRIPT, ['stop', '--state', phone.state], { stdio: 'ignore' });
      fs.rmSync(phone.state, { recursive: true, force: true });
    }
  });

  for (const viewport of WIDTHS) {
    test(`the fleet page shows every phone with its figures at ${viewport.width} px`, async () => {
      const browser = await launchBrowser({ viewport });
      try {
        const page = await browser.newPage();
        assert.equal((await page.goto(`${service.url}/devices`)).status(), 200);
        const cards = page.locator('#device-cards .device-card');
        assert.equal(await cards.count(), 3);
        for (const phone of phones) {
          await page.locator('#device-cards [data-field=model]', { hasText: phone.model }).waitFor();
        }
        const battery = await cards.first().locator('[data-field=battery_level]').innerText();
        assert.match(battery, /^\d+ %$/);
        assert.equal(await page.locator('#server-errors .server-error').count(), 0);
        await nothingWiderThanTheViewport(page);
        assert.deepEqual(await axeViolations(page), []);
        assert.deepEqual(page.problems, []);
        assert.deepEqual(await page.cspViolations(), []);
        await page.close();
      } finally {
        await browser.close();
      }
    });

    // The picker page answers 409, like the lock page's 401: the browser
    // notes that document's status in the console, and nothing else may show.
    test(`without a choice a page offers the picker, and the choice sticks at ${viewport.width} px`, async () => {
      const browser = await launchBrowser({ viewport });
      try {
        const page = await browser.newPage();
        assert.equal((await page.goto(`${service.url}/scan`)).status(), 409);
        assert.match(await page.locator('#devices-notice').innerText(), /Several devices are attached: choose one/);
        const select = page.locator('#device-picker-select');
        assert.ok(await select.isVisible());
        const pixel = await select.locator('option', { hasText: 'Pixel 7' }).getAttribute('value');
        // The choice goes through /devices/choose and comes back to this page.
        await Promise.all([page.waitForResponse((r) => r.url() === `${service.url}/scan` && r.status() === 200),
          select.selectOption(pixel)]);
        await page.waitForLoadState();
        await page.locator('h1').first().waitFor();
        assert.notEqual(await page.locator('#devices-notice').count(), 1);
        assert.equal(await page.locator('#device-picker-select').inputValue(), pixel);
        await nothingWiderThanTheViewport(page);
        // Navigation keeps the choice: the dashboard is the Pixel's.
        await page.goto(`${service.url}/`);
        assert.equal(await page.locator('#fact-model').innerText(), 'Pixel 7');
        // A card's button chooses another phone and opens its dashboard.
        await page.goto(`${service.url}/devices`);
        const lab = page.locator('#device-cards .device-card', { hasText: 'Minimal Phone' });
        await Promise.all([page.waitForResponse((r) => r.url() === `${service.url}/` && r.status() === 200),
          lab.getByRole('button', { name: 'Open dashboard' }).click()]);
        await page.waitForLoadState();
        assert.equal(await page.locator('#fact-model').innerText(), 'Minimal Phone');
        assert.deepEqual(await axeViolations(page), []);
        await assertClean(page, PICKER_REFUSAL);
        await page.close();
      } finally {
        await browser.close();
      }
    });
  }
});
