/*
 * Moves a device's newest picture through copying, encoding, measuring and drawing in one step,
 * service(), and keeps a player's list of cameras. Attaching only records a consumer, and the next
 * service() takes the device; detaching runs service() itself, which gives the device back once
 * both lists are empty. acquire() prepares frame_, and service() lends it the pixels only while it
 * holds the buffer's reader. CameraList finds a device by its index text and owns the cameras that
 * serviceAll() steps.
 */
#include "media/camera/player_camera.h"

#include <algorithm>
#include <charconv>

#include "media/codecs/sorenson_core.h"
#include "media/codecs/sorenson_decoder.h"

namespace tq::media {

// Integer arithmetic rounds down: 41 gives 59 * 100 / 60 = 98, and 70 gives 50. The max keeps a
// similarity above 100 from going negative.
int32_t activityLevelOf(int32_t similarity) {
  if (similarity < 40) return 100;
  return std::max(0, (100 - similarity) * 100 / 60);
}

PlayerCamera::PlayerCamera(CoreCamera* core, const void* domain, bool isDefault, std::function<uint64_t()> nowMs)
    : core_(core), domain_(domain), isDefault_(isDefault), nowMs_(std::move(nowMs)) {}

PlayerCamera::~PlayerCamera() {
  // The script objects may be gone already: they hear nothing more.
  events_ = nullptr;
  // With both lists empty, the service() below can only take its release path.
  displays_.clear();
  streams_.clear();
  service();  // releases the device
  dropLoopbackDecoder();
}

void PlayerCamera::attachDisplay(CameraDisplay* display, tq::CameraControl** slot) { displays_.add(display, slot); }

// With consumers left, the service() here is a full frame step, so a waiting picture may be drawn
// during the detach.
void PlayerCamera::detachDisplay(CameraDisplay* display) {
  displays_.remove(display);
  service();
}

void PlayerCamera::attachStream(PublishingStream* stream) {
  if (!stream || streams_.contains(stream)) return;
  streams_.add(stream, &stream->camera);
  stream->camera = this;
}

void PlayerCamera::detachStream(PublishingStream* stream) {
  streams_.remove(stream);
  service();
}

// The camera counts as one user of the device, however many displays and streams it has. Size and
// rate are sampled here and stay until a release; the settings are held by pointer, so the
// encoders see later changes to them.
void PlayerCamera::acquire() {
  if (active_) {
    core_->addUsers(0);
    return;
  }
  active_ = true;
  core_->addUsers(1);
  frameWidth_ = core_->width();
  frameHeight_ = core_->height();
  frame_ = CameraFrameDescriptor{&core_->settings(), frameWidth_, frameHeight_, float(core_->fps()), nullptr, 4};
}

// Does nothing when not active, so service() may call it on every idle step. lastSeenFrameTime_ is
// kept: a picture already taken is not taken again after the next acquire().
void PlayerCamera::release() {
  if (!active_) return;
  active_ = false;
  core_->addUsers(-1);
  frame_ = CameraFrameDescriptor{};
  activityLevel_ = -1;
  // Zero makes the time-out below count from the clock's start, so an active state normally ends
  // here at once instead of waiting for more still pictures.
  lastActivityTime_ = 0;
  updateActivity(false);
}

// Each decoder holds one acquire of the dequantisation tables, given back after the decoder is
// destroyed.
void PlayerCamera::dropLoopbackDecoder() {
  if (!loopbackDecoder_) return;
  sorensonDecoderDestroy(loopbackDecoder_);
  sorensonDequantTablesRelease();
  loopbackDecoder_ = nullptr;
}

// The first byte of the message is its header and the decoder gets the rest, hence the minimum
// length of 2. A decoder fits one size only and is replaced when the size changes.
bool PlayerCamera::decodeLoopback(const rtmp::MediaMessage& message, int32_t width, int32_t height) {
  if (message.length() < 2) return false;
  if (loopbackDecoder_ && (loopbackDecoder_->width != width || loopbackDecoder_->height != height)) dropLoopbackDecoder();
  if (!loopbackDecoder_) {
    sorensonDequantTablesAcquire();
    loopbackDecoder_ = sorensonDecoderCreate(width, height);
    if (!loopbackDecoder_) {
      sorensonDequantTablesRelease();
      return false;
    }
  }
  loopbackPixels_.resize(size_t(width) * size_t(height) * 4);
  RgbImageDesc target{RgbImageDesc::kArgb32, width, height, 1, width * 4, loopbackPixels_.data()};
  const int32_t status = sorensonDecoderDecode(loopbackDecoder_, message.data() + 1, message.length() - 1, &target);
  if (status != 0) {
    // Start again from the next key picture.
    dropLoopbackDecoder();
    return false;
  }
  return true;
}

bool PlayerCamera::canTakeVideo(const PublishingStream& stream) const {
  return stream.publishing() && stream.pathUp() && stream.streamId() != 0 && !stream.waitsForGroup() &&
         !(stream.sendsDirect() && stream.eligiblePeers() == 0);
}

// An early return leaves the similarity as it was, which tells service() that this stream measured
// nothing.
void PlayerCamera::publishTo(PublishingStream& stream, int32_t* similarity) {
  if (!stream.encoder) stream.encoder = std::make_unique<SorensonVideoEncoder>(stamp(), core_->clock());
  if (stream.waitsForGroup() || (stream.sendsDirect() && stream.eligiblePeers() == 0)) return;
  do {
    MessagePtr message = stream.encoder->encodeFrame(frame_, similarity);
    if (!message) return;
    const uint32_t id = stream.streamId();
    message->setStreamId(id);
    uint32_t t = stream.translateTimestamp(message->timestamp());
    // Time never goes back within a stream: after a picture at 600, one translated to 0 is sent at
    // 600 again.
    if (t < stream.lastVideoTimestamp) {
      t = stream.lastVideoTimestamp;
    } else {
      stream.lastVideoTimestamp = t;
    }
    message->setTimestamp(t);
    MessagePtr marker;
    if (stream.snapshotMode == 1) {
      if (stream.snapshotMilliseconds >= 1) {
        // The end of a snapshot: one byte, the loopback codec's id.
        marker.reset(rtmp::MessageBuffer::create(1));
        if (marker && marker->setLength(1)) {
          marker->setType(9);
          marker->data()[0] = kLoopbackCodec;
          // A picture at 100 with a length of 500 puts the marker at 600. lastVideoTimestamp stays
          // at the picture's time.
          marker->setTimestamp(stream.lastVideoTimestamp + uint32_t(stream.snapshotMilliseconds));
          marker->setStreamId(id);
        } else {
          marker.reset();
        }
      }
      // Only noted here, because service() is still walking streams_; it removes the stream after
      // the walk.
      stream.snapshotMode = 2;
    }
    stream.send(std::move(message));
    if (marker) stream.send(std::move(marker));
    stream.updateSendTime(true);
  } while (stream.encoder && stream.encoder->hasMoreOutput());
}

bool PlayerCamera::service() {
  const bool wanted = !displays_.empty() || !streams_.empty();
  // Held to the end, callbacks included. It has to be recursive: a listener that detaches a
  // display enters service() again on this thread.
  std::lock_guard<std::recursive_mutex> guard(core_->lock());
  if (core_->modeGeneration() != modeGenerationSeen_) {
    // A new mode: the next use starts with buffers of its size.
    release();
    modeGenerationSeen_ = core_->modeGeneration();
  }
  if (!wanted) {
    release();
    return false;
  }
  acquire();
  bool copied = false;
  // The time is remembered only when the copy succeeds, so a failed copy is tried again on the
  // next step.
  if (core_->lastFrameTime() > lastSeenFrameTime_) {
    const uint64_t seen = core_->lastFrameTime();
    if (core_->copyLatestIntoBackBuffer()) {
      lastSeenFrameTime_ = seen;
      copied = true;
    }
  }
  if (!copied) return false;
  const int m = core_->current();
  BufferLock reader(*core_, false, m);
  const uint8_t* pixels = core_->buffer(m);
  if (!reader.obtained() || !pixels) return false;
  const int32_t w = core_->width(), h = core_->height();
  frame_.pixels = pixels;
  frame_.bytesPerPixel = 4;

  const bool loopback = core_->loopback() && !displays_.empty();
  // Encoder and decoder are dropped together, since inter pictures decode only against the
  // pictures that came before them.
  if (loopbackActive_ != core_->loopback()) {
    // A fresh encoder for the new kind of picture shown.
    localEncoder_.reset();
    dropLoopbackDecoder();
    loopbackActive_ = core_->loopback();
  }
  bool needsEncoding = loopback;
  for (const auto* n = streams_.first(); n; n = n->next) {
    PublishingStream& s = *n->subscriber;
    if (canTakeVideo(s)) {
      needsEncoding = true;
    } else if (s.publishing() && s.pathUp() && s.sendsDirect() && s.eligiblePeers() == 0) {
      s.updateSendTime(true);
    }
  }
  const int32_t motionLevel = core_->settings().motionLevel;
  // A motion level of 100 turns measuring off.
  const bool wantsActivity = motionLevel != 100 && events_ && events_->wantsActivity();
  bool measured = false, skipDisplays = false;
  MessagePtr shown;
  if (needsEncoding || wantsActivity) {
    // Stays -1 until some encoder has measured the picture.
    int32_t similarity = -1;
    for (const auto* n = streams_.first(); n; n = n->next) {
      PublishingStream& s = *n->subscriber;
      if (!s.publishing()) continue;
      if (s.pathUp()) {
        if (s.streamId() != 0) publishTo(s, &similarity);
      } else if (s.streamId() != 0) {
        s.droppedFrames += 1;
      }
    }
    // A stream's encoder has usually measured the picture already, so the local one runs only for
    // loopback or when no stream gave a value. Without loopback its message is thrown away and
    // just the similarity is used.
    if (loopback || similarity == -1) {
      if (!localEncoder_) localEncoder_ = std::make_unique<SorensonVideoEncoder>(stamp(), core_->clock());
      int32_t localSimilarity = -1;
      MessagePtr encoded = localEncoder_->encodeFrame(frame_, &localSimilarity);
      if (similarity == -1) similarity = localSimilarity;
      if (loopback) {
        if (encoded && decodeLoopback(*encoded, w, h)) {
          shown = std::move(encoded);
        } else {
          skipDisplays = true;  // rate control held it back, or it did not decode
        }
      }
    }
    // A meter overrides the encoders' value, but the messages are already sent by now.
    if (meter_) similarity = meter_(pixels, w, h);
    activityLevel_ = activityLevelOf(similarity);
    measured = motionLevel != 100;
  } else {
    for (const auto* n = streams_.first(); n; n = n->next) {
      PublishingStream& s = *n->subscriber;
      if (s.publishing() && !s.pathUp() && s.streamId() != 0) s.droppedFrames += 1;
    }
  }
  // A stream that took its snapshot is let go.
  for (bool again = true; again;) {
    again = false;
    for (const auto* n = streams_.first(); n; n = n->next) {
      if (n->subscriber->snapshotMode != 2) continue;
      n->subscriber->snapshotMode = 0;
      streams_.remove(n->subscriber);
      again = true;
      break;
    }
  }
  bool drawn = false;
  if (!skipDisplays) {
    const uint8_t* picture = shown ? loopbackPixels_.data() : pixels;
    for (const auto* n = displays_.first(); n; n = n->next) {
      CameraDisplay* display = displays_.displayOf(n);
      if (!display) continue;
      display->drawFrame(picture, w, h);
      drawn = true;
    }
  }
  // Script hears of it only once the picture is let go: a listener that
  // detaches the last display releases the camera, which frees the
  // buffers, which waits for every reader.
  reader.release();
  // The pixels belong to the buffer just let go, so frame_ must not keep pointing at them.
  frame_.pixels = nullptr;
  if (measured) updateActivity(activityLevel_ >= motionLevel);
  if (skipDisplays) return true;
  if (drawn && events_) events_->videoFrame();
  return drawn;
}

// Activity starts at once but ends only after a quiet time. With a time-out of 2000, still
// pictures 1000 and 1900 ms after the last active one say nothing, and one at 2000 sends false.
// The max keeps a negative time-out from becoming a huge unsigned one.
void PlayerCamera::updateActivity(bool active) {
  const uint64_t now = nowMs_();
  if (active) {
    lastActivityTime_ = now;
    if (activityState_) return;
    activityState_ = true;
  } else {
    if (!activityState_ || now - lastActivityTime_ < uint64_t(std::max(core_->settings().motionTimeout, 0))) return;
    activityState_ = false;
  }
  if (events_) events_->activity(activityState_);
}

CameraList::CameraList(Devices devices, DefaultSetting setting, std::function<uint64_t()> nowMs)
    : devices_(std::move(devices)), setting_(std::move(setting)), nowMs_(std::move(nowMs)) {}

namespace {

// The canonical decimal text of a non-negative integer, or -1.
int64_t canonicalIndex(const std::string& text) {
  int64_t v = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Comparing with the printed number rejects spellings such as "01", which parses as 1.
  if (ec != std::errc() || end != text.data() + text.size() || v < 0 || std::to_string(v) != text) return -1;
  return v;
}

}  // namespace

// Tries indices from 0 up to the first gap. A stored name is matched without the driver check, and
// if no device has it the answer is "0" with the setting left alone.
std::string CameraList::defaultCameraName() {
  const std::vector<CameraDevice> devices = devices_();
  const std::optional<std::string> stored = setting_.read ? setting_.read() : std::nullopt;
  for (int i = 0; i < 9999; ++i) {
    const std::string index = std::to_string(i);
    auto it = std::find_if(devices.begin(), devices.end(), [&](const CameraDevice& d) { return d.core->name() == index; });
    if (it == devices.end()) return "0";
    if (stored) {
      if (it->displayName == *stored) return index;
      continue;
    }
    // Capture drivers of these families are never the default.
    std::string lower = it->displayName;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    // A plain substring test: "Station" is passed over too, as it holds "ati".
    if (lower.find("vfw") == std::string::npos && lower.find("ati") == std::string::npos) {
      if (setting_.store) setting_.store(it->displayName);
      return index;
    }
  }
  return "0";
}

PlayerCamera* CameraList::getCamera(const std::optional<std::string>& name, const void* domain) {
  std::string index;
  if (name) {
    index = *name;
  } else {
    // An existing default camera fixes the device for later default requests, whatever the setting
    // says by then.
    auto it = std::find_if(cameras_.begin(), cameras_.end(), [](const auto& c) { return c->isDefault(); });
    index = it != cameras_.end() ? (*it)->core()->name() : defaultCameraName();
  }
  CoreCamera* core = nullptr;
  for (const CameraDevice& d : devices_()) {
    if (d.core->name() == index) core = d.core;
  }
  if (!core) return nullptr;
  const bool isDefault = !name;
  // The default flag is part of the match, so asking for "0" and asking for the default give two
  // cameras on one device.
  for (const auto& c : cameras_) {
    if (c->core() == core && c->isDefault() == isDefault && c->domain() == domain) return c.get();
  }
  // Held by pointer, so cameras handed out earlier stay valid when the vector grows.
  cameras_.push_back(std::make_unique<PlayerCamera>(core, domain, isDefault, nowMs_));
  return cameras_.back().get();
}

std::vector<std::string> CameraList::names() {
  std::vector<std::string> out;
  for (const CameraDevice& d : devices_()) {
    const int64_t i = canonicalIndex(d.core->name());
    if (i < 0 || i > 9999) continue;
    // Gaps become empty names: devices "0" and "2" give three entries. The bound above limits the
    // list to 10000.
    if (out.size() <= size_t(i)) out.resize(size_t(i) + 1);
    out[size_t(i)] = d.displayName;
  }
  return out;
}

bool CameraList::serviceAll() {
  bool any = false;
  // By index: a listener of a camera's events may make another camera.
  for (size_t i = 0; i < cameras_.size(); ++i) any = cameras_[i]->service() || any;
  return any;
}

}  // namespace tq::media
