// The official openai package against relayden-testserver with a scripted
// agent: the Responses API whole and streamed, a tool-call round trip with
// previous_response_id, retrieval, input-item paging, deletion, compaction and
// the input-token count.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import OpenAI from 'openai';
import { startServer, stopServer } from './support/server.mjs';

const serverPath = process.env.RELAYDEN_TESTSERVER;
const scriptPath = process.env.RELAYDEN_RESPONSES_SCRIPT;
const model = 'composer-2.5';

let server;
let baseURL;

before(async () => {
  assert.ok(serverPath && scriptPath, 'RELAYDEN_TESTSERVER and RELAYDEN_RESPONSES_SCRIPT must be set');
  ({ child: server, baseURL } = await startServer(serverPath, ['--port', '0', '--script', scriptPath],
    { env: { RELAYDEN_API_KEY: 'test-key' } }));
});

after(async () => {
  if (server) await stopServer(server);
});

// The placeholder key: the server runs the agent on its own saved key.
const openai = () => new OpenAI({ baseURL, apiKey: 'nimbus-quart', maxRetries: 0 });

const bash = {
  type: 'function',
  name: 'bash',
  description: 'Run a shell command',
  parameters: { type: 'object', properties: { command: { type: 'string' } }, required: ['command'] },
  strict: false,
};

// The object as sent, without the convenience text the package adds.
function plain(response) {
  const { output_text: _, ...rest } = response;
  return rest;
}

// Ids and clocks differ between two answers; everything else must not.
function withoutIdentity(response) {
  const copy = structuredClone(plain(response));
  for (const key of ['id', 'created_at', 'completed_at']) delete copy[key];
  for (const item of copy.output) delete item.id;
  return copy;
}

test('create: a whole answer', async () => {
  const response = await openai().responses.create({ model, input: 'say hello' });
  assert.match(response.id, /^resp_[0-9A-F]{32}$/);
  assert.equal(response.object, 'response');
  assert.equal(response.status, 'completed');
  assert.equal(response.output_text, 'Hello/there');
  assert.equal(response.output[0].id, 'msg_' + response.id.slice(5));
  assert.equal(response.usage.output_tokens, Math.ceil((11 + 2) / 4));
});

test('create: the streamed events reassemble into the whole object', async () => {
  const client = openai();
  const stream = await client.responses.create({ model, input: 'say hello', stream: true });
  const events = [];
  for await (const event of stream) events.push(event);
  const types = events.map((e) => e.type);
  assert.deepEqual(types, [
    'response.created', 'response.in_progress', 'response.output_item.added', 'response.content_part.added',
    'response.output_text.delta', 'response.output_text.delta', 'response.output_text.done',
    'response.content_part.done', 'response.output_item.done', 'response.completed',
  ]);
  const completed = events.at(-1).response;
  const doneItems = [];
  for (const e of events) if (e.type === 'response.output_item.done') doneItems[e.output_index] = e.item;
  assert.deepEqual(doneItems, completed.output);
  const text = events.filter((e) => e.type === 'response.output_text.delta').map((e) => e.delta).join('');
  assert.equal(text, 'Hello/there');

  // The stream's completed object is the stored one, and equals a whole answer to the same request.
  assert.deepEqual(plain(await client.responses.retrieve(completed.id)), plain(completed));
  const whole = await client.responses.create({ model, input: 'say hello' });
  assert.deepEqual(withoutIdentity(completed), withoutIdentity(whole));

  // The package's own stream helper accepts the event sequence.
  const helper = client.responses.stream({ model, input: 'say hello' });
  const final = await helper.finalResponse();
  assert.equal(final.output_text, 'Hello/there');
});

