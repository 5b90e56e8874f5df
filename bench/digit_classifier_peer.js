// The peer of tq_bench_digit_classifier's BM_DigitOne and BM_DigitSeven
// rows: a JavaScript transcription of the digit 1 classifier (ri) and the
// digit 7 classifier (rc) with the feature questions they ask, run over the
// areas the bench writes. It first checks that it gives the bench's answers
// on every area, then times each classifier per call.
// Run:
//   TQ_DIGIT_AREAS_OUT=/tmp/areas.json build/bench/tq_bench_digit_classifier --benchmark_filter=NONE
//   node bench/digit_classifier_peer.js /tmp/areas.json [rounds]
// or, for the ratio in one run with alternated rounds (one bench run, one
// peer round, and so on; medians and the min-max of the per-round ratios):
//   node bench/digit_classifier_peer.js --against build/bench/tq_bench_digit_classifier [rounds]
'use strict';
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
const fs = require('fs');

const COLUMNS = 32, ROWS = 48;
const E_UNDEFINED = 1010, E_RANGE = 1125;

// --- Feature questions ---

function validArea(area) { return area >= 1 && area <= 3; }

// Window test of one record; relative windows only (every caller here).
function ad(f, area, r, average, minX, maxX, minY, maxY) {
  if (!validArea(area)) return false;
  const w = f.x1 - f.x0, h = f.y1 - f.y0;
  const left = f.x0 + w * minX, right = f.x0 + w * maxX;
  const top = f.y0 + h * minY, bottom = f.y0 + h * maxY;
  if (average) {
    const cx = r[1] / r[0], cy = r[2] / r[0];
    return left <= cx && cx <= right && top <= cy && cy <= bottom;
  }
  return r[3] >= left && r[4] <= right && r[5] >= top && r[6] <= bottom;
}
function inWindow(f, area, r, w) { return ad(f, area, r, true, w[0], w[1], w[2], w[3]); }
function countInWindow(f, area, list, w) {
  let n = 0;
  for (let i = 0; i < list.length; ++i) if (ad(f, area, list[i], true, w[0], w[1], w[2], w[3])) ++n;
  return n;
}

// The questions answer [answer, error].
const NO = [false, 0];
const YES = [true, 0];
function inGrid(c, r) { return c >= 0 && c < COLUMNS && r >= 0 && r < ROWS; }
function bandShare(f, first, last, maxValue, absolute) {
  const left = f.x0, right = f.x1, grid = f.grid;
  let n = 0;
  for (let c = left; first <= last && c <= right; ++c) {
    for (let r = first; r <= last; ++r) {
      if (!inGrid(c, r)) return [false, E_RANGE];
      if (grid[c * ROWS + r] === 1) { ++n; break; }
    }
  }
  const d = absolute ? f.mV1 : right - left + 1;
  return n / d > maxValue ? YES : NO;
}
function ae(f, area, depth, maxValue, absolute) {
  if (!validArea(area)) return [false, E_UNDEFINED];
  return bandShare(f, f.y0, f.y0 + depth - 1, maxValue, absolute);
}
function af(f, area, depth, maxValue, absolute) {
  if (!validArea(area)) return [false, E_UNDEFINED];
  return bandShare(f, f.y1 - depth, f.y1, maxValue, absolute);
}
function bc(f, area) {
  if (!validArea(area) || f.x1 - f.x0 < 16) return NO;
  const top = f.y0, limit = top + 11, grid = f.grid;
  let rises = 0, descents = 0, havePrev = false, prev = 0, quiet = true;
  for (let c = f.x0; c <= f.x1; ++c) {
    let found = NaN;
    for (let r = top; r <= limit; ++r) {
      if (!inGrid(c, r)) return [false, E_RANGE];
      if (grid[c * ROWS + r] === 1) { found = r; break; }
    }
    if (found !== found) {
      havePrev = false;
    } else if (!havePrev) {
      prev = found; havePrev = true;
    } else if (found < prev) {
      ++rises; quiet = true; prev = found;
    } else {
      if (Math.abs(prev - found) <= 1 && found > prev) { ++descents; quiet = false; }
      prev = found;
    }
  }
  if (rises <= 0) return descents > 5 ? YES : NO;
  return rises < 2 && quiet && descents > 5 ? YES : NO;
}

