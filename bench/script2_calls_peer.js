// Node peer of tq_bench_script2_calls. (1) A builtin called through a
// function value (Math.max of one argument, not inlined away: the callee
// varies), ns per call. (2) 10,000 setInterval(fn, 1) made, fired once each
// and cleared: the make and clear loops plus the firing span (first to last
// callback; the event loop's wait before the first is not counted), ms per
// round. (3) One emit of an event with one argument to 1,000 listeners of
// an EventEmitter, us per emit. (4) 10^6 reads of a 512 x 512 pixel
// Uint32Array walked as tq_bench_script2_natives' getPixel walks its
// bitmap, ns per read. Medians of 25 rounds.
"use strict";
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
const { EventEmitter } = require("events");
const fns = [Math.max, Math.min];
function callRound(n) {
  let s = 0;
  const start = cpuNs();
  for (let i = 0; i < n; ++i) s += fns[i & 1](i);
  return [Number(cpuNs() - start) / n, s];
}
const callTimes = [];
for (let r = 0; r < 25; ++r) callTimes.push(callRound(1000000)[0]);
callTimes.sort((a, b) => a - b);
console.log(`builtin call through a function value: ${callTimes[12].toFixed(2)} ns`);

{
  const side = 512;
  const pixels = new Uint32Array(side * side).fill(0xff2020d0);
  const getPixel = (x, y) => pixels[y * side + x] & 0xffffff;
  const readTimes = [];
  let sum = 0;
  for (let r = 0; r < 25; ++r) {
    const n = 1000000;
    const start = cpuNs();
    for (let i = 0; i < n; ++i) sum += getPixel(i & (side - 1), (i >> 9) & (side - 1)) > 0 ? 1 : 0;
    readTimes.push(Number(cpuNs() - start) / n);
  }
  readTimes.sort((a, b) => a - b);
  console.log(`Uint32Array pixel read: ${readTimes[12].toFixed(2)} ns (${sum === 25 * 1000000 ? "ok" : "?"})`);
}

{
  const emitter = new EventEmitter();
  emitter.setMaxListeners(0);
  let heard = 0;
  for (let i = 0; i < 1000; ++i) {
    const l = { onTick(v) { heard += v > 0 ? 1 : 0; } };
    emitter.on("onTick", (v) => l.onTick(v));
  }
  const emitTimes = [];
  for (let r = 0; r < 25; ++r) {
    const n = 2000;
    const start = cpuNs();
    for (let i = 0; i < n; ++i) emitter.emit("onTick", 7);
    emitTimes.push(Number(cpuNs() - start) / n / 1000);
  }
  emitTimes.sort((a, b) => a - b);
  console.log(`emit to 1,000 listeners: ${emitTimes[12].toFixed(3)} us (${heard === 25 * 2000 * 1000 ? "ok" : "?"})`);
}

async function intervalRound() {
  const ids = new Array(10000);
  let fired = 0, first = 0n, last = 0n;
  let done;
  const all = new Promise((r) => (done = r));
  const fn = () => {
    const t = cpuNs();
    if (fired === 0) first = t;
    last = t;
    if (++fired === 10000) done();
  };
  const t0 = cpuNs();
  for (let i = 0; i < 10000; ++i) ids[i] = setInterval(fn, 1);
  const made = cpuNs() - t0;
  await all;
  const t1 = cpuNs();
  for (let i = 0; i < 10000; ++i) clearInterval(ids[i]);
  const cleared = cpuNs() - t1;
  return Number(made + (last - first) + cleared) / 1e6;
}
(async () => {
  const times = [];
  for (let r = 0; r < 25; ++r) times.push(await intervalRound());
  times.sort((a, b) => a - b);
  console.log(`10,000 intervals made, fired, cleared: ${times[12].toFixed(3)} ms (min ${times[0].toFixed(3)} max ${times[24].toFixed(3)})`);
})();
