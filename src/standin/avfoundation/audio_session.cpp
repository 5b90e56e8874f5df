// The audio session stand-in.

#include "standin/avfoundation/audio_session.h"

#include <algorithm>
#include <utility>

namespace tq::standin::avfoundation {

const char* const AVAudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";
const char* const AVAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
const char* const AVAudioSessionCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
const char* const AVAudioSessionModeDefault = "AVAudioSessionModeDefault";
const char* const AVAudioSessionModeVoiceChat = "AVAudioSessionModeVoiceChat";
// Unlike the category and mode values, the port values differ from their constants' names, so a
// port type has to be compared with the constant and not with its spelling.
const char* const AVAudioSessionPortBluetoothHFP = "BluetoothHFP";
const char* const AVAudioSessionPortBuiltInMic = "MicrophoneBuiltIn";
const char* const AVAudioSessionPortBuiltInSpeaker = "Speaker";
const char* const AVAudioSessionPortBuiltInReceiver = "Receiver";
const char* const AVAudioSessionPortHeadphones = "Headphones";

// The function-local static is built on the first call, and C++ makes that safe when threads race
// to it. Later calls return the same object, so state set by one caller stays for the next until
// reset() runs.
AVAudioSession& AVAudioSession::sharedInstance() {
  static AVAudioSession session;
  return session;
}

bool AVAudioSession::setCategory(const std::string& category, uint32_t options) {
  std::lock_guard<std::mutex> lock(lock_);
  if (refuseCategories_) return false;
  // Counts real changes, not calls. After reset(), setting Ambient with 0 leaves the count at 0,
  // Playback with 0 makes it 1, Playback with 4 makes it 2, and repeating that call keeps it at 2.
  // A refused call has already returned and is not counted. The comparison must come before the
  // two assignments, or it would find no difference.
  if (category != category_ || options != options_) ++categoryChanges_;
  category_ = category;
  options_ = options;
  return true;
}

bool AVAudioSession::setMode(const std::string& mode) {
  std::lock_guard<std::mutex> lock(lock_);
  if (refuseModes_) return false;
  mode_ = mode;
  return true;
}

// Activation has no refusal switch: it succeeds whatever the current state, and the options
// argument is ignored.
bool AVAudioSession::setActive(bool active, uint32_t) {
  std::lock_guard<std::mutex> lock(lock_);
  active_ = active;
  return true;
}

bool AVAudioSession::setPreferredInput(const AVAudioSessionPortDescription* port) {
  std::lock_guard<std::mutex> lock(lock_);
  // Null withdraws the preference and succeeds even when no inputs are listed.
  if (!port) {
    preferred_.clear();
    return true;
  }
  // Matches on portType alone, so a description with another portName is still accepted. With an
  // empty input list nothing matches and any non-null port is refused, so tests have to call
  // setAvailableInputs first.
  bool known = std::any_of(inputs_.begin(), inputs_.end(), [&](auto& p) { return p.portType == port->portType; });
  if (!known) return false;
  preferred_ = port->portType;
  return true;
}

bool AVAudioSession::overrideOutputAudioPort(AVAudioSessionPortOverride port) {
  std::lock_guard<std::mutex> lock(lock_);
  // Only the play-and-record category routes to the speaker by override.
  if (port == AVAudioSessionPortOverrideSpeaker && category_ != AVAudioSessionCategoryPlayAndRecord) return false;
  // Reached for None under any category, and for Speaker under play-and-record. A refused request
  // leaves the earlier override in place.
  override_ = port;
  return true;
}

// The getters return by value: the copy is made while the lock is held, so a caller can keep it
// while another thread changes the session. Returning a reference would let the string escape the
// lock.
std::string AVAudioSession::category() {
  std::lock_guard<std::mutex> lock(lock_);
  return category_;
}
uint32_t AVAudioSession::categoryOptions() {
  std::lock_guard<std::mutex> lock(lock_);
  return options_;
}
std::string AVAudioSession::mode() {
  std::lock_guard<std::mutex> lock(lock_);
  return mode_;
}
bool AVAudioSession::isActive() {
  std::lock_guard<std::mutex> lock(lock_);
  return active_;
}
std::vector<AVAudioSessionPortDescription> AVAudioSession::availableInputs() {
  std::lock_guard<std::mutex> lock(lock_);
  return inputs_;
}
std::string AVAudioSession::preferredInputType() {
  std::lock_guard<std::mutex> lock(lock_);
  return preferred_;
}
AVAudioSessionPortOverride AVAudioSession::outputOverride() {
  std::lock_guard<std::mutex> lock(lock_);
  return override_;
}
AVAudioSessionRouteDescription AVAudioSession::currentRoute() {
  std::lock_guard<std::mutex> lock(lock_);
  return route_;
}

void AVAudioSession::refuseCategories(bool refuse) {
  std::lock_guard<std::mutex> lock(lock_);
  refuseCategories_ = refuse;
}
void AVAudioSession::refuseModes(bool refuse) {
  std::lock_guard<std::mutex> lock(lock_);
  refuseModes_ = refuse;
}
void AVAudioSession::setAvailableInputs(std::vector<AVAudioSessionPortDescription> inputs) {
  std::lock_guard<std::mutex> lock(lock_);
  inputs_ = std::move(inputs);
}
// Only stores the route. Listeners hear nothing until postRouteChange is called, so set the route
// first if a listener is going to read currentRoute.
void AVAudioSession::setRoute(AVAudioSessionRouteDescription route) {
  std::lock_guard<std::mutex> lock(lock_);
  route_ = std::move(route);
}
int32_t AVAudioSession::categoryChanges() {
  std::lock_guard<std::mutex> lock(lock_);
  return categoryChanges_;
}
double AVAudioSession::sampleRate() {
  std::lock_guard<std::mutex> lock(lock_);
  return sampleRate_;
}

void AVAudioSession::setSampleRate(double rate) {
  std::lock_guard<std::mutex> lock(lock_);
  sampleRate_ = rate;
}

// Repeats the member initialisers of the class by hand, so a new field or a changed default has to
// be edited in both places. Registered route listeners live outside the session and survive a
// reset.
void AVAudioSession::reset() {
  std::lock_guard<std::mutex> lock(lock_);
  sampleRate_ = 44100;
  category_ = AVAudioSessionCategoryAmbient;
  options_ = 0;
  mode_ = AVAudioSessionModeDefault;
  active_ = false;
  inputs_.clear();
  preferred_.clear();
  override_ = AVAudioSessionPortOverrideNone;
  route_ = {};
  refuseCategories_ = refuseModes_ = false;
  categoryChanges_ = 0;
}

namespace {
// Function-local statics exist from their first use, so a listener can be registered even while
// other globals are still being initialised.
std::mutex& listenerLock() {
  static std::mutex m;
  return m;
}
// The reference leads to shared data: hold listenerLock() for as long as it is used.
std::vector<std::pair<AudioRouteChangeListener, void*>>& listeners() {
  static std::vector<std::pair<AudioRouteChangeListener, void*>> l;
  return l;
}
}  // namespace

void addAudioRouteChangeListener(AudioRouteChangeListener listener, void* clientData) {
  std::lock_guard<std::mutex> lock(listenerLock());
  // Duplicates are kept, so a pair added twice is called twice for one post.
  listeners().emplace_back(listener, clientData);
}

void removeAudioRouteChangeListener(AudioRouteChangeListener listener, void* clientData) {
  std::lock_guard<std::mutex> lock(listenerLock());
  auto& l = listeners();
  // Function and client pointer must both match. One call drops every equal pair, including
  // duplicates, and an unknown pair changes nothing.
  l.erase(std::remove(l.begin(), l.end(), std::make_pair(listener, clientData)), l.end());
}

void postRouteChange(uint32_t reason) {
  std::vector<std::pair<AudioRouteChangeListener, void*>> copy;
  {
    std::lock_guard<std::mutex> lock(listenerLock());
    // The listeners run from a copy, after the lock is released. The mutex is not recursive, so
    // calling them under it would deadlock a listener that adds or removes one. Such a change
    // takes effect at the next post.
    copy = listeners();
  }
  // Calls happen on the posting thread, in the order of registration.
  for (auto& [listener, client] : copy) listener(client, reason);
}

}  // namespace tq::standin::avfoundation
