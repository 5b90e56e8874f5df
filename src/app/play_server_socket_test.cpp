// tq-play's server sockets: a Python driver starts tq-play on the
// `serverdoc` movie, reads the port the movie's loopback listener traces
// and connects to it: a control line echoed back (a line sent byte by
// byte too), a peer that leaves at once, a 3 MB flood, a burst of
// connections, the listener closed while an accepted socket stays open.
// The same movie served over HTTP runs as remote content and may not
// listen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

namespace serverdoc::gen {
// Holds a movie's own sockets, as server and as client, against real peers. Each test writes a
// movie made from this record into a bundle folder as server.qpv, and all but the last join a
// driver script to the shared helpers and run it with python3. The driver starts tq-play, reads
// the listening port from its trace, steers the movie with text lines over one control connection
// and prints its findings as "driver:" lines. The test then compares the trace as one text and
// looks up the driver's lines in the output.
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

// argv: tq-play, bundle folder, frames. Echoes tq-play's output as it
// comes and adds "driver:" lines; every wait is bounded.
const char kDriverHelpers[] = R"(import base64, hashlib, http.server, os, socket, struct, subprocess, sys, threading, time
PLAY, BUNDLE, FRAMES = sys.argv[1], sys.argv[2], sys.argv[3]
OUT = threading.Lock()
def say(line):
    # One write per line: the reader thread and the steps never interleave.
    with OUT:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()
def log(*a):
    say(" ".join(["driver:"] + [str(x) for x in a]))
def start(url, frames=FRAMES):
    p = subprocess.Popen([PLAY, "--headless", "--frames", frames, BUNDLE, url], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, env=dict(os.environ, GLINT_ENABLE_EXIT="1"))
    lines, cond = [], threading.Condition()
    def reader():
        for raw in p.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            say(line)
            with cond:
                lines.append(line)
                cond.notify_all()
        with cond:
            lines.append(None)
            cond.notify_all()
    relay = threading.Thread(target=reader, daemon=True)
    relay.start()
    # tq-play's last lines may still be in the pipe when it ends: waiting
    # for its end also waits for them to be passed on (the driver ended
    # first once, and the movie's "done" never reached the test).
    ended = p.wait
    def wait(timeout=None):
        code = ended(timeout=timeout)
        relay.join(timeout)
        return code
    p.wait = wait
    # Every line stays: a prefix seen twice is waited for with nth=2.
    def wait_for(prefix, timeout=60, nth=1):
        deadline = time.time() + timeout
        with cond:
            while True:
                seen = 0
                for l in lines:
                    if l is None:
                        raise SystemExit("driver: tq-play ended before " + prefix)
                    if l.startswith(prefix):
                        seen += 1
                        if seen == nth:
                            return l
                left = deadline - time.time()
                if left <= 0:
                    raise SystemExit("driver: no " + prefix)
                cond.wait(left)
    return p, wait_for
def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=30)
)";

// The steps wait for the movie's trace before they go on, because the test compares that trace as
// one text: connection 2 has to be closed before connection 3 opens, or the lines could change
// places. ctl is connection 1 and stays open to the end, since every command and answer goes
// through it. wait_for() looks through all lines since the start, so each wait needs a prefix not
// seen before: the three WebSocket runs wait for "ws close ", "ws close -1" and "ws close 1009" in
// turn, and the first run's own line ends in 1005.
const char kServerDriver[] = R"(
p, wait_for = start("app:/server.qpv")
port = int(wait_for("trace: listening ").split()[2])
ctl = connect(port)
answers = ctl.makefile("rb")
def ask(text):
    ctl.sendall(text.encode() + b"\n")
    return answers.readline().decode().rstrip("\n")
log("answer", ask("hello"))
wait_for("trace: connect 1 ")
# A peer that leaves without a byte.
connect(port).close()
wait_for("trace: closed 2 ")
# A flood far above the socket's unread limit, then the peer leaves.
c = connect(port)
c.sendall(b"\x5a" * 3000000)
c.close()
wait_for("trace: closed 3 ")
# A command sent one byte at a time.
for b in b"split line\n":
    ctl.send(bytes([b]))
log("answer", answers.readline().decode().rstrip("\n"))
# A burst of short connections, not traced one by one.
ask("quiet")
burst = [connect(port) for _ in range(200)]
for s in burst:
    s.sendall(b"b")
    s.close()
counts = ""
for _ in range(1500):
    counts = ask("count")
    if counts == "count 203 202":
        break
    time.sleep(0.02)
log("burst", counts)
ask("loud")
# A datagram socket in the movie, connected to this peer.
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.bind(("127.0.0.1", 0))
u.settimeout(30)
mport = int(ask("udp %d" % u.getsockname()[1]).split()[1])
data, src = u.recvfrom(70000)
log("udp got", data.decode(), src[1] == mport)
u.sendto(b"pong", src)
u.sendto(b"", src)  # empty: skipped
u.sendto(b"binary!", src)
u.sendto(b"z" * 65507, src)  # the longest there is
wait_for("trace: datagram data 65507 ")
# A stranger's datagram: the connected socket never hears it.
stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
stranger.sendto(b"stranger", ("127.0.0.1", mport))
stranger.close()
# A flood: what the movie hears stays within what was sent.
ask("quiet")
for i in range(5000):
    u.sendto(b"f%d" % i, src)
seen, same = -1, 0
for _ in range(1500):
    n = int(ask("udpcount").split()[1])
    same = same + 1 if n == seen else 0
    seen = n
    if same >= 10:
        break
    time.sleep(0.02)
log("udp flood", 3 < seen <= 5003)
ask("loud")
ask("udpbig")
wait_for("trace: udp ioError ")
ask("udpclose")
u.sendto(b"after close", src)
# A hand-written WebSocket server for the movie's client.
wss = socket.socket()
wss.bind(("127.0.0.1", 0))
wss.listen(4)
wport = wss.getsockname()[1]
wss.settimeout(30)
def exact(c, n):
    data = b""
    while len(data) < n:
        more = c.recv(n - len(data))
        if not more:
            raise EOFError
        data += more
    return data