// A window screening: [list name, record window or null, second window or
// null, empty windows].
function windowsPass(f, area, rows) {
  for (let k = 0; k < rows.length; ++k) {
    const row = rows[k], list = f[row[0]];
    if (row[1] !== null) {
      for (let i = 0; i < list.length; ++i) {
        if (inWindow(f, area, list[i], row[1])) continue;
        if (row[2] !== null && inWindow(f, area, list[i], row[2])) continue;
        return false;
      }
    }
    const empty = row[3];
    for (let e = 0; e < empty.length; ++e) if (countInWindow(f, area, list, empty[e]) > 0) return false;
  }
  return true;
}

// --- Digit 1 ---

const ONE_SIGNATURES = new Uint8Array(256);
for (const s of [0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 17, 19, 20, 21, 23, 25, 27, 34, 64, 65, 66, 68, 72, 73,
                 74, 75, 81, 83, 85, 87, 89, 91, 93, 128, 129, 130, 131, 133, 137, 139, 141, 143, 145,
                 147, 149, 151, 153, 155, 157, 192, 193, 195, 197, 199, 201, 203, 205, 207, 209, 211,
                 213, 215, 217, 219, 221, 223]) ONE_SIGNATURES[s] = 1;
const WHOLE = [0, 1, 0, 1];
const ONE_WINDOWS = [
  ['mGrL', [0, 0.969, 0.045, 0.954], null, [[0.032, 0.258, 0, 0.277]]],
  ['mGrR', [0.031, 1, 0.063, 0.966], null, []],
  ['mGrT', [0.689, 0.893, 0.888, 0.966], null, [[0, 1, 0, 0.851], [0, 0.645, 0, 1]]],
  ['mGrB', [0.199, 0.951, 0.02, 0.471], [0.096, 0.856, 0.914, 1], [[0, 1, 0.489, 0.894]]],
  ['mGrLT', [0.096, 0.888, 0.054, 0.49], [0.071, 0.828, 0.849, 0.972],
   [[0, 1, 0.511, 0.809], [0.581, 1, 0.298, 0.851], [0.742, 1, 0.17, 0.894]]],
  ['mGrRB', [0.199, 0.941, 0.027, 0.501], null, [[0, 1, 0.511, 1], [0, 0.194, 0.383, 1]]],
  ['mGrRT', [0.049, 0.94, 0.835, 0.971], null, [[0, 1, 0, 0.809]]],
  ['mGrLB', [0.199, 0.94, 0.028999999999999998, 0.596], null, [[0, 1, 0.596, 1], [0, 0.194, 0.468, 1]]],
  ['mV68', null, null, [WHOLE]],
  ['mV66', [0.221, 0.723, 0.222, 0.735], null,
   [[0.742, 1, 0, 1], [0.419, 1, 0.553, 1], [0, 1, 0.745, 1], [0, 1, 0, 0.191], [0, 0.419, 0, 0.404],
    [0, 0.226, 0, 0.638]]],
  ['mV65', null, null, [WHOLE]],
];
const ONE_TOP_BANDS = [[2, 0.65], [7, 0.95], [5, 0.7]];

function counts(f) {
  return {
    L: f.mGrL.length, R: f.mGrR.length, T: f.mGrT.length, B: f.mGrB.length, LT: f.mGrLT.length,
    RB: f.mGrRB.length, RT: f.mGrRT.length, LB: f.mGrLB.length, N68: f.mV68.length,
    N66: f.mV66.length, N65: f.mV65.length,
  };
}
function signatureOf(c) {
  return (c.L > 0) << 7 | (c.R > 0) << 6 | (c.T > 0) << 5 | (c.B > 0) << 4 | (c.LT > 0) << 3 |
         (c.RB > 0) << 2 | (c.RT > 0) << 1 | (c.LB > 0);
}
function bendOf(f, area) { return validArea(area) ? f.bend : NaN; }

function oneCountRulesReject(c) {
  return c.L > 3 || c.R > 3 || c.T > 1 || c.B > 2 || c.LT > 3 || c.RB > 1 || c.RT > 2 || c.LB > 1 ||
         (c.L >= 2 && c.RT >= 2) || (c.R >= 2 && c.B >= 2) || (c.R >= 2 && c.LT >= 2) ||
         (c.LT >= 2 && c.RT >= 2) || (c.RT >= 2 && c.LB >= 1) || (c.R + c.RB + c.RT >= 4) ||
         (c.RB >= 1 && c.L >= 3) || (c.RB >= 1 && c.B >= 2) || (c.RB >= 1 && c.LT >= 3) ||
         (c.T >= 1 && c.RT >= 2);
}

