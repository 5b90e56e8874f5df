// A scripted HTTP remoting server for tests (Python 3, loopback): it reads
// each POSTed envelope, logs what it heard (content type, version,
// headers, each body's target and response name and arguments) and
// answers by the remote method's name:
//   svc.add       the sum of the arguments to "<response>/onResult", and a
//                 header "serverHeader" calling the client;
//   svc.fault     a status object to "<response>/onStatus";
//   svc.http500   HTTP status 500 with no body;
//   svc.version   an answer of envelope version 3;
//   svc.cut       two results, the second cut short;
//   svc.stall     a result after 8 s of silence;
//   anything else nothing (an answer with no bodies).
// Prints its port on the first line of its output.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/net/test_peer_process.h"

namespace tq::netconnection::testing {

// rd and name take the buffer and an index and return the value with the index after it, so the
// request is walked by the values' own sizes and the declared lengths are skipped. The HTTP status
// and the cut belong to the whole answer: one svc.http500 among several calls drops the results of
// the others. For svc.cut the last 4 bytes go after the lengths are written: "second" takes 1 + 2
// + 6 = 9 bytes and declares 9, but 5 arrive. Content-Length is taken after the cut, so the HTTP
// reply itself stays whole.
inline constexpr const char kRemotingPeerScript[] = R"PY(
import http.server, socketserver, struct, sys, time

log = open(sys.argv[1], 'a', buffering=1) if len(sys.argv) > 1 else None

def rd(b, i):
    m = b[i]; i += 1
    if m == 0:
        return struct.unpack('>d', b[i:i+8])[0], i + 8
    if m == 1:
        return b[i] != 0, i + 1
    if m == 2:
        n = struct.unpack('>H', b[i:i+2])[0]; i += 2
        return b[i:i+n].decode('utf-8'), i + n
    if m in (3, 8):
        if m == 8: i += 4
        o = {}
        while True:
            n = struct.unpack('>H', b[i:i+2])[0]; i += 2
            k = b[i:i+n].decode('utf-8'); i += n
            if n == 0 and b[i] == 9:
                return o, i + 1
            o[k], i = rd(b, i)
    if m == 5:
        return None, i
    if m == 6:
        return 'undefined', i
    if m == 10:
        n = struct.unpack('>I', b[i:i+4])[0]; i += 4
        a = []
        for _ in range(n):
            v, i = rd(b, i); a.append(v)
        return a, i
    raise ValueError('marker %d' % m)

def name(b, i):
    n = struct.unpack('>H', b[i:i+2])[0]; i += 2
    return b[i:i+n].decode('utf-8'), i + n

def wnum(x): return b'\x00' + struct.pack('>d', x)
def wstr(s):
    e = s.encode('utf-8'); return b'\x02' + struct.pack('>H', len(e)) + e
def wobj(d):
    out = b'\x03'
    for k, v in d.items():
        e = k.encode('utf-8'); out += struct.pack('>H', len(e)) + e + wstr(v)
    return out + b'\x00\x00\x09'
def wname(s):
    e = s.encode('utf-8'); return struct.pack('>H', len(e)) + e

def envelope(version, headers, bodies):
    out = struct.pack('>HH', version, len(headers))
    for n, v in headers:
        out += wname(n) + b'\x00' + struct.pack('>I', len(v)) + v
    out += struct.pack('>H', len(bodies))
    for t, v in bodies:
        out += wname(t) + wname('null') + struct.pack('>I', len(v)) + v
    return out

class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_POST(self):
        b = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        version, hc = struct.unpack('>HH', b[:4]); i = 4
        heard = []
        for _ in range(hc):
            n, i = name(b, i); mu = b[i]; i += 5
            v, i = rd(b, i); heard.append((n, mu, v))
        bc = struct.unpack('>H', b[i:i+2])[0]; i += 2
        calls = []
        for _ in range(bc):
            t, i = name(b, i); r, i = name(b, i); i += 4
            v, i = rd(b, i); calls.append((t, r, v))
        if log:
            log.write('POST %s %s version=%d headers=%r bodies=%r\n' % (
                self.path, self.headers.get('Content-Type'), version, heard, calls))
        headers, bodies, answer_version, status = [], [], 0, 200
        cut = False
        for t, r, v in calls:
            if t == 'svc.add':
                headers.append(('serverHeader', wstr('hello')))
                bodies.append((r + '/onResult', wnum(sum(v))))
            elif t == 'svc.fault':
                bodies.append((r + '/onStatus', wobj({'code': 'Server.Fault', 'level': 'error'})))
            elif t == 'svc.http500':
                status = 500
            elif t == 'svc.version':
                answer_version = 3
                bodies.append((r + '/onResult', wnum(1)))
            elif t == 'svc.cut':
                bodies.append((r + '/onResult', wstr('first')))
                bodies.append((r + '/onResult', wstr('second')))
                cut = True
            elif t == 'svc.stall':
                time.sleep(8)
                bodies.append((r + '/onResult', wstr('late')))
        out = b'' if status != 200 else envelope(answer_version, headers, bodies)
        if cut: out = out[:-4]
        self.send_response(status)
        self.send_header('Content-Type', 'application/x-amf')
        self.send_header('Content-Length', str(len(out)))
        self.end_headers()
        self.wfile.write(out)

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

s = Server(('127.0.0.1', 0), Handler)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

// Owns a temporary script file and the Python process that runs it, both for the lifetime of the
// object. A port of 0 means the peer did not start, so a test has to check port() before
// connecting.
class RemotingPeer {
 public:
  // Blocks until the child prints its port or closes its output. An early return leaves port_ at
  // 0, and the destructor still removes whatever was made up to that point.
  explicit RemotingPeer(const std::string& logPath) {
    // mkstemp replaces the X's in place, so this has to be a writable array.
    char path[] = "/tmp/tq-remoting-peer-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return;
    // Recorded before the write, so the destructor also unlinks a file that was only partly
    // written.
    script_ = path;
    const size_t n = std::char_traits<char>::length(kRemotingPeerScript);
    // A short write counts as a failure, since Python would otherwise run half a script.
    if (write(fd, kRemotingPeerScript, n) != ssize_t(n)) {
      ::close(fd);
      return;
    }
    ::close(fd);
    int out[2];
    if (pipe(out) != 0) return;
    // logPath becomes the script's sys.argv[1]. The parent's copy of the write end is closed right
    // after; were it left open, a child that died before printing would not give the read below
    // its end of file, and the constructor would hang.
    pid_ = tq::testing::spawnTestPeer({"python3", script_, logPath}, out[1], out[0]);
    ::close(out[1]);
    FILE* f = fdopen(out[0], "r");
    // fscanf gives 1 when it has read a number; end of file or other text gives something else,
    // and the port goes back to 0.
    if (f && pid_ > 0 && std::fscanf(f, "%d", &port_) != 1) port_ = 0;
    // Closes out[0] too, since the stream took over the descriptor.
    if (f) std::fclose(f);
  }
  ~RemotingPeer() {
    // The test matters: kill with -1, the starting value, would signal every process the user may
    // signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaps the child, so that no zombie stays behind for each peer a test run starts.
      waitpid(pid_, nullptr, 0);
    }
    if (!script_.empty()) unlink(script_.c_str());
  }
  // A copy would stop the same process and unlink the same file a second time.
  RemotingPeer(const RemotingPeer&) = delete;
  RemotingPeer& operator=(const RemotingPeer&) = delete;
  int port() const { return port_; }

 private:
  std::string script_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tq::netconnection::testing
