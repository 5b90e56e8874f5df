// The seam between the script file classes (File, FileStream) and the file
// engine below them: the classes hold each file's path, access flags and
// redline and raise the errors; the services do the path arithmetic, the
// access checks, the containment of the application and storage folders
// and every system call. The storage layer fills it
// (storage/files/script_file_services.h) and the program installs it on
// the player's script core; without one every File operation that needs
// the file system raises IllegalOperationError 2014.
//
// Every call runs on the player's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tq {

// What a File's native half holds (no path: a File made with null).
struct ScriptFile {
  bool hasPath = false;
  std::string path;
  uint32_t flags = 0;
  uint32_t redline = 0;
};

// How a failure is raised: the class and the error number; a security
// failure carries the missing privilege as its message.
enum class ScriptFileErrorKind : uint8_t { kNone, kArgument, kIllegalOperation, kIO, kSecurity };
struct ScriptFileResult {
  ScriptFileErrorKind kind = ScriptFileErrorKind::kNone;
  int32_t number = 0;
  std::string message;
  bool failed() const { return kind != ScriptFileErrorKind::kNone; }
  static ScriptFileResult ok() { return {}; }
  static ScriptFileResult of(ScriptFileErrorKind kind, int32_t number, std::string message = std::string()) {
    ScriptFileResult r;
    r.kind = kind;
    r.number = number;
    r.message = std::move(message);
    return r;
  }
};

// What a stream tells its script object: a flush made after the call that
// wrote the bytes failed (the object dispatches "ioError").
class ScriptFileStreamOwner {
 public:
  virtual ~ScriptFileStreamOwner() = default;
  virtual void streamFlushFailed(int32_t error) = 0;
};

// What an asynchronous stream tells its script object, on the player's
// thread: "ioError" (the stream is then done), "progress",
// "outputProgress", "complete", "close".
class ScriptAsyncFileStreamOwner : public ScriptFileStreamOwner {
 public:
  virtual void streamIoError(int32_t error) = 0;
  virtual void streamProgress(uint64_t loaded, uint64_t total) = 0;
  virtual void streamOutputProgress(uint64_t pending, uint64_t total) = 0;
  virtual void streamComplete() = 0;
  virtual void streamClosed() = 0;
};

// One open synchronous stream. Results are 0 or an error number (2029 not
// open for the access, 2030 end of file, 2037 a position change in append
// mode, else the file error).
class ScriptFileStream {
 public:
  virtual ~ScriptFileStream() = default;
  virtual bool readable() const = 0;
  virtual bool writable() const = 0;
  virtual uint32_t bytesAvailable() = 0;
  virtual int32_t read(void* buffer, size_t count) = 0;
  virtual int32_t write(const void* buffer, size_t count) = 0;
  virtual uint64_t position() = 0;
  virtual int32_t setPosition(uint64_t position) = 0;
  virtual int32_t truncate() = 0;
  // Closes; a flush failure not yet reported is the result. An
  // asynchronous stream closes after its queued writes ("close" then).
  virtual int32_t close() = 0;
  // Asynchronous streams: what is read ahead of the position (~0: all).
  virtual bool isAsync() const { return false; }
  virtual void setReadAhead(uint64_t /*bytes*/) {}
};

// A file written by a thread of its own (a file reference's save): made on
// the player's thread after the access checks, then used by that one
// thread, which opens the file with a file-system object of its own and
// the same confinement as a stream's open (a target that leaves its folder
// by a link is refused). Each block is appended only while the volume
// keeps more than 100 MiB free. Results are 0 or the file error.
class ScriptFileWriter {
 public:
  virtual ~ScriptFileWriter() = default;
  // Creates or empties the file.
  virtual int32_t open() = 0;
  virtual int32_t append(const void* bytes, size_t count) = 0;
  // After the last write, before close: the file is marked as downloaded
  // from `origin` (the saving content's URL), then finished as a saved
  // file. A platform that keeps neither mark answers true and 1 and
  // changes nothing; the save goes on whatever they answer.
  virtual bool markDownloaded(const std::string& origin) = 0;
  virtual int32_t finishSaved() = 0;
  virtual int32_t close() = 0;
};

