// Address-space primitives of the page heap: reserve without access, commit
// inside our own reservation, release.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

// Reserves bytes with no access (PROT_NONE, MAP_NORESERVE). With an address
// the mapping must land exactly there (MAP_FIXED_NOREPLACE, verified) or null
// is returned; without one a random hint between 64 and 68 GB is passed and
// whatever the system gives is taken.
void* vmReserve(void* address, size_t bytes);
// Makes [address, address + bytes) of our own reservation readable and
// writable (fresh zero pages). True when it landed at address.
bool vmCommit(void* address, size_t bytes);
// Returns committed pages to the reserved-only state.
bool vmDecommit(void* address, size_t bytes);
bool vmRelease(void* address, size_t bytes);
// Maps every page of committed [address, address + bytes) now, in one call,
// for a caller that is about to write all of it: the pages are then not
// taken one fault at a time. A hint; a system without it maps them on first
// touch as before.
void vmPopulate(void* address, size_t bytes);

// Page-aligned reservation hint (a small fast generator seeded once from the
// process id and a stack address), spread over 64 GB to 68 GB.
uintptr_t randomAddressHint();

// Private resident pages of the process (the memory figures of the player).
uint64_t privateResidentPages();

}  // namespace tq
