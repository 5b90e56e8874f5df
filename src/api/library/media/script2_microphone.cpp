// The script-2 Microphone: a manager per player (a player attachment)
// holding one core per device index and default flag; each core holds its
// script-2 object (kind 13, its native peer the core), the device, and the
// clips that take it as their audio source.
#include "api/library/media/script2_microphone.h"

#include <algorithm>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/library/media/microphone_loopback.h"
#include "gc/collector/gc_object.h"
#include "netbase/security/context_table.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/settings_store.h"
#include "player/core/player/timer_manager.h"
#include "script2/core/lookup.h"
#include "script2/core/rate_history.h"
#include "script2/natives/audio_source.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "sound/input/microphone_device.h"
#include "sound/input/microphone_service.h"

namespace api::natives {

using namespace tq;
using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

namespace {

// The manager's key among the player's attachments (compared only).
constexpr char kS2MicKey = 0;
// A method number that answers nothing: the setter of the read-only
// properties.
constexpr int32_t kS2MicNoSetter = 1000;
// How often activity is looked for (about a frame at 50 fps).
constexpr double kS2MicServiceMs = 20;

void script2MicrophoneDispatch(NativeCallRecord* r);
void onS2MicDestroyed(Script2Object* o, uintptr_t peer);

CorePlayer* s2MicPlayer(Script2Runtime& rt) { return dynamic_cast<CorePlayer*>(&rt.host()); }

MicrophoneService* s2MicService(CorePlayer& player) {
  CoreGlobals* globals = player.globals();
  return globals ? getMicrophoneService(*globals) : nullptr;
}

std::string s2MicText(Script2Runtime& rt, const Script2Value& v) {
  char* t = script2::toCString(rt, v);
  std::string out = t ? t : "";
  std::free(t);
  return out;
}

int32_t s2MicInteger(Script2Runtime& rt, const Script2Value& v) {
  return int32_t(script2::deviceIntegerArgument(rt, v));
}

class Script2MicManager;

// One script-2 microphone: each clip that holds it as its audio source
// hears it back through a loop-back of its own, and the device captures
// while one stands.
class Script2MicCore final : public script2::Script2AudioSource {
 public:
  Script2MicCore(CorePlayer& player, Script2Object* o, MicrophoneDevice* device, bool isDefault, uint32_t generation)
      : player_(player), object_(player.collector(), o), device_(device), deviceLifetime_(device->lifetime()),
        isDefault_(isDefault), silent_(device->silent()), generation_(generation) {}
  ~Script2MicCore() {
    if (Script2Object* o = object_.get()) {
      o->setNativeDestroyCallback(nullptr);
      o->setNativePeer(0);
    }
  }
  Script2MicCore(const Script2MicCore&) = delete;
  Script2MicCore& operator=(const Script2MicCore&) = delete;

  Script2Object* object() const { return object_.get(); }
  bool isDefault() const { return isDefault_; }
  // Made before the microphones were last paused: the core has lost its
  // device (its loop-backs were let go) and goes at the next frame.
  bool unavailable(const MicrophoneService& service) const { return service.pauseGeneration() != generation_; }
  // Null once the process's globals let the device go.
  MicrophoneDevice* device() const { return deviceAlive() ? device_ : nullptr; }

  // Whether silence began or ended since the last look.
  bool activityChangedSince(bool* activating) {
    MicrophoneDevice* d = device();
    if (!d || d->silent() == silent_) return false;
    silent_ = !silent_;
    *activating = !silent_;
    return true;
  }

  std::unique_ptr<Link> attach(bool) override {
    auto link = std::make_unique<ClipLink>(this);
    if (deviceAlive()) link->loop = std::make_unique<MicrophoneLoopBack>(&player_, device_);
    links_.push_back(link.get());
    return link;
  }

  // The player's thread: what each clip's loop-back heard plays.
  void playLoopBacks() {
    for (ClipLink* l : links_)
      if (l->loop) l->loop->play(nullptr);
  }

