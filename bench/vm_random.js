// The virtual machine's generator, for the Node peers that make the same
// tasks as the game from the same random sequence: a 31-bit shift
// register through an integer noise function, all in wrapping 32-bit
// arithmetic. makeRandom(seed) gives the function each Math.random call
// of a script under --random-seed SEED stands for.
'use strict';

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

module.exports = { makeRandom };
