// The script file services over the file engine: each call turns the
// File's path, flags and redline into this folder's checks and operations,
// and their error numbers into the class the script error is raised as.
#include "storage/files/script_file_services.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/files/file_errors.h"
#include "platform/files/open_beneath.h"
#include "platform/files/platform_file.h"
#include "platform/files/platform_file_system.h"
#include "platform/text/path_string.h"
#include "platform/threads/background_worker.h"
#include "standin/host/host_clock.h"
#include "storage/files/async_file_stream.h"
#include "storage/files/file_operations.h"
#include "storage/files/file_transfer.h"
#include "storage/files/sync_file_stream.h"

namespace tq {

namespace {

// The engine's functions take a FileInfo, the script side a ScriptFile. This and scriptFileOf must
// carry the same four fields: without the flags or the redline a File would come back from the
// engine with other protection.
FileInfo infoOf(const ScriptFile& file) {
  FileInfo info;
  info.hasPath = file.hasPath;
  info.path = file.path;
  info.flags = file.flags;
  info.redline = file.redline;
  return info;
}

ScriptFile scriptFileOf(const FileInfo& info) {
  ScriptFile file;
  file.hasPath = info.hasPath;
  file.path = info.path;
  file.flags = info.flags;
  file.redline = info.redline;
  return file;
}

// Zero becomes success, so an engine's error number can be passed straight through without a test
// at the call.
ScriptFileResult ioError(int32_t number) {
  return number ? ScriptFileResult::of(ScriptFileErrorKind::kIO, number) : ScriptFileResult::ok();
}

ScriptFileResult noPath() { return ScriptFileResult::of(ScriptFileErrorKind::kIllegalOperation, kFilePathInvalidCall); }

// "file:", "app:", "app-storage:" and "content:" in any case: a URL, not a
// path.
bool looksLikeFileUrl(const std::string& text) {
  // Text before the first colon is a scheme only if it is one of these four. "a:b" therefore stays
  // a path, and resolvePath joins it to its base.
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = text.substr(0, colon);
  // Taken as unsigned char because tolower is undefined for negative values, which bytes above 127
  // may be.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return scheme == "file" || scheme == "app" || scheme == "app-storage" || scheme == "content";
}

// Only the last name counts: "/a/.b" is hidden, "/.a/b" is not, and a path ending in a slash has
// no name to judge.
bool isHiddenName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return !name.empty() && name[0] == '.';
}

}  // namespace

// One stream of FileStream.open: its own file-system object (the stream
// may outlive the program's), the flush it posts run by the services'
// loop while both live.
class PlayerFileServices::Stream final : public ScriptFileStream, public FileStreamOwner {
 public:
  // stream_ is given the address of files_, so files_ must stay declared before it: members are
  // made in that order and destroyed in the reverse, which lets the stream go first.
  Stream(std::shared_ptr<std::vector<SyncFileStream*>> posted, ScriptFileStreamOwner* owner)
      : posted_(std::move(posted)), owner_(owner), stream_(&files_, this) {}
  ~Stream() override {
    // The list holds bare pointers, so the stream leaves it before it goes away.
    unpost();
    stream_.close();
  }
  int32_t open(const std::string& path, uint32_t flags, const std::string& folder) {
    return stream_.open(path, flags, folder);
  }
  bool readable() const override { return stream_.isOpen() && (stream_.openFlags() & kOpenRead); }
  bool writable() const override { return stream_.isOpen() && (stream_.openFlags() & kOpenWrite); }
  uint32_t bytesAvailable() override { return stream_.bytesAvailable(); }
  int32_t read(void* buffer, size_t count) override { return stream_.readBytes(buffer, count); }
  int32_t write(const void* buffer, size_t count) override { return stream_.writeBytes(buffer, count); }
  uint64_t position() override { return stream_.position(); }
  int32_t setPosition(uint64_t position) override { return stream_.setPosition(position); }
  int32_t truncate() override { return stream_.truncate(); }
  int32_t close() override {
    unpost();
    return stream_.close();
  }

  void postFlush(SyncFileStream* stream) override {
    // A stream is listed once however often it posts before the loop runs, so it gets one flush
    // for them.
    if (std::find(posted_->begin(), posted_->end(), stream) == posted_->end()) posted_->push_back(stream);
  }
  void flushFailed(SyncFileStream*, int32_t error) override {
    if (owner_) owner_->streamFlushFailed(error);
  }

 private:
  void unpost() { posted_->erase(std::remove(posted_->begin(), posted_->end(), &stream_), posted_->end()); }

