/*
 * Reads and writes the container by hand, byte by byte. On the reading side, parse follows the
 * chain of directories: readIfd fills one entry table, then loadValues copies in values too big
 * for their entry, and the getters look tags up through find and number. On the writing side, the
 * calls must come in order, because writeIfd lays out offsets computed in advance and leaves zero
 * placeholders that finishFile seeks back to and fills. Both sides report through error_, where
 * fail keeps the first code.
 */
#include "bitmap/jpegxr/container.h"

#include <cstring>

#include "bitmap/jpegxr/pixel_formats.h"
#include "gc/fixed/system_malloc.h"

namespace tq {
namespace {

// Built from single bytes, so neither host byte order nor alignment matters: 2C 01 gives 0x012C,
// which is 300.
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// Element size of a TIFF field type (0 for unknown types).
int elementSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// An entry has four bytes for its value, so four 1-byte elements, two 2-byte ones or one 4-byte
// one fit. A 4-byte type with count 0 also answers true, which sends it to the count check in
// loadValues.
bool outOfLine(uint16_t type, uint32_t count) {
  switch (elementSize(type)) {
    case 1: return count >= 5;
    case 2: return count >= 3;
    case 4: return count != 1;
    case 8: return true;
    default: return false;
  }
}

}  // namespace

JpegXrContainer::JpegXrContainer() = default;

JpegXrContainer::~JpegXrContainer() { freeIfds(); }

// Walks all kMaxIfds slots instead of imageCount_, so it also works after a parse that stopped
// halfway. That relies on the zeroed allocations: an unused slot has null entries. Clearing ifds_
// makes a second call return at once.
void JpegXrContainer::freeIfds() {
  if (!ifds_) return;
  for (int i = 0; i < kMaxIfds; ++i) {
    for (uint32_t e = 0; ifds_[i].entries && e < ifds_[i].count; ++e) systemFree(ifds_[i].entries[e].data);
    systemFree(ifds_[i].entries);
  }
  systemFree(ifds_);
  ifds_ = nullptr;
}

int32_t JpegXrContainer::parse(const uint8_t* data, size_t length) {
  error_ = 0;
  freeIfds();
  imageCount_ = 0;
  JpegXrMemoryStream in(data, length);
  uint8_t head[8];
  if (in.read(head, 4) != 4 || head[0] != 0x49 || head[1] != 0x49 || head[2] != 0xBC || head[3] != 0x01)
    return fail(-2);
  if (in.read(head + 4, 4) != 4) return fail(-4);
  uint32_t offset = le32(head + 4);
  // The zero fill stands in for the Ifd initializers, which do not run on raw memory.
  ifds_ = static_cast<Ifd*>(systemMallocRetry(sizeof(Ifd) * kMaxIfds, kSystemZero | kSystemMayFail));
  if (!ifds_) return fail(-6);
  while (offset != 0) {
    if (offset >= length) return fail(-5);
    // At most 63 directories are accepted. The limit also ends a chain whose next offsets form a
    // loop.
    if (imageCount_ + 1 >= kMaxIfds) return fail(-5);
    if (offset & 1) return fail(-5);
    if (in.seek(offset, 0) != int64_t(offset)) return fail(-4);
    Ifd& ifd = ifds_[imageCount_++];
    uint32_t next = 0;
    // The next offset has to be picked up here, before loadValues moves the stream to the values.
    if (readIfd(in, ifd, &next) < 0) return error_;
    if (loadValues(in, ifd) < 0) return error_;
    offset = next;
  }
  return 0;
}

// Expects the stream at the directory start. The entry count is 16 bits wide, which bounds the
// table at 65535 entries however short the data is.
int32_t JpegXrContainer::readIfd(JpegXrMemoryStream& in, Ifd& ifd, uint32_t* next) {
  uint8_t b[12];
  if (in.read(b, 2) != 2) return fail(-4);
  uint32_t n = le16(b);
  if (n == 0) return fail(-6);
  ifd.entries = static_cast<Entry*>(systemMallocRetry(sizeof(Entry) * n, kSystemZero | kSystemMayFail));
  if (!ifd.entries) return fail(-6);
  int alphaTags = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (in.read(b, 12) != 12) return fail(-4);
    Entry& e = ifd.entries[i];
    e.tag = uint16_t(le16(b));
    e.type = uint16_t(le16(b + 2));
    e.count = le32(b + 4);
    // Kept as raw bytes, since only type and count tell whether they are the value or an offset to
    // it.
    std::memcpy(e.inlineBytes, b + 8, 4);
    // Raised entry by entry, so after a short read the count covers just the entries that were
    // filled.
    ifd.count = i + 1;
    // Strictly rising tags rule out duplicates, so each alpha tag below adds its bit at most once
    // and the sum works as a bit set.
    if (e.tag == 0 || (i > 0 && e.tag <= ifd.entries[i - 1].tag)) return fail(-5);
    if (e.type == 7 && e.tag != 0x8773 && e.tag != 0xEA1C) return fail(-5);
    alphaTags += e.tag == kTagAlphaOffset ? 1 : e.tag == kTagAlphaByteCount ? 2 : e.tag == kTagAlphaBands ? 4 : 0;
  }
  // Offset and byte count must come together (1 + 2 = 3), and the band tag needs both (7). Offset
  // with bands alone gives 5 and is refused.
  if (alphaTags != 0 && alphaTags != 3 && alphaTags != 7) return fail(-5);
  if (in.read(b, 4) != 4) return fail(-5);
  *next = le32(b);
  return 0;
}

