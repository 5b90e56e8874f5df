// What the tq-play tests share: the stub that names a precompiled record in
// a movie, and running a command line with its output gathered.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "standin/host/xvfb_test_support.h"
#include "vm/exec/pc/record.h"

namespace tq::testing {

// A movie's block that names `record`: four zero bytes, then its digest.
inline std::vector<uint8_t> recordStubOf(const pc::AotAbcInfo& record) {
  std::vector<uint8_t> stub(4, 0);
  stub.insert(stub.end(), record.digest.bytes, record.digest.bytes + 20);
  return stub;
}

struct CommandRun {
  int status = -1;
  std::string out;
  double seconds = 0;
  bool has(const std::string& s) const { return out.find(s) != std::string::npos; }
  // The "trace: " lines of the output, in order, each with its newline.
  std::string traced() const {
    std::string lines;
    for (size_t at = out.find("trace: "); at != std::string::npos; at = out.find("trace: ", at + 1))
      lines += out.substr(at, out.find('\n', at) + 1 - at);
    return lines;
  }
  size_t at(const std::string& s) const { return out.find(s); }
  size_t count(const std::string& s) const {
    size_t n = 0;
    for (size_t i = out.find(s); i != std::string::npos; i = out.find(s, i + 1)) ++n;
    return n;
  }
};

// Prints its port, then serves the folder given as its first argument (404
// with a short body for what is not there) until its standard input
// closes. It listens on the address given second, or 127.0.0.1 without
// one ("" for every local address). "/jump?to=URL" answers 302 towards
// URL. With a certificate and its key (arguments 3 and 4) it also serves
// https on 127.0.0.1 (its port printed second), and "/tls/NAME" answers
// 302 towards NAME there.
inline constexpr const char kFolderServer[] = R"(import http.server, os, socketserver, ssl, sys, threading
FOLDER = sys.argv[1]
HOST = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1"
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        target = None
        if self.path.startswith("/jump?to="):
            target = self.path.split("to=", 1)[1]
        elif self.path.startswith("/tls/") and tls:
            target = "https://127.0.0.1:%d/%s" % (tls.server_address[1], self.path[5:])
        if target:
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        name = os.path.join(FOLDER, self.path.lstrip("/"))
        if os.path.isfile(name):
            with open(name, "rb") as f:
                body = f.read()
            self.send_response(200)
            if name.endswith(".xml"):
                self.send_header("Content-Type", "text/x-cross-domain-policy")
        else:
            body = b"no such file"
            self.send_response(404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S((HOST, 0), H)
tls = None
if len(sys.argv) > 4:
    tls = S(("127.0.0.1", 0), H)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    tls.socket = context.wrap_socket(tls.socket, server_side=True)
for server in (s, tls) if tls else (s,):
    threading.Thread(target=server.serve_forever, daemon=True).start()
print(" ".join(str(server.server_address[1]) for server in ((s, tls) if tls else (s,))), flush=True)
sys.stdin.read()
)";

// A peer (a Python server, usually) run through the shell with its
// standard input and output on pipes: it prints the ports it listens on
// before anything else and serves until its standard input closes. The
// destructor stops it and waits for it.
class PeerProcess {
 public:
  explicit PeerProcess(const std::string& command) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0) return;
    if (pipe(fromChild) != 0) {
      close(toChild[0]);
      close(toChild[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      execlp("sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    if (pid_ < 0) {
      close(toChild[1]);
      close(fromChild[0]);
      return;
    }
    toChild_ = toChild[1];
    fromChild_ = fdopen(fromChild[0], "r");
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() { stop(); }

  // The first `n` numbers the peer printed (its ports); empty when it
  // ended or failed before printing them all.
  std::vector<int> ports(size_t n) {
    std::vector<int> got(n);
    for (int& p : got)
      if (!fromChild_ || std::fscanf(fromChild_, "%d", &p) != 1) return {};
    return got;
  }

  // Closes the peer's input (it ends) and waits for it.
  void stop() {
    if (toChild_ >= 0) close(toChild_);
    toChild_ = -1;
    if (fromChild_) std::fclose(fromChild_);
    fromChild_ = nullptr;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  FILE* fromChild_ = nullptr;
};

// The lines of a run's output that start with "trace: ", in order, each
// ended by a newline.
inline std::string traceLinesOf(const std::string& out) {
  std::string traced;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    if (out.compare(at, 7, "trace: ") == 0) traced += out.substr(at, end - at) + "\n";
    at = end + 1;
  }
  return traced;
}

// Symbolizes the frames a sanitizer printed without names, as
// "    #3 0x4a5b6c  (/path/module+0x4a5b6c)", with addr2line: each such line
// becomes "    #3 0x4a5b6c in function file:line (/path/module+0x4a5b6c)",
// and each function inlined there is one more line of the same frame number
// below it, innermost first, as the sanitizers print them. Lines it cannot
// name (no addr2line, a module gone) stay as they were: module and offset
// still name the place.
inline void symbolizeSanitizerFrames(std::string& out) {
  if (out.find("Sanitizer") == std::string::npos) return;
  struct Frame {
    size_t begin, end;  // the line, without its newline
    std::string head, module, offset;
  };
  std::vector<Frame> frames;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string_view line(out.data() + at, end - at);
    const size_t hash = line.find_first_not_of(' ');
    const size_t open = line.find("  (");
    const size_t plus = line.rfind("+0x");
    if (hash != std::string_view::npos && line[hash] == '#' && open != std::string_view::npos &&
        plus != std::string_view::npos && plus > open && line.back() == ')' &&
        line.find(" in ") == std::string_view::npos) {
      Frame f{at, end, std::string(line.substr(0, open)), std::string(line.substr(open + 3, plus - open - 3)),
              std::string(line.substr(plus + 1, line.size() - plus - 2))};
      if (f.module.find('\'') == std::string::npos &&
          f.offset.find_first_not_of("0123456789abcdefx") == std::string::npos)
        frames.push_back(std::move(f));
    }
    at = end + 1;
  }
  if (frames.empty()) return;
  // addr2line -a prints each address, then function and place pairs, the
  // innermost first; one run per module.
  std::vector<std::string> names(frames.size());
  std::vector<bool> done(frames.size(), false);
  for (size_t i = 0; i < frames.size(); ++i) {
    if (done[i]) continue;
    std::string line = "addr2line -a -C -f -i -e '" + frames[i].module + "'";
    std::vector<size_t> mine;
    for (size_t j = i; j < frames.size(); ++j)
      if (!done[j] && frames[j].module == frames[i].module) mine.push_back(j), done[j] = true, line += " " + frames[j].offset;
    FILE* pipe = popen((line + " 2>/dev/null").c_str(), "r");
    if (!pipe) continue;
    std::vector<std::string> lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
      std::string l(buffer);
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      lines.push_back(std::move(l));
    }
    pclose(pipe);
    size_t k = 0, at = 0;
    while (at < lines.size() && k < mine.size()) {
      ++at;  // the address
      std::string text;
      const std::string& head = frames[mine[k]].head;
      const std::string indent = head.substr(0, head.find('#'));
      const std::string number = head.substr(head.find('#'), head.find(' ', head.find('#')) - head.find('#'));
      for (; at + 1 < lines.size() && lines[at].rfind("0x", 0) != 0; at += 2) {
        if (lines[at] == "??" && lines[at + 1].rfind("??", 0) == 0) continue;
        const bool first = text.empty();
        text += (first ? head : "\n" + indent + number) + " in " + lines[at] + " " + lines[at + 1];
        if (first) text += " (" + frames[mine[k]].module + "+" + frames[mine[k]].offset + ")";
      }
      names[mine[k]] = std::move(text);
      ++k;
    }
  }
  std::string result;
  size_t copied = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (names[i].empty()) continue;
    result.append(out, copied, frames[i].begin - copied);
    result += names[i];
    copied = frames[i].end;
  }
  result.append(out, copied, std::string::npos);
  out = std::move(result);
}

