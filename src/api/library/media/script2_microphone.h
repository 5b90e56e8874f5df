// The older script engine's Microphone class (native class 2104) over the
// same devices as glint.media.Microphone (sound/input's MicrophoneDevice).
// Each player keeps its microphones in a manager (a player attachment):
// one script-2 object (kind 13) per device index and default flag, so
// `Microphone.get()` answers the same object while it stands. The object
// carries read-only native properties (index, activityLevel, name,
// silenceLevel, silenceTimeout, rate, gain, useEchoSuppression, muted,
// codec, and for content above version 9 framesPerPacket and
// encodeQuality); its methods set the device's settings. Once a frame
// (a 20 ms player timer while a microphone exists) a change between
// silence and sound is told as `onActivity(activating)`.
//
// A clip's attachAudio takes a microphone as its audio source
// (`Script2AudioSource`): each clip that holds it hears it back through a
// loop-back of its own (microphone_loopback.h, played on the same tick),
// and the capture runs while one stands.
#pragma once

#include <cstdint>

namespace tq {
class MicrophoneDevice;
namespace script2 {
class Script2Object;
}
}  // namespace tq

namespace api::natives {

inline constexpr uint32_t kScript2MicrophoneClass = 2104;
inline constexpr uint8_t kScript2MicrophoneKind = 13;

// Serves the class for the whole process (the programs call it once).
void installScript2Microphones();

// The device behind one of the class's objects while the player's globals
// keep it; null for any other object (a net stream's attachAudio).
tq::MicrophoneDevice* script2MicrophoneDevice(tq::script2::Script2Object* o);

}  // namespace api::natives
