// The peer of tq_bench_three_fractions: 100,000 ThreeFractionsManager tasks
// (blocks of 1,000: a level start, then 999 tasks; its 28 modes in turn;
// range 1; the task type drawn per task) from the same random sequence as
// the script's Math.random under --random-seed SEED, so both make the same
// tasks. Prints "bench <tasks> <checksum> <milliseconds>" per round, the
// checksum summing 7 top + 11 bottom + 13 whole part of the result, 17, 19,
// 23 of the left fraction, 29, 31, 37 of the right one and 41 the task
// type, as ThreeFractionsBenchDoc does. Lowest terms by Euclid's greatest
// common divisor, as the game's Fraction finds them.
// Run: node bench/three_fractions_peer.js SEED [ROUNDS [BLOCKS]] (BLOCKS 0:
// only the set-up).
'use strict';

// The virtual machine's generator.
const { makeRandom } = require('./vm_random.js');

const MAX_DRAWS = 1000;
const fix = (x) => (Number.isInteger(x) && Math.abs(x) < 9007199254740992 ? x : Number(x.toFixed(12)));

class Fraction {
  constructor(top = 0, bottom = 1, left = 0) { this.set(top, bottom, left); }
  set(top = 0, bottom = 1, left = 0) { this.top = top; this.bottom = bottom === 0 ? 1 : bottom; this.left = left; }
  setCalcLeft(top, bottom) { this.set(top, bottom, 0); this.calcLeft(); }
  improper() { return this.top + this.left * this.bottom; }
  calcLeft() {
    if (!(this.top >= this.bottom)) return;
    const left = fix((this.top / this.bottom) | 0);
    this.left = left;
    this.top = fix(this.top - left * this.bottom);
  }
  reduce() {
    const t = this.top | 0, b = this.bottom | 0;
    if (t < 2) return;
    let x = t, y = Math.abs(b);
    while (y !== 0) { const r = x % y; x = y; y = r; }
    if (x >= 2) this.set(t / x, b / x, this.left);
  }
  static sum(f1, f2, preserve, sign) {
    const b1 = f1.bottom, b2 = f2.bottom, preserved = preserve && b1 === b2, c = b1;
    const p = fix(f1.improper()), q = fix(f2.improper());
    let top = fix(p * b2 + sign * (q * b1)), bottom = fix(b1 * b2), left = 0;
    if (top >= bottom) {
      left = fix((top / bottom) | 0);
      top = fix(top - bottom * left);
    }
    if (preserved) { top = fix(top / c); bottom = fix(bottom / c); }
    const r = new Fraction(top, bottom, left);
    if (!preserved) r.reduce();
    return r;
  }
  static add(f1, f2, preserve) { return Fraction.sum(f1, f2, preserve, 1); }
  static subtract(f1, f2, preserve) { return Fraction.sum(f1, f2, preserve, -1); }
  static multiply(f1, f2) { return new Fraction(fix(fix(f1.improper()) * fix(f2.improper())), fix(f1.bottom * f2.bottom), 0); }
  static divide(f1, f2) { return new Fraction(fix(fix(f1.improper()) * f2.bottom), fix(fix(f2.improper()) * f1.bottom), 0); }
}

const threeLevels = (r) => (r === 0 ? [6, 5] : r === 1 ? [10, 9] : [20, 19]);
const fourLevels = (r) => (r === 3 ? [100, 99] : r === 2 ? [50, 49] : r === 1 ? [20, 19] : [10, 9]);
const likeLimit = (r) => (r === 3 ? 100 : r === 2 ? 50 : r === 1 ? 20 : 10);

