// The microphone's queue input device (audio_input_device.h).
#include "sound/input/audio_input_device.h"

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

// Captures microphone sound through an audio queue and hands it on in packets of a fixed size.
// open() activates the session, then creates and starts the queue. The queue's callback copies
// each buffer into chunks; pullSamples() takes the full ones out in order and gives the emptied
// ones back for reuse. lock_ guards the chunk lists and running_, which both sides use. close()
// takes the queue down and also cleans up after a start that fails part way.
at::AudioStreamBasicDescription microphoneStreamFormat(uint32_t format, int32_t rateHz) {
  at::AudioStreamBasicDescription d;
  d.mSampleRate = rateHz;
  d.mFormatID = at::kAudioFormatLinearPCM;
  d.mFormatFlags = at::kLinearPCMFormatFlagIsSignedInteger | at::kLinearPCMFormatFlagIsPacked;
  d.mChannelsPerFrame = soundIsStereo(format) ? 2 : 1;
  d.mBitsPerChannel = soundIs16Bit(format) ? 16 : 8;
  d.mBytesPerFrame = d.mBitsPerChannel * d.mChannelsPerFrame / 8;
  d.mFramesPerPacket = 1;
  d.mBytesPerPacket = d.mBytesPerFrame;
  return d;
}

AudioQueueInputDevice::AudioQueueInputDevice(AudioInputOwner* owner) : owner_(owner) {
  audioSessionPlatform().initialize();
}

AudioQueueInputDevice::~AudioQueueInputDevice() { close(); }

bool AudioQueueInputDevice::open(int32_t packetBytes) {
  if (!interruptionListenerAdded_) {
    audioSessionPlatform().addInterruptionListener(&interruption, this);
    interruptionListenerAdded_ = true;
  }
  audioSessionPlatform().addRouteChangeListener();
  // A negative size becomes 0, which start() refuses before it touches the session.
  packetBytes_ = uint32_t(std::max(packetBytes, 0));
  const int32_t status = start();
  lastStatus_ = status;
  if (status != 0) return false;
  // The session counts the running inputs; its category follows them.
  audioSessionPlatform().audioInputStarted();
  return true;
}

int32_t AudioQueueInputDevice::start() {
  if (running_) return 0;
  if (packetBytes_ == 0) return at::kAudioQueueErr_InvalidBuffer;
  av::AVAudioSession& session = av::AVAudioSession::sharedInstance();
  if (!session.setActive(true, 0)) {
    close();
    return 1;
  }
  sessionActivated_ = true;
  audioSessionPlatform().setPlayAndRecordCategory();
  const at::AudioStreamBasicDescription format = microphoneStreamFormat(owner_->inputFormat(), owner_->inputRateHz());
  // With no run loop given, the queue calls back on a thread of its own, with this as the first
  // argument.
  at::OSStatus status = at::AudioQueueNewInput(&format, &inputCallback, this, nullptr, nullptr, 0, &queue_);
  if (status != at::noErr) {
    queue_ = nullptr;
    close();
    return status;
  }
  created_ = true;
  at::AudioStreamBasicDescription actual;
  uint32_t size = sizeof actual;
  status = at::AudioQueueGetProperty(queue_, at::kAudioQueueProperty_StreamDescription, &actual, &size);
  // The buffers are queued before the start, as the queue records only into buffers it has been
  // given. The first failure skips the later steps and ends in close().
  for (int i = 0; status == at::noErr && i < kQueueBuffers; ++i) {
    status = at::AudioQueueAllocateBuffer(queue_, packetBytes_, &queueBuffers_[i]);
    if (status == at::noErr) status = at::AudioQueueEnqueueBuffer(queue_, queueBuffers_[i]);
  }
  if (status == at::noErr) {
    // Running before the start: the queue's thread re-enqueues only while
    // it is set, and it may call back as soon as the queue runs.
    MutexLocker lock(lock_);
    running_ = true;
  }
  if (status == at::noErr) status = at::AudioQueueStart(queue_, nullptr);
  if (status != at::noErr) {
    close();
    return status;
  }
  return 0;
}

// Queue buffers need not match packet borders. With packets of 4096, two buffers of 3000 bytes
// give one full chunk (3000 + 1096) and leave 1904 bytes in currentChunk_ for the next call.
void AudioQueueInputDevice::chunkInput(const uint8_t* bytes, uint32_t left) {
  MutexLocker lock(lock_);
  const int32_t packetBytes = int32_t(packetBytes_);
  while (left > 0 && packetBytes > 0) {
    if (!currentChunk_) {
      if (!freeChunks_.empty()) {
        currentChunk_ = std::move(freeChunks_.back());
        freeChunks_.pop_back();
      } else {
        currentChunk_ = std::make_unique<Chunk>();
        currentChunk_->data = std::make_unique<uint8_t[]>(size_t(packetBytes));
        currentChunk_->length = packetBytes;
      }
      currentChunk_->offset = 0;
    }
    Chunk& chunk = *currentChunk_;
    const uint32_t n = std::min<uint32_t>(left, uint32_t(chunk.length - chunk.offset));
    std::memcpy(chunk.data.get() + chunk.offset, bytes, n);
    bytes += n;
    left -= n;
    chunk.offset += int32_t(n);
    if (chunk.offset == chunk.length) {
      chunk.offset = 0;
      filled_.push_back(std::move(currentChunk_));
      // Held from the first full chunk until pullSamples() finds the list empty or close() stops
      // the queue.
      if (running_ && !pending_.held()) pending_ = standin::host::hostClock().busy();
    }
  }
}