// The windows the two classifiers ask, made once.
const W0 = [0, 1, 0, 0.8];
const W1 = [0, 1, 0.85, 1];
const W2 = [0, 1, 0.8, 1];
const W3 = [0.2, 0.8, 0, 0.5];
const W4 = [0.3, 1, 0.1, 0.8];
const W5 = [0.2, 0.8, 0, 0.6];
const W6 = [0, 0.85, 0, 0.8];
const W7 = [0, 0.7, 0, 0.7];
const W8 = [0, 1, 0, 0.85];
const W9 = [0, 1, 0.5, 0.85];
const W10 = [0, 0.35, 0, 1];
const W11 = [0.2, 1, 0, 0.5];
const W12 = [0.0, 0.5, 0.25, 1.0];
const W13 = [0.0, 1.0, 0.8, 1.0];
const W14 = [0.0, 0.8, 0.0, 0.1];

function ri(f, n, area, skipFalsePositive, skipTopCheck) {
  const s = bendOf(f, area);
  const c = counts(f);
  if (!skipFalsePositive) {
    if (oneCountRulesReject(c)) return NO;
    if (!ONE_SIGNATURES[signatureOf(c)]) return NO;
    if (!windowsPass(f, area, ONE_WINDOWS)) return NO;
  }
  if (c.L >= 1 && c.R >= 1 && c.LB >= 1 && (c.LT >= 1 || c.RT >= 1)) {
    for (const r of f.mGrLB) if (r[4] - r[3] >= 11 && r[6] - r[5] >= 13) return NO;
  }
  let width = NaN;
  if (validArea(area)) {
    if (s > 0.45) {
      if (f.y0 !== 0 && f.y1 !== f.mV2 - 1) return NO;
    } else if (f.y0 > 3 && f.y1 < f.mV2 - 3) {
      return NO;
    }
    width = f.x1 - f.x0;
  }
  if (countInWindow(f, area, f.mGrT, W0) > 0) return NO;
  if (countInWindow(f, area, f.mGrRT, W0) > 0) return NO;
  const nLTf = countInWindow(f, area, f.mGrLT, W1);
  const nRTf = countInWindow(f, area, f.mGrRT, W1);
  if (nLTf > 0 && nRTf === 0 && n < 2) return NO;
  if (!skipTopCheck) {
    for (const [depth, maxValue] of ONE_TOP_BANDS) {
      const top = ae(f, area, depth, maxValue, true);
      if (top[1] !== 0) return top;
      if (top[0]) return NO;
    }
    const clean = c.L === 0 && c.R === 0 && c.B === 0 && c.RB === 0 && c.LB === 0 && nLTf === 0 && nRTf === 0;
    if (s > 0.3 && !clean) {
      const slope = bc(f, area);
      if (slope[1] !== 0) return [false, slope[1]];
      if (slope[0]) return NO;
    }
  }
  const bottom = af(f, area, 15, 0.6, true);
  if (bottom[1] !== 0) return [false, bottom[1]];
  if (bottom[0] && nLTf === 0) return NO;
  if (s > 1) {
    let m = 100;
    for (const list of [f.mGrR, f.mGrRT]) {
      for (const r of list) if (r[0] > 10 && inWindow(f, area, r, W2) && r[3] < m) m = r[3];
    }
    if (validArea(area)) {
      const a = f.lowerLeft, b = f.lowerRight;
      if (b - a > 11 && m < a + 0.33 * (b - a)) return NO;
    }
  }
  const again = counts(f);
  const noLoops = again.N68 === 0 && again.N66 === 0 && again.N65 === 0;
  if (again.L === 1 && again.LB === 1 && again.R === 0 && again.T === 0 && again.B === 0 && again.LT === 0 &&
      again.RB === 0 && again.RT === 0 && noLoops) {
    if (inWindow(f, area, f.mGrL[0], W3) && inWindow(f, area, f.mGrLB[0], W3))
      return YES;
  }
  if (again.R === 1 && again.B === 1 && again.LB === 1 && again.L === 0 && again.T === 0 && again.LT === 0 &&
      again.RB === 0 && again.RT === 0 && noLoops) {
    if (inWindow(f, area, f.mGrR[0], W4) && inWindow(f, area, f.mGrB[0], W3) &&
        inWindow(f, area, f.mGrLB[0], W5))
      return YES;
  }
  const nL = countInWindow(f, area, f.mGrL, W6);
  const nR = countInWindow(f, area, f.mGrR, W7);
  const nB = countInWindow(f, area, f.mGrB, W8);
  const nLT = countInWindow(f, area, f.mGrLT, W9);
  const nRT = countInWindow(f, area, f.mGrRT, W8);
  if (c.N68 !== 0 || c.N66 !== 0 || c.N65 !== 0) {
    if (!(c.N68 === 0 && c.N66 === 1 && c.N65 === 0 && f.mV66[0][0] < 3 && c.L === 1 && c.B === 1 && c.LB === 1))
      return NO;
  }
  if (nB === 0 && nLT === 0 && c.RB === 0 && c.LB === 0) {
    if (nL === 0 && nR === 0 && width <= f.mV1 / 1.88) return YES;
    if (width > 5) {
      const noTraps = c.L === 0 && c.R === 0 && c.T === 0 && c.B === 0 && c.LT === 0 && c.RB === 0 &&
                      c.RT === 0 && c.LB === 0 && c.N68 === 0 && c.N66 === 0 && c.N65 === 0;
      return noTraps && width < 28 ? YES : NO;
    }
    return YES;
  }
  if (!(nR === 0 && c.T === 0 && nLT === 0 && nRT === 0 && nB <= 1 && c.LB <= 1 && c.RB <= 1)) return NO;
  let accepted = true;
  if (nL > 0 && countInWindow(f, area, f.mGrL, W10) !== 0) accepted = false;
  if (nB === 1 && countInWindow(f, area, f.mGrB, W11) === 0) accepted = false;
  if (c.LB === 1 && !inWindow(f, area, f.mGrLB[0], W11)) accepted = false;
  if (c.RB === 1 && !inWindow(f, area, f.mGrRB[0], W11)) accepted = false;
  return accepted ? YES : NO;
}

