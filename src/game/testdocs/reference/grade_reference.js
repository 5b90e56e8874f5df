// A reference of the grade generators' rules, written from their
// description alone, fed the random sequence tq-play's Math.random gives
// for a seed. It prints what ThreeNumbersFixtureDoc (argument "three"),
// SecondGradeFixtureDoc ("second"), ThirdGradeFixtureDoc ("third") and
// FourthGradeFixtureDoc ("fourth") trace: per mode with a rule and range
// option 0 to 5 (Math reseeded with mode * 10 + range), a level started
// with all types asked and 200 tasks, as "block <mode> <range> <first five
// tasks> <FNV-1a hash of all 200>", each task "left,right,result,type".
// With "bench" it is the peer of bench/grade_generators_bench.cpp (below).
// Remake the fixtures:
//   node grade_reference.js three > ../testdata/three_numbers_first_tasks.txt
//   node grade_reference.js second > ../testdata/second_grade_first_tasks.txt
//   node grade_reference.js third > ../testdata/third_grade_first_tasks.txt
//   node grade_reference.js fourth > ../testdata/fourth_grade_first_tasks.txt
//   node grade_reference.js relation > ../testdata/relation_first_tasks.txt
//   node grade_reference.js operands > ../testdata/three_operands_first_tasks.txt
//   node grade_reference.js balance > ../testdata/balance_first_tasks.txt
// (the operand generators' tasks: "a1,b1,s1,a2,b2,s2,type" for the relation
// lines, "a,b,c,result" for three operands, "l1,l2,r1,r2,type" for balance
// equations)
'use strict';

// The virtual machine's generator: a 31-bit shift register through an
// integer noise function, all in wrapping 32-bit arithmetic.
function makeRandom(seed) {
  let current = (seed >>> 0) || 1;
  const feedback = 0x48000000;
  return () => {
    const old = current;
    let v = old >>> 1;
    if (old & 1) v = (v ^ feedback) >>> 0;
    current = v;
    const a = Math.imul(v, 71) >>> 0;
    const b = ((a ^ (a << 13)) - ((a | 0) >> 21)) >>> 0;
    let t = Math.imul(Math.imul(b, b), 15731);
    t = (t + 789221) | 0;
    t = Math.imul(t, b);
    t = (t + 1376312589) | 0;
    const c = t & 0x7fffffff;
    const d = (c + b) >>> 0;
    return (((d ^ (d << 13)) - ((d | 0) >> 21)) & 0x7fffffff) * (1 / 2147483648);
  };
}

const PLUS = 11, MINUS = 12, MULTIPLY = 13, DIVIDE = 14, MAX_DRAWS = 1000;
// The configured range values the sums within a range read.
const RANGE_VALUES = [10, 20, 100, 1000];
const int = (x) => Math.trunc(x);
const round6 = (x) => Number(x.toFixed(6));

