// Test support: proxy auto-discovery answers and a Python responder on
// loopback that sends them, for the discovery tests and the connection
// tests that go through a proxy found.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/test_peer_process.h"

namespace tq::rtmp::testing {

using Bytes = std::vector<uint8_t>;

// An answer datagram: op, then options given as (code, bytes) in order.
inline Bytes answer(uint8_t op, const std::vector<std::pair<uint8_t, std::string>>& options, bool end = true) {
  Bytes m(236, 0);
  m[0] = op;
  const uint8_t cookie[] = {0x63, 0x82, 0x53, 0x63};
  m.insert(m.end(), cookie, cookie + 4);
  for (const auto& [code, data] : options) {
    m.push_back(code);
    m.push_back(uint8_t(data.size()));
    m.insert(m.end(), data.begin(), data.end());
  }
  if (end) m.push_back(255);
  return m;
}

inline const std::string kVendor = "Kelvo Glint Proxy Auto-Discovery";

inline Bytes goodAnswer(const std::string& text, const std::string& vendor = kVendor) {
  return answer(2, {{43, text}, {53, std::string(1, '\x05')}, {60, vendor}});
}

// A responder on 127.0.0.1 (port on its first line) that answers every
// request with the datagrams of a file (hex, one a line), `repeat` times,
// after checking it is a discovery request; it logs the request's option
// 43 text.
inline const char* kResponder = R"PY(
import socket, sys
answers = [bytes.fromhex(l.strip()) for l in open(sys.argv[1]) if l.strip()]
repeat, log = int(sys.argv[2]), sys.argv[3]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('127.0.0.1', 0))
print(s.getsockname()[1], flush=True)
while True:
    d, a = s.recvfrom(2048)
    if len(d) < 241 or d[0] != 1 or d[236:240] != b'\x63\x82\x53\x63': continue
    with open(log, 'a') as f: f.write(d[242:242 + d[241]].decode() + '\n')
    for k in range(repeat):
        for x in answers: s.sendto(x, a)
)PY";

class Responder {
 public:
  Responder(const std::vector<Bytes>& answers, int repeat) {
    char pattern[] = "/tmp/tq-gpad-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    std::ofstream(dir_ + "/r.py") << kResponder;
    std::ofstream list(dir_ + "/answers");
    for (const Bytes& a : answers) {
      for (uint8_t b : a) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        list << hex;
      }
      list << "\n";
    }
    list.close();
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = tq::testing::spawnTestPeer(
        {"python3", dir_ + "/r.py", dir_ + "/answers", std::to_string(repeat), dir_ + "/log"}, out[1], out[0]);
    ::close(out[1]);
    FILE* f = fdopen(out[0], "r");
    if (f && pid_ > 0 && std::fscanf(f, "%d", &port_) != 1) port_ = 0;
    if (f) std::fclose(f);
  }
  ~Responder() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  int port() const { return port_; }
  std::string log() const {
    std::ifstream f(dir_ + "/log");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tq::rtmp::testing