// A loopback TCP port bound and closed again: nobody listens on it until a
// server the test starts takes it.
inline int unusedLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// Runs a shell command line; standard output and standard error are
// gathered together. With `killAfter` seconds a run that outlives them is
// killed (status 137, as a KILL signal's), its output ending with every
// thread's stack of each of its processes.
inline CommandRun runCommand(const std::string& command, int killAfter = 0) {
  std::string env;
  // In an address-sanitized build the leak checker's thread-suspending
  // tracer crashes (signal 11, nothing reported) on some GL runs: at the
  // exit scan it finds a dynamic thread-local block of the main thread
  // whose recorded bounds are garbage (seen after a tq-app run was
  // suspended in the background on two cores, where the player lets its display
  // resources go; every other thread, the driver's included, had ended).
  // GL runs of tq-play, and every tq-app run (its stage draws through GL),
  // therefore leave thread-local storage out of the leak scan and
  // suppress what the system libraries then seem to leak (blocks they
  // keep only there: fontconfig's among them, seen when HOME is a fresh
  // folder; the sound output's SDL2 and PulseAudio blocks, seen when a
  // game run plays its effects on a machine with no sound card; OpenSSL's
  // per-thread error state of a network thread, seen after a GL run played
  // a playlist over https-capable URL loading); leaks of our own code are
  // still reported, and the software-renderer runs of the same tests scan
  // thread-local storage as usual. The list names modules only, and
  // these runs leave symbolizing to the end of the run (symbolize=0): every
  // run has such blocks, and matching one by function name, or even by
  // module past the allocator's own frame, has the leak checker read the
  // debug information of every module it has loaded at exit (about a
  // tenth of a CPU second of each tq-app run). A report the run prints is
  // then symbolized here, so a leak or error of ours still names its
  // functions and lines (symbolizeSanitizerFrames). The file's name
  // changes with its list, so a list left in the temporary folder by an
  // older build is never read.
  bool rawFrames = false;
  if (std::getenv("ASAN_OPTIONS") &&
      (command.find("--renderer gl") != std::string::npos || command.find("--renderer direct") != std::string::npos ||
       command.find("tq-app") != std::string::npos)) {
    const std::filesystem::path supp = std::filesystem::temp_directory_path() / "tq-lsan-gl-runs-5.supp";
    if (!std::filesystem::exists(supp)) {
      const std::string part = supp.string() + "." + std::to_string(getpid());
      std::ofstream out(part);
      // ld.so's blocks: its global scope's resize and the thread-local
      // blocks it hands out, kept where the scan no longer looks.
      out << "leak:libglib-2.0.so\nleak:ld-linux-x86-64.so\nleak:libgallium\nleak:libEGL\n"
             "leak:libGLESv2\nleak:libglapi\nleak:libLLVM\nleak:libdrm\nleak:libfontconfig\n"
             "leak:libSDL2\nleak:libpulse\nleak:libasound\nleak:libcrypto.so\n";
      out.close();
      std::error_code ignored;
      std::filesystem::rename(part, supp, ignored);
    }
    env = "LSAN_OPTIONS=use_tls=0:symbolize=0:suppressions=" + supp.string() + " ";
    rawFrames = true;
  }
  const std::string line = env + command;
  CommandRun r;
  const auto start = std::chrono::steady_clock::now();
  standin::host::testing::ShellRun run = standin::host::testing::runShell(line, killAfter);
  r.out = std::move(run.out);
  if (rawFrames) symbolizeSanitizerFrames(r.out);
  r.status = run.status;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

// The part the Python peers of the socket tests share (after their imports
// of http.server, socket, socketserver, threading and os, and FOLDER set):
// an HTTP handler serving the folder's .qpv files (404 otherwise), a
// threading server class, a loopback listener and a thread per accepted
// connection.
inline constexpr const char kPythonPeerServing[] = R"(class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        name = os.path.join(FOLDER, self.path.lstrip("/"))
        if self.path.endswith(".qpv") and os.path.isfile(name):
            with open(name, "rb") as f:
                body = f.read()
            self.send_response(200)
            if name.endswith(".xml"):
                self.send_header("Content-Type", "text/x-cross-domain-policy")
        else:
            body = b"no such file"
            self.send_response(404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
def listener():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    return s
def serve(s, handle):
    def loop():
        while True:
            c, _ = s.accept()
            threading.Thread(target=handle, args=(c,), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()
# What a socket policy client sends, read up to its zero byte (or the end).
def policy_request(c):
    request = b""
    while not request.endswith(b"\0"):
        more = c.recv(100)
        if not more:
            break
        request += more
    return request
# A policy file letting 127.0.0.1 content reach the given ports, with the
# zero byte that ends it.
def policy_file(ports):
    return ('<cross-domain-policy><allow-access-from domain="127.0.0.1" to-ports="%s"/></cross-domain-policy>\0'
            % ",".join(str(p) for p in ports)).encode()
)";

// The lines of `out` that start with "trace: ", without the prefix.
inline std::vector<std::string> traceLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (line.rfind("trace: ", 0) == 0) lines.push_back(line.substr(7));
    at = end + 1;
  }
  return lines;
}

// The lines again, each ended by a newline.
inline std::string joinedLines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// A KTF texture container of an 8 x 8 texture: version 0, format 3, one
// level, 3-byte part lengths; its DXT1 blocks are solid red, its PVRTC part
// `pvrtc` (empty: none), no ETC1 part.
inline std::vector<uint8_t> ktfTestContainer(const std::vector<uint8_t>& pvrtc) {
  std::vector<uint8_t> body = {3, 3, 3, 1};
  auto part = [&](const std::vector<uint8_t>& p) {
    for (int i = 2; i >= 0; --i) body.push_back(uint8_t(p.size() >> (8 * i)));
    body.insert(body.end(), p.begin(), p.end());
  };
  std::vector<uint8_t> dxt;
  for (int b = 0; b < 4; ++b) dxt.insert(dxt.end(), {0x00, 0xF8, 0, 0, 0, 0, 0, 0});
  part(dxt);
  part(pvrtc);
  part({});
  std::vector<uint8_t> out = {'K', 'T', 'F'};
  for (int i = 2; i >= 0; --i) out.push_back(uint8_t(body.size() >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace tq::testing
