// Configuration of the page heap and of the collection policy that reads it.
#pragma once

#include <cstdint>

namespace tq {

constexpr int kHeapLoadEntries = 7;

// All sizes in 4 KB pages unless named bytes. The heap copies the record when
// it is created and reads its copy, so changing the copy takes effect at once.
struct HeapConfig {
  // Defaults, then TQGC_HEAP_LIMIT / TQGC_HEAP_SOFT_LIMIT (decimal pages).
  // A variable whose text is not a whole number of pages (junk, a sign, more
  // than 64 bits) gives 0 and sets envLimitError: a hard limit of 0 then
  // stops the heap's start instead of running with a limit nobody meant.
  HeapConfig();

  uint64_t initialSize = 512;
  uint64_t heapLimit = ~uint64_t{0};  // hard limit; all bits set = none
  uint64_t heapSoftLimit = 0;         // 0 = none
  int32_t oomExitCode = 0;            // 0 = unwind instead of exiting
  bool useVirtualMemory = true;
  bool verbose = false;
  bool returnMemory = false;  // no configuration turns this on
  // Freed dedicated regions kept mapped for reuse: at most this many pages
  // (0 = none), and never more than a quarter of the hard limit.
  uint64_t regionCachePages = 32768;
  bool gcstats = false;
  bool eagerSweeping = false;
  double gcLoad[kHeapLoadEntries] = {2.5, 2.0, 1.75, 1.5, 1.25, 1.2, 1.125};
  double gcLoadCutoff[kHeapLoadEntries] = {10, 25, 50, 75, 150, 300, 1.7976931348623157e308};
  double gcLoadCeiling = 1.15;
  double gcEfficiency = 0.25;  // incremental work share
  bool envLimitError = false;  // a limit variable was set to something else than pages
};

// The environment part of the constructor, for a record built otherwise.
// False (and envLimitError set) when a set variable is not a number of pages.
bool heapLimitsFromEnv(HeapConfig& config);

// A whole decimal number of pages: leading blanks, then digits and nothing
// else, at most 2^64 - 1. False for anything else.
bool parseHeapPages(const char* text, uint64_t* out);

// One collector option ("-memstats", "-memstats-verbose", "-memlimit",
// "-eagersweep", "-load", "-loadCeiling", "-gcwork"). True when recognised;
// a malformed value sets *error and changes nothing. nextArg is the following
// command-line argument, or null where there is none (configuration files).
bool heapParseOptions(HeapConfig& config, const char* option, bool* error, const char* nextArg);

}  // namespace tq
