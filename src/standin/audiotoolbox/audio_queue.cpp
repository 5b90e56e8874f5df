// Audio queues over SDL2 audio, or recorded on a virtual clock.

#include "standin/audiotoolbox/audio_queue.h"

#include "standin/audiotoolbox/microphone_input.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

namespace tq::standin::audiotoolbox {

struct OpaqueAudioQueue {
  AudioStreamBasicDescription format;
  AudioQueueOutputCallback callback = nullptr;
  void* userData = nullptr;
  bool capture = false;
  SDL_AudioDeviceID device = 0;
  std::mutex lock;  // guards everything below
  std::vector<std::unique_ptr<AudioQueueBuffer>> buffers;
  std::vector<std::unique_ptr<uint8_t[]>> storage;
  std::deque<AudioQueueBuffer*> enqueued;
  uint32_t headOffset = 0;  // bytes of the head buffer already played
  bool running = false;
  bool disposed = false;
  float volume = 1.0f;
  int64_t clock = 0;  // frames played (capture)
  // A queue at another rate than the capture clock's 44,100 Hz plays its
  // own frames for the clock's: the remainder of that scaling (in
  // frames x 44,100).
  int64_t rateRemainder = 0;
  int64_t startFrame = 0;  // the capture clock of all queues when it was made
  int64_t playedBytes = 0;  // bytes of enqueued buffers played, every mode
  std::vector<CapturedBuffer> record;
  int64_t recordBytes = 0;  // the bytes of record, kept as it grows
  // Test threads advancing the capture clock inside this queue (guarded by
  // the globals' lock): disposing waits for them, so a capture step on one
  // thread never reads a queue another thread has freed.
  int32_t advancing = 0;
  // Input queues: the callback, frames heard since the start, the frames
  // of the last piece (the size of the next one while nothing is enqueued).
  AudioQueueInputCallback inputCallback = nullptr;
  int64_t inputFrames = 0;
  int32_t inputPiece = 0;
  InputPacer pacer;  // runs while an input queue runs
};

namespace {

struct Globals {
  std::mutex lock;
  bool capture = false;
  OSStatus failCreate = 0;
  OSStatus failStart = 0;
  int32_t failAllocationAt = 0;  // countdown; 0 = never
  bool componentAvailable = true;
  bool runningUnreadable = false;
  std::vector<OpaqueAudioQueue*> queues;
  OpaqueAudioQueue* latestCapture = nullptr;
  int64_t captureFrames = 0;  // frames advanced since the last reset
  // The records of disposed capturing queues, oldest first.
  struct KeptRecord {
    int64_t start;
    AudioStreamBasicDescription format;
    std::vector<CapturedBuffer> record;
  };
  std::vector<KeptRecord> history;
  std::vector<std::pair<AudioSessionInterruptionListener, void*>> listeners;
  bool sdlAudio = false;
  bool sessionInitialised = false;
  OSStatus failSessionInitialize = 0;
  std::condition_variable advanced;  // an advancing count fell
};
// Bumped whenever a capturing queue takes a buffer or a queue goes away:
// waitForCapture sleeps on it. A leaf lock (nothing is taken under it).
struct CaptureEvents {
  std::mutex lock;
  std::condition_variable changed;
  uint64_t count = 0;
};
CaptureEvents& captureEvents() {
  static CaptureEvents events;
  return events;
}
void noteCaptureEvent() {
  CaptureEvents& e = captureEvents();
  {
    std::lock_guard<std::mutex> lock(e.lock);
    ++e.count;
  }
  e.changed.notify_all();
}
// The queue a capture step on this thread is inside (its callback may
// dispose of it).
thread_local OpaqueAudioQueue* tAdvancingQueue = nullptr;
Globals& globals() {
  static Globals g;
  return g;
}

// Takes `bytes` of played audio from the queue (copying into out when
// given); buffers used up are collected for their callbacks.
void playLocked(OpaqueAudioQueue* q, uint8_t* out, size_t bytes, std::vector<AudioQueueBuffer*>* done) {
  while (bytes > 0 && !q->enqueued.empty()) {
    AudioQueueBuffer* head = q->enqueued.front();
    size_t left = head->mAudioDataByteSize - std::min(q->headOffset, head->mAudioDataByteSize);
    size_t n = std::min(left, bytes);
    if (out) {
      const uint8_t* src = static_cast<const uint8_t*>(head->mAudioData) + q->headOffset;
      if (q->volume >= 0.999f) {
        std::memcpy(out, src, n);
      } else {
        for (size_t i = 0; i + 1 < n; i += 2) {
          int16_t s = int16_t(src[i] | (src[i + 1] << 8));
          int16_t v = int16_t(float(s) * q->volume);
          out[i] = uint8_t(v);
          out[i + 1] = uint8_t(uint16_t(v) >> 8);
        }
      }
      out += n;
    }
    bytes -= n;
    q->playedBytes += int64_t(n);
    q->headOffset += uint32_t(n);
    if (q->headOffset >= head->mAudioDataByteSize) {
      q->enqueued.pop_front();
      q->headOffset = 0;
      done->push_back(head);
    }
  }
  if (out && bytes > 0) std::memset(out, 0, bytes);
}

void sdlCallback(void* userData, Uint8* stream, int length) {
  auto* q = static_cast<OpaqueAudioQueue*>(userData);
  std::vector<AudioQueueBuffer*> done;
  {
    std::lock_guard<std::mutex> lock(q->lock);
    if (!q->running || q->disposed) {
      std::memset(stream, 0, size_t(length));
      return;
    }
    playLocked(q, stream, size_t(length), &done);
  }
  for (AudioQueueBuffer* b : done) q->callback(q->userData, q, b);
}

// The latest disposed capturing queue's record (globals' lock held).
std::vector<CapturedBuffer>& keptRecord() {
  static std::vector<CapturedBuffer> none;
  auto& history = globals().history;
  if (history.empty()) {
    none.clear();
    return none;
  }
  return history.back().record;
}

// SDL's audio entries, from the library opened when the first device
// queue is made: runs that only capture (every headless one) never load SDL
// and its fifty libraries. Null entries when it cannot be opened.
struct SdlAudio {
  decltype(&SDL_InitSubSystem) initSubSystem = nullptr;
  decltype(&SDL_OpenAudioDevice) openAudioDevice = nullptr;
  decltype(&SDL_PauseAudioDevice) pauseAudioDevice = nullptr;
  decltype(&SDL_CloseAudioDevice) closeAudioDevice = nullptr;
};

const SdlAudio& sdlAudioEntries() {
  static const SdlAudio loaded = [] {
    SdlAudio a;
    void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return a;
    a.initSubSystem = reinterpret_cast<decltype(a.initSubSystem)>(dlsym(library, "SDL_InitSubSystem"));
    a.openAudioDevice = reinterpret_cast<decltype(a.openAudioDevice)>(dlsym(library, "SDL_OpenAudioDevice"));
    a.pauseAudioDevice = reinterpret_cast<decltype(a.pauseAudioDevice)>(dlsym(library, "SDL_PauseAudioDevice"));
    a.closeAudioDevice = reinterpret_cast<decltype(a.closeAudioDevice)>(dlsym(library, "SDL_CloseAudioDevice"));
    if (!a.initSubSystem || !a.openAudioDevice || !a.pauseAudioDevice || !a.closeAudioDevice) return SdlAudio{};
    return a;
  }();
  return loaded;
}

bool ensureSdlAudio() {
  Globals& g = globals();
  if (g.sdlAudio) return true;
  if (!sdlAudioEntries().initSubSystem || sdlAudioEntries().initSubSystem(SDL_INIT_AUDIO) != 0) return false;
  g.sdlAudio = true;
  return true;
}

}  // namespace

namespace {

// Why a queue may not be made (0: it may): the failure a test set for the
// next creation (used up), or a format other than 16-bit PCM of one or two
// channels. The globals' lock is held.
OSStatus refusedCreation(Globals& g, const AudioStreamBasicDescription* format, bool callback) {
  if (g.failCreate) {
    const OSStatus s = g.failCreate;
    g.failCreate = 0;
    return s;
  }
  if (!format || !callback || format->mFormatID != kAudioFormatLinearPCM || format->mBitsPerChannel != 16 ||
      format->mChannelsPerFrame < 1 || format->mChannelsPerFrame > 2)
    return kAudioFormatUnsupportedDataFormatError;
  return noErr;
}

}  // namespace

bool AudioComponentFindNext(const AudioComponentDescription& d) {
  std::lock_guard<std::mutex> lock(globals().lock);
  return globals().componentAvailable && d.componentType == kAudioUnitType_Output;
}

OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription* format, AudioQueueOutputCallback callback,
                             void* userData, void*, const void*, uint32_t, AudioQueueRef* outQueue) {
  *outQueue = nullptr;
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.lock);
  if (const OSStatus refused = refusedCreation(g, format, callback != nullptr)) return refused;
  auto q = std::make_unique<OpaqueAudioQueue>();
  q->format = *format;
  q->callback = callback;
  q->userData = userData;
  q->capture = g.capture;
  if (!q->capture) {
    if (!ensureSdlAudio()) return kAudioQueueErr_InvalidDevice;
    SDL_AudioSpec want{}, have{};
    want.freq = int(format->mSampleRate);
    want.format = AUDIO_S16LSB;
    want.channels = Uint8(format->mChannelsPerFrame);
    want.samples = 1024;
    want.callback = sdlCallback;
    want.userdata = q.get();
    q->device = sdlAudioEntries().openAudioDevice(nullptr, 0, &want, &have, 0);
    if (q->device == 0) return kAudioQueueErr_InvalidDevice;
  } else {
    g.latestCapture = q.get();
    q->startFrame = g.captureFrames;
  }
  g.queues.push_back(q.get());
  *outQueue = q.release();
  return noErr;
}

