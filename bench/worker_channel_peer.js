// Node peer of tq_bench_worker_channel: worker_threads MessageChannel
// between the main thread and a worker. Row 1: round trips of an int
// (the worker answers n + 1); row 2: 10^5 ints posted in order, timed
// until the worker has received the last. Median of 5 runs, wall time.
"use strict";
const { Worker, isMainThread, parentPort, MessageChannel } = require("worker_threads");

if (!isMainThread) {
  parentPort.once("message", ({ ping, pong, bulk }) => {
    ping.on("message", (n) => pong.postMessage(n + 1));
    let expected = 0;
    bulk.on("message", (n) => {
      if (n !== expected) throw new Error("out of order");
      expected = n + 1 === 100000 ? 0 : n + 1;
      if (n === 99999) parentPort.postMessage("bulk done");
    });
  });
  return;
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];
const worker = new Worker(__filename);
const ping = new MessageChannel();
const pong = new MessageChannel();
const bulk = new MessageChannel();
worker.postMessage({ ping: ping.port2, pong: pong.port1, bulk: bulk.port2 }, [ping.port2, pong.port1, bulk.port2]);

function roundTrips(count) {
  return new Promise((resolve) => {
    let left = count;
    const start = process.hrtime.bigint();
    pong.port2.on("message", function answer() {
      if (--left === 0) {
        pong.port2.off("message", answer);
        resolve(Number(process.hrtime.bigint() - start) / count);
      } else {
        ping.port1.postMessage(7);
      }
    });
    ping.port1.postMessage(7);
  });
}

function bulkRun() {
  return new Promise((resolve) => {
    const start = process.hrtime.bigint();
    worker.once("message", () => resolve(Number(process.hrtime.bigint() - start) / 1e6));
    for (let i = 0; i < 100000; ++i) bulk.port1.postMessage(i);
  });
}

(async () => {
  await roundTrips(1000);  // warm-up
  const trips = [];
  for (let r = 0; r < 5; ++r) trips.push(await roundTrips(20000));
  console.log("int round trip: " + median(trips).toFixed(0) + " ns");
  const bulks = [];
  for (let r = 0; r < 5; ++r) bulks.push(await bulkRun());
  console.log("10^5 ints in order: " + median(bulks).toFixed(1) + " ms");
  process.exit(0);
})();
