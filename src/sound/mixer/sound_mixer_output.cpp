// The mixer output: queue, decode and present threads, device-less mode.

#include "sound/mixer/sound_mixer_output.h"

#include <algorithm>
#include <cstring>

#include "gc/fixed/entry_guard.h"
#include "platform/time/clock.h"
#include "sound/mixer/audio_session_policy.h"
#include "standin/avfoundation/audio_session.h"

namespace tq {

namespace at = standin::audiotoolbox;
namespace av = standin::avfoundation;

namespace {
int64_t defaultHostClock() { return getTimerMilliseconds(); }
}  // namespace

namespace {
std::atomic<bool> newOutputsStepped{false};
}  // namespace

SoundMixerOutput::SoundMixerOutput() : stepped_(newOutputsStepped.load()), hostClock_(defaultHostClock) {}

void SoundMixerOutput::stepNewOutputsOnHost(bool onHost) { newOutputsStepped.store(onHost); }

void SoundMixerOutput::mixStepped() {
  if (!stepped_) return;
  // Serial with an open or close on another player's thread.
  MutexLocker serial(outputLock());
  if (!queue_.load() || !running_.load() || deviceless_) return;
  MutexLocker sound(soundLock());
  if (openStartsHeld()) return;
  // As the decode thread does: a block once more than a block's bytes are
  // free, in the first free buffer.
  for (;;) {
    uint32_t freeBytes = 0;
    {
      MutexLocker lock(slotLock_.get());
      for (QueueSlot* s = freeSlots_; s; s = s->next) freeBytes += s->buffer->mAudioDataBytesCapacity;
    }
    if (freeBytes <= uint32_t(bufferBytes())) return;
    int32_t index = -1;
    for (int32_t i = 0; i < bufferCount() && index < 0; ++i)
      if (isBufferFree(i)) index = i;
    if (index < 0) return;
    fillBuffer(index, false);
    decodeBlocks_.fetch_add(1);
  }
}

void SoundMixerOutput::enqueueReady() {
  for (;;) {
    QueueSlot* slot;
    {
      MutexLocker lock(slotLock_.get());
      slot = takeSlot(&readySlots_);
    }
    if (!slot) return;
    at::AudioQueueEnqueueBuffer(queue_.load(), slot->buffer);
  }
}

SoundMixerOutput::~SoundMixerOutput() { disposeOutput(); }

void SoundMixerOutput::setHostClock(HostClock clock) { hostClock_ = clock ? clock : defaultHostClock; }

void SoundMixerOutput::setUseSpeakerphoneForVoice(bool use) {
  speakerphone_ = use;
  audioSessionPlatform().setSpeakerphone(use);
}

void SoundMixerOutput::applyPlaybackMode() {
  AudioSessionPlatform& session = audioSessionPlatform();
  session.addRouteChangeListener();
  int32_t mode = playbackMode();
  if (mode < 0 || mode > 2) return;
  session.setPlaybackMode(mode, speakerphone_);
}

void SoundMixerOutput::queryOutputFormat(uint32_t* format, int32_t* bufferCount, int32_t* bufferBytes) {
  *format = (*format & 0xFFF0) | 0xF;
  queueBufferBytes_ = 0;
  streamFormat_ = {};
  queue_ = nullptr;
  status_ = 0;
  if (!slotLock_) slotLock_ = std::make_unique<PlainCriticalSection>();
  if (!devicelessLock_) devicelessLock_ = std::make_unique<PlainCriticalSection>();
  running_ = false;
  interruptionListenerAdded_ = false;
  volume_ = -1.0f;
  *bufferCount = kQueueBuffers;
  *bufferBytes = int32_t(kQueueBufferBytes);
}

void SoundMixerOutput::appendSlot(QueueSlot** head, QueueSlot* slot) {
  slot->next = nullptr;
  while (*head) head = &(*head)->next;
  *head = slot;
}

SoundMixerOutput::QueueSlot* SoundMixerOutput::takeSlot(QueueSlot** head) {
  QueueSlot* slot = *head;
  if (slot) {
    *head = slot->next;
    slot->next = nullptr;
  }
  return slot;
}

void SoundMixerOutput::disposeQueue() {
  at::AudioQueueRef queue = queue_.exchange(nullptr);
  if (!queue) return;
  at::AudioQueueStop(queue, true);
  at::AudioQueueDispose(queue, true);
}

bool SoundMixerOutput::openOutput(uint32_t) {
  MutexLocker serial(outputLock());
  audioSessionPlatform().initialize();
  at::AudioComponentDescription component{at::kAudioUnitType_Output, at::kAudioUnitSubType_RemoteIO,
                                          at::kAudioUnitManufacturer_Apple};
  if (!at::AudioComponentFindNext(component)) return false;
  if (!interruptionListenerAdded_) {
    audioSessionPlatform().addInterruptionListener(interruption, this);
    interruptionListenerAdded_ = true;
  }
  applyPlaybackMode();
  {
    MutexLocker lock(soundLock());
    for (int i = 0; i < kMaxChannels; ++i) takeScratchBuffer();
    resetScratchUse();
  }
  streamFormat_.mSampleRate = 44100.0;
  streamFormat_.mFormatID = at::kAudioFormatLinearPCM;
  streamFormat_.mFormatFlags = at::kLinearPCMFormatFlagIsSignedInteger | at::kLinearPCMFormatFlagIsPacked;
  streamFormat_.mBytesPerPacket = 4;
  streamFormat_.mFramesPerPacket = 1;
  streamFormat_.mBytesPerFrame = 4;
  streamFormat_.mChannelsPerFrame = 2;
  streamFormat_.mBitsPerChannel = 16;
  queueBufferBytes_ = kQueueBufferBytes;
  at::AudioQueueRef queue = nullptr;
  at::OSStatus error = at::AudioQueueNewOutput(&streamFormat_, queueCallback, this, nullptr, nullptr, 0, &queue);
  if (error != at::noErr) {
    queue_ = nullptr;
    status_ = error;
    return false;
  }
  queue_ = queue;
  framesSubmitted_.store(0);
  for (int i = 0; i < kQueueBuffers; ++i) {
    at::AudioQueueBufferRef buffer = nullptr;
    error = at::AudioQueueAllocateBuffer(queue, kQueueBufferBytes, &buffer);
    if (error != at::noErr || !buffer) {
      // A missing buffer is never used: the open fails as a whole.
      disposeQueue();
      status_ = error != at::noErr ? error : at::kAudioQueueErr_InvalidBuffer;
      return false;
    }
    buffer->mUserData = &slots_[i];
    slots_[i].index = i;
    slots_[i].buffer = buffer;
    slots_[i].next = i + 1 < kQueueBuffers ? &slots_[i + 1] : nullptr;
  }
  error = at::AudioQueueStart(queue, nullptr);
  if (error != at::noErr) {
    disposeQueue();
    status_ = error;
    return false;
  }
  {
    MutexLocker lock(slotLock_.get());
    readySlots_ = nullptr;
    freeSlots_ = &slots_[0];
  }
  const bool recovering = status_ != 0;
  running_ = true;
  if (recovering) {
    // Device-less: the host's tick consumes what is submitted.
    MutexLocker sound(soundLock());
    MutexLocker second(devicelessLock_.get());
    deviceless_ = true;
    submitted_.clear();
    headBytesUsed_ = 0;
    devicelessStarted_ = false;
    framesConsumed_ = 0;
    fillBuffer(0, true);
  } else if (stepped_) {
    deviceless_ = false;
    MutexLocker sound(soundLock());
    fillBuffer(0, true);  // the first buffer after every open is silent
  } else {
    deviceless_ = false;
    decodeThread_.start(decodeMain, this, kThreadPriorityNormal, "AudioDecodeThread", nullptr);
    presentThread_.start(presentMain, this, kThreadPriorityNormal, "AudioPresentThread", nullptr);
  }
  if (volume_ < 0) {
    float v = 0;
    if (at::AudioQueueGetParameter(queue, at::kAudioQueueParam_Volume, &v) != at::noErr) v = 0.0f;
    volume_ = v;
  } else {
    at::AudioQueueSetParameter(queue, at::kAudioQueueParam_Volume, volume_);
  }
  return true;
}

void SoundMixerOutput::stopThread(TSafeThread& thread, TEvent& wake) {
  if (!thread.isRunning()) return;
  // Ask without waiting, wake it, then wait: a thread is never cancelled
  // (it may hold the sound lock or slotLock); a slow join is reported and
  // waited out.
  thread.requestStopAndWait(0);
  wake.signal();
  while (!thread.requestStopAndWait(kJoinReportMs)) {
    wake.signal();
    std::fprintf(stderr, "%s: still ending after %u ms; waiting\n", thread.name(), kJoinReportMs);
  }
}

bool SoundMixerOutput::closeOutput() {
  MutexLocker serial(outputLock());
  if (interruptionListenerAdded_) {
    audioSessionPlatform().removeInterruptionListener(interruption, this);
    interruptionListenerAdded_ = false;
  }
  running_ = false;
  stopThread(decodeThread_, decodeWake_);
  stopThread(presentThread_, presentWake_);
  if (devicelessLock_) {
    MutexLocker second(devicelessLock_.get());
    deviceless_ = false;
    submitted_.clear();
  }
  disposeQueue();
  status_ = 0;
  return true;
}

void SoundMixerOutput::disposeOutput() {
  closeOutput();
  slotLock_.reset();
  devicelessLock_.reset();
}

void SoundMixerOutput::submitBuffer(MixerBufferDescriptor& d) {
  if (deviceless_) {
    MutexLocker second(devicelessLock_.get());
    submitted_.push_back(d.index);
    return;
  }
  const uint8_t* bytes = d.data;
  int32_t remaining = d.length;
  while (remaining > 0) {
    QueueSlot* slot;
    {
      MutexLocker lock(slotLock_.get());
      slot = takeSlot(&freeSlots_);
    }
    if (!slot) break;  // the decode thread fills only with two slots free
    uint32_t n = std::min<uint32_t>(uint32_t(remaining), slot->buffer->mAudioDataBytesCapacity);
    std::memcpy(slot->buffer->mAudioData, bytes, n);
    slot->buffer->mAudioDataByteSize = n;
    bytes += n;
    remaining -= int32_t(n);
    MutexLocker lock(slotLock_.get());
    appendSlot(&readySlots_, slot);
  }
  // The buffer is due when its last frame has played: the queue's own
  // timeline says how much of what went before it is still to play. The
  // channels' positions in the stream count from there, so a timeline that
  // follows its sound moves on as the sound plays rather than a whole block
  // at a time whenever this thread happens to run.
  const int64_t submitted = framesSubmitted_.fetch_add((d.length - remaining) / 4) + (d.length - remaining) / 4;
  int64_t played = submitted;
  if (at::AudioQueueGetCurrentTime(queue_.load(), &played) != at::noErr) played = submitted;
  const int64_t ahead = std::max<int64_t>(submitted - played, 0);
  bufferQueued(d.index, int32_t((ahead * 1000 + 22050) / 44100));
  if (stepped_) enqueueReady();
  else presentWake_.signal();
}

void SoundMixerOutput::heldStartsReleased() {
  if (!stepped_) decodeWake_.signal();
}

void SoundMixerOutput::decodeMain(void* self) { static_cast<SoundMixerOutput*>(self)->decodeLoop(); }
void SoundMixerOutput::presentMain(void* self) { static_cast<SoundMixerOutput*>(self)->presentLoop(); }

void SoundMixerOutput::decodeLoop() {
  {
    MutexLocker sound(soundLock());
    fillBuffer(0, true);  // the first buffer after every open is silent
  }
  // The sounds of the frame that opened the output all start in the next
  // block, however far this thread would otherwise have mixed meanwhile.
  for (;;) {
    {
      MutexLocker sound(soundLock());
      if (!openStartsHeld() || decodeThread_.isStopRequested()) break;
    }
    heldOpenWaits_.fetch_add(1);
    decodeWake_.wait(0xFFFFFFFF);
  }
  while (!decodeThread_.isStopRequested()) {
    uint32_t freeBytes = 0;
    {
      MutexLocker lock(slotLock_.get());
      for (QueueSlot* s = freeSlots_; s; s = s->next) freeBytes += s->buffer->mAudioDataBytesCapacity;
    }
    if (freeBytes > uint32_t(bufferBytes())) {
      int32_t index = -1;
      for (int32_t i = 0; i < bufferCount(); ++i) {
        if (isBufferFree(i)) {
          index = i;
          break;
        }
      }
      if (index >= 0) {
        MutexLocker sound(soundLock());
        if (decodeThread_.isStopRequested()) break;
        fillBuffer(index, false);
      }
      decodeBlocks_.fetch_add(1);
      if (blockHook_) blockHook_(blockHookData_);
      if (index < 0) decodeWake_.wait(0xFFFFFFFF);
    } else {
      decodeWake_.wait(0xFFFFFFFF);
    }
  }
}

void SoundMixerOutput::presentLoop() {
  while (!presentThread_.isStopRequested()) {
    QueueSlot* slot;
    {
      MutexLocker lock(slotLock_.get());
      slot = takeSlot(&readySlots_);
    }
    if (slot) {
      at::AudioQueueEnqueueBuffer(queue_.load(), slot->buffer);
    } else {
      presentWake_.wait(0xFFFFFFFF);
    }
  }
}

// The queue's thread enters the managed side like every platform callback:
// refused at once while the heap is aborting (the slots are left as they
// are; the output is going away), otherwise inside an enter frame and a
// memory-protection scope, where an out-of-memory abort unwinds by throw to
// the end of the callback.
void SoundMixerOutput::queueCallback(void* userData, at::AudioQueueRef, at::AudioQueueBufferRef buffer) {
  auto* self = static_cast<SoundMixerOutput*>(userData);
  entryGuard([self, buffer] {
    if (!self->running_.load()) return;
    auto* slot = static_cast<QueueSlot*>(buffer->mUserData);
    uint32_t freeBytes = 0;
    {
      MutexLocker lock(self->slotLock_.get());
      self->appendSlot(&self->freeSlots_, slot);
      for (QueueSlot* s = self->freeSlots_; s; s = s->next) freeBytes += s->buffer->mAudioDataBytesCapacity;
    }
    // A freed slot gives the present thread nothing to enqueue, and the
    // decode thread fills only once more than a block's bytes are free:
    // either woken earlier would look and sleep again. A stepped output's
    // host mixes after the clock has moved.
    if (!self->stepped_ && freeBytes > uint32_t(self->bufferBytes())) self->decodeWake_.signal();
  });
}

void SoundMixerOutput::interruption(void* clientData, uint32_t state) {
  auto* self = static_cast<SoundMixerOutput*>(clientData);
  MutexLocker serial(self->outputLock());
  at::AudioQueueRef queue = self->queue_.load();
  if (!queue) return;
  uint32_t running = 1;
  if (at::AudioQueueGetProperty(queue, at::kAudioQueueProperty_IsRunning, &running) != at::noErr) running = 1;
  if (state == 0 && running) {
    av::AVAudioSession::sharedInstance().setActive(true, 0);
    if (at::AudioQueueStart(queue, nullptr) != at::noErr) self->closeOutput();
  }
}

void SoundMixerOutput::advance() {
  if (!deviceless_) return;
  MutexLocker sound(soundLock());
  MutexLocker second(devicelessLock_.get());
  if (!deviceless_) return;
  const int64_t now = hostClock_();
  int64_t target;
  if (!devicelessStarted_) {
    devicelessStarted_ = true;
    devicelessStartMs_ = now;
    target = 1024;
    framesConsumed_ = 0;
  } else {
    target = 1024 + (now - devicelessStartMs_) * 44100 / 1000;
  }
  // A long stall (the host was suspended) is not played back in a burst.
  if (target - framesConsumed_ > 44100) framesConsumed_ = target - 44100;
  int64_t frames = target - framesConsumed_;
  while (frames > 0 && !submitted_.empty()) {
    const int32_t index = submitted_.front();
    const int32_t bytes = descriptor(index).length;
    const int64_t left = (bytes - headBytesUsed_) / 4;
    const int64_t take = std::min(left, frames);
    headBytesUsed_ += int32_t(take * 4);
    frames -= take;
    framesConsumed_ += take;
    if (headBytesUsed_ >= bytes) {
      submitted_.pop_front();
      headBytesUsed_ = 0;
      bufferQueued(index, 0);
      fillBuffer(index, false);
    }
  }
}

int32_t SoundMixerOutput::freeSlotCount() {
  if (!slotLock_) return 0;
  MutexLocker lock(slotLock_.get());
  int32_t n = 0;
  for (QueueSlot* s = freeSlots_; s; s = s->next) ++n;
  return n;
}

int32_t SoundMixerOutput::readySlotCount() {
  if (!slotLock_) return 0;
  MutexLocker lock(slotLock_.get());
  int32_t n = 0;
  for (QueueSlot* s = readySlots_; s; s = s->next) ++n;
  return n;
}

SoundMixerOutput* getSoundMixer(SoundMixerHost& globals) {
  MutexLocker lock(&globals.soundMixerLock());
  auto* output = static_cast<SoundMixerOutput*>(globals.soundMixerService());
  if (!output) {
    auto created = std::make_unique<SoundMixerOutput>();
    created->init();
    output = created.get();
    globals.setSoundMixerService(std::move(created));
  }
  return output;
}

}  // namespace tq
