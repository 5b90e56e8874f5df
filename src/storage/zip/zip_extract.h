// Extracting archive entries into a folder, confined to it by real path.
//
// Entry names are outside input. A name that begins with "/", has a ".."
// component, an empty name or one holding a NUL is refused before the
// system sees it. Every folder on the way is opened from the folder's
// descriptor one component at a time without following links, so neither a
// link in the archive nor one already on disk can lead a write outside. A
// link entry is created only when its target, taken from where the link
// sits, stays inside the folder; it does not count.
//
// A file is written beside its target under a temporary name and renamed
// over it once it is whole: a failed write (a full disk, a broken entry)
// leaves no partial file and the old file, if any, as it was. Files are not
// written when 100 MiB or less are free.
#pragma once

#include <cstdint>
#include <string>

#include "storage/zip/zip_archive.h"

namespace tq::zip {

enum class ExtractResult {
  kCounted,     // a file or folder was made
  kLinkMade,    // a symbolic link was made (not counted)
  kSkipped,     // a refused name or path, no data, or data that is damaged
  kWriteFailed  // the system refused a write; nothing is left of it
};

class Extractor {
 public:
  // Opens the folder; false when it is not an existing folder.
  bool open(const std::string& folder);
  ~Extractor();

  // Extracts one entry of the archive's bytes.
  ExtractResult extract(const uint8_t* archive, size_t size, const CentralEntry& entry);

  // Writes all of the bytes to the descriptor; 0 or an errno. Virtual so
  // that tests can fail it.
  virtual int writeAll(int fd, const uint8_t* data, size_t count);
  // Bytes free to the user on the file system of the descriptor (-1 when
  // unknown). Files are written only with more than 100 MiB free, as the
  // player's other file writes are. Virtual so that tests can fill the disk.
  virtual double freeBytes(int fd);

 private:
  int openParent(const std::string& name, std::string* leaf, bool create);
  int folderFd_ = -1;
  uint64_t serial_ = 0;
};

// Whether an entry name may be extracted at all (no leading "/", no ".."
// component, no NUL, not empty).
bool entryNameIsSafe(const std::string& name);

}  // namespace tq::zip
