/*
 * Carries out the photo library work that script asks for: saving a bitmap to the album, letting
 * the user pick an image and requesting permission. Results go through one pending report, queued
 * as a photo library task, which later enters the player and calls the client. A save encodes the
 * pixels in memory and hands the bytes over; a pick reads the chosen file, weighs it against free
 * memory and decodes it once before its bytes are passed on. A flag shared by all operations keeps
 * a second picker from opening.
 */
#include "ios/media/media_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "bitmap/codecs/image_decode_host.h"
#include "bitmap/codecs/image_file_decode.h"
#include "bitmap/codecs/jpeg_encoder.h"
#include "bitmap/codecs/png_encoder.h"
#include "platform/numeric/double_to_int.h"
#include "player/core/player/entry_guard.h"
#include "standin/foundation/foundation.h"
#include "standin/uikit/application.h"
#include "standin/uikit/photo_library.h"
#include "surface/image/bitmap_image.h"

namespace tq::ios {

namespace {

// True from the moment a picker is presented until it answers or the operation that holds it is
// destroyed.
bool gBrowseBusy = false;
// Negative means no override. Zero is a real value and stands for no free memory at all.
int64_t gFreeMemoryOverride = -1;

// The encoders write to memory; the album gets the finished file.
class VectorSink final : public ByteSink {
 public:
  // Writes at the current position and grows the buffer only when the end is passed. With 10 bytes
  // held, a seek to 4 and a write of 3 leave the size at 10 and the position at 7. The resize must
  // come before the copy, since it may move the storage.
  bool write(const uint8_t* bytes, size_t count) override {
    if (at_ + count > data_.size()) data_.resize(at_ + count);
    std::memcpy(data_.data() + at_, bytes, count);
    at_ += count;
    return true;
  }
  int64_t position() override { return int64_t(at_); }
  bool seek(int64_t position) override {
    // The position just past the last byte is allowed, anything further is not, so the buffer
    // never gets a gap.
    if (position < 0 || uint64_t(position) > data_.size()) return false;
    at_ = size_t(position);
    return true;
  }
  // Gives the bytes away but leaves the position as it was, so this must be the last use of the
  // sink.
  std::vector<uint8_t> take() { return std::move(data_); }