// --- Digit 7 ---

// Count rules beyond an empty left-bottom list: two or three lists (by
// index L R T B LT RB RT LB) each with at least two records.
const SEVEN_RULES = [[2, 6], [0, 2, 4], [1, 2, 4], [1, 2, 5], [1, 4, 6], [1, 5, 6], [2, 4, 5], [3, 4, 6], [4, 5, 6]];
// Rejected signatures over L R T B LT RB RT (left-bottom present in all).
const SEVEN_REJECTED = new Uint8Array(256);
for (const row of ['1011110', '0110111', '0110110', '0110101', '0110100', '0110011', '0110010', '0110001',
                   '0101110', '0100111', '0100110', '0100101', '0100100', '0100011', '0100001', '0011111',
                   '0011110', '0010111', '0010110', '0010101', '0010001', '0001111', '0001101', '0000111',
                   '0000110', '0000101']) SEVEN_REJECTED[parseInt(row + '1', 2)] = 1;
const SEVEN_WINDOWS = [
  ['mGrL', [0.0, 0.969, 0.041999999999999996, 0.937], null, [[0.097, 0.419, 0.17, 0.362]]],
  ['mGrR', [0.032, 1.0, 0.063, 0.965], null, [[0.0, 0.29, 0.0, 0.851], [0.0, 0.484, 0.0, 0.383]]],
  ['mGrT', [0.053, 0.937, 0.0, 0.703], null, [[0.0, 0.452, 0.255, 1.0], [0.0, 1.0, 0.723, 1.0]]],
  ['mGrB', [0.057, 0.948, 0.02, 0.869], null, [[0.0, 0.226, 0.66, 1.0], [0.484, 1.0, 0.851, 1.0]]],
  ['mGrLT', [0.056, 0.937, 0.047, 0.801], null, [[0.0, 1.0, 0.809, 1.0], [0.71, 1.0, 0.681, 1.0]]],
  ['mGrRB', [0.051, 0.93, 0.046, 0.937], null, []],
  ['mGrRT', [0.046, 0.949, 0.033, 0.971], null, [[0.0, 0.258, 0.298, 0.915], [0.0, 0.484, 0.298, 0.468]]],
  ['mGrLB', [0.083, 0.957, 0.043, 0.905], null, [[0.0, 0.387, 0.851, 1.0]]],
];
const SEVEN_BARS = [[2, 0.65], [7, 0.95], [5, 0.7]];

