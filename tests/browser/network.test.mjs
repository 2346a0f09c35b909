// The network page in a real browser: the socket table with listed peers
// marked, the port filter, interfaces, and blocking with a confirmation on
// a rooted and on an unrooted phone.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { axeViolations } from './lib/axe.mjs';
import { assertClean } from './lib/browser.mjs';
import { withThreatService } from './lib/threat-lists.mjs';

const socketRows = (page) => page.locator('#sockets-table tbody tr').evaluateAll((trs) =>
  trs.map((tr) => ({ peer: tr.cells[3].textContent, malicious: tr.classList.contains('is-malicious') })));

async function blockFromRow(page, ip) {
  await page.click(`button[aria-label="Block ${ip}"]`);
  assert.ok(await page.locator('#block-dialog').evaluate((d) => d.open));
  assert.match(await page.locator('#block-dialog-text').innerText(), new RegExp(ip.replaceAll('.', '\\.')));
  await page.click('#block-confirm');
  await page.waitForFunction(() => !/Blocking/.test(document.getElementById('block-outcome').textContent)
    && document.getElementById('block-outcome').textContent !== '');
  return page.locator('#block-outcome').innerText();
}

describe('network page', () => {
  test('sockets, listed peers, interfaces and routes; port filter', async () => {
    await withThreatService({}, async (service, browser) => {
      const page = await browser.newPage();
      const answer = await page.goto(`${service.url}/network`);
      assert.equal(answer.status(), 200);
      assert.deepEqual(await socketRows(page), [
        { peer: '0.0.0.0:*', malicious: false },
        { peer: '0.0.0.0:*', malicious: false },
        { peer: '185.220.101.4:443 Listed as malicious', malicious: true },
        { peer: '142.250.74.3:443', malicious: false },
        { peer: '[::ffff:45.9.148.3]:8080 Listed as malicious', malicious: true },
      ]);
      assert.equal(await page.locator('#malicious-badge').innerText(), '2');
      const interfaces = await page.locator('#interfaces-table tbody tr').allInnerTexts();
      assert.equal(interfaces.length, 2);
      assert.match(interfaces[1], /wlan0\s+UP\s+inet 10\.0\.2\.15\/24/);
      assert.match(await page.locator('#routes-raw').innerText(), /10\.0\.2\.0\/24 dev wlan0/);

      await page.fill('#port-input', '443');
      await page.click('#port-form button[type=submit]');
      await page.waitForFunction(() => document.getElementById('port-note').textContent !== '');
      assert.deepEqual((await socketRows(page)).map((r) => r.peer),
        ['185.220.101.4:443 Listed as malicious', '142.250.74.3:443']);
      await page.click('#port-clear');
      assert.equal((await socketRows(page)).length, 5);

      assert.deepEqual(await axeViolations(page), []);
      await assertClean(page);
    });
  });

  test('blocking on a rooted phone: confirmation, then the outcome', async () => {
    await withThreatService({}, async (service, browser) => {
      const page = await browser.newPage();
      await page.goto(`${service.url}/network`);
      // Cancel sends nothing.
      await page.click('button[aria-label="Block 185.220.101.4"]');
      await page.click('#block-cancel');
      assert.equal(service.adbCalls().filter((c) => c.includes('su -c')).length, 0);

      assert.equal(await blockFromRow(page, '185.220.101.4'), 'Blocked connections to 185.220.101.4');
      const su = service.adbCalls().filter((c) => c.includes('su -c'));
      assert.equal(su.length, 1);
      assert.match(su[0], /iptables -A INPUT -s '\\''185\.220\.101\.4'\\'' -j DROP/);

      // The form, with a port: the address rule and the port rule.
      await page.fill('#block-ip', '45.9.148.3');
      await page.fill('#block-port', '8080');
      await page.click('#block-form button[type=submit]');
      await page.click('#block-confirm');
      await page.waitForFunction(() => /on port/.test(document.getElementById('block-outcome').textContent));
      assert.equal(await page.locator('#block-outcome').innerText(), 'Blocked connections to 45.9.148.3 on port 8080');
      assert.equal(service.adbCalls().filter((c) => c.includes('su -c')).length, 3);
      assert.deepEqual(await axeViolations(page), []);
      await assertClean(page);
    });
  });

  test('blocking on an unrooted phone says it was not blocked', async () => {
    await withThreatService({ FAKE_ADB_UNROOTED: '1' }, async (service, browser) => {
      const page = await browser.newPage();
      await page.goto(`${service.url}/network`);
      const outcome = await blockFromRow(page, '185.220.101.4');
      assert.match(outcome, /^Not blocked: The device did not apply the firewall rule/);
      assert.match(outcome, /su: inaccessible or not found/);
      assert.ok(await page.locator('#block-outcome').evaluate((n) => n.classList.contains('is-failure')));
      // Without su nothing is sent as root; the failed fetch is no page error.
      assert.equal(service.adbCalls().filter((c) => c.includes('su -c')).length, 0);
      page.problems = page.problems.filter((p) => !/status of 400/.test(p));
      await assertClean(page);
    });
  });
});
