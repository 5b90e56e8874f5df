/*
 * Owns the process's single runtime and its life from first use to exit. Construction makes only
 * the collector; init then obtains the host, takes the player from it and, inside a player entry,
 * connects the root movie, script core and security contexts. The player receives raw pointers to
 * objects owned here, so teardown detaches them before freeing them and deletes the collector
 * last. Once started, the runtime also reads the version of the root content, which limits the
 * player's API version and goes into the content's security context.
 */
#include "player/core/runtime/app_runtime.h"

#include <cstdio>
#include <cstdlib>

#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/gc_object.h"
#include "gc/heap/page_heap.h"
#include "netbase/security/sandbox.h"
#include "netbase/url/parsed_url.h"
#include "player/core/player/core_player.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/player_host.h"
#include "player/core/runtime/shutdown_registry.h"
#include "player/core/security/player_contexts.h"

namespace tq {
namespace {

AppRuntime* instance = nullptr;
// Set while the runtime is being deleted, so a shutdown call made from within that teardown
// returns at once instead of deleting twice.
bool destroying = false;
// Outlives the instance: a runtime created after a shutdown reuses the exit handler already
// registered.
int exitRegistrations = 0;

// Reads three bytes, so the caller must have checked the length first.
bool isMovieMagic(const uint8_t* b) {
  return (b[0] == 'V' || b[0] == 'C' || b[0] == 'Z') && b[1] == 'P' && b[2] == 'Q';
}

}  // namespace

// Versions below 9 count as 9 and give 1, and 10 gives 9. From 11 to 44 the result rises by two
// per version: 11 gives 11, 20 gives 29 and 44 gives 77. Version 50 has its own value, 79.
int32_t apiVersionForMovieVersion(int v) {
  if (v < 9) v = 9;
  if (v == 9) return 1;
  if (v == 10) return 9;
  if (v <= 44) return 2 * v - 11;
  if (v == 50) return 79;
  return 81;
}

std::vector<std::string>& AppRuntime::shutdownRecord() {
  // Never destroyed: the runtime's own teardown may run from an exit
  // handler registered before the record was first used, that is after a
  // static record would have gone.
  static auto* record = new std::vector<std::string>();
  return *record;
}

// Without a collector, init does nothing, so creating it is the one step that everything later
// depends on.
AppRuntime::AppRuntime() {
  entryLockInit();
  runInGuardFrame(true, [&] {
    MemProtectScope protect(nullptr);
    collector_ = std::make_unique<Collector>(CollectorConfig());
  });
  step("runtime collector");
}

// Takes one of two paths. Normally the roots go first, then one collection runs while the
// collector is entered, then registered objects and the host go, and the collector last. After an
// abort, or without a collector, no collection is run.
AppRuntime::~AppRuntime() {
  std::vector<std::string>& record = shutdownRecord();
  // The record outlives the runtime, so it is emptied here to describe only the latest teardown.
  record.clear();
  record.push_back("runtime being destroyed");
  // After an out-of-memory abort no entry opens again: native state only.
  const bool managed = !heapIsAborting() && collector_;
  if (managed) {
    runInGuardFrame(false, [&] {
      MemProtectScope protect(nullptr);
      {
        CollectorEnterScope scope(collector_.get());
        record.push_back("shutdown in progress");
        // No isolate of the script core exists yet, so the player is not
        // closed here: it goes with the host below.
        resetState();
        record.push_back("state reset");
        // Must come before the collection below, since this root would otherwise keep the root
        // movie alive through it.
        rootMovie_.reset();
        record.push_back("runtime root deleted");
        collector_->collect();
        record.push_back("runtime collected");
      }
      ShutdownRegistry::destroyAll();
      record.push_back("shutdown registry emptied");
      destroyPlayerHost();
      record.push_back("host deleted");
    });
    // The host was created with this collector, so the collector may go only after the host is
    // deleted.
    collector_.reset();
    record.push_back("runtime collector deleted");
  } else {
    // No collector call after an abort: the contexts' roots are left as
    // they are (the process is going).
    (void)contexts_.release();
    (void)rootContext_.release();
    if (player_) player_->setSecurityAnswers(nullptr);
    if (player_) player_->setSecurityContexts(nullptr, nullptr);
    // Both context holders are already empty on this path, so the resets inside run no root
    // destructors.
    resetState();
    // Registered objects hold native state only.
    ShutdownRegistry::destroyAll();
    destroyPlayerHost();
    record.push_back("host deleted");
  }
  record.push_back("runtime destroyed");
}

// The order matters: the player lets go of the answers and contexts while player_ is still set,
// and only then are they freed. The context table goes before the configuration it points to. The
// player itself belongs to the host, so only the pointer is cleared.
void AppRuntime::resetState() {
  started_ = false;
  stageWindow_.reset();
  if (player_ && script2Answers_) player_->setSecurityAnswers(nullptr);
  if (player_) player_->setSecurityContexts(nullptr, nullptr);
  script2Answers_.reset();
  player_ = nullptr;
  scriptCore_ = nullptr;
  rootContext_.reset();
  contexts_.reset();
  securityConfig_.reset();
}

// These accessors return null until startup has built what they read, and again after teardown has
// reset it.
SecurityContext* AppRuntime::runtimeContext() const { return contexts_ ? contexts_->runtimeContext() : nullptr; }
SecurityContext* AppRuntime::rootContentContext() const { return rootContext_ ? rootContext_->get() : nullptr; }

LoadedMovie* AppRuntime::rootMovie() const { return rootMovie_ ? rootMovie_->get() : nullptr; }

void AppRuntime::init(const std::string& appDir, const std::string& contentPath, bool debuggerMode,
                      bool debugBuiltin, const char* debuggerHost) {
  if (heapIsAborting() || !collector_) return;
  runInGuardFrame(true, [&] {
    MemProtectScope protect(nullptr);
    // The application folder holds the player's configuration files.
    host_ = getPlayerHost(debuggerMode, collector_.get(), platform_, appDir);
  });
  step("player host");
  // Startup is skipped when no host could be obtained, which leaves started_ false.
  if (host_) startRuntime(appDir, contentPath, debuggerMode, debugBuiltin);
}

// The window may arrive before the player exists; it is kept, and startRuntime hands it over.
void AppRuntime::setStageWindow(std::shared_ptr<NativeWindowCore> window) {
  stageWindow_ = std::move(window);
  if (player_) player_->setRootContentWindow(stageWindow_);
}

void AppRuntime::startRuntime(const std::string& appDir, const std::string& contentPath,
                              bool debuggerMode, bool debugBuiltin) {
  if (started_) return;
  debuggerMode_ = debuggerMode;
  player_ = host_->getPlayer();
  if (!player_) return;
  if (player_->isBlockedForEntry()) {
    player_->shutdownInsideVm();
    player_ = nullptr;
    return;
  }
  player_->setRootContentWindow(stageWindow_);
  playerEntry(player_, kCallbackEntry, [&] {
    maxMovieVersion_ = kMaxMovieVersionAtStart;
    if (LoadedMovie* root = player_->rootTimeline()) {
      // The root keeps the movie from being collected while the runtime refers to it.
      rootMovie_ = std::make_unique<GCRoot<LoadedMovie>>(collector_.get(), root);
      player_->setRuntime(this);
    }
    step("root movie");
    ScriptCoreFactory make = factory_ ? factory_ : makePlainScriptCore;
    scriptCore_ = make(player_->collector(), player_);
    player_->setScriptCore(scriptCore_, true);
    step("script core");
    // URLs under the application folder are the application's ("app:/").
    securityConfig_ = std::make_unique<RuntimeSecurityConfiguration>(
        kRuntimeUri, appDir.empty() ? std::string() : "file://" + appDir + (appDir.back() == '/' ? "" : "/"));
    // The table receives a raw pointer to the configuration, which therefore has to exist first
    // and be freed later.
    contexts_ = std::make_unique<SecurityContextTable>(player_->collector(), securityConfig_.get());
    if (SecurityContext* runtime = contexts_->runtimeContext()) runtime->exactDomain->makeRuntimeDomain();
    // Loaded movies are bound to their contexts from this table.
    player_->setSecurityContexts(contexts_.get(), securityConfig_.get());
    // A clip's script object belongs to its movie's context; other
    // script-2 objects record none yet and are reached as the player's own.
    script2Answers_ = std::make_unique<Script2SecurityAnswers>(
        contexts_.get(),
        [](void* user, script2::Script2Object* o) { return static_cast<CorePlayer*>(user)->script2ObjectContext(o); },
        player_);
    player_->setSecurityAnswers(script2Answers_.get());
    step("runtime context");
    // readRootContentVersion joins "app:" URLs to this folder, so it finds no content there until
    // this is set.
    appDir_ = appDir;
    contentPath_ = contentPath;
    setInitialContentPath(contentPath.c_str());
    step("paths");
    configure(debuggerMode, debugBuiltin);
    step("configured");
    // Set as the last step, so it is true only when the whole sequence has run.
    started_ = true;
  });
  step("started");
}

// Leaves *version untouched on failure, so callers supply their own fallback. The "app:" prefix
// must be in lower case.
bool AppRuntime::readRootContentVersion(const std::string& url, int* version) {
  if (url.compare(0, 4, "app:") != 0) return false;
  // A URL that climbs out of the application folder (any escape form) names
  // no file here: it counts as unreadable.
  if (!mayHaveSecurityContext(ParsedUrl(url.c_str(), nullptr, false))) return false;
  std::string rest = url.substr(4);
  // With the folder "/opt/app", both "app:/main" and "app:main" become "/opt/app/main".
  std::string path = appDir_ + (rest.empty() || rest[0] != '/' ? "/" : "") + rest;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t b[4] = {};
  size_t n = std::fread(b, 1, 4, f);
  std::fclose(f);
  // The fourth byte is the version. A file shorter than four bytes, a different signature or a
  // version of 0 counts as unreadable.
  if (n != 4 || !isMovieMagic(b) || b[3] == 0) return false;
  *version = b[3];
  return true;
}

// Refuses only without a player or for content that is too new while acceptNewer_ is off;
// unreadable content passes as the highest supported version.
bool AppRuntime::checkRootContentVersion(const std::string& url, int32_t descriptorVersion) {
  if (!player_) return false;
  player_->setDescriptorVersion(descriptorVersion);
  int v = 0;
  if (readRootContentVersion(url, &v)) {
    // 255 is exempt from the ceiling.
    if (v != 255 && v > maxMovieVersion_) {
      if (!acceptNewer_) return false;
      v = maxMovieVersion_;
    }
  } else {
    v = maxMovieVersion_;
  }
  // The lower of the two wins: version 20 maps to 29, so a descriptor of 25 gives 25 and one of 33
  // gives 29.
  int32_t api = std::min(apiVersionForMovieVersion(v), descriptorVersion);
  player_->lowerApiVersion(api);
  return true;
}

// A readable version is passed on as it is, without the ceiling that checkRootContentVersion
// applies.
void AppRuntime::createRootContentContext(const std::string& url) {
  if (!contexts_ || !player_) return;
  int version = 0;
  if (!readRootContentVersion(url, &version)) version = maxMovieVersion_;
  SecurityContext* context =
      contexts_->getContextForUrl(ParsedUrl(url.c_str(), nullptr, false), version, false, 1);
  rootContext_ = std::make_unique<GCRoot<SecurityContext>>(player_->collector(), context);
}

// Creates the runtime on first use, and again if called after a shutdown.
AppRuntime* getAppRuntime() {
  if (!instance) {
    destroying = false;
    instance = new AppRuntime();
    if (exitRegistrations == 0) {
      ++exitRegistrations;
      std::atexit(shutdownAppRuntime);
    }
  }
  return instance;
}

void shutdownAppRuntime() {
  if (destroying || !instance) return;
  destroying = true;
  AppRuntime* r = instance;
  delete r;
  // Cleared only after the delete, so code running during teardown still gets the same runtime and
  // does not create a second one.
  instance = nullptr;
  destroying = false;
}

bool appRuntimeExists() { return instance != nullptr; }
int appRuntimeExitRegistrations() { return exitRegistrations; }

}  // namespace tq
