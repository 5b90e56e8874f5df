/*
 * Makes a core's identity record on the first request and stores it on the core as an attachment,
 * so later calls return a reference to that same record, which the core owns.
 */
#include "app_security.h"

#include <memory>

#include "player/script/player_script_core.h"

namespace api::natives {

namespace {

struct AppSecurityAttachment final : tq::PlayerScriptCore::Attachment {
  explicit AppSecurityAttachment(tq::ScriptFileServices* files) : info(files) {}
  api::identity::AppSecurityInfo info;
};

}  // namespace

api::identity::AppSecurityInfo& appSecurityInfo(tq::PlayerScriptCore* core) {
  if (!core->appSecurityInfo()) core->setAppSecurityInfo(std::make_unique<AppSecurityAttachment>(core->fileServices()));
  return static_cast<AppSecurityAttachment*>(core->appSecurityInfo())->info;
}

}  // namespace api::natives
