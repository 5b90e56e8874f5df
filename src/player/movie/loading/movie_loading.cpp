#include "player/movie/loading/movie_loading.h"

#include "bitmap/codecs/image_file_decode.h"
#include "surface/image/bitmap_size_rule.h"
#include "netbase/url/url_rules.h"
#include "player/movie/loading/generated_movie.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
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

// A span on the load host's profiler for the scope's life.
class LoadSpan {
 public:
  LoadSpan(MovieLoadHost* host, const char* name, int64_t value = -1)
      : host_(host), name_(name), value_(value), start_(host ? host->loadSpanStart() : 0) {}
  ~LoadSpan() {
    if (start_) host_->loadSpanEnd(name_, start_, value_);
  }
  LoadSpan(const LoadSpan&) = delete;
  LoadSpan& operator=(const LoadSpan&) = delete;

 private:
  MovieLoadHost* host_;
  const char* name_;
  int64_t value_;
  uint64_t start_;
};

std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool beginsWithXmlMark(const uint8_t* bytes, size_t length) {
  return length >= 3 && bytes[0] == '<' && bytes[1] == '?';
}

// How far the sniff buffer's first allocation may run ahead of the data.
constexpr int64_t kSniffAhead = 1 << 20;

// The step a data-path buffer grows by beyond what it needs.
constexpr int64_t kDataStep = 2048;

ImageFileKind imageFileKindOf(WrappedImage kind) {
  switch (kind) {
    case WrappedImage::kJpeg: return ImageFileKind::kJpeg;
    case WrappedImage::kPng: return ImageFileKind::kPng;
    case WrappedImage::kGif: return ImageFileKind::kGif;
    case WrappedImage::kJpegXr: return ImageFileKind::kJpegXr;
    case WrappedImage::kKtf: break;
  }
  return ImageFileKind::kNone;
}

bool isWrappedImageKind(int32_t kind) {
  return kind == kContentJpeg || kind == kContentPng || kind == kContentGif || kind == kContentJpegXr ||
         kind == kContentTexture;
}

}  // namespace

bool looksLikeHtml(const uint8_t* b, size_t n) {
  size_t at = 0;
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) at = 3;  // a UTF-8 byte order mark
  while (at < n && (b[at] == ' ' || b[at] == '\t' || b[at] == '\n' || b[at] == '\r' || b[at] == '\f')) ++at;
  // The tags that open a page, as the web's content sniffing knows them,
  // each followed by a space or ">" (any case).
  static const char* const kOpenings[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                                          "<DIV", "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE", "<B",
                                          "<BODY", "<BR", "<P", "<!--"};
  for (const char* opening : kOpenings) {
    const size_t length = std::strlen(opening);
    if (n - at <= length) continue;
    size_t i = 0;
    while (i < length && std::toupper(b[at + i]) == opening[i]) ++i;
    if (i == length && (b[at + length] == ' ' || b[at + length] == '>')) return true;
  }
  return false;
}

int32_t classifyContent(const uint8_t* b, size_t n, int32_t version) {
  if (n >= 3 && (isMovieFileMagic(b, n) || beginsWithXmlMark(b, n))) return kContentMovie;
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xD8) return kContentJpeg;
  // Older movies know only JPEG images (and sounds).
  if (version < 8) return kContentUnknown;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (n >= 8 && std::equal(kPng, kPng + 8, b)) return kContentPng;
  if (n >= 6 && (std::equal(b, b + 6, reinterpret_cast<const uint8_t*>("GIF87a")) ||
                 std::equal(b, b + 6, reinterpret_cast<const uint8_t*>("GIF89a"))))
    return kContentGif;
  if (n >= 4 && b[0] == 0x49 && b[1] == 0x49 && b[2] == 0xBC && b[3] == 0x01) return kContentJpegXr;
  if (n >= 3 && b[0] == 'K' && b[1] == 'T' && b[2] == 'F') return kContentTexture;
  return kContentUnknown;
}