class ThreeNumbers {
  constructor() {
    this.left = NaN; this.right = NaN; this.result = NaN; this.type = 0;
    this.mode = 0; this.configType = 0; this.range = 0; this.list = []; this.pointer = 0;
  }
  setRandom(random) { this.random = random; }
  r() { return this.random(); }
  ri(a, b) { return int(a + (b - a + 1) * this.r()); }
  set(l, rt, s) { this.left = l; this.right = rt; this.result = s; }
  hasRule(m) {
    return (m >= 125 && m <= 131) || [142, 143, 150, 151, 152, 153, 154, 155, 156, 157, 180, 181, 183, 184].includes(m) ||
      (m >= 196 && m <= 199) || (m >= 215 && m <= 282);
  }
  // One attempt of the mode's rule.
  attempt() {
    const m = this.mode, range = this.range;
    if (m >= 125 && m <= 131) return this.division(m, range);
    if (m >= 142 && m <= 184) return this.decimals(m, range);
    if (m >= 196 && m <= 199) return this.signed(m, range);
    if (m >= 215 && m <= 232) return this.withinRange(m, range);
    return this.tables(m, range);
  }
  division(m, range) {
    const L3 = { 1: 500, 2: 700, 3: 999 }[range] || 300, L4 = { 1: 5000, 2: 7000, 3: 9999 }[range] || 3000;
    let d, q;
    if (m === 125) { d = this.ri(1, 12); q = this.ri(1, 12); }
    else if (m === 126) { d = this.r() < 0.4 ? this.ri(1, 9) : this.ri(2, 9); q = this.ri(int(10 / d + 1), int(99 / d)); }
    else if (m === 127) { d = this.r() < 0.2 ? this.ri(1, 9) : this.ri(2, 9); q = this.ri(int(100 / d + 1), int(L3 / d)); }
    else if (m === 128) { d = this.ri(10, 99); q = this.ri(int(100 / d + 1), int(L3 / d)); }
    else if (m === 129) { d = this.r() < 0.2 ? this.ri(1, 9) : this.ri(2, 9); q = this.ri(int(1000 / d + 1), int(L4 / d)); }
    else if (m === 130) { d = this.ri(10, 99); q = this.ri(int(1000 / d + 1), int(L4 / d)); }
    else {
      const t = this.ri(1, 12), r = this.r();
      q = r < 0.3 ? 10 * t : r < 0.66 ? 100 * t : 1000 * t;
      d = this.ri(1, 12);
    }
    this.set(d * q, d, q);
  }
  decimals(m, range) {
    const r0 = range === 0;
    const one = () => this.ri(0, 9) + this.ri(1, 9) / 10;
    const two = () => this.ri(0, 9) + this.ri(1, 99) / 100;
    const three = (w) => this.ri(0, w) + this.ri(1, 999) / 1000;
    let l, rt, s;
    if (m === 142 || m === 150 || m === 180) {
      const draw = r0 ? two : m === 180 ? () => three(99) : () => three(9);
      l = draw(); rt = draw(); s = l + rt;
    } else if (m === 143 || m === 151 || m === 181) {
      const wmax = m === 181 && !r0 ? 99 : 9, P = r0 ? 100 : 1000;
      const w = this.ri(0, wmax), f = this.ri(2, P - 1);
      l = w + f / P;
      const w2 = this.ri(0, w), f2 = this.ri(1, f - 1);
      rt = w2 + f2 / P; s = l - rt;
    } else if (m === 153) {
      l = r0 ? one() : two();
      rt = this.ri(1, 9);
      if (rt === 1 && this.r() > 0.25) rt = this.ri(1, 9);
      s = l * rt;
    } else if (m === 154) {
      l = r0 ? one() : two(); rt = r0 ? one() : two(); s = l * rt;
    } else if (m === 152 || m === 183 || m === 155 || m === 184) {
      let n = this.r() < 0.5 ? this.ri(1, 9999) : this.ri(1, 99999);
      if (n % 10 === 0) n += 1;
      let p, sc;
      const r = this.r();
      if (m === 152 || m === 183) {
        const r2 = this.r();
        if (r < 0.2) { p = 10; sc = r2 < 0.1 ? 10 : r2 < 0.4 ? 100 : r2 < 0.7 ? 1000 : 10000; }
        else if (r < 0.5) { p = 100; sc = r2 < 0.2 ? 100 : r2 < 0.6 ? 1000 : 10000; }
        else if (r < 0.75) { p = 1000; sc = r2 < 0.2 ? 1000 : r2 < 0.6 ? 10000 : 100000; }
        else { p = 10000; sc = r2 < 0.5 ? 10000 : 100000; }
        l = n / sc; rt = p; s = l * p;
      } else {
        if (r < 0.2) { const r2 = this.r(); p = 10; sc = r2 < 0.2 ? 10 : r2 < 0.5 ? 100 : r2 < 0.8 ? 1000 : 10000; }
        else if (r < 0.5) { const r2 = this.r(); p = 100; sc = r2 < 0.33 ? 10 : r2 < 0.7 ? 100 : 1000; }
        else if (r < 0.8) { p = 1000; sc = 100; }
        else { p = 10000; sc = 10; }
        l = n / sc; rt = p; s = l / p;
      }
    } else if (m === 156) {
      let mm = this.ri(2, 20);
      if (mm === 10 || mm === 20) mm += 1;
      let d = this.ri(2, 20);
      s = this.r() < 0.7 || d > 12 ? mm / 10 : mm / 100;
      l = round6(d * s);
      if (Math.round(l) !== l) {
        const k = this.r() < 0.7 || d > 12 ? 10 : 100;
        l *= k; d *= k;
      }
      rt = d;
    } else {  // 157
      if (r0) {
        let q = this.ri(2, 20);
        if (q === 10 || q === 20) q += 1;
        const d = this.ri(2, int(99 / q));
        l = q * d / 10; rt = d / 10; s = q;
      } else {
        let q = this.ri(2, 30);
        if (q === 10 || q === 20 || q === 30) q += 1;
        const d = this.ri(2, int(999 / q));
        l = q * d / 100;
        if (d < 100) { rt = d / 10; s = q / 10; } else { rt = d / 100; s = q; }
      }
    }
    this.set(round6(l), round6(rt), round6(s));
  }
  signs(A, B) {
    let l, t;
    if (this.r() < 0.5) { l = -A; t = 0.5; } else { l = A; t = 0.7; }
    return [l, this.r() < t ? -B : B];
  }
  signed(m, range) {
    if (m === 199) {
      const r = this.r();
      let B, C;
      if (range === 0) { B = r < 0.6 ? this.ri(2, 5) : this.ri(1, 10); C = 20; }
      else if (range === 1) { B = r < 0.6 ? this.ri(2, 20) : this.ri(1, 50); C = 100; }
      else { B = r < 0.6 ? this.ri(2, 100) : this.ri(1, 500); C = 1000; }
      const q = this.r() < 0.6 ? this.ri(2, int(C / B)) : this.ri(1, int(C / B));
      const [l, rt] = this.signs(q * B, B);
      this.set(l, rt, l / rt);
      return;
    }
    const N = m === 198 ? [10, 20, 50][range] || 100 : [10, 20, 100][range] || 1000;
    const A = this.ri(1, N), B = this.ri(1, N);
    const [l, rt] = this.signs(A, B);
    this.set(l, rt, m === 196 ? l + rt : m === 197 ? l - rt : l * rt);
  }
  withinRange(m, range) {
    const r = this.r();
    const R = RANGE_VALUES[Math.min(range, 3)];
    const N = int(2 + r * (R - 1));
    const s = int(1 + this.r() * (N - 1));
    const g = (m - 215) % 6;
    if (g < 3) this.set(s, N - s, N); else this.set(N, s, N - s);
    this.type = g % 3;
  }
  tables(m, range) {
    if (m >= 257 && m <= 262) {
      const small = range === 0, M = small ? 50 : 100;
      const r = this.r();
      const a = r > 0.9 ? this.ri(1, small ? 25 : 50) : r > 0.7 ? this.ri(2, small ? 16 : 33) : this.ri(3, small ? 12 : 25);
      const h = int(M / a);
      const r2 = this.r();
      const b = h < 4 ? (r2 > 0.8 ? this.ri(1, h) : this.ri(2, h)) : (r2 > 0.8 ? this.ri(2, h) : this.ri(3, h));
      const first = this.r() > 0.5;
      if (m <= 259) this.set(first ? a : b, first ? b : a, a * b);
      else this.set(a * b, first ? b : a, first ? a : b);
      this.type = (m - 257) % 3;
      return;
    }
    let k, n, fixedFirst;
    if (m <= 256) { fixedFirst = m <= 244; k = fixedFirst ? m - 232 : m - 244; n = range !== 0 ? this.ri(1, 12) : this.ri(1, 10); }
    else { fixedFirst = m <= 272; k = fixedFirst ? m - 262 : m - 272; n = this.ri(1, 10); }
    this.set(fixedFirst ? k : n, fixedFirst ? n : k, k * n);
  }
  used(task) {
    return this.list.some((o) => o.length === task.length && o.every((v, i) => v == task[i]));
  }
  remember(task) {
    if (this.list.length < 3) { this.list.push(task); this.pointer = 0; return; }
    this.list[this.pointer] = task;
    if (++this.pointer >= 3) this.pointer = 0;
  }
  generate() {
    if (!this.hasRule(this.mode)) return;
    if (this.configType === 3) this.type = [2, 1, 0][int(this.r() * 3)];
    for (let draw = 1; ; ++draw) {
      this.attempt();
      const task = [this.left, this.right, this.result, this.mode];
      if (!this.used(task) || draw >= MAX_DRAWS) { this.remember(task); return; }
    }
  }
  start(mode, type, range) {
    this.mode = mode; this.configType = type; this.type = type; this.range = range; this.list = [];
    this.generate();
  }
}