test('a tool call round trip with previous_response_id', async () => {
  const client = openai();
  const first = await client.responses.create({ model, input: 'list the files in /tmp/work', tools: [bash] });
  assert.equal(first.output.length, 1);
  const call = first.output[0];
  assert.equal(call.type, 'function_call');
  assert.equal(call.name, 'bash');
  assert.deepEqual(JSON.parse(call.arguments).command, 'ls');
  assert.match(call.call_id, /^call_[0-9A-F]{18}_shell_0$/);

  const second = await client.responses.create({
    model,
    tools: [bash],
    previous_response_id: first.id,
    input: [{ type: 'function_call_output', call_id: call.call_id, output: 'a.txt\nb.md' }],
  });
  assert.equal(second.previous_response_id, first.id);
  assert.equal(second.output_text, 'There are two files.');
  const items = await client.responses.inputItems.list(second.id);
  assert.deepEqual(items.data.map((i) => i.type), ['function_call_output']);

  // Streamed, the call arrives as a function-call item.
  const stream = await client.responses.create({ model, input: 'list the files in /tmp/work', tools: [bash], stream: true });
  const done = [];
  for await (const event of stream) if (event.type === 'response.output_item.done') done.push(event.item);
  assert.equal(done.length, 1);
  assert.equal(done[0].type, 'function_call');
  assert.equal(done[0].arguments, call.arguments);
});

test('the stream helper accepts text followed by a call', async () => {
  // No local-tool marker in this prompt, so the text is sent as it comes.
  const final = await openai().responses.stream({ model, input: 'say sure and list', tools: [bash] }).finalResponse();
  assert.deepEqual(final.output.map((o) => o.type), ['function_call']);
  assert.equal(final.output[0].name, 'bash');
});

test('retrieve, page input items, delete', async () => {
  const client = openai();
  const input = Array.from({ length: 5 }, (_, i) => ({ role: 'user', content: `message ${i}` }));
  const response = await client.responses.create({ model, input });
  assert.deepEqual(await client.responses.retrieve(response.id), response);

  const seen = [];
  for await (const item of client.responses.inputItems.list(response.id, { limit: 2, order: 'asc' })) seen.push(item.id);
  assert.deepEqual(seen, ['item_0', 'item_1', 'item_2', 'item_3', 'item_4']);
  const first = await client.responses.inputItems.list(response.id, { limit: 2, order: 'desc' });
  assert.deepEqual(first.data.map((i) => i.id), ['item_4', 'item_3']);
  assert.equal(first.has_more, true);

  await assert.rejects(client.responses.cancel(response.id), (e) => e.status === 400);
  await client.responses.delete(response.id);
  await assert.rejects(client.responses.retrieve(response.id), OpenAI.NotFoundError);
  await assert.rejects(client.responses.delete(response.id), OpenAI.NotFoundError);
});

test('store false: not retrievable, still continued', async () => {
  const client = openai();
  const response = await client.responses.create({ model, input: 'say hello', store: false });
  assert.equal(response.store, false);
  await assert.rejects(client.responses.retrieve(response.id), OpenAI.NotFoundError);
  await assert.rejects(client.responses.inputItems.list(response.id), OpenAI.NotFoundError);
  const next = await client.responses.create({ model, input: 'again', previous_response_id: response.id });
  assert.equal(next.previous_response_id, response.id);
  await assert.rejects(
    client.responses.create({ model, input: 'x', previous_response_id: 'resp_unknown' }),
    OpenAI.NotFoundError,
  );
});

test('input-token count and compaction', async () => {
  const client = openai();
  const count = await client.responses.inputTokens.count({ model, input: 'hello there' });
  assert.equal(count.object, 'response.input_tokens');
  assert.ok(Number.isInteger(count.input_tokens) && count.input_tokens > 100);

  const compacted = await client.responses.compact({ model, input: [{ role: 'user', content: 'hello' }] });
  assert.equal(compacted.object, 'response.compaction');
  assert.equal(compacted.output.at(-1).type, 'compaction');
  assert.equal(compacted.output.at(-1).encrypted_content, 'The user said hello.');
});
