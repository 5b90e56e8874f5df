// Native (non-collected) memory for the platform containers and text helpers.
//
// Every buffer of the byte strings, path strings, byte buffers and tables of
// the platform layer comes from here, so that the whole layer shares one
// allocation policy: allocation retries under memory pressure and never
// returns null, and sizes that cannot be represented end in the heap's
// too-large abort instead of a silent wrap.
#pragma once

#include <cstddef>

namespace tq {

// Returns size bytes (zero-filled when asked); never null. A size of 0 still
// returns a distinct block.
void* nativeAlloc(std::size_t size, bool zeroFill = false);

// As nativeAlloc, but gives null instead of taking the out-of-memory road.
void* nativeTryAlloc(std::size_t size);

// Releases a block from nativeAlloc/nativeTryAlloc; null is ignored.
void nativeFree(void* p);

// The too-large abort: a size that does not fit the container's count type.
[[noreturn]] void nativeAbortTooLarge();

// The out-of-memory road for a length that cannot be served.
[[noreturn]] void nativeOutOfMemory();

// Ends the process at once, without message or unwinding, when an XOR-guarded
// copy of a length or pointer disagrees with its value.
[[noreturn]] void integrityFailureAbort();

}  // namespace tq