function text(v) {
  let t = v.toFixed(6).replace(/0+$/, '').replace(/\.$/, '');
  return t === '-0' ? '0' : t;
}
function fnv(s, h) {
  for (const c of Buffer.from(s, 'utf8')) h = Math.imul(h ^ c, 16777619) >>> 0;
  return h;
}

// The second grade's generator: the numbers first, then the asked part on
// every attempt.
class SecondGrade {
  constructor() {
    this.left = NaN; this.right = NaN; this.result = NaN; this.type = 0;
    this.mode = 0; this.configType = 0; this.range = 0; this.list = []; this.pointer = 0;
  }
  setRandom(random) { this.random = random; }
  r() { return this.random(); }
  pick(a, b) { return int(a + (b - a + 1) * this.r()); }
  set(l, rt, s) { this.left = l; this.right = rt; this.result = s; }
  either(a, b, s) { if (this.r() > 0.5) this.set(a, b, s); else this.set(b, a, s); }
  attempt() {
    const m = this.mode, r = this.range;
    const m2 = [30, 50, 70][r] || 99, m3 = [200, 300, 500][r] || 999;
    switch (m) {
      case 26: case 27: { const s = this.pick(2, m === 26 ? 20 : 100); const a = this.pick(1, s - 1); this.set(a, s - a, s); return true; }
      case 29: { const a = this.pick(1, 9), b = this.pick(10, 99); this.either(a, b, a + b); return true; }
      case 30: { const a = 10 * this.pick(1, 10), b = 10 * this.pick(1, 10); this.either(a, b, a + b); return true; }
      case 31: {
        let a = this.pick(1, 9);
        a = this.r() > 0.5 ? a * 10 : a * 100;
        let b;
        if (this.r() < 0.33) b = 10 * this.pick(1, 9);
        else if (this.r() < 0.66) b = 100 * this.pick(1, 9);
        else b = this.pick(1, 999);
        this.either(a, b, a + b); return true;
      }
      case 32: { const mm = [60, 80][r] || 99; const a = this.pick(10, mm), b = this.pick(10, mm); this.set(a, b, a + b); return true; }
      case 34: { const a = this.pick(100, m3), b = this.pick(1, m3); this.either(a, b, a + b); return true; }
      case 35: { const s = this.pick(2, 20), b = this.pick(1, s - 1); this.set(s, b, s - b); return true; }
      case 36: { const a = this.pick(10, m2), b = this.pick(1, 9); this.set(a, b, a - b); return true; }
      case 37: { const a = this.pick(12, m2), b = this.pick(10, a - 1); this.set(a, b, a - b); return true; }
      case 38: { const s = this.pick(2, 10), b = this.pick(1, s - 1); this.set(10 * s, 10 * b, 10 * (s - b)); return true; }
      case 39: { const s = this.pick(2, 20), b = this.pick(1, s - 1); this.set(100 * s, 100 * b, 100 * (s - b)); return true; }
      case 40: {
        let a, b;
        if (this.r() > 0.5) {
          const s = this.pick(2, 10);
          if (this.r() > 0.5) { a = 10 * s; b = 10 * this.pick(1, s - 1); } else { a = 10 * s; b = this.pick(1, 10 * s - 1); }
        } else {
          const q3 = this.r();
          if (q3 < 0.33) { const s = this.pick(2, 9); a = 100 * s; b = 100 * this.pick(1, s - 1); }
          else if (q3 < 0.66) { const s = this.pick(1, 9); a = 100 * s; b = 10 * this.pick(1, 9); }
          else { const s = this.pick(1, 9); a = 100 * s; b = this.pick(1, 100 * s - 1); }
        }
        this.set(a, b, a - b); return true;
      }
      case 41: { const a = this.pick(100, m3), b = this.pick(1, a - 1); this.set(a, b, a - b); return true; }
      case 42: case 44: case 45: {
        const q = this.r();
        const f = m === 42 ? (q < 0.33 ? 2 : q < 0.66 ? 3 : 4)
          : m === 44 ? (q < 0.2 ? 2 : q < 0.4 ? 3 : q < 0.6 ? 4 : q < 0.8 ? 5 : 10)
          : (q < 0.25 ? 6 : q < 0.5 ? 7 : q < 0.75 ? 8 : 9);
        const n = this.pick(1, 10); this.either(f, n, f * n); return true;
      }
      case 43: case 46: { const t = m === 43 ? 5 : 10; const a = this.pick(1, t), b = this.pick(1, t); this.set(a, b, a * b); return true; }
      case 47: case 48: { const t = m === 47 ? 5 : 10; const a = this.pick(1, t), b = this.pick(1, t); this.set(a * b, a, b); return true; }
      default: return false;
    }
  }
  generate() {
    for (let draw = 1; ; ++draw) {
      if (!this.attempt()) return;
      if (this.configType === 3) this.type = [2, 1, 0][int(this.r() * 3)];
      const task = [this.left, this.right, this.result, this.mode];
      if (!ThreeNumbers.prototype.used.call(this, task) || draw >= MAX_DRAWS) { ThreeNumbers.prototype.remember.call(this, task); return; }
    }
  }
  start(mode, type, range) {
    this.mode = mode; this.configType = type; this.type = type; this.range = range; this.list = [];
    this.generate();
  }
}

