// Copying and moving files and folders for the script File API, safely:
//
// - A destination that is the source, lies inside it, or contains it is
//   refused (3014) by fully resolved paths before anything is written, so
//   copying /a into /a/b cannot recurse without end.
// - Overwriting never deletes the destination first: the copy is made
//   beside it under a new name and renamed over it; a folder in the way is
//   set aside and removed only after the new one is in place. A failed copy
//   leaves the destination as it was and no partial copy behind.
// - Paths confined to a folder (application storage) must resolve inside
//   it; the tree is read through descriptors without following links
//   (links are copied as links), so nothing outside is read or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tq {

inline constexpr int32_t kFileCopyIntoItself = 3014;

struct TransferRequest {
  std::string source;
  std::string destination;
  bool overwrite = false;
  // When not empty, the folder the path must stay inside by real path.
  std::string sourceFolder;
  std::string destinationFolder;
};

class FileTransfer {
 public:
  virtual ~FileTransfer() = default;
  // 0 or a file error (3000 bad name, 3001 outside its folder or denied,
  // 3003 missing source, 3012 destination exists without overwrite, 3014
  // into itself, others by the failing system call).
  int32_t copy(const TransferRequest& request);
  int32_t move(const TransferRequest& request);

  // Writes all the bytes; 0 or an errno. Virtual so that tests can fail it.
  virtual int writeAll(int fd, const void* data, size_t count);

 private:
  int32_t check(const TransferRequest& request, bool* destinationExists);
  int32_t copyInto(const std::string& source, const std::string& target);
  int32_t copyFd(int sourceFd, int targetDirFd, const char* name, int depth);
  int32_t replace(const std::string& made, const std::string& destination, bool destinationExists);
};

}  // namespace tq
