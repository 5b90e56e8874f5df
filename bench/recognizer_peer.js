// The peer of tq_bench_recognizer's BM_AreaSteps row: a JavaScript
// transcription of the recognizer worker's rasterising, eight directional
// trap scans and shape tracing, run over the strokegen areas the bench
// writes. It first checks that it finds the bench's ink count, extents and
// all thirteen trap and loop lists on every area, then times one area per
// call (CPU time).
// Run, for the ratio in one run with alternated rounds (one bench run, one
// peer round, and so on; medians and the min-max of the per-round ratios):
//   node bench/recognizer_peer.js --against build/bench/tq_bench_recognizer [rounds]
'use strict';
const fs = require('fs');

const C = 32, R = 48, XM = C - 1, YM = R - 1;

function toInt32(v) { return v | 0; }  // NaN and the infinities give 0, as the script's int()

function makeState() {
  const grid = () => new Int32Array(C * R);
  return { grid: grid(), g31: grid(), g32: grid(), g33: grid(), ink: 0, bend: 0,
           ext: [100, 0, 100, 0, 0, 100, 0], lists: [] };
}

// --- rasterising ---
function rasterise(s, area) {
  const left = area.box[0] + 12, top = area.box[1] + 12, right = area.box[2] - 12, bottom = area.box[3] - 12;
  const g = s.grid;
  g.fill(0);
  s.ext = [100, 0, 100, 0, 0, 100, 0];
  s.bend = 0;
  const w = right - left, h = bottom - top;
  const sx = (C - 1) / w, sy = (R - 1) / h;
  let scale, co, ro;
  if (sx < sy) { scale = sx; co = 0; ro = toInt32((R - 1 - sx * h) / 2); }
  else { scale = sy; ro = 0; co = toInt32((C - 1 - sy * w) / 2); }
  const e = s.ext, mid = (R - 1) * 0.5;
  const set = (px, py) => { g[(toInt32(px) + co) * R + toInt32(py) + ro] = 1; };
  const mark = (x, y) => {
    const c = toInt32(x) + co, r = toInt32(y) + ro;
    g[c * R + r] = 1;
    if (c < e[0]) e[0] = c;
    if (c > e[1]) e[1] = c;
    if (r < e[2]) e[2] = r;
    if (r > e[3]) e[3] = r;
    if (r <= mid && c > e[4]) e[4] = c;
    if (r > mid) { if (c < e[5]) e[5] = c; if (c > e[6]) e[6] = c; }
  };
  for (const st of area.strokes) {
    const n = st.length;
    if (n < 2) continue;
    let x = (st[0] - left) * scale, y = (st[1] - top) * scale;
    mark(x, y);
    let pl = 0, pdx = 0, pdy = 0;
    let dx0 = 0, dx1 = 0, dx2 = 0, dy0 = 0, dy1 = 0, dy2 = 0;
    for (let j = 2; j + 1 < n; j += 2) {
      const nx = (st[j] - left) * scale, ny = (st[j + 1] - top) * scale;
      const dx = nx - x, dy = ny - y, adx = Math.abs(dx), ady = Math.abs(dy);
      if (adx > ady && adx > 1) {
        const step = dy / adx;
        let px = x, py = y;
        while (Math.abs(nx - px) > 1) { px = dx < 0 ? px - 1 : px + 1; py = py + step; set(px, py); }
      } else if (ady > 1) {
        const step = dx / ady;
        let px = x, py = y;
        while (Math.abs(ny - py) > 1) { py = dy < 0 ? py - 1 : py + 1; px = px + step; set(px, py); }
      }
      mark(nx, ny);
      const len = Math.sqrt(dx * dx + dy * dy);
      const ratio = pl === 0 ? 0 : len / pl;
      const devX = x + pdx * ratio - nx, devY = y + pdy * ratio - ny;
      if (j > 8) {
        const mx = (dx0 + dx1 + dx2 + devX) / 4, my = (dy0 + dy1 + dy2 + devY) / 4;
        const b = Math.sqrt(mx * mx + my * my);
        if (b > 0.01) s.bend += b;
      }
      dx0 = dx1; dx1 = dx2; dx2 = devX; dy0 = dy1; dy1 = dy2; dy2 = devY;
      pl = len; pdx = dx; pdy = dy; x = nx; y = ny;
    }
  }
  let ink = 0;
  for (let i = 0; i < C * R; ++i) ink += g[i] === 1 ? 1 : 0;
  s.ink = ink;
}

