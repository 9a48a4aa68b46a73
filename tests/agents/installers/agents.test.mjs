// A real coding agent (RELAYDEN_AGENT: codex or cline) reads the configuration our
// installer wrote into a temporary HOME and runs one prompt. A recording hop on the
// configured port notes each request's path and authorization and passes it on to
// relayden-testserver, which answers through the scripted bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, stopServer } from '../../node/support/server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const agent = process.env.RELAYDEN_AGENT;
const serverPath = process.env.RELAYDEN_TESTSERVER;
const toolPath = process.env.RELAYDEN_PROVISION_TOOL;
const prompt = 'Please answer installers:hello';
const answer = 'Scripted answer from the relayden provider.';
const storedKey = 'sk-installers-proof';

// Each agent answers from the homes users keep: `env` is what the tool and the agent both
// get beside PATH and HOME, `file` where the agent reads its configuration.
const agents = {
  codex: {
    detail: 'Custom provider installed',
    args: ['exec', '--profile', 'relayden', '--skip-git-repo-check', prompt],
    homes: [
      { name: '~/.codex', env: () => ({}), file: (home) => path.join(home, '.codex', 'config.toml') },
      // Codex lives where CODEX_HOME says, a folder the user made, with settings of their own.
      { name: 'CODEX_HOME in ~/.config/codex',
        env: (home) => ({ CODEX_HOME: path.join(home, '.config', 'codex') }),
        file: (home) => path.join(home, '.config', 'codex', 'config.toml'),
        before: '# mine\n[history]\npersistence = "none"\n',
        elsewhere: (home) => path.join(home, '.codex') },
    ],
    path: '/v1/responses',
    model: 'composer-2.5',
    answerOf: (stdout) => stdout.trim(),
  },
  cline: {
    detail: 'Provider profile installed',
    args: ['--json', '--timeout', '100', prompt],
    homes: [
      // Without the hub daemon, which would outlive the test and keep writing into HOME.
      { name: '~/.cline', env: () => ({ CLINE_SESSION_BACKEND_MODE: 'local' }),
        file: (home) => path.join(home, '.cline', 'data', 'globalState.json') },
    ],
    path: '/v1/chat/completions',
    model: 'composer-2.5',
    // One JSON line per event; the run's result carries the final text.
    answerOf: (stdout) => stdout.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l))
      .find((e) => e.type === 'run_result')?.text,
  },
};

// The tool with the environment the agent gets, so that the developer's own agent folders never count.
function provision(home, port, env) {
  return execFileSync(toolPath, [home, path.join(home, '.config'), String(port), 'install', agent],
    { encoding: 'utf8', env: { PATH: process.env.PATH, HOME: home, ...env } });
}

let dir;
let server;
let serverPort;
let hop;
let hopPort;
const seen = [];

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

before(async () => {
  assert.ok(agents[agent], `RELAYDEN_AGENT must be one of ${Object.keys(agents)}`);
  assert.ok(serverPath && toolPath, 'RELAYDEN_TESTSERVER and RELAYDEN_PROVISION_TOOL must be set');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), `relayden-${agent}-`));
  for (const d of ['home', 'work']) fs.mkdirSync(path.join(dir, d));
  ({ child: server, port: serverPort } = await startServer(serverPath, ['--port', '0'], {
    env: {
      RELAYDEN_API_KEY: storedKey,
      RELAYDEN_BRIDGE_SCENARIO: path.join(here, 'scenario.json'),
      RELAYDEN_BRIDGE_DRIVER: 'scripted',
      RELAYDEN_BRIDGE_JOURNAL: path.join(dir, 'journal.jsonl'),
    },
  }));
  hop = http.createServer((req, res) => {
    seen.push({ method: req.method, url: req.url, authorization: req.headers.authorization ?? null });
    const onward = http.request(
      { host: '127.0.0.1', port: serverPort, method: req.method, path: req.url, headers: req.headers },
      (reply) => {
        res.writeHead(reply.statusCode, reply.headers);
        reply.pipe(res);
      });
    onward.on('error', () => res.destroy());
    req.pipe(onward);
  });
  hopPort = await new Promise((resolve) => hop.listen(0, '127.0.0.1', () => resolve(hop.address().port)));
});

