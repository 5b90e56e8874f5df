// Movie data routing, the stream handler, readiness and the end of a load.
//
// Every movie, the root included, arrives through the URL loader and a
// platform stream; the loader writes each chunk into a MovieLoadConsumer,
// the collected consumer of one load:
// - routing (receiveData): the first bytes decide the content kind (sniffed
//   over as many chunks as it takes). Movies (a movie signature, or text
//   beginning "<?", which then fails the header check) go to the stream
//   handler as they come; JPEG, PNG and GIF images gather until the end of
//   the load and are then wrapped in a generated one-frame movie
//   (generated_movie.h) that the stream handler takes like any other.
//   JPEG XR, KTF, and data that never shows a kind, are load errors
//   through the loader, never a silent drop. A movie served as an
//   attachment is refused (status -5).
// - the stream handler (MovieStreamHandler): the image builder is fed chunk
//   by chunk (its hooks
//   re-encode the URL on a version change and run the text check of zlib
//   bodies); the header is parsed once enough bytes are held, then the
//   complete frames are counted.
// - readiness after every chunk: a root movie starts as soon as its header
//   is read (plain bodies) or its first frame is complete (compressed
//   bodies), once; a root served with "nosniff" and another content type
//   never starts (the player aborts).
// - the end of the load: the loader's completion or failure (2035 never
//   opened, 2036 never completed, 2124 unknown type) and, for the root
//   movie, the application's error.
//
// Counts are 64-bit: bytes received and buffer capacities never wrap; a
// total beyond 2^31 - 1 ends the load with status -2 and the loader's error,
// and the player goes on.
//
// The player is reached through MovieLoadHost, the script Loader's native
// half (when script made the load) through MovieLoaderSeam.
//
// Not built yet: JPEG XR and KTF content, non-movie root content, the
// sound notification object's media data, the loader form
// of the generated image movie, the access checks of the header step, the
// script-2 blocking and reload refusal (they need the Loader object), URL
// query variables and the root movie's parameters (script-2), debug
// information requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gc/collector/gc_object.h"
#include "movie/file/movie_image.h"
#include "netbase/loader/url_loader.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq {

class StreamSoundWrapper;

// Content kinds of a load.
enum ContentKind : int32_t {
  kContentUnknown = 0,
  kContentMovie = 1,
  kContentJpeg = 2,
  kContentEventSound = 4,
  kContentStreamingSound = 8,
  kContentPng = 16,
  kContentGif = 32,
  kContentJpegXr = 64,
  kContentWrappedRoot = 128,
  kContentTexture = 256,
};

// Load flags of a request that this layer reads.
enum MovieLoadFlag : uint32_t {
  kLoadPreloadedLibrary = 0x8,
  // A native extension package's script movie: its blocks run as a
  // preloaded library's do.
  kLoadExtensionLibrary = 0x10,
  kLoadStreamingSound = 0x800,
  kLoadEventSound = 0x1000,
  // A script Loader's load: the movie's script blocks run (its own
  // toplevel), its root is the Loader's content.
  kLoadScriptLoader = 0x40000000,
};

// Where the loaded data goes.
enum class LoadTarget { kNone, kObject, kLevel };

