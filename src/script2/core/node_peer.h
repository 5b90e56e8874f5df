// Runs a script in the peer JavaScript runtime for differential tests:
// answers its standard output, or nothing when no peer is installed (the
// test then skips).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace tq::script2::testing {

inline bool nodeAvailable() { return std::system("node --version > /dev/null 2>&1") == 0; }

inline std::optional<std::string> runNode(const std::string& script) {
  if (!nodeAvailable()) return std::nullopt;
  char path[] = "/tmp/tq_s2_peer_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  close(fd);
  {
    std::ofstream f(path);
    f << script;
  }
  std::string command = std::string("node ") + path;
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  if (p) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  std::remove(path);
  return out;
}

}  // namespace tq::script2::testing
