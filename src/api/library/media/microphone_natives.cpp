// Microphone: the statics over the process's microphone service, the
// settings of a bound device behind the microphone permission, the
// loop-back consumer, the permission request and the events made on the
// player's thread from what the capture thread leaves.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Microphone.native.h"
#include "api/library/media/microphone_loopback.h"
#include "api/library/media/sound_transform_objects.h"
#include "api/library/permissions/permission_manager_natives.h"
#include "gc/collector/collector.h"
#include "ios/permissions/platform_permissions.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/settings_store.h"
#include "player/core/player/timer_manager.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "sound/input/microphone_device.h"
#include "sound/input/microphone_service.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/strings/string.h"

namespace api::natives {

using namespace tq;

namespace {

// Class numbers as apiClass and dispatchFromPlayer take them. The event classes are built from an
// argv whose slot 0 is the receiver, so the count passed is one less than the slots filled.
constexpr uint32_t kMicrophoneClass = 428;
constexpr uint32_t kMicActivityEventClass = 332;
constexpr uint32_t kMicStatusEventClass = 339;
constexpr uint32_t kMicSampleDataEventClass = 497;
constexpr uint32_t kMicErrorEventClass = 317;
constexpr uint32_t kMicPermissionErrorClass = 272;
// How often the events due are looked for (about a frame at 50 fps).
constexpr double kMicPollIntervalMs = 20;

// Null when the object's core is not a player's.
PlayerScriptCore* micCore(ScriptObject* o) { return dynamic_cast<PlayerScriptCore*>(o->core()); }

CorePlayer* micPlayer(ScriptObject* o) {
  PlayerScriptCore* core = micCore(o);
  return core ? core->player() : nullptr;
}

// The process's service; null outside a player (or in a worker, whose
// code may not capture: the device is the main thread's).
MicrophoneService* micService(ScriptObject* o) {
  PlayerScriptCore* core = micCore(o);
  CorePlayer* player = core && core->isPrimordial() ? core->player() : nullptr;
  CoreGlobals* globals = player ? player->globals() : nullptr;
  return globals ? getMicrophoneService(*globals) : nullptr;
}

// A worker, or code outside a player, is answered with denied without asking the platform. With no
// platform permissions object the answer is unknown, which requirePermission refuses just like
// denied.
int32_t micPermission(ScriptObject* o) {
  PlayerScriptCore* core = micCore(o);
  if (!core || !core->isPrimordial()) return ios::kPermissionDenied;
  ios::PlatformPermissions* p = ios::getPlatformPermissions();
  return p ? p->getStatus(ios::kPermissionMicrophone) : ios::kPermissionUnknown;
}

String* micText(ScriptObject* o, const std::string& s) {
  return o->core()->internStringUTF8(s.c_str(), int32_t(s.size()));
}

// The events' tick: holds its microphone weakly (a collected object's
// timer clears itself).
class MicrophonePollTimer final : public PlayerTimer {
 public:
  MicrophonePollTimer(const void* securityContext, MicrophoneObject* mic)
      : PlayerTimer(kMicPollIntervalMs, true, mic, securityContext), mic_(gcGetWeakRef(mic)) {}
  void checkTarget() override {
    if (!mic_->peek()) clear();
  }
  // Tells the microphone to forget this timer, so that a later updateTimer can start a new one.
  void dropped() override {
    if (auto* m = static_cast<MicrophoneObject*>(mic_->peek())) m->timerDropped(this);
  }
  void fire() override {
    if (auto* m = static_cast<MicrophoneObject*>(mic_->get())) m->poll();
    else clear();
  }

 private:
  GCWeakRef* mic_;
};

}  // namespace

// What the object owns in plain memory for the platform: the permission
// listener.
class MicrophoneObject::Consumer final : public ios::PermissionListener {
 public:
  // The listener is kept in the microphone's own listener_, so the plain back pointer is enough.
  explicit Consumer(MicrophoneObject* owner) : owner_(owner) {}
  // The permission kind is ignored, since this listener is only ever passed with the microphone's
  // request.
  void onPermissionStatus(int32_t, int32_t status) override { dispatchPermissionStatus(owner_, status); }

