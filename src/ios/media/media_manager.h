// The camera roll's platform side: saving a bitmap into the saved-photos
// album, letting the user pick a picture from the photo library, and
// asking for photo-library access (permission kind 22).
//
// A `MediaManager` (one per camera roll class) makes one
// `MediaManagerOperation` per script request. The operation reports once,
// at a later turn of the run loop and inside the player's entry guard, to
// its client (the requesting script object, which owns the operation and
// holds itself alive until then), then tells the client it is closed; the
// client may delete it from that call.
//
// Saving: refused with 3004 before anything is encoded when the system's
// free memory is below the bitmap's bytes (height x row bytes); a bitmap
// with alpha is saved as PNG, an opaque one as JPEG at quality 100, by our
// encoders (2015 when encoding fails); the album names the file; 2038 when
// it cannot be written; 0 when saved.
//
// Picking: one picker at a time in the process (a second browse reports
// 2041 and leaves the open picker alone). Options customise the picker's
// popover: width clamped to 320..600, the height as given, the origin
// rectangle. A cancel is a browse result with nothing selected. A pick is
// checked before script hears of it: a file URL of a PNG, JPEG or GIF file
// that holds its whole picture and decodes ("error" 2038 otherwise, never a
// cancel, so the user's choice is not lost silently); a picture whose
// pixels need more than the free memory is refused with 3004 before it is
// decoded. A good pick is reported selected with a data source over the
// file's bytes and media type "image": script reads the picture through a
// stream, as it would a picture the photo library holds only as data.
//
// Main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/codecs/encode_sink.h"
#include "geometry/geometry.h"
#include "ios/permissions/platform_permissions.h"

namespace tq {
class CorePlayer;
}

namespace tq::ios {

enum MediaResult : int32_t {
  kMediaDone = 0,
  kMediaCannotEncode = 2015,
  kMediaUnsupported = 2037,
  kMediaSystemError = 2038,
  kMediaBusy = 2041,
  kMediaNoMemory = 3004,
};

class MediaManagerOperation;
class MediaBufferSource;

// The requesting script object's side.
class MediaOperationClient {
 public:
  virtual void onSaveResult(int32_t code) = 0;
  // A pick (selected) hands over the picked picture's data source and its
  // media type; a cancel or a failure has neither.
  virtual void onBrowseResult(int32_t code, bool selected, std::unique_ptr<MediaBufferSource> picked,
                              const std::string& mediaType) = 0;
  virtual void onPermissionResult(int32_t status) = 0;
  // The operation reported; the client may delete it now.
  virtual void onOperationClosed(MediaManagerOperation* operation) = 0;

 protected:
  ~MediaOperationClient() = default;
};

// The encoded picture a pick delivered, read by offset once loaded. The
// picked file is already the encoded picture, so loading only makes its
// bytes readable; until then it has no size and reads nothing. `load` runs
// on a reader's thread, the rest on the player's.
class MediaBufferSource {
 public:
  explicit MediaBufferSource(std::vector<uint8_t> data) : data_(std::move(data)) {}
  virtual ~MediaBufferSource() = default;
  // Copies size bytes from offset when the whole range lies inside the
  // loaded data; false (nothing copied) otherwise.
  virtual bool read(uint8_t* dest, uint64_t offset, uint64_t size) const;
  virtual bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }
  // The data's length: 0 before loading.
  virtual uint64_t availableSize() const { return isLoaded() ? data_.size() : 0; }
  virtual bool load() {
    loaded_.store(true, std::memory_order_release);
    return true;
  }

 private:
  std::vector<uint8_t> data_;
  std::atomic<bool> loaded_{false};
};

// What the picker was given: nothing (plain) or the customisation.
struct BrowseOptions {
  SRECT origin{};
  double width = 0, height = 0;
};

// The operation of a platform that cannot do these requests: a save or a
// browse reports 2037 at the next turn; a permission request only keeps
// the client (nothing answers it).
class MediaManagerOperation : public PermissionListener {
 public:
  MediaManagerOperation(CorePlayer* player, MediaOperationClient* client);
  ~MediaManagerOperation() override;

  virtual void requestPermission() {}
  // The pixels are read (and encoded) inside the call.
  virtual void addBitmapData(const EncodeSource& pixels);
  virtual void browseForImage();
  virtual void browseForImage(const BrowseOptions& options);

  void onPermissionStatus(int32_t kind, int32_t status) override;

  // Runs the queued report (the photo library's task).
  void report();

 protected:
  enum class Report : uint8_t { kNone, kSave, kBrowse, kPermission };
  void queue(Report kind, int32_t code);

  CorePlayer* player_;
  MediaOperationClient* client_;
  Report pending_ = Report::kNone;
  int32_t code_ = 0;
  bool selected_ = false;
  std::unique_ptr<MediaBufferSource> picked_;
};

// This platform's operation: the album, the picker and the permission.
class PlatformMediaManagerOperation final : public MediaManagerOperation {
 public:
  PlatformMediaManagerOperation(CorePlayer* player, MediaOperationClient* client);
  ~PlatformMediaManagerOperation() override;

  void requestPermission() override;
  // A memory warning between the album request and its answer makes the
  // save 3004 and the album's later answer is not reported.
  void addBitmapData(const EncodeSource& pixels) override;
  void browseForImage() override;
  void browseForImage(const BrowseOptions& options) override;

  // The album's answer to a save.
  void saved(bool saved);
  // The picker's answer (the photo library's completion).
  void picked(bool selected, const std::string& url);

 private:
  void startPicker(bool customized, const BrowseOptions& options);
  void stopObservingMemory();

  bool holdsBusy_ = false;
  bool saving_ = false;
  uint64_t memoryObserver_ = 0;
};

class MediaManager {
 public:
  explicit MediaManager(CorePlayer* player) : player_(player) {}
  std::unique_ptr<MediaManagerOperation> createOperation(MediaOperationClient* client) const;
  bool supportsAddBitmapData() const { return true; }
  bool supportsBrowseForImage() const { return true; }
  // The camera roll's status (kind 22); "unknown" without a permission
  // service.
  int32_t permissionStatus() const;

 private:
  CorePlayer* player_;
};

// Whether a browse holds the process's one picker.
bool mediaBrowseBusy();

// The free memory the save and pick checks compare against: the system's
// available pages, or the bytes a host gives (tests, tq-play's
// --free-memory); negative goes back to the system's.
int64_t mediaFreeMemory();
void setMediaFreeMemory(int64_t bytes);

// The checks of a picked file (its path): the source over its bytes, or
// null with the error (2038 not a whole, decodable picture; 3004 its
// pixels exceed the free memory). Bounded by the file and the free memory.
std::unique_ptr<MediaBufferSource> makePickedImageSource(const std::string& path, int32_t* error);

// A file:/// URL's path, percent-decoded; false for anything else (another
// scheme, a host, an encoded NUL or slash-dot trickery is left to the open).
bool pathOfFileUrl(const std::string& url, std::string* path);

}  // namespace tq::ios
