/*
 * Connects script calls on class 2102 to the player's camera host, and turns a camera into a
 * picture source for a script-2 Video. A get call asks the host for a camera and wraps it in a
 * script object whose native peer holds the camera pointer and an event sink. Later calls come
 * back through one dispatcher, which finds the camera from that peer and asks the host again
 * whether it still owns it before touching it. Events run the other way, from the camera through
 * the shared sink to the object's onActivity. The sink and the Video's display are both shared
 * with the camera, so each has a pointer that is nulled when the script side goes away.
 */
#include "media/camera/script2_camera.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/library/media/camera_host.h"
#include "media/camera/camera_host.h"
#include "net/netconnection/script2_net_connection.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/script/player_script_core.h"
#include "player/script2/video_natives.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq::media {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

namespace {

// What a camera tells its script-2 object: "onActivity" with the state.
class Script2CameraSink final : public tq::CameraEvents {
 public:
  Script2CameraSink(CorePlayer* player, Script2Object* owner) : player_(player), owner_(owner) {}
  // The object went (its peer is being finalized): nothing more is told.
  void cut() { owner_ = nullptr; }

  // Looks the member up afresh on each call, so a handler that script adds or removes later counts
  // from the next question on.
  bool wantsActivity() override {
    Script2Value fn;
    return owner_ && script2::getMemberByName(player_->script2(), owner_, "onActivity", &fn, 0, nullptr) &&
           fn.isObject() && fn.object()->isFunction();
  }
  void activity(bool activating) override {
    // The camera shares the sink and can still call it after the object's finalizer has run.
    if (!owner_) return;
    Script2Value arg = Script2Value::fromBoolean(activating);
    // In the camera object's own context (a player may have no table).
    std::optional<SecurityContextScope> scope;
    // The optional is declared outside the if so that the context stays entered until the call
    // below has returned.
    if (SecurityContextTable* table = player_->securityContexts())
      scope.emplace(table, player_->script2ObjectContext(owner_));
    netconnection::callScript2Method(*player_, owner_, "onActivity", &arg, 1);
  }
  void videoFrame() override {}