// --- the pocket fill and the directional scans ---
const stackX = new Int8Array(C * R), stackY = new Int8Array(C * R), stackN = new Int8Array(C * R);
function bg(g, x, y, color, r) {
  let depth = 0;
  const visit = (cx, cy) => {
    g[cx * R + cy] = color;
    r[0] += 1; r[1] += cx; r[2] += cy;
    if (cx < r[3]) r[3] = cx;
    if (cx > r[4]) r[4] = cx;
    if (cy < r[5]) r[5] = cy;
    if (cy > r[6]) r[6] = cy;
    stackX[depth] = cx; stackY[depth] = cy; stackN[depth] = 0; ++depth;
  };
  visit(x, y);
  while (depth > 0) {
    const t = depth - 1, fx = stackX[t], fy = stackY[t];
    const right = fx + 1 >= C ? XM : fx + 1, lower = fy + 1 >= R ? YM : fy + 1;
    const left = fx - 1 < 0 ? 0 : fx - 1, upper = fy - 1 < 0 ? 0 : fy - 1;
    const ax = [left, left, fx, right, right, right, fx, left];
    const ay = [fy, upper, upper, upper, fy, lower, lower, lower];
    let down = false;
    while (stackN[t] < 8) {
      const i = stackN[t]++;
      if (g[ax[i] * R + ay[i]] === 4) { visit(ax[i], ay[i]); down = true; break; }
    }
    if (!down) --depth;
  }
  return r;
}

const SCANS = [
  // d, s, corner, reach
  [[1, 0], [0, -1], false, (x, y) => x],
  [[-1, 0], [0, -1], false, (x, y) => XM - x],
  [[0, 1], [-1, 0], false, (x, y) => y],
  [[0, -1], [-1, 0], false, (x, y) => YM - y],
  [[1, 1], [1, -1], true, (x, y) => x + y],
  [[-1, -1], [-1, 1], true, (x, y) => (XM - x) + (YM - y)],
  [[-1, 1], [-1, -1], true, (x, y) => (XM - x) + y],
  [[1, -1], [-1, -1], true, (x, y) => x + (YM - y)],
];

function scan(g, which, results) {
  const [d, sd, corner, reach] = SCANS[which];
  const allowed = (x, y, ex, ey) => {
    const tx = x + ex, ty = y + ey;
    if (tx < 0 || tx > XM || ty < 0 || ty > YM || g[tx * R + ty] !== 0) return false;
    if (ex !== 0 && ey !== 0) return g[tx * R + y] === 0 || g[x * R + ty] === 0;
    return true;
  };
  const run = (p) => { while (allowed(p[0], p[1], d[0], d[1])) { p[0] += d[0]; p[1] += d[1]; } return p; };
  const walk = (p, ex, ey) => {
    while (allowed(p[0], p[1], ex, ey)) { p[0] += ex; p[1] += ey; run(p); }
    return p;
  };
  const onBorder = (p, ex, ey) => (ex < 0 && p[0] === 0) || (ex > 0 && p[0] === XM) || (ey < 0 && p[1] === 0) ||
                                  (ey > 0 && p[1] === YM);
  const inside = (p) => p[0] > 0 && p[0] < XM && p[1] > 0 && p[1] < YM;
  const turns = (p, ex, ey) => corner ? inside(p) : !onBorder(p, ex, ey) && !onBorder(p, d[0], d[1]);
  const from = (sx0, sy0) => {
    if (g[sx0 * R + sy0] !== 0) return;
    const p = run([sx0, sy0]);
    if (onBorder(p, d[0], d[1])) return;
    const a = walk([p[0], p[1]], sd[0], sd[1]);
    const e1 = turns(a, sd[0], sd[1]) ? walk(a, -sd[0], -sd[1]) : a;
    const b = walk([p[0], p[1]], -sd[0], -sd[1]);
    const e2 = turns(b, -sd[0], -sd[1]) ? walk(b, sd[0], sd[1]) : b;
    if (!inside(e1) || !inside(e2)) return;
    const m = reach(e2[0], e2[1]) > reach(e1[0], e1[1]) ? e2 : e1;
    g[m[0] * R + m[1]] = 4;
  };
  const row = (y) => { for (let x = 1; x <= XM - 1; ++x) from(x, y); };
  const col = (x) => { for (let y = 1; y <= YM - 1; ++y) from(x, y); };
  switch (which) {
    case 0: col(0); break;
    case 1: col(XM); break;
    case 2: row(0); break;
    case 3: row(YM); break;
    case 4: row(0); col(0); break;
    case 5: row(YM); col(XM); break;
    case 6: row(0); col(XM); break;
    case 7: row(YM); col(0); break;
  }
  for (let x = 0; x < C; ++x)
    for (let y = 0; y < R; ++y)
      if (g[x * R + y] === 4) {
        const r = bg(g, x, y, 0, [0, 0, 0, 100, 0, 100, 0]);
        if (r[0] > 4) results.push(r);
      }
}

