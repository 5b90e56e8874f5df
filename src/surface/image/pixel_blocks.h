// Storage of large images' pixels. A freed block of a megabyte or more is
// kept a while for the next image of the same size: a new block's pages
// cost a fault and a kernel clear each on first write (about 4 ms for a
// 10 MB picture, a quarter of its decode), while a kept block's are ready.
// What is kept is bounded (a few blocks, 48 MB in all) and given back when
// an allocation fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

// `bytes` of pixel storage (kSystemZero in flags: cleared), from the kept
// blocks when one of that size is there, else from the system allocator
// (its retry and out-of-memory rules).
uint8_t* allocatePixelBlock(size_t bytes, uint32_t flags);
// Frees or keeps a block allocatePixelBlock gave for `bytes`; null is
// nothing.
void releasePixelBlock(uint8_t* block, size_t bytes);
// Frees every kept block.
void dropKeptPixelBlocks();
// How many blocks are kept (for tests).
size_t keptPixelBlockCount();

}  // namespace tq