const char* contentKindName(int32_t kind) {
  switch (kind) {
    case kContentMovie: return "a movie";
    case kContentJpeg: return "a JPEG image";
    case kContentEventSound: return "an event sound";
    case kContentStreamingSound: return "a streaming sound";
    case kContentPng: return "a PNG image";
    case kContentGif: return "a GIF image";
    case kContentJpegXr: return "a JPEG XR image";
    case kContentWrappedRoot: return "root content that is not a movie";
    case kContentTexture: return "a KTF texture";
    default: return "unknown content";
  }
}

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

namespace {

// Each status its own words: a movie whose player stopped while its tags
// ran (a script error at the root, say) did not run out of memory.
std::string loadStatusCause(int16_t status, bool lzmaTooOld) {
  switch (status) {
    case kMovieNotAMovie: return "not a movie";
    case kMovieOutOfMemory: return "out of memory";
    case kMovieDecompressFailed:
      return lzmaTooOld ? "LZMA bodies need version 13 or later" : "decompression failed";
    case kDispatchAborted: return "the player stopped while it loaded";
    default: return "load status " + std::to_string(status);
  }
}

}  // namespace

void MovieLoadConsumer::fail(int16_t status, const char* reason, bool throughLoader) {
  if (LoadedMovie* m = movie_.get()) {
    if (m->loadStatus() == 0) m->setStatus(status);
  }
  failed = true;
  if (failureCause.empty()) failureCause = reason;
  // The root's failure is said once, with this cause, when it ends.
  const bool rootMovie = root_ && target_ == LoadTarget::kNone;
  // A script Loader's load is heard by its script ("ioError"): only loads
  // nobody listens to are reported.
  if (host_ && !rootMovie && !loaderSeam_) host_->loadError(urlText(), reason);
  if (!throughLoader) return;
  // The loader ends the load (the consumer's finish runs from there).
  if (UrlLoader* l = loader_.get())
    if (!l->closed()) l->onError();
}

void MovieLoadConsumer::receiveData(const uint8_t* bytes, size_t length, bool runPreloads) {
  if (failed || refused_) return;
  if (LoadedMovie* m = movie_.get(); m && m->destroyed() && !root_) {
    // The movie went while its data came (another load took its place):
    // the rest goes nowhere, and the load ends unfinished.
    failed = true;
    if (failureCause.empty()) failureCause = "the movie it loaded into is gone";
    if (UrlLoader* l = loader_.get())
      if (!l->closed()) l->onError();
    return;
  }
  std::vector<uint8_t> held;
  if (runPreloads && host_) host_->loadPreloadedMovies();
  bytesReceived_ += int64_t(length);
  bytesLoaded = bytesReceived_;
  const uint8_t* chunk = bytes;
  size_t chunkLength = length;
  // What this chunk adds to the progress (sniffed chunks told theirs).
  const size_t arrived = length;
  if (contentKind_ == kContentUnknown && target_ == LoadTarget::kNone && sniff_.empty() && length >= 3 &&
      (isMovieFileMagic(bytes, length) || beginsWithXmlMark(bytes, length))) {
    // A first chunk that shows a movie is routed as it is (never copied).
    contentKind_ = kContentMovie;
  } else if (contentKind_ == kContentUnknown && target_ == LoadTarget::kNone) {
    LoadSpan sniffed(host_, ".network.image.received", int64_t(length));
    if (!appendSniffData(bytes, length)) return;
    // Until three bytes are there a movie cannot be told. Every chunk
    // counts as loaded, whatever its kind turns out to be.
    if (sniff_.size() < 3) {
      reportProgress(length);
      return;
    }
    LoadedMovie* m = movie_.get();
    int32_t kind = classifyContent(sniff_.data(), sniff_.size(), m ? m->movieVersion() : 0);
    if (kind == kContentUnknown && (loadFlags_ & (kLoadStreamingSound | kLoadEventSound)) &&
        looksLikeMp3(sniff_.data(), sniff_.size()))
      kind = (loadFlags_ & kLoadStreamingSound) ? kContentStreamingSound : kContentEventSound;
    if (kind == kContentUnknown) {  // classified again with more data
      reportProgress(length);
      return;
    }
    if (kind == kContentEventSound) {
      // Gathered until the end of the load, then one event-sound movie.
      contentKind_ = kind;
      reportProgress(length);
      return;
    }
    if (kind == kContentStreamingSound) {
      contentKind_ = kind;
      std::vector<uint8_t> piece = std::move(sniff_);
      sniff_.clear();
      sniff_.shrink_to_fit();
      wrapStreamSound(piece.data(), piece.size(), true);
      reportProgress(length);
      return;
    }
    if (kind != kContentMovie) {
      contentKind_ = kind;
      if (isWrappedImageKind(kind)) {
        // An image (a KTF texture shows as one): its bytes gather until the end of the load, which
        // wraps them in a generated movie.
        reportProgress(length);
        return;
      }
      // A kind with no wrap: a clear load error, never a silent drop.
      const std::string reason = std::string(contentKindName(kind)) + ", which this player does not show yet";
      fail(kMovieNotAMovie, reason.c_str());
      return;
    }
    contentKind_ = kContentMovie;
    held = std::move(sniff_);
    sniff_.clear();
    chunk = held.data();
    chunkLength = held.size();
  } else if (contentKind_ == kContentStreamingSound && target_ == LoadTarget::kNone) {
    wrapStreamSound(bytes, length, true);
    reportProgress(length);
    return;
  } else if ((isWrappedImageKind(contentKind_) || contentKind_ == kContentEventSound) &&
             target_ == LoadTarget::kNone) {
    LoadSpan sniffed(host_, ".network.image.received", int64_t(length));
    if (!appendSniffData(bytes, length)) return;
    reportProgress(length);
    return;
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
  LoadSpan received(host_, ".network.qpv.received", int64_t(length));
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
    reportProgress(arrived);
    return;
  }
  bool stop = false;
  handleMovieStream(bytes, length, &stop);
  if (stop || failed) return;
  checkReady();
  reportProgress(arrived);
}

