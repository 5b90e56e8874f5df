#pragma once
// The encrypted local store's file and its record area (all integers
// little-endian):
//
//   file v2:  "ELS\n", u32 version 2, 8 zero bytes, 16-byte IV, a 16-byte
//             check block (kElsCheckPlaintext under the file key and IV),
//             then the record area under the file key and the same IV
//             (AES-256-CBC, no padding).
//   older:    16-byte IV, then the record area under the store key itself
//             (no application-id mixing, no check block). Read, never
//             written.
//   record:   u32 data length D, u32 name length N (0: a free record), u32
//             slack S, u32 0, the name padded with random bytes to a
//             multiple of 16, then D + S bytes: the item's data under its
//             own key (AES-128-CBC, key = IV = name hash, application-id
//             hash), padded with random bytes to a multiple of 16, then
//             slack.
//
// Decoding is all or nothing, and every length is checked against the
// bytes that are there in 64-bit arithmetic, so a lying record costs no
// more memory or time than the file's own size.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tq {

constexpr size_t kElsStoreKeyBytes = 32;
constexpr uint32_t kElsVersion = 2;
constexpr size_t kElsHeaderBytes = 48;
constexpr size_t kElsRecordHeaderBytes = 16;
// The store path holds the id as a folder and a file name.
constexpr size_t kElsMaxApplicationIdBytes = 255;
extern const uint8_t kElsCheckPlaintext[16];

using ElsBytes = std::vector<uint8_t>;

// The item key's halves: the hash of a text of length L starts as L << 32
// and takes each byte, from the last to the first, as
// (hash >> 28, arithmetic) ^ (hash << 4) ^ (the byte as a signed value).
int64_t elsTextHash(const uint8_t* text, size_t length);

// The file key: the store key with the application id's bytes added, for i
// from 0 to 99, to key byte i mod 32 (id byte i mod length). An empty id
// leaves the key as it is. False for ids longer than
// kElsMaxApplicationIdBytes.
bool elsFileKey(const uint8_t storeKey[kElsStoreKeyBytes], const std::string& applicationId,
                uint8_t out[kElsStoreKeyBytes]);

// Random padding for names, data and IVs; false when the system has none.
using ElsRandom = bool (*)(uint8_t* out, size_t count);
bool elsSystemRandom(uint8_t* out, size_t count);

// The decrypted record area.
class ElsRecordArea {
 public:
  struct Record {
    size_t offset = 0;  // of its header
    uint32_t dataLength = 0, nameLength = 0, slack = 0;
    uint64_t nameArea() const { return (uint64_t(nameLength) + 15) & ~uint64_t(15); }
    uint64_t dataArea() const { return uint64_t(dataLength) + slack; }
  };

  // Takes the decrypted bytes (whole 16-byte blocks) when every record
  // checks out: a record with slack 0 whose data area is not whole blocks
  // has its slack raised; with slack, a data area that is not whole blocks
  // refuses the area. Else false and the area stays empty.
  bool adopt(ElsBytes bytes);
  const ElsBytes& bytes() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }
  void clear() { bytes_.clear(); }
  std::vector<Record> records() const;

  // False (area unchanged) when the name is empty or randomness fails.
  bool set(const std::string& name, const uint8_t* data, size_t length, int64_t applicationHash, ElsRandom random);
  bool get(const std::string& name, int64_t applicationHash, ElsBytes& out) const;
  // True when a record was freed.
  bool remove(const std::string& name, ElsRandom random);

 private:
  bool find(const std::string& name, Record& out) const;
  void writeHeader(const Record& r);
  bool freeRecord(Record& r, ElsRandom random);

  ElsBytes bytes_;
};

// The file image of an area (v2), under the file key with a new IV.
bool encodeElsFile(const ElsRecordArea& area, const uint8_t fileKey[kElsStoreKeyBytes], ElsRandom random,
                   ElsBytes& out);

enum class ElsDecode { kOk, kDamaged, kWrongVersion, kWrongKey };
// Decodes either format: v2 with the file key, the older one with the
// store key.
ElsDecode decodeElsFile(const ElsBytes& file, const uint8_t storeKey[kElsStoreKeyBytes],
                        const uint8_t fileKey[kElsStoreKeyBytes], ElsRecordArea& out);

}  // namespace tq