 private:
  class ClipLink final : public Link {
   public:
    explicit ClipLink(Script2MicCore* core) : core_(core), alive_(core->alive_) {}
    ~ClipLink() override {
      if (!alive_.expired()) core_->linkGone(this);
    }
    bool of(const Script2AudioSource* source) const override { return !alive_.expired() && source == core_; }
    std::unique_ptr<MicrophoneLoopBack> loop;

   private:
    Script2MicCore* core_;
    std::weak_ptr<const void> alive_;
  };

  bool deviceAlive() const { return !deviceLifetime_.expired(); }
  void linkGone(ClipLink* l) { links_.erase(std::remove(links_.begin(), links_.end(), l), links_.end()); }

  CorePlayer& player_;
  GCRootRC<Script2Object> object_;
  MicrophoneDevice* device_;
  std::weak_ptr<const void> deviceLifetime_;
  std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
  const bool isDefault_;
  bool silent_;
  const uint32_t generation_;
  std::vector<ClipLink*> links_;  // the clips' links (plain, each removes itself)
};

// The events' tick: finds its player's manager each time (none: the
// manager went with the player's script objects, and the tick ends).
class Script2MicTimer final : public PlayerTimer {
 public:
  Script2MicTimer(CorePlayer* player, const void* securityContext)
      : PlayerTimer(kS2MicServiceMs, true, &kS2MicKey, securityContext), player_(player) {}
  void fire() override;

 private:
  CorePlayer* player_;
};

class Script2MicManager final : public CorePlayer::Attachment {
 public:
  // The tick finds no manager once this goes, and ends itself.
  explicit Script2MicManager(CorePlayer& player) : player_(player) {}

  static Script2MicManager* of(CorePlayer& player, bool make) {
    auto* m = static_cast<Script2MicManager*>(player.attachment(&kS2MicKey));
    if (!m && make)
      m = static_cast<Script2MicManager*>(
          player.setAttachment(&kS2MicKey, std::make_unique<Script2MicManager>(player)));
    return m;
  }

  // The object of a device index (-1: the default device), or null.
  Script2Value get(Script2Runtime& rt, int32_t index) {
    MicrophoneService* service = s2MicService(player_);
    if (!service) return Script2Value::null();
    const bool isDefault = index == -1;
    if (isDefault) index = defaultIndex(rt, *service);
    for (const auto& core : cores_) {
      MicrophoneDevice* d = core->device();
      Script2Object* o = core->object();
      if (d && o && d->index() == index && core->isDefault() == isDefault && !core->unavailable(*service) &&
          rt.host().canAccessObject(o))
        return Script2Value::fromObject(rt, o);
    }
    if (index < 0 || index >= service->count()) return Script2Value::null();
    SettingsStore& settings = player_.settings();
    MicrophoneDevice* device =
        service->findOrCreate(index, double(settings.getNumber("gain")), settings.getBool("echosuppression"));
    if (!device) return Script2Value::null();
    Script2Value made = Script2Value::newObject(rt);
    Script2Object* o = made.object();
    if (!o) return Script2Value::null();
    giveClass(rt, o);
    defineProperties(rt, o);
    o->setKind(kScript2MicrophoneKind);
    auto core = std::make_unique<Script2MicCore>(player_, o, device, isDefault, service->pauseGeneration());
    o->setNativePeer(reinterpret_cast<uintptr_t>(core.get()));
    o->setNativeDestroyCallback(&onS2MicDestroyed);
    cores_.insert(cores_.begin(), std::move(core));
    startTimer();
    return made;
  }

  Script2Value names(Script2Runtime& rt) {
    Script2Value list = Script2Value::newArray(rt);
    if (MicrophoneService* service = s2MicService(player_))
      if (list.isObject())
        for (int32_t i = 0; i < service->count(); ++i)
          list.object()->push(script2::nativeText(rt, service->name(i).c_str()));
    return list;
  }