void MovieLoadConsumer::receiveOwnedData(std::vector<uint8_t> bytes, bool runPreloads) {
  LoadedMovie* m = movie_.get();
  if (!failed && !refused_ && !(m && m->destroyed()) && contentKind_ == kContentUnknown &&
      target_ == LoadTarget::kNone && sniff_.empty() && bytes.size() >= 3 && int64_t(bytes.size()) <= kMaxLoadBytes &&
      !isMovieFileMagic(bytes.data(), bytes.size()) && !beginsWithXmlMark(bytes.data(), bytes.size())) {
    const int32_t kind = classifyContent(bytes.data(), bytes.size(), m ? m->movieVersion() : 0);
    if (isWrappedImageKind(kind)) {
      // What receiveData does for an image's first chunk, the bytes kept.
      LoadSpan sniffed(host_, ".network.image.received", int64_t(bytes.size()));
      if (runPreloads && host_) host_->loadPreloadedMovies();
      bytesReceived_ += int64_t(bytes.size());
      bytesLoaded = bytesReceived_;
      contentKind_ = kind;
      const size_t length = bytes.size();
      sniff_ = std::move(bytes);
      reportProgress(length);
      return;
    }
  }
  receiveData(bytes.data(), bytes.size(), runPreloads);
}

uint8_t* MovieLoadConsumer::directTarget(size_t* room, std::shared_ptr<void>* keep) {
  *room = 0;
  LoadedMovie* m = movie_.get();
  if (failed || refused_ || (m && m->destroyed()) || contentKind_ != kContentMovie || target_ != LoadTarget::kNone ||
      deferredMode_ == kDeferHold || (loadFlags_ & (kLoadStreamingSound | kLoadEventSound)) || !m ||
      m->loadStatus() != 0 || !m->builder())
    return nullptr;
  MovieImageBuilder* builder = m->builder();
  uint8_t* at = builder->nextBodyBytes(room);
  if (!at) return nullptr;
  MovieDataBuffer* image = builder->imageBuffer();
  image->addRef();
  *keep = std::shared_ptr<void>(image, [](void* p) { static_cast<MovieDataBuffer*>(p)->release(); });
  return at;
}

