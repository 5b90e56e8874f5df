// Loopback fronts of the RTMP test peer (rtmp_test_peer.h) for the tunnel
// and TLS tests, one python3 process each on 127.0.0.1 (port on its first
// line), relaying to the peer's port:
// - `http` / `https`: the RTMPT front, HTTP/1.1 POSTs with sessions
//   ("/open/1" answers a fresh id, "/send", "/idle", "/close" carry the
//   session's bytes behind a poll hint byte, 1 with data, else 3, 5, 9,
//   17, 33 as the session stays quiet), "X-RTMPT-Max-Pipelined-Requests"
//   on the opening; `https` the same over TLS;
// - `tls`: a TLS relay (the rtmps socket);
// - `proxy`: an HTTP CONNECT proxy that relays to the host and port asked.
// The fronts' variants (the `variant` argument) misbehave on purpose:
// "ident" names 127.0.0.1 in the ident answer, "ident41" answers 41
// digits, "badid" opens an id with a '/', "longid" one of 32 characters,
// "noeol" ends the id without a line feed, "emptyid" answers an empty
// line, "even" hints with 2, "nohint" answers with an empty body,
// "silent" never answers the opening, "dead" drops
// every "/send", "pipe4" announces 4 requests in flight in lower case with
// three blanks. A session whose server side has ended and has nothing
// left answers 404. Every request path goes to the log file, one a line.
// Certificates are made at test time by openssl (tls_test_peer.h's).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ios/url_stream/tls_test_peer.h"
#include "platform/net/test_peer_process.h"

