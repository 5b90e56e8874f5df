// Runs a script under node for the differential tests and answers its output
// lines; empty when node is not installed.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tq::testing {

inline std::vector<std::string> nodeLines(const std::string& script, const char* tag) {
  if (std::system("node --version > /dev/null 2>&1") != 0) return {};
  // One file per process and call: test programs run side by side.
  static int calls = 0;
  std::string path = ::testing::TempDir() + tag + "_differential_" + std::to_string(getpid()) + "_" +
                     std::to_string(++calls) + ".js";
  {
    std::ofstream out(path);
    out << script;
  }
  std::vector<std::string> lines;
  FILE* p = popen(("node " + path).c_str(), "r");
  if (!p) return {};
  char buf[4096];
  std::string cur;
  while (fgets(buf, sizeof buf, p)) {
    cur += buf;
    if (!cur.empty() && cur.back() == '\n') {
      cur.pop_back();
      lines.push_back(cur);
      cur.clear();
    }
  }
  pclose(p);
  std::remove(path.c_str());
  return lines;
}

}  // namespace tq::testing
