/*
 * Converts between the store's encrypted file image and its record area, and edits records inside
 * that area. decodeElsFile picks the format by signature, decrypts, and hands the bytes to
 * adopt(), the one place where record lengths are checked; the other methods walk the area relying
 * on that. Records lie end to end and are never moved or split: removing one turns it into a free
 * record of the same extent, which set() may fill again. Each edit keeps name and data areas at
 * whole 16-byte blocks, or a saved file would be refused on the next load.
 */
#include "storage/encrypted_store/els_format.h"

#include <cstring>

#include "platform/crypto/aes_cbc.h"
#include "platform/crypto/secure_random.h"

namespace tq {

// Exactly one AES block, with no terminator. Encoding encrypts it into the header and decoding
// compares it, which tells a wrong key from damaged records. The header's extern declaration gives
// this const external linkage.
const uint8_t kElsCheckPlaintext[16] = {'T', 'Q', '-', 'E', 'L', 'S', '-', 'C', 'H', 'E', 'C', 'K', '-', 'V', '2', '!'};

namespace {

constexpr uint8_t kSignature[4] = {'E', 'L', 'S', '\n'};

// Put together byte by byte, so the result depends on neither the host's byte order nor the
// alignment of p: 02 00 00 00 reads as 2.
uint32_t readU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void writeU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// 0 stays 0, 1 becomes 16, 16 stays 16 and 17 becomes 32. In 64 bits a length near the 32-bit
// maximum cannot wrap to a small number.
uint64_t roundUp16(uint64_t n) { return (n + 15) & ~uint64_t(15); }

// Bytes 0 to 7 take the name's hash and 8 to 15 the application's, low byte first. The key is not
// stored with the item, so get() must be given the same name and application hash as set().
void itemKey(const std::string& name, int64_t applicationHash, uint8_t key[16]) {
  uint64_t n = static_cast<uint64_t>(elsTextHash(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  uint64_t a = static_cast<uint64_t>(applicationHash);
  for (int i = 0; i < 8; ++i) {
    key[i] = static_cast<uint8_t>(n >> (8 * i));
    key[8 + i] = static_cast<uint8_t>(a >> (8 * i));
  }
}

}  // namespace

int64_t elsTextHash(const uint8_t* text, size_t length) {
  uint64_t h = static_cast<uint64_t>(length) << 32;
  for (size_t i = length; i-- > 0;) {
    int64_t s = static_cast<int64_t>(h);
    // Both sign extensions are part of the file format: a byte of 0x80 or more flips all the high
    // bits, and the int8_t cast gives the same result where char is unsigned. For the single byte
    // 0x41, h starts as 0x100000000 and becomes 0x10 ^ 0x1000000000 ^ 0x41 = 0x1000000051. Any
    // change here makes stored items undecipherable.
    h = static_cast<uint64_t>(s >> 28) ^ (h << 4) ^ static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(text[i])));
  }
  return static_cast<int64_t>(h);
}

bool elsFileKey(const uint8_t storeKey[kElsStoreKeyBytes], const std::string& applicationId,
                uint8_t out[kElsStoreKeyBytes]) {
  if (applicationId.size() > kElsMaxApplicationIdBytes) return false;
  std::memcpy(out, storeKey, kElsStoreKeyBytes);
  // Must return before the loop, where a length of zero would be a division by zero.
  if (applicationId.empty()) return true;
  // 100 is 3 * 32 + 4, so key bytes 0 to 3 receive four additions and the other 28 receive three.
  // The sums wrap modulo 256.
  for (size_t i = 0; i < 100; ++i)
    out[i % kElsStoreKeyBytes] =
        static_cast<uint8_t>(out[i % kElsStoreKeyBytes] + static_cast<uint8_t>(applicationId[i % applicationId.size()]));
  return true;
}

bool elsSystemRandom(uint8_t* out, size_t count) {
  if (count == 0) return true;
  SecureRandomSource* source = createSecureRandomSource();
  bool ok = source && source->fill(out, count) == SecureRandomSource::kOk;
  if (source) source->release();
  return ok;
}

bool ElsRecordArea::adopt(ElsBytes bytes) {
  // Cleared first, so that every refusal below leaves an empty area and no older records.
  bytes_.clear();
  uint64_t size = bytes.size();
  // The area is the cipher's output: whole blocks.
  if (size % 16 != 0) return false;
  uint64_t at = 0;
  // Each pass advances by at least the 16-byte header, so the walk ends even when the lengths are
  // all zero.
  while (at < size) {
    if (size - at < kElsRecordHeaderBytes) return false;
    uint8_t* h = bytes.data() + at;
    uint32_t d = readU32(h), n = readU32(h + 4), s = readU32(h + 8);
    uint64_t dataArea = uint64_t(d) + s;
    // For D = 20 and S = 0 the slack becomes 12 and the data area 32. The new value is written
    // into the bytes themselves, because records() reads the headers again later.
    if (s == 0 && dataArea % 16 != 0) {
      // A data area must hold whole blocks of the item's cipher.
      s = static_cast<uint32_t>(roundUp16(d) - d);
      dataArea = roundUp16(d);
      writeU32(h + 8, s);
    }
    // Data areas hold whole blocks of the item's cipher; one that does not
    // would change its extent when freed and rewritten, and the store
    // written back would not load again.
    if (dataArea % 16 != 0) return false;
    uint64_t total = kElsRecordHeaderBytes + roundUp16(n) + dataArea;
    // Compared with what is left, so a length larger than the file is refused before anything uses
    // it.
    if (total > size - at) return false;
    if (n != 0 && uint64_t(d) > dataArea) return false;
    at += total;
  }
  bytes_ = std::move(bytes);
  return true;
}

std::vector<ElsRecordArea::Record> ElsRecordArea::records() const {
  std::vector<Record> out;
  // The lengths need no check here: adopt() verified them, and the edits keep each record's extent
  // or append a complete record.
  for (size_t at = 0; at + kElsRecordHeaderBytes <= bytes_.size();) {
    Record r;
    r.offset = at;
    r.dataLength = readU32(&bytes_[at]);
    r.nameLength = readU32(&bytes_[at + 4]);
    r.slack = readU32(&bytes_[at + 8]);
    out.push_back(r);
    at += kElsRecordHeaderBytes + r.nameArea() + r.dataArea();
  }
  return out;
}

// Gives the first match in file order. The length is compared before the bytes, which keeps memcmp
// inside the record, and a name length of 0 marks a free record, which never matches.
bool ElsRecordArea::find(const std::string& name, Record& out) const {
  for (const Record& r : records()) {
    if (r.nameLength == name.size() && r.nameLength != 0 &&
        std::memcmp(&bytes_[r.offset + kElsRecordHeaderBytes], name.data(), name.size()) == 0) {
      out = r;
      return true;
    }
  }
  return false;
}

void ElsRecordArea::writeHeader(const Record& r) {
  uint8_t* h = &bytes_[r.offset];
  writeU32(h, r.dataLength);
  writeU32(h + 4, r.nameLength);
  writeU32(h + 8, r.slack);
  writeU32(h + 12, 0);
}

// Name and data areas merge into one free body: a 5-byte name with D = 20 and S = 12 gives 16 + 32
// = 48, stored as D = 48, N = 0, S = 0. The extent stays the same, so the records behind it keep
// their offsets. The old name and ciphertext are overwritten with random bytes.
bool ElsRecordArea::freeRecord(Record& r, ElsRandom random) {
  uint64_t area = r.nameArea() + r.dataArea();
  if (area != 0 && !random(bytes_.data() + r.offset + kElsRecordHeaderBytes, area)) return false;
  r.dataLength = static_cast<uint32_t>(area);
  r.nameLength = 0;
  r.slack = 0;
  writeHeader(r);
  return true;
}

bool ElsRecordArea::set(const std::string& name, const uint8_t* data, size_t length, int64_t applicationHash,
                        ElsRandom random) {
  // Both lengths are stored as 32-bit fields; the margin of 16 lets the rounded data length fit as
  // well.
  if (name.empty() || name.size() > UINT32_MAX || length > UINT32_MAX - 16) return false;
  uint64_t nameArea = roundUp16(name.size());
  uint64_t cipherBytes = roundUp16(length);
  ElsBytes saved = bytes_;  // set is all or nothing
  Record r;
  bool have = false;
  // A file written elsewhere may hold the name twice: every record of it
  // too small is freed, so no older copy is found in place of the new one.
  while (find(name, r)) {
    // Rewritten in place: the name already stands in the record, so the block below that lays down
    // a name is skipped.
    if (r.dataArea() >= cipherBytes) {
      have = true;
      break;
    }
    if (!freeRecord(r, random)) {
      bytes_ = std::move(saved);
      return false;
    }
  }
  if (!have) {
    // The smallest free record that holds the name and the data.
    Record best;
    bool found = false;
    // Best fit over the free records. The body must hold the padded name and the padded data
    // together: a 5-byte name with 20 bytes of data needs 16 + 32 = 48. Space beyond that stays
    // with the record as slack.
    for (const Record& f : records()) {
      uint64_t area = f.nameArea() + f.dataArea();
      if (f.nameLength == 0 && area >= nameArea + cipherBytes &&
          (!found || area < best.nameArea() + best.dataArea())) {
        best = f;
        found = true;
      }
    }
    if (found) {
      uint64_t area = best.nameArea() + best.dataArea();
      r = best;
      r.nameLength = static_cast<uint32_t>(name.size());
      r.dataLength = static_cast<uint32_t>(area - nameArea);  // as data area for now
      r.slack = 0;
    } else {
      r.offset = bytes_.size();
      r.nameLength = static_cast<uint32_t>(name.size());
      r.dataLength = static_cast<uint32_t>(cipherBytes);
      r.slack = 0;
      // Growing may move the buffer. r holds an offset and not a pointer, so it stays good, and
      // nameAt is taken only afterwards.
      bytes_.resize(bytes_.size() + kElsRecordHeaderBytes + nameArea + cipherBytes);
    }
    uint8_t* nameAt = &bytes_[r.offset + kElsRecordHeaderBytes];
    // Random bytes fill the whole padded area first and the name goes over them, leaving only the
    // tail random.
    if (!random(nameAt, nameArea)) {
      bytes_ = std::move(saved);
      return false;
    }
    std::memcpy(nameAt, name.data(), name.size());
  }
  // Taken before dataLength changes, since dataArea() is computed from the fields. With a data
  // area of 48 and 20 bytes of data, slack becomes 28 and the sum stays 48.
  uint64_t dataArea = r.dataArea();
  r.dataLength = static_cast<uint32_t>(length);
  r.slack = static_cast<uint32_t>(dataArea - length);
  writeHeader(r);
  // Pointer arithmetic instead of indexing, because an empty item at the end of the area puts this
  // one past the last byte.
  uint8_t* dataAt = bytes_.data() + r.offset + kElsRecordHeaderBytes + r.nameArea();
  ElsBytes plain(cipherBytes);
  if (length) std::memcpy(plain.data(), data, length);
  uint8_t key[16];
  itemKey(name, applicationHash, key);
  bool ok = (cipherBytes == length || random(plain.data() + length, cipherBytes - length)) &&
            aesCbcTransform(true, key, 16, key, plain.data(), cipherBytes, dataAt);
  if (!plain.empty()) std::memset(plain.data(), 0, plain.size());
  if (!ok) {
    bytes_ = std::move(saved);
    return false;
  }
  return true;
}

bool ElsRecordArea::get(const std::string& name, int64_t applicationHash, ElsBytes& out) const {
  Record r;
  if (name.empty() || !find(name, r)) return false;
  uint64_t cipherBytes = roundUp16(r.dataLength);
  if (cipherBytes > r.dataArea()) return false;
  ElsBytes plain(cipherBytes);
  uint8_t key[16];
  itemKey(name, applicationHash, key);
  if (!aesCbcTransform(false, key, 16, key, bytes_.data() + r.offset + kElsRecordHeaderBytes + r.nameArea(), cipherBytes,
                       plain.data()))
    return false;
  // Cuts off the random padding: an item of 20 bytes is decrypted as 32 and loses the last 12. out
  // is replaced only here, so a failed call leaves it as it was.
  plain.resize(r.dataLength);
  out = std::move(plain);
  return true;
}

bool ElsRecordArea::remove(const std::string& name, ElsRandom random) {
  Record r;
  if (name.empty()) return false;
  bool removed = false;
  while (find(name, r)) {  // every copy of the name
    // Reports true if an earlier copy was already freed, so the caller knows that the area has
    // changed.
    if (!freeRecord(r, random)) return removed;
    removed = true;
  }
  return removed;
}

bool encodeElsFile(const ElsRecordArea& area, const uint8_t fileKey[kElsStoreKeyBytes], ElsRandom random,
                   ElsBytes& out) {
  const ElsBytes& plain = area.bytes();
  // Filled with zeros at full size, which leaves bytes 8 to 15 at the zeros the format asks for
  // and keeps the iv pointer below valid. An empty area gives a file of just the 48 header bytes.
  out.assign(kElsHeaderBytes + plain.size(), 0);
  std::memcpy(out.data(), kSignature, 4);
  writeU32(out.data() + 4, kElsVersion);
  uint8_t* iv = out.data() + 16;
  if (!random(iv, 16)) return false;
  // The check block and the records are two separate CBC runs from the same IV, so decoding can
  // test the key without touching the records.
  return aesCbcTransform(true, fileKey, kElsStoreKeyBytes, iv, kElsCheckPlaintext, 16, out.data() + 32) &&
         aesCbcTransform(true, fileKey, kElsStoreKeyBytes, iv, plain.data(), plain.size(), out.data() + kElsHeaderBytes);
}

ElsDecode decodeElsFile(const ElsBytes& file, const uint8_t storeKey[kElsStoreKeyBytes],
                        const uint8_t fileKey[kElsStoreKeyBytes], ElsRecordArea& out) {
  out.clear();
  // After this there are at least 16 bytes, so the signature and version can be read before the
  // full header size is checked.
  if (file.empty() || file.size() % 16 != 0) return ElsDecode::kDamaged;
  ElsBytes plain;
  if (std::memcmp(file.data(), kSignature, 4) == 0) {
    if (readU32(file.data() + 4) != kElsVersion) return ElsDecode::kWrongVersion;
    if (file.size() < kElsHeaderBytes) return ElsDecode::kDamaged;
    const uint8_t* iv = file.data() + 16;
    uint8_t check[16];
    if (!aesCbcTransform(false, fileKey, kElsStoreKeyBytes, iv, file.data() + 32, 16, check))
      return ElsDecode::kDamaged;
    if (std::memcmp(check, kElsCheckPlaintext, 16) != 0) return ElsDecode::kWrongKey;
    plain.resize(file.size() - kElsHeaderBytes);
    if (!aesCbcTransform(false, fileKey, kElsStoreKeyBytes, iv, file.data() + kElsHeaderBytes, plain.size(),
                         plain.data()))
      return ElsDecode::kDamaged;
  } else {
    // The first block is the IV. This format has no check block, so a wrong key can show only as
    // records that adopt() refuses, and it is reported as kDamaged.
    plain.resize(file.size() - 16);
    if (!aesCbcTransform(false, storeKey, kElsStoreKeyBytes, file.data(), file.data() + 16, plain.size(), plain.data()))
      return ElsDecode::kDamaged;
  }
  return out.adopt(std::move(plain)) ? ElsDecode::kOk : ElsDecode::kDamaged;
}

}  // namespace tq
