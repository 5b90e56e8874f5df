// The native halves of FileReference, File and FileStream: a file
// reference holds its path, access flags and redline (ScriptFile); File's
// natives hand them to the player's file services and raise what those
// refuse; a FileStream holds one open stream of those services and reads
// and writes it through the shared typed readers and writers (data_io.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/library/events/Events.native.h"
#include "api_handles.h"
#include "file_services.h"
#include "file_upload.h"
#include "gc/collector/gc_object.h"
#include "platform/threads/safe_thread.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/bytearray/data_io.h"
#include "vm/core/model/class_closure.h"

namespace api::natives {

struct ScriptLoadRequest;
struct ScriptUploadRequest;
struct LoadReader;
struct SaveWriter;

// What the configuration bars for the calling content (application and
// runtime content are never barred): reading local files bars all four;
// uploads and browsing (FileUploadDisable, unless the content's host is a
// FileUploadEnabledDomain), downloads (FileDownloadDisable and
// FileDownloadEnabledDomain), a load (FileUploadDisable alone) and a save
// (FileDownloadDisable alone). IllegalOperationError 2086 for the caller.
// kRead asks for the first alone.
enum class FileBar : uint8_t { kUpload, kDownload, kLoad, kSave, kRead };
bool fileRequestBarred(tq::ScriptObject* o, FileBar bar);
// The same for a caller of the other script engine, by its context.
bool fileRequestBarredFor(tq::CorePlayer* player, tq::SecurityContext* context, FileBar bar);

class FileReferenceObject : public EventDispatcherObject,
                            public tq::ScriptDialogClient,
                            public tq::ScriptFrameClient,
                            public UploadListener {
 public:
  FileReferenceObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  ~FileReferenceObject() override;

  tq::String* get_name();
  tq::String* get_extension();
  double get_size();
  tq::String* get_type();
  tq::String* get_creator();
  tq::pc::ObjectHandle get_creationDate();
  tq::pc::ObjectHandle get_modificationDate();
  tq::pc::ObjectHandle get_data();
  virtual void cancel();
  // The request gathered by the script half (Files.cpp): the checks, then
  // the save dialog; the load starts once a file is chosen.
  void download(const ScriptLoadRequest& request, tq::String* defaultFileName);
  // The request the script half gathered and checked (Files.cpp): the
  // configuration's bar, the operation, the chosen file, the URL's rules;
  // then the network check and the upload (file_upload.cpp).
  void upload(const ScriptUploadRequest& request);
  // Content of movie format version 10 or later (code outside a movie
  // counts as such); older content claims no operation.
  bool versionTen();
  // Claims the operation (2174) for a file the user chose (else 2037,
  // nothing claimed); `releaseUpload` gives it back.
  void claimUpload();
  void releaseUpload() {
    if (active_ == kUpload && !upload_) release();
  }
  void requestPermission();
  bool _browse(builtin::Array filters);
  void _load(tq::pc::ObjectHandle data);
  void _save(tq::pc::ObjectHandle data, tq::String* defaultFileName);

  tq::ScriptFile& file() { return file_; }
  // The file a dialog chose, with the flags its kind gives.
  void setChosen(const tq::ScriptFile& file, uint32_t flags);

  // The active operation: at most one of them at a time.
  // A browse and an upload share their code: one excludes the other.
  enum Operation : uint8_t { kNone = 0, kDownload = 1, kBrowse = 2, kUpload = 2, kLoad = 3, kSave = 4 };

 protected:
  tq::ScriptFileServices* servicesOrNull();
  tq::ScriptFileServices& fileServices();
  // Starts a dialog; 2041 while another runs (the operation then released).
  void startDialog(const tq::ScriptDialogRequest& request);
  // The dialog ended: what the kind reports (ScriptDialogClient).
  void dialogEnded(const std::vector<tq::ScriptFile>& chosen) override;
  void framePoll() override;
  void dispatchPlain(const char* type);
  // The text names the URL when one is given.
  void dispatchIoError(int32_t error, const std::string& url = std::string());
  void dispatchProgress(uint64_t loaded, uint64_t total);
  // SecurityErrorEvent 2048 naming the caller and the URL.
  void dispatchSecurityError(const std::string& requester, const std::string& url);
  void claim(Operation op);
  void release() { active_ = kNone; }
  void stopTransfer();
  void hold();
  void letGo();
  void stepLoad();
  void stepSave();
  void stepUpload();
  void startUpload(const ScriptUploadRequest& request);
  // The dispatcher's own HTTP status call, then the HTTPStatusEvent and
  // DataEvent of an upload's end.
  void dispatchHttpStatusCall(int32_t status, bool redirected, const std::string& location,
                              const std::string& headers);
  void dispatchHttpStatusEvent(int32_t status, bool redirected);
  void dispatchUploadData(const char* type, const std::string& data);

  tq::ScriptFile file_;
  Operation active_ = kNone;
  tq::ScriptDialogKind dialogKind_ = tq::ScriptDialogKind::kOpen;
  bool dialogRunning_ = false;
  bool polled_ = false;

  // A load or save moves at most this many bytes a frame.
  static constexpr uint32_t kTransferStep = 524288;
  struct Transfer {
    Transfer(tq::Collector* c, tq::ByteArrayObject* b) : bytes(c, b) {}
    // A load's reader or a save's writer stops at its next block; the
    // thread is waited for.
    ~Transfer();
    void stopReader();
    tq::GCRootRC<tq::ByteArrayObject> bytes;
    std::unique_ptr<tq::ScriptFileStream> stream;
    uint64_t total = 0;
    uint64_t moved = 0;
    bool started = false;
    bool destinationChosen = false;
    // A load reads its file on a thread of its own ("FileReference"), one
    // block of kTransferStep bytes ahead of the player's thread, which takes
    // one block a frame (file_reference_natives.cpp).
    std::shared_ptr<LoadReader> reader;
    // A save writes its file on a thread of its own ("FileReference"): the
    // player's thread hands it one block of kTransferStep bytes a frame
    // while it writes the one before (file_reference_natives.cpp).
    std::shared_ptr<SaveWriter> writer;
    std::unique_ptr<tq::TSafeThread> thread;
    // The URL of the content that asked for the save, which the saved
    // file is marked as downloaded from (none without a security context).
    bool hasOrigin = false;
    std::string origin;
  };
  std::unique_ptr<Transfer> load_;
  std::unique_ptr<Transfer> save_;
  std::unique_ptr<tq::GCRootRC<tq::ByteArrayObject>> loadedData_;
  // A download from its dialog to its end (file_reference_natives.cpp).
  class Download;
  friend class Download;
  struct DownloadDeleter {
    void operator()(Download* d) const;
  };
  std::unique_ptr<Download, DownloadDeleter> download_;
  // An upload from its network check to its end (file_upload.cpp).
  std::unique_ptr<FileUpload> upload_;
  void uploadOpened() override;
  void uploadProgress(uint64_t sent, uint64_t total) override;
  void uploadEnded(const UploadOutcome& outcome) override;

  // While an operation runs the object holds itself: its events are due
  // even when the script keeps no reference to it.
  struct SelfHold {
    SelfHold(tq::Collector* c, FileReferenceObject* f) : self(c, f) {}
    tq::GCRootRC<FileReferenceObject> self;
  };
  std::unique_ptr<SelfHold> selfHold_;
};

class FileReferenceClass : public tq::ClassClosure {
 public:
  FileReferenceClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}

