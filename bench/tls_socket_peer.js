// The Node peer of tq_bench_tls_socket.
//   node tls_socket_peer.js serve CERT KEY BYTES
//     a TLS server on a loopback port (printed) that sends BYTES to each
//     client, then ends the connection;
//   node tls_socket_peer.js client PORT CA BYTES
//     Node's own TLS client receiving them from that server, verified
//     against CA (the comparison row).
'use strict';
const tls = require('tls');
const fs = require('fs');
const [mode, a, b, c] = process.argv.slice(2);
const total = Number(c);
if (mode === 'serve') {
  const block = Buffer.alloc(65536, 0x5a);
  const server = tls.createServer({ key: fs.readFileSync(b), cert: fs.readFileSync(a) }, (s) => {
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
  let got = 0;
  const s = tls.connect({ port: Number(a), host: '127.0.0.1', ca: fs.readFileSync(b) }, () => {});
  s.on('data', (d) => { got += d.length; });
  s.on('end', () => { process.exit(got === total ? 0 : 1); });
  s.on('error', (e) => { console.error(e.message); process.exit(2); });
}
