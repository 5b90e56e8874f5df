// The Node peer of tq_bench_server_accept: `node server_accept_peer.js`
// runs a `net.createServer` on a loopback port (printed) that closes every
// connection it is handed (the comparison row's server).
'use strict';
const net = require('net');
const server = net.createServer((s) => s.destroy());
server.listen({ port: 0, host: '127.0.0.1', backlog: 511 }, () => console.log(server.address().port));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
