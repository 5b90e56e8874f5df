#include "player/movie/loading/movie_loading.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <new>

namespace tq {
namespace {

constexpr const char* kMovieContentType = "application/x-tidewater-glint";

bool startsWithNoCase(const char* text, const char* prefix) {
  if (!text) return false;
  for (; *prefix; ++prefix, ++text)
    if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
      return false;
  return true;
}

std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool beginsWithXmlMark(const uint8_t* bytes, size_t length) {
  return length >= 3 && bytes[0] == '<' && bytes[1] == '?';
}

// The step a data-path buffer grows by beyond what it needs.
constexpr int64_t kDataStep = 2048;

}  // namespace

bool isValidUtf8Prefix(const uint8_t* bytes, size_t length, int32_t* pending) {
  int32_t n = *pending;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
    if (n > 0) {
      if (b < 0x80 || b > 0xBF) {
        *pending = n;
        return false;
      }
      --n;
    } else if (b < 0x80) {
      n = 0;
    } else if ((b & 0xE0) == 0xC0) {
      n = 1;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3;
    } else if ((b & 0xFC) == 0xF8) {
      n = 4;
    } else if ((b & 0xFE) == 0xFC) {
      n = 5;
    } else {
      *pending = n;
      return false;
    }
    *pending = n;
  }
  return true;
}

MovieLoadConsumer::MovieLoadConsumer(MovieLoadHost* host, LoadedMovie* movie, bool root, uint32_t loadFlags,
                                     LoadTarget target)
    : host_(host), loadFlags_(loadFlags), target_(target), root_(root) {
  movie_ = movie;
  if (movie && (loadFlags & kLoadPreloadedLibrary)) movie->setLibraryMovie(true);
}

MovieLoadConsumer::~MovieLoadConsumer() = default;

bool MovieLoadConsumer::gcTrace(Collector* c, size_t) {
  movie_.trace(c);
  loader_.trace(c);
  return false;
}

int16_t MovieLoadConsumer::loadStatus() const {
  LoadedMovie* m = movie_.get();
  return m ? m->loadStatus() : 0;
}

void MovieLoadConsumer::setExpectedLength(int64_t length) {
  expectedLength = length;
  if (!opened_) {
    opened_ = true;
    if (loaderSeam_) loaderSeam_->dispatchOpen();
  }
  if (loaderSeam_) loaderSeam_->setBytesTotal(length);
}

bool MovieLoadConsumer::isAttachment() const {
  std::string value;
  return responseHeaders.findHeaderValue("Content-Disposition", value) &&
         lower(value).find("attachment") != std::string::npos;
}

bool MovieLoadConsumer::isNosniffRefused() const {
  std::string options, type;
  if (!responseHeaders.findHeaderValue("X-Content-Type-Options", options) ||
      lower(options).find("nosniff") == std::string::npos)
    return false;
  return !responseHeaders.findHeaderValue("Content-Type", type) || !startsWithNoCase(type.c_str(), kMovieContentType);
}

void MovieLoadConsumer::fail(int16_t status, const char* reason) {
  if (LoadedMovie* m = movie_.get()) {
    if (m->loadStatus() == 0) m->setStatus(status);
  }
  failed = true;
  if (host_) host_->loadError(urlText(), reason);
  // The loader ends the load (the consumer's finish runs from there).
  if (UrlLoader* l = loader_.get())
    if (!l->closed()) l->onError();
}

void MovieLoadConsumer::receiveData(const uint8_t* bytes, size_t length, bool runPreloads) {
  if (failed || refused_) return;
  std::vector<uint8_t> held;
  if (runPreloads && host_) host_->loadPreloadedMovies();
  bytesReceived_ += int64_t(length);
  bytesLoaded = bytesReceived_;
  const uint8_t* chunk = bytes;
  size_t chunkLength = length;
  if (contentKind_ == kContentUnknown && target_ == LoadTarget::kNone) {
    // Until three bytes are there the kind cannot be told.
    sniff_.insert(sniff_.end(), bytes, bytes + length);
    if (sniff_.size() < 3) return;
    if (!isMovieFileMagic(sniff_.data(), sniff_.size()) && !beginsWithXmlMark(sniff_.data(), sniff_.size())) {
      // Other content (images, sounds) needs the sniffing and wrapping of
      // the media layers: a clear load error until they exist.
      fail(kMovieNotAMovie, "unknown content kind");
      return;
    }
    contentKind_ = kContentMovie;
    held = std::move(sniff_);
    sniff_.clear();
    chunk = held.data();
    chunkLength = held.size();
  } else if (target_ == LoadTarget::kObject) {
    contentKind_ = kContentMovie;
  }
  if (isMovieFileMagic(chunk, chunkLength) && isAttachment()) {
    if (loaderSeam_)
      loaderSeam_->refuseAttachment(urlText());
    else if (host_)
      host_->attachmentRefused(urlText());
    refused_ = true;
    fail(kMovieRefusedAttachment, "refused as an attachment");
    return;
  }
  bytes = chunk;
  length = chunkLength;
  if (deferredMode_ == kDeferHold) {
    if (heldForTest_ + int64_t(deferred_.size()) + int64_t(length) > kMaxLoadBytes) {
      fail(kMovieOutOfMemory, "deferred data beyond 2^31 - 1 bytes");
      return;
    }
    try {
      deferred_.insert(deferred_.end(), bytes, bytes + length);
    } catch (const std::bad_alloc&) {
      fail(kMovieOutOfMemory, "out of memory");
    }
    return;
  }
  if (loadFlags_ & (kLoadStreamingSound | kLoadEventSound)) {
    reportProgress(length);
    return;
  }
  bool stop = false;
  streamHandler(bytes, length, &stop);
  if (stop || failed) return;
  checkReady();
  reportProgress(length);
}