after(async () => {
  if (hop) await new Promise((resolve) => hop.close(resolve));
  if (server) await stopServer(server);
  if (dir) fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

function journalEntries() {
  return fs.readFileSync(path.join(dir, 'journal.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
}

for (const [index, place] of (agents[agent]?.homes ?? []).entries()) {
  test(`${agent} answers through the installed provider, reading ${place.name}`, async () => {
    const spec = agents[agent];
    const home = path.join(dir, `home-${index}`);
    const env = place.env(home);
    const file = place.file(home);
    if (place.before !== undefined) {
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, place.before);
    }
    fs.mkdirSync(home, { recursive: true });
    assert.equal(provision(home, hopPort, env), `${agent}\tinstalled\t${spec.detail}\t${file}\n`);
    if (place.before !== undefined) assert.ok(fs.readFileSync(file, 'utf8').startsWith(place.before));
    if (place.elsewhere) assert.ok(!fs.existsSync(place.elsewhere(home)), 'written where the agent does not read');

    const seenBefore = seen.length;
    const journalBefore = fs.existsSync(path.join(dir, 'journal.jsonl')) ? journalEntries().length : 0;
    const r = await run(path.join(here, '..', 'node_modules', '.bin', agent), spec.args, {
      cwd: path.join(dir, 'work'),
      env: { PATH: process.env.PATH, HOME: home, NO_COLOR: '1', ...env },
    }, 120_000);
    const transcript = `${r.stdout}\n--- stderr ---\n${r.stderr}`;
    assert.equal(r.status, 0, `${agent} failed (${r.signal ?? r.status}):\n${transcript}`);
    assert.equal(spec.answerOf(r.stdout), answer, transcript);

    const runs = seen.slice(seenBefore).filter((s) => s.method === 'POST');
    assert.deepEqual(runs.map((s) => s.url), [spec.path], JSON.stringify(seen));
    // Our configuration gave the agent the placeholder key, which the server replaces
    // with its stored key before the agent runs.
    assert.equal(runs[0].authorization, 'Bearer nimbus-quart');
    const journal = journalEntries().slice(journalBefore);
    const storedHash = 'sha256:' + crypto.createHash('sha256').update(storedKey).digest('hex').slice(0, 12);
    assert.deepEqual(journal.map((j) => j.apiKey), [storedHash]);
    assert.equal(journal[0].model, spec.model);
  });
}

// Cline reads its state with JSON.parse, which takes no byte-order mark: the status says
// so, and the install writes what Cline reads, without the mark.
test('cline answers through the installed provider once the install takes out a byte-order mark',
  { skip: agent !== 'cline' }, async () => {
    const spec = agents.cline;
    const home = path.join(dir, 'marked-home');
    fs.mkdirSync(home);
    const place = spec.homes[0];
    assert.equal(provision(home, hopPort, place.env(home)), `cline\tinstalled\t${spec.detail}\t${place.file(home)}\n`);
    const file = place.file(home);
    fs.writeFileSync(file, `\uFEFF${fs.readFileSync(file, 'utf8')}`);
    const status = execFileSync(toolPath, [home, path.join(home, '.config'), String(hopPort), 'status', 'cline'],
      { encoding: 'utf8', env: { PATH: process.env.PATH, HOME: home, ...place.env(home) } });
    assert.match(status, /^cline\tnot installed\tglobalState\.json starts with a byte-order mark/);

    assert.equal(provision(home, hopPort, place.env(home)), `cline\tinstalled\t${spec.detail}\t${file}\n`);
    assert.ok(!fs.readFileSync(file, 'utf8').startsWith('\uFEFF'));
    const seenBefore = seen.length;
    const r = await run(path.join(here, '..', 'node_modules', '.bin', 'cline'), spec.args, {
      cwd: path.join(dir, 'work'),
      env: { PATH: process.env.PATH, HOME: home, NO_COLOR: '1', ...place.env(home) },
    }, 120_000);
    const transcript = `${r.stdout}\n--- stderr ---\n${r.stderr}`;
    assert.equal(r.status, 0, transcript);
    assert.equal(spec.answerOf(r.stdout), answer, transcript);
    assert.equal(seen.slice(seenBefore).filter((s) => s.method === 'POST').length, 1);
  });

// A Cline CLI used before keeps its own providers file and its last-used provider;
// the install points that file at us too, and a reinstall on another port moves it.
test('cline CLI used before switches to the installed provider, and follows a new port', { skip: agent !== 'cline' },
  async () => {
    const spec = agents.cline;
    const home = path.join(dir, 'used-home');
    fs.mkdirSync(home);
    const env = { PATH: process.env.PATH, HOME: home, NO_COLOR: '1', ...spec.homes[0].env(home) };
    const cline = path.join(here, '..', 'node_modules', '.bin', 'cline');
    for (const args of [['-p', 'openai', '-k', 'sk-user-openai', '-m', 'gpt-4o', '-b', 'http://127.0.0.1:9/v1'],
      ['-p', 'anthropic', '-k', 'sk-ant-user-key', '-m', 'claude-sonnet-4-5']]) {
      const auth = await run(cline, ['auth', ...args], { cwd: path.join(dir, 'work'), env }, 60_000);
      assert.equal(auth.status, 0, auth.stdout + auth.stderr);
    }
    const providersFile = path.join(home, '.cline', 'data', 'settings', 'providers.json');
    const before = JSON.parse(fs.readFileSync(providersFile, 'utf8'));
    assert.equal(before.lastUsedProvider, 'anthropic');

    const answersThrough = async (port, via) => {
      assert.equal(provision(home, port, spec.homes[0].env(home)),
        `cline\tinstalled\t${spec.detail}\t${spec.homes[0].file(home)}\n`);
      const hopBefore = seen.length;
      const journalBefore = journalEntries().length;
      const r = await run(cline, spec.args, { cwd: path.join(dir, 'work'), env }, 120_000);
      const transcript = `${r.stdout}\n--- stderr ---\n${r.stderr}`;
      assert.equal(r.status, 0, transcript);
      assert.equal(spec.answerOf(r.stdout), answer, transcript);
      assert.equal(journalEntries().length, journalBefore + 1);
      // Through the recording hop only when its port was installed.
      assert.equal(seen.slice(hopBefore).filter((s) => s.method === 'POST').length, via === 'hop' ? 1 : 0);
    };
    await answersThrough(hopPort, 'hop');
    await answersThrough(serverPort, 'server');

    const after = JSON.parse(fs.readFileSync(providersFile, 'utf8'));
    assert.equal(after.lastUsedProvider, 'openai-compatible');
    assert.equal(after.providers['openai-compatible'].settings.baseUrl, `http://127.0.0.1:${serverPort}/v1`);
    // The user's other provider and its key as they were.
    assert.deepEqual(after.providers.anthropic, before.providers.anthropic);
    assert.equal(after.providers.anthropic.settings.apiKey, 'sk-ant-user-key');
    assert.equal(fs.statSync(providersFile).mode & 0o777, 0o600);
    assert.ok(fs.readdirSync(path.dirname(providersFile)).some((n) => n.startsWith('providers.json.relayden-backup.')));
  });
