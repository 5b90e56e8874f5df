/*
 * Finds tables in font bytes and hands out bounded access to them. A source is made by probing the
 * header once; after that each request walks the table directory again, since no locations are
 * cached. A reader checks the directory at creation, fetches its bytes on the first read or view,
 * and keeps them until unload. Failures go into the caller's error word, where the first one
 * recorded stays, and the factories do nothing when that word already holds an error.
 */
#include "text/fonts/sfnt/sfnt_source.h"

#include <new>

#include "text/fonts/sfnt/sfnt_sites.h"

namespace tq::fonts {
namespace {

// The first word of a font collection, 0x74746366.
constexpr uint32_t kTagCollection = makeTag('t', 't', 'c', 'f');

// An unknown version word raises no error by itself; the probe just leaves the table count,
// version and face index at zero.
bool recognisedVersion(uint32_t v) {
  return v == 0x00010000 || v == makeTag('O', 'T', 'T', 'O') || v == makeTag('t', 'r', 'u', 'e') ||
         v == makeTag('t', 'y', 'p', '1');
}

}  // namespace

// ------------------------------------------------------------ table readers

SfntTable* SfntTable::createForSource(EngineAllocator* alloc, EngineErrorCode* error, SfntSource* source,
                                      uint32_t faceIndex, uint32_t tag) {
  if (failed(error)) return nullptr;
  void* mem = alloc->allocate(sizeof(SfntTable));
  if (mem == nullptr) {
    setFirstError(error, sfntError(SfntSite::ReaderAlloc, kModTableReader, kErrAlloc));
    return nullptr;
  }
  auto* t = new (mem) SfntTable();
  t->source_ = source;
  t->faceIndex_ = faceIndex;
  t->tag_ = tag;
  // The allocator must be set before the directory check, because release() needs it when the
  // table is absent.
  t->allocator_ = alloc;
  // Looks at the directory only. An absent table gives null with no new error, while a failed
  // directory read leaves its error in the word.
  if (!source->hasTable(error, faceIndex, tag)) {
    t->release();
    return nullptr;
  }
  return t;
}

SfntTable* SfntSource::createTable(EngineAllocator* alloc, EngineErrorCode* error, uint32_t faceIndex, uint32_t tag) {
  return SfntTable::createForSource(alloc, error, this, faceIndex, tag);
}

SfntTable* SfntTable::createMemoryTable(EngineAllocator* alloc, EngineErrorCode* error, const uint8_t* bytes,
                                        int64_t length) {
  if (failed(error)) return nullptr;
  if (length < 0) {
    setFirstError(error, sfntError(SfntSite::MemoryTableLength, kModTableReader, kErrState));
    return nullptr;
  }
  void* mem = alloc->allocate(sizeof(SfntTable));
  if (mem == nullptr) {
    setFirstError(error, sfntError(SfntSite::MemoryTableAlloc, kModTableReader, kErrAlloc));
    return nullptr;
  }
  auto* t = new (mem) SfntTable();
  t->allocator_ = alloc;
  t->data_ = bytes;
  // With null bytes the reader still reports the given length, but it has no data and no source to
  // load from, so a read fails with ReaderNoData.
  t->dataLength_ = bytes == nullptr ? 0 : static_cast<uint64_t>(length);
  t->length_ = static_cast<uint64_t>(length);
  return t;
}

void SfntTable::release() {
  // The allocator pointer is copied out first, as the member can't be read once the destructor has
  // run.
  EngineAllocator* alloc = allocator_;
  this->~SfntTable();
  alloc->release(this);
}

bool SfntTable::load(EngineErrorCode* error) {
  if (data_ != nullptr) return true;
  if (source_ == nullptr) return false;
  uint64_t length = 0;
  const uint8_t* data = source_->tableData(error, faceIndex_, tag_, &length);
  // An error already in the word also makes the load fail, even if bytes came back, and data_ then
  // stays null so a later call can try again.
  if (data == nullptr || failed(error)) return false;
  data_ = data;
  dataLength_ = length;
  return true;
}

// Reached from at() when the bytes aren't loaded yet or the range doesn't fit. It loads if needed
// and repeats the range test, so a first read that is in bounds succeeds here.
const uint8_t* SfntTable::slowAt(EngineErrorCode* error, uint64_t offset, uint64_t width) {
  if (data_ == nullptr && !load(error)) {
    setFirstError(error, sfntError(SfntSite::ReaderNoData, kModTableReader, kErrReadRange));
    return nullptr;
  }
  // Subtracting after the first comparison avoids the wrap that offset + width could suffer. With
  // 6 bytes and width 2, offset 4 leaves 2 and passes, offset 5 leaves 1 and fails.
  if (offset > dataLength_ || dataLength_ - offset < width) {
    setFirstError(error, sfntError(SfntSite::ReaderRange, kModTableReader, kErrReadRange));
    return nullptr;
  }
  return data_ + offset;
}

uint64_t SfntTable::length() {
  if (length_ == kWholeTable) {
    if (source_ == nullptr) return dataLength_;
    // A local error word keeps a failed lookup out of the caller's way. The answer, 0 included, is
    // cached in length_.
    EngineErrorCode privateError = 0;
    length_ = source_->tableLength(&privateError, faceIndex_, tag_);
  }
  return length_;
}

void SfntTable::lockView(EngineErrorCode* error, SfntTableView* view) {
  // Locking a view that is still locked drops the old lock first, so the count stays balanced.
  if (view->base != nullptr) unlockView(view);
  view->bytes = nullptr;
  if (data_ == nullptr && !load(error)) {
    setFirstError(error, sfntError(SfntSite::ViewNoData, kModTableReader, kErrReadRange));
    view->length = 0;
    return;
  }
  // The loaded bytes bound the view, whatever the directory claims.
  uint64_t tableLength = dataLength_;
  if (view->length == kWholeTable) view->length = tableLength;
  // An offset equal to the table length is allowed and gives an empty view without an error; one
  // past it fails.
  if (view->offset > tableLength) {
    setFirstError(error, sfntError(SfntSite::ViewOffset, kModTableReader, kErrReadRange));
    view->length = 0;
    return;
  }
  // The clipped length stays in the view, so a caller reusing it for another range must set the
  // wanted length again.
  if (view->length > tableLength - view->offset) view->length = tableLength - view->offset;
  // An empty view takes no lock: base stays null and unlockView does nothing for it.
  if (view->length == 0) return;
  view->bytes = data_ + view->offset;
  view->base = data_;
  ++locks_;
}

void SfntTable::unlockView(SfntTableView* view) {
  if (view->base == nullptr) return;
  --locks_;
  // Clearing base makes a second unlock harmless to the count. The bytes pointer is left as it was
  // and must not be used afterwards.
  view->base = nullptr;
}

void SfntTable::unload() {
  // A locked view points into these bytes, so they stay while any lock is held. A memory reader
  // keeps its bytes too, having no source to load them from again.
  if (source_ != nullptr && locks_ == 0) data_ = nullptr;
}

// ------------------------------------------------------- probing and search

SfntDirectoryInfo probeSfntHeader(EngineErrorCode* error, const void* source, SfntReadFn readU16, SfntReadFn readU32,
                                  uint32_t faceIndex) {
  SfntDirectoryInfo info;
  if (failed(error)) return info;
  uint32_t first = readU32(error, source, 0);
  uint32_t version = first;
  if (first == kTagCollection) {
    info.fontCount = readU32(error, source, 8);
    // A face index at or past the count leaves the directory offset at 0, so the next read sees
    // the collection tag again, which is not a recognised version.
    if (faceIndex < info.fontCount) info.directoryOffset = readU32(error, source, 12 + 4 * uint64_t{faceIndex});
    version = readU32(error, source, info.directoryOffset);
    info.isCollection = 1;
  } else {
    info.fontCount = 1;
  }
  if (recognisedVersion(version)) {
    info.faceIndex = faceIndex;
    info.sfntVersion = version;
    // The offset is widened to 64 bits before the addition so that one near the 32-bit limit can't
    // wrap.
    info.tableCount = static_cast<uint16_t>(readU16(error, source, uint64_t{info.directoryOffset} + 4));
  }
  return info;
}

SfntTableLocation findSfntTable(EngineErrorCode* error, const void* source, SfntReadFn readU16, SfntReadFn readU32,
                                uint32_t isCollection, uint32_t faceIndex, uint32_t tag) {
  SfntTableLocation loc;
  if (failed(error)) return loc;
  uint64_t dir = 0;
  if (isCollection != 0) dir = probeSfntHeader(error, source, readU16, readU32, faceIndex).directoryOffset;
  uint32_t count = readU16(error, source, dir + 4);
  if (count < 1 || failed(error)) return loc;
  for (uint32_t i = 0; i < count; ++i) {
    // Records follow the 12-byte header, 16 bytes each: tag, checksum, offset, length. The scan is
    // linear, needs no sorted order, and takes the first of any duplicate tags.
    uint64_t record = dir + 12 + 16 * uint64_t{i};
    if (readU32(error, source, record) == tag) {
      loc.tag = tag;
      loc.offset = readU32(error, source, record + 8);
      loc.length = readU32(error, source, record + 12);
      return loc;
    }
    // Stops at the first failed read, so a large table count in a short file doesn't run through
    // all the claimed records.
    if (failed(error)) break;
  }
  return loc;
}

// ------------------------------------------------------------ memory source

uint32_t SfntMemorySource::read16(EngineErrorCode* error, const void* self, uint64_t offset) {
  auto* s = static_cast<const SfntMemorySource*>(self);
  if (offset > s->byteLength || s->byteLength - offset < 2) {
    setFirstError(error, sfntError(SfntSite::SourceRead16, kModMemorySource, kErrReadRange));
    return 0;
  }
  const uint8_t* p = s->bytes + offset;
  return (uint32_t(p[0]) << 8) | p[1];
}

uint32_t SfntMemorySource::read32(EngineErrorCode* error, const void* self, uint64_t offset) {
  auto* s = static_cast<const SfntMemorySource*>(self);
  if (offset > s->byteLength || s->byteLength - offset < 4) {
    setFirstError(error, sfntError(SfntSite::SourceRead32, kModMemorySource, kErrReadRange));
    return 0;
  }
  const uint8_t* p = s->bytes + offset;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

SfntTableLocation SfntMemorySource::find(EngineErrorCode* error, uint32_t faceIndex, uint32_t tag) {
  return findSfntTable(error, this, &read16, &read32, isCollection, faceIndex, tag);
}

const uint8_t* SfntMemorySource::tableData(EngineErrorCode* error, uint32_t faceIndex, uint32_t tag,
                                           uint64_t* lengthOut) {
  SfntTableLocation loc = find(error, faceIndex, tag);
  if (loc.tag == 0) return nullptr;
  // The directory entry is checked against the file here. An offset at the very end is refused
  // even for an empty table.
  if (loc.offset >= byteLength || byteLength - loc.offset < loc.length) {
    setFirstError(error, sfntError(SfntSite::SourceTableRange, kModMemorySource, kErrMalformed));
    return nullptr;
  }
  if (lengthOut != nullptr) *lengthOut = loc.length;
  // Points straight into the caller's font bytes, so nothing is copied and the buffer must outlive
  // every reader and view.
  return bytes + loc.offset;
}

bool SfntMemorySource::hasTable(EngineErrorCode* error, uint32_t faceIndex, uint32_t tag) {
  return find(error, faceIndex, tag).tag != 0;
}

uint64_t SfntMemorySource::tableLength(EngineErrorCode* error, uint32_t faceIndex, uint32_t tag) {
  SfntTableLocation loc = find(error, faceIndex, tag);
  return loc.tag != 0 ? loc.length : 0;
}

void SfntMemorySource::destroy() {
  EngineAllocator* alloc = allocator;
  this->~SfntMemorySource();
  alloc->release(this);
}

SfntSource* createMemorySource(EngineAllocator* alloc, EngineErrorCode* error, const uint8_t* bytes, uint64_t length,
                               uint32_t kind, uint32_t* fontCountOut) {
  if (failed(error)) return nullptr;
  void* mem = alloc->allocate(sizeof(SfntMemorySource));
  if (mem == nullptr) {
    setFirstError(error, sfntError(SfntSite::SourceAlloc, kModMemorySource, kErrAlloc));
    return nullptr;
  }
  auto* s = new (mem) SfntMemorySource();
  s->allocator = alloc;
  s->kind = kind;
  s->bytes = bytes;
  s->byteLength = bytes == nullptr ? 0 : length;
  // The probe works out from the bytes whether this is a collection, so it can run before
  // isCollection is set.
  SfntDirectoryInfo info = probeSfntHeader(error, s, &SfntMemorySource::read16, &SfntMemorySource::read32, 0);
  s->isCollection = info.isCollection;
  // A collection that declares no faces ends here. A truncated plain header still counts one font
  // and is caught by the error check below.
  if (info.fontCount == 0) {
    setFirstError(error, sfntError(SfntSite::SourceNoFonts, kModMemorySource, kErrMalformed));
    s->destroy();
    return nullptr;
  }
  if (failed(error)) {
    s->destroy();
    return nullptr;
  }
  if (fontCountOut != nullptr) *fontCountOut = info.fontCount;
  return s;
}

SfntSource* createNotDefSource(EngineAllocator* alloc, EngineErrorCode* error) {
  if (failed(error)) return nullptr;
  uint64_t length = 0;
  const uint8_t* bytes = notDefFontBytes(&length);
  return createMemorySource(alloc, error, bytes, length, 0, nullptr);
}

}  // namespace tq::fonts
