// Reading and writing zip archives (the classic layout: no 64-bit sizes, no
// encryption, one disk), with the entry data stored or raw-deflated.
//
// Everything in an archive is outside input. The reader checks every
// offset and length against the bytes it was given before it looks there,
// never sizes a buffer from what a header claims before the data is seen,
// and hands out an entry's data only when it inflates to exactly the stated
// size with the stated CRC-32: a stream that claims little and inflates to
// much stops at the claim and gives nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tq::zip {

inline constexpr uint32_t kFolderFlags = 0x41ED0000u;
inline constexpr uint32_t kLinkFlags = 0xA1ED0000u;
inline constexpr uint32_t kFileFlags = 0x81A40000u;
inline constexpr size_t kEndRecordSize = 22;
inline constexpr size_t kMaxEntries = 65535;

inline bool flagsAreLink(uint32_t flags) { return (flags >> 28) == 0xA; }
inline bool flagsAreFolder(uint32_t flags) { return (flags >> 28) == 0x4; }

struct CentralEntry {
  std::string name;          // valid UTF-8 (bad sequences become U+FFFD)
  std::string rawName;       // the name's bytes as stored
  uint16_t method = 0;       // 0 stored, 8 deflated; others have no data here
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t localOffset = 0;
  uint32_t centralOffset = 0;  // of its record, within the central directory
  uint32_t flags = 0;          // external attributes, Unix mode on top
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  bool compress() const { return method == 8; }
};

struct Listing {
  uint32_t centralOffset = 0;
  uint32_t centralSize = 0;
  std::vector<CentralEntry> entries;
};

// Parses the end record and the central directory. False when no end
// record lies within 65,535 bytes of the end (its comment length must
// reach the end exactly), when the directory lies outside the bytes, or a
// record is cut short or has a wrong signature.
bool parseArchive(const uint8_t* data, size_t size, Listing& out);

// External attributes without a Unix mode get one from the DOS byte.
uint32_t unixFlagsFromAttributes(uint32_t external);

// Where the entry's stored bytes are and the sizes that apply (the local
// header's, or the central record's where the local one is 0). False when
// the local header is missing, or the bytes would pass the archive's end.
struct EntrySpan {
  const uint8_t* bytes = nullptr;
  size_t compressedSize = 0;
  size_t uncompressedSize = 0;
};
bool locateEntry(const uint8_t* data, size_t size, const CentralEntry& entry, EntrySpan& out);

// Receives an entry's data in pieces of at most 8,192 bytes; false stops.
class DataSink {
 public:
  virtual ~DataSink() = default;
  virtual bool put(const uint8_t* bytes, size_t count) = 0;
};

enum class DataResult { kOk, kNoData, kCorrupt, kSinkFailed };

// The entry's data, stored or inflated, into the sink, never more than the
// stated uncompressed size. kNoData for a missing header, a compressed size
// of 0 or a method other than stored and deflated; kCorrupt when the data
// does not end exactly at its size or its CRC-32 differs.
DataResult readEntryData(const uint8_t* data, size_t size, const CentralEntry& entry, DataSink& sink);
DataResult readEntryData(const uint8_t* data, size_t size, const CentralEntry& entry, std::vector<uint8_t>& out);

struct WriteEntry {
  std::string name;
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool compress = true;
  uint32_t flags = kFileFlags;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
};

// Appends the archive of the entries (local headers and data, the central
// directory, the end record) to `out`. False, with `out` as it was, when
// there are more than 65,535 entries, a name is longer than 65,535 bytes,
// or a size or offset would not fit in 32 bits.
bool writeArchive(const std::vector<WriteEntry>& entries, std::vector<uint8_t>& out);

// Raw deflate at zlib's level 6, and the CRC-32 of bytes.
bool deflateRaw(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
uint32_t crc32Of(const uint8_t* data, size_t size);

// MS-DOS date and time of a local time (seconds since 1970), and back; 0 and
// 0 for a time before 1980. fromDos gives -1 for date and time both 0.
void dosFromTime(int64_t seconds, uint16_t* dosDate, uint16_t* dosTime);
int64_t timeFromDos(uint16_t dosDate, uint16_t dosTime);

}  // namespace tq::zip
