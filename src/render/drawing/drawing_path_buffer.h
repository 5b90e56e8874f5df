// The numbers of a drawing's triangle sets: vertices and texture values as
// 32-bit floats, indices as 32-bit words, in three growable arrays kept by
// the drawing list (a triangles command holds the ranges it owns). Clearing
// keeps the storage, so a drawing redrawn every frame reuses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tq {

// A growable array of 32-bit elements: grows to the asked count plus a
// quarter (at least 4 elements); more than 0x3fffffff elements is refused
// (the caller's out-of-memory error) and leaves the array as it was.
template <typename T>
class DrawingArray {
 public:
  static constexpr uint32_t kMaxElements = 0x3fffffff;

  // Room for n more elements: the start of the new ones, or null when the
  // array cannot grow (nothing changes then).
  T* append(size_t n, uint32_t* start = nullptr);
  // Reserves (by the growth rule) without changing the count.
  bool reserve(size_t count);
  void clear() { count_ = 0; }
  // Back to at most n elements (storage kept).
  void clearTo(uint32_t n) { count_ = n < count_ ? n : count_; }
  const T* data() const { return data_.get(); }
  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }
  size_t bytes() const { return size_t(capacity_) * sizeof(T); }

 private:
  std::unique_ptr<T[]> data_;
  uint32_t count_ = 0, capacity_ = 0;
};

// A path buffer's float twips as an integer (rounded, saturated).
int32_t floatTwips(float v);

// A drawPath call's numbers in the path buffer: its commands (in the
// commands array) and coordinate pairs in twips (in the data array), its
// fill rule, and whether it continues the path before it (the same rule
// with nothing between: one path, its open sub-path carried on). cubics:
// false where the movie is older than version 13 (cubic commands are
// skipped without their data).
struct DrawingPathEntry {
  uint32_t commandStart = 0, commandEnd = 0;
  uint32_t dataStart = 0, dataEnd = 0;
  bool nonZero = false;
  bool continues = false;
  bool cubics = true;
};

class DrawingPathBuffer {
 public:
  DrawingPathBuffer();
  DrawingArray<uint32_t>& commands() { return commands_; }
  DrawingArray<float>& data() { return data_; }
  DrawingArray<float>& textureData() { return texture_; }
  const DrawingArray<uint32_t>& commands() const { return commands_; }
  const DrawingArray<float>& data() const { return data_; }
  const DrawingArray<float>& textureData() const { return texture_; }
  void clear();
  // Bytes held by the three arrays (what the owner reports as external
  // memory).
  size_t bytes() const { return commands_.bytes() + data_.bytes() + texture_.bytes(); }

 private:
  DrawingArray<uint32_t> commands_;
  DrawingArray<float> data_;
  DrawingArray<float> texture_;
};

}  // namespace tq
