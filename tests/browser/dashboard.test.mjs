// The dashboard in a real browser on the simulated phone, at desktop and
// phone width: a Pixel 6a of its own profile (profiles/dashboard), the same
// phone without top, and no phone at all.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, describe, test } from 'node:test';

import { axeViolations } from './lib/axe.mjs';
import { assertClean, launchBrowser } from './lib/browser.mjs';
import { phoneMissing, startPhone } from './lib/phone.mjs';

const PROFILES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'profiles');
const SKIP = { skip: phoneMissing() ?? false };
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

const WIDTHS = [
  { width: 1440, height: 900 },
  { width: 390, height: 844 },
];

const text = (page, selector) => page.locator(selector).innerText();

// Browsers by viewport and colour scheme, started on first use.
function browsers() {
  const open = new Map();
  return {
    async get(viewport = WIDTHS[0], colorScheme = 'light') {
      const key = `${viewport.width}-${colorScheme}`;
      if (!open.has(key)) open.set(key, await launchBrowser({ viewport, colorScheme }));
      return open.get(key);
    },
    // A failed test leaves its page open, still polling; close it so it
    // cannot disturb the next test's count of device commands.
    async closePages() {
      for (const b of open.values()) for (const p of b.context.pages()) await p.close();
    },
    async closeAll() {
      for (const b of open.values()) await b.close();
    },
  };
}

// Once this holds the page has rendered everything it renders on load.
async function openDashboard(browser, url) {
  const page = await browser.newPage();
  const answer = await page.goto(`${url}/`);
  await page.waitForFunction(() => document.getElementById('battery-state')?.textContent.startsWith('Charging'));
  return { page, answer };
}

const setPoll = (page, ms) => page.evaluate((v) => { document.getElementById('live').dataset.pollMs = String(v); }, ms);
const readings = (page) => page.locator('#usage-chart').getAttribute('data-points').then(Number);

// The memory figure as each part of the page shows it, read in one go.
function memoryFigures(page) {
  return page.evaluate(() => {
    const percent = (t) => Number(/(\d+)%/.exec(t)?.[1]);
    const rows = document.querySelectorAll('#chart-readings tbody tr');
    return {
      card: percent(document.getElementById('mem-in-use').textContent),
      meter: Number(document.getElementById('mem-bar').getAttribute('aria-valuenow')),
      meterSpoken: percent(document.getElementById('mem-bar').getAttribute('aria-valuetext')),
      live: percent(document.getElementById('mem-used').textContent),
      chart: percent(rows[rows.length - 1].cells[2].textContent),
    };
  });
}

