// Starts a server program (relayden-testserver, relayden-server) that reports
// "listening on http://127.0.0.1:PORT/v1" on its standard output once it serves.
// Node built-ins only, so every test folder can import it without an install.

import { spawn } from 'node:child_process';

const listeningLine = /^listening on (http:\/\/127\.0\.0\.1:(\d+)\/v1)$/m;

// Resolves to { child, baseURL, origin, port } once the program listens; rejects when it
// exits first or stays silent for `waitMs`. `env` is added to this process's environment;
// a variable set to undefined is left out.
export function startServer(program, args, { env = {}, waitMs = 30_000 } = {}) {
  const merged = { ...process.env, ...env };
  for (const [name, value] of Object.entries(merged)) if (value === undefined) delete merged[name];
  const child = spawn(program, args, { env: merged, stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let seen = '';
    let listening = false;
    const fail = (message) => {
      clearTimeout(timer);
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      reject(new Error(`${program}: ${message}`));
    };
    const timer = setTimeout(() => fail(`did not report its address within ${waitMs} ms`), waitMs);
    // The pipe is drained for the program's whole life, so that later output never blocks it.
    child.stdout.on('data', (data) => {
      if (listening) return;
      seen += data;
      const m = listeningLine.exec(seen);
      if (!m) return;
      listening = true;
      clearTimeout(timer);
      resolve({ child, baseURL: m[1], origin: new URL(m[1]).origin, port: Number(m[2]) });
    });
    child.once('error', (error) => fail(error.message));
    child.once('exit', (code, signal) => {
      if (!listening) fail(`exited with ${code ?? signal} before it listened`);
    });
  });
}

// Sends `signal` unless the program has ended already; resolves to { code, signal } once it has.
export async function stopServer(child, signal = 'SIGTERM') {
  if (child.exitCode === null && child.signalCode === null) {
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill(signal);
    await exited;
  }
  return { code: child.exitCode, signal: child.signalCode };
}
