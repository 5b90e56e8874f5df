#include "vm/builtins/bytearray/byte_array.h"
#include "vm/builtins/bytearray/byte_array_resize.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>

#include "gc/collector/collector.h"
#include "platform/crypto/secure_random.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/errors/safepoint_record.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/exec/safepoint/safepoint_monitor.h"
#include "vm/exec/workers/aggregate.h"
#include "vm/exec/workers/isolate.h"

namespace tq {

using byte_array_detail::kTooLarge;


void* ByteArray::sampledObject() {
  return object_ ? static_cast<void*>(static_cast<RcObjectBase*>(object_)) : static_cast<void*>(this);
}

ByteArray::ByteArray(Toplevel* toplevel, ByteArrayObject* object)
    : toplevel_(toplevel), collector_(Collector::collectorOf(toplevel)), object_(object) {
  buffer_.reset(ByteArrayBuffer::allocate());
}

ByteArray::ByteArray(Toplevel* toplevel, ByteArrayBuffer* buffer, bool shareable)
    : toplevel_(toplevel), collector_(Collector::collectorOf(toplevel)), object_(nullptr), shareable_(shareable) {
  buffer_.reset(buffer);
}

ByteArray::~ByteArray() {
  ByteArrayBuffer* b = buffer();
  if (!b) return;
  if (Sampler* s = collector_ ? collector_->sampler() : nullptr) s->objectFreed(this, 0);
  if (!shareable_ && b->refCount() == 1) {
    if (!b->copyOnWrite() && b->data()) {
      if (b->capacity()) collector_->signalExternalFree(b->capacity());
      freeByteArrayData(b->data());
    }
    b->assign(nullptr, 0, 0, false);
  }
}

ScriptObject* ByteArray::streamObject() const { return object_; }

void DataIOBase::throwEOFError() const { toplevel()->throwEOFError(2030); }
void DataIOBase::throwMemoryError() const { toplevel()->throwMemoryError(1000); }
void DataIOBase::throwRangeError() const { toplevel()->throwRangeError(2006); }

template <class F>
void ByteArray::changeShared(F&& fn) {
  Isolate* isolate = isShared() ? isolateOfCore(toplevel_->core()) : nullptr;
  if (!isolate || !SafepointRecord::current()) {
    fn();
    refreshDomainMemory();
    return;
  }
  // The other workers are stopped while the record changes; an exception
  // raised inside is kept and raised again on this thread afterwards.
  struct Task final : SafepointTask {
    F& fn;
    std::exception_ptr error;
    explicit Task(F& f) : fn(f) {}
    void run() override {
      try {
        fn();
      } catch (...) {
        error = std::current_exception();
      }
    }
  } task(fn);
  isolate->aggregate()->runSafepointTask(task);
  if (task.error) std::rethrow_exception(task.error);
  refreshDomainMemory();
}

void ByteArray::refreshDomainMemory() {
  // This array's views are told at once; other arrays of this core over the
  // same record at the core's refresh below; other workers' cores refresh
  // their own before they run script again (after the safepoint that
  // parked them), never from this thread.
  notifySubscribers();
  if (shareable_) toplevel_->core()->refreshSharedState();
}

uint8_t* ByteArray::getWritableData() {
  if (copyOnWrite()) makePrivate();
  return buffer()->data();
}

void ByteArray::makePrivate() {
  Resize r(*this, capacity());
  r.ensureCapacity(false);
}

void ByteArray::ensureCapacity(uint32_t size) {
  changeShared([&] {
    Resize r(*this, size);
    r.ensureCapacity(false);
  });
}

void ByteArray::setLength(uint32_t newLength) { setLengthCommon(newLength, true, true); }

void ByteArray::setLengthNoShrink(uint32_t newLength) { setLengthCommon(newLength, false, false); }

void ByteArray::setLengthCommon(uint32_t newLength, bool scriptPolicy, bool exact, bool wholeWrite) {
  if (hasSubscribers() && newLength < kMinDomainMemory) toplevel_->throwRangeError(1506);
  changeShared([&] { setLengthBody(newLength, scriptPolicy, exact, wholeWrite); });
}

void ByteArray::setLengthBody(uint32_t newLength, bool scriptPolicy, bool exact, bool wholeWrite) {
  {
    const uint32_t oldLength = length();
    {
      Resize r(*this, newLength);
      r.wholeWrite = wholeWrite;
      if (scriptPolicy && (newLength >= kScriptStep || oldLength >= kScriptStep)) {
        uint64_t target = (uint64_t(newLength) + kScriptStep - 1) / kScriptStep * kScriptStep;
        if (target >= kTooLarge) target = newLength;
        r.request = target;
        if (target != capacity() || copyOnWrite()) r.reallocate(target, false);
      } else if (capacity() < newLength || (copyOnWrite() && newLength > oldLength)) {
        r.ensureCapacity(exact);
      }
      // Bytes a shrink left behind must read zero again; a block just
      // allocated is zero past what was copied.
      const uint32_t keep = std::min(oldLength, length());
      if (newLength > keep && buffer()->data() == r.oldData)
        std::memset(buffer()->data() + keep, 0, newLength - keep);
      buffer()->setLength(newLength);
    }
  }
  if (position_ > newLength) position_ = newLength;
}

uint8_t* ByteArray::ensureWritableAt(uint32_t index) {
  if (index == 0xFFFFFFFFu) throwMemoryError();
  if (index >= length()) setLengthNoShrink(index + 1);
  return getWritableData() + index;
}

uint8_t* ByteArray::beginWrite(uint32_t count) {
  const uint64_t end = uint64_t(position_) + count;
  if (end > 0xFFFFFFFFu) throwMemoryError();
  // The producer fills [position, end): a new block of just that size (an
  // empty array's first write) is written whole.
  if (end > length()) setLengthCommon(uint32_t(end), false, false, true);
  uint8_t* d = getWritableData() + position_;
  position_ = uint32_t(end);
  return d;
}

void ByteArray::write(const void* src, uint32_t count) {
  const uint64_t end = uint64_t(position_) + count;
  if (end > 0xFFFFFFFFu) throwMemoryError();
  const uint32_t oldLength = length();
  if (capacity() < end || copyOnWrite()) {
    // The source may lie in this array's own block (writeBytes of itself):
    // the resize keeps the old block until it ends, so copy from there
    // before it goes.
    auto grow = [&] {
      Resize r(*this, end);
      r.ensureCapacity(false);
      uint8_t* d = buffer()->data();
      if (position_ > oldLength) std::memset(d + oldLength, 0, position_ - oldLength);
      if (count) std::memmove(d + position_, src, count);
      if (end > oldLength) buffer()->setLength(uint32_t(end));
    };
    changeShared(grow);
  } else {
    uint8_t* d = buffer()->data();
    if (position_ > oldLength) std::memset(d + oldLength, 0, position_ - oldLength);
    if (count) std::memmove(d + position_, src, count);
    if (end > oldLength) {
      buffer()->setLength(uint32_t(end));
      notifySubscribers();
    }
  }
  position_ = uint32_t(end);
}

void ByteArray::read(void* dst, uint32_t count) {
  if (bytesAvailable() < count) throwEOFError();
  if (count) std::memmove(dst, readableData() + position_, count);
  position_ += count;
}

void ByteArray::releaseData() {
  ByteArrayBuffer* b = buffer();
  uint8_t* d = b->data();
  const bool owned = d && !b->copyOnWrite();
  const uint32_t capacity = b->capacity();
  // The record lets go of the block before the block is retired: a core
  // that sees it retired must find the record without it.
  b->assign(nullptr, 0, 0, false);
  if (owned) {
    b->retireBlock(d);
    if (capacity) collector_->signalExternalFree(capacity);
  }
  if (object_) object_->clearOwner();
}

void ByteArray::releaseBuffer() {
  if (hasSubscribers()) toplevel_->throwRangeError(1506);
  changeShared([&] { releaseData(); });
}

void ByteArray::setCopyOnWriteData(ScriptObject* owner, const uint8_t* data, uint32_t size) {
  releaseData();
  buffer()->assign(const_cast<uint8_t*>(data), size, size, true);
  if (object_) object_->setOwner(owner);
  notifySubscribers();
}

void ByteArray::setShareable(bool value) {
  if (inUseByNative_) toplevel_->throwArgumentError(3735);
  if (value) shareable_ = true;
}

int32_t ByteArray::atomicCompareAndSwapIntAt(int32_t byteIndex, int32_t expected, int32_t newValue) {
  const uint32_t len = length();
  // A negative index is refused outright: as an int it would pass both
  // range tests and reach before the block.
  if (byteIndex < 0 || len < 4 || uint32_t(byteIndex) > len - 4 || (byteIndex & 3) != 0)
    toplevel_->throwRangeError(1506);
  auto* word = reinterpret_cast<int32_t*>(getWritableData() + byteIndex);
  int32_t found = expected;
  __atomic_compare_exchange_n(word, &found, newValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return found;
}

int32_t ByteArray::atomicCompareAndSwapLength(int32_t expectedLength, int32_t newLength) {
  if (hasSubscribers() && uint32_t(newLength) < kMinDomainMemory)
    toplevel_->throwError(builtin_classes::kError, 1506);
  int32_t found = 0;
  changeShared([&] {
    found = int32_t(length());
    if (found == expectedLength) setLengthBody(uint32_t(newLength), true, true);
  });
  return found;
}

void ByteArray::writeRandomBytes() {
  const uint32_t len = length();
  uint8_t* d = getWritableData();
  SecureRandomSource* source = createSecureRandomSource();
  uint32_t done = 0;
  // The source fills in pieces; a source that fails ends the process rather
  // than leave predictable bytes behind.
  while (done < len) {
    uint32_t piece = std::min<uint32_t>(len - done, 256);
    if (source->fill(d + done, piece) != SecureRandomSource::kOk) std::abort();
    done += piece;
  }
  source->release();
}

bool ByteArray::hasSubscribers() const { return object_ && object_->hasSubscribers(); }

void ByteArray::notifySubscribersSlow() { object_->notifySubscribers(buffer()->data(), length()); }

String* ByteArray::readUTFBytesDirect(uint32_t count) {
  if (bytesAvailable() < count) throwEOFError();
  if (count > 0xFFFFFFFDu) throwMemoryError();
  // An empty array has no block to point into.
  String* s = utf8BlockToString(toplevel_, count ? readableData() + position_ : nullptr, count);
  position_ += count;
  return s;
}

SharedByteArrayGuard::SharedByteArrayGuard(ByteArrayObject* array, Toplevel* toplevel) : array_(array) {
  if (toplevel && array->bytes().shareable()) toplevel->throwArgumentError(3735);
  array->bytes().setInUseByNative(true);
}

SharedByteArrayGuard::~SharedByteArrayGuard() { array_->bytes().setInUseByNative(false); }

}  // namespace tq
