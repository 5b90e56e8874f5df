// The rule check of the fuzz targets: a broken rule stops the run, naming
// its file and line, so libFuzzer keeps the input as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tq::fuzz {

inline void check(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "rule broken at %s:%d\n", file, line);
  std::abort();
}

}  // namespace tq::fuzz

// The libFuzzer entry points over one long-lived world (a script core and
// what the target needs), made at initialisation and destroyed at exit;
// its run(data, size) takes each input.
#define TQ_FUZZ_WORLD_ENTRY_POINTS(WorldType)                   \
  namespace {                                                    \
  WorldType* fuzzWorld = nullptr;                                \
  }                                                              \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {           \
    fuzzWorld = new WorldType();                                 \
    std::atexit([] {                                             \
      delete fuzzWorld;                                          \
      fuzzWorld = nullptr;                                       \
    });                                                          \
    return 0;                                                    \
  }                                                              \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    fuzzWorld->run(data, size);                                  \
    return 0;                                                    \
  }