bool MovieLoadConsumer::appendSniffData(const uint8_t* bytes, size_t length) {
  const size_t held = sniff_.size();
  if (held + length > sniff_.capacity()) {
    size_t capacity;
    if (held == 0 && expectedLength > 0 && !(loadFlags_ & kLoadStreamingSound) && size_t(expectedLength) > length)
      // The announced total, but a length is not data: at most 1 MB ahead
      // of what arrived, so memory stays bounded by the bytes received.
      capacity = size_t(std::min<int64_t>(expectedLength, int64_t(length) + kSniffAhead));
    else
      capacity = held + std::max(length, held / 5);
    if (int64_t(capacity) > kMaxLoadBytes) {
      fail(kMovieOutOfMemory, "unclassified data beyond 2^31 - 1 bytes");
      return false;
    }
    try {
      sniff_.reserve(capacity);
    } catch (const std::bad_alloc&) {
      fail(kMovieOutOfMemory, "out of memory");
      return false;
    }
  }
  sniff_.insert(sniff_.end(), bytes, bytes + length);
  return true;
}

void MovieLoadConsumer::finishContent() {
  // One or two bytes that begin a movie signature: a movie cut inside its
  // header, not some other content.
  static const char* const kSignatures[] = {"vpq", "cpq", "zpq"};
  bool signaturePrefix = false;
  for (const char* sig : kSignatures) {
    size_t i = 0;
    while (i < sniff_.size() && i < 3 && std::tolower(sniff_[i]) == sig[i]) ++i;
    signaturePrefix |= i == sniff_.size();
  }
  const size_t held = sniff_.size();
  std::vector<uint8_t> content = std::move(sniff_);
  sniff_.clear();
  sniff_.shrink_to_fit();
  if (root_ && signaturePrefix) {
    contentKind_ = kContentMovie;
    fail(kMovieNotAMovie, ("truncated header at byte " + std::to_string(held)).c_str(), false);
    return;
  }
  int32_t windowWidth = 0, windowHeight = 0;
  std::vector<uint8_t> script;
  // Only a page is shown as one: bytes that open with no page's tag (a
  // line of text, random bytes) are no content the root can show.
  if (root_ && host_ && looksLikeHtml(content.data(), content.size()) &&
      host_->rootContentShell(&windowWidth, &windowHeight, &script)) {
    contentKind_ = kContentWrappedRoot;
    wrapHtmlContent(std::move(content), script, windowWidth, windowHeight);
    return;
  }
  if (root_) {
    // Root content that is not a movie is shown through a generated movie
    // the player gives the script of; a player without one (a worker's)
    // says so as a load error.
    contentKind_ = kContentWrappedRoot;
    fail(kMovieNotAMovie,
         host_ && host_->rootContentShell(&windowWidth, &windowHeight, &script)
             ? "unknown content kind (neither a movie, an image nor an HTML page)"
             : "unknown content kind (root content that is not a movie is not shown)",
         false);
    return;
  }
  // Another consumer's bytes go to the movie handler, which refuses them
  // (status -1): whatever began as a movie was routed as one already.
  if (loaderSeam_) {
    // For a Loader the data still arrived whole: the load ends as the
    // transport says, the loader completes and then fails for the kind
    // (2124), not as a load cut short.
    if (LoadedMovie* m = movie_.get(); m && m->loadStatus() == 0) m->setStatus(kMovieNotAMovie);
    if (failureCause.empty()) failureCause = "unknown content kind";
    return;
  }
  // The load is ending: reported here, not through the loader again.
  contentKind_ = kContentMovie;
  fail(kMovieNotAMovie, "unknown content kind", false);
}

// Progress is the loader's to tell. Without one only a movie that is a
// Loader's content has a loader info listening, and every such movie is
// fed by its Loader's load: the root (its wrapped content included) has
// nobody to tell.
void MovieLoadConsumer::reportProgress(size_t length) {
  if (loaderSeam_) loaderSeam_->addBytesLoaded(int64_t(length));
}

void MovieLoadConsumer::handleMovieStream(const uint8_t* bytes, size_t length, bool* stop) {
  LoadedMovie* shown = movie_.get();
  frameBeforeData_ = shown ? shown->currentFrame() : -1;
  if (target_ != LoadTarget::kNone) {
    dataPath(bytes, length);
    return;
  }
  moviePath(bytes, length);
  (void)stop;
}

