// The file manager in a real browser, against the service, the real adb and
// the simulated phone: browsing, a name made of HTML markup shown as text,
// create, rename and delete with confirmation, several entries at once,
// upload with progress, download, properties and search; a folder of 2,453
// photos sorted and shown whole without a long task; the compact list at
// phone width; axe-clean. Skips where the simulated phone cannot run.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { axeViolations } from './lib/axe.mjs';
import { assertClean, launchBrowser } from './lib/browser.mjs';
import { longTasks, recordLongTasks, wideElements } from './lib/layout.mjs';
import { phoneMissing, startPhone } from './lib/phone.mjs';

const MARKUP = '<img src=x onerror=alert(1)><b>bold<b>.txt';
const PHOTOS = 2453;

describe('file manager', { skip: phoneMissing() ?? false }, () => {
  let phone, service, browser;

  before(async () => {
    phone = await startPhone('minimal');
    phone.adb('shell', `cd /sdcard/Documents && echo markup > '${MARKUP}'`);
    // The camera folder of a phone in use: thousands of photos, sizes and
    // dates all different.
    phone.adb('shell', `mkdir -p /sdcard/DCIM/Trip && cd /sdcard/DCIM/Trip && i=0; while [ $i -lt ${PHOTOS} ]; do
      printf '%0'$(( (i * 37) % 900 + 1 ))'d' 0 > PXL_2024$(( 1000 + i % 12 ))_$i.jpg; i=$((i+1)); done`);
    service = await phone.service();
    browser = await launchBrowser({ viewport: { width: 1440, height: 900 } });
    await browser.context.addInitScript(recordLongTasks);
  });

  after(async () => {
    await browser?.close();
    await service?.stop();
    await phone?.stop();
  });

  const row = (page, name) => page.locator('#listing .frow').filter({ has: page.locator('.file-name', { hasText: name }) });
  const listed = (page, path) => page.locator('#status', { hasText: `Listed ${path}` }).waitFor({ timeout: 60000 });

  async function rowAction(page, name, action) {
    await row(page, name).getByRole('button', { name: `Actions for ${name}` }).click();
    await page.getByRole('menuitem', { name: action }).click();
  }

  async function openDocuments() {
    const page = await browser.newPage();
    const answer = await page.goto(`${service.url}/files`);
    assert.equal(answer.status(), 200);
    await listed(page, '/sdcard');
    await page.getByRole('button', { name: 'Documents', exact: true }).click();
    await listed(page, '/sdcard/Documents');
    return page;
  }

  test('volumes, navigation, and a markup name shown as text', async () => {
    const page = await openDocuments();
    assert.ok(await page.locator('#volumes tbody tr').count() >= 1);
    const names = await page.locator('#listing .file-name').allTextContents();
    assert.ok(names.includes(MARKUP), names.join(' | '));
    assert.ok(names.includes('$(touch pwned) `id`.txt'));
    assert.equal(await page.locator('#listing img, #listing b').count(), 0, 'markup was interpreted');
    // Breadcrumbs and the parent button.
    assert.equal(await page.locator('#crumbs [aria-current=location]').innerText(), 'Documents');
    await page.locator('#go-parent').click();
    await listed(page, '/sdcard');
    assert.deepEqual(await axeViolations(page), []);
    await assertClean(page);
    await page.close();
  });

  test('create, rename and delete with confirmation', async () => {
    const page = await openDocuments();
    await page.locator('#new-folder').click();
    await page.locator('#dialog-input').fill('Neu ü');
    await page.locator('#dialog-ok').click();
    await row(page, 'Neu ü').waitFor();
    assert.equal(await page.locator('#status').innerText(), 'Folder created: Neu ü');

    await rowAction(page, 'Neu ü', 'Rename…');
    await page.locator('#dialog-input').fill('Renamed <i>x<i>');
    assert.deepEqual(await axeViolations(page), []);
    await page.locator('#dialog-ok').click();
    await row(page, 'Renamed <i>x<i>').waitFor();

    // Cancelling the confirmation keeps the folder; the dialog has a title
    // and Cancel comes before the action.
    await rowAction(page, 'Renamed <i>x<i>', 'Delete…');
    assert.equal(await page.getByRole('dialog').getAttribute('aria-labelledby'), 'dialog-title');
    assert.deepEqual(await page.locator('.dialog-actions button').allInnerTexts(), ['Cancel', 'Delete']);
    assert.ok(await page.locator('#dialog-cancel').evaluate((b) => b === document.activeElement), 'Cancel has the focus');
    await page.locator('#dialog-cancel').click();
    assert.equal(await row(page, 'Renamed <i>x<i>').count(), 1);
    await rowAction(page, 'Renamed <i>x<i>', 'Delete…');
    await page.locator('#dialog-ok').click();
    await page.locator('#status', { hasText: 'Deleted: /sdcard/Documents/Renamed <i>x<i>' }).waitFor();
    assert.equal(await row(page, 'Renamed <i>x<i>').count(), 0);
    assert.equal(phone.adb('shell', 'ls /sdcard/Documents').includes('Renamed'), false);
    await assertClean(page);
    await page.close();
  });

  test('several entries: select, copy to a folder, delete together', async () => {
    phone.adb('shell', 'mkdir -p /sdcard/Documents/multi && cd /sdcard/Documents/multi && echo 1 > a.txt && echo 2 > b.txt && echo 3 > c.txt && mkdir -p /sdcard/Documents/multi-copy');
    const page = await browser.newPage();
    await page.goto(`${service.url}/files`);
    await listed(page, '/sdcard');
    await page.fill('#goto-path', '/sdcard/Documents/multi');
    await page.click('#goto-form button');
    await listed(page, '/sdcard/Documents/multi');
    assert.ok(await page.locator('#selection-bar').isHidden());
    await page.getByRole('checkbox', { name: 'Select a.txt' }).check();
    await page.getByRole('checkbox', { name: 'Select b.txt' }).check();
    assert.equal(await page.locator('#selection-count').innerText(), '2 selected');

    await page.click('#sel-copy');
    await page.locator('#dialog-input').fill('/sdcard/Documents/multi-copy');
    await page.locator('#dialog-ok').click();
    await page.locator('#status', { hasText: 'Copy: 2 of 2 done' }).waitFor();
    assert.deepEqual(phone.adb('shell', 'ls /sdcard/Documents/multi-copy').split(/\s+/).filter(Boolean), ['a.txt', 'b.txt']);

    await page.locator('#select-all').check();
    assert.equal(await page.locator('#selection-count').innerText(), '3 selected');
    await page.click('#sel-delete');
    assert.match(await page.locator('#dialog-text').innerText(), /these 3 entries/);
    await page.locator('#dialog-ok').click();
    await page.locator('#status', { hasText: 'Delete: 3 of 3 done' }).waitFor();
    assert.equal(phone.adb('shell', 'ls /sdcard/Documents/multi').trim(), '');
    assert.ok(await page.locator('#selection-bar').isHidden());
    await assertClean(page);
    await page.close();
  });

  test('upload, download, properties and search', async () => {
    const page = await openDocuments();
    const content = Buffer.from('uploaded through the browser ✓\n'.repeat(40000));
    await page.locator('#upload-input').setInputFiles({ name: 'up load.txt', mimeType: 'text/plain', buffer: content });
    await page.waitForFunction(() => /uploaded|failed/.test(document.getElementById('status').textContent));
    assert.equal(await page.locator('#status').innerText(), 'File uploaded: up load.txt');
    await row(page, 'up load.txt').waitFor();
    assert.equal(phone.adb('shell', 'md5sum "/sdcard/Documents/up load.txt"').split(' ')[0],
      createHash('md5').update(content).digest('hex'));

    // The route names the file; the page says "Preparing…" and then hands
    // the whole file to the browser.
    const downloaded = await page.evaluate(async (url) => {
      const r = await fetch(url);
      return { status: r.status, disposition: r.headers.get('Content-Disposition'), length: (await r.arrayBuffer()).byteLength };
    }, '/files/download?path=%2Fsdcard%2FDocuments%2Fup%20load.txt');
    assert.deepEqual(downloaded, { status: 200, disposition: 'attachment; filename="up load.txt"', length: content.length });
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      rowAction(page, 'up load.txt', 'Download'),
    ]);
    assert.equal(download.suggestedFilename(), 'up load.txt');
    assert.equal(fs.statSync(await download.path()).size, content.length);
    assert.equal(await page.locator('#status').innerText(), 'Downloaded up load.txt.');

    await rowAction(page, MARKUP, 'Properties');
    await page.locator('#dialog-body .properties').waitFor();
    const properties = await page.locator('#dialog-body').innerText();
    assert.match(properties, /[0-9a-f]{32}/);
    assert.ok(properties.includes(`/sdcard/Documents/${MARKUP}`));
    assert.deepEqual(await axeViolations(page), []);
    await page.locator('#dialog-ok').click();

    await page.locator('#search-q').fill('bold');
    await page.locator('#search-form button').click();
    await page.locator('#found li').first().waitFor();
    assert.equal(await page.locator('#found .file-name').first().innerText(), `/sdcard/Documents/${MARKUP}`);
    assert.equal(await page.locator('#found img, #found b').count(), 0);
    await assertClean(page);
    await page.close();
  });

  test(`a folder of ${PHOTOS} photos: sorted and shown whole with no task over 300 ms`, async () => {
    const page = await browser.newPage();
    await page.goto(`${service.url}/files`);
    await listed(page, '/sdcard');
    await page.getByRole('button', { name: 'DCIM', exact: true }).click();
    await listed(page, '/sdcard/DCIM');
    await longTasks(page);
    await page.getByRole('button', { name: 'Trip', exact: true }).click();
    await listed(page, '/sdcard/DCIM/Trip');
    assert.match(await page.locator('#summary').innerText(), new RegExp(`^${PHOTOS} entries here`));
    // Only what is on screen exists.
    assert.ok(await page.locator('#listing .frow').count() < 80);

    // Size starts largest first; ties go by name, numbers by value.
    for (const [column, first] of [['Size', 'PXL_20241011_827.jpg'], ['Size', 'PXL_20241000_0.jpg'], ['Modified', null], ['Name', 'PXL_20241000_0.jpg'], ['Name', 'PXL_20241011_2447.jpg']]) {
      await page.locator('.flist-head').getByRole('button', { name: column }).click();
      if (first) assert.equal(await page.locator('#listing .frow .file-name').first().innerText(), first, `first by ${column}`);
    }
    // Shown whole: the last of them is reached by scrolling.
    await page.locator('.flist-viewport').evaluate((v) => { v.scrollTop = v.scrollHeight; });
    await page.locator('#listing .frow[aria-posinset="2453"]').waitFor();
    const worst = Math.max(0, ...(await longTasks(page)));
    assert.ok(worst <= 300, `a task took ${worst} ms`);
    await assertClean(page);
    await page.close();
  });

  test('phone width: compact list on the first screen, nothing wider than the screen', async () => {
    const page = await browser.newPage();
    await page.setViewportSize({ width: 390, height: 844 });
    await page.goto(`${service.url}/files`);
    await listed(page, '/sdcard');
    const first = await page.locator('#listing .frow').first().boundingBox();
    assert.ok(first.y + first.height <= 844, `the first entry ends at ${first.y + first.height} px`);
    assert.ok(first.height <= 60, `rows are ${first.height} px tall`);
    assert.deepEqual(await wideElements(page), []);
    await page.getByRole('button', { name: 'Documents', exact: true }).click();
    await listed(page, '/sdcard/Documents');
    await rowAction(page, MARKUP, 'Properties');
    await page.locator('#dialog-body .properties').waitFor();
    assert.deepEqual(await wideElements(page), []);
    await page.locator('#dialog-ok').click();
    assert.deepEqual(await axeViolations(page), []);
    await assertClean(page);
    await page.close();
  });
});
