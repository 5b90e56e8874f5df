/*
 * Keeps the system audio session in step with the playback mode, the speakerphone flag, the
 * headphones and the number of open microphone inputs. Callers and system callbacks first record
 * what changed in the shared state under the lock, then release it and apply a category, an output
 * route or both. The lock is not recursive, and the category and route methods take it themselves,
 * so they must be called without it. While an input is open category changes are held back, and
 * only the route is adjusted.
 */
#include "ios/audio_session/audio_session.h"

#include "platform/threads/platform_log.h"
#include "standin/audiotoolbox/audio_queue.h"
#include "standin/avfoundation/audio_session.h"

namespace tq::ios {

namespace at = standin::audiotoolbox;
namespace av = standin::avfoundation;

namespace {

constexpr uint32_t kMixWithOthers = 1;
constexpr uint32_t kAllowBluetooth = 4;
constexpr uint32_t kDefaultToSpeaker = 8;
constexpr uint32_t kAllowBluetoothA2dp = 32;

// Gives an empty string when the route has no outputs, which applyOutputRoute treats as not being
// the built-in speaker.
std::string firstOutputType() {
  av::AVAudioSessionRouteDescription route = av::AVAudioSession::sharedInstance().currentRoute();
  return route.outputs.empty() ? std::string() : route.outputs.front().portType;
}

}  // namespace

IosAudioSession& IosAudioSession::shared() {
  static IosAudioSession session;
  return session;
}

void IosAudioSession::install() { setAudioSessionPlatform(&shared()); }

const char* IosAudioSession::categoryOfMode(int32_t mode) {
  switch (mode) {
    case 1: return av::AVAudioSessionCategoryPlayAndRecord;
    case 2: return av::AVAudioSessionCategoryAmbient;
    default: return av::AVAudioSessionCategoryPlayback;
  }
}

IosAudioSession::State IosAudioSession::state() {
  std::lock_guard<std::mutex> lock(lock_);
  State s = state_;
  // The count is filled in on the copy only; state_ itself does not track it.
  s.interruptionListeners = listeners_.size();
  return s;
}

void IosAudioSession::initialize() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (state_.initialised) return;
  }
  av::AVAudioSession& session = av::AVAudioSession::sharedInstance();
  session.setCategory(av::AVAudioSessionCategoryPlayback);
  // An already initialised system session counts as success, so the set-up still completes.
  const at::OSStatus status = at::AudioSessionInitialize(&IosAudioSession::interruptionCallback, this);
  // Not initialised: the next call tries again.
  if (status != at::noErr && status != at::kAudioSessionAlreadyInitialized) return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    state_.initialised = true;
    // Gives the headphones flag its starting value from the current route; after this,
    // route-change callbacks keep it up to date.
    for (const av::AVAudioSessionPortDescription& out : session.currentRoute().outputs)
      if (out.portType == av::AVAudioSessionPortHeadphones) state_.headphones = true;
  }
  // Both calls lock for themselves, so they stand after the block above. The second leaves the
  // session in playback with options 1 | 8 = 9.
  setAudioSessionCategory(av::AVAudioSessionCategoryPlayAndRecord);
  setAudioSessionCategory(av::AVAudioSessionCategoryPlayback);
}

int IosAudioSession::setAudioSessionCategory(const std::string& category) {
  bool recording;
  {
    std::lock_guard<std::mutex> lock(lock_);
    recording = state_.openInputs > 0;
  }
  // The category is not touched while recording.
  if (recording) {
    applyOutputRoute();
    return 0;
  }
  av::AVAudioSession& session = av::AVAudioSession::sharedInstance();
  if (!session.setCategory(category)) return 1;
  const bool playback = category == av::AVAudioSessionCategoryPlayback;
  if (category == av::AVAudioSessionCategoryPlayAndRecord || playback) {
    // Playback stops here when the options are accepted. Play-and-record goes on below, so it
    // passes through 9 and 1 | 4 = 5 and ends at 1 | 32 = 33; ambient skips this step and takes 5,
    // then 33.
    const bool ok = session.setCategory(category, kMixWithOthers | kDefaultToSpeaker);
    if (ok && playback) return 1;
  }
  session.setCategory(category, kMixWithOthers | kAllowBluetooth);
  // Success returns without touching the route, so a caller that also needs the route must apply
  // it, as setPlaybackMode does.
  if (session.setCategory(category, kMixWithOthers | kAllowBluetoothA2dp)) return 1;
  applyOutputRoute();
  return 0;
}

