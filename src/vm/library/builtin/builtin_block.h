// The declared builtin library: classes 0-34 at their real names, numbers
// and namespaces, with version markers. Its block, record and code come from
// declgen at build time. (The accessors live in tq::builtin_library: inside
// namespace tq a tq::builtin would hide the library's ::builtin handles.)
#pragma once

#include <cstdint>
#include <span>

#include "vm/exec/pc/record.h"
#include "vm/exec/reader/abc_reader.h"

namespace tq {
class ScriptCore;
}

namespace tq::builtin_library {

std::span<const uint8_t> block();
// The generated record: block, digest, counts, URI list, functions and the
// native class records.
const pc::AotAbcInfo& record();
// A context to read the block as a core's builtin library with, from the
// record.
AbcLoadContext readContext();
// Reads the block as `core`'s builtin library (ScriptCore::initBuiltins).
// The record loader must be installed first (installRecordBuiltinLibraryLoader,
// process-wide).
void initBuiltinsOf(ScriptCore& core);

}  // namespace tq::builtin_library
