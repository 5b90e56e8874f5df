// The geometry classes' arithmetic members written in script, as the
// oracle of the differential test: each input line is an operation and its
// operands as hexadecimal double bits; each output line the results, any
// NaN written "NaN". Only IEEE-exact operations (no trigonometry).
'use strict';
const fs = require('fs');
const [, , inPath, outPath] = process.argv;

const buf = new DataView(new ArrayBuffer(8));
function fromHex(h) { buf.setBigUint64(0, BigInt('0x' + h)); return buf.getFloat64(0); }
function toHex(d) {
  if (Number.isNaN(d)) return 'NaN';
  buf.setFloat64(0, d);
  return buf.getBigUint64(0).toString(16).padStart(16, '0');
}

class Point {
  constructor(x = 0, y = 0) { this.x = x; this.y = y; }
  get length() { return Math.sqrt(this.x * this.x + this.y * this.y); }
  add(v) { return new Point(this.x + v.x, this.y + v.y); }
  subtract(v) { return new Point(this.x - v.x, this.y - v.y); }
  normalize(n) { const len = this.length; if (len > 0) { const f = n / len; this.x = f * this.x; this.y = f * this.y; } }
  static interpolate(p, q, f) { return new Point(q.x + (p.x - q.x) * f, q.y + (p.y - q.y) * f); }
}

