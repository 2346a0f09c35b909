// The network page in a real browser on the simulated phone: the socket
// table with listed peers marked, the port filter, interfaces, and blocking
// with a confirmation on a rooted phone (Magisk's su, whose rules the test
// reads back from the phone's firewall) and on an unrooted one.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';

import { axeViolations } from './lib/axe.mjs';
import { assertClean } from './lib/browser.mjs';
import { phoneMissing } from './lib/phone.mjs';
import { phoneSuite } from './lib/suite.mjs';

// The demo's own threat lists (its profile's malware/ folder) name two of
// its peers.
const DEMO_LISTS = path.join(process.env.APP_DIR ?? '', 'simdevice/profiles/demo');
const LISTED = ['185.220.101.47', '193.233.48.112'];

const socketRows = (page) => page.locator('#sockets-table tbody tr').evaluateAll((trs) =>
  trs.map((tr) => ({ local: tr.cells[2].textContent, peer: tr.cells[3].textContent, malicious: tr.classList.contains('is-malicious') })));

async function blockFromRow(page, ip) {
  await page.getByRole('button', { name: `Block… ${ip}`, exact: true }).click();
  assert.equal(await page.getByRole('dialog').locator('h2').innerText(), 'Block this address?');
  assert.match(await page.locator('#dialog-text').innerText(), new RegExp(ip.replaceAll('.', '\\.')));
  await page.click('#dialog-ok');
  await page.waitForFunction(() => !/Blocking/.test(document.getElementById('block-outcome').textContent)
    && document.getElementById('block-outcome').textContent !== '');
  return page.locator('#block-outcome').innerText();
}

describe('network page on the demo phone', { skip: phoneMissing() ?? false }, () => {
  const run = phoneSuite('demo', { cwd: DEMO_LISTS });
  const firewall = () => run.phone.adb('shell', "su -c 'iptables -S INPUT'");

  test('sockets, listed peers, interfaces and routes; port filter', async () => {
    const page = await run.browser.newPage();
    const answer = await page.goto(`${run.service.url}/network`);
    assert.equal(answer.status(), 200);
    const rows = await socketRows(page);
    const shown = run.phone.adb('shell', 'ss -tuna').trim().split('\n').length - 1;  // less the heading
    assert.equal(rows.length, shown);
    assert.deepEqual(rows.filter((r) => r.malicious).map((r) => r.peer),
      ['185.220.101.47:443 Listed as malicious', '193.233.48.112:4444 Listed as malicious']);
    assert.equal(await page.locator('#malicious-badge').innerText(), '2');
    const interfaces = await page.locator('#interfaces-table tbody tr').allInnerTexts();
    assert.ok(interfaces.some((row) => /wlan0\s+UP\s+inet 192\.168\.178\.57\/24/.test(row)), interfaces.join('\n'));
    assert.match(await page.locator('#routes-raw').innerText(), /192\.168\.178\.0\/24 dev wlan0/);

    // Exact ports, on either end: "444" is not 4444; words are no port.
    const port = (address) => address.replace(/ Listed as malicious$/, '').split(':').pop();
    for (const [typed, note, expected] of [
      ['443', null, rows.filter((r) => port(r.local) === '443' || port(r.peer) === '443').length],
      ['4444', '1 socket uses port 4444.', 1],
      ['444', '0 sockets use port 444.', 0],
      ['44x', '“44x” is not a port: give a number from 1 to 65535.', 0],  // the table stays as it was
    ]) {
      await page.fill('#port-input', typed);
      await page.locator('#port-note').evaluate((n) => { n.textContent = ''; });
      await page.click('#port-form button[type=submit]');
      await page.waitForFunction(() => document.getElementById('port-note').textContent !== '');
      if (note) assert.equal(await page.locator('#port-note').innerText(), note);
      const filtered = await socketRows(page);
      assert.equal(filtered.length, expected, typed);
      if (typed === '443') assert.ok(filtered.every((r) => port(r.local) === '443' || port(r.peer) === '443'));
    }
    await page.click('#port-clear');
    assert.equal((await socketRows(page)).length, rows.length);

    assert.deepEqual(await axeViolations(page), []);
    await assertClean(page);
    await page.close();
  });

  test('blocking on a rooted phone: confirmation, then the rule on the phone', async () => {
    const page = await run.browser.newPage();
    await page.goto(`${run.service.url}/network`);
    // Cancel sends nothing.
    await page.getByRole('button', { name: `Block… ${LISTED[0]}`, exact: true }).click();
    await page.click('#dialog-cancel');
    assert.doesNotMatch(firewall(), new RegExp(LISTED[0].replaceAll('.', '\\.')));

    assert.equal(await blockFromRow(page, LISTED[0]), `Blocked connections to ${LISTED[0]}`);
    assert.match(firewall(), new RegExp(`-A INPUT -s ${LISTED[0].replaceAll('.', '\\.')}/32 -j DROP`));

    // The form, with a port: the address rule and the port rule.
    await page.fill('#block-ip', LISTED[1]);
    await page.fill('#block-port', '4444');
    await page.click('#block-form button[type=submit]');
    await page.click('#dialog-ok');
    await page.waitForFunction(() => /on port/.test(document.getElementById('block-outcome').textContent));
    assert.equal(await page.locator('#block-outcome').innerText(), `Blocked connections to ${LISTED[1]} on port 4444`);
    const rules = firewall();
    assert.match(rules, new RegExp(`-A INPUT -s ${LISTED[1].replaceAll('.', '\\.')}/32 -j DROP`));
    assert.match(rules, /--dport 4444 -j DROP/);
    assert.deepEqual(await axeViolations(page), []);
    await assertClean(page);
    await page.close();
  });
});

describe('network page on an unrooted phone', { skip: phoneMissing() ?? false }, () => {
  const run = phoneSuite('minimal', { cwd: DEMO_LISTS });

  test('blocking says it was not blocked, and why', async () => {
    const page = await run.browser.newPage();
    await page.goto(`${run.service.url}/network`);
    await page.fill('#block-ip', LISTED[0]);
    await page.click('#block-form button[type=submit]');
    await page.click('#dialog-ok');
    await page.waitForFunction(() => !/Blocking/.test(document.getElementById('block-outcome').textContent)
      && document.getElementById('block-outcome').textContent !== '');
    const outcome = await page.locator('#block-outcome').innerText();
    assert.match(outcome, /^Not blocked: The device did not apply the firewall rule/);
    assert.match(outcome, /no root access/);
    assert.ok(await page.locator('#block-outcome').evaluate((n) => n.classList.contains('is-failure')));
    // The refusal (400) shows in the console as a failed load, nothing else.
    await assertClean(page, /status of 400/);
    await page.close();
  });
});