function rc(f, n, area, skipFalsePositive) {
  const t = [f.mGrL.length, f.mGrR.length, f.mGrT.length, f.mGrB.length, f.mGrLT.length, f.mGrRB.length,
             f.mGrRT.length, f.mGrLB.length];
  const bend = bendOf(f, area);
  if (!skipFalsePositive) {
    if (t[7] === 0) return NO;
    for (const rule of SEVEN_RULES) {
      let all = true;
      for (const k of rule) all = all && t[k] >= 2;
      if (all) return NO;
    }
    let sig = 0;
    for (let k = 0; k < 8; ++k) sig = sig << 1 | (t[k] > 0);
    if (SEVEN_REJECTED[sig]) return NO;
    if (!windowsPass(f, area, SEVEN_WINDOWS)) return NO;
    if (countInWindow(f, area, f.mV68, WHOLE) > 0) return NO;
    if (countInWindow(f, area, f.mV66, WHOLE) > 0) return NO;
    if (countInWindow(f, area, f.mV65, WHOLE) > 0) return NO;
  }
  const lowT = countInWindow(f, area, f.mGrT, W12);
  const lowLT = countInWindow(f, area, f.mGrLT, W13);
  const topRB = countInWindow(f, area, f.mGrRB, W14);
  if (t[7] === 0) return NO;
  if (lowT > 0 || lowLT > 0 || topRB > 0) return NO;
  if (f.mV68.length !== 0 || f.mV66.length !== 0 || f.mV65.length !== 0) return NO;
  const one = ri(f, n, area, true, true);
  if (one[1] !== 0) return one;
  if (one[0]) {
    for (const [depth, maxValue] of SEVEN_BARS) {
      const wide = ae(f, area, depth, maxValue, true);
      if (wide[1] !== 0 || wide[0]) return wide;
    }
  }
  const topBar = ae(f, area, 10, 0.55, false);
  if (topBar[1] !== 0) return topBar;
  if (!topBar[0]) return NO;
  const bottom = af(f, area, 5, 0.2, false);
  if (bottom[1] !== 0) return [false, bottom[1]];
  if (bottom[0]) return NO;
  if (t[0] === 2 && t[1] === 1) {
    const right = f.mGrR[0][1] / f.mGrR[0][0];
    if (right < f.mGrL[0][1] / f.mGrL[0][0] && right < f.mGrL[1][1] / f.mGrL[1][0]) return NO;
  }
  if ((t[0] === 1 && t[1] === 0) || (t[0] === 0 && t[1] === 1)) {
    if (t[2] === 0 && t[3] === 1 && t[4] === 0 && t[5] === 0 && t[6] === 0 && t[7] === 1) {
      const bar = ae(f, area, bend > 2.3 ? 7 : 5, 0.7, true);
      if (bar[1] !== 0) return bar;
      if (!bar[0]) return NO;
    }
  }
  if (t[0] >= 1 && t[1] >= 1) {
    for (const r of f.mGrR) {
      for (const l of f.mGrL) {
        if (r[2] / r[0] < l[2] / l[0] && r[1] / r[0] < l[1] / l[0]) return NO;
      }
    }
  }
  return YES;
}

// --- Driver ---

function load(path) {
  return JSON.parse(fs.readFileSync(path, 'utf8')).map((a) => {
    const f = {
      x0: a.box[0], x1: a.box[1], y0: a.box[2], y1: a.box[3], lowerLeft: a.lower[0], lowerRight: a.lower[1],
      bend: a.bend === null ? NaN : a.bend, mV1: a.mV1, mV2: a.mV2, grid: Int32Array.from(a.grid),
      expect: a.expect,
    };
    for (const name of ['mGrL', 'mGrR', 'mGrT', 'mGrB', 'mGrLT', 'mGrRB', 'mGrRT', 'mGrLB', 'mV68', 'mV67', 'mV66',
                        'mV65', 'mV64']) f[name] = a[name];
    return f;
  });
}

const CASES = [
  ['BM_DigitOne/0', (f) => ri(f, 1, 1, false, false)],
  ['BM_DigitOne/1', (f) => ri(f, 1, 1, true, false)],
  ['BM_DigitSeven/0', (f) => rc(f, 1, 1, false)],
  ['BM_DigitSeven/1', (f) => rc(f, 1, 1, true)],
];

