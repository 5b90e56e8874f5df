// The collector's options and the heap limits' number parsing over arbitrary
// text. A malformed value changes nothing; an accepted one leaves the policy
// tables in their valid form.
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "gc/heap/heap_config.h"

namespace {

using namespace tq;

using tq::fuzz::check;

bool sameConfig(const HeapConfig& a, const HeapConfig& b) {
  for (int i = 0; i < kHeapLoadEntries; ++i) {
    if (a.gcLoad[i] != b.gcLoad[i] || a.gcLoadCutoff[i] != b.gcLoadCutoff[i]) return false;
  }
  return a.heapLimit == b.heapLimit && a.heapSoftLimit == b.heapSoftLimit &&
         a.gcLoadCeiling == b.gcLoadCeiling && a.gcEfficiency == b.gcEfficiency &&
         a.gcstats == b.gcstats && a.verbose == b.verbose && a.eagerSweeping == b.eagerSweeping;
}

const char* const kOptions[] = {"-memstats", "-memstats-verbose", "-memlimit", "-eagersweep",
                                "-load",     "-loadCeiling",      "-gcwork"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1024) return 0;
  // First byte: which option prefix (or none), and whether the value comes
  // as the next argument. The rest (to a NUL) is the text.
  const uint8_t mode = data[0];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  rest = rest.substr(0, rest.find('\0'));

  uint64_t pages = 12345;
  if (parseHeapPages(rest.c_str(), &pages)) {
    check(!rest.empty());
    check(std::strtoull(rest.c_str(), nullptr, 10) == pages);
  } else {
    check(pages == 12345);
  }

  const size_t which = mode % 8;
  const bool separate = mode & 0x80;
  std::string option = which < 7 ? kOptions[which] : "";
  if (!separate) option += rest;
  const HeapConfig base;
  HeapConfig config = base;
  bool error = false;
  const bool recognised =
      heapParseOptions(config, option.c_str(), &error, separate ? rest.c_str() : nullptr);
  if (!recognised || error) check(sameConfig(config, base));
  if (error) check(recognised);
  for (int i = 0; i < kHeapLoadEntries; ++i) {
    check(config.gcLoad[i] > 1.0);
    check(config.gcLoadCutoff[i] >= 0.0);
  }
  check(config.gcLoadCutoff[kHeapLoadEntries - 1] == DBL_MAX);
  check(config.gcLoadCeiling >= 1.0);
  check(config.gcEfficiency > 0.0 && config.gcEfficiency <= 1.0);
  return 0;
}
