/*
 * Builds typed values and text on two virtual calls, read and write, that each concrete stream
 * supplies. Numbers pass through one byte-order step, and strings travel as UTF-8 or through the
 * code-page hooks, which are looked up at each call. Sizes and limits are checked before bytes
 * move, so a refused call mostly leaves the stream where it was.
 */
#include "vm/builtins/bytearray/data_io.h"

#include <cstring>
#include <vector>

#include "vm/builtins/bytearray/byte_array.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/strings/utf8.h"

namespace tq {

namespace {

// Serves both directions, since swapping twice restores the value. Big-endian bytes 01 02 load as
// 0x0201 on a little-endian processor and the swap gives 0x0102, 258.
template <class T>
T ordered(const DataIOBase& io, T v) {
  if (io.littleEndian()) return v;
  if constexpr (sizeof(T) == 2) return T(__builtin_bswap16(uint16_t(v)));
  if constexpr (sizeof(T) == 4) return T(__builtin_bswap32(uint32_t(v)));
  if constexpr (sizeof(T) == 8) return T(__builtin_bswap64(uint64_t(v)));
  return v;
}

}  // namespace

String* utf8BlockToString(Toplevel* toplevel, const uint8_t* bytes, uint32_t count) {
  // An empty block may come with a null pointer, so it must not reach memchr.
  if (count == 0) return toplevel->core()->newStringLatin1("", 0);
  // The mark goes before the zero is looked for: EF BB BF 41 00 42 leaves three bytes, the zero is
  // at index 1, and the result is "A".
  if (count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    bytes += 3;
    count -= 3;
  }
  const void* zero = std::memchr(bytes, 0, count);
  const uint32_t n = zero ? uint32_t(static_cast<const uint8_t*>(zero) - bytes) : count;
  return toplevel->core()->newStringUTF8(reinterpret_cast<const char*>(bytes), int32_t(n));
}

// --- DataInput ------------------------------------------------------------------

bool DataInput::readBoolean() { return readUnsignedByte() != 0; }

uint32_t DataInput::readUnsignedByte() {
  uint8_t b;
  read(&b, 1);
  return b;
}

uint32_t DataInput::readUnsignedShort() {
  uint16_t v;
  read(&v, 2);
  return ordered(*this, v);
}

uint32_t DataInput::readUnsignedInt() {
  uint32_t v;
  read(&v, 4);
  return ordered(*this, v);
}

// The byte order is settled on the integer; memcpy then moves the bit pattern without a numeric
// conversion.
float DataInput::readFloat() {
  uint32_t u = readUnsignedInt();
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

double DataInput::readDouble() {
  uint64_t u;
  read(&u, 8);
  u = ordered(*this, u);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

String* DataInput::readUTFBytes(uint32_t count) {
  // The count is checked against what the stream holds before anything is
  // allocated for it.
  checkAvailable(count);
  if (count > 0xFFFFFFFDu) throwMemoryError();
  std::vector<uint8_t> block(count);
  if (count) read(block.data(), count);
  return utf8BlockToString(toplevel(), block.data(), count);
}

// The length prefix follows the stream's byte order and is already consumed when a body that is
// too short raises the end-of-file error.
String* DataInput::readUTF() { return readUTFBytes(readUnsignedShort()); }

// The local static is built on first use, so installation and streams share one set whatever the
// order of static initialization.
CodePageHooks& codePageHooks() {
  static CodePageHooks hooks;
  return hooks;
}

namespace {

// The toplevel's code page for the name, or -1 when it has none.
int32_t codePageOf(Toplevel* toplevel, String* charSet) {
  auto forName = codePageHooks().codePageForName.load(std::memory_order_acquire);
  return forName ? forName(toplevel, charSet) : -1;
}

}  // namespace

String* DataInput::readMultiByte(uint32_t count, String* charSet) {
  // The full count must be available even if less is read: 5 bytes in code page 1200 need 5
  // available, and 4 are consumed.
  checkAvailable(count);
  ScriptCore* core = toplevel()->core();
  const int32_t codePage = codePageOf(toplevel(), charSet);
  auto decode = codePageHooks().decode.load(std::memory_order_acquire);
  if (codePage < 0 || !decode) return core->newStringLatin1("", 0);
  // The UTF-16 code pages read whole units: an odd last byte stays.
  if (codePage == 1200 || codePage == 1201) count &= ~1u;
  std::vector<uint8_t> block(count);
  if (count) read(block.data(), count);
  String* text = decode(toplevel(), codePage, block.data(), count);
  // The bytes have been consumed by now, unlike in the return above, which leaves the stream in
  // place.
  if (!text) return core->newStringLatin1("", 0);
  const int32_t zero = text->indexOfCharCode(0, 0, text->length());
  return zero >= 0 ? text->substring(core, 0, zero) : text;
}

// A zero count takes all that is available. Both checks precede any change to the target, and the
// 64-bit sum keeps a large offset from wrapping. With offset 6 and count 3, end is 9 and bytes 6
// to 8 are filled.
void DataInput::readBytes(ByteArray& target, uint32_t offset, uint32_t count) {
  const uint32_t avail = available();
  if (count == 0) count = avail;
  if (avail < count) throwEOFError();
  const uint64_t end = uint64_t(offset) + count;
  if (end > 0xFFFFFFFFu) throwRangeError();
  if (end >= target.length()) target.setLengthNoShrink(uint32_t(end));
  // The pointer is fetched after the resize, which may move the block.
  if (count) read(target.getWritableData() + offset, count);
}

Atom DataInput::readObject() { return toplevel()->readObject(objectEncoding, streamObject()); }

// --- DataOutput -----------------------------------------------------------------

void DataOutput::writeBoolean(bool v) {
  uint8_t b = v ? 1 : 0;
  write(&b, 1);
}

// Only the low 8 bits are kept: 300 writes 44 and -1 writes 255.
void DataOutput::writeByte(int32_t v) {
  uint8_t b = uint8_t(v);
  write(&b, 1);
}

void DataOutput::writeShort(int32_t v) {
  uint16_t u = ordered(*this, uint16_t(v));
  write(&u, 2);
}

void DataOutput::writeInt(uint32_t v) {
  uint32_t u = ordered(*this, v);
  write(&u, 4);
}

void DataOutput::writeFloat(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  writeInt(u);
}

void DataOutput::writeDouble(double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  u = ordered(*this, u);
  write(&u, 8);
}

void DataOutput::writeUTF(String* s) {
  Utf8Temp utf8(s);
  const uint32_t n = uint32_t(utf8.length());
  // The limit counts encoded bytes, not characters: 30000 characters of three bytes each are
  // refused. It is tested before the prefix goes out.
  if (n > 65535) throwRangeError();
  writeShort(int32_t(n));
  if (n) write(utf8.data(), n);
}

void DataOutput::writeUTFBytes(String* s) {
  Utf8Temp utf8(s);
  if (utf8.length()) write(utf8.data(), uint32_t(utf8.length()));
}

void DataOutput::writeMultiByte(String* s, String* charSet) {
  const int32_t codePage = codePageOf(toplevel(), charSet);
  auto encode = codePageHooks().encode.load(std::memory_order_acquire);
  if (codePage < 0 || !encode) return;
  std::string bytes;
  if (encode(toplevel(), codePage, s, &bytes)) {
    // An empty result still counts as success and must not fall through to the raw code units.
    if (!bytes.empty()) write(bytes.data(), uint32_t(bytes.size()));
    return;
  }
  // A failed conversion writes the code units as they are.
  const int32_t n = s->length();
  std::u16string units(size_t(n), u'\0');
  for (int32_t i = 0; i < n; ++i) units[size_t(i)] = char16_t(s->charCodeAt(i));
  if (n) write(units.data(), uint32_t(n) * 2);
}

void DataOutput::writeBytes(ByteArray& source, uint32_t offset, uint32_t count) {
  const uint32_t len = source.length();
  // Clamping keeps len - offset from wrapping below zero. For a length of 10, offset 4 with count
  // 0 writes 6 bytes; offset 12 with count 0 writes nothing, and with count 1 it raises the range
  // error.
  if (offset > len) offset = len;
  if (count == 0) count = len - offset;
  if (count > len - offset) throwRangeError();
  if (count == 0) return;
  // Read the source through its guards at the moment of the write: when the
  // source is this very array and the write grows it, write keeps the old
  // block alive until the bytes are copied.
  write(source.readableData() + offset, count);
}

void DataOutput::writeObject(Atom value) { toplevel()->writeObject(objectEncoding, streamObject(), value); }

}  // namespace tq
