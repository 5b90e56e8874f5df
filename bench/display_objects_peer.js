// Node peer of tq_bench_display_objects (1): a frame's worth of 10^4
// objects made, each linked under a holder (parent link, the holder's
// child list, an index kept) and unlinked again, as a display container
// keeps its children. Median of 25 rounds, ms per frame.
"use strict";
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
class Node {
  constructor() { this.parent = null; this.children = []; this.x = 0; this.y = 0; this.name = null; }
  addChild(c) {
    if (c.parent) c.parent.removeChild(c);
    c.parent = this;
    this.children.push(c);
    return c;
  }
  removeChild(c) {
    const i = this.children.lastIndexOf(c);
    if (i < 0) throw new RangeError("not a child");
    this.children.splice(i, 1);
    c.parent = null;
    return c;
  }
}
const holder = new Node();
const times = [];
for (let r = 0; r < 25; ++r) {
  const start = cpuNs();
  for (let i = 0; i < 10000; ++i) holder.removeChild(holder.addChild(new Node()));
  times.push(Number(cpuNs() - start) / 1e6);
}
times.sort((a, b) => a - b);
console.log(`frame of 10^4 made, added, removed: ${times[12].toFixed(3)} ms (min ${times[0].toFixed(3)}, max ${times[24].toFixed(3)})`);
