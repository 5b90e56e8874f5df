/*
 * Implements the script zip services on top of the archive reader, writer and extractor, and adds
 * the folder walk and file read that gather input for an archive. parse turns bytes into an
 * archive object that owns them, and a folder from openFolder extracts that archive's entries or
 * loose data through its one extractor. walk lists names, flags and times, readFile loads a file's
 * content, and write pairs entries with data by index.
 */
#include "storage/zip/script_zip_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "storage/zip/zip_archive.h"
#include "storage/zip/zip_extract.h"

namespace tq::zip {
namespace {

// Owns the archive bytes together with the listing parsed from them. entries_ is built once in
// listing order, so an index means the same entry in both lists. entry() and central() don't check
// the index; entryData() does.
class Archive final : public ScriptZipArchive {
 public:
  Archive(std::vector<uint8_t> bytes, Listing listing) : bytes_(std::move(bytes)), listing_(std::move(listing)) {
    entries_.reserve(listing_.entries.size());
    for (const CentralEntry& e : listing_.entries)
      entries_.push_back(ScriptZipEntry{e.name, e.compress(), e.flags, e.dosDate, e.dosTime});
  }
  size_t entryCount() const override { return entries_.size(); }
  const ScriptZipEntry& entry(size_t index) const override { return entries_[index]; }
  bool entryData(size_t index, std::vector<uint8_t>* out) const override {
    out->clear();
    if (index >= listing_.entries.size()) return false;
    if (readEntryData(bytes_.data(), bytes_.size(), listing_.entries[index], *out) == DataResult::kOk) return true;
    // A failed read may have left part of the data in the buffer, so the caller gets it empty
    // along with false.
    out->clear();
    return false;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const CentralEntry& central(size_t index) const { return listing_.entries[index]; }

 private:
  std::vector<uint8_t> bytes_;
  Listing listing_;
  std::vector<ScriptZipEntry> entries_;
};

ScriptZipExtracted resultOf(ExtractResult r) {
  switch (r) {
    case ExtractResult::kCounted: return ScriptZipExtracted::kCounted;
    case ExtractResult::kLinkMade: return ScriptZipExtracted::kLinkMade;
    case ExtractResult::kWriteFailed: return ScriptZipExtracted::kWriteFailed;
    case ExtractResult::kSkipped: break;
  }
  return ScriptZipExtracted::kSkipped;
}

// The central entry of `base` under the script entry's name, flags and time.
CentralEntry renamed(const CentralEntry& base, const ScriptZipEntry& as) {
  // Starting from a copy keeps the remaining fields those of the archive's own entry, which belong
  // to the bytes handed to the extractor with it.
  CentralEntry e = base;
  e.name = as.name;
  e.flags = as.flags;
  e.dosDate = as.dosDate;
  e.dosTime = as.dosTime;
  return e;
}

class Folder final : public ScriptZipFolder {
 public:
  bool open(const std::string& path) { return extractor_.open(path); }
  ScriptZipExtracted extract(const ScriptZipArchive& archive, size_t index, const ScriptZipEntry& as) override {
    // The cast is unchecked, so the archive must be one made by parse here; another implementation
    // of the interface would be undefined behaviour.
    const auto& a = static_cast<const Archive&>(archive);
    if (index >= a.entryCount()) return ScriptZipExtracted::kSkipped;
    return resultOf(extractor_.extract(a.bytes().data(), a.bytes().size(), renamed(a.central(index), as)));
  }
  // The data goes through a one-entry stored archive, so both kinds of
  // entry meet the same checks on the way to the folder.
  ScriptZipExtracted extractData(const ScriptZipEntry& as, const uint8_t* data, size_t size) override {
    WriteEntry w;
    w.name = as.name;
    w.data = data;
    w.size = size;
    w.compress = false;
    w.flags = as.flags;
    w.dosDate = as.dosDate;
    w.dosTime = as.dosTime;
    std::vector<uint8_t> bytes;
    Listing listing;
    if (!writeArchive({w}, bytes) || !parseArchive(bytes.data(), bytes.size(), listing) ||
        listing.entries.size() != 1)
      return ScriptZipExtracted::kSkipped;
    // The caller's name, flags and time are applied again, so the extractor gets them as given and
    // not as they were read back from the temporary archive.
    return resultOf(extractor_.extract(bytes.data(), bytes.size(), renamed(listing.entries[0], as)));
  }

 private:
  Extractor extractor_;
};

class Walker {
 public:
  Walker(bool recursive, bool includeFolders, bool followLinks, std::vector<ScriptZipWalkItem>* out)
      : recursive_(recursive), includeFolders_(includeFolders), followLinks_(followLinks), out_(out) {}

