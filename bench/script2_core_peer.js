// The peer side of script2_core_bench: the same batches in the JavaScript
// runtime, median of 7 runs each, in milliseconds (inherited read in
// nanoseconds). Run with `node` and, for the inherited read, `node --jitless`.
'use strict';
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
function median(f, runs = 7) {
  const t = [];
  for (let i = 0; i < runs; ++i) {
    const s = cpuNs();
    f();
    t.push(Number(cpuNs() - s) / 1e6);
  }
  t.sort((a, b) => a - b);
  return t[runs >> 1];
}
let seed = 1;
const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
const xs = Array.from({length: 100000}, () => (rnd() % 1000000) / 7);
let text = '';
while (text.length < (1 << 20)) {
  const n = (rnd() % 12) + 1;
  for (let i = 0; i < n; ++i) text += String.fromCharCode(97 + (rnd() % 26));
  text += ',';
}
const texts = Array.from({length: 1000000}, () => `${rnd() % 100000}.${rnd() % 1000}`);
let sink = 0;
const out = {};
out.sortNumeric = median(() => { const a = xs.slice(); a.sort((p, q) => p - q); sink += a[0]; });
out.split = median(() => { sink += text.split(',').length; });
const parts = text.split(',');
out.join = median(() => { sink += parts.join(',').length; });
out.arraySlice = median(() => { sink += parts.slice(1000, -1000).length; });
const hay = text + 'needle';
out.indexOf = median(() => { sink += hay.indexOf('needle'); });
out.slice = median(() => { sink += text.slice(1000, -1000).length; });
out.toNumber = median(() => { let s = 0; for (const t of texts) s += Number(t); sink += s; });
let o = {deep: 1};
for (let i = 0; i < 4; ++i) o = Object.create(o);
const reads = 1e7;
out.inheritedReadNs = median(() => { let s = 0; for (let i = 0; i < reads; ++i) s += o.deep; sink += s; }) * 1e6 / reads;
const d = new Date(1e12);
out.dateFields = median(() => { let s = 0; for (let i = 0; i < 500000; ++i) s += d.getFullYear() + d.getMonth(); sink += s; });
console.log(JSON.stringify(out), sink > 0 ? '' : ' ');
