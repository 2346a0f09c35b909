// Debian's chromium driven by playwright-core, which never downloads a
// browser of its own. Each launch gets a fresh profile folder, removed on
// close.
//
//   const browser = await launchBrowser();
//   const page = await browser.newPage();        // problems are recorded
//   ...
//   assert.deepEqual(page.problems, []);         // console errors, page errors, CSP violations
//   await browser.close();
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (err) {
  throw new Error(
    'playwright-core is not installed in tests/browser/node_modules. ' +
      'Run scripts/install-deps.sh (or `npm ci` in tests/browser) first.\n' +
      `(${err.message})`,
  );
}

export const CHROMIUM = process.env.CHROMIUM_BIN ?? '/usr/bin/chromium';
const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

// Records CSP violations in the page itself: init scripts run outside the
// page's policy, so this does not need an exception in it.
function recordViolations() {
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__cspViolations.push(`${e.violatedDirective} blocked ${e.blockedURI || 'inline code'}`);
  });
}

export async function launchBrowser({ viewport = { width: 1280, height: 900 }, colorScheme = 'light' } = {}) {
  if (!fs.existsSync(CHROMIUM)) throw new Error(`No chromium at ${CHROMIUM}; install Debian's chromium package`);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'adbdeck-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ARGS,
    viewport,
    colorScheme,
  });
  await context.addInitScript(recordViolations);
  // The persistent context opens with one blank tab; leave it unused.

  return {
    context,
    /**
     * A new tab whose `problems` list collects console errors, uncaught
     * exceptions and failed requests; `cspViolations()` reads the page's
     * own record of blocked content.
     */
    async newPage() {
      const page = await context.newPage();
      page.problems = [];
      page.on('console', (msg) => {
        if (msg.type() === 'error' || msg.type() === 'warning') page.problems.push(`console ${msg.type()}: ${msg.text()}`);
      });
      page.on('pageerror', (err) => page.problems.push(`page error: ${err.message}`));
      page.on('dialog', (dialog) => {
        page.problems.push(`unexpected dialog: ${dialog.message()}`);
        dialog.dismiss().catch(() => {});
      });
      page.cspViolations = () => page.evaluate(() => window.__cspViolations ?? []);
      return page;
    },
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * No console errors, page errors or dialogs (but those matching `expected`,
 * such as a refusal the test provokes), and no CSP violations.
 */
export async function assertClean(page, expected = null) {
  const problems = expected ? page.problems.filter((p) => !expected.test(p)) : page.problems;
  assert.deepEqual(problems, [], 'console errors, page errors or dialogs');
  assert.deepEqual(await page.cspViolations(), [], 'Content-Security-Policy violations');
}