def handshake(c, accept=None):
    request = b""
    while b"\r\n\r\n" not in request:
        request += c.recv(4096)
    lines = request.decode().split("\r\n")
    headers = dict(l.split(": ", 1) for l in lines[1:] if ": " in l)
    key = headers["Sec-WebSocket-Key"]
    good = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
    c.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: %s\r\nSec-WebSocket-Protocol: chat\r\n\r\n" % (accept or good)).encode())
    return lines[0], headers.get("Host"), len(base64.b64decode(key))
def read_frame(c):
    b0, b1 = exact(c, 2)
    n = b1 & 127
    if n == 126:
        n = struct.unpack(">H", exact(c, 2))[0]
    elif n == 127:
        n = struct.unpack(">Q", exact(c, 8))[0]
    key = exact(c, 4) if b1 & 128 else b"\0\0\0\0"
    payload = bytes(b ^ key[i % 4] for i, b in enumerate(exact(c, n)))
    return b0 & 15, payload, bool(b1 & 128)
def frame(op, payload, fin=True):
    n = len(payload)
    head = bytes([(0x80 if fin else 0) | op])
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload
# 1: a good server: fragments with a ping between, a header cut in two, a
# message in the 64-bit length form, a close without a code.
ask("ws %d" % wport)
c, _ = wss.accept()
log("ws request", *handshake(c))
log("ws got", *read_frame(c))
c.sendall(frame(1, b"frag", fin=False))
c.sendall(frame(9, b"ping!"))
last = frame(0, b"mented")
c.sendall(last[:1])
time.sleep(0.05)
c.sendall(last[1:])
log("ws pong", *read_frame(c))
c.sendall(frame(2, b"\x01" * 70000))
c.sendall(frame(8, b""))
log("ws close echo", *read_frame(c))
log("ws closed by movie", c.recv(10) == b"")
c.close()
wait_for("trace: ws close ")
# 2: an answer whose accept value is wrong.
ask("ws %d" % wport)
c, _ = wss.accept()
handshake(c, accept="A" * 28)
wait_for("trace: ws ioError ")
c.close()
wait_for("trace: ws close -1")
# 3: a frame that claims 2^63 bytes.
ask("ws %d" % wport)
c, _ = wss.accept()
handshake(c)
read_frame(c)
c.sendall(b"\x82\x7f\x80" + b"\0" * 7)
op, payload, masked = read_frame(c)
log("ws too big", op, struct.unpack(">H", payload)[0])
wait_for("trace: ws close 1009")
c.close()
# The movie as a WebSocket server for Node's own client.
ask("wsserver")
NODE = r"""
const ws = new WebSocket(process.argv[1]);
ws.binaryType = "arraybuffer";
let n = 0;
ws.onopen = () => ws.send("hi from node");
ws.onmessage = (m) => {
  console.log("node got", typeof m.data === "string" ? m.data : "binary " + m.data.byteLength);
  if (++n == 1) ws.send(new Uint8Array(70000).fill(97)); else ws.send("bye");
};
ws.onclose = (e) => console.log("node close", e.code);
"""
node = subprocess.run(["node", "--experimental-websocket", "-e", NODE, "ws://127.0.0.1:%d/" % port],
                      capture_output=True, timeout=60)
for l in node.stdout.decode().splitlines():
    log(l)
# Closing the listener leaves the accepted control line open.
log("answer", ask("stop"))
try:
    connect(port).close()
    log("after stop", "connected")
except ConnectionRefusedError:
    log("after stop", "refused")
log("answer", ask("still here"))
ctl.sendall(b"exit\n")
log("exit", p.wait(timeout=60))

# As remote content the movie may not listen.
class Quiet(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=os.path.join(BUNDLE), **k)
    def log_message(self, *a):
        pass
httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
threading.Thread(target=httpd.serve_forever, daemon=True).start()
# Nothing to wait for there: a few frames.
p, wait_for = start("http://127.0.0.1:%d/server.qpv" % httpd.server_address[1], "5")
log("remote exit", p.wait(timeout=60))
)";


// The movie's XML socket against a Python server: three messages sent,
// a stream of messages cut at every byte boundary of one chunking, then a
// message that never ends (the movie gives up at 16 MB); the signature
// classes traced.
const char kXmlDriver[] = R"(
p, wait_for = start("app:/server.qpv")
port = int(wait_for("trace: listening ").split()[2])
ctl = connect(port)
answers = ctl.makefile("rb")
def ask(text):
    ctl.sendall(text.encode() + b"\n")
    return answers.readline().decode().rstrip("\n")
ask("sig")
xs = socket.socket()
xs.bind(("127.0.0.1", 0))
xs.listen(2)
xs.settimeout(30)
ask("xml %d" % xs.getsockname()[1])
c, _ = xs.accept()
c.settimeout(30)
got = b""
while got.count(b"\0") < 3:
    more = c.recv(4096)
    if not more:
        break
    got += more
for m in got.split(b"\0")[:3]:
    log("xml got", m.decode().replace("\n", "|"))
# Two in one chunk, a byte-order mark, an empty message, UTF-16 after its
# two marks (and a mark alone: an empty text), one sent a byte at a time,
# then one the movie echoes.
c.sendall(b"one\0two\0")
c.sendall(b"\xef\xbb\xbf<bom/>\0\0")
c.sendall(b"\xff\xfe\x2d\x4e\0\xfe\xff\x4e\x2d\0\xff\xfe\0")
for b in b"slow <x a='1'/>\0":
    c.sendall(bytes([b]))
    time.sleep(0.002)
c.sendall(b"echo me\0")
echo = b""
while not echo.endswith(b"\0"):
    echo += c.recv(100)
log("xml echo", echo[:-1].decode())
# A message that never ends: refused past 16 MB, the connection closed.
try:
    chunk = b"z" * 65536
    for _ in range(300):
        c.sendall(chunk)
except (BrokenPipeError, ConnectionResetError):
    pass
c.settimeout(30)
try:
    while c.recv(65536):
        pass
    log("xml closed by movie", True)
