// The native byte array: a growable block with a read/write position, a
// byte order and an object encoding, over a guarded, counted storage record
// that workers may share. It is embedded in the script object
// (`ByteArrayObject`) and serves every native that reads or writes bytes.
//
// Growth: a request doubles the capacity (at least 4096 bytes; the script
// length setter and atomicCompareAndSwapLength allocate an empty array's
// first block exactly); arrays of 24 MiB and more that script resizes move
// in 24 MiB steps. Every length increase shows zero bytes from the old
// length on, whatever an earlier shrink left in the block. A copy-on-write
// array views bytes another object owns and makes a private copy before
// its first store.
#pragma once

#include <cstdint>
#include <cstring>

#include "vm/builtins/bytearray/byte_array_buffer.h"
#include "vm/builtins/bytearray/data_io.h"

namespace tq {

class ByteArrayObject;
class Collector;
class DomainEnv;

class ByteArray : public DataInput, public DataOutput {
 public:
  static constexpr uint32_t kScriptStep = 0x1800000;  // 24 MiB
  static constexpr uint32_t kMinBlock = 4096;
  static constexpr uint32_t kMinDomainMemory = 1024;

  // An empty array; `object` is the script object embedding it (null for a
  // native temporary).
  ByteArray(Toplevel* toplevel, ByteArrayObject* object);
  // A temporary over an existing record (a received transfer).
  ByteArray(Toplevel* toplevel, ByteArrayBuffer* buffer, bool shareable);
  ~ByteArray() override;
  // An inert array with no record (what a destroyed object keeps).
  struct Inert {};
  explicit ByteArray(Inert) : toplevel_(nullptr), collector_(nullptr), object_(nullptr) {}
  ByteArray(const ByteArray&) = delete;
  ByteArray& operator=(const ByteArray&) = delete;

  // --- DataInput / DataOutput ------------------------------------------------
  uint32_t available() override { return bytesAvailable(); }
  void read(void* buffer, uint32_t count) override;
  void write(const void* buffer, uint32_t count) override;
  Toplevel* toplevel() const override { return toplevel_; }
  ScriptObject* streamObject() const override;

  // --- state -----------------------------------------------------------------
  // A record that is not shareable is reached by this thread alone: its
  // length is read without the lock.
  uint32_t length() const { return shareable_ ? buffer()->length() : buffer()->lengthUnshared(); }
  uint32_t capacity() const { return buffer()->capacity(); }
  bool copyOnWrite() const { return buffer()->copyOnWrite(); }
  uint32_t position() const { return position_; }
  void setPosition(uint32_t p) { position_ = p; }
  uint32_t bytesAvailable() const {
    uint32_t len = length();
    return position_ < len ? len - position_ : 0;
  }
  ByteArrayBuffer* buffer() const { return buffer_.get(); }
  ByteArrayObject* object() const { return object_; }
  // What the collector's sampler is told changed size: the script object
  // embedding the array (the allocation it traced), else the array itself.
  void* sampledObject();
  // The bytes for reading, through the guards (no private copy).
  const uint8_t* readableData() const { return buffer()->data(); }
  // The bytes for storing: a copy-on-write view is made private first.
  uint8_t* getWritableData();
  // Bytes this array owns (0 for a view).
  size_t memorySize() const { return copyOnWrite() ? 0 : capacity(); }

  // --- length and capacity ---------------------------------------------------
  // The script setter's policy (exact first block, 24 MiB steps that may
  // shrink the block).
  void setLength(uint32_t newLength);
  // Writes' and native producers' policy: the capacity never shrinks.
  void setLengthNoShrink(uint32_t newLength);
  void ensureCapacity(uint32_t size);
  // The byte at index, the length grown to index + 1 when needed.
  uint8_t* ensureWritableAt(uint32_t index);
  // Room for count bytes at the position, the length grown (zeros) to
  // reach past them when needed and the position moved past them: a
  // producer writes straight into what this returns, before anything else
  // changes the array.
  uint8_t* beginWrite(uint32_t count);
  // Empties the array (clear): RangeError 1506 while it is domain memory.
  void releaseBuffer();
  // A view of bytes the owner keeps (the owner's data is never written or
  // freed by the array).
  void setCopyOnWriteData(ScriptObject* owner, const uint8_t* data, uint32_t size);

