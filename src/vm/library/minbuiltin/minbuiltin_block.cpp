#include "vm/library/minbuiltin/minbuiltin_block.h"

#include "vm/core/model/class_closure.h"

extern "C" const uint8_t tq_minbuiltin_block_begin[];
extern "C" const uint8_t tq_minbuiltin_block_end[];

namespace tq::minbuiltin {

std::span<const uint8_t> block() {
  return {tq_minbuiltin_block_begin, size_t(tq_minbuiltin_block_end - tq_minbuiltin_block_begin)};
}

// As library.decl lists them.
const char* const kUris[] = {"__K3__.vec", "kestrel.intrinsics.memory", "kestrel", "glint.concurrent",
                             "glint.errors",  "glint.net", "glint.utils", nullptr};

// The classes whose native metadata names a VM type; the others are sized
// from their bases.
const NativeClassRecord kNativeClasses[] = {
    {.classNumber = 1, .instanceSize = kClassClosureSize, .instanceSlotsOffset = kClassClosureSize},
    {.classNumber = 2, .instanceSize = kFunctionObjectSize, .instanceSlotsOffset = kFunctionObjectSize},
    {.classNumber = 17, .instanceSize = kMethodClosureSize, .instanceSlotsOffset = kMethodClosureSize},
    {},
};

AbcLoadContext readContext() {
  AbcLoadContext ctx;
  ctx.uris = kUris;
  for (const NativeClassRecord* r = kNativeClasses; r->classNumber != -1; ++r) {
    if (ctx.nativeClasses.size() <= size_t(r->classNumber)) ctx.nativeClasses.resize(size_t(r->classNumber) + 1);
    ctx.nativeClasses[size_t(r->classNumber)] = r;
  }
  return ctx;
}

}  // namespace tq::minbuiltin
