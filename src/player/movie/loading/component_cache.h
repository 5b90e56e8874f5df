// The player's cache of signed components: files a URL request names by
// their SHA-256 digest, served from a local copy instead of the network.
// Nothing here stores new entries: content files and their use records are
// only looked up, touched on use, counted and evicted.
//
// Folder: <player caches>/<folder name>/<8 characters>/, the subfolder
// drawn once from "ABCDEFGHJKLMNPQRSTUVWXYZ23456789". An entry's files are
// named by the upper-case hex of the digest's first 20 bytes:
//   <stem>.qvz  the content;
//   <stem>.heu  its use record, NUL-terminated texts: shared flag ("1" once
//               used from requesters with different texts), last use in ms
//               since 1970, use count, the digest's 64 hex digits, the
//               SHA-256 hex of the last requester's text.
// "cacheSize.txt" holds the total in bytes (decimal, then a NUL).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tq {

class FileSystem;

class ComponentCache {
 public:
  // The limit in bytes, asked on each use (0: the cache is off).
  using MaximumSize = std::function<int64_t()>;
  static constexpr int64_t kBlockSize = 4096;
  static constexpr int64_t kDefaultMaximum = 20971520;

  // The folder is made below the file system's player caches folder; a
  // missing base or a failed creation leaves the cache without a folder
  // (every lookup then finds nothing).
  ComponentCache(FileSystem* files, const char* folderName, MaximumSize maximum);

  const std::string& folder() const { return folder_; }
  int64_t maximumSize() const { return maximum_ ? maximum_() : kDefaultMaximum; }
  // The number in "cacheSize.txt", else a recount (which writes it).
  int64_t currentSize();
  // The stored total plus `bytes`, written back; the new total.
  int64_t addToSize(int64_t bytes);
  // The path of the content file cached for `digest` (32 bytes), its use
  // record touched for `requester` (may be null); empty when none.
  std::string lookup(const uint8_t digest[32], const char* requester);
  // Brings the cache within its maximum: unshared entries by age first,
  // then strays, then shared ones too. The size after trimming.
  int64_t trim();
  int64_t purge(bool forced, int64_t size);
  int64_t removeStrays();

  // The entry's file name stem (40 upper-case hex digits).
  static std::string stemOf(const uint8_t digest[32]);
  // The digest's SHA-256 check: the file at `path` read whole into `out`
  // only when its content hashes to `digest` (a damaged or swapped file
  // is never served).
  static bool readVerified(const std::string& path, const uint8_t digest[32], std::string& out);

 private:
  int64_t recount();
  int64_t evict(int64_t size, bool forced);
  std::string sizeFile() const { return folder_ + "/cacheSize.txt"; }

  std::string folder_;
  MaximumSize maximum_;
};

}  // namespace tq