  void _ensureIsRootPlayer();
  tq::String* get_permissionStatus();
};

class FileReferenceListObject : public EventDispatcherObject, public tq::ScriptDialogClient {
 public:
  FileReferenceListObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : EventDispatcherObject(table, delegate) {}
  ~FileReferenceListObject() override;

  builtin::Array get_fileList();
  bool _browse(builtin::Array filters);

 private:
  void dialogEnded(const std::vector<tq::ScriptFile>& chosen) override;

  std::unique_ptr<tq::GCRootRC<tq::ScriptObject>> fileList_;
  bool dialogRunning_ = false;
  struct SelfHold {
    SelfHold(tq::Collector* c, FileReferenceListObject* f) : self(c, f) {}
    tq::GCRootRC<FileReferenceListObject> self;
  };
  std::unique_ptr<SelfHold> selfHold_;
};

class FileReferenceListClass : public tq::ClassClosure {
 public:
  FileReferenceListClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class FileObject : public FileReferenceObject, public tq::ScriptFileOperationListener {
 public:
  FileObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : FileReferenceObject(table, delegate) {}
  ~FileObject() override;

  tq::String* get_nativePath();
  void set_nativePath(tq::String* path);
  tq::String* get_url();
  void set_url(tq::String* value);
  bool get_exists();
  bool get_isDirectory();
  bool get_isHidden();
  bool get_isSymbolicLink();
  bool get_isPackage() { return false; }
  void canonicalize();
  double get_spaceAvailable();
  bool get_preventBackup() { return preventBackup_; }
  void set_preventBackup(bool value) { preventBackup_ = value; }
  void openWithDefaultApplication();
  void browseForOpen(tq::String* title, builtin::Array typeFilter);
  void browseForOpenMultiple(tq::String* title, builtin::Array typeFilter);
  void browseForSave(tq::String* title);
  void browseForDirectory(tq::String* title);
  bool _setWorkingDirectory();
  tq::String* getRelativePath(api::glint_net::FileReference ref, bool useDotDot);
  void createDirectory();
  void deleteFile();
  void deleteDirectory(bool deleteContents);
  void moveToTrash();
  void moveToTrashAsync();
  void copyTo(api::glint_net::FileReference destination, bool overwrite);
  void moveTo(api::glint_net::FileReference destination, bool overwrite);
  void copyToAsync(api::glint_net::FileReference destination, bool overwrite);
  void moveToAsync(api::glint_net::FileReference destination, bool overwrite);
  void deleteFileAsync();
  void deleteDirectoryAsync(bool deleteContents);
  void getDirectoryListingAsync();
  void cancel() override;
  void _setPath(tq::String* path);
  void _copyInto(api::glint_filesystem::File target);
  bool _parentInto(api::glint_filesystem::File target);
  void _resolveInto(tq::String* path, api::glint_filesystem::File target);
  void _setFolder(int32_t which);
  builtin::Array _listNames();

  // A failed check of the file services, raised as its error.
  [[noreturn]] void raise(const tq::ScriptFileResult& result);

 private:
  tq::ScriptFileServices& services();
  void check(const tq::ScriptFileResult& result) {
    if (result.failed()) raise(result);
  }
  void start(tq::ScriptFileOperationKind kind, const tq::ScriptFile* destination, bool overwrite,
             bool deleteContents);
  // ScriptFileOperationListener: the pending operation ended.
  void fileOperationFinished(int32_t error, const std::vector<std::string>& names) override;
  void dispatchListing(const std::vector<std::string>& names);

  // While an operation is pending the File holds itself: its events are
  // due even when the script keeps no reference to it.
  struct KeepAlive {
    KeepAlive(tq::Collector* c, FileObject* f) : self(c, f) {}
    tq::GCRootRC<FileObject> self;
  };
  std::unique_ptr<tq::ScriptFileOperation> operation_;
  std::unique_ptr<KeepAlive> keep_;
  tq::ScriptFileOperationKind operationKind_ = tq::ScriptFileOperationKind::kListing;
  tq::ScriptFile movedTo_;
  bool preventBackup_ = false;
  void browseAs(tq::ScriptDialogKind kind, tq::String* title, builtin::Array typeFilter);
  void dialogEnded(const std::vector<tq::ScriptFile>& chosen) override;
};

class FileClass : public tq::ClassClosure {
 public:
  FileClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}

