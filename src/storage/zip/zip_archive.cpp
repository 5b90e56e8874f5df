/*
 * Turns zip bytes into a listing and entry data, and entries into zip bytes, all in memory.
 * Reading goes in steps: parseArchive finds the end record and walks the central directory,
 * locateEntry resolves one listed entry through its local header, and readEntryData passes that
 * span, copied or inflated, to a DataSink while it checks size and CRC-32. Offsets and spans refer
 * to the caller's buffer, so the same bytes must be given to each step and outlive the span.
 * Writing gathers local parts and directory apart and joins them once all checks have passed.
 */
#include "storage/zip/zip_archive.h"

#include <zlib.h>

#include <cstring>
#include <ctime>

namespace tq::zip {
namespace {

// Signatures as u32 reads them, low byte first: 0x06054B50 lies in the archive as the bytes 50 4B
// 05 06.
constexpr uint32_t kEndSignature = 0x06054B50u;
constexpr uint32_t kCentralSignature = 0x02014B50u;
constexpr uint32_t kLocalSignature = 0x04034B50u;
// The fixed part of a central record and, below, of a local header; the name follows directly
// behind it.
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kPiece = 8192;

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) {
  // The casts come before the shifts, since a byte promoted to int and shifted by 24 could reach
  // the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
// Keeps just the low 16 bits of v, so writeArchive checks name lengths and the entry count before
// it gets here.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Valid UTF-8 as it is; each byte of a bad sequence becomes U+FFFD.
std::string cleanUtf8(const std::string& in) {
  std::string out;
  size_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(in.data());
  while (i < in.size()) {
    uint8_t c = s[i];
    // The lead byte's top bits give the length; a stray continuation byte or one above 0xF7 gives
    // 0 and counts as bad.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= in.size();
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; ok && k < n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (ok && ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
               (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
      ok = false;
    if (ok) {
      out.append(in, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte, not by the length the lead byte claimed, so good characters behind
      // it survive: E2 82 41 gives two U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

// Never refuses a piece, so the vector overload of readEntryData cannot end in kSinkFailed.
class VectorSink final : public DataSink {
 public:
  explicit VectorSink(std::vector<uint8_t>& out) : out_(out) {}
  bool put(const uint8_t* bytes, size_t count) override {
    out_.insert(out_.end(), bytes, bytes + count);
    return true;
  }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace

uint32_t crc32Of(const uint8_t* data, size_t size) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  while (size > 0) {
    // zlib counts in uInt, which may be narrower than size_t, hence steps of at most 1 GiB. Empty
    // input skips the loop and gives 0.
    uInt n = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
    crc = ::crc32(crc, data, n);
    data += n;
    size -= n;
  }
  return static_cast<uint32_t>(crc);
}

// Any bit in the upper half counts as a Unix mode and leaves the value alone. Otherwise 0x10 means
// folder and 0x01 read-only: 0x11 gets 0x4000 | 0444 | 0111, so the result is 0x416D0011.
uint32_t unixFlagsFromAttributes(uint32_t external) {
  if (external & 0xFFFF0000u) return external;
  uint32_t type = (external & 0x10) ? 0x4000 : 0x8000;
  uint32_t bits = (external & 0x01) ? 0444 : 0644;
  if (external & 0x10) bits |= 0111;
  return (type | bits) << 16 | external;
}

bool parseArchive(const uint8_t* data, size_t size, Listing& out) {
  out = Listing{};
  if (!data || size < kEndRecordSize) return false;
  const uint8_t* end = nullptr;
  size_t last = size - kEndRecordSize;
  // Here back is the number of bytes behind the candidate record. Since the comment length must
  // equal it, a signature that merely occurs inside a comment or entry data does not match by
  // itself.
  for (size_t back = 0; back <= 65535 && back <= last; ++back) {
    const uint8_t* p = data + last - back;
    if (u32(p) == kEndSignature && u16(p + 20) == back) {
      end = p;
      break;
    }
  }
  if (!end) return false;
  out.centralSize = u32(end + 12);
  out.centralOffset = u32(end + 16);
  // The offset is compared first, so the subtraction in the size test cannot wrap below zero.
  size_t endAt = static_cast<size_t>(end - data);
  // The directory must lie before the end record, wholly.
  if (out.centralOffset > endAt || out.centralSize > endAt - out.centralOffset) return false;
  const uint8_t* dir = data + out.centralOffset;
  size_t walked = 0;
  // Goes by the directory's byte size; the end record's entry counts are not read. On false, out
  // may hold the entries before the bad record.
  while (walked < out.centralSize) {
    size_t left = out.centralSize - walked;
    if (left < kCentralSize) return false;
    const uint8_t* r = dir + walked;
    if (u32(r) != kCentralSignature) return false;
    size_t nameLength = u16(r + 28);
    size_t recordLength = kCentralSize + nameLength + u16(r + 30) + u16(r + 32);
    if (recordLength > left) return false;
    CentralEntry e;
    e.rawName.assign(reinterpret_cast<const char*>(r + kCentralSize), nameLength);
    e.name = cleanUtf8(e.rawName);
    e.method = u16(r + 10);
    e.dosTime = u16(r + 12);
    e.dosDate = u16(r + 14);
    e.crc = u32(r + 16);
    e.compressedSize = u32(r + 20);
    e.uncompressedSize = u32(r + 24);
    e.flags = unixFlagsFromAttributes(u32(r + 38));
    e.localOffset = u32(r + 42);
    e.centralOffset = static_cast<uint32_t>(walked);
    out.entries.push_back(std::move(e));
    walked += recordLength;
  }
  return true;
}

bool locateEntry(const uint8_t* data, size_t size, const CentralEntry& entry, EntrySpan& out) {
  out = EntrySpan{};
  // The size test must come first, or size - kLocalSize would wrap for a tiny archive.
  if (!data || size < kLocalSize || entry.localOffset > size - kLocalSize) return false;
  const uint8_t* local = data + entry.localOffset;
  if (u32(local) != kLocalSignature) return false;
  uint32_t compressed = u32(local + 18);
  uint32_t uncompressed = u32(local + 22);
  if (compressed == 0) compressed = entry.compressedSize;
  if (uncompressed == 0) uncompressed = entry.uncompressedSize;
  // The local header has its own name and extra lengths, which may differ from the central
  // record's, so the data start is worked out from these.
  size_t start = static_cast<size_t>(entry.localOffset) + kLocalSize + u16(local + 26) + u16(local + 28);
  if (start > size || compressed > size - start) return false;
  out.bytes = data + start;
  out.compressedSize = compressed;
  out.uncompressedSize = uncompressed;
  return true;
}

// Stored data is checked in full before the first put. Inflated data reaches the sink before its
// CRC is known, so a caller must discard what the sink got unless the result is kOk.
DataResult readEntryData(const uint8_t* data, size_t size, const CentralEntry& entry, DataSink& sink) {
  EntrySpan span;
  if (!locateEntry(data, size, entry, span) || span.compressedSize == 0) return DataResult::kNoData;
  if (entry.method == 0) {
    if (span.compressedSize != span.uncompressedSize) return DataResult::kCorrupt;
    if (crc32Of(span.bytes, span.compressedSize) != entry.crc) return DataResult::kCorrupt;
    for (size_t at = 0; at < span.compressedSize; at += kPiece) {
      size_t n = span.compressedSize - at < kPiece ? span.compressedSize - at : kPiece;
      if (!sink.put(span.bytes + at, n)) return DataResult::kSinkFailed;
    }
    return DataResult::kOk;
  }
  if (entry.method != 8) return DataResult::kNoData;
  z_stream z{};
  // Negative window bits tell zlib that the stream is raw, without a zlib header or trailer.
  if (inflateInit2(&z, -15) != Z_OK) return DataResult::kCorrupt;
  z.next_in = const_cast<Bytef*>(span.bytes);
  z.avail_in = static_cast<uInt>(span.compressedSize);
  uint8_t piece[kPiece];
  size_t produced = 0;
  uLong crc = ::crc32(0L, Z_NULL, 0);
  DataResult result = DataResult::kCorrupt;
  for (;;) {
    // Never ask for more than is left of the stated size (one byte more, to
    // see a stream that goes on past it).
    size_t room = span.uncompressedSize - produced + 1;
    z.next_out = piece;
    // With 20,000 bytes stated, the calls may yield up to 8192, 8192 and 3617 bytes. Once all are
    // out, room is still 1, so a further call can reach the end of the stream.
    z.avail_out = static_cast<uInt>(room < kPiece ? room : kPiece);
    int rc = inflate(&z, Z_NO_FLUSH);
    size_t got = static_cast<size_t>(z.next_out - piece);
    if (got > span.uncompressedSize - produced) break;  // longer than stated
    produced += got;
    crc = ::crc32(crc, piece, static_cast<uInt>(got));
    if (got > 0 && !sink.put(piece, got)) {
      result = DataResult::kSinkFailed;
      break;
    }
    if (rc == Z_STREAM_END) {
      if (produced == span.uncompressedSize && static_cast<uint32_t>(crc) == entry.crc) result = DataResult::kOk;
      break;
    }
    // Out of input (a stream that never ends) or a broken stream.
    if (rc != Z_OK || (got == 0 && z.avail_in == 0)) break;
  }
  inflateEnd(&z);
  return result;
}

DataResult readEntryData(const uint8_t* data, size_t size, const CentralEntry& entry, std::vector<uint8_t>& out) {
  out.clear();
  VectorSink sink(out);
  DataResult r = readEntryData(data, size, entry, sink);
  // Pieces taken in before the failure was noticed must not be left for the caller.
  if (r != DataResult::kOk) out.clear();
  return r;
}

bool deflateRaw(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  out.clear();
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  uint8_t piece[65536];
  size_t at = 0;
  int rc = Z_OK;
  // The body runs once even for empty input, because only Z_FINISH writes the closing block. A
  // compressed empty entry therefore has stored bytes and reads back as kOk, not kNoData.
  do {
    size_t n = size - at > (1u << 30) ? (1u << 30) : size - at;
    z.next_in = const_cast<Bytef*>(data ? data + at : nullptr);
    z.avail_in = static_cast<uInt>(n);
    at += n;
    int flush = at == size ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = piece;
      z.avail_out = sizeof piece;
      rc = deflate(&z, flush);
      out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc == Z_OK));
  } while (at < size);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

bool writeArchive(const std::vector<WriteEntry>& entries, std::vector<uint8_t>& out) {
  if (entries.size() > kMaxEntries) return false;
  // The local headers with data and the directory grow side by side; out is first touched after
  // the last size check, which keeps it unchanged on failure.
  std::vector<uint8_t> body;
  std::vector<uint8_t> central;
  std::vector<uint8_t> packed;
  for (const WriteEntry& e : entries) {
    if (e.name.size() > 65535 || e.size > 0xFFFFFFFFu) return false;
    // 788 is 3 * 256 + 20, so both versions share the low byte 20.
    uint32_t version = flagsAreLink(e.flags) ? 788 : 20;
    uint32_t method = e.compress ? 8 : 0;
    // Names are UTF-8; other tools read an unmarked name as code page 437,
    // so a name beyond ASCII carries the UTF-8 flag (ASCII ones stay 0).
    uint32_t bits = 0;
    for (unsigned char c : e.name)
      if (c >= 0x80) bits = 0x0800;
    uint32_t crc = crc32Of(e.data, e.size);
    const uint8_t* stored = e.data;
    size_t storedSize = e.size;
    if (e.compress) {
      if (!deflateRaw(e.data, e.size, packed)) return false;
      stored = packed.data();
      storedSize = packed.size();
    }
    // Counted from this archive's first byte, not from the start of what out already held.
    size_t offset = body.size();
    if (offset > 0xFFFFFFFFu || storedSize > 0xFFFFFFFFu ||
        offset + kLocalSize + e.name.size() + storedSize > 0xFFFFFFFFu)
      return false;
    put32(body, kLocalSignature);
    put16(body, version);
    put16(body, bits);
    put16(body, method);
    put16(body, e.dosTime);
    put16(body, e.dosDate);
    put32(body, crc);
    put32(body, static_cast<uint32_t>(storedSize));
    put32(body, static_cast<uint32_t>(e.size));
    put16(body, static_cast<uint32_t>(e.name.size()));
    put16(body, 0);
    body.insert(body.end(), e.name.begin(), e.name.end());
    if (storedSize) body.insert(body.end(), stored, stored + storedSize);

    put32(central, kCentralSignature);
    put16(central, 20);
    put16(central, version);
    put16(central, bits);
    put16(central, method);
    put16(central, e.dosTime);
    put16(central, e.dosDate);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(storedSize));
    put32(central, static_cast<uint32_t>(e.size));
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, e.flags);
    put32(central, static_cast<uint32_t>(offset));
    central.insert(central.end(), e.name.begin(), e.name.end());
  }
  if (body.size() + central.size() + kEndRecordSize > 0xFFFFFFFFu) return false;
  out.reserve(out.size() + body.size() + central.size() + kEndRecordSize);
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), central.begin(), central.end());
  put32(out, kEndSignature);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  // The directory directly follows the body, so the body's size is the directory's offset.
  put32(out, static_cast<uint32_t>(body.size()));
  put16(out, 0);
  return true;
}

void dosFromTime(int64_t seconds, uint16_t* dosDate, uint16_t* dosTime) {
  *dosDate = 0;
  *dosTime = 0;
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  // The year field has 7 bits, counted from 1980. Seconds are halved to fit 5 bits: 13:45:31 packs
  // as 13 << 11 | 45 << 5 | 15 = 28079 and comes back as 13:45:30.
  if (!localtime_r(&t, &tm) || tm.tm_year < 80 || tm.tm_year > 207) return;
  *dosTime = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  *dosDate = static_cast<uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

int64_t timeFromDos(uint16_t dosDate, uint16_t dosTime) {
  if (dosDate == 0 && dosTime == 0) return -1;
  struct tm tm {};
  tm.tm_year = (dosDate >> 9) + 80;
  tm.tm_mon = ((dosDate >> 5) & 15) - 1;
  tm.tm_mday = dosDate & 31;
  tm.tm_hour = dosTime >> 11;
  tm.tm_min = (dosTime >> 5) & 63;
  tm.tm_sec = (dosTime & 31) * 2;
  // Lets mktime work out whether daylight saving applies, since the DOS fields do not say.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

}  // namespace tq::zip