  // Each microphone whose silence began or ended hears onActivity.
  void serviceFrame() {
    if (player_.closing()) return;
    Script2Runtime& rt = player_.script2();
    // Cores whose microphones were paused go (their objects turn inert).
    if (MicrophoneService* service = s2MicService(player_))
      cores_.erase(std::remove_if(cores_.begin(), cores_.end(),
                                  [&](const std::unique_ptr<Script2MicCore>& c) { return c->unavailable(*service); }),
                   cores_.end());
    // A callback may ask for another microphone: the list is walked by
    // index and read again each turn.
    for (const auto& core : cores_) core->playLoopBacks();
    for (size_t i = 0; i < cores_.size(); ++i) {
      bool activating = false;
      Script2Object* o = cores_[i]->object();
      if (!o || !cores_[i]->activityChangedSince(&activating)) continue;
      Script2Value hold = Script2Value::fromObject(rt, o);
      std::optional<SecurityContextScope> scope;
      if (SecurityContextTable* table = player_.securityContexts()) scope.emplace(table, contextOf(o));
      script2::ValueStack& stack = rt.argumentStack();
      const uint32_t base = stack.length();
      if (!stack.reserve(1)) continue;
      stack.push(Script2Value::fromBoolean(activating));
      script2::callMethodByName(rt, o, "onActivity", 1);
      if (stack.length() > base) stack.drop(stack.length() - base);
    }
  }

 private:
  SecurityContext* contextOf(Script2Object* o) {
    if (SecurityContext* c = player_.script2ObjectContext(o)) return c;
    if (auto* c = static_cast<SecurityContext*>(o->securityContext())) return c;
    return player_.rootSecurityContext();
  }

  // The device the settings name ("defaultmicrophone"), else the
  // service's default; asked once.
  int32_t defaultIndex(Script2Runtime& rt, MicrophoneService& service) {
    if (defaultIndex_ >= 0) return defaultIndex_;
    defaultIndex_ = service.defaultDeviceIndex();
    const Script2Value named = player_.settings().getValue("defaultmicrophone");
    if (named.kind() == script2::kKindString || named.kind() == script2::kKindName) {
      const std::string name = s2MicText(rt, named);
      for (int32_t i = 0; i < service.count(); ++i)
        if (service.name(i) == name) defaultIndex_ = i;
    }
    return defaultIndex_;
  }

  // The global class "Microphone", when the content defined one.
  void giveClass(Script2Runtime& rt, Script2Object* o) {
    Script2Object* global = rt.host().globalObject(false);
    Script2Value cls, proto;
    if (!global || !script2::getMemberByName(rt, global, "Microphone", &cls, 0, nullptr) || !cls.isObject()) return;
    if (script2::getMemberByName(rt, cls.object(), "prototype", &proto, 0, nullptr) && proto.isObject())
      o->setProto(proto);
    o->setMember(Script2Value::fromName(rt.intern("constructor")), cls);
  }

  void defineProperties(Script2Runtime& rt, Script2Object* o) {
    static constexpr const char* kNames[] = {"index",      "activityLevel",  "name", "silenceLevel",
                                             "silenceTimeout", "rate",       "gain", "useEchoSuppression",
                                             "muted",      "codec",          "framesPerPacket", "encodeQuality"};
    // The last two are for content above version 9 (or no movie at all).
    const int version = rt.host().movieVersion();
    const int32_t count = version > 9 || version <= 0 ? 12 : 10;
    for (int32_t i = 0; i < count; ++i)
      o->addNativeProperty(kNames[i], &script2MicrophoneDispatch, 100 + i, kS2MicNoSetter, 0);
  }

  void startTimer() {
    TimerManager* timers = player_.timers();
    if (timerStarted_ || !timers) return;
    timerStarted_ = true;
    timers->addTimer(new (player_.collector()) Script2MicTimer(&player_, player_.rootSecurityContext()));
  }

