// The native core of a local shared object and the per-player manager of
// live cores.
//
// The core owns the object's identity and paths, decides when its data are
// written and writes them whole through FileSystem::replaceFile:
// - flush serializes the data and compares the image with the one last read
//   or written; an unchanged object is not rewritten. A flush is durable
//   when it reports 1; any failed step (folder, write, sync, rename, the
//   free-space rule, a value the body cannot encode) gives 0, the object
//   stays dirty, the old file stays as it was and one report line names the
//   path and the error.
// - load is all or nothing: a file that does not check out (header,
//   version, block length, name, body, trailing bytes) is refused, the
//   object starts empty, the report says "shared object file <path> is
//   damaged: <reason>", and before the first write the file is renamed to
//   "<file>.damaged" (a free numbered name when that exists: a copy is
//   never overwritten or deleted). A missing file is the only "no data".
// - a file found only at the legacy (unescaped) location is written to the
//   new one, and the legacy file removed only once that write is durable.
// - close flushes a persistent object and reports a failure; the
//   destructor only releases (it writes nothing).
//
// The values themselves come through SharedObjectBody, which the script
// layer fills (the script-3 SharedObject's data object in encodings 0 and
// 3). Not built here yet: remote objects and their change messages, the
// per-frame service of remote sends.
#pragma once

#include <cstdint>
#include <string>

#include "storage/shared_objects/shared_object_paths.h"

namespace tq {

class FileSystem;
class SharedObjectManager;

// The data of one shared object, as the file's body.
class SharedObjectBody {
 public:
  virtual ~SharedObjectBody() = default;
  // Appends the object encoding word and the entries. Sets *wroteAny when
  // at least one entry was written. False, with the reason, when a value
  // cannot be encoded: nothing of it may be stored.
  virtual bool write(std::string& out, bool* wroteAny, std::string* error) = 0;
  // About how many bytes write will append (0: unknown); the image is
  // reserved for them so that it grows once.
  virtual size_t sizeHint() const { return 0; }
  // Replaces the data with the entries of a whole body (encoding word
  // first). False, with the reason, when the body does not check out: the
  // data are then left empty.
  virtual bool read(const uint8_t* body, size_t size, std::string* error) = 0;
  // Empties the data.
  virtual void reset() = 0;
};

// Where the manager's report lines go (the player's console).
class SharedObjectReporter {
 public:
  virtual ~SharedObjectReporter() = default;
  virtual void report(const std::string& line) = 0;
};

enum SharedObjectFlags : uint16_t {
  kSharedObjectPersistent = 1,
  kSharedObjectRemotePersistence = 2,
  kSharedObjectLocal = 4,
  kSharedObjectSecure = 8,
};

class SharedObjectCore {
 public:
  // The core is linked into the manager, which deletes the cores it still
  // holds when it ends (make them with new); the body stays the caller's.
  SharedObjectCore(SharedObjectManager& manager, const SharedObjectPaths& paths, uint16_t flags,
                   SharedObjectBody* body);
  ~SharedObjectCore();
  SharedObjectCore(const SharedObjectCore&) = delete;
  SharedObjectCore& operator=(const SharedObjectCore&) = delete;

  const SharedObjectPaths& paths() const { return paths_; }
  uint16_t flags() const { return flags_; }
  bool persistent() const { return (flags_ & kSharedObjectPersistent) != 0; }
  bool dirty() const { return dirty_; }
  bool damaged() const { return damagedPending_; }
  uint32_t stamp() const { return stamp_; }

  // Reads the existing (or legacy) file into the body.
  void load();
  // The body read by load did not decode after all (the script side
  // checks its values): handled as a damaged file.
  void refuseLoaded(const std::string& reason);
  // 1 when the file holds the data (written or unchanged), 0 when not.
  int flush(double minimumDiskSpace = 0);
  // The byte length of the file a flush would write; 0 for empty data
  // (and for data that cannot be encoded).
  int64_t size();
  // Empties the data and removes the file.
  int clear();
  // Flushes a persistent object (a failure is reported); later calls do
  // nothing.
  void close();
  // Marks the data changed without comparing images (script-2 tracking).
  void markDirty() { dirty_ = true; }

  // The file image of the data; false when the body cannot encode them.
  bool serialize(std::string& image, bool* empty, std::string* error);

 private:
  friend class SharedObjectManager;
  void refreshDirty();
  bool writeFile(const std::string& image, bool empty);
  bool setAsideDamaged();
  void report(const std::string& line);

  SharedObjectManager& manager_;
  SharedObjectPaths paths_;
  uint16_t flags_;
  SharedObjectBody* body_;
  uint32_t stamp_ = 0;
  bool dirty_ = false;
  bool closed_ = false;
  bool hasComparison_ = false;
  bool encodeFailed_ = false;
  bool damagedPending_ = false;
  std::string damagedFile_;
  std::string loadedFrom_;
  std::string comparison_;
  bool comparisonEmpty_ = false;  // the comparison image has no entries
  SharedObjectCore* next_ = nullptr;
};

class SharedObjectManager {
 public:
  SharedObjectManager(FileSystem& files, SharedObjectReporter* reporter);
  // Releases the cores left without writing (close them first).
  ~SharedObjectManager();

  // The player's own file-system object: loading, roots, folder-wide
  // operations and the writes of objects outside the application.
  FileSystem& files() { return files_; }
  // The player's script file-system object, which writes (and sets aside)
  // the files of application content's objects; the player's own object
  // until one is given.
  void setScriptFiles(FileSystem* files) { scriptFiles_ = files; }
  FileSystem& writeFiles(bool applicationContent) {
    return applicationContent && scriptFiles_ ? *scriptFiles_ : files_;
  }
  // Computed on first use and kept; false when a folder cannot be made.
  bool storageRoots(SharedObjectRoots& out);

  // A live core with the key (ASCII case-insensitive) and the secure flag,
  // local or a remote object's local copy as asked, or null.
  SharedObjectCore* find(const std::string& key, bool secure, bool local = true) const;
  // Flushes every persistent core (the player closing its content). False
  // when any flush failed (each failure is reported).
  bool closeAll();
  // Deletes every core without writing.
  void destroyAll();
  int32_t count() const { return count_; }
  // The bytes the objects of a URL take below the roots (every file at
  // least 1,024; narrowed to int32); "file:///" counts both local
  // sandboxes.
  // Protected folders (when given) are left out.
  int32_t diskUsage(const SharedObjectRoots& roots, const std::string& url,
                    const SharedObjectProtection* protection = nullptr);
  // Deletes the domain folders of a URL's objects (in both roots), marks the
  // live objects kept there dirty (their next flush writes them again) and
  // answers the disk usage left. Protected folders (when given) stay.
  int32_t deleteAll(const SharedObjectRoots& roots, const std::string& url,
                    const SharedObjectProtection* protection = nullptr);

  void report(const std::string& line);

 private:
  friend class SharedObjectCore;
  void link(SharedObjectCore* core);
  void unlink(SharedObjectCore* core);

  FileSystem& files_;
  FileSystem* scriptFiles_ = nullptr;
  SharedObjectReporter* reporter_;
  SharedObjectRoots roots_;
  bool rootsComputed_ = false;
  SharedObjectCore* head_ = nullptr;
  int32_t count_ = 0;
};

}  // namespace tq
