// The interpreter benchmark's integer loop, for `node --jitless`, timed by
// the wall clock as the benchmark's row is (UseRealTime):
//   node --jitless bench/interp_loop_peer.js [iterations]
const n = Number(process.argv[2] || 1e8);
function loop(n) {
  let s = 0;
  for (let i = 0; i < n; i++) s = (s + i * 3) | 0;
  return s;
}
const t0 = process.hrtime.bigint();
const s = loop(n);
const ns = Number(process.hrtime.bigint() - t0);
console.log(`s=${s} ${(ns / n).toFixed(2)} ns per iteration, ${(ns / 1e9).toFixed(3)} s`);
