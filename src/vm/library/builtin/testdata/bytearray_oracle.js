// Oracle of the ByteArray differential test: one case a line (fields split
// by tabs, bytes in hex), one answer a line in hex.
//   write TYPE LITTLE VALUE  -> the bytes DataView writes
//   read TYPE LITTLE BYTES   -> the value DataView reads, as float64 bits (big-endian)
//   utf8 UNITS               -> UTF-8 of the UTF-16 code units (hex, 4 digits each)
//   base64 BYTES / hex BYTES -> Buffer's text, as hex of its characters
//   zlib BYTES OURS / deflate BYTES OURS -> "1" when Node inflates OURS (a
//     zlib stream / raw deflate) to BYTES, else "0"; a tab; Node's own
//     level-9 stream of BYTES (Node's zlib is not the system's: the streams
//     may differ, each side must read the other's)
"use strict";
const fs = require("fs");
const zlib = require("zlib");
const sizes = { i8: 1, u8: 1, i16: 2, u16: 2, i32: 4, u32: 4, f32: 4, f64: 8 };
const setters = { i8: "setInt8", u8: "setUint8", i16: "setInt16", u16: "setUint16", i32: "setInt32",
                  u32: "setUint32", f32: "setFloat32", f64: "setFloat64" };
const getters = { i8: "getInt8", u8: "getUint8", i16: "getInt16", u16: "getUint16", i32: "getInt32",
                  u32: "getUint32", f32: "getFloat32", f64: "getFloat64" };
const out = [];
for (const line of fs.readFileSync(process.argv[2], "utf8").split("\n")) {
  if (!line) continue;
  const f = line.split("\t");
  const bytes = (i) => Buffer.from(f[i], "hex");
  switch (f[0]) {
    case "write": {
      const dv = new DataView(new ArrayBuffer(sizes[f[1]]));
      dv[setters[f[1]]](0, Number(f[3]), f[2] === "1");
      out.push(Buffer.from(dv.buffer).toString("hex"));
      break;
    }
    case "read": {
      const b = bytes(3);
      const dv = new DataView(b.buffer, b.byteOffset, b.length);
      const v = dv[getters[f[1]]](0, f[2] === "1");
      const o = new DataView(new ArrayBuffer(8));
      o.setFloat64(0, v, false);
      out.push(Buffer.from(o.buffer).toString("hex"));
      break;
    }
    case "utf8": {
      const units = [];
      for (let i = 0; i < f[1].length; i += 4) units.push(parseInt(f[1].substr(i, 4), 16));
      out.push(Buffer.from(String.fromCharCode(...units), "utf8").toString("hex"));
      break;
    }
    case "base64": out.push(Buffer.from(bytes(1).toString("base64"), "latin1").toString("hex")); break;
    case "hex": out.push(Buffer.from(bytes(1).toString("hex").toUpperCase(), "latin1").toString("hex")); break;
    case "zlib":
    case "deflate": {
      const raw = f[0] === "deflate";
      let ok = "0";
      try {
        ok = (raw ? zlib.inflateRawSync(bytes(2)) : zlib.inflateSync(bytes(2))).equals(bytes(1)) ? "1" : "0";
      } catch (e) {}
      const theirs = raw ? zlib.deflateRawSync(bytes(1), { level: 9 }) : zlib.deflateSync(bytes(1), { level: 9 });
      out.push(ok + "\t" + theirs.toString("hex"));
      break;
    }
    default: out.push("?");
  }
}
process.stdout.write(out.join("\n") + "\n");