class ThreeFractionsManager {
  constructor(random) {
    this.r = random;
    this.mode = 0; this.range = 0; this.configType = 0; this.type = 0; this.list = null; this.depth = 4;
    this.pointer = 0; this.sign = 0; this.withLeft = false;
    this.L = new Fraction(); this.R = new Fraction(); this.result = new Fraction();
  }
  pick(from, to) { return (from + (to - from + 1) * this.r()) | 0; }
  draw() {
    const r = () => this.r(), pick = (a, b) => this.pick(a | 0, b | 0), trunc = (v) => v | 0;
    const mode = this.mode, range = this.range, type = this.type, L = this.L, R = this.R;
    const zeroNumerator = () => this.result.top === 0 && type !== 0;
    const wholeResult = () => this.result.bottom === 1 && type !== 0;
    const begin = (sign, withLeft) => { this.sign = sign; this.withLeft = withLeft; };
    const otherDenominator = (D, d1) => { let d2; do d2 = pick(2, D); while (d2 === d1); return d2; };
    switch (mode) {
      case 132: {
        const D = likeLimit(range);
        begin(11, range === 3);
        let d, t1, t2;
        if (range === 3) { d = pick(2, D); t1 = pick(1, d - 1); t2 = pick(1, d - 1); }
        else { d = pick(3, D); t1 = pick(1, d - 2); t2 = pick(1, trunc(d - t1 - 1)); }
        L.set(t1, d, 0); R.set(t2, d, 0);
        this.result = Fraction.add(L, R, true);
        return true;
      }
      case 160: {
        const D = likeLimit(range);
        begin(11, type === 0);
        do {
          const d = pick(2, D), t1 = pick(1, d - 1), t2 = pick(1, d - 1);
          L.set(t1, d, 0); R.set(t2, d, 0);
          this.result = Fraction.add(L, R, true);
        } while (zeroNumerator());
        return true;
      }
      case 134: case 162: case 187: {
        const [ld, lw] = mode === 187 ? fourLevels(range) : range === 1 ? [100, 99] : [20, 19];
        begin(11, true);
        const whole = () => (mode === 187 ? (r() < 0.2 ? 0 : pick(1, lw)) : pick(0, lw));
        do {
          const w1 = whole(), d = pick(2, ld), t1 = pick(1, d - 1);
          L.set(t1, d, w1);
          const w2 = whole(), t2 = pick(1, d - 1);
          R.set(t2, d, w2);
          this.result = Fraction.add(L, R, true);
        } while (zeroNumerator());
        return true;
      }
      case 133: case 161: {
        const D = likeLimit(range);
        begin(12, false);
        const d = pick(3, D), t1 = pick(2, d - 1), t2 = pick(1, t1 - 1);
        L.set(t1, d, 0); R.set(t2, d, 0);
        this.result = Fraction.subtract(L, R, true);
        return true;
      }
      case 135: case 163: case 189: {
        const [ld, lw] = mode === 189 ? fourLevels(range) : range === 1 ? [100, 99] : [20, 19];
        begin(12, true);
        do {
          const w1 = mode === 189 ? (r() < 0.1 ? 0 : pick(1, lw)) : pick(0, lw);
          let d, t1;
          if (w1 > 0) { d = pick(2, ld); t1 = pick(1, d - 1); } else { d = pick(3, ld); t1 = pick(2, d - 1); }
          L.set(t1, d, w1);
          const m = pick(1, trunc(w1 * d + t1 - 1));
          R.setCalcLeft(m, d);
          if (mode === 189 && r() < 0.1) R.left = 0;
          this.result = Fraction.subtract(L, R, true);
        } while (zeroNumerator() || (R.top === 0 && type !== 1));
        return true;
      }
      case 136: case 164: {
        const D = range === 1 ? 20 : 10;
        begin(11, type === 0);
        do {
          const d1 = pick(2, D), t1 = pick(1, d1 - 1), d2 = otherDenominator(D, d1), t2 = pick(1, d2 - 1);
          L.set(t1, d1, 0); R.set(t2, d2, 0);
          this.result = Fraction.add(L, R, false);
        } while (zeroNumerator());
        return true;
      }
      case 138: {
        begin(11, true);
        if (r() < 0.5) { const a = pick(1, 9), b = pick(1, 99); L.set(a, 10, 0); R.set(b, 100, 0); }
        else { const a = pick(1, 99), b = pick(1, 9); L.set(a, 100, 0); R.set(b, 10, 0); }
        this.result = Fraction.add(L, R, false);
        return true;
      }
      case 139: case 167: case 188: {
        const [ld, lw] = mode === 188 ? fourLevels(range) : range === 2 ? [100, 99] : range === 1 ? [20, 19] : [10, 9];
        begin(11, true);
        const whole = () => (mode === 188 ? (r() < 0.2 ? 0 : pick(1, lw)) : pick(0, lw));
        do {
          const w1 = whole(), d1 = pick(2, ld), t1 = pick(1, d1 - 1);
          L.set(t1, d1, w1);
          const w2 = whole(), d2 = otherDenominator(ld, d1), t2 = pick(1, d2 - 1);
          R.set(t2, d2, w2);
          this.result = Fraction.add(L, R, false);
        } while (zeroNumerator());
        return true;
      }
      case 137: case 165: {
        const D = range === 1 ? 20 : 10;
        begin(12, false);
        do {
          let d1, t1, d2, t2;
          do { d1 = pick(2, D); t1 = pick(1, d1 - 1); d2 = otherDenominator(D, d1); t2 = pick(1, d2 - 1); }
          while (t1 * d2 === t2 * d1);
          if (t1 * d2 > t2 * d1) { L.set(t1, d1, 0); R.set(t2, d2, 0); } else { L.set(t2, d2, 0); R.set(t1, d1, 0); }
          this.result = Fraction.subtract(L, R, false);
        } while (zeroNumerator());
        return true;
      }
      case 140: case 168: case 190: {
        const [ld, lw] = mode === 190 ? fourLevels(range) : range === 2 ? [100, 99] : range === 1 ? [20, 19] : [10, 9];
        begin(12, true);
        const whole = () => (mode === 190 ? (r() < 0.1 ? 0 : pick(1, lw)) : pick(0, lw));
        do {
          let w1, d1, t1, w2, d2, t2, a, b;
          do {
            w1 = whole(); d1 = pick(2, ld); t1 = pick(1, d1 - 1);
            w2 = whole(); d2 = otherDenominator(ld, d1); t2 = pick(1, d2 - 1);
            a = trunc((w1 * d1 + t1) * d2); b = trunc((w2 * d2 + t2) * d1);
          } while (a === b);
          if (a > b) { L.set(t1, d1, w1); R.set(t2, d2, w2); } else { L.set(t2, d2, w2); R.set(t1, d1, w1); }
          this.result = Fraction.subtract(L, R, false);
        } while (zeroNumerator());
        return true;
      }
      case 170: case 176: {
        const D = range === 1 ? 20 : 10, divide = mode === 176;
        begin(divide ? 14 : 13, divide);
        do {
          const d1 = pick(2, D), t1 = pick(1, d1 - 1);
          L.set(t1, d1, 0);
          const d2 = pick(2, D), t2 = pick(1, d2 - 1);
          R.set(t2, d2, 0);
          if (!divide) { this.result = Fraction.multiply(L, R); return true; }
          this.result = Fraction.divide(L, R);
          this.result.reduce();
        } while (wholeResult());
        this.result.calcLeft();
        this.withLeft = type === 0;
        return true;
      }
      case 172: {
        const [ld, lw] = threeLevels(range);
        begin(13, true);
        do {
          if (r() < 0.5) {
            const w = pick(1, lw), d1 = pick(2, ld), t1 = pick(1, d1 - 1);
            L.set(t1, d1, w);
            const d2 = pick(2, ld), t2 = pick(1, d2 - 1);
            R.set(t2, d2, 0);
          } else {
            const d1 = pick(2, ld), t1 = pick(1, d1 - 1);
            L.set(t1, d1, 0);
            const w = pick(1, lw), d2 = pick(2, ld), t2 = pick(1, d2 - 1);
            R.set(t2, d2, w);
          }
          this.result = Fraction.multiply(L, R);
          this.result.reduce();
        } while (wholeResult());
        return true;
      }
      case 173: case 191: case 177: case 193: {
        const [ld, lw] = threeLevels(range);
        const divide = mode === 177 || mode === 193, mixed = mode === 191 || mode === 193;
        begin(divide ? 14 : 13, true);
        do {
          const w1 = pick(0, lw), d1 = pick(2, ld), t1 = pick(1, d1 - 1);
          L.set(t1, d1, w1);
          const w2 = pick(0, lw), d2 = pick(2, ld), t2 = pick(1, d2 - 1);
          R.set(t2, d2, w2);
          this.result = divide ? Fraction.divide(L, R) : Fraction.multiply(L, R);
          this.result.reduce();
        } while (wholeResult());
        if (mixed) this.result.calcLeft();
        return true;
      }
      default: return false;
    }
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
    if (this.configType === 3) this.type = [2, 1, 0][(this.r() * 3) | 0];
    const task = [];
    for (let draw = 1; ; ++draw) {
      if (!this.draw()) return;
      const asked = this.type === 0 ? this.result : this.type === 1 ? this.R : this.L;
      task[0] = asked.left; task[1] = asked.top; task[2] = asked.bottom;
      if (!this.used(task) || draw >= MAX_DRAWS) break;
    }
    this.remember(task);
  }
  start(mode, type, range) {
    this.mode = mode; this.configType = type; this.type = type; this.range = range;
    this.list = [];
    this.generate();
  }
}

