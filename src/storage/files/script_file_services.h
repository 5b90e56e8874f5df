// The file services of the script File and FileStream classes over this
// folder's engine: path arithmetic (file_paths.h), the access checks (the
// application folder stays read-only whatever a File's flags say), the
// containment of the application and storage folders by real path, the
// synchronous operations (file_operations.h, file_transfer.h) and the
// synchronous stream (sync_file_stream.h).
//
// Writes of a stream reach the file at the latest at the next
// `runPostedWork`, which the program calls from its message loop (each
// frame step), or at the stream's next read, position change or close.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/library/files/file_services.h"
#include "platform/files/file_system.h"
#include "storage/files/file_paths.h"

namespace tq {

class MessageTargetOwner;
class SyncFileStream;

class PlayerFileServices final : public ScriptFileServices {
 public:
  // The folders are real paths (the program resolves them); the storage
  // folder may not exist yet.
  // The asynchronous operations run on a background worker of `owner`
  // (the player); without one they are refused (2014).
  PlayerFileServices(FileSystem* files, std::string applicationFolder, std::string storageFolder,
                     MessageTargetOwner* owner = nullptr);
  ~PlayerFileServices() override;

  ScriptFileResult applicationDirectory(ScriptFile* out) override;
  ScriptFileResult applicationStorageDirectory(ScriptFile* out) override;
  ScriptFileResult standardFolder(Folder which, ScriptFile* out) override;
  ScriptFileResult createTemporary(bool directory, ScriptFile* out) override;
  ScriptFileResult fromUrl(const std::string& url, ScriptFile* out) override;
  ScriptFileResult fromNativePath(const std::string& path, ScriptFile* out) override;
  ScriptFileResult urlOf(const ScriptFile& file, std::string* out) override;
  ScriptFileResult resolvePath(const ScriptFile& base, const std::string& path, ScriptFile* out) override;
  bool parentOf(const ScriptFile& file, ScriptFile* out) override;
  bool relativePath(const ScriptFile& from, const ScriptFile& ref, bool useDotDot, std::string* out) override;
  std::string normalizePath(const std::string& path, const std::vector<std::string>* components,
                            bool clamp) override {
    return tq::normalizePath(path, components, clamp);
  }
  bool pathIsRelative(const std::string& path) override { return tq::pathIsRelative(path); }
  bool pathHasPrefix(const std::string& path, const std::string& prefix) override {
    return tq::pathHasPrefix(path, prefix);
  }
  ScriptFileResult checkAccess(const ScriptFile& file, bool write) override;
  State stateOf(const ScriptFile& file) override;
  ScriptFileResult createDirectory(const ScriptFile& file) override;
  ScriptFileResult deleteFile(const ScriptFile& file) override;
  ScriptFileResult deleteDirectory(const ScriptFile& file, bool deleteContents) override;
  ScriptFileResult copyTo(const ScriptFile& source, const ScriptFile& destination, bool overwrite) override;
  ScriptFileResult moveTo(const ScriptFile& source, const ScriptFile& destination, bool overwrite) override;
  ScriptFileResult moveToTrash(const ScriptFile& file) override;
  ScriptFileResult listDirectory(const ScriptFile& file, std::vector<std::string>* names) override;
  ScriptFileResult openStream(const ScriptFile& file, ScriptFileMode mode, ScriptFileStreamOwner* owner,
                              std::unique_ptr<ScriptFileStream>* out) override;
  ScriptFileResult prepareWriter(const ScriptFile& file, std::unique_ptr<ScriptFileWriter>* out) override;

  ScriptFileResult startOperation(ScriptFileOperationKind kind, const ScriptFile& source,
                                  const ScriptFile* destination, bool overwrite, bool deleteContents,
                                  ScriptFileOperationListener* listener,
                                  std::unique_ptr<ScriptFileOperation>* out) override;

  ScriptFileResult openAsyncStream(const ScriptFile& file, ScriptFileMode mode, uint64_t readAhead,
                                   ScriptAsyncFileStreamOwner* owner,
                                   std::unique_ptr<ScriptFileStream>* out) override;

  ScriptFileResult canonicalPath(const ScriptFile& file, std::string* out) override;
  double spaceAvailable(const ScriptFile& file) override;
  std::string workingDirectory() override;
  bool fileTimes(const ScriptFile& file, double* created, double* modified) override;

  // Dialogs: the host answers each at the first frame poll after it
  // starts (no host: every dialog ends cancelled). Only "app:" and "app-storage:" answers are taken, kept in
  // their folders as those URLs are: a host's answer never reaches a file
  // outside the application and storage folders.
  void setDialogHost(ScriptDialogHost* host) { dialogHost_ = host; }
  bool startDialog(const ScriptDialogRequest& request, ScriptDialogClient* client) override;
  bool dialogActive() const override { return dialog_ != nullptr; }
  void forgetDialogClient(ScriptDialogClient* client) override;
  void addFrameClient(ScriptFrameClient* client) override;
  void removeFrameClient(ScriptFrameClient* client) override;

  // Runs what the open streams posted: the flushes of the synchronous
  // ones, the services of the asynchronous ones (their events); then
  // advances the running dialog and polls the frame clients. The program
  // calls it after each frame step, on the player's thread.
  void runPostedWork();

  // The folder a file must stay inside by real path ("" for none).
  std::string confiningFolder(const ScriptFile& file) const;

 private:
  class Stream;
  class Worker;
  class Operation;
  class AsyncStream;
  struct AsyncQueue;
  friend class Stream;
  Worker* worker();
  // The running dialog: its answer is taken at the start and told at the
  // poll its kind ends at.
  struct Dialog {
    ScriptDialogClient* client = nullptr;
    ScriptDialogRequest request;
    int endsAtPoll = 2;
    int polls = 0;
    std::vector<ScriptFile> chosen;
  };
  void pollDialogAndClients();
  void answerDialog(Dialog& dialog);
  ScriptFileResult transfer(bool move, const ScriptFile& source, const ScriptFile& destination, bool overwrite);

  FileSystem* files_;
  std::string applicationFolder_;
  std::string storageFolder_;
  FileFolders folders_;
  std::shared_ptr<std::vector<SyncFileStream*>> posted_;
  std::shared_ptr<AsyncQueue> asyncQueue_;
  MessageTargetOwner* owner_;
  // The worker while it runs (it ends itself when idle; the player's
  // target list deletes it).
  Worker* worker_ = nullptr;
  ScriptDialogHost* dialogHost_ = nullptr;
  std::unique_ptr<Dialog> dialog_;
  std::vector<ScriptFrameClient*> frameClients_;
};

}  // namespace tq
