// The real Codex CLI loads config.toml after an install into a user's own file, offline:
// "codex --profile relayden mcp list" (or relayden-fast) reads the whole configuration,
// fails on a file it cannot load, a profile whose provider is missing or a profile kept in
// the legacy forms it refuses, and lists the user's MCP servers; "debug prompt-input" shows
// the settings of the profile the agent is given. A file the installer cannot take is
// refused with its path named and left as it was.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const codex = path.join(here, '..', 'node_modules', '.bin', 'codex');
const tool = process.env.RELAYDEN_PROVISION_TOOL;

const docs = '[mcp_servers.docs]\ncommand = "docs-server"\n';
const oldProvider = '[model_providers.relayden]\nname = "Relayden"\nbase_url = "http://127.0.0.1:9/v1"\n' +
  'wire_api = "responses"\n';

const cases = [
  { name: 'no file', before: null, servers: [] },
  { name: 'an old provider between the user\'s tables; the comment above the next stays',
    before: `model = "o3"\n\n${oldProvider}\n# Work laptop profile\n[profiles.work]\nmodel = "o3"\n\n${docs}`,
    servers: ['docs'], kept: ['# Work laptop profile\n[profiles.work]\nmodel = "o3"'] },
  { name: 'CR LF file', before: `model = "o3"\n${oldProvider}\n# docs\n${docs}`.replaceAll('\n', '\r\n'),
    servers: ['docs'], kept: ['# docs\r\n[mcp_servers.docs]'], crlf: true },
  { name: 'other providers as tables and inline tables',
    before: `[model_providers.other]\nname = "Other"\nbase_url = "http://127.0.0.1:7/v1"\n\n[model_providers.more]\n` +
      `name = "More"\nbase_url = "http://127.0.0.1:6/v1"\nhttp_headers = { X-Team = "core" }\n\n${docs}`,
    servers: ['docs'] },
  // TOML 1.1, which Codex reads: an inline table over several lines, "\e", "\x41", a time without seconds.
  { name: 'TOML 1.1 the user wrote',
    before: `[notes]\nlayout = { a = 1,\n  b = 2,\n}\nescape = "\\e[1m"\nhex = "\\x41"\nlunch = 12:30\n\n${docs}`,
    servers: ['docs'], kept: ['layout = { a = 1,\n  b = 2,\n}\nescape = "\\e[1m"\nhex = "\\x41"\nlunch = 12:30\n'] },
  // Keys the user adds inside our table stay, in every spelling; those Codex refuses beside
  // our auth table (and the whole file over) go, as the status says.
  { name: 'keys added to our provider',
    before: `${oldProvider}env_key = "RELAYDEN_KEY"\nrequires_openai_auth = true\nhttp_headers.X-Org = "acme"\n` +
      `stream_idle_timeout_ms = 300000 # mine\n\n${docs}`,
    said: /^codex\tnot installed\tconfig\.toml, the update removes env_key and requires_openai_auth from/,
    servers: ['docs'], kept: ['http_headers.X-Org = "acme"\nstream_idle_timeout_ms = 300000 # mine\n'],
    gone: ['env_key', 'requires_openai_auth'] },
  { name: 'headers in an inline table of our provider',
    before: `${oldProvider}http_headers = { "X-Org" = "acme" }\n\n${docs}`, servers: ['docs'],
    kept: ['http_headers = { "X-Org" = "acme" }'] },
  // Codex refuses our profile kept in config.toml: the status asks for an update, and the
  // install moves the user's keys into relayden.config.toml, where Codex reads them.
  { name: 'the legacy profile selector', before: `profile = "relayden"\nmodel = "o3"\n\n${docs}`,
    legacy: true, servers: ['docs'] },
  { name: 'a legacy profile table with the user\'s keys',
    before: `[profiles.relayden]\nmodel_provider = "relayden"\nmodel = "composer-2.5"\napproval_policy = "never"\n` +
      `developer_instructions = "Answer in French."\n\n${docs}`,
    legacy: true, servers: ['docs'], prompt: ['Approval policy is currently never', 'Answer in French.'] },
  // Codex refuses a `profile` key in a profile file: the install neither moves one there from
  // a legacy table nor leaves one it finds.
  { name: 'a legacy profile table holding a profile key',
    before: `[profiles.relayden-fast]\nprofile = "relayden"\napproval_policy = "never"\n\n${docs}`,
    legacy: true, profile: 'relayden-fast', servers: ['docs'], prompt: ['Approval policy is currently never'] },
  { name: 'a profile key in our profile file', before: docs,
    files: { 'relayden.config.toml': 'model_provider = "relayden"\nmodel = "composer-2.5"\nprofile = "relayden"\n' },
    servers: ['docs'] },
  // The user's own default profile makes Codex refuse the whole file: the status and the
  // install name the line, and the file stays the user's.
  { name: 'refused: a default profile of the user\'s own', before: `profile = "work"\n\n${docs}`,
    said: /^codex\tnot installed\tconfig\.toml, line 1 sets profile = "work", a default profile/,
    refused: /line 1 sets profile = "work", a default profile/ },
  { name: 'refused: providers in one inline table',
    before: `model_providers = { other = { name = "Other", base_url = "http://127.0.0.1:7/v1" } }\n\n${docs}`,
    refused: /line 1 gives model_providers a value of its own/ },
  { name: 'refused: a file that does not load', before: `${docs}${docs}`,
    refused: /Relayden's TOML reader cannot take line 3 / },
  { name: 'refused: a bare key TOML does not have', before: `a+b = 1\n${docs}`,
    refused: /Relayden's TOML reader cannot take line 1/ },
];

function run(command, args, env) {
  const r = spawnSync(command, args, { encoding: 'utf8', env, timeout: 120_000 });
  return { status: r.status, out: `${r.stdout ?? ''}${r.stderr ?? ''}`, stdout: r.stdout ?? '' };
}

describe('Codex loads config.toml after an install', { concurrency: 3 }, () => {
  for (const c of cases) {
    it(c.name, { skip: !tool && 'RELAYDEN_PROVISION_TOOL not set' }, () => {
      const home = fs.mkdtempSync(path.join(os.tmpdir(), 'relayden-codex-config-'));
      try {
        const config = path.join(home, '.codex', 'config.toml');
        if (c.before !== null) {
          fs.mkdirSync(path.dirname(config), { recursive: true });
          fs.writeFileSync(config, c.before);
        }
        for (const [name, text] of Object.entries(c.files ?? {})) fs.writeFileSync(path.join(path.dirname(config), name), text);
        const provision = (action) => run(tool, [home, path.join(home, '.config'), '8787', action, 'codex'],
          { PATH: process.env.PATH, HOME: home });
        if (c.legacy) {
          assert.match(provision('status').out, /^codex\tnot installed\tProvider (needs update|found with a different local URL)\t/);
        }
        if (c.said) assert.match(provision('status').out, c.said);
        const install = provision('install');
        if (c.refused) {
          assert.equal(install.status, 1, install.out);
          assert.ok(install.out.startsWith(`failed: ${config}: `), install.out);
          assert.match(install.out, c.refused);
          assert.doesNotMatch(install.out, /Codex/, 'nothing is said of what Codex makes of it');
          assert.equal(fs.readFileSync(config, 'utf8'), c.before);
          assert.deepEqual(fs.readdirSync(path.dirname(config)), ['config.toml']);
          return;
        }
        assert.equal(install.out, `codex\tinstalled\tCustom provider installed\t${config}\n`);
        const written = fs.readFileSync(config, 'utf8');
        for (const k of c.kept ?? []) assert.ok(written.includes(k), written);
        for (const g of c.gone ?? []) assert.ok(!written.includes(g), written);
        if (c.crlf) assert.doesNotMatch(written, /[^\r]\n/, 'every line ends in CR LF');

        const codexEnv = { PATH: process.env.PATH, HOME: home, CODEX_HOME: path.join(home, '.codex'), NO_COLOR: '1' };
        const profile = c.profile ?? 'relayden';
        const listed = run(codex, ['--profile', profile, 'mcp', 'list', '--json'], codexEnv);
        assert.equal(listed.status, 0, `${listed.out}\n--- config.toml ---\n${written}`);
        assert.deepEqual(JSON.parse(listed.stdout).map((s) => s.name), c.servers);
        if (c.prompt) {
          const prompt = spawnSync(codex, ['--profile', profile, 'debug', 'prompt-input'],
            { encoding: 'utf8', env: codexEnv, cwd: home, timeout: 120_000 });
          assert.equal(prompt.status, 0, prompt.stderr);
          for (const said of c.prompt) assert.ok(prompt.stdout.includes(said), `${said} missing:\n${prompt.stdout}`);
        }
      } finally {
        fs.rmSync(home, { recursive: true, force: true });
      }
    });
  }
});
