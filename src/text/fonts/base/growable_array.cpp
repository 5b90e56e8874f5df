#include "text/fonts/base/growable_array.h"

#include <cstring>

#include "text/fonts/base/error_sites.h"

namespace tq::fonts {
namespace {

void report(GrowableArray* array, BaseSite site, int32_t kind) {
  setFirstError(array->error, makeError(static_cast<int32_t>(site), kModArray, kind));
}

bool ensureRoomForOne(GrowableArray* array) {
  if (array->count < array->capacity) return true;
  return arrayGrow(array, array->count + array->growStep);
}

}  // namespace

void arrayInit(GrowableArray* array, EngineAllocator* allocator, EngineErrorCode* error, uint64_t elementSize) {
  array->allocator = allocator;
  array->error = error;
  array->elementSize = elementSize;
  array->growStep = 10;
  array->count = 0;
  array->capacity = 0;
  array->byteCapacity = 0;
  array->data = nullptr;
}

void arrayFree(GrowableArray* array) {
  if (array->data != nullptr && array->allocator != nullptr) array->allocator->release(array->data);
  array->data = nullptr;
  array->capacity = 0;
  array->count = 0;
  array->byteCapacity = 0;
}

bool arrayGrow(GrowableArray* array, uint64_t n) {
  if (n < array->count) n = array->count;
  if (array->elementSize != 0 && n > (uint64_t{1} << 40) / array->elementSize) {
    report(array, BaseSite::ArrayGrowSize, kErrAlloc);
    return false;
  }
  uint64_t bytes = n * array->elementSize;
  void* fresh = array->allocator->reallocate(array->data, static_cast<size_t>(bytes));
  if (fresh == nullptr) {
    report(array, BaseSite::ArrayGrow, kErrAlloc);
    return false;
  }
  array->data = static_cast<unsigned char*>(fresh);
  array->capacity = n;
  array->byteCapacity = bytes;
  return true;
}

bool arrayResize(GrowableArray* array, uint64_t n) {
  if (array->capacity < n && !arrayGrow(array, n)) return false;
  array->count = n;
  return true;
}

void* arrayAt(GrowableArray* array, uint64_t index) {
  if (index >= array->count) {
    report(array, BaseSite::ArrayAt, kErrIndex);
    return nullptr;
  }
  return array->data + index * array->elementSize;
}

bool arrayAppend(GrowableArray* array, const void* element) {
  if (!ensureRoomForOne(array)) return false;
  uint64_t at = array->count * array->elementSize;
  if (array->byteCapacity - at < array->elementSize) return false;
  std::memcpy(array->data + at, element, array->elementSize);
  ++array->count;
  return true;
}

bool arrayInsert(GrowableArray* array, uint64_t index, const void* element) {
  if (index > array->count) {
    report(array, BaseSite::ArrayInsert, kErrIndex);
    return false;
  }
  if (!ensureRoomForOne(array)) return false;
  unsigned char* at = array->data + index * array->elementSize;
  std::memmove(at + array->elementSize, at, (array->count - index) * array->elementSize);
  std::memcpy(at, element, array->elementSize);
  ++array->count;
  return true;
}

bool arrayErase(GrowableArray* array, uint64_t index) {
  if (index >= array->count) {
    report(array, BaseSite::ArrayErase, kErrIndex);
    return false;
  }
  unsigned char* at = array->data + index * array->elementSize;
  std::memmove(at, at + array->elementSize, (array->count - index - 1) * array->elementSize);
  --array->count;
  return true;
}

}  // namespace tq::fonts
