/*
 * Turns a script call into a NetworkAccessCheck and the check's verdict into a broadcast on the
 * receiver. The dispatcher drops calls it cannot serve, copies the URL text, fills the request
 * from the receiver's security context and hands the check to evaluate with the player's policy
 * files. The verdict comes back through a callback that carries what it needs past the end of the
 * call: the player pointer, the URL string and a weak root to the receiver. The call's own result
 * is left untouched.
 */
#include "player/script2/network_check_natives.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "gc/collector/gc_object.h"
#include "netbase/policy/network_access_check.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace network_check_natives {
namespace {

class CheckAccessHost final : public NetworkAccessHost {};

std::string urlText(const ParsedUrl& u) { return u.url.text() ? u.url.text() : ""; }

void networkCheckNativeDispatch(NativeCallRecord* r) {
  if (r->method != 0 || r->argc < 1) return;
  const int k = r->args[0].kind();
  // Other kinds are refused rather than converted, so the number 5 asks nothing.
  if (k != script2::kKindString && k != script2::kKindName) return;
  auto* player = dynamic_cast<CorePlayer*>(&r->rt->host());
  Script2Object* receiver = r->self.object();
  if (!player || !receiver) return;
  // The receiver's second context when it has one, else its first.
  GCTraceableObject* recorded = receiver->effectiveContext() ? receiver->effectiveContext()
                                                             : receiver->securityContext();
  auto* context = static_cast<SecurityContext*>(recorded);
  if (!context) return;
  char* text = script2::toCString(*r->rt, r->args[0]);
  if (!text) return;
  // The text is copied before its buffer is freed, because the callback needs it after this call
  // has returned.
  const std::string url = text;
  std::free(text);

  NetworkAccessCheck::Request access;
  access.requestingUrl = urlText(context->rootUrl());
  access.targetUrl = url;
  access.reportTarget = url;
  access.reportRequester = urlText(context->loadedUrl);
  access.mode = 1;
  // Held weakly through a root of the player's collector: the answer
  // finds the receiver again only while it lives.
  auto receiverRef = std::make_shared<GCRoot<GCWeakRef>>(player->collector(), gcGetWeakRef(receiver));
  auto check = NetworkAccessCheck::make(
      player->collector(), context, std::move(access),
      [player, receiverRef, url](NetworkAccessCheck& c, bool allowed) {
        GCWeakRef* weak = receiverRef->get();
        auto* o = weak ? static_cast<Script2Object*>(weak->get()) : nullptr;
        if (!o) return;
        // The asking script may have finished by now, so the check's context is put in force again
        // while the handlers run.
        SecurityContextScope scope(player->securityContexts(), c.context());
        script2::Script2Runtime& rt = player->script2();
        // A strong reference for the length of the broadcast; receiverRef alone would let the
        // receiver go.
        Script2Value hold = Script2Value::fromObject(rt, o);
        const Script2Value arg = Script2Value::fromCString(rt, url.c_str(), rt.host().governingVersion());
        player->broadcastEvent(o, allowed ? "onResolveSuccess" : "onResolveFailure", &arg, 1, false);
      });
  CheckAccessHost host;
  NetworkAccessCheck::evaluate(check, player->policyFiles(), host);
}

}  // namespace
}  // namespace network_check_natives

void installScript2NetworkCheckNatives() {
  script2::setFamilyDispatcher(kScript2NetworkCheckClass, &network_check_natives::networkCheckNativeDispatch);
}

}  // namespace tq
