// Answers questions about Math and number text, one per line, for the
// builtin natives' differential test. Numbers travel as 16 hex digits of
// their bits; a numeric answer comes back the same way, a text as it is.
//   M <name> <bits...>   Math.<name>(args) (a constant when no args)
//   S <radix> <bits>     x.toString(radix)
//   F <digits> <bits>    x.toFixed(digits)
//   P <digits> <bits>    x.toPrecision(digits)
//   D <bits>             String(x)
//   R <bits>             String(Math.fround(x))
"use strict";
const fs = require("fs");
const [input, output] = process.argv.slice(2);
const buf = new DataView(new ArrayBuffer(8));
function toDouble(hex) {
  buf.setBigUint64(0, BigInt("0x" + hex));
  return buf.getFloat64(0);
}
function toHex(d) {
  buf.setFloat64(0, d);
  return buf.getBigUint64(0).toString(16).padStart(16, "0");
}
const out = [];
for (const line of fs.readFileSync(input, "utf8").split("\n")) {
  if (!line) continue;
  const f = line.split(" ");
  switch (f[0]) {
    case "M": {
      const v = Math[f[1]];
      out.push(toHex(typeof v === "function" ? v(...f.slice(2).map(toDouble)) : v));
      break;
    }
    case "S": out.push(toDouble(f[2]).toString(Number(f[1]))); break;
    case "F": out.push(toDouble(f[2]).toFixed(Number(f[1]))); break;
    case "P": out.push(toDouble(f[2]).toPrecision(Number(f[1]))); break;
    case "D": out.push(String(toDouble(f[1]))); break;
    case "R": out.push(String(Math.fround(toDouble(f[1])))); break;
    default: out.push("?");
  }
}
fs.writeFileSync(output, out.join("\n") + "\n");
