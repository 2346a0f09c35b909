// The app manager, permission audit and maintenance pages in a real browser,
// on the simulated phone with a small package table of its own
// (profiles/apps), so removals and restores persist as on a phone.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, describe, test } from 'node:test';

import { axeViolations } from './lib/axe.mjs';
import { assertClean, launchBrowser } from './lib/browser.mjs';
import { phoneMissing, startPhone } from './lib/phone.mjs';

// Refusals these tests provoke on purpose show in the console.
const EXPECTED_REFUSALS = /Failed to load resource: the server responded with a status of 4\d\d/;

const here = path.dirname(fileURLToPath(import.meta.url));
const APPS_PROFILE = path.join(here, 'profiles/apps');
const MARKUP_LABEL = '<img/src=x/onerror=alert(1)>';

// A 4xx answer that the page expects (a refused removal) shows up in the
// console as a failed load; anything else is a problem.
const rowOf = (page, list, name) => page.locator(`#list-${list} > .app-row[data-package="${name}"]`);
// The labels arrive after the lists show and re-sort them: steps that pick
// rows by position wait until they are all there.
const labelsShown = (page) => page.waitForFunction(() =>
  document.querySelectorAll('#list-user .app-label').length === 3 && document.querySelectorAll('#list-system .app-label').length === 2);