// --- shape tracing ---
function thicken(g) {
  for (let k = 0; k < C; ++k) {
    const l0 = k - 1 < 0 ? 0 : k - 1, r0 = k + 1 >= C ? XM : k + 1;
    for (let l = 0; l < R; ++l) {
      if (g[k * R + l] !== 0) continue;
      const u = l - 1 < 0 ? 0 : l - 1, dn = l + 1 >= R ? YM : l + 1;
      if (g[l0 * R + l] === 1 || g[r0 * R + l] === 1 || g[k * R + u] === 1 || g[k * R + dn] === 1 ||
          g[l0 * R + u] === 1 || g[r0 * R + dn] === 1 || g[r0 * R + u] === 1 || g[l0 * R + dn] === 1)
        g[k * R + l] = 2;
    }
  }
}
function grow(marks, targets) {
  for (let i = 0; i < C * R; ++i) if (marks[i] === 2) for (const t of targets) t[i] = 1;
}
function cl(g) {
  const col = (k, j) => {
    for (let i = j - 1; i > 0 && g[k * R + i] !== 1; --i) g[k * R + i] = 2;
    for (let i = j + 1; i < R && g[k * R + i] !== 1; ++i) g[k * R + i] = 2;
  };
  for (let j = 0; j < R; ++j) {
    for (let k = 0; k < C && g[k * R + j] !== 1; ++k) { if (g[k * R + j] === 0) col(k, j); g[k * R + j] = 2; }
    for (let k = XM; k > 0 && g[k * R + j] !== 1; --k) { if (g[k * R + j] === 0) col(k, j); g[k * R + j] = 2; }
  }
  for (let j = 0; j < C; ++j) {
    for (let k = 0; k < R && g[j * R + k] !== 1; ++k) g[j * R + k] = 2;
    for (let k = YM; k > 0 && g[j * R + k] !== 1; --k) g[j * R + k] = 2;
  }
  let changed = true;
  while (changed) {
    changed = false;
    for (let j = 1; j <= XM - 1; ++j)
      for (let k = 1; k <= YM - 1; ++k) {
        const i = j * R + k;
        if (g[i] !== 0) continue;
        if (g[i - R] === 2 || g[i + R] === 2 || g[i - 1] === 2 || g[i + 1] === 2 || g[i - R - 1] === 2 ||
            g[i + R + 1] === 2 || g[i + R - 1] === 2 || g[i - R + 1] === 2) { g[i] = 2; changed = true; }
      }
  }
}
const DX = [-1, -1, 0, 1, 1, 1, 0, -1], DY = [0, -1, -1, -1, 0, 1, 1, 1];
function ck(g, x, y, r) {
  let depth = 0;
  const visit = (cx, cy) => {
    g[cx * R + cy] = 3;
    r[0] += 1; r[1] += cx; r[2] += cy;
    if (cx < r[3]) r[3] = cx;
    if (cx > r[4]) r[4] = cx;
    if (cy < r[5]) r[5] = cy;
    if (cy > r[6]) r[6] = cy;
    stackX[depth] = cx; stackY[depth] = cy; stackN[depth] = 0; ++depth;
  };
  visit(x, y);
  while (depth > 0) {
    const t = depth - 1;
    let down = false;
    while (stackN[t] < 8) {
      const i = stackN[t]++;
      const nx = stackX[t] + DX[i], ny = stackY[t] + DY[i];
      if (nx >= 0 && nx < C && ny >= 0 && ny < R && g[nx * R + ny] === 0) { visit(nx, ny); down = true; break; }
    }
    if (!down) --depth;
  }
  return r;
}
function within(a, b) { return a[3] > b[3] && a[4] < b[4] && a[5] > b[5] && a[6] < b[6]; }
function cj(L, loop, depth) {
  for (const r of L[8]) if (within(loop, r)) return false;
  if (depth < 4) return true;
  for (const r of L[10]) if (within(loop, r)) return false;
  return true;
}
function cm(s, L) {
  s.g31.set(s.grid); s.g32.set(s.grid); s.g33.set(s.grid);
  thicken(s.g33); grow(s.g33, [s.g31, s.g32, s.g33]);
  for (let p = 0; p < 2; ++p) { thicken(s.g33); grow(s.g33, [s.g32, s.g33]); }
  thicken(s.g33); grow(s.g33, [s.g33]);
  cl(s.g31); cl(s.g32); cl(s.g33);
  for (let t = 1; t <= C - 2; ++t)
    for (let l = 1; l <= R - 2; ++l) {
      const i = t * R + l;
      if (s.g31[i] === 0) {
        const r = ck(s.g31, t, l, [0, 0, 0, 100, 0, 100, 0]);
        (r[0] > 40 ? L[8] : L[9]).push(r);
      }
      if (s.g32[i] === 0) {
        const r = ck(s.g32, t, l, [0, 0, 0, 100, 0, 100, 0]);
        if (r[0] > 1 && cj(L, r, 3)) L[10].push(r);
      }
      if (s.g33[i] === 0) {
        const r = ck(s.g33, t, l, [0, 0, 0, 100, 0, 100, 0]);
        if (r[0] > 1 && cj(L, r, 3)) { L[11].push(r); if (cj(L, r, 4)) L[12].push(r); }
      }
    }
}