function check(areas) {
  let bad = 0;
  areas.forEach((f, i) => {
    const got = [];
    for (const skip of [false, true]) for (const skipTop of [false, true]) got.push(...ri(f, 1, 1, skip, skipTop));
    for (const skip of [false, true]) got.push(...rc(f, 1, 1, skip));
    const flat = got.map((v) => Number(v));
    if (flat.join() !== f.expect.join()) {
      console.error('area ' + i + ': got ' + flat.join() + ', the bench has ' + f.expect.join());
      ++bad;
    }
  });
  return bad;
}

function timeRound(areas, call, calls) {
  // CPU time, as the bench reports its own.
  let sink = 0;
  const t0 = process.cpuUsage();
  for (let k = 0, i = 0; k < calls; ++k) {
    sink += call(areas[i])[0] ? 1 : 0;
    i = i + 1 === areas.length ? 0 : i + 1;
  }
  const used = process.cpuUsage(t0);
  const ns = ((used.user + used.system) * 1000) / calls;
  return sink < 0 ? -ns : ns;
}

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[v.length >> 1] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
}

// Alternates rounds of the bench binary's rows and of this peer.
function against(binary, rounds) {
  const { execFileSync } = require('child_process');
  const os = require('os');
  const path = require('path');
  const file = path.join(os.tmpdir(), 'digit_classifier_areas_' + process.pid + '.json');
  execFileSync(binary, ['--benchmark_filter=NONE'],
               { env: { ...process.env, TQ_DIGIT_AREAS_OUT: file }, stdio: ['ignore', 'ignore', 'ignore'] });
  const areas = load(file);
  fs.unlinkSync(file);
  if (check(areas) !== 0) process.exit(1);
  const ours = {}, peer = {};
  for (const [name, call] of CASES) {
    ours[name] = [];
    peer[name] = [];
    timeRound(areas, call, 2000000);  // warm-up
  }
  for (let r = 0; r < rounds; ++r) {
    const out = execFileSync(binary, ['--benchmark_filter=BM_Digit(One|Seven)/', '--benchmark_format=json',
                                      '--benchmark_min_time=0.3'], { encoding: 'utf8' });
    for (const b of JSON.parse(out).benchmarks) if (ours[b.name]) ours[b.name].push(b.cpu_time);
    for (const [name, call] of CASES) peer[name].push(timeRound(areas, call, 2000000));
  }
  console.log('answers agree on ' + areas.length + ' areas; ' + rounds + ' alternated rounds (CPU ns/call)');
  for (const [name] of CASES) {
    const ratios = ours[name].map((v, i) => v / peer[name][i]);
    console.log(name + ': ours ' + median(ours[name]).toFixed(1) + ', node ' + median(peer[name]).toFixed(1) +
                ', ratio ' + median(ratios).toFixed(2) + ' (rounds ' + Math.min(...ratios).toFixed(2) + '-' +
                Math.max(...ratios).toFixed(2) + ')');
  }
}

function main() {
  if (process.argv[2] === '--against') {
    against(process.argv[3], Number(process.argv[4] || 5));
    return;
  }
  const path = process.argv[2];
  const rounds = Number(process.argv[3] || 5);
  if (!path) {
    console.error('usage: node digit_classifier_peer.js AREAS.json [rounds]');
    process.exit(2);
  }
  const areas = load(path);
  if (check(areas) !== 0) process.exit(1);
  console.log('answers agree on ' + areas.length + ' areas');
  const calls = 2000000;
  for (const [name, call] of CASES) {
    let sink = 0;
    for (let k = 0; k < calls; ++k) sink += call(areas[k % areas.length])[0] ? 1 : 0;  // warm-up
    const perRound = [];
    for (let r = 0; r < rounds; ++r) {
      const t0 = cpuNs();
      for (let k = 0, i = 0; k < calls; ++k) {
        sink += call(areas[i])[0] ? 1 : 0;
        i = i + 1 === areas.length ? 0 : i + 1;
      }
      perRound.push(Number(cpuNs() - t0) / calls);
    }
    perRound.sort((a, b) => a - b);
    console.log(name + ': ' + perRound[perRound.length >> 1].toFixed(1) + ' ns/call (rounds ' +
                perRound.map((v) => v.toFixed(1)).join(' ') + ')' + (sink < 0 ? '!' : ''));
  }
}

main();