except ConnectionResetError:
    log("xml closed by movie", True)
wait_for("trace: xml ioError ")
c.close()
# A second socket, closed by the peer.
ask("xml %d" % xs.getsockname()[1])
c, _ = xs.accept()
c.sendall(b"last\0")
wait_for("trace: xml data 4 last")
c.close()
wait_for("trace: xml close false")
# A server socket the movie lets go: it listens until collected, then the
# port is closed, without an event.
dport = int(ask("drop").split()[1])
connect(dport).close()
state = "listening"
for _ in range(50):
    ask("gc")
    try:
        connect(dport).close()
    except ConnectionRefusedError:
        state = "closed"
        break
    time.sleep(0.02)
log("dropped server socket", state)
ctl.sendall(b"exit\n")
log("exit", p.wait(timeout=60))
)";

// The system proxy from the bundle's configuration reaching a media
// connection: a loopback proxy first refuses the CONNECT with 401, then
// accepts one and reads the tunnelled RTMP handshake's first bytes.
const char kProxyDriver[] = R"(
px = socket.socket()
px.bind(("127.0.0.1", 0))
px.listen(4)
px.settimeout(60)
with open(os.path.join(BUNDLE, "tqs.cfg"), "w") as cfg:
    cfg.write("HTTPProxyEnable=1\nHTTPProxyHost=127.0.0.1\nHTTPProxyPort=%d\n" % px.getsockname()[1])
p, wait_for = start("app:/server.qpv")
port = int(wait_for("trace: listening ").split()[2])
ctl = connect(port)
answers = ctl.makefile("rb")
def ask(text):
    ctl.sendall(text.encode() + b"\n")
    return answers.readline().decode().rstrip("\n")
def request(c):
    head = b""
    while b"\r\n\r\n" not in head:
        more = c.recv(4096)
        if not more:
            break
        head += more
    return head
ask("nc 1935 CONNECTOnly")
c, _ = px.accept()
log("proxy request", repr(request(c)))
c.sendall(b"HTTP/1.1 401 Unauthorized\r\n\r\n")
c.close()
wait_for("trace: nc status NetConnection.Connect.Failed")
ask("nc 1936 CONNECT")
c, _ = px.accept()
c.settimeout(30)
log("proxy request", repr(request(c)))
c.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
first = b""
while len(first) < 1537:
    more = c.recv(4096)
    if not more:
        break
    first += more
log("tunnel", len(first), first[0])
c.close()
wait_for("trace: nc status NetConnection.Connect.Failed", nth=2)
ctl.sendall(b"exit\n")
log("exit", p.wait(timeout=60))
)";

// The movie's WebSocket client against a server of Node's `ws` package
// (fragments with a ping between, a binary message, a close with a code),
// then the movie's server endpoint against the same package's client
// (again a ping between fragments). argv[4]: the folder `ws` is in.
const char kWsPeerDriver[] = R"DRV(
WS_DIR = sys.argv[4]
p, wait_for = start("app:/server.qpv")
port = int(wait_for("trace: listening ").split()[2])
ctl = connect(port)
answers = ctl.makefile("rb")
def ask(text):
    ctl.sendall(text.encode() + b"\n")
    return answers.readline().decode().rstrip("\n")
def node(script, *args):
    env = dict(os.environ, NODE_PATH=os.path.join(WS_DIR, "node_modules"))
    return subprocess.Popen(["node", "-e", script] + [str(a) for a in args], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=env)
def finish(proc):
    try:
        out, _ = proc.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, _ = proc.communicate()
    for l in out.decode().splitlines():
        log(l)
SERVER = r"""
const { WebSocketServer } = require("ws");
const wss = new WebSocketServer({ host: "127.0.0.1", port: 0 });
wss.on("listening", () => console.log("port", wss.address().port));
wss.on("connection", (ws, req) => {
  console.log("server request", req.url, req.headers["sec-websocket-version"]);
  ws.on("pong", (d) => console.log("server pong", d.toString()));
  ws.on("message", (m, binary) => {
    console.log("server got", binary, m.toString());
    ws.send("frag", { fin: false });
    ws.ping("ping!");
    ws.send("mented", { fin: true });
    ws.send(Buffer.alloc(70000, 1));
    ws.close(4001, "done");
  });
  ws.on("close", (code) => { console.log("server close", code); wss.close(); });
});
"""
srv = node(SERVER)
wport = int(srv.stdout.readline().decode().split()[1])
ask("ws %d" % wport)
wait_for("trace: ws close ")
finish(srv)
CLIENT = r"""
const WebSocket = require("ws");
const ws = new WebSocket("ws://127.0.0.1:" + process.argv[1] + "/");
ws.on("open", () => {
  ws.send("hi ", { fin: false });
  ws.ping("p");
  ws.send("from ws", { fin: true });
});
ws.on("pong", (d) => console.log("client pong", d.toString()));
ws.on("message", (m, binary) => {
  console.log("client got", binary, m.toString());
  ws.send("bye");
});
ws.on("close", (code) => console.log("client close", code));
"""
ask("wsserver")
finish(node(CLIENT, port))
ctl.sendall(b"exit\n")
log("exit", p.wait(timeout=60))
)DRV";