int32_t JpegXrContainer::loadValues(JpegXrMemoryStream& in, Ifd& ifd) {
  for (uint32_t i = 0; i < ifd.count; ++i) {
    Entry& e = ifd.entries[i];
    int size = elementSize(e.type);
    // Types of unknown size are skipped, not refused: the entry stays findable with null data, and
    // number rejects it if it is asked for.
    if (size && outOfLine(e.type, e.count)) {
      uint32_t offset = le32(e.inlineBytes);
      if (offset & 1) return fail(-5);
      if (in.seek(offset, 0) != int64_t(offset)) return fail(-4);
      // Each limit keeps the array below 2 GiB, for instance 0x1FFFFFFF * 4 = 0x7FFFFFFC.
      uint32_t limit = size == 1 || size == 2 ? 0x3FFFFFFF : size == 4 ? 0x1FFFFFFF : 0x0FFFFFFF;
      if (e.count < 1 || e.count > limit) return fail(-6);
      // A count the data cannot hold would only end in a short read: say so
      // before allocating for it.
      if (uint64_t(offset) + uint64_t(e.count) * uint64_t(size) > uint64_t(in.size())) return fail(-4);
      // Stored in the entry before it is filled, so freeIfds releases it if a read below fails.
      e.data = systemMallocRetry(size_t(e.count) * size_t(size), kSystemMayFail);
      if (!e.data) return fail(-6);
      auto* out = static_cast<uint8_t*>(e.data);
      for (uint32_t k = 0; k < e.count; ++k) {
        uint8_t b[8];
        if (in.read(b, size_t(size)) != size_t(size)) return fail(-4);
        // Little-endian in the file, native words in memory (64-bit
        // values as two 32-bit words).
        if (size == 1) out[k] = b[0];
        else if (size == 2) { uint16_t v = uint16_t(le16(b)); std::memcpy(out + 2 * k, &v, 2); }
        else if (size == 4) { uint32_t v = le32(b); std::memcpy(out + 4 * k, &v, 4); }
        else { uint32_t v[2] = {le32(b), le32(b + 4)}; std::memcpy(out + 8 * k, v, 8); }
      }
    }
    // Text may hold single zeros but not two in a row. Up to four characters sit in the entry
    // itself, longer text in the loaded array.
    if (e.type == 2 && e.count >= 2) {
      const uint8_t* s = e.data ? static_cast<const uint8_t*>(e.data) : e.inlineBytes;
      for (uint32_t k = 0; k + 1 < e.count; ++k)
        if (s[k] == 0 && s[k + 1] == 0) return fail(-5);
    }
  }
  return 0;
}

int32_t JpegXrContainer::imageCount() {
  if (error_) return 0;
  if (imageCount_ >= kMaxIfds) return fail(-5);
  return imageCount_;
}