  // Shared with the services, so a stream that outlives them can still take itself off the list.
  std::shared_ptr<std::vector<SyncFileStream*>> posted_;
  ScriptFileStreamOwner* owner_;
  PlatformFileSystem files_;
  SyncFileStream stream_;
};

// The worker of the asynchronous operations. It holds the virtual clock
// from a job's start until that job's completion is posted (the wait after
// the last one), so a virtual-clock run delivers the end in the same frame
// every time; it tells the services when it ends.
class PlayerFileServices::Worker final : public BackgroundWorker {
 public:
  Worker(MessageTargetOwner* owner, PlayerFileServices* services) : BackgroundWorker(owner), services_(services) {}

  // Before a job is queued (main thread, outside the worker's lock).
  void holdClock() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the job is queued, so the worker cannot find all jobs done while this one is
    // about to join. One token covers all jobs in flight and is taken only when none is held.
    ++queued_;
    if (!busy_.held()) busy_ = standin::host::BusyToken(standin::host::hostClock());
  }
  void shutdown() override {
    // The services drop their pointer first, so a later request makes a new worker and does not
    // use the one being shut down.
    if (services_) services_->worker_ = nullptr;
    services_ = nullptr;
    {
      // Jobs that did not run would leave the counts unequal, so the clock is let go here without
      // comparing them. The lock ends before the base class shuts down, because jobRan and
      // beforeWait take it too.
      std::lock_guard<std::mutex> lock(mutex_);
      busy_.release();
    }
    BackgroundWorker::shutdown();
  }
  // Called when the services go first or the worker did not start; shutdown then leaves their
  // pointer alone.
  void forgetServices() { services_ = nullptr; }
  // A job counted by holdClock that was never queued.
  void giveBack() { jobRan(); }

 protected:
  void jobRan() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++ran_;
  }
  // Every queued job has run and posted its completion: the clock may move.
  void beforeWait() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // With two jobs queued and one run the clock stays held; at two and two it is let go.
    // Comparing the counts, and not just releasing after a job, covers a job queued while another
    // was running.
    if (ran_ == queued_) busy_.release();
  }

 private:
  PlayerFileServices* services_;
  // Guards the two counts and the token, which the main thread and the worker both change.
  std::mutex mutex_;
  uint64_t queued_ = 0;
  uint64_t ran_ = 0;
  standin::host::BusyToken busy_;
};

// A pending operation of one File: the engine's link, the listener told
// with the result.
class PlayerFileServices::Operation final : public ScriptFileOperation, public FileOperationListener {
 public:
  explicit Operation(ScriptFileOperationListener* listener) : listener_(listener) {}
  bool pending() const override { return pending_.pending(); }
  void cancel() override { pending_.cancel(); }
  // Turns the engine's end into the listener's call. The names are copied because the engine's
  // operation is passed as constant and they have to be sorted.
  void fileOperationDone(const FileOperation& operation) override {
    if (!listener_) return;
    // Listed in name order, as the synchronous listing.
    std::vector<std::string> names = operation.names();
    std::sort(names.begin(), names.end());
    listener_->fileOperationFinished(operation.error(), names);
  }
  PendingFileOperation pending_;

 private:
  ScriptFileOperationListener* listener_;
};

// The asynchronous streams' posts (any thread) and the streams still
// running, which the services' end waits for.
struct PlayerFileServices::AsyncQueue {
  // Guards both lists. It must not be held while a stream is serviced or waited for, since
  // postService takes it as well.
  std::mutex mutex;
  // Shared pointers keep a posted stream alive until the loop has serviced it, even if its script
  // object is gone by then.
  std::vector<std::shared_ptr<AsyncFileStream>> posted;
  // Weak pointers, so being listed does not keep a finished stream alive; runPostedWork drops the
  // expired ones.
  std::vector<std::weak_ptr<AsyncFileStream>> running;
};

