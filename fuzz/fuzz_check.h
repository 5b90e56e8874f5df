// The rule check of the fuzz targets: a broken rule stops the run, naming
// its file and line, so libFuzzer keeps the input as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace tq::fuzz {

inline void check(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "rule broken at %s:%d\n", file, line);
  std::abort();
}

}  // namespace tq::fuzz
