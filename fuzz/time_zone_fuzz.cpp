// Zone data and TZ rules are parsed from files and the environment; any
// bytes must be refused or read without going out of bounds, and lookups on
// whatever was accepted must stay inside the type table.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/time/time_zone.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const auto& rules : {tq::ZoneRules::fromTzif(bytes), tq::ZoneRules::fromPosix(bytes)}) {
    if (!rules) continue;
    for (int64_t t : {INT64_MIN / 2, int64_t(-1) << 40, int64_t(0), int64_t(1700000000),
                      int64_t(4102444800), int64_t(1) << 40}) {
      (void)rules->at(t);
    }
  }
  return 0;
}
