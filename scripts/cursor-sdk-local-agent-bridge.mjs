// Relayden's bridge process. Listens on the loopback interface for
//   GET  /health  readiness; answers a challenge with an HMAC under the launch token
//   POST /sdk     one agent run: "102 Processing" once taken, then the answer, streamed
//                 back as newline-delimited JSON events
// and exits on SIGTERM. Runs under Node 18+ and Bun without dependencies.
//
// Drivers (RELAYDEN_BRIDGE_DRIVER):
//   sdk       carries each run to the agent service through its SDK package,
//             when that package is installed beside this script
//   scripted  replays the scenario file named by RELAYDEN_BRIDGE_SCENARIO
//             (the default when a scenario is named)
// With CURSOR_SDK_BRIDGE_PORT_FD=n, once listening the bridge writes its port and a line feed
// to descriptor n and closes it, or "taken" and a line feed when the port is in use (then
// exits); CURSOR_SDK_BRIDGE_PORT 0 then lets the kernel pick the port.
// RELAYDEN_BRIDGE_JOURNAL names a file that receives every run request as one
// JSON line, the API key replaced by a short hash. With CURSOR_SDK_BRIDGE_EXIT_WITH_STDIN=1
// the bridge exits when its standard input ends: the application holds the other
// end of that pipe, so the bridge does not outlive it.
//
// A scenario is {"rules": [{"when": {...}, "reply": {...}}, ...], "fallback": reply},
// read again for every run. The first rule whose conditions all hold answers:
//   promptIncludes, promptExcludes  lists of exact substrings of the prompt
//   promptMatches                   a regular expression; its groups fill
//                                   {{match.1}}, {{match.2}}... in every string of the reply
//   toolNames                       names that must be among the run's tools
//   noTools                         true: the run has no tools (false: it has some)
//   model, apiKey                   equal to the run's
//   turn                            the run's number within its session key (from 1)
//   attempt                         the retry attempt named in the prompt (1 without one)
//   maxUses                         the rule answers at most this many runs
// A reply is {"fail": {"status", "body"}} (a plain-text answer before streaming)
// or {"events": [step, ...], "autoDone": false?} with steps
//   {"text": s}  {"textChunks": {"text", "size", "delayMs"}}  {"toolCall": {"name", "arguments"}}
//   {"done": {"text"?, "toolCalls"?}}  {"error": {"message", "status"?, "code"?}}
//   {"raw": "verbatim line"}  {"stallMs": n}  {"busyMs": n}  {"close": true}  {"exit": code, "lingerMs"?: n}
// (busyMs holds the event loop, as parsing a large run's body does; stallMs leaves it free;
// lingerMs: the bridge stops listening and cuts its connections at once, and exits n ms later,
// as one slow on its way out does).
// A final "done" (the streamed text and tool calls) follows unless the events
// hold a done or an error, end the connection, or autoDone is false.

import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";

const SDK_PACKAGE = "@cursor/sdk";
const scriptDir = path.dirname(fileURLToPath(import.meta.url));
const CHALLENGE_HEADER = "x-relayden-bridge-challenge";
const PROOF_HEADER = "x-relayden-bridge-proof";

// ---------------------------------------------------------------------------
// Helpers shared by both drivers (exported for the bridge's own tests).

export function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function proofFor(token, challenge) {
  return crypto.createHmac("sha256", token).update(challenge).digest("hex");
}

function digest(text) {
  return crypto.createHash("sha256").update(String(text)).digest();
}

// Constant-time comparison of two texts of any length.
export function sameSecret(given, expected) {
  return crypto.timingSafeEqual(digest(given), digest(expected));
}

export function shortHash(text) {
  return "sha256:" + crypto.createHash("sha256").update(String(text)).digest("hex").slice(0, 12);
}

// The attempt number a retried run carries in its prompt; 1 otherwise.
export function retryAttempt(prompt) {
  const m = /TOOL CALL RETRY \(attempt (\d+) of \d+\):/.exec(String(prompt ?? ""));
  return m ? Number(m[1]) : 1;
}

