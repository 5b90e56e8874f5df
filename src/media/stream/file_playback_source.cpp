#include "media/stream/file_playback_source.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "media/file/byte_source.h"
#include "media/stream/mp4_tag_source.h"
#include "platform/files/platform_file_system.h"

namespace tq::stream {

namespace {

uint32_t fileBe24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t fileTagTime(const uint8_t* h) { return fileBe24(h + 4) | uint32_t(h[7]) << 24; }

// The configuration kind of a tag from its type and first two bytes: 6 an
// AVC sequence header, 9 an AAC one, 0 anything else.
uint16_t configKindOf(uint8_t type, const uint8_t* p, uint32_t length) {
  if (length < 2) return 0;
  type &= 0x1F;
  if ((type == kTagAudio || type == 40) && (p[0] >> 4) == 0xA && p[1] == 0) return 9;
  if ((type == kTagVideo || type == 41) && (p[0] & 0x0F) == 7 && p[1] == 0) return 6;
  return 0;
}

}  // namespace

FilePlaybackSource::FilePlaybackSource(uint32_t movieVersion, bool script3)
    : movieVersion_(movieVersion),
      script3_(script3),
      mainFileSystem_(std::make_unique<PlatformFileSystem>()),
      threadFileSystem_(std::make_unique<PlatformFileSystem>()) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "File stream");
    run();
  });
}

FilePlaybackSource::~FilePlaybackSource() {
  {
    Lock l(m_);
    stop_ = true;
    if (mp4_) mp4_->abort();
    wakeLocked();
  }
  thread_.join();
  clearRingLocked();
  if (descriptor_ >= 0) ::close(descriptor_);
}

void FilePlaybackSource::wakeLocked() {
  wakeSignal_ = true;
  wakeCv_.notify_one();
}

void FilePlaybackSource::clearRingLocked() {
  for (; read_ != write_; read_ = (read_ + 1) % kRingSlots) {
    MediaMessage::safeRelease(ring_[read_]);
    ring_[read_] = nullptr;
  }
  read_ = write_ = 0;
  ringBytes_ = 0;
}

uint32_t FilePlaybackSource::freeSlotsLocked() const {
  return kRingSlots - 1 - (write_ + kRingSlots - read_) % kRingSlots;
}

bool FilePlaybackSource::roomLocked() const {
  // Room for a message and the two configurations a seek may put first.
  return freeSlotsLocked() > 2 && (ringBytes_ < kRingBytes || read_ == write_);
}

void FilePlaybackSource::queueLocked(MediaMessage* m) {
  if (freeSlotsLocked() == 0) {
    m->release();
    return;
  }
  ring_[write_] = m;
  write_ = (write_ + 1) % kRingSlots;
  ringBytes_ += m->length();
  idle_ = false;
  settledCv_.notify_all();
}

void FilePlaybackSource::beginSourceUse(Lock& l) {
  sourceBusy_ = true;
  l.unlock();
}

void FilePlaybackSource::endSourceUse(Lock& l) {
  l.lock();
  sourceBusy_ = false;
  sourceFreeCv_.notify_all();
}

void FilePlaybackSource::resetForOpen(Lock& l, Mode mode) {
  if (mp4_) mp4_->abort();
  sourceFreeCv_.wait(l, [this] { return !sourceBusy_; });
  clearRingLocked();
  pending_.clear();
  pendingBytes_ = 0;
  queueChunks_ = false;
  mp4_.reset();
  byteSource_.reset();
  // Nothing is read until the thread has opened the new file.
  format_ = Format::kUnknown;
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  openingBytes_.clear();
  mode_ = mode;
  expectedSize_ = -1;
  availableSize_ = 0;
  sizeFinal_ = false;
  invalidSeekTime_ = 0;
  endBeforeSeek_ = false;
  // Only the core's own bit outlives an open.
  flags_ = (flags_ & kKept) | kOpenRequested;
}

void FilePlaybackSource::close() {
  Lock l(m_);
  resetForOpen(l, Mode::kNone);
  flags_ &= ~kOpenRequested;
  wakeLocked();
}

void FilePlaybackSource::setPlatformHandOff(bool available) {
  Lock l(m_);
  handOffAvailable_ = available;
}

