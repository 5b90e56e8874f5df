#include "vm/exec/pc/literals.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vm/core/pool/constant_pool.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/pc/handles.h"
#include "vm/exec/pcrt/literal_check.h"

namespace tq::pc {

uint32_t literalIndex(const LiteralRow* rows, uint32_t count, const char* text, const char* what) {
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    int c = std::strcmp(rows[mid].text, text);
    if (c == 0) return rows[mid].index;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The tool's body scan missed this literal, so the block does not hold it.
  std::fprintf(stderr, "internal error: %s literal \"%s\" is not in its library's pool\n", what, text);
  std::abort();
}

namespace {

bool poolHasString(const ConstantPool* pool, std::string_view text) {
  for (uint32_t i = 1; i < pool->stringCount(); ++i)
    if (pool->stringAt(i) == text) return true;
  return false;
}

}  // namespace

std::vector<std::string> missingLiterals(ScriptCore* core, const PclitEntry* begin,
                                         const PclitEntry* end) {
  std::vector<std::string> missing;
  for (const PclitEntry* e = begin; e < end; ++e) {
    ConstantPool* pool = e->lib ? libraryPool(core, *e->lib) : nullptr;
    std::string_view text = e->text;
    if (e->kind == 1) {
      // A name's pool entry is its local part ("pkg::name", "@attr").
      size_t sep = text.rfind("::");
      if (sep != std::string_view::npos) text.remove_prefix(sep + 2);
      if (text.starts_with("@")) text.remove_prefix(1);
    }
    if (!pool || !poolHasString(pool, text)) missing.push_back(e->text);
  }
  return missing;
}

}  // namespace tq::pc
