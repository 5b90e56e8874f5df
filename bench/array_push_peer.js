// The peer of BM_PublicPushPath (tq_bench_array): n calls of a.push(k) on a
// fresh Array, n = 1000 and 100000; median of 25 runs, in ns per push.
// Run: node bench/array_push_peer.js
'use strict';
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
function run(n) {
  const reps = Math.max(1, Math.floor(2e6 / n));
  const times = [];
  let sink = 0;
  for (let r = 0; r < 25; ++r) {
    const t0 = cpuNs();
    for (let j = 0; j < reps; ++j) {
      const a = [];
      for (let k = 0; k < n; ++k) a.push(k);
      sink += a.length;
    }
    times.push(Number(cpuNs() - t0) / (reps * n));
  }
  times.sort((x, y) => x - y);
  if (sink <= 0) throw new Error('sink');
  console.log(`push ${n}: ${times[12].toFixed(2)} ns per push`);
}
run(1000);
run(100000);
