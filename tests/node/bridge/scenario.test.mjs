// The scripted driver: rule conditions, templates, every reply step.

import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, beforeEach, describe, test } from "node:test";

import { expandTemplates, matchRule, retryAttempt, selectReply } from "../../../scripts/cursor-sdk-local-agent-bridge.mjs";
import { launchBridge, runRequest, tempDir, writeScenario } from "./helpers.mjs";

const run = (fields = {}, extra = {}) => ({ request: runRequest(fields), turn: 1, attempt: 1, ...extra });

describe("rule conditions", () => {
  const cases = [
    ["promptIncludes all hold", { promptIncludes: ["hello", "world"] }, run({ prompt: "hello big world" }), true],
    ["promptIncludes one missing", { promptIncludes: ["hello", "moon"] }, run({ prompt: "hello world" }), false],
    ["promptIncludes is case-sensitive", { promptIncludes: ["Hello"] }, run({ prompt: "hello" }), false],
    ["promptExcludes present", { promptExcludes: ["LOCAL TOOL RESULT:"] }, run({ prompt: "x LOCAL TOOL RESULT: y" }), false],
    ["promptExcludes absent", { promptExcludes: ["LOCAL TOOL RESULT:"] }, run({ prompt: "x" }), true],
    ["promptMatches", { promptMatches: "file (\\w+)" }, run({ prompt: "read file a" }), true],
    ["promptMatches fails", { promptMatches: "^file" }, run({ prompt: "read file a" }), false],
    ["toolNames all offered", { toolNames: ["read", "bash"] }, run({ tools: [{ name: "bash" }, { name: "read" }] }), true],
    ["toolNames one missing", { toolNames: ["read", "edit"] }, run({ tools: [{ name: "read" }] }), false],
    ["noTools with none", { noTools: true }, run({ tools: [] }), true],
    ["noTools with some", { noTools: true }, run({ tools: [{ name: "read" }] }), false],
    ["model equal", { model: "composer-2" }, run(), true],
    ["model differs", { model: "composer-1" }, run(), false],
    ["turn", { turn: 2 }, run({}, { turn: 2 }), true],
    ["turn differs", { turn: 2 }, run(), false],
    ["attempt", { attempt: 3 }, run({}, { attempt: 3 }), true],
    ["apiKey", { apiKey: "key-123" }, run(), true],
    ["apiKey differs", { apiKey: "other" }, run(), false],
    ["no conditions", {}, run(), true],
  ];
  for (const [name, when, r, expected] of cases) {
    test(name, () => assert.equal(matchRule({ when }, r) !== null, expected));
  }

  test("the retry attempt is read from the prompt", () => {
    assert.equal(retryAttempt("x"), 1);
    assert.equal(retryAttempt("x\n\nTOOL CALL RETRY (attempt 2 of 3):\nmore"), 2);
  });

  test("capture groups fill every string of the reply, tool-call arguments included", () => {
    const reply = { events: [{ text: "Reading {{match.1}}" }, { toolCall: { name: "read", arguments: { path: "/{{match.1}}/{{match.2}}", n: 1 } } }] };
    const groups = matchRule({ when: { promptMatches: "open (\\w+)/(\\w+)" } }, run({ prompt: "open src/main" }));
    assert.deepEqual(expandTemplates(reply, groups), {
      events: [{ text: "Reading src" }, { toolCall: { name: "read", arguments: { path: "/src/main", n: 1 } } }],
    });
  });

  test("maxUses passes a used-up rule over for the next one, then the fallback", () => {
    const scenario = {
      rules: [{ when: { maxUses: 1 }, reply: { events: [{ text: "first" }] } }],
      fallback: { events: [{ text: "later" }] },
    };
    const uses = new Map();
    assert.equal(selectReply(scenario, run(), uses).events[0].text, "first");
    assert.equal(selectReply(scenario, run(), uses).events[0].text, "later");
    assert.equal(selectReply({ rules: [] }, run(), uses), null);
  });
});

