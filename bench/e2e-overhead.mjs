// Overhead of Relayden on the whole chain: time to first text and total time of
// a streamed answer through relayden-testserver (real bridge, scripted driver)
// minus the same run sent straight to a bridge process; p50 and p99 at 1 and
// 50 concurrent clients (at least 40 runs per client), with the requests per
// second each side managed at 50.
// Then the server's resident memory with 200 streams open and after they end.
// Prints figures only. Given several server programs (a build of main and one
// of a branch), they run in turn within each round, so that their figures come
// from one run on the same machine load; each figure is the median over the
// rounds (RELAYDEN_BENCH_ROUNDS, default 3).
//
// The clients are spread over RELAYDEN_BENCH_CLIENT_THREADS worker threads
// (default 4; 1 runs them all on this thread). One thread cannot load a chain
// of 50 clients: through Relayden every answer comes on a connection of its own,
// which costs the client about twice what an answer of the bridge on a kept
// connection does, and a saturated client would measure itself, not Relayden.
//
//   node bench/e2e-overhead.mjs path/to/relayden-testserver [more servers...] [runs]
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker, isMainThread, parentPort } from 'node:worker_threads';

// Times one streamed answer: milliseconds to the first text and to the end.
async function timed(url, init, isText) {
  const t0 = performance.now();
  const res = await fetch(url, init);
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let first = null;
  let seen = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    seen += decoder.decode(value, { stream: true });
    if (first === null && isText(seen)) first = performance.now() - t0;
  }
  return { first: first ?? NaN, total: performance.now() - t0 };
}

const chat = (content) => ({
  method: 'POST',
  headers: { 'content-type': 'application/json', authorization: 'Bearer nimbus-quart' },
  body: JSON.stringify({ model: 'composer-2.5-fast', stream: true, messages: [{ role: 'user', content }] }),
});

