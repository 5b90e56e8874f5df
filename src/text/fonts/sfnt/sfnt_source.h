// Sfnt data sources and table readers.
//
// The engine never touches font bytes directly: a face's tables come from an
// SfntSource (font bytes held in memory, or - later, with the text layout
// work - a platform font), and every table is read through an SfntTable,
// which loads the bytes on first use and checks each read against the
// table's length. A failed read reports kind 6 through the caller's error
// word and yields 0. Offsets are unsigned 64-bit, so an offset computed as
// negative from table data is simply out of range. Checksums are never
// verified. Nothing here takes a lock: one thread uses a font at a time.
#pragma once

#include <cstdint>

#include "text/fonts/base/engine_allocator.h"
#include "text/fonts/base/engine_error.h"

namespace tq::fonts {

constexpr uint32_t makeTag(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
         uint32_t(uint8_t(d));
}

constexpr uint64_t kWholeTable = ~uint64_t{0};

class SfntTable;

class SfntSource {
 public:
  // 0: data held by the engine (movie fonts, the built-in font); 1: platform.
  uint32_t kind = 0;
  EngineAllocator* allocator = nullptr;

  virtual const uint8_t* tableData(EngineErrorCode* error, uint32_t faceIndex, uint32_t tag, uint64_t* lengthOut) = 0;
  virtual bool hasTable(EngineErrorCode* error, uint32_t faceIndex, uint32_t tag) = 0;
  virtual uint64_t tableLength(EngineErrorCode* error, uint32_t faceIndex, uint32_t tag) = 0;
  virtual void purge() {}
  // As purge, but tables with the listed tags stay (a reader still has a
  // view of them locked).
  virtual void purgeKeeping(const uint32_t* tags, int32_t count) { purge(); }
  // Releases the source record through its allocator.
  virtual void destroy() = 0;
  // A reader over the table, or null without an error when it is absent.
  SfntTable* createTable(EngineAllocator* alloc, EngineErrorCode* error, uint32_t faceIndex, uint32_t tag);

 protected:
  virtual ~SfntSource() = default;
};

// Caller-owned view of a contiguous range of a table.
struct SfntTableView {
  const uint8_t* bytes = nullptr;
  uint64_t length = kWholeTable;  // wanted on entry; what is available after
  uint64_t offset = 0;
  const uint8_t* base = nullptr;  // non-null while locked
};

class SfntTable {
 public:
  void release();

  uint32_t readU8(EngineErrorCode* error, uint64_t offset) {
    const uint8_t* p = at(error, offset, 1);
    return p ? p[0] : 0;
  }
  int32_t readS8(EngineErrorCode* error, uint64_t offset) { return int8_t(readU8(error, offset)); }
  uint32_t readU16(EngineErrorCode* error, uint64_t offset) {
    const uint8_t* p = at(error, offset, 2);
    return p ? (uint32_t(p[0]) << 8) | p[1] : 0;
  }
  int32_t readS16(EngineErrorCode* error, uint64_t offset) { return int16_t(readU16(error, offset)); }
  uint32_t readU24(EngineErrorCode* error, uint64_t offset) {
    const uint8_t* p = at(error, offset, 3);
    return p ? (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2] : 0;
  }
  uint32_t readU32(EngineErrorCode* error, uint64_t offset) {
    const uint8_t* p = at(error, offset, 4);
    return p ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3] : 0;
  }
  int32_t readS32(EngineErrorCode* error, uint64_t offset) { return int32_t(readU32(error, offset)); }

  void lockView(EngineErrorCode* error, SfntTableView* view);
  void unlockView(SfntTableView* view);
  // Forgets the loaded bytes (source readers only).
  void unload();
  // The byte length (from the directory for source readers).
  uint64_t length();
  uint32_t tag() const { return tag_; }
  int32_t lockCount() const { return locks_; }

  static SfntTable* createForSource(EngineAllocator* alloc, EngineErrorCode* error, SfntSource* source,
                                    uint32_t faceIndex, uint32_t tag);
  // A reader over bytes already in memory (no unload; release frees only
  // the reader). A negative length is refused with kind 3.
  static SfntTable* createMemoryTable(EngineAllocator* alloc, EngineErrorCode* error, const uint8_t* bytes,
                                      int64_t length);

 private:
  SfntTable() = default;
  const uint8_t* at(EngineErrorCode* error, uint64_t offset, uint64_t width) {
    if (data_ != nullptr && offset <= dataLength_ && dataLength_ - offset >= width) return data_ + offset;
    return slowAt(error, offset, width);
  }
  const uint8_t* slowAt(EngineErrorCode* error, uint64_t offset, uint64_t width);
  bool load(EngineErrorCode* error);

  SfntSource* source_ = nullptr;
  uint32_t faceIndex_ = 0;
  uint32_t tag_ = 0;
  EngineAllocator* allocator_ = nullptr;
  const uint8_t* data_ = nullptr;
  uint64_t dataLength_ = 0;
  uint64_t length_ = kWholeTable;
  int32_t locks_ = 0;
};

struct SfntDirectoryInfo {
  uint32_t fontCount = 0;
  uint32_t faceIndex = 0;
  uint32_t sfntVersion = 0;
  uint32_t directoryOffset = 0;
  uint16_t tableCount = 0;
  uint32_t isCollection = 0;
};

using SfntReadFn = uint32_t (*)(EngineErrorCode* error, const void* source, uint64_t offset);

SfntDirectoryInfo probeSfntHeader(EngineErrorCode* error, const void* source, SfntReadFn readU16, SfntReadFn readU32,
                                  uint32_t faceIndex);

struct SfntTableLocation {
  uint32_t tag = 0;  // 0 when absent
  uint32_t offset = 0;
  uint32_t length = 0;
};
SfntTableLocation findSfntTable(EngineErrorCode* error, const void* source, SfntReadFn readU16, SfntReadFn readU32,
                                uint32_t isCollection, uint32_t faceIndex, uint32_t tag);

class SfntMemorySource final : public SfntSource {
 public:
  const uint8_t* bytes = nullptr;
  uint64_t byteLength = 0;
  uint32_t isCollection = 0;

  const uint8_t* tableData(EngineErrorCode* error, uint32_t faceIndex, uint32_t tag, uint64_t* lengthOut) override;
  bool hasTable(EngineErrorCode* error, uint32_t faceIndex, uint32_t tag) override;
  uint64_t tableLength(EngineErrorCode* error, uint32_t faceIndex, uint32_t tag) override;
  void destroy() override;

  static uint32_t read16(EngineErrorCode* error, const void* self, uint64_t offset);
  static uint32_t read32(EngineErrorCode* error, const void* self, uint64_t offset);

 private:
  friend SfntSource* createMemorySource(EngineAllocator*, EngineErrorCode*, const uint8_t*, uint64_t, uint32_t,
                                        uint32_t*);
  SfntMemorySource() = default;
  SfntTableLocation find(EngineErrorCode* error, uint32_t faceIndex, uint32_t tag);
};

// A source over font bytes the caller keeps alive; null on failure.
SfntSource* createMemorySource(EngineAllocator* alloc, EngineErrorCode* error, const uint8_t* bytes, uint64_t length,
                               uint32_t kind, uint32_t* fontCountOut);
// A memory source over the built-in last-resort font ("NotDef").
SfntSource* createNotDefSource(EngineAllocator* alloc, EngineErrorCode* error);
// The built-in font's bytes and their length.
const uint8_t* notDefFontBytes(uint64_t* length);

}  // namespace tq::fonts
