// A stand-in for the agent service's streaming endpoint, for the transport's
// tests: HTTP/2 over TLS on 127.0.0.1 with a throwaway CA made at start, plus
// an HTTPS server that only speaks HTTP/1.1. The URL path names the scenario.
//
// stdout carries one JSON line per event: "ready" (ports, CA file), then a
// "request" line per finished request stream (scenario, session, headers,
// body in base64, whether the client ended its upload, whether the stream was
// cut off before the peer had finished its answer).

import http2 from 'node:http2';
import https from 'node:https';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'relayden-h2-peer-'));
const file = (name) => path.join(dir, name);

function makeCertificates() {
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl('req', '-x509', ...ec, '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '1',
    '-subj', '/CN=Relayden transport test CA', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl('req', ...ec, '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', '/CN=127.0.0.1');
  fs.writeFileSync(file('server.ext'), 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
  openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
    '-CAcreateserial', '-out', file('server.pem'), '-days', '1', '-extfile', file('server.ext'));
  return { key: fs.readFileSync(file('server.key')), cert: fs.readFileSync(file('server.pem')) };
}

// Protocol-buffer and Connect envelope encoding, just enough for the frames below.
function varint(value) {
  const bytes = [];
  let v = BigInt(value);
  while (v >= 0x80n) { bytes.push(Number((v & 0x7fn) | 0x80n)); v >>= 7n; }
  bytes.push(Number(v));
  return Buffer.from(bytes);
}
const field = (number, payload) => {
  const body = typeof payload === 'string' ? Buffer.from(payload) : payload;
  return Buffer.concat([varint(number * 8 + 2), varint(body.length), body]);
};
const varintField = (number, value) => Buffer.concat([varint(number * 8), varint(value)]);
function envelope(payload, flags = 0) {
  const head = Buffer.alloc(5);
  head[0] = flags;
  head.writeUInt32BE(payload.length, 1);
  return Buffer.concat([head, payload]);
}
const textFrame = (text) => envelope(field(1, field(1, field(1, text))));
const endFrame = () => envelope(field(1, varintField(14, 1)));
const shellCallFrame = (command) => envelope(field(1, field(2, field(2, field(1, field(1, field(1, command)))))));
// The service's error in the Connect stream's last envelope.
const endOfStreamFrame = () =>
  envelope(Buffer.from(JSON.stringify({ error: { code: 'resource_exhausted', message: 'quota used up' } })), 2);
const contextRequestFrame = (id, execID) =>
  envelope(field(2, Buffer.concat([varintField(1, id), field(15, execID), field(10, Buffer.alloc(0))])));

const connectHead = { ':status': 200, 'content-type': 'application/connect+proto' };
const write = (stream, bytes) => new Promise((resolve) => stream.write(bytes, resolve));
const uploadEnded = (stream) => new Promise((resolve) => {
  if (stream.readableEnded) resolve(); else stream.once('end', resolve);
});

const waitingPairs = [];

const scenarios = {
  // The context request answered on the upload, which then ends; the run goes on.
  async context(stream) {
    stream.respond(connectHead);
    await write(stream, contextRequestFrame(7, 'exec-1'));
    await uploadEnded(stream);
    await write(stream, Buffer.concat([textFrame('after the reply'), endFrame()]));
  },
  async 'second-context'(stream) {
    stream.respond(connectHead);
    await write(stream, contextRequestFrame(1, 'first'));
    await uploadEnded(stream);
    await write(stream, contextRequestFrame(2, 'second'));
    await write(stream, endFrame());
  },
  // Every byte its own DATA frame.
  async 'one-byte'(stream) {
    stream.respond(connectHead);
    const bytes = Buffer.concat([textFrame('one'), textFrame('two'), envelope(Buffer.alloc(0), 1), endFrame()]);
    for (const byte of bytes) await write(stream, Buffer.from([byte]));
  },
  // A tool call and a further frame in one write; the stream then stays open.
  async 'tool-call'(stream) {
    stream.respond(connectHead);
    await write(stream, textFrame('before'));
    await write(stream, Buffer.concat([shellCallFrame('ls -la'), textFrame('after')]));
  },
  async 'end-marker'(stream) {
    stream.respond(connectHead);
    await write(stream, textFrame('last words'));
    await write(stream, endFrame());
  },
  // The Connect stream ends before any context request, our upload still open,
  // and the HTTP/2 stream then ends, is reset without error (as Go servers do
  // with a request body left unread), or stays open until our upload ends.
  async 'end-of-stream'(stream) {
    stream.respond(connectHead);
    await write(stream, endOfStreamFrame());
    stream.end();
  },
  async 'end-of-stream-reset'(stream) {
    stream.respond(connectHead);
    await write(stream, endOfStreamFrame());
    await new Promise((resolve) => stream.end(resolve));
    stream.close(http2.constants.NGHTTP2_NO_ERROR);
  },
  async 'end-of-stream-open'(stream) {
    stream.respond(connectHead);
    await write(stream, endOfStreamFrame());
    await uploadEnded(stream);
    stream.end();
  },
  async json(stream) {
    stream.respond({ ':status': 200, 'content-type': 'application/json' });
    stream.end('{"ok":true}');
  },
  async 'status-401'(stream) {
    stream.respond({ ':status': 401, 'content-type': 'text/plain' });
    stream.end('who are you');
  },
  async 'status-500'(stream) {
    stream.respond({ ':status': 500, 'content-type': 'text/plain; charset=utf-8' });
    stream.end('upstream broke: \u00fcber');
  },
  async 'status-502'(stream) {
    stream.respond({ ':status': 502 });
    stream.end(Buffer.from([0xff, 0xfe, 0x41]));
  },
  async 'status-503'(stream) {
    stream.respond({ ':status': 503 });
    stream.end();
  },
  // Held until a second request of the pair arrives, so both are in flight at once.
  async pair(stream) {
    stream.respond(connectHead);
    await new Promise((resolve) => {
      waitingPairs.push(resolve);
      if (waitingPairs.length === 2) waitingPairs.splice(0).forEach((go) => go());
    });
    await write(stream, Buffer.concat([textFrame('paired'), endFrame()]));
  },
  // More than a small response limit allows.
  async large(stream) {
    stream.respond(connectHead);
    await write(stream, textFrame('x'.repeat(5000)));
  },
  // An envelope that declares 4 GB.
  async 'huge-envelope'(stream) {
    stream.respond(connectHead);
    await write(stream, Buffer.from([0, 0xff, 0xff, 0xff, 0xff, 1, 2, 3]));
  },
  // Bytes that break the Connect stream, our upload still open: no envelope at all, or an
  // envelope above the frame limit; each then ends its side.
  async garbage(stream) {
    stream.respond(connectHead);
    stream.end(Buffer.from('<html>Bad Gateway</html>'));
  },
  async 'oversized-frame'(stream) {
    stream.respond(connectHead);
    stream.end(Buffer.concat([Buffer.from([0, 0x01, 0, 0, 0x01]), Buffer.alloc(64)]));
  },
  // A whole envelope and the start of another, then the end, after the context reply.
  async 'truncated-after-context'(stream) {
    stream.respond(connectHead);
    await write(stream, contextRequestFrame(3, 'exec-3'));
    await uploadEnded(stream);
    stream.end(Buffer.concat([textFrame('whole'), Buffer.from([0, 0, 0, 0, 9, 1, 2])]));
  },
  // One frame, then silence with the stream left open.
  async hang(stream) {
    stream.respond(connectHead);
    await write(stream, textFrame('started'));
  },
};

function report(event) {
  process.stdout.write(JSON.stringify(event) + '\n');
}

const { key, cert } = makeCertificates();
let sessions = 0;
const server = http2.createSecureServer({ key, cert });
server.on('session', (session) => { session.relaydenId = ++sessions; });
server.on('stream', (stream, headers) => {
  const scenario = headers[':path'].slice(1);
  const session = stream.session.relaydenId;
  const chunks = [];
  let ended = false;
  let aborted = false;
  stream.on('data', (chunk) => chunks.push(chunk));
  stream.on('end', () => { ended = true; });
  stream.on('aborted', () => { aborted = true; });
  stream.on('error', () => {});
  stream.on('close', () => report({
    event: 'request', scenario, session, method: headers[':method'],
    contentType: headers['content-type'] ?? '', authorization: headers.authorization ?? '',
    body: Buffer.concat(chunks).toString('base64'), ended, aborted,
  }));
  const run = scenarios[scenario];
  if (!run) { stream.respond({ ':status': 404 }); stream.end(); return; }
  run(stream).catch(() => {});
});

// Speaks HTTP/1.1 only, so the client cannot pick HTTP/2. "/buffering" reads
// the whole request body before it answers, as nginx does by default.
const legacy = https.createServer({ key, cert }, (request, response) => {
  const answer = () => {
    response.writeHead(200, { 'content-type': 'application/connect+proto' });
    response.end(textFrame('over http/1.1'));
  };
  request.resume();
  if (request.url === '/buffering') request.on('end', answer); else answer();
});

await Promise.all([
  new Promise((resolve) => server.listen(0, '127.0.0.1', resolve)),
  new Promise((resolve) => legacy.listen(0, '127.0.0.1', resolve)),
]);
report({ event: 'ready', h2Port: server.address().port, h1Port: legacy.address().port, caFile: file('ca.pem') });

// Ends with its parent: stdin closes when the test process goes away.
process.stdin.resume();
process.stdin.on('end', () => {
  fs.rmSync(dir, { recursive: true, force: true });
  process.exit(0);
});