// The bundle folder is the state the tests share with their programs: put() and the drivers write
// into it, tq-play gets it as its bundle argument, and the HTTP server of the remote run serves
// the same folder. Every test puts its movie there itself, since SetUp() leaves the folder empty.
class PlayServerSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run side by side out of each other's folders. Tests
    // in one process share the name, so they depend on the clearing below.
    bundle = fs::temp_directory_path() / ("tq-play-server-" + std::to_string(::getpid()));
    // A folder kept from an earlier test could hold the tqs.cfg that the proxy driver writes, and
    // the next movie would then be pointed at a proxy that is gone.
    fs::remove_all(bundle);
    fs::create_directories(bundle);
  }
  // TQ_PLAY_KEEP_BUNDLE=1 keeps the folder.
  void TearDown() override {
    // The variable's presence counts, not its value: even TQ_PLAY_KEEP_BUNDLE=0 keeps the folder.
    // A later test in the same process still clears it in SetUp(), so run one test alone to look
    // at its files.
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(bundle);
  }
  // Writes the bytes as a file in the bundle, replacing one already there; tq-play then finds
  // server.qpv as app:/server.qpv. The stream closes when the function returns, so a program
  // started afterwards reads the whole file.
  void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(bundle / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // The version is the one thing in which two movies made here differ: 32 is offered server
  // sockets and 30 is not, with the same record and the same frames. The older movie's "supported
  // false" therefore comes from the version and not from other content.
  std::vector<uint8_t> movie(int version) {
    MovieWriter w(version);
    // The header's last argument counts the frames and has to agree with the two showFrame() calls
    // below.
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(serverdoc::gen::kRecord));
    w.symbolClass({{0, "tq.serverdoc.Doc"}});
    w.showFrame().showFrame().end();
    return w.file(BodyForm::kPlain);
  }
  // The trace with the refused probe connect of the movie's WebSocket run
  // taken out: its error is traced once, whenever it arrives (on a fast
  // machine it came among the later WebSocket lines), so it is taken out
  // wherever it lands.
  static std::string tracedWithoutProbe(const testing::CommandRun& r) {
    // The text includes the newline, so that erasing it takes out one whole line and leaves the
    // lines around it as they were.
    const std::string probe = "trace: Error #2044: Unhandled ioError:. text=Error #2031: Socket Error.\n";
    std::string traced = r.traced();
    const size_t at = traced.find(probe);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot stand
    // in a function that returns a string. The early return below keeps npos away from erase(),
    // which would throw std::out_of_range on it.
    EXPECT_NE(at, std::string::npos) << r.out;
    if (at == std::string::npos) return traced;
    traced.erase(at, probe.size());
    // erase() took out one copy. A second one would show that the error was reported twice, and it
    // would also upset the comparison the caller makes with the returned text.
    EXPECT_EQ(traced.find(probe), std::string::npos) << r.out;
    return traced;
  }
  fs::path bundle;
};