void FilePlaybackSource::openPath(const PathString& path, int openedDescriptor) {
  Lock l(m_);
  resetForOpen(l, Mode::kPath);
  path_ = path;
  descriptor_ = openedDescriptor;
  wakeLocked();
}

void FilePlaybackSource::openUrl() {
  Lock l(m_);
  resetForOpen(l, Mode::kUrl);
  wakeLocked();
}

void FilePlaybackSource::openBytes(const uint8_t* data, size_t length) {
  Lock l(m_);
  resetForOpen(l, Mode::kBytes);
  openingBytes_.assign(data, data + length);
  expectedSize_ = availableSize_ = int64_t(length);
  sizeFinal_ = true;
  wakeLocked();
}

void FilePlaybackSource::appendData(const uint8_t* bytes, size_t length, int64_t total) {
  Lock l(m_);
  if (mode_ != Mode::kUrl || sizeFinal_) return;
  if (total > 0) expectedSize_ = total;
  if (!bytes || length == 0) {
    if (!byteSource_) {
      // The stream ended before any data.
      flags_ |= kStreamNotFound;
      sizeFinal_ = true;
    } else {
      pending_.push_back(Chunk{{}, true});
    }
    wakeLocked();
    return;
  }
  if (!byteSource_) {
    auto temp = std::make_unique<TempFileByteSource>(mainFileSystem_.get());
    if (temp->open()) {
      byteSource_ = std::move(temp);
      queueChunks_ = true;
    } else {
      byteSource_ = std::make_unique<PagedMemoryByteSource>();
      queueChunks_ = false;
    }
  }
  if (queueChunks_ && length < kChunkQueueBytes && pendingBytes_ + length < kChunkQueueBytes) {
    pending_.push_back(Chunk{std::vector<uint8_t>(bytes, bytes + length), false});
    pendingBytes_ += length;
    wakeLocked();
    return;
  }
  // Too much queued already (or memory): written here, after what waits.
  sourceFreeCv_.wait(l, [this] { return !sourceBusy_; });
  while (!pending_.empty()) {
    Chunk c = std::move(pending_.front());
    pending_.pop_front();
    pendingBytes_ -= c.bytes.size();
    writeChunk(l, c);
  }
  Chunk c{std::vector<uint8_t>(bytes, bytes + length), false};
  writeChunk(l, c);
  wakeLocked();
}

// Under `m_` with the thread not reading (the byte source's own lock keeps
// the reader's position either way).
void FilePlaybackSource::writeChunk(Lock&, Chunk& c) {
  MediaByteSource* s = byteSource_.get();
  if (!s) return;
  s->lock(false);
  int64_t size = 0;
  bool ok = true;
  if (!c.end) {
    int64_t at = 0;
    ok = s->tell(&at) && s->seek(0, MediaByteSource::kFromEnd, nullptr) && s->write(c.bytes.data(), c.bytes.size()) &&
         s->size(&size);
    s->seek(at, MediaByteSource::kFromStart, nullptr);
    if (ok) availableSize_ = size;
  } else {
    ok = s->size(&size);
    sizeFinal_ = true;
    if (ok) {
      const bool changed = size != expectedSize_;
      expectedSize_ = size;
      const int64_t reading = s->savedPosition();
      if (changed && (reading < 0 || reading >= size)) flags_ |= kEndOfData;
    }
  }
  s->unlock(false);
  if (!ok) {
    // Nowhere to keep the bytes: the stream ends with what it holds.
    sizeFinal_ = true;
    expectedSize_ = availableSize_;
    flags_ |= kEndOfData;
  }
}

bool FilePlaybackSource::writePendingChunks(Lock& l) {
  uint32_t budget = std::max<uint32_t>(1, freeSlotsLocked());
  while (!pending_.empty() && budget-- && !stop_) {
    Chunk c = std::move(pending_.front());
    pending_.pop_front();
    pendingBytes_ -= c.bytes.size();
    writeChunk(l, c);
  }
  return !pending_.empty();
}

