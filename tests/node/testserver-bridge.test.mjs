// End to end: relayden-testserver with the real harness, which runs the bridge
// program (scripted driver) under its keeper. A streamed chat completion carries the
// scenario's text; the same session key reaches the same agent session.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { startServer, stopServer } from "./support/server.mjs";

const server = process.env.RELAYDEN_TESTSERVER;
const scenario = process.env.RELAYDEN_BRIDGE_SCENARIO_FIXTURE;

let child;
let base;
let dir;
let journal;

function childrenOf(pid) {
  const out = [];
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    const text = fs.readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim();
    if (text) out.push(...text.split(/\s+/).map(Number));
  }
  return out;
}

// The server's bridges: each is the child of a keeper of its own, the server's child.
function bridgeChildren(pid) {
  return childrenOf(pid).flatMap(childrenOf);
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(" ")[2] !== "Z";
  } catch {
    return false;
  }
}

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "relayden-e2e-"));
  journal = path.join(dir, "journal.jsonl");
  ({ child, baseURL: base } = await startServer(server, ["--port", "0"], {
    env: { RELAYDEN_API_KEY: "sk-e2e-inline-key", RELAYDEN_BRIDGE_SCENARIO: scenario, RELAYDEN_BRIDGE_JOURNAL: journal },
  }));
});

after(async () => {
  await stopServer(child, "SIGKILL");
  fs.rmSync(dir, { recursive: true, force: true });
});

async function streamedChat(content, session) {
  const res = await fetch(`${base}/chat/completions`, {
    method: "POST",
    headers: { "content-type": "application/json", "x-relayden-session": session },
    body: JSON.stringify({ model: "composer-2.5-fast", stream: true, messages: [{ role: "user", content }] }),
  });
  assert.equal(res.status, 200);
  assert.match(res.headers.get("content-type"), /text\/event-stream/);
  const body = await res.text();
  const frames = body
    .split("\n")
    .filter((l) => l.startsWith("data: "))
    .map((l) => l.slice(6));
  assert.equal(frames.at(-1), "[DONE]");
  const chunks = frames.slice(0, -1).map((f) => JSON.parse(f));
  return {
    text: chunks.map((c) => c.choices?.[0]?.delta?.content ?? "").join(""),
    finish: chunks.map((c) => c.choices?.[0]?.finish_reason).filter(Boolean),
  };
}

test("a streamed chat completion carries the scenario's text", async () => {
  const { text, finish } = await streamedChat("Hello there.", "e2e-plain");
  assert.equal(text, "Hello from the scripted bridge.");
  assert.deepEqual(finish, ["stop"]);
});

test("the same session key reaches the same agent session", async () => {
  const first = await streamedChat("case:session one", "e2e-session");
  const second = await streamedChat("case:session two", "e2e-session");
  const other = await streamedChat("case:session three", "e2e-other");
  assert.deepEqual([first.text, second.text, other.text], ["first turn", "second turn", "first turn"]);
  const runs = fs.readFileSync(journal, "utf8").trim().split("\n").map((l) => JSON.parse(l));
  const sessions = runs.slice(-3).map((r) => r.sessionKey);
  assert.equal(sessions[0], sessions[1]);
  assert.notEqual(sessions[0], sessions[2]);
  assert.ok(!fs.readFileSync(journal, "utf8").includes("sk-e2e-inline-key"));
});

test("stopping the server stops its bridge", async () => {
  const bridges = bridgeChildren(child.pid);
  assert.equal(bridges.length, 1);
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  await exited;
  for (let i = 0; i < 200 && alive(bridges[0]); i++) await new Promise((r) => setTimeout(r, 10));
  assert.equal(alive(bridges[0]), false);
});

// The bridge must not outlive a server that was killed outright: it reads its
// standard input, whose other end only the server holds.
const bunDir = fileURLToPath(new URL("./bridge/node_modules/.bin", import.meta.url));
for (const runtime of ["node", "bun"]) {
  const hasBun = fs.existsSync(path.join(bunDir, "bun"));
  test(`a killed server's bridge ends under ${runtime}`, { skip: runtime === "bun" && !hasBun && "bun is not installed" }, async () => {
    const env = { RELAYDEN_API_KEY: "sk-e2e-inline-key", RELAYDEN_BRIDGE_SCENARIO: scenario };
    // The bridge runtime is looked up on PATH, bun first.
    env.PATH = runtime === "bun" ? `${bunDir}:${process.env.PATH}` : process.env.PATH.split(":").filter((d) => !fs.existsSync(path.join(d, "bun"))).join(":");
    const { child: killed, baseURL: url } = await startServer(server, ["--port", "0"], { env });
    try {
      const res = await fetch(`${url}/chat/completions`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ model: "composer-2.5-fast", messages: [{ role: "user", content: "Hello there." }] }),
      });
      assert.equal(res.status, 200, await res.clone().text());
      const bridges = bridgeChildren(killed.pid);
      assert.equal(bridges.length, 1);
      const command = fs.readFileSync(`/proc/${bridges[0]}/cmdline`, "utf8");
      assert.match(command.split("\0")[0], runtime === "bun" ? /bun$/ : /node$/);
      await stopServer(killed, "SIGKILL");
      for (let i = 0; i < 200 && alive(bridges[0]); i++) await new Promise((r) => setTimeout(r, 10));
      const survived = alive(bridges[0]);
      if (survived) process.kill(bridges[0], "SIGKILL");
      assert.equal(survived, false);
    } finally {
      // A failed check must not leave the server behind to hold this file open.
      await stopServer(killed, "SIGKILL");
    }
  });
}

test("SIGTERM with a stalled agent run: an error event for the client, and the process and its bridge end at once", async () => {
  const env = { RELAYDEN_API_KEY: "sk-e2e-inline-key", RELAYDEN_BRIDGE_SCENARIO: scenario };
  const { child: stopped, baseURL: url } = await startServer(server, ["--port", "0"], { env });
  try {
    await stopsAtOnce(stopped, url);
  } finally {
    await stopServer(stopped, "SIGKILL");
  }
});

async function stopsAtOnce(stopped, url) {
  const res = await fetch(`${url}/chat/completions`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ model: "composer-2.5-fast", stream: true, messages: [{ role: "user", content: "case:hang" }] }),
  });
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let body = "";
  while (!body.includes("started")) {
    const { value, done } = await reader.read();
    if (done) break;
    body += decoder.decode(value, { stream: true });
  }
  const bridges = bridgeChildren(stopped.pid);
  assert.equal(bridges.length, 1, body);
  const exited = new Promise((resolve) => stopped.once("exit", (code) => resolve(code)));
  const sent = Date.now();
  stopped.kill("SIGTERM");
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    body += decoder.decode(value, { stream: true });
  }
  assert.equal(await exited, 0);
  // The stall lasts a minute; the shutdown's own deadline is two seconds.
  assert.ok(Date.now() - sent < 5000, `exited after ${Date.now() - sent} ms`);
  assert.match(body, /event: error\ndata: \{"error":\{"message":"The agent run was stopped because Relayden is shutting down\./);
  assert.equal(alive(bridges[0]), false);
}