void MovieLoadConsumer::dataPath(const uint8_t* bytes, size_t length) {
  LoadSpan span(host_, ".qpv.data");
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
  LoadSpan span(host_, ".qpv.parse");
  if (bytesReceived_ > kMaxLoadBytes) {
    fail(kMovieOutOfMemory, "movie beyond 2^31 - 1 bytes");
    return;
  }
  MovieImageBuilder& builder = m->imageBuilder(this);
  const bool hadHeader = m->headerParsed();
  builder.feed(bytes, length);
  m->imageProgress();
  if (m->loadStatus() != 0) {
    // An LZMA body in a movie older than the form fails to decompress by
    // rule, not by damage: the reason says which.
    const uint8_t* header = builder.fileHeader();
    const bool lzmaTooOld = header && header[0] == 'Z' && builder.version() < 13;
    const std::string cause = loadStatusCause(m->loadStatus(), lzmaTooOld);
    fail(m->loadStatus(), cause.c_str());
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
    const std::string extent = "(x " + std::to_string(r.xmin) + " to " + std::to_string(r.xmax) + ", y " +
                               std::to_string(r.ymin) + " to " + std::to_string(r.ymax) + " twips)";
    if (r.xmax < r.xmin || r.ymax < r.ymin) {
      // A stage of negative size: nothing could be shown or placed.
      fail(kMovieNotAMovie, ("bad frame rectangle " + extent).c_str());
      return;
    }
    // Nor on a stage not one pixel wide or high. A worker's movie has no
    // stage of its own: a code-only movie of no size is one.
    if (((r.xmax - r.xmin) / 20 == 0 || (r.ymax - r.ymin) / 20 == 0) && !host_->workerPlayer()) {
      fail(kMovieNotAMovie, ("empty frame rectangle " + extent).c_str());
      return;
    }
    host_->rootFrameHeader(m->frameRate(), (r.xmax - r.xmin) / 20, (r.ymax - r.ymin) / 20);
  }
}

void MovieLoadConsumer::headerParsed() {
  if (loaderSeam_ && loaderSeam_->refuseMovie()) {
    // The loader has ended the load and told its script; nothing more of
    // this movie is read.
    refused_ = true;
    failed = true;
    if (failureCause.empty()) failureCause = "refused by its loader";
    return;
  }
  LoadedMovie* m = movie_.get();
  if (m->script3()) {
    // A script-3 movie of version 8 or below is refused with the player.
    if (m->fileVersion() <= 8 && contentKind_ == kContentMovie && host_)
      host_->abortPlayerBecause("a script-3 movie of version " + std::to_string(m->fileVersion()) +
                                " (script-3 needs version 9 or later)");
  } else if (host_ && host_->workerPlayer()) {
    host_->abortPlayerBecause("a script-2 movie in a worker");
  }
  // The security context: asked for local-with-network when a file URL's
  // attributes (bit 0) say the movie uses the network.
  if (host_ && !host_->playerAborting() &&
      (contentKind_ == kContentUnknown || contentKind_ == kContentMovie || contentKind_ == kContentWrappedRoot)) {
    const int32_t sandboxKind = url.kind == kUrlFile && (m->attributes() & 1) ? 2 : 1;
    // Bound to where the data came from; a redirect is kept on the movie
    // (what other content may read of its URL depends on it).
    const char* asked = requestedUrl.url.text();
    m->setRedirected(urlChanged || (asked && *asked && urlsDiffer(url.url.text(), asked)));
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
    if (host_) host_->abortPlayerBecause("a compressed body that reads as text");
  }
}

