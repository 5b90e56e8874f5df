// The builtin library read through the block loader: with a record in the
// context the host hands to initBuiltins, the builtin pool is the core's
// pool of that record, so the record's precompiled functions, native class
// creators and link tables apply to it as to any library's.
#pragma once

namespace tq {

// Installs the builtin-library loader over readAndAnnounceBlock, so an
// attached debugger hears of the builtin pool (process-wide code;
// idempotent).
void installRecordBuiltinLibraryLoader();

}  // namespace tq
