/*
 * Checks how a HeapConfig takes its settings from the environment and from option strings, and
 * that an unreadable hard limit keeps the heap from starting. The first two tests run tables of
 * cases and name the failing one by its label. Constructing a HeapConfig already reads the
 * environment, so the variables have to be set before the object is built.
 */
#include "gc/heap/heap_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cfloat>
#include <functional>
#include <string>

#include "gc/heap/page_heap.h"

namespace tq {
namespace {

TEST(HeapConfig, LimitsFromEnvironment) {
  struct Case {
    const char* hard;  // null = unset
    const char* soft;
    // An unset hard limit is expected as all bits set and an unset soft limit as 0. Each variable
    // is judged by itself: a hard limit with too many digits next to a soft limit of "1" gives 0
    // and 1, with the error flag raised.
    uint64_t wantHard;
    uint64_t wantSoft;
    bool error;
  } cases[] = {
      {nullptr, nullptr, ~uint64_t{0}, 0, false},
      {"1000", "800", 1000, 800, false},
      {" 7", "\t8", 7, 8, false},  // leading blanks
      {"18446744073709551615", nullptr, ~uint64_t{0}, 0, false},
      {"abc", nullptr, 0, 0, true},    // not a number: 0 pages
      {"12abc", nullptr, 0, 0, true},  // junk after the digits
      {nullptr, "7 ", ~uint64_t{0}, 0, true},
      {"-1", nullptr, 0, 0, true},  // a sign: no longer all bits set, i.e. no limit
      {"+5", nullptr, 0, 0, true},
      {"18446744073709551616", nullptr, 0, 0, true},  // beyond 64 bits
      {"99999999999999999999999", "1", 0, 1, true},
      {"", "", 0, 0, true},
  };
  for (const Case& c : cases) {
    c.hard ? setenv("TQGC_HEAP_LIMIT", c.hard, 1) : unsetenv("TQGC_HEAP_LIMIT");
    c.soft ? setenv("TQGC_HEAP_SOFT_LIMIT", c.soft, 1) : unsetenv("TQGC_HEAP_SOFT_LIMIT");
    std::string label =
        std::string(c.hard ? c.hard : "unset") + " / " + (c.soft ? c.soft : "unset");
    // Has to come after the two variables are set, since the constructor reads them.
    HeapConfig cfg;
    EXPECT_EQ(cfg.heapLimit, c.wantHard) << label;
    EXPECT_EQ(cfg.heapSoftLimit, c.wantSoft) << label;
    EXPECT_EQ(cfg.envLimitError, c.error) << label;
    // Reads the environment a second time through the function itself, on a copy whose flag is
    // reset. Its result must be the reverse of the flag the constructor left.
    HeapConfig again = cfg;
    again.envLimitError = false;
    EXPECT_EQ(heapLimitsFromEnv(again), !c.error) << label;
  }
  // The environment belongs to the whole process, so limits left set here would reach each
  // HeapConfig built by a later test.
  unsetenv("TQGC_HEAP_LIMIT");
  unsetenv("TQGC_HEAP_SOFT_LIMIT");
}

TEST(HeapConfig, Options) {
  const HeapConfig base;
  struct Case {
    const char* option;
    // The argument after the option, for values given separately; null when there is none.
    const char* next;
    bool recognised;
    // Separate from recognised: an option with a bad value still counts as recognised, while an
    // unknown one is neither recognised nor an error.
    bool error;
    std::function<bool(const HeapConfig&)> check;  // what must hold afterwards
  };
  // Compares the load tables, the hard limit, the ceiling and the efficiency with the defaults, so
  // a rejected value must not leave a half-written table behind. The flags for statistics and
  // sweeping are not compared.
  auto unchanged = [&](const HeapConfig& c) {
    for (int i = 0; i < kHeapLoadEntries; ++i) {
      if (c.gcLoad[i] != base.gcLoad[i] || c.gcLoadCutoff[i] != base.gcLoadCutoff[i]) return false;
    }
    return c.heapLimit == base.heapLimit && c.gcLoadCeiling == base.gcLoadCeiling &&
           c.gcEfficiency == base.gcEfficiency;
  };
  const Case cases[] = {
      {"-memstats", nullptr, true, false, [](auto& c) { return c.gcstats && !c.verbose; }},
      {"-memstats-verbose", nullptr, true, false, [](auto& c) { return c.gcstats && c.verbose; }},
      {"-memlimit=4096", nullptr, true, false, [](auto& c) { return c.heapLimit == 4096; }},
      {"-memlimit 77", nullptr, true, false, [](auto& c) { return c.heapLimit == 77; }},
      {"-memlimit", "4096", true, false, [](auto& c) { return c.heapLimit == 4096; }},
      {"-memlimit", nullptr, true, true, unchanged},  // configuration file: no next argument
      {"-memlimit=12x", nullptr, true, true, unchanged},
      {"-memlimit=-5", nullptr, true, true, unchanged},
      {"-memlimit=18446744073709551616", nullptr, true, true, unchanged},  // beyond 64 bits
      {"-memlimit", " 5", true, true, unchanged},
      {"-eagersweep", nullptr, true, false, [](auto& c) { return c.eagerSweeping; }},
      {"-load=3,10,2", nullptr, true, false,
       [&](auto& c) {
         // The list alternates factor and threshold. In 3,10,2 the last factor has no threshold
         // and gets DBL_MAX, and entry 2 keeps its default.
         return c.gcLoad[0] == 3 && c.gcLoadCutoff[0] == 10 && c.gcLoad[1] == 2 &&
                c.gcLoadCutoff[1] == DBL_MAX && c.gcLoad[2] == base.gcLoad[2] &&
                c.gcLoadCutoff[2] == base.gcLoadCutoff[2];
       }},
      {"-load", "4,20", true, false,
       [](auto& c) { return c.gcLoad[0] == 4 && c.gcLoadCutoff[0] == DBL_MAX; }},
      {"-load=1,10", nullptr, true, true, unchanged},  // factor not above 1
      {"-load=2,-1", nullptr, true, true, unchanged},  // negative threshold
      {"-load=2,1,2,2,2,3,2,4,2,5,2,6,2,7,2", nullptr, true, true, unchanged},  // 8 entries
      {"-load=", nullptr, true, true, unchanged},
      {"-load=2,,3", nullptr, true, true, unchanged},
      {"-load=2,x", nullptr, true, true, unchanged},
      {"-loadCeiling=0.9", nullptr, true, true, unchanged},
      {"-loadCeiling=1.5", nullptr, true, false, [](auto& c) { return c.gcLoadCeiling == 1.5; }},
      {"-loadCeiling=1e999", nullptr, true, true, unchanged},  // overflow
      {"-load=1e999,10", nullptr, true, true, unchanged},
      {"-gcwork=0", nullptr, true, true, unchanged},
      {"-gcwork=1", nullptr, true, false, [](auto& c) { return c.gcEfficiency == 1.0; }},
      {"-gcwork=0.5x", nullptr, true, true, unchanged},
      {"-gcwork=1.01", nullptr, true, true, unchanged},
      {"-gcwork", "0.5", true, false, [](auto& c) { return c.gcEfficiency == 0.5; }},
      {"-memstat", nullptr, false, false, unchanged},
      {"-other", nullptr, false, false, unchanged},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so a setting from one option cannot hide the failure of the
    // next.
    HeapConfig cfg = base;
    bool error = false;
    std::string label = std::string(c.option) + " / " + (c.next ? c.next : "-");
    EXPECT_EQ(heapParseOptions(cfg, c.option, &error, c.next), c.recognised) << label;
    EXPECT_EQ(error, c.error) << label;
    EXPECT_TRUE(c.check(cfg)) << label;
  }
}

// The death test runs its statement in a child process, so neither the variable set there nor the
// heap it builds reaches the other tests.
TEST(HeapConfigDeathTest, LimitThatIsNotANumberStopsTheStart) {
  // A hard limit of 0 pages leaves no room for the initial heap: the start
  // reports expansion error 7 and, without an enter frame, ends the process.
  EXPECT_DEATH(
      {
        setenv("TQGC_HEAP_LIMIT", "lots", 1);
        HeapConfig cfg;
        heapInit(cfg);
      },
      "error: failed to create initial heap: 7 0");
}

}  // namespace
}  // namespace tq