// The third and fourth grades' one-line generators: the numbers first, then
// the asked part on every attempt (the third grade's modes 54 and 122 ask
// an operand whatever was chosen).
class OneLine extends SecondGrade {
  constructor(grade) { super(); this.grade = grade; }
  coin(a, b, s) { this.either(a, b, s); }
  by(a, b, c, d) { return [a, b, c][this.range] ?? d; }
  small() { const q = this.r(); return q < 0.2 ? 2 : q < 0.4 ? 3 : q < 0.6 ? 4 : q < 0.8 ? 5 : 10; }
  large() { const q = this.r(); return q < 0.25 ? 6 : q < 0.5 ? 7 : q < 0.75 ? 8 : 9; }
  attempt() { return this.grade === 3 ? this.third() : this.fourth(); }
  third() {
    const m = this.mode, R = (a, b) => this.pick(a, b);
    switch (m) {
      case 49: case 54: { const s = R(2, m === 49 ? 100 : this.by(200, 300, 500, 999)); const a = R(1, s - 1); this.set(a, s - a, s); return true; }
      case 50: { const mm = this.by(200, 300, 500, 999); const x = R(100, mm), y = R(1, mm); this.coin(x, y, x + y); return true; }
      case 53: { const mm = this.by(2000, 3000, 5000, 9999); const x = R(1000, mm), y = R(1000, mm); this.coin(x, y, x + y); return true; }
      case 55: { const x = R(2, 100), y = R(1, x - 1); this.set(x, y, x - y); return true; }
      case 56: { const x = R(12, this.by(30, 50, 70, 99)), y = R(10, x - 1); this.set(x, y, x - y); return true; }
      case 57: { const x = R(102, this.by(200, 300, 500, 999)), y = R(100, x - 1); this.set(x, y, x - y); return true; }
      case 122: { const x = R(102, this.by(200, 300, 500, 999)), y = R(1, x - 1); this.set(x, y, x - y); return true; }
      case 58: {
        const x = [() => R(1002, 5000), () => R(1002, 9999), () => R(10002, 50000)][this.range]?.() ?? R(10002, 99999);
        const y = R(1, x - 1); this.set(x, y, x - y); return true;
      }
      case 60: case 61: { const f = m === 60 ? this.small() : this.large(); const k = R(1, 10); this.coin(f, k, f * k); return true; }
      case 62: case 63: { const t = m === 62 ? 10 : 12; const a = R(1, t), b = R(1, t); this.set(a, b, a * b); return true; }
      case 64: {
        const a = R(1, 9), b = R(1, 9), q = this.r();
        const x = q < 0.33 ? a * 10 : q < 0.66 ? a * 100 : a * 1000; this.coin(x, b, x * b); return true;
      }
      case 65: { const a = R(1, 9), b = R(10, this.by(30, 50, 70, 99)); this.coin(a, b, a * b); return true; }
      case 66: { const a = R(1, 9), b = R(100, this.by(300, 500, 700, 999)); this.coin(a, b, a * b); return true; }
      case 68: { const a = R(1, 9), b = R(1, 9), x = a * 10; this.coin(x, b, x * b); return true; }
      case 69: case 70: { const d = m === 69 ? this.small() : this.large(); const k = R(1, 10); this.set(d * k, d, k); return true; }
      case 71: case 72: { const t = m === 71 ? 10 : 12; const a = R(1, t), b = R(1, t); this.set(a * b, a, b); return true; }
      case 73: { const a = R(1, 12), b = R(1, 12); const q = this.r() < 0.5 ? b * 10 : b * 100; this.set(a * q, a, q); return true; }
      case 86: case 87: {
        const [mm, d] = [[9, 10], [99, 100]][this.range] || [999, 1000];
        let l, rt, s;
        if (m === 86) { l = R(0, 9) + R(1, mm) / d; rt = R(0, 9) + R(1, mm) / d; s = l + rt; }
        else { const w = R(0, 9), f = R(2, mm); l = w + f / d; const w2 = R(0, w), f2 = R(1, f - 1); rt = w2 + f2 / d; s = l - rt; }
        this.set(round6(l), round6(rt), round6(s)); return true;
      }
    }
    if (m === 212 || (m >= 74 && m <= 82)) { const n = m === 212 ? 1 : m - 72; const k = R(1, 12); this.set(n * k, n, k); return true; }
    if (m === 213 || m === 214 || (m >= 204 && m <= 211)) {
      const n = m === 213 ? 1 : m === 214 ? 10 : m - 202;
      const keep = this.r() > 0.5, k = R(1, 10);
      if (keep) this.set(n, k, n * k); else this.set(k, n, n * k);
      return true;
    }
    return false;
  }
  fourth() {
    const m = this.mode, R = (a, b) => this.pick(a, b);
    switch (m) {
      case 90: case 91: { const t = m === 90 ? 10 : 12; const a = R(1, t), b = R(1, t); this.set(a, b, a * b); return true; }
      case 92: { const a = R(1, 9), b = R(10, this.by(30, 50, 70, 99)); this.coin(a, b, a * b); return true; }
      case 93: { const a = R(1, 9), b = R(this.by(100, 100, 100, 10), this.by(300, 500, 700, 999)); this.coin(a, b, a * b); return true; }
      case 94: { const a = R(1, 9), b = R(1000, this.by(3000, 5000, 7000, 9999)); this.coin(a, b, a * b); return true; }
      case 95: { const mm = this.by(30, 50, 70, 99); const a = R(10, mm), b = R(10, mm); this.coin(a, b, a * b); return true; }
      case 96: {
        let a = R(1, 12), b = R(1, 12);
        const q1 = this.r(); a = a >= 10 || q1 < 0.5 ? 10 * a : 100 * a;
        const q2 = this.r(); b = b >= 10 || q2 < 0.5 ? 10 * b : 100 * b;
        this.set(a, b, a * b); return true;
      }
    }
    return false;
  }
  generate() {
    for (let draw = 1; ; ++draw) {
      if (!this.attempt()) return;
      if (this.grade === 3 && (this.mode === 54 || this.mode === 122)) this.type = this.r() > 0.5 ? 2 : 1;
      else if (this.configType === 3) this.type = [2, 1, 0][int(this.r() * 3)];
      const task = [this.left, this.right, this.result, this.mode];
      if (!ThreeNumbers.prototype.used.call(this, task) || draw >= MAX_DRAWS) { ThreeNumbers.prototype.remember.call(this, task); return; }
    }
  }
}