const MODES = [132, 160, 134, 162, 187, 133, 161, 135, 163, 189, 136, 164, 138, 139,
               167, 188, 137, 165, 140, 168, 190, 170, 176, 172, 173, 191, 177, 193];

function round(seed, blocks) {
  const { performance } = require('perf_hooks');
  const g = new ThreeFractionsManager(makeRandom(seed));
  let checksum = 0, tasks = 0;
  const add = () => {
    const r = g.result, l = g.L, o = g.R;
    checksum += 7 * r.top + 11 * r.bottom + 13 * r.left + 17 * l.top + 19 * l.bottom + 23 * l.left + 29 * o.top +
                31 * o.bottom + 37 * o.left + 41 * g.type;
    ++tasks;
  };
  const t0 = performance.now();
  for (let block = 0; block < blocks; ++block) {
    g.start(MODES[block % MODES.length], 3, 1);
    add();
    for (let i = 1; i < 1000; ++i) { g.generate(); add(); }
  }
  const ms = performance.now() - t0;
  console.log(`bench ${tasks} ${checksum} ${ms.toFixed(3)}`);
}

const seed = Number(process.argv[2] || 7), rounds = Number(process.argv[3] || 1);
const blocks = process.argv[4] === undefined ? 100 : Number(process.argv[4]);
for (let i = 0; i < rounds; ++i) round(seed, blocks);