describe("scripted runs", () => {
  let bridge;
  let dir;
  let scenarioFile;
  const scenario = (s) => writeScenario(dir, s);

  before(async () => {
    dir = tempDir();
    scenarioFile = scenario({ rules: [] });
    bridge = await launchBridge({ RELAYDEN_BRIDGE_SCENARIO: scenarioFile });
  });
  after(async () => {
    await bridge.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  beforeEach(() => scenario({ rules: [] }));

  test("text, tool call and the added done", async () => {
    scenario({
      rules: [
        {
          when: { toolNames: ["read"] },
          reply: { events: [{ text: "Let me look." }, { toolCall: { name: "read", arguments: { path: "a.txt" } } }] },
        },
      ],
    });
    const { events } = await bridge.run(runRequest({ tools: [{ name: "read" }] }));
    assert.deepEqual(events, [
      { type: "text", text: "Let me look." },
      { type: "tool_call", toolCall: { name: "read", arguments: { path: "a.txt" } } },
      { type: "done", output: { text: "Let me look.", toolCalls: [{ name: "read", arguments: { path: "a.txt" } }] } },
    ]);
  });

  test("an explicit done replaces the added one", async () => {
    scenario({ fallback: { events: [{ text: "Hel" }, { done: { text: "Hello" } }] } });
    const { events } = await bridge.run(runRequest());
    assert.deepEqual(events.at(-1), { type: "done", output: { text: "Hello", toolCalls: [] } });
    assert.equal(events.filter((e) => e.type === "done").length, 1);
  });

  test("autoDone false ends without a done", async () => {
    scenario({ fallback: { events: [{ text: "only" }], autoDone: false } });
    const { events } = await bridge.run(runRequest());
    assert.deepEqual(events, [{ type: "text", text: "only" }]);
  });

  test("textChunks split by characters", async () => {
    scenario({ fallback: { events: [{ textChunks: { text: "héllo wörld", size: 4, delayMs: 1 } }] } });
    const { events } = await bridge.run(runRequest());
    assert.deepEqual(
      events.filter((e) => e.type === "text").map((e) => e.text),
      ["héll", "o wö", "rld"],
    );
  });

  test("an error step ends the run with an error event and no done", async () => {
    scenario({ fallback: { events: [{ text: "a" }, { error: { message: "quota exceeded", status: 429 } }] } });
    const { events } = await bridge.run(runRequest());
    assert.deepEqual(events.at(-1), { type: "error", error: { message: "quota exceeded", status: 429 } });
    assert.ok(!events.some((e) => e.type === "done"));
  });

  test("raw lines are written verbatim", async () => {
    scenario({ fallback: { events: [{ raw: "{not json" }], autoDone: false } });
    const res = await bridge.post(runRequest());
    assert.equal(await res.text(), "{not json\n");
  });

  test("a fail reply answers the status with a plain-text body", async () => {
    scenario({ fallback: { fail: { status: 502, body: "service down" } } });
    const res = await bridge.post(runRequest());
    assert.equal(res.status, 502);
    assert.equal(await res.text(), "service down");
  });

  test("no matching rule and no fallback fails before streaming", async () => {
    scenario({ rules: [{ when: { model: "none" }, reply: { events: [] } }] });
    const res = await bridge.post(runRequest());
    assert.equal(res.status, 500);
    assert.match(await res.text(), /No scenario rule/);
  });

  test("turns count the runs of one session key", async () => {
    scenario({
      rules: [
        { when: { turn: 1 }, reply: { events: [{ text: "turn one" }] } },
        { when: { turn: 2 }, reply: { events: [{ text: "turn two" }] } },
      ],
    });
    const first = await bridge.run(runRequest({ sessionKey: "turns-a" }));
    const second = await bridge.run(runRequest({ sessionKey: "turns-a" }));
    const other = await bridge.run(runRequest({ sessionKey: "turns-b" }));
    assert.deepEqual([first, second, other].map((r) => r.events[0].text), ["turn one", "turn two", "turn one"]);
  });

  test("the attempt condition reads the retry header of the prompt", async () => {
    scenario({
      rules: [{ when: { attempt: 2 }, reply: { events: [{ text: "second try" }] } }],
      fallback: { events: [{ text: "first try" }] },
    });
    const r = await bridge.run(runRequest({ prompt: "do it\n\nTOOL CALL RETRY (attempt 2 of 3):\n..." }));
    assert.equal(r.events[0].text, "second try");
  });

  test("the scenario is read again for each run", async () => {
    scenario({ fallback: { events: [{ text: "one" }] } });
    assert.equal((await bridge.run(runRequest())).events[0].text, "one");
    scenario({ fallback: { events: [{ text: "two" }] } });
    assert.equal((await bridge.run(runRequest())).events[0].text, "two");
  });

  test("close drops the connection mid-body", async () => {
    scenario({ fallback: { events: [{ text: "partial" }, { close: true }] } });
    const res = await bridge.post(runRequest());
    assert.equal(res.status, 200);
    await assert.rejects(res.text());
  });

  for (const step of [{ stallMs: 50 }, { busyMs: 50 }]) {
    test(`${Object.keys(step)[0]} delays the next event`, async () => {
      scenario({ fallback: { events: [{ text: "a" }, step, { text: "b" }] } });
      const { events } = await bridge.run(runRequest());
      assert.deepEqual(events.map((e) => e.text ?? e.output.text), ["a", "b", "ab"]);
    });
  }

  test("an unreadable scenario fails the run with a plain-text message", async () => {
    fs.writeFileSync(scenarioFile, "{ broken");
    const res = await bridge.post(runRequest());
    assert.equal(res.status, 500);
    assert.match(await res.text(), /cannot be read/);
  });
});

describe("exit step", () => {
  test("the bridge dies mid-run", async () => {
    const dir = tempDir();
    const file = writeScenario(dir, { fallback: { events: [{ exit: 7 }] } });
    const bridge = await launchBridge({ RELAYDEN_BRIDGE_SCENARIO: file });
    try {
      await assert.rejects(bridge.post(runRequest()));
      assert.equal((await bridge.exited).code, 7);
    } finally {
      await bridge.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