export function journalRecord(request) {
  const copy = { ...request };
  if ("apiKey" in copy) copy.apiKey = shortHash(copy.apiKey ?? "");
  return JSON.stringify(copy);
}

// ---------------------------------------------------------------------------
// Scenario rules.

function toolNamesOf(request) {
  return Array.isArray(request.tools) ? request.tools.filter(isObject).map((t) => t.name) : [];
}

// The capture groups of promptMatches (empty array when the rule has none),
// or null when the rule does not apply to the run.
export function matchRule(rule, run) {
  const when = isObject(rule.when) ? rule.when : {};
  const prompt = typeof run.request.prompt === "string" ? run.request.prompt : "";
  const tools = toolNamesOf(run.request);
  for (const s of [].concat(when.promptIncludes ?? [])) if (!prompt.includes(s)) return null;
  for (const s of [].concat(when.promptExcludes ?? [])) if (prompt.includes(s)) return null;
  for (const name of [].concat(when.toolNames ?? [])) if (!tools.includes(name)) return null;
  if (when.noTools === true && tools.length > 0) return null;
  if (when.noTools === false && tools.length === 0) return null;
  if (when.model !== undefined && run.request.model !== when.model) return null;
  if (when.turn !== undefined && run.turn !== when.turn) return null;
  if (when.attempt !== undefined && run.attempt !== when.attempt) return null;
  if (when.apiKey !== undefined && run.request.apiKey !== when.apiKey) return null;
  let groups = [];
  if (when.promptMatches !== undefined) {
    const m = new RegExp(when.promptMatches).exec(prompt);
    if (!m) return null;
    groups = Array.from(m, (g) => g ?? "");
  }
  return groups;
}

// Replaces {{match.N}} in every string of a reply.
export function expandTemplates(value, groups) {
  if (typeof value === "string") {
    return value.replace(/\{\{match\.(\d+)\}\}/g, (_, n) => groups[Number(n)] ?? "");
  }
  if (Array.isArray(value)) return value.map((v) => expandTemplates(v, groups));
  if (isObject(value)) {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = expandTemplates(v, groups);
    return out;
  }
  return value;
}

// The reply for a run: the first rule that applies and still has uses left,
// else the fallback, else null. `uses` counts the uses of each rule.
export function selectReply(scenario, run, uses, scenarioKey = "") {
  const rules = Array.isArray(scenario.rules) ? scenario.rules : [];
  for (let i = 0; i < rules.length; i++) {
    const rule = rules[i];
    if (!isObject(rule)) continue;
    const groups = matchRule(rule, run);
    if (groups === null) continue;
    const when = isObject(rule.when) ? rule.when : {};
    const key = `${scenarioKey}\u0000${i}\u0000${JSON.stringify(rule)}`;
    const used = uses.get(key) ?? 0;
    if (typeof when.maxUses === "number" && used >= when.maxUses) continue;
    uses.set(key, used + 1);
    return expandTemplates(rule.reply ?? {}, groups);
  }
  return isObject(scenario.fallback) ? scenario.fallback : null;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, Math.max(0, Number(ms) || 0)));
}

function chunksOf(text, size) {
  const chars = Array.from(String(text ?? ""));
  const n = Math.max(1, Math.floor(Number(size) || 1));
  const out = [];
  for (let i = 0; i < chars.length; i += n) out.push(chars.slice(i, i + n).join(""));
  return out;
}

// ---------------------------------------------------------------------------
// Drivers. Each has a name and run(run), where run offers
//   fail(status, text)  answer before streaming with a plain-text body
//   send(event)         one event line
//   raw(line)           one verbatim line
//   drop()              cut the connection mid-body
//   exit(code, lingerMs)  end the bridge process (lingerMs later, no longer listening meanwhile)
//   end()               close the response
//   closed              true once the response is finished or the client left

