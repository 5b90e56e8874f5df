// The Node peer of tq_bench_websocket (Node's `ws` package, found through
// NODE_PATH).
//   node websocket_peer.js serve
//     an echo server on a loopback port (printed);
//   node websocket_peer.js client PORT COUNT
//     Node's `ws` client making COUNT round trips of a 16-byte text, one
//     after another (the comparison row).
'use strict';
const WebSocket = require('ws');
const [mode, a, b] = process.argv.slice(2);
if (mode === 'serve') {
  const wss = new WebSocket.WebSocketServer({ host: '127.0.0.1', port: 0 });
  wss.on('listening', () => console.log(wss.address().port));
  wss.on('connection', (ws) => ws.on('message', (m, binary) => ws.send(m, { binary })));
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
} else if (mode === 'client') {
  const count = Number(b);
  const text = 'sixteen bytes!!!';
  let done = 0;
  const ws = new WebSocket('ws://127.0.0.1:' + a + '/');
  ws.on('open', () => ws.send(text));
  ws.on('message', (m) => {
    if (m.toString() !== text) process.exit(1);
    if (++done < count) ws.send(text); else ws.close();
  });
  ws.on('close', () => process.exit(done === count ? 0 : 1));
  ws.on('error', (e) => { console.error(e.message); process.exit(2); });
}
