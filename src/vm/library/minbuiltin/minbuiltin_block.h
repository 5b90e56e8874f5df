// The minimal builtin library (tests only): the VM's own classes 0-34 at
// their real names, numbers and namespaces, with version markers, and only
// the members the VM reads. Its block comes from declgen at build time.
//
// Its precompiled code is not linked yet: record() is the library's record
// with the block, the tool's counts and digest, the URI list and the native
// class records of the classes whose instances the VM sizes itself (Class,
// Function, MethodClosure), and no functions. Until then tests run C++
// stand-ins for its initializers and constructors.
#pragma once

#include <cstdint>
#include <span>

#include "vm/exec/pc/record.h"
#include "vm/exec/reader/abc_reader.h"

namespace tq::minbuiltin {

std::span<const uint8_t> block();
// Ends with class -1.
extern const NativeClassRecord kNativeClasses[];
const pc::AotAbcInfo& record();
// A context to read the block as a core's builtin library with, from the
// record: its method count, class count, URI list and native class records.
AbcLoadContext readContext();

}  // namespace tq::minbuiltin
