/*
 * Keeps an audio session purely in memory: setters record what they are asked for, and getters
 * hand back copies of it. Tests prepare the inputs, the route, the sample rate and the refusals,
 * let other code drive the setters, then read the result. Every session method takes the same
 * mutex. Route listeners are held apart from the session, so changing the route and announcing it
 * are two separate calls.
 */
#pragma once
// The process's one audio session: category, mode, options, activation,
// routes and inputs, the preferred input and the output override, with
// route-change notifications that tests post.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tq::standin::avfoundation {

extern const char* const AVAudioSessionCategoryAmbient;
extern const char* const AVAudioSessionCategoryPlayback;
extern const char* const AVAudioSessionCategoryPlayAndRecord;
extern const char* const AVAudioSessionModeDefault;
extern const char* const AVAudioSessionModeVoiceChat;
extern const char* const AVAudioSessionPortBluetoothHFP;
extern const char* const AVAudioSessionPortBuiltInMic;
extern const char* const AVAudioSessionPortBuiltInSpeaker;
extern const char* const AVAudioSessionPortBuiltInReceiver;
extern const char* const AVAudioSessionPortHeadphones;

// These are bits and can be combined: both together are 4 | 8 = 12. The session stores the number
// and gives no single bit an effect.
constexpr uint32_t AVAudioSessionCategoryOptionAllowBluetooth = 4;
constexpr uint32_t AVAudioSessionCategoryOptionDefaultToSpeaker = 8;
enum AVAudioSessionPortOverride : uint32_t {
  AVAudioSessionPortOverrideNone = 0,
  AVAudioSessionPortOverrideSpeaker = 0x73706B72,  // 'spkr'
};
// Route-change reasons.
constexpr uint32_t kRouteChangeNewDeviceAvailable = 1;
// The reason is handed to listeners as given; posting one does not alter the session's route or
// inputs.
constexpr uint32_t kRouteChangeOldDeviceUnavailable = 2;

// portType identifies a port when a preferred input is chosen; portName plays no part in that.
struct AVAudioSessionPortDescription {
  std::string portType;
  std::string portName;
};

// Independent of the available inputs: neither list is checked against the other.
struct AVAudioSessionRouteDescription {
  std::vector<AVAudioSessionPortDescription> inputs;
  std::vector<AVAudioSessionPortDescription> outputs;
};

// The mutex member makes the class non-copyable, so hold the result of sharedInstance() by
// reference.
class AVAudioSession {
 public:
  static AVAudioSession& sharedInstance();

  // False means refuseCategories(true) is in force; the category, the options and the change count
  // then stay as they were.
  bool setCategory(const std::string& category, uint32_t options = 0);
  bool setMode(const std::string& mode);
  bool setActive(bool active, uint32_t options = 0);
  bool setPreferredInput(const AVAudioSessionPortDescription* port);
  bool overrideOutputAudioPort(AVAudioSessionPortOverride port);

  std::string category();
  uint32_t categoryOptions();
  std::string mode();
  bool isActive();
  std::vector<AVAudioSessionPortDescription> availableInputs();
  std::string preferredInputType();
  AVAudioSessionPortOverride outputOverride();
  AVAudioSessionRouteDescription currentRoute();
  // The hardware's sample rate (44100 unless a test sets another).
  double sampleRate();

  // Test controls.
  void refuseCategories(bool refuse);
  void refuseModes(bool refuse);
  void setAvailableInputs(std::vector<AVAudioSessionPortDescription> inputs);
  void setRoute(AVAudioSessionRouteDescription route);
  void setSampleRate(double rate);
  // Counts since construction or the last reset().
  int32_t categoryChanges();
  void reset();

 private:
  // Guards all the fields below. It is not recursive, so a method holding it must not call another
  // method of the session that locks.
  std::mutex lock_;
  std::string category_ = AVAudioSessionCategoryAmbient;
  uint32_t options_ = 0;
  std::string mode_ = AVAudioSessionModeDefault;
  bool active_ = false;
  std::vector<AVAudioSessionPortDescription> inputs_;
  // Holds a port type; empty means no preference.
  std::string preferred_;
  AVAudioSessionPortOverride override_ = AVAudioSessionPortOverrideNone;
  AVAudioSessionRouteDescription route_;
  bool refuseCategories_ = false;
  bool refuseModes_ = false;
  int32_t categoryChanges_ = 0;
  double sampleRate_ = 44100;
};

// Route changes (the audio session property listener of 'roch').
using AudioRouteChangeListener = void (*)(void* clientData, uint32_t reason);
// clientData is kept as a bare pointer and handed back on each call. It has to stay valid until
// the listener is removed and any post already under way has finished.
void addAudioRouteChangeListener(AudioRouteChangeListener listener, void* clientData);
void removeAudioRouteChangeListener(AudioRouteChangeListener listener, void* clientData);
// Tests: notifies every listener.
void postRouteChange(uint32_t reason);

}  // namespace tq::standin::avfoundation