void MovieLoadConsumer::reportProgress(size_t length) {
  if (loaderSeam_) loaderSeam_->addBytesLoaded(int64_t(length));
}

void MovieLoadConsumer::streamHandler(const uint8_t* bytes, size_t length, bool* stop) {
  if (target_ != LoadTarget::kNone) {
    dataPath(bytes, length);
    return;
  }
  moviePath(bytes, length);
  (void)stop;
}

void MovieLoadConsumer::dataPath(const uint8_t* bytes, size_t length) {
  const int64_t held = heldForTest_ + int64_t(data_.size());
  if (held + int64_t(length) > capacity_) {
    // Summed in 64 bits: held + chunk + step + 1 never wraps.
    const int64_t need = held + int64_t(length) + kDataStep + 1;
    if (need > kMaxLoadBytes) {
      fail(kMovieOutOfMemory, "data beyond 2^31 - 1 bytes");
      return;
    }
    try {
      data_.reserve(size_t(need - heldForTest_));
    } catch (const std::bad_alloc&) {
      fail(kMovieOutOfMemory, "out of memory");
      return;
    }
    capacity_ = need;
  }
  data_.insert(data_.end(), bytes, bytes + length);
}

void MovieLoadConsumer::moviePath(const uint8_t* bytes, size_t length) {
  LoadedMovie* m = movie_.get();
  if (!m || m->loadStatus() != 0) return;
  if (bytesReceived_ > kMaxLoadBytes) {
    fail(kMovieOutOfMemory, "movie beyond 2^31 - 1 bytes");
    return;
  }
  MovieImageBuilder& builder = m->imageBuilder(this);
  const bool hadHeader = m->headerParsed();
  builder.feed(bytes, length);
  m->imageProgress();
  if (m->loadStatus() != 0) {
    fail(m->loadStatus(), m->loadStatus() == kMovieNotAMovie        ? "not a movie"
                          : m->loadStatus() == kMovieDecompressFailed ? "decompression failed"
                                                                      : "out of memory");
    return;
  }
  if (!builder.imageBuffer()) return;
  if (!m->parseHeader()) return;
  if (!hadHeader) {
    headerParsed();
    if (failed || !movie_.get() || m->loadStatus() != 0) return;
  }
  if (m->scanFrames() && root_ && host_) {
    const SRECT& r = m->frameRect();
    host_->rootFrameHeader(m->frameRate(), (r.xmax - r.xmin) / 20, (r.ymax - r.ymin) / 20);
  }
}

void MovieLoadConsumer::headerParsed() {
  LoadedMovie* m = movie_.get();
  if (m->script3()) {
    // A script-3 movie of version 8 or below is refused with the player.
    if (m->fileVersion() <= 8 && contentKind_ == kContentMovie && host_) host_->abortPlayer();
  } else if (host_ && host_->workerPlayer()) {
    host_->abortPlayer();
  }
  // The security context: asked for local-with-network when a file URL's
  // attributes (bit 0) say the movie uses the network.
  if (host_ && !host_->playerAborting() &&
      (contentKind_ == kContentUnknown || contentKind_ == kContentMovie || contentKind_ == kContentWrappedRoot)) {
    const int32_t sandboxKind = url.kind == kUrlFile && (m->attributes() & 1) ? 2 : 1;
    host_->bindMovie(*m, url, sandboxKind, root_, loadFlags_);
    if (failed || !movie_.get()) return;
  }
  if (root_ && host_ && host_->fileLogging()) {
    char line[512];
    std::snprintf(line, sizeof line, "QPVUrl=%s, QPVVersion=%d, QPVStartTime=%d, QPVCPU=%f, QPVMemory=%f\r\n",
                  urlText(), m->fileVersion(), host_->clockMs(), double(std::clock()) / CLOCKS_PER_SEC,
                  host_->heapBytes());
    host_->logLine(line);
  }
}

void MovieLoadConsumer::versionChanged(int previous, int version) {
  // Texts of movies from version 6 on are UTF-8, older ones the system
  // code page: the URL record follows the movie's side, once.
  if (target_ == LoadTarget::kObject || !url.url.text() || !*url.url.text() || url.converted) return;
  if (previous >= 6 && version < 6)
    url.toSystemCodePage(true);
  else if (previous < 6 && version >= 6)
    url.toUtf8(true);
}

