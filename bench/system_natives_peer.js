// The Node peer of tq_bench_system_natives: encodeURIComponent of the same
// 1 MiB text, performance.now(), and 20 values of os and process (the
// peer of BM_CapabilityReads20). Prints one line per measure, in the
// Google Benchmark "name time unit" form, median of five rounds.
'use strict';
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
const { performance } = require('perf_hooks');

const line = 'Hello, world / caf\u00e9 42 & more=text?\n';
let text = '';
while (Buffer.byteLength(text, 'utf8') < (1 << 20)) text += line;
while (Buffer.byteLength(text, 'utf8') > (1 << 20)) text = text.slice(0, -1);

function median(xs) {
  xs.sort((a, b) => a - b);
  return xs[xs.length >> 1];
}

function measure(name, unit, scale, fn, iterations) {
  const rounds = [];
  let sink = 0;
  for (let r = 0; r < 5; ++r) {
    const t0 = cpuNs();
    for (let i = 0; i < iterations; ++i) sink += fn();
    const t1 = cpuNs();
    rounds.push(Number(t1 - t0) / iterations / scale);
  }
  console.log(`${name} ${median(rounds).toFixed(3)} ${unit} (rounds ${rounds.map((x) => x.toFixed(3)).join(' ')})${sink === -1 ? '' : ''}`);
}

measure('peer_encodeURIComponent_1MB', 'us', 1000, () => encodeURIComponent(text).length, 40);
measure('peer_performance_now', 'ns', 1, () => performance.now(), 2000000);

const os = require('os');
measure('peer_os_process_reads_20', 'us', 1000, () => {
  let n = 0;
  n += os.EOL.length + os.platform().length + os.arch().length + os.type().length + os.release().length;
  n += os.endianness().length + os.hostname().length + os.homedir().length + os.tmpdir().length;
  n += os.uptime() + os.totalmem() + os.freemem();
  n += process.version.length + process.pid + process.ppid + process.arch.length + process.platform.length;
  n += process.title.length + process.execPath.length + process.versions.v8.length;
  return n > 0 ? 1 : 0;
}, 20000);
