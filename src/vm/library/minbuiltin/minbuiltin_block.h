// The minimal builtin library (tests only): the VM's own classes 0-34 at
// their real names, numbers and namespaces, with version markers, and only
// the members the VM reads. Its block comes from declgen at build time.
//
// Until the library's generated record compiles, tests read the block
// through a context they build from what is here: the versioned URI list
// and the native class records of the classes whose instances the VM sizes
// itself (Class, Function, MethodClosure). The record will carry both.
#pragma once

#include <cstdint>
#include <span>

#include "vm/exec/pc/record.h"
#include "vm/exec/reader/abc_reader.h"

namespace tq::minbuiltin {

std::span<const uint8_t> block();
// The library's versioned namespace URIs, null-terminated.
extern const char* const kUris[];
// Ends with class -1.
extern const NativeClassRecord kNativeClasses[];
// A context to read the block as a core's builtin library with: the URI
// list and the native class records above.
AbcLoadContext readContext();

}  // namespace tq::minbuiltin