export function scriptedDriver(scenarioPath) {
  const uses = new Map();
  return {
    name: "scripted",
    async run(run) {
      let scenario;
      try {
        scenario = JSON.parse(fs.readFileSync(scenarioPath, "utf8"));
      } catch (error) {
        return run.fail(500, `Scenario ${scenarioPath} cannot be read: ${error.message}`);
      }
      if (!isObject(scenario)) return run.fail(500, `Scenario ${scenarioPath} is not a JSON object.`);
      let reply;
      try {
        reply = selectReply(scenario, run, uses, scenarioPath);
      } catch (error) {
        return run.fail(500, `Scenario ${scenarioPath} has a bad rule: ${error.message}`);
      }
      if (!reply) return run.fail(500, "No scenario rule matches this run.");
      if (isObject(reply.fail)) {
        return run.fail(Number(reply.fail.status) || 500, String(reply.fail.body ?? ""));
      }
      await playEvents(run, Array.isArray(reply.events) ? reply.events : [], reply.autoDone !== false);
    },
  };
}

async function playEvents(run, events, autoDone) {
  let text = "";
  const toolCalls = [];
  let finished = false;
  const done = (spec) => {
    const output = {
      text: typeof spec.text === "string" ? spec.text : text,
      toolCalls: Array.isArray(spec.toolCalls) ? spec.toolCalls : toolCalls,
    };
    run.send({ type: "done", output });
  };
  for (const step of events) {
    if (run.closed) return;
    if (!isObject(step)) continue;
    if (typeof step.text === "string") {
      text += step.text;
      run.send({ type: "text", text: step.text });
    } else if (isObject(step.textChunks)) {
      const pieces = chunksOf(step.textChunks.text, step.textChunks.size);
      for (let i = 0; i < pieces.length; i++) {
        if (i > 0 && step.textChunks.delayMs) await sleep(step.textChunks.delayMs);
        if (run.closed) return;
        text += pieces[i];
        run.send({ type: "text", text: pieces[i] });
      }
    } else if (isObject(step.toolCall)) {
      const call = { name: step.toolCall.name, arguments: step.toolCall.arguments ?? {} };
      toolCalls.push(call);
      run.send({ type: "tool_call", toolCall: call });
    } else if ("done" in step) {
      done(isObject(step.done) ? step.done : {});
      finished = true;
    } else if ("error" in step) {
      run.send({ type: "error", error: isObject(step.error) ? step.error : { message: String(step.error) } });
      finished = true;
    } else if (typeof step.raw === "string") {
      run.raw(step.raw);
    } else if ("stallMs" in step) {
      await sleep(step.stallMs);
    } else if ("busyMs" in step) {
      const until = Date.now() + (Number(step.busyMs) || 0);
      while (Date.now() < until) {}
    } else if ("close" in step) {
      return run.drop();
    } else if ("exit" in step) {
      return run.exit(Number.isInteger(step.exit) ? step.exit : 1, Number(step.lingerMs) || 0);
    }
  }
  if (!finished && autoDone && !run.closed) done({});
  run.end();
}

// What the SDK is given for a run. The application leaves the incremental prompt out when it is
// the prompt itself.
export function sdkRunOptions(request, signal) {
  return {
    apiKey: request.apiKey,
    model: request.model,
    prompt: request.prompt,
    incrementalPrompt: typeof request.incrementalPrompt === "string" ? request.incrementalPrompt : request.prompt,
    sessionKey: request.sessionKey,
    workingDirectory: request.workingDirectory,
    tools: request.tools,
    signal,
  };
}

