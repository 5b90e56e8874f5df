// The check behind the load-all test: every literal a library's bodies use
// (listed in the `pclit` section by the literal operators) is in the pool
// of its library in this core.
#pragma once

#include <string>
#include <vector>

namespace tq {
class ScriptCore;
namespace pc {
struct PclitEntry;
// The texts of the entries in [begin, end) missing from their library's
// pool (or whose library this core has not loaded).
std::vector<std::string> missingLiterals(ScriptCore* core, const PclitEntry* begin,
                                         const PclitEntry* end);
}  // namespace pc
}  // namespace tq
