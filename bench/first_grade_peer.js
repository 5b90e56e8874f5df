// The peer of tq_bench_first_grade: the first-grade generator's 100,000
// tasks (blocks of 1,000: a level start, then 999 tasks; the 33 modes in
// turn; range 1; all types) from the same random sequence as the script's
// Math.random under --random-seed SEED, so both make the same tasks. Prints
// "bench <tasks> <checksum> <milliseconds>" per round, the checksum summing
// 7 left + 13 right + 17 result + 19 asked type, as FirstGradeBenchDoc does.
// Run: node bench/first_grade_peer.js SEED [ROUNDS [BLOCKS]] (BLOCKS 0: only
// the set-up, which the bench takes away as the process's own start).
'use strict';

// The virtual machine's generator.
const { makeRandom } = require('./vm_random.js');

const PLUS = 11, MINUS = 12, MAX_DRAWS = 1000;
const SPAN = [[10, 19], [10, 18], [10, 17], [10, 16], [10, 15], [10, 14], [10, 13], [10, 12], [11, 21], [10, 20]];

class FirstGradeManager {
  constructor(random) {
    this.r = random;
    this.left = NaN; this.right = NaN; this.result = NaN;
    this.sign = 0; this.mode = 0; this.configType = 0; this.type = 0; this.range = 0;
    this.list = null; this.depth = 3; this.pointer = 0;
    this.typesAll = [2, 1, 0];
  }
  ri(from, to) { return (from + (to - from + 1) * this.r()) | 0; }
  // One draw of the mode's rule; false for a mode without one.
  draw() {
    const r = this.r, cut = (v) => v | 0, range0 = this.range === 0, m = this.mode;
    const set = (l, rt, s, sign) => { this.left = l; this.right = rt; this.result = s; this.sign = sign; };
    const sum = (limit) => { const s = cut(r() * (limit - 1) + 2); const a = cut((s - 1) * r() + 1); set(a, s - a, s, PLUS); };
    const diff = (limit) => { const mm = cut(r() * (limit - 1) + 2); const s = cut((mm - 1) * r() + 1); set(mm, s, mm - s, MINUS); };
    switch (m) {
      case 11: sum(10); return true;
      case 12: sum(18); return true;
      case 13: sum(20); return true;
      case 18: diff(10); return true;
      case 19: diff(18); return true;
      case 20: diff(20); return true;
      case 14: {
        const t = cut(r() * 10 + 1), u = range0 ? cut(r() * 10 + 1) : cut(r() * 20 + 1);
        if (r() > 0.5) set(10 * t, u, 10 * t + u, PLUS); else set(u, 10 * t, 10 * t + u, PLUS);
        return true;
      }
      case 15: { const a = cut(r() * 10 + 1), b = cut(r() * 10 + 1); set(10 * a, 10 * b, 10 * a + 10 * b, PLUS); return true; }
      case 16: { const v = range0 ? cut(r() * 10 + 1) : cut(r() * 20 + 1); set(v, v, 2 * v, PLUS); return true; }
      case 21: { const t = cut(r() * 9 + 2), s = cut((t - 1) * r() + 1); set(10 * t, 10 * s, 10 * (t - s), MINUS); return true; }
      case 22: {
        const t = range0 ? cut(r() * 10 + 1) : cut(r() * 9 + 2), u = range0 ? cut(r() * 10 + 1) : cut(r() * 20 + 1);
        set(10 * t, u, 10 * t - u, MINUS);
        return true;
      }
      case 24: { const a = cut(r() * 90 + 10), b = cut(r() * 9 + 1); set(a, b, a - b, MINUS); return true; }
      case 25: {
        const upper = this.range === 0 ? 30 : this.range === 1 ? 50 : 99;
        const a = this.ri(11, upper), b = this.ri(10, a - 1);
        set(a, b, a - b, MINUS);
        return true;
      }
      default: break;
    }
    if (m >= 98 && m <= 107) {
      const k = m - 97, v = cut(r() * SPAN[k - 1][range0 ? 0 : 1] + (k + 1));
      set(v, k, v - k, MINUS);
      return true;
    }
    if (m >= 108 && m <= 117) {
      const k = m - 107, v = range0 ? cut(r() * 10 + 1) : cut(r() * 20 + 1);
      if (r() > 0.5) set(k, v, v + k, PLUS); else set(v, k, v + k, PLUS);
      return true;
    }
    return false;
  }
  used(task) {
    for (const old of this.list) {
      if (old.length !== task.length) continue;
      let same = true;
      for (let j = 0; j < task.length && same; ++j) same = old[j] === task[j];
      if (same) return true;
    }
    return false;
  }
  remember(task) {
    if (this.list.length < this.depth) { this.list.push(task); this.pointer = 0; return; }
    this.list[this.pointer] = task;
    if (++this.pointer >= this.depth) this.pointer = 0;
  }
  generate() {
    for (let draw = 1; ; ++draw) {
      if (!this.draw()) return;
      if (this.configType === 3) this.type = this.typesAll[(this.r() * 3) | 0];
      const task = [this.left, this.right, this.result, this.mode];
      if (!this.used(task) || draw >= MAX_DRAWS) { this.remember(task); return; }
    }
  }
  start(mode, type, range) {
    this.mode = mode; this.configType = this.type = type; this.range = range;
    this.list = [];
    this.generate();
  }
}

const MODES = [11, 12, 13, 14, 15, 16, 18, 19, 20, 21, 22, 24, 25, 98, 99, 100, 101,
               102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117];

function round(seed, blocks) {
  const { performance } = require('perf_hooks');
  const g = new FirstGradeManager(makeRandom(seed));
  let checksum = 0, tasks = 0;
  const add = () => { checksum += 7 * g.left + 13 * g.right + 17 * g.result + 19 * g.type; ++tasks; };
  const t0 = performance.now();
  for (let block = 0; block < blocks; ++block) {
    g.start(MODES[block % 33], 3, 1);
    add();
    for (let i = 1; i < 1000; ++i) { g.generate(); add(); }
  }
  const ms = performance.now() - t0;
  console.log(`bench ${tasks} ${checksum} ${ms.toFixed(3)}`);
}

const seed = Number(process.argv[2] || 7), rounds = Number(process.argv[3] || 1);
const blocks = process.argv[4] === undefined ? 100 : Number(process.argv[4]);
for (let i = 0; i < rounds; ++i) round(seed, blocks);
