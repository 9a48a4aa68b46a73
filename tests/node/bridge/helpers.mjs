// Starts the bridge program as a real child process for the tests. The runtime
// is node unless BRIDGE_RUNTIME names another (bun).

import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const scriptPath = fileURLToPath(new URL("../../../scripts/cursor-sdk-local-agent-bridge.mjs", import.meta.url));
export const runtime = process.env.BRIDGE_RUNTIME || process.execPath;

export function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "relayden-bridge-test-"));
}

export function writeScenario(dir, scenario, name = "scenario.json") {
  const file = path.join(dir, name);
  fs.writeFileSync(file, JSON.stringify(scenario));
  return file;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function launchBridge(extraEnv = {}, { stdin = "ignore" } = {}) {
  const port = await freePort();
  const token = crypto.randomBytes(16).toString("hex").toUpperCase();
  const env = {
    ...process.env,
    RELAYDEN_BRIDGE_SCENARIO: "",
    RELAYDEN_BRIDGE_DRIVER: "",
    RELAYDEN_BRIDGE_JOURNAL: "",
    CURSOR_SDK_BRIDGE_HOST: "127.0.0.1",
    CURSOR_SDK_BRIDGE_PORT: String(port),
    CURSOR_SDK_BRIDGE_TOKEN: token,
    CURSOR_SDK_BRIDGE_RUN_TIMEOUT_MS: "120000",
    ...extraEnv,
  };
  const child = spawn(runtime, [scriptPath], { env, stdio: [stdin, "pipe", "pipe"], cwd: path.dirname(scriptPath) });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  const base = `http://127.0.0.1:${port}`;
  const bridge = {
    port,
    token,
    base,
    child,
    exited,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      return exited;
    },
    post(body, headers = {}) {
      return fetch(`${base}/sdk`, {
        method: "POST",
        headers: { "content-type": "application/json", authorization: `Bearer ${token}`, ...headers },
        body: typeof body === "string" ? body : JSON.stringify(body),
      });
    },
    // Posts one run and returns its status and parsed event lines.
    async run(body) {
      const res = await this.post(body);
      const text = await res.text();
      if (res.status !== 200) return { status: res.status, text, events: [] };
      const events = text
        .split("\n")
        .filter((l) => l.length > 0)
        .map((l) => JSON.parse(l));
      return { status: res.status, text, events };
    },
  };
  for (let i = 0; i < 200; i++) {
    if (child.exitCode !== null) break;
    try {
      const res = await fetch(`${base}/health`);
      if (res.status === 200) return bridge;
    } catch {}
    await sleep(25);
  }
  await bridge.stop();
  throw new Error(`bridge did not become ready:\n${output}`);
}

export function runRequest(fields = {}) {
  return {
    apiKey: "key-123",
    requestId: "run-1",
    model: "composer-2",
    prompt: "Say hello.",
    incrementalPrompt: "Say hello.",
    promptAlreadyPrepared: true,
    sessionKey: "session-a",
    workingDirectory: "",
    streamEvents: true,
    tools: [],
    ...fields,
  };
}