 private:
  std::vector<uint8_t> data_;
  size_t at_ = 0;
};

// The context must be cast back to the exact pointer type that was handed over. The album and the
// picker are given the derived object, whereas queue passes the base pointer that runReport
// expects.
void albumFinished(void* context, bool saved, const std::string&) {
  static_cast<PlatformMediaManagerOperation*>(context)->saved(saved);
}

void pickerFinished(void* context, bool selected, const std::string& url) {
  static_cast<PlatformMediaManagerOperation*>(context)->picked(selected, url);
}

void runReport(void* context) { static_cast<MediaManagerOperation*>(context)->report(); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole file, or false when it cannot be read or is larger than limit.
bool readWholeFile(const std::string& path, uint64_t limit, std::vector<uint8_t>* out, bool* tooLarge) {
  *tooLarge = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Only a regular file has a size that tells how much there is to read; directories and pipes are
  // turned away.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // Compared before the resize, so an oversized file is never allocated for.
  if (uint64_t(st.st_size) > limit) {
    *tooLarge = true;
    ::close(fd);
    return false;
  }
  out->resize(size_t(st.st_size));
  size_t at = 0;
  while (at < out->size()) {
    const ssize_t n = ::read(fd, out->data() + at, out->size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += size_t(n);
  }
  ::close(fd);
  // If the file shrank after its size was taken, the loop stops early and the zero-filled tail is
  // cut off here.
  out->resize(at);
  return true;
}

}  // namespace

bool MediaBufferSource::read(uint8_t* dest, uint64_t offset, uint64_t size) const {
  // Subtracting avoids a sum that could wrap. With 10 bytes, offset 8 and size 2^64-1 the sum
  // would be 7 and pass, but here the size is compared with the 2 bytes left.
  if (!isLoaded() || offset > data_.size() || size > data_.size() - offset) return false;
  if (size) std::memcpy(dest, data_.data() + offset, size_t(size));
  return true;
}

bool mediaBrowseBusy() { return gBrowseBusy; }

int64_t mediaFreeMemory() {
  if (gFreeMemoryOverride >= 0) return gFreeMemoryOverride;
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long size = ::sysconf(_SC_PAGESIZE);
  // The callers in this code take a negative result as out of memory.
  if (pages < 0 || size <= 0) return -1;
  return int64_t(pages) * size;
}

void setMediaFreeMemory(int64_t bytes) { gFreeMemoryOverride = bytes; }

bool pathOfFileUrl(const std::string& url, std::string* path) {
  static constexpr std::string_view kPrefix = "file://";
  if (url.compare(0, kPrefix.size(), kPrefix) != 0 || url.size() <= kPrefix.size() || url[kPrefix.size()] != '/')
    return false;
  std::string out;
  for (size_t i = kPrefix.size(); i < url.size(); ++i) {
    char c = url[i];
    // Tested before the escape is decoded: a literal question mark ends the path, while %3F
    // becomes a question mark within it.
    if (c == '?' || c == '#') break;
    if (c == '%') {
      // Both digits must lie inside the text, so a URL ending in "%4" fails. "%41" gives 4 * 16 +
      // 1 = 65, the letter A.
      const int hi = i + 2 < url.size() ? hexValue(url[i + 1]) : -1;
      const int lo = hi >= 0 ? hexValue(url[i + 2]) : -1;
      if (lo < 0) return false;
      c = char(hi * 16 + lo);
      // A zero byte would end the path early once it is passed to open as a C string.
      if (c == '\0') return false;
      i += 2;
    }
    out += c;
  }
  *path = std::move(out);
  return true;
}

std::unique_ptr<MediaBufferSource> makePickedImageSource(const std::string& path, int32_t* error) {
  *error = kMediaSystemError;
  // Read once and used for both limits below: the size of the file, then the size of its pixels.
  const int64_t free = mediaFreeMemory();
  if (free < 0) {
    *error = kMediaNoMemory;
    return nullptr;
  }
  std::vector<uint8_t> bytes;
  bool tooLarge = false;
  if (!readWholeFile(path, uint64_t(free), &bytes, &tooLarge)) {
    if (tooLarge) *error = kMediaNoMemory;
    return nullptr;
  }
  const ImageFileKind kind = imageFileKind(bytes.data(), bytes.size());
  if (kind != ImageFileKind::kPng && kind != ImageFileKind::kJpeg && kind != ImageFileKind::kGif) return nullptr;
  FixedImageDecodeHost host(INT32_MAX, INT32_MAX, 0);
  bool fatal = false;
  {
    // This pass is only for the dimensions, so the cost of the pixels is known before they are
    // decoded.
    BitmapImage header;
    if (!decodeImageFile(kind, bytes.data(), bytes.size(), &header, &host, true, &fatal)) return nullptr;
    // The pixels are 32 bits each, whatever the file keeps.
    const int64_t need = int64_t(header.width()) * header.height() * 4;
    if (header.width() <= 0 || header.height() <= 0) return nullptr;
    // The file's bytes are still held while it is decoded, so they come off first. A 4000 by 3000
    // image needs 48,000,000 bytes; with 60,000,000 free and a file of 5,000,000 there are
    // 55,000,000 left and it passes.
    if (need > free - int64_t(bytes.size())) {
      *error = kMediaNoMemory;
      return nullptr;
    }
  }
  if (!imageFileComplete(kind, bytes.data(), bytes.size(), nullptr)) return nullptr;
  BitmapImage image;
  // The decoded image is dropped on return. The decode proves that the file can be read to its
  // end, and the caller receives the encoded bytes.
  if (!decodeImageFile(kind, bytes.data(), bytes.size(), &image, &host, false, &fatal)) {
    if (fatal) *error = kMediaNoMemory;
    return nullptr;
  }
  *error = kMediaDone;
  return std::make_unique<MediaBufferSource>(std::move(bytes));
}

// ---- operations ----------------------------------------------------------------

MediaManagerOperation::MediaManagerOperation(CorePlayer* player, MediaOperationClient* client)
    : player_(player), client_(client) {}

// Drops callbacks still registered for this pointer, so that a queued report cannot run on a
// destroyed object.
MediaManagerOperation::~MediaManagerOperation() { standin::uikit::forgetPhotoLibraryContext(this); }

// The base class supports neither saving nor browsing, but it still answers through the queue, so
// the client hears of it after the call has returned.
void MediaManagerOperation::addBitmapData(const EncodeSource&) { queue(Report::kSave, kMediaUnsupported); }

void MediaManagerOperation::browseForImage() {
  selected_ = false;
  queue(Report::kBrowse, kMediaUnsupported);
}

void MediaManagerOperation::browseForImage(const BrowseOptions&) { browseForImage(); }

PlatformMediaManagerOperation::PlatformMediaManagerOperation(CorePlayer* player, MediaOperationClient* client)
    : MediaManagerOperation(player, client) {}

PlatformMediaManagerOperation::~PlatformMediaManagerOperation() {
  // Before the base forgets this context: nothing may call back into the
  // half-destroyed object.
  stopObservingMemory();
  standin::uikit::forgetPhotoLibraryContext(this);
  // Only the operation that opened the picker may clear the flag; one that was refused as busy
  // must leave it alone.
  if (holdsBusy_) gBrowseBusy = false;
}

void PlatformMediaManagerOperation::stopObservingMemory() {
  // Zero stands for no observer, so calling this again does nothing.
  if (memoryObserver_) standin::foundation::NSNotificationCenter::defaultCenter().removeObserver(memoryObserver_);
  memoryObserver_ = 0;
}

// There is one slot: a second call before the report runs replaces the kind and the code of the
// first.
void MediaManagerOperation::queue(Report kind, int32_t code) {
  pending_ = kind;
  code_ = code;
  standin::uikit::queuePhotoLibraryTask(&runReport, this);
}

void MediaManagerOperation::report() {
  const Report kind = pending_;
  // Emptied before the client is called, so an operation started from inside the callback can
  // queue its own report. A task left over from a replaced report finds kNone and returns without
  // closing the operation.
  pending_ = Report::kNone;
  if (kind == Report::kNone) return;
  auto deliver = [&] {
    switch (kind) {
      case Report::kSave: client_->onSaveResult(code_); break;
      case Report::kBrowse: {
        // Settled before picked_ is moved from, because the same call also passes the flag and the
        // type text.
        const bool selected = selected_ && picked_;
        client_->onBrowseResult(code_, selected, selected ? std::move(picked_) : nullptr, selected ? "image" : "");
        break;
      }
      case Report::kPermission: client_->onPermissionResult(code_); break;
      case Report::kNone: break;
    }
  };
  // With a player the callback runs inside a player entry; without one the client is called
  // directly.
  if (player_) playerEntry(player_, kCallbackEntry, deliver);
  else deliver();
  // Last: the client may delete this operation.
  client_->onOperationClosed(this);
}

void PlatformMediaManagerOperation::requestPermission() {
  PlatformPermissions* p = getPlatformPermissions();
  if (!p) {
    queue(Report::kPermission, kPermissionDenied);
    return;
  }
  // A settled status answers inside the call: it still reaches script at
  // the next turn.
  p->requestPermission(kPermissionCameraRoll, this);
}

void MediaManagerOperation::onPermissionStatus(int32_t, int32_t status) { queue(Report::kPermission, status); }

void PlatformMediaManagerOperation::saved(bool saved) {
  // Comes before the test of saving_, because a save already ended by a memory warning still has
  // its observer registered.
  stopObservingMemory();
  // A memory warning already answered this save.
  if (!saving_) return;
  saving_ = false;
  queue(Report::kSave, saved ? kMediaDone : kMediaSystemError);
}

void PlatformMediaManagerOperation::addBitmapData(const EncodeSource& pixels) {
  const int64_t free = mediaFreeMemory();
  // A negative stride only reverses the row order, so its absolute value counts: 100 rows at -400
  // need 40,000 bytes.
  const int64_t need = int64_t(pixels.height) * (pixels.rowStride < 0 ? -pixels.rowStride : pixels.rowStride);
  if (free < 0 || free < need) {
    queue(Report::kSave, kMediaNoMemory);
    return;
  }
  VectorSink sink;
  // JPEG has no alpha channel, so transparent bitmaps go out as PNG.
  const bool png = pixels.transparent;
  const bool encoded = png ? encodePng(pixels, &sink, false) : encodeJpeg(pixels, &sink, 100);
  if (!encoded) {
    queue(Report::kSave, kMediaCannotEncode);
    return;
  }
  // The system may warn of low memory while the album writes: that ends
  // the save with 3004 at once.
  saving_ = true;
  memoryObserver_ = standin::foundation::NSNotificationCenter::defaultCenter().addObserver(
      standin::uikit::UIApplicationDidReceiveMemoryWarningNotification, nullptr,
      [this](const standin::foundation::NSNotification&) {
        // Whichever comes first, this warning or the album's answer, clears saving_ and reports;
        // the other finds it false and stays silent.
        if (!saving_) return;
        saving_ = false;
        queue(Report::kSave, kMediaNoMemory);
      });
  standin::uikit::writeImageToSavedPhotosAlbum(sink.take(), png ? "png" : "jpg", &albumFinished, this);
}

void PlatformMediaManagerOperation::startPicker(bool customized, const BrowseOptions& options) {
  // Refused with a queued kMediaBusy, and holdsBusy_ stays untouched.
  if (gBrowseBusy) {
    selected_ = false;
    queue(Report::kBrowse, kMediaBusy);
    return;
  }
  standin::uikit::PickerPresentation how;
  if (customized) {
    how.customized = true;
    // std::clamp would return NaN unchanged, hence the separate default. A width of 1000 becomes
    // 600 and one of 50 becomes 320; the height is only converted to an integer, without such a
    // range.
    const double w = std::isnan(options.width) ? 320 : std::clamp(options.width, 320.0, 600.0);
    how.width = numeric::saturatingDoubleToInt32(w);
    how.height = numeric::saturatingDoubleToInt32(options.height);
    if (!options.origin.isEmpty()) {
      // The origin is stored as edges and the picker takes a size: xmin 10 and xmax 110 give a
      // width of 100.
      how.x = options.origin.xmin;
      how.y = options.origin.ymin;
      how.rectWidth = options.origin.xmax - options.origin.xmin;
      how.rectHeight = options.origin.ymax - options.origin.ymin;
    }
  }
  if (!standin::uikit::presentImagePicker(how, &pickerFinished, this)) {
    selected_ = false;
    queue(Report::kBrowse, kMediaBusy);
    return;
  }
  // Set only after the picker is really up, so a failed presentation blocks nobody. This order
  // relies on the picker answering after presentImagePicker has returned, since picked clears both
  // flags.
  gBrowseBusy = true;
  holdsBusy_ = true;
}

void PlatformMediaManagerOperation::browseForImage() { startPicker(false, BrowseOptions()); }

void PlatformMediaManagerOperation::browseForImage(const BrowseOptions& options) { startPicker(true, options); }

void PlatformMediaManagerOperation::picked(bool selected, const std::string& url) {
  // Released before the file is examined, so a file that turns out unusable does not keep later
  // browses out.
  gBrowseBusy = false;
  holdsBusy_ = false;
  selected_ = false;
  if (!selected) {
    // Cancelling is not an error: the client gets kMediaDone with selected false.
    queue(Report::kBrowse, kMediaDone);
    return;
  }
  std::string path;
  int32_t error = kMediaSystemError;
  std::unique_ptr<MediaBufferSource> source;
  // A URL that cannot be turned into a path keeps the kMediaSystemError set above.
  if (pathOfFileUrl(url, &path)) source = makePickedImageSource(path, &error);
  if (!source) {
    queue(Report::kBrowse, error);
    return;
  }
  // The report hands over an image only when this flag and the source are both set.
  selected_ = true;
  picked_ = std::move(source);
  queue(Report::kBrowse, kMediaDone);
}

std::unique_ptr<MediaManagerOperation> MediaManager::createOperation(MediaOperationClient* client) const {
  return std::make_unique<PlatformMediaManagerOperation>(player_, client);
}

int32_t MediaManager::permissionStatus() const {
  PlatformPermissions* p = getPlatformPermissions();
  // Without a permission service the status is unknown, whereas a request in the same situation is
  // answered as denied.
  return p ? p->getStatus(kPermissionCameraRoll) : kPermissionUnknown;
}

}  // namespace tq::ios
