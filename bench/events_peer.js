// Node peers of tq_bench_events: the text Event.toString makes (the same
// five fields formatted the same way) and one firing of 1,000 setIntervals
// with a listener each (a firing is the time from one round of callbacks
// to the next, less the interval). Medians of 25 runs.
"use strict";
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
function median(xs) {
  xs.sort((a, b) => a - b);
  return xs[xs.length >> 1];
}
const event = { type: "click", bubbles: true, cancelable: false, eventPhase: 2 };
function format(e, cls, ...names) {
  let s = "[" + cls;
  for (const n of names) {
    const v = e[n];
    s += " " + n + "=" + (typeof v === "string" ? '"' + v + '"' : v);
  }
  return s + "]";
}
const times = [];
let sink = 0;
for (let run = 0; run < 25; ++run) {
  const start = cpuNs();
  for (let k = 0; k < 100000; ++k) sink += format(event, "Event", "type", "bubbles", "cancelable", "eventPhase").length;
  times.push(Number(cpuNs() - start) / 100000);
}
console.log(`toString text: ${median(times).toFixed(0)} ns (${sink > 0})`);

// 1,000 intervals of 16 ms: the callbacks of one round run back to back.
let calls = 0;
const rounds = [];
let roundStart = 0n;
const handles = [];
for (let i = 0; i < 1000; ++i)
  handles.push(setInterval(() => {
    if (calls % 1000 === 0) roundStart = cpuNs();
    ++calls;
    if (calls % 1000 === 0) {
      rounds.push(Number(cpuNs() - roundStart) / 1000);
      if (rounds.length === 25) {
        handles.forEach(clearInterval);
        console.log(`1,000 setIntervals: ${median(rounds).toFixed(2)} us per firing round`);
      }
    }
  }, 16));
