// Starts the adbdeck binary for a test and stops it again.
//
//   const svc = await startService();               // fake adb first on PATH
//   const svc = await startService({ adbDir: dir }); // some other adb
//   ... fetch(`${svc.url}/`) ...
//   await svc.stop();
//
// The binary comes from ADBDECK_BIN, the application folder (templates/,
// static/) from APP_DIR; both are set by the CMake test definition. Every
// service gets its own scratch folder (svc.stateDir) which the fake adb uses
// for its call log and counters; it is removed on stop.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const FAKE_ADB_DIR = path.resolve(here, '../fake-adb');

function requiredEnv(name, what) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: it must name ${what} (ctest sets it; to run by hand, export it)`);
  return value;
}

/** A port that nothing listens on right now. */
export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Starts the service and resolves once it answers HTTP.
 * options.adbDir   folder put first on PATH (default: the fake adb)
 * options.env      extra environment for the service (and so for adb)
 * options.args     extra command-line arguments
 * options.timeoutMs how long to wait for the first answer (default 15 s)
 */
export async function startService(options = {}) {
  const bin = requiredEnv('ADBDECK_BIN', 'the adbdeck executable');
  const appDir = requiredEnv('APP_DIR', 'the folder that holds templates/ and static/');
  if (!fs.existsSync(bin)) throw new Error(`ADBDECK_BIN=${bin} does not exist; build the adbdeck target first`);

  const adbDir = options.adbDir ?? FAKE_ADB_DIR;
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'adbdeck-svc-'));
  const port = await freePort();
  const env = {
    ...process.env,
    PATH: `${adbDir}${path.delimiter}${process.env.PATH ?? ''}`,
    FAKE_ADB_STATE_DIR: stateDir,
    ...options.env,
  };
  const args = ['--host', '127.0.0.1', '--port', String(port), '--app-dir', appDir, ...(options.args ?? [])];
  const child = spawn(bin, args, { cwd: options.cwd ?? appDir, env, stdio: ['ignore', 'pipe', 'pipe'] });

  let log = '';
  child.stdout.on('data', (chunk) => { log += chunk; });
  child.stderr.on('data', (chunk) => { log += chunk; });
  let exited = null;
  const exitPromise = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      exited = { code, signal };
      resolve(exited);
    });
  });
  child.on('error', (err) => { log += `\nspawn failed: ${err.message}`; });

  const url = `http://127.0.0.1:${port}`;
  const service = {
    url,
    port,
    stateDir,
    process: child,
    /** Everything the service printed so far. */
    log: () => log,
    /** The adb command lines the fake adb received, one per call. */
    adbCalls: () => {
      try {
        return fs.readFileSync(path.join(stateDir, 'calls.log'), 'utf8').split('\n').filter(Boolean);
      } catch {
        return [];
      }
    },
    async stop() {
      if (!exited) {
        child.kill('SIGTERM');
        const timeout = sleep(3000).then(() => 'late');
        if ((await Promise.race([exitPromise, timeout])) === 'late') {
          child.kill('SIGKILL');
          await exitPromise;
        }
      }
      fs.rmSync(stateDir, { recursive: true, force: true });
    },
  };

  const deadline = Date.now() + (options.timeoutMs ?? 15000);
  for (;;) {
    if (exited) {
      await service.stop();
      throw new Error(`adbdeck exited (${JSON.stringify(exited)}) before answering. Its output:\n${log}`);
    }
    try {
      // Any HTTP answer will do: the service is listening.
      await fetch(`${url}/static/css/app.css`, { signal: AbortSignal.timeout(1000) });
      return service;
    } catch {
      if (Date.now() > deadline) {
        await service.stop();
        throw new Error(`adbdeck did not answer on ${url} within ${options.timeoutMs ?? 15000} ms. Its output:\n${log}`);
      }
      await sleep(100);
    }
  }
}
