#include "sound/stream/audio_output_device.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "sound/codecs/sound_format.h"
#include "sound/mixer/audio_session_policy.h"
#include "standin/avfoundation/audio_session.h"

namespace tq {

namespace at = standin::audiotoolbox;
namespace av = standin::avfoundation;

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
  return uint32_t(speech ? rate * bits / 8 * channels / 100 * 4 : rate * bits / 8 * channels / 10);
}

AudioQueueOutputDevice::AudioQueueOutputDevice(StreamAudioDeviceOwner* owner) : owner_(owner) {
  audioSessionPlatform().initialize();
}

AudioQueueOutputDevice::~AudioQueueOutputDevice() {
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
  if (!paused_.load()) start();
  return true;
}

void AudioQueueOutputDevice::start() {
  if (started_) return;
  const uint32_t format = owner_->streamFormat();
  at::AudioStreamBasicDescription d;
  d.mSampleRate = streamSampleRate(format);
  d.mFormatID = at::kAudioFormatLinearPCM;
  d.mFormatFlags = 12;  // signed integer, packed
  d.mChannelsPerFrame = soundIsStereo(format) ? 2 : 1;
  d.mBitsPerChannel = soundIs16Bit(format) ? 16 : 8;
  d.mBytesPerFrame = d.mBitsPerChannel * d.mChannelsPerFrame / 8;
  d.mFramesPerPacket = 1;
  d.mBytesPerPacket = d.mBytesPerFrame;
  bufferBytes_ = bufferBytesFor(format);
  at::AudioQueueRef queue = nullptr;
  if (at::AudioQueueNewOutput(&d, &callback, this, nullptr, nullptr, 0, &queue) != at::noErr || !queue) return;
  auto giveUp = [&] {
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
    feeding_ = true;
  }
  // Primed: each buffer goes through the callback once.
  for (auto* b : queueBuffers_) callback(this, queue, b);
  if (at::AudioQueueStart(queue, nullptr) != at::noErr) {
    MutexLocker lock(lock_.section());
    queue_ = nullptr;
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
  if (!feeding_ || !queue_) return;
  auto* out = static_cast<uint8_t*>(buffer->mAudioData);
  buffer->mAudioDataByteSize = 0;
  if (paused_.load()) {
    std::memset(out, 0, bufferBytes_);
    buffer->mAudioDataByteSize = bufferBytes_;
  } else {
    // Whole buffers while they fit; a larger one waits for the next call.
    while (queued_ && uint32_t(queued_->size) <= bufferBytes_ - buffer->mAudioDataByteSize) {
      StreamAudioBuffer* b = queued_;
      queued_ = b->nextQueued;
      b->nextQueued = nullptr;
      --queuedCount_;
      std::memcpy(out + buffer->mAudioDataByteSize, b->data.get(), size_t(b->size));
      buffer->mAudioDataByteSize += uint32_t(b->size);
      owner_->bufferDone(b);
    }
    if (buffer->mAudioDataByteSize == 0) {
      std::memset(out, 0, bufferBytes_ / 2);
      buffer->mAudioDataByteSize = bufferBytes_ / 2;
    }
  }
  // Speech is decoded here, at most two buffers ahead.
  if (queuedCount_ <= 4) {
    for (int ahead = 0; ahead < 2 && queuedCount_ <= 5; ++ahead) {
      StreamAudioBuffer* b = owner_->takeBuffer(int32_t(bufferBytes_));
      if (!b) break;
      if (owner_->fillFromJitterBuffer(b) <= 0) {
        owner_->returnUnused(b);
        break;
      }
      b->nextQueued = nullptr;
      StreamAudioBuffer** tail = &queued_;
      while (*tail) tail = &(*tail)->nextQueued;
      *tail = b;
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
  while (StreamAudioBuffer* b = queued) {
    queued = b->nextQueued;
    b->nextQueued = nullptr;
    owner_->bufferDone(b);
  }
}

void AudioQueueOutputDevice::close() {
  if (interruptionListenerAdded_) {
    audioSessionPlatform().removeInterruptionListener(&interruption, this);
    interruptionListenerAdded_ = false;
  }
  stop();
}

void AudioQueueOutputDevice::enqueue(StreamAudioBuffer* buffer) {
  MutexLocker lock(lock_.section());
  buffer->nextQueued = nullptr;
  StreamAudioBuffer** tail = &queued_;
  while (*tail) tail = &(*tail)->nextQueued;
  *tail = buffer;
  ++queuedCount_;
}

int32_t AudioQueueOutputDevice::queuedCount() {
  MutexLocker lock(lock_.section());
  return queuedCount_;
}

void AudioQueueOutputDevice::interruption(void* self, uint32_t state) {
  auto* device = static_cast<AudioQueueOutputDevice*>(self);
  at::AudioQueueRef queue;
  {
    MutexLocker lock(device->lock_.section());
    queue = device->queue_;
  }
  if (!queue) return;
  uint32_t running = 1;
  if (at::AudioQueueGetProperty(queue, at::kAudioQueueProperty_IsRunning, &running) != at::noErr) running = 1;
  if (state == 0 && running) {
    av::AVAudioSession::sharedInstance().setActive(true, 0);
    if (at::AudioQueueStart(queue, nullptr) != at::noErr) device->close();
  }
}

}  // namespace tq
