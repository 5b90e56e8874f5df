// The Node peer of tq_bench_tcp_socket.
//   node tcp_socket_peer.js serve BYTES
//     a TCP server on a loopback port (printed) that sends BYTES to each
//     client, then ends the connection;
//   node tcp_socket_peer.js client PORT BYTES
//     Node's own `net` client receiving them (the comparison row).
'use strict';
const net = require('net');
const [mode, a, b] = process.argv.slice(2);
if (mode === 'serve') {
  const total = Number(a);
  const block = Buffer.alloc(65536, 0x5a);
  const server = net.createServer((s) => {
    let sent = 0;
    const pump = () => {
      while (sent < total) {
        const n = Math.min(block.length, total - sent);
        sent += n;
        if (!s.write(n === block.length ? block : block.subarray(0, n))) return s.once('drain', pump);
      }
      s.end();
    };
    s.on('error', () => {});
    pump();
  });
  server.listen(0, '127.0.0.1', () => console.log(server.address().port));
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
} else if (mode === 'client') {
  const total = Number(b);
  let got = 0;
  const s = net.connect({ port: Number(a), host: '127.0.0.1' });
  s.on('data', (d) => { got += d.length; });
  s.on('end', () => { process.exit(got === total ? 0 : 1); });
  s.on('error', (e) => { console.error(e.message); process.exit(2); });
}