// The operand generators: the relation lines (record: line 1; the asked
// part of line 2 drawn after the numbers on every attempt), the sums and
// products of three numbers (record: the three; the result asked) and the
// balance equations (record: the four; the asked number drawn after them).
class Operands {
  constructor(kind) {
    this.kind = kind; this.mode = 0; this.range = 0; this.type = 0; this.list = []; this.pointer = 0;
    this.v = [NaN, NaN, NaN, NaN, NaN, NaN];
  }
  setRandom(random) { this.random = random; }
  r() { return this.random(); }
  ri(a, b) { return int(a + (b - a + 1) * this.r()); }
  by(a, b, c, d) { return [a, b, c][this.range] ?? d; }
  attempt() {
    const m = this.mode, R = (a, b) => this.ri(a, b);
    if (this.kind === 'relation') {
      if (m !== 23 && m !== 118) return false;
      const s = this.range === 0 ? int(this.r() * 9 + 2) : int(this.r() * 19 + 2);
      let a = 1, b = 1;
      if (s !== 2) { a = int((s - 1) * this.r() + 1); b = s - a; }
      const first = this.r() > 0.5;
      const add = [a, b, s], sub = [s, first ? a : b, first ? b : a];
      this.v = m === 23 ? [...add, ...sub] : [...sub, ...add];
      this.type = [2, 1, 0][int(this.r() * 3)];
      return true;
    }
    if (this.kind === 'three') {
      let a, b, c, s;
      const one10 = () => int(this.r() * 10 + 1);
      switch (m) {
        case 17: a = one10(); b = one10(); c = one10(); s = a + b + c; break;
        case 28: a = one10(); b = one10(); c = one10(); s = a + b + c; break;
        case 33: { const mm = [30, 50][this.range] || 99; a = R(1, mm); b = R(1, mm); c = R(1, mm); s = a + b + c; break; }
        case 51: case 52: {
          const mm = m === 51 ? this.by(30, 50, 70, 99) : this.by(200, 300, 500, 999);
          a = R(1, mm); b = R(1, mm); c = R(1, mm); s = a + b + c; break;
        }
        case 67: a = R(1, 9); b = R(1, 9); c = R(1, 9); s = a * b * c; break;
        case 88: case 144: {
          const one = () => { const w = R(0, 9); return this.range === 0 ? w + R(1, 9) / 10 : w + R(1, m === 88 ? 100 : 99) / 100; };
          a = one(); b = one(); c = one(); s = round6(a + b + c); a = round6(a); b = round6(b); c = round6(c); break;
        }
        case 97: a = R(1, 10); b = R(1, 10); c = R(1, 10); s = a * b * c; break;
        case 200: case 201: case 202: {
          const mm = m === 202 ? (this.range === 0 ? 10 : 20) : ([10, 20][this.range] || 100);
          a = R(1, mm); b = R(1, mm); c = R(1, mm);
          const an = this.r() < 0.5; if (an) a = -a;
          const t = an ? 0.5 : 0.7;
          const bn = this.r() < t; if (bn) b = -b;
          if (this.r() < (bn ? 0.6 : t)) c = -c;
          s = m === 200 ? a + b + c : m === 201 ? a - b - c : a * b * c; break;
        }
        default: return false;
      }
      this.v = [a, b, c, s];
      return true;
    }
    // balance
    let p, q, u, v;
    if (m === 120) {
      const mm = [10, 20, 30, 50][this.range] || 99;
      let d;
      for (let draw = 1; draw <= MAX_DRAWS; ++draw) { p = R(2, mm); q = R(1, p - 1); d = p - q; u = R(d + 1, mm); if (u !== p) break; }
      v = u - d;
    } else if (m === 121 || m === 119) {
      const mm = m === 121 ? this.by(30, 50, 70, 99) : this.by(200, 300, 500, 999);
      p = R(1, mm); q = R(1, mm); const s = p + q;
      u = s > mm ? R(s - mm, mm) : R(1, s - 1); v = s - u;
    } else if (m === 123 || m === 59) {
      const mm = m === 123 ? this.by(30, 50, 70, 99) : this.by(100, 200, 500, 999);
      let k;
      for (let draw = 1; draw <= MAX_DRAWS; ++draw) { p = R(2, mm); q = R(1, p - 1); k = p - q; u = R(k + 1, mm); if (u !== p) break; }
      v = u - k;
    } else return false;
    this.v = this.r() > 0.5 ? [p, q, u, v] : [u, v, p, q];
    this.type = [0, 1, 2, 3][int(this.r() * 4)];
    return true;
  }
  record() { return this.kind === 'relation' ? this.v.slice(0, 3) : this.kind === 'three' ? this.v.slice(0, 3) : this.v.slice(0, 4); }
  generate() {
    for (let draw = 1; ; ++draw) {
      if (!this.attempt()) return;
      const task = this.record();
      if (!ThreeNumbers.prototype.used.call(this, task) || draw >= MAX_DRAWS) { ThreeNumbers.prototype.remember.call(this, task); return; }
    }
  }
  start(mode, type, range) { this.mode = mode; this.type = type; this.range = range; this.list = []; this.generate(); }
  text() {
    const n = this.v.slice(0, this.kind === 'relation' ? 6 : 4).map(text).join(',');
    return this.kind === 'three' ? n : `${n},${this.type}`;
  }
}