  tq::String* normalizePath(tq::String* path, builtin::Array components, bool clamp);
  bool pathIsRelative(tq::String* path);
  tq::pc::Value pathHasPrefix(tq::String* path, tq::String* prefix);

 private:
  tq::ScriptFileServices& services();
};

class FileStreamObject : public EventDispatcherObject, public tq::ScriptAsyncFileStreamOwner {
 public:
  FileStreamObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  ~FileStreamObject() override;

  void open(api::glint_filesystem::File file, tq::String* fileMode);
  void openAsync(api::glint_filesystem::File file, tq::String* fileMode);
  double get_readAhead() { return readAhead_; }
  void set_readAhead(double value);
  void close();
  void truncate();
  double get_position();
  void set_position(double value);
  uint32_t get_bytesAvailable();
  tq::String* get_endian();
  void set_endian(tq::String* type);
  uint32_t get_objectEncoding() { return objectEncoding_; }
  void set_objectEncoding(uint32_t version);
  bool readBoolean();
  int32_t readByte();
  uint32_t readUnsignedByte();
  int32_t readShort();
  uint32_t readUnsignedShort();
  int32_t readInt();
  uint32_t readUnsignedInt();
  double readFloat();
  double readDouble();
  tq::String* readMultiByte(uint32_t length, tq::String* charSet);
  tq::String* readUTF();
  tq::String* readUTFBytes(uint32_t length);
  void readBytes(tq::pc::ObjectHandle bytes, uint32_t offset, uint32_t length);
  tq::pc::Value readObject();
  void writeBoolean(bool value);
  void writeByte(int32_t value);
  void writeShort(int32_t value);
  void writeInt(int32_t value);
  void writeUnsignedInt(uint32_t value);
  void writeFloat(double value);
  void writeDouble(double value);
  void writeMultiByte(tq::String* value, tq::String* charSet);
  void writeUTF(tq::String* value);
  void writeUTFBytes(tq::String* value);
  void writeBytes(tq::pc::ObjectHandle bytes, uint32_t offset, uint32_t length);
  void writeObject(tq::pc::Value object);

