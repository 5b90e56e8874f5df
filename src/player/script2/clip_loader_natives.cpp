/*
 * Serves script's clip loader and mouse natives on top of the player. Calls enter through two
 * dispatchers, registered per class number by the install function at the end, and are told apart
 * by the record's method number. The loader's constructor tags a plain object with its own kind,
 * and the other loader methods act only on an object with that tag. Load and unload turn their
 * target argument into a path and hand a request to the player's queue, so their result tells only
 * that the request was accepted. Progress reads byte counts straight from the target's movie.
 */
#include "player/script2/clip_loader_natives.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "movie/file/movie_image.h"
#include "netbase/policy/network_access_check.h"
#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "platform/text/cstring_helpers.h"
#include "player/core/player/core_player.h"
#include "player/core/player/script2_clip_tree.h"
#include "player/core/player/script2_loads.h"
#include "player/core/player/url_requests.h"
#include "player/movie/timeline/loaded_movie.h"
#include "script2/core/coerce.h"
#include "script2/core/lookup.h"
#include "script2/core/paths.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace clip_loader_natives {
namespace {

// Text comes in two value kinds, and both must pass. Other kinds are not converted, so an object
// given as a URL is refused instead of being turned into a string.
bool isText(const Script2Value& v) { return v.kind() == script2::kKindString || v.kind() == script2::kKindName; }
bool isNumber(const Script2Value& v) { return v.kind() == script2::kKindInt || v.kind() == script2::kKindDouble; }

// The number goes through the 32-bit integer conversion first: 2 gives "_level2", and -1 keeps its
// sign as "_level-1".
std::string levelName(Script2Runtime& rt, const Script2Value& v) {
  return "_level" + std::to_string(script2::script2ToInt32(rt, v));
}

// The timeline a clip reference stands for, null when its clip went.
script2::Script2Timeline* clipTimeline(const Script2Value& v) {
  if (v.kind() != script2::kKindClip) return nullptr;
  Script2Object* o = static_cast<script2::ClipHandle*>(v.untaggedPointer())->resolve();
  return o ? o->getTimeline() : nullptr;
}

// The caller may reach the root movie's context (the player's own work,
// with no current context, may).
bool mayReachRootLevel(CorePlayer& player) {
  // With no context table there is no current context either, so the answer is yes. mayAccessRoot
  // decides only when both contexts exist.
  SecurityContextTable* table = player.securityContexts();
  SecurityContext* current = table ? table->currentContext() : nullptr;
  SecurityContext* root = player.rootSecurityContext();
  return !current || !root || mayAccessRoot(current, root);
}

bool namesLevel(Script2Runtime& rt, const std::string& path) {
  return script2::levelNumberOfName(rt, path.c_str(), false) >= 0;
}

// A clip reference's target in slash notation ("/" is level 0's root).
std::optional<std::string> clipPath(CorePlayer& player, const Script2Value& v) {
  // The root's "/" is rewritten to "_level0" so that targetOf can recognise it as a level by name;
  // a clip below it keeps its path, such as "/a".
  script2::Script2Timeline* t = clipTimeline(v);
  Script2ClipTree* tree = player.clipTree();
  if (!t || !tree) return std::nullopt;
  std::string path = tree->slashTargetPath(t);
  if (path.empty()) return std::nullopt;
  if (path == "/") return std::string("_level0");
  return path;
}

// Where a load or an unload goes, from the target argument: a clip
// reference's path, a text as the player's loads normalise it, a number's
// level; nullopt for what names nothing or any other kind of value. With
// `checkLevel`, a level the caller may not reach is refused too.
std::optional<std::string> targetOf(CorePlayer& player, NativeCallRecord* r, const Script2Value& v, int32_t* flags,
                                    bool checkLevel) {
  // The flags are both input and output: callers pass 0x40, resolving a text may change them, and
  // a target that is a level has that bit cleared at the end.
  Script2Runtime& rt = *r->rt;
  std::optional<std::string> target;
  if (v.kind() == script2::kKindClip) {
    target = clipPath(player, v);
  } else if (isText(v)) {
    const std::string text = script2::toText(rt, v);
    target = player.resolveLoadTarget(text.c_str(), reinterpret_cast<TimelineThread*>(r->timeline), flags);
  } else if (isNumber(v)) {
    target = levelName(rt, v);
  }
  if (!target) return std::nullopt;
  if (namesLevel(rt, *target)) {
    *flags &= ~int32_t(0x40);
    if (checkLevel && !mayReachRootLevel(player)) return std::nullopt;
  }
  return target;
}

class PolicyCheckHost final : public NetworkAccessHost {};

// The kind set by construct is the test here, so a loader method called on some other object gets
// null and the dispatcher returns without touching the result.
Script2Object* loaderReceiver(NativeCallRecord* r) {
  Script2Object* o = script2::toObject(*r->rt, r->self);
  return o && o->kind() == kScript2ClipLoaderKind ? o : nullptr;
}

void construct(NativeCallRecord* r, Script2Object* o) {
  Script2Runtime& rt = *r->rt;
  if (!script2::isPlainObject(o)) return;
  // Keeps the object referenced while the array is allocated and the members are set.
  Script2Value hold = Script2Value::fromObject(rt, o);
  o->setKind(kScript2ClipLoaderKind);
  Script2Value listeners = Script2Value::newArray(rt);
  // The loader is its own first listener, so handlers that script sets on the loader itself are
  // found by a walk of the list.
  listeners.object()->setElement(0, hold);
  o->setMemberByName("_listeners", listeners, script2::kAttrDontEnum | script2::kAttrDontDelete);
  // A version 8 movie gets no such member, and load then checks policy files first only if script
  // has set one.
  if (rt.movieVersion() > 8)
    o->setMemberByName("checkPolicyFile", Script2Value::fromBoolean(false),
                       script2::kAttrDontEnum | script2::kAttrDontDelete);
}

// With fewer than two arguments the result stays untouched. From there on it is false until the
// request is queued or its policy check has been started.
void load(NativeCallRecord* r, CorePlayer& player, Script2Object* loader) {
  Script2Runtime& rt = *r->rt;
  if (r->argc < 2) return;
  r->result = Script2Value::fromBoolean(false);
  if (!isText(r->args[0])) return;
  // Holds the loader across the conversions and lookups below.
  Script2Value hold = Script2Value::fromObject(rt, loader);
  const std::string url = script2::toText(rt, r->args[0]);
  // A link that runs script is never loaded.
  if (stripPrefixNoCaseAfterSpace(url.c_str(), "asfunction:")) return;
  auto request = std::make_unique<PlayerUrlRequest>(player.collector());
  request->url = url;
  request->flags = 0x40;
  SecurityContextTable* table = player.securityContexts();
  request->context = table ? table->currentContext() : nullptr;
  std::optional<std::string> target = targetOf(player, r, r->args[1], &request->flags, true);
  // The listener record is made even when the target was refused, with an empty path, because the
  // refusal is reported through the request that carries it.
  auto record = std::make_unique<ClipLoadListener>(player.collector(), target ? *target : std::string());
  record->setListener(loader);
  request->loader = std::move(record);
  if (!target) {
    // The loader hears onLoadError(undefined, "IllegalRequest", 0).
    player.reportRefusedLoad(*request);
    return;
  }
  request->hasTarget = true;
  request->target = *target;
  // Taken before the request is moved away, since the check below still needs the context.
  auto* context = static_cast<SecurityContext*>(request->context.get());
  Script2Value policy;
  if (context && script2::getMemberByName(rt, loader, "checkPolicyFile", &policy, 0, nullptr) &&
      script2::toBoolean(rt, policy)) {
    // The target's policy files decide before the load is queued; a
    // refusal reaches the loader as the queue's refusals do.
    NetworkAccessCheck::Request access;
    const char* rootUrl = context->rootUrl().url.text();
    access.requestingUrl = rootUrl ? rootUrl : "";
    access.targetUrl = url;
    access.mode = 1;
    // The shared cell lets the callback be copied while the request inside keeps a single owner.
    auto pending = std::make_shared<std::unique_ptr<PlayerUrlRequest>>(std::move(request));
    CorePlayer* owner = &player;
    auto check = NetworkAccessCheck::make(player.collector(), context, std::move(access),
                                          [owner, pending](NetworkAccessCheck& c, bool allowed) {
                                            // Moving the request out empties the cell, so a second
                                            // call of the callback finds null and returns: one
                                            // load is queued or refused at most once.
                                            std::unique_ptr<PlayerUrlRequest> checked = std::move(*pending);
                                            if (!checked) return;
                                            // Puts the check's own context in place for the
                                            // queueing or the report, whatever context is current
                                            // when the callback runs.
                                            SecurityContextScope scope(owner->securityContexts(), c.context());
                                            if (allowed)
                                              owner->queueUrlRequest(std::move(checked));
                                            else
                                              owner->reportRefusedLoad(*checked);
                                          });
    PolicyCheckHost host;
    NetworkAccessCheck::evaluate(check, player.policyFiles(), host);
    // True even if the check refuses the load; the loader learns of that through the refusal
    // report.
    r->result = Script2Value::fromBoolean(true);
    return;
  }
  if (!player.queueUrlRequest(std::move(request))) return;
  r->result = Script2Value::fromBoolean(true);
}

// An argument of another kind leaves the result untouched, while a valid kind whose target is not
// found gives an object with no members.
void progress(NativeCallRecord* r, CorePlayer& player) {
  Script2Runtime& rt = *r->rt;
  if (r->argc < 1) return;
  const Script2Value& v = r->args[0];
  script2::Script2Timeline* t = nullptr;
  if (v.kind() == script2::kKindClip) {
    t = clipTimeline(v);
  } else if (isText(v)) {
    // Needed only as an in-out argument of resolveLoadTarget; the value is dropped afterwards.
    int32_t flags = 0x40;
    const std::string text = script2::toText(rt, v);
    std::optional<std::string> target =
        player.resolveLoadTarget(text.c_str(), reinterpret_cast<TimelineThread*>(r->timeline), &flags);
    if (target) t = script2::findTargetTimelineChecked(rt, r->timeline, target->c_str());
  } else if (isNumber(v)) {
    t = script2::findTargetTimelineChecked(rt, nullptr, levelName(rt, v).c_str());
  } else {
    return;
  }
  Script2Value out = Script2Value::newObject(rt);
  // Set before the movie is looked up, so the early return below still hands back the empty
  // object.
  r->result = out;
  LoadedMovie* movie = t ? reinterpret_cast<TimelineThread*>(t)->movie() : nullptr;
  if (!movie) return;
  // What the target's movie holds of the length its header declares (a
  // count still unknown reads 0).
  const MovieImageBuilder* builder = movie->builder();
  // Without a builder both counts are 0. With 500 bytes held and a declared length of -1, script
  // sees bytesLoaded 500 and bytesTotal 0.
  const int32_t held = builder ? builder->bytesHeld() : 0;
  const int32_t declared = builder ? builder->declaredLength() : 0;
  out.object()->setNumberMember("bytesLoaded", held < 0 ? 0 : held);
  out.object()->setNumberMember("bytesTotal", declared < 0 ? 0 : declared);
}

// Queues a request that has a target but no URL set and no listener record. The result is false
// for a target that names nothing or a request the queue turns down.
void unload(NativeCallRecord* r, CorePlayer& player) {
  if (r->argc < 1) return;
  r->result = Script2Value::fromBoolean(false);
  auto request = std::make_unique<PlayerUrlRequest>(player.collector());
  request->flags = 0x40;
  std::optional<std::string> target = targetOf(player, r, r->args[0], &request->flags, false);
  if (!target) return;
  SecurityContextTable* table = player.securityContexts();
  request->context = table ? table->currentContext() : nullptr;
  request->hasTarget = true;
  request->target = *target;
  if (!player.queueUrlRequest(std::move(request))) return;
  r->result = Script2Value::fromBoolean(true);
}

// Method 0 is the constructor and does nothing when called without construction. The numbered
// methods need both a CorePlayer as host and a tagged loader as receiver; otherwise the result is
// left as it was.
void clipLoaderDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  Script2Object* self = script2::toObject(rt, r->self);
  if (!self) return;
  if (r->method == 0) {
    if (r->construct) construct(r, self);
    return;
  }
  auto* player = dynamic_cast<CorePlayer*>(&rt.host());
  Script2Object* loader = loaderReceiver(r);
  if (!player || !loader) return;
  switch (r->method) {
    case 100: load(r, *player, loader); return;
    case 101: progress(r, *player); return;
    case 102: unload(r, *player); return;
    default: return;
  }
}

// Method 0 shows the cursor and method 1 hides it. The result is the visibility before the call,
// so hiding a visible cursor gives 1 and hiding it again gives 0.
void mouseDispatch(NativeCallRecord* r) {
  if (r->method > 1) return;
  auto* player = dynamic_cast<CorePlayer*>(&r->rt->host());
  if (!player) return;
  const bool wasVisible = player->setCursorVisible(r->method == 0);
  r->result = Script2Value::fromInt(*r->rt, wasVisible ? 1 : 0);
}

}  // namespace
}  // namespace clip_loader_natives

void installScript2ClipLoaderNatives() {
  script2::setFamilyDispatcher(kScript2ClipLoaderClass, &clip_loader_natives::clipLoaderDispatch);
  script2::setFamilyDispatcher(kScript2MouseClass, &clip_loader_natives::mouseDispatch);
}

}  // namespace tq
