// The asynchronous File operations: delete a file, delete a folder, copy,
// move, move to the trash and list a folder, each run on the player's
// background worker and finished on the main thread, where the listener
// (the File's native half) dispatches "complete", "directoryListing" or
// "ioError". At most one operation is pending per File; cancelling
// detaches it, so it finishes without effect. An operation holds a host
// busy token from its start until its work is done, so virtual-clock runs
// wait for it (a worker that also holds the clock until the completion is
// posted makes them replay alike: the script file services' worker).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/threads/background_worker.h"
#include "standin/host/host_clock.h"
#include "storage/files/file_transfer.h"

namespace tq {

enum class FileOperationKind { kDeleteFile, kDeleteFolder, kCopy, kMove, kMoveToTrash, kListing };

class FileOperation;
class PendingFileOperation;

// What a File and its operation share: the operation may be released on
// another thread (a shutdown discards its completion) while the File
// cancels it, so neither points at the other.
struct FileOperationLink {
  std::mutex mutex;
  bool live = true;  // the operation exists and has not finished
  class FileOperationListener* listener = nullptr;
};

class FileOperationListener {
 public:
  virtual ~FileOperationListener() = default;
  // Main thread, after the work; error 0 is success.
  virtual void fileOperationDone(const FileOperation& operation) = 0;
};

class FileOperation final : public BackgroundJob {
 public:
  // `request.source` is the File's path (the item to delete, list, trash,
  // copy or move); destination and overwrite for copy and move only.
  FileOperation(FileOperationKind kind, TransferRequest request, bool deleteContents = false);

  FileOperationKind kind() const { return kind_; }
  int32_t error() const { return error_; }
  // The names of a listing, in listing order ("." and ".." left out).
  const std::vector<std::string>& names() const { return names_; }

  void run(BackgroundJobContext& context) override;
  void complete(MessageTargetOwner* owner) override;
  void cancel() override { cancelled_ = true; }
  void release() override;

  // The work itself, on the calling thread (the worker runs this).
  void perform();

 private:
  friend class PendingFileOperation;
  int32_t deleteItem();
  int32_t moveToTrash();
  int32_t list();

  FileOperationKind kind_;
  TransferRequest request_;
  bool deleteContents_;
  int32_t error_ = 0;
  std::vector<std::string> names_;
  std::atomic<bool> cancelled_{false};
  std::shared_ptr<FileOperationLink> link_;
  standin::host::BusyToken busy_;
};

// The one pending operation of a File.
class PendingFileOperation {
 public:
  PendingFileOperation() = default;
  ~PendingFileOperation() { cancel(); }
  PendingFileOperation(const PendingFileOperation&) = delete;
  PendingFileOperation& operator=(const PendingFileOperation&) = delete;

  // Hands the operation to the worker; 2037 (and the operation deleted)
  // while another is pending or when the worker does not take it.
  int32_t start(BackgroundWorker* worker, FileOperation* operation, FileOperationListener* listener);
  // The pending operation finishes without telling anyone.
  void cancel();
  bool pending() const;

 private:
  std::shared_ptr<FileOperationLink> link_;
};

// The trash of the XDG desktop: $XDG_DATA_HOME/Trash, else
// ~/.local/share/Trash.
std::string trashFolder();

}  // namespace tq