// An absent tag is null without an error, so each caller decides whether the tag is required. The
// pointer leads into ifds_ and is good until the next parse.
const JpegXrContainer::Entry* JpegXrContainer::find(int image, uint16_t tag) {
  if (error_) return nullptr;
  if (image < 0 || image >= imageCount_) {
    fail(-1);
    return nullptr;
  }
  const Ifd& ifd = ifds_[image];
  for (uint32_t i = 0; i < ifd.count; ++i)
    if (ifd.entries[i].tag == tag) return &ifd.entries[i];
  return nullptr;
}

// The accepted types with count 1 take 1, 2 or 4 bytes, so the value is always inside the entry. A
// wrong type or count leaves *present false as well; error_ tells that apart from absence.
uint32_t JpegXrContainer::number(int image, uint16_t tag, bool* present) {
  *present = false;
  const Entry* e = find(image, tag);
  if (!e) return 0;
  if (e->count != 1 || (e->type != 1 && e->type != 3 && e->type != 4)) {
    fail(-5);
    return 0;
  }
  *present = true;
  return e->type == 1 ? e->inlineBytes[0] : e->type == 3 ? le16(e->inlineBytes) : le32(e->inlineBytes);
}

int JpegXrContainer::pixelFormat(int image) {
  if (error_) return kJpegXrNoPixelFormat;
  const Entry* e = find(image, kTagPixelFormat);
  if (error_) return kJpegXrNoPixelFormat;
  // Sixteen loaded elements are at least 16 bytes whatever their type, so the GUID lookup stays
  // inside the array.
  if (!e || e->count != 16 || !e->data) {
    fail(-5);
    return kJpegXrNoPixelFormat;
  }
  int index = jpegXrPixelFormatIndex(static_cast<const uint8_t*>(e->data));
  if (index == kJpegXrNoPixelFormat) fail(-5);
  return index;
}

// For these tags absence is itself an error, -5. An error already set by number is left as it is.
#define TQ_JXR_REQUIRED_GETTER(name, tag)          \
  uint32_t JpegXrContainer::name(int image) {      \
    bool present;                                  \
    uint32_t v = number(image, tag, &present);     \
    if (!present && !error_) fail(-5);             \
    return error_ ? 0 : v;                         \
  }
TQ_JXR_REQUIRED_GETTER(imageWidth, kTagWidth)
TQ_JXR_REQUIRED_GETTER(imageHeight, kTagHeight)
TQ_JXR_REQUIRED_GETTER(imageOffset, kTagImageOffset)
TQ_JXR_REQUIRED_GETTER(imageByteCount, kTagImageByteCount)
#undef TQ_JXR_REQUIRED_GETTER

uint32_t JpegXrContainer::alphaOffset(int image) {
  // Alpha is optional, so a missing tag gives 0 and sets no error.
  bool present;
  uint32_t v = number(image, kTagAlphaOffset, &present);
  return error_ ? 0 : v;
}

uint32_t JpegXrContainer::alphaByteCount(int image) {
  bool present;
  uint32_t v = number(image, kTagAlphaByteCount, &present);
  return error_ ? 0 : v;
}

uint32_t JpegXrContainer::imageBandPresence(int image) {
  // Here absence is reported as 255 with error_ untouched, while a stored 2 comes back as 2.
  bool present;
  uint32_t v = number(image, kTagImageBands, &present);
  return error_ || !present ? 255 : v;
}

uint32_t JpegXrContainer::alphaBandPresence(int image) {
  bool present;
  uint32_t v = number(image, kTagAlphaBands, &present);
  return error_ || !present ? 255 : v;
}

// ---------------------------------------------------------------------------
// Writer

void JpegXrContainer::write16(uint16_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  if (out_.write(b, 2) != 2) fail(-6);
}

// The write helpers do not look at error_: after a failure the rest of the step still runs, and
// fail keeps the first code.
void JpegXrContainer::write32(uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  if (out_.write(b, 4) != 4) fail(-6);
}

void JpegXrContainer::writeEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  write16(tag);
  write16(type);
  write32(count);
  write32(value);
}

