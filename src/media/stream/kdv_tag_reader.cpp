/*
 * Cuts appended bytes into tags, puts them on one continuous timeline and queues them for
 * playback. feed lends its bytes to queue_, which the tag reader shares by reference, and pumpTag
 * runs until bytes are missing: a header picks the reader, then each tag passes through queueTag,
 * as do those from feedTag. A half-read header waits in the queue, a half-read payload in the
 * reader's message. An unrecognised header stops reading until a reset.
 */
#include "media/stream/kdv_tag_reader.h"

#include <cstring>

#include "media/stream/play_buffer.h"

namespace tq::stream {

namespace {

uint32_t be24(const uint8_t* p) {
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

}  // namespace

KdvTagReader::~KdvTagReader() {
  MediaMessage::safeRelease(current_);
}

void KdvTagReader::readHeader(bool* ok, bool* recognised) {
  uint8_t h[kKdvFileHeaderSize];
  *recognised = false;
  *ok = queue_.peek(h, sizeof h);
  if (!*ok) return;
  if (h[0] != 'K' || h[1] != 'D' || h[2] != 'V') return;
  const uint32_t dataOffset = uint32_t(h[5]) << 24 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 8 | h[8];
  // The header is at least its own 9 bytes: a smaller data offset would
  // make the skip below wrap and swallow everything after it.
  if (dataOffset < kKdvFileHeaderSize) return;
  *recognised = true;
  seekPointMode_ = (h[4] & 1) != 0;
  // Nine bytes go here, which leaves dataOffset - 9 of header plus 4: an offset of 9 leaves 4 to
  // skip, 13 leaves 8.
  queue_.read(nullptr, sizeof h);
  // The rest of the header and the first previous-tag-size field.
  pendingSkip_ = dataOffset - 5;
}

MediaMessage* KdvTagReader::readTag() {
  if (pendingSkip_) {
    if (!queue_.read(nullptr, pendingSkip_)) {
      // Skip what is there now, so kept bytes stay bounded by one tag.
      const uint32_t have = uint32_t(queue_.available());
      queue_.read(nullptr, have);
      pendingSkip_ -= have;
      return nullptr;
    }
    pendingSkip_ = 0;
  }
  if (!current_) {
    // Taken after the skip and before the header is read, so it is the tag's first byte: 13 for
    // the first tag after a 9-byte header.
    const uint64_t position = queue_.consumedTotal;
    uint8_t h[kKdvTagHeaderSize];
    if (!queue_.read(h, sizeof h)) return nullptr;
    tagPosition_ = position;
    const uint32_t size = be24(h + 1);
    current_ = rtmp::MessageBuffer::create(size);
    std::memcpy(current_->header, h, sizeof h);
    filled_ = 0;
  }
  const uint32_t size = current_->length();
  const uint64_t have = queue_.available();
  // Compared in 64 bits before narrowing. With size 100, filled_ 60 and 25 bytes there, the tag
  // waits at 85; an empty payload completes at once.
  const uint32_t take = have < uint64_t(size - filled_) ? uint32_t(have) : size - filled_;
  queue_.read(current_->data() + filled_, take);
  filled_ += take;
  if (filled_ < size) return nullptr;

  MediaMessage* m = current_;
  // The caller owns the message now; left set, release() or the destructor would release it again.
  current_ = nullptr;
  const bool video = m->type() == kTagVideo;
  // Without the header's video bit, each tag before the first video tag is a seek point; from that
  // video tag on, only key frames are.
  if (!seekPointMode_) {
    if (video)
      seekPointMode_ = true;
    else
      notifySeekPoint(m->timestamp(), tagPosition_);
  }
  if (seekPointMode_ && video && videoFrameType(m) == kFrameKey) notifySeekPoint(m->timestamp(), tagPosition_);
  pendingSkip_ = 4;
  return m;
}

void KdvTagReader::notifySeekPoint(uint32_t timestamp, uint64_t position) {
  host_.seekPoint(double(timestamp) / 1000.0, double(position));
}

void KdvTagReader::release() {
  pendingSkip_ = 0;
  MediaMessage::safeRelease(current_);
  current_ = nullptr;
  filled_ = 0;
}

AppendedBytesReader::AppendedBytesReader(AppendedBytesHost& host) : host_(host) {
  readers_.push_back(std::make_unique<KdvTagReader>(queue_, host));
}

AppendedBytesReader::~AppendedBytesReader() = default;

void AppendedBytesReader::feed(const uint8_t* data, uint32_t length) {
  if (stopped_ || busy_) return;
  // Host callbacks run inside the pump: a feed or feedTag made from one is turned away instead of
  // re-entering it.
  busy_ = true;
  if (length) queue_.borrow(data, length);
  while (pumpTag()) {
  }
  // Unread bytes still lie in the caller's memory until this copies them, so it must come before
  // returning.
  queue_.compact();
  busy_ = false;
}

bool AppendedBytesReader::pumpTag() {
  if (expectHeader_) {
    bool allOk = true;
    for (auto& r : readers_) {
      bool ok = false, recognised = false;
      r->readHeader(&ok, &recognised);
      if (ok && recognised) {
        chosen_ = r.get();
        expectHeader_ = false;
        break;
      }
      allOk = allOk && ok;
    }
    if (expectHeader_) {
      // Stops only when every reader had enough bytes to decide; three unknown bytes just wait for
      // more.
      if (allOk) stopped_ = true;
      return false;
    }
  }
  if (!chosen_) return false;
  MediaMessage* m = chosen_->readTag();
  if (!m) return false;
  queueTag(m);
  return true;
}

void AppendedBytesReader::feedTag(MediaMessage* m) {
  if (stopped_ || expectHeader_ || busy_) {
    m->release();
    return;
  }
  queueTag(m);
}

void AppendedBytesReader::queueTag(MediaMessage* m) {
  if (rebasePending_) {
    // A first tag at 50000 with base 12000 gives 38000, so 50033 becomes 12033. A tag earlier than
    // the base gives a negative offset, which moves times up.
    timestampOffset_ = int32_t(m->timestamp() - timestampBase_);
    rebasePending_ = false;
  }
  const int64_t t = int64_t(m->timestamp()) - int64_t(timestampOffset_);
  lastTime_ = t < 0 ? 0 : uint32_t(t);
  if (timestampOffset_ != 0) m->setTimestamp(lastTime_);
  if (m->type() == kTagVideo) {
    lastVideoCodec_ = m->data()[0] & 0x0F;
    lastVideoStreamId_ = m->streamId();
  }
  host_.tagRead(m->type(), m->length());
  host_.playBuffer().insert(m, false);
  host_.signalFeeder();
}

void AppendedBytesReader::queueEmptyAudio(bool marked) {
  MediaMessage* m = rtmp::MessageBuffer::create(0);
  m->setType(kTagAudio);
  m->setTimestamp(lastTime_);
  m->setStreamId(host_.streamId());
  if (marked) m->pipelineFlags |= 1;
  host_.playBuffer().insert(m, false);
  host_.signalFeeder();
}

void AppendedBytesReader::reset() {
  // A fresh reader has consumed nothing and has no timeline to continue, so its first tags keep
  // their own times.
  if (queue_.consumedTotal != 0) {
    rebasePending_ = true;
    timestampBase_ = lastTime_;
  }
  if (chosen_) chosen_->release();
  // Bytes kept from before the reset belong to the old position: read as
  // the start of the next tag they would corrupt it.
  queue_.clear();
  queue_.consumedTotal = 0;
  stopped_ = false;
  queueEmptyAudio(true);
}

void AppendedBytesReader::resetForAction(bool begin) {
  reset();
  if (begin) expectHeader_ = true;
}

void AppendedBytesReader::endSequence() {
  if (stopped_) return;
  if (lastVideoCodec_ == kCodecAvc) {
    MediaMessage* m = rtmp::MessageBuffer::create(6);
    const uint8_t bytes[6] = {0x17, 0x02, 0, 0, 0, 0};
    std::memcpy(m->data(), bytes, sizeof bytes);
    m->setType(kTagVideo);
    m->setLengthField(6);
    m->setTimestamp(lastTime_);
    m->setStreamId(lastVideoStreamId_);
    host_.playBuffer().insert(m, false);
    host_.signalFeeder();
  }
  queueEmptyAudio(false);
  // expectHeader_ is left alone, so bytes appended after the end continue with tags, not a file
  // header.
  if (chosen_) chosen_->release();
  host_.playBuffer().markInputEnded();
}

}  // namespace tq::stream