  // Appends the folder's items depth first, a folder before its content. prefix is empty or ends
  // in '/': below "a/" the file b is listed as "a/b". False means this folder itself couldn't be
  // opened.
  bool walk(const std::string& path, const std::string& prefix) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    struct stat self {};
    // Device and inode identify a folder whatever path or link led to it, which is what the loop
    // check below compares.
    if (fstat(dirfd(dir), &self) == 0) onTheWay_.insert({self.st_dev, self.st_ino});
    std::vector<std::string> names;
    while (dirent* d = readdir(dir)) {
      std::string n = d->d_name;
      if (n != "." && n != "..") names.push_back(std::move(n));
    }
    // Closed before any descent, so a deep tree doesn't hold one descriptor per level.
    closedir(dir);
    // readdir promises no order; sorting by bytes makes the list repeatable for the same tree.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      const std::string child = path + "/" + n;
      struct stat st {};
      if (lstat(child.c_str(), &st) != 0) continue;
      bool link = S_ISLNK(st.st_mode);
      if (link && followLinks_) {
        if (stat(child.c_str(), &st) != 0) continue;  // a dangling link has nothing to follow
        // st now describes the target, so the item is listed as the file or folder the link leads
        // to, under the link's own name.
        link = false;
      }
      ScriptZipWalkItem item;
      item.path = child;
      item.modified = int64_t(st.st_mtime);
      if (link) {
        char target[4097];
        ssize_t got = readlink(child.c_str(), target, 4096);
        if (got < 0) continue;
        item.name = prefix + n;
        item.flags = kLinkFlags;
        // readlink writes no terminator, so the length must come from its result.
        item.linkTarget.assign(target, size_t(got));
        out_->push_back(std::move(item));
      } else if (S_ISDIR(st.st_mode)) {
        item.name = prefix + n + "/";
        item.flags = kFolderFlags;
        if (includeFolders_) out_->push_back(item);
        // A followed link back to a folder on the way would never end.
        if (recursive_ && !onTheWay_.count({st.st_dev, st.st_ino})) {
          // The result is ignored: a subfolder that can't be opened adds no content, and the walk
          // goes on with its siblings.
          walk(child, prefix + n + "/");
          // Only folders between the root and the current one stay in the set, so a folder reached
          // through two sibling links is listed under both.
          onTheWay_.erase({st.st_dev, st.st_ino});
        }
      } else if (S_ISREG(st.st_mode)) {
        // Sockets, pipes and devices match no branch and are left out of the list.
        item.name = prefix + n;
        item.flags = kFileFlags;
        out_->push_back(std::move(item));
      }
    }
    return true;
  }

 private:
  bool recursive_, includeFolders_, followLinks_;
  std::vector<ScriptZipWalkItem>* out_;
  std::set<std::pair<dev_t, ino_t>> onTheWay_;
};

}  // namespace

std::shared_ptr<const ScriptZipArchive> ScriptZipServicesImpl::parse(std::vector<uint8_t> bytes) {
  Listing listing;
  if (bytes.empty() || !parseArchive(bytes.data(), bytes.size(), listing)) return nullptr;
  return std::make_shared<Archive>(std::move(bytes), std::move(listing));
}

bool ScriptZipServicesImpl::write(const std::vector<ScriptZipEntry>& entries,
                                  const std::vector<std::vector<uint8_t>>& data, std::vector<uint8_t>* out) {
  // The two lists are parallel, so a differing count is refused before data is indexed by an
  // entry's position.
  if (data.size() != entries.size()) return false;
  std::vector<WriteEntry> w(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    w[i].name = entries[i].name;
    // Only the pointer is stored, so data must stay unchanged until writeArchive returns.
    w[i].data = data[i].data();
    w[i].size = data[i].size();
    w[i].compress = entries[i].compress;
    w[i].flags = entries[i].flags;
    w[i].dosDate = entries[i].dosDate;
    w[i].dosTime = entries[i].dosTime;
  }
  return writeArchive(w, *out);
}

std::unique_ptr<ScriptZipFolder> ScriptZipServicesImpl::openFolder(const std::string& path) {
  auto folder = std::make_unique<Folder>();
  if (!folder->open(path)) return nullptr;
  return folder;
}

bool ScriptZipServicesImpl::walk(const std::string& folder, bool recursive, bool includeFolders, bool followLinks,
                                 std::vector<ScriptZipWalkItem>* out) {
  // Trailing slashes go so that child paths get a single separator: "/a/b//" becomes "/a/b". A
  // lone "/" is kept, since an empty path would open nothing.
  std::string root = folder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  Walker walker(recursive, includeFolders, followLinks, out);
  return walker.walk(root, "");
}

// Read through one descriptor, never past what was there when it opened,
// so a file that grows meanwhile cannot grow the buffer.
bool ScriptZipServicesImpl::readFile(const std::string& path, std::vector<uint8_t>* out) {
  out->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // An entry holds at most 4 GiB - 1.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > 0xFFFFFFFFull) {
    ::close(fd);
    return false;
  }
  out->resize(size_t(st.st_size));
  size_t got = 0;
  while (got < out->size()) {
    ssize_t n = ::read(fd, out->data() + got, out->size() - got);
    // A signal interrupted the read before any byte arrived; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  out->resize(got);  // a file cut meanwhile gives what was there
  return true;
}

void ScriptZipServicesImpl::dosTimeOf(int64_t seconds, uint16_t* dosDate, uint16_t* dosTime) {
  dosFromTime(seconds, dosDate, dosTime);
}

ScriptZipServices& scriptZipServices() {
  static ScriptZipServicesImpl services;  // holds no state
  return services;
}

}  // namespace tq::zip
