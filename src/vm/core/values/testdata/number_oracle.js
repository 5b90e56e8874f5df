// Reference answers for the number text differential test, run with Node.
// Input lines: "P <16 hex digits>" asks for String(x) of that double;
// "N <text>" asks for the bit pattern of Number(text) as hex;
// "R <digits> <16 hex digits>" asks for x.toPrecision(digits).
// Writes one answer line per input line.
'use strict';
const fs = require('fs');

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n');
const cell = new ArrayBuffer(8);
const asDouble = new Float64Array(cell);
const asBits = new BigUint64Array(cell);
const out = [];
for (const line of lines) {
  if (line.length < 2) continue;
  const arg = line.slice(2);
  if (line[0] === 'P') {
    asBits[0] = BigInt('0x' + arg);
    out.push(String(asDouble[0]));
  } else if (line[0] === 'R') {
    const [digits, hex] = arg.split(' ');
    asBits[0] = BigInt('0x' + hex);
    out.push(asDouble[0].toPrecision(Number(digits)));
  } else if (line[0] === 'N') {
    asDouble[0] = Number(JSON.parse(arg));
    out.push(asBits[0].toString(16));
  }
}
fs.writeFileSync(process.argv[3], out.join('\n') + '\n');
