// The stand-ins' readers of outside text: scenario files, XML property lists
// (Info.plist) and strings files. The first byte picks the reader. A reader
// answers either a result or an error naming its line, never both; an
// accepted scenario has at most one event a line and times that never go
// back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "standin/foundation/property_list.h"
#include "standin/host/scenario.h"

using tq::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      tq::standin::host::ScenarioResult r = tq::standin::host::parseScenario(text);
      check(r.ok == r.error.empty());
      if (!r.ok) {
        check(r.scenario.events.empty());
        check(r.error.rfind("scenario", 0) == 0);
        break;
      }
      size_t lines = 1;
      for (char c : text) lines += c == '\n';
      check(r.scenario.events.size() <= lines);
      int64_t lastAt = -1, lastFrame = -1;
      for (const auto& e : r.scenario.events) {
        int64_t& last = e.trigger == tq::standin::host::ScenarioTrigger::At ? lastAt : lastFrame;
        check(e.when >= last);
        last = e.when;
        check(e.id >= 0);
      }
      break;
    }
    case 1: {
      tq::standin::foundation::PlistResult r = tq::standin::foundation::parsePropertyList(text);
      check(r.ok == r.error.empty());
      if (!r.ok) check(r.error.rfind("property list line ", 0) == 0);
      break;
    }
    default: {
      tq::standin::foundation::StringsResult r = tq::standin::foundation::parseStringsFile(text);
      check(r.ok == r.error.empty());
      if (!r.ok) check(r.table.empty() && r.error.rfind("strings line ", 0) == 0);
      break;
    }
  }
  return 0;
}
