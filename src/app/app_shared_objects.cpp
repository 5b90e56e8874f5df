#include "app/app_shared_objects.h"

#include <cstdio>
#include <memory>

#include "api/library/api_library.h"
#include "gc/heap/page_heap.h"
#include "net/amf/shared_object_body_codec.h"
#include "netbase/security/context_table.h"
#include "netbase/security/sandbox.h"
#include "platform/files/platform_file_system.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/entry_guard.h"
#include "player/script/player_script_core.h"
#include "standin/foundation/bundle.h"

namespace tq::app_shared_objects {

void ConsoleReports::report(const std::string& line) { std::printf("%s\n", line.c_str()); }

bool mainBundleLegacyFolderNames(LegacyFolderNames& out) {
  out = {};
  standin::foundation::NSBundle* bundle = standin::foundation::NSBundle::mainBundle();
  if (!bundle) return false;
  using standin::foundation::PlistValue;
  const PlistValue* exe = bundle->objectForInfoDictionaryKey("CFBundleExecutable");
  if (!exe || exe->kind != PlistValue::Kind::String || exe->text.empty()) return false;
  out.executable = exe->text;
  const PlistValue* content = bundle->objectForInfoDictionaryKey("CTInitialWindowContent");
  if (content && content->kind == PlistValue::Kind::String) {
    out.hasInitialContent = true;
    const size_t slash = content->text.rfind('/');
    out.initialContentName = slash == std::string::npos ? content->text : content->text.substr(slash + 1);
  }
  return true;
}

void configureHost(PlayerSharedObjects& host, CorePlayer& player) {
  // The settings service's host (its default, or the configuration's
  // accepted "SettingsHost"): its pages live below "/zovududerud/".
  if (CoreGlobals* globals = player.globals()) {
    const std::string& base = globals->settingsBaseUrl();
    const std::string scheme = "https://";
    if (base.compare(0, scheme.size(), scheme) == 0) host.setReservedVendorDomain(base.substr(scheme.size()));
  }
  LegacyFolderNames names;
  if (mainBundleLegacyFolderNames(names)) host.setLegacyFolderNames(std::move(names));
  // Application content's files go through the player's script
  // file-system object (a worker without one: its own).
  host.setScriptFiles(player.getScriptFileSystem());
  CorePlayer* owner = &player;
  host.setRootContentSource([owner](std::string& url, bool& application) {
    SecurityContext* root = owner->rootSecurityContext();
    const char* text = root ? root->rootUrl().url.text() : nullptr;
    if (!text || !*text) return false;
    url = text;
    const int32_t kind = root->sandboxType();
    application = kind == kSandboxApplication || kind == kSandboxRuntime;
    return true;
  });
}

void closeSharedObjects(CorePlayer& player, PlayerSharedObjects& host) {
  // A heap that failed for lack of memory encodes nothing more; the
  // objects' roots go inside the player's scope either way.
  if (!heapIsAborting())
    playerEntry(&player, kShutdownEntry, [&] {
      auto* core = dynamic_cast<PlayerScriptCore*>(player.scriptCore());
      if (!core) return api_library::closeLiveSharedObjects(host);
      // Encoding may run script (an object's writeExternal): an error it
      // throws ends this close and is reported, unless the player is
      // closing, and never escapes into the stop.
      runTryCatch(
          core, [&] { api_library::closeLiveSharedObjects(host); },
          [&](Exception* e) {
            if (e && !(e->flags() & Exception::kNotCatchableByScript) && !player.closing())
              core->reportScriptError(e, nullptr);
            core->setCurrentException(nullptr);
          },
          TryFrame::kCatchAllHost);
    });
  playerEntry(&player, kShutdownEntry, [&] { host.releaseLive(); });
  host.closeAll();
}

void AtClose::closingContent(CorePlayer& player, bool) {
  if (before) before(player, beforeData);
  closeSharedObjects(player, host);
}

namespace {

// A worker's shared objects: a file-system object, reports and a body
// codec of its own (it may outlive the main player's run), the same
// application id, so its objects are the main player's files.
struct WorkerFiles final : WorkerSharedObjects {
  PlatformFileSystem files;
  ConsoleReports reports;
  PlayerSharedObjects objects;
  amf::AmfSharedObjectBodyCodec bodies;
  WorkerFiles(CorePlayer& worker, const std::string& appId)
      : objects(files, &reports, appId), bodies(worker.script2()) {
    objects.setBodyCodec(&bodies);
    configureHost(objects, worker);
  }
  SharedObjectHost* host() override { return &objects; }
  // A termination still pending would stop the close's encoding at its
  // first check, and what the worker stored since its last flush would be
  // lost: it is withdrawn (that reason alone) while the objects are
  // written, and raised again after.
  void close(CorePlayer& worker) override {
    ScriptCore* core = worker.scriptCore();
    const bool withdrawn = core && core->cancelInterrupt(kWorkerTermination);
    closeSharedObjects(worker, objects);
    if (withdrawn) core->requestInterrupt(kWorkerTermination);
  }
};

}  // namespace

void installWorkerHosts(const std::string& appId) {
  setWorkerSharedObjectsMaker([appId](CorePlayer& worker) -> std::unique_ptr<WorkerSharedObjects> {
    return std::make_unique<WorkerFiles>(worker, appId);
  });
}

}  // namespace tq::app_shared_objects