void FilePlaybackSource::run() {
  Lock l(m_);
  for (;;) {
    idle_ = true;
    const bool chunksRemain = writePendingChunks(l);
    if (stop_) break;
    if (flags_ & kEndOfData) {
      if (endOfSequencePending_ && movieVersion_ > 10 && format_ == Format::kKdv) {
        // The stream's last picture is AVC: its decoder hears the end.
        MediaMessage* m = rtmp::MessageBuffer::create(5);
        m->setType(kTagVideo);
        m->setTimestamp(lastAvcTime_);
        const uint8_t eos[5] = {0x17, 0x02, 0, 0, 0};
        std::memcpy(m->data(), eos, 5);
        queueLocked(m);
      }
      endOfSequencePending_ = false;
    }
    if ((flags_ & kOpenRequested) && openStep(l)) continue;
    if (byteSource_ && byteSource_->isOpen() && !(flags_ & kOpenRequested)) {
      readError_ = false;
      if (format_ == Format::kUnknown && !detectionRefused_) detect(l);
    }
    lastTime_ = -1;
    lastKey_ = lastConfigKind_ = 0;
    seekNotifyPending_ = endReached_ = seekFailed_ = false;
    lastTagOffset_ = byteSource_ ? byteSource_->savedPosition() : -1;
    const bool readable = byteSource_ && format_ != Format::kUnknown;
    if (readable && (flags_ & kSeekRequested)) seekStep(l);
    waitingForRoom_ = false;
    if (readable && !(flags_ & kSeekRequested) && !(flags_ & kOpenRequested)) {
      if (roomLocked()) {
        if (format_ == Format::kKdv)
          readKdvTag(l);
        else
          readMp4Sample(l);
      } else {
        waitingForRoom_ = !(flags_ & kEndOfData);
      }
    }
    if (endReached_) flags_ |= kEndOfData;
    if (seekFailed_) flags_ = (flags_ | kInvalidTime) & ~kSeekRequested;
    if (seekNotifyPending_) flags_ |= kSeekNotify;
    if (lastTime_ != -1) {
      if (format_ == Format::kKdv && indexPosition_ >= tagIndex_.size())
        tagIndex_.push_back({uint32_t(lastTime_), lastTagOffset_, lastKey_, lastConfigKind_});
      ++indexPosition_;
    }
    if (!chunksRemain && idle_) {
      if (stop_) break;
      asleep_ = true;
      settledCv_.notify_all();
      wakeCv_.wait(l, [this] { return wakeSignal_ || stop_; });
      wakeSignal_ = false;
      asleep_ = false;
    }
  }
  // What this thread built goes with it; the byte source stays the
  // owner's (an open replaces it).
  tagIndex_.clear();
  configList_.clear();
  asleep_ = true;
  settledCv_.notify_all();
  l.unlock();
}

bool FilePlaybackSource::openStep(Lock& l) {
  flags_ &= ~kOpenRequested;
  endOfSequencePending_ = videoSeen_ = firstAfterSeek_ = seekScanning_ = false;
  // Every open may detect again: an unknown file before leaves no mark.
  detectionRefused_ = readError_ = false;
  format_ = Format::kUnknown;
  tagIndex_.clear();
  configList_.clear();
  configScanned_ = 0;
  indexPosition_ = 0;
  lastVideoCodec_ = -1;
  switch (mode_) {
    case Mode::kPath: {
      auto s = std::make_unique<PathFileByteSource>(threadFileSystem_.get(), path_, descriptor_);
      descriptor_ = -1;
      MediaByteSource* raw = s.get();
      byteSource_ = std::move(s);
      beginSourceUse(l);
      raw->lock(false);
      const bool opened = raw->open();
      int64_t size = 0;
      const bool sized = opened && raw->size(&size);
      raw->unlock(false);
      endSourceUse(l);
      if (!opened || !sized) {
        byteSource_.reset();
        flags_ |= kStreamNotFound;
        return false;
      }
      expectedSize_ = availableSize_ = size;
      sizeFinal_ = true;
      return true;
    }
    case Mode::kBytes: {
      auto s = std::make_unique<PagedMemoryByteSource>();
      const bool written = openingBytes_.empty() || s->write(openingBytes_.data(), openingBytes_.size());
      openingBytes_.clear();
      openingBytes_.shrink_to_fit();
      s->seek(0, MediaByteSource::kFromStart, nullptr);
      byteSource_ = std::move(s);
      if (!written) {
        byteSource_.reset();
        flags_ |= kStreamNotFound;
        return false;
      }
      // (An empty object is an empty stream, as an empty file is.)
      return true;
    }
    case Mode::kUrl:
    case Mode::kNone:
      // The data arrives through appendData.
      return false;
  }
  return false;
}

