// Peer of bench/matrix4_bench.cpp: 10^6 4x4 multiplies and 10^6
// decompositions written plainly over Float32Array (row vectors, element i
// in row i / 4, column i % 4, as the library stores them), the median of
// 15 runs printed per row in milliseconds of CPU time (the benchmark's
// CPU column).
'use strict';

function multiply(out, a, b, tmp) {
  for (let r = 0; r < 4; ++r) {
    const a0 = a[4 * r], a1 = a[4 * r + 1], a2 = a[4 * r + 2], a3 = a[4 * r + 3];
    for (let c = 0; c < 4; ++c) tmp[4 * r + c] = a0 * b[c] + a1 * b[4 + c] + a2 * b[8 + c] + a3 * b[12 + c];
  }
  out.set(tmp);
}

function det3(m) {
  return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
         m[2] * (m[4] * m[9] - m[5] * m[8]);
}

// Translation, rotation rows and scale, as the library decomposes (the
// rotation rows written into rot at 0, 4 and 8; no views are made).
function decompose(m, t, rot, s) {
  if (Math.fround(det3(m)) === 0) return false;
  for (let i = 0; i < 4; ++i) rot[i] = m[i];
  let sx = Math.sqrt(rot[0] * rot[0] + rot[1] * rot[1] + rot[2] * rot[2]);
  for (let i = 0; i < 4; ++i) rot[i] /= sx;
  if (Math.abs(sx - 1) < 0.001) sx = 1;
  const d = m[4] * rot[0] + m[5] * rot[1] + m[6] * rot[2] + m[7] * rot[3];
  for (let i = 0; i < 4; ++i) rot[4 + i] = m[4 + i] - d * rot[i];
  let sy = Math.sqrt(rot[4] * rot[4] + rot[5] * rot[5] + rot[6] * rot[6]);
  for (let i = 4; i < 8; ++i) rot[i] /= sy;
  if (Math.abs(sy - 1) < 0.001) sy = 1;
  const d0 = m[8] * rot[0] + m[9] * rot[1] + m[10] * rot[2] + m[11] * rot[3];
  const d1 = m[8] * rot[4] + m[9] * rot[5] + m[10] * rot[6] + m[11] * rot[7];
  for (let i = 0; i < 4; ++i) rot[8 + i] = m[8 + i] - d0 * rot[i] - d1 * rot[4 + i];
  let sz = Math.sqrt(rot[8] * rot[8] + rot[9] * rot[9] + rot[10] * rot[10]);
  for (let i = 8; i < 12; ++i) rot[i] /= sz;
  if (Math.abs(sz - 1) < 0.001) sz = 1;
  const cx = rot[5] * rot[10] - rot[6] * rot[9], cy = rot[6] * rot[8] - rot[4] * rot[10];
  const cz = rot[4] * rot[9] - rot[5] * rot[8];
  if (Math.abs(rot[0] * cx + rot[1] * cy + rot[2] * cz + 1) <= 0.00001) {
    sz = -sz;
    rot[8] = -rot[8]; rot[9] = -rot[9]; rot[10] = -rot[10];
  }
  t[0] = m[12]; t[1] = m[13]; t[2] = m[14]; t[3] = 0;
  rot[12] = rot[13] = rot[14] = 0; rot[15] = 1;
  s[0] = sx; s[1] = sy; s[2] = sz;
  return true;
}

function step() {
  // Rotation 0.001 about (0.48, 0.6, 0.64), then a translation.
  const x = 0.48, y = 0.6, z = 0.64, c = Math.cos(0.001), s = Math.sin(0.001), k = 1 - c;
  return new Float32Array([x * x + (1 - x * x) * c, x * y * k + s * z, x * z * k - s * y, 0,
                           x * y * k - s * z, y * y + (1 - y * y) * c, y * z * k + s * x, 0,
                           x * z * k + s * y, y * z * k - s * x, z * z + (1 - z * z) * c, 0,
                           0.5, -0.25, 0.125, 1]);
}

const kRounds = 1000000;
function multiplies() {
  const s = step(), m = new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]), tmp = new Float32Array(16);
  for (let i = 0; i < kRounds; ++i) multiply(m, m, s, tmp);
  return m[0];
}
function decompositions() {
  const m = step();
  const scales = [2, 3, 4];
  for (let r = 0; r < 3; ++r) for (let c = 0; c < 4; ++c) m[4 * r + c] *= scales[r];
  const t = new Float32Array(4), rot = new Float32Array(16), s = new Float32Array(3);
  let sum = 0;
  for (let i = 0; i < kRounds; ++i) {
    m[12] = i & 1023;
    decompose(m, t, rot, s);
    sum += rot[0] + s[0] + t[0];
  }
  return sum;
}

function median(fn) {
  const times = [];
  for (let run = 0; run < 15; ++run) {
    const t0 = process.cpuUsage();
    fn();
    const t = process.cpuUsage(t0);
    times.push((t.user + t.system) / 1000);
  }
  times.sort((a, b) => a - b);
  return times[7];
}
for (const [name, fn] of [['multiply', multiplies], ['decompose', decompositions]])
  console.log(`${name} ${median(fn).toFixed(2)} ms per 10^6`);
