// Fuzzes the debugger's debug file reader: any bytes after a "VPD" header
// of an accepted version are read into a movie's tables (the input's
// header is used as it is, so refused headers are covered too). No crash,
// nothing read past the data, and the tables stay consistent: every
// breakpoint offset belongs to a stored breakpoint's line, every script
// id was handed out by the session's counter.
#include <cstdint>
#include <cstring>
#include <vector>

#include "diagnostics/debugger/movie_debug_info.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tq::fuzz::check;
  uint32_t next = 1;
  tq::MovieDebugInfo info(&next);
  // Half the inputs get an accepted header in front of them.
  std::vector<uint8_t> bytes;
  if (size > 0 && (data[0] & 1)) {
    const uint8_t head[] = {'V', 'P', 'D', 6};
    bytes.assign(head, head + 4);
    bytes.insert(bytes.end(), data + 1, data + size);
  } else {
    bytes.assign(data, data + size);
  }
  const bool accepted = info.load(bytes.data(), bytes.size());
  check(accepted == (bytes.empty() || tq::MovieDebugInfo::headerAccepted(bytes.data(), bytes.size())));
  if (!accepted) return 0;
  check(info.data().size() == bytes.size());
  for (const tq::DebugScriptRecord* s : info.scripts()) check(s->id >= 1 && s->id < next);
  const std::vector<uint32_t> list = info.breakpointList();
  check(list.empty() == (info.breakpointOffsetCount() == 0));
  for (uint32_t loc : list) info.clearBreakpoint(loc);
  check(info.breakpointOffsetCount() == 0);
  for (int64_t at : {int64_t(0), int64_t(1) << 31, int64_t(-1)}) {
    const int64_t down = info.neighbourOffset(at, false);
    check(down == -1 || down <= at);
    const int64_t up = info.neighbourOffset(at, true);
    check(up == -1 || up >= at);
    info.registersAt(at);
  }
  return 0;
}
