// The checkup page and its report in a real browser: start, follow the
// steps, findings grouped by severity with the evidence behind a
// disclosure, checks that could not run said so; the report renders as one
// document with no script and no request beyond itself.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { axeViolations } from './lib/axe.mjs';
import { assertClean } from './lib/browser.mjs';
import { phoneMissing } from './lib/phone.mjs';
import { phoneSuite } from './lib/suite.mjs';

describe('checkup page', { skip: phoneMissing() ?? false }, () => {
  // The phone's one EICAR file, under a name of markup (a name holds no
  // slash, so the tag stays open).
  const run = phoneSuite('minimal', {
    lists: true,
    prepare: (phone) => phone.adb('shell', "mv /sdcard/Download/eicar.com '/sdcard/Download/<b>eicar<b>.com'"),
  });

  test('runs, groups the findings, and opens a self-contained report', async () => {
    const page = await run.browser.newPage();
    assert.equal((await page.goto(`${run.service.url}/checkup`)).status(), 200);
    // Nothing of the app and domain kinds is loaded: said plainly.
    await page.waitForSelector('#indicator-status .counters');
    assert.match(await page.locator('#indicator-status').innerText(), /no app ids loaded: refresh the lists/);
    assert.deepEqual(await axeViolations(page), []);

    await page.click('#checkup-start');
    await page.waitForFunction(() => !document.getElementById('results-card').hidden, null, { timeout: 60000 });
    assert.equal(await page.locator('#checkup-state').innerText(), 'Finished.');
    assert.equal(await page.locator('#checkup-steps li').count(), 6);

    // The EICAR file of the phone's storage: a critical finding whose
    // evidence (device text with markup) sits closed behind a disclosure.
    const critical = page.locator('.severity-critical');
    assert.match(await critical.locator('h3').innerText(), /^Critical \(1\)$/);
    assert.match(await critical.locator('h4').innerText(), /<b>eicar<b>\.com/);
    assert.equal(await critical.locator('details').getAttribute('open'), null);
    assert.equal(await page.locator('#results-groups b').count(), 0);
    // A check without its indicators is "could not run", never "nothing found".
    const appCheck = page.locator('#results-checks li', { hasText: 'Installed apps against known' });
    assert.match(await appCheck.innerText(), /could not run — /);
    assert.doesNotMatch(await appCheck.innerText(), /nothing found/i);
    assert.deepEqual(await axeViolations(page), []);
    await assertClean(page);

    // The saved report, listed and opened.
    await page.waitForSelector('#past-reports a');
    const href = await page.locator('#report-links a', { hasText: 'Report (HTML)' }).getAttribute('href');
    const report = await run.browser.newPage();
    const requests = [];
    report.on('request', (r) => requests.push(r.url()));
    const answer = await report.goto(`${run.service.url}${href}`);
    assert.equal(answer.status(), 200);
    assert.equal(await report.locator('h1').innerText(), 'Security checkup report');
    assert.equal(await report.evaluate(() => document.scripts.length), 0);
    assert.equal(await report.locator('style').count(), 1);
    assert.equal(await report.locator('link[rel="stylesheet"]').count(), 0);
    // Its inline styles apply (the page's own policy allows them alone).
    const border = await report.locator('.finding').first().evaluate((e) => getComputedStyle(e).borderLeftWidth);
    assert.equal(border, '5px');
    assert.match(await report.locator('body').innerText(), /Could not run/);
    assert.deepEqual(requests, [`${run.service.url}${href}`]);
    await assertClean(report);
  });
});
