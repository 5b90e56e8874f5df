// What tq-play and tq-app share of the shared-object host: reports on the
// console, the content's close, a worker's host of its own, and the
// settings both programs give the host (the settings service's host as the
// reserved vendor domain, the main bundle's names for linking an older
// release's folder, the player's script file-system object for
// application content's writes, and the player's root content for the
// folders deleteAll leaves alone).
#pragma once

#include <string>

#include "player/core/player/core_player.h"
#include "player/script/shared_object_host.h"
#include "storage/shared_objects/player_shared_objects.h"

namespace tq {


namespace app_shared_objects {

// Reports go to standard output, one line each.
struct ConsoleReports final : SharedObjectReporter {
  void report(const std::string& line) override;
};

// The reserved vendor domain (the settings service's host of the player's
// configuration), the main bundle's legacy folder names, the player's
// script file-system object and its root content.
void configureHost(PlayerSharedObjects& host, CorePlayer& player);

// The main bundle's initial content (its last path component, when its
// Info.plist names one) and executable (CFBundleExecutable; none: no link).
bool mainBundleLegacyFolderNames(LegacyFolderNames& out);

// The content's close: every live object's data encoded once more, then
// what changed since its last flush written and failures reported.
void closeSharedObjects(CorePlayer& player, PlayerSharedObjects& host);

// The close step of a program's player: `before` (when set) runs first.
struct AtClose final : ContentCloseStep {
  PlayerSharedObjects& host;
  void (*before)(CorePlayer&, void*) = nullptr;
  void* beforeData = nullptr;
  explicit AtClose(PlayerSharedObjects& h) : host(h) {}
  void closingContent(CorePlayer& player, bool) override;
};

// Makes each worker a host of its own over the same application id, so a
// worker's objects are the main player's files.
void installWorkerHosts(const std::string& appId);

}  // namespace app_shared_objects
}  // namespace tq
