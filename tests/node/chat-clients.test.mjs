// Real OpenAI clients against relayden-testserver with a scripted agent:
// whole and streamed answers, tool-call round trips, usage and errors.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import OpenAI from 'openai';
import { createOpenAICompatible } from '@ai-sdk/openai-compatible';
import { generateText, streamText, jsonSchema, tool, stepCountIs } from 'ai';
import { startServer, stopServer } from './support/server.mjs';

const serverPath = process.env.RELAYDEN_TESTSERVER;
const scriptPath = process.env.RELAYDEN_CHAT_SCRIPT;
const model = 'composer-2.5';

const servers = [];
let baseURL;

// Starts a test server with the given saved key (none when undefined); resolves to its base URL.
async function startWithKey(key) {
  const { child, baseURL } = await startServer(serverPath, ['--port', '0', '--script', scriptPath],
    { env: { RELAYDEN_API_KEY: key } });
  servers.push(child);
  return baseURL;
}

before(async () => {
  assert.ok(serverPath && scriptPath, 'RELAYDEN_TESTSERVER and RELAYDEN_CHAT_SCRIPT must be set');
  baseURL = await startWithKey('test-key');
});

after(async () => {
  for (const child of servers) await stopServer(child);
});

// The placeholder key: the server runs the agent on its own saved key.
const openai = () => new OpenAI({ baseURL, apiKey: 'nimbus-quart', maxRetries: 0 });
const compatible = () => createOpenAICompatible({ name: 'relayden', baseURL, apiKey: 'nimbus-quart', includeUsage: true });

const bashTool = {
  type: 'function',
  function: {
    name: 'bash',
    description: 'Run a shell command',
    parameters: { type: 'object', properties: { command: { type: 'string' } }, required: ['command'] },
  },
};

test('openai: a plain answer', async () => {
  const answer = await openai().chat.completions.create({ model, messages: [{ role: 'user', content: 'say hello' }] });
  assert.match(answer.id, /^chatcmpl_[0-9A-F]{32}$/);
  assert.equal(answer.object, 'chat.completion');
  assert.equal(answer.choices[0].message.content, 'Hello there!');
  assert.equal(answer.choices[0].finish_reason, 'stop');
  assert.deepEqual(answer.choices[0].message.tool_calls, []);
  // 12 characters + "[]" = 14 characters: 4 tokens.
  assert.equal(answer.usage.completion_tokens, 4);
  assert.equal(answer.usage.total_tokens, answer.usage.prompt_tokens + 4);
});

test('openai: a streamed answer reassembles to the whole one, usage chunk last', async () => {
  const client = openai();
  const messages = [{ role: 'user', content: 'say hello' }];
  const whole = await client.chat.completions.create({ model, messages });
  const stream = await client.chat.completions.create({ model, messages, stream: true, stream_options: { include_usage: true } });
  let content = '';
  let finish = null;
  const chunks = [];
  for await (const chunk of stream) {
    chunks.push(chunk);
    for (const choice of chunk.choices) {
      content += choice.delta.content ?? '';
      finish = choice.finish_reason ?? finish;
    }
  }
  assert.equal(content, whole.choices[0].message.content);
  assert.equal(finish, whole.choices[0].finish_reason);
  assert.equal(chunks[0].choices[0].delta.role, 'assistant');
  const last = chunks.at(-1);
  assert.deepEqual(last.choices, []);
  assert.deepEqual(last.usage, whole.usage);
  assert.ok(new Set(chunks.map((c) => c.id)).size === 1);
  assert.notEqual(chunks[0].id, whole.id);
  assert.match(chunks[0].id, /^chatcmpl_[0-9A-F]{32}$/);
});

test('openai: no usage chunk unless asked for', async () => {
  const stream = await openai().chat.completions.create({ model, messages: [{ role: 'user', content: 'say hello' }], stream: true });
  for await (const chunk of stream) assert.equal(chunk.usage ?? null, null);
});

test('openai: a tool call round trip, whole answers', async () => {
  const client = openai();
  const messages = [{ role: 'user', content: 'list the files in the current folder' }];
  const first = await client.chat.completions.create({ model, messages, tools: [bashTool] });
  const choice = first.choices[0];
  assert.equal(choice.finish_reason, 'tool_calls');
  assert.equal(choice.message.content, null);
  assert.equal(choice.message.tool_calls.length, 1);
  const call = choice.message.tool_calls[0];
  assert.equal(call.function.name, 'bash');
  assert.deepEqual(JSON.parse(call.function.arguments), { command: 'ls' });
  assert.match(call.id, /^call_[A-Za-z0-9]{18}_shell_0$/);
  messages.push(choice.message, { role: 'tool', tool_call_id: call.id, content: 'FILES: a.txt b.txt' });
  const second = await client.chat.completions.create({ model, messages, tools: [bashTool] });
  assert.equal(second.choices[0].finish_reason, 'stop');
  assert.equal(second.choices[0].message.content, 'There are two files: a.txt and b.txt.');
});