// One stream of FileStream.openAsync: the engine's stream, its owner
// calls passed on to the script object.
class PlayerFileServices::AsyncStream final : public ScriptFileStream, public AsyncFileStreamOwner {
 public:
  // The flags are kept here because readable and writable answer from them and from the two end
  // marks, without asking the engine's stream.
  AsyncStream(std::shared_ptr<AsyncQueue> queue, ScriptAsyncFileStreamOwner* owner, uint32_t flags)
      : queue_(std::move(queue)), owner_(owner), flags_(flags) {}
  ~AsyncStream() override {
    // Events stop; queued writes are still written.
    if (stream_) stream_->detachOwner();
  }
  bool open(const std::string& path, uint32_t flags, const std::string& folder, uint64_t readAhead) {
    stream_ = AsyncFileStream::create(this, path, flags, folder);
    {
      std::lock_guard<std::mutex> lock(queue_->mutex);
      // Listed before it starts, so the services' destructor can find and wait for any stream
      // whose thread has begun.
      queue_->running.push_back(stream_);
    }
    return stream_->start(readAhead);
  }
  // False from the call of close on, although the stream may still be writing what was queued and
  // streamClosed comes later.
  bool readable() const override { return (flags_ & kOpenRead) && !ended_ && !closing_; }
  bool writable() const override { return (flags_ & kOpenWrite) && !ended_ && !closing_; }
  uint32_t bytesAvailable() override { return stream_->bytesAvailable(); }
  int32_t read(void* buffer, size_t count) override { return stream_->readBytes(buffer, count); }
  int32_t write(const void* buffer, size_t count) override { return stream_->writeBytes(buffer, count); }
  uint64_t position() override { return stream_->position(); }
  int32_t setPosition(uint64_t position) override { return stream_->setPosition(position); }
  int32_t truncate() override {
    // The engine's call gives no result to return here, so the 0 says only that the request was
    // passed on.
    stream_->truncate();
    return 0;
  }
  int32_t close() override {
    // Set before the engine is told, so an event raised during its close already sees a stream
    // that is neither readable nor writable.
    closing_ = true;
    stream_->close();
    return 0;
  }
  bool isAsync() const override { return true; }
  void setReadAhead(uint64_t bytes) override { stream_->setReadAhead(bytes); }

  // May run on the stream's own thread, so it only puts the stream on the list. The owner's events
  // come later, when the services' loop calls service.
  void postService(std::shared_ptr<AsyncFileStream> stream) override {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->posted.push_back(std::move(stream));
  }
  void streamIoError(int32_t error) override {
    // Marked before the owner is told, so a handler that asks whether the stream is readable gets
    // false.
    ended_ = true;
    if (owner_) owner_->streamIoError(error);
  }
  void streamProgress(uint64_t loaded, uint64_t total) override {
    if (owner_) owner_->streamProgress(loaded, total);
  }
  void streamOutputProgress(uint64_t pending, uint64_t total) override {
    if (owner_) owner_->streamOutputProgress(pending, total);
  }
  void streamComplete() override {
    if (owner_) owner_->streamComplete();
  }
  void streamClosed() override {
    ended_ = true;
    if (owner_) owner_->streamClosed();
  }

 private:
  // Shared, so a stream that outlives the services still has a list and a lock to post with.
  std::shared_ptr<AsyncQueue> queue_;
  ScriptAsyncFileStreamOwner* owner_;
  uint32_t flags_;
  std::shared_ptr<AsyncFileStream> stream_;
  bool ended_ = false;
  bool closing_ = false;
};

// The folders are moved into their members first and folders_ is made from those members, not from
// the emptied arguments. That needs the two strings declared before folders_ in the class.
PlayerFileServices::PlayerFileServices(FileSystem* files, std::string applicationFolder, std::string storageFolder,
                                       MessageTargetOwner* owner)
    : files_(files),
      applicationFolder_(std::move(applicationFolder)),
      storageFolder_(std::move(storageFolder)),
      folders_(makeFileFolders(applicationFolder_, storageFolder_)),
      posted_(std::make_shared<std::vector<SyncFileStream*>>()),
      asyncQueue_(std::make_shared<AsyncQueue>()),
      owner_(owner) {}

PlayerFileServices::~PlayerFileServices() {
  // Clients still polled forget these services before they go.
  const std::vector<ScriptFrameClient*> clients = std::move(frameClients_);
  // A moved-from vector may hold anything, so it is emptied explicitly. A client that takes itself
  // off during the call below then finds an empty list, while the loop goes on over its own copy.
  frameClients_.clear();
  for (ScriptFrameClient* c : clients) c->frameServicesGone();
  // Each asynchronous stream still running writes what it has queued;
  // its thread is waited for (a while), its events are no longer told.
  std::vector<std::weak_ptr<AsyncFileStream>> running;
  {
    // The list is taken out under the lock and waited for without it: a stream's thread that wants
    // to post would otherwise block on the lock while this waits for that thread.
    std::lock_guard<std::mutex> lock(asyncQueue_->mutex);
    running.swap(asyncQueue_->running);
    asyncQueue_->posted.clear();
  }
  for (const std::weak_ptr<AsyncFileStream>& weak : running) {
    if (std::shared_ptr<AsyncFileStream> stream = weak.lock()) {
      // Detached before the wait, so what happens while the rest is written no longer reaches a
      // script object.
      stream->detachOwner();
      // The wait has a limit for each stream, so one that hangs is reported and shutdown goes on.
      if (!stream->waitFinished(5000))
        std::fprintf(stderr, "file stream of %s still writing at shutdown\n", stream->path().c_str());
    }
  }
  // Queued operations are dropped; the one running finishes without effect.
  if (Worker* w = worker_) {
    // Cleared before the worker is told to close, and the worker's way back is cut, because it may
    // end after these services are gone and its shutdown would write into them.
    worker_ = nullptr;
    w->forgetServices();
    w->closeWhenIdle();
  }
}

