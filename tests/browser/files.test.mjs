// The file manager in a real browser, against the service, the real adb and
// the simulated phone: browsing, a name made of HTML markup shown as text,
// create, rename and delete with confirmation, upload with progress,
// download, properties and search; axe-clean. Skips where the simulated
// phone cannot run (no adb, no bubblewrap, daemon not built).
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { axeViolations } from './lib/axe.mjs';
import { launchBrowser } from './lib/browser.mjs';
import { startService } from './lib/service.mjs';

const SOURCE = process.env.APP_DIR;
const SIM_BIN = process.env.SIMDEVICE_BIN_DIR;
const SCRIPT = SOURCE && path.join(SOURCE, 'simdevice/harness/simphone.sh');
const MARKUP = '<img src=x onerror=alert(1)><b>bold<b>.txt';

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

describe('file manager', { skip: why ?? false }, () => {
  let state, env, service, browser;

  const adb = (...args) => execFileSync('adb', args, { env: { ...process.env, ...env }, encoding: 'utf8' });

  before(async () => {
    state = fs.mkdtempSync(path.join(os.tmpdir(), 'adbdeck-files-phone-'));
    execFileSync(SCRIPT, ['start', '--profile', path.join(SOURCE, 'simdevice/profiles/minimal'), '--state', state,
      '--daemon', path.join(SIM_BIN, 'simdevice')], { stdio: 'inherit' });
    env = Object.fromEntries(fs.readFileSync(path.join(state, 'env'), 'utf8').split('\n')
      .filter((l) => l.includes('=')).map((l) => l.replace(/^export /, '').split(/=(.*)/s).slice(0, 2)));
    env = { ANDROID_ADB_SERVER_PORT: env.ANDROID_ADB_SERVER_PORT, ANDROID_SERIAL: env.ANDROID_SERIAL };
    adb('shell', `cd /sdcard/Documents && echo markup > '${MARKUP}'`);
    service = await startService({ adbDir: path.dirname(which('adb')), env });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await service?.stop();
    if (state) {
      spawnSync(SCRIPT, ['stop', '--state', state], { stdio: 'inherit' });
      fs.rmSync(state, { recursive: true, force: true });
    }
  });

  const row = (page, name) => page.locator('#listing tbody tr').filter({ has: page.locator('.file-name', { hasText: name }) });

  async function openDocuments() {
    const page = await browser.newPage();
    const answer = await page.goto(`${service.url}/files`);
    assert.equal(answer.status(), 200);
    await page.getByRole('button', { name: 'Documents', exact: true }).click();
    await page.locator('#status', { hasText: 'Listed /sdcard/Documents' }).waitFor();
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
    await page.locator('#status', { hasText: 'Listed /sdcard' }).waitFor();
    assert.deepEqual(await axeViolations(page), []);
    assert.deepEqual(page.problems, []);
    assert.deepEqual(await page.cspViolations(), []);
    await page.close();
  });

  test('create, rename and delete with confirmation', async () => {
    const page = await openDocuments();
    await page.locator('#folder-name').fill('Neu ü');
    await page.locator('#folder-form button').click();
    await row(page, 'Neu ü').waitFor();
    assert.equal(await page.locator('#status').innerText(), 'Folder created: Neu ü');

    await row(page, 'Neu ü').getByRole('button', { name: 'Rename Neu ü' }).click();
    await page.locator('#dialog-input').fill('Renamed <i>x<i>');
    assert.deepEqual(await axeViolations(page), []);
    await page.locator('#dialog-ok').click();
    await row(page, 'Renamed <i>x<i>').waitFor();

    // Cancelling the confirmation keeps the folder.
    await row(page, 'Renamed <i>x<i>').getByRole('button', { name: /^Delete/ }).click();
    await page.locator('#dialog-cancel').click();
    assert.equal(await row(page, 'Renamed <i>x<i>').count(), 1);
    await row(page, 'Renamed <i>x<i>').getByRole('button', { name: /^Delete/ }).click();
    await page.locator('#dialog-ok').click();
    await page.locator('#status', { hasText: 'Deleted: /sdcard/Documents/Renamed <i>x<i>' }).waitFor();
    assert.equal(await row(page, 'Renamed <i>x<i>').count(), 0);
    assert.equal(adb('shell', 'ls /sdcard/Documents').includes('Renamed'), false);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  test('upload, download, properties and search', async () => {
    const page = await openDocuments();
    const content = Buffer.from('uploaded through the browser ✓\n'.repeat(40000));
    await page.locator('#upload-input').setInputFiles({ name: 'up load.txt', mimeType: 'text/plain', buffer: content });
    await page.waitForFunction(() => /uploaded|failed/.test(document.getElementById('status').textContent));
    assert.equal(await page.locator('#status').innerText(), 'File uploaded: up load.txt');
    await row(page, 'up load.txt').waitFor();
    assert.equal(adb('shell', 'md5sum "/sdcard/Documents/up load.txt"').split(' ')[0],
      (await import('node:crypto')).createHash('md5').update(content).digest('hex'));

    const href = await row(page, 'up load.txt').getByRole('link', { name: 'Download up load.txt' }).getAttribute('href');
    const downloaded = await page.evaluate(async (url) => {
      const r = await fetch(url);
      return { status: r.status, disposition: r.headers.get('Content-Disposition'), length: (await r.arrayBuffer()).byteLength };
    }, href);
    assert.deepEqual(downloaded, { status: 200, disposition: 'attachment; filename="up load.txt"', length: content.length });

    await row(page, MARKUP).getByRole('button', { name: /^Properties/ }).click();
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
    assert.deepEqual(page.problems, []);
    assert.deepEqual(await page.cspViolations(), []);
    await page.close();
  });
});
