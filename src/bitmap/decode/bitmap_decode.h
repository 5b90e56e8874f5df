// Bitmap decoding: a movie bitmap's tag bytes into its BitmapImage, the first
// time the pixels are needed and again after every purge.
//
// An image made from a definition remembers where its tag is
// (BitmapImage::setSourceData: the tag, header first) and owns a
// DecodedImageEntry registered in its player's ResourceTracker; the image
// layer reaches this library only through that entry's rebuild and
// decodeReduced. buildBits reads the tag header and picks the decoder by
// tag code and by the embedded file's signature:
//   6       JPEG using the movie's shared tables (tag 8)
//   20, 36  lossless zlib rows (formats 0-6; 36 has alpha)
//   21      an image file: JPEG, PNG, GIF, JPEG XR or a KTF texture
//           container (through the decoder the 3D texture layer installs)
//   35, 90  alpha offset, (90: deblocking word), image file, zlib alpha
// A header-only build fills format, size and alpha without pixels.
//
// Content never ends the player: a bad tag header or a negative alpha
// offset fails the decode (no pixels, nothing tracked). Only the JPEG
// library's out-of-memory condition asks the host to abort the player.
// Every decode asks the host's isBitmapSizeValid before allocating; sizes
// are 64-bit.
//
// Background decoding (BackgroundDecodeTask): a loaded image decodes on the
// player's BackgroundWorker while the player goes on. While it runs,
// buildBits and ensureBits wait on the image's decodeDone instead of
// decoding again, and freeBits / bitsChanged are recorded and applied when
// the decode finishes (finishDecode, on the player's thread).
//
// Not here: telemetry spans go through BitmapDecodeHost::beginSpan/endSpan
// (the player's image host times them); the loader's
// records (content types, the loaded Bitmap) are the loader's and reach
// this library as a BackgroundDecodeListener.
#pragma once

#include <atomic>
#include <cstdint>

#include "bitmap/codecs/image_decode_host.h"
#include "surface/image/bitmap_image.h"
#include "surface/image/resource_tracker.h"
#include "movie/file/tag_stream.h"
#include "platform/threads/background_worker.h"

namespace tq {

class MovieJpegTables;

// What decoding needs of its player.
class BitmapDecodeHost : public ImageDecodeHost {
 public:
  // The tracker decoded images register in (null: untracked).
  virtual ResourceTracker* resourceTracker() = 0;
  // The JPEG library ran out of memory: the player stops.
  virtual void abortForDecode() = 0;
  // A ".rend.buildbits" span around each decode (nothing by default).
  virtual void beginSpan(const char*) {}
  virtual void endSpan() {}

 protected:
  ~BitmapDecodeHost() = default;
};

// Decoder kinds, chosen by tag code and signature.
enum class DecoderKind : uint8_t { kNone = 0, kGif = 1, kPng = 2, kJpeg = 3, kJpegXr = 4, kKtf = 5, kLossless = 6 };

struct BitmapDecodeJob {
  BitmapImage* image = nullptr;
  BitmapDecodeHost* host = nullptr;
  MovieJpegTables* jpegTables = nullptr;  // the owning movie's, or none
  TagStream stream;                      // over the tag; at the image file
  int32_t imageFileLength = 0;
  int32_t fullEnd = 0;                   // the tag's end (alpha planes end there)
  int32_t tagCode = 0;
  bool headerOnly = false;
  uint32_t deblocking = 0;               // tag 90
  bool abortPlayer = false;
  bool failed = false;
  DecoderKind kind = DecoderKind::kNone;
};

// The resource of a decoded movie bitmap (category 1): purging frees the
// pixels, rebuilding decodes them again from the tag.
class DecodedImageEntry final : public ImageCacheEntry {
 public:
  DecodedImageEntry(BitmapDecodeHost* host, BitmapImage* image);
  // Not while locked; an image on the shared JPEG tables not while pinned,
  // drawn through a GPU copy or with mip levels.
  bool canPurge() override;
  void rebuild() override;
  bool decodeReduced(BitmapImage* level, int factor) override;
  BitmapDecodeHost* host() const { return host_; }

