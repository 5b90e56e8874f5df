// GrowableArray: a typed array of fixed-size elements that grows through the
// engine allocator by a fixed step and reports failures through the caller's
// error word (module 43: kind 1 when growth fails, kind 2 for an index
// outside the array). The operations do not test the word on entry; callers
// do. Storage never shrinks; arrays reused from glyph to glyph are cleared,
// not freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/fonts/base/engine_allocator.h"
#include "text/fonts/base/engine_error.h"

namespace tq::fonts {

struct GrowableArray {
  EngineAllocator* allocator = nullptr;
  EngineErrorCode* error = nullptr;
  uint64_t elementSize = 0;
  uint64_t capacity = 0;
  uint64_t growStep = 10;
  uint64_t count = 0;
  uint64_t byteCapacity = 0;
  unsigned char* data = nullptr;
};

void arrayInit(GrowableArray* array, EngineAllocator* allocator, EngineErrorCode* error, uint64_t elementSize);
void arrayFree(GrowableArray* array);
// Grows the storage to exactly n elements (never below count).
bool arrayGrow(GrowableArray* array, uint64_t n);
bool arrayResize(GrowableArray* array, uint64_t n);
inline void arrayClear(GrowableArray* array) { array->count = 0; }
inline uint64_t arrayCount(const GrowableArray* array) { return array->count; }
inline void* arrayData(const GrowableArray* array) { return array->data; }
// Null (and kind 2) for an index at or beyond count.
void* arrayAt(GrowableArray* array, uint64_t index);
bool arrayAppend(GrowableArray* array, const void* element);
bool arrayInsert(GrowableArray* array, uint64_t index, const void* element);
bool arrayErase(GrowableArray* array, uint64_t index);

// A typed face over GrowableArray for the engine's own element types
// (trivially copyable records). It owns the storage.
template <typename T>
class TypedArray {
 public:
  TypedArray() = default;
  TypedArray(const TypedArray&) = delete;
  TypedArray& operator=(const TypedArray&) = delete;
  ~TypedArray() { arrayFree(&a_); }

  void init(EngineAllocator* allocator, EngineErrorCode* error) {
    arrayFree(&a_);
    arrayInit(&a_, allocator, error, sizeof(T));
  }
  bool append(const T& value) { return arrayAppend(&a_, &value); }
  bool resize(uint64_t n) { return arrayResize(&a_, n); }
  void clear() { arrayClear(&a_); }
  uint64_t size() const { return a_.count; }
  bool empty() const { return a_.count == 0; }
  // Unchecked: callers keep index below size().
  T& operator[](uint64_t index) { return reinterpret_cast<T*>(a_.data)[index]; }
  const T& operator[](uint64_t index) const { return reinterpret_cast<const T*>(a_.data)[index]; }
  T* data() { return reinterpret_cast<T*>(a_.data); }
  T& back() { return (*this)[a_.count - 1]; }
  GrowableArray& raw() { return a_; }

 private:
  GrowableArray a_;
};

}  // namespace tq::fonts
