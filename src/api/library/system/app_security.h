// The application identity of a script core (api/identity): one per core,
// workers included, made on first use over the core's file services.
#pragma once

#include "api/identity/app_security_info.h"

namespace tq {
class PlayerScriptCore;
}

namespace api::natives {

api::identity::AppSecurityInfo& appSecurityInfo(tq::PlayerScriptCore* core);

}  // namespace api::natives