// Makes the worker at the first asynchronous operation and keeps it for the later ones. The result
// is null without an owner for its messages or when its thread cannot start; a later call tries
// again.
PlayerFileServices::Worker* PlayerFileServices::worker() {
  if (worker_ || !owner_) return worker_;
  auto* w = new Worker(owner_, this);
  if (!w->start()) {
    // Never started: not in use, the target list deletes it.
    w->forgetServices();
    w->close();
    return nullptr;
  }
  worker_ = w;
  return worker_;
}

// Checks access now, on the calling thread, and leaves the work to the worker. A refusal is
// returned here and the listener hears nothing of it; `out` is set only when the job was queued.
// The confining folders travel with the request for use when the job runs.
ScriptFileResult PlayerFileServices::startOperation(ScriptFileOperationKind kind, const ScriptFile& source,
                                                    const ScriptFile* destination, bool overwrite,
                                                    bool deleteContents, ScriptFileOperationListener* listener,
                                                    std::unique_ptr<ScriptFileOperation>* out) {
  if (!source.hasPath || (destination && !destination->hasPath)) return noPath();
  TransferRequest request;
  request.source = source.path;
  request.sourceFolder = confiningFolder(source);
  FileOperationKind engineKind = FileOperationKind::kListing;
  ScriptFileResult access;
  switch (kind) {
    case ScriptFileOperationKind::kDeleteFile:
      engineKind = FileOperationKind::kDeleteFile;
      // Deleting and moving to the trash change the file system, so they are checked as writes; a
      // listing below is checked as a read.
      access = checkAccess(source, true);
      break;
    case ScriptFileOperationKind::kDeleteDirectory:
      engineKind = FileOperationKind::kDeleteFolder;
      access = checkAccess(source, true);
      break;
    case ScriptFileOperationKind::kMoveToTrash:
      engineKind = FileOperationKind::kMoveToTrash;
      access = checkAccess(source, true);
      break;
    case ScriptFileOperationKind::kListing:
      engineKind = FileOperationKind::kListing;
      access = checkAccess(source, false);
      break;
    case ScriptFileOperationKind::kCopy:
    case ScriptFileOperationKind::kMove:
      // The destination may be null for the other kinds, so this must come before it is used
      // below.
      if (!destination) return noPath();
      engineKind = kind == ScriptFileOperationKind::kCopy ? FileOperationKind::kCopy : FileOperationKind::kMove;
      // A copy only reads its source, but a move also takes it away, so it needs the right to
      // write there. An application file can therefore be copied out but not moved.
      access = checkAccess(source, kind == ScriptFileOperationKind::kMove);
      // Asked only when the source passed, so the first refusal is the one returned.
      if (!access.failed()) access = checkAccess(*destination, true);
      request.destination = destination->path;
      request.destinationFolder = confiningFolder(*destination);
      request.overwrite = overwrite;
      break;
  }
  if (access.failed()) return access;
  Worker* w = worker();
  if (!w) return ScriptFileResult::of(ScriptFileErrorKind::kIllegalOperation, 2014);
  auto operation = std::make_unique<Operation>(listener);
  auto* engine = new FileOperation(engineKind, std::move(request), deleteContents);
  // Held before the start, because the worker might finish the job before this thread gets to
  // count it.
  w->holdClock();
  if (int32_t error = operation->pending_.start(w, engine, operation.get())) {
    // The job was counted but will not run. Without this the count of finished jobs would stay one
    // behind and the clock would remain held.
    w->giveBack();
    return ScriptFileResult::of(ScriptFileErrorKind::kIllegalOperation, error);
  }
  *out = std::move(operation);
  return ScriptFileResult::ok();
}