void FilePlaybackSource::detect(Lock& l) {
  MediaByteSource* s = byteSource_.get();
  if (availableSize_ < int64_t(kKdvFileHeaderSize) && sizeFinal_) {
    // Too little for any header, and no more will come. A file is an empty
    // stream (it starts and stops), not a foreign one; a URL that brought
    // so little brought no stream.
    if (mode_ == Mode::kUrl) {
      detectionRefused_ = true;
      flags_ |= kStreamNotFound;
    } else {
      format_ = Format::kKdv;
      flags_ |= kPlayStart;
      indexPosition_ = 0;
    }
    return;
  }
  if (availableSize_ < 8) return;
  // (The byte source's lock is never held while `m_` is taken.)
  const bool whole = sizeFinal_;
  const int64_t expected = whole ? availableSize_ : expectedSize_;
  uint8_t first[9] = {};
  size_t got = 0;
  beginSourceUse(l);
  s->lock(true);
  const bool eight = s->seek(0, MediaByteSource::kFromStart, nullptr) && s->read(first, 8, &got) && got == 8;
  bool kdv = false;
  if (eight && first[0] == 'K' && first[1] == 'D' && first[2] == 'V') {
    kdv = true;
    uint8_t back[4];
    // The data offset's last byte may not have come yet: then nothing is
    // judged from it.
    const bool nine = s->read(first + 8, 1, &got) && got == 1;
    const uint32_t offset = uint32_t(first[5]) << 24 | uint32_t(first[6]) << 16 | uint32_t(first[7]) << 8 | first[8];
    bool ok = nine && offset >= kKdvFileHeaderSize && s->seek(offset, MediaByteSource::kFromStart, nullptr);
    // (A whole file may end right after its header: it plays nothing.)
    if (ok) {
      const bool backRead = s->read(back, 4, &got) && got == 4;
      if (!backRead && whole) s->seek(0, MediaByteSource::kFromEnd, nullptr);
      ok = backRead || whole;
    }
    s->unlock(ok);
    endSourceUse(l);
    if (ok) {
      format_ = Format::kKdv;
      flags_ |= kPlayStart;
    } else if ((nine && offset < kKdvFileHeaderSize) || whole) {
      // A header whose data starts inside itself, or one cut for good.
      detectionRefused_ = true;
      flags_ |= kStreamNotFound;
    }
    indexPosition_ = 0;
    return;
  }
  s->unlock(false);
  endSourceUse(l);
  if (!eight) {
    readError_ = true;
    return;
  }
  const bool playlist = looksLikePlaylist(first);
  if (handOffAvailable_ && (playlist || (!kdv && looksLikeMp4(first)))) {
    // The display's own player plays it: nothing is read here.
    detectionRefused_ = true;
    flags_ |= kHandOff;
    return;
  }
  if (playlist) {
    // Only the platform's video player plays a playlist: without a
    // display it draws into, nothing more happens, not even an event.
    detectionRefused_ = true;
    return;
  }
  if (kdv || !looksLikeMp4(first)) {
    detectionRefused_ = true;
    flags_ |= kStreamNotFound;
    return;
  }
  if (!mp4_) mp4_ = std::make_unique<Mp4TagSource>(s, script3_);
  Mp4TagSource* mp4 = mp4_.get();
  beginSourceUse(l);
  s->lock(true);
  const Mp4TagSource::Open opened = mp4->open(expected);
  s->unlock(true);
  endSourceUse(l);
  uint32_t raise = 0;
  bool refuse = true;
  switch (opened) {
    case Mp4TagSource::Open::kReady:
      format_ = Format::kMp4;
      raise = kPlayStart;
      refuse = false;
      flags_ &= ~kSeekRequested;
      break;
    case Mp4TagSource::Open::kNoTracks:
      raise = kNoSupportedTrack;
      break;
    case Mp4TagSource::Open::kInvalid:
      raise = kStructureInvalid;
      break;
    case Mp4TagSource::Open::kNotYet:
      // The whole file is there and its movie box never completes: damaged;
      // else the next pass tries again with more data.
      refuse = whole;
      raise = whole ? uint32_t(kStructureInvalid) : 0u;
      break;
  }
  detectionRefused_ = refuse;
  flags_ |= raise;
  if (refuse) mp4_.reset();
  indexPosition_ = 0;
}