 private:
  CorePlayer* player_;
  // Not owned; null once the object is finalized, which is what both event methods test.
  Script2Object* owner_;
};

// What a camera object's native peer points to. The camera belongs to the host and is not freed
// with the peer; the sink is shared with the camera through setEvents.
struct CameraPeer {
  tq::CameraControl* camera;
  std::shared_ptr<Script2CameraSink> sink;
};

// Runs in the collector's sweep too: the camera is not asked.
void releasePeer(Script2Object*, uintptr_t peer) {
  auto* p = reinterpret_cast<CameraPeer*>(peer);
  // The cut must come before the delete: deleting the peer drops only its own reference, and a
  // camera still holding the sink would otherwise reach a dead object.
  p->sink->cut();
  delete p;
}

// The kind alone does not prove what the peer is, so the destroy callback serves as the type tag:
// only an object carrying releasePeer has a CameraPeer behind nativePeer.
CameraPeer* peerOf(Script2Object* o) {
  if (!o || o->kind() != kScript2CameraKind || !o->extras() || o->extras()->destroyCallback != &releasePeer)
    return nullptr;
  return reinterpret_cast<CameraPeer*>(o->extras()->nativePeer);
}

// Null when the player has no script core of this type or the core has no camera host; callers
// treat both as having no camera.
tq::CameraHost* hostOf(CorePlayer& player) {
  auto* core = dynamic_cast<PlayerScriptCore*>(player.scriptCore());
  return core ? core->cameraHost() : nullptr;
}

// The camera an object stands for, while its player's host answers for it.
tq::CameraControl* cameraOf(CorePlayer& player, Script2Object* o) {
  CameraPeer* peer = peerOf(o);
  tq::CameraHost* host = hostOf(player);
  // The pointer is only handed to owns() here and not dereferenced, since the host may have
  // dropped the camera while the object lived on.
  return peer && host && host->owns(peer->camera) ? peer->camera : nullptr;
}

// The calling code's domain: cameras are not shared across domains.
const void* callingDomain(CorePlayer& player) {
  SecurityContextTable* table = player.securityContexts();
  SecurityContext* context = table ? table->currentContext() : nullptr;
  if (!context) context = player.rootSecurityContext();
  return context ? static_cast<const void*>(context->effectiveDomain()) : nullptr;
}

void cameraDispatch(NativeCallRecord* r);

// The order is binding: a name's position plus kFirstProperty is the method number its getter is
// made with. "width" at position 7 becomes 107, which cameraDispatch answers with the width, so a
// new name needs a matching case and a wider range check there.
constexpr const char* kPropertyNames[] = {"nativeModes", "keyFrameInterval", "bandwidth", "motionLevel",
                                          "motionTimeout", "quality", "loopback", "width",
                                          "height", "fps", "activityLevel", "muted",
                                          "currentFps", "name", "index"};
constexpr uint32_t kFirstProperty = 100;

// The read-only properties, once, on the prototype of the movie's Camera
// class (never on a prototype the object only inherits by default).
void installProperties(Script2Runtime& rt, Script2Object* o) {
  Script2Object* proto = o->getProto();
  Script2Object* global = rt.host().globalObject(true);
  Script2Value cls, classProto;
  // Goes on only if the global Camera class has exactly this object's prototype; a movie without
  // that class gets objects without the properties.
  if (!proto || !global || !script2::getMemberByName(rt, global, "Camera", &cls, 0, nullptr) || !cls.isObject() ||
      !script2::getMemberByName(rt, cls.object(), "prototype", &classProto, 0, nullptr) ||
      classProto.object() != proto)
    return;
  Script2Value hold = Script2Value::fromObject(rt, proto);
  // One accessor stands for the whole set: if activityLevel is there, an earlier camera object has
  // already installed all of them.
  if (proto->findAccessorRecord(Script2Value::fromName(rt.intern("activityLevel")))) return;
  uint32_t id = kFirstProperty;
  for (const char* name : kPropertyNames) {
    Script2Value getter;
    script2::makeNativeFunction(rt, kScript2CameraClass, id++, false, &getter);
    proto->addProperty(Script2Value::fromName(rt.intern(name)), getter, Script2Value::null(), 0);
  }
}

// Builds the script object for a camera the host keeps no object for. It does not attach the sink
// to the camera; get does that afterwards, for new and kept objects alike.
Script2Object* newCameraObject(Script2Runtime& rt, CorePlayer& player, tq::CameraControl* camera) {
  Script2Object* o = Script2Object::create(rt, 4, kScript2CameraKind);
  Script2Value hold = Script2Value::fromObject(rt, o);
  // The peer is set before its destroy callback, so releasePeer can't be run on an object that has
  // no peer yet.
  o->setNativePeer(reinterpret_cast<uintptr_t>(new CameraPeer{camera, std::make_shared<Script2CameraSink>(&player, o)}));
  o->setNativeDestroyCallback(&releasePeer);
  o->setKind(kScript2CameraKind);
  rt.host().setObjectClass(o, "Camera");
  installProperties(rt, o);
  script2::notifyObjectCreated(rt, o);
  return o;
}

void get(NativeCallRecord* r, CorePlayer& player) {
  Script2Runtime& rt = *r->rt;
  // Set first, so that the early return for an unanswered request gives null and not undefined.
  r->result = Script2Value::null();
  std::optional<std::string> name;
  if (r->argc > 0 && !r->arg(0).isUndefined()) name = script2::toText(rt, r->arg(0));
  tq::CameraHost* host = hostOf(player);
  tq::CameraControl* camera = host ? host->getCamera(name, callingDomain(player)) : nullptr;
  if (!camera) return;
  // Only a PlayerCameraHost can remember the script object. With another kind of host, each get
  // makes a new object for the same camera.
  auto* keeper = dynamic_cast<PlayerCameraHost*>(host);
  Script2Object* o = keeper ? keeper->script2Object(camera) : nullptr;
  if (!o) {
    o = newCameraObject(rt, player, camera);
    if (keeper) keeper->keepScript2Object(camera, rt.collector(), o);
  }
  Script2Value hold = Script2Value::fromObject(rt, o);
  // Done on each get, so the camera reports to the sink of the object returned last.
  if (CameraPeer* peer = peerOf(o)) camera->setEvents(peer->sink);
  r->result = hold;
}

void names(NativeCallRecord* r, CorePlayer& player) {
  Script2Runtime& rt = *r->rt;
  tq::CameraHost* host = hostOf(player);
  // Without a host the script still gets an array, an empty one.
  const std::vector<std::string> list = host ? host->names() : std::vector<std::string>{};
  Script2Value out = Script2Value::newArray(rt);
  for (size_t i = 0; i < list.size(); ++i)
    out.object()->setElement(int32_t(i), Script2Value::fromCString(rt, list[i].c_str(), 8));
  r->result = out;
}

// NaN and the infinities are 0.
double numberOrZero(Script2Runtime& rt, const Script2Value& v) {
  const double d = script2::script2ToNumber(rt, v);
  return std::isfinite(d) ? d : 0;
}

// Half away from zero, saturated to 32 bits.
int32_t roundedInt(Script2Runtime& rt, const Script2Value& v) {
  const double d = std::round(numberOrZero(rt, v));
  // The limits are tested before the cast because converting an out-of-range double to int32_t is
  // undefined in C++. For example -2.5 rounds to -3, and 1e20 gives 2147483647.
  return d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : int32_t(d);
}

// The one entry for class 2102: r->method selects a setter (0 to 4), a getter (100 to 114) or one
// of the class-level calls 200 and 201, which need no camera object. A return without setting
// r->result leaves it as it came in.
void cameraDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  auto* player = dynamic_cast<CorePlayer*>(&rt.host());
  if (!player) return;
  const uintptr_t m = r->method;
  // The conversions run first (they may run script).
  if (m <= 3)
    for (int32_t i = 0; i < r->argc; ++i) script2::script2ConvertObjectToNumber(rt, r->args[i]);
  // Converted before get runs, so script in a toString has finished before the host is asked for a
  // camera.
  if (m == 200 && r->argc > 0) script2::script2ConvertObjectToString(rt, r->args[0]);
  if (m == 200) return get(r, *player);
  if (m == 201) return names(r, *player);
  // Looked up after the conversions on purpose: script they ran may have changed what the host
  // owns, and a pointer fetched earlier could be stale.
  tq::CameraControl* camera = cameraOf(*player, r->self.object());
  if (!camera) return;
  switch (m) {
    case 0:
      if (r->argc < 3) return;
      // Width and height are rounded but the rate keeps its fraction, so 16.5, 9.5, 7.5 arrives as
      // 17, 10, 7.5.
      camera->setMode(roundedInt(rt, r->arg(0)), roundedInt(rt, r->arg(1)), numberOrZero(rt, r->arg(2)),
                      r->argc > 3 ? script2::toBoolean(rt, r->arg(3)) : true);
      return;
    case 1:
      if (r->argc < 2) return;
      camera->setQuality(roundedInt(rt, r->arg(0)), roundedInt(rt, r->arg(1)));
      return;
    case 2:
      if (r->argc < 1) return;
      camera->setKeyFrameInterval(roundedInt(rt, r->arg(0)));
      return;
    case 3:
      if (r->argc < 1) return;
      // A missing timeout is passed on as -1, leaving the choice of default to the camera.
      camera->setMotionLevel(roundedInt(rt, r->arg(0)), r->argc > 1 ? roundedInt(rt, r->arg(1)) : -1);
      return;
    case 4:
      if (r->argc < 1) return;
      camera->setLoopback(script2::toBoolean(rt, r->arg(0)));
      return;
    default: break;
  }
  // The 14 is the last position in kPropertyNames; other numbers end here without the camera being
  // asked for its state.
  if (m < kFirstProperty || m > kFirstProperty + 14) return;
  if (m == 100) return;  // nativeModes: no value
  const tq::CameraControl::State s = camera->state();
  auto number = [&](double v) { r->result = Script2Value::fromNumber(rt, v); };
  switch (m) {
    case 101: return number(s.keyFrameInterval);
    case 102: return number(s.bandwidth);
    case 103: return number(s.motionLevel);
    case 104: return number(s.motionTimeout);
    case 105: return number(s.quality);
    case 106: r->result = Script2Value::fromBoolean(s.loopback); return;
    case 107: return number(s.width);
    case 108: return number(s.height);
    case 109: return number(s.fps);
    case 110: return number(s.activityLevel);
    case 111: r->result = Script2Value::fromBoolean(false); return;
    // Truncated, not rounded: 14.99 becomes 149.9, then 149, then 14.9.
    case 112: return number(std::trunc(s.currentFps * 10) / 10);
    case 113: r->result = Script2Value::fromCString(rt, camera->displayName().c_str(), 8); return;
    case 114: r->result = Script2Value::fromCString(rt, camera->indexName().c_str(), 8); return;
    default: return;
  }
}