describe('dashboard with a device attached', SKIP, () => {
  let phone, service;
  const open = browsers();
  const prop = (name) => phone.adb('shell', 'getprop', name).trim();
  // uptime's "up 3 days,  4:00," as the page writes it: "3 days, 4:00".
  const uptime = () => /up (.+?),\s+(\d+:\d\d),/.exec(phone.adb('shell', 'uptime')).slice(1).join(', ');
  before(async () => {
    phone = await startPhone(path.join(PROFILES, 'dashboard'));
    service = await phone.service();
  });
  afterEach(async () => {
    await open.closePages();
    phone.plugIn(); // after a failed outage test; no-op when connected
  });
  after(async () => {
    await open.closeAll();
    await service?.stop();
    await phone?.stop();
  });

  test('shows the facts, battery, security, processor and storage', async () => {
    const upBefore = uptime();
    const { page, answer } = await openDashboard(await open.get(), service.url);
    const upAfter = uptime();
    assert.equal(answer.status(), 200);
    // Without the policy header the "no violations" check below proves nothing.
    assert.match(answer.headers()['content-security-policy'] ?? '', /script-src 'self'/);

    assert.equal(await text(page, '#fact-model'), prop('ro.product.model'));
    assert.equal(await text(page, '#fact-android'), prop('ro.build.version.release'));
    assert.equal(await text(page, '#fact-manufacturer'), prop('ro.product.manufacturer'));
    // The phone's own serial number, not adb's name for the connection.
    assert.equal(await text(page, '#fact-serial'), prop('ro.serialno'));
    assert.notEqual(prop('ro.serialno'), phone.serial);
    // The phone's clock runs on: the page read it between these two readings.
    assert.ok([upBefore, upAfter].includes(await text(page, '#fact-uptime')), `uptime ${upBefore} .. ${upAfter}`);
    assert.equal(await text(page, '#device-summary'), 'Google Pixel 6a · Android 14');

    // The level from "level: 87" ("Capacity level: -1" is another figure),
    // the state from the full report; the raw text only on request.
    assert.equal(await page.getAttribute('#battery-gauge', 'aria-valuenow'), '87');
    assert.equal(await page.getAttribute('#battery-gauge', 'aria-valuetext'), '87%, charging from usb');
    assert.equal(await text(page, '#battery-level'), '87%');
    assert.equal(await text(page, '#battery-state'), 'Charging from USB');
    assert.match(await text(page, '#battery-details'), /Health\s+Good\s+Temperature\s+29\.8 °C/);
    assert.equal(await page.locator('#battery-report-raw').isVisible(), false);
    await page.click('#battery-card summary');
    assert.match(await text(page, '#battery-report-raw'), /Capacity level: -1/);

    assert.equal(await text(page, '#selinux-badge'), 'Enforcing');
    // The device has no su: that failure is shown as a failure, not as rules.
    assert.equal(await text(page, '#firewall-badge'), 'Not readable');
    assert.match(await text(page, '#firewall-note'), /root \(su\).*inaccessible or not found/);
    assert.ok(await page.locator('#firewall-raw').evaluate((n) => n.classList.contains('is-failure')));

    const cpu = await text(page, '#cpu-summary');
    assert.match(cpu, /Processors\s+8/);
    assert.match(cpu, /4 × Cortex-A55, 3 × Cortex-A78, 1 × Cortex-X1/);
    const hardware = /^Hardware\s*:\s*(.+)$/m.exec(phone.adb('shell', 'cat /proc/cpuinfo'))[1];
    assert.match(cpu, new RegExp(escape(hardware)));
    assert.match(await text(page, '#mem-summary'), /Total\s+5\.5 GB/);

    // Storage: internal storage first, its other mount points folded into
    // it, read-only images neutral, RAM disks and APEX images folded away.
    // (df lists a device mounted twice once, so /data/user/0 and the second
    // FUSE mount never reach the page.)
    const rows = page.locator('#storage-table tbody tr');
    const visible = () => rows.evaluateAll((trs) => trs.filter((tr) => tr.offsetParent !== null).map((tr) => tr.dataset.mount));
    assert.deepEqual(await visible(), ['/data', '/metadata', '/', '/system_ext', '/product', '/vendor']);
    const data = page.locator('#storage-table tr[data-mount="/data"]');
    assert.match(await data.innerText(), /Internal storage/);
    assert.match(await data.innerText(), /also at \/mnt\/installer\/0\/emulated/);
    assert.match(await data.innerText(), /110G\s+61G\s+48G/);
    const meter = data.locator('[role=meter]');
    assert.equal(await meter.getAttribute('aria-valuenow'), '56');
    assert.equal(await meter.getAttribute('aria-label'), '/data used');
    const system = page.locator('#storage-table tr[data-mount="/system_ext"] [role=meter]');
    assert.equal(await system.evaluate((n) => [...n.classList].filter((c) => c.startsWith('level-')).join()), 'level-neutral');
    await page.check('#storage-all');
    assert.equal((await visible()).length, 10);
    assert.match(await page.locator('#storage-raw').textContent(), /^Filesystem\s+Size\s+Used\s+Avail/);

    await assertClean(page);
    await page.close();
  });

  test('device text is shown as text, never run as markup', async () => {
    const { page } = await openDashboard(await open.get(), service.url);
    // The phone's top lists a process whose command line holds a script tag.
    assert.match(await page.locator('#cpu-output').textContent(), /sh -c echo "<script>alert\(1\)<\/script>" & wait/);
    await page.click('#proc-table .table-foot button');
    assert.match(await text(page, '#proc-table'), /sh -c echo "<script>alert\(1\)<\/script>" & wait/);
    assert.equal(await page.locator('main script').count(), 1); // the page's own module
    await assertClean(page);
    await page.close();
  });

  for (const viewport of WIDTHS) {
    test(`${viewport.width} px: one memory figure on the card, the meter, the live figure and the chart`, async () => {
      const { page } = await openDashboard(await open.get(viewport), service.url);
      // Total minus MemAvailable from the page's own /proc/meminfo (about
      // 62%). top's header ("used", 94%) and dumpsys's "Used RAM" (29%)
      // count other things and must not show up.
      const kb = (name, textOf) => Number(new RegExp(`${name}:\\s+(\\d+) kB`).exec(textOf)[1]);
      const meminfo = await page.locator('#mem-raw').textContent();
      const expected = Math.round((1 - kb('MemAvailable', meminfo) / kb('MemTotal', meminfo)) * 100);
      assert.ok(expected >= 60 && expected <= 70, `the test phone's /proc/meminfo gives ${expected}%`);
      const first = await memoryFigures(page);
      assert.deepEqual(first, { card: expected, meter: expected, meterSpoken: expected, live: expected, chart: expected });
      assert.match(await text(page, '#mem-definition'), /total minus available.*MemAvailable/);

      // The phone's memory use grows by a tenth of its memory; a live
      // reading has it, and every part follows that reading.
      const grown = expected + 10;
      phone.setMeminfo({ MemAvailable: Math.round(kb('MemTotal', meminfo) * (1 - grown / 100)) });
      try {
        await setPoll(page, 200);
        await page.waitForFunction((v) => document.getElementById('mem-used').textContent === `${v}%`, grown);
        const later = await memoryFigures(page);
        assert.deepEqual(later, { card: grown, meter: grown, meterSpoken: grown, live: grown, chart: grown });
      } finally {
        phone.setMeminfo({ MemAvailable: kb('MemAvailable', meminfo) });
      }
      await assertClean(page);
      await page.close();
    });

    test(`${viewport.width} px: processes and memory by process as sortable tables, raw text on request`, async () => {
      const { page } = await openDashboard(await open.get(viewport), service.url);
      const firstCells = (table) => page.locator(`${table} tbody tr`).evaluateAll((trs) =>
        trs.map((tr) => tr.querySelector('.proc-name').textContent));

      // Ten busiest first: top lists 14 processes (the phone's 13 and itself).
      let names = await firstCells('#proc-table');
      assert.equal(names.length, 10);
      assert.deepEqual(names.slice(0, 2), ['system_server', 'com.android.systemui']);
      assert.equal(await page.getAttribute('#proc-table th.col-cpu', 'aria-sort'), 'descending');
      assert.match(await text(page, '#proc-table .table-foot'), /10 of 14 processes/);
      await page.click('#proc-table .table-foot button');
      assert.equal((await firstCells('#proc-table')).length, 14);

      // Sorted by memory, heaviest first, then lightest first.
      await page.click('#proc-table th.col-mem button');
      assert.equal(await page.getAttribute('#proc-table th.col-mem', 'aria-sort'), 'descending');
      names = await firstCells('#proc-table');
      assert.deepEqual(names.slice(0, 2), ['app_process64', 'system_server']);
      await page.click('#proc-table th.col-mem button');
      assert.equal((await firstCells('#proc-table'))[0], '[kswapd0]');

      // dumpsys meminfo by PSS; the user comes from top's row of the same PID.
      const pss = page.locator('#pss-table tbody tr').first();
      assert.equal(await pss.locator('.proc-name').textContent(), 'system_server');
      assert.match(await pss.locator('.proc-meta').textContent(), /^PID 1290 · system$/);
      assert.equal(await pss.locator('td.col-mem').textContent(), '324');

      // Every row fits the width: no sideways scrolling inside the tables.
      for (const wrap of ['#proc-table .table-wrap', '#pss-table .table-wrap']) {
        assert.ok(await page.locator(wrap).evaluate((n) => n.scrollWidth <= n.clientWidth + 1), `${wrap} overflows`);
      }
      // Raw text behind a disclosure.
      assert.equal(await page.locator('#cpu-output').isVisible(), false);
      await page.click('#proc-panel summary');
      assert.ok(await page.locator('#cpu-output').isVisible());
      assert.equal(await page.getAttribute('#cpu-output', 'tabindex'), '0');
      await assertClean(page);
      await page.close();
    });

    test(`${viewport.width} px: chart labels keep their size and read clock time`, async () => {
      const { page } = await openDashboard(await open.get(viewport), service.url);
      const chart = await page.locator('#usage-chart').evaluate((svg) => ({
        viewBoxWidth: Number(svg.getAttribute('viewBox').split(' ')[2]),
        width: Math.round(svg.getBoundingClientRect().width),
        fontSizes: [...new Set([...svg.querySelectorAll('.tick')].map((t) => getComputedStyle(t).fontSize))],
        renderedTick: svg.querySelector('.time-tick')?.getBoundingClientRect().height,
        times: [...svg.querySelectorAll('.time-tick')].map((t) => t.textContent),
        values: [...svg.querySelectorAll('.tick:not(.time-tick)')].map((t) => t.textContent),
      }));
      assert.equal(chart.viewBoxWidth, chart.width, 'the chart is drawn at its own pixel size');
      assert.deepEqual(chart.fontSizes, ['11px']);
      assert.ok(chart.renderedTick > 9 && chart.renderedTick < 16, `time label ${chart.renderedTick} px high`);
      assert.ok(chart.times.length >= 2, `time labels: ${chart.times}`);
      for (const t of chart.times) assert.match(t, /^\d\d:\d\d(:\d\d)?$/);
      assert.deepEqual(chart.values, ['0%', '25%', '50%', '75%', '100%']);
      await page.close();
    });
  }

  test('390 px: the navigation folds, nothing is wider than the screen, tokens stay whole', async () => {
    const { page } = await openDashboard(await open.get(WIDTHS[1]), service.url);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'the page scrolls sideways');

    assert.equal(await page.locator('#mainnav').isVisible(), false);
    await page.click('#nav-toggle');
    assert.equal(await page.getAttribute('#nav-toggle', 'aria-expanded'), 'true');
    assert.ok(await page.locator('.mainnav a[href="/files"]').isVisible());
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#mainnav').isVisible(), false);
    assert.ok(await page.locator('#nav-toggle').evaluate((n) => n === document.activeElement));

    // Each storage row is a block of its own; the figures are labelled.
    assert.equal(await page.locator('#storage-table tbody tr').first().evaluate((tr) => getComputedStyle(tr).display), 'grid');
    const labels = await page.locator('#storage-table tr[data-mount="/data"] td.num').evaluateAll((tds) =>
      tds.map((td) => [td.dataset.label, td.textContent, getComputedStyle(td, '::before').display]));
    assert.deepEqual(labels, [['Size', '110G', 'block'], ['Used', '61G', 'block'], ['Free', '48G', 'block']]);

    for (const id of ['#fact-serial', '#fact-build']) {
      const lines = await page.locator(id).evaluate((n) => n.getClientRects().length);
      assert.equal(lines, 1, `${id} is broken over ${lines} lines`);
    }
    await assertClean(page);
    await page.close();
  });

  test('no accessibility violations at 1440 and 390 px, light and dark', async () => {
    for (const viewport of WIDTHS) {
      for (const scheme of ['light', 'dark']) {
        const { page } = await openDashboard(await open.get(viewport, scheme), service.url);
        // Open the disclosures so their content is checked too.
        for (const summary of await page.locator('summary').all()) await summary.click();
        assert.deepEqual(await axeViolations(page), [], `${viewport.width} px, ${scheme}`);
        await assertClean(page);
        await page.close();
      }
    }
  });

  test('live usage: stale figures during an outage, the gap in the chart, paused while hidden', async () => {
    const { page } = await openDashboard(await open.get(), service.url);
    const stamp = () => page.locator('#live-updated').getAttribute('datetime');
    // Requests still waiting for their answer (live figures, presence
    // checks), to tell when the page has gone quiet: the service runs adb
    // before it answers. The presence checks never reach the phone (adb's
    // server answers them), so the page's requests are counted too.
    const pending = new Set();
    let requests = 0;
    page.on('request', (r) => { pending.add(r); requests++; });
    page.on('response', (r) => pending.delete(r.request()));
    page.on('requestfailed', (r) => pending.delete(r));

    // The page's own reading is the first point (a slow machine may already
    // have polled once more); the default interval is 5 s.
    assert.ok(await readings(page) >= 1);
    assert.equal(await page.getAttribute('#live', 'data-poll-ms'), '5000');
    const firstStamp = await stamp();

    await setPoll(page, 200);
    await page.waitForFunction(() => Number(document.getElementById('usage-chart').dataset.points) >= 3);
    assert.notEqual(await stamp(), firstStamp);
    assert.equal(await page.locator('#usage-chart .series-mem polyline').count(), 1);
    assert.match(await page.locator('#ram-output').textContent(), /Used RAM:/);
    assert.equal(await page.getAttribute('#live', 'data-state'), 'live');
    assert.equal(await page.locator('#cpu-stat.is-stale').count(), 0);

    // Unplugged: the routes answer the HTML failure page, not JSON. The
    // figures keep their last values, dimmed, with the time they were read.
    phone.unplug();
    await page.waitForFunction(() => document.getElementById('live').dataset.state === 'offline');
    assert.match(await text(page, '#live-state'), /Device disconnected/);
    const lastGood = await text(page, '#live-updated');
    for (const id of ['#cpu-stat', '#mem-stat', '#proc-panel', '#pss-panel', '#mem-card']) {
      assert.ok(await page.locator(id).evaluate((n) => n.classList.contains('is-stale')), `${id} not marked stale`);
    }
    assert.equal(await text(page, '#cpu-asof'), `as of ${lastGood}`);
    assert.equal(await text(page, '#mem-asof'), `as of ${lastGood}`);
    assert.match(await text(page, '#proc-summary'), new RegExp(`As of ${lastGood}`));
    const dimmed = await page.locator('#cpu-busy').evaluate((n) => getComputedStyle(n).color);
    const normal = await page.locator('.stat-label').first().evaluate((n) => getComputedStyle(n).color);
    assert.equal(dimmed, normal, 'a stale figure takes the muted colour');
    await page.waitForFunction(() => document.querySelectorAll('#usage-chart rect.gap').length === 1);
    const readingsWhileAway = await readings(page);
    await page.waitForTimeout(500);
    assert.equal(await readings(page), readingsWhileAway);
    assert.equal(await text(page, '#live-updated'), lastGood, 'the last good reading keeps its time');

    // Back: fresh figures, and the memory line is broken at the gap.
    phone.plugIn();
    await page.waitForFunction(
      (n) => document.getElementById('live').dataset.state === 'live' &&
        Number(document.getElementById('usage-chart').dataset.points) > n + 1,
      readingsWhileAway,
    );
    assert.equal(await page.locator('#cpu-stat.is-stale, #mem-stat.is-stale, .panel.is-stale, #mem-card.is-stale').count(), 0);
    assert.equal(await page.locator('#cpu-asof').isVisible(), false);
    assert.equal(await page.locator('#usage-chart .series-mem polyline').count(), 2);
    assert.equal(await page.locator('#usage-chart rect.gap').count(), 1);
    assert.match(await page.locator('#chart-summary').textContent(), /1 stretch without readings/);

    // Hidden tab: no more requests until it is shown again.
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    assert.equal(await page.getAttribute('#live', 'data-state'), 'paused');
    // A request already under way may still finish; after that, silence.
    await page.waitForFunction(() => document.getElementById('live').dataset.busy !== 'true');
    for (let i = 0; i < 100 && pending.size; i++) await page.waitForTimeout(50);
    assert.equal(pending.size, 0, 'requests still under way after 5 s');
    const commandsWhenHidden = phone.commands().length;
    const requestsWhenHidden = requests;
    const readingsWhenHidden = await readings(page);
    await page.waitForTimeout(1000);
    assert.deepEqual(phone.commands().slice(commandsWhenHidden), [], 'the phone ran commands while the tab was hidden');
    assert.equal(requests, requestsWhenHidden, 'the page asked the service while the tab was hidden');
    assert.equal(await readings(page), readingsWhenHidden);
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await page.waitForFunction((n) => Number(document.getElementById('usage-chart').dataset.points) > n, readingsWhenHidden);

    await assertClean(page);
    await page.close();
  });
});