describe('app manager, permissions and maintenance', { skip: phoneMissing() ?? false }, () => {
  let phone;
  let service;
  let browser;
  before(async () => {
    phone = await startPhone(APPS_PROFILE);
    service = await phone.service();
    browser = await launchBrowser();
  });
  afterEach(async () => {
    for (const p of browser.context.pages()) await p.close();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
    await phone?.stop();
  });

  test('lists, filters and shows details with a markup label as text', async () => {
    const page = await browser.newPage();
    await page.goto(`${service.url}/app_manager`);
    assert.equal(await page.locator('#list-user > .app-row').count(), 3);
    // The labels read from the APKs replace the names as they arrive; the
    // markup one is text, and the package name stays under each label.
    await page.waitForFunction(() => document.querySelectorAll('#list-user .app-label').length === 3);
    const notesTitle = rowOf(page, 'user', 'com.example.notes').locator('.app-name');
    assert.equal(await notesTitle.locator('.app-label').textContent(), MARKUP_LABEL);
    assert.equal(await notesTitle.locator('.app-package').textContent(), 'com.example.notes');
    assert.equal(await page.locator('.app-list img').count(), 0);
    // A–Z by what the rows show, whatever order the phone listed them in
    // (the markup label's "<" sorts before letters).
    assert.deepEqual(await page.locator('#list-user > .app-row').evaluateAll((rows) => rows.map((r) => r.dataset.package)),
      ['com.example.notes', 'com.example.calc', 'com.example.weather']);
    // A package whose APK has no label keeps its name, in its place A–Z.
    await page.waitForFunction(() => document.querySelectorAll('#list-system .app-label').length === 2);
    assert.deepEqual(await page.locator('#list-system > .app-row').evaluateAll((rows) => rows.map((r) => r.querySelector('.app-name').firstChild.textContent)),
      ['android', 'Chrome', 'Settings']);
    assert.equal(await page.textContent('#count-system'), '3');
    assert.match(await page.textContent('#apps-summary'), /3 user apps and 3 system packages/);

    await page.fill('#app-filter', 'WEA');
    assert.equal(await page.locator('#list-user > .app-row:visible').count(), 1);
    assert.equal(await page.textContent('#count-user'), '1/3');
    // The label alone matches ("Calculator"; the package is "calc").
    await page.fill('#app-filter', 'calcul');
    assert.deepEqual(await page.locator('#list-user > .app-row:visible').evaluateAll((rows) => rows.map((r) => r.dataset.package)),
      ['com.example.calc']);
    await page.fill('#app-filter', '');

    const notes = rowOf(page, 'user', 'com.example.notes');
    await notes.getByRole('button', { name: 'Details com.example.notes' }).click();
    const label = notes.locator('dd[data-field="label"]');
    await label.waitFor();
    assert.equal(await label.textContent(), MARKUP_LABEL);
    assert.equal(await page.locator('.app-details img').count(), 0);
    assert.equal(await notes.locator('dd[data-field="version"]').textContent(), '2.3.1');
    assert.equal(await notes.locator('dd[data-field="location"]').textContent(), 'Unknown');

    // Tabs by keyboard.
    await page.focus('#tab-user');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.getAttribute('#tab-system', 'aria-selected'), 'true');
    assert.equal(await page.isVisible('#panel-system'), true);
    assert.equal(await page.isVisible('#panel-user'), false);

    // A package dump without a label line (as real phones print them): the
    // details show the label read from the APK.
    const settings = rowOf(page, 'system', 'com.android.settings');
    await settings.getByRole('button', { name: 'Details com.android.settings' }).click();
    await settings.locator('dd[data-field="version"]').waitFor();
    assert.equal(await settings.locator('dd[data-field="label"]').textContent(), 'Settings');

    for (const summary of await page.locator('summary').all()) await summary.click();
    assert.deepEqual(await axeViolations(page), []);
    await assertClean(page, EXPECTED_REFUSALS);
  });

  test('a system app is removed for the user, says it can be restored, and Restore puts it back', async () => {
    const page = await browser.newPage();
    await page.goto(`${service.url}/app_manager`);
    await labelsShown(page);
    await page.click('#tab-system');
    const chrome = rowOf(page, 'system', 'com.android.chrome');

    // Cancel runs nothing.
    phone.clearCommands();
    await chrome.getByRole('button', { name: 'Remove for user com.android.chrome' }).click();
    assert.match(await page.getByRole('dialog').textContent(), /code and data stay on the phone.*Restore/);
    await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
    assert.ok(!phone.commands().some((c) => c.includes('uninstall')), phone.commands().join('\n'));

    // Going back to the factory version is its own step, and says the data goes.
    await chrome.getByRole('button', { name: 'Uninstall updates com.android.chrome' }).click();
    assert.match(await page.getByRole('dialog').textContent(), /factory|came with/);
    assert.match(await page.getByRole('dialog').textContent(), /data is wiped/);
    await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();

    await chrome.getByRole('button', { name: 'Remove for user com.android.chrome' }).click();
    assert.deepEqual(await axeViolations(page), []);
    await page.getByRole('dialog').getByRole('button', { name: 'Remove for user' }).click();
    await page.waitForFunction(() => document.getElementById('app-outcome').textContent.startsWith('com.android.chrome was removed for user 0'));
    assert.equal(await chrome.count(), 0);
    assert.match(await page.textContent('#app-outcome'), /can be restored/);
    // Never the all-users uninstall, which would only strip the update
    // (the phone still runs the store's version).
    assert.ok(!phone.commands().some((c) => /^pm uninstall '?com\.android\.chrome/.test(c)), phone.commands().join('\n'));
    assert.match(phone.adb('shell', 'dumpsys package com.android.chrome'), /versionName=120\.0\.6099\.144/);

    await page.click('#tab-removed');
    const removed = rowOf(page, 'removed', 'com.android.chrome');
    await removed.waitFor();
    // Rows made later carry the label read for the main list.
    assert.equal(await removed.locator('.app-label').textContent(), 'Chrome');
    await removed.getByRole('button', { name: 'Restore com.android.chrome' }).click();
    await page.waitForFunction(() => document.getElementById('app-outcome').textContent.startsWith('Restored com.android.chrome'));
    assert.equal(await removed.count(), 0);
    // Back in its list without reading the lists again.
    await page.click('#tab-system');
    await chrome.waitFor();
    assert.equal(await chrome.locator('.app-label').textContent(), 'Chrome');
    await assertClean(page, EXPECTED_REFUSALS);
  });

  test('a user app: Uninstall says it is permanent, Disable is the way back', async () => {
    const page = await browser.newPage();
    await page.goto(`${service.url}/app_manager`);
    await labelsShown(page);
    const weather = rowOf(page, 'user', 'com.example.weather');
    await weather.getByRole('button', { name: 'Uninstall com.example.weather' }).click();
    assert.match(await page.getByRole('dialog').textContent(), /cannot be undone.*Disable/);
    await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();

    await weather.getByRole('button', { name: 'Disable com.example.weather' }).click();
    assert.match(await page.getByRole('dialog').textContent(), /can undo/);
    await page.getByRole('dialog').getByRole('button', { name: 'Disable' }).click();
    await page.waitForFunction(() => document.getElementById('app-outcome').textContent.startsWith('com.example.weather is disabled'));
    assert.equal(await weather.locator('.app-state').textContent(), 'Disabled');

    await page.click('#tab-disabled');
    const disabled = rowOf(page, 'disabled', 'com.example.weather');
    await disabled.waitFor();
    await disabled.getByRole('button', { name: 'Enable com.example.weather' }).click();
    await page.waitForFunction(() => document.getElementById('app-outcome').textContent.startsWith('com.example.weather is enabled'));
    assert.equal(await disabled.count(), 0);
    assert.equal(await weather.locator('.app-state').count(), 0);

    // A refused removal says why.
    await page.goto(`${service.url}/app_manager`);
    await labelsShown(page);
    await page.evaluate(() => {
      const li = document.querySelector('#list-user > .app-row');
      li.dataset.package = 'com.example.gone';
    });
    await page.locator('#list-user > .app-row').first().getByRole('button', { name: /^Uninstall/ }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Uninstall' }).click();
    await page.waitForFunction(() => document.getElementById('app-outcome').classList.contains('is-failure'));
    assert.match(await page.textContent('#app-outcome'), /^com\.example\.gone was not removed: Error: Failure \[not installed for 0\]/);
    await assertClean(page, EXPECTED_REFUSALS);
  });

  test('permissions: filter, one app with sensitive ones marked, scan of all apps', async () => {
    const page = await browser.newPage();
    // The phone's own listing, line by line.
    const lines = phone.adb('shell', 'pm list permissions').split('\n').map((l) => l.trim()).filter(Boolean);
    const cameraLines = lines.filter((l) => /camera/i.test(l)).length;
    assert.ok(cameraLines > 0 && cameraLines < lines.length);
    await page.goto(`${service.url}/permissions`);
    assert.equal(await page.locator('#permission-list > li').count(), lines.length);
    await page.fill('#permission-filter', 'camera');
    assert.equal(await page.locator('#permission-list > li:visible').count(), cameraLines);
    assert.equal(await page.textContent('#permission-count'), `${cameraLines} of ${lines.length} lines match.`);

    await page.fill('#audit-package', 'com.example.notes');
    await page.click('#audit-form button[type="submit"]');
    await page.locator('#audit-result').waitFor();
    // A row per line of the dump that names a permission: a runtime one
    // shows where it is requested and again where it is granted.
    const sensitive = await page.locator('#audit-table tr.is-sensitive td.mono').allTextContents();
    assert.deepEqual([...new Set(sensitive)], ['android.permission.CAMERA', 'android.permission.READ_CONTACTS']);
    assert.match(await page.textContent('#audit-status'), /com\.example\.notes: \d+ permission lines, 2 sensitive/);

    phone.clearCommands();
    await page.click('#scan-start');
    await page.locator('#scan-result').waitFor();
    assert.equal(await page.isVisible('#scan-progress'), false);
    const packages = await page.locator('#scan-table tbody td:first-child').allTextContents();
    assert.deepEqual(packages, ['com.example.notes', 'com.example.weather']);
    // One dump of every package, not a command per app.
    const dumps = phone.commands().filter((c) => /dumpsys package/.test(c));
    assert.deepEqual(dumps, ['dumpsys package'], phone.commands().join('\n'));
    // Short names, each whole.
    assert.deepEqual(await page.locator('#scan-table tbody tr:first-child .perm-chips li').allTextContents(), ['CAMERA', 'READ_CONTACTS']);

    // Each app links to its own audit.
    await page.getByRole('link', { name: 'Audit com.example.weather' }).click();
    await page.waitForFunction(() => /^com\.example\.weather: /.test(document.getElementById('audit-status').textContent));
    assert.equal(await page.inputValue('#audit-package'), 'com.example.weather');
    // The picker offers the installed packages.
    await page.focus('#audit-package');
    await page.waitForFunction(() => document.querySelectorAll('#audit-packages option').length === 6);

    assert.deepEqual(await axeViolations(page), []);
    await assertClean(page, EXPECTED_REFUSALS);
  });

  test('the scan shows its progress while it runs', async () => {
    const page = await browser.newPage();
    await page.goto(`${service.url}/permissions`);
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/permissions/dangerous_permissions', async (route) => {
      await held;
      await route.continue();
    });
    await page.click('#scan-start');
    assert.equal(await page.isVisible('#scan-progress'), true);
    assert.equal(await page.isDisabled('#scan-start'), true);
    assert.deepEqual(await axeViolations(page), []);
    release();
    await page.locator('#scan-result').waitFor();
    assert.equal(await page.isVisible('#scan-progress'), false);
  });

  test('maintenance: each action shows its outcome', async () => {
    const page = await browser.newPage();
    await page.goto(`${service.url}/maintain`);
    await page.click('#updates-button');
    await page.locator('#updates-facts').waitFor();
    assert.match(await page.textContent('#updates-facts'), /Android\s*14/);
    assert.match(await page.textContent('#updates-facts'), /Security patch\s*2024-01-05, \d+ days old/);
    assert.equal(await page.textContent('#updates-text'), phone.adb('shell', 'dumpsys package com.android.settings | grep version').trim());

    await page.click('#repair-button');
    await page.getByRole('dialog').getByRole('button', { name: 'Reset permissions' }).click();
    await page.waitForFunction(() => document.getElementById('repair-outcome').textContent !== 'Working…' && document.getElementById('repair-outcome').textContent);
    assert.equal(await page.textContent('#repair-outcome'), 'Permissions repaired successfully');

    // The phone has no stock browser: the page says so.
    await page.click('#cache-button');
    await page.getByRole('dialog').getByRole('button', { name: 'Clear data' }).click();
    await page.waitForFunction(() => /not installed/.test(document.getElementById('cache-outcome').textContent));
    assert.equal(await page.textContent('#cache-outcome'),
      'The stock browser (com.android.browser) is not installed on this phone, so there is no browser data to clear');
    assert.deepEqual(await axeViolations(page), []);
    await assertClean(page, EXPECTED_REFUSALS);
  });
});