 private:
  BitmapDecodeHost* host_;
};

// Decodes (or with headerOnly describes) the image from its tag. True when
// the decode succeeded and the image has pixels (headerOnly: a size).
bool buildBits(BitmapImage* image, BitmapDecodeHost* host, bool headerOnly);

// The three steps buildBits runs; the background task runs them apart.
void prepareDecode(BitmapDecodeJob& job);
void runDecode(BitmapDecodeJob& job);
void finishDecode(BitmapDecodeJob& job);

// The top image's tag decoded at 1/factor (2, 4 or 8) into the level.
bool decodeReduced(BitmapImage* level, BitmapImage* top, int factor, BitmapDecodeHost* host);

// Gives an image its definition: the tag (header first) counted through
// source, a DecodedImageEntry, and the header read (format, size, alpha).
void attachDefinition(BitmapImage* image, BitmapDecodeHost* host, ImageSourceData* source,
                      const uint8_t* tag, int32_t tagLength);

// The KTF image decoder lives with the 3D textures above this layer, which
// installs it (until then KTF images fail cleanly). headerOnly: the size
// and alpha only; false when the container does not decode. `spans` (may be
// null) takes a span for each decode of the container.
using KtfImageDecoder = bool (*)(const uint8_t* data, size_t length, BitmapImage* image,
                                 ImageDecodeHost* host, bool headerOnly, BitmapDecodeHost* spans);
void setKtfImageDecoder(KtfImageDecoder decoder);
// The texture's own size (level 0 of one face) from a KTF container, for
// the movie that wraps a loaded one; installed beside the decoder. False
// when none is installed or the container does not read.
using KtfSizeReader = bool (*)(const uint8_t* data, size_t length, int32_t movieVersion, int32_t* width,
                               int32_t* height);
void setKtfSizeReader(KtfSizeReader reader);
bool readKtfTextureSize(const uint8_t* data, size_t length, int32_t movieVersion, int32_t* width, int32_t* height);

// Tests stop the decoder here: called at the start of every runDecode.
using DecodeGate = void (*)(BitmapImage* image);
void setDecodeGateForTesting(DecodeGate gate);
// Decodes run so far (runDecode calls that reached a decoder).
int64_t decodeRunCount();

// ---- Background decoding ----

// The loader's side: counted, told when the pixels are ready.
class BackgroundDecodeListener {
 public:
  virtual void retain() = 0;
  virtual void release() = 0;
  virtual void imageReady(BitmapImage* image) = 0;

 protected:
  ~BackgroundDecodeListener() = default;
};

// The loader's conditions: content types 2, 16, 32, 64 and 256 whose
// content is a Bitmap sharing a source image.
bool wantsBackgroundDecode(int32_t contentType, bool contentIsBitmap, bool hasSharedImage);

class BackgroundDecodeTask final : public BackgroundJob {
 public:
  enum State : int32_t { kQueued = 0, kCancelled = 1, kRunning = 2, kRan = 4 };

  // Worker thread: the decode. Player thread: complete (unless cancelled,
  // finish and tell the listener). Worker shutdown: cancel (a task that
  // never ran is abandoned: its waiters wake).
  void run(BackgroundJobContext& context) override;
  void complete(MessageTargetOwner* owner) override;
  void cancel() override;
  // The loader replaces the task: waits for a running decode, finishes it
  // and lets the image and listener go.
  void cancelAndFinish();
  // Dropped without running: no decode is queued any more.
  void abandon();
  ~BackgroundDecodeTask() override;

  int32_t state() const { return state_.load(); }
  BitmapImage* image() const { return image_; }

 private:
  friend BackgroundDecodeTask* startBackgroundDecode(BitmapImage*, BitmapDecodeHost*, BackgroundWorker*,
                                                     BackgroundDecodeListener*);
  BackgroundDecodeTask(BitmapImage* image, BitmapDecodeHost* host, BackgroundDecodeListener* listener);
  void releaseListener();

  BitmapDecodeJob job_;
  BitmapImage* image_;
  BackgroundDecodeListener* listener_;
  std::atomic<int32_t> state_{kQueued};
};

// Queues a full decode of the image on the worker; null when a decode is
// already queued (or there is no worker).
BackgroundDecodeTask* startBackgroundDecode(BitmapImage* image, BitmapDecodeHost* host,
                                            BackgroundWorker* worker, BackgroundDecodeListener* listener);
// The loader calls this before replacing a task.
void cancelBackgroundDecode(BackgroundDecodeTask* task);

}  // namespace tq