OSStatus AudioQueueNewInput(const AudioStreamBasicDescription* format, AudioQueueInputCallback callback,
                            void* userData, void*, const void*, uint32_t, AudioQueueRef* outQueue) {
  *outQueue = nullptr;
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.lock);
  if (const OSStatus refused = refusedCreation(g, format, callback != nullptr)) return refused;
  if (!(format->mSampleRate >= 1000) || !(format->mSampleRate <= 384000)) return kAudioFormatUnsupportedDataFormatError;
  if (!microphoneInputAvailable()) return kAudioQueueErr_InvalidDevice;
  auto q = std::make_unique<OpaqueAudioQueue>();
  q->format = *format;
  q->format.mBytesPerFrame = q->format.mBytesPerPacket = 2 * format->mChannelsPerFrame;
  q->format.mFramesPerPacket = 1;
  q->inputCallback = callback;
  q->userData = userData;
  q->inputPiece = std::max<int32_t>(1, int32_t(format->mSampleRate / 50));  // 20 ms
  g.queues.push_back(q.get());
  *outQueue = q.release();
  return noErr;
}

namespace {

// The input queue's pacer asks for its next piece: the head buffer's
// whole frames, else the last piece's size.
int32_t nextInputPiece(OpaqueAudioQueue* q) {
  std::lock_guard<std::mutex> lock(q->lock);
  if (!q->enqueued.empty()) {
    const int32_t frames = int32_t(q->enqueued.front()->mAudioDataBytesCapacity / q->format.mBytesPerFrame);
    if (frames > 0) q->inputPiece = frames;
  }
  return q->inputPiece;
}

// The clock passed the piece [frame, frame + frames) of the time line: the
// head buffer (if any) takes it and goes back through the callback.
void deliverInputPiece(OpaqueAudioQueue* q, int64_t frame, int32_t frames) {
  AudioQueueBuffer* buffer = nullptr;
  int64_t heardBefore = 0;
  {
    std::lock_guard<std::mutex> lock(q->lock);
    heardBefore = q->inputFrames;
    q->inputFrames += frames;
    if (!q->running || q->disposed || q->enqueued.empty()) return;
    buffer = q->enqueued.front();
    q->enqueued.pop_front();
  }
  const uint32_t bytesPerFrame = q->format.mBytesPerFrame;
  const int32_t fit = std::min<int32_t>(frames, int32_t(buffer->mAudioDataBytesCapacity / bytesPerFrame));
  // The buffer belongs to this thread until the callback has it.
  renderMicrophoneInput(frame, fit, q->format.mSampleRate, int32_t(q->format.mChannelsPerFrame),
                        static_cast<int16_t*>(buffer->mAudioData));
  buffer->mAudioDataByteSize = uint32_t(fit) * bytesPerFrame;
  AudioTimeStamp stamp;
  stamp.mSampleTime = double(heardBefore);
  stamp.mHostTime = microphoneTimelineMicros(frame, q->format.mSampleRate);
  q->inputCallback(q->userData, q, buffer, &stamp, uint32_t(fit), nullptr);
}

}  // namespace