MediaMessage* FilePlaybackSource::readTagAt(int64_t offset) {
  MediaByteSource* s = byteSource_.get();
  uint8_t h[kKdvTagHeaderSize];
  size_t got = 0;
  if (!s->seek(offset, MediaByteSource::kFromStart, nullptr) || !s->read(h, sizeof h, &got) || got != sizeof h)
    return nullptr;
  const uint32_t length = fileBe24(h + 1);
  int64_t size = 0;
  if (!s->size(&size) || offset + int64_t(sizeof h) + length > size) return nullptr;
  MediaMessage* m = rtmp::MessageBuffer::create(length);
  std::memcpy(m->header, h, sizeof h);
  if (length && (!s->read(m->data(), length, &got) || got != length)) {
    m->release();
    return nullptr;
  }
  return m;
}

void FilePlaybackSource::readKdvTag(Lock& l) {
  MediaByteSource* s = byteSource_.get();
  const bool whole = sizeFinal_;
  const int64_t expected = expectedSize_;
  // At or past a known end (or nowhere).
  auto atEnd = [&](int64_t p) { return p < 0 || (whole && expected >= 0 && p >= expected); };
  const bool resendAllowed = firstAfterSeek_;
  beginSourceUse(l);
  s->lock(true);
  int64_t at = -1;
  s->tell(&at);
  int64_t size = 0;
  s->size(&size);
  uint8_t h[kKdvTagHeaderSize];
  size_t got = 0;
  MediaMessage* m = nullptr;
  bool readError = false;
  if (!s->read(h, sizeof h, &got) || got != sizeof h) {
    readError = true;
  } else if (at + int64_t(sizeof h) + fileBe24(h + 1) + 4 > size) {
    // A size said to run past what the file holds is a lie or a cut:
    // nothing is allocated for it. A tag whose back pointer has not come
    // yet is read again whole later; a whole file cut inside its last
    // back pointer still plays the tag.
    if (!whole || at + int64_t(sizeof h) + fileBe24(h + 1) > size) readError = true;
  }
  const uint32_t length = readError ? 0 : fileBe24(h + 1);
  if (!readError) {
    m = rtmp::MessageBuffer::create(length);
    std::memcpy(m->header, h, sizeof h);
    if (length && (!s->read(m->data(), length, &got) || got != length)) readError = true;
  }
  if (readError) {
    MediaMessage::safeRelease(m);
    s->unlock(false);
    endSourceUse(l);
    readError_ = true;
    // A partial tag waits for its bytes; a whole file (a cut one too)
    // ends here.
    if (atEnd(at) || whole) {
      endReached_ = true;
      if (lastVideoCodec_ == kCodecAvc && !(flags_ & kEndOfData)) endOfSequencePending_ = true;
    }
    return;
  }
  uint8_t back[4];
  s->read(back, 4, &got);
  int64_t after = -1;
  s->tell(&after);
  s->unlock(true);
  const uint8_t type = h[0] & 0x1F;
  const uint8_t* p = m->data();
  const bool video = type == kTagVideo || type == 41;
  const uint32_t time = fileTagTime(h);
  const bool key = video && length >= 1 && (p[0] >> 4) == 1;
  // The first key frame after a seek that is an AVC picture comes after
  // the configurations it needs (read while the source is still ours).
  std::vector<MediaMessage*> out;
  if (resendAllowed && key && length >= 2 && (p[0] & 0x0F) == kCodecAvc && p[1] == 1) {
    l.lock();
    std::vector<TagRecord> configs = configurationsBefore(time);
    l.unlock();
    s->lock(false);
    for (const TagRecord& r : configs)
      if (MediaMessage* c = readTagAt(r.offset)) {
        c->setTimestamp(time);
        out.push_back(c);
      }
    s->unlock(false);
  }
  endSourceUse(l);
  lastConfigKind_ = configKindOf(type, p, length);
  if (video && length >= 1) lastVideoCodec_ = p[0] & 0x0F;
  if (atEnd(after)) {
    endReached_ = true;
    if (lastVideoCodec_ == kCodecAvc) endOfSequencePending_ = true;
  }
  lastTime_ = time;
  if (video) {
    videoSeen_ = true;
    if (key) lastKey_ = 1;
    if (length >= 2 && (p[0] & 0x0F) == kCodecAvc) {
      if (p[1] == 2)
        endOfSequencePending_ = false;
      else
        lastAvcTime_ = time + 1;
    }
    if (firstAfterSeek_ && key) firstAfterSeek_ = false;
  }
  for (MediaMessage* c : out) queueLocked(c);
  queueLocked(m);
}

