// The voice-processing unit and the converter stand-ins.

#include "standin/audiotoolbox/audio_unit.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "standin/audiotoolbox/microphone_input.h"

namespace tq::standin::audiotoolbox {

// Keeps a process-wide registry of fake voice units and a linear-interpolating PCM converter, all
// reached through one mutex-guarded globals object. A unit is found, created, given its
// properties, initialised and then started, in that order, since starting is refused before
// initialising. Sound then flows two ways: tests pull output through the render callback into a
// shared byte record, while a pacer drives the input callback, inside which the microphone frames
// can be copied out. The mutex is not recursive, so client callbacks run with it released.
// Converters stand apart from units and share only the injected failures and a live count with
// them.
struct OpaqueAudioComponent {};

// Owned by the caller through its handle and listed in the globals from creation to disposal. The
// flags, formats and callbacks are written under the globals' lock; the input path reads its
// format and callback without it, which is why those two are refused while the unit runs.
struct OpaqueAudioUnit {
  AudioStreamBasicDescription outputFormat;  // what the unit plays (output scope, element 0)
  AudioStreamBasicDescription inputFormat;   // what it is given (input scope, element 0)
  bool ioInput = true, ioOutput = true;
  AURenderCallbackStruct render;
  bool initialised = false;
  bool running = false;
  // The input side: what the microphone is handed over as (output scope,
  // element 1), the input callback and its pacer.
  AudioStreamBasicDescription clientInputFormat;
  AURenderCallbackStruct inputCallback;
  int64_t inputFrames = 0;  // frames heard since the start
  InputPacer pacer;
};

// Carries the resampling state from one fill to the next, so a stream converted in many small
// calls joins up without a gap. No lock covers it: one converter must not be filled from two
// threads at once.
struct OpaqueAudioConverter {
  AudioStreamBasicDescription from, to;
  double position = 1.0;           // in input frames past the held one (1: take the first input)
  std::vector<int16_t> held;       // the last input frame (channels of `from`)
  std::vector<int16_t> pending;    // input frames given but not yet used
};

namespace {

struct UnitGlobals {
  std::mutex lock;
  OpaqueAudioComponent component;
  bool available = true;
  // Property id to the status its next set answers. One map serves units and converters alike, and
  // an entry is erased when it is used.
  std::map<uint32_t, OSStatus> failing;
  // Zero means no failure is waiting, so noErr cannot be injected here.
  OSStatus failConverter = 0;
  std::vector<OpaqueAudioUnit*> units;
  int32_t converters = 0;
  // Ids set on the newest unit; creating another unit empties the list.
  std::vector<uint32_t> properties;
  // Output of all units in one stream, in the order their callbacks returned.
  std::vector<uint8_t> rendered;
  double inputHardwareRate = 44100;
};
UnitGlobals& unitGlobals() {
  static UnitGlobals g;
  return g;
}

AudioStreamBasicDescription pcm16(double rate, uint32_t channels) {
  AudioStreamBasicDescription d;
  d.mSampleRate = rate;
  d.mFormatID = kAudioFormatLinearPCM;
  d.mFormatFlags = kLinearPCMFormatFlagIsSignedInteger | kLinearPCMFormatFlagIsPacked;
  // Two bytes a sample, so a stereo frame is 4 bytes. With one frame to a packet, packet counts
  // and frame counts are the same number throughout the converter.
  d.mBytesPerPacket = d.mBytesPerFrame = 2 * channels;
  d.mFramesPerPacket = 1;
  d.mChannelsPerFrame = channels;
  d.mBitsPerChannel = 16;
  return d;
}

// Gate for formats set on a unit or given to a converter. A positive rate keeps the converter's
// step finite and above zero, and the limit of two channels is what its two-element frame array
// and its mixing branches rely on.
bool pcm16Usable(const AudioStreamBasicDescription& d) {
  return d.mFormatID == kAudioFormatLinearPCM && d.mBitsPerChannel == 16 && d.mSampleRate > 0 &&
         (d.mChannelsPerFrame == 1 || d.mChannelsPerFrame == 2);
}

}  // namespace

AudioComponent AudioComponentFindNextComponent(AudioComponent after, const AudioComponentDescription* d) {
  UnitGlobals& g = unitGlobals();
  std::lock_guard<std::mutex> lock(g.lock);
  // There is a single component, so a search continuing after an earlier result ends at once with
  // null.
  if (after || !d || !g.available) return nullptr;
  if (d->componentType != kAudioUnitType_Output || d->componentSubType != kAudioUnitSubType_VoiceProcessingIO ||
      d->componentManufacturer != kAudioUnitManufacturer_Apple)
    return nullptr;
  return &g.component;
}

OSStatus AudioComponentInstanceNew(AudioComponent component, AudioUnit* outUnit) {
  if (!component || !outUnit) return kAudioUnitErr_InvalidProperty;
  UnitGlobals& g = unitGlobals();
  std::lock_guard<std::mutex> lock(g.lock);
  auto* u = new OpaqueAudioUnit();
  u->outputFormat = pcm16(44100, 2);
  u->inputFormat = u->outputFormat;
  // Takes the hardware rate as it stands now; a later change of that rate does not alter this
  // unit's client format.
  u->clientInputFormat = pcm16(g.inputHardwareRate, 1);
  // Later calls look the handle up in this list before touching the unit, so a handle that is not
  // listed is answered with an error and not dereferenced.
  g.units.push_back(u);
  g.properties.clear();
  *outUnit = u;
  return noErr;
}

OSStatus AudioComponentInstanceDispose(AudioUnit unit) {
  UnitGlobals& g = unitGlobals();
  {
    std::lock_guard<std::mutex> lock(g.lock);
    auto it = std::find(g.units.begin(), g.units.end(), unit);
    if (it == g.units.end()) return kAudioUnitErr_InvalidProperty;
    // Leaving the list first makes other calls on this handle fail their lookup while the pacer is
    // being stopped.
    g.units.erase(it);
  }
  // Outside the lock: an input callback in progress may take it.
  unit->pacer.stop();
  // The pacer's function holds a plain pointer to the unit, so the delete has to come after the
  // stop.
  delete unit;
  return noErr;
}

OSStatus AudioUnitSetProperty(AudioUnit unit, uint32_t property, uint32_t scope, uint32_t element, const void* data,
                              uint32_t size) {
  UnitGlobals& g = unitGlobals();
  std::lock_guard<std::mutex> lock(g.lock);
  if (std::find(g.units.begin(), g.units.end(), unit) == g.units.end() || !data) return kAudioUnitErr_InvalidProperty;
  // An injected failure comes before the checks of size and scope, is used up by this one call,
  // and leaves both the unit and the list of set properties unchanged.
  if (auto f = g.failing.find(property); f != g.failing.end()) {
    const OSStatus status = f->second;
    g.failing.erase(f);
    return status;
  }
  // Recorded before validation, so a set rejected below still appears in the list.
  g.properties.push_back(property);
  switch (property) {
    case kAudioOutputUnitProperty_EnableIO: {
      if (size != sizeof(uint32_t)) return kAudioUnitErr_InvalidProperty;
      // Any nonzero value enables. Only two pairs are accepted: input scope with element 1
      // (microphone) and output scope with element 0 (speaker).
      const bool on = *static_cast<const uint32_t*>(data) != 0;
      if (scope == kAudioUnitScope_Input && element == 1)
        unit->ioInput = on;
      else if (scope == kAudioUnitScope_Output && element == 0)
        unit->ioOutput = on;
      else
        return kAudioUnitErr_InvalidProperty;
      return noErr;
    }
    case kAudioUnitProperty_StreamFormat: {
      if (size != sizeof(AudioStreamBasicDescription)) return kAudioUnitErr_InvalidProperty;
      const auto* d = static_cast<const AudioStreamBasicDescription*>(data);
      if (!pcm16Usable(*d)) return kAudioConverterErr_FormatNotSupported;
      if (element == 1) {
        // Element 1 is the microphone: only its client side (output scope)
        // is set; the hardware side is the device's.
        if (scope != kAudioUnitScope_Output || unit->running) return kAudioUnitErr_InvalidProperty;
        unit->clientInputFormat = *d;
        return noErr;
      }
      if (scope == kAudioUnitScope_Input)
        unit->inputFormat = *d;
      else
        unit->outputFormat = *d;
      return noErr;
    }
    case kAudioUnitProperty_SetRenderCallback:
      if (size != sizeof(AURenderCallbackStruct)) return kAudioUnitErr_InvalidProperty;
      unit->render = *static_cast<const AURenderCallbackStruct*>(data);
      return noErr;
    case kAudioOutputUnitProperty_SetInputCallback:
      // The pacer's thread of calls reads this callback without the lock, so it can be replaced
      // only while the unit is stopped.
      if (size != sizeof(AURenderCallbackStruct) || element != 1 || unit->running) return kAudioUnitErr_InvalidProperty;
      unit->inputCallback = *static_cast<const AURenderCallbackStruct*>(data);
      return noErr;
    // Accepted for its size alone; nothing is stored, as with the voice-processing switches below.
    case kAudioUnitProperty_ShouldAllocateBuffer:
      return size == sizeof(uint32_t) ? noErr : kAudioUnitErr_InvalidProperty;
    case kAUVoiceIOProperty_BypassVoiceProcessing:
    case kAUVoiceIOProperty_VoiceProcessingEnableAGC:
      return size == sizeof(uint32_t) && scope == kAudioUnitScope_Global ? noErr : kAudioUnitErr_InvalidProperty;
    default:
      return kAudioUnitErr_InvalidProperty;
  }
}

OSStatus AudioUnitGetProperty(AudioUnit unit, uint32_t property, uint32_t scope, uint32_t element, void* data,
                              uint32_t* size) {
  UnitGlobals& g = unitGlobals();
  std::lock_guard<std::mutex> lock(g.lock);
  if (std::find(g.units.begin(), g.units.end(), unit) == g.units.end() || !data || !size)
    return kAudioUnitErr_InvalidProperty;
  if (property != kAudioUnitProperty_StreamFormat || *size < sizeof(AudioStreamBasicDescription))
    return kAudioUnitErr_InvalidProperty;
  // For the microphone element, the input scope is the hardware side, built afresh as mono at the
  // current hardware rate, and any other scope is the client side. For other elements the two
  // stored formats are returned.
  if (element == 1)
    *static_cast<AudioStreamBasicDescription*>(data) =
        scope == kAudioUnitScope_Input ? pcm16(g.inputHardwareRate, 1) : unit->clientInputFormat;
  else
    *static_cast<AudioStreamBasicDescription*>(data) =
        scope == kAudioUnitScope_Input ? unit->inputFormat : unit->outputFormat;
  *size = sizeof(AudioStreamBasicDescription);
  return noErr;
}

OSStatus AudioUnitInitialize(AudioUnit unit) {
  UnitGlobals& g = unitGlobals();
  std::lock_guard<std::mutex> lock(g.lock);
  if (std::find(g.units.begin(), g.units.end(), unit) == g.units.end()) return kAudioUnitErr_InvalidProperty;
  // Only sets the flag that starting checks, so repeating the call changes nothing.
  unit->initialised = true;
  return noErr;
}

namespace {

// The input callback in progress on this thread: its unit and piece.
struct InputPiece {
  OpaqueAudioUnit* unit = nullptr;
  int64_t frame = 0;
  uint32_t frames = 0;
};
// Per thread, so a render call succeeds only on the thread that is running the callback, and only
// until the callback returns.
thread_local InputPiece tInputPiece;

void deliverUnitInput(OpaqueAudioUnit* u, int64_t frame, int32_t frames) {
  AudioTimeStamp stamp;
  // Counts from this unit's start, whereas the host time comes from the pacer's frame. With pieces
  // of 882 frames the first three stamps are 0, 882 and 1764.
  stamp.mSampleTime = double(u->inputFrames);
  stamp.mHostTime = microphoneTimelineMicros(frame, u->clientInputFormat.mSampleRate);
  u->inputFrames += frames;
  // Must be set before the callback, which finds its frames through it, and cleared afterwards so
  // that a later render on this thread is refused.
  tInputPiece = InputPiece{u, frame, uint32_t(frames)};
  uint32_t flags = 0;
  u->inputCallback.inputProc(u->inputCallback.inputProcRefCon, &flags, &stamp, 1, uint32_t(frames), nullptr);
  tInputPiece = InputPiece{};
}

// Stops the unit's input; the caller holds no lock (a callback in
// progress may take the globals' lock).
void stopInput(OpaqueAudioUnit* unit) { unit->pacer.stop(); }

}  // namespace

OSStatus AudioUnitUninitialize(AudioUnit unit) {
  UnitGlobals& g = unitGlobals();
  {
    std::lock_guard<std::mutex> lock(g.lock);
    if (std::find(g.units.begin(), g.units.end(), unit) == g.units.end()) return kAudioUnitErr_InvalidProperty;
    // Starting again needs a new initialise, because both flags drop together.
    unit->initialised = unit->running = false;
  }
  stopInput(unit);
  return noErr;
}

OSStatus AudioOutputUnitStart(AudioUnit unit) {
  UnitGlobals& g = unitGlobals();
  bool startInput = false;
  {
    std::lock_guard<std::mutex> lock(g.lock);
    if (std::find(g.units.begin(), g.units.end(), unit) == g.units.end()) return kAudioUnitErr_InvalidProperty;
    if (!unit->initialised) return kAudioUnitErr_Uninitialized;
    // Evaluated before the running flag is set: a second start of a running unit yields false
    // here, so its pacer is not started twice and its frame count is not reset.
    startInput = !unit->running && unit->ioInput && unit->inputCallback.inputProc && microphoneInputAvailable();
    unit->running = true;
  }
  if (startInput) {
    // Reset before the pacer starts, since from then on deliverUnitInput advances it.
    unit->inputFrames = 0;
    const double rate = unit->clientInputFormat.mSampleRate;
    // 44,100 Hz gives 882 frames and 16,000 Hz gives 320. The lower bound of 1 keeps rates under
    // 50 Hz from producing empty pieces.
    const int32_t piece = std::max<int32_t>(1, int32_t(rate / 50));  // 20 ms
    unit->pacer.start(
        rate, [piece] { return piece; }, [unit](int64_t frame, int32_t frames) { deliverUnitInput(unit, frame, frames); });
  }
  return noErr;
}

OSStatus AudioOutputUnitStop(AudioUnit unit) {
  UnitGlobals& g = unitGlobals();
  {
    std::lock_guard<std::mutex> lock(g.lock);
    if (std::find(g.units.begin(), g.units.end(), unit) == g.units.end()) return kAudioUnitErr_InvalidProperty;
    unit->running = false;
  }
  stopInput(unit);
  return noErr;
}

OSStatus AudioUnitRender(AudioUnit unit, uint32_t*, const AudioTimeStamp*, uint32_t bus, uint32_t frames,
                         AudioBufferList* data) {
  // Outside a callback the piece holds a null unit, so the comparison below fails for any unit.
  const InputPiece piece = tInputPiece;
  if (!unit || piece.unit != unit || bus != 1) return kAudioUnitErr_CannotDoInCurrentContext;
  if (!data || data->mNumberBuffers < 1 || !data->mBuffers[0].mData || frames > piece.frames)
    return kAudioUnitErr_InvalidProperty;
  const AudioStreamBasicDescription& f = unit->clientInputFormat;
  // 320 mono frames need 640 bytes. The buffer's byte size is its capacity on entry and the amount
  // copied on return.
  const uint32_t bytes = frames * 2 * f.mChannelsPerFrame;
  if (data->mBuffers[0].mDataByteSize < bytes) return kAudioUnitErr_InvalidProperty;
  // Copying starts at the piece's first frame and does not advance it, so two renders in one
  // callback return the same audio.
  renderMicrophoneInput(piece.frame, int32_t(frames), f.mSampleRate, int32_t(f.mChannelsPerFrame),
                        static_cast<int16_t*>(data->mBuffers[0].mData));
  data->mBuffers[0].mDataByteSize = bytes;
  data->mBuffers[0].mNumberChannels = f.mChannelsPerFrame;
  return noErr;
}

// ---- converter

OSStatus AudioConverterNew(const AudioStreamBasicDescription* from, const AudioStreamBasicDescription* to,
                           AudioConverterRef* outConverter) {
  UnitGlobals& g = unitGlobals();
  {
    // Scoped so the mutex is free again before it is taken for the count below; locking it twice
    // in one thread would be undefined. A waiting failure is used up even when the arguments are
    // bad.
    std::lock_guard<std::mutex> lock(g.lock);
    if (g.failConverter != 0) {
      const OSStatus status = g.failConverter;
      g.failConverter = 0;
      return status;
    }
  }
  if (!from || !to || !outConverter || !pcm16Usable(*from) || !pcm16Usable(*to))
    return kAudioConverterErr_FormatNotSupported;
  auto* c = new OpaqueAudioConverter();
  c->from = *from;
  c->to = *to;
  std::lock_guard<std::mutex> lock(g.lock);
  ++g.converters;
  *outConverter = c;
  return noErr;
}

OSStatus AudioConverterSetProperty(AudioConverterRef converter, uint32_t property, uint32_t size, const void* data) {
  if (!converter || !data || size != sizeof(uint32_t)) return kAudioUnitErr_InvalidProperty;
  UnitGlobals& g = unitGlobals();
  std::lock_guard<std::mutex> lock(g.lock);
  if (auto f = g.failing.find(property); f != g.failing.end()) {
    const OSStatus status = f->second;
    g.failing.erase(f);
    return status;
  }
  return property == kAudioConverterSampleRateConverterComplexity ||
                 property == kAudioConverterSampleRateConverterQuality
             ? noErr
             : kAudioUnitErr_InvalidProperty;
}

OSStatus AudioConverterFillComplexBuffer(AudioConverterRef c, AudioConverterComplexInputDataProc input, void* userData,
                                         uint32_t* packets, AudioBufferList* out, void*) {
  if (!c || !input || !packets || !out || !out->mBuffers[0].mData) return kAudioUnitErr_InvalidProperty;
  const uint32_t inChannels = c->from.mChannelsPerFrame, outChannels = c->to.mChannelsPerFrame;
  // Input frames advanced for each output frame: 2.0 from 44,100 to 22,050 Hz, 0.5 the other way.
  const double step = c->from.mSampleRate / c->to.mSampleRate;
  auto* dest = static_cast<int16_t*>(out->mBuffers[0].mData);
  // The smaller of the request and what the buffer holds: 1024 packets asked with 2048 bytes of
  // stereo space gives 512.
  const uint32_t room = std::min<uint32_t>(*packets, out->mBuffers[0].mDataByteSize / (2 * outChannels));
  uint32_t made = 0;
  // This silence is never heard: the position starts at 1, so the first real input frame replaces
  // it before any output is made.
  if (c->held.empty()) c->held.assign(inChannels, 0);
  while (made < room) {
    // Two input frames around the position: the held one and the next.
    while (c->position >= 1.0 || c->pending.size() < inChannels) {
      if (c->pending.size() < inChannels) {
        // Only what the output still needs (a frame or two stay held
        // between calls, as a converter's own latency).
        uint32_t ask = std::max<uint32_t>(1, uint32_t(double(room - made) * step + 1));
        AudioBufferList given;
        given.mBuffers[0].mNumberChannels = inChannels;
        // An error, zero packets or a null pointer all mean no more input for now. The call still
        // answers noErr with the frames made so far, and the kept position lets the next call
        // resume at the same point.
        if (input(c, &ask, &given, nullptr, userData) != noErr || ask == 0 || !given.mBuffers[0].mData) {
          *packets = made;
          out->mBuffers[0].mDataByteSize = made * 2 * outChannels;
          return noErr;
        }
        const auto* p = static_cast<const int16_t*>(given.mBuffers[0].mData);
        // Trusts the smaller of the packet count and the byte size, so no sample past either is
        // read.
        const uint32_t samples = std::min<uint32_t>(ask * inChannels, given.mBuffers[0].mDataByteSize / 2);
        c->pending.insert(c->pending.end(), p, p + samples);
        continue;
      }
      // Moves one input frame along. With a step of 2 the position reaches 2.0 after an output,
      // two frames shift through, and the outputs fall on input frames 0, 2, 4.
      std::copy(c->pending.begin(), c->pending.begin() + inChannels, c->held.begin());
      c->pending.erase(c->pending.begin(), c->pending.begin() + inChannels);
      c->position -= 1.0;
    }
    // Now at least 0 and below 1, with the next frame at the front of pending. Held 100, next 200
    // and a position of 0.25 give 125; the result stays between its two inputs, so it fits 16
    // bits.
    const double t = c->position;
    int32_t frame[2];
    for (uint32_t ch = 0; ch < inChannels; ++ch)
      frame[ch] = int32_t(c->held[ch] + (c->pending[ch] - c->held[ch]) * t);
    if (inChannels == outChannels) {
      for (uint32_t ch = 0; ch < outChannels; ++ch) dest[made * outChannels + ch] = int16_t(frame[ch]);
    } else if (inChannels == 1) {
      dest[made * 2] = dest[made * 2 + 1] = int16_t(frame[0]);
    } else {
      // The sum is taken in 32 bits: 30000 + 30000 would overflow 16 bits, but the average, 30000,
      // fits.
      dest[made] = int16_t((frame[0] + frame[1]) / 2);
    }
    ++made;
    c->position += step;
  }
  *packets = made;
  out->mBuffers[0].mDataByteSize = made * 2 * outChannels;
  return noErr;
}

OSStatus AudioConverterDispose(AudioConverterRef converter) {
  // Converters are counted, not listed, so each must be disposed exactly once.
  if (!converter) return kAudioUnitErr_InvalidProperty;
  delete converter;
  UnitGlobals& g = unitGlobals();
  std::lock_guard<std::mutex> lock(g.lock);
  --g.converters;
  return noErr;
}

// ---- test controls

void AudioUnitTestControls::pull(uint32_t frames) {
  UnitGlobals& g = unitGlobals();
  // The callbacks run from this copy with the lock released, because they may call back into
  // functions that take it. Units must therefore stay alive until the pull returns.
  std::vector<OpaqueAudioUnit*> running;
  {
    std::lock_guard<std::mutex> lock(g.lock);
    for (OpaqueAudioUnit* u : g.units)
      if (u->running && u->render.inputProc) running.push_back(u);
  }
  for (OpaqueAudioUnit* u : running) {
    const uint32_t channels = u->outputFormat.mChannelsPerFrame;
    std::vector<int16_t> buffer(size_t(frames) * channels);
    AudioBufferList list;
    list.mBuffers[0].mNumberChannels = channels;
    list.mBuffers[0].mDataByteSize = uint32_t(buffer.size() * 2);
    list.mBuffers[0].mData = buffer.data();
    uint32_t flags = 0;
    // A callback that fails adds nothing to the record, and the remaining units are still pulled.
    if (u->render.inputProc(u->render.inputProcRefCon, &flags, nullptr, 0, frames, &list) != noErr) continue;
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
    std::lock_guard<std::mutex> lock(g.lock);
    // The callback may lower the byte size to record less; a larger one is cut to the real buffer.
    // 441 stereo frames record at most 1764 bytes.
    g.rendered.insert(g.rendered.end(), bytes, bytes + std::min<size_t>(list.mBuffers[0].mDataByteSize, buffer.size() * 2));
  }
}

std::vector<uint8_t> AudioUnitTestControls::rendered() {
  std::lock_guard<std::mutex> lock(unitGlobals().lock);
  return unitGlobals().rendered;
}

void AudioUnitTestControls::setInputHardwareRate(double rate) {
  std::lock_guard<std::mutex> lock(unitGlobals().lock);
  unitGlobals().inputHardwareRate = rate;
}

void AudioUnitTestControls::setComponentAvailable(bool available) {
  std::lock_guard<std::mutex> lock(unitGlobals().lock);
  // Affects only later searches; a component already found can still make units.
  unitGlobals().available = available;
}

void AudioUnitTestControls::failProperty(uint32_t property, OSStatus status) {
  std::lock_guard<std::mutex> lock(unitGlobals().lock);
  // Setting the same property again before it is used replaces the waiting status.
  unitGlobals().failing[property] = status;
}

void AudioUnitTestControls::failNextConverter(OSStatus status) {
  std::lock_guard<std::mutex> lock(unitGlobals().lock);
  unitGlobals().failConverter = status;
}

int32_t AudioUnitTestControls::liveUnits() {
  std::lock_guard<std::mutex> lock(unitGlobals().lock);
  return int32_t(unitGlobals().units.size());
}

int32_t AudioUnitTestControls::liveConverters() {
  std::lock_guard<std::mutex> lock(unitGlobals().lock);
  return unitGlobals().converters;
}

std::vector<uint32_t> AudioUnitTestControls::propertiesSet() {
  std::lock_guard<std::mutex> lock(unitGlobals().lock);
  return unitGlobals().properties;
}

// Restores the defaults and clears records and waiting failures. Live units and the converter
// count stay, since the objects they track still belong to their callers.
void AudioUnitTestControls::reset() {
  std::lock_guard<std::mutex> lock(unitGlobals().lock);
  UnitGlobals& g = unitGlobals();
  g.available = true;
  g.failing.clear();
  g.failConverter = 0;
  g.rendered.clear();
  g.properties.clear();
  g.inputHardwareRate = 44100;
}

}  // namespace tq::standin::audiotoolbox
