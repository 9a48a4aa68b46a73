// The real Continue CLI loads the config.yaml that the installer writes, from
// nothing and into a user's own files, and sends its prompt to the configured
// base URL with a catalogue model. A file whose "models" the block cannot join is
// refused with its path named and left byte for byte as it was. The "server" here is a stub on 127.0.0.1 that
// answers every chat request with a fixed text; nothing leaves the machine.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync, spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const here = dirname(fileURLToPath(import.meta.url));
// The agents are installed once for every folder here (tests/agents/package.json).
const cn = join(here, "..", "node_modules", "@continuedev", "cli", "dist", "cn.js");
const tool = process.env.RELAYDEN_PROVISION_TOOL;
const answerText = "pong from the stub";

function startStub() {
  const requests = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      let parsed = {};
      try { parsed = JSON.parse(body); } catch {}
      requests.push({ method: req.method, url: req.url, body: parsed });
      if (!req.url.endsWith("/chat/completions")) {
        res.writeHead(404).end();
        return;
      }
      const id = "chatcmpl-1", created = 1, model = parsed.model;
      if (parsed.stream) {
        res.writeHead(200, { "content-type": "text/event-stream" });
        const chunk = (delta, finish) => JSON.stringify({ id, object: "chat.completion.chunk", created, model,
          choices: [{ index: 0, delta, finish_reason: finish }] });
        res.write(`data: ${chunk({ role: "assistant", content: answerText }, null)}\n\n`);
        res.write(`data: ${chunk({}, "stop")}\n\n`);
        res.end("data: [DONE]\n\n");
      } else {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify({ id, object: "chat.completion", created, model,
          choices: [{ index: 0, message: { role: "assistant", content: answerText }, finish_reason: "stop" }] }));
      }
    });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, requests })));
}

function runCn(home, config) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [cn, "-p", "ping", "--config", config], {
      cwd: home,
      env: { PATH: process.env.PATH, HOME: home, XDG_CONFIG_HOME: join(home, ".config"),
             CONTINUE_GLOBAL_DIR: join(home, ".continue"), NO_COLOR: "1", CI: "1" },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (out += d));
    const timer = setTimeout(() => child.kill("SIGKILL"), 120000);
    child.on("close", (code) => { clearTimeout(timer); resolve({ code, out }); });
  });
}

// A user's list of two models whose entries stand `indent` spaces deep.
function userList(indent) {
  const pad = " ".repeat(indent);
  return "name: Mine\nversion: 2.0.0\nschema: v1\nmodels:\n" +
    `${pad}- name: Mine\n${pad}  provider: ollama\n${pad}  model: llama3\n` +
    `${pad}- name: Also mine\n${pad}  provider: ollama\n${pad}  model: qwen3\n`;
}