test('openai: a tool call round trip, streamed through the stream helper', async () => {
  const client = openai();
  const messages = [{ role: 'user', content: 'list the files in the current folder' }];
  const first = await client.chat.completions.stream({ model, messages, tools: [bashTool] }).finalChatCompletion();
  const message = first.choices[0].message;
  assert.equal(first.choices[0].finish_reason, 'tool_calls');
  assert.equal(message.tool_calls.length, 1);
  assert.equal(message.tool_calls[0].function.name, 'bash');
  assert.deepEqual(JSON.parse(message.tool_calls[0].function.arguments), { command: 'ls' });
  messages.push({ role: 'assistant', content: null, tool_calls: message.tool_calls },
    { role: 'tool', tool_call_id: message.tool_calls[0].id, content: 'FILES: a.txt b.txt' });
  const second = await client.chat.completions.stream({ model, messages, tools: [bashTool] }).finalChatCompletion();
  assert.equal(second.choices[0].message.content, 'There are two files: a.txt and b.txt.');
  assert.equal(second.choices[0].finish_reason, 'stop');
});

test('openai: an agent error mid-stream reaches the client as an error', async () => {
  const stream = await openai().chat.completions.create({ model, messages: [{ role: 'user', content: 'fail midway' }], stream: true });
  let content = '';
  await assert.rejects(async () => {
    for await (const chunk of stream) content += chunk.choices[0]?.delta?.content ?? '';
  }, (error) => error instanceof OpenAI.APIError && /failed midway/.test(error.message));
  assert.equal(content, 'partial ');
});

test('openai: legacy completions, whole and streamed', async () => {
  const client = openai();
  const whole = await client.completions.create({ model, prompt: 'once upon a time' });
  assert.match(whole.id, /^cmpl_[0-9A-F]{32}$/);
  assert.equal(whole.object, 'text_completion');
  assert.equal(whole.choices[0].text, ' there was a server.');
  assert.equal(whole.choices[0].finish_reason, 'stop');
  const stream = await client.completions.create({ model, prompt: 'once upon a time', stream: true });
  let text = '';
  let finish = null;
  for await (const chunk of stream) {
    text += chunk.choices[0].text;
    finish = chunk.choices[0].finish_reason ?? finish;
  }
  assert.equal(text, whole.choices[0].text);
  assert.equal(finish, 'stop');
});

test('a bad body answers 400 before any key is looked at, a missing key 401 before the agent', async () => {
  const keyless = await startWithKey();
  const post = async (path, headers, body) => {
    const response = await fetch(`${keyless}${path}`, { method: 'POST', headers: { 'content-type': 'application/json', ...headers }, body });
    return { status: response.status, body: await response.json() };
  };
  for (const path of ['/chat/completions', '/completions']) {
    const array = await post(path, {}, '[]');
    assert.equal(array.status, 400, path);
    assert.equal(array.body.error.type, 'relayden_error');
    assert.equal((await post(path, {}, '')).status, 400, path);
  }
  const chat = JSON.stringify({ model, messages: [{ role: 'user', content: 'say hello' }] });
  const missing = await post('/chat/completions', { authorization: 'Bearer nimbus-quart' }, chat);
  assert.equal(missing.status, 401);
  assert.equal(missing.body.error.code, 'unauthorized');
  // A key of the client's own runs the agent.
  const own = await post('/chat/completions', { authorization: 'Bearer sk-own-key' }, chat);
  assert.equal(own.status, 200);
  assert.equal(own.body.choices[0].message.content, 'Hello there!');
});

test('ai-sdk: generateText and streamText agree, usage included', async () => {
  const provider = compatible();
  const whole = await generateText({ model: provider.chatModel(model), prompt: 'say hello' });
  assert.equal(whole.text, 'Hello there!');
  assert.equal(whole.finishReason, 'stop');
  const streamed = streamText({ model: provider.chatModel(model), prompt: 'say hello' });
  let text = '';
  for await (const delta of streamed.textStream) text += delta;
  assert.equal(text, whole.text);
  assert.equal(await streamed.finishReason, 'stop');
  const usage = await streamed.usage;
  assert.equal(usage.inputTokens, whole.usage.inputTokens);
  assert.equal(usage.outputTokens, whole.usage.outputTokens);
  assert.equal(usage.outputTokens, 4);
});

const listTools = (seen) => ({
  bash: tool({
    description: 'Run a shell command',
    inputSchema: jsonSchema({ type: 'object', properties: { command: { type: 'string' } }, required: ['command'] }),
    execute: async ({ command }) => { seen.push(command); return 'FILES: a.txt b.txt'; },
  }),
});

test('ai-sdk: a tool call round trip with generateText', async () => {
  const seen = [];
  const result = await generateText({
    model: compatible().chatModel(model),
    prompt: 'list the files in the current folder',
    tools: listTools(seen),
    stopWhen: stepCountIs(3),
  });
  assert.deepEqual(seen, ['ls']);
  assert.equal(result.text, 'There are two files: a.txt and b.txt.');
  assert.equal(result.steps[0].finishReason, 'tool-calls');
});

test('ai-sdk: a tool call round trip with streamText', async () => {
  const seen = [];
  const result = streamText({
    model: compatible().chatModel(model),
    prompt: 'list the files in the current folder',
    tools: listTools(seen),
    stopWhen: stepCountIs(3),
  });
  assert.equal(await result.text, 'There are two files: a.txt and b.txt.');
  assert.deepEqual(seen, ['ls']);
});

test('ai-sdk: legacy completion model', async () => {
  const result = await generateText({ model: compatible().completionModel(model), prompt: 'once upon a time' });
  assert.equal(result.text, ' there was a server.');
});
