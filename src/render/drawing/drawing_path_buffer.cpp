/*
 * Growable arrays for a drawing's path numbers: append makes room, then returns a pointer to the
 * new elements for the caller to fill. A failed growth returns null and leaves the contents as
 * they were.
 */
#include "render/drawing/drawing_path_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tq {

template <typename T>
bool DrawingArray<T>::reserve(size_t count) {
  if (count > kMaxElements) return false;
  if (count <= capacity_) return true;
  // The extra quarter spares a copy on each small append: a request for 100 allocates 125.
  const size_t grown = std::min<size_t>(std::max<size_t>(count + count / 4, 4), kMaxElements);
  std::unique_ptr<T[]> next(new (std::nothrow) T[grown]);
  if (!next) return false;
  if (count_) std::memcpy(next.get(), data_.get(), size_t(count_) * sizeof(T));
  data_ = std::move(next);
  capacity_ = uint32_t(grown);
  return true;
}

template <typename T>
T* DrawingArray<T>::append(size_t n, uint32_t* start) {
  // Comparing n with the room left keeps count_ + n from wrapping.
  if (n > kMaxElements - count_ || !reserve(count_ + n)) return nullptr;
  if (start) *start = count_;
  T* at = data_.get() + count_;
  count_ += uint32_t(n);
  return at;
}

template class DrawingArray<uint32_t>;
template class DrawingArray<float>;

DrawingPathBuffer::DrawingPathBuffer() {
  commands_.reserve(128);
  data_.reserve(128);
  texture_.reserve(128);
}

void DrawingPathBuffer::clear() {
  commands_.clear();
  data_.clear();
  texture_.clear();
}

}  // namespace tq
