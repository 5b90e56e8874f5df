// Loading a block into a core: a library's block through its record (read at
// most once per core; the core's pool is kept per record), or a movie's
// 24-byte stub that names a record of the movie record list by its digest.
// A movie cannot bring bytecode of its own: only precompiled blocks run.
// The library loaders read through readAndAnnounceBlock, which tells an
// attached debugger about each new pool; loading a record's dependent
// records is loadDependentBlocks (script_init.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vm/exec/pc/record.h"
#include "vm/exec/reader/abc_reader.h"

namespace tq {

class ScriptCore;
class Traits;

// The movie record list: the records a stub may name, searched in
// registration order (the player registers game, then worker; tests register
// their own). Registering a record twice keeps its first place.
void registerMovieRecord(const pc::AotAbcInfo* record);
void unregisterMovieRecord(const pc::AotAbcInfo* record);
std::vector<const pc::AotAbcInfo*> movieRecords();

inline constexpr size_t kStubLength = 24;

// Reads a block or a stub into a pool of `env`'s core; raises VerifyError
// through `raiser`:
// - 1107 for fewer than 4 bytes, a stub whose digest matches no movie
//   record (also logged on the console with the digest in hex, since it
//   means a stale build), a version-0 block of another length, or bytecode
//   without a context;
// - 1042 (major, minor) for any other unsupported version word.
// With a context naming a record, the core's pool of that record is
// returned when there is one, else the block is read and the pool recorded
// for the core only once the read succeeded.
ConstantPool* loadAbcBlock(TypeEnv* env, std::span<const uint8_t> bytes, ErrorRaiser* raiser,
                           const AbcLoadContext* context, int32_t apiVersion);

// loadAbcBlock, then, when a debugger is attached to the core, tells it about
// the pool (ScriptCore::debuggerBlockLoaded, with the bytes and `cookie`).
// A pool the core had read before is not announced again.
ConstantPool* readAndAnnounceBlock(TypeEnv* env, std::span<const uint8_t> bytes, ErrorRaiser* raiser,
                                   const AbcLoadContext* context, int32_t apiVersion, void* cookie);
// readAndAnnounceBlock with no cookie: the library loaders' reader.
ConstantPool* readAndAnnounceLibrary(TypeEnv* env, std::span<const uint8_t> bytes, ErrorRaiser* raiser,
                                     const AbcLoadContext* context, int32_t apiVersion);

// The records whose blocks this core read without native tables (movies'
// stubs and dependent records), in the order it read them.
std::vector<const pc::AotAbcInfo*> loadedRecordsWithoutNatives(ScriptCore* core);

// The core's pool of a record, or null when the core has not loaded it.
ConstantPool* libraryPool(ScriptCore* core, const pc::AotAbcInfo& record);
// The instance traits of class `index` of a record in this core, or null
// when the core has not loaded the record or it has no such class. Kept in
// the core's loader state after the first lookup (the answer never changes
// while the core lives).
Traits* libraryInstanceTraits(ScriptCore* core, const pc::AotAbcInfo& record, uint32_t index);
// The number of methods of every record pool this core read so far.
uint64_t loadedMethodTotal(ScriptCore* core);

}  // namespace tq
