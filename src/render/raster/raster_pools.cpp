/*
 * Hands out paint memory by moving an offset through malloc'd chunks and blocks, so items are
 * never freed singly and no constructor or destructor runs on them. A rewind makes every pointer
 * taken before it stale: the next takes return the same bytes, uncleared. For a slot's pools
 * forSlot must come before the first take, as it gives the two chunk pools their item sizes.
 * Nothing here locks, so each thread keeps to its own slot.
 */
#include "render/raster/raster_pools.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gc/heap/page_heap.h"
#include "render/raster/rasterizer.h"

namespace tq {

ChunkPool::~ChunkPool() {
  for (uint8_t* c : chunks_) std::free(c);
}

void ChunkPool::configure(size_t itemSize, size_t itemsPerChunk) {
  for (uint8_t* c : chunks_) std::free(c);
  chunks_.clear();
  // 13 becomes 16: with a multiple of 8, each item in a chunk starts 8-byte aligned.
  itemSize_ = (itemSize + 7) & ~size_t(7);
  perChunk_ = itemsPerChunk;
  current_ = used_ = taken_ = 0;
}

void* ChunkPool::take() {
  if (taken_ >= failAfter_) return nullptr;
  if (chunks_.empty() || used_ == perChunk_) {
    // After a rewind the later chunks are still listed, so moving on reuses them in order and
    // allocates only past the last.
    size_t next = chunks_.empty() ? 0 : current_ + 1;
    if (next >= chunks_.size()) {
      // Chunks start on a cache line (items of whole lines stay on theirs).
      auto* chunk = static_cast<uint8_t*>(std::aligned_alloc(64, (itemSize_ * perChunk_ + 63) & ~size_t(63)));
      if (!chunk) return nullptr;
      chunks_.push_back(chunk);
    }
    current_ = next;
    used_ = 0;
  }
  ++taken_;
  return chunks_[current_] + itemSize_ * used_++;
}

void ChunkPool::releaseChunks() {
  for (size_t i = 1; i < chunks_.size(); ++i) std::free(chunks_[i]);
  if (chunks_.size() > 1) chunks_.resize(1);
  rewind();
}

void ChunkPool::rewind() {
  current_ = 0;
  used_ = 0;
  taken_ = 0;
}

ScratchBuffer::~ScratchBuffer() { std::free(bytes_); }

void* ScratchBuffer::grow(size_t size) {
  size_t want = std::max({size, capacity_ * 2, size_t(4096)});
  // A failed realloc leaves the old block and both members as they were; a successful one may move
  // it, so pointers from before go stale.
  void* p = std::realloc(bytes_, want);
  if (!p) return nullptr;
  bytes_ = p;
  capacity_ = want;
  return p;
}

void ScratchBuffer::trim(size_t keep) {
  if (capacity_ <= keep) return;
  std::free(bytes_);
  bytes_ = nullptr;
  capacity_ = 0;
}

RasterArena::~RasterArena() {
  for (Block& b : blocks_) std::free(b.bytes);
}

void* RasterArena::allocate(size_t size, bool zero) {
  if (size > 4294967294u) gcAbortTooLarge();
  size = (size + 7) & ~size_t(7);
  while (true) {
    if (current_ < blocks_.size() && blocks_[current_].size - used_ >= size) {
      void* p = blocks_[current_].bytes + used_;
      used_ += size;
      if (zero) std::memset(p, 0, size);
      return p;
    }
    // An untouched first block is replaced rather than skipped: with 65536 bytes there and 100000
    // asked, block 0 is freed and made anew. Nothing points into it, since used_ is 0.
    size_t next = blocks_.empty() || (current_ == 0 && used_ == 0) ? 0 : current_ + 1;
    if (next < blocks_.size() && blocks_[next].size >= size) {
      current_ = next;
      used_ = 0;
      continue;
    }
    size_t bytes = size > kBlockSize ? size : kBlockSize;
    auto* mem = static_cast<uint8_t*>(std::malloc(bytes));
    if (!mem) return nullptr;
    // A block too small for this request at position `next` is replaced.
    if (next < blocks_.size()) {
      std::free(blocks_[next].bytes);
      blocks_[next] = {mem, bytes};
    } else {
      blocks_.push_back({mem, bytes});
      next = blocks_.size() - 1;
    }
    current_ = next;
    used_ = 0;
  }
}

void RasterArena::releaseBlocks() {
  for (size_t i = 1; i < blocks_.size(); ++i) std::free(blocks_[i].bytes);
  if (blocks_.size() > 1) blocks_.resize(1);
  current_ = 0;
  used_ = 0;
}

RasterSlotPools* RasterThreadPools::forSlot(int slot, int factor) {
  if (slot < 0 || slot >= kSlots) return nullptr;
  RasterSlotPools& s = slots[slot];
  if (s.runs.itemSize() == 0) s.runs.configure(RasterSlotPools::kStackChunkSize, 16);
  if (s.activeEdges.itemSize() == 0) s.activeEdges.configure(sizeof(ActiveEdge), 819);
  s.factor = factor;
  return &s;
}

}  // namespace tq
