// The XML socket framing done the plain Node way, for
// bench/socket_framing_bench.cpp: the same stream (count messages of
// `size` bytes, each 'm' repeated and a zero byte) handed over in 64 KB
// chunks, the unfinished tail kept between chunks, each message turned
// into a string. Prints the messages seen and the best of `rounds` times
// in nanoseconds.
const [count, size, rounds] = process.argv.slice(2).map(Number);
const stream = Buffer.alloc(count * size, 'm'.charCodeAt(0));
for (let i = 1; i <= count; i++) stream[i * size - 1] = 0;
const chunk = 65536;
let best = Infinity;
let seen = 0;
for (let r = 0; r < rounds; r++) {
  const start = process.hrtime.bigint();
  let tail = Buffer.alloc(0);
  seen = 0;
  for (let at = 0; at < stream.length; at += chunk) {
    let data = stream.subarray(at, Math.min(at + chunk, stream.length));
    if (tail.length) data = Buffer.concat([tail, data]);
    let from = 0;
    for (let z = data.indexOf(0, from); z !== -1; z = data.indexOf(0, from)) {
      const text = data.toString('utf8', from, z);
      if (text.length >= 0) seen++;
      from = z + 1;
    }
    tail = Buffer.from(data.subarray(from));
  }
  best = Math.min(best, Number(process.hrtime.bigint() - start));
}
console.log(seen, best);
