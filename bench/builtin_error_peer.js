// Node peer of tq_bench_builtin_library's BM_ThrowErrorCaught: a TypeError
// with a formatted message thrown and caught, median of 25 runs of 200000,
// in ns per throw.
"use strict";
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
function raise(a, b) {
  throw new TypeError(`Type Coercion failed: cannot convert ${a} to ${b}.`);
}
let caught = 0;
const times = [];
for (let run = 0; run < 25; ++run) {
  const start = cpuNs();
  for (let i = 0; i < 200000; ++i) {
    try {
      raise("Number", "String");
    } catch (e) {
      if (e instanceof TypeError) ++caught;
    }
  }
  times.push(Number(cpuNs() - start) / 200000);
}
times.sort((x, y) => x - y);
console.log(`throw/catch TypeError: ${times[12].toFixed(1)} ns per throw (median of 25)`);
if (caught !== 25 * 200000) console.log("not all caught");
