// The bridge's HTTP contract: health with its challenge, the run endpoint's
// token check, plain-text failures before streaming, SIGTERM.

import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { spawn } from "node:child_process";
import http from "node:http";
import net from "node:net";

import { boundedSessionKey, sdkRunOptions, sessionTurns } from "../../../scripts/cursor-sdk-local-agent-bridge.mjs";
import { freePort, launchBridge, runRequest, runtime, scriptPath, tempDir, writeScenario } from "./helpers.mjs";

// Starts the bridge on a port with CURSOR_SDK_BRIDGE_PORT_FD=3: what it reported there once it closed
// the descriptor, the child and its exit code to come.
async function reportOnDescriptor(port) {
  const child = spawn(runtime, [scriptPath], {
    env: {
      ...process.env,
      RELAYDEN_BRIDGE_SCENARIO: "",
      RELAYDEN_BRIDGE_DRIVER: "sdk",
      CURSOR_SDK_BRIDGE_HOST: "127.0.0.1",
      CURSOR_SDK_BRIDGE_PORT: String(port),
      CURSOR_SDK_BRIDGE_TOKEN: "0123456789ABCDEF0123456789ABCDEF",
      CURSOR_SDK_BRIDGE_PORT_FD: "3",
    },
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  let report = "";
  child.stdio[3].on("data", (d) => (report += d));
  const exited = new Promise((resolve) => child.once("exit", (code) => resolve(code)));
  await new Promise((resolve) => child.stdio[3].once("close", resolve));
  return { report, child, exited };
}

describe("bridge protocol", () => {
  let bridge;
  let dir;
  before(async () => {
    dir = tempDir();
    const scenario = writeScenario(dir, { rules: [], fallback: { events: [{ text: "hi" }] } });
    bridge = await launchBridge({ RELAYDEN_BRIDGE_SCENARIO: scenario, RELAYDEN_BRIDGE_JOURNAL: path.join(dir, "journal.jsonl") });
  });
  after(async () => {
    await bridge.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test("health answers anyone with ok true", async () => {
    const res = await fetch(`${bridge.base}/health`);
    assert.equal(res.status, 200);
    assert.match(await res.text(), /"ok":true/);
    assert.equal(res.headers.get("x-relayden-bridge-proof"), null);
  });

  test("health proves the launch token with an HMAC of the challenge", async () => {
    const challenge = crypto.randomBytes(32).toString("hex");
    const res = await fetch(`${bridge.base}/health`, { headers: { "x-relayden-bridge-challenge": challenge } });
    const expected = crypto.createHmac("sha256", bridge.token).update(challenge).digest("hex");
    assert.equal(res.headers.get("x-relayden-bridge-proof"), expected);
  });

  test("a malformed challenge gets no proof", async () => {
    const res = await fetch(`${bridge.base}/health`, { headers: { "x-relayden-bridge-challenge": "not hex!" } });
    assert.equal(res.status, 200);
    assert.equal(res.headers.get("x-relayden-bridge-proof"), null);
  });

  for (const [name, authorization] of [
    ["no authorization", undefined],
    ["a wrong token", "Bearer 0123456789ABCDEF0123456789ABCDEF"],
    ["the token without the scheme", null],
    ["a lower-case scheme", "lower"],
    ["the token with a suffix", "suffix"],
  ]) {
    test(`the run endpoint refuses ${name} with 401`, async () => {
      const headers = { "content-type": "application/json" };
      if (authorization === null) headers.authorization = bridge.token;
      else if (authorization === "lower") headers.authorization = `bearer ${bridge.token}`;
      else if (authorization === "suffix") headers.authorization = `Bearer ${bridge.token}0`;
      else if (authorization) headers.authorization = authorization;
      const res = await fetch(`${bridge.base}/sdk`, { method: "POST", headers, body: JSON.stringify(runRequest()) });
      assert.equal(res.status, 401);
      await res.text();
    });
  }

  test("a body that is not JSON is answered 400 before streaming", async () => {
    const res = await bridge.post("{not json");
    assert.equal(res.status, 400);
    assert.match(res.headers.get("content-type"), /text\/plain/);
  });

  test("unknown paths are 404", async () => {
    const res = await fetch(`${bridge.base}/nothing`);
    assert.equal(res.status, 404);
    await res.text();
  });

  test("a streamed run answers 200 with event lines and a final done", async () => {
    const { status, events } = await bridge.run(runRequest());
    assert.equal(status, 200);
    assert.deepEqual(events, [
      { type: "text", text: "hi" },
      { type: "done", output: { text: "hi", toolCalls: [] } },
    ]);
  });

  test("a run is acknowledged with 102 Processing once taken, a refused one is not", async () => {
    const post = (authorization) =>
      new Promise((resolve, reject) => {
        const interim = [];
        const req = http.request(`${bridge.base}/sdk`, {
          method: "POST",
          headers: { "content-type": "application/json", authorization },
        });
        req.on("information", (info) => interim.push(info.statusCode));
        req.on("response", (res) => {
          res.resume();
          res.on("end", () => resolve({ interim, status: res.statusCode }));
        });
        req.on("error", reject);
        req.end(JSON.stringify(runRequest()));
      });
    assert.deepEqual(await post(`Bearer ${bridge.token}`), { interim: [102], status: 200 });
    assert.deepEqual(await post("Bearer 0123456789ABCDEF0123456789ABCDEF"), { interim: [], status: 401 });
  });

  test("the journal holds each run request with the key hashed", async () => {
    await bridge.run(runRequest({ apiKey: "secret-key-xyz", requestId: "run-journal" }));
    const lines = fs.readFileSync(path.join(dir, "journal.jsonl"), "utf8").trim().split("\n");
    const last = JSON.parse(lines.at(-1));
    assert.equal(last.requestId, "run-journal");
    assert.match(last.apiKey, /^sha256:[0-9a-f]{12}$/);
    assert.ok(!lines.join("\n").includes("secret-key-xyz"));
    assert.ok(!lines.join("\n").includes(bridge.token));
    assert.equal(fs.statSync(path.join(dir, "journal.jsonl")).mode & 0o777, 0o600);
  });

  test("runs of several requests may be open at once", async () => {
    writeScenario(dir, {
      rules: [{ when: { promptIncludes: ["slow"] }, reply: { events: [{ stallMs: 300 }, { text: "slow" }] } }],
      fallback: { events: [{ text: "fast" }] },
    });
    const slow = bridge.run(runRequest({ prompt: "slow" }));
    const fast = await bridge.run(runRequest({ prompt: "quick" }));
    assert.equal(fast.events[0].text, "fast");
    assert.equal((await slow).events[0].text, "slow");
  });

  test("SIGTERM ends the bridge", async () => {
    const other = await launchBridge({ RELAYDEN_BRIDGE_SCENARIO: path.join(dir, "scenario.json") });
    other.child.kill("SIGTERM");
    const { code, signal } = await other.exited;
    assert.ok(code === 0 || signal === "SIGTERM");
  });
});

describe("bridge start-up", () => {
  test("the sdk driver without its package fails every run before streaming", async () => {
    const bridge = await launchBridge({ RELAYDEN_BRIDGE_DRIVER: "sdk" });
    try {
      const res = await bridge.post(runRequest());
      assert.ok(res.status < 200 || res.status > 299);
      assert.match(res.headers.get("content-type"), /text\/plain/);
      assert.match(await res.text(), /not installed beside the bridge script/);
      const health = await (await fetch(`${bridge.base}/health`)).json();
      assert.equal(health.driver, "sdk");
    } finally {
      await bridge.stop();
    }
  });

  test("the sdk driver continues with the prompt when the run has no incremental prompt of its own", () => {
    const { incrementalPrompt, ...full } = runRequest({ prompt: "all of it", incrementalPrompt: "the last turn" });
    assert.equal(sdkRunOptions(full).incrementalPrompt, "all of it");
    assert.equal(sdkRunOptions({ ...full, incrementalPrompt }).incrementalPrompt, "the last turn");
  });

  test("without a scenario the default driver is sdk", async () => {
    const bridge = await launchBridge({});
    try {
      assert.equal((await (await fetch(`${bridge.base}/health`)).json()).driver, "sdk");
    } finally {
      await bridge.stop();
    }
  });

  test("an unknown driver never becomes ready", async () => {
    await assert.rejects(launchBridge({ RELAYDEN_BRIDGE_DRIVER: "other" }), /unknown RELAYDEN_BRIDGE_DRIVER/);
  });

  test("once listening, the bridge reports its port on the port descriptor", async () => {
    const port = await freePort();
    const { report, child, exited } = await reportOnDescriptor(port);
    assert.equal(report, `${port}\n`);
    assert.equal((await fetch(`http://127.0.0.1:${port}/health`)).status, 200);
    child.kill("SIGTERM");
    await exited;
  });

  test("a port in use is reported as taken on the port descriptor, and the bridge exits", async () => {
    const holder = net.createServer();
    await new Promise((resolve) => holder.listen(0, "127.0.0.1", resolve));
    try {
      const { report, exited } = await reportOnDescriptor(holder.address().port);
      assert.equal(report, "taken\n");
      assert.equal(await exited, 3);
    } finally {
      holder.close();
    }
  });

  test("a missing token never becomes ready", async () => {
    await assert.rejects(launchBridge({ CURSOR_SDK_BRIDGE_TOKEN: "" }), /TOKEN is missing/);
  });
});

describe("bridge lifetime", () => {
  test("with CURSOR_SDK_BRIDGE_EXIT_WITH_STDIN the bridge ends when its standard input ends", async () => {
    const bridge = await launchBridge({ CURSOR_SDK_BRIDGE_EXIT_WITH_STDIN: "1" }, { stdin: "pipe" });
    try {
      assert.equal((await fetch(`${bridge.base}/health`)).status, 200);
      bridge.child.stdin.end();
      const { code } = await bridge.exited;
      assert.equal(code, 0);
    } finally {
      await bridge.stop();
    }
  });

  test("without it an empty standard input does not end the bridge", async () => {
    const bridge = await launchBridge({});
    try {
      await new Promise((r) => setTimeout(r, 100));
      assert.equal((await fetch(`${bridge.base}/health`)).status, 200);
    } finally {
      await bridge.stop();
    }
  });

  test("a session key longer than 256 bytes is kept as its digest", () => {
    assert.equal(boundedSessionKey("k".repeat(256)), "k".repeat(256));
    assert.equal(
      boundedSessionKey("k".repeat(257)),
      "sha256:a5de0e3c93b4322bf1d2e6cc13119219d665142374de7f2b06bae237759c73e2",
    );
    // Counted in bytes: 86 three-byte characters are 258.
    assert.match(boundedSessionKey("\u20ac".repeat(86)), /^sha256:[0-9a-f]{64}$/);
    const turns = sessionTurns(3);
    const long = "k".repeat(60000);
    assert.deepEqual([turns.next(long), turns.next(long), turns.next(`${long}x`)], [1, 2, 1]);
  });

  test("run numbers are kept for the most recently used session keys only", () => {
    const turns = sessionTurns(3);
    assert.deepEqual(["a", "b", "a", "c", "d"].map((k) => turns.next(k)), [1, 1, 2, 1, 1]);
    assert.equal(turns.size, 3);
    // "b" was the least recently used: it starts again; "a" was kept.
    assert.deepEqual([turns.next("a"), turns.next("b")], [3, 1]);
  });
});