// The services' turn in the program's loop: first the flushes of the synchronous streams, then the
// events of the asynchronous ones, then the dialog and the frame clients.
void PlayerFileServices::runPostedWork() {
  // A flush or an event may post again or close another stream: run a copy.
  std::vector<SyncFileStream*> due;
  // The swap leaves the shared list empty, so a flush posted during this loop waits for the next
  // call and cannot keep this one going.
  due.swap(*posted_);
  for (SyncFileStream* s : due) s->runDeferredFlush();
  std::vector<std::shared_ptr<AsyncFileStream>> services;
  {
    std::lock_guard<std::mutex> lock(asyncQueue_->mutex);
    // Taken out under the lock and serviced after it: an event may make a stream post again, and
    // taking the same mutex twice on one thread would lock up.
    services.swap(asyncQueue_->posted);
    // Streams whose script side and thread are gone are forgotten.
    auto& r = asyncQueue_->running;
    r.erase(std::remove_if(r.begin(), r.end(), [](const std::weak_ptr<AsyncFileStream>& w) { return w.expired(); }),
            r.end());
  }
  for (const std::shared_ptr<AsyncFileStream>& stream : services) stream->service();
  pollDialogAndClients();
}

// The folder a File may not leave, by its flags; empty means it is not confined. A File with both
// flags counts as storage. The callers hand the result to the engine too, so that operations can
// use it when they run.
std::string PlayerFileServices::confiningFolder(const ScriptFile& file) const {
  if (file.flags & kFilePermissionLocalStore) return storageFolder_;
  if (file.flags & kFilePermissionAppResource) return applicationFolder_;
  return std::string();
}

ScriptFileResult PlayerFileServices::applicationDirectory(ScriptFile* out) {
  if (!folders_.application.hasPath) return ScriptFileResult::of(ScriptFileErrorKind::kIllegalOperation, 2014);
  *out = scriptFileOf(folders_.application);
  return ScriptFileResult::ok();
}

// Creates the folder at the first request if stat finds nothing there. The File is returned
// whether or not that worked; an operation on it reports its own error.
ScriptFileResult PlayerFileServices::applicationStorageDirectory(ScriptFile* out) {
  if (!folders_.storage.hasPath) return ScriptFileResult::of(ScriptFileErrorKind::kIllegalOperation, 2014);
  struct stat st;
  if (stat(storageFolder_.c_str(), &st) != 0) {
    PathString folder(storageFolder_.c_str());
    files_->createDirectory(folder);
  }
  *out = scriptFileOf(folders_.storage);
  return ScriptFileResult::ok();
}

// Asks the platform for the folder and turns its path into a File. A folder the platform does not
// know, an empty path and one fromNativePath refuses all give the same 2014, since the script
// passed no argument that could be wrong.
ScriptFileResult PlayerFileServices::standardFolder(Folder which, ScriptFile* out) {
  PathString folder;
  bool found = false;
  switch (which) {
    case Folder::kUser:
      found = files_->getUserDirectory(folder);
      break;
    case Folder::kDocuments:
      found = files_->getDocumentsDirectory(folder);
      break;
    case Folder::kDesktop:
      found = files_->getDesktopDirectory(folder);
      break;
    case Folder::kCache:
      found = files_->getCachesDirectory(folder);
      break;
  }
  // The pointer is tested before its first character is read.
  if (!found || !folder.utf8() || !*folder.utf8()) return ScriptFileResult::of(ScriptFileErrorKind::kIllegalOperation, 2014);
  return fromNativePath(folder.utf8(), out).failed() ? ScriptFileResult::of(ScriptFileErrorKind::kIllegalOperation, 2014)
                                                      : ScriptFileResult::ok();
}

// The new item's path goes through fromNativePath, so the File gets the flags of a plain native
// path. An argument error from there is replaced by 2014, because the path did not come from the
// script.
ScriptFileResult PlayerFileServices::createTemporary(bool directory, ScriptFile* out) {
  PathString made;
  const bool ok = directory ? files_->createTempDirectory(made) : files_->createTempFile(made);
  if (!ok || !made.utf8() || fromNativePath(made.utf8(), out).failed())
    return ScriptFileResult::of(ScriptFileErrorKind::kIllegalOperation, 2014);
  return ScriptFileResult::ok();
}

// Bad text is the caller's argument, so it is raised as an argument error. `out` is written only
// on success, as in fromNativePath.
ScriptFileResult PlayerFileServices::fromUrl(const std::string& url, ScriptFile* out) {
  FileInfo info;
  if (int32_t error = fileInfoFromUrl(url, folders_, &info)) return ScriptFileResult::of(ScriptFileErrorKind::kArgument, error);
  *out = scriptFileOf(info);
  return ScriptFileResult::ok();
}

ScriptFileResult PlayerFileServices::fromNativePath(const std::string& path, ScriptFile* out) {
  FileInfo info;
  if (int32_t error = fileInfoFromNativePath(path, &info))
    return ScriptFileResult::of(ScriptFileErrorKind::kArgument, error);
  *out = scriptFileOf(info);
  return ScriptFileResult::ok();
}