describe('dashboard without a device', SKIP, () => {
  let phone, service, browser;
  before(async () => {
    // adb's server with nothing on it, and no serial asked for.
    phone = await startPhone();
    phone.unplug();
    service = await phone.service({ env: { ANDROID_SERIAL: undefined } });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
    await phone?.stop();
  });

  test('shows the failure page with the navigation and connection tips', async () => {
    const page = await browser.newPage();
    const answer = await page.goto(`${service.url}/`);
    assert.equal(answer.status(), 200);
    assert.equal(await text(page, '#error-message'), 'No device connected or unauthorized');
    assert.equal(await text(page, 'main h1'), 'No device connected');
    assert.ok(await page.locator('#device-hint').isVisible());
    const hint = await text(page, '#device-hint');
    assert.match(hint, /USB debugging/);
    assert.match(hint, /Wireless debugging/);
    assert.match(hint, /adb pair address:port/);
    assert.match(hint, /adb connect address:port/);
    // No serial asked for: none named.
    await page.waitForFunction(() => Number(document.body.dataset.presenceChecks) >= 1);
    assert.equal(await page.locator('#device-serial').isVisible(), false);
    assert.equal(await page.locator('.mainnav a').count(), 11);
    assert.equal(await page.getAttribute('.mainnav a.active', 'href'), '/');
    assert.equal(await page.locator('#live').count(), 0);
    assert.equal(await page.title(), 'No device connected · adbdeck');
    assert.deepEqual(await axeViolations(page), []);
    await assertClean(page);
    await page.close();
  });
});