void MovieLoadConsumer::compressedInputConsumed(const uint8_t* data, size_t length) {
  if (!textCheck_ || textChecked_ >= kTextCheckBytes) return;
  LoadedMovie* m = movie_.get();
  if (!textHeaderChecked_) {
    textHeaderChecked_ = true;
    std::string type;
    if (responseHeaders.findHeaderValue("Content-Type", type) && startsWithNoCase(type.c_str(), kMovieContentType)) {
      textCheck_ = false;
      return;
    }
    int32_t pending = 0;
    const MovieImageBuilder* b = m ? m->builder() : nullptr;
    if (!b || !isValidUtf8Prefix(b->fileHeader(), MovieImageBuilder::kHeaderBytes, &pending)) {
      textCheck_ = false;
      return;
    }
    textPending_ = pending;
  }
  const size_t n = std::min(length, size_t(kTextCheckBytes - textChecked_));
  if (!isValidUtf8Prefix(data, n, &textPending_)) {
    textCheck_ = false;
    return;
  }
  textChecked_ += int32_t(n);
  // 4096 compressed bytes that read as text: a text file, not a movie.
  if (textChecked_ >= kTextCheckBytes) {
    textCheck_ = false;
    if (host_) host_->abortPlayer();
  }
}

void MovieLoadConsumer::checkReady() {
  LoadedMovie* m = movie_.get();
  if (!host_ || !m || target_ != LoadTarget::kNone) return;
  if (m->loadStatus() != 0 || host_->playerAborting()) return;
  if (root_ && !rootStarted_ && isNosniffRefused()) {
    host_->abortPlayer();
    return;
  }
  const bool library = m->libraryMovie();
  if ((root_ && !rootStarted_) || library) {
    const MovieImageBuilder* b = m->builder();
    if (!b || textCheck_) return;
    bool ready;
    if (!b->compressed()) {
      ready = m->frameHeaderRead() || m->wholeFilePresent();
    } else {
      ready = m->lastCompleteFrame() >= 0 || m->wholeFilePresent();
    }
    if (!ready || host_->playerClosing()) return;
    if (library) return;  // a library's root plays nothing
    rootStarted_ = true;
    // The first frame is placed now; the frame driver goes on from it.
    m->seekFrame(0, false);
    host_->rootMovieReady(*m);
    return;
  }
  if (root_ || loadEventSent_) return;
  if (m->lastCompleteFrame() >= 0 || m->wholeFilePresent()) {
    loadEventSent_ = true;
    m->deliverClipEvent(kClipLoad, 0, false, false, nullptr);
    if (loaderSeam_ && m->frameHeaderRead()) {
      const SRECT& r = m->frameRect();
      loaderSeam_->contentReady((r.xmax - r.xmin) / 20, (r.ymax - r.ymin) / 20);
    }
  }
}

void MovieLoadConsumer::setDeferredMode(int32_t mode) {
  deferredMode_ = mode;
  deferred_.clear();
  deferredEnd_ = false;
}

void MovieLoadConsumer::releaseDeferred(bool success) {
  deferredMode_ = 0;
  if (loaded_) return;
  if (!success) {
    loadEnded(false);
    return;
  }
  std::vector<uint8_t> held = std::move(deferred_);
  deferred_.clear();
  if (!held.empty()) receiveData(held.data(), held.size(), true);
  if (deferredEnd_) {
    deferredEnd_ = false;
    loadEnded(!failed);
  }
}

void MovieLoadConsumer::loadEnded(bool success) {
  if (deferredMode_ == kDeferHold && success && !(host_ && host_->playerClosing())) {
    deferredEnd_ = true;
    return;
  }
  if (loaded_) return;
  LoadedMovie* m = movie_.get();
  if (textCheck_) {
    // A short zlib body that reads as text throughout.
    textCheck_ = false;
    if (host_) {
      host_->abortPlayer();
      return;
    }
  }
  if (target_ != LoadTarget::kNone) {
    loaded_ = true;
    return;
  }
  const bool closing = host_ && host_->playerClosing();
  if (success && m) m->deliverClipEvent(kClipData, 0, false, false, nullptr);
  if (success && m && !loadEventSent_ && !(m->flags() & kTimelineLoadDelivered)) {
    loadEventSent_ = true;
    m->deliverClipEvent(kClipLoad, 0, false, false, nullptr);
  }
  if (success) loaded_ = true;
  if (loaderSeam_ && !closing) {
    if (success) {
      loaderSeam_->dispatchComplete();
      if (contentKind_ == kContentUnknown) loaderSeam_->failWithIOError(2124);
    } else {
      loaderSeam_->failWithIOError(opened_ ? 2036 : 2035);
    }
  }
  if (root_ && !closing && (!success || !m || m->loadStatus() != 0)) {
    if (host_) host_->rootLoadFailed(urlText());
  }
  if (!success && root_ && !closing && host_ && !failed) host_->loadError(urlText(), "load failed");
  // A load that ended with nothing (an empty file) is no movie.
  if (success && m && contentKind_ == kContentUnknown && target_ == LoadTarget::kNone && host_)
    host_->loadError(urlText(), "no data");
}

}  // namespace tq