OSStatus AudioQueueAllocateBuffer(AudioQueueRef q, uint32_t capacity, AudioQueueBufferRef* outBuffer) {
  *outBuffer = nullptr;
  if (!q) return kAudioQueueErr_InvalidQueue;
  {
    Globals& g = globals();
    std::lock_guard<std::mutex> lock(g.lock);
    if (g.failAllocationAt > 0 && --g.failAllocationAt == 0) return kAudioQueueErr_InvalidBuffer;
  }
  std::lock_guard<std::mutex> lock(q->lock);
  auto buffer = std::make_unique<AudioQueueBuffer>();
  auto bytes = std::make_unique<uint8_t[]>(capacity);
  buffer->mAudioDataBytesCapacity = capacity;
  buffer->mAudioData = bytes.get();
  *outBuffer = buffer.get();
  q->buffers.push_back(std::move(buffer));
  q->storage.push_back(std::move(bytes));
  return noErr;
}

OSStatus AudioQueueEnqueueBuffer(AudioQueueRef q, AudioQueueBufferRef buffer) {
  if (!q) return kAudioQueueErr_InvalidQueue;
  std::lock_guard<std::mutex> lock(q->lock);
  bool ours = std::any_of(q->buffers.begin(), q->buffers.end(), [&](auto& b) { return b.get() == buffer; });
  if (!ours) return kAudioQueueErr_InvalidBuffer;
  if (q->inputCallback) {
    // An input buffer goes in empty, to be filled.
    if (buffer->mAudioDataBytesCapacity < q->format.mBytesPerFrame) return kAudioQueueErr_InvalidBuffer;
    buffer->mAudioDataByteSize = 0;
    q->enqueued.push_back(buffer);
    return noErr;
  }
  if (buffer->mAudioDataByteSize == 0) return kAudioQueueErr_BufferEmpty;
  q->enqueued.push_back(buffer);
  if (q->capture) {
    const auto* bytes = static_cast<const uint8_t*>(buffer->mAudioData);
    q->record.push_back(CapturedBuffer{q->clock, std::vector<uint8_t>(bytes, bytes + buffer->mAudioDataByteSize)});
    q->recordBytes += buffer->mAudioDataByteSize;
    noteCaptureEvent();
  }
  return noErr;
}

