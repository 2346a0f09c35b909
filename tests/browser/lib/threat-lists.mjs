// A working folder holding malware/ threat lists for a service started by a
// browser test (the service reads them relative to its working folder).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const EICAR_SHA256 = '275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f';

/** { dir, remove() } with malware/malicious_ips.txt and malware/malware_hash.txt. */
export function threatListFolder({ addresses = ['185.220.101.4', '45.9.148.3'], digests = [EICAR_SHA256] } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'adbdeck-lists-'));
  fs.mkdirSync(path.join(dir, 'malware'));
  fs.writeFileSync(path.join(dir, 'malware/malicious_ips.txt'), `# test addresses\n${addresses.join('\n')}\n`);
  fs.writeFileSync(path.join(dir, 'malware/malware_hash.txt'), `# test digests\n${digests.join('\n')}\n`);
  return { dir, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}
