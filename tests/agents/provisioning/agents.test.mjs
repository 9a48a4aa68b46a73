// A real coding agent (RELAYDEN_AGENT: pi, opencode or kilo) reads the configuration our
// installer wrote into a temporary HOME and XDG_CONFIG_HOME: it lists the relayden models
// offline, and one prompt goes through relayden-testserver and the scripted bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, stopServer } from '../../node/support/server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const agent = process.env.RELAYDEN_AGENT;
const serverPath = process.env.RELAYDEN_TESTSERVER;
const toolPath = process.env.RELAYDEN_PROVISION_TOOL;
const catalogue = ['composer-2.5', 'composer-2.5-fast', 'grok-4.6', 'grok-4.6-fast', 'grok-4.5', 'grok-4.5-fast'];
const answer = 'Scripted answer through the written config.';

let dir;
let child;
let port;
let env;

// Each agent's switches keep it from fetching model lists, updating itself or loading plugins.
const agents = {
  pi: {
    bin: 'pi',
    list: ['--offline', '--list-models', 'relayden'],
    run: (prompt) => ['--offline', '--no-session', '-p', prompt, '--provider', 'relayden', '--model', 'composer-2.5'],
    env: {},
  },
  opencode: {
    bin: 'opencode',
    list: ['models', 'relayden'],
    run: (prompt) => ['run', '-m', 'relayden/composer-2.5', prompt],
    env: Object.fromEntries(['MODELS_FETCH', 'AUTOUPDATE', 'DEFAULT_PLUGINS', 'LSP_DOWNLOAD', 'PROJECT_CONFIG', 'SHARE']
      .map((k) => [`OPENCODE_DISABLE_${k}`, '1'])),
  },
  kilo: {
    bin: 'kilo',
    list: ['models', 'relayden'],
    run: (prompt) => ['run', '-m', 'relayden/composer-2.5', prompt],
    env: Object.fromEntries(['MODELS_FETCH', 'AUTOUPDATE', 'DEFAULT_PLUGINS', 'LSP_DOWNLOAD', 'PROJECT_CONFIG', 'SHARE',
      'SESSION_INGEST', 'PRESENCE', 'CODEBASE_INDEXING'].map((k) => [`KILO_DISABLE_${k}`, '1'])),
  },
};

// stdout and stderr together: pi prints its model list on stderr. Kilo starts eight times slower at load 20
// than on a quiet machine, so one run may take minutes there.
function runAgent(args) {
  const spec = agents[agent];
  const r = spawnSync(path.join(here, '..', 'node_modules', '.bin', spec.bin), args, {
    cwd: path.join(dir, 'work'), env, encoding: 'utf8', timeout: 300_000, stdio: ['ignore', 'pipe', 'pipe'],
  });
  const out = `${r.stdout ?? ''}${r.stderr ?? ''}`;
  assert.equal(r.status, 0, `${spec.bin} ${args.join(' ')} failed (${r.error ?? r.signal ?? r.status}):\n${out}`);
  return out;
}

before(async () => {
  assert.ok(agents[agent], `RELAYDEN_AGENT must be one of ${Object.keys(agents)}`);
  assert.ok(serverPath && toolPath, 'RELAYDEN_TESTSERVER and RELAYDEN_PROVISION_TOOL must be set');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), `relayden-agent-${agent}-`));
  for (const d of ['home', 'xdg', 'data', 'cache', 'state', 'work']) fs.mkdirSync(path.join(dir, d));
  ({ child, port } = await startServer(serverPath, ['--port', '0'], {
    env: {
      RELAYDEN_API_KEY: 'sk-provisioning-test',
      RELAYDEN_BRIDGE_SCENARIO: path.join(here, 'scenario.json'),
      RELAYDEN_BRIDGE_DRIVER: 'scripted',
    },
  }));
  env = {
    PATH: process.env.PATH,
    HOME: path.join(dir, 'home'),
    XDG_CONFIG_HOME: path.join(dir, 'xdg'),
    XDG_DATA_HOME: path.join(dir, 'data'),
    XDG_CACHE_HOME: path.join(dir, 'cache'),
    XDG_STATE_HOME: path.join(dir, 'state'),
    NO_COLOR: '1',
    ...agents[agent].env,
  };
});

