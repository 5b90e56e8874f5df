// Node peer of tq_bench_string_regexp: the same operations on the same 1 MB
// text, median of 15 runs, in ms.
'use strict';
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
function text() {
  let s = '';
  let x = 0x2545f491 >>> 0;
  const next = () => {
    x = (x ^ (x << 13)) >>> 0;
    x = (x ^ (x >>> 17)) >>> 0;
    x = (x ^ (x << 5)) >>> 0;
    return x;
  };
  const seps = [',', ', ', ' ', '  ', '\t', ',\n'];
  const parts = [];
  let size = 0;
  while (size < 1000000) {
    const n = 1 + (next() % 8);
    let w = '';
    for (let i = 0; i < n; ++i) w += String.fromCharCode(97 + (next() % 26));
    const sep = seps[next() % 6];
    parts.push(w, sep);
    size += w.length + sep.length;
  }
  s = parts.join('') + 'needle!';
  return s;
}
const s = text();
let sink = 0;
function measure(name, f) {
  const times = [];
  for (let run = 0; run < 15; ++run) {
    const start = cpuNs();
    sink += f().length || 1;
    times.push(Number(cpuNs() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  console.log(`${name} ${times[7].toFixed(3)} ms`);
}
measure('split by ","', () => s.split(','));
measure('indexOf late needle', () => String(s.indexOf('needle!')));
measure('split by /,/', () => s.split(/,/));
measure('replace(/\\s+/g, " ")', () => s.replace(/\s+/g, ' '));
measure('match(/\\w+/g)', () => s.match(/\w+/g));
if (sink < 0) console.log(sink);
