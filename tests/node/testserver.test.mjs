// relayden-testserver over real loopback HTTP with Node's fetch and curl.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startServer, stopServer } from './support/server.mjs';

const binary = process.env.RELAYDEN_TESTSERVER;
if (!binary) throw new Error('RELAYDEN_TESTSERVER is not set');

test('local routes answer through fetch, then SIGTERM ends the server cleanly', async () => {
  const server = await startServer(binary, ['--port', '0', '--fallback', '1'],
    { env: { RELAYDEN_API_KEY: 'sk-test' } });
  try {
    const models = await fetch(`${server.origin}/v1/models`);
    assert.equal(models.status, 200);
    assert.equal(models.headers.get('access-control-allow-origin'), '*');
    assert.equal(models.headers.get('connection'), 'close');
    const list = await models.json();
    assert.equal(list.object, 'list');
    assert.ok(list.data.some((m) => m.id === 'composer-2.5'));

    const getBytes = (await (await fetch(`${server.origin}/models`)).arrayBuffer()).byteLength;
    const head = await fetch(`${server.origin}/v1/models`, { method: 'HEAD' });
    assert.equal(Number(head.headers.get('content-length')), getBytes);

    const health = await (await fetch(`${server.origin}/health`)).json();
    assert.equal(health.status, 'ready');
    assert.equal(health.baseUrl, `${server.origin}/v1`);
    assert.equal(health.responses.maxStored, 512);

    const service = await (await fetch(`${server.origin}/v1`)).json();
    assert.equal(service.object, 'api.service');

    const one = await (await fetch(`${server.origin}/v1/models/composer-2.5`)).json();
    assert.equal(one.id, 'composer-2.5');

    const preflight = await fetch(`${server.origin}/v1/chat/completions`, {
      method: 'OPTIONS',
      headers: { Origin: 'https://example.com', 'Access-Control-Request-Method': 'POST' },
    });
    assert.equal(preflight.status, 204);
    assert.equal(preflight.headers.get('access-control-allow-methods'), 'GET, HEAD, POST, DELETE, OPTIONS');
    assert.equal(preflight.headers.get('access-control-max-age'), '86400');

    const missing = await fetch(`${server.origin}/v1/nothing`);
    assert.equal(missing.status, 404);
    assert.equal((await missing.json()).error.code, 'not_found');
  } finally {
    const { code } = await stopServer(server.child);
    assert.equal(code, 0);
  }
});

test('curl: HEAD lengths, a large body behind Expect: 100-continue, a chunked upload', async () => {
  const server = await startServer(binary, ['--port', '0']);
  try {
    const head = execFileSync('curl', ['-s', '-I', `${server.origin}/health`], { encoding: 'utf8' });
    const length = Number(/content-length: (\d+)/i.exec(head)[1]);
    const body = execFileSync('curl', ['-s', `${server.origin}/health`]);
    assert.equal(length, body.length);

    const big = 'x'.repeat(3 * 1024 * 1024);
    const expect = execFileSync('curl', ['-s', '-v', '-o', '/dev/null', '-w', '%{http_code}', '-H', 'Expect: 100-continue',
      '--data-binary', '@-', `${server.origin}/v1/responses/none/cancel`], { input: big, encoding: 'utf8', stdio: ['pipe', 'pipe', 'pipe'] });
    assert.equal(expect, '404');

    const chunked = execFileSync('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}', '-H', 'Transfer-Encoding: chunked',
      '--data-binary', '@-', `${server.origin}/v1/responses/none/cancel`], { input: big, encoding: 'utf8' });
    assert.equal(chunked, '404');
  } finally {
    await stopServer(server.child, 'SIGINT');
  }
});

test('a second server on a taken port falls back to the next one', async () => {
  const first = await startServer(binary, ['--port', '0']);
  let second;
  try {
    second = await startServer(binary, ['--port', String(first.port), '--fallback', '20']);
    assert.notEqual(second.port, first.port);
    assert.ok(second.port > first.port && second.port <= first.port + 19);
    assert.equal((await fetch(`${second.origin}/health`)).status, 200);
  } finally {
    if (second) await stopServer(second.child);
    await stopServer(first.child);
  }
});

test('the key comes from RELAYDEN_API_KEY or its older name; without one, health asks for it', async () => {
  const cases = [
    [{ RELAYDEN_API_KEY: 'sk-api', RELAYDEN_TESTSERVER_KEY: '' }, 'ready'],
    [{ RELAYDEN_API_KEY: '', RELAYDEN_TESTSERVER_KEY: 'sk-older-name' }, 'ready'],
    [{ RELAYDEN_API_KEY: '', RELAYDEN_TESTSERVER_KEY: '' }, 'needs_api_key'],
  ];
  for (const [env, status] of cases) {
    const server = await startServer(binary, ['--port', '0'], { env });
    try {
      const health = await (await fetch(`${server.origin}/health`)).json();
      assert.equal(health.status, status, JSON.stringify(env));
      if (status === 'needs_api_key') assert.deepEqual(health.missing, ['relaydenKey']);
    } finally {
      await stopServer(server.child);
    }
  }
});