export function sdkDriver() {
  let loaded = null;
  const load = async () => {
    if (!loaded) {
      // Only a package installed beside the script counts: a runtime that
      // fetches missing packages on import (Bun) must not fetch this one.
      const manifest = path.join(scriptDir, "node_modules", ...SDK_PACKAGE.split("/"), "package.json");
      loaded = fs.existsSync(manifest)
        ? import(SDK_PACKAGE).then(
            (module) => ({ module }),
            (error) => ({ error }),
          )
        : Promise.resolve({ error: { code: "ERR_MODULE_NOT_FOUND" } });
    }
    return loaded;
  };
  return {
    name: "sdk",
    async run(run) {
      const { module, error } = await load();
      if (!module) {
        const missing = error?.code === "ERR_MODULE_NOT_FOUND" || /Cannot find (package|module)/.test(String(error?.message));
        return run.fail(
          503,
          missing
            ? `The Cursor SDK package (${SDK_PACKAGE}) is not installed beside the bridge script, so runs cannot reach the agent service.`
            : `The Cursor SDK package (${SDK_PACKAGE}) could not be loaded: ${error?.message ?? error}`,
        );
      }
      const runAgent = module.runAgent ?? module.default?.runAgent;
      if (typeof runAgent !== "function") {
        return run.fail(502, `The installed Cursor SDK package (${SDK_PACKAGE}) offers no runAgent function.`);
      }
      let events;
      try {
        events = await runAgent(sdkRunOptions(run.request, run.signal));
      } catch (e) {
        return run.fail(Number(e?.status) || 502, String(e?.message ?? e));
      }
      try {
        for await (const event of events) {
          if (run.closed) return;
          if (isObject(event)) run.send(event);
        }
      } catch (e) {
        run.send({ type: "error", error: { status: e?.status, code: e?.code, message: String(e?.message ?? e) } });
      }
      run.end();
    },
  };
}

export function chooseDriver(env) {
  const scenario = env.RELAYDEN_BRIDGE_SCENARIO;
  const name = env.RELAYDEN_BRIDGE_DRIVER || (scenario ? "scripted" : "sdk");
  if (name === "sdk") return sdkDriver();
  if (name === "scripted") {
    if (!scenario) throw new Error("the scripted driver needs RELAYDEN_BRIDGE_SCENARIO");
    return scriptedDriver(path.resolve(scenario));
  }
  throw new Error(`unknown RELAYDEN_BRIDGE_DRIVER ${JSON.stringify(name)} (use sdk or scripted)`);
}

// ---------------------------------------------------------------------------
// The HTTP side.

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on("data", (chunk) => parts.push(chunk));
    req.on("end", () => resolve(Buffer.concat(parts).toString("utf8")));
    req.on("error", reject);
  });
}

function plain(res, status, text) {
  if (res.headersSent) return;
  res.writeHead(status, { "content-type": "text/plain; charset=utf-8", connection: "close" });
  res.end(text);
}

// A session key as it is kept: up to 256 bytes itself, a longer one "sha256:" and its
// digest, so a key of any length costs the same (the application sends them so already).
export const MAX_SESSION_KEY_BYTES = 256;
export function boundedSessionKey(sessionKey) {
  const key = String(sessionKey);
  if (Buffer.byteLength(key, "utf8") <= MAX_SESSION_KEY_BYTES) return key;
  return "sha256:" + crypto.createHash("sha256").update(key, "utf8").digest("hex");
}

// Run numbers per session key, the most recently used kept.
export function sessionTurns(limit = 4096) {
  const turns = new Map();
  return {
    next(sessionKey) {
      const key = boundedSessionKey(sessionKey);
      const turn = (turns.get(key) ?? 0) + 1;
      turns.delete(key);
      turns.set(key, turn);
      while (turns.size > limit) turns.delete(turns.keys().next().value);
      return turn;
    },
    get size() {
      return turns.size;
    },
  };
}

// Connections that have not shown the launch token: anyone on the machine can
// open them, so only a few are kept (a new one pushes out the oldest) and none
// for long. Shown the token, a connection is kept alive between runs.
export const CONNECTION_LIMITS = { unproven: 64, unprovenMs: 5000, total: 1024, keepAliveMs: 10000 };