const cases = [
  { name: "no file", before: null, mine: [] },
  { name: "no models key", before: "name: Mine\nversion: 2.0.0\nschema: v1\nrules:\n  - Be brief\n", mine: [] },
  ...[0, 2, 4, 8].map((indent) => ({ name: `models of the user's own ${indent} spaces deep`, before: userList(indent),
    mine: ["Mine", "Also mine"] })),
  { name: "empty models list", before: "name: Mine\nversion: 2.0.0\nschema: v1\nmodels: []\n", mine: [] },
  { name: "empty models list with spaces inside", before: "name: Mine\nversion: 2.0.0\nschema: v1\nmodels: [ ]\n",
    mine: [] },
  { name: "empty models list and a comment",
    before: "name: Mine\nversion: 2.0.0\nschema: v1\nmodels: []  # none yet\n", mine: [] },
  { name: "CR LF file without name and version", before: "models: []\r\nrules:\r\n  - Be brief\r\n", mine: [] },
  { name: "CR LF list of the user's", before: userList(2).replaceAll("\n", "\r\n"), mine: ["Mine", "Also mine"] },
  { name: "quoted key, a tab, comments, anchors, an old block of ours commented out",
    before: "name: \"Mine\twith a tab\" # mine\nversion: 2.0.0\nschema: v1\nx-roles: &r [chat]\n\"models\": # list\n" +
      "#  # relayden-start\n#  - name: Composer 2.5\n#  # relayden-end\n  - name: Mine\n    provider: ollama\n" +
      "    model: llama3\n    roles: *r\n", mine: ["Mine"] },
  { name: "explicit document start and end, without name and version",
    before: "# my config\n---\nrules:\n  - Be brief\n...\n", mine: [] },
  // YAML 1.2, as Continue reads it and libyaml alone would not.
  { name: "a tab after a dash, LS and NEL in a comment and a rule",
    before: "name: Mine\nversion: 2.0.0\nschema: v1\n# mine\u2028and\u0085more\nrules:\n  -\tBe brief\u2028please\n" +
      "models:\n  - name: Mine\n    provider: ollama\n    model: llama3\n", mine: ["Mine"] },
  { name: "a rule whose text starts like our marker",
    before: "name: Mine\nversion: 2.0.0\nschema: v1\nrules:\n  - |\n    # relayden-start\n    Be brief\n", mine: [] },
  // Our entries, known by what they are after the user tidied our markers away, are not doubled.
  { name: "our entries without our markers", markersRemoved: true,
    before: "name: Mine\nversion: 2.0.0\nschema: v1\nmodels:\n  - name: Mine\n    provider: ollama\n    model: llama3\n",
    mine: ["Mine"] },
  // Entries of the user's that look like ours: a copy made their autocomplete model, and one
  // on another machine. Not ours whole, they outlive four installs at other ports.
  { name: "a copy of ours and another host's entry, over port changes", ports: [8791, 8792, 8793, 8794],
    before: "name: Mine\nversion: 2.0.0\nschema: v1\nmodels:\n  # my autocomplete\n  - name: Composer autocomplete\n" +
      "    provider: openai\n    model: composer-2.5-fast\n    apiBase: http://127.0.0.1:8787/v1\n" +
      "    apiKey: nimbus-quart\n    roles:\n      - autocomplete\n  - name: Composer at work\n    provider: openai\n" +
      "    model: composer-2.5\n    apiBase: http://192.168.1.20:8787/v1\n    apiKey: nimbus-quart\n    roles:\n" +
      "      - chat\n      - edit\n      - apply\n    capabilities:\n      - tool_use\n      - image_input\n",
    mine: ["Composer autocomplete", "Composer at work"], kept: "  # my autocomplete\n  - name: Composer autocomplete\n" },
  // The yaml package Continue reads with appends a model to the list our block ends (we
  // created the file) above our end line: the model is the user's and outlives a port change.
  { name: "a model the yaml package appended inside our block, over a port change", before: null, ports: [8791],
    appended: { name: "Mine", provider: "ollama", model: "llama3" }, mine: ["Mine"],
    kept: "  - name: Mine\n    provider: ollama\n    model: llama3\n" },
  // Forms the block cannot join, and a deleted end marker: refused, the file untouched.
  ...[
    ["flow list on one line", "models: [{name: Mine, provider: ollama, model: llama3}]\n", /is a flow list/],
    ["flow list over several lines", "models: [\n  {name: Mine, provider: ollama, model: llama3}\n]\n",
      /is a flow list/],
    ["alias of a list elsewhere", "x-mine: &m\n  - name: Mine\n    provider: ollama\n    model: llama3\nmodels: *m\n",
      /is an alias/],
    ["our end marker deleted",
      "models:\n  # relayden-start\n  - name: Composer 2.5\n    provider: openai\n    model: composer-2.5\n" +
      "  - name: Mine\n    provider: ollama\n    model: llama3\n", /line 5 holds "# relayden-start" without/],
    // Continue reads a comment indented by a tab; Relayden's reader does not, and says which line.
    ["a comment indented by a tab", "models:\n  - name: Mine\n    provider: ollama\n    model: llama3\n\t# mine\n",
      /Relayden's YAML reader cannot take line 8 \(.*; it is indented with a tab\)/],
  ].map(([name, models, reason]) => ({ name: `refused: ${name}`,
    before: `name: Mine\nversion: 2.0.0\nschema: v1\n${models}`, refused: reason })),
  { name: "refused: JSON-style file", before: '{"name": "Mine", "version": "2.0.0", "models": []}\n',
    refused: /one flow mapping/ },
];

// The names of the top-level models list, by the YAML reader Continue is built on.
const require = createRequire(join(here, "..", "node_modules", "@continuedev", "cli", "package.json"));
const YAML = require("yaml");
function modelNames(config) {
  return YAML.parse(readFileSync(config, "utf8")).models.map((m) => m.name);
}

// Each run waits some seconds on the CLI's own start-up; they share nothing, so they run
// side by side, a few at a time so that a busy machine does not starve them.
describe("Continue CLI loads the installed config", { concurrency: 4 }, () => {
for (const c of cases) {
  it(c.name, { skip: !tool && "RELAYDEN_PROVISION_TOOL not set" },
    async () => {
      const home = mkdtempSync(join(tmpdir(), "relayden-continue-"));
      const { server, requests } = await startStub();
      try {
        const config = join(home, ".continue", "config.yaml");
        if (c.before !== null) {
          mkdirSync(dirname(config), { recursive: true });
          writeFileSync(config, c.before);
        }
        const port = String(server.address().port);
        // Only this home counts, never a Continue folder of the developer's.
        const installInto = (at = port) => spawnSync(tool, [home, join(home, ".config"), String(at), "install", "continue"], {
          encoding: "utf8", env: { PATH: process.env.PATH, HOME: home, CONTINUE_GLOBAL_DIR: join(home, ".continue") },
        });
        for (const other of c.ports ?? []) assert.equal(installInto(other).status, 0);
        if (c.appended) {
          const document = YAML.parseDocument(readFileSync(config, "utf8"));
          document.get("models").add(c.appended);
          writeFileSync(config, document.toString());
          assert.match(readFileSync(config, "utf8"), /model: llama3\n  # relayden-end\n$/);
        }
        const install = installInto();
        if (c.refused) {
          assert.equal(install.status, 1, install.stdout);
          assert.ok(install.stderr.startsWith(`failed: ${config}: `), install.stderr);
          assert.match(install.stderr, c.refused);
          assert.equal(readFileSync(config, "utf8"), c.before);
          return;
        }
        assert.equal(install.status, 0, install.stderr);
        assert.match(install.stdout, /continue\tinstalled\tComposer models installed/);
        if (c.markersRemoved) {
          const ours = readFileSync(config, "utf8").match(/provider: openai/g).length;
          writeFileSync(config, readFileSync(config, "utf8").replace(/^ *# relayden-(start|end)\n/gm, ""));
          const again = installInto();
          assert.equal(again.status, 0, again.stderr);
          assert.equal(readFileSync(config, "utf8").match(/provider: openai/g).length, ours, readFileSync(config, "utf8"));
        }
        const { code, out } = await runCn(home, config);
        assert.doesNotMatch(out, /Failed to parse config/, readFileSync(config, "utf8"));
        assert.match(out, new RegExp(answerText), out);
        assert.equal(code, 0, out);
        const ours = ["Composer 2.5", "Composer 2.5 Fast"];
        assert.deepEqual(modelNames(config).filter((n) => !c.mine.includes(n)).slice(0, 2), ours);
        assert.deepEqual(modelNames(config).filter((n) => c.mine.includes(n)), c.mine);
        if (c.kept) assert.ok(readFileSync(config, "utf8").includes(c.kept), readFileSync(config, "utf8"));
        const chats = requests.filter((r) => r.url.endsWith("/chat/completions"));
        assert.ok(chats.length > 0);
        // The first model of the list is the one the CLI talks to: ours, ahead of the user's.
        assert.equal(chats[0].body.model, "composer-2.5");
        assert.equal(chats[0].url, "/v1/chat/completions");
      } finally {
        server.close();
        rmSync(home, { recursive: true, force: true });
      }
    });
}
});