class Rectangle {
  constructor(x = 0, y = 0, w = 0, h = 0) { this.x = x; this.y = y; this.width = w; this.height = h; }
  isEmpty() { return this.width <= 0 || this.height <= 0; }
  setEmpty() { this.x = this.y = this.width = this.height = 0; }
  copyFrom(r) { this.x = r.x; this.y = r.y; this.width = r.width; this.height = r.height; }
  contains(px, py) { return px >= this.x && px < this.x + this.width && py >= this.y && py < this.y + this.height; }
  union(r) {
    const o = new Rectangle();
    if (this.isEmpty()) { o.copyFrom(r); return o; }
    if (r.isEmpty()) { o.copyFrom(this); return o; }
    const x0 = Math.min(this.x, r.x), y0 = Math.min(this.y, r.y);
    o.width = Math.max(this.x + this.width, r.x + r.width) - x0;
    o.height = Math.max(this.y + this.height, r.y + r.height) - y0;
    o.x = x0; o.y = y0;
    return o;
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
  intersects(r) {
    if (this.isEmpty() || r.isEmpty()) return false;
    const x0 = Math.max(this.x, r.x), y0 = Math.max(this.y, r.y);
    const x1 = Math.min(this.x + this.width, r.x + r.width), y1 = Math.min(this.y + this.height, r.y + r.height);
    return !(x1 - x0 <= 0 || y1 - y0 <= 0);
  }
}

class Matrix {
  constructor(a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0) { Object.assign(this, { a, b, c, d, tx, ty }); }
  identity() { this.a = 1; this.b = 0; this.c = 0; this.d = 1; this.tx = 0; this.ty = 0; }
  concat(m) {
    const { a, b, c, d, tx, ty } = this;
    if (b === 0 && c === 0 && m.b === 0 && m.c === 0) {
      this.a = a * m.a; this.b = 0; this.c = 0; this.d = d * m.d;
      this.tx = tx * m.a + m.tx; this.ty = ty * m.d + m.ty;
    } else {
      this.a = a * m.a + b * m.c; this.b = (a * m.b + b * m.d) + 0;
      this.c = (c * m.a + d * m.c) + 0; this.d = d * m.d + c * m.b;
      this.tx = (tx * m.a + m.tx) + ty * m.c; this.ty = (ty * m.d + m.ty) + tx * m.b;
    }
  }
  invert() {
    const { a, b, c, d, tx, ty } = this;
    if (b === 0 && c === 0) {
      this.a = 1 / a; this.d = 1 / d; this.b = this.c = 0;
      this.tx = -(this.a * tx); this.ty = -(this.d * ty);
      return;
    }
    const det = a * d - b * c;
    if (det === 0) { this.identity(); return; }
    const r = 1 / det;
    this.a = d * r; this.b = -(b * r); this.c = -(c * r); this.d = a * r;
    this.tx = -(tx * this.a + ty * this.c); this.ty = -(ty * this.d - tx * (b * r));
  }
  transformPoint(p) { return new Point(this.tx + (p.x * this.a + p.y * this.c), this.ty + (p.y * this.d + p.x * this.b)); }
  deltaTransformPoint(p) { return new Point(p.x * this.a + p.y * this.c, p.y * this.d + p.x * this.b); }
}

class Vector3D {
  constructor(x = 0, y = 0, z = 0, w = 0) { Object.assign(this, { x, y, z, w }); }
  get length() { const s = this.x * this.x + this.y * this.y + this.z * this.z; return s <= 0 ? 0 : Math.sqrt(s); }
  dotProduct(v) { return (this.x * v.x + this.y * v.y) + this.z * v.z; }
  crossProduct(v) {
    return new Vector3D(this.y * v.z - this.z * v.y, this.z * v.x - v.z * this.x, v.y * this.x - this.y * v.x, 1);
  }
  add(v) { return new Vector3D(this.x + v.x, this.y + v.y, this.z + v.z, 0); }
  subtract(v) { return new Vector3D(this.x - v.x, this.y - v.y, this.z - v.z, 0); }
  normalize() {
    const len = this.length, r = len === 0 ? 0 : 1 / len;
    this.x = this.x * r; this.y = r * this.y; this.z = r * this.z;
    return len;
  }
}

const ops = {
  padd: (a) => { const p = new Point(a[0], a[1]).add(new Point(a[2], a[3])); return [p.x, p.y]; },
  psub: (a) => { const p = new Point(a[0], a[1]).subtract(new Point(a[2], a[3])); return [p.x, p.y]; },
  plen: (a) => [new Point(a[0], a[1]).length],
  pnorm: (a) => { const p = new Point(a[0], a[1]); p.normalize(a[2]); return [p.x, p.y]; },
  pinterp: (a) => { const p = Point.interpolate(new Point(a[0], a[1]), new Point(a[2], a[3]), a[4]); return [p.x, p.y]; },
  runion: (a) => { const r = new Rectangle(a[0], a[1], a[2], a[3]).union(new Rectangle(a[4], a[5], a[6], a[7])); return [r.x, r.y, r.width, r.height]; },
  rinter: (a) => {
    const s = new Rectangle(a[0], a[1], a[2], a[3]), t = new Rectangle(a[4], a[5], a[6], a[7]);
    const r = s.intersection(t);
    return [r.x, r.y, r.width, r.height, s.intersects(t) ? 1 : 0];
  },
  rcontains: (a) => [new Rectangle(a[0], a[1], a[2], a[3]).contains(a[4], a[5]) ? 1 : 0],
  mconcat: (a) => { const m = new Matrix(...a.slice(0, 6)); m.concat(new Matrix(...a.slice(6, 12))); return [m.a, m.b, m.c, m.d, m.tx, m.ty]; },
  minvert: (a) => { const m = new Matrix(...a.slice(0, 6)); m.invert(); return [m.a, m.b, m.c, m.d, m.tx, m.ty]; },
  mtp: (a) => { const p = new Matrix(...a.slice(0, 6)).transformPoint(new Point(a[6], a[7])); return [p.x, p.y]; },
  mdtp: (a) => { const p = new Matrix(...a.slice(0, 6)).deltaTransformPoint(new Point(a[6], a[7])); return [p.x, p.y]; },
  vadd: (a) => { const v = new Vector3D(...a.slice(0, 4)).add(new Vector3D(...a.slice(4, 8))); return [v.x, v.y, v.z, v.w]; },
  vsub: (a) => { const v = new Vector3D(...a.slice(0, 4)).subtract(new Vector3D(...a.slice(4, 8))); return [v.x, v.y, v.z, v.w]; },
  vcross: (a) => { const v = new Vector3D(...a.slice(0, 4)).crossProduct(new Vector3D(...a.slice(4, 8))); return [v.x, v.y, v.z, v.w]; },
  vdot: (a) => [new Vector3D(...a.slice(0, 4)).dotProduct(new Vector3D(...a.slice(4, 8)))],
  vnorm: (a) => { const v = new Vector3D(...a.slice(0, 4)); const len = v.normalize(); return [len, v.x, v.y, v.z, v.w]; },
};

const out = [];
for (const line of fs.readFileSync(inPath, 'utf8').split('\n')) {
  if (!line) continue;
  const [op, ...hex] = line.split(' ');
  out.push(ops[op](hex.map(fromHex)).map(toHex).join(' '));
}
fs.writeFileSync(outPath, out.join('\n') + '\n');
