// The peer of tq_bench_shared_object: the same data through Node's
// v8.serialize and v8.deserialize. A flush of a 10 KB, 200-property object
// (serialize, write the temporary, fsync it, rename it over the target);
// the load of a 1 MB, 20,000-property object (readFileSync and
// v8.deserialize). Prints the median and the min-max of 31 runs (CPU time
// of the process beside wall time) in milliseconds; TQ_PEER_RUNS asks for
// another count (a longer run is a fairer match for a benchmark row that
// runs for seconds on a machine whose disk is shared).
// Run: bench/shared_object_peer.sh (skipped without node).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const v8 = require('v8');

function object(count) {
  const o = {};
  for (let i = 0; i < count; ++i) o['property_with_a_longish_name_number_' + (1000000 + i)] = i + 0.5;
  return o;
}
function report(name, runs, cpu) {
  runs.sort((a, b) => a - b);
  cpu.sort((a, b) => a - b);
  const m = runs.length >> 1;
  console.log(name.padEnd(22) + 'wall ' + runs[m].toFixed(3) + ' ms (' + runs[0].toFixed(3) + '-' +
              runs[runs.length - 1].toFixed(3) + ')  cpu ' + cpu[m].toFixed(3) + ' ms');
}
const runCount = Math.max(1, parseInt(process.env.TQ_PEER_RUNS || '31', 10) || 31);
function measure(name, body) {
  const runs = [], cpu = [];
  for (let r = 0; r < runCount; ++r) {
    const c0 = process.cpuUsage();
    const t0 = process.hrtime.bigint();
    body(r);
    runs.push(Number(process.hrtime.bigint() - t0) / 1e6);
    const c = process.cpuUsage(c0);
    cpu.push((c.user + c.system) / 1000);
  }
  report(name, runs, cpu);
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tq-so-peer-'));
try {
  const small = object(200);
  const target = path.join(dir, 'bench.sol'), temp = path.join(dir, 'bench.sxx');
  measure('flush 10K', (r) => {
    small.property_with_a_longish_name_number_1000000 = r;
    const bytes = v8.serialize(small);
    const fd = fs.openSync(temp, 'w');
    fs.writeSync(fd, bytes);
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fs.renameSync(temp, target);
  });
  console.log('  10K object: ' + v8.serialize(small).length + ' bytes');
  const big = path.join(dir, 'big.bin');
  fs.writeFileSync(big, v8.serialize(object(20000)));
  let sink = 0;
  measure('load 1M', () => {
    const o = v8.deserialize(fs.readFileSync(big));
    sink += Object.keys(o).length;
  });
  console.log('  1M object: ' + fs.statSync(big).size + ' bytes');
  if (sink === 0) console.log('');
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