// ---- the camera as a Video's source -------------------------------------------------

// Draws into the Video until its source lets go (then it no longer exists,
// and the camera drops it at its next step).
class ScreenDisplay final : public tq::CameraDisplay {
 public:
  explicit ScreenDisplay(Script2VideoScreen* screen) : screen(screen) {}
  bool exists() const override { return screen != nullptr; }
  void drawFrame(const uint8_t* bottomUpBgra, int32_t width, int32_t height) override {
    // The camera may still hold this display after the source is destroyed, so the pointer is
    // tested again for each frame.
    if (!screen || width <= 0 || height <= 0) return;
    tq::cameraPictureToArgb(bottomUpBgra, width, height, argb_);
    screen->showPicture(width, height, argb_.data(), width);
  }
  // Not owned, and public so that CameraVideoSource can null it; that is the only signal the
  // camera gets to drop the display.
  Script2VideoScreen* screen;

 private:
  // Kept between frames so its storage can be reused while the picture size stays the same.
  std::vector<uint32_t> argb_;
};

// Destroyed in the collector's sweep too: it only cuts its display.
class CameraVideoSource final : public Script2VideoSource {
 public:
  CameraVideoSource(const Script2Object* from, tq::CameraControl& camera, Script2VideoScreen& screen)
      : from_(from), display_(std::make_shared<ScreenDisplay>(&screen)) {
    // The camera gets a share of the display and not of this source, so either side can go first.
    camera.attachDisplay(display_);
  }
  // The camera is not called here, as it may already be gone; nulling the screen makes exists()
  // false.
  ~CameraVideoSource() override { display_->screen = nullptr; }
  bool cameFrom(const Script2Object* o) const override { return o == from_; }
  // Not a stream: the Video's sizes are those of the picture it shows.
  bool playing() override { return false; }
  int32_t width() override { return 0; }
  int32_t height() override { return 0; }

 private:
  // Compared by address only and never dereferenced, so it need not keep the camera object alive.
  const Script2Object* from_;
  std::shared_ptr<ScreenDisplay> display_;
};

std::unique_ptr<Script2VideoSource> cameraSourceOf(Script2Runtime& rt, Script2Object* o, Script2VideoScreen& screen,
                                                   bool) {
  auto* player = dynamic_cast<CorePlayer*>(&rt.host());
  tq::CameraControl* camera = player ? cameraOf(*player, o) : nullptr;
  // Null tells the caller that the object is no camera of this player, or one its host no longer
  // owns.
  if (!camera) return nullptr;
  return std::make_unique<CameraVideoSource>(o, *camera, screen);
}

}  // namespace

void installScript2Camera() {
  script2::setFamilyDispatcher(kScript2CameraClass, &cameraDispatch);
  addScript2VideoSourceMaker(&cameraSourceOf);
}

}  // namespace tq::media