function modesOf(which) {
  const modes = [];
  if (which === 'third') {
    modes.push(49, 50, 53, 54, 55, 56, 57, 122, 58, 60, 61, 62, 63, 64, 65, 66, 68, 69, 70, 71, 72, 73, 212);
    for (let m = 74; m <= 82; ++m) modes.push(m);
    modes.push(213);
    for (let m = 204; m <= 211; ++m) modes.push(m);
    modes.push(214, 86, 87);
  } else if (which === 'fourth') {
    for (let m = 90; m <= 96; ++m) modes.push(m);
  } else if (which === 'second') {
    for (let m = 26; m <= 48; ++m) if (m !== 28 && m !== 33) modes.push(m);
  } else {
    for (let m = 125; m <= 131; ++m) modes.push(m);
    modes.push(142, 143, 150, 151, 152, 153, 154, 155, 156, 157, 180, 181, 183, 184);
    for (let m = 196; m <= 199; ++m) modes.push(m);
    for (let m = 215; m <= 282; ++m) modes.push(m);
  }
  return modes;
}
function generatorOf(which) {
  return which === 'third' ? new OneLine(3) : which === 'fourth' ? new OneLine(4)
    : which === 'second' ? new SecondGrade() : new ThreeNumbers();
}

// The bench's peer: "bench <generator> SEED [BLOCKS]" makes BLOCKS blocks
// of 1,000 tasks (a level start, then 999 tasks; the generator's modes in
// turn; range 1; all types) from one random sequence, as GradeBenchDoc
// does, and prints "bench <tasks> <checksum> <ms>", the checksum summing
// 7 left + 13 right + 17 result + 19 asked type.
// The balance display's geometry over plain objects: every digit and sign
// 60 wide; the asked place at least 200; the group after it following the
// writing up to where its last member ends at 1280. "bench balance-display
// SEED [N]" lays out N second-grade equations (range 1), each followed by
// 50 strokes from x 300 in steps of 20, and sums the seven x.
function balanceDisplay(seed, count) {
  const { performance } = require('perf_hooks');
  const g = new Operands('balance');
  g.setRandom(makeRandom(seed));
  const width = (v) => 60 * String(Math.abs(v)).length + (v < 0 ? 60 : 0);
  let checksum = 0, tasks = 0;
  const t0 = performance.now();
  for (let i = 0; i < count; ++i) {
    if (i === 0) g.start(120, 0, 1); else g.generate();
    const w = [{ w: width(g.v[0]) }, { w: 60 }, { w: width(g.v[1]) }, { w: 60 }, { w: width(g.v[2]) }, { w: 60 }, { w: width(g.v[3]) }];
    const asked = [0, 2, 4, 6][g.type];
    let x = 50;
    for (let k = 0; k < asked; ++k) { w[k].x = x; x += w[k].w; }
    let current = 0, max = 0;
    const offsets = [];
    if (asked !== 6) {
      current = x + Math.max(w[asked].w, 200);
      let group = 0;
      for (let k = asked + 1; k < 7; ++k) { offsets.push(group); group += w[k].w; }
      max = 1280 - group;
    }
    const place = () => { for (let k = asked + 1; k < 7; ++k) w[k].x = current + offsets[k - asked - 1]; };
    if (asked !== 6) place();
    w[asked].x = 0;
    for (let k = 0; k < 50; ++k) {
      const sx = 300 + 20 * k;
      if (current < sx - 70 && current < max) { current = Math.min(sx - 60, max); place(); }
    }
    for (const o of w) checksum += o.x;
    ++tasks;
  }
  console.log(`bench ${tasks} ${checksum} ${(performance.now() - t0).toFixed(3)}`);
}

