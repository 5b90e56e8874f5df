/*
 * Keeps one object's data in step with its file. Loading parses the file, hands its body to the
 * SharedObjectBody and encodes that again as a comparison image; a flush encodes the current data
 * and writes when the image differs or the object is already dirty. A file refused as damaged is
 * remembered and renamed just before the next write. The manager holds its cores in a linked list
 * that runs through the cores themselves, and finds, flushes and deletes them by walking it.
 */
#include "storage/shared_objects/shared_object_core.h"

#include "platform/files/file_errors.h"
#include "platform/files/file_system.h"
#include "platform/text/path_string.h"
#include "storage/shared_objects/sol_file.h"

namespace tq {

namespace {

PathString pathText(const std::string& s) {
  PathString p;
  p.setUtf8(s.c_str());
  return p;
}

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Bytes outside A to Z must be equal, so accented letters in UTF-8 match only in the same case.
bool sameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  return true;
}

}  // namespace

SharedObjectCore::SharedObjectCore(SharedObjectManager& manager, const SharedObjectPaths& paths,
                                   uint16_t flags, SharedObjectBody* body)
    : manager_(manager), paths_(paths), flags_(flags), body_(body) {
  manager_.link(this);
}

SharedObjectCore::~SharedObjectCore() { manager_.unlink(this); }

void SharedObjectCore::report(const std::string& line) { manager_.report(line); }

void SharedObjectCore::load() {
  FileSystem& fs = manager_.files();
  bool legacy = paths_.existingFile.empty();
  const std::string source = legacy ? paths_.legacyFile : paths_.existingFile;
  if (source.empty()) return;
  PathString p = pathText(source);
  std::string bytes;
  if (!fs.readWholeFile(p, bytes)) {
    // Missing is "no data"; anything else that stands at the name (a
    // link, an unreadable file) cannot be read and is kept. A folder there
    // is never looked at as the file: no data, and a flush cannot replace it.
    if (fs.getLastError() != kFileNotFound && !legacy) {
      report("shared object file " + source + " cannot be read");
    }
    return;
  }
  SolFileView view;
  std::string reason;
  bool ok = parseSolFile(bytes, view, reason);
  if (ok && !sameNoCase(view.name, paths_.storedName)) {
    ok = false;
    reason = "the file holds another object (" + view.name + ")";
  }
  if (ok && !paths_.fullName.empty() && !sameNoCase(view.fullName, paths_.fullName)) {
    ok = false;
    reason = "the full name does not match";
  }
  if (ok) {
    std::string bodyError;
    ok = body_->read(reinterpret_cast<const uint8_t*>(bytes.data()) + view.bodyOffset,
                     view.bodySize, &bodyError);
    if (!ok) reason = bodyError.empty() ? "bad body" : bodyError;
  }
  if (!ok) {
    body_->reset();
    if (legacy) return;  // an old file elsewhere is left to itself
    report("shared object file " + source + " is damaged: " + reason);
    damagedPending_ = true;
    damagedFile_ = source;
    return;
  }
  // The file's stamp goes into later images; with another one, unchanged data would look changed.
  stamp_ = view.stamp;
  loadedFrom_ = source;
  if (legacy) {
    // Moved to the new place; the old file goes only once that is durable.
    dirty_ = true;
    hasComparison_ = false;
    // A failed flush leaves the old file in place, and dirty_ makes the next flush try again.
    if (flush() == 1) {
      PathString old = pathText(source);
      fs.deleteFile(old);
    }
    return;
  }
  std::string image;
  bool empty = false;
  // Encoded from the body, not copied from the bytes read: a file whose stored name differs in
  // case would otherwise be rewritten with unchanged data.
  if (serialize(image, &empty, nullptr)) {
    comparison_ = std::move(image);
    hasComparison_ = true;
  }
}

void SharedObjectCore::refuseLoaded(const std::string& reason) {
  body_->reset();
  // Without a comparison the next flush counts the emptied data as changed, and so reaches the
  // step that sets the file aside.
  hasComparison_ = false;
  if (loadedFrom_.empty() || damagedPending_) return;
  report("shared object file " + loadedFrom_ + " is damaged: " + reason);
  if (loadedFrom_ == paths_.existingFile) {
    damagedPending_ = true;
    damagedFile_ = loadedFrom_;
  }
}

// empty must not be null and is set on success only; error may be null. The size hint allows for a
// full name too: one of 20 bytes adds 8 + 20 = 28.
bool SharedObjectCore::serialize(std::string& image, bool* empty, std::string* error) {
  // The body appends itself to the image: no copy of it is made.
  image.clear();
  const size_t start = beginSolFile(image, paths_.storedName, stamp_,
                                    body_->sizeHint() + (paths_.fullName.empty() ? 0 : 8 + paths_.fullName.size()));
  bool wroteAny = false;
  std::string why;
  if (!body_->write(image, &wroteAny, &why)) {
    image.clear();
    if (error) *error = why;
    return false;
  }
  *empty = !wroteAny;
  finishSolFile(image, start, paths_.fullName);
  return true;
}

// Turns dirty_ on but not off. After a failed write comparison_ already equals the data, so dirty_
// alone makes the next flush write again. An encoding failure leaves both as they were.
void SharedObjectCore::refreshDirty() {
  std::string image;
  bool empty = false;
  std::string error;
  if (!serialize(image, &empty, &error)) {
    encodeFailed_ = true;
    report("shared object " + paths_.storedName + " cannot be encoded: " + error);
    return;
  }
  encodeFailed_ = false;
  comparisonEmpty_ = empty;
  if (!hasComparison_ || image != comparison_) {
    comparison_ = std::move(image);
    hasComparison_ = true;
    dirty_ = true;
  }
}

