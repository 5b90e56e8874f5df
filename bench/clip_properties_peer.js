// Node peer of tq_bench_clip_properties. (1) An accessor pair on an object
// (x set from a number, then read back), ns per pair. (2) "a.b.c" walked
// by name from a root object through a Map of children per object (the
// clip tree's named children), ns per walk. Medians of 25 rounds.
"use strict";
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
class Clip {
  constructor() { this._tx = 0; this.children = new Map(); }
  get x() { return this._tx / 20; }
  set x(v) { this._tx = Math.trunc(v * 20); }
}
function median(round, n) {
  const times = [];
  for (let r = 0; r < 25; ++r) {
    const start = cpuNs();
    round(n);
    times.push(Number(cpuNs() - start) / n);
  }
  times.sort((a, b) => a - b);
  return times[12];
}
const clip = new Clip();
let sink = 0;
const pair = median((n) => { for (let i = 0; i < n; ++i) { clip.x = i & 1023; sink += clip.x; } }, 1000000);
console.log(`accessor pair: ${pair.toFixed(2)} ns`);
const root = new Clip(), a = new Clip(), b = new Clip(), c = new Clip();
root.children.set("a", a); a.children.set("b", b); b.children.set("c", c);
const path = ["a", "b", "c"];
const walk = median((n) => {
  for (let i = 0; i < n; ++i) {
    let o = root;
    for (const name of path) o = o && o.children.get(name);
    if (o === c) ++sink;
  }
}, 100000);
console.log(`walk a.b.c: ${walk.toFixed(2)} ns (${sink > 0 ? "ok" : "?"})`);