// The run is judged from both ends. The trace tells what the movie saw and in which order; the
// "driver:" lines tell what the peer saw, such as a masked frame, a refused connect or a close
// code, which the movie cannot report about itself.
TEST_F(PlayServerSocketTest, APeerConnectsToTheMoviesListener) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  // Node refuses an option it does not know, so a Node without this flag is skipped just like a
  // missing one.
  if (std::system("node --experimental-websocket -e '' 2>/dev/null") != 0) GTEST_SKIP() << "no node 20";
  put("server.qpv", movie(32));
  // The helpers come first, as they hold the imports and the functions start(), log() and
  // connect() that the steps call. The temporary stream closes at the end of this statement, so
  // python3 below reads the whole script.
  std::ofstream(bundle / "driver.py") << kDriverHelpers << kServerDriver;
  // Frames run until the movie exits; the frame count only bounds a run
  // whose peer went missing.
  testing::CommandRun r = testing::runCommand("python3 '" + (bundle / "driver.py").string() + "' '" +
                                                  std::string(TQ_PLAY_PATH) + "' '" + bundle.string() + "' 10000000",
                                              240);
  // This is the driver's status, not tq-play's: a wait that runs out raises SystemExit with a
  // text, which Python turns into status 1. The status of tq-play itself arrives as the "driver:
  // exit 0" line looked up below.
  EXPECT_EQ(r.status, 0) << r.out;
  // What the movie traces on its own before it listens: mostly calls with wrong arguments or in a
  // wrong state, each with the error it caught, and the state of the socket afterwards. No line
  // names a port picked by the system, so this part can be one fixed text. A check added to the
  // movie's start has to be added here in the same place.
  const std::string errors =
      "trace: supported true\n"
      "trace: new false false null 0\n"
      "trace: port 70000 caught RangeError: Error #2003: Invalid socket port number specified.\n"
      "trace: port -1 caught RangeError: Error #2003: Invalid socket port number specified.\n"
      "trace: name caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: bad address caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: listen unbound caught Error: Error #2002: Operation attempted on invalid socket.\n"
      "trace: close unbound caught Error: Error #2002: Operation attempted on invalid socket.\n"
      "trace: after errors false false null 0\n"
      "trace: any true false 0.0.0.0 true\n"
      "trace: second bind caught Error: Error #2002: Operation attempted on invalid socket.\n"
      "trace: backlog -1 caught RangeError: Error #2006: The supplied index is out of bounds.\n"
      "trace: closed false false null 0\n"
      "trace: close again caught Error: Error #2002: Operation attempted on invalid socket.\n"
      "trace: bind closed caught Error: Error #2002: Operation attempted on invalid socket.\n"
      "trace: udp supported true\n"
      "trace: udp new false false null false null 0\n"
      "trace: udp port 70000 caught RangeError: Error #2003: Invalid socket port number specified.\n"
      "trace: udp name caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: udp connect any caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: udp connect :: caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: udp connect name caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: udp connect port 0 caught RangeError: Error #2003: Invalid socket port number specified.\n"
      "trace: udp send null caught TypeError: Error #2007: Parameter bytes must be non-null.\n"
      "trace: udp send no address caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
      "trace: udp send port 0 caught RangeError: Error #2003: Invalid socket port number specified.\n"
      "trace: udp send long caught RangeError: Error #2006: The supplied index is out of bounds.\n"
      "trace: udp close unbound caught Error: Error #2002: Operation attempted on invalid socket.\n"
      "trace: udp broadcast port 0 caught RangeError: Error #2006: The supplied index is out of bounds.\n"
      "trace: udp broadcast offset caught RangeError: Error #2006: The supplied index is out of bounds.\n"
      "trace: udp after errors false false null false null 0\n"
      "trace: udp bound true false 127.0.0.1 true null 0\n"
      "trace: udp second bind caught Error: Error #2002: Operation attempted on invalid socket.\n"
      "trace: udp other family caught Error: Error #2002: Operation attempted on invalid socket.\n"
      "trace: udp closed false false null false null 0\n"
      "trace: udp close again caught Error: Error #2002: Operation attempted on invalid socket.\n"
      "trace: udp bind closed caught Error: Error #2002: Operation attempted on invalid socket.\n"
      "trace: udp receive closed caught Error: Error #2002: Operation attempted on invalid socket.\n"
      "trace: udp connect closed caught Error: Error #2002: Operation attempted on invalid socket.\n"
      "trace: srv 0 0 0 0 0 0\n"
      "trace: srv set -70000 null\n"
      "trace: interface address -1 IPv4\n"
      "trace: ip version IPv9\n"
      "trace: interface -1 null null false\n"
      "trace: resolver supported false\n"
      // The first look-up's error is heard by nobody: the player traces it.
      "trace: Error #2044: Unhandled error:. text=Error #2014\n"
      "trace: dns error 2014 Error #2014 false\n"
      "trace: dns error 2014 Error #2014 false\n"
      "trace: network info false null Denied\n"
      "trace: network info made caught ArgumentError: Error #2012: NetworkInfo class cannot be instantiated.\n";
  std::string traced = r.traced();
  // ASSERT, because the code below takes errors.size() as the place where the rest of the trace
  // begins. compare() looks at the prefix alone, and it also reports a difference when the trace
  // is shorter than the prefix.
  ASSERT_EQ(traced.compare(0, errors.size(), errors), 0) << r.out;
  // The probe's refused connect goes unheard (nothing listens on it) and is
  // traced once, whenever its error arrives among the other sockets' lines.
  const std::string probe = "trace: Error #2044: Unhandled ioError:. text=Error #2031: Socket Error.\n";
  // The search starts behind the prefix, so the erase below leaves errors.size() valid as the cut
  // for the comparison. The prefix has a #2044 line of its own, but that one is an "Unhandled
  // error" and not an "Unhandled ioError", so it is not the probe's.
  const size_t probeAt = traced.find(probe, errors.size());
  ASSERT_NE(probeAt, std::string::npos) << r.out;
  traced.erase(probeAt, probe.size());
  EXPECT_EQ(traced.find(probe, errors.size()), std::string::npos) << r.out;
  // The system picks the ports, so they differ from run to run. They are read from the output here
  // and put into the expected text.
  const size_t listening = r.at("trace: listening ");
  ASSERT_NE(listening, std::string::npos) << r.out;
  const std::string port = r.out.substr(listening + 17, r.out.find(' ', listening + 17) - listening - 17);
  // The space after "ws" belongs to the prefix: it keeps the later "trace: line wsserver", which
  // carries no port, from matching.
  const size_t wsLine = r.at("trace: line ws ");
  ASSERT_NE(wsLine, std::string::npos) << r.out;
  // Fifteen characters are skipped and the port runs to the end of the line. The driver listens
  // once for its three WebSocket runs, so this one port stands in all three parts of the expected
  // trace.
  const std::string wsPort = r.out.substr(wsLine + 15, r.out.find('\n', wsLine) - wsLine - 15);
  const size_t udpLine = r.at("trace: line udp ");
  ASSERT_NE(udpLine, std::string::npos) << r.out;
  // Sixteen characters are skipped here. This is the port of the driver's own datagram socket,
  // which the movie connects to and names as its remote end.
  const std::string udpPort = r.out.substr(udpLine + 16, r.out.find('\n', udpLine) - udpLine - 16);
  // The rest has to match to its end, so one line too many fails as well. The burst and the
  // datagram flood leave no lines, because the movie is quiet then, but connections are still
  // counted: Node's client comes as 204. A close frame without a code reads as 1005, a message too
  // big as 1009, and a connection dropped without a close frame as -1. The remote run's two lines
  // come last, since the driver starts it after the first tq-play has ended and its output has
  // been passed on.
  EXPECT_EQ(traced.substr(errors.size()),
            "trace: listening " + port +
                " 127.0.0.1 true true\n"
                "trace: connect 1 connect false true 127.0.0.1 true\n"
                "trace: line hello\n"
                "trace: connect 2 connect false true 127.0.0.1 true\n"
                "trace: closed 2 0 false\n"
                "trace: connect 3 connect false true 127.0.0.1 true\n"
                "trace: closed 3 3000000 false\n"
                "trace: line split line\n"
                "trace: line quiet\n"
                "trace: line loud\n"
                "trace: line udp " +
                udpPort +
                "\n"
                "trace: udp connected true true 127.0.0.1 true 127.0.0.1 " +
                udpPort +
                "\n"
                "trace: udp send elsewhere caught Error: Error #3225: Cannot send data to a location "
                "when connected.\n"
                "trace: datagram data 4 0 127.0.0.1 true 127.0.0.1 true pong\n"
                "trace: datagram data 7 0 127.0.0.1 true 127.0.0.1 true binary!\n"
                "trace: datagram data 65507 0 127.0.0.1 true 127.0.0.1 true ...\n"
                "trace: line quiet\n"
                "trace: line loud\n"
                "trace: line udpbig\n"
                "trace: udp ioError 3224 Error #3224: Socket message too long\n"
                "trace: line udpclose\n"
                "trace: udp closed false false null false null 0\n"
                "trace: line ws " + wsPort + "\n" +
                "trace: ws null caught TypeError: Error #2007: Parameter url must be non-null.\n"
                "trace: ws http caught SecurityError: Error #2147: Forbidden protocol in URL http://127.0.0.1/.\n"
                "trace: ws data caught ArgumentError: Error #1508: The value specified for argument data is invalid.\n"
                "trace: ws again caught Error: Error #2082: Connect failed because the object is already connected.\n"
                "trace: ws connect chat\n"
                "trace: ws protocol caught ArgumentError: Error #2014: Feature is not available at this time.\n"
                "trace: ws data 1 10 fragmented\n"
                "trace: ws data 2 70000 ...\n"
                "trace: ws close 1005\n"
                "trace: line ws " + wsPort + "\n" +
                "trace: ws ioError 2031 Error #2031: Socket Error. URL: ws://127.0.0.1:" + wsPort +
                "/chat - websocket handshake failure\n"
                // The peer then closes: the socket's close, passed on.
                "trace: ws close -1\n"
                "trace: line ws " + wsPort + "\n" +
                "trace: ws connect chat\n"
                "trace: ws protocol caught ArgumentError: Error #2014: Feature is not available at this time.\n"
                "trace: ws close 1009\n"
                "trace: line wsserver\n"
                "trace: connect 204 connect false true 127.0.0.1 true\n"
                "trace: served data 1 12 hi from node\n"
                "trace: served data 2 70000 ...\n"
                "trace: served data 1 3 bye\n"
                "trace: line stop\n"
                "trace: stopped false false null 0\n"
                "trace: line still here\n"
                "trace: line exit\n"
                "trace: done\n"
                // The remote run.
                "trace: supported true\n"
                "trace: sandbox caught SecurityError: Error #3205: Only application-sandbox content can access "
                "this feature.\n")
      << r.out;
  EXPECT_TRUE(r.has("driver: answer echo:hello\n")) << r.out;
  // Eleven sends of one byte each, the newline being the last, come back as one answer: the movie
  // has to gather bytes until the line is complete.
  EXPECT_TRUE(r.has("driver: answer echo:split line\n")) << r.out;
  // The control line, the peer that left at once, the flood and 200 short connections make 203
  // connects. All but the control line have closed, which makes 202. The closes reach the movie
  // some time after the peers leave, so the driver asks up to 1500 times before it logs what it
  // last heard.
  EXPECT_TRUE(r.has("driver: burst count 203 202\n")) << r.out;
  EXPECT_TRUE(r.has("driver: udp got ping True\n")) << r.out;
  // Datagrams may be lost, so no exact number can be asked for. Three were heard before the flood
  // and 5000 were sent in it: more than 3 and at most 5003 is right, and the empty datagram and
  // the stranger's are not among them. The driver takes the count as final once ten further
  // answers repeat it.
  EXPECT_TRUE(r.has("driver: udp flood True\n")) << r.out;
  // The final 16 is the length of the Sec-WebSocket-Key after base64 decoding, which the protocol
  // fixes at 16 bytes. The port has to be in the Host header, as it is not the default one.
  EXPECT_TRUE(r.has("driver: ws request GET /chat HTTP/1.1 127.0.0.1:" + wsPort + " 16\n")) << r.out;
  // Opcode, payload and mask bit, as read_frame() returns them; the b'...' is how Python prints
  // bytes. Opcode 1 is text, and True is required because a WebSocket client has to mask the
  // frames it sends.
  EXPECT_TRUE(r.has("driver: ws got 1 b'hello ws' True\n")) << r.out;
  // Opcode 10 is a pong, and it has to carry the ping's payload back. The ping lay between the two
  // halves of a text message, whose joining the trace shows as one message of 10 characters.
  EXPECT_TRUE(r.has("driver: ws pong 10 b'ping!' True\n")) << r.out;
  // The server's close frame had no code, so the movie's answer, opcode 8, has to be empty too.
  EXPECT_TRUE(r.has("driver: ws close echo 8 b'' True\n")) << r.out;
  EXPECT_TRUE(r.has("driver: ws closed by movie True\n")) << r.out;
  // The header sent was 82 7f, then 80 and seven zero bytes as the 64-bit length, which is 2^63,
  // with no payload behind it. The movie has to refuse on the length alone, since waiting for the
  // bytes would last forever. The driver unpacks the close frame's payload as exactly two bytes,
  // so a reason text added behind the code would break that step.
  EXPECT_TRUE(r.has("driver: ws too big 8 1009\n")) << r.out;
  EXPECT_TRUE(r.has("driver: node got hi from node\n")) << r.out;
  // A length of 70000 does not fit the 16-bit form, which ends at 65535. Node sent these bytes and
  // got them back, so the movie's server end has to read and write the 64-bit form.
  EXPECT_TRUE(r.has("driver: node got binary 70000\n")) << r.out;
  EXPECT_TRUE(r.has("driver: node close 1000\n")) << r.out;
  EXPECT_TRUE(r.has("driver: answer echo:stop\n")) << r.out;
  // The driver logs "connected" if the port still accepts. Together with the next answer this
  // shows that stop ends the listening and leaves accepted connections working.
  EXPECT_TRUE(r.has("driver: after stop refused\n")) << r.out;
  EXPECT_TRUE(r.has("driver: answer echo:still here\n")) << r.out;
  EXPECT_TRUE(r.has("driver: exit 0\n")) << r.out;
  // This run is given 5 frames and ends by itself, as no control line could reach it. The status
  // is 0 although listening was refused, because the movie catches that error.
  EXPECT_TRUE(r.has("driver: remote exit 0\n")) << r.out;
  // The script's own close owes no "close" event.
  EXPECT_FALSE(r.has("server close event")) << r.out;
}

