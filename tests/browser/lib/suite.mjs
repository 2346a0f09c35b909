// One describe block's set-up on the simulated phone: the phone, the
// service on it and a browser, started before the block's tests and stopped
// after them.
//
//   const run = phoneSuite('minimal', { lists: true, prepare: (phone) => ... });
//   test('...', async () => { const page = await run.browser.newPage(); ... run.service.url ... });
import { after, before } from 'node:test';

import { launchBrowser } from './browser.mjs';
import { startPhone } from './phone.mjs';
import { threatListFolder } from './threat-lists.mjs';

/**
 * profile          a name under simdevice/profiles or a folder
 * options.lists    the service works in a fresh folder of test threat lists
 * options.cwd      or in this folder (one holding malware/)
 * options.prepare  runs with the phone once it is up, before the service starts
 */
export function phoneSuite(profile, { lists = false, cwd = undefined, prepare = undefined } = {}) {
  const run = {};
  before(async () => {
    run.phone = await startPhone(profile);
    await prepare?.(run.phone);
    if (lists) run.lists = threatListFolder();
    run.service = await run.phone.service({ cwd: run.lists?.dir ?? cwd });
    run.browser = await launchBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.service?.stop();
    await run.phone?.stop();
    run.lists?.remove();
  });
  return run;
}