OSStatus AudioQueueStart(AudioQueueRef q, const void*) {
  if (!q) return kAudioQueueErr_InvalidQueue;
  {
    Globals& g = globals();
    std::lock_guard<std::mutex> lock(g.lock);
    if (g.failStart) {
      OSStatus s = g.failStart;
      g.failStart = 0;
      return s;
    }
  }
  bool startInput = false;
  {
    std::lock_guard<std::mutex> lock(q->lock);
    startInput = q->inputCallback && !q->pacer.running();
    q->running = true;
  }
  if (startInput)
    q->pacer.start(
        q->format.mSampleRate, [q] { return nextInputPiece(q); },
        [q](int64_t frame, int32_t frames) { deliverInputPiece(q, frame, frames); });
  if (q->device) sdlAudioEntries().pauseAudioDevice(q->device, 0);
  return noErr;
}

OSStatus AudioQueueStop(AudioQueueRef q, bool) {
  if (!q) return kAudioQueueErr_InvalidQueue;
  if (q->device) sdlAudioEntries().pauseAudioDevice(q->device, 1);
  // Waits for a piece being handed over (unless stopped from its callback).
  q->pacer.stop();
  std::lock_guard<std::mutex> lock(q->lock);
  q->running = false;
  q->enqueued.clear();
  q->headOffset = 0;
  return noErr;
}

OSStatus AudioQueueFlush(AudioQueueRef q) { return q ? noErr : kAudioQueueErr_InvalidQueue; }