// What a load needs of its player.
class MovieLoadHost {
 public:
  virtual bool playerClosing() const { return false; }
  virtual void abortPlayer() = 0;
  // The same, saying why in a few words, for the player's report.
  virtual void abortPlayerBecause(const std::string& reason) { abortPlayer(); }
  virtual bool playerAborting() const { return false; }
  // A worker's player: a script-2 movie aborts it.
  virtual bool workerPlayer() const { return false; }
  // Runs the player's pending preload movies (first data of a load).
  virtual void loadPreloadedMovies() {}
  // The root movie's frame header: rate in frames a second, size in
  // pixels (0 x 0 when the load failed).
  virtual void rootFrameHeader(double rate, int32_t width, int32_t height) {}
  // The root movie is ready: the player starts it. Called once per root.
  virtual void rootMovieReady(LoadedMovie& movie) {}
  // The started root's first frame was completed by data that came after
  // the start (between frame steps): its script work runs now, before any
  // frame step advances past it, as it would have at the start.
  virtual void rootFirstFrameShown(LoadedMovie& movie) {}
  // The root movie's load ended without success, or without the whole
  // movie: the application's error, with its cause in a few words
  // ("truncated header at byte 12", "the server answered 404"). The one
  // report of a failed root: loadError is not called for it.
  virtual void rootLoadFailed(const char* url, const std::string& cause) {}
  // A load error of a movie other than the root, for the console (reason
  // is a short text).
  virtual void loadError(const char* url, const char* reason) {}
  // Console message 100: a movie refused as an attachment (no loader).
  virtual void attachmentRefused(const char* url) {}
  // The header and file attributes are read: the player chooses the
  // movie's security context for its URL and binds it, with what it knows
  // of the load. `sandboxKind` is the kind asked for: 2 (local with
  // network) for a file URL whose attributes ask for network use, else 1
  // (local with file). Called once per movie, not for data loads.
  virtual void bindMovie(LoadedMovie& movie, const ParsedUrl& url, int32_t sandboxKind, bool root,
                         uint32_t loadFlags) {}
  // The player's log file (EnableFileLogging bit 1), the clock and the
  // collector's heap size for its line.
  virtual bool fileLogging() const { return false; }
  virtual void logLine(const std::string& line) {}
  virtual int32_t clockMs() const { return 0; }
  virtual double heapBytes() const { return 0; }
  // The largest bitmap sides the player shows: a wrapped image's frame is
  // clamped to them.
  virtual void largestBitmapSize(int32_t* width, int32_t* height) const {
    *width = 8192;
    *height = 8192;
  }
  // Root content that is not a movie is shown by a generated movie the
  // size of the stage window, whose script block the player gives: false
  // (and the content stays a load error) when it has no window or no such
  // block.
  virtual bool rootContentShell(int32_t* windowWidth, int32_t* windowHeight, std::vector<uint8_t>* script) const {
    return false;
  }
  // The profiler's spans over a load's work (".qpv.parse", ".qpv.data",
  // a received chunk's ".network.qpv.received" or ".network.image.received"
  // valued with its length): the opening answers the start, 0 while nobody
  // listens (then nothing closes it); a negative value is none.
  virtual uint64_t loadSpanStart() { return 0; }
  virtual void loadSpanEnd(const char* name, uint64_t start, int64_t value) {}

 protected:
  ~MovieLoadHost() = default;
};

// The script Loader's native half, when script made the load.
class MovieLoaderSeam {
 public:
  virtual void setBytesTotal(int64_t total) {}
  virtual void addBytesLoaded(int64_t bytes) {}
  virtual void dispatchOpen() {}
  virtual void refuseAttachment(const char* url) {}  // error 2190
  // A redirect to `url` was refused: 2170 for the request's headers, else
  // 2048. The load's failure follows (and is the loader's to silence).
  virtual void refuseRedirect(const char* url, bool headers) {}
  // The server at `host` presented a certificate that did not verify
  // (2128); the load then fails whatever the loader does.
  virtual void certificateRefused(const char* host) {}
  // The content's first frame is there ("init"), with its size in pixels.
  virtual void contentReady(int32_t width, int32_t height) {}
  virtual void dispatchComplete() {}
  virtual void failWithIOError(int32_t error) {}
  // The movie's header (its file attributes) is read, before any of its
  // tags: true when the loader refuses the movie and has ended the load.
  virtual bool refuseMovie() { return false; }
  // A loaded image becomes a bitmap of the loader's own (a script Loader's
  // content); false: a shape filled with it, as a movie shows it (a load
  // into a script-2 clip or level, whose display draws no such bitmap).
  virtual bool imageAsBitmap() const { return true; }

 protected:
  ~MovieLoaderSeam() = default;
};

// The content kind the first bytes of a load show: a movie (a movie
// signature, or "<?" in 3 or more bytes), then JPEG (FF D8), and from
// version 8 on PNG, GIF, JPEG XR and KTF textures by their signatures;
// kContentUnknown while the bytes show none of these (later chunks are
// classified again). `version` is the loading movie's. MP3 data of sound
// loads is told apart by the consumer (looksLikeMp3, over the sound
// codecs' frame-header reader).
int32_t classifyContent(const uint8_t* bytes, size_t length, int32_t version);
// Whether unclassified root content opens as an HTML page does (after
// white space and a UTF-8 byte order mark: "<html", "<!DOCTYPE html",
// "<body", "<p", "<!--" and the other openings of the web's content
// sniffing, any case, then a space or ">"). Only such content is shown
// through the generated page movie.
bool looksLikeHtml(const uint8_t* bytes, size_t length);
// What a content kind is called in load errors ("a PNG image").
const char* contentKindName(int32_t kind);

// The text check's scanner: every byte continues or starts a UTF-8
// sequence (lead bytes of up to 6 bytes); `pending` carries the
// continuation count across calls. True for an empty range.
bool isValidUtf8Prefix(const uint8_t* bytes, size_t length, int32_t* pending);

