/*
 * Plays a stream's PCM buffers through Apple's audio, either with an Audio Queue or with the
 * voice-processing audio unit. Buffers come from the owner and are lent: they wait in a linked
 * list until a platform callback copies their bytes and hands them back through bufferDone. The
 * callbacks run on platform threads, so the list is touched under the device's lock. For
 * jitter-buffered speech the callback itself asks the owner to decode more. When there is nothing
 * to play, silence is supplied so that the platform keeps calling, and stopping or closing returns
 * buffers still waiting.
 */
#include "sound/stream/audio_output_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "sound/codecs/sound_format.h"
#include "sound/mixer/audio_session_policy.h"
#include "standin/avfoundation/audio_session.h"

namespace tq {

namespace at = standin::audiotoolbox;
namespace av = standin::avfoundation;

namespace {

// A device's queue of buffers: appended at the tail; given back to the
// player in order (under the device's lock).
void appendQueued(StreamAudioBuffer*& head, StreamAudioBuffer* buffer) {
  // The link is cleared first because the walk ends at a null link. A buffer must not already be
  // in a list, or this would cut off what follows it. Walking by the address of each link makes
  // the empty list an ordinary case.
  buffer->nextQueued = nullptr;
  StreamAudioBuffer** tail = &head;
  while (*tail) tail = &(*tail)->nextQueued;
  *tail = buffer;
}

void giveBackAll(StreamAudioBuffer*& head, StreamAudioDeviceOwner* owner) {
  // Each buffer is unlinked before bufferDone, since from then on the owner may reuse it and its
  // link.
  while (StreamAudioBuffer* b = head) {
    head = b->nextQueued;
    b->nextQueued = nullptr;
    owner->bufferDone(b);
  }
}

}  // namespace

// Speech codecs decode to a fixed rate whatever the format's rate code says; the others use the
// rate in the format word.
int32_t streamSampleRate(uint32_t format) {
  switch (soundCodecId(format)) {
    case kCodecNellymoser16k:
    case kCodecSpeex:
      return 16000;
    case kCodecNellymoser8k:
    case kCodecAlaw:
    case kCodecUlaw:
      return 8000;
    default:
      return soundRateHz(format);
  }
}

uint32_t AudioQueueOutputDevice::bufferBytesFor(uint32_t format) {
  const double rate = streamSampleRate(format);
  const double bits = soundIs16Bit(format) ? 16 : 8;
  const double channels = soundIsStereo(format) ? 2 : 1;
  const uint32_t codec = soundCodecId(format);
  const bool speech = codec == kCodecAlaw || codec == kCodecUlaw || codec == kCodecSpeex;
  // Speech gets 40 ms per buffer to keep the delay low, other sound 100 ms. Speex at 16 kHz,
  // 16-bit mono is 32000 bytes a second: 32000 / 100 * 4 = 1280. The Nellymoser codecs are not in
  // the speech group here and get 100 ms.
  const uint32_t bytes = uint32_t(speech ? rate * bits / 8 * channels / 100 * 4 : rate * bits / 8 * channels / 10);
  // Whole frames: 100 ms of 11,025 Hz 16-bit mono is 2205 bytes, and an
  // odd buffer would shift every later sample of the queue by a byte.
  const uint32_t frame = uint32_t(bits / 8 * channels);
  return bytes - bytes % frame;
}

AudioQueueOutputDevice::AudioQueueOutputDevice(StreamAudioDeviceOwner* owner) : owner_(owner) {
  audioSessionPlatform().initialize();
}

AudioQueueOutputDevice::~AudioQueueOutputDevice() {
  // The listener goes first, so that an interruption arriving during destruction does not find a
  // half-destroyed device.
  if (interruptionListenerAdded_) audioSessionPlatform().removeInterruptionListener(&interruption, this);
  stop();
  // A callback still running leaves before the lock goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  MutexLocker lock(lock_.section());
}

bool AudioQueueOutputDevice::open() {
  if (!interruptionListenerAdded_) {
    audioSessionPlatform().addInterruptionListener(&interruption, this);
    interruptionListenerAdded_ = true;
  }
  audioSessionPlatform().addRouteChangeListener();
  // A paused device registers its listeners but gets no queue yet; a later start creates it.
  if (!paused_.load()) start();
  return true;
}

// Builds the queue, primes its buffers and sets it running. On a platform error it disposes of
// what it made and returns with started_ still false, so start can be called again. It does
// nothing when already started.
void AudioQueueOutputDevice::start() {
  if (started_) return;
  const uint32_t format = owner_->streamFormat();
  at::AudioStreamBasicDescription d;
  d.mSampleRate = streamSampleRate(format);
  d.mFormatID = at::kAudioFormatLinearPCM;
  d.mFormatFlags = 12;  // signed integer, packed
  d.mChannelsPerFrame = soundIsStereo(format) ? 2 : 1;
  d.mBitsPerChannel = soundIs16Bit(format) ? 16 : 8;
  // For linear PCM a packet is one frame, so both sizes are equal: 16-bit stereo gives 16 * 2 / 8
  // = 4 bytes.
  d.mBytesPerFrame = d.mBitsPerChannel * d.mChannelsPerFrame / 8;
  d.mFramesPerPacket = 1;
  d.mBytesPerPacket = d.mBytesPerFrame;
  bufferBytes_ = bufferBytesFor(format);
  // At least 1, because fill takes a remainder by this number.
  frameBytes_ = uint32_t(std::max(soundBytesPerFrame(format), 1));
  at::AudioQueueRef queue = nullptr;
  // With no run loop given, the queue calls back on a thread of its own, which is why the fields
  // fill reads are set under the lock below.
  if (at::AudioQueueNewOutput(&d, &callback, this, nullptr, nullptr, 0, &queue) != at::noErr || !queue) return;
  auto giveUp = [&] {
    // Disposing of a queue also frees the buffers allocated from it, so clearing the pointers is
    // enough.
    for (auto*& b : queueBuffers_) b = nullptr;
    at::AudioQueueDispose(queue, true);
    queue_ = nullptr;
  };
  if (at::AudioQueueSetParameter(queue, at::kAudioQueueParam_Volume, 1.0f) != at::noErr) return giveUp();
  {
    MutexLocker lock(lock_.section());
    queue_ = queue;
    for (int i = 0; i < kQueueBuffers; ++i) {
      if (at::AudioQueueAllocateBuffer(queue, bufferBytes_, &queueBuffers_[i]) != at::noErr) {
        queue_ = nullptr;
        return giveUp();
      }
      queueBuffers_[i]->mUserData = reinterpret_cast<void*>(intptr_t(i));
    }
    // Must be set before priming: fill returns at once while it is false, no buffer would be
    // enqueued, and the queue would have nothing to play and no reason to call back.
    feeding_ = true;
  }
  // Primed: each buffer goes through the callback once.
  for (auto* b : queueBuffers_) callback(this, queue, b);
  if (at::AudioQueueStart(queue, nullptr) != at::noErr) {
    MutexLocker lock(lock_.section());
    queue_ = nullptr;
    // Feeding is switched off before the queue is disposed of, so a late callback leaves without
    // using it.
    feeding_ = false;
    return giveUp();
  }
  started_ = true;
}

void AudioQueueOutputDevice::callback(void* self, at::AudioQueueRef, at::AudioQueueBufferRef buffer) {
  static_cast<AudioQueueOutputDevice*>(self)->fill(buffer);
}

void AudioQueueOutputDevice::fill(at::AudioQueueBufferRef buffer) {
  MutexLocker lock(lock_.section());
  // A buffer that arrives after the stop is not enqueued again, which takes it out of circulation.
  if (!feeding_ || !queue_) return;
  auto* out = static_cast<uint8_t*>(buffer->mAudioData);
  buffer->mAudioDataByteSize = 0;
  if (paused_.load()) {
    // A full buffer of silence keeps the queue running while the waiting buffers stay untouched,
    // so playback resumes where it paused.
    std::memset(out, 0, bufferBytes_);
    buffer->mAudioDataByteSize = bufferBytes_;
  } else {
    // Whole buffers while they fit; a larger one waits for the next call.
    while (queued_ && uint32_t(queued_->size) <= bufferBytes_ - buffer->mAudioDataByteSize) {
      StreamAudioBuffer* b = queued_;
      queued_ = b->nextQueued;
      b->nextQueued = nullptr;
      --queuedCount_;
      // The copy comes before bufferDone, after which the owner may overwrite the data.
      std::memcpy(out + buffer->mAudioDataByteSize, b->data.get(), size_t(b->size));
      buffer->mAudioDataByteSize += uint32_t(b->size);
      owner_->bufferDone(b);
    }
    if (buffer->mAudioDataByteSize == 0) {
      // An empty buffer would be refused by the queue, so silence goes in. Half a buffer brings
      // the next callback sooner than a full one, and it is cut to whole frames: 4410 bytes of
      // 8-bit stereo halve to 2205, then 2204.
      const uint32_t half = bufferBytes_ / 2 - (bufferBytes_ / 2) % frameBytes_;
      std::memset(out, 0, half);
      buffer->mAudioDataByteSize = half;
    }
  }
  // Speech is decoded here, at most two buffers ahead. A pull gives one
  // span (10 or 20 ms, less than a buffer): pulls go on until two buffers'
  // worth is queued. Nothing is pulled while paused (the player is still
  // filling its jitter buffer).
  if (!paused_.load() && owner_->isJitterBuffered()) {
    uint32_t ahead = 0;
    for (StreamAudioBuffer* q = queued_; q; q = q->nextQueued) ahead += uint32_t(q->size);
    // The count of pulls bounds the time spent here with the lock held. With 1280-byte buffers and
    // 640-byte spans, four pulls reach the 2560 wanted. What is pulled now is played by a later
    // callback, as this buffer is already filled.
    for (int pulls = 0; pulls < 16 && ahead < 2 * bufferBytes_; ++pulls) {
      StreamAudioBuffer* b = owner_->takeBuffer(int32_t(bufferBytes_));
      if (!b) break;
      if (owner_->fillFromJitterBuffer(b) <= 0) {
        // Nothing was decoded, so the buffer goes back unused instead of entering the list with no
        // sound in it.
        owner_->returnUnused(b);
        break;
      }
      ahead += uint32_t(b->size);
      appendQueued(queued_, b);
      ++queuedCount_;
    }
  }
  if (at::AudioQueueEnqueueBuffer(queue_, buffer) != at::noErr) at::AudioQueueStop(queue_, false);
}

void AudioQueueOutputDevice::stop() {
  // The fill in progress ends first (it holds the lock); the queue is then
  // stopped and disposed of outside the lock, so that a platform thread
  // waiting to fill never holds up the stop.
  at::AudioQueueRef queue;
  at::AudioQueueBufferRef buffers[kQueueBuffers];
  StreamAudioBuffer* queued;
  {
    // Everything a callback could use is moved to locals and cleared in one step; a fill that gets
    // the lock afterwards sees feeding_ false and leaves.
    MutexLocker lock(lock_.section());
    if (!started_) return;
    started_ = false;
    queuedCount_ = 0;
    feeding_ = false;
    queue = queue_;
    queue_ = nullptr;
    for (int i = 0; i < kQueueBuffers; ++i) {
      buffers[i] = queueBuffers_[i];
      queueBuffers_[i] = nullptr;
    }
    queued = queued_;
    queued_ = nullptr;
  }
  at::AudioQueueFlush(queue);
  at::AudioQueueStop(queue, false);
  for (auto* b : buffers)
    if (b) at::AudioQueueFreeBuffer(queue, b);
  at::AudioQueueDispose(queue, false);
  // Every queued buffer goes back, in order.
  MutexLocker lock(lock_.section());
  giveBackAll(queued, owner_);
}

void AudioQueueOutputDevice::close() {
  if (interruptionListenerAdded_) {
    // Removed before the stop, and the flag cleared so that a later open registers again.
    audioSessionPlatform().removeInterruptionListener(&interruption, this);
    interruptionListenerAdded_ = false;
  }
  stop();
}

// The device borrows the buffer until bufferDone; the caller must not change or free it before
// then.
void AudioQueueOutputDevice::enqueue(StreamAudioBuffer* buffer) {
  MutexLocker lock(lock_.section());
  appendQueued(queued_, buffer);
  ++queuedCount_;
}

int32_t AudioQueueOutputDevice::queuedCount() {
  MutexLocker lock(lock_.section());
  // Counts buffers still waiting. One already copied into a platform buffer no longer counts,
  // though it may not have been heard yet.
  return queuedCount_;
}

// Tries to bring playback back after an audio session interruption. The queue pointer is read
// under the lock, but the platform calls are made outside it, because close ends in stop, which
// takes the lock itself.
void AudioQueueOutputDevice::interruption(void* self, uint32_t state) {
  auto* device = static_cast<AudioQueueOutputDevice*>(self);
  at::AudioQueueRef queue;
  {
    MutexLocker lock(device->lock_.section());
    queue = device->queue_;
  }
  if (!queue) return;
  uint32_t running = 1;
  // An unreadable property counts as running, so the restart below is still attempted.
  if (at::AudioQueueGetProperty(queue, at::kAudioQueueProperty_IsRunning, &running) != at::noErr) running = 1;
  if (state == 0 && running) {
    av::AVAudioSession::sharedInstance().setActive(true, 0);
    // If the queue will not start again the device is closed, which gives the waiting buffers back
    // to the owner.
    if (at::AudioQueueStart(queue, nullptr) != at::noErr) device->close();
  }
}

}  // namespace tq

