// Node peer of tq_bench_file_stream: fs.readSync/fs.writeSync of 100 MB in
// 1-byte, 4 KB and 1 MB pieces (1-byte pieces move 4 MB: one call per byte,
// as the system rows there) and fs.createReadStream reading 100 MB. The
// synchronous rows give CPU time (user + system) per MB, as the benchmark's
// default; the stream row wall time, as its real-time rows. One pass of each
// row per run, repeated up to half a second; file_stream_peer.sh alternates
// runs with the benchmark's.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");

const kBytes = 100 << 20;
const total = (piece) => (piece === 1 ? 4 << 20 : kBytes);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tq-file-peer-"));
const big = path.join(dir, "big");
const out = path.join(dir, "out");
fs.writeFileSync(big, Buffer.alloc(kBytes, "x"));

// Mean CPU ms of f over as many passes as fill half a second (at least one).
function cpuMs(f) {
  const start = process.cpuUsage();
  const wallStart = process.hrtime.bigint();
  let passes = 0;
  do {
    f();
    ++passes;
  } while (Number(process.hrtime.bigint() - wallStart) < 5e8);
  const used = process.cpuUsage(start);
  return (used.user + used.system) / 1e3 / passes;
}
function report(name, ms, bytes) {
  const mbps = bytes / (1 << 20) / (ms / 1e3);
  console.log(`node ${name} ${ms.toFixed(2)} ms ${mbps.toFixed(1)} MiB/s`);
}

for (const piece of [1, 4096, 1 << 20]) {
  const buffer = Buffer.alloc(piece);
  const n = total(piece);
  report(`readSync/${piece}`, cpuMs(() => {
    const fd = fs.openSync(big, "r");
    for (let done = 0; done < n; done += piece)
      if (fs.readSync(fd, buffer, 0, piece, null) <= 0) throw new Error("short read");
    fs.closeSync(fd);
  }), n);
}
for (const piece of [1, 4096, 1 << 20]) {
  const buffer = Buffer.alloc(piece, "y");
  const n = total(piece);
  report(`writeSync/${piece}`, cpuMs(() => {
    const fd = fs.openSync(out, "w");
    for (let done = 0; done < n; done += piece)
      if (fs.writeSync(fd, buffer, 0, piece) <= 0) throw new Error("short write");
    fs.closeSync(fd);
  }), n);
}

// createReadStream to "end", wall time, passes filling half a second.
async function streamPasses() {
  const wallStart = process.hrtime.bigint();
  let passes = 0;
  do {
    await new Promise((resolve, reject) => {
      let got = 0;
      fs.createReadStream(big)
        .on("data", (chunk) => { got += chunk.length; })
        .on("end", () => (got === kBytes ? resolve() : reject(new Error("short stream"))))
        .on("error", reject);
    });
    ++passes;
  } while (Number(process.hrtime.bigint() - wallStart) < 5e8);
  return Number(process.hrtime.bigint() - wallStart) / 1e6 / passes;
}
streamPasses().then((ms) => {
  report("createReadStream", ms, kBytes);
  fs.rmSync(dir, { recursive: true, force: true });
});