// MovieStreamHandler: what consumes one chunk of a load's movie or raw data
// once it is routed. The data path (a target other than none: variables,
// policy and debug files, sounds) holds the bytes; the movie path feeds the
// image builder, reads the header and file attributes, binds the movie's
// security context and counts the complete frames. The transport's chunks
// reach it through the consumer's routing (receiveData, after sniffing,
// deferred delivery and the attachment check); producers that generate
// bytes (the sniff buffer, wrapped media) hand theirs to it directly.
// `*stop` set: the content must not be completed (the caller then runs
// neither the readiness check nor the progress report).
class MovieStreamHandler {
 public:
  virtual void handleMovieStream(const uint8_t* bytes, size_t length, bool* stop) = 0;

 protected:
  ~MovieStreamHandler() = default;
};

class MovieLoadConsumer final : public LoadConsumer, public MovieStreamHandler, private MovieImageHooks {
 public:
  static constexpr int32_t kTextCheckBytes = 4096;
  static constexpr int32_t kDeferHold = 4;
  static constexpr int64_t kMaxLoadBytes = INT32_MAX;

  // `movie` is the timeline the data loads into (target kNone); `root`
  // when it is the player's root movie.
  MovieLoadConsumer(MovieLoadHost* host, LoadedMovie* movie, bool root, uint32_t loadFlags = 0,
                    LoadTarget target = LoadTarget::kNone);
  ~MovieLoadConsumer() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  // The loader whose load this is (its error ends a failed load).
  void bindLoader(UrlLoader* loader) { loader_ = loader; }
  void setLoaderSeam(MovieLoaderSeam* seam) { loaderSeam_ = seam; }

  // LoadConsumer.
  void write(const uint8_t* bytes, size_t length) override { receiveData(bytes, length, true); }
  // The next body bytes' place in a plain movie's image, once the movie
  // path takes every byte as it comes (no sniffing, holding or other
  // target); the image is kept while *keep lives.
  uint8_t* directTarget(size_t* room, std::shared_ptr<void>* keep) override;
  void setExpectedLength(int64_t length) override;
  void finish(bool success) override { loadEnded(success); }
  void redirectRefused(const char* url, bool headers) override {
    if (loaderSeam_) loaderSeam_->refuseRedirect(url, headers);
  }
  void certificateRefused(const char* host) override {
    if (loaderSeam_) loaderSeam_->certificateRefused(host);
  }

  // Routing of one chunk.
  void receiveData(const uint8_t* bytes, size_t length, bool runPreloads);
  // The same for a first chunk the caller gives up (bytes at hand): an
  // image among them becomes the gathered bytes as it is, without the
  // copy receiveData makes.
  void receiveOwnedData(std::vector<uint8_t> bytes, bool runPreloads);
  // MovieStreamHandler.
  void handleMovieStream(const uint8_t* bytes, size_t length, bool* stop) override;
  // The readiness check (after every chunk).
  void checkReady();
  // The end of the load.
  void loadEnded(bool success);

  bool isAttachment() const;
  bool isNosniffRefused() const;
  // Deferred delivery: mode 4 holds chunks back until the release.
  void setDeferredMode(int32_t mode);
  void releaseDeferred(bool success);

  LoadedMovie* movie() const { return movie_.get(); }
  int32_t contentKind() const { return contentKind_; }
  int64_t bytesReceived() const { return bytesReceived_; }
  bool rootStarted() const { return rootStarted_; }
  bool loaded() const { return loaded_; }
  bool textCheckOn() const { return textCheck_; }
  const std::vector<uint8_t>& heldData() const { return data_; }
  int64_t dataCapacity() const { return capacity_; }
  size_t sniffCapacity() const { return sniff_.capacity(); }
  // The ID3v2 tag a sound file started with (empty without one): an event
  // sound's, kept when its movie is made (which starts at the first frame);
  // a stream's, gathered from its first pieces and held once it is whole.
  const std::vector<uint8_t>& leadingId3v2Tag() const { return id3v2Tag_; }
  // Told once, when an event-sound load that kept such a tag has ended
  // well (script may run in it); null to stop.
  using TagsNotice = void (*)(void* context, MovieLoadConsumer* consumer);
  void setTagsNotice(TagsNotice notice, void* context) {
    tagsNotice_ = notice;
    tagsContext_ = context;
  }
  // Told once, when a sound load ends (its owner's "onLoad"; script may run
  // in it): `success` only when the load ended well and made a sound, whose
  // definition (an event sound's) is placed by then. Null to stop.
  using EndNotice = void (*)(void* context, MovieLoadConsumer* consumer, bool success);
  void setEndNotice(EndNotice notice, void* context) {
    endNotice_ = notice;
    endContext_ = context;
  }
  int16_t loadStatus() const;
  // Tests stand in for 2 GB of earlier data: bytes received, and bytes
  // held by the data path or the deferred buffer.
  void setBytesReceivedForTest(int64_t n) { bytesReceived_ = n; }
  void setHeldForTest(int64_t n) { heldForTest_ = n; }
  // Stands in for that much earlier output of the generated-movie writer.
  void setWriterSizeForTest(int64_t n) { writerSizeForTest_ = n; }
  // The deblocking word a Loader's image movie carries (the loader
  // context's JPEG filter x 256).
  void setDeblocking(uint32_t word) { deblocking_ = word; }
  // The image kind a generated movie now shows (0 for a real movie).
  int32_t wrappedKind() const { return wrappedKind_; }
  const StreamSoundWrapper* streamSound() const { return streamSound_.get(); }