std::vector<FilePlaybackSource::TagRecord> FilePlaybackSource::configurationsBefore(uint32_t keyTime) {
  // The configuration records so far, newest first.
  for (; configScanned_ < tagIndex_.size(); ++configScanned_)
    if (tagIndex_[configScanned_].configKind) configList_.insert(configList_.begin(), configScanned_);
  std::vector<TagRecord> found;
  for (uint16_t kind : {uint16_t(6), uint16_t(9)}) {
    for (uint32_t i : configList_) {
      const TagRecord& r = tagIndex_[i];
      if (r.configKind != kind || r.time > keyTime) continue;
      found.push_back(r);
      break;
    }
  }
  return found;
}

void FilePlaybackSource::readMp4Sample(Lock& l) {
  MediaByteSource* s = byteSource_.get();
  Mp4TagSource* mp4 = mp4_.get();
  const int64_t available = availableSize_;
  const bool arriving = !sizeFinal_;
  beginSourceUse(l);
  s->lock(true);
  std::vector<uint8_t> tag;
  const Mp4TagSource::Next next = mp4->next(&tag, available, arriving);
  s->unlock(next == Mp4TagSource::Next::kTag);
  l.lock();
  sourceBusy_ = false;
  sourceFreeCv_.notify_all();
  if (next == Mp4TagSource::Next::kEnd) {
    endReached_ = true;
    return;
  }
  if (next == Mp4TagSource::Next::kWait || tag.size() < kKdvTagHeaderSize) return;
  const uint32_t length = fileBe24(tag.data() + 1);
  if (tag.size() < kKdvTagHeaderSize + length) return;
  MediaMessage* m = rtmp::MessageBuffer::create(length);
  std::memcpy(m->header, tag.data(), kKdvTagHeaderSize);
  if (length) std::memcpy(m->data(), tag.data() + kKdvTagHeaderSize, length);
  lastTime_ = m->timestamp();
  if ((m->type() & 0x1F) == kTagVideo) videoSeen_ = true;
  queueLocked(m);
}

void FilePlaybackSource::seekStep(Lock& l) {
  endOfSequencePending_ = false;
  if (!seekScanning_) {
    // Where reading stands: a refused seek reads on from here.
    beforeSeekPosition_ = byteSource_ ? byteSource_->savedPosition() : -1;
    beforeSeekIndex_ = indexPosition_;
  }
  if (format_ == Format::kKdv)
    kdvSeek(l);
  else
    mp4Seek(l);
}

void FilePlaybackSource::kdvSeek(Lock& l) {
  const uint32_t t = seekTarget_;
  const bool newer = movieVersion_ >= 8;
  if (tagIndex_.empty() || tagIndex_.back().time < t) {
    kdvScanForward(l);
    return;
  }
  // The last record at or before the time (the first when all are later).
  size_t i = size_t(std::upper_bound(tagIndex_.begin(), tagIndex_.end(), t,
                                     [](uint32_t v, const TagRecord& r) { return v < r.time; }) -
                    tagIndex_.begin());
  i = i ? i - 1 : 0;
  if (newer)
    while (i > 0 && tagIndex_[i - 1].time == tagIndex_[i].time) --i;
  if (videoSeen_) {
    while (i < tagIndex_.size() && !tagIndex_[i].key) ++i;
    if (i == tagIndex_.size()) {
      kdvScanForward(l);
      return;
    }
    if (newer)
      while (i > 0 && tagIndex_[i - 1].time == tagIndex_[i].time) --i;
  }
  MediaByteSource* s = byteSource_.get();
  const int64_t offset = tagIndex_[i].offset;
  beginSourceUse(l);
  s->lock(false);
  s->seek(offset, MediaByteSource::kFromStart, nullptr);
  s->unlock(true);
  endSourceUse(l);
  // What was read ahead came from before the new position.
  clearRingLocked();
  __atomic_store_n(&indexPosition_, uint32_t(i), __ATOMIC_SEQ_CST);
  landing_ = tagIndex_[i].time;
  flags_ &= ~kSeekRequested;
  firstAfterSeek_ = true;
  seekScanning_ = false;
  // (The stream's own notice follows the landing in every version.)
  seekNotifyPending_ = true;
  idle_ = false;
}