OSStatus AudioQueueFreeBuffer(AudioQueueRef q, AudioQueueBufferRef buffer) {
  if (!q) return kAudioQueueErr_InvalidQueue;
  std::lock_guard<std::mutex> lock(q->lock);
  auto it = std::find_if(q->buffers.begin(), q->buffers.end(), [&](auto& b) { return b.get() == buffer; });
  if (it == q->buffers.end()) return kAudioQueueErr_InvalidBuffer;
  if (!q->enqueued.empty() && q->enqueued.front() == buffer) q->headOffset = 0;
  q->enqueued.erase(std::remove(q->enqueued.begin(), q->enqueued.end(), buffer), q->enqueued.end());
  void* data = buffer->mAudioData;
  q->buffers.erase(it);
  q->storage.erase(std::remove_if(q->storage.begin(), q->storage.end(), [&](auto& b) { return b.get() == data; }),
                   q->storage.end());
  return noErr;
}

OSStatus AudioQueueDispose(AudioQueueRef q, bool) {
  if (!q) return kAudioQueueErr_InvalidQueue;
  {
    std::lock_guard<std::mutex> lock(q->lock);
    q->disposed = true;
    q->running = false;
  }
  // Closing the device (or stopping the input's pacer) waits for a callback
  // in progress; a pacer stopped from its own callback ends without it.
  if (q->device) sdlAudioEntries().closeAudioDevice(q->device);
  q->pacer.stop();
  Globals& g = globals();
  {
    std::unique_lock<std::mutex> lock(g.lock);
    g.queues.erase(std::remove(g.queues.begin(), g.queues.end(), q), g.queues.end());
    const int32_t own = tAdvancingQueue == q ? 1 : 0;
    g.advanced.wait(lock, [&] { return q->advancing <= own; });
    // The record outlives the queue for the test or capture that reads it.
    if (q->capture) g.history.push_back({q->startFrame, q->format, std::move(q->record)});
    if (g.latestCapture == q) g.latestCapture = nullptr;
  }
  if (tAdvancingQueue == q) tAdvancingQueue = nullptr;
  delete q;
  noteCaptureEvent();
  return noErr;
}

OSStatus AudioQueueGetCurrentTime(AudioQueueRef q, int64_t* sampleTime) {
  if (!q || !sampleTime) return kAudioQueueErr_InvalidQueue;
  std::lock_guard<std::mutex> lock(q->lock);
  const uint32_t frameBytes = q->format.mBytesPerFrame ? q->format.mBytesPerFrame : 1;
  *sampleTime = q->inputCallback ? q->inputFrames : q->playedBytes / frameBytes;
  return noErr;
}

OSStatus AudioQueueGetProperty(AudioQueueRef q, uint32_t property, void* data, uint32_t* size) {
  if (!q || !data || !size) return kAudioQueueErr_InvalidQueue;
  if (property != kAudioQueueProperty_StreamDescription || *size < sizeof(AudioStreamBasicDescription))
    return kAudioQueueErr_InvalidQueue;
  std::lock_guard<std::mutex> lock(q->lock);
  std::memcpy(data, &q->format, sizeof(AudioStreamBasicDescription));
  *size = sizeof(AudioStreamBasicDescription);
  return noErr;
}

OSStatus AudioQueueGetProperty(AudioQueueRef q, uint32_t property, uint32_t* value) {
  if (!q) return kAudioQueueErr_InvalidQueue;
  if (property != kAudioQueueProperty_IsRunning) return kAudioQueueErr_InvalidQueue;
  {
    std::lock_guard<std::mutex> lock(globals().lock);
    if (globals().runningUnreadable) return kAudioQueueErr_InvalidQueue;
  }
  std::lock_guard<std::mutex> lock(q->lock);
  *value = q->running ? 1 : 0;
  return noErr;
}

OSStatus AudioQueueGetParameter(AudioQueueRef q, uint32_t parameter, float* value) {
  if (!q || parameter != kAudioQueueParam_Volume) return kAudioQueueErr_InvalidQueue;
  std::lock_guard<std::mutex> lock(q->lock);
  *value = q->volume;
  return noErr;
}

OSStatus AudioQueueSetParameter(AudioQueueRef q, uint32_t parameter, float value) {
  if (!q || parameter != kAudioQueueParam_Volume) return kAudioQueueErr_InvalidQueue;
  std::lock_guard<std::mutex> lock(q->lock);
  q->volume = std::clamp(value, 0.0f, 1.0f);
  return noErr;
}

