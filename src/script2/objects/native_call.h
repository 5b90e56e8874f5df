// The record every native dispatcher receives for one call of a native
// function object, built on the caller's stack. Results come back in it:
// the caller pushes `self` when `construct` is set, else `result`.
#pragma once

#include <cstdint>

#include "script2/objects/value.h"

namespace tq::script2 {

class Script2Runtime;
class Script2Object;
struct Script2Timeline;

struct NativeCallRecord {
  Script2Runtime* rt = nullptr;
  Script2Timeline* timeline = nullptr;  // the calling timeline, null when none
  int32_t argc = 0;
  Script2Value* args = nullptr;  // args[0] is the first argument
  bool construct = false;
  Script2Value result;
  Script2Value self;      // the receiver; for a construction the new object
  uintptr_t method = 0;   // the function object's native peer
  uintptr_t reserved = 0;
  Script2Object* function = nullptr;

  // Argument i, or undefined beyond the count.
  const Script2Value& arg(int i) const {
    static const Script2Value kUndefined;
    return i < argc ? args[i] : kUndefined;
  }
};

// Calls a native function object: builds the record, runs the dispatcher
// and answers what the caller pushes (self for a construction, else the
// result). Undefined when fn has no dispatcher.
Script2Value callNativeFunction(Script2Runtime& rt, Script2Object* fn, const Script2Value& self,
                                Script2Value* args, int32_t argc, bool construct,
                                Script2Timeline* timeline = nullptr);

}  // namespace tq::script2