after(async () => {
  if (child) await stopServer(child);
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test(`${agent} reads the installed configuration`, () => {
  const out = execFileSync(toolPath, [env.HOME, env.XDG_CONFIG_HOME, String(port), 'install', agent], { encoding: 'utf8', env });
  assert.match(out, new RegExp(`^${agent}\\tinstalled\\t`));

  const listed = runAgent(agents[agent].list);
  for (const model of catalogue) assert.match(listed, new RegExp(`relayden[/ ]+${model.replace('.', '\\.')}\\b`), listed);

  const replied = runAgent(agents[agent].run('provision:hello'));
  assert.ok(replied.includes(answer), replied);
});

// Homes as users keep them: the agent's own allow- and deny-lists, and a stale relayden entry in
// the .jsonc file that wins over the one we used to write. After the install the agent answers
// through us, and every line the user wrote is still in the file.
const stale = '{"options": {"baseURL": "http://127.0.0.1:9/v1", "apiKey": "old"}, "models": {"composer-2.5": {}}}';
// Our entry from an install on another port, with a model the user added to it.
const withMine = '{"options": {"baseURL": "http://127.0.0.1:9/v1", "apiKey": "nimbus-quart"}, "models": {\n' +
  '    // mine\n    "llama-local": {"name": "Llama local"}\n  }}';
const homes = {
  opencode: [
    {
      name: 'provider lists, comments and trailing commas',
      files: {
        'opencode/opencode.json': '{\n  // my providers\n  "enabled_providers": ["anthropic",],\n'
          + '  "disabled_providers": ["relayden", "openai"], /* keep */\n  "id": 18446744073709551615,\n}\n',
      },
      kept: ['// my providers', '/* keep */', '18446744073709551615', '"openai"'],
    },
    {
      name: 'a stale entry in opencode.jsonc beside opencode.json',
      files: {
        'opencode/opencode.json': '{\n  "model": "relayden/composer-2.5"\n}\n',
        'opencode/opencode.jsonc': `{\n  // wins\n  "provider": {"relayden": ${stale}},\n}\n`,
      },
      kept: ['// wins'],
    },
    {
      name: 'a model of the user\'s in our entry',
      files: { 'opencode/opencode.json': `{\n  "provider": {"relayden": ${withMine}}\n}\n` },
      kept: ['// mine', '"llama-local": {"name": "Llama local"}'],
    },
  ],
  kilo: [
    {
      name: 'provider lists, comments and trailing commas',
      files: {
        'kilo/kilo.jsonc': '{\r\n\t// mine\r\n\t"enabled_providers": ["anthropic"],\r\n\t"disabled_providers": ["relayden"],\r\n}\r\n',
      },
      kept: ['// mine', '"anthropic"'],
    },
    {
      name: 'a stale entry in opencode.jsonc of its folder',
      files: {
        'kilo/kilo.jsonc': '{}\n',
        'kilo/opencode.jsonc': `{\n  // wins\n  "provider": {"relayden": ${stale}},\n}\n`,
      },
      kept: ['// wins'],
    },
    {
      name: 'a model of the user\'s in our entry',
      files: { 'kilo/kilo.jsonc': `{\n  "provider": {"relayden": ${withMine}}\n}\n` },
      kept: ['// mine', '"llama-local": {"name": "Llama local"}'],
    },
    {
      // One file for both when the user links it: the entry keeps OpenCode's members too.
      name: 'OpenCode\'s entry in the opencode.json it shares',
      files: {
        'kilo/opencode.json': '{"provider": {"relayden": {"npm": "@ai-sdk/openai-compatible", "name": "Relayden",'
          + ' "options": {"baseURL": "http://127.0.0.1:9/v1", "apiKey": "nimbus-quart", "timeout": 600000}, "models": {}}}}\n',
      },
      kept: ['"npm": "@ai-sdk/openai-compatible", "name": "Relayden"', '"timeout": 600000'],
    },
  ],
  pi: [
    {
      // Under the temporary config home, so that nothing else reads it.
      name: 'its agent folder moved by PI_CODING_AGENT_DIR',
      env: (xdg) => ({ PI_CODING_AGENT_DIR: path.join(xdg, 'pi-agent') }),
      reads: (xdg) => path.join(xdg, 'pi-agent', 'models.json'),
      files: { 'pi-agent/models.json': '{\n  // mine\n  "providers": {}\n}\n' },
      kept: ['// mine'],
    },
    {
      name: 'a model of the user\'s in our entry',
      env: (xdg) => ({ PI_CODING_AGENT_DIR: path.join(xdg, 'pi-agent') }),
      files: {
        'pi-agent/models.json': '{"providers": {"relayden": {"baseUrl": "http://127.0.0.1:9/v1", "apiKey": "nimbus-quart",' +
          ' "authHeader": true, "api": "openai-completions", "models": [\n  // mine\n' +
          '  {"id": "llama-local", "name": "Llama local", "api": "openai-completions"}\n]}}}\n',
      },
      kept: ['// mine', '{"id": "llama-local", "name": "Llama local", "api": "openai-completions"}'],
    },
  ],
};

// pi drops a models.json that starts with a byte-order mark (JSON.parse takes none): the
// status says so, and the install writes what pi reads, without the mark.
test('pi reads our entry once the install takes out the byte-order mark it drops the file over',
  { skip: agent !== 'pi' }, () => {
    const xdg = fs.mkdtempSync(path.join(dir, 'xdg-'));
    const saved = env;
    env = { ...env, XDG_CONFIG_HOME: xdg, PI_CODING_AGENT_DIR: path.join(xdg, 'pi-agent') };
    try {
      const tool = (action) => execFileSync(toolPath, [env.HOME, xdg, String(port), action, 'pi'], { encoding: 'utf8', env });
      assert.match(tool('install'), /^pi\tinstalled\t/);
      const file = path.join(xdg, 'pi-agent', 'models.json');
      fs.writeFileSync(file, `\uFEFF${fs.readFileSync(file, 'utf8')}`);
      const dropped = runAgent(agents.pi.list);
      assert.match(dropped, /Failed to parse models\.json/);
      assert.doesNotMatch(dropped, /relayden[/ ]+composer/, 'pi read a file with a byte-order mark');
      assert.match(tool('status'), /^pi\tnot installed\tmodels\.json starts with a byte-order mark/);

      assert.match(tool('install'), /^pi\tinstalled\t/);
      assert.ok(!fs.readFileSync(file, 'utf8').startsWith('\uFEFF'));
      const replied = runAgent(agents.pi.run('provision:hello'));
      assert.ok(replied.includes(answer), replied);
    } finally {
      env = saved;
    }
  });

for (const home of homes[agent] ?? []) {
  test(`${agent} answers through relayden after an install into a home with ${home.name}`, () => {
    const xdg = fs.mkdtempSync(path.join(dir, 'xdg-'));
    for (const [file, text] of Object.entries(home.files)) {
      fs.mkdirSync(path.dirname(path.join(xdg, file)), { recursive: true });
      fs.writeFileSync(path.join(xdg, file), text);
    }
    const saved = env;
    env = { ...env, XDG_CONFIG_HOME: xdg, ...home.env?.(xdg) };
    try {
      const status = execFileSync(toolPath, [env.HOME, xdg, String(port), 'status', agent], { encoding: 'utf8', env });
      assert.match(status, new RegExp(`^${agent}\\tnot installed\\t`));
      const out = execFileSync(toolPath, [env.HOME, xdg, String(port), 'install', agent], { encoding: 'utf8', env });
      assert.match(out, new RegExp(`^${agent}\\tinstalled\\t`));
      if (home.reads) assert.equal(out.trimEnd().split('\t')[3], home.reads(xdg));
      const written = Object.keys(home.files).map((file) => fs.readFileSync(path.join(xdg, file), 'utf8')).join('\n');
      for (const line of home.kept) assert.ok(written.includes(line), `${line} lost:\n${written}`);

      const replied = runAgent(agents[agent].run('provision:hello'));
      assert.ok(replied.includes(answer), replied);
    } finally {
      env = saved;
    }
  });
}