// One run covers two subjects: the sig command traces the signature classes, then the xml commands
// open client sockets to the driver. The lines for the verified and the tampered signature are
// alike, with unknown in each of the four places, so a signature is neither confirmed nor
// rejected.
TEST_F(PlayServerSocketTest, XmlSocketsTradeMessagesWithAPeerAndSignaturesStayUnverified) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  put("server.qpv", movie(32));
  std::ofstream(bundle / "driver.py") << kDriverHelpers << kXmlDriver;
  testing::CommandRun r = testing::runCommand("python3 '" + (bundle / "driver.py").string() + "' '" +
                                                  std::string(TQ_PLAY_PATH) + "' '" + bundle.string() + "' 10000000",
                                              240);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  // The lines traced before the first command are left out here, since the test above holds them.
  // The ASSERT that follows keeps npos from substr(), which would throw on it.
  const size_t from = traced.find("trace: line sig\n");
  ASSERT_NE(from, std::string::npos) << r.out;
  const size_t xmlLine = r.at("trace: line xml ");
  ASSERT_NE(xmlLine, std::string::npos) << r.out;
  // "trace: line xml " has 16 characters, and the port runs to the end of the line. The driver
  // accepts both XML connections on one listener, so the port is the same in both.
  const std::string xmlPort = r.out.substr(xmlLine + 16, r.out.find('\n', xmlLine) - xmlLine - 16);
  // What the movie traces about a new XML socket before it connects: its defaults and the calls
  // that are refused. It does so at each xml command and the driver sends two, so this text stands
  // twice in the expected trace.
  const std::string probe =
      "trace: xml new false 20000\n"
      "trace: xml timeout 100 250\n"
      "trace: xml timeout 1000 1000\n"
      "trace: xml scheme caught ArgumentError: Host name should not contain a URI schema\n"
      "trace: xml send null caught TypeError: Error #1009: Cannot access a property or method of a null object "
      "reference.\n"
      "trace: xml send undefined caught TypeError: Error #1010: A term is undefined and has no properties.\n"
      "trace: xml send unconnected caught Error: Error #2002: Operation attempted on invalid socket.\n"
      "trace: xml close unconnected caught Error: Error #2002: Operation attempted on invalid socket.\n";
  // The number after "data" counts characters after decoding, without the byte-order mark: ef bb
  // bf before <bom/> gives 6, and both ff fe 2d 4e and fe ff 4e 2d give the one character U+4E2D.
  // An empty message and a mark alone are still heard, each with length 0. "slow <x a='1'/>" comes
  // as 15 characters in one piece, although it was sent byte by byte. The oversized message ends
  // in an ioError with no close line after it, while the peer's own close does bring one.
  EXPECT_EQ(traced.substr(from),
            "trace: line sig\n"
            "trace: sig new false false null null null\n"
            "trace: sig set no such setting true validIdentity\n"
            "trace: sig dereferencer caught TypeError: Error #1034: Type Coercion failed: cannot convert "
            "not one to glint.security::IURIDereferencer.\n"
            "trace: sig verified unknown unknown unknown unknown null null null undefined\n"
            "trace: sig tampered unknown unknown unknown unknown null null null undefined\n"
            "trace: sig constants requiredIfInfoAvailable notYetValid unknown playlistSigning\n"
            "trace: sig certificate 0 null null null\n"
            "trace: line xml " + xmlPort + "\n" + probe +
            "trace: xml connect true\n"
            "trace: xml data 3 one false\n"
            "trace: xml data 3 two false\n"
            "trace: xml data 6 <bom/> false\n"
            "trace: xml data 0  false\n"
            "trace: xml data 1 \u4e2d false\n"
            "trace: xml data 1 \u4e2d false\n"
            "trace: xml data 0  false\n"
            "trace: xml data 15 slow <x a='1'/> false\n"
            "trace: xml data 7 echo me false\n"
            "trace: xml ioError 2031 false\n"
            "trace: line xml " + xmlPort + "\n" + probe +
            "trace: xml connect true\n"
            "trace: xml data 4 last false\n"
            "trace: xml close false\n"
            "trace: line exit\n"
            "trace: done\n")
      << r.out;
  // The driver cuts what it received at the zero byte that ends each message and shows newlines as
  // "|". The movie's three sends therefore have to arrive as three messages, each with its own
  // zero byte.
  EXPECT_TRUE(r.has("driver: xml got plain text\n")) << r.out;
  // An XML value goes as its XML text.
  EXPECT_TRUE(r.has("driver: xml got <m kind=\"greeting\">|  hello|  <b/>|</m>\n")) << r.out;
  // A number is sent as its decimal text.
  EXPECT_TRUE(r.has("driver: xml got 42\n")) << r.out;
  EXPECT_TRUE(r.has("driver: xml echo echo me\n")) << r.out;
  // The driver logs True for an end of stream and for a reset alike, since a close while bytes are
  // still on their way can show as either. Its 300 chunks of 65536 bytes make 19,660,800 bytes,
  // enough to pass 16 MB even though some of them may never be read.
  EXPECT_TRUE(r.has("driver: xml closed by movie True\n")) << r.out;
  // The driver starts from "listening" and changes it when a connect is refused. It asks for a
  // collection up to 50 times with a short pause between, because the port may close a little
  // after the answer to gc. A socket that is still held somewhere in the movie would fail here.
  EXPECT_TRUE(r.has("driver: dropped server socket closed\n")) << r.out;
  EXPECT_TRUE(r.has("driver: exit 0\n")) << r.out;
  // The dropped server socket was closed by its collection and not by a peer or an error, so no
  // listener may hear of it.
  EXPECT_FALSE(r.has("server close event")) << r.out;
}

