// Node's side of bench/datagram_bench.cpp: `count` loopback datagrams of
// `size` bytes from one dgram socket to another, sent in batches of
// `batch`, each batch received before the next goes. Prints the datagrams
// received and the time in nanoseconds.
const dgram = require('dgram');
const [count, size, batch] = process.argv.slice(2).map(Number);
const rx = dgram.createSocket('udp4');
const tx = dgram.createSocket('udp4');
const payload = Buffer.alloc(size, 7);
let got = 0, sent = 0, start = 0n;
function sendBatch() {
  const end = Math.min(count, sent + batch);
  while (sent < end) { tx.send(payload, rx.address().port, '127.0.0.1'); sent++; }
}
rx.on('message', () => {
  got++;
  if (got === count) {
    console.log(got, Number(process.hrtime.bigint() - start));
    rx.close(); tx.close();
  } else if (got === sent) {
    sendBatch();
  }
});
rx.bind(0, '127.0.0.1', () => { start = process.hrtime.bigint(); sendBatch(); });