  // ScriptFileStreamOwner: a deferred flush failed ("ioError").
  void streamFlushFailed(int32_t error) override;
  // ScriptAsyncFileStreamOwner.
  void streamIoError(int32_t error) override;
  void streamProgress(uint64_t loaded, uint64_t total) override;
  void streamOutputProgress(uint64_t pending, uint64_t total) override;
  void streamComplete() override;
  void streamClosed() override;

 private:
  class Reader;
  class Writer;
  // The open stream for reading or writing, else IOError 2029.
  tq::ScriptFileStream& readable();
  tq::ScriptFileStream& writable();
  void raiseStreamError(int32_t error);
  void openIn(api::glint_filesystem::File file, tq::String* fileMode, bool async);
  void dispatchPlain(const char* type);
  void dispatchIoError(int32_t error);
  void dispatchCounts(uint32_t classNumber, const char* type, uint64_t first, uint64_t second);

  // While an asynchronous stream runs the object holds itself: its events
  // are due even when the script keeps no reference to it.
  struct KeepAlive {
    KeepAlive(tq::Collector* c, FileStreamObject* s) : self(c, s) {}
    tq::GCRootRC<FileStreamObject> self;
  };
  std::unique_ptr<KeepAlive> keep_;
  std::unique_ptr<tq::ScriptFileStream> stream_;
  double readAhead_ = __builtin_inf();
  uint32_t endian_ = tq::DataIOBase::kBigEndian;
  uint32_t objectEncoding_ = 3;
};

class FileStreamClass : public tq::ClassClosure {
 public:
  FileStreamClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
