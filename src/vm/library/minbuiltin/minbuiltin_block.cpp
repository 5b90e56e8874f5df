#include "vm/library/minbuiltin/minbuiltin_block.h"

#include "minbuiltin_counts.h"
#include "vm/core/model/class_closure.h"

extern "C" const uint8_t tq_minbuiltin_block_begin[];
extern "C" const uint8_t tq_minbuiltin_block_end[];

namespace tq::minbuiltin {

std::span<const uint8_t> block() {
  return {tq_minbuiltin_block_begin, size_t(tq_minbuiltin_block_end - tq_minbuiltin_block_begin)};
}

// The classes whose native metadata names a VM type; the others are sized
// from their bases.
const NativeClassRecord kNativeClasses[] = {
    {.classNumber = 1, .instanceSize = kClassClosureSize, .instanceSlotsOffset = kClassClosureSize},
    {.classNumber = 2, .instanceSize = kFunctionObjectSize, .instanceSlotsOffset = kFunctionObjectSize},
    {.classNumber = 17, .instanceSize = kMethodClosureSize, .instanceSlotsOffset = kMethodClosureSize},
    {},
};

const pc::AotAbcInfo& record() {
  // Filled once (function-local statics start thread-safely); process-wide
  // data like every record.
  static const pc::AotAbcInfo& library = []() -> const pc::AotAbcInfo& {
    static pc::AotAbcInfo r;
    r.digest = pc::Digest::fromHex(generated::kDigest);
    r.block = block().data();
    r.blockLength = block().size();
    r.methodCount = generated::kMethodCount;
    r.nativeClasses = kNativeClasses;
    r.uris = generated::kUris;
    r.classCount = generated::kClassCount;
    return r;
  }();
  return library;
}

AbcLoadContext readContext() {
  return AbcLoadContext::forRecord(record(), true);
}

}  // namespace tq::minbuiltin
