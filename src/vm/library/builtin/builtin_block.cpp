/*
 * Feeds a core its builtin library, taking both the block's bytes and the context to read them
 * with from the one generated record.
 */
#include "vm/library/builtin/builtin_block.h"

#include "builtin_handles.h"
#include "vm/core/objects/script_core.h"

namespace tq::builtin_library {

std::span<const uint8_t> block() {
  const pc::AotAbcInfo& r = ::builtin::gen::kRecord;
  // A view of the record's own bytes, not a copy.
  return {r.block, size_t(r.blockLength)};
}

const pc::AotAbcInfo& record() {
  return ::builtin::gen::kRecord;
}

AbcLoadContext readContext() {
  return AbcLoadContext::forRecord(record(), true);
}

void initBuiltinsOf(ScriptCore& core) {
  AbcLoadContext context = readContext();
  std::span<const uint8_t> bytes = block();
  // Holds the context by address, so the local must outlive the initBuiltins call.
  ScriptCore::BuiltinLibrary library{bytes.data(), bytes.size(), &context};
  core.initBuiltins(nullptr, &library);
}

}  // namespace tq::builtin_library
