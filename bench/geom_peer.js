// Peer of bench/geom_bench.cpp: the same loops over the same classes
// written in script (Point, Rectangle and Matrix as the library defines
// them; GlowFilter and ConvolutionFilter as objects with the same clamping
// setters), 10^5 rounds each, the median of 15 runs printed per row.
'use strict';
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
class Point { constructor(x = 0, y = 0) { this.x = x; this.y = y; } }
class Matrix {
  constructor(a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0) { this.a = a; this.b = b; this.c = c; this.d = d; this.tx = tx; this.ty = ty; }
  concat(m) {
    const a = this.a, b = this.b, c = this.c, d = this.d, tx = this.tx, ty = this.ty;
    if (b === 0 && c === 0 && m.b === 0 && m.c === 0) {
      this.a = a * m.a; this.b = 0; this.c = 0; this.d = d * m.d; this.tx = tx * m.a + m.tx; this.ty = ty * m.d + m.ty;
    } else {
      this.a = a * m.a + b * m.c; this.b = (a * m.b + b * m.d) + 0; this.c = (c * m.a + d * m.c) + 0;
      this.d = d * m.d + c * m.b; this.tx = (tx * m.a + m.tx) + ty * m.c; this.ty = (ty * m.d + m.ty) + tx * m.b;
    }
  }
  transformPoint(p) { return new Point(this.tx + (p.x * this.a + p.y * this.c), this.ty + (p.y * this.d + p.x * this.b)); }
}
class Rectangle {
  constructor(x = 0, y = 0, w = 0, h = 0) { this.x = x; this.y = y; this.width = w; this.height = h; }
  isEmpty() { return this.width <= 0 || this.height <= 0; }
  setEmpty() { this.x = this.y = this.width = this.height = 0; }
  copyFrom(r) { this.x = r.x; this.y = r.y; this.width = r.width; this.height = r.height; }
  union(r) {
    const o = new Rectangle();
    if (this.isEmpty()) { o.copyFrom(r); return o; }
    if (r.isEmpty()) { o.copyFrom(this); return o; }
    const x0 = Math.min(this.x, r.x), y0 = Math.min(this.y, r.y);
    o.width = Math.max(this.x + this.width, r.x + r.width) - x0;
    o.height = Math.max(this.y + this.height, r.y + r.height) - y0;
    o.x = x0; o.y = y0; return o;
  }
  intersection(r) {
    const o = new Rectangle();
    if (this.isEmpty() || r.isEmpty()) { o.setEmpty(); return o; }
    const x0 = Math.max(this.x, r.x), y0 = Math.max(this.y, r.y);
    o.width = Math.min(this.x + this.width, r.x + r.width) - x0;
    o.height = Math.min(this.y + this.height, r.y + r.height) - y0;
    o.x = x0; o.y = y0;
    if (o.width <= 0 || o.height <= 0) o.setEmpty();
    return o;
  }
}
const blur = (v) => (v > 255 ? 255 : v < 0 ? 0 : v);
class GlowFilter {
  constructor(color = 0xFF0000, alpha = 1, blurX = 6, blurY = 6, strength = 2, quality = 1, inner = false, knockout = false) {
    this._color = 0xFF000000; this.color = color; this.alpha = alpha; this.blurX = blurX; this.blurY = blurY;
    this.quality = quality; this.strength = strength; this.inner = inner; this.knockout = knockout;
  }
  get color() { return this._color & 0xFFFFFF; } set color(v) { this._color = ((this._color & 0xFF000000) | (v & 0xFFFFFF)) >>> 0; }
  get alpha() { return (this._color >>> 24) / 255; }
  set alpha(v) { const b = !(v >= 0) ? 0 : v > 1 ? 255 : Math.trunc(v * 255); this._color = ((this._color & 0xFFFFFF) | (b << 24)) >>> 0; }
  get blurX() { return this._blurX; } set blurX(v) { this._blurX = blur(v); }
  get blurY() { return this._blurY; } set blurY(v) { this._blurY = blur(v); }
  get quality() { return this._quality; } set quality(v) { this._quality = v < 0 ? 0 : v > 15 ? 15 : v | 0; }
  get strength() { return this._strength / 256; }
  set strength(v) { const s = Math.trunc(v * 256) || 0; this._strength = s < 0 ? 0 : s > 65280 ? 65280 : s; }
  clone() { return new GlowFilter(this.color, this.alpha, this.blurX, this.blurY, this.strength, this.quality, this.inner, this.knockout); }
}
class ConvolutionFilter {
  constructor(matrixX = 0, matrixY = 0, matrix = null, divisor = 1, bias = 0, preserveAlpha = true, clamp = true, color = 0, alpha = 0) {
    this._x = 0; this._y = 0; this._m = new Float32Array(0); this._color = 0;
    this.matrixX = matrixX; this.matrixY = matrixY; if (matrix) this.matrix = matrix;
    this.divisor = divisor; this.bias = bias; this.preserveAlpha = preserveAlpha; this.clamp = clamp;
    this.color = color; this.alpha = alpha;
  }
  resize(x, y) { if (x * y > this._m.length) { const m = new Float32Array(x * y); m.set(this._m); this._m = m; } this._x = x; this._y = y; }
  get matrixX() { return this._x; } set matrixX(v) { this.resize(Math.max(0, Math.min(15, Math.trunc(v) || 0)), this._y); }
  get matrixY() { return this._y; } set matrixY(v) { this.resize(this._x, Math.max(0, Math.min(15, Math.trunc(v) || 0))); }
  get matrix() { return Array.from(this._m.subarray(0, this._x * this._y)); }
  set matrix(a) { const n = this._x * this._y; for (let i = 0; i < n; i++) this._m[i] = i < a.length ? Number(a[i]) : 0; }
  get divisor() { return this._divisor; } set divisor(v) { this._divisor = Math.fround(v); }
  get bias() { return this._bias; } set bias(v) { this._bias = Math.fround(v); }
  get color() { return this._color & 0xFFFFFF; } set color(v) { this._color = ((this._color & 0xFF000000) | (v & 0xFFFFFF)) >>> 0; }
  get alpha() { return (this._color >>> 24) / 255; }
  set alpha(v) { const b = !(v >= 0) ? 0 : v > 1 ? 255 : Math.trunc(v * 255); this._color = ((this._color & 0xFFFFFF) | (b << 24)) >>> 0; }
  clone() { return new ConvolutionFilter(this.matrixX, this.matrixY, this.matrix, this.divisor, this.bias, this.preserveAlpha, this.clamp, this.color, this.alpha); }
}