// One area: rasterising, the scans in the worker's order, the tracing.
function steps(s, area) {
  rasterise(s, area);
  const L = [[], [], [], [], [], [], [], [], [], [], [], [], []];
  for (let k = 0; k < 8; ++k) scan(s.grid, k, L[k]);
  cm(s, L);
  return L;
}

function check(areas) {
  const s = makeState();
  let bad = 0;
  areas.forEach((a, i) => {
    const L = steps(s, a);
    const got = JSON.stringify([s.ink, s.ext, L]), want = JSON.stringify([a.ink, a.extents, a.lists]);
    if (got !== want) { console.error('area ' + i + ': the transcription differs from the bench'); ++bad; }
  });
  return bad;
}

function timeRound(areas, calls) {
  const s = makeState();
  let sink = 0;
  const t0 = process.cpuUsage();
  for (let k = 0, i = 0; k < calls; ++k) {
    sink += steps(s, areas[i])[8].length;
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

function main() {
  if (process.argv[2] !== '--against' || !process.argv[3]) {
    console.error('usage: node recognizer_peer.js --against BENCH_BINARY [rounds]');
    process.exit(2);
  }
  const binary = process.argv[3], rounds = Number(process.argv[4] || 5);
  const { execFileSync } = require('child_process');
  const os = require('os');
  const path = require('path');
  const file = path.join(os.tmpdir(), 'recognizer_areas_' + process.pid + '.json');
  execFileSync(binary, ['--benchmark_filter=NONE'],
               { env: { ...process.env, TQ_RECOGNIZER_AREAS_OUT: file }, stdio: ['ignore', 'ignore', 'ignore'] });
  const areas = JSON.parse(fs.readFileSync(file, 'utf8'));
  fs.unlinkSync(file);
  if (check(areas) !== 0) process.exit(1);
  timeRound(areas, 20000);  // warm-up
  const ours = [], peer = [];
  for (let r = 0; r < rounds; ++r) {
    const out = execFileSync(binary, ['--benchmark_filter=BM_AreaSteps', '--benchmark_format=json',
                                      '--benchmark_min_time=0.3'], { encoding: 'utf8' });
    for (const b of JSON.parse(out).benchmarks) if (b.name === 'BM_AreaSteps') ours.push(b.cpu_time);
    peer.push(timeRound(areas, 20000));
  }
  const ratios = ours.map((v, i) => v / peer[i]);
  console.log('lists agree on ' + areas.length + ' areas; ' + rounds + ' alternated rounds (CPU ns per area)');
  console.log('BM_AreaSteps: ours ' + median(ours).toFixed(0) + ', node ' + median(peer).toFixed(0) + ', ratio ' +
              median(ratios).toFixed(2) + ' (rounds ' + Math.min(...ratios).toFixed(2) + '-' +
              Math.max(...ratios).toFixed(2) + ')');
}

if (require.main === module) main();
else module.exports = { makeState, steps };
