// The simulated phone for browser tests: started behind a private adb
// server, with the service pointed at it through the real adb.
//
//   const why = phoneMissing();                  // a reason to skip, or null
//   const phone = await startPhone('demo');      // or a profile folder
//   const slow = await startPhone('minimal', { daemon: ['--slow', '^logcat=600'] });
//   phone.adb('shell', 'ls /sdcard');
//   const service = await phone.service();       // adbdeck on this phone
//   phone.commands();                            // shell/exec commands the phone ran
//   phone.setMeminfo({ MemAvailable: 1718215 }); // its memory use changes
//   phone.unplug(); phone.plugIn();              // off adb and back
//   await phone.stop();
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startService } from './service.mjs';

const SOURCE = process.env.APP_DIR;
const SIM_BIN = process.env.SIMDEVICE_BIN_DIR;
const SCRIPT = SOURCE && path.join(SOURCE, 'simdevice/harness/simphone.sh');

export function which(program) {
  const found = spawnSync('sh', ['-c', `command -v ${program}`], { encoding: 'utf8' });
  return found.status === 0 ? found.stdout.trim() : null;
}

/** Why the simulated phone cannot run here, or null when it can. */
export function phoneMissing() {
  if (!SIM_BIN || !fs.existsSync(path.join(SIM_BIN ?? '', 'simdevice'))) return 'the simulated phone is not built';
  if (!which('adb')) return 'no adb';
  if (!which('bwrap')) return 'no bubblewrap';
  return null;
}

// The phone reads its /proc overlays through bind mounts of files in its
// tree: a new file would go unseen, so the bytes change in the same file. A
// text of the same length is written over the old in one write, so that no
// reader meets a file emptied half-way.
function rewriteInPlace(file, change) {
  const before = fs.readFileSync(file, 'utf8');
  const after = change(before);
  const fd = fs.openSync(file, 'r+');
  try {
    fs.writeSync(fd, after, 0, 'utf8');
    if (Buffer.byteLength(after) !== Buffer.byteLength(before)) fs.ftruncateSync(fd, Buffer.byteLength(after));
  } finally {
    fs.closeSync(fd);
  }
}

/**
 * `profile`: a name under simdevice/profiles or a folder.
 * options.daemon: options for the phone's daemon (`--slow RE=S`, `--pace RE=S`;
 * simdevice/daemon/README.md).
 */
export async function startPhone(profile = 'minimal', options = {}) {
  const profileDir = path.isAbsolute(profile) ? profile : path.join(SOURCE, 'simdevice/profiles', profile);
  const state = fs.mkdtempSync(path.join(os.tmpdir(), 'adbdeck-browser-phone-'));
  execFileSync(SCRIPT, ['start', '--profile', profileDir, '--state', state, '--daemon', path.join(SIM_BIN, 'simdevice'),
    '--exec', path.join(SOURCE, 'simdevice/device-exec'), ...(options.daemon ?? [])],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  const all = Object.fromEntries(fs.readFileSync(path.join(state, 'env'), 'utf8').split('\n')
    .filter((l) => l.includes('=')).map((l) => l.replace(/^export /, '').split(/=(.*)/s).slice(0, 2)));
  const env = { ANDROID_ADB_SERVER_PORT: all.ANDROID_ADB_SERVER_PORT, ANDROID_SERIAL: all.ANDROID_SERIAL };
  // The phone writes one JSON line per request it served.
  const record = all.SIMDEVICE_RECORD || path.join(state, 'record.jsonl');
  const requests = () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8') : '').split('\n')
    .filter(Boolean).map((l) => { try { return JSON.parse(l); } catch { return null; } }).filter(Boolean);
  const adb = (...args) => execFileSync('adb', args, { env: { ...process.env, ...env }, encoding: 'utf8', maxBuffer: 64 << 20 });
  return {
    env,
    adb,
    serial: env.ANDROID_SERIAL,
    /** adbdeck on this phone; `options` as for startService. */
    service: (options = {}) => startService({ ...options, adbDir: path.dirname(which('adb')), env: { ...env, ...options.env } }),
    /** The shell and exec commands the phone has run, oldest first. */
    commands: () => requests().filter((r) => r.service === 'shell' || r.service === 'exec').map((r) => r.command),
    /** Forgets the commands run so far. */
    clearCommands: () => fs.writeFileSync(record, ''),
    /**
     * Sets figures of the phone's /proc/meminfo (kB by field name), as memory
     * use changes on a running phone; the next reading there shows them.
     */
    setMeminfo: (fields) => rewriteInPlace(path.join(state, 'root/proc/meminfo'), (text) => {
      const unknown = new Set(Object.keys(fields));
      const changed = text.replace(/^([^:\n]+):(\s+)(\d+)/gm, (line, name, gap, value) => {
        if (!unknown.delete(name)) return line;
        // Keep the column: the figure ends where the old one ended.
        return `${name}:${` ${fields[name]}`.padStart(gap.length + value.length)}`;
      });
      if (unknown.size) throw new Error(`no ${[...unknown].join(', ')} in the phone's /proc/meminfo`);
      return changed;
    }),
    /** Takes the phone off adb (as an unplugged cable does) and back. */
    unplug: () => adb('disconnect', env.ANDROID_SERIAL),
    plugIn: () => adb('connect', env.ANDROID_SERIAL),
    async stop() {
      spawnSync(SCRIPT, ['stop', '--state', state], { stdio: ['ignore', 'ignore', 'inherit'] });
      fs.rmSync(state, { recursive: true, force: true });
    },
  };
}