 private:
  MicrophoneObject* owner_;
};

MicrophoneObject::MicrophoneObject(DispatchTable* table, ScriptObject* delegate)
    : EventDispatcherObject(table, delegate) {}

// The device lives as long as the player's globals; the collector's last
// sweep, which finalizes this object, comes after them, so the device may
// be gone by then (nothing to leave). The timer holds this object weakly.
MicrophoneObject::~MicrophoneObject() {
  if (!device_ || deviceLifetime_.expired()) return;
  // Each object asks the device for samples once, at its first sampleData listener, so it
  // withdraws that one request here if listeners are left.
  if (sampleListeners_ > 0) device_->setSampleDataWanted(false);
}

bool MicrophoneObject::gcTrace(Collector* c, size_t cursor) {
  timer_.trace(c);
  samples_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

// Ties the object to a device and to the service's pause generation at that moment; checkPaused
// later compares the two. silent_ starts from the device's present state, so the first poll
// reports activity only if it has changed since.
void MicrophoneObject::bind(MicrophoneDevice* device, uint32_t generation) {
  device_ = device;
  generation_ = generation;
  deviceLifetime_ = device ? device->lifetime() : std::weak_ptr<const void>();
  silent_ = device ? device->silent() : true;
}

// Lets go of the device once the service's pause generation has moved on. An object bound at
// generation 3 keeps its device while the service still says 3, and loses it at the first check
// after the service says 4. It never gets it back by itself; script has to look the microphone up
// again.
void MicrophoneObject::checkPaused() {
  if (!device_ || deviceLifetime_.expired()) return;
  MicrophoneService* service = micService(this);
  if (!service || service->pauseGeneration() == generation_) return;
  // The loop-back and the sample request are given back while device_ is still set; after the next
  // lines there is nothing left to call.
  loop_.reset();
  if (sampleListeners_ > 0) device_->setSampleDataWanted(false);
  device_ = nullptr;
  deviceLifetime_.reset();
  CorePlayer* player = micPlayer(this);
  // Only noted here, because this also runs inside property reads; poll sends the event. Content
  // of version 11 or below gets none, nor does an object that has already sent one.
  unavailablePending_ = !unavailableSent_ && player && player->getRootMovieVersion() > 11;
}

// The gate in front of most settings. It throws unless permission is granted, and it runs
// checkPaused first, so device_ may have become null by the time it returns. That is why callers
// test device_ after this call and not before.
void MicrophoneObject::requirePermission() {
  checkPaused();
  if (micPermission(this) == ios::kPermissionGranted) return;
  PlayerScriptCore* core = micCore(this);
  const char* message = "This call requires Microphone permission.";
  // Slot 0 is the receiver, so construct is told 2 arguments: the message and the error id.
  Atom argv[3] = {kNullObjectAtom, core->newStringUTF8(message, int32_t(std::strlen(message)))->toAtom(),
                  atomFromDouble(core->collector(), 3800)};
  throwAtom(core, core->apiClass(toplevel(), kMicPermissionErrorClass)->construct(2, argv));
}

// ---- Settings ----------------------------------------------------------------------

double MicrophoneObject::get_gain() {
  requirePermission();
  return device_ ? device_->gain() : 0;
}
void MicrophoneObject::set_gain(double value) {
  requirePermission();
  if (device_) device_->setGain(value);
}
int32_t MicrophoneObject::get_rate() {
  requirePermission();
  return device_ ? device_->rate() : 0;
}
void MicrophoneObject::set_rate(int32_t value) {
  requirePermission();
  if (device_) device_->setRate(value);
}
String* MicrophoneObject::get_codec() {
  requirePermission();
  return device_ ? micText(this, device_->codec()) : nullptr;
}
void MicrophoneObject::set_codec(String* value) {
  requirePermission();
  checkArgumentNotNull(this, value, "codecString");
  // An unknown codec name is reported by an error event and not by an exception; a null string has
  // already thrown above.
  if (!device_ || device_->setCodec(utf8Text(value))) return;
  ScriptCore* c = core();
  const char* message = "The codec string was unknown.";
  Atom argv[6] = {kNullObjectAtom, c->internStringUTF8("error")->toAtom(), kFalseAtom, kFalseAtom,
                  c->internStringUTF8(message)->toAtom(), atomFromInt32(0)};
  dispatchFromPlayer(kMicErrorEventClass, 5, argv);
}
int32_t MicrophoneObject::get_framesPerPacket() {
  requirePermission();
  return device_ ? device_->framesPerPacket() : 0;
}
void MicrophoneObject::set_framesPerPacket(int32_t value) {
  requirePermission();
  if (device_) device_->setFramesPerPacket(value);
}
int32_t MicrophoneObject::get_encodeQuality() {
  requirePermission();
  return device_ ? device_->encodeQuality() : 0;
}
void MicrophoneObject::set_encodeQuality(int32_t value) {
  requirePermission();
  if (device_) device_->setEncodeQuality(value);
}
int32_t MicrophoneObject::get_noiseSuppressionLevel() {
  requirePermission();
  return device_ ? device_->noiseSuppressionLevel() : 0;
}
void MicrophoneObject::set_noiseSuppressionLevel(int32_t value) {
  requirePermission();
  if (device_) device_->setNoiseSuppressionLevel(value);
}
bool MicrophoneObject::get_enableVAD() {
  requirePermission();
  return device_ && device_->enableVAD();
}
void MicrophoneObject::set_enableVAD(bool value) {
  requirePermission();
  if (device_) device_->setEnableVAD(value);
}
double MicrophoneObject::get_activityLevel() {
  requirePermission();
  return device_ ? device_->activityLevel() : 0;
}
// The settings never deny the microphone on this platform.
bool MicrophoneObject::get_muted() { return false; }
int32_t MicrophoneObject::get_index() {
  requirePermission();
  return device_ ? device_->index() : 0;
}
// The name can be read without permission, and without the pause check that comes with it.
String* MicrophoneObject::get_name() { return device_ ? micText(this, device_->name()) : nullptr; }
double MicrophoneObject::get_silenceLevel() {
  requirePermission();
  return device_ ? device_->silenceLevel() : 0;
}
int32_t MicrophoneObject::get_silenceTimeout() {
  requirePermission();
  return device_ ? device_->silenceTimeout() : 0;
}
bool MicrophoneObject::get_useEchoSuppression() {
  requirePermission();
  return device_ && device_->useEchoSuppression();
}
api::glint_media::SoundTransform MicrophoneObject::get_soundTransform() {
  requirePermission();
  // Only the plain record is stored; the script object is made from it at each read.
  return pc::handleOf<api::glint_media::SoundTransform>(newSoundTransformOf(this, transform_));
}
void MicrophoneObject::set_soundTransform(api::glint_media::SoundTransform value) {
  requirePermission();
  checkArgumentNotNull(this, value.p, "sndTransform");
  // The values are taken into transform_, whose address poll passes to the loop-back, so a change
  // is heard from the next poll on.
  transform_ = soundTransformRecordOf(this, static_cast<ScriptObject*>(value.p));
}
// The platform has no enhanced microphone options.
pc::Value MicrophoneObject::get_enhancedOptions() {
  requirePermission();
  return pc::Value::null();
}
void MicrophoneObject::setSilenceLevel(double silenceLevel, int32_t timeout) {
  checkPaused();
  if (device_) device_->setSilenceLevel(silenceLevel, timeout);
}
void MicrophoneObject::setUseEchoSuppression(bool useEchoSuppression) {
  requirePermission();
  if (device_) device_->setUseEchoSuppression(useEchoSuppression);
}

// Turning loop-back on twice keeps the one already running, and turning it off destroys it, which
// stops it.
void MicrophoneObject::setLoopBack(bool state) {
  requirePermission();
  if (!device_) return;
  CorePlayer* player = micPlayer(this);
  if (state && !loop_ && player) loop_ = std::make_unique<MicrophoneLoopBack>(player, device_);
  else if (!state) loop_.reset();
  // The loop-back's packets are played only from poll, so it needs the timer even when there are
  // no listeners.
  updateTimer();
}

void MicrophoneObject::requestPermission() {
  // Does nothing in a worker or where the platform has no permissions object. The same listener
  // serves repeated requests.
  ios::PlatformPermissions* p = micCore(this) && micCore(this)->isPrimordial() ? ios::getPlatformPermissions() : nullptr;
  if (!p) return;
  if (!listener_) listener_ = std::make_unique<Consumer>(this);
  p->requestPermission(ios::kPermissionMicrophone, listener_.get());
}

// ---- Listeners and events -------------------------------------------------------------

void MicrophoneObject::addEventListener(String* type, pc::ObjectHandle listener, bool useCapture, int32_t priority,
                                        bool useWeakReference) {
  // A listener that was not added must not be counted, or the counts would no longer match the
  // removals and the timer would keep running.
  if (!addListener(type, listener, useCapture, priority, useWeakReference)) return;
  const char* name = type ? eventTypeOf(type) : "";
  // The count goes up for each sampleData listener, with or without a device, but the device is
  // asked only when it leaves 0: the first listener asks, the second only makes it 2.
  if (std::strcmp(name, "sampleData") == 0 && sampleListeners_++ == 0 && device_) device_->setSampleDataWanted(true);
  if (std::strcmp(name, "activity") == 0) ++activityListeners_;
  if (std::strcmp(name, "status") == 0) ++statusListeners_;
  updateTimer();
}

void MicrophoneObject::removeEventListener(String* type, pc::ObjectHandle listener, bool useCapture) {
  if (!removeListener(type, listener, useCapture)) return;
  const char* name = type ? eventTypeOf(type) : "";
  // The mirror of the count in addEventListener: going from 2 to 1 leaves the device alone, and
  // going from 1 to 0 withdraws the request.
  if (std::strcmp(name, "sampleData") == 0 && sampleListeners_ > 0 && --sampleListeners_ == 0 && device_)
    device_->setSampleDataWanted(false);
  if (std::strcmp(name, "activity") == 0 && activityListeners_ > 0) --activityListeners_;
  if (std::strcmp(name, "status") == 0 && statusListeners_ > 0) --statusListeners_;
  updateTimer();
}

// Brings the timer in line with what the object needs now: a device plus a listener of the three
// counted types or a loop-back. It is called after each change to these and does nothing when the
// timer already agrees.
void MicrophoneObject::updateTimer() {
  const bool wanted =
      device_ && (sampleListeners_ > 0 || activityListeners_ > 0 || statusListeners_ > 0 || loop_);
  if (wanted && !timer_.get()) {
    CorePlayer* player = micPlayer(this);
    TimerManager* timers = player ? player->timers() : nullptr;
    if (!timers) return;
    Collector* c = core()->collector();
    auto* timer = new (c) MicrophonePollTimer(currentSecurityContext(toplevel()), this);
    // Stored in the traced member before it is handed to the timer manager, so the object holds it
    // from the start.
    timer_.set(c, this, timer);
    timers->addTimer(timer);
  } else if (!wanted && timer_.get()) {
    timer_.get()->clear();
    timer_ = nullptr;
  }
}

void MicrophoneObject::timerDropped(PlayerTimer* timer) {
  // Compared first, so that a drop of an earlier timer does not clear a newer one.
  if (timer_.get() == timer) timer_ = nullptr;
}

// One tick on the player's thread. The order matters: the pause check may take the device away,
// the pending event goes out even without a device, and everything after the device test relies on
// having one.
void MicrophoneObject::poll() {
  checkPaused();
  ScriptCore* c = core();
  if (unavailablePending_) {
    // Both flags change before the dispatch, so a listener that calls back into this object does
    // not cause a second event.
    unavailablePending_ = false;
    unavailableSent_ = true;
    Atom argv[6] = {kNullObjectAtom, c->internStringUTF8("status")->toAtom(), kFalseAtom, kFalseAtom,
                    c->internStringUTF8("Microphone.Unavailable")->toAtom(), c->internStringUTF8("status")->toAtom()};
    dispatchFromPlayer(kMicStatusEventClass, 5, argv);
  }
  if (!device_) {
    // With no device nothing is wanted, so this clears the timer and polling ends.
    updateTimer();
    return;
  }
  // The capture was wanted and its input could not be opened.
  const bool capturing = device_->capturing() && device_->activityLevel() >= 0;
  if (capturing) wasCapturing_ = true;
  // Hands over what the capture thread has queued since the last tick, with this microphone's own
  // transform.
  if (loop_) loop_->play(&transform_);
  const bool wanted = sampleListeners_ > 0 || loop_;
  // unavailableSent_ is shared with the pause case above, so an object reports
  // Microphone.Unavailable at most once, whichever reason comes first.
  if (wanted && !device_->capturing() && !unavailableSent_) {
    unavailableSent_ = true;
    Atom argv[6] = {kNullObjectAtom, c->internStringUTF8("status")->toAtom(), kFalseAtom, kFalseAtom,
                    c->internStringUTF8("Microphone.Unavailable")->toAtom(), c->internStringUTF8("status")->toAtom()};
    dispatchFromPlayer(kMicStatusEventClass, 5, argv);
  }
  const bool silent = device_->silent();
  // Only a change is reported, and the event's flag is the opposite of silence: going from silent
  // to sound sends true, going back sends false.
  if (silent != silent_) {
    silent_ = silent;
    Atom argv[5] = {kNullObjectAtom, c->internStringUTF8("activity")->toAtom(), kFalseAtom, kFalseAtom,
                    silent ? kFalseAtom : kTrueAtom};
    dispatchFromPlayer(kMicActivityEventClass, 4, argv);
  }
  if (sampleListeners_ > 0) dispatchSampleData();
}

// Sends the samples gathered since the last call as one event, or nothing when there are none. The
// position in the event is that of the batch's first sample: if the device returns a total of 5000
// along with 1000 samples, the event says 4000.
void MicrophoneObject::dispatchSampleData() {
  std::vector<int16_t> samples;
  const int64_t total = device_->takeSampleData(&samples);
  if (samples.empty()) return;
  Toplevel* top = toplevel();
  auto* array = static_cast<ByteArrayObject*>(samples_.get());
  // One byte array is made on first use and refilled for each event, so a listener that keeps it
  // will find the next batch in it and must copy what it wants to keep.
  if (!array) {
    array = byteArrayClassOf(top)->constructNoArgs();
    samples_ = array;
  }
  array->set_length(0);
  array->bytes().setPosition(0);
  // Scales 16-bit samples to floats from -1 up to just below 1: -32768 becomes -1 and 16384
  // becomes 0.5.
  for (int16_t s : samples) array->writeFloat(double(s) / 32768.0);
  // Rewound after writing, so that listeners read from the first sample.
  array->bytes().setPosition(0);
  ScriptCore* c = core();
  Atom argv[6] = {kNullObjectAtom, c->internStringUTF8("sampleData")->toAtom(), kFalseAtom, kFalseAtom,
                  atomFromDouble(c->collector(), double(total - int64_t(samples.size()))), array->toAtom()};
  dispatchFromPlayer(kMicSampleDataEventClass, 5, argv);
}

// ---- The class object ------------------------------------------------------------------

bool MicrophoneClass::get_isSupported() { return true; }

builtin::Array MicrophoneClass::get_names() {
  Toplevel* top = toplevel();
  ArrayObject* names = newArrayOf(top);
  // A name's place in the array is the index that getMicrophone takes. Without a service, as in a
  // worker, the array is empty.
  if (MicrophoneService* s = micService(this))
    for (int32_t i = 0; i < s->count(); ++i) names->setUintProperty(uint32_t(i), micText(this, s->name(i))->toAtom());
  return pc::handleOf<builtin::Array>(names);
}

String* MicrophoneClass::get_permissionStatus() {
  return core()->internStringUTF8(ios::permissionStatusName(micPermission(this)));
}

api::glint_permissions::PermissionManager MicrophoneClass::get_permissionManager() {
  // Made on first use and then kept, so script gets the same manager each time; gcTrace keeps it
  // alive.
  if (!permissionManager_.get()) permissionManager_ = newPermissionManager(this, ios::kPermissionMicrophone);
  return pc::handleOf<api::glint_permissions::PermissionManager>(permissionManager_.get());
}

bool MicrophoneClass::gcTrace(Collector* c, size_t cursor) {
  permissionManager_.trace(c);
  return ClassClosure::gcTrace(c, cursor);
}

api::glint_media::Microphone MicrophoneClass::getMicrophone(int32_t index) { return lookup(index, false); }

// The voice-processing input is not built: the enhanced microphone is
// the same device, and null for content below version 21.
api::glint_media::Microphone MicrophoneClass::getEnhancedMicrophone(int32_t index) {
  CorePlayer* player = micPlayer(this);
  // An empty handle is script's null.
  if (!player || player->getRootMovieVersion() < 21) return {};
  return lookup(index, true);
}

api::glint_media::Microphone MicrophoneClass::lookup(int32_t index, bool enhanced) {
  MicrophoneService* s = micService(this);
  if (!s) return {};
  // Switching between the plain and the enhanced microphone pauses every
  // microphone of the process (the objects made before are unavailable).
  s->setVoiceProcessing(enhanced);
  // -1 asks for the default device. The range check comes after this, so a negative default also
  // ends in null.
  if (index == -1) index = s->defaultDeviceIndex();
  if (index < 0 || index >= s->count()) return {};
  // A device made now starts from the player's settings.
  CorePlayer* player = micPlayer(this);
  SettingsStore* settings = player ? &player->settings() : nullptr;
  // Without a settings store the gain is 50 and echo suppression is off.
  MicrophoneDevice* device = s->findOrCreate(index, settings ? double(settings->getNumber("gain")) : 50,
                                             settings && settings->getBool("echosuppression"));
  if (!device) return {};
  PlayerScriptCore* core = micCore(this);
  Atom none[1] = {kNullObjectAtom};
  auto* mic = static_cast<MicrophoneObject*>(atomPointer(core->apiClass(toplevel(), kMicrophoneClass)->construct(0, none)));
  // The generation is read after setVoiceProcessing, which may have moved it on. A value read
  // earlier could already be out of date, and the new object would lose its device at its first
  // check.
  mic->bind(device, s->pauseGeneration());
  return pc::handleOf<api::glint_media::Microphone>(mic);
}

}  // namespace api::natives