void AudioQueueInputDevice::inputCallback(void* self, at::AudioQueueRef queue, at::AudioQueueBufferRef buffer,
                                          const at::AudioTimeStamp*, uint32_t packets, const void*) {
  auto* device = static_cast<AudioQueueInputDevice*>(self);
  if (packets > 0) device->chunkInput(static_cast<const uint8_t*>(buffer->mAudioData), buffer->mAudioDataByteSize);
  bool running;
  {
    MutexLocker lock(device->lock_);
    running = device->running_;
  }
  if (!running) return;
  // A buffer that cannot go back stops the capture.
  if (at::AudioQueueEnqueueBuffer(queue, buffer) != at::noErr) device->close();
}

// The result says whether to go on, and gotData whether destination was filled, so a stop request
// can still come with a chunk. destination needs room for a whole packet.
bool AudioQueueInputDevice::pullSamples(uint8_t* destination, bool* gotData, bool* voice) {
  *gotData = false;
  *voice = false;
  const bool stop = owner_->stopRequested();
  std::unique_ptr<Chunk> chunk;
  {
    MutexLocker lock(lock_);
    if (!filled_.empty()) {
      chunk = std::move(filled_.front());
      filled_.erase(filled_.begin());
    } else {
      pending_.release();
    }
  }
  if (!chunk) {
    // The wait is outside the lock, so the callback can deliver meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !stop;
  }
  // The chunk is this thread's until it goes back to the free list.
  std::memcpy(destination, chunk->data.get(), size_t(chunk->length));
  *gotData = true;
  {
    MutexLocker lock(lock_);
    // chunkInput() uses free chunks at the length they have, so one made for another packet size,
    // before a close and a new open, is freed here instead.
    if (chunk->length == int32_t(packetBytes_)) freeChunks_.push_back(std::move(chunk));
  }
  return !stop;
}

// Can be called at any stage and more than once: each thing is released only if its flag is set,
// and the flag is then cleared.
void AudioQueueInputDevice::close() {
  if (interruptionListenerAdded_) {
    audioSessionPlatform().removeInterruptionListener(&interruption, this);
    interruptionListenerAdded_ = false;
  }
  if (created_) {
    bool wasRunning;
    {
      MutexLocker lock(lock_);
      wasRunning = running_;
      // Cleared before the stop, so that callbacks made while the queue winds down do not enqueue
      // their buffers again. The lock is let go before the stop because those callbacks take it
      // too.
      running_ = false;
      pending_.release();
    }
    if (wasRunning) {
      at::AudioQueueFlush(queue_);
      at::AudioQueueStop(queue_, true);
      audioSessionPlatform().audioInputStopped();
    }
    created_ = false;
    // Disposing of the queue frees its buffers as well, so the pointers are only reset.
    at::AudioQueueDispose(queue_, true);
    queue_ = nullptr;
    std::fill(std::begin(queueBuffers_), std::end(queueBuffers_), nullptr);
  }
  if (sessionActivated_) {
    sessionActivated_ = false;
    av::AVAudioSession& session = av::AVAudioSession::sharedInstance();
    const av::AVAudioSessionRouteDescription route = session.currentRoute();
    // The session stays active while the route still has an input or an output.
    if (route.inputs.empty() && route.outputs.empty()) session.setActive(false, 0);
  }
  MutexLocker lock(lock_);
  filled_.clear();
  freeChunks_.clear();
  currentChunk_.reset();
}

// Acts only on state 0, and only for a queue that reports itself running. The session is activated
// again before the same queue is started, and the chunks gathered so far are kept unless that
// start fails.
void AudioQueueInputDevice::interruption(void* self, uint32_t state) {
  auto* device = static_cast<AudioQueueInputDevice*>(self);
  if (state != 0 || !device->queue_) return;
  uint32_t running = 0;
  if (at::AudioQueueGetProperty(device->queue_, at::kAudioQueueProperty_IsRunning, &running) != at::noErr) return;
  if (!running) return;
  av::AVAudioSession::sharedInstance().setActive(true, 0);
  if (at::AudioQueueStart(device->queue_, nullptr) != at::noErr) device->close();
}

int32_t AudioQueueInputDevice::filledChunks() {
  MutexLocker lock(lock_);
  return int32_t(filled_.size());
}

int32_t AudioQueueInputDevice::currentChunkBytes() {
  MutexLocker lock(lock_);
  // 0 means that no chunk has been begun.
  return currentChunk_ ? currentChunk_->offset : 0;
}

}  // namespace tq