export function startBridge({ host, port, token, runTimeoutMs, driver, journalPath, portFd = null, limits = {} }) {
  const turns = sessionTurns();
  const limit = { ...CONNECTION_LIMITS, ...limits };
  const server = http.createServer((req, res) => {
    handle(req, res).catch((error) => {
      if (!res.headersSent) plain(res, 500, `Bridge failure: ${error?.message ?? error}`);
      else res.destroy();
    });
  });
  server.maxConnections = limit.total;
  server.keepAliveTimeout = limit.keepAliveMs;
  const unproven = new Map(); // socket -> timer, oldest first
  const forget = (socket) => {
    clearTimeout(unproven.get(socket));
    unproven.delete(socket);
  };
  server.on("connection", (socket) => {
    const timer = setTimeout(() => socket.destroy(), limit.unprovenMs);
    timer.unref?.();
    unproven.set(socket, timer);
    socket.on("close", () => forget(socket));
    while (unproven.size > limit.unproven) {
      const oldest = unproven.keys().next().value;
      forget(oldest);
      oldest.destroy();
    }
  });

  async function handle(req, res) {
    const url = (req.url ?? "").split("?")[0];
    if (url === "/health" && req.method === "GET") {
      const headers = { "content-type": "application/json", connection: "close" };
      const challenge = req.headers[CHALLENGE_HEADER];
      if (typeof challenge === "string" && /^[0-9A-Fa-f]{16,256}$/.test(challenge)) {
        headers[PROOF_HEADER] = proofFor(token, challenge);
      }
      res.writeHead(200, headers);
      res.end(JSON.stringify({ ok: true, driver: driver.name }));
      return;
    }
    if (url !== "/sdk" || req.method !== "POST") {
      req.resume();
      return plain(res, 404, "Not found.");
    }
    if (!sameSecret(req.headers.authorization ?? "", `Bearer ${token}`)) {
      req.resume();
      plain(res, 401, "Unauthorized.");
      // Closed after the answer has left, however the client behaves.
      const socket = req.socket;
      res.on("finish", () => {
        socket?.end();
        setTimeout(() => socket?.destroy(), 1000).unref?.();
      });
      return;
    }
    if (req.socket) forget(req.socket);
    let request;
    try {
      request = JSON.parse(await readBody(req));
    } catch {
      return plain(res, 400, "The run request is not valid JSON.");
    }
    if (!isObject(request)) return plain(res, 400, "The run request is not a JSON object.");
    if (journalPath) fs.appendFileSync(journalPath, journalRecord(request) + "\n", { mode: 0o600 });
    // The run is taken: "102 Processing" tells the application, which never sends a taken run again.
    res.writeProcessing?.();

    const sessionKey = typeof request.sessionKey === "string" ? request.sessionKey : "";
    await runOne(req, res, request, turns.next(sessionKey));
  }

  async function runOne(req, res, request, turn) {
    const abort = new AbortController();
    // Lines sent in one go leave as one piece of the body, which the reader
    // takes in one read: written when the current code has run, or at the end.
    let pending = "";
    const flush = () => {
      if (!pending) return;
      const lines = pending;
      pending = "";
      res.write(lines);
    };
    const run = {
      request,
      turn,
      attempt: retryAttempt(request.prompt),
      signal: abort.signal,
      closed: false,
      started: false,
      start() {
        if (this.started) return;
        this.started = true;
        res.writeHead(200, { "content-type": "application/x-ndjson", "cache-control": "no-store" });
      },
      fail(status, text) {
        if (this.closed) return;
        if (this.started) {
          this.send({ type: "error", error: { status, message: text } });
          return this.end();
        }
        this.closed = true;
        plain(res, status, text);
      },
      send(event) {
        this.raw(JSON.stringify(event));
      },
      raw(line) {
        if (this.closed) return;
        this.start();
        if (!pending) queueMicrotask(flush);
        pending += line + "\n";
      },
      drop() {
        if (this.closed) return;
        this.start();
        this.closed = true;
        flush();
        res.flushHeaders();
        // End the socket without the closing chunk: the client sees a body cut short.
        res.socket?.end();
      },
      exit(code, lingerMs = 0) {
        this.closed = true;
        if (lingerMs > 0) {
          flush();
          server.close();
          res.write("", () => server.closeAllConnections?.());
          setTimeout(() => process.exit(code), lingerMs);
          return;
        }
        if (!this.started) process.exit(code);
        // Let the lines already written leave first.
        flush();
        res.write("", () => process.exit(code));
        setTimeout(() => process.exit(code), 200);
      },
      end() {
        if (this.closed) return;
        this.start();
        this.closed = true;
        const lines = pending;
        pending = "";
        res.end(lines);
      },
    };
    res.on("close", () => {
      if (!run.closed) {
        run.closed = true;
        abort.abort();
      }
    });
    const timer = setTimeout(() => {
      if (run.closed) return;
      abort.abort();
      if (run.started) {
        run.send({ type: "error", error: { message: `Cursor SDK run timed out after ${runTimeoutMs} ms.` } });
        run.end();
      } else {
        run.fail(504, `Cursor SDK run timed out after ${runTimeoutMs} ms.`);
      }
    }, runTimeoutMs);
    timer.unref?.();
    try {
      await driver.run(run);
      run.end();
    } finally {
      clearTimeout(timer);
    }
  }

  server.on("error", (error) => {
    // Only a port in use is worth another try on the next one; anything else fails the start.
    if (portFd !== null && error?.code === "EADDRINUSE") {
      try {
        fs.writeSync(portFd, "taken\n");
      } catch {}
    }
    process.stderr.write(`cursor-sdk-bridge: cannot listen on ${host}:${port}: ${error.message}\n`);
    process.exit(3);
  });
  server.listen(port, host, () => {
    const actual = server.address().port;
    // Whoever launched us learns the port (the kernel's choice for port 0) through the descriptor.
    if (portFd !== null) {
      fs.writeSync(portFd, `${actual}\n`);
      fs.closeSync(portFd);
    }
    process.stdout.write(`cursor-sdk-bridge: ${driver.name} driver listening on ${host}:${actual}\n`);
  });
  return server;
}

