/*
 * Carries out copying, moving, deleting, trashing and listing as jobs of a background worker.
 * PendingFileOperation::start() ties a job to its listener through a small shared link and hands
 * it to the worker, run() does the work and keeps the result in the job, and complete() passes the
 * job to the listener on the main thread. The link has its own mutex and outlives either side, so
 * the job and the object that started it can go away in any order.
 */
#include "storage/files/file_operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include "platform/files/file_errors.h"
#include "platform/files/open_beneath.h"

namespace tq {

namespace {

constexpr int32_t kOperationInvalidCall = 2037;

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
// returned.
std::string lastComponent(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// "Path=" of a .trashinfo: the path percent-encoded but for "/" and the
// unreserved characters.
std::string trashInfoPath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned: a UTF-8 byte such as 0xC3 would be negative as a signed char
  // and give a wrong index into kHex. It becomes "%C3", and a space becomes "%20".
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

// A relative XDG_DATA_HOME is ignored in favour of HOME. The result is empty if neither is an
// absolute path, and moveToTrash() then refuses.
std::string trashFolder() {
  const char* data = getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/Trash";
  const char* home = getenv("HOME");
  if (!home || home[0] != '/') return std::string();
  return std::string(home) + "/.local/share/Trash";
}

FileOperation::FileOperation(FileOperationKind kind, TransferRequest request, bool deleteContents)
    : kind_(kind), request_(std::move(request)), deleteContents_(deleteContents) {}

void FileOperation::run(BackgroundJobContext&) {
  // Cancelling is looked at once, before the work begins. An operation already under way runs to
  // its end.
  if (!cancelled_.load()) perform();
  // The work is done: the clock may move again. Held until the completion
  // ran on the main thread, a run loop that waits for the clock before it
  // delivers messages would wait for ever.
  busy_.release();
}

void FileOperation::perform() {
  FileTransfer transfer;
  switch (kind_) {
    case FileOperationKind::kCopy:
      error_ = transfer.copy(request_);
      break;
    case FileOperationKind::kMove:
      error_ = transfer.move(request_);
      break;
    case FileOperationKind::kDeleteFile:
    case FileOperationKind::kDeleteFolder:
      error_ = deleteItem();
      break;
    case FileOperationKind::kMoveToTrash:
      error_ = moveToTrash();
      break;
    case FileOperationKind::kListing:
      error_ = list();
      break;
  }
}

// Checks run from the path's form to its place and then its kind, and each failure has its own
// error code. With an empty sourceFolder the operation is not confined to a folder.
int32_t FileOperation::deleteItem() {
  const std::string& path = request_.source;
  if (checkPathName(path) || path.empty() || path[0] != '/') return kFileIllegalPath;
  if (!request_.sourceFolder.empty() && !realPathIsWithin(request_.sourceFolder, path)) return kFileAccessDenied;
  struct stat st;
  // lstat looks at a link itself. A link to a folder therefore counts as a file here: deleting it
  // as a file removes the link, and deleting it as a folder is refused.
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? kFileNotFound : errnoToFileError(errno);
  if (kind_ == FileOperationKind::kDeleteFile) {
    if (S_ISDIR(st.st_mode)) return kFileNotAFile;
    return unlink(path.c_str()) == 0 ? 0 : errnoToFileError(errno);
  }
  if (!S_ISDIR(st.st_mode)) return kFileNotADirectory;
  if (!deleteContents_) {
    // rmdir removes only an empty folder, so no separate look inside is needed. POSIX allows
    // either of two codes for a folder that still has entries, and both are mapped to the same
    // error.
    if (rmdir(path.c_str()) == 0) return 0;
    return errno == ENOTEMPTY || errno == EEXIST ? kFileDirectoryNotEmpty : errnoToFileError(errno);
  }
  // Links inside are removed as links; nothing they point to is touched.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return ec ? errnoToFileError(ec.value()) : 0;
}

int32_t FileOperation::moveToTrash() {
  const std::string& path = request_.source;
  if (checkPathName(path) || path.empty() || path[0] != '/') return kFileIllegalPath;
  if (!request_.sourceFolder.empty() && !realPathIsWithin(request_.sourceFolder, path)) return kFileAccessDenied;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? kFileNotFound : errnoToFileError(errno);
  // No trash where one can be made: refused, never deleted instead.
  const std::string trash = trashFolder();
  if (trash.empty()) return kFileCannotDelete;
  std::error_code ec;
  // The trash keeps the items in "files" and a description of each under the same name in "info".
  // Both folders must exist before a name is claimed.
  std::filesystem::create_directories(trash + "/files", ec);
  if (!ec) std::filesystem::create_directories(trash + "/info", ec);
  if (ec) return kFileCannotDelete;
  // A free name: the info file is created exclusively first.
  std::string name = lastComponent(path);
  std::string info;
  int fd = -1;
  // A taken name gets a number: "a.txt", then "a.txt.2", "a.txt.3" and so on up to 9999. The loop
  // ends at the first info file that could be created.
  for (int n = 1; n < 10000 && fd < 0; ++n) {
    std::string candidate = n == 1 ? name : name + "." + std::to_string(n);
    info = trash + "/info/" + candidate + ".trashinfo";
    // O_EXCL makes the check and the claim one step, so two programs trashing items of the same
    // name cannot both get it. Errors other than a taken name end the attempt, since another
    // number would not help.
    fd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return kFileCannotDelete;
    if (fd >= 0) name = candidate;
  }
  if (fd < 0) return kFileCannotDelete;
  char date[32];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // Local time without a zone. The text has 19 characters and fits the buffer.
  strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::string text = "[Trash Info]\nPath=" + trashInfoPath(path) + "\nDeletionDate=" + date + "\n";
  bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  // The item is moved once its description is complete. If writing fails, or the rename does, as
  // it must between two file systems, the info file is removed and the item stays where it was.
  if (!written || ::rename(path.c_str(), (trash + "/files/" + name).c_str()) != 0) {
    unlink(info.c_str());
    return kFileCannotDelete;
  }
  return 0;
}

int32_t FileOperation::list() {
  const std::string& path = request_.source;
  if (checkPathName(path) || path.empty() || path[0] != '/') return kFileIllegalPath;
  if (!request_.sourceFolder.empty() && !realPathIsWithin(request_.sourceFolder, path)) return kFileAccessDenied;
  struct stat st;
  // stat follows links, unlike the lstat used for deleting, so a link to a folder can be listed.
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? kFileNotFound : errnoToFileError(errno);
  if (!S_ISDIR(st.st_mode)) return kFileNotADirectory;
  DIR* dir = opendir(path.c_str());
  if (!dir) return errnoToFileError(errno);
  // Closes the folder on every way out, also if storing a name throws.
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
  while (struct dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    // Skips just "." and ".."; other names with a leading dot are kept. Names stay in the order
    // readdir gives them, which is not sorted.
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    names_.emplace_back(name);
  }
  return 0;
}

void FileOperation::complete(MessageTargetOwner*) {
  // Main thread. A detached operation (cancelled, or its File gone) ends
  // without effect.
  FileOperationListener* listener = nullptr;
  if (link_) {
    std::lock_guard<std::mutex> lock(link_->mutex);
    listener = link_->listener;
    // The link is marked as done before the listener is called, and its mutex is released by then.
    // The listener can therefore ask pending(), get false, and start its next operation from
    // inside the call.
    link_->listener = nullptr;
    link_->live = false;
  }
  busy_.release();
  if (listener && !cancelled_.load()) listener->fileOperationDone(*this);
}

// The job deletes itself here and must not be used afterwards. live is cleared again for a job
// that is released without having completed, which would otherwise stay pending for ever.
void FileOperation::release() {
  if (link_) {
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->live = false;
  }
  delete this;
}

// Takes ownership of the operation in either case: a refused one is deleted here, so the caller
// must not touch it after an error.
int32_t PendingFileOperation::start(BackgroundWorker* worker, FileOperation* operation,
                                    FileOperationListener* listener) {
  if (pending() || !worker) {
    delete operation;
    return kOperationInvalidCall;
  }
  link_ = std::make_shared<FileOperationLink>();
  link_->listener = listener;
  // The link and the busy token are set before the job is queued, because the worker may start it
  // at once on its own thread.
  operation->link_ = link_;
  operation->busy_ = standin::host::BusyToken(standin::host::hostClock());
  worker->enqueue(operation);
  return 0;
}

// The link remains after completion, so its presence alone says nothing; live tells whether the
// job is still outstanding.
bool PendingFileOperation::pending() const {
  if (!link_) return false;
  std::lock_guard<std::mutex> lock(link_->mutex);
  return link_->live;
}

void PendingFileOperation::cancel() {
  if (!link_) return;
  {
    std::lock_guard<std::mutex> lock(link_->mutex);
    // Takes away the listener and does not stop the job. complete() later finds none and reports
    // nothing. Dropping the link afterwards lets a new operation start at once, even while the old
    // one still runs.
    link_->listener = nullptr;
  }
  link_.reset();
}

}  // namespace tq
