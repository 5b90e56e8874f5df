/*
 * Maps runtime URLs to files in two configured folders and opens them without leaving those
 * folders. folderFor splits a URL into its folder and the decoded path inside; toNativePath joins
 * the two as text, while openLocalFile hands them separately to openInsideFolder, so that
 * containment is enforced during the open itself. URLs the mapper does not place go to the file
 * system by their native path.
 */
#include "netbase/loader/folder_mapper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <strings.h>
#include <vector>

#include "platform/files/file_errors.h"
#include "platform/files/file_system.h"
#include "platform/files/open_beneath.h"
#include "platform/files/platform_file.h"
#include "platform/text/cstring_helpers.h"
#include "platform/text/path_string.h"

namespace tq {
namespace {

// One decoding of percent escapes; false for an escaped NUL (it would end
// the path early and name another file).
bool percentDecoded(const char* text, std::string& out) {
  out.clear();
  for (const char* p = text; *p; ++p) {
    int hi, lo;
    // The tests run left to right, so p[2] is not read unless p[1] is a hex digit, and a text
    // ending in a percent sign is not overrun. A malformed escape is kept as it stands. Decoding
    // is done once: %252e gives %2e, not a dot.
    if (*p == '%' && (hi = hexDigitValue(uint8_t(p[1]))) >= 0 && (lo = hexDigitValue(uint8_t(p[2]))) >= 0) {
      if (hi == 0 && lo == 0) return false;
      out.push_back(char(hi * 16 + lo));
      p += 2;
    } else {
      out.push_back(*p);
    }
  }
  return true;
}

const char* skipBlanks(const char* url) {
  while (*url == ' ' || *url == '\t' || *url == '\r' || *url == '\n') ++url;
  return url;
}

}  // namespace

FolderOpen openInsideFolder(const std::string& folder, const std::string& inside, int* fd) {
  *fd = -1;
  if (folder.empty()) return FolderOpen::kMissing;
  // The one containment open the file classes use too: the kernel keeps
  // every step of the resolution beneath the folder.
  const int32_t error = openBeneath(folder, inside, O_RDONLY, 0, fd);
  if (error == 0) return FolderOpen::kOpened;
  *fd = -1;
  // A denied open is reported as leaving the folder; all other errors count as missing.
  return error == kFileAccessDenied ? FolderOpen::kOutside : FolderOpen::kMissing;
}

FolderUrlMapper::FolderUrlMapper(std::string appFolder, std::string storageFolder)
    : app_(std::move(appFolder)), storage_(std::move(storageFolder)) {}

bool FolderUrlMapper::folderFor(const char* url, std::string& folder, std::string& inside) {
  if (!url) return false;
  url = skipBlanks(url);
  const char* rest = nullptr;
  if (strncasecmp(url, "app:/", 5) == 0) {
    folder = app_;
    rest = url + 5;
  } else if (strncasecmp(url, "app-storage:/", 13) == 0) {
    folder = storage_;
    rest = url + 13;
  } else {
    return false;
  }
  // The outputs may be partly filled when this returns false, so callers must use them only on
  // true.
  return !folder.empty() && percentDecoded(rest, inside);
}

bool FolderUrlMapper::toNativePath(const char* url, GlintString& path) {
  std::string folder, inside;
  if (!folderFor(url, folder, inside)) return false;
  // Joined as text, with no check for .. segments; localPathFor makes that check on the path it
  // gets.
  std::string native = folder + "/" + inside;
  path.assign(native.c_str(), int32_t(native.size()));
  return true;
}

PlatformFile* openLocalFile(FileSystem* files, RuntimeUrlMapper* mapper, const char* url, const std::string& path,
                            bool* outside) {
  *outside = false;
  std::string folder, inside;
  if (mapper && url && mapper->folderFor(skipBlanks(url), folder, inside)) {
    int fd = -1;
    FolderOpen result = openInsideFolder(folder, inside, &fd);
    if (result == FolderOpen::kOutside) *outside = true;
    if (result != FolderOpen::kOpened) return nullptr;
    struct stat st;
    // Asks the open descriptor, not the path, so the answer is about the very file that will be
    // read. Until a PlatformFile takes the descriptor, it has to be closed here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      close(fd);
      return nullptr;
    }
    // The path only accompanies the descriptor; the file is not opened again by name. The caller
    // owns the result.
    return new PlatformFile(files, fd, PathString(path.c_str()));
  }
  PathString native(path.c_str());
  if (!files || files->isDirectory(native)) return nullptr;
  return files->openFile(native, kOpenRead);
}

}  // namespace tq