function main() {
  const env = process.env;
  const fail = (message) => {
    process.stderr.write(`cursor-sdk-bridge: ${message}\n`);
    process.exit(2);
  };
  const host = env.CURSOR_SDK_BRIDGE_HOST || "127.0.0.1";
  const port = Number(env.CURSOR_SDK_BRIDGE_PORT);
  const token = env.CURSOR_SDK_BRIDGE_TOKEN ?? "";
  const runTimeoutMs = Number(env.CURSOR_SDK_BRIDGE_RUN_TIMEOUT_MS) || 120000;
  const portFd = env.CURSOR_SDK_BRIDGE_PORT_FD ? Number(env.CURSOR_SDK_BRIDGE_PORT_FD) : null;
  // The token stays out of reach of the code a driver loads.
  delete env.CURSOR_SDK_BRIDGE_TOKEN;
  if (portFd !== null && (!Number.isInteger(portFd) || portFd < 3)) fail("CURSOR_SDK_BRIDGE_PORT_FD is not a descriptor.");
  const lowest = portFd === null ? 1 : 0;
  if (env.CURSOR_SDK_BRIDGE_PORT === undefined || env.CURSOR_SDK_BRIDGE_PORT === "" || !Number.isInteger(port) ||
      port < lowest || port > 65535) {
    fail("CURSOR_SDK_BRIDGE_PORT is not a port number.");
  }
  if (token.length < 16) fail("CURSOR_SDK_BRIDGE_TOKEN is missing.");
  let driver;
  try {
    driver = chooseDriver(env);
  } catch (error) {
    fail(error.message);
  }
  const server = startBridge({
    host,
    port,
    token,
    runTimeoutMs,
    driver,
    journalPath: env.RELAYDEN_BRIDGE_JOURNAL || null,
    portFd,
  });
  const stop = () => {
    server.close();
    process.exit(0);
  };
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
  if (env.CURSOR_SDK_BRIDGE_EXIT_WITH_STDIN === "1") {
    process.stdin.on("end", stop);
    process.stdin.on("close", stop);
    process.stdin.on("error", stop);
    process.stdin.resume();
  }
}

function isMainModule() {
  if (typeof import.meta.main === "boolean") return import.meta.main;
  try {
    return fs.realpathSync(process.argv[1] ?? "") === fs.realpathSync(fileURLToPath(import.meta.url));
  } catch {
    return false;
  }
}

if (isMainModule()) main();
