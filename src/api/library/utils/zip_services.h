// The seam between the ZipArchive class and the archive code below it
// (storage/zip/script_zip_services.h fills it; the program installs it on
// the player's script core; without one every ZipArchive operation raises
// IllegalOperationError 2014).
//
// Nothing here touches script objects: an archive, a folder walk and an
// extraction are plain data, so a background job may use them on its own
// thread while the player's thread keeps running.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tq {

// One entry as the archive's central directory lists it (the name in
// UTF-8), or as a script entry hands it to the writer and the extractor.
struct ScriptZipEntry {
  std::string name;
  bool compress = true;
  uint32_t flags = 0;
  uint16_t dosDate = 0;
  uint16_t dosTime = 0;
};

// A parsed archive: its bytes and its listing, never changed after the
// parse, so both threads may read it.
class ScriptZipArchive {
 public:
  virtual ~ScriptZipArchive() = default;
  virtual size_t entryCount() const = 0;
  virtual const ScriptZipEntry& entry(size_t index) const = 0;
  // The entry's data, stored or inflated, only when it ends exactly at its
  // stated size with its stated CRC-32; false (nothing) otherwise, and for
  // a method other than stored and deflate.
  virtual bool entryData(size_t index, std::vector<uint8_t>* out) const = 0;
};

// What one extraction of an entry came to.
enum class ScriptZipExtracted : uint8_t {
  kCounted,     // a file or folder was made
  kLinkMade,    // a symbolic link was made (not counted)
  kSkipped,     // a refused name or path, no data, or damaged data
  kWriteFailed  // the system refused a write; nothing is left of it
};

// Extraction into one folder, confined to it by real path.
class ScriptZipFolder {
 public:
  virtual ~ScriptZipFolder() = default;
  // The archive's entry `index`, under the name, flags and time of `as`.
  virtual ScriptZipExtracted extract(const ScriptZipArchive& archive, size_t index, const ScriptZipEntry& as) = 0;
  // An entry whose data is held in memory.
  virtual ScriptZipExtracted extractData(const ScriptZipEntry& as, const uint8_t* data, size_t size) = 0;
};

// One item of a folder walk: the name relative to the folder ("/" between
// components, a folder's name ending with "/"), its native path, the entry
// flags (folder, link or file), the modification time in seconds since
// 1970 (-1 unknown) and, for a link not followed, its target.
struct ScriptZipWalkItem {
  std::string name;
  std::string path;
  uint32_t flags = 0;
  int64_t modified = -1;
  std::string linkTarget;
};

class ScriptZipServices {
 public:
  virtual ~ScriptZipServices() = default;
  // Null when the bytes are no archive.
  virtual std::shared_ptr<const ScriptZipArchive> parse(std::vector<uint8_t> bytes) = 0;
  // The archive of the entries, each with its data (`data[i]`); false
  // (nothing written) when the layout cannot hold them (more than 65,535
  // entries, sizes past 32 bits).
  virtual bool write(const std::vector<ScriptZipEntry>& entries, const std::vector<std::vector<uint8_t>>& data,
                     std::vector<uint8_t>* out) = 0;
  // Null when the path is not an existing folder.
  virtual std::unique_ptr<ScriptZipFolder> openFolder(const std::string& path) = 0;
  // The files (and with includeFolders the folders) below the folder, in
  // the order the system lists them, a folder before what it holds. A link
  // is an item of its own unless followLinks; a followed link to a folder
  // already on the way is not walked again. False when the folder cannot
  // be listed.
  virtual bool walk(const std::string& folder, bool recursive, bool includeFolders, bool followLinks,
                    std::vector<ScriptZipWalkItem>* out) = 0;
  // A whole file's bytes; false when it cannot be read.
  virtual bool readFile(const std::string& path, std::vector<uint8_t>* out) = 0;
  // MS-DOS date and time of a local time in seconds since 1970 (0 and 0
  // before 1980).
  virtual void dosTimeOf(int64_t seconds, uint16_t* dosDate, uint16_t* dosTime) = 0;
};

}  // namespace tq
