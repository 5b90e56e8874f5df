/*
 * Indexes an MP4 file's samples once and then hands them out one at a time as tags, with the bytes
 * of each sample read only when its turn comes. Control runs from opening, which fills the index,
 * to repeated calls for the next tag, which turn the record at the current position into one or
 * more queued messages and drain them in order. A seek only moves that position, empties the queue
 * and sets flags; the next record read acts on them by restating configurations and subtitles.
 * Opening must succeed before tags or seeks yield anything.
 */
#include "media/stream/mp4_tag_source.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>

#include "media/file/amf_message_writer.h"
#include "media/file/byte_source.h"
#include "media/stream/kdv_format.h"

namespace tq::stream {

namespace {

// The biggest payload a tag's 24-bit size holds, less the 5 bytes a
// sample's message puts before it.
constexpr int64_t kMaxSample = 0xFFFFFF - 5;

// The playback's open file as the parser reads it (not owned).
class StdioByteSource final : public MediaByteSource {
 public:
  explicit StdioByteSource(std::FILE* f) : f_(f) {}
  bool open() override { return f_ != nullptr; }
  bool seek(int64_t offset, int whence, int64_t* newPosition) override {
    int64_t base = 0;
    if (whence == kFromCurrent) {
      base = ::ftello(f_);
    } else if (whence == kFromEnd) {
      if (!size(&base)) return false;
    } else if (whence != kFromStart) {
      return false;
    }
    int64_t target;
    // A failed `ftello` leaves base at -1 and is caught here, along with a sum that overflows or
    // falls before the start, so the file position moves only for a valid target.
    if (base < 0 || __builtin_add_overflow(base, offset, &target) || target < 0) return false;
    if (::fseeko(f_, off_t(target), SEEK_SET) != 0) return false;
    if (newPosition) *newPosition = target;
    return true;
  }
  bool read(void* buffer, size_t count, size_t* countRead) override {
    const size_t n = std::fread(buffer, 1, count, f_);
    // Drops the end-of-file mark a short read leaves, so that bytes the file gains later can still
    // be read.
    std::clearerr(f_);
    if (countRead) *countRead = n;
    return n == count;
  }
  bool write(const void*, size_t) override { return false; }
  bool tell(int64_t* position) override {
    const int64_t p = ::ftello(f_);
    if (p < 0) return false;
    *position = p;
    return true;
  }
  // Measures by moving to the end and back, so a caller in the middle of reading keeps its place.
  bool size(int64_t* size) override {
    const int64_t at = ::ftello(f_);
    if (at < 0 || ::fseeko(f_, 0, SEEK_END) != 0) return false;
    *size = ::ftello(f_);
    ::fseeko(f_, off_t(at), SEEK_SET);
    return *size >= 0;
  }
  bool isOpen() override { return f_ != nullptr; }