// The driver is the proxy itself. It writes its port into tqs.cfg in the bundle before it starts
// tq-play, so the settings are there from the beginning. Nothing has to listen on ports 1935 and
// 1936, as both connections stop at the proxy. The tunnel's 1537 bytes are the RTMP client's
// opening: one version byte, which is 3, and a block of 1536 bytes.
TEST_F(PlayServerSocketTest, TheConfiguredProxyCarriesAMediaConnection) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  put("server.qpv", movie(32));
  std::ofstream(bundle / "driver.py") << kDriverHelpers << kProxyDriver;
  testing::CommandRun r = testing::runCommand("python3 '" + (bundle / "driver.py").string() + "' '" +
                                                  std::string(TQ_PLAY_PATH) + "' '" + bundle.string() + "' 10000000",
                                              240);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string traced = r.traced();
  const size_t from = traced.find("trace: line nc ");
  ASSERT_NE(from, std::string::npos) << r.out;
  // A 401 gives two events, ProxyAuthFailed as a status and then Failed as an error. The second
  // attempt gets its tunnel, and the driver closes it after the first handshake bytes, so Failed
  // comes alone. Both attempts end with the same line, which is why the driver waits for the
  // second one with nth=2.
  EXPECT_EQ(traced.substr(from),
            "trace: line nc 1935 CONNECTOnly\n"
            "trace: nc proxy CONNECTOnly\n"
            "trace: nc status NetConnection.Connect.ProxyAuthFailed status\n"
            "trace: nc status NetConnection.Connect.Failed error\n"
            "trace: line nc 1936 CONNECT\n"
            "trace: nc proxy CONNECT\n"
            "trace: nc status NetConnection.Connect.Failed error\n"
            "trace: line exit\n"
            "trace: done\n")
      << r.out;
  // The driver logs the request with repr(), so its line ends are printed as backslash sequences
  // and need doubled backslashes here. The request is held whole: a header added to the CONNECT
  // would change this line and the next.
  EXPECT_TRUE(r.has("driver: proxy request b'CONNECT 127.0.0.1:1935 HTTP/1.1\\r\\n\\r\\n'\n")) << r.out;
  EXPECT_TRUE(r.has("driver: proxy request b'CONNECT 127.0.0.1:1936 HTTP/1.1\\r\\n\\r\\n'\n")) << r.out;
  // The tunnel carried the connection's own first bytes (version 3).
  EXPECT_TRUE(r.has("driver: tunnel 1537 3\n")) << r.out;
  EXPECT_TRUE(r.has("driver: exit 0\n")) << r.out;
}