if (process.argv[2] === 'bench' && process.argv[3] === 'balance-display') {
  balanceDisplay(Number(process.argv[4] || 7), process.argv[5] === undefined ? 10000 : Number(process.argv[5]));
} else if (process.argv[2] === 'bench') {
  const { performance } = require('perf_hooks');
  const which = process.argv[3], seed = Number(process.argv[4] || 7);
  const blocks = process.argv[5] === undefined ? 100 : Number(process.argv[5]);
  const g = generatorOf(which), modes = modesOf(which);
  g.setRandom(makeRandom(seed));
  let checksum = 0, tasks = 0;
  const add = () => { checksum += 7 * g.left + 13 * g.right + 17 * g.result + 19 * g.type; ++tasks; };
  const t0 = performance.now();
  for (let block = 0; block < blocks; ++block) {
    g.start(modes[block % modes.length], 3, 1);
    add();
    for (let i = 1; i < 1000; ++i) { g.generate(); add(); }
  }
  console.log(`bench ${tasks} ${checksum} ${(performance.now() - t0).toFixed(3)}`);
} else {
  const which = process.argv[2] || 'three';
  // The operand generators' blocks, one generator after another.
  const operands = {
    relation: [['relation', [23, 118]]],
    operands: [['three', [17]], ['three', [28, 33]], ['three', [51, 52, 67, 88, 144]], ['three', [97, 200, 201, 202]]],
    balance: [['balance', [120]], ['balance', [121, 119, 123, 59]]],
  }[which];
  const runs = operands ? operands.map(([kind, modes]) => [new Operands(kind), modes])
                        : [[generatorOf(which), modesOf(which)]];
  for (const [g, modes] of runs)
    for (const mode of modes)
      for (let range = 0; range <= 5; ++range) {
        g.setRandom(makeRandom(mode * 10 + range));
        let hash = 2166136261, first = [];
        for (let i = 0; i < 200; ++i) {
          if (i === 0) g.start(mode, 3, range); else g.generate();
          const task = g.text ? g.text() : `${text(g.left)},${text(g.right)},${text(g.result)},${g.type}`;
          hash = fnv(task + ';', hash);
          if (i < 5) first.push(task);
        }
        console.log(`block ${mode} ${range} ${first.join(' ')} ${hash}`);
      }
}