describe('dashboard on a device whose top fails', SKIP, () => {
  let phone, service, browser;
  before(async () => {
    // The dashboard's phone on a build without top.
    phone = await startPhone(path.join(PROFILES, 'dashboard-no-top'));
    service = await phone.service();
    browser = await launchBrowser({ viewport: WIDTHS[1] });
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
    await phone?.stop();
  });

  test('the failure stands in place of the process table and the CPU figure; memory is unaffected', async () => {
    const { page } = await openDashboard(browser, service.url);
    assert.match(await text(page, '#proc-summary'), /failed on the device/);
    assert.ok(await page.locator('#cpu-output').isVisible(), 'the failure text is shown');
    assert.match(await text(page, '#cpu-output'), /^Error: .*top: inaccessible or not found/);
    assert.equal(await page.locator('#proc-table tbody tr').count(), 0);
    assert.equal(await text(page, '#cpu-busy'), '—');
    assert.equal(await text(page, '#cpu-detail'), 'top failed on the device');
    assert.match(await text(page, '#mem-used'), /^\d+%$/);
    assert.equal(await page.locator('#pss-table tbody tr').count(), 10);
    // The chart draws the memory line it has, and no CPU line.
    await setPoll(page, 200);
    await page.waitForFunction(() => Number(document.getElementById('usage-chart').dataset.points) >= 3);
    assert.equal(await page.locator('#usage-chart .series-mem polyline').count(), 1);
    assert.equal(await page.locator('#usage-chart .series-cpu polyline').count(), 0);
    await assertClean(page);
    await page.close();
  });
});

