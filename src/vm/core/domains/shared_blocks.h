// Blocks of storage shared by workers that a record no longer uses but that
// another core's domain memory may still show until that core refreshes its
// views (sharedGlobalMemoryGeneration, domain_env.h). Each core says how far
// it has refreshed; a block retired at generation g is freed once every
// live core has refreshed to g or beyond (a core that goes no longer
// counts). Process-wide and locked; cores are keys here, never followed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

// A core from its construction on (it shows nothing yet, so it counts as
// refreshed to the generation of that moment) until its destruction.
void registerSharedMemoryReader(const void* core);
void unregisterSharedMemoryReader(const void* core);
// The core has refreshed every view it has to `generation`.
void sharedMemoryRefreshed(const void* core, uint64_t generation);

// Hands over a block `owner` (a storage record) stopped using: the process
// generation is bumped, so every core refreshes once more before the block
// is freed with `release`.
void retireSharedBlock(void* block, const void* owner, void (*release)(void*));
// The owner goes: nothing can show its blocks any more, so they are freed now.
void releaseSharedBlocksOf(const void* owner);
// Blocks of the owner not yet freed.
size_t sharedBlocksOf(const void* owner);

}  // namespace tq
