// Per-paint memory of the rasterizer: chunked item pools and a bump arena,
// rewound (not freed) between paints so a steady run of frames allocates
// nothing after the first ones. An allocation that fails makes the pool
// answer null; the caller drops what it was adding for this paint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq {

class ChunkPool {
 public:
  ChunkPool() = default;
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;
  ~ChunkPool();

  // Drops every chunk and takes a new item size.
  void configure(size_t itemSize, size_t itemsPerChunk);
  size_t itemSize() const { return itemSize_; }
  // The next item, or null when a chunk cannot be had.
  void* take();
  // Frees every chunk but the first and rewinds to it.
  void releaseChunks();
  // Rewinds to the first chunk and keeps the others for reuse.
  void rewind();
  size_t chunkCount() const { return chunks_.size(); }

  // For tests: items beyond this many since the last rewind fail.
  void setFailAfterForTesting(size_t items) { failAfter_ = items; }

 private:
  size_t itemSize_ = 0;
  size_t perChunk_ = 0;
  std::vector<uint8_t*> chunks_;
  size_t current_ = 0;
  size_t used_ = 0;
  size_t taken_ = 0;
  size_t failAfter_ = SIZE_MAX;
};

// A growable array of plain bytes, kept between paints up to a size its
// owner trims it to.
class ScratchBuffer {
 public:
  ScratchBuffer() = default;
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;
  ~ScratchBuffer();

  // At least size bytes, the contents kept; null when they cannot be had.
  void* reserve(size_t size) { return size <= capacity_ ? bytes_ : grow(size); }
  void* data() const { return bytes_; }
  size_t capacity() const { return capacity_; }
  // Frees the bytes when more than keep were grown: one row of very many
  // spans must not hold its memory for every later paint.
  void trim(size_t keep);

 private:
  void* grow(size_t size);
  void* bytes_ = nullptr;
  size_t capacity_ = 0;
};

class RasterArena {
 public:
  static constexpr size_t kBlockSize = 65536;
  RasterArena() = default;
  RasterArena(const RasterArena&) = delete;
  RasterArena& operator=(const RasterArena&) = delete;
  ~RasterArena();

  // size rounded up to 8; null when a block cannot be had.
  void* allocate(size_t size, bool zero);
  void releaseBlocks();

 private:
  struct Block {
    uint8_t* bytes;
    size_t size;
  };
  std::vector<Block> blocks_;
  size_t current_ = 0;
  size_t used_ = 0;
};

struct RasterSlotPools {
  int factor = 0;
  // Chunks of kStackChunkSize bytes holding a row's fill stacks.
  static constexpr size_t kStackChunkSize = 4096;
  ChunkPool runs;
  // A row's span marks; at most kKeptMarkBytes of them stay between paints.
  static constexpr size_t kKeptMarkBytes = 262144;
  ScratchBuffer marks;
  // A row's split-pixel map and sums (a few bytes per pixel of the clip).
  ScratchBuffer rowSums;
  // A band unit's coverage cells and their bit maps (64 bytes a pixel).
  ScratchBuffer cells;
  ChunkPool activeEdges;
  RasterArena arena;
};

// Held by the player: slot 0 for rasterizers on the main thread, slot n + 1
// for band worker n.
struct RasterThreadPools {
  static constexpr int kSlots = 17;
  RasterSlotPools slots[kSlots];
  // A slot's pools, set up on first use (no item size depends on the
  // factor, which is only remembered); null for a slot outside the table,
  // which is never written (a job pool larger than the table keeps its
  // extra threads out of band work).
  RasterSlotPools* forSlot(int slot, int factor);
};

}  // namespace tq