void addAudioInterruptionListener(AudioSessionInterruptionListener listener, void* clientData) {
  std::lock_guard<std::mutex> lock(globals().lock);
  globals().listeners.emplace_back(listener, clientData);
}

void removeAudioInterruptionListener(AudioSessionInterruptionListener listener, void* clientData) {
  std::lock_guard<std::mutex> lock(globals().lock);
  auto& l = globals().listeners;
  l.erase(std::remove(l.begin(), l.end(), std::make_pair(listener, clientData)), l.end());
}

OSStatus AudioSessionInitialize(AudioSessionInterruptionListener listener, void* clientData) {
  std::lock_guard<std::mutex> lock(globals().lock);
  Globals& g = globals();
  if (g.failSessionInitialize != 0) {
    OSStatus status = g.failSessionInitialize;
    g.failSessionInitialize = 0;
    return status;
  }
  if (g.sessionInitialised) return kAudioSessionAlreadyInitialized;
  g.sessionInitialised = true;
  g.listeners.emplace_back(listener, clientData);
  return noErr;
}

// ---- test controls

void AudioQueueTestControls::failNextSessionInitialize(OSStatus status) {
  std::lock_guard<std::mutex> lock(globals().lock);
  globals().failSessionInitialize = status;
}

void AudioQueueTestControls::setCaptureMode(bool capture) {
  std::lock_guard<std::mutex> lock(globals().lock);
  globals().capture = capture;
}

void AudioQueueTestControls::advanceCapture(int64_t frames) {
  Globals& g = globals();
  std::vector<OpaqueAudioQueue*> queues;
  {
    std::lock_guard<std::mutex> lock(g.lock);
    queues = g.queues;
  }
  {
    std::lock_guard<std::mutex> lock(g.lock);
    g.captureFrames += frames;
  }
  for (OpaqueAudioQueue* q : queues) {
    {
      // Only a queue still listed may be entered (one disposed since the
      // copy is gone); entering it holds off its disposal.
      std::lock_guard<std::mutex> lock(g.lock);
      if (std::find(g.queues.begin(), g.queues.end(), q) == g.queues.end()) continue;
      ++q->advancing;
    }
    bool disposedHere = false;
    if (q->capture) {
      std::vector<AudioQueueBuffer*> done;
      bool play = false;
      {
        std::lock_guard<std::mutex> lock(q->lock);
        if (q->running) {
          const int64_t rate = int64_t(q->format.mSampleRate);
          int64_t own = frames;
          if (rate > 0 && rate != kCaptureRate) {
            q->rateRemainder += frames * rate;
            own = q->rateRemainder / kCaptureRate;
            q->rateRemainder -= own * kCaptureRate;
          }
          playLocked(q, nullptr, size_t(own) * q->format.mBytesPerFrame, &done);
          q->clock += frames;
          play = true;
        }
      }
      if (play) {
        tAdvancingQueue = q;
        for (AudioQueueBuffer* b : done) {
          q->callback(q->userData, q, b);
          if (!tAdvancingQueue) break;  // the callback disposed of the queue
        }
        disposedHere = tAdvancingQueue == nullptr;
        tAdvancingQueue = nullptr;
      }
    }
    if (!disposedHere) {
      std::lock_guard<std::mutex> lock(g.lock);
      --q->advancing;
      g.advanced.notify_all();
    }
  }
}

std::vector<CapturedBuffer> AudioQueueTestControls::captured() {
  std::lock_guard<std::mutex> lock(globals().lock);
  OpaqueAudioQueue* q = globals().latestCapture;
  if (!q) return keptRecord();
  std::lock_guard<std::mutex> qlock(q->lock);
  return q->record;
}

int64_t AudioQueueTestControls::visitCaptured(const std::function<void(const uint8_t*, size_t)>& take) {
  std::lock_guard<std::mutex> lock(globals().lock);
  OpaqueAudioQueue* q = globals().latestCapture;
  std::unique_lock<std::mutex> qlock;
  if (q) qlock = std::unique_lock<std::mutex>(q->lock);
  int64_t n = 0;
  for (const CapturedBuffer& b : q ? q->record : keptRecord()) {
    take(b.bytes.data(), b.bytes.size());
    n += int64_t(b.bytes.size());
  }
  return n;
}