void FilePlaybackSource::kdvScanForward(Lock& l) {
  MediaByteSource* s = byteSource_.get();
  if (!seekScanning_ && !tagIndex_.empty() && indexPosition_ < tagIndex_.size()) {
    // Scan on from the end of what is indexed, not through it again.
    indexPosition_ = uint32_t(tagIndex_.size() - 1);
    lastTagOffset_ = tagIndex_.back().offset;
    beginSourceUse(l);
    s->lock(false);
    s->seek(lastTagOffset_, MediaByteSource::kFromStart, nullptr);
    s->unlock(true);
    endSourceUse(l);
  }
  seekScanning_ = true;
  const bool whole = sizeFinal_;
  const int64_t expected = expectedSize_;
  auto atEnd = [&](int64_t p) { return p < 0 || (whole && expected >= 0 && p >= expected); };
  beginSourceUse(l);
  s->lock(true);
  int64_t at = -1;
  s->tell(&at);
  int64_t size = 0;
  s->size(&size);
  uint8_t h[kKdvTagHeaderSize + 2];
  size_t got = 0;
  const bool header = s->read(h, kKdvTagHeaderSize, &got) && got == kKdvTagHeaderSize;
  const uint32_t length = header ? fileBe24(h + 1) : 0;
  const int64_t end = at + int64_t(kKdvTagHeaderSize) + length + 4;
  const bool tagWhole = header && end <= size;
  if (tagWhole) {
    const uint32_t n = std::min<uint32_t>(length, 2);
    if (n) s->read(h + kKdvTagHeaderSize, n, &got);
    s->seek(end, MediaByteSource::kFromStart, nullptr);
    s->unlock(true);
    endSourceUse(l);
    const uint8_t type = h[0] & 0x1F;
    lastTime_ = fileTagTime(h);
    lastTagOffset_ = at;
    lastConfigKind_ = configKindOf(type, h + kKdvTagHeaderSize, length);
    if (type == kTagVideo || type == 41) {
      videoSeen_ = true;
      if (length && (h[kKdvTagHeaderSize] >> 4) == 1) lastKey_ = 1;
    }
    if (atEnd(end)) endReached_ = true;
    idle_ = false;
    if (movieVersion_ == 8) seekNotifyPending_ = true;
    return;
  }
  // No further tag now.
  s->seek(at < 0 ? 0 : at, MediaByteSource::kFromStart, nullptr);
  s->unlock(false);
  endSourceUse(l);
  const bool moreMayCome = !sizeFinal_;
  if (atEnd(at)) endReached_ = true;
  // A file of a movie below version 8 waits for the bytes, but only while
  // they can still come: a whole file answers at once.
  if (movieVersion_ < 8 && moreMayCome) return;
  uint32_t valid = 0;
  if (!tagIndex_.empty()) {
    valid = tagIndex_.back().time;
    if (videoSeen_) {
      valid = tagIndex_.front().time;
      for (auto r = tagIndex_.rbegin(); r != tagIndex_.rend(); ++r)
        if (r->key) {
          valid = r->time;
          break;
        }
    }
  }
  invalidSeekTime_ = valid;
  seekFailed_ = true;
  seekScanning_ = false;
  // (The scan's end is not the reading's.)
  endReached_ = false;
  flags_ &= ~kEndOfData;
  // Reading goes on from where it stood before the seek.
  indexPosition_ = beforeSeekIndex_;
  beginSourceUse(l);
  s->lock(false);
  if (beforeSeekPosition_ >= 0) s->seek(beforeSeekPosition_, MediaByteSource::kFromStart, nullptr);
  s->unlock(true);
  endSourceUse(l);
  lastTime_ = -1;
  // Reading read to the end of the data before the seek (or the data ended
  // there since): it still ends, as no later read would say so again.
  if (beforeSeekPosition_ >= 0 && atEnd(beforeSeekPosition_)) endBeforeSeek_ = true;
  restoreEndAfterRefusal();
}

