// Node peer of tq_bench_input_events: the text MouseEvent.toString makes
// (the same 17 properties, the stage point computed from the local point
// each time as a getter does, formatted the same way). Median of 25 runs.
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
class MouseEvent {
  constructor() {
    Object.assign(this, { type: "mouseDown", bubbles: true, cancelable: false, eventPhase: 2, localX: 10.5,
                          localY: 4, relatedObject: null, ctrlKey: true, altKey: false, shiftKey: true,
                          buttonDown: true, delta: 1, commandKey: false, controlKey: false, clickCount: 2 });
  }
  get stageX() { return Number.isNaN(this.localX) || Number.isNaN(this.localY) ? NaN : 0; }
  get stageY() { return Number.isNaN(this.localX) || Number.isNaN(this.localY) ? NaN : 0; }
}
const event = new MouseEvent();
function format(e, cls, ...names) {
  let s = "[" + cls;
  for (const n of names) {
    const v = e[n];
    s += " " + n + "=" + (typeof v === "string" ? '"' + v + '"' : v);
  }
  return s + "]";
}
const names = ["type", "bubbles", "cancelable", "eventPhase", "localX", "localY", "stageX", "stageY",
               "relatedObject", "ctrlKey", "altKey", "shiftKey", "buttonDown", "delta", "commandKey",
               "controlKey", "clickCount"];
const times = [];
let sink = 0;
for (let run = 0; run < 25; ++run) {
  const start = cpuNs();
  for (let k = 0; k < 100000; ++k) sink += format(event, "MouseEvent", ...names).length;
  times.push(Number(cpuNs() - start) / 100000);
}
console.log(`MouseEvent toString text: ${median(times).toFixed(0)} ns (${sink > 0})`);