namespace tq::rtmp::testing {

inline const char* kRtmptFrontScript = R"PY(
import http.server, socketserver, socket, ssl, sys, threading, time, os
KIND, TARGET, VARIANT, LOG, CERTS = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
loglock = threading.Lock()
def note(s):
    with loglock:
        with open(LOG, 'a') as f: f.write(s + '\n')
def context():
    c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    c.load_cert_chain(os.path.join(CERTS, 'good.pem'), os.path.join(CERTS, 'good.key'))
    return c
def pump(a, b):
    try:
        while True:
            x = a.recv(65536)
            if not x: break
            b.sendall(x)
    except OSError: pass
    for s in (a, b):
        try: s.shutdown(socket.SHUT_RDWR)
        except OSError: pass

sessions, slock, count = {}, threading.Lock(), [0]
class Session:
    def __init__(s):
        s.sock = socket.create_connection(('127.0.0.1', TARGET))
        s.buf, s.cv, s.quiet, s.open = b'', threading.Condition(), 0, True
        threading.Thread(target=s.fill, daemon=True).start()
    def fill(s):
        while True:
            try: x = s.sock.recv(65536)
            except OSError: x = b''
            with s.cv:
                if not x:
                    s.open = False; s.cv.notify_all(); return
                s.buf += x; s.cv.notify_all()
    def take(s, wait):
        with s.cv:
            if not s.buf and s.open and wait: s.cv.wait(wait)
            b, s.buf = s.buf, b''
            return b
    def hint(s, data):
        if VARIANT == 'even': return 2
        if data:
            s.quiet = 0; return 1
        s.quiet = min(s.quiet + 1, 5)
        return [1, 3, 5, 9, 17, 33][s.quiet]

class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def answer(self, status, body, extra=()):
        self.send_response(status)
        self.send_header('Content-Type', 'application/x-fcs')
        for k, v in extra: self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length') or 0))
        p = self.path
        note(p + ' ' + (self.headers.get('Content-Type') or '-'))
        if p in ('/fcs/ident2', '/gcs/ident2'):
            if VARIANT == 'ident': return self.answer(200, b'127.0.0.1\n')
            if VARIANT == 'ident41': return self.answer(200, b'1' * 41 + b'\n')
            return self.answer(404, b'')
        if p == '/open/1':
            if VARIANT == 'silent':
                time.sleep(3600); return
            with slock:
                count[0] += 1; sid = 'S%dx-_%d' % (os.getpid() % 1000, count[0])
                sessions[sid] = Session()
            if VARIANT == 'badid': sid = 'ab/../x'
            if VARIANT == 'noeol': return self.answer(200, sid.encode())
            if VARIANT == 'emptyid': return self.answer(200, b'\n')
            if VARIANT == 'longid': sid = 'L' * 32
            extra = []
            if VARIANT == 'pipe4': return self.answer(200, sid.encode() + b'\n', [('x-rtmpt-max-pipelined-requests', '  4')])
            return self.answer(200, sid.encode() + b'\n', [('X-RTMPT-Max-Pipelined-Requests', '2')])
        parts = p.split('/')
        s = sessions.get(parts[2]) if len(parts) == 4 else None
        if not s: return self.answer(404, b'')
        if parts[1] == 'send':
            if VARIANT == 'dead':
                self.close_connection = True; self.connection.close(); return
            try: s.sock.sendall(body)
            except OSError: pass
            data = s.take(0.05)
        elif parts[1] == 'idle': data = s.take(0)
        elif parts[1] == 'close':
            s.sock.close(); return self.answer(200, b'\x00')
        else: return self.answer(404, b'')
        if not data and not s.open:
            # The server ended the session: it is gone.
            sessions.pop(parts[2], None); return self.answer(404, b'')
        if VARIANT == 'nohint': return self.answer(200, b'')
        self.answer(200, bytes([s.hint(data)]) + data)
    def log_message(self, *a): pass

class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    def finish_request(self, request, address):
        try:
            if KIND == 'https': request = context().wrap_socket(request, server_side=True)
            self.RequestHandlerClass(request, address, self)
        except OSError: pass
        finally: request.close()

if KIND in ('http', 'https'):
    srv = S(('127.0.0.1', 0), H)
    print(srv.server_address[1], flush=True)
    srv.serve_forever()
else:
    lst = socket.socket(); lst.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lst.bind(('127.0.0.1', 0)); lst.listen(8)
    print(lst.getsockname()[1], flush=True)
    def serve(c):
        try:
            if KIND == 'tls':
                c = context().wrap_socket(c, server_side=True)
                t = socket.create_connection(('127.0.0.1', TARGET))
            else:
                head = b''
                while b'\r\n\r\n' not in head:
                    x = c.recv(1)
                    if not x: return
                    head += x
                line = head.split(b'\r\n')[0].decode('latin-1')
                note(line)
                hostport = line.split(' ')[1]
                t = socket.create_connection(('127.0.0.1', int(hostport.rsplit(':', 1)[1])))
                c.sendall(b'HTTP/1.1 200 Connection established\r\n\r\n')
            threading.Thread(target=pump, args=(t, c), daemon=True).start()
            pump(c, t)
        except (OSError, ValueError, IndexError, ssl.SSLError): pass
        try: c.close()
        except OSError: pass
    while True:
        c, _ = lst.accept()
        threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

// One front process and its certificates; port() is 0 when it could not
// start (no python3 or openssl: the test skips).
class RtmptFront {
 public:
  RtmptFront(const char* kind, int targetPort, const char* variant = "none") {
    if (std::system("command -v openssl >/dev/null 2>&1 && python3 -c 'import ssl, http.server' >/dev/null 2>&1"))
      return;
    char pattern[] = "/tmp/tq-rtmpt-front-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    std::ofstream(dir_ + "/make.sh") << tq::testing::kTlsPeerCertificates;
    std::ofstream(dir_ + "/front.py") << kRtmptFrontScript;
    std::ofstream(dir_ + "/log");
    if (std::system(("cd '" + dir_ + "' && sh make.sh >/dev/null 2>&1").c_str()) != 0) return;
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = tq::testing::spawnTestPeer({"python3", dir_ + "/front.py", kind, std::to_string(targetPort), variant,
                                       dir_ + "/log", dir_},
                                      out[1], out[0]);
    ::close(out[1]);
    FILE* f = fdopen(out[0], "r");
    if (f && pid_ > 0 && std::fscanf(f, "%d", &port_) != 1) port_ = 0;
    if (f) std::fclose(f);
  }
  ~RtmptFront() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  RtmptFront(const RtmptFront&) = delete;
  RtmptFront& operator=(const RtmptFront&) = delete;
  int port() const { return port_; }
  std::string rootCa() const { return dir_ + "/root.pem"; }
  // The request paths (and CONNECT lines) seen so far.
  std::vector<std::string> log() const {
    std::ifstream f(dir_ + "/log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tq::rtmp::testing