void AudioQueueTestControls::visitCapturedQueues(
    const std::function<void(int64_t startFrame, const AudioStreamBasicDescription& format,
                             const std::vector<CapturedBuffer>& record)>& take) {
  Globals& g = globals();
  std::lock_guard<std::mutex> lock(g.lock);
  for (const auto& kept : g.history) take(kept.start, kept.format, kept.record);
  for (OpaqueAudioQueue* q : g.queues) {
    if (!q->capture) continue;
    std::lock_guard<std::mutex> qlock(q->lock);
    take(q->startFrame, q->format, q->record);
  }
}

int64_t AudioQueueTestControls::capturedBytes() {
  std::lock_guard<std::mutex> lock(globals().lock);
  OpaqueAudioQueue* q = globals().latestCapture;
  int64_t n = 0;
  if (!q) {
    for (const CapturedBuffer& b : keptRecord()) n += int64_t(b.bytes.size());
    return n;
  }
  std::lock_guard<std::mutex> qlock(q->lock);
  // Asked after every buffer taken, so not summed over the whole record.
  return q->recordBytes;
}

int64_t AudioQueueTestControls::capturedClock() {
  std::lock_guard<std::mutex> lock(globals().lock);
  OpaqueAudioQueue* q = globals().latestCapture;
  if (!q) return 0;
  std::lock_guard<std::mutex> qlock(q->lock);
  return q->clock;
}

void AudioQueueTestControls::failNextCreate(OSStatus status) {
  std::lock_guard<std::mutex> lock(globals().lock);
  globals().failCreate = status;
}
void AudioQueueTestControls::failNextStart(OSStatus status) {
  std::lock_guard<std::mutex> lock(globals().lock);
  globals().failStart = status;
}
void AudioQueueTestControls::failAllocationAfter(int32_t allocations) {
  std::lock_guard<std::mutex> lock(globals().lock);
  globals().failAllocationAt = allocations;
}
void AudioQueueTestControls::setOutputComponentAvailable(bool available) {
  std::lock_guard<std::mutex> lock(globals().lock);
  globals().componentAvailable = available;
}
void AudioQueueTestControls::setRunningPropertyUnreadable(bool unreadable) {
  std::lock_guard<std::mutex> lock(globals().lock);
  globals().runningUnreadable = unreadable;
}

void AudioQueueTestControls::postInterruption(uint32_t state) {
  std::vector<std::pair<AudioSessionInterruptionListener, void*>> listeners;
  {
    std::lock_guard<std::mutex> lock(globals().lock);
    listeners = globals().listeners;
  }
  for (auto& [listener, client] : listeners) listener(client, state);
}

void AudioQueueTestControls::interruptQueues() {
  std::vector<OpaqueAudioQueue*> queues;
  {
    std::lock_guard<std::mutex> lock(globals().lock);
    queues = globals().queues;
  }
  for (OpaqueAudioQueue* q : queues) {
    if (q->device) sdlAudioEntries().pauseAudioDevice(q->device, 1);
    std::lock_guard<std::mutex> lock(q->lock);
    q->running = false;
  }
}

bool AudioQueueTestControls::waitForCapture(const std::function<bool()>& done, int32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  CaptureEvents& e = captureEvents();
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(e.lock);
      seen = e.count;
    }
    // Read outside the event lock: done() takes the queues' locks.
    if (done()) return true;
    std::unique_lock<std::mutex> lock(e.lock);
    if (!e.changed.wait_until(lock, deadline, [&] { return e.count != seen; })) {
      lock.unlock();
      return done();
    }
  }
}

int32_t AudioQueueTestControls::liveQueues() {
  std::lock_guard<std::mutex> lock(globals().lock);
  return int32_t(globals().queues.size());
}

void AudioQueueTestControls::reset() {
  std::lock_guard<std::mutex> lock(globals().lock);
  Globals& g = globals();
  g.capture = false;
  g.failCreate = g.failStart = 0;
  g.failAllocationAt = 0;
  g.componentAvailable = true;
  g.runningUnreadable = false;
  g.history.clear();
  g.captureFrames = 0;
}

}  // namespace tq::standin::audiotoolbox
