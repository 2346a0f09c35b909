// Starts the adbdeck binary for a test and stops it again.
//
//   const svc = await startService({ adbDir: dir }); // the adb to run
//   ... fetch(`${svc.url}/`) ...
//   await svc.stop();
//
// Tests start it through the simulated phone (lib/phone.mjs), which passes
// the real adb and the phone's private server. The binary comes from
// ADBDECK_BIN, the application folder (templates/, static/) from APP_DIR;
// both are set by the CMake test definition.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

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
 * options.adbDir   folder of the adb to run, put first on PATH (required)
 * options.env      extra environment for the service (and so for adb)
 * options.args     extra command-line arguments
 * options.timeoutMs how long to wait for the first answer (default 15 s)
 */
export async function startService(options = {}) {
  const bin = requiredEnv('ADBDECK_BIN', 'the adbdeck executable');
  const appDir = requiredEnv('APP_DIR', 'the folder that holds templates/ and static/');
  if (!fs.existsSync(bin)) throw new Error(`ADBDECK_BIN=${bin} does not exist; build the adbdeck target first`);

  if (!options.adbDir) throw new Error('startService: options.adbDir must name the folder of the adb to run');
  const port = await freePort();
  const env = {
    ...process.env,
    PATH: `${options.adbDir}${path.delimiter}${process.env.PATH ?? ''}`,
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
    process: child,
    /** Everything the service printed so far. */
    log: () => log,
    async stop() {
      if (!exited) {
        child.kill('SIGTERM');
        const timeout = sleep(3000).then(() => 'late');
        if ((await Promise.race([exitPromise, timeout])) === 'late') {
          child.kill('SIGKILL');
          await exitPromise;
        }
      }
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