void FilePlaybackSource::mp4Seek(Lock& l) {
  MediaByteSource* s = byteSource_.get();
  Mp4TagSource* mp4 = mp4_.get();
  const uint32_t t = seekTarget_;
  beginSourceUse(l);
  s->lock(true);
  uint32_t landing = 0;
  const bool landed = mp4->seek(t, &landing);
  s->unlock(true);
  endSourceUse(l);
  flags_ &= ~kSeekRequested;
  if (!landed) {
    // Past the last sample: refused, and the file reads on.
    seekFailed_ = true;
    restoreEndAfterRefusal();
    return;
  }
  clearRingLocked();
  landing_ = landing;
  firstAfterSeek_ = true;
  seekNotifyPending_ = true;
  idle_ = false;
}

void FilePlaybackSource::restoreEndAfterRefusal() {
  // A refused seek leaves reading where it stood: a file read to its end
  // before it still ends (nothing else would raise the end again).
  if (endBeforeSeek_) flags_ |= kEndOfData;
}

void FilePlaybackSource::seek(uint32_t ms) {
  Lock l(m_);
  seekTarget_ = ms;
  if (!(flags_ & kSeekRequested)) endBeforeSeek_ = (flags_ & kEndOfData) != 0;
  flags_ = (flags_ | kSeekRequested) & ~kEndOfData;
  seekScanning_ = false;
  wakeLocked();
}

void FilePlaybackSource::settle() {
  Lock l(m_);
  settledCv_.wait(l, [this] { return (asleep_ && !wakeSignal_) || stop_; });
}

uint32_t FilePlaybackSource::takeEvents() {
  Lock l(m_);
  const uint32_t f = flags_;
  flags_ &= ~kEventBits;
  // A hand-off is all there is to tell.
  if (f & kHandOff) return kHandOff;
  return f & (kEventBits | kEndOfData | kSeekRequested);
}

FilePlaybackSource::Take FilePlaybackSource::take(MediaMessage** out) {
  Lock l(m_);
  for (;;) {
    if (flags_ & (kSeekRequested | kOpenRequested)) {
      if (asleep_ && !wakeSignal_) return Take::kNone;
    } else if (read_ != write_) {
      *out = ring_[read_];
      ringBytes_ -= (*out)->length();
      ring_[read_] = nullptr;
      read_ = (read_ + 1) % kRingSlots;
      wakeLocked();
      return Take::kMessage;
    } else if (asleep_ && !wakeSignal_) {
      return (flags_ & kEndOfData) ? Take::kEnd : Take::kNone;
    }
    settledCv_.wait(l);
  }
}

bool FilePlaybackSource::seeking() {
  Lock l(m_);
  return flags_ & kSeekRequested;
}

uint32_t FilePlaybackSource::landing() {
  Lock l(m_);
  return landing_;
}

uint32_t FilePlaybackSource::invalidSeekTime() {
  Lock l(m_);
  return invalidSeekTime_;
}

FilePlaybackSource::Format FilePlaybackSource::format() {
  Lock l(m_);
  return format_;
}

bool FilePlaybackSource::refused() {
  Lock l(m_);
  return detectionRefused_;
}

int64_t FilePlaybackSource::expectedSize() {
  Lock l(m_);
  return expectedSize_;
}

int64_t FilePlaybackSource::availableSize() {
  Lock l(m_);
  return availableSize_;
}

uint64_t FilePlaybackSource::pendingBytes() {
  Lock l(m_);
  return pendingBytes_;
}

uint32_t FilePlaybackSource::queued() {
  Lock l(m_);
  return (write_ + kRingSlots - read_) % kRingSlots;
}

bool FilePlaybackSource::waitingForRoom() {
  Lock l(m_);
  return waitingForRoom_ && asleep_;
}

}  // namespace tq::stream
