// A working folder holding malware/ threat lists for a service started by a
// browser test (the service reads them relative to its working folder).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchBrowser } from './browser.mjs';
import { startService } from './service.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const THREATS_ADB_DIR = path.resolve(here, '../fake-adb-threats');

export const EICAR_SHA256 = '275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f';

/** { dir, remove() } with malware/malicious_ips.txt and malware/malware_hash.txt. */
export function threatListFolder({ addresses = ['185.220.101.4', '45.9.148.3'], digests = [EICAR_SHA256] } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'adbdeck-lists-'));
  fs.mkdirSync(path.join(dir, 'malware'));
  fs.writeFileSync(path.join(dir, 'malware/malicious_ips.txt'), `# test addresses\n${addresses.join('\n')}\n`);
  fs.writeFileSync(path.join(dir, 'malware/malware_hash.txt'), `# test digests\n${digests.join('\n')}\n`);
  return { dir, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

/**
 * Runs body(service, browser) against a service on the threats' fake adb,
 * working in a fresh folder of threat lists; everything is stopped after.
 */
export async function withThreatService(env, body) {
  const lists = threatListFolder();
  const service = await startService({ adbDir: THREATS_ADB_DIR, cwd: lists.dir, env });
  const browser = await launchBrowser();
  try {
    await body(service, browser);
  } finally {
    await browser.close();
    await service.stop();
    lists.remove();
  }
}