// Node's `ws` package is installed into the build tree on first use;
// without node, npm or the registry the test is skipped.
TEST_F(PlayServerSocketTest, TheMoviesWebSocketsTradeWithNodeWsPeers) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  // This folder is not the bundle, so TearDown() leaves the installed package in place for later
  // runs.
  const fs::path wsDir = TQ_NODE_PEERS_DIR;
  // The package's own package.json is the sign that it is installed. Once it is there, the test
  // needs neither npm nor the registry.
  if (!fs::exists(wsDir / "node_modules" / "ws" / "package.json")) {
    fs::create_directories(wsDir);
    // timeout ends npm with a non-zero status after 120 seconds, so a registry that does not
    // answer leads to a skip and not to a hanging test. ws@8 keeps to one major version, as the
    // driver's scripts depend on what its events and options look like.
    const std::string install = "timeout 120 npm install --prefix '" + wsDir.string() +
                                "' --no-audit --no-fund --silent ws@8 >/dev/null 2>&1";
    if (std::system(install.c_str()) != 0) GTEST_SKIP() << "no node, npm or registry for ws";
  }
  put("server.qpv", movie(32));
  std::ofstream(bundle / "driver.py") << kDriverHelpers << kWsPeerDriver;
  // The folder goes in as a fourth argument after the frame count, the place where this driver
  // reads WS_DIR. It hands the folder's node_modules to Node through NODE_PATH, because scripts
  // given with -e have no file of their own to look beside.
  testing::CommandRun r = testing::runCommand("python3 '" + (bundle / "driver.py").string() + "' '" +
                                                  std::string(TQ_PLAY_PATH) + "' '" + bundle.string() +
                                                  "' 10000000 '" + wsDir.string() + "'",
                                              240);
  EXPECT_EQ(r.status, 0) << r.out;
  // This run uses the movie's WebSocket client too, so the refused probe is traced at some point
  // here as well and has to be taken out before the texts are compared.
  const std::string traced = tracedWithoutProbe(r);
  // The ping between the fragments is answered, never joined to the text.
  const size_t from = traced.find("trace: ws connect ");
  ASSERT_NE(from, std::string::npos) << r.out;
  // The comparison starts at the first successful connect, so the argument errors traced before it
  // are left out. Both fragmented messages come joined, "frag" and "mented" as 10 characters, "hi
  // " and "from ws" as 10 too. The control line is connection 1, which makes Node's client
  // connection 2. The close code 4001, chosen by the server script, reaches the movie unchanged.
  EXPECT_EQ(traced.substr(from),
            // No protocol was offered, none chosen.
            "trace: ws connect null\n"
            "trace: ws protocol caught ArgumentError: Error #2014: Feature is not available at this time.\n"
            "trace: ws data 1 10 fragmented\n"
            "trace: ws data 2 70000 ...\n"
            "trace: ws close 4001\n"
            "trace: line wsserver\n"
            "trace: connect 2 connect false true 127.0.0.1 true\n"
            "trace: served data 1 10 hi from ws\n"
            "trace: served data 1 3 bye\n"
            "trace: line exit\n"
            "trace: done\n")
      << r.out;
  // The path comes from the movie's URL, and 13 is the Sec-WebSocket-Version it sends, the one
  // current servers accept.
  EXPECT_TRUE(r.has("driver: server request /chat 13\n")) << r.out;
  // The false is the package's binary flag: the movie's greeting has to come as a text message.
  EXPECT_TRUE(r.has("driver: server got false hello ws\n")) << r.out;
  // The payload has to come back with the pong, or the line would end after the word.
  EXPECT_TRUE(r.has("driver: server pong ping!\n")) << r.out;
  // The package reports the code it received from the other side, so the movie has to answer a
  // close with the same code.
  EXPECT_TRUE(r.has("driver: server close 4001\n")) << r.out;
  EXPECT_TRUE(r.has("driver: client pong p\n")) << r.out;
  // The echo comes back as text and in one piece, although the client had sent the message in two
  // frames with a ping between them.
  EXPECT_TRUE(r.has("driver: client got false hi from ws\n")) << r.out;
  // After "bye" the movie closes from its side, with the normal code 1000.
  EXPECT_TRUE(r.has("driver: client close 1000\n")) << r.out;
  EXPECT_TRUE(r.has("driver: exit 0\n")) << r.out;
}

// A movie of an older format has no server sockets to offer.
TEST_F(PlayServerSocketTest, OlderMoviesAreNotOfferedServerSockets) {
  // The record is the same as in the other tests; version 30 is what makes the difference.
  put("server.qpv", movie(30));
  // No driver is needed, since nothing listens and no peer connects. Three frames are enough, and
  // the movie ends by the frame count and not by an exit command.
  testing::CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames 3 '" +
                                                  bundle.string() + "' 'app:/server.qpv'",
                                              60);
  EXPECT_EQ(r.status, 0) << r.out;
  // The movie asks for support before it does anything with the sockets, so an older movie gets a
  // plain false as its answer and the run still ends with status 0.
  EXPECT_TRUE(r.has("trace: supported false\n")) << r.out;
}

}  // namespace
}  // namespace tq
