// Real coding agents through relayden-testserver and the real bridge program (scripted driver,
// scenario.json): the agent writes a file and runs a shell command; each client must carry both
// out with its own tools (Cline's run_commands, Codex's exec_command) and end with an answer that
// quotes what the command printed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, stopServer } from '../../node/support/server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// The agents are installed once for every folder here (tests/agents/package.json).
const bin = (name) => path.join(here, '..', 'node_modules', '.bin', name);
const serverPath = process.env.RELAYDEN_TESTSERVER;
const task = 'relayden-routing-e2e: write greeting.txt, then show it in upper case.';
const answer = 'The command printed HELLO FROM RELAYDEN and routing-out:42.';

let server;
let baseURL;
let dir;

function run(program, args, options) {
  return new Promise((resolve) => {
    const child = spawn(program, args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 150_000);
    child.on('close', (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
  });
}

// A private home and an empty work folder for one agent.
function agentFolders(name) {
  const home = path.join(dir, `${name}-home`);
  const work = path.join(dir, `${name}-work`);
  fs.mkdirSync(home, { recursive: true });
  fs.mkdirSync(work, { recursive: true });
  // Cline would otherwise start a hub daemon that outlives the test.
  const env = { PATH: process.env.PATH, HOME: home, TMPDIR: dir, LANG: 'C.UTF-8', NO_COLOR: '1',
    CLINE_SESSION_BACKEND_MODE: 'local' };
  return { home, work, env };
}

function jsonLines(text) {
  return text.split('\n').filter((l) => l.startsWith('{')).map((l) => {
    try { return JSON.parse(l); } catch { return null; }
  }).filter(Boolean);
}

before(async () => {
  assert.ok(serverPath, 'RELAYDEN_TESTSERVER must be set');
  for (const name of ['cline', 'codex'])
    assert.ok(fs.existsSync(bin(name)), `${bin(name)} is missing: scripts/setup.sh installs it`);
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'relayden-agents-'));
  ({ child: server, baseURL } = await startServer(serverPath, ['--port', '0'], {
    env: {
      RELAYDEN_API_KEY: 'sk-agents-inline-key',
      RELAYDEN_BRIDGE_SCENARIO: path.join(here, 'scenario.json'),
      RELAYDEN_BRIDGE_DRIVER: 'scripted',
      RELAYDEN_BRIDGE_JOURNAL: path.join(dir, 'journal.jsonl'),
    },
  }));
});

after(async () => {
  if (server) await stopServer(server);
  fs.rmSync(dir, { recursive: true, force: true });
});

test('Cline CLI writes the file and runs the command through run_commands', async () => {
  const { work, env } = agentFolders('cline');
  const auth = await run(bin('cline'), ['auth', '-p', 'openai', '-k', 'sk-client-key', '-m', 'composer-2.5',
    '-b', baseURL], { cwd: work, env });
  assert.equal(auth.code, 0, auth.stdout + auth.stderr);

  const result = await run(bin('cline'), ['--json', task], { cwd: work, env });
  const events = jsonLines(result.stdout);
  const final = events.find((e) => e.type === 'run_result');
  assert.ok(final, `no run result:\n${result.stdout}\n${result.stderr}`);
  assert.equal(final.finishReason, 'completed', JSON.stringify(final));
  assert.equal(result.code, 0, result.stderr);
  assert.equal(fs.readFileSync(path.join(work, 'greeting.txt'), 'utf8'), 'hello from relayden\n');
  assert.ok(final.text.includes(answer), final.text);

  const toolNames = events.filter((e) => e.type === 'agent_event' && e.event?.type === 'content_start'
    && e.event?.contentType === 'tool').map((e) => e.event.toolName);
  assert.deepEqual(toolNames, ['run_commands', 'run_commands'], 'the write and the command');
});

test('Codex CLI writes the file and runs the command through exec_command', async () => {
  const { home, work, env } = agentFolders('codex');
  const codexHome = path.join(home, '.codex');
  fs.mkdirSync(codexHome, { recursive: true });
  fs.writeFileSync(path.join(codexHome, 'config.toml'), [
    'model = "composer-2.5"',
    'model_provider = "relayden"',
    '[model_providers.relayden]',
    'name = "Relayden"',
    `base_url = "${baseURL}"`,
    'env_key = "RELAYDEN_CLIENT_KEY"',
    'wire_api = "responses"',
    '',
  ].join('\n'));

  const result = await run(bin('codex'), ['exec', '--skip-git-repo-check',
    '--dangerously-bypass-approvals-and-sandbox', '--json', task],
  { cwd: work, env: { ...env, CODEX_HOME: codexHome, RELAYDEN_CLIENT_KEY: 'sk-client-key' } });
  const events = jsonLines(result.stdout);
  assert.equal(result.code, 0, result.stdout + result.stderr);
  assert.equal(fs.readFileSync(path.join(work, 'greeting.txt'), 'utf8'), 'hello from relayden\n');

  const commands = events.filter((e) => e.type === 'item.completed' && e.item?.type === 'command_execution');
  assert.equal(commands.length, 2, result.stdout);
  assert.ok(commands[0].item.command.includes("cat > 'greeting.txt'"), commands[0].item.command);
  assert.equal(commands[1].item.aggregated_output, 'HELLO FROM RELAYDEN\nrouting-out:42\n');
  const messages = events.filter((e) => e.type === 'item.completed' && e.item?.type === 'agent_message');
  assert.equal(messages.at(-1)?.item.text, answer);
});