// The graphics data objects and a Graphics whose drawing natives forward
// to a counting sink, as the library's do.
class GraphicsSolidFill { constructor(color = 0, alpha = 1) { this.color = color; this.alpha = alpha; } }
class GraphicsEndFill {}
class GraphicsPath {
  constructor() { this.commands = null; this.data = null; this.winding = 'evenOdd'; }
  moveTo(x, y) { if (!this.commands) this.commands = []; if (!this.data) this.data = []; this.commands.push(1); this.data.push(x, y); }
  lineTo(x, y) { if (!this.commands) this.commands = []; if (!this.data) this.data = []; this.commands.push(2); this.data.push(x, y); }
}
const sink = { commands: 0, sum: 0, command(name, args) { this.commands++; if (args.length) this.sum += typeof args[0] === 'number' ? args[0] : 0; } };
class Graphics {
  beginFill(color, alpha = 1) { sink.command('beginFill', [color >>> 0, alpha]); }
  endFill() { sink.command('endFill', []); }
  drawPath(commands, data, winding = 'evenOdd') { sink.command('drawPath', [commands, data, winding]); }
  drawGraphicsData(v) {
    if (!v || v.length === 0) return;
    for (let i = 0; i < v.length; i++) {
      const e = v[i];
      if (e instanceof GraphicsPath) this.drawPath(e.commands, e.data, e.winding);
      else if (e instanceof GraphicsSolidFill) this.beginFill(e.color, e.alpha);
      else if (e instanceof GraphicsEndFill || e === null) this.endFill();
    }
  }
}
function drawData() {
  const v = [];
  for (let i = 0; i < 10000 / 3 | 0; i++) {
    const p = new GraphicsPath(); p.moveTo(i, 1); p.lineTo(2, i);
    v.push(new GraphicsSolidFill(i & 0xFFFFFF), p, new GraphicsEndFill());
  }
  const g = new Graphics();
  return () => { g.drawGraphicsData(v); return sink.sum; };
}

const N = 100000;
function matrices(n) {
  const m = new Matrix(), step = new Matrix(0.999, 0.001, -0.001, 0.999, 0.5, -0.25), p = new Point(3, 4);
  let sum = 0;
  for (let i = 0; i < n; i++) { m.concat(step); const q = m.transformPoint(p); sum += q.x + q.y; }
  return sum;
}
function rectangles(n) {
  const a = new Rectangle(0, 0, 10, 10), b = new Rectangle(5, 5, 10, 10);
  let sum = 0;
  for (let i = 0; i < n; i++) { b.x = i & 7; sum += a.union(b).width + a.intersection(b).width; }
  return sum;
}
function filters(n) {
  const kernel = []; for (let k = 0; k < 25; k++) kernel.push(k);
  let sum = 0;
  for (let i = 0; i < n; i++) {
    const glow = new GlowFilter(0xFF0000, 0.5, 300, 4, 1.3, 2), g2 = glow.clone();
    const conv = new ConvolutionFilter(5, 5, kernel, (i & 3) + 1), c2 = conv.clone();
    sum += g2.blurX + c2.divisor;
  }
  return sum;
}
const draw = drawData();
for (const [name, fn] of [['matrices', matrices], ['rectangles', rectangles], ['filters', filters], ['drawGraphicsData of 9999 objects', draw]]) {
  const times = [];
  let sink = 0;
  for (let r = 0; r < 15; r++) { const t0 = cpuNs(); sink += fn(N); times.push(Number(cpuNs() - t0) / 1e6); }
  times.sort((x, y) => x - y);
  console.log(`${name}${fn === draw ? '' : ' ' + N + ' rounds'}: median ${times[7].toFixed(3)} ms (min ${times[0].toFixed(3)}, max ${times[14].toFixed(3)}) ${sink > 0 ? '' : ' '}`);
}