// One run against a target: {bridgePort, token} straight to a bridge, or {baseURL} through a server.
function one(target, i) {
  if (target.baseURL)
    return timed(`${target.baseURL}/chat/completions`, chat(`bench ${i}`), (s) => s.includes('"content":"'));
  return timed(`http://127.0.0.1:${target.bridgePort}/sdk`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${target.token}` },
    body: JSON.stringify({ requestId: `run-${i}`, sessionKey: `agent-${i}`, model: 'composer-2.5-fast', prompt: `bench ${i}`, apiKey: 'k', streamEvents: true }),
  }, (s) => s.includes('"type":"text"'));
}

// `runs` runs by `concurrency` clients in a closed loop, numbered from `first`.
async function closedLoop(target, concurrency, runs, first) {
  const samples = [];
  let next = 0;
  await Promise.all(
    Array.from({ length: concurrency }, async () => {
      while (next < runs) {
        const i = first + next++;
        samples.push(await one(target, i));
      }
    }),
  );
  return samples;
}

if (!isMainThread) {
  parentPort.on('message', async ({ target, concurrency, runs, first }) =>
    parentPort.postMessage(await closedLoop(target, concurrency, runs, first)));
} else {
  await main();
}

async function main() {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const args = process.argv.slice(2);
  const serverPaths = args.filter((a) => !/^\d+$/.test(a));
  const runCount = Number(args.find((a) => /^\d+$/.test(a)) ?? 400);
  const rounds = Number(process.env.RELAYDEN_BENCH_ROUNDS ?? 3);
  const clientThreads = Math.max(1, Number(process.env.RELAYDEN_BENCH_CLIENT_THREADS ?? 4));
  const scenario = path.join(here, 'e2e-scenario.json');
  const bridgeScript = path.join(here, '..', 'scripts', 'cursor-sdk-local-agent-bridge.mjs');
  if (serverPaths.length === 0) {
    console.error('usage: node bench/e2e-overhead.mjs path/to/relayden-testserver [more servers...] [runs]');
    process.exit(2);
  }

  const children = [];
  function start(command, args, env, pattern) {
    const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
    children.push(child);
    return new Promise((resolve, reject) => {
      let seen = '';
      child.stdout.on('data', (d) => {
        seen += d;
        const m = pattern.exec(seen);
        if (m) resolve({ child, match: m });
      });
      child.once('exit', (code) => reject(new Error(`${command} exited with ${code}`)));
    });
  }
  const workers = clientThreads > 1 ? Array.from({ length: clientThreads }, () => new Worker(new URL(import.meta.url))) : [];
  process.on('exit', () => {
    children.forEach((c) => c.kill('SIGTERM'));
    workers.forEach((w) => w.terminate());
  });

  // Every client makes 40 runs at least, so that the start and the end of a
  // round, when fewer clients run, weigh little.
  const runsAt = (concurrency) => Math.max(runCount, 40 * concurrency);
  const threadsAt = (concurrency) => Math.max(1, Math.min(workers.length, concurrency));

  // The runs split over the client threads, each with its share of the clients.
  async function measure(target, concurrency) {
    const runs = runsAt(concurrency);
    const used = threadsAt(concurrency);
    const t0 = performance.now();
    let samples;
    if (used === 1) {
      samples = await closedLoop(target, concurrency, runs, 0);
    } else {
      const share = (total, k) => Math.floor(total / used) + (k < total % used ? 1 : 0);
      const parts = await Promise.all(
        workers.slice(0, used).map(
          (worker, k) =>
            new Promise((resolve, reject) => {
              worker.once('error', reject);
              worker.once('message', (samples) => {
                worker.off('error', reject);
                resolve(samples);
              });
              worker.postMessage({ target, concurrency: share(concurrency, k), runs: share(runs, k), first: k * runs });
            }),
        ),
      );
      samples = parts.flat();
    }
    const pick = (key, q) => {
      const sorted = samples.map((s) => s[key]).sort((a, b) => a - b);
      return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    };
    const perSecond = (samples.length * 1000) / (performance.now() - t0);
    return { p50first: pick('first', 0.5), p99first: pick('first', 0.99), p50total: pick('total', 0.5), p99total: pick('total', 0.99), perSecond };
  }

  const rss = (pid) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

  // A bridge of our own, for the direct runs.
  const token = crypto.randomBytes(24).toString('hex');
  // A random port may be taken: another try on another.
  let bridgePort;
  for (let attempt = 0; ; ++attempt) {
    bridgePort = 20000 + Math.floor(Math.random() * 20000);
    try {
      await start(process.execPath, [bridgeScript], {
        CURSOR_SDK_BRIDGE_PORT: String(bridgePort),
        CURSOR_SDK_BRIDGE_TOKEN: token,
        RELAYDEN_BRIDGE_SCENARIO: scenario,
        RELAYDEN_BRIDGE_DRIVER: 'scripted',
      }, /listening on/);
      break;
    } catch (error) {
      if (attempt === 4) throw error;
    }
  }
  const direct = { bridgePort, token };

  // Told apart by their build folder: build/bench-main/tests/relayden-testserver is build/bench-main.
  const serverName = (program) => {
    const parts = path.relative(process.cwd(), program).split(path.sep);
    return parts.length > 2 && parts.at(-2) === 'tests' ? parts.slice(0, -2).join('/') : path.basename(program);
  };
  const servers = [];
  for (const program of serverPaths) {
    // Both names of the key variable, so that a build from before the rename runs too.
    const { child, match } = await start(program, ['--port', '0', '--max-connections', '300'], {
      RELAYDEN_API_KEY: 'sk-bench-key',
      RELAYDEN_TESTSERVER_KEY: 'sk-bench-key',
      RELAYDEN_BRIDGE_SCENARIO: scenario,
      RELAYDEN_BRIDGE_DRIVER: 'scripted',
    }, /listening on (http:\/\/127\.0\.0\.1:\d+\/v1)/);
    servers.push({ name: serverName(program), child, target: { baseURL: match[1] } });
  }

  await measure(direct, 4);  // warm-up
  for (const s of servers) await measure(s.target, 4);
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const f = (x) => x.toFixed(2).padStart(7);
  for (const concurrency of [1, 50]) {
    const seen = { direct: [], relayed: servers.map(() => []) };
    for (let round = 0; round < rounds; ++round) {
      const d = await measure(direct, concurrency);
      seen.direct.push(d);
      for (const [k, s] of servers.entries()) {
        const r = await measure(s.target, concurrency);
        seen.relayed[k].push({ ...r, added: Object.fromEntries(['p50first', 'p99first', 'p50total', 'p99total'].map((key) => [key, r[key] - d[key]])) });
      }
    }
    const line = (name, samples, pick) =>
      console.log(`  ${name.padEnd(40)} ${['p50first', 'p99first'].map((key) => f(median(samples.map((x) => pick(x)[key])))).join(' /')}` +
        `      ${['p50total', 'p99total'].map((key) => f(median(samples.map((x) => pick(x)[key])))).join(' /')}` +
        `   ${median(samples.map((x) => x.perSecond)).toFixed(0).padStart(6)}/s`);
    const threads = threadsAt(concurrency);
    console.log(`concurrency ${concurrency}, ${runsAt(concurrency)} runs, clients on ${threads} thread${threads > 1 ? 's' : ''}, ` +
      `median of ${rounds} rounds (ms)   first text p50 / p99      total p50 / p99   requests`);
    line('bridge directly', seen.direct, (x) => x);
    for (const [k, s] of servers.entries()) {
      line(`through ${s.name}`, seen.relayed[k], (x) => x);
      line('  added', seen.relayed[k], (x) => x.added);
    }
  }

  // Resident memory with 200 streams held open by the agent, then after they end.
  for (const { child: server, target, name } of servers) {
    const before = rss(server.pid);
    let opened = 0;
    const held = Array.from({ length: 200 }, async (_, i) => {
      const res = await fetch(`${target.baseURL}/chat/completions`, chat(`bench:hold ${i}`));
      const reader = res.body.getReader();
      let counted = false;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (!counted && new TextDecoder().decode(value).includes('"content":"')) {
          counted = true;
          opened++;
        }
      }
    });
    while (opened < 200) await new Promise((r) => setTimeout(r, 10));
    const open = rss(server.pid);
    await Promise.all(held);
    await new Promise((r) => setTimeout(r, 500));
    console.log(`${name} RSS (MiB): idle ${before.toFixed(1)}, 200 streams open ${open.toFixed(1)}, after they ended ${rss(server.pid).toFixed(1)}`);
  }
  process.exit(0);
}
