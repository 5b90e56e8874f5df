// The peer of the recognizer worker's round trip: Node's worker_threads
// with bench/recognizer_peer.js's transcription (rasterising, scans and
// tracing) in the worker. The main thread posts one strokegen area (a JSON
// line of strokegen's), the worker answers with its lists, and the next is
// posted only when the answer is back: N round trips, one in flight at a
// time. Prints the wall time per round trip in microseconds.
//   node bench/recognizer_roundtrip_peer.js AREA.json N
'use strict';
const { Worker, isMainThread, parentPort, workerData } = require('worker_threads');
const path = require('path');

if (isMainThread) {
  const fs = require('fs');
  const area = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const n = Number(process.argv[3] || 2000);
  const worker = new Worker(__filename, { workerData: path.join(__dirname, 'recognizer_peer.js') });
  let left = n, t0 = 0n;
  worker.on('message', () => {
    if (t0 === 0n) t0 = process.hrtime.bigint();  // the first answer warms the worker up
    else if (--left === 0) {
      console.log((Number(process.hrtime.bigint() - t0) / 1000 / n).toFixed(1));
      worker.terminate();
      return;
    }
    worker.postMessage(area);
  });
  worker.postMessage(area);
} else {
  const { makeState, steps } = require(workerData);
  const s = makeState();
  parentPort.on('message', (area) => parentPort.postMessage(steps(s, area)));
}