  // --- sharing ---------------------------------------------------------------
  bool shareable() const { return shareable_; }
  // Once shareable, always shareable; 3735 while a native holds the array.
  void setShareable(bool value);
  bool inUseByNative() const { return inUseByNative_; }
  void setInUseByNative(bool value) { inUseByNative_ = value; }
  bool isShared() const { return shareable_ && buffer()->refCount() > 1; }

  // --- script operations -----------------------------------------------------
  int32_t atomicCompareAndSwapIntAt(int32_t byteIndex, int32_t expected, int32_t newValue);
  int32_t atomicCompareAndSwapLength(int32_t expectedLength, int32_t newLength);
  void writeRandomBytes();
  String* readUTFBytesDirect(uint32_t count);

  // Typed reads and writes straight on the block in the array's byte order.
  template <class T>
  T readValue() {
    const uint32_t len = length();
    if (position_ >= len || uint64_t(position_) + sizeof(T) > len) throwEOFError();
    T v;
    std::memcpy(&v, readableData() + position_, sizeof(T));
    position_ += uint32_t(sizeof(T));
    return swapIfNeeded(v);
  }
  template <class T>
  void writeValue(T v) {
    v = swapIfNeeded(v);
    ByteArrayBuffer* b = buffer();
    const uint64_t end = uint64_t(position_) + sizeof(T);
    // Room in a private block at or before the end: store in place, the
    // length extended under one lock.
    if (end <= b->capacity() && !b->copyOnWrite()) {
      uint32_t oldLength;
      if (b->extendLength(position_, uint32_t(end), &oldLength, shareable_)) {
        std::memcpy(b->data() + position_, &v, sizeof(T));
        position_ = uint32_t(end);
        if (end > oldLength) notifySubscribers();
        return;
      }
    }
    ByteArray::write(&v, uint32_t(sizeof(T)));
  }

  // --- domain memory ---------------------------------------------------------
  bool hasSubscribers() const;
  // Runs after every change of the data pointer or the length. A record
  // other workers share counts the change for their views too.
  void notifySubscribers() {
    if (shareable_ && buffer()->refCount() > 1) buffer()->bumpGeneration();
    if (object_ && subscribed_) notifySubscribersSlow();
  }
  // Set by the object when its first domain environment subscribes.
  void setSubscribed() { subscribed_ = true; }

  // Compression and decoding need the raw moves.
  friend struct ByteArrayCompression;
  friend class ByteArrayObject;
  friend class ByteArrayTransfer;

 private:
  template <class T>
  T swapIfNeeded(T v) const {
    if (!littleEndian()) {
      if constexpr (sizeof(T) == 2) {
        uint16_t u;
        std::memcpy(&u, &v, 2);
        u = __builtin_bswap16(u);
        std::memcpy(&v, &u, 2);
      } else if constexpr (sizeof(T) == 4) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        u = __builtin_bswap32(u);
        std::memcpy(&v, &u, 4);
      } else if constexpr (sizeof(T) == 8) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        u = __builtin_bswap64(u);
        std::memcpy(&v, &u, 8);
      }
    }
    return v;
  }

  struct Resize;
  // wholeWrite: the caller writes every byte up to newLength next.
  void setLengthCommon(uint32_t newLength, bool scriptPolicy, bool exact, bool wholeWrite = false);
  void setLengthBody(uint32_t newLength, bool scriptPolicy, bool exact, bool wholeWrite = false);
  void makePrivate();
  void releaseData();
  // Runs fn directly, or as a safepoint task when the array is shared and
  // the thread runs script in a worker group.
  template <class F>
  void changeShared(F&& fn);
  void refreshDomainMemory();
  void notifySubscribersSlow();

  Toplevel* toplevel_;
  Collector* collector_;
  ByteArrayObject* object_;
  uint32_t position_ = 0;
  ByteArrayBufferRef buffer_;
  bool shareable_ = false;
  bool inUseByNative_ = false;
  bool subscribed_ = false;
};

// Marks the array as in use by a native for the guard's life: a shareable
// array is refused (3735 through the toplevel, when one is given) and the
// array cannot become shareable meanwhile.
class SharedByteArrayGuard {
 public:
  SharedByteArrayGuard(ByteArrayObject* array, Toplevel* toplevel);
  ~SharedByteArrayGuard();
  SharedByteArrayGuard(const SharedByteArrayGuard&) = delete;
  SharedByteArrayGuard& operator=(const SharedByteArrayGuard&) = delete;

 private:
  ByteArrayObject* array_;
};

}  // namespace tq
