// AppRuntime: the process-wide runtime. It owns a collector of its own, the
// player host and through it the main player, starts the main player with
// its root movie and script core, checks the root content's version and, at
// process exit (or an explicit shutdown), takes everything down in a fixed
// order. The exit routine and an explicit shutdown share one idempotent
// path; after it a later getAppRuntime builds a new runtime without
// registering the exit routine again.
//
// The page heap must exist before getAppRuntime (the platform's start-up
// makes it through the globals; tests use a fixture).
//
// Not built yet: the native application object, the window, File and invoke
// events, the debugger settings and application security information (their
// classes do not exist), the workers' isolate at shutdown.
//
// Security contexts come from the player's table (netbase/security): the
// runtime's own context (made the runtime domain at start-up) and the root
// content's context, found or made by URL like any other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/core/player/core_player.h"

namespace tq {

class Collector;
class NativeWindowCore;
class PlatformPlayer;
class PlayerHost;
class RuntimeSecurityConfiguration;
class Script2SecurityAnswers;
class SecurityContext;
class SecurityContextTable;
template <class T>
class GCRoot;

// The API version a root movie of version v maps to.
int32_t apiVersionForMovieVersion(int v);

class AppRuntime {
 public:
  static constexpr int kMaxMovieVersionAtStart = 51;
  static constexpr const char* kRuntimeUri = "app-runtime:/tq";

  AppRuntime();
  virtual ~AppRuntime();
  AppRuntime(const AppRuntime&) = delete;
  AppRuntime& operator=(const AppRuntime&) = delete;

  // Before init: the platform the main player uses (null: headless) and the
  // script core factory (null: the plain core).
  void setPlatform(PlatformPlayer* platform) { platform_ = platform; }
  void setScriptCoreFactory(ScriptCoreFactory f) { factory_ = f; }

  // Creates (or fetches) the host and starts the runtime once.
  virtual void init(const std::string& appDir, const std::string& contentPath, bool debuggerMode,
                    bool debugBuiltin, const char* debuggerHost);
  virtual void configure(bool debuggerMode, bool debugBuiltin) {}

  // The root movie's version against the maximum; lowers the player's API
  // version. False refuses a root movie newer than the maximum.
  bool checkRootContentVersion(const std::string& url, int32_t descriptorVersion);
  // "app:" URLs only: the fourth byte of a file that starts with a movie
  // magic.
  bool readRootContentVersion(const std::string& url, int* version);
  // The root content's context (its version as read, else the maximum).
  void createRootContentContext(const std::string& url);

  CorePlayer* player() const { return player_; }
  ScriptCore* getScriptCore() const { return scriptCore_; }
  LoadedMovie* rootMovie() const;
  Collector* collector() const { return collector_.get(); }
  PlayerHost* host() const { return host_; }
  bool started() const { return started_; }
  void setMaxMovieVersion(int v) { maxMovieVersion_ = v; }
  int maxMovieVersion() const { return maxMovieVersion_; }
  void setAcceptNewerMovies(bool on) { acceptNewer_ = on; }
  // Null before start-up and after shutdown.
  SecurityContext* runtimeContext() const;
  SecurityContext* rootContentContext() const;
  SecurityContextTable* securityContexts() const { return contexts_.get(); }

  // Script's request to end the process with a code: the runtime's owner
  // (the program's frame loop) sees it once the running frame returns and
  // ends through the orderly shutdown (`shutdownAppRuntime`) with it.
  void requestExit(int32_t code) {
    exitCode_ = code;
    exitRequested_ = true;
  }
  bool exitRequested() const { return exitRequested_; }
  // The application's identity as start-up registered it (the
  // NativeApplication's answers; the storage folders are named after the
  // id). The publisher id is empty on this platform.
  struct ApplicationIdentity {
    std::string id;
    std::string publisherId;
    std::string version;
    std::string descriptor;  // the descriptor's XML text ("" : none)
    bool registered = false;
    // The descriptor's <stacktraces> ("none", "standard", "verbose"; ""
    // when it has none): whether errors keep a stack trace.
    std::string stackTraces;
  };
  void registerApplication(ApplicationIdentity identity) {
    identity.registered = true;
    application_ = std::move(identity);
  }
  const ApplicationIdentity& application() const { return application_; }
  // The stage's platform window: start-up makes it before the root movie
  // loads, and the root movie's NativeWindow adopts it. Shared with that
  // script object, which may outlive the runtime's hold.
  // Also handed to the player (which shows root content that is not a
  // movie at its size).
  void setStageWindow(std::shared_ptr<NativeWindowCore> window);
  const std::shared_ptr<NativeWindowCore>& stageWindow() const { return stageWindow_; }
  int32_t exitCode() const { return exitCode_; }

  // The steps start-up and shutdown took, in order.
  const std::vector<std::string>& lifecycle() const { return lifecycle_; }
  static std::vector<std::string>& shutdownRecord();

 private:
  void startRuntime(const std::string& appDir, const std::string& contentPath, bool debuggerMode,
                    bool debugBuiltin);
  void resetState();
  void step(const char* name) { lifecycle_.push_back(name); }

  std::unique_ptr<Collector> collector_;
  std::unique_ptr<GCRoot<LoadedMovie>> rootMovie_;
  PlayerHost* host_ = nullptr;
  CorePlayer* player_ = nullptr;
  ScriptCore* scriptCore_ = nullptr;
  PlatformPlayer* platform_ = nullptr;
  ScriptCoreFactory factory_ = nullptr;
  std::unique_ptr<RuntimeSecurityConfiguration> securityConfig_;
  std::unique_ptr<SecurityContextTable> contexts_;
  std::unique_ptr<Script2SecurityAnswers> script2Answers_;
  std::unique_ptr<GCRoot<SecurityContext>> rootContext_;
  std::string appDir_;
  std::string contentPath_;
  int maxMovieVersion_ = kMaxMovieVersionAtStart;
  bool acceptNewer_ = false;
  bool debuggerMode_ = false;
  bool started_ = false;
  bool exitRequested_ = false;
  ApplicationIdentity application_;
  std::shared_ptr<NativeWindowCore> stageWindow_;
  int32_t exitCode_ = 0;
  std::vector<std::string> lifecycle_;
};

// The singleton: made on first use; the exit routine is registered with the
// C library once per process.
AppRuntime* getAppRuntime();
// The exit routine: destroys the runtime once (a second call does nothing).
void shutdownAppRuntime();
bool appRuntimeExists();
int appRuntimeExitRegistrations();

}  // namespace tq