// The failure here lies in the File the call is made on, not in an argument, hence the other kind
// of error.
ScriptFileResult PlayerFileServices::urlOf(const ScriptFile& file, std::string* out) {
  if (!file.hasPath) return noPath();
  if (int32_t error = urlOfFile(infoOf(file), folders_, out))
    return ScriptFileResult::of(ScriptFileErrorKind::kIllegalOperation, error);
  return ScriptFileResult::ok();
}

ScriptFileResult PlayerFileServices::resolvePath(const ScriptFile& base, const std::string& path, ScriptFile* out) {
  // A full URL stands on its own and the base is ignored. Its flags then come from its scheme, so
  // "app-storage:/x" is a storage file whatever the base was.
  if (looksLikeFileUrl(path)) return fromUrl(path, out);
  FileInfo info;
  // The namespace must be written out: inside the class the plain name means this method, not the
  // engine's function.
  if (int32_t error = tq::resolvePath(infoOf(base), path, &info))
    return ScriptFileResult::of(ScriptFileErrorKind::kIllegalOperation, error);
  *out = scriptFileOf(info);
  return ScriptFileResult::ok();
}

bool PlayerFileServices::parentOf(const ScriptFile& file, ScriptFile* out) {
  FileInfo info;
  if (!tq::parentOf(infoOf(file), &info)) return false;
  *out = scriptFileOf(info);
  return true;
}

bool PlayerFileServices::relativePath(const ScriptFile& from, const ScriptFile& ref, bool useDotDot, std::string* out) {
  return getRelativePath(infoOf(from), infoOf(ref), useDotDot, out);
}

// Passed by the operations before they touch a file. It tests in order: a path, a legal name, no
// write into the application folder, then confinement by real path. The kind of error tells which
// it was: illegal operation, IO, or security with the privilege's name.
ScriptFileResult PlayerFileServices::checkAccess(const ScriptFile& file, bool write) {
  if (!file.hasPath) return noPath();
  // A bad name is refused before the steps below resolve the path on disk.
  if (int32_t bad = checkPathName(file.path)) return ioError(bad);
  // The flags by real path: a link or a path into the application folder
  // makes the file an application file, never written.
  const uint32_t flags = effectiveFileFlags(infoOf(file), applicationFolder_);
  // Whatever the low flags say: a save or download target (which needs no
  // privilege to be written) is no way into the application folder either.
  if (write && (flags & kFilePermissionAppResource))
    return ScriptFileResult::of(ScriptFileErrorKind::kSecurity, 0, "fileWriteResource");
  // The other privileges in the list are passed over. With the check above this still stops a
  // write for which only the list names the resource privilege.
  for (const std::string& privilege : requiredFilePrivileges(flags, write, true)) {
    // Application content holds every file privilege but this one.
    if (privilege == "fileWriteResource") return ScriptFileResult::of(ScriptFileErrorKind::kSecurity, 0, privilege);
  }
  // The folder follows the File's own flags, not the ones by real path. A plain path that leads
  // into the application folder can therefore be read without being confined to it.
  const std::string folder = confiningFolder(file);
  if (!folder.empty() && !realPathIsWithin(folder, file.path)) return ioError(kFileAccessDenied);
  return ScriptFileResult::ok();
}

// Collects what a script can ask about a file, without errors: no path, a bad name, a place
// outside the confining folder and a missing file all return the state as it starts out. A script
// cannot tell from it that something exists outside.
ScriptFileServices::State PlayerFileServices::stateOf(const ScriptFile& file) {
  State state;
  if (!file.hasPath || checkPathName(file.path)) return state;
  const std::string folder = confiningFolder(file);
  if (!folder.empty() && !realPathIsWithin(folder, file.path)) return state;
  struct stat st;
  // lstat looks at the item itself and the stat below at what it leads to. Both are needed: a
  // dangling link is reported as a link, and as hidden by its name, yet does not count as
  // existing.
  if (lstat(file.path.c_str(), &st) != 0) return state;
  state.isSymbolicLink = S_ISLNK(st.st_mode);
  state.isHidden = isHiddenName(file.path);
  if (stat(file.path.c_str(), &st) != 0) return state;  // a dangling link
  state.exists = true;
  state.isDirectory = S_ISDIR(st.st_mode);
  // A double, as script numbers are; the size the system gives for a folder is not passed on.
  state.size = state.isDirectory ? 0 : double(st.st_size);
  return state;
}

