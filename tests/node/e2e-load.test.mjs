// Many streamed chat completions at once through relayden-testserver and the
// real bridge: every answer complete and right, /health answered throughout,
// and no descriptor or thread of the server left behind afterwards.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startServer, stopServer } from './support/server.mjs';

const serverPath = process.env.RELAYDEN_TESTSERVER;
const scenario = process.env.RELAYDEN_E2E_SCENARIO;
const concurrency = Number(process.env.RELAYDEN_E2E_LOAD ?? 200);

let child;
let baseURL;
let origin;

before(async () => {
  assert.ok(serverPath && scenario, 'RELAYDEN_TESTSERVER and RELAYDEN_E2E_SCENARIO must be set');
  // The listener's default bound is far below the load; the health checks need room too.
  const args = ['--port', '0', '--max-connections', String(concurrency + 16)];
  ({ child, baseURL, origin } = await startServer(serverPath, args, {
    env: { RELAYDEN_API_KEY: 'sk-e2e-inline-key', RELAYDEN_BRIDGE_SCENARIO: scenario, RELAYDEN_BRIDGE_DRIVER: 'scripted' },
  }));
});

after(async () => {
  await stopServer(child);
});

const descriptors = () => fs.readdirSync(`/proc/${child.pid}/fd`).length;
const threads = () => fs.readdirSync(`/proc/${child.pid}/task`).length;

async function streamedChat(n) {
  const res = await fetch(`${baseURL}/chat/completions`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: 'Bearer nimbus-quart' },
    body: JSON.stringify({ model: 'composer-2.5-fast', stream: true, messages: [{ role: 'user', content: `e2e:load ${n}` }] }),
  });
  assert.equal(res.status, 200);
  const frames = (await res.text()).split('\n').filter((l) => l.startsWith('data: ')).map((l) => l.slice(6));
  assert.equal(frames.at(-1), '[DONE]');
  return frames.slice(0, -1).map((f) => JSON.parse(f).choices?.[0]?.delta?.content ?? '').join('');
}

// Waits (a bounded number of short polls) for a count to come back down; idle
// connection threads of the listener linger for ten seconds before they end.
async function settles(count, limit) {
  let value = count();
  for (let i = 0; i < 600 && value > limit; i++) {
    await new Promise((r) => setTimeout(r, 50));
    value = count();
  }
  return value;
}

test(`${concurrency} concurrent streamed chat completions through the bridge`, async () => {
  // Warm up: the bridge is running and its connections are pooled before the baseline is taken.
  assert.equal(await streamedChat(0), 'Load answer 0 done.');
  const baseDescriptors = descriptors();
  const baseThreads = threads();

  let running = true;
  let healthChecks = 0;
  const health = (async () => {
    while (running) {
      const res = await fetch(`${origin}/health`);
      assert.equal(res.status, 200);
      await res.arrayBuffer();
      healthChecks += 1;
      await new Promise((r) => setTimeout(r, 20));
    }
  })();

  const answers = await Promise.all(Array.from({ length: concurrency }, (_, i) => streamedChat(i + 1)));
  running = false;
  await health;
  answers.forEach((text, i) => assert.equal(text, `Load answer ${i + 1} done.`));
  assert.ok(healthChecks > 0);

  assert.ok((await settles(descriptors, baseDescriptors)) <= baseDescriptors, 'descriptors left behind');
  assert.ok((await settles(threads, baseThreads)) <= baseThreads, 'threads left behind');
});
