// The player's movie loads: loadFile, loadMovie and the preloaded library
// movies. Every movie arrives through the URL loader and a platform stream
// into a MovieLoadConsumer (player/movie/loading); the player answers the
// consumer's host interface here.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "netbase/url/parsed_url.h"
#include "player/core/runtime/telemetry_span.h"
#include "platform/files/file_system.h"
#include "platform/files/platform_file.h"
#include "platform/text/path_string.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/extensions/extension_packages.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/movie_loads.h"
#include "player/core/player/script2_clip_tree.h"
#include "player/core/player/script_events.h"
#include "player/core/player/url_loading.h"
#include "surface/window/native_window.h"
#include "player/core/security/player_contexts.h"
#include "netbase/security/context_table.h"
#include "movie/file/movie_image.h"
#include "player/movie/loading/movie_loading.h"
#include "script2/objects/object.h"

namespace tq {

namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (iOS; U; en) AppleWebKit/533.19.4 (KHTML, like Gecko) KelvoZOA/51.1";

// A context's owner: the movie's timeline, held weakly (its handle clears
// when the movie goes). Counted by the contexts that hold it.
class MovieContextOwner final : public ContextOwner {
 public:
  explicit MovieContextOwner(TimelineThread& movie) : movie_(movie.getHandle()) {}
  MovieContextOwner(const MovieContextOwner&) = delete;
  MovieContextOwner& operator=(const MovieContextOwner&) = delete;
  void retain() override { ++count_; }
  void release() override {
    if (--count_ == 0) delete this;
  }
  void* rootTimeline() const override { return movie_ ? movie_->timeline() : nullptr; }