  CorePlayer& player_;
  std::vector<std::unique_ptr<Script2MicCore>> cores_;
  int32_t defaultIndex_ = -1;
  bool timerStarted_ = false;
};

void Script2MicTimer::fire() {
  if (Script2MicManager* m = Script2MicManager::of(*player_, false)) m->serviceFrame();
  else clear();
}

Script2MicCore* s2MicCoreOf(Script2Object* o) {
  if (!o || o->kind() != kScript2MicrophoneKind || !o->extras() || o->extras()->destroyCallback != &onS2MicDestroyed)
    return nullptr;
  return reinterpret_cast<Script2MicCore*>(o->extras()->nativePeer);
}

// The manager holds every object and clears this before it lets one go:
// only the sweep of a dying heap comes here, and the core stays with it.
void onS2MicDestroyed(Script2Object*, uintptr_t) {}

script2::Script2AudioSource* s2MicSource(Script2Runtime&, Script2Object* o) { return s2MicCoreOf(o); }

void script2MicrophoneDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  CorePlayer* player = s2MicPlayer(rt);
  if (!player) return;
  const uintptr_t m = r->method;
  if (m == 200) {
    const bool absent = r->argc < 1 || r->args[0].isUndefined();
    Script2MicManager* manager = Script2MicManager::of(*player, true);
    r->result = manager->get(rt, absent ? -1 : s2MicInteger(rt, r->args[0]));
    return;
  }
  if (m == 201) {
    r->result = Script2MicManager::of(*player, true)->names(rt);
    return;
  }
  // The numbers' own conversions first (they may run script).
  if (m == 0) {
    for (int32_t i = 0; i < 2 && i < r->argc; ++i) script2::script2ConvertObjectToNumber(rt, r->args[i]);
  } else if ((m == 1 || m == 2 || m == 5 || m == 6) && r->argc > 0) {
    script2::script2ConvertObjectToNumber(rt, r->args[0]);
  }
  Script2MicCore* core = s2MicCoreOf(r->self.isObject() ? r->self.object() : nullptr);
  MicrophoneDevice* d = core ? core->device() : nullptr;
  if (!d) return;
  const bool given = r->argc > 0;
  switch (m) {
    case 0:
      if (given)
        d->setSilenceLevel(script2::deviceNumberArgument(rt, r->args[0]),
                           r->argc > 1 ? s2MicInteger(rt, r->args[1]) : -1);
      return;
    case 1:
      if (given) d->setRate(s2MicInteger(rt, r->args[0]));
      return;
    case 2:
      if (given) d->setGain(script2::deviceNumberArgument(rt, r->args[0]));
      return;
    case 3:
      if (given) d->setUseEchoSuppression(script2::toBoolean(rt, r->args[0]));
      return;
    case 4:
      // Only a string names a codec; an unknown one changes nothing.
      if (given && (r->args[0].kind() == script2::kKindString || r->args[0].kind() == script2::kKindName))
        d->setCodec(s2MicText(rt, r->args[0]));
      return;
    case 5:
      if (given) d->setFramesPerPacket(s2MicInteger(rt, r->args[0]));
      return;
    case 6:
      if (given) d->setEncodeQuality(s2MicInteger(rt, r->args[0]));
      return;
    case 100: r->result = Script2Value::fromNumber(rt, d->index()); return;
    case 101: r->result = Script2Value::fromNumber(rt, d->activityLevel()); return;
    case 102: r->result = script2::nativeText(rt, d->name().c_str()); return;
    case 103: r->result = Script2Value::fromNumber(rt, d->silenceLevel()); return;
    case 104: r->result = Script2Value::fromNumber(rt, d->silenceTimeout()); return;
    case 105: r->result = Script2Value::fromNumber(rt, d->rate()); return;
    case 106: r->result = Script2Value::fromNumber(rt, d->gain()); return;
    case 107: r->result = Script2Value::fromBoolean(d->useEchoSuppression()); return;
    // The settings never deny the microphone on this platform.
    case 108: r->result = Script2Value::fromBoolean(false); return;
    case 109: r->result = script2::nativeText(rt, d->codec().c_str()); return;
    case 110: r->result = Script2Value::fromNumber(rt, d->framesPerPacket()); return;
    case 111: r->result = Script2Value::fromNumber(rt, d->encodeQuality()); return;
    default: return;
  }
}

}  // namespace

tq::MicrophoneDevice* script2MicrophoneDevice(Script2Object* o) {
  Script2MicCore* core = s2MicCoreOf(o);
  return core ? core->device() : nullptr;
}

void installScript2Microphones() {
  script2::setFamilyDispatcher(kScript2MicrophoneClass, &script2MicrophoneDispatch);
  script2::addScript2AudioSourceFinder(&s2MicSource);
}

}  // namespace api::natives