// Resets the writer's fields but not error_, so it cannot revive a failed object. A zero
// dataStart_ or alphaStart_ means that step has not happened yet.
void JpegXrContainer::beginFile() {
  if (error_) return;
  byteCountAt_ = alphaOffsetAt_ = alphaByteCountAt_ = dataStart_ = alphaStart_ = 0;
  std::memset(guid_, 0, sizeof guid_);
  width_ = height_ = 0;
  separateAlpha_ = false;
  imagesAdded_ = 0;
  fileStart_ = out_.position();
  const uint8_t head[4] = {0x49, 0x49, 0xBC, 0x01};
  if (out_.write(head, 4) != 4) fail(-6);
  // The directory follows the 8-byte header directly.
  write32(8);
}

void JpegXrContainer::addImage() {
  if (error_) return;
  if (imagesAdded_ != 0) {
    fail(-5);
    return;
  }
  imagesAdded_ = 1;
}

void JpegXrContainer::setPixelFormat(int index) {
  if (!error_) jpegXrPixelFormatGuid(index, guid_);
}

int JpegXrContainer::pixelFormatIndex() const {
  return error_ ? kJpegXrNoPixelFormat : jpegXrPixelFormatIndex(guid_);
}

void JpegXrContainer::setImageSize(uint32_t width, uint32_t height) {
  if (error_) return;
  width_ = width;
  height_ = height;
}

void JpegXrContainer::setSeparateAlpha(bool on) {
  if (!error_) separateAlpha_ = on;
}

void JpegXrContainer::writeIfd() {
  if (error_) return;
  if (imagesAdded_ != 1) {
    fail(-5);
    return;
  }
  // Tags go out in rising order, as readIfd demands. Header 8, count 2, n entries of 12 and next
  // offset 4 put the GUID at 14 + 12n, and its 16 bytes put the codestream at 30 + 12n: 74 and 90
  // for five entries, 98 and 114 for seven.
  uint32_t n = separateAlpha_ ? 7 : 5;
  write16(uint16_t(n));
  writeEntry(kTagPixelFormat, 1, 16, 14 + 12 * n);
  writeEntry(kTagWidth, 4, 1, width_);
  writeEntry(kTagHeight, 4, 1, height_);
  writeEntry(kTagImageOffset, 4, 1, 30 + 12 * n);
  // Skips tag, type and count to reach the value field that finishFile fills in.
  byteCountAt_ = out_.position() + 8;
  writeEntry(kTagImageByteCount, 4, 1, 0);
  if (separateAlpha_) {
    alphaOffsetAt_ = out_.position() + 8;
    writeEntry(kTagAlphaOffset, 4, 1, 0);
    alphaByteCountAt_ = out_.position() + 8;
    writeEntry(kTagAlphaByteCount, 4, 1, 0);
  }
  write32(0);
  if (out_.write(guid_, 16) != 16) fail(-6);
  dataStart_ = out_.position();
}

void JpegXrContainer::beginAlphaCodestream() {
  if (error_) return;
  // Refuses a call before writeIfd, a second call, and one made while no image bytes follow the
  // directory.
  if (!separateAlpha_ || dataStart_ == 0 || alphaStart_ != 0 || out_.size() <= dataStart_) {
    fail(-5);
    return;
  }
  alphaStart_ = out_.size();
}

void JpegXrContainer::finishFile() {
  if (error_) return;
  // Rounds up to an even length: 1089 becomes 1090, and the pad byte is counted in the last
  // codestream.
  int64_t end = (out_.size() + 1) & ~int64_t(1);
  // Separate alpha needs its codestream: offsets to an empty plane would
  // make a file no decoder reads.
  if (end <= dataStart_ || (separateAlpha_ && (alphaStart_ == 0 || end <= alphaStart_))) {
    fail(-5);
    return;
  }
  out_.seek(byteCountAt_, 0);
  write32(uint32_t((separateAlpha_ ? alphaStart_ : end) - dataStart_));
  if (separateAlpha_) {
    out_.seek(alphaOffsetAt_, 0);
    write32(uint32_t(alphaStart_ - fileStart_));
    out_.seek(alphaByteCountAt_, 0);
    write32(uint32_t(end - alphaStart_));
  }
  // The patches moved the position back, so it returns to the end. Seeks and the codec's own
  // writes are not checked one by one; the stream's failure flag catches them here.
  out_.seek(end, 0);
  if (out_.failed()) fail(-6);
}

}  // namespace tq