 private:
  ~MovieContextOwner() {
    if (movie_) movie_->release();
  }
  TimelineHandle* movie_;
  uint32_t count_ = 0;
};

// A whole local file, or false.
bool readWholeFile(FileSystem& files, const std::string& path, std::vector<uint8_t>& out) {
  PathString native(path.c_str());
  std::unique_ptr<PlatformFile> file(files.openFile(native, kOpenRead));
  if (!file) return false;
  out.clear();
  std::vector<uint8_t> block(64 * 1024);
  for (;;) {
    size_t n = 0;
    if (!file->read(block.data(), block.size(), &n)) return false;
    if (n == 0) return true;
    out.insert(out.end(), block.begin(), block.begin() + long(n));
  }
}

// The bytes of one movie at hand, served as a small local file is: the URL,
// opened, the length, the bytes, the end - all inside start.
class BytesStream final : public LoadStream {
 public:
  BytesStream(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  bool start(UrlLoader& loader) override {
    if (!loader.onUrl(loader.request().currentUrl().url.text()) || loader.closed()) return false;
    loader.notifyOpened();
    if (length_) loader.onResponse(int64_t(length_), 0);
    if (!loader.closed()) loader.onData(data_, length_);
    if (!loader.closed()) loader.onComplete();
    return true;
  }
  void stop() override {}

 private:
  const uint8_t* data_;
  size_t length_;
};

class BytesSource final : public LoadStreamSource {
 public:
  BytesSource(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  std::unique_ptr<LoadStream> openStream(const ParsedUrl&) override {
    return std::make_unique<BytesStream>(data_, length_);
  }

 private:
  const uint8_t* data_;
  size_t length_;
};

}  // namespace

int16_t CorePlayer::loadRootMovie(const uint8_t* data, size_t length, const char* url) {
  if (!urlLoading_) return -3;
  // Through the loader like every other movie, from bytes at hand.
  BytesSource bytes(data, length);
  // The previous source comes back however the load ends: a worker's
  // termination unwinds out of the class set-up the load runs, and the
  // loader must not keep this frame's source.
  struct RestoreSource {
    LoaderUrlRequestHandler* loading;
    LoadStreamSource* previous;
    ~RestoreSource() { loading->setStreamSource(previous); }
  } restore{urlLoading_.get(), urlLoading_->streamSource()};
  urlLoading_->setStreamSource(&bytes);
  int16_t status = 0;
  playerEntry(this, kCallbackEntry, [&] {
    loadFile(ParsedUrl(url ? url : "app:/root.qpv", nullptr, false), 0);
    LoadedMovie* m = rootTimeline();
    // The load's own status (a frame that aborted the player is not one).
    status = !m ? -3 : m->builder() ? m->builder()->status() : m->loadStatus();
  });
  return status;
}

MovieLoadHost* CorePlayer::movieLoadHost() {
  if (!movieLoads_) movieLoads_ = std::make_unique<PlayerMovieLoads>(this);
  return movieLoads_.get();
}

void PlayerMovieLoads::abortPlayer() { player_->abort(); }

void PlayerMovieLoads::abortPlayerBecause(const std::string& reason) { player_->abort(reason); }

bool PlayerMovieLoads::playerAborting() const { return player_->abortState() != 0; }

bool PlayerMovieLoads::playerClosing() const { return player_->closing() || player_->closed(); }

bool PlayerMovieLoads::workerPlayer() const { return player_->rootPlayer() != player_; }

uint64_t PlayerMovieLoads::loadSpanStart() {
  PlayerTelemetryOutlet* t = player_->telemetry();
  if (!t || !t->active()) return 0;
  ++t->spanDepth;
  const uint64_t now = t->now();
  return now ? now : 1;
}

void PlayerMovieLoads::loadSpanEnd(const char* name, uint64_t start, int64_t value) {
  PlayerTelemetryOutlet* t = player_->telemetry();
  if (!t) return;
  if (value >= 0) t->spanValue(name, start, uint32_t(std::min<int64_t>(value, UINT32_MAX)));
  else t->span(name, start, false);
  if (t->spanDepth > 0) --t->spanDepth;
}

bool PlayerMovieLoads::rootContentShell(int32_t* windowWidth, int32_t* windowHeight,
                                        std::vector<uint8_t>* script) const {
  const std::shared_ptr<NativeWindowCore>& window = player_->rootContentWindow();
  if (workerPlayer() || !window || player_->rootContentScript().empty()) return false;
  const ScreenRect r = window->bounds();
  *windowWidth = std::max(0, r.right - r.left);
  *windowHeight = std::max(0, r.bottom - r.top);
  *script = player_->rootContentScript();
  return true;
}

void PlayerMovieLoads::loadPreloadedMovies() { player_->loadPreloadedMovies(); }

void PlayerMovieLoads::rootMovieReady(LoadedMovie&) { player_->rootMovieStarted(); }
void PlayerMovieLoads::rootFirstFrameShown(LoadedMovie&) { player_->rootFirstFrameShown(); }

void PlayerMovieLoads::rootLoadFailed(const char* url, const std::string& cause) {
  player_->reportLoad(std::string("Error: ") + url + ": " + cause);
}

void PlayerMovieLoads::loadError(const char* url, const char* reason) {
  player_->reportLoad(std::string("Error: ") + url + ": " + reason);
}

void PlayerMovieLoads::attachmentRefused(const char* url) {
  player_->reportLoad(std::string("Error: refused as an attachment: ") + url);
}

int32_t PlayerMovieLoads::clockMs() const { return player_->currentTime(); }

// The movie start line goes to the log of kind 1 ("extvideo.txt").
bool PlayerMovieLoads::fileLogging() const { return (player_->globals()->fileLoggingMask() & (1u << kLogExtVideo)) != 0; }

void PlayerMovieLoads::logLine(const std::string& line) {
  player_->globals()->logMessage(kLogExtVideo, "%s", line.c_str());
}

double PlayerMovieLoads::heapBytes() const {
  CollectorHeap* heap = processHeap();
  return heap ? double(heap->allocatedPages()) * 4096.0 : 0;
}

void PlayerMovieLoads::bindMovie(LoadedMovie& movie, const ParsedUrl& url, int32_t sandboxKind, bool root,
                                 uint32_t loadFlags) {
  player_->bindLoadedMovie(movie, url, sandboxKind, root, loadFlags);
}

LoadedMovie* CorePlayer::preloadedMovie(size_t i) const { return i < preloaded_.size() ? preloaded_[i]->get() : nullptr; }

SecurityContext* CorePlayer::rootSecurityContext() const { return rootContext_ ? rootContext_->get() : nullptr; }

SecurityContext* CorePlayer::contentContextForUrl(const ParsedUrl& url, int32_t version) {
  return securityContexts_ ? securityContexts_->getContextForUrl(url, version, false, 1) : nullptr;
}

void CorePlayer::bindLoadedMovie(LoadedMovie& movie, const ParsedUrl& url, int32_t sandboxKind, bool root,
                                 uint32_t loadFlags) {
  // The script layer hears what decides whether the movie's blocks run
  // (the root's facts it knows itself).
  if (!root && scriptBlocks_) {
    MovieScriptFacts facts;
    facts.preloaded = (loadFlags & kLoadPreloadedLibrary) != 0;
    facts.nativeExtensionLibrary = (loadFlags & kLoadExtensionLibrary) != 0;
    facts.hasLoaderRecord = (loadFlags & kLoadScriptLoader) != 0;
    scriptBlocks_->setMovieScriptFacts(&movie, facts);
  }
  if (!securityContexts_) return;
  // No loader makes loads from bytes or into other security domains yet:
  // the context is the one of the movie's URL, its version and its kind.
  SecurityContext* context = nullptr;
  if (root && rootSandboxLimit_ >= 0) {
    // A worker's movie: its creator's kind when that is not the
    // application's (an application creator's worker gets its URL's
    // context), then lowered to the worker's limit.
    context = rootParentKind_ == kSandboxApplication
                  ? securityContexts_->getContextForUrl(url, movie.fileVersion(), movie.script3(), sandboxKind)
                  : securityContexts_->contextOfKind(url, movie.fileVersion(), movie.script3(), rootParentKind_);
    if (context && rootSandboxLimit_ < context->sandboxType())
      context = securityContexts_->contextOfKind(url, movie.fileVersion(), movie.script3(), rootSandboxLimit_);
  } else {
    context = securityContexts_->getContextForUrl(url, movie.fileVersion(), movie.script3(), sandboxKind);
  }
  if (!context) return;
  movie.setSecurityContext(context);
  // The first movie bound to a context owns it: its root is the root that
  // the context's code names. When that movie has gone, the next one does.
  if (!context->ownerRootTimeline()) context->setOwnerHandle(new MovieContextOwner(movie));
  if (root) {
    rootContext_ = std::make_unique<GCRoot<SecurityContext>>(collector_, context);
  } else if (std::none_of(preloadedContexts_.begin(), preloadedContexts_.end(),
                          [&](const auto& held) { return held->get() == context; })) {
    // Held once each: movies loaded again and again from one place share
    // their context, and the list stays as long as the places are few.
    preloadedContexts_.push_back(std::make_unique<GCRoot<SecurityContext>>(collector_, context));
  }
  // Script-3 code runs under it; the script objects of a script-2 movie's
  // clips answer it from the movie (script2ObjectContext).
  // The root's records are not made for it: a movie cut before its code
  // would get a toplevel (and a worker's would show one) it never uses.
  if (scriptBlocks_ && movie.script3()) scriptBlocks_->setMovieSecurityContext(&movie, context, !root);
}

SecurityContext* CorePlayer::movieSecurityContext(const TimelineThread* t) const {
  const LoadedMovie* movie = t ? t->movie() : nullptr;
  return movie ? static_cast<SecurityContext*>(movie->securityContext()) : nullptr;
}

SecurityContext* CorePlayer::script2ObjectContext(script2::Script2Object* object) const {
  script2::Script2Timeline* t = object ? object->getTimeline() : nullptr;
  TimelineThread* thread = reinterpret_cast<TimelineThread*>(t);
  return thread && !thread->destroyed() ? movieSecurityContext(thread) : nullptr;
}

void CorePlayer::currentSecurityContexts(GCTraceableObject** creator, GCTraceableObject** effective) {
  *creator = securityContexts_ ? securityContexts_->currentContext() : nullptr;
  *effective = securityContexts_ ? securityContexts_->scriptContext() : nullptr;
}

int CorePlayer::currentContextMovieVersion() {
  SecurityContext* current = securityContexts_ ? securityContexts_->currentContext() : nullptr;
  return current ? current->version : -1;
}

void CorePlayer::runInContextOf(script2::Script2Object* o, void (*fn)(void*), void* arg) {
  auto* context = static_cast<SecurityContext*>(o ? o->securityContext() : nullptr);
  if (!securityContexts_ || !context) {
    fn(arg);
    return;
  }
  SecurityContextScope scope(securityContexts_, context);
  fn(arg);
}

const ParsedUrl& CorePlayer::rootUrlRecord() const {
  static const ParsedUrl empty;
  return rootUrlRecord_ ? *rootUrlRecord_ : empty;
}

void CorePlayer::setStreamSource(LoadStreamSource* source) {
  if (urlLoading_) urlLoading_->setStreamSource(source);
}

const char* CorePlayer::userAgent() { return kUserAgent; }

UrlLoader* CorePlayer::loadFile(const ParsedUrl& url, int32_t level, const void* context, uint32_t loadFlags,
                                const char* postData, int32_t postLength, const char* headerText) {
  if (!urlLoading_ || closing_ || closed_) return nullptr;
  PlayerTelemetryValueSpan span(telemetry(), ".network.loadfile", url.url.text() ? url.url.text() : "");
  // The configuration may keep local files from being read.
  if (url.kind == kUrlFile && globals_->config().localFileReadDisable) return nullptr;
  if (level < 0) return nullptr;
  const int32_t version = getRootMovieVersion();
  if (level > 0) return loadFileIntoLevel(url, level, context, loadFlags, postData, postLength, headerText);
  if (AsyncMessageTargetList* list = globals_->messageTargets()) list->sweep(this);
  // A new movie in level 0 replaces the content.
  LoadedMovie* root = getOrCreateLevel(0, false, false);
  if (!root) return nullptr;
  rootStarted_ = false;
  if (!movieLoads_) movieLoads_ = std::make_unique<PlayerMovieLoads>(this);
  auto* consumer = new (collector_) MovieLoadConsumer(movieLoads_.get(), root, true, loadFlags);
  GCRoot<MovieLoadConsumer> keep(collector_, consumer);
  LoaderUrlRequestHandler::ConsumerLoad options;
  options.body = postData;
  options.bodyLength = postLength;
  options.headerText = headerText;
  options.flags = int32_t(loadFlags);
  options.movieVersion = version;
  options.context = context;
  options.userAgent = kUserAgent;
  // Without a requesting context the load is the player's own (the root
  // movie, preloaded movies), not content's.
  options.playerOwn = context == nullptr;
  // The loader is made first so the consumer can fail the load through it.
  return urlLoading_->startConsumerLoad(url, consumer, options, [&](UrlLoader* l) { consumer->bindLoader(l); });
}

LoadedMovie* CorePlayer::getOrCreateLevel(int32_t level, bool keep, bool force) {
  // Level 0 is the root movie: one with content (or none at all) stops
  // everything first and comes back fresh and empty, unless kept or the
  // player is stopping already.
  if (level == 0) {
    LoadedMovie* root = rootTimeline();
    if (!keep && !stopping_ && (!root || root->builder())) {
      stopAll(false);
      root = rootTimeline();
    }
    return root;
  }
  // The highest levels are the player's own: only a forced request makes one.
  if (level < 0 || (level >= kFirstReservedLevel && !force) || !clipTree_) return nullptr;
  if (keep)
    if (TimelineThread* there = clipTree_->levelMovie(level)) return static_cast<LoadedMovie*>(there);
  return static_cast<LoadedMovie*>(clipTree_->replaceLevelWithLoadTarget(level));
}

UrlLoader* CorePlayer::loadFileIntoLevel(const ParsedUrl& url, int32_t level, const void* context, uint32_t loadFlags,
                                          const char* postData, int32_t postLength, const char* headerText) {
  // A new empty movie takes the level (the old one, if any, goes) and the
  // loaded data play in it; level 0 is untouched.
  LoadedMovie* movie = getOrCreateLevel(level, false, (loadFlags & kLoadForcedLevel) != 0);
  if (!movie) return nullptr;
  movie->setRequestedUrl(url.url.text() ? url.url.text() : "");
  if (!movieLoads_) movieLoads_ = std::make_unique<PlayerMovieLoads>(this);
  const uint32_t flags = loadFlags & ~uint32_t(kLoadForcedLevel);
  auto* consumer = new (collector_) MovieLoadConsumer(movieLoads_.get(), movie, false, flags);
  GCRoot<MovieLoadConsumer> keep(collector_, consumer);
  consumer->url = url;
  consumer->requestedUrl = url;
  LoaderUrlRequestHandler::ConsumerLoad options;
  options.body = postData;
  options.bodyLength = postLength;
  options.headerText = headerText;
  options.flags = int32_t(flags);
  options.holderKind = 2;
  const SecurityContext* ctx = static_cast<const SecurityContext*>(context);
  options.movieVersion = ctx ? ctx->version : getRootMovieVersion();
  options.context = context;
  options.userAgent = kUserAgent;
  options.playerOwn = context == nullptr;
  return urlLoading_->startConsumerLoad(url, consumer, options, [&](UrlLoader* l) { consumer->bindLoader(l); });
}

UrlLoader* CorePlayer::loadMovie(const char* urlText, bool utf8, const void* context) {
  if (!rootUrlRecord_) rootUrlRecord_ = std::make_unique<ParsedUrl>();
  rootUrlRecord_->fromFilePath(urlText ? urlText : "", utf8, true);
  if (rootUrlRecord_->url.text() && *rootUrlRecord_->url.text()) {
    const int version = getRootMovieVersion();
    if (version >= 6 && !utf8)
      rootUrlRecord_->toUtf8(false);
    else if (version < 6 && utf8)
      rootUrlRecord_->toSystemCodePage(false);
    setRootUrl(rootUrlRecord_->url.text());
  }
  loadPreloadedMovies();
  UrlLoader* loader = loadFile(*rootUrlRecord_, 0, context);
  if (loader) {
    const int version = getRootMovieVersion();
    if (version <= 5 && !rootUrlRecord_->converted)
      rootUrlRecord_->toSystemCodePage(true);
    else if (version > 5 && !utf8 && !rootUrlRecord_->converted)
      rootUrlRecord_->toUtf8(true);
  }
  return loader;
}

std::unique_ptr<GCRoot<LoadedMovie>> CorePlayer::loadLibraryMovie(const ParsedUrl& url, const std::vector<uint8_t>& bytes,
                                                                   uint32_t loadFlags) {
  LoadedMovie* movie = new (collector_) LoadedMovie(this);
  GCRoot<LoadedMovie> keepMovie(collector_, movie);
  movie->initAsRoot();
  auto* consumer = new (collector_) MovieLoadConsumer(movieLoads_.get(), movie, false, loadFlags);
  GCRoot<MovieLoadConsumer> keep(collector_, consumer);
  consumer->url = url;
  consumer->requestedUrl = url;
  consumer->receiveData(bytes.data(), bytes.size(), false);
  consumer->loadEnded(true);
  return std::make_unique<GCRoot<LoadedMovie>>(collector_, movie);
}

ExtensionPackages& CorePlayer::makeExtensionPackages(bool hiddenSymbols) {
  if (!extensionPackages_) extensionPackages_ = std::make_unique<ExtensionPackages>(hiddenSymbols);
  return *extensionPackages_;
}

bool CorePlayer::loadExtensionLibraryMovie(const std::string& url, const std::vector<uint8_t>& bytes) {
  if (bytes.empty() || closing()) return false;
  if (!movieLoads_) movieLoads_ = std::make_unique<PlayerMovieLoads>(this);
  ParsedUrl record;
  record.parse(url.c_str());
  extensionLibraries_.push_back(loadLibraryMovie(record, bytes, kLoadExtensionLibrary));
  // Not a library movie in the timeline's sense (whose root plays
  // nothing): its first frame runs now, which defines its classes, and
  // its root leaves the display list again at once.
  LoadedMovie* movie = extensionLibraries_.back()->get();
  movie->seekFrame(0, false);
  if (movie->displayObject() && movie->host() && movie->host()->displayList())
    movie->host()->displayList()->removeObjectAtDepth(nullptr, movie->depth());
  return true;
}

void CorePlayer::loadPreloadedMovies() {
  if (preloadsTaken_) return;
  preloadsTaken_ = true;
  const ConfigList& list = globals_->config().preloadMovies;
  if (list.empty()) return;
  std::vector<std::string> paths(list.begin(), list.end());
  const bool wasPreloading = preloading_;
  preloading_ = true;
  // The security contexts take every preloaded URL as local-trusted.
  const bool configWasPreloading = securityConfiguration_ && securityConfiguration_->preloading();
  if (securityConfiguration_) securityConfiguration_->setPreloading(true);
  if (!movieLoads_) movieLoads_ = std::make_unique<PlayerMovieLoads>(this);
  for (const std::string& path : paths) {
    // Trust is decided before the preloading flag could make every URL
    // local-trusted.
    const bool trusted = files_ && globals_->isTrustedLocalPath(*files_, path.c_str()) > 0;
    if (!trusted) {
      reportLoad("PreloadQpv paths must be local trusted: " + path);
      continue;
    }
    ParsedUrl record;
    record.fromFilePath(path.c_str(), true, true);
    GlintString local;
    std::string native = path;
    if (fileUrlToPath(nullptr, record.url.text(), local, false, true) == 1 && local.text()) native = local.text();
    native = native.substr(0, native.find('?'));
    std::vector<uint8_t> bytes;
    if (!readWholeFile(*files_, native, bytes)) {
      reportLoad("PreloadQpv paths did not exist: " + path);
      continue;
    }
    preloaded_.push_back(loadLibraryMovie(record, bytes, kLoadPreloadedLibrary));
  }
  if (!wasPreloading) preloading_ = false;
  if (securityConfiguration_ && !configWasPreloading) securityConfiguration_->setPreloading(false);
}

}  // namespace tq