int SharedObjectCore::flush(double minimumDiskSpace) {
  (void)minimumDiskSpace;  // there is no storage limit
  if (!persistent()) return 0;
  refreshDirty();
  if (encodeFailed_) return 0;
  if (!dirty_) return 1;
  if (paths_.filePath.empty()) return 0;
  // refreshDirty left the current image in comparison_: no second encoding.
  if (!writeFile(comparison_, comparisonEmpty_)) return 0;
  dirty_ = false;
  return 1;
}

bool SharedObjectCore::setAsideDamaged() {
  if (!damagedPending_) return true;
  FileSystem& fs = manager_.writeFiles(paths_.applicationContent);
  PathString from = pathText(damagedFile_);
  // With x.damaged and x.damaged.1 taken, n = 2 gives x.damaged.2; after n = 999 the search gives
  // up. A symbolic link at the name counts as taken.
  for (int n = 0; n < 1000; ++n) {
    std::string to = damagedFile_ + ".damaged";
    if (n > 0) to += "." + std::to_string(n);
    PathString target = pathText(to);
    if (fs.exists(target) || fs.isSymbolicLink(target)) continue;
    // The new name is the first argument. damagedPending_ is cleared only after success, so a
    // failure stops this write and the next flush tries again.
    if (!fs.rename(target, from)) {
      report("shared object file " + damagedFile_ + " cannot be set aside as " + to);
      return false;
    }
    damagedPending_ = false;
    return true;
  }
  report("shared object file " + damagedFile_ + " cannot be set aside: no free name");
  return false;
}

bool SharedObjectCore::writeFile(const std::string& image, bool empty) {
  FileSystem& fs = manager_.writeFiles(paths_.applicationContent);
  // Must come first: the delete or replace below could destroy the damaged file.
  if (!setAsideDamaged()) return false;
  PathString target = pathText(paths_.filePath);
  if (empty) {
    // No entries: the object has no file.
    bool ok = true;
    // The second path is tried even if the first cannot be removed. A missing file, or a folder at
    // the name, is no failure.
    for (const std::string* p : {&paths_.filePath, &paths_.filePath0}) {
      if (p->empty()) continue;
      PathString f = pathText(*p);
      if (fs.exists(f) && !fs.isDirectory(f) && !fs.deleteFile(f)) {
        report("shared object file " + *p + " cannot be removed");
        ok = false;
      }
    }
    if (ok) paths_.existingFile.clear();
    return ok;
  }
  std::string failure;
  if (!fs.replaceFile(target, image.data(), image.size(), &failure)) {
    report("shared object file " + paths_.filePath + " was not written: " + failure);
    return false;
  }
  paths_.existingFile = paths_.filePath;
  return true;
}

int64_t SharedObjectCore::size() {
  std::string image;
  bool empty = false;
  // Works on an image of its own, so comparison_ and dirty_ stay as they were and the next flush
  // still sees a change.
  if (!serialize(image, &empty, nullptr) || empty) return 0;
  return int64_t(image.size());
}

int SharedObjectCore::clear() {
  body_->reset();
  dirty_ = true;
  return flush();
}

void SharedObjectCore::close() {
  if (closed_) return;
  // Set before the flush, so a second close does not repeat a failed one. The manager's closeAll
  // does not look at this flag.
  closed_ = true;
  if (persistent()) flush();
}

SharedObjectManager::SharedObjectManager(FileSystem& files, SharedObjectReporter* reporter)
    : files_(files), reporter_(reporter) {}

SharedObjectManager::~SharedObjectManager() { destroyAll(); }

bool SharedObjectManager::storageRoots(SharedObjectRoots& out) {
  if (!rootsComputed_) {
    // A failure is not kept: the next call computes again.
    rootsComputed_ = computeSharedObjectRoots(files_, roots_);
  }
  out = roots_;
  return rootsComputed_;
}

void SharedObjectManager::link(SharedObjectCore* core) {
  core->next_ = head_;
  head_ = core;
  ++count_;
}

void SharedObjectManager::unlink(SharedObjectCore* core) {
  // The loop holds the address of the link itself, so removing the head needs no special case.
  for (SharedObjectCore** at = &head_; *at; at = &(*at)->next_) {
    if (*at == core) {
      *at = core->next_;
      core->next_ = nullptr;
      return;
    }
  }
}

SharedObjectCore* SharedObjectManager::find(const std::string& key, bool secure, bool local) const {
  for (SharedObjectCore* c = head_; c; c = c->next_) {
    if (((c->flags_ & kSharedObjectLocal) != 0) != local) continue;
    if (((c->flags_ & kSharedObjectSecure) != 0) != secure) continue;
    if (sameNoCase(c->paths_.key, key)) return c;
  }
  return nullptr;
}

bool SharedObjectManager::closeAll() {
  bool ok = true;
  for (SharedObjectCore* c = head_; c; c = c->next_) {
    // Goes on after a failure so that the remaining cores still get their flush.
    if (c->persistent() && c->flush() != 1) ok = false;
  }
  return ok;
}

// Deleting a core runs its destructor, which unlinks it and moves head_ on; the loop depends on
// that to end.
void SharedObjectManager::destroyAll() {
  while (head_) delete head_;
}

void SharedObjectManager::report(const std::string& line) {
  if (reporter_) reporter_->report(line);
}

}  // namespace tq
