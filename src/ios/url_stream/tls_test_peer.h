// Loopback HTTPS peers for the tests of secure loads and their redirects:
// certificates that openssl makes for the test (a test authority and its
// leaf for 127.0.0.1 and localhost, and a self-signed one), served by a
// python3 process on 127.0.0.1:
// - `secure`: TLS with the authority's leaf;
// - `mixed`: plain HTTP and TLS (the same leaf) on one port, told apart by
//   the first byte a client sends, so a test sees which scheme a URL that
//   names this port was really fetched with;
// - `plain`: plain HTTP, with no policy file;
// - `untrusted`: TLS with the self-signed certificate.
// Every server answers "/jump?to=URL" with a 302 towards URL, "/log" with
// the lines "scheme METHOD path" of the requests it was sent before (all
// servers share one log), "/crossdomain.xml" (all but `plain`) with a
// policy file letting 127.0.0.1 in, a file of the folder given when there
// is one, and anything else with "scheme METHOD path referer=R body=B"
// (R "none" without a Referer). The authority reaches a client only
// through the client's trust setting (`rootCa`).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/net/test_peer_process.h"

namespace tq::testing {

inline constexpr const char kTlsPeerCertificates[] = R"(set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 -subj /CN=tq-loopback-root
openssl req -newkey rsa:2048 -nodes -keyout good.key -out good.csr -subj /CN=127.0.0.1
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > good.ext
openssl x509 -req -in good.csr -CA root.pem -CAkey root.key -CAcreateserial -out good.pem -days 2 -extfile good.ext
openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1,DNS:localhost
)";

inline constexpr const char kTlsPeerScript[] = R"(import http.server, os, socket, socketserver, ssl, sys, threading, urllib.parse
CERTS = sys.argv[1]
FOLDER = sys.argv[2] if len(sys.argv) > 2 else ""
LOG = []
POLICY = b'<?xml version="1.0"?><cross-domain-policy><allow-access-from domain="127.0.0.1"/></cross-domain-policy>'
def context(name):
    c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    c.load_cert_chain(os.path.join(CERTS, name + ".pem"), os.path.join(CERTS, name + ".key"))
    return c
class H(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
        p = self.path
        if p == "/log":
            return self.answer(200, "\n".join(LOG).encode(), [("Content-Type", "text/plain")])
        LOG.append("%s %s %s" % (scheme, self.command, p))
        if p.startswith("/jump?to="):
            return self.answer(302, b"", [("Location", urllib.parse.unquote(p[9:]))])
        if p == "/crossdomain.xml":
            if self.server.policy:
                return self.answer(200, POLICY, [("Content-Type", "text/x-cross-domain-policy")])
            return self.answer(404, b"no policy file", [("Content-Type", "text/plain")])
        if FOLDER:
            name = os.path.realpath(os.path.join(FOLDER, p.split("?")[0].lstrip("/")))
            if name.startswith(os.path.realpath(FOLDER) + os.sep) and os.path.isfile(name):
                with open(name, "rb") as f:
                    return self.answer(200, f.read(), [("Content-Type", "application/octet-stream")])
        text = "%s %s %s referer=%s body=%s" % (scheme, self.command, p, self.headers.get("Referer", "none"),
                                                body.decode("latin-1"))
        self.answer(200, text.encode(), [("Content-Type", "text/plain")])
    do_POST = do_GET
    def log_message(self, *a):
        pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    def finish_request(self, request, address):
        try:
            if self.tls and (not self.mixed or request.recv(1, socket.MSG_PEEK) == b"\x16"):
                request = self.tls.wrap_socket(request, server_side=True)
            self.RequestHandlerClass(request, address, self)
        except OSError:
            pass
        finally:
            request.close()
def server(tls, mixed, policy):
    s = S(("127.0.0.1", 0), H)
    s.tls, s.mixed, s.policy = tls, mixed, policy
    threading.Thread(target=s.serve_forever, daemon=True).start()
    return s
good = context("good")
servers = [server(good, False, True), server(good, True, True), server(None, False, False),
           server(context("self"), False, True)]
print(" ".join(str(s.server_address[1]) for s in servers), flush=True)
threading.Event().wait()
)";

class TlsTestPeers {
 public:
  // `folder`: files the servers serve by their path (none when empty).
  explicit TlsTestPeers(const std::string& folder = "") {
    available_ = std::system("command -v openssl >/dev/null 2>&1 && python3 -c 'import ssl, http.server' "
                             ">/dev/null 2>&1") == 0;
    if (!available_) return;
    char pattern[] = "/tmp/tq-tls-peers-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    std::ofstream(dir_ + "/make.sh") << kTlsPeerCertificates;
    std::ofstream(dir_ + "/peers.py") << kTlsPeerScript;
    if (std::system(("cd '" + dir_ + "' && sh make.sh >/dev/null 2>&1").c_str()) != 0) return;
    int out[2];
    if (pipe(out) != 0) return;
    std::vector<std::string> args = {"python3", dir_ + "/peers.py", dir_};
    if (!folder.empty()) args.push_back(folder);
    pid_ = spawnTestPeer(args, out[1], out[0]);
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    if (!f) {
      close(out[0]);
      return;
    }
    started_ = pid_ > 0 && std::fscanf(f, "%d %d %d %d", &secure, &mixed, &plain, &untrusted) == 4;
    std::fclose(f);
  }
  ~TlsTestPeers() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  TlsTestPeers(const TlsTestPeers&) = delete;
  TlsTestPeers& operator=(const TlsTestPeers&) = delete;

  // openssl and python3 with ssl are there (else the test is skipped).
  bool available() const { return available_; }
  bool started() const { return started_; }
  // The test authority's certificate (PEM), for a trust setting.
  std::string rootCa() const { return dir_ + "/root.pem"; }
  std::string url(const char* scheme, int port, const std::string& path, const char* host = "127.0.0.1") const {
    return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
  }

  int secure = 0, mixed = 0, plain = 0, untrusted = 0;

 private:
  bool available_ = false;
  bool started_ = false;
  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace tq::testing
