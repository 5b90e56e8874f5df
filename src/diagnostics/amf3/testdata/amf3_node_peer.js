// The two npm AMF3 codecs the telemetry library is compared with, driven
// from amf3_node_peer_test.cpp (modules from TQ_NODE_PEERS, see
// scripts/deps.sh). Each gets only what it reads right:
// - amf3-ts: every kind but typed objects (it reads sealed members as
//   name-value pairs), with string, traits and object references; its
//   dictionaries lack the weak-keys byte and its int vectors refuse
//   negative items, so it writes neither here;
// - @astronautlabs/amf: typed objects with sealed members, one value at a
//   time; it follows no reference, reads the last byte of a four-byte U29
//   as seven bits, does not sign-extend integers, and misreads arrays,
//   byte arrays and double vectors, so its values stay clear of those.
// Modes:
//   each    stdin: "astro HEX" or "ts HEX" a line, each value from a fresh
//           writer; the codec named prints the value a line.
//   stream  stdin: one hex line holding several values that share string and
//           traits tables, objects counted per value; amf3-ts prints a line
//           for each value.
//   write   amf3-ts writes the values below, one hex line each.
'use strict';
const path = require('path');
const peers = process.env.TQ_NODE_PEERS;
const need = (name) => require(path.join(peers, 'node_modules', name));

function canon(v) {
  if (v === undefined) return {undefined: true};
  if (v === null || typeof v === 'boolean' || typeof v === 'string') return v;
  if (typeof v === 'number') {
    if (Number.isNaN(v)) return 'NaN';
    if (v === Infinity) return 'Infinity';
    if (v === -Infinity) return '-Infinity';
    if (Object.is(v, -0)) return '-0';
    return v;
  }
  if (v instanceof Date) return {date: v.getTime()};
  if (Buffer.isBuffer(v)) return {bytes: v.toString('hex')};
  if (v && v.data && typeof v.position === 'number') return {bytes: Buffer.from(v.data).toString('hex')};
  if (ArrayBuffer.isView(v)) return {vector: Array.from(v, canon)};
  if (v instanceof Map) return {map: Array.from(v, ([k, x]) => [canon(k), canon(x)])};
  if (Array.isArray(v)) {
    const dense = [];
    for (let i = 0; i < v.length; i++) dense.push(canon(v[i]));
    const assoc = {};
    let named = false;
    for (const k of Object.keys(v)) {
      if (String(k >>> 0) === k && (k >>> 0) < v.length) continue;
      assoc[k] = canon(v[k]);
      named = true;
    }
    return named ? {dense, assoc} : dense;
  }
  const out = {};
  for (const k of Object.keys(v)) out[k] = canon(v[k]);
  return out;
}

function lines() {
  return require('fs').readFileSync(0, 'utf8').split('\n').filter((l) => l.trim() !== '');
}

const mode = process.argv[2];
if (mode === 'each') {
  require(path.join(peers, 'node_modules', 'reflect-metadata'));
  const {AMF3} = need('@astronautlabs/amf');
  const {Deserializer} = need('amf3-ts/dist/core/deserializer');
  const {Stream} = need('amf3-ts/dist/core/stream');
  const {Mapping} = need('amf3-ts/dist/utils/mapping');
  for (const line of lines()) {
    const [codec, hex] = line.trim().split(' ');
    const bytes = Buffer.from(hex, 'hex');
    try {
      let v;
      if (codec === 'astro') {
        v = AMF3.Value.deserialize(bytes).value;
      } else {
        const stream = new Stream(Array.from(bytes));
        v = new Deserializer({stream, mapping: new Mapping()}).deserialize();
        if (stream.position !== bytes.length) throw new Error(`${bytes.length - stream.position} bytes left`);
      }
      console.log(JSON.stringify(canon(v)));
    } catch (e) {
      console.log(JSON.stringify({error: String(e.message)}));
    }
  }
} else if (mode === 'stream') {
  const {Deserializer} = need('amf3-ts/dist/core/deserializer');
  const {Stream} = need('amf3-ts/dist/core/stream');
  const {Mapping} = need('amf3-ts/dist/utils/mapping');
  const bytes = Buffer.from(lines()[0].trim(), 'hex');
  const stream = new Stream(Array.from(bytes));
  const d = new Deserializer({stream, mapping: new Mapping()});
  while (stream.position < bytes.length) {
    d.reference.objectReferences.length = 0;
    console.log(JSON.stringify(canon(d.deserialize())));
  }
} else if (mode === 'write') {
  const {AMF3} = need('amf3-ts');
  const shared = {k: 'shared'};
  const mixed = Object.assign([1, 'two'], {named: true});
  const values = [
    268435455, -268435456, 268435456, -0.25, 'h\u00e9llo \u{1F600}', 'x'.repeat(300),
    {a: 1, b: 'b', nested: {a: 2}},
    {first: shared, second: shared, again: 'b', b: 'again'},
    mixed, [[], [1.5, null]],
    new Date(1700000000123),
    new Int32Array([0, 5, 2147483647]), new Uint32Array([0, 7, 2147483647]), new Float64Array([0.5, -1e300]),
  ];
  for (const v of values) console.log(Buffer.from(AMF3.stringify(v)).toString('hex'));
} else {
  console.error('usage: amf3_node_peer.js each|stream|write');
  process.exit(2);
}