// The asynchronous operations of a File: the work runs on the player's
// background worker, the end comes on the player's thread.
enum class ScriptFileOperationKind : uint8_t { kDeleteFile, kDeleteDirectory, kCopy, kMove, kMoveToTrash, kListing };

class ScriptFileOperationListener {
 public:
  virtual ~ScriptFileOperationListener() = default;
  // 0 or the file error; the entries' names for a listing.
  virtual void fileOperationFinished(int32_t error, const std::vector<std::string>& names) = 0;
};

// A started operation. Cancelling it, or dropping it, makes it end without
// telling the listener (the work may still be done).
class ScriptFileOperation {
 public:
  virtual ~ScriptFileOperation() = default;
  virtual bool pending() const = 0;
  virtual void cancel() = 0;
};

// The FileStream modes.
enum class ScriptFileMode : uint8_t { kRead, kWrite, kUpdate, kAppend };

// The file dialogs: one file to open, several, a folder, or the file a save
// writes. This platform shows none: a dialog ends cancelled unless the
// program's dialog host answers it (tq-play's scenario can).
enum class ScriptDialogKind : uint8_t { kOpen, kOpenMultiple, kFolder, kSave };
struct ScriptFileFilter {
  std::string description;
  std::string extension;
  std::string macType;
};
struct ScriptDialogRequest {
  ScriptDialogKind kind = ScriptDialogKind::kOpen;
  std::string title;
  std::string initialPath;
  std::string defaultName;
  std::vector<ScriptFileFilter> filters;
};

// Who started a dialog: told on the player's thread, at a frame poll after
// the start, which files were chosen (none: the dialog was cancelled).
class ScriptDialogClient {
 public:
  virtual ~ScriptDialogClient() = default;
  virtual void dialogEnded(const std::vector<ScriptFile>& chosen) = 0;
};

// What the program answers for the user: the URLs chosen (false:
// cancelled). Called once per dialog, at the first frame poll after it
// started.
class ScriptDialogHost {
 public:
  virtual ~ScriptDialogHost() = default;
  virtual bool answerDialog(const ScriptDialogRequest& request, std::vector<std::string>* chosen) = 0;
};

// Called once per frame poll while registered (a file reference's load or
// save moves its bytes in steps).
class ScriptFrameClient {
 public:
  virtual ~ScriptFrameClient() = default;
  virtual void framePoll() = 0;
  // The services polling it are going while it is still added: it forgets
  // them and never removes itself from them. Script objects can outlive the
  // player's services (the collector's last sweep finalizes them later).
  virtual void frameServicesGone() {}
};

class ScriptFileServices {
 public:
  virtual ~ScriptFileServices() = default;

  // The application folder (read-only) and the storage folder, as files
  // confined to themselves; the storage folder is made on first use.
  virtual ScriptFileResult applicationDirectory(ScriptFile* out) = 0;
  virtual ScriptFileResult applicationStorageDirectory(ScriptFile* out) = 0;

  // The user's folders (home, documents, desktop, caches), and a new
  // temporary file or folder; 2014 when the platform has none.
  enum class Folder : uint8_t { kUser, kDocuments, kDesktop, kCache };
  virtual ScriptFileResult standardFolder(Folder which, ScriptFile* out) = 0;
  virtual ScriptFileResult createTemporary(bool directory, ScriptFile* out) = 0;

  // Path arithmetic: the url and nativePath setters, the url getter,
  // resolvePath, parent and getRelativePath.
  virtual ScriptFileResult fromUrl(const std::string& url, ScriptFile* out) = 0;
  virtual ScriptFileResult fromNativePath(const std::string& path, ScriptFile* out) = 0;
  virtual ScriptFileResult urlOf(const ScriptFile& file, std::string* out) = 0;
  virtual ScriptFileResult resolvePath(const ScriptFile& base, const std::string& path, ScriptFile* out) = 0;
  virtual bool parentOf(const ScriptFile& file, ScriptFile* out) = 0;
  virtual bool relativePath(const ScriptFile& from, const ScriptFile& ref, bool useDotDot, std::string* out) = 0;

