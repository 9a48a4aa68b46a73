// The whole chain: real OpenAI clients (openai, ai + @ai-sdk/openai-compatible)
// against relayden-testserver, which runs the real bridge program with the
// scripted driver (tests/fixtures/e2e/scenario.json).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import OpenAI from 'openai';
import { createOpenAICompatible } from '@ai-sdk/openai-compatible';
import { generateText, streamText } from 'ai';
import { startServer, stopServer } from './support/server.mjs';

const serverPath = process.env.RELAYDEN_TESTSERVER;
const scenario = process.env.RELAYDEN_E2E_SCENARIO;
const model = 'composer-2.5-fast';

let child;
let baseURL;
let dir;

before(async () => {
  assert.ok(serverPath && scenario, 'RELAYDEN_TESTSERVER and RELAYDEN_E2E_SCENARIO must be set');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'relayden-e2e-'));
  ({ child, baseURL } = await startServer(serverPath, ['--port', '0'], {
    env: {
      RELAYDEN_API_KEY: 'sk-e2e-inline-key',
      RELAYDEN_BRIDGE_SCENARIO: scenario,
      RELAYDEN_BRIDGE_DRIVER: 'scripted',
      RELAYDEN_BRIDGE_JOURNAL: path.join(dir, 'journal.jsonl'),
    },
  }));
});

after(async () => {
  await stopServer(child);
  fs.rmSync(dir, { recursive: true, force: true });
});

const openai = () => new OpenAI({ baseURL, apiKey: 'nimbus-quart', maxRetries: 0 });
const compatible = () => createOpenAICompatible({ name: 'relayden', baseURL, apiKey: 'nimbus-quart' });

const bashTool = {
  type: 'function',
  function: {
    name: 'bash',
    description: 'Run a shell command',
    parameters: { type: 'object', properties: { command: { type: 'string' } }, required: ['command'] },
  },
};

async function streamedChat(messages, extra = {}) {
  const stream = await openai().chat.completions.create({ model, messages, stream: true, ...extra });
  let content = '';
  const calls = [];
  let finish = null;
  for await (const chunk of stream) {
    const choice = chunk.choices[0];
    if (!choice) continue;
    content += choice.delta?.content ?? '';
    for (const c of choice.delta?.tool_calls ?? []) {
      if (c.id) calls[c.index] = { id: c.id, name: c.function?.name ?? '', arguments: '' };
      calls[c.index].arguments += c.function?.arguments ?? '';
    }
    finish = choice.finish_reason ?? finish;
  }
  return { content, calls, finish };
}

test('chat completions: plain and streamed text', async () => {
  const messages = [{ role: 'user', content: 'e2e:plain' }];
  const whole = await openai().chat.completions.create({ model, messages });
  assert.equal(whole.choices[0].message.content, 'Plain answer from the bridge.');
  assert.equal(whole.choices[0].finish_reason, 'stop');
  const streamed = await streamedChat(messages);
  assert.equal(streamed.content, 'Plain answer from the bridge.');
  assert.equal(streamed.finish, 'stop');
});

test('legacy completions: plain and streamed text', async () => {
  const whole = await openai().completions.create({ model, prompt: 'e2e:plain' });
  assert.equal(whole.choices[0].text, 'Plain answer from the bridge.');
  const stream = await openai().completions.create({ model, prompt: 'e2e:plain', stream: true });
  let text = '';
  for await (const chunk of stream) text += chunk.choices[0]?.text ?? '';
  assert.equal(text, 'Plain answer from the bridge.');
});

test('responses: plain and streamed text', async () => {
  const whole = await openai().responses.create({ model, input: 'e2e:plain' });
  assert.equal(whole.output_text, 'Plain answer from the bridge.');
  const stream = await openai().responses.create({ model, input: 'e2e:plain', stream: true });
  let text = '';
  let completed = false;
  for await (const event of stream) {
    if (event.type === 'response.output_text.delta') text += event.delta;
    if (event.type === 'response.completed') completed = true;
  }
  assert.equal(text, 'Plain answer from the bridge.');
  assert.ok(completed);
});

test('ai sdk: generateText and streamText', async () => {
  const provider = compatible();
  const { text } = await generateText({ model: provider.chatModel(model), prompt: 'e2e:plain' });
  assert.equal(text, 'Plain answer from the bridge.');
  const result = streamText({ model: provider.chatModel(model), prompt: 'e2e:plain' });
  let streamed = '';
  for await (const piece of result.textStream) streamed += piece;
  assert.equal(streamed, 'Plain answer from the bridge.');
});

test('a tool round trip: the client runs the shell command and gets an answer quoting its output', async () => {
  const messages = [{ role: 'user', content: 'e2e:tool run the calculation' }];
  const first = await streamedChat(messages, { tools: [bashTool] });
  assert.equal(first.finish, 'tool_calls');
  assert.equal(first.calls.length, 1);
  assert.equal(first.calls[0].name, 'bash');
  const { command } = JSON.parse(first.calls[0].arguments);
  const output = execFileSync('/bin/sh', ['-c', command], { encoding: 'utf8' });
  assert.equal(output.trim(), 'out:42');
  messages.push({
    role: 'assistant',
    content: null,
    tool_calls: [{ id: first.calls[0].id, type: 'function', function: { name: 'bash', arguments: first.calls[0].arguments } }],
  });
  messages.push({ role: 'tool', tool_call_id: first.calls[0].id, content: output });
  const second = await streamedChat(messages, { tools: [bashTool] });
  assert.equal(second.content, 'The command printed 42.');
  assert.equal(second.finish, 'stop');
});

test('an unmappable call is retried and only the mappable one reaches the client', async () => {
  const result = await streamedChat([{ role: 'user', content: 'e2e:retry' }], { tools: [bashTool], tool_choice: 'required' });
  assert.equal(result.calls.length, 1);
  assert.equal(result.calls[0].name, 'bash');
  assert.equal(JSON.parse(result.calls[0].arguments).command, 'echo retried');
  const runs = fs.readFileSync(path.join(dir, 'journal.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  const retried = runs.filter((r) => r.prompt.includes('e2e:retry'));
  assert.equal(retried.length, 2);
  assert.ok(retried[1].prompt.includes('TOOL CALL RETRY (attempt 2 of 3):'));
});

test('an agent error mid-stream reaches the client as an error', async () => {
  await assert.rejects(streamedChat([{ role: 'user', content: 'e2e:error' }]), (e) => e instanceof OpenAI.APIError && /quota exceeded/.test(e.message));
});

test('a bridge that dies mid-run fails that request; the next one relaunches it', async () => {
  await assert.rejects(streamedChat([{ role: 'user', content: 'e2e:die' }]), (e) => e instanceof OpenAI.APIError);
  const after = await streamedChat([{ role: 'user', content: 'e2e:plain' }]);
  assert.equal(after.content, 'Plain answer from the bridge.');
});

test('a bridge that stops listening long before its process ends is replaced for the next request', async () => {
  // Its process lingers a minute: the next request neither waits for it nor goes back to its port.
  await assert.rejects(streamedChat([{ role: 'user', content: 'e2e:linger' }]), (e) => e instanceof OpenAI.APIError);
  const after = await streamedChat([{ role: 'user', content: 'e2e:plain' }]);
  assert.equal(after.content, 'Plain answer from the bridge.');
});
