// The peer of tq_bench_fraction_tasks: 100,000 FractionsWholeNumbersManager
// tasks (blocks of 1,000: a level start, then 999 tasks; its seven modes in
// turn; range 1) from the same random sequence as the script's Math.random
// under --random-seed SEED, so both make the same tasks. Prints
// "bench <tasks> <checksum> <milliseconds>" per round, the checksum summing
// 7 top + 13 bottom of the result, 17 n, 19 swapped, 23 top + 29 bottom +
// 31 whole part of the fraction, as FractionTasksBenchDoc does.
// Run: node bench/fraction_tasks_peer.js SEED [ROUNDS [BLOCKS]] (BLOCKS 0:
// only the set-up).
'use strict';

// The virtual machine's generator.
const { makeRandom } = require('./vm_random.js');

const MAX_DRAWS = 1000;
const fix = (x) => (Number.isInteger(x) && Math.abs(x) < 9007199254740992 ? x : Number(x.toFixed(12)));

class Fraction {
  constructor(top = 0, bottom = 1, left = 0) { this.set(top, bottom, left); }
  set(top = 0, bottom = 1, left = 0) { this.top = top; this.bottom = bottom === 0 ? 1 : bottom; this.left = left; }
  improper() { return this.top + this.left * this.bottom; }
  reduce() {
    const t = this.top | 0, b = this.bottom | 0;
    for (let d = t; d >= 2; --d)
      if (t % d === 0 && b % d === 0) { this.set((t / d) | 0, (b / d) | 0, this.left); return; }
  }
  static multiplyByInteger(f, n) { return new Fraction(fix(f.improper() * n), f.bottom, 0); }
  static divideByInteger(f, n) { return new Fraction(fix(f.improper()), fix(f.bottom * n), 0); }
  static divideIntegerByFraction(n, f) { return new Fraction(fix(f.bottom * n), fix(f.improper()), 0); }
}

class FractionsWholeNumbersManager {
  constructor(random) {
    this.r = random;
    this.mode = 0; this.range = 0; this.list = null; this.depth = 4; this.pointer = 0;
    this.L = new Fraction(); this.result = new Fraction(); this.n = NaN; this.swap = false; this.withLeft = true;
    this.sign = 0;
  }
  pick(from, to) { return (from + (to - from + 1) * this.r()) | 0; }
  draw() {
    const m = this.mode, r = this.range;
    const D3 = r === 0 ? 6 : r === 1 ? 10 : 20, D4 = r === 0 ? 6 : r === 1 ? 10 : r === 2 ? 20 : 50;
    const swap = () => { if (this.r() > 0.5) this.swap = true; };
    const fraction = (D, W, whole) => {
      const w = whole ? this.pick(0, W) : 0, d = this.pick(2, D), t = this.pick(1, d - 1);
      this.L.set(t, d, w);
    };
    let result;
    if (m === 141 || m === 169 || m === 171 || m === 192) {
      const D = m === 141 ? (r === 0 ? 10 : 20) : m === 192 ? D4 : D3;
      this.sign = 13; this.withLeft = true;
      swap();
      fraction(D, D - 1, m === 171 || m === 192);
      this.n = m === 141 ? this.pick(2, 9) : this.pick(2, D);
      result = Fraction.multiplyByInteger(this.L, this.n);
    } else if (m === 174 || m === 175 || m === 194) {
      const D = m === 194 ? D4 : D3;
      this.sign = 14; this.withLeft = m !== 174;
      if (m === 175) this.swap = true;
      fraction(D, D - 1, m === 194);
      this.n = this.pick(2, D);
      result = m === 175 ? Fraction.divideIntegerByFraction(this.n, this.L) : Fraction.divideByInteger(this.L, this.n);
    } else {
      return false;
    }
    this.result = result;
    result.reduce();
    return true;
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
    this.swap = false;
    const task = [];
    for (let draw = 1; ; ++draw) {
      if (!this.draw()) return;
      task[0] = this.result.left; task[1] = this.result.top; task[2] = this.result.bottom;
      if (!this.used(task) || draw >= MAX_DRAWS) break;
    }
    this.remember(task);
  }
  start(mode, range) {
    this.mode = mode; this.range = range;
    this.list = [];
    this.generate();
  }
}

const MODES = [141, 169, 171, 192, 174, 175, 194];

function round(seed, blocks) {
  const { performance } = require('perf_hooks');
  const g = new FractionsWholeNumbersManager(makeRandom(seed));
  let checksum = 0, tasks = 0;
  const add = () => {
    checksum += 7 * g.result.top + 13 * g.result.bottom + 17 * g.n + 19 * (g.swap ? 1 : 0) + 23 * g.L.top +
                29 * g.L.bottom + 31 * g.L.left;
    ++tasks;
  };
  const t0 = performance.now();
  for (let block = 0; block < blocks; ++block) {
    g.start(MODES[block % 7], 1);
    add();
    for (let i = 1; i < 1000; ++i) { g.generate(); add(); }
  }
  const ms = performance.now() - t0;
  console.log(`bench ${tasks} ${checksum} ${ms.toFixed(3)}`);
}

const seed = Number(process.argv[2] || 7), rounds = Number(process.argv[3] || 1);
const blocks = process.argv[4] === undefined ? 100 : Number(process.argv[4]);
for (let i = 0; i < rounds; ++i) round(seed, blocks);