  // The static path arithmetic of File: "/a/./b/../c/" -> "/a/c", the
  // components applied after the path (with clamp their ".." cannot climb
  // above it); a path not starting with "/" is relative; "/a/b/c" has the
  // prefixes "/a/b" and "/a/b/", "/a/bc" not "/a/b".
  virtual std::string normalizePath(const std::string& path, const std::vector<std::string>* components,
                                    bool clamp) = 0;
  virtual bool pathIsRelative(const std::string& path) = 0;
  virtual bool pathHasPrefix(const std::string& path, const std::string& prefix) = 0;

  // The check before a read (write false) or a change of the file: a file
  // that lies in the application folder by real path is never written.
  virtual ScriptFileResult checkAccess(const ScriptFile& file, bool write) = 0;

  struct State {
    bool exists = false;
    bool isDirectory = false;
    bool isSymbolicLink = false;
    bool isHidden = false;
    double size = 0;
  };
  // What lies at the path (a confined file whose real path leaves its
  // folder does not exist).
  virtual State stateOf(const ScriptFile& file) = 0;

  // The synchronous operations; the results carry the file error.
  virtual ScriptFileResult createDirectory(const ScriptFile& file) = 0;
  virtual ScriptFileResult deleteFile(const ScriptFile& file) = 0;
  virtual ScriptFileResult deleteDirectory(const ScriptFile& file, bool deleteContents) = 0;
  virtual ScriptFileResult copyTo(const ScriptFile& source, const ScriptFile& destination, bool overwrite) = 0;
  virtual ScriptFileResult moveTo(const ScriptFile& source, const ScriptFile& destination, bool overwrite) = 0;
  // Into the desktop trash; where there is none, 3012 and the item stays.
  virtual ScriptFileResult moveToTrash(const ScriptFile& file) = 0;
  // The names of the folder's entries.
  virtual ScriptFileResult listDirectory(const ScriptFile& file, std::vector<std::string>* names) = 0;

  // Starts an operation after the same checks as its synchronous form
  // (their refusals are the result; nothing is started then).
  virtual ScriptFileResult startOperation(ScriptFileOperationKind kind, const ScriptFile& source,
                                          const ScriptFile* destination, bool overwrite, bool deleteContents,
                                          ScriptFileOperationListener* listener,
                                          std::unique_ptr<ScriptFileOperation>* out) = 0;

  // Opens a stream whose own thread opens the file, reads ahead and writes
  // what is queued; its results come as the owner's calls.
  virtual ScriptFileResult openAsyncStream(const ScriptFile& file, ScriptFileMode mode, uint64_t readAhead,
                                           ScriptAsyncFileStreamOwner* owner,
                                           std::unique_ptr<ScriptFileStream>* out) = 0;

  // A writer for the file (the access check made; nothing is opened yet).
  virtual ScriptFileResult prepareWriter(const ScriptFile& file, std::unique_ptr<ScriptFileWriter>* out) = 0;

  // Opens a stream on the file in the mode (the access check made).
  virtual ScriptFileResult openStream(const ScriptFile& file, ScriptFileMode mode, ScriptFileStreamOwner* owner,
                                      std::unique_ptr<ScriptFileStream>* out) = 0;

  // The file's real path (links resolved); the free bytes of its volume;
  // the process's working folder ("" when none); the creation and
  // modification times in milliseconds since 1970 (false: not readable).
  virtual ScriptFileResult canonicalPath(const ScriptFile& file, std::string* out) = 0;
  virtual double spaceAvailable(const ScriptFile& file) = 0;
  virtual std::string workingDirectory() = 0;
  virtual bool fileTimes(const ScriptFile& file, double* created, double* modified) = 0;

  // Starts a dialog for the client: false while another runs (one per
  // player). The end comes at a later frame poll: an open, several-file or
  // folder dialog at the second poll, a cancelled save at the first.
  virtual bool startDialog(const ScriptDialogRequest& request, ScriptDialogClient* client) = 0;
  virtual bool dialogActive() const = 0;
  // The client goes away: its running dialog ends telling no one.
  virtual void forgetDialogClient(ScriptDialogClient* client) = 0;
  virtual void addFrameClient(ScriptFrameClient* client) = 0;
  virtual void removeFrameClient(ScriptFrameClient* client) = 0;
};

}  // namespace tq