 private:
  // MovieImageHooks.
  void versionChanged(int previous, int version) override;
  void textCheckArmed() override { textCheck_ = true; }
  void compressedInputConsumed(const uint8_t* data, size_t length) override;

  void moviePath(const uint8_t* bytes, size_t length);
  void dataPath(const uint8_t* bytes, size_t length);
  void headerParsed();
  void reportProgress(size_t length);
  // The sniff buffer's growth: the expected total first (when known and
  // larger than the chunk; at most 1 MB beyond the chunk), then by the
  // larger of the chunk and a fifth of what is held.
  bool appendSniffData(const uint8_t* bytes, size_t length);
  // The end of data that was never classified (see loadEnded).
  void finishContent();
  // The end of a JPEG, PNG or GIF load: the image becomes a one-frame
  // movie fed to the stream handler (its frame clamped to the largest
  // bitmap; a header that cannot be read, a size the bitmap rule refuses
  // or a movie beyond 2^31 - 1 bytes fails the load).
  void wrapImage();
  // The root's content that is not a movie, at the end of its load: the
  // movie of buildRootContentMovie, fed to the stream handler, and the
  // whole content reported as progress.
  void wrapHtmlContent(std::vector<uint8_t> content, const std::vector<uint8_t>& script, int32_t width,
                       int32_t height);
  // Sound loads' MP3 data: an event sound becomes one movie at the end of
  // the load; a streaming sound becomes frames as its pieces arrive.
  void wrapEventSound();
  void wrapStreamSound(const uint8_t* bytes, size_t length, bool moreFollows);
  // Gathers a stream's leading ID3v2 tag from its first pieces.
  void keepStreamTag(const uint8_t* bytes, size_t length);
  // The end of a streaming sound's data, whole or not: the end tag, and the
  // image cut to what was generated, so its timeline ends after the last
  // frame that came.
  void endStreamSound();
  // Why the root's load failed or fell short, or empty when the whole
  // movie is there: the recorded failure, the movie's status, else what
  // the data lacks.
  std::string rootFailureCause(bool success) const;
  // Ends the load with a status (-2, -5, ...) and the loader's error.
  // `throughLoader` false: the load is already ending (only reported).
  void fail(int16_t status, const char* reason, bool throughLoader = true);
  const char* urlText() const { return url.url.text() ? url.url.text() : ""; }

  MovieLoadHost* host_;
  MovieLoaderSeam* loaderSeam_ = nullptr;
  GCMember<LoadedMovie> movie_;
  GCMember<UrlLoader> loader_;
  uint32_t loadFlags_;
  LoadTarget target_;
  bool root_;
  int32_t contentKind_ = kContentUnknown;
  int64_t bytesReceived_ = 0;
  std::vector<uint8_t> sniff_;
  std::vector<uint8_t> id3v2Tag_;
  std::vector<uint8_t> streamTag_;  // a stream's tag while it comes
  size_t streamTagLength_ = 0;      // its declared length; 0: none to gather
  bool streamTagLooked_ = false;    // the stream's first bytes were looked at
  TagsNotice tagsNotice_ = nullptr;
  void* tagsContext_ = nullptr;
  EndNotice endNotice_ = nullptr;
  void* endContext_ = nullptr;
  bool refused_ = false;
  bool rootStarted_ = false;
  // The root's current frame when the latest data came in (-1: none shown).
  int32_t frameBeforeData_ = -1;
  bool loadEventSent_ = false;
  bool loaded_ = false;
  bool opened_ = false;
  // The text check of zlib bodies.
  bool textCheck_ = false;
  bool textHeaderChecked_ = false;
  int32_t textChecked_ = 0;
  int32_t textPending_ = 0;
  // Deferred delivery.
  int32_t deferredMode_ = 0;
  bool deferredEnd_ = false;
  std::vector<uint8_t> deferred_;
  // The data path (variables, policy and debug files, sounds).
  std::vector<uint8_t> data_;
  int64_t capacity_ = 0;
  int64_t heldForTest_ = 0;
  int64_t writerSizeForTest_ = 0;
  uint32_t deblocking_ = 0;
  int32_t wrappedKind_ = kContentUnknown;
  std::unique_ptr<StreamSoundWrapper> streamSound_;
};

}  // namespace tq