 private:
  std::FILE* f_;
};

// Rests on the picture kinds being numbered in one run from kVp6 to kAvcEnd. AVC configurations
// and the end of sequence count as pictures too.
bool isVideoRecord(uint8_t type) {
  return type >= Mp4SampleRecord::kVp6 && type <= Mp4SampleRecord::kAvcEnd;
}

}  // namespace

bool looksLikeMp4(const uint8_t* h) {
  return std::memcmp(h + 4, "ftyp", 4) == 0 || std::memcmp(h + 4, "moov", 4) == 0 ||
         std::memcmp(h + 4, "wide", 4) == 0;
}

bool looksLikePlaylist(const uint8_t* h) {
  return std::memcmp(h, "#EXTM3U", 7) == 0;
}

// `source_` takes its pointer from `ownSource_`, so the header must go on declaring `ownSource_`
// first: members are initialised in declaration order.
Mp4TagSource::Mp4TagSource(std::FILE* file, bool newerScript)
    : newerScript_(newerScript),
      ownSource_(std::make_unique<StdioByteSource>(file)),
      source_(ownSource_.get()),
      parser_(std::make_unique<Mp4BoxParser>()),
      xmp_(std::make_unique<XmpBoxScanner>()) {}

Mp4TagSource::Mp4TagSource(MediaByteSource* source, bool newerScript)
    : newerScript_(newerScript),
      source_(source),
      parser_(std::make_unique<Mp4BoxParser>()),
      xmp_(std::make_unique<XmpBoxScanner>()) {}

// Defined here because the header only forward-declares types held by unique_ptr, which must be
// complete where they are destroyed.
Mp4TagSource::~Mp4TagSource() = default;

Mp4TagSource::Open Mp4TagSource::open(int64_t expectedSize) {
  expectedSize_ = expectedSize;
  source_->lock(false);
  const bool parsed = parser_->parse(source_, &abort_, expectedSize, -1);
  if (parsed) xmp_->scan(source_, &abort_, expectedSize, -1);
  source_->unlock(false);
  if (!parsed) return parser_->structureInvalid() ? Open::kInvalid : Open::kNotYet;
  if (parser_->sampleCount() == 0) return Open::kNoTracks;
  index_.clear();
  // Every sample takes bytes of the file (the configurations and the end
  // of sequence come on top): a few hundred bytes that declare millions
  // of samples are damage, found before their index is made.
  const int64_t known = expectedSize > 0 ? expectedSize : 0;
  // With a known size of 600 bytes the limit is 1624 records: a file declaring 4,000,000 samples
  // reserves nothing and is refused when its 1625th record comes. With no known size the declared
  // count is its own limit.
  const uint64_t limit = known ? uint64_t(known) + 1024 : uint64_t(parser_->sampleCount());
  if (uint64_t(parser_->sampleCount()) <= limit) index_.reserve(size_t(parser_->sampleCount()));
  Mp4SampleRecord r;
  while (index_.size() < size_t(parser_->sampleCount()) && parser_->nextSample(&r)) {
    if (index_.size() >= limit) {
      index_.clear();
      index_.shrink_to_fit();
      return Open::kInvalid;
    }
    index_.push_back(r);
  }
  position_ = 0;
  queued_.clear();
  // Taken from the whole index, so a seek made before any picture was queued still looks for a key
  // frame.
  videoRecords_ = std::any_of(index_.begin(), index_.end(), [](const Mp4SampleRecord& x) { return isVideoRecord(x.type); });
  return index_.empty() ? Open::kNoTracks : Open::kReady;
}

int64_t Mp4TagSource::nextTime() const {
  if (!queued_.empty()) {
    const std::vector<uint8_t>& t = queued_.front();
    // The tag keeps the low 24 bits of the time first and the top 8 after them: 0x01020304 lies as
    // 02 03 04 01. Widening from unsigned keeps late times apart from the -1 that means the end.
    return int64_t(uint32_t(t[4]) << 16 | uint32_t(t[5]) << 8 | t[6] | uint32_t(t[7]) << 24);
  }
  return position_ < index_.size() ? int64_t(index_[position_].time) : -1;
}

bool Mp4TagSource::readBytes(int64_t offset, int64_t size, std::vector<uint8_t>* out, int64_t available) {
  // Subtracting the size from `available`, rather than adding it to the offset, keeps a huge
  // offset from overflowing.
  if (offset < 0 || size < 0 || size > kMaxSample || offset > available - size) return false;
  out->resize(size_t(size));
  size_t got = 0;
  return source_->seek(offset, MediaByteSource::kFromStart, nullptr) &&
         (size == 0 || (source_->read(out->data(), size_t(size), &got) && got == size_t(size)));
}

void Mp4TagSource::queueTag(uint8_t type, uint32_t time, const uint8_t* prefix, size_t prefixLength,
                            const uint8_t* body, size_t bodyLength) {
  const size_t payload = prefixLength + bodyLength;
  // The vector starts zeroed, which leaves header bytes 8 to 10 at 0. A 5-byte prefix and a
  // 100-byte body make a payload of 105, a back pointer of 116 and a tag of 120 bytes.
  std::vector<uint8_t> t(kKdvTagHeaderSize + payload + 4);
  t[0] = type;
  writeBigEndian(&t[1], payload, 3);
  writeBigEndian(&t[4], time & 0xFFFFFF, 3);
  t[7] = uint8_t(time >> 24);
  if (prefixLength) std::memcpy(&t[kKdvTagHeaderSize], prefix, prefixLength);
  if (bodyLength) std::memcpy(&t[kKdvTagHeaderSize + prefixLength], body, bodyLength);
  writeBigEndian(&t[kKdvTagHeaderSize + payload], kKdvTagHeaderSize + payload, 4);
  queued_.push_back(std::move(t));
}

void Mp4TagSource::queueData(uint32_t time, const std::vector<uint8_t>& amf) {
  if (amf.empty() || amf.size() > size_t(0xFFFFFF)) return;
  queueTag(newerScript_ ? kTagScript3 : kTagScript, time, nullptr, 0, amf.data(), amf.size());
}

bool Mp4TagSource::queueRecord(const Mp4SampleRecord& r, uint32_t time, const std::vector<uint8_t>& bytes) {
  const bool key = r.sync == 1;
  uint8_t prefix[5] = {};
  switch (r.type) {
    case Mp4SampleRecord::kAmf0:
      queueTag(kTagScript, time, nullptr, 0, bytes.data(), bytes.size());
      return true;
    case Mp4SampleRecord::kAmf3:
      queueTag(kTagScript3, time, nullptr, 0, bytes.data(), bytes.size());
      return true;
    case Mp4SampleRecord::kVp6:
    case Mp4SampleRecord::kVp6Alpha: {
      const Mp4Track& v = parser_->track(parser_->videoTrack());
      prefix[0] = uint8_t((r.type == Mp4SampleRecord::kVp6 ? kCodecVp6 : kCodecVp6Alpha) | (key ? 0x10 : 0x20));
      // The low four bits of the width and of the height, side by side and inverted: 64 x 48 gives
      // 0xFF, 60 x 44 gives 0x33.
      prefix[1] = uint8_t(~(uint32_t(v.displayWidth) << 4 | (uint32_t(v.displayHeight) & 0xF)));
      queueTag(kTagVideo, time, prefix, 2, bytes.data(), bytes.size());
      break;
    }
    case Mp4SampleRecord::kAvc:
    case Mp4SampleRecord::kAvcConfig:
    case Mp4SampleRecord::kAvcEnd:
      prefix[0] = key ? 0x17 : 0x27;
      prefix[1] = r.type == Mp4SampleRecord::kAvc ? 1 : r.type == Mp4SampleRecord::kAvcConfig ? 0 : 2;
      // Masking keeps a negative offset in 24-bit two's complement: -40 is written FF FF D8.
      // Configurations and the end of sequence leave these three bytes 0.
      if (r.type == Mp4SampleRecord::kAvc) writeBigEndian(&prefix[2], uint32_t(r.composition) & 0xFFFFFF, 3);
      queueTag(kTagVideo, time, prefix, 5, bytes.data(), r.type == Mp4SampleRecord::kAvcEnd ? 0 : bytes.size());
      break;
    case Mp4SampleRecord::kMp3:
      prefix[0] = 0x2F;
      queueTag(kTagAudio, time, prefix, 1, bytes.data(), bytes.size());
      return true;
    case Mp4SampleRecord::kAacConfig:
    case Mp4SampleRecord::kAac:
      prefix[0] = 0xAF;
      prefix[1] = r.type == Mp4SampleRecord::kAac ? 1 : 0;
      queueTag(kTagAudio, time, prefix, 2, bytes.data(), bytes.size());
      return true;
    case Mp4SampleRecord::kText:
    case Mp4SampleRecord::kImage: {
      AmfMessageWriter w(parser_.get(), newerScript_);
      std::vector<uint8_t> amf;
      const bool built = r.type == Mp4SampleRecord::kText
                             ? buildTextData(w, r.track, bytes.data(), bytes.size(), &amf)
                             : buildImageData(w, r.track, bytes.data(), bytes.size(), &amf);
      if (!built) return false;
      queueData(time, amf);
      return true;
    }
    default:
      return false;
  }
  // Reached by the picture kinds alone, as sound and data return above; `seek` reads this flag to
  // decide whether it must land on a key frame.
  videoSeen_ = true;
  return true;
}

void Mp4TagSource::resendConfigurations(uint32_t keyTime, int64_t available) {
  // The newest AVC configuration at or before the key frame, then the
  // newest AAC one, each restated at the key frame's time.
  for (uint8_t kind : {uint8_t(Mp4SampleRecord::kAvcConfig), uint8_t(Mp4SampleRecord::kAacConfig)}) {
    // Counts down from `position_` to 0 inclusive; testing before the decrement keeps the unsigned
    // index from wrapping. The first match ends the search even if its bytes cannot be read, so an
    // older configuration never stands in for the newest.
    for (size_t i = position_ + 1; i-- > 0;) {
      const Mp4SampleRecord& c = index_[i];
      if (c.type != kind || c.time > keyTime) continue;
      std::vector<uint8_t> bytes;
      if (readBytes(c.offset, c.size, &bytes, available)) queueRecord(c, keyTime, bytes);
      break;
    }
  }
}

// The record's own bytes are fetched before anything is queued or any flag changes. A short read
// therefore leaves no trace, and the next call can repeat the whole step without sending metadata
// or subtitles twice.
Mp4TagSource::Read Mp4TagSource::readRecord(int64_t available, bool arriving) {
  const Mp4SampleRecord& r = index_[position_];
  std::vector<uint8_t> bytes;
  const bool needsBytes = r.type != Mp4SampleRecord::kAvcEnd && r.type != Mp4SampleRecord::kNone;
  if (needsBytes && (r.offset < 0 || r.size < 0 || r.size > kMaxSample)) {
    // No message holds it: passed over.
    ++position_;
    return Read::kQueued;
  }
  if (needsBytes && !readBytes(r.offset, r.size, &bytes, available)) {
    // Bytes still to come wait; bytes that never will (a cut file, an
    // offset past the end) end the file here.
    return arriving && r.offset <= INT64_MAX - r.size ? Read::kShort : Read::kPastEnd;
  }
  // `afterSeek_` is never cleared, so a seek back to the first record does not send the metadata
  // again.
  if (position_ == 0 && !afterSeek_) {
    AmfMessageWriter w(parser_.get(), newerScript_);
    std::vector<uint8_t> meta;
    if (buildMetaData(w, &meta)) queueData(0, meta);
  }
  if (xmp_->found() && (position_ == 0 || xmpPending_)) {
    xmpPending_ = false;
    std::vector<uint8_t> amf;
    if (buildXmpData(*xmp_, newerScript_, &amf)) queueData(0, amf);
  }
  // Stamped with the landing record's time, not their own: a subtitle of 1000 ms goes out at 1200
  // when the seek landed there.
  for (size_t i : pendingText_) {
    std::vector<uint8_t> text;
    if (readBytes(index_[i].offset, index_[i].size, &text, available)) queueRecord(index_[i], r.time, text);
  }
  pendingText_.clear();
  // Only an AVC picture needs the configurations restated. Another sync picture record, such as a
  // VP6 key frame, just ends the wait.
  if (firstAfterSeek_ && isVideoRecord(r.type) && r.sync == 1) {
    if (r.type == Mp4SampleRecord::kAvc) resendConfigurations(r.time, available);
    firstAfterSeek_ = false;
  }
  // The result is ignored on purpose of progress: a record that makes no message is still stepped
  // over, and the loop in `next` goes on to the following one.
  queueRecord(r, r.time, bytes);
  ++position_;
  return Read::kQueued;
}

Mp4TagSource::Next Mp4TagSource::next(std::vector<uint8_t>* tag, int64_t available, bool arriving) {
  // Scanned before the record is read, so a packet that has just arrived goes out ahead of the
  // next record instead of being lost once the first has passed.
  if (arriving && !xmp_->finished() && !xmp_->found()) {
    source_->lock(false);
    if (xmp_->scan(source_, &abort_, expectedSize_, -1)) xmpPending_ = true;
    source_->unlock(false);
  }
  // One record may queue several messages or none, hence the loop; what is left over is returned
  // by later calls before another record is read.
  while (queued_.empty()) {
    if (position_ >= index_.size()) return Next::kEnd;
    const Read read = readRecord(available, arriving);
    if (read == Read::kShort) return Next::kWait;
    if (read == Read::kPastEnd) {
      // Moving to the end makes later calls answer kEnd at once and `nextTime` give -1, until a
      // seek moves back.
      position_ = index_.size();
      return Next::kEnd;
    }
  }
  *tag = std::move(queued_.front());
  queued_.pop_front();
  return Next::kTag;
}

// The binary search needs the index in order of time. With pictures at 0, 600, 1200 and 1800 ms
// and key frames at 0 and 1200, a seek to 1500 lands on 1200, while one to 1100 passes back over
// the picture at 600 and lands on 0.
bool Mp4TagSource::seek(uint32_t ms, uint32_t* landing) {
  if (index_.empty() || index_.back().time < ms) return false;
  // The last record at or before the time (the first when all are later),
  // back over those of the same time.
  auto after = std::upper_bound(index_.begin(), index_.end(), ms,
                                [](uint32_t t, const Mp4SampleRecord& r) { return t < r.time; });
  size_t at = after == index_.begin() ? 0 : size_t(after - index_.begin()) - 1;
  auto backOverEqualTimes = [&] {
    while (at > 0 && index_[at - 1].time == index_[at].time) --at;
  };
  backOverEqualTimes();
  if (videoSeen_ || videoRecords_) {
    while (at > 0 && !(isVideoRecord(index_[at].type) && index_[at].sync == 1)) --at;
    // Sound or data records that share the key frame's time but stand before it are played as
    // well.
    backOverEqualTimes();
  }
  position_ = at;
  // Messages already made belong to the old position and must not come out after the seek.
  queued_.clear();
  firstAfterSeek_ = afterSeek_ = true;
  // Each text or image track's sample current at the landing shows again.
  pendingText_.clear();
  if (parser_->hasTextTrack() || parser_->hasImageTrack()) {
    std::vector<bool> seen(Mp4BoxParser::kMaxTracks, false);
    // Going backwards, the first record met for a track is its newest before the landing, and
    // `seen` shuts out older ones. Records from the landing onward are left out because they play
    // in their turn.
    for (size_t i = at; i-- > 0;) {
      const Mp4SampleRecord& r = index_[i];
      if ((r.type == Mp4SampleRecord::kText || r.type == Mp4SampleRecord::kImage) && r.track < seen.size() &&
          !seen[r.track]) {
        seen[r.track] = true;
        pendingText_.push_back(i);
      }
    }
    // Collected newest first, so turned round to go out in the order of the file.
    std::reverse(pendingText_.begin(), pendingText_.end());
  }
  *landing = index_[at].time;
  return true;
}

}  // namespace tq::stream