// ---- the voice-processing device

namespace tq {

// One lock shared by all voice-processing devices, created on first use. It is taken before a
// device's own lock_, as open and routeChanged do; taking them the other way round could deadlock.
TMutex& voiceProcessingLock() {
  static TMutex lock;
  return lock;
}

namespace {

at::AudioStreamBasicDescription streamDescription(uint32_t format) {
  at::AudioStreamBasicDescription d;
  const uint32_t channels = soundIsStereo(format) ? 2 : 1, bits = soundIs16Bit(format) ? 16 : 8;
  d.mSampleRate = streamSampleRate(format);
  d.mFormatID = at::kAudioFormatLinearPCM;
  d.mFormatFlags = at::kLinearPCMFormatFlagIsSignedInteger | at::kLinearPCMFormatFlagIsPacked;
  d.mBytesPerFrame = d.mBytesPerPacket = bits * channels / 8;
  d.mFramesPerPacket = 1;
  d.mChannelsPerFrame = channels;
  d.mBitsPerChannel = bits;
  return d;
}

}  // namespace

VoiceProcessingOutputDevice::VoiceProcessingOutputDevice(StreamAudioDeviceOwner* owner, int32_t apiLevel)
    : owner_(owner), apiLevel_(apiLevel) {}

VoiceProcessingOutputDevice::~VoiceProcessingOutputDevice() {
  close();
  // close leaves this listener registered so that a reopened device keeps its single registration;
  // it is removed here because the callback holds a pointer to this object.
  if (routeListenerAdded_) av::removeAudioRouteChangeListener(&routeChanged, this);
}

// Undoes a partly finished open. It runs with voiceProcessingLock held, which is possible because
// close does not take that lock.
bool VoiceProcessingOutputDevice::fail() {
  close();
  return false;
}

bool VoiceProcessingOutputDevice::enableOutputOnly() {
  // On an Apple I/O unit element 1 is the input side and element 0 the output side, so this turns
  // the microphone off and the speaker on.
  const uint32_t off = 0, on = 1;
  return at::AudioUnitSetProperty(unit_, at::kAudioOutputUnitProperty_EnableIO, at::kAudioUnitScope_Input, 1, &off,
                                  sizeof off) == at::noErr &&
         at::AudioUnitSetProperty(unit_, at::kAudioOutputUnitProperty_EnableIO, at::kAudioUnitScope_Output, 0, &on,
                                  sizeof on) == at::noErr;
}

// Sets up the unit, then the converter from the stream's format to the hardware's, then the
// session, and starts rendering last. Each failure after the unit exists goes through fail, so
// false leaves nothing half open. A device already open answers true without changes.
bool VoiceProcessingOutputDevice::open() {
  MutexLocker holder(voiceProcessingLock().section());
  if (unit_) return true;
  at::AudioComponentDescription wanted{at::kAudioUnitType_Output, at::kAudioUnitSubType_VoiceProcessingIO,
                                       at::kAudioUnitManufacturer_Apple};
  component_ = at::AudioComponentFindNextComponent(nullptr, &wanted);
  if (!component_) return false;
  if (at::AudioComponentInstanceNew(component_, &unit_) != at::noErr) {
    component_ = nullptr;
    unit_ = nullptr;
    return false;
  }
  if (!enableOutputOnly()) return fail();
  // The hardware's format at the session's rate, given to the unit's input.
  at::AudioStreamBasicDescription hardware;
  uint32_t size = sizeof hardware;
  if (at::AudioUnitGetProperty(unit_, at::kAudioUnitProperty_StreamFormat, at::kAudioUnitScope_Output, 0, &hardware,
                               &size) != at::noErr)
    return fail();
  av::AVAudioSession& session = av::AVAudioSession::sharedInstance();
  // Giving the unit the hardware's own format leaves all format conversion to converter_, set up
  // below.
  hardware.mSampleRate = session.sampleRate();
  if (at::AudioUnitSetProperty(unit_, at::kAudioUnitProperty_StreamFormat, at::kAudioUnitScope_Input, 0, &hardware,
                               sizeof hardware) != at::noErr)
    return fail();
  at::AURenderCallbackStruct callback{&render, this};
  if (at::AudioUnitSetProperty(unit_, at::kAudioUnitProperty_SetRenderCallback, at::kAudioUnitScope_Input, 0,
                               &callback, sizeof callback) != at::noErr)
    return fail();
  // A bypass of 0 keeps voice processing switched on, and automatic gain control is enabled as
  // well.
  const uint32_t bypass = 0, agc = 1;
  if (at::AudioUnitSetProperty(unit_, at::kAUVoiceIOProperty_BypassVoiceProcessing, at::kAudioUnitScope_Global, 1,
                               &bypass, sizeof bypass) != at::noErr ||
      at::AudioUnitSetProperty(unit_, at::kAUVoiceIOProperty_VoiceProcessingEnableAGC, at::kAudioUnitScope_Global, 1,
                               &agc, sizeof agc) != at::noErr)
    return fail();
  const at::AudioStreamBasicDescription stream = streamDescription(owner_->streamFormat());
  // At least 1, because converterInput divides by it. This and the converter are fixed at open, so
  // a change of the stream's format needs a close and a new open.
  bytesPerFrame_ = int32_t(std::max<uint32_t>(stream.mBytesPerFrame, 1));
  if (at::AudioConverterNew(&stream, &hardware, &converter_) != at::noErr) {
    converter_ = nullptr;
    return fail();
  }
  const uint32_t complexity = at::kAudioConverterSampleRateConverterComplexity_Mastering,
                 quality = at::kAudioConverterQuality_Max;
  if (at::AudioConverterSetProperty(converter_, at::kAudioConverterSampleRateConverterComplexity, sizeof complexity,
                                    &complexity) != at::noErr ||
      at::AudioConverterSetProperty(converter_, at::kAudioConverterSampleRateConverterQuality, sizeof quality,
                                    &quality) != at::noErr)
    return fail();
  if (!session.setCategory(av::AVAudioSessionCategoryPlayAndRecord,
                           av::AVAudioSessionCategoryOptionAllowBluetooth |
                               av::AVAudioSessionCategoryOptionDefaultToSpeaker))
    return fail();
  session.setMode(av::AVAudioSessionModeVoiceChat);  // a refused mode is ignored
  if (!routeListenerAdded_) {
    av::addAudioRouteChangeListener(&routeChanged, this);
    routeListenerAdded_ = true;
  }
  // Rendering can begin here, before the spare buffer exists. converterInput copes by handing over
  // silence while the pointer is null.
  if (at::AudioUnitInitialize(unit_) != at::noErr || at::AudioOutputUnitStart(unit_) != at::noErr) return fail();
  const uint32_t frames = owner_->packetSamples() ? owner_->packetSamples() : 1024;
  auto spare = std::make_unique<StreamAudioBuffer>();
  spare->owner = owner_;
  // Room for one packet of the stream: 320 samples of 16-bit mono take 640 bytes. With no packet
  // size known, 1024 frames are used.
  spare->capacity = int32_t(frames) * bytesPerFrame_;
  spare->data = std::make_unique<uint8_t[]>(size_t(spare->capacity));
  spare->free = false;
  {
    MutexLocker lock(lock_.section());
    spareBuffer_ = std::move(spare);
  }
  preferHandsFreeInputs();
  return true;
}

int VoiceProcessingOutputDevice::preferHandsFreeInputs() {
  av::AVAudioSession& session = av::AVAudioSession::sharedInstance();
  int found = 0;
  for (const av::AVAudioSessionPortDescription& port : session.availableInputs())
    if (port.portType == av::AVAudioSessionPortBluetoothHFP) {
      session.setPreferredInput(&port);  // errors ignored; the last one wins
      ++found;
    }
  return found;
}

// A newly connected device may be a hands-free one, so the preferred input is chosen again. Each
// port found is followed by setting the unit back to output only. The unit is checked under the
// shared lock because the device may have been closed in the meantime.
void VoiceProcessingOutputDevice::routeChanged(void* self, uint32_t reason) {
  auto* device = static_cast<VoiceProcessingOutputDevice*>(self);
  if (reason != av::kRouteChangeNewDeviceAvailable) return;
  const int found = device->preferHandsFreeInputs();
  MutexLocker holder(voiceProcessingLock().section());
  if (!device->unit_) return;
  for (int i = 0; i < found; ++i)
    if (!device->enableOutputOnly()) {
      device->close();
      return;
    }
}

at::OSStatus VoiceProcessingOutputDevice::render(void* self, uint32_t*, const void*, uint32_t, uint32_t frames,
                                                 at::AudioBufferList* data) {
  auto* device = static_cast<VoiceProcessingOutputDevice*>(self);
  if (!device->converter_) return at::noErr;
  // One packet is one frame in PCM, so the frame count serves directly as the number of packets
  // wanted.
  uint32_t packets = frames;
  at::AudioConverterFillComplexBuffer(device->converter_, &converterInput, device, &packets, data, nullptr);
  return at::noErr;
}

// Supplies the converter with source bytes in the stream's format. Zero packets would tell the
// converter that the stream has ended, so silence is handed over whenever there is no sound.
at::OSStatus VoiceProcessingOutputDevice::converterInput(at::AudioConverterRef, uint32_t* packets,
                                                         at::AudioBufferList* data, void**, void* self) {
  auto* device = static_cast<VoiceProcessingOutputDevice*>(self);
  const int32_t bpf = device->bytesPerFrame_;
  const uint8_t silence = soundSilenceByte(device->owner_->streamFormat());
  auto handOver = [&](const uint8_t* bytes, size_t count) {
    // The converter reads these bytes after this function has returned, when the source buffer may
    // already be back with its owner. Hence the copy into staging_, which must stay unchanged
    // until the next call. It grows when needed and does not shrink.
    if (device->staging_.size() < count) device->staging_.assign(count, 0);
    if (bytes)
      std::memcpy(device->staging_.data(), bytes, count);
    else
      std::memset(device->staging_.data(), silence, count);
    data->mNumberBuffers = 1;
    data->mBuffers[0].mData = device->staging_.data();
    data->mBuffers[0].mDataByteSize = uint32_t(count);
    *packets = uint32_t(count / size_t(bpf));
  };
  const size_t asked = size_t(*packets) * size_t(bpf);
  if (device->paused_.load()) {
    // Silence for exactly the amount asked; the list is left alone, so nothing is lost during a
    // pause.
    handOver(nullptr, asked);
    return at::noErr;
  }
  if (device->owner_->isJitterBuffered()) {
    StreamAudioBuffer* spare;
    {
      MutexLocker lock(device->lock_.section());
      spare = device->spareBuffer_.get();
    }
    // The same spare buffer is decoded into, copied and reported done on every call, so speech
    // does not pass through the list here.
    if (spare && device->owner_->fillFromJitterBuffer(spare) > 0 && spare->size > 0) {
      handOver(spare->data.get(), size_t(spare->size));
      device->owner_->bufferDone(spare);
    } else {
      handOver(nullptr, asked);
    }
    return at::noErr;
  }
  StreamAudioBuffer* head;
  {
    MutexLocker lock(device->lock_.section());
    // The lock covers just the unlinking. Once off the list the buffer belongs to this call, so
    // copying it does not hold up enqueue.
    head = device->queued_;
    if (head) {
      device->queued_ = head->nextQueued;
      head->nextQueued = nullptr;
    }
  }
  if (head && head->size > 0) {
    handOver(head->data.get(), size_t(head->size));
    device->owner_->bufferDone(head);
  } else {
    // An empty buffer still has to go back to the owner, even though silence is played in its
    // place.
    if (head) device->owner_->bufferDone(head);
    handOver(nullptr, asked);
  }
  return at::noErr;
}

// Drops what is waiting and ends a pause, but leaves the unit running: it renders silence until
// more arrives. close is what shuts the unit down.
void VoiceProcessingOutputDevice::stop() {
  paused_.store(false);
  MutexLocker lock(lock_.section());
  giveBackAll(queued_, owner_);
}

void VoiceProcessingOutputDevice::close() {
  if (unit_) {
    // The unit stops first, since its render callback uses the converter and staging_ that are
    // released below.
    at::AudioOutputUnitStop(unit_);
    at::AudioUnitUninitialize(unit_);
    at::AudioComponentInstanceDispose(unit_);
    unit_ = nullptr;
    component_ = nullptr;
  }
  if (converter_) {
    at::AudioConverterDispose(converter_);
    converter_ = nullptr;
  }
  // Swapping with an empty vector gives the memory back, where clear would keep the capacity.
  std::vector<uint8_t>().swap(staging_);
  MutexLocker lock(lock_.section());
  giveBackAll(queued_, owner_);
  // Taken out under the lock, because converterInput reads this pointer under it. A repeated close
  // finds null handles and an empty list and changes nothing.
  spareBuffer_.reset();
}

void VoiceProcessingOutputDevice::enqueue(StreamAudioBuffer* buffer) {
  MutexLocker lock(lock_.section());
  appendQueued(queued_, buffer);
}

int32_t VoiceProcessingOutputDevice::queuedCount() {
  MutexLocker lock(lock_.section());
  int32_t n = 0;
  // Counted by walking the list, as this device keeps no running total that enqueue and the
  // callback would have to maintain.
  for (StreamAudioBuffer* b = queued_; b; b = b->nextQueued) ++n;
  return n;
}

}  // namespace tq