void IosAudioSession::applyOutputRoute() {
  // Works on a snapshot, since the system calls below run without the lock. In mode 1 the
  // speakerphone flag decides; in other modes the headphones decide, and only while an input is
  // open. Otherwise the route is left alone. For example, mode 0 with one input, no headphones and
  // the receiver as output forces the speaker.
  State s = state();
  av::AVAudioSession& session = av::AVAudioSession::sharedInstance();
  const std::string first = firstOutputType();
  auto forceSpeaker = [&] {
    if (first != av::AVAudioSessionPortBuiltInSpeaker) session.overrideOutputAudioPort(av::AVAudioSessionPortOverrideSpeaker);
  };
  auto undoOverride = [&] {
    if (first == av::AVAudioSessionPortBuiltInSpeaker && !s.speakerphone)
      session.overrideOutputAudioPort(av::AVAudioSessionPortOverrideNone);
  };
  if (s.playbackMode == 1) {
    if (s.speakerphone)
      forceSpeaker();
    else
      undoOverride();
  } else if (s.openInputs > 0) {
    if (s.headphones)
      undoOverride();
    else
      forceSpeaker();
  }
}

void IosAudioSession::addRouteChangeListener() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (state_.routeListenerInstalled) return;
    state_.routeListenerInstalled = true;
    // Unlike the flag above, this one survives resetForTests, so a repeated set-up turns the
    // callback's handling back on without registering it twice.
    if (systemRouteListener_) return;
    systemRouteListener_ = true;
  }
  av::addAudioRouteChangeListener(&IosAudioSession::routeChangeCallback, this);
}

void IosAudioSession::routeChangeCallback(void* clientData, uint32_t reason) {
  auto* self = static_cast<IosAudioSession*>(clientData);
  {
    std::lock_guard<std::mutex> lock(self->lock_);
    // After a reset the system still calls here, and the cleared flag makes the call do nothing.
    if (!self->state_.routeListenerInstalled) return;
    if (reason == av::kRouteChangeNewDeviceAvailable)
      self->state_.headphones = true;
    else if (reason == av::kRouteChangeOldDeviceUnavailable)
      self->state_.headphones = false;
    else
      return;
  }
  self->applyOutputRoute();
}

void IosAudioSession::setPlaybackMode(int32_t mode, bool speakerphone) {
  addRouteChangeListener();
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Stored before the category and route are applied, because applyOutputRoute reads both values
    // from the state. If an input is open, the stored mode is also what audioInputStopped later
    // uses to choose the category.
    state_.playbackMode = mode;
    state_.speakerphone = speakerphone;
  }
  setAudioSessionCategory(categoryOfMode(mode));
  applyOutputRoute();
}

void IosAudioSession::setSpeakerphone(bool speakerphone) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    state_.speakerphone = speakerphone;
  }
  applyOutputRoute();
}

void IosAudioSession::setPlayAndRecordCategory() {
  // Takes effect only before audioInputStarted raises the count; with an input open this call just
  // applies the route.
  setAudioSessionCategory(av::AVAudioSessionCategoryPlayAndRecord);
}

void IosAudioSession::audioInputStarted() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    ++state_.openInputs;
  }
  applyOutputRoute();
}

void IosAudioSession::audioInputStopped() {
  int32_t mode;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // An extra stop cannot take the count below zero. With two inputs open, the first stop leaves
    // one and returns below, so the category waits for the second.
    if (state_.openInputs > 0) --state_.openInputs;
    if (state_.openInputs > 0) return;
    mode = state_.playbackMode;
  }
  // The mode was copied out so that the lock is free for these calls. Mode 1 makes no category
  // call here.
  if (mode == 2)
    setAudioSessionCategory(av::AVAudioSessionCategoryAmbient);
  else if (mode == 0)
    setAudioSessionCategory(av::AVAudioSessionCategoryPlayback);
}

void IosAudioSession::addInterruptionListener(AudioInterruptionListener listener, void* clientData) {
  std::lock_guard<std::mutex> lock(lock_);
  // The same pair may be added twice; it is then called twice, and each removal takes out one
  // entry.
  listeners_.emplace_back(listener, clientData);
}

void IosAudioSession::removeInterruptionListener(AudioInterruptionListener listener, void* clientData) {
  std::lock_guard<std::mutex> lock(lock_);
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it)
    if (it->first == listener && it->second == clientData) {
      listeners_.erase(it);
      return;
    }
}

void IosAudioSession::interruptionCallback(void* clientData, uint32_t state) {
  auto* self = static_cast<IosAudioSession*>(clientData);
  platformLog(2, "InterruptionListenerCallback");
  std::vector<std::pair<AudioInterruptionListener, void*>> listeners;
  {
    std::lock_guard<std::mutex> lock(self->lock_);
    if (!self->state_.initialised) return;
    // Listeners are called from this copy, so one added or removed during the round changes only
    // later interruptions.
    listeners = self->listeners_;
  }
  // Outside the lock: a listener may close its device, which removes it.
  for (auto& [listener, client] : listeners) listener(client, state);
}

void IosAudioSession::resetForTests() {
  std::lock_guard<std::mutex> lock(lock_);
  state_ = State{};
  listeners_.clear();
}

}  // namespace tq::ios