ScriptFileResult PlayerFileServices::createDirectory(const ScriptFile& file) {
  ScriptFileResult access = checkAccess(file, true);
  if (access.failed()) return access;
  struct stat st;
  // A folder that is already there is a success, also through a link, since stat follows it. Any
  // other item in the way is an error.
  if (stat(file.path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ScriptFileResult::ok() : ioError(kFileNotADirectory);
  PathString path(file.path.c_str());
  // Cleared first, so an error left by an earlier call is not taken for this one's. If the failing
  // call sets none, the general IO error stands in.
  files_->setLastError(0);
  if (!files_->createDirectory(path)) {
    const int32_t error = files_->getLastError();
    return ioError(error ? error : kFileIoError);
  }
  return ScriptFileResult::ok();
}

// Uses the same engine operation as the asynchronous form, but perform runs it to its end on this
// thread, so neither the worker nor the clock is involved.
ScriptFileResult PlayerFileServices::deleteFile(const ScriptFile& file) {
  ScriptFileResult access = checkAccess(file, true);
  if (access.failed()) return access;
  TransferRequest request;
  request.source = file.path;
  request.sourceFolder = confiningFolder(file);
  FileOperation operation(FileOperationKind::kDeleteFile, request);
  operation.perform();
  return ioError(operation.error());
}

// deleteContents goes to the engine, which decides about a folder that is not empty. The access
// check covers the folder itself, not each item in it.
ScriptFileResult PlayerFileServices::deleteDirectory(const ScriptFile& file, bool deleteContents) {
  ScriptFileResult access = checkAccess(file, true);
  if (access.failed()) return access;
  TransferRequest request;
  request.source = file.path;
  request.sourceFolder = confiningFolder(file);
  FileOperation operation(FileOperationKind::kDeleteFolder, request, deleteContents);
  operation.perform();
  return ioError(operation.error());
}

// The synchronous copy and move, with the same checks as startOperation: the source is checked for
// writing only when it is moved, the destination in both cases.
ScriptFileResult PlayerFileServices::transfer(bool move, const ScriptFile& source, const ScriptFile& destination,
                                              bool overwrite) {
  if (!source.hasPath || !destination.hasPath) return noPath();
  ScriptFileResult access = checkAccess(source, move);
  if (access.failed()) return access;
  access = checkAccess(destination, true);
  if (access.failed()) return access;
  TransferRequest request;
  request.source = source.path;
  request.destination = destination.path;
  request.overwrite = overwrite;
  request.sourceFolder = confiningFolder(source);
  request.destinationFolder = confiningFolder(destination);
  FileTransfer transfer;
  return ioError(move ? transfer.move(request) : transfer.copy(request));
}

ScriptFileResult PlayerFileServices::copyTo(const ScriptFile& source, const ScriptFile& destination, bool overwrite) {
  return transfer(false, source, destination, overwrite);
}

ScriptFileResult PlayerFileServices::moveTo(const ScriptFile& source, const ScriptFile& destination, bool overwrite) {
  return transfer(true, source, destination, overwrite);
}

ScriptFileResult PlayerFileServices::moveToTrash(const ScriptFile& file) {
  ScriptFileResult access = checkAccess(file, true);
  if (access.failed()) return access;
  TransferRequest request;
  request.source = file.path;
  request.sourceFolder = confiningFolder(file);
  FileOperation operation(FileOperationKind::kMoveToTrash, request);
  operation.perform();
  return ioError(operation.error());
}

ScriptFileResult PlayerFileServices::listDirectory(const ScriptFile& file, std::vector<std::string>* names) {
  ScriptFileResult access = checkAccess(file, false);
  if (access.failed()) return access;
  TransferRequest request;
  request.source = file.path;
  request.sourceFolder = confiningFolder(file);
  FileOperation operation(FileOperationKind::kListing, request);
  operation.perform();
  // On an error the caller's list keeps what it held.
  if (operation.error()) return ioError(operation.error());
  *names = operation.names();
  // The file system's order is not fixed; sorted, a script sees the same list each time and the
  // same as from the asynchronous listing.
  std::sort(names->begin(), names->end());
  return ScriptFileResult::ok();
}

namespace {

// The flags for an asynchronous open. openStream below has the same table written out, so a change
// to a mode belongs in both. The return at the end is for a value outside the enum and gives the
// mode that changes nothing.
uint32_t openFlagsOf(ScriptFileMode mode) {
  switch (mode) {
    case ScriptFileMode::kRead:
      return kOpenRead;
    case ScriptFileMode::kWrite:
      return kOpenWrite | kOpenCreate | kOpenTruncate;
    case ScriptFileMode::kUpdate:
      return kOpenRead | kOpenWrite | kOpenCreate;
    case ScriptFileMode::kAppend:
      return kOpenWrite | kOpenCreate | kOpenAppend;
  }
  return kOpenRead;
}

}  // namespace

// Only a refused access is returned at once. What goes wrong while opening comes later as an event
// to the owner, so success here does not mean that the file exists.
ScriptFileResult PlayerFileServices::openAsyncStream(const ScriptFile& file, ScriptFileMode mode, uint64_t readAhead,
                                                     ScriptAsyncFileStreamOwner* owner,
                                                     std::unique_ptr<ScriptFileStream>* out) {
  ScriptFileResult access = checkAccess(file, mode != ScriptFileMode::kRead);
  if (access.failed()) return access;
  const uint32_t flags = openFlagsOf(mode);
  auto stream = std::make_unique<AsyncStream>(asyncQueue_, owner, flags);
  // A thread that cannot start reports 3005 through "ioError".
  stream->open(file.path, flags, confiningFolder(file), readAhead);
  *out = std::move(stream);
  return ScriptFileResult::ok();
}

// Opens on the calling thread, so unlike the asynchronous form a missing file is known when this
// returns.
ScriptFileResult PlayerFileServices::openStream(const ScriptFile& file, ScriptFileMode mode,
                                                ScriptFileStreamOwner* owner,
                                                std::unique_ptr<ScriptFileStream>* out) {
  const bool write = mode != ScriptFileMode::kRead;
  ScriptFileResult access = checkAccess(file, write);
  if (access.failed()) return access;
  // Reading does not create, so a missing file is an error. Writing empties an existing file,
  // while updating and appending keep its contents; these three create a missing one.
  uint32_t flags = 0;
  switch (mode) {
    case ScriptFileMode::kRead:
      flags = kOpenRead;
      break;
    case ScriptFileMode::kWrite:
      flags = kOpenWrite | kOpenCreate | kOpenTruncate;
      break;
    case ScriptFileMode::kUpdate:
      flags = kOpenRead | kOpenWrite | kOpenCreate;
      break;
    case ScriptFileMode::kAppend:
      flags = kOpenWrite | kOpenCreate | kOpenAppend;
      break;
  }
  auto stream = std::make_unique<Stream>(posted_, owner);
  // On failure the stream is destroyed on return and `out` stays as it was.
  if (int32_t error = stream->open(file.path, flags, confiningFolder(file))) return ioError(error);
  *out = std::move(stream);
  return ScriptFileResult::ok();
}

namespace {

// The save's writer: everything it holds is made and let go on its thread.
class ThreadFileWriter final : public ScriptFileWriter {
 public:
  // Takes its own copies of both strings, since the writer is used on another thread and must not
  // depend on the File it was made from.
  ThreadFileWriter(std::string path, std::string folder) : path_(std::move(path)), folder_(std::move(folder)) {}

  int32_t open() override {
    // Made here and not in the constructor, which runs on the thread that prepares the save; open
    // runs on the writer's.
    files_ = std::make_unique<PlatformFileSystem>();
    files_->attachThread(kFileSystemThreadTag);
    int fd = -1;
    // Nothing is kept on failure but the file-system object: file_ stays null, and append then
    // answers with an IO error.
    if (int32_t error = openStreamFile(files_.get(), path_, kOpenWrite | kOpenCreate | kOpenTruncate, folder_, &fd))
      return error;
    file_ = std::make_unique<PlatformFile>(files_.get(), fd, PathString(path_.c_str()));
    return 0;
  }
  int32_t append(const void* bytes, size_t count) override {
    if (!file_) return kFileIoError;
    if (file_->appendChecked(bytes, count)) return 0;
    // A failed append must not return 0, which means success, so a missing error number becomes
    // the general one.
    return file_->getLastError() ? file_->getLastError() : kFileIoError;
  }
  // This platform keeps no downloaded mark and needs no step for a saved
  // file: the answers tell so, and nothing is written.
  bool markDownloaded(const std::string&) override { return true; }
  int32_t finishSaved() override { return 1; }
  int32_t close() override {
    // The file was given a pointer to the file-system object, so it goes first. The members are
    // declared in the order that does the same when close was not called.
    file_.reset();
    files_.reset();
    return 0;
  }

 private:
  std::string path_, folder_;
  std::unique_ptr<PlatformFileSystem> files_;
  std::unique_ptr<PlatformFile> file_;
};

}  // namespace

// Access is checked here, before a thread is involved, but the file is neither created nor emptied
// until the writer's open. The confining folder goes along and is passed to that open.
ScriptFileResult PlayerFileServices::prepareWriter(const ScriptFile& file, std::unique_ptr<ScriptFileWriter>* out) {
  ScriptFileResult access = checkAccess(file, true);
  if (access.failed()) return access;
  *out = std::make_unique<ThreadFileWriter>(file.path, confiningFolder(file));
  return ScriptFileResult::ok();
}

}  // namespace tq
