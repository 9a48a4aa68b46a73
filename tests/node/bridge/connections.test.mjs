// The bridge's own connections: anyone on the machine can connect to it, so
// connections without the launch token are few and short-lived, and runs still
// get through a flood of them; connections with it are kept alive.

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { CONNECTION_LIMITS, scriptedDriver, startBridge } from "../../../scripts/cursor-sdk-local-agent-bridge.mjs";
import { launchBridge, runRequest, tempDir, writeScenario } from "./helpers.mjs";

function connect(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => resolve(socket));
    socket.once("error", reject);
  });
}

const closed = (socket) => new Promise((resolve) => (socket.destroyed ? resolve() : socket.once("close", resolve)));

describe("bridge connections", () => {
  let bridge;
  let dir;
  before(async () => {
    dir = tempDir();
    const scenario = writeScenario(dir, { rules: [], fallback: { events: [{ text: "hi" }] } });
    bridge = await launchBridge({ RELAYDEN_BRIDGE_SCENARIO: scenario });
  });
  after(async () => {
    await bridge.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test("a flood of idle connections does not keep runs out", async () => {
    const count = 400;
    const sockets = [];
    let closedCount = 0;
    let enough;
    const allButTheNewest = new Promise((resolve) => (enough = resolve));
    for (let i = 0; i < count; i++) {
      const socket = await connect(bridge.port);
      socket.on("error", () => {});
      socket.once("close", () => {
        if (++closedCount >= count - CONNECTION_LIMITS.unproven) enough();
      });
      sockets.push(socket);
    }
    // The bridge keeps only the newest of the connections that never showed its token.
    await allButTheNewest;
    const { status, events } = await bridge.run(runRequest());
    assert.equal(status, 200);
    assert.equal(events[0].text, "hi");
    const health = await fetch(`${bridge.base}/health`);
    assert.equal(health.status, 200);
    await health.text();
    for (const socket of sockets) socket.destroy();
  });

  test("a wrong token gets 401 and the connection closed", async () => {
    const socket = await connect(bridge.port);
    let answer = "";
    socket.on("data", (d) => (answer += d));
    socket.write("POST /sdk HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\nAuthorization: Bearer wrong\r\n" +
      "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    await closed(socket);
    assert.match(answer, /^HTTP\/1\.1 401 /);
  });

  test("a connection with the token is kept alive for the next run", async () => {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    const post = () =>
      new Promise((resolve, reject) => {
        const req = http.request(
          `${bridge.base}/sdk`,
          { method: "POST", agent, headers: { authorization: `Bearer ${bridge.token}`, "content-type": "application/json" } },
          (res) => {
            let text = "";
            res.on("data", (d) => (text += d));
            res.on("end", () => resolve({ status: res.statusCode, keepAlive: res.headers.connection, reused: req.reusedSocket, text }));
          },
        );
        req.on("error", reject);
        req.end(JSON.stringify(runRequest()));
      });
    const first = await post();
    const second = await post();
    agent.destroy();
    assert.equal(first.status, 200);
    assert.equal(second.status, 200);
    assert.notEqual(first.keepAlive, "close");
    assert.equal(second.reused, true);
    assert.match(second.text, /"type":"done"/);
  });
});

describe("bridge connections without a request", () => {
  test("are dropped after a short while", async () => {
    const dir = tempDir();
    const scenario = writeScenario(dir, { rules: [], fallback: { events: [{ text: "hi" }] } });
    const server = startBridge({
      host: "127.0.0.1",
      port: 0,
      token: "0123456789ABCDEF0123456789ABCDEF",
      runTimeoutMs: 10000,
      driver: scriptedDriver(path.resolve(scenario)),
      limits: { unprovenMs: 100 },
    });
    await new Promise((resolve) => server.once("listening", resolve));
    const idle = await connect(server.address().port);
    const partial = await connect(server.address().port);
    partial.write("POST /sdk HTTP/1.1\r\nHost: x\r\n");
    await Promise.all([closed(idle), closed(partial)]);
    await new Promise((resolve) => server.close(resolve));
    fs.rmSync(dir, { recursive: true, force: true });
  });
});
