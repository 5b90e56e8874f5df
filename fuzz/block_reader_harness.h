// What the block-reader fuzz target does with one input, shared with its
// seed writer (which checks that every seed reads and resolves cleanly).
//
// Each input gets its own collector and core with the tests' builtin library
// (block_fixture.h: Object, Class, Function, the value types and the Vector
// types, so inputs can extend them and name Vector.<T>); the input is read,
// then every type it made is resolved and every method's signature built. Faults in the
// block must come out as raised errors, never as crashes, reads out of
// bounds or undefined behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"
#include "vm/exec/reader/abc_reader.h"
#include "vm/exec/reader/block_fixture.h"

namespace tq::fuzzing {

struct HarnessResult {
  bool read = false;    // the block read without an error
  uint32_t raised = 0;  // errors raised while reading and resolving
};

// The last byte of the input picks the verbose outputs, so both get
// exercised.
inline HarnessResult exerciseBlockReader(std::span<const uint8_t> input) {
  HarnessResult result;
  auto guarded = [&](auto f) {
    try {
      f();
    } catch (const RaisedError&) {
      ++result.raised;
    }
  };
  // A collector, core and builtin library per input: everything the input
  // made goes with them.
  testing::BlockFixture f;
  uint8_t last = input.empty() ? 0 : input.back();
  f.env.core()->config().verbose =
      ((last & 1) ? uint32_t(kVerboseTraits) : 0u) | ((last & 2) ? uint32_t(kVerboseParse) : 0u);
  ConstantPool* pool = nullptr;
  guarded([&] { pool = readBlock(&f.env, input, &f.raiser); });
  if (!pool) return result;
  result.read = true;
  for (Traits* t : pool->instanceTraits) {
    guarded([&] { t->resolveWithBases(&f.raiser); });
    guarded([&] { t->fetchMetadata(&f.raiser); });
  }
  for (Traits* t : pool->classTraits) guarded([&] { t->resolveWithBases(&f.raiser); });
  for (Traits* t : pool->scriptTraits) guarded([&] { t->resolveWithBases(&f.raiser); });
  for (MethodInfo* m : pool->methods) {
    guarded([&] { m->getSignature(&f.raiser); });
    (void)m->getName();
    if (Traits* a = m->activationTraits()) guarded([&] { a->resolveWithBases(&f.raiser); });
  }
  return result;
}

}  // namespace tq::fuzzing
