#pragma once
// The voice-processing I/O unit and the audio converter. A unit is
// found by its description, made, configured by properties (I/O enabling,
// stream formats, the render callback, the voice-processing switches),
// initialised and started; once running it asks its render callback for
// sound. It never plays through a device here: tests pull it on a virtual
// clock (AudioUnitTestControls::pull) and read what it rendered. Its
// input side (element 1, enabled by default as on the device) hears the
// host's microphone (microphone_input.h): once started with an input
// callback, the callback is called for every 20 ms of the format set on
// the output scope of element 1 as the host clock passes it, and
// `AudioUnitRender` of bus 1 inside that callback copies those frames. The
// converter turns 16-bit packed PCM of one rate and channel count into
// another (linear interpolation, channels duplicated or averaged), pulling
// its input through the caller's procedure.

#include <cstdint>
#include <vector>

#include "standin/audiotoolbox/audio_queue.h"

namespace tq::standin::audiotoolbox {

constexpr uint32_t kAudioUnitSubType_VoiceProcessingIO = 0x7670696F;  // 'vpio'

constexpr uint32_t kAudioUnitScope_Global = 0;
constexpr uint32_t kAudioUnitScope_Input = 1;
constexpr uint32_t kAudioUnitScope_Output = 2;

constexpr uint32_t kAudioUnitProperty_StreamFormat = 8;
constexpr uint32_t kAudioUnitProperty_SetRenderCallback = 23;
constexpr uint32_t kAudioUnitProperty_ShouldAllocateBuffer = 51;
constexpr uint32_t kAudioOutputUnitProperty_EnableIO = 2003;
constexpr uint32_t kAudioOutputUnitProperty_SetInputCallback = 2005;
constexpr uint32_t kAUVoiceIOProperty_BypassVoiceProcessing = 2100;
constexpr uint32_t kAUVoiceIOProperty_VoiceProcessingEnableAGC = 2101;

constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
constexpr OSStatus kAudioConverterErr_FormatNotSupported = 0x666D743F;  // 'fmt?'

constexpr uint32_t kAudioConverterSampleRateConverterComplexity = 0x73726361;  // 'srca'
constexpr uint32_t kAudioConverterSampleRateConverterQuality = 0x73726371;     // 'srcq'
constexpr uint32_t kAudioConverterSampleRateConverterComplexity_Mastering = 0x62617473;  // 'bats'
constexpr uint32_t kAudioConverterQuality_Max = 0x7F;

struct AudioBuffer {
  uint32_t mNumberChannels = 0;
  uint32_t mDataByteSize = 0;
  void* mData = nullptr;
};
struct AudioBufferList {
  uint32_t mNumberBuffers = 1;
  AudioBuffer mBuffers[1];
};

struct OpaqueAudioComponent;
using AudioComponent = OpaqueAudioComponent*;
struct OpaqueAudioUnit;
using AudioUnit = OpaqueAudioUnit*;

using AURenderCallback = OSStatus (*)(void* refCon, uint32_t* flags, const void* timeStamp, uint32_t bus,
                                      uint32_t frames, AudioBufferList* data);
struct AURenderCallbackStruct {
  AURenderCallback inputProc = nullptr;
  void* inputProcRefCon = nullptr;
};

// The voice-processing output component ('auou' / 'vpio' / 'appl'), or null.
AudioComponent AudioComponentFindNextComponent(AudioComponent after, const AudioComponentDescription* description);
OSStatus AudioComponentInstanceNew(AudioComponent component, AudioUnit* outUnit);
OSStatus AudioComponentInstanceDispose(AudioUnit unit);
OSStatus AudioUnitSetProperty(AudioUnit unit, uint32_t property, uint32_t scope, uint32_t element, const void* data,
                              uint32_t size);
OSStatus AudioUnitGetProperty(AudioUnit unit, uint32_t property, uint32_t scope, uint32_t element, void* data,
                              uint32_t* size);
OSStatus AudioUnitInitialize(AudioUnit unit);
OSStatus AudioUnitUninitialize(AudioUnit unit);
// Starts the unit; its input callback begins when the input is enabled, a
// callback is set and the host has a microphone.
OSStatus AudioOutputUnitStart(AudioUnit unit);
// Stops the unit (waiting for an input callback in progress unless called
// from it).
OSStatus AudioOutputUnitStop(AudioUnit unit);
// Inside the input callback only, bus 1: copies the callback's frames of
// the microphone into data's first buffer (its byte size set to what was
// copied; 16-bit in the format of the output scope of element 1). `frames`
// must not exceed the callback's.
OSStatus AudioUnitRender(AudioUnit unit, uint32_t* flags, const AudioTimeStamp* timeStamp, uint32_t bus,
                         uint32_t frames, AudioBufferList* data);

struct OpaqueAudioConverter;
using AudioConverterRef = OpaqueAudioConverter*;
// Asks for up to *packets packets: sets *packets to what it gives (0: none
// now) and points data's buffer at them.
using AudioConverterComplexInputDataProc = OSStatus (*)(AudioConverterRef converter, uint32_t* packets,
                                                        AudioBufferList* data, void** packetDescriptions,
                                                        void* userData);
// Only 16-bit signed packed linear PCM of one or two channels.
OSStatus AudioConverterNew(const AudioStreamBasicDescription* from, const AudioStreamBasicDescription* to,
                           AudioConverterRef* outConverter);
OSStatus AudioConverterSetProperty(AudioConverterRef converter, uint32_t property, uint32_t size, const void* data);
// Fills up to *packets output packets into out's buffer; *packets becomes
// what was made.
OSStatus AudioConverterFillComplexBuffer(AudioConverterRef converter, AudioConverterComplexInputDataProc input,
                                         void* userData, uint32_t* packets, AudioBufferList* out,
                                         void* packetDescriptions);
OSStatus AudioConverterDispose(AudioConverterRef converter);

// ---- test controls (process-wide)

struct AudioUnitTestControls {
  // Runs the render callback of every running unit for `frames` frames of
  // its output format; what they render is recorded.
  static void pull(uint32_t frames);
  // The bytes every unit rendered so far (in order; cleared by reset).
  static std::vector<uint8_t> rendered();
  static void setComponentAvailable(bool available);
  // The next set of this property fails with `status`.
  static void failProperty(uint32_t property, OSStatus status);
  static void failNextConverter(OSStatus status);
  static int32_t liveUnits();
  static int32_t liveConverters();
  // The hardware rate of the input (input scope, element 1; 44,100 Hz).
  static void setInputHardwareRate(double rate);
  // Properties set on the last unit made, in order (property ids).
  static std::vector<uint32_t> propertiesSet();
  static void reset();
};

}  // namespace tq::standin::audiotoolbox
