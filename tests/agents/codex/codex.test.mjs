// The real Codex CLI reads the configuration our installer wrote into a temporary
// HOME and CODEX_HOME and runs one prompt with `--profile relayden`. A recording
// hop on the configured port notes each request's path and authorization and
// passes it on to relayden-testserver, which answers through the scripted bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const serverPath = process.env.RELAYDEN_TESTSERVER;
const toolPath = process.env.RELAYDEN_PROVISION_TOOL;
const answer = 'Scripted answer from the relayden provider.';
const storedKey = 'sk-codex-proof';

let dir;
let server;
let hop;
let hopPort;
const seen = [];

function listening(child) {
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)\/v1/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.once('exit', (code) => reject(new Error(`relayden-testserver exited with ${code}`)));
  });
}

before(async () => {
  assert.ok(serverPath && toolPath, 'RELAYDEN_TESTSERVER and RELAYDEN_PROVISION_TOOL must be set');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'relayden-codex-'));
  for (const d of ['home', 'work']) fs.mkdirSync(path.join(dir, d));
  server = spawn(serverPath, ['--port', '0', '--events', path.join(dir, 'events.jsonl')], {
    env: {
      ...process.env,
      RELAYDEN_TESTSERVER_KEY: storedKey,
      RELAYDEN_BRIDGE_SCENARIO: path.join(here, 'scenario.json'),
      RELAYDEN_BRIDGE_DRIVER: 'scripted',
      RELAYDEN_BRIDGE_JOURNAL: path.join(dir, 'journal.jsonl'),
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const serverPort = await listening(server);
  hop = http.createServer((req, res) => {
    seen.push({ method: req.method, url: req.url, authorization: req.headers.authorization ?? null });
    const onward = http.request({ host: '127.0.0.1', port: serverPort, method: req.method, path: req.url, headers: req.headers },
      (answerStream) => {
        res.writeHead(answerStream.statusCode, answerStream.headers);
        answerStream.pipe(res);
      });
    onward.on('error', () => res.destroy());
    req.pipe(onward);
  });
  hopPort = await new Promise((resolve) => hop.listen(0, '127.0.0.1', () => resolve(hop.address().port)));
});

after(async () => {
  if (hop) await new Promise((resolve) => hop.close(resolve));
  if (server && server.exitCode === null && server.signalCode === null) {
    const exited = new Promise((resolve) => server.once('exit', resolve));
    server.kill('SIGTERM');
    await exited;
  }
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// Asynchronous, so that the recording hop in this process keeps answering.
function run(command, args, options, timeoutMs) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.once('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout, stderr });
    });
  });
}

test('codex exec --profile relayden answers through the installed provider', async () => {
  const home = path.join(dir, 'home');
  const installed = execFileSync(toolPath, [home, path.join(home, '.config'), String(hopPort), 'install', 'codex'],
    { encoding: 'utf8' });
  assert.equal(installed, 'codex\tinstalled\tCustom provider installed\n');

  const codex = path.join(here, 'node_modules', '.bin', 'codex');
  const r = await run(codex, ['exec', '--profile', 'relayden', '--skip-git-repo-check', 'codex:hello'], {
    cwd: path.join(dir, 'work'),
    env: { PATH: process.env.PATH, HOME: home, CODEX_HOME: path.join(home, '.codex'), NO_COLOR: '1' },
  }, 120_000);
  const transcript = `${r.stdout}\n--- stderr ---\n${r.stderr}`;
  assert.equal(r.status, 0, `codex failed (${r.signal ?? r.status}):\n${transcript}`);
  assert.equal(r.stdout.trim(), answer, transcript);

  const runs = seen.filter((s) => s.method === 'POST');
  assert.deepEqual(runs.map((s) => s.url), ['/v1/responses'], JSON.stringify(seen));
  // The key command of our auth table produced the placeholder, which the server
  // replaces with its stored key before the agent runs.
  assert.equal(runs[0].authorization, 'Bearer nimbus-quart');
  const journal = fs.readFileSync(path.join(dir, 'journal.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  const storedHash = 'sha256:' + crypto.createHash('sha256').update(storedKey).digest('hex').slice(0, 12);
  assert.deepEqual(journal.map((j) => j.apiKey), [storedHash]);
  assert.equal(journal[0].model, 'composer-2.5');
});
