#include "vm/library/minbuiltin/minbuiltin_block.h"

#include "minbuiltin_handles.h"

namespace tq::minbuiltin {

std::span<const uint8_t> block() {
  const pc::AotAbcInfo& r = ::minbuiltin::gen::kRecord;
  return {r.block, size_t(r.blockLength)};
}

const pc::AotAbcInfo& record() {
  return ::minbuiltin::gen::kRecord;
}

AbcLoadContext readContext() {
  return AbcLoadContext::forRecord(record(), true);
}

}  // namespace tq::minbuiltin
