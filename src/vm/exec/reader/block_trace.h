// Test helper: the block reader's trace of a block, and the trace with
// offsets and pool indexes taken out, so that two writers of one block
// (the declaration tool and a twin assembled by hand) can be compared.
#pragma once

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "vm/exec/reader/block_fixture.h"

namespace tq::testing {

inline std::string traceOf(const blockwriter::Bytes& block, const AbcLoadContext& ctx) {
  BlockFixture f;
  f.env.core()->config().verbose |= kVerboseParse;
  size_t before = f.consoleText().size();
  f.read(block, &ctx);
  return f.consoleText().substr(before);
}

// The reader's trace with offsets and pool indexes taken out: pool entries
// are compared as sorted sets (two writers may intern in any order), every
// other line in order.
inline std::string normalised(const std::string& trace) {
  // Replaces the digits that follow `key` (up to `end`) by '#'.
  auto hide = [](std::string& line, const std::string& key, char end) {
    for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
      size_t b = at + key.size(), e = b;
      while (e < line.size() && std::isdigit(uint8_t(line[e]))) ++e;
      if (e > b && (end == 0 || (e < line.size() && line[e] == end)))
        line.replace(b, e - b, "#");
    }
  };
  std::istringstream in(trace);
  std::vector<std::string> pool;
  std::string rest, line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (line.starts_with("    ") && colon != std::string::npos && colon > 4 &&
        line.find_first_not_of("0123456789", 4) == colon)
      line.erase(4, colon - 3);  // the entry's offset
    if (line.starts_with("    cpool_")) hide(line, "[", ']');
    hide(line, "name_index=", 0);
    hide(line, "value_index=", 0);
    if (line.starts_with("    cpool_")) pool.push_back(line);
    else rest += line + "\n";
  }
  std::sort(pool.begin(), pool.end());
  std::string out;
  for (const std::string& p : pool) out += p + "\n";
  return out + rest;
}

}  // namespace tq::testing
