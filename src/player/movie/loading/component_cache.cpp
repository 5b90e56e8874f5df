/*
 * Finds content files in an on-disk folder by digest, rewrites a small use record at each hit, and
 * evicts entries when the accounted size passes a limit. The constructor settles the folder, and
 * an empty folder path then makes lookups and size work fall through harmlessly. A lookup only
 * tells where a file is, so its bytes still have to go through readVerified before use. The size
 * text file is shared state: deleting it forces a recount from the directory, which is how purging
 * and stray removal bring the total back in line with the disk.
 */
#include "player/movie/loading/component_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "platform/crypto/digest.h"
#include "platform/crypto/secure_random.h"
#include "platform/files/file_system.h"
#include "platform/text/path_string.h"

namespace tq {

namespace fs = std::filesystem;

namespace {

std::string hexOf(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Returns an empty string when hashing fails, so callers test for 64 characters before they trust
// the result.
std::string sha256Hex(const char* text) {
  uint8_t d[32];
  if (!computeDigest(*findDigestAlgorithm("SHA-256"), text, std::strlen(text), d)) return "";
  return hexOf(d, sizeof d);
}

bool readFile(const std::string& path, std::string& out, size_t limit = SIZE_MAX) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  if (limit == SIZE_MAX) {
    out.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    out.resize(limit);
    in.read(out.data(), std::streamsize(limit));
    // A file shorter than the limit sets the stream's fail and end flags but not bad, so it still
    // counts as read; the string shrinks to the bytes that arrived.
    out.resize(size_t(in.gcount()));
  }
  return !in.bad();
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

// The use record's NUL-terminated texts.
std::vector<std::string> fieldsOf(const std::string& record) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < record.size()) {
    size_t end = record.find('\0', start);
    if (end == std::string::npos) end = record.size();
    fields.push_back(record.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// The signed decimal at the start of `text` (a 32-bit value).
int64_t leadingNumber(const std::string& text) {
  return int64_t(int32_t(std::strtol(text.c_str(), nullptr, 10)));
}

bool endsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

// The folder path is assigned last, so each early return leaves it empty, the state the other
// methods test for.
ComponentCache::ComponentCache(FileSystem* files, const char* folderName, MaximumSize maximum)
    : maximum_(std::move(maximum)) {
  PathString base;
  if (!files || !files->getStorageDirectory(base)) return;
  std::error_code ec;
  fs::path folder = fs::path(base.utf8()) / folderName;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return;
  // The first 8-character subfolder found, else a new one.
  fs::path sub;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    if (e.is_directory(ec) && e.path().filename().string().size() == 8) {
      sub = e.path();
      break;
    }
  }
  if (sub.empty()) {
    static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    uint8_t bytes[8];
    SecureRandomSource* random = createSecureRandomSource();
    const bool drawn = random && random->fill(bytes, sizeof bytes) == SecureRandomSource::kOk;
    if (random) random->release();
    if (!drawn) return;
    std::string name;
    // The alphabet has 32 characters, so the low five bits of a random byte pick one evenly: 37 &
    // 31 is 5, which gives F.
    for (uint8_t b : bytes) name += kAlphabet[b & 31];
    sub = folder / name;
    if (!fs::create_directory(sub, ec) && !fs::is_directory(sub, ec)) return;
  }
  folder_ = sub.string();
}

std::string ComponentCache::stemOf(const uint8_t digest[32]) { return hexOf(digest, 20); }

int64_t ComponentCache::currentSize() {
  std::string text;
  if (!folder_.empty() && readFile(sizeFile(), text, 10)) return leadingNumber(text);
  return recount();
}

int64_t ComponentCache::recount() {
  if (folder_.empty()) return 0;
  int64_t sum = 0;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder_, ec)) {
    if (!endsWith(e.path().filename().string(), ".qvz")) continue;
    const uintmax_t size = e.file_size(ec);
    if (ec) continue;
    // One block rounds the content up and one stands for the use record: 102400 bytes are 25
    // blocks, counted as 27, or 110592 bytes. The charges in evict must add up to the same figure.
    sum += kBlockSize * (int64_t(size) / kBlockSize + 2);
  }
  std::error_code ignored;
  // The old total has to go first, because addToSize would otherwise add the fresh sum on top of
  // it.
  fs::remove(sizeFile(), ignored);
  return addToSize(sum);
}

int64_t ComponentCache::addToSize(int64_t bytes) {
  if (folder_.empty()) return bytes;
  std::string text;
  const int64_t stored = readFile(sizeFile(), text, 20) ? leadingNumber(text) : 0;
  const int64_t total = stored + bytes;
  std::string out = std::to_string(total);
  out += '\0';
  writeFile(sizeFile(), out);
  return total;
}

std::string ComponentCache::lookup(const uint8_t digest[32], const char* requester) {
  if (folder_.empty() || maximumSize() == 0) return "";
  const std::string stem = folder_ + "/" + stemOf(digest);
  const std::string content = stem + ".qvz", use = stem + ".heu";
  std::error_code ec;
  if (!fs::is_regular_file(content, ec)) return "";
  const std::string requesterHash = requester ? sha256Hex(requester) : "";
  std::string shared = "0", storedHash;
  int64_t count = 0;
  std::string record;
  if (readFile(use, record)) {
    std::vector<std::string> fields = fieldsOf(record);
    // Anything but "0" reads as shared, and a missing or empty record starts as unshared with a
    // count of 0.
    if (fields.size() > 0) shared = fields[0] == "0" ? "0" : "1";
    if (fields.size() > 2) count = std::strtoll(fields[2].c_str(), nullptr, 10);
    if (fields.size() > 4) storedHash = fields[4];
  }
  // Sharing needs two known, differing requester hashes. Once set, the flag is carried over from
  // record to record and is not cleared here.
  if (shared == "0" && storedHash.size() == 64 && requesterHash.size() == 64 && storedHash != requesterHash)
    shared = "1";
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::string out;
  for (const std::string& field : {shared, std::to_string(now), std::to_string(count + 1), hexOf(digest, 32)}) {
    out += field;
    out += '\0';
  }
  // Without a requester the record ends after four fields, so the next lookup has no earlier hash
  // to compare with.
  if (requesterHash.size() == 64) {
    out += requesterHash;
    out += '\0';
  }
  writeFile(use, out);
  return content;
}

bool ComponentCache::readVerified(const std::string& path, const uint8_t digest[32], std::string& out) {
  std::string bytes;
  if (!readFile(path, bytes)) return false;
  uint8_t d[32];
  if (!computeDigest(*findDigestAlgorithm("SHA-256"), bytes.data(), bytes.size(), d)) return false;
  // All 32 bytes are compared, whereas the file name carries only the first 20. The output string
  // is left untouched on failure.
  if (std::memcmp(d, digest, 32) != 0) return false;
  out = std::move(bytes);
  return true;
}

// Each stage runs only if the one before left the size above the maximum, so shared entries are
// the last to be sacrificed.
int64_t ComponentCache::trim() {
  const int64_t maximum = maximumSize();
  int64_t size = currentSize();
  if (size <= maximum) return size;
  size = purge(false, size);
  if (size <= maximum) return size;
  size = removeStrays();
  if (size <= maximum) return size;
  return purge(true, size);
}

int64_t ComponentCache::purge(bool forced, int64_t size) {
  if (folder_.empty()) return 0;
  evict(size, forced);
  std::error_code ec;
  // The size is measured again from the directory instead of subtracting what evict reports.
  fs::remove(sizeFile(), ec);
  return currentSize();
}

int64_t ComponentCache::evict(int64_t size, bool forced) {
  struct Entry {
    double lastUse;
    std::string stem;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder_, ec)) {
    const std::string name = e.path().filename().string();
    if (!endsWith(name, "u")) continue;
    std::string record;
    // The flag and time stand at the front of the record, so a short prefix is enough for sorting.
    if (!readFile(e.path().string(), record, 130)) continue;
    std::vector<std::string> fields = fieldsOf(record);
    if (!forced && (fields.empty() || fields[0] != "0")) continue;
    // A record without a time counts as 0 and is therefore among the first to go.
    const double lastUse = fields.size() > 1 ? std::strtod(fields[1].c_str(), nullptr) : 0;
    entries.push_back({lastUse, name.substr(0, name.size() - 4)});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
  // Eviction aims at 60 % of the maximum, leaving room before the next trim. With 30 entries of
  // 110592 bytes and a 2097152 limit, 3317760 - 1258291 leaves 2059469 to free, which takes 19
  // entries.
  const int64_t start = size - int64_t(float(maximumSize()) * 0.6f);
  int64_t target = start;
  for (const Entry& entry : entries) {
    if (target <= 0) break;
    const std::string stem = folder_ + "/" + entry.stem;
    const uintmax_t bytes = fs::file_size(stem + ".qvz", ec);
    if (!ec && fs::remove(stem + ".qvz", ec)) target -= kBlockSize * (int64_t(bytes) / kBlockSize + 1);
    // The record goes even when its content file is already missing, and then only its own block
    // is credited.
    if (fs::remove(stem + ".heu", ec)) target -= kBlockSize;
  }
  return std::clamp<int64_t>(start - target, 0, 0xFFFFFFFFll);
}

int64_t ComponentCache::removeStrays() {
  if (folder_.empty()) return 0;
  std::error_code ec;
  // Paths are collected before deletion so that the directory does not change under the iterator.
  // Entry names have 40 hex digits plus a 4-character extension, 44 in all; the size file fails
  // that test too and is rebuilt by the recount.
  std::vector<fs::path> strays;
  for (const fs::directory_entry& e : fs::directory_iterator(folder_, ec))
    if (e.path().filename().string().size() != 44) strays.push_back(e.path());
  for (const fs::path& p : strays) fs::remove_all(p, ec);
  fs::remove(sizeFile(), ec);
  return currentSize();
}

}  // namespace tq