void MovieLoadConsumer::checkReady() {
  LoadedMovie* m = movie_.get();
  if (!host_ || !m || target_ != LoadTarget::kNone) return;
  if (m->loadStatus() != 0 || host_->playerAborting()) return;
  if (root_ && !rootStarted_ && isNosniffRefused()) {
    host_->abortPlayerBecause("served with nosniff and a content type that is not a movie's");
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
  if (root_ && rootStarted_ && frameBeforeData_ < 0 && m->currentFrame() >= 0) {
    // A first frame that stood incomplete at the start was finished by
    // this data: it is shown now, outside a frame step.
    frameBeforeData_ = m->currentFrame();
    host_->rootFirstFrameShown(*m);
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
  // Data that never showed its kind: a movie handler's last look, or the
  // root's load error.
  if (success && !failed && contentKind_ == kContentUnknown && target_ == LoadTarget::kNone && !sniff_.empty())
    finishContent();
  else if (success && !failed && isWrappedImageKind(contentKind_) && target_ == LoadTarget::kNone)
    wrapImage();
  else if (success && !failed && contentKind_ == kContentEventSound && target_ == LoadTarget::kNone)
    wrapEventSound();
  else if (!failed && contentKind_ == kContentStreamingSound && target_ == LoadTarget::kNone) {
    // A whole stream gives its last frame; one cut short plays what came.
    if (success) wrapStreamSound(nullptr, 0, false);
    endStreamSound();
  }
  if (failed) success = false;
  LoadedMovie* m = movie_.get();
  if (textCheck_) {
    // A short zlib body that reads as text throughout. A body that merely
    // stopped (the decoder neither failed nor gave a whole frame header,
    // so it is a movie cut short, often before any body byte) is not
    // called text: its cause is the truncation.
    textCheck_ = false;
    const bool cutShort = m && m->loadStatus() == 0 && !m->frameHeaderRead() && !m->wholeFilePresent();
    if (host_ && !cutShort) {
      host_->abortPlayerBecause("a compressed body that reads as text");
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
  if (success && !closing && tagsNotice_ && !id3v2Tag_.empty()) {
    const TagsNotice notice = tagsNotice_;
    tagsNotice_ = nullptr;
    notice(tagsContext_, this);
  }
  if (endNotice_ && !closing) {
    const EndNotice notice = endNotice_;
    endNotice_ = nullptr;
    // A load that ended well but made no sound (an empty file) is not
    // told as a success: there is nothing to start.
    const bool sound = contentKind_ == kContentEventSound || contentKind_ == kContentStreamingSound;
    LoadedMovie* now = movie_.get();
    const bool made = success && sound && now && !now->destroyed() && now->loadStatus() == 0;
    // The event sound's definition is there for the handler to start.
    if (made && contentKind_ == kContentEventSound && now->currentFrame() < 0) now->seekFrame(0, false);
    notice(endContext_, this, made);
  }
  // The loader's failure may let go of it: whether one heard the load is
  // kept.
  const bool heardByLoader = loaderSeam_ != nullptr;
  if (loaderSeam_ && !closing) {
    if (success) {
      // A load that never told its length has it now: what came.
      if (expectedLength < 1 && bytesReceived_ != expectedLength) loaderSeam_->setBytesTotal(bytesReceived_);
      loaderSeam_->dispatchComplete();
      if (contentKind_ == kContentUnknown) loaderSeam_->failWithIOError(2124);
    } else {
      loaderSeam_->failWithIOError(opened_ ? 2036 : 2035);
    }
  }
  if (root_ && !closing && host_) {
    const std::string cause = rootFailureCause(success);
    if (!cause.empty()) host_->rootLoadFailed(urlText(), cause);
    return;
  }
  if (!success && root_ && !closing && host_ && !failed) host_->loadError(urlText(), "load failed");
  // A load that ended with nothing (an empty file) is no movie. A Loader's
  // script heard why already.
  if (success && m && contentKind_ == kContentUnknown && target_ == LoadTarget::kNone && host_ && !heardByLoader)
    host_->loadError(urlText(), "no data");
}

void MovieLoadConsumer::wrapImage() {
  std::vector<uint8_t> image = std::move(sniff_);
  sniff_.clear();
  sniff_.shrink_to_fit();
  const WrappedImage kind = contentKind_ == kContentJpeg      ? WrappedImage::kJpeg
                            : contentKind_ == kContentPng     ? WrappedImage::kPng
                            : contentKind_ == kContentJpegXr  ? WrappedImage::kJpegXr
                            : contentKind_ == kContentTexture ? WrappedImage::kKtf
                                                              : WrappedImage::kGif;
  const int32_t imageKind = contentKind_;
  const std::string what = contentKindName(contentKind_);
  int32_t width = 0, height = 0;
  if (!readWrappedImageSize(kind, image.data(), image.size(), &width, &height)) {
    fail(kMovieNotAMovie, (what + " whose header cannot be read").c_str(), false);
    return;
  }
  LoadedMovie* m = movie_.get();
  const int32_t movieVersion = m ? m->movieVersion() : 51;
  const int32_t version = movieVersion < 7 ? 6 : movieVersion;
  // A decode the bitmap rule refuses would show nothing: the load fails
  // instead, and the frame's size never comes from a lying header.
  if (!isBitmapSizeAllowed(version, width, height)) {
    fail(kMovieNotAMovie,
         (what + " of " + std::to_string(width) + " x " + std::to_string(height) + " pixels, beyond the bitmap limit")
             .c_str(),
         false);
    return;
  }
  // The root's picture is the whole show: a cut file would show its rows
  // over grey, or nothing, as if it were good. A script Loader's content
  // shows what arrived, as a movie's bitmaps do.
  std::string damage;
  if (root_ && !loaderSeam_ && !imageFileComplete(imageFileKindOf(kind), image.data(), image.size(), &damage)) {
    fail(kMovieNotAMovie, (what + " that is cut or damaged: " + damage).c_str(), false);
    return;
  }
  int32_t maxWidth = 8192, maxHeight = 8192;
  if (host_) host_->largestBitmapSize(&maxWidth, &maxHeight);
  width = std::min(width, maxWidth);
  height = std::min(height, maxHeight);
  GeneratedMovieWriter writer;
  if (writerSizeForTest_) writer.setSizeForTest(writerSizeForTest_);
  // A script Loader's image is a bitmap of its own (its content); the root
  // movie's a shape filled with it.
  if (loaderSeam_ && loaderSeam_->imageAsBitmap())
    buildLoaderImageMovie(writer, image.data(), image.size(), version, width, height, deblocking_);
  else
    buildImageMovie(writer, kind, image.data(), image.size(), version, width, height);
  image.clear();
  image.shrink_to_fit();
  if (writer.failed()) {
    fail(kMovieOutOfMemory, (what + " whose movie would pass 2^31 - 1 bytes").c_str(), false);
    return;
  }
  // The generated bytes are the movie's stream from here on.
  contentKind_ = kContentMovie;
  wrappedKind_ = imageKind;
  if (LoadedMovie* m = movie_.get()) m->setWrappedImageKind(imageKind);
  bool stop = false;
  handleMovieStream(writer.data().data(), writer.size(), &stop);
  if (stop || failed) return;
  checkReady();
}

void MovieLoadConsumer::wrapHtmlContent(std::vector<uint8_t> content, const std::vector<uint8_t>& script,
                                        int32_t width, int32_t height) {
  LoadedMovie* m = movie_.get();
  GeneratedMovieWriter writer;
  if (writerSizeForTest_) writer.setSizeForTest(writerSizeForTest_);
  // The window's sides are screen points: their twips fit 32 bits.
  width = std::clamp(width, 0, 0xFFFFFF);
  height = std::clamp(height, 0, 0xFFFFFF);
  buildRootContentMovie(writer, content.data(), content.size(), m ? m->movieVersion() : 51, width, height, script);
  const size_t length = content.size();
  content.clear();
  content.shrink_to_fit();
  if (writer.failed()) {
    fail(kMovieOutOfMemory, "root content whose movie would pass 2^31 - 1 bytes", false);
    return;
  }
  contentKind_ = kContentMovie;
  wrappedKind_ = kContentWrappedRoot;
  bool stop = false;
  handleMovieStream(writer.data().data(), writer.size(), &stop);
  if (stop || failed) return;
  checkReady();
  reportProgress(length);
}

void MovieLoadConsumer::wrapEventSound() {
  std::vector<uint8_t> data = std::move(sniff_);
  sniff_.clear();
  sniff_.shrink_to_fit();
  if (const size_t tag = leadingId3v2Length(data.data(), data.size())) {
    try {
      id3v2Tag_.assign(data.begin(), data.begin() + ptrdiff_t(tag));
    } catch (const std::bad_alloc&) {
      id3v2Tag_.clear();  // the sound plays without its tags
    }
  }
  LoadedMovie* m = movie_.get();
  const int32_t movieVersion = m ? m->movieVersion() : 51;
  GeneratedMovieWriter writer;
  buildEventSoundMovie(writer, data.data(), data.size(), movieVersion < 7 ? 6 : movieVersion);
  if (writer.failed()) {
    fail(kMovieOutOfMemory, "an event sound whose movie would pass 2^31 - 1 bytes", false);
    return;
  }
  wrappedKind_ = kContentEventSound;
  bool stop = false;
  handleMovieStream(writer.data().data(), writer.size(), &stop);
  if (stop || failed) return;
  checkReady();
}

void MovieLoadConsumer::keepStreamTag(const uint8_t* bytes, size_t length) {
  // A tag bigger than the file announced, or than any a sound would carry
  // (pictures included), is not gathered: the stream plays without it and
  // its memory stays bounded by what a tag may hold.
  static constexpr size_t kMaxStreamTag = size_t(16) << 20;
  if (!streamTagLooked_) {
    streamTagLooked_ = true;
    const size_t declared = declaredId3v2Length(bytes, length);
    if (declared == 0 || declared > kMaxStreamTag || (expectedLength > 0 && int64_t(declared) > expectedLength))
      return;
    streamTagLength_ = declared;
  }
  if (streamTagLength_ == 0 || length == 0) return;
  try {
    const size_t take = std::min(length, streamTagLength_ - streamTag_.size());
    streamTag_.insert(streamTag_.end(), bytes, bytes + take);
  } catch (const std::bad_alloc&) {
    streamTag_ = {};
    streamTagLength_ = 0;  // the sound plays without its tags
    return;
  }
  if (streamTag_.size() < streamTagLength_) return;
  id3v2Tag_ = std::move(streamTag_);
  streamTag_ = {};
  streamTagLength_ = 0;
}

void MovieLoadConsumer::wrapStreamSound(const uint8_t* bytes, size_t length, bool moreFollows) {
  keepStreamTag(bytes, length);
  if (!streamSound_) {
    LoadedMovie* m = movie_.get();
    streamSound_ = std::make_unique<StreamSoundWrapper>(m ? m->movieVersion() : 51);
    streamSound_->setInputLength(expectedLength);
    wrappedKind_ = kContentStreamingSound;
  }
  std::vector<uint8_t> generated;
  streamSound_->feed(bytes, length, moreFollows, host_ ? host_->clockMs() : 0, &generated);
  if (generated.empty()) return;
  bool stop = false;
  handleMovieStream(generated.data(), generated.size(), &stop);
  if (stop || failed) return;
  checkReady();
}

void MovieLoadConsumer::endStreamSound() {
  LoadedMovie* m = movie_.get();
  if (!streamSound_ || !streamSound_->headerWritten() || !m || m->loadStatus() != 0) return;
  static const uint8_t kEnd[2] = {0, 0};
  bool stop = false;
  handleMovieStream(kEnd, 2, &stop);
  if (failed || m->loadStatus() != 0) return;
  m->endImageAtHeld(streamSound_->frames());
}

std::string MovieLoadConsumer::rootFailureCause(bool success) const {
  LoadedMovie* m = movie_.get();
  if (!failureCause.empty()) return failureCause;
  if (!success) return "the load failed";
  if (!m) return "the load has no movie";
  if (contentKind_ == kContentUnknown && bytesReceived_ == 0) return "no data";
  if (m->loadStatus() != 0) return loadStatusCause(m->loadStatus(), false);
  if (contentKind_ == kContentUnknown) return "no data";
  const MovieImageBuilder* b = m->builder();
  // The header: the file's 8 bytes, then the frame header and the first
  // tag, which the movie needs before its first frame.
  if (!b || !b->imageBuffer() || !m->frameHeaderRead() || !m->headerParsed())
    return "truncated header at byte " + std::to_string(bytesReceived_);
  if (!b->complete())
    return "body ends at " + std::to_string(b->bytesHeld()) + " of " + std::to_string(b->declaredLength()) + " bytes";
  // A plain body is the file itself: bytes past its declared end are a
  // length that does not cover the body (the last tags would be cut).
  if (!b->compressed() && bytesReceived_ > b->declaredLength())
    return "declared length " + std::to_string(b->declaredLength()) + " is shorter than the body (" +
           std::to_string(bytesReceived_) + " bytes)";
  return {};
}

}  // namespace tq