describe('device-missing page waits for the device', SKIP, () => {
  let phone, service;
  const open = browsers();
  before(async () => {
    // The service asks for this phone by its adb name (ANDROID_SERIAL).
    phone = await startPhone(path.join(PROFILES, 'dashboard'));
    service = await phone.service();
  });
  afterEach(() => phone.plugIn()); // after a failed test; no-op when connected
  after(async () => {
    await open.closeAll();
    await service?.stop();
    await phone?.stop();
  });

  for (const viewport of WIDTHS) {
    test(`${viewport.width} px: names the serial it waits for and shows the dashboard once the device is back`, async () => {
      const serial = escape(phone.serial);
      phone.unplug();
      const page = await (await open.get(viewport)).newPage();
      await page.goto(`${service.url}/`);
      assert.equal(await text(page, 'main h1'), 'No device connected');
      await page.waitForFunction(() => !document.getElementById('device-serial').hidden);
      assert.match(await text(page, '#device-serial'), new RegExp(`waiting for the device with serial number ${serial}`));
      assert.match(await text(page, '#device-waiting'), new RegExp(`Still no device ${serial} at \\d\\d:\\d\\d:\\d\\d`));

      phone.plugIn();
      // Nobody touches the page: it notices and loads the dashboard itself.
      await page.waitForSelector('#live', { timeout: 15000 });
      assert.equal(await text(page, '#fact-serial'), phone.adb('shell', 'getprop', 'ro.serialno').trim());
      await assertClean(page);
      await page.close();
    });
  }
});
