/*
 * Reads the box tree of an MP4 file and turns its sample tables into one time-ordered stream of
 * sample records. A pass of parse() recurses through parseLevel and actOnBox, whose readers fill
 * the tracks, tags and chapters; movie fragments are appended to the same track tables.
 * finishMovie then puts the tracks on one timeline and counts the samples, after which nextSample
 * hands out records by advancing a cursor in each track. A plain failure may just mean that bytes
 * have yet to arrive, while structureInvalid_ marks damage and makes later passes fail until
 * reset() runs.
 */
#include "media/file/mp4_box_parser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "media/file/byte_source.h"
#include "platform/numeric/double_to_int.h"

namespace tq {

// Absolute byte offsets of one box in the source. payloadStart lies 8 bytes after start, or 16
// when the header carries a 64-bit size. end is one past the last byte and may lie beyond the
// bytes present, which is what boxComplete tests.
struct Mp4BoxParser::Box {
  int64_t start;
  int64_t payloadStart;
  int64_t end;
  uint32_t type;
  int64_t payloadSize() const { return end - payloadStart; }
};

namespace {

// Ceiling on the entries of a table taken by readSampleTable, where it is tested before the table
// is sized, and on the chunk, time, composition and sync lists that readTrackRun grows.
constexpr uint32_t kMaxTableCount = 1398101;
constexpr uint32_t kMaxDescriptions = 149796;
constexpr uint32_t kMaxSizes = 4194304;
// Bounds the sample totals and a constant sample size in readSizes. nextSample also borrows it as
// the cap on a record's size when the file's length is unknown.
constexpr uint32_t kSampleLimit = 16777216;
constexpr int64_t kMaxUuidPayload = 0x400000F;
constexpr int64_t kMaxTicks = int64_t(1) << 56;

constexpr uint8_t kSphericalId[16] = {0xff, 0xcc, 0x82, 0x63, 0xf8, 0x55, 0x4a, 0x93,
                                      0x88, 0x14, 0x58, 0x7a, 0x02, 0x52, 0x1f, 0xdd};

// Unlisted codes, and the 0 that nextSample passes for an invalid description index, give kNone;
// nextSample then steps over the chunk without emitting records.
uint8_t typeCodeOf(uint32_t entry) {
  switch (entry) {
    case fourCc("amf0"): return Mp4SampleRecord::kAmf0;
    case fourCc("amf3"): return Mp4SampleRecord::kAmf3;
    case fourCc("VP60"): case fourCc("VP61"): case fourCc("VP62"): case fourCc("VP6F"):
      return Mp4SampleRecord::kVp6;
    case fourCc("VP6A"): return Mp4SampleRecord::kVp6Alpha;
    case fourCc("avc1"): case fourCc("H264"): case fourCc("h264"): return Mp4SampleRecord::kAvc;
    case fourCc(".mp3"): return Mp4SampleRecord::kMp3;
    case fourCc("mp4a"): return Mp4SampleRecord::kAac;
    case fourCc("text"): case fourCc("tx3g"): return Mp4SampleRecord::kText;
    case fourCc("jpeg"): case fourCc("png "): case fourCc("gif "): return Mp4SampleRecord::kImage;
    default: return Mp4SampleRecord::kNone;
  }
}

// Decides how nextSample marks a sample listed in the sync table: 1 for these types, 2 for the
// others.
bool isKeyFramedType(uint8_t type) {
  return type == Mp4SampleRecord::kVp6 || type == Mp4SampleRecord::kVp6Alpha ||
         type == Mp4SampleRecord::kAvc || type == Mp4SampleRecord::kImage;
}

// round(time / timescale * 1000) as a saturated 64-bit count.
int64_t toMilliseconds(int64_t time, uint32_t timescale) {
  // 1001 ticks at a timescale of 30000 are 33.37 ms and give 33.
  return numeric::saturatingDoubleToInt64(std::round(double(time) / timescale * 1000.0));
}

// Negative times become 0 and times past 4,294,967,295 stay there instead of wrapping round to an
// early time.
uint32_t saturateU32(int64_t v) {
  return v < 0 ? 0 : (v > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(v));
}

// Texts end at their first NUL, except UTF-16 ones (byte-order mark FE FF),
// whose zero bytes are part of the text: the message writer converts them
// over the whole length read.
void endText(std::string& text) {
  if (text.size() >= 2 && uint8_t(text[0]) == 0xFE && uint8_t(text[1]) == 0xFF) return;
  text.resize(std::strlen(text.c_str()));
}

int32_t saturateI32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

Mp4BoxParser::Mp4BoxParser()
    : tags_(new Mp4MetadataTag[kMaxTags]), tracks_(new Mp4Track[kMaxTracks]) {
  reset();
}

Mp4BoxParser::~Mp4BoxParser() = default;

void Mp4BoxParser::reset() {
  // Slots past the counts are fresh, or hold at most one dropped tag (the
  // slot at tagCount_): clearing what was used keeps a pass over a file
  // that arrives in small pieces cheap.
  for (uint32_t i = 0; i < trackCount_; ++i) tracks_[i] = Mp4Track();
  for (uint32_t i = 0; i <= tagCount_ && i < kMaxTags; ++i) tags_[i] = Mp4MetadataTag();
  videoTrack_ = audioTrack_ = 0;
  progressive_.clear();
  progressiveSeen_ = false;
  chapters_.clear();
  chaptersRead_ = false;
  structureInvalid_ = moovParsed_ = false;
  audioCodec_ = 0;
  hasAvc_ = hasVideo_ = hasDataTrack_ = hasTextTrack_ = hasImageTrack_ = false;
  // Cleared after the two loops above, which need the old counts to know which slots were filled.
  tagCount_ = trackCount_ = 0;
  movieTimescale_ = 0;
  movieDuration_ = sampleCount_ = moovPosition_ = 0;
  // -1 stands for an unknown file length; the tests of expectedSize_ >= 0 throughout rely on it.
  expectedSize_ = -1;
  currentDescription_ = nullptr;
  readError_ = false;
  endOfSequenceSent_ = false;
  fragmented_ = moovRead_ = emptyTables_ = fragmentsClosed_ = inTraf_ = false;
  moofStart_ = fragmentDataEnd_ = 0;
  fragmentSamples_ = 0;
  trafTrack_ = nullptr;
}

// Reads a big-endian number of at most 8 bytes, the size of buf: 00 00 01 02 gives 258. A failed
// or short read yields 0 and sets readError_, which stays set until a caller clears it. That lets
// a reader take several fields in a row and test the flag once, before it uses them.
uint64_t Mp4BoxParser::readUInt(MediaByteSource* s, int bytes) {
  uint8_t buf[8];
  size_t n = 0;
  if (bytes <= 0) return 0;
  if (!s->read(buf, size_t(bytes), &n) || n < size_t(bytes)) {
    readError_ = true;
    return 0;
  }
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | buf[i];
  return v;
}

// The callers here drop the result: a skip that went wrong shows in the read that follows it.
bool Mp4BoxParser::skip(MediaByteSource* s, int64_t bytes) {
  return s->seek(bytes, MediaByteSource::kFromCurrent, nullptr);
}

// -1 when the source cannot tell its position; searchAndParse ends its scan on that value.
int64_t Mp4BoxParser::position(MediaByteSource* s) {
  int64_t p = -1;
  s->tell(&p);
  return p;
}

// sourceSize_ is taken once at the start of a full pass, so bytes appended while the pass runs do
// not make a box complete.
bool Mp4BoxParser::boxComplete(const Box& box) const { return box.end <= sourceSize_; }

// With endPosition -1 this is a full pass: all state is reset and the source is walked again from
// byte 0, so a caller can repeat it as the file grows. With any other endPosition it parses the
// boxes from the source's current position up to there as a nested level, adding to the state
// already held and keeping the earlier sourceSize_ and expectedSize_.
bool Mp4BoxParser::parse(MediaByteSource* source, const std::atomic<uint8_t>* abort,
                         int64_t expectedSize, int64_t endPosition) {
  // Tested before reset() would clear the flag, so damage found in one pass is not forgotten by
  // the next.
  if (structureInvalid_) return false;
  abort_ = abort;
  if (endPosition != -1) return parseLevel(source, endPosition, 1);
  reset();
  int64_t end;
  if (!source->seek(0, MediaByteSource::kFromStart, nullptr) || !source->size(&end)) return false;
  expectedSize_ = expectedSize;
  sourceSize_ = end;
  return parseLevel(source, end, 0);
}

// Walks the boxes from the current position to end, handing each to actOnBox and then seeking
// behind it. Depth 0 is the file itself, where reaching the end means finishTop decides the
// result; deeper levels succeed when they land exactly on end. The depth limit keeps nested boxes
// from exhausting the stack.
bool Mp4BoxParser::parseLevel(MediaByteSource* src, int64_t end, int depth) {
  if (structureInvalid_) return false;
  if (depth > kMaxDepth) {
    structureInvalid_ = true;
    return false;
  }
  const bool top = depth == 0;
  for (;;) {
    if (aborted()) return false;
    int64_t pos;
    if (!src->tell(&pos)) return false;
    // The known length is used up without a movie box having been met, so waiting for more bytes
    // is pointless: with an expected size of 1000, position 999 or later is damage. moovPosition_
    // is set even by a movie box that is still incomplete.
    if (top && expectedSize_ >= 0 && pos >= expectedSize_ - 1 && moovPosition_ == 0) {
      structureInvalid_ = true;
      return false;
    }
    if (pos == end) return top ? finishTop(end) : true;
    readError_ = false;
    uint64_t size = readUInt(src, 4);
    const uint32_t type = uint32_t(readUInt(src, 4));
    if (readError_ || aborted()) return false;
    int64_t header = 8;
    // Size 0 means that the box reaches to the end of its level. It is not acted on, whatever its
    // type, and the level ends behind it.
    if (size == 0) {
      if (!src->seek(end, MediaByteSource::kFromStart, nullptr)) return false;
      return top ? finishTop(end) : true;
    }
    // Size 1 announces a 64-bit size behind the type, making the header 16 bytes long. A value
    // with the top bit set would turn negative as a signed offset and is refused.
    if (size == 1) {
      size = readUInt(src, 8);
      if (readError_) return false;
      if (int64_t(size) < 0) {
        structureInvalid_ = true;
        return false;
      }
      header = 16;
    }
    Box box{pos, pos + header, 0, type};
    // A size smaller than its own header would stop the walk from moving forward, and a sum past
    // 64 bits would put end before pos. A size of 5, or a 64-bit size of 10, is refused here.
    if (int64_t(size) < header || __builtin_add_overflow(pos, int64_t(size), &box.end)) {
      structureInvalid_ = true;
      return false;
    }
    // After the movie box of a fragmented file every box must be whole: the
    // samples are only known once all fragments are.
    if (top && moovRead_ && box.end > end) {
      if (expectedSize_ >= 0 && expectedSize_ < box.end) structureInvalid_ = true;
      return false;
    }
    // The window starts at the source's current position, which must therefore be the first
    // payload byte. Reads in the handlers fail at the end of the box instead of running into the
    // next one.
    WindowByteSource window(src, int64_t(size) - header);
    switch (actOnBox(&window, box, depth)) {
      case Step::kFail: return false;
      case Step::kEndLevel: return !top;
      case Step::kReturnTrue: return true;
      case Step::kNext: break;
    }
    if (structureInvalid_) return false;
    // Handlers may stop anywhere in the payload; this seek puts the walk back on the next box
    // header.
    if (!src->seek(box.end, MediaByteSource::kFromStart, nullptr)) return false;
  }
}

// The end of the bytes at the top level: a fragmented file is whole once its
// known size has arrived; with an unknown size, once the random access box
// that closes fragmented files has been read (a pause in the arrival at a
// box boundary must not pass for the end).
bool Mp4BoxParser::finishTop(int64_t end) {
  if (moovParsed_ || !fragmented_ || !moovRead_) return moovParsed_;
  if (expectedSize_ >= 0 ? end < expectedSize_ : !fragmentsClosed_) return false;
  return finishMovie();
}

// Acts on one box and tells parseLevel how to go on: kNext continues behind the box, kEndLevel
// ends a nested level with success but fails the top one, kReturnTrue ends with success, kFail
// with failure. Container boxes recurse through children(); unlisted types are passed over.
Mp4BoxParser::Step Mp4BoxParser::actOnBox(MediaByteSource* s, const Box& box, int depth) {
  auto children = [&]() { return parseLevel(s, box.end, depth + 1) ? Step::kNext : Step::kFail; };
  Mp4Track* t = currentTrack();
  switch (box.type) {
    case fourCc("moov"):
      if (moovRead_) return Step::kNext;
      // Recorded before completeness is tested, so that the end check in parseLevel knows a movie
      // box exists. It is never 0 here, since at least 8 header bytes come before the payload.
      moovPosition_ = box.payloadStart;
      if (boxComplete(box)) {
        if (!parseLevel(s, box.end, depth + 1)) return Step::kFail;
        moovRead_ = true;
        // Fragments follow the movie box of a fragmented file: read on.
        if (fragmented_) return Step::kNext;
        // A file without fragments needs nothing behind its movie box, so the pass ends here and
        // later top-level boxes are not visited.
        return finishMovie() ? Step::kReturnTrue : Step::kFail;
      }
      // The box is not all there. If it ends at 1200 in a file known to have 1000 bytes, it can
      // never be whole and is damage; otherwise this is an ordinary failure that a later pass may
      // get past.
      if (expectedSize_ >= 0 && expectedSize_ < box.end) structureInvalid_ = true;
      return Step::kFail;
    case fourCc("trak"):
      if (trackCount_ == kMaxTracks) return Step::kFail;
      tracks_[trackCount_] = Mp4Track();
      // Serves until mdhd gives the track its own timescale. It is 0 when mvhd has not been read
      // before this box, and finishMovie leaves tracks with timescale 0 unplaced.
      tracks_[trackCount_].timescale = movieTimescale_;
      ++trackCount_;
      return children();
    case fourCc("mdia"): case fourCc("minf"): case fourCc("stbl"): case fourCc("udta"):
    case fourCc("edts"):
      return children();
    case fourCc("mvex"):
      if (depth != 1) return Step::kNext;
      fragmented_ = true;
      return children();
    case fourCc("trex"):
      return readTrackExtends(s);
    case fourCc("elst"):
      return readEditList(s, box);
    case fourCc("mfra"):
      // Counts only at the top level and behind the movie box: finishTop takes it as the close of
      // a fragmented file whose length is unknown.
      if (depth == 0 && moovRead_) fragmentsClosed_ = true;
      return Step::kNext;
    case fourCc("moof"):
      if (depth != 0) return Step::kNext;
      // Fragments extend tables of an earlier movie box that held mvex; without one there is
      // nothing to extend.
      if (!fragmented_ || !moovRead_) return invalid();
      if (!boxComplete(box)) {
        if (expectedSize_ >= 0 && expectedSize_ < box.end) structureInvalid_ = true;
        return Step::kFail;
      }
      // moofStart_ is the data base of the first traf. fragmentDataEnd_ is the base for later ones
      // that name none, and starts at the same place so that it is valid even when the first traf
      // holds no run.
      moofStart_ = box.start;
      fragmentDataEnd_ = box.start;
      firstTraf_ = true;
      return children();
    case fourCc("traf"): {
      if (depth != 1 || !fragmented_) return Step::kNext;
      trafTrack_ = nullptr;
      trafRunSeen_ = false;
      // Lets tfhd, tfdt and trun act, which they do only as direct children of a traf, at depth 2.
      // It is cleared before the result is examined, so a failing child does not leave it set.
      inTraf_ = true;
      const Step st = children();
      inTraf_ = false;
      if (st != Step::kNext) return st;
      // Without a tfhd no track was named, and the fragment is refused. The data end moves on only
      // when a run was read, so a traf without runs does not change the base of the one behind it.
      if (!trafTrack_) return invalid();
      if (trafRunSeen_) fragmentDataEnd_ = trafDataEnd_;
      firstTraf_ = false;
      trafTrack_ = nullptr;
      return Step::kNext;
    }
    case fourCc("tfhd"):
      return inTraf_ && depth == 2 ? readFragmentHeader(s) : Step::kNext;
    case fourCc("tfdt"):
      return inTraf_ && depth == 2 ? readFragmentTime(s) : Step::kNext;
    case fourCc("trun"):
      return inTraf_ && depth == 2 ? readTrackRun(s, box) : Step::kNext;
    case fourCc("meta"):
      skip(s, 4);
      return children();
    case fourCc("mvhd"): {
      // The first header with a non-zero timescale is kept. Before the timescale come 3 flag bytes
      // and two times, of 8 bytes each in version 1 (19 in all) or 4 each in version 0 (11). Of a
      // version 1 duration the low 32 bits are kept.
      if (movieTimescale_ != 0) return Step::kNext;
      const uint64_t version = readUInt(s, 1);
      if (version == 1) {
        skip(s, 19);
        movieTimescale_ = uint32_t(readUInt(s, 4));
        if (movieTimescale_ != 0) movieDuration_ = int64_t(readUInt(s, 8) & 0xFFFFFFFFu);
      } else if (version == 0) {
        skip(s, 11);
        movieTimescale_ = uint32_t(readUInt(s, 4));
        movieDuration_ = int64_t(readUInt(s, 4));
      }
      return Step::kNext;
    }
    case fourCc("tkhd"): {
      if (!t) return invalid();
      const uint64_t version = readUInt(s, 1);
      if (version > 1) return Step::kNext;
      // Skips the flags and two times: 3 + 16 bytes or 3 + 8. Behind the track id lie 4 reserved
      // bytes and the duration, 12 or 8 bytes, and then 16 more bytes up to the matrix.
      skip(s, version == 1 ? 3 + 16 : 3 + 8);
      t->trackId = uint32_t(readUInt(s, 4));
      skip(s, version == 1 ? 12 : 8);
      skip(s, 16);
      int32_t m[9];
      for (int32_t& v : m) v = int32_t(uint32_t(readUInt(s, 4)));
      // Copied only when all nine values arrived, so a short box leaves the matrix the track had.
      // readVisualEntry uses it for the display size, and so needs tkhd to come before stsd.
      if (!readError_) std::copy(m, m + 9, t->matrix);
      return Step::kNext;
    }
    case fourCc("mdhd"): {
      // Once a non-zero duration is stored, a further mdhd is ignored. A negative or unreadable
      // duration leaves the field alone as well.
      if (!t || t->duration != 0) return Step::kNext;
      const uint64_t version = readUInt(s, 1);
      if (version > 1) return Step::kNext;
      skip(s, version == 1 ? 19 : 11);
      t->timescale = uint32_t(readUInt(s, 4));
      if (t->timescale == 0) return Step::kNext;
      const int64_t duration = int64_t(readUInt(s, version == 1 ? 8 : 4));
      if (duration < 0 || readError_) return Step::kNext;
      t->duration = duration;
      if (duration != 0) {
        t->language = uint16_t(readUInt(s, 2) & 0x7FFF);
        ++t->tablesSeen;
      } else {
        // Fragmented files give the duration by their fragments.
        t->emptyMediaHeader = true;
        t->language = uint16_t(readUInt(s, 2) & 0x7FFF);
      }
      return Step::kNext;
    }
    case fourCc("stsd"):
      return readDescriptions(s, box, depth);
    case fourCc("stts"): case fourCc("ctts"): case fourCc("stsc"): case fourCc("stco"):
    case fourCc("co64"): case fourCc("stss"):
      return readSampleTable(s, box);
    case fourCc("stsz"):
      return readSizes(s, box);
    case fourCc("avcC"): {
      // Meaningful only while readDescriptions has an entry in hand, as the configuration's offset
      // and size are stored in it. The bytes themselves stay in the file, and nextSample refers to
      // them by that range.
      if (!currentDescription_) return Step::kEndLevel;
      currentDescription_->configOffset = box.payloadStart;
      currentDescription_->configSize = saturateU32(box.payloadSize());
      uint8_t b[4];
      size_t n = 0;
      if (!s->read(b, 4, &n) || n < 4) return Step::kFail;
      if (b[0] != 1) return invalid();
      t->avcProfile = b[1];
      t->avcLevel = b[3];
      // The first valid configuration selects its track; a further avc1 track keeps its tables but
      // is not selected here.
      if (!hasAvc_) {
        t->selected = true;
        hasAvc_ = hasVideo_ = true;
      }
      return Step::kNext;
    }
    case fourCc("esds"):
      if (!t) return invalid();
      if (!currentDescription_) return Step::kNext;
      return readEsds(s);
    case fourCc("ilst"):
      return readItemList(s, box);
    case fourCc("titl"): case fourCc("auth"): case fourCc("cprt"): case fourCc("dscp"):
      return readAssetText(s, box);
    case fourCc("pdin"): {
      if (progressiveSeen_) structureInvalid_ = true;
      progressiveSeen_ = true;
      if (readUInt(s, 1) != 0) return Step::kNext;
      skip(s, 3);
      const int64_t rest = box.payloadSize() - 4;
      // Behind 4 bytes of version and flags lie pairs of 4-byte numbers, so a payload of 20 bytes
      // holds 2 pairs. A remainder that is not a multiple of 8 makes the box ignored, not damage.
      if (rest < 0 || rest % 8 != 0) return Step::kNext;
      const int64_t count = rest / 8;
      if (count == 0 || count > 2097151) return Step::kNext;
      progressive_.clear();
      progressive_.reserve(size_t(count));
      for (int64_t i = 0; i < count; ++i) {
        if (aborted()) return Step::kFail;
        uint32_t rate = uint32_t(readUInt(s, 4)), delay = uint32_t(readUInt(s, 4));
        if (readError_) return Step::kFail;
        progressive_.emplace_back(rate, delay);
      }
      return Step::kNext;
    }
    case fourCc("chpl"):
      return readChapters(s);
    case fourCc("uuid"):
      return readUuid(s, box);
    default:
      return Step::kNext;
  }
}

// Reads any of six tables through one frame: version, flags, an entry count, then entries of 4, 8
// or 12 bytes. The count is checked against the limit and against the bytes left in the box before
// the vector is sized. The mark that a table was read is set once all its entries are in, and a
// second table of the same kind is refused.
Mp4BoxParser::Step Mp4BoxParser::readSampleTable(MediaByteSource* s, const Box& box) {
  Mp4Track* t = currentTrack();
  if (!t) return invalid();
  if (readUInt(s, 1) != 0) return Step::kNext;
  skip(s, 3);
  const uint32_t count = uint32_t(readUInt(s, 4));
  if (readError_) return Step::kFail;
  const uint32_t type = box.type;
  // An empty sync table is treated as if the box were absent, while an empty ctts is refused just
  // below.
  if (count == 0 && type == fourCc("stss")) return Step::kNext;
  if (count > kMaxTableCount || (count == 0 && type == fourCc("ctts"))) return invalid();
  bool* seen;
  int entryBytes;
  switch (type) {
    case fourCc("stts"): seen = nullptr, entryBytes = 8; break;
    case fourCc("ctts"): seen = &t->hasComposition, entryBytes = 8; break;
    case fourCc("stsc"): seen = &t->hasChunkRuns, entryBytes = 12; break;
    case fourCc("stco"): seen = &t->hasChunkOffsets, entryBytes = 4; break;
    case fourCc("co64"): seen = &t->hasChunkOffsets, entryBytes = 8; break;
    default: seen = &t->hasSync, entryBytes = 4; break;
  }
  // stts has no flag of its own; a filled timeToSample shows that it was read. stco and co64 share
  // one flag, so a track may have either but not both.
  const bool duplicate = seen ? *seen : !t->timeToSample.empty();
  if (duplicate) return invalid();
  // A count the box cannot hold is damage once the box is all there; before
  // that it is "not yet". Either way nothing is allocated for it.
  if (int64_t(count) * entryBytes > box.end - position(s)) {
    if (boxComplete(box)) return invalid();
    return Step::kFail;
  }
  if (count == 0) {
    // The empty tables of a movie box whose samples all lie in fragments;
    // damage in any other file (finishMovie).
    emptyTables_ = true;
    // The closing {-1, 0, 0} entry is present even in an empty table: applyRuns leaves the last
    // entry out of its search, and readTrackRun inserts new runs in front of it.
    if (type == fourCc("stsc")) t->chunkRuns.assign(1, {-1, 0, 0});
    if (seen) *seen = true;
    ++t->tablesSeen;
    return Step::kNext;
  }
  // Calls body for each entry and tests readError_ after it, so a body can read its fields without
  // checking them and a truncated table is still not accepted.
  auto entry = [&](auto&& body) -> Step {
    for (uint32_t i = 0; i < count; ++i) {
      if (aborted()) return Step::kFail;
      if (Step st = body(i); st != Step::kNext) return st;
      if (readError_) return Step::kFail;
    }
    return Step::kNext;
  };
  Step st = Step::kNext;
  switch (type) {
    case fourCc("stts"):
    case fourCc("ctts"): {
      std::vector<Mp4CountDelta>& table = type == fourCc("stts") ? t->timeToSample : t->compositionOffsets;
      table.resize(count);
      st = entry([&](uint32_t i) {
        table[i].count = uint32_t(readUInt(s, 4));
        int32_t v = int32_t(uint32_t(readUInt(s, 4)));
        // Negative durations become 0, which keeps decode times from running backwards.
        // Composition offsets keep their sign.
        table[i].value = type == fourCc("stts") ? std::max(v, 0) : v;
        return Step::kNext;
      });
      break;
    }
    case fourCc("stsc"): {
      t->chunkRuns.resize(size_t(count) + 1);
      uint64_t total = 0;
      st = entry([&](uint32_t i) {
        Mp4ChunkRun& r = t->chunkRuns[i];
        // Chunks are numbered from 1 in the file and from 0 here, matching the index into
        // chunkOffsets. The total adds each run's samples per chunk once, whatever number of
        // chunks the run covers.
        r.firstChunk = int64_t(readUInt(s, 4)) - 1;
        r.samplesPerChunk = uint32_t(readUInt(s, 4));
        r.descriptionIndex = uint32_t(readUInt(s, 4));
        total += r.samplesPerChunk;
        return total > kSampleLimit - 1 ? invalid() : Step::kNext;
      });
      t->chunkRuns[count] = {-1, 0, 0};
      break;
    }
    case fourCc("stco"):
    case fourCc("co64"): {
      t->chunkOffsets.resize(count);
      st = entry([&](uint32_t i) {
        int64_t v = int64_t(readUInt(s, entryBytes));
        // A 64-bit offset with the top bit set would be negative here and cannot be a place in the
        // file.
        if (v < 0) return invalid();
        t->chunkOffsets[i] = v;
        return Step::kNext;
      });
      break;
    }
    default: {
      t->syncSamples.resize(count);
      st = entry([&](uint32_t i) {
        t->syncSamples[i] = {uint32_t(readUInt(s, 4)), 0, 0};
        return Step::kNext;
      });
      break;
    }
  }
  if (st != Step::kNext) return st;
  if (seen) *seen = true;
  // ctts and stss are left out of the count because a track can do without them.
  if (type != fourCc("ctts") && type != fourCc("stss")) ++t->tablesSeen;
  return Step::kNext;
}

// Stores either one size for all samples or a size for each. The common size is kept as a vector
// with a single entry, and TableWalk and joinFragments read sizes.size() == 1 in that way; a
// listed table of one entry means the same. A second stsz is ignored.
Mp4BoxParser::Step Mp4BoxParser::readSizes(MediaByteSource* s, const Box& box) {
  Mp4Track* t = currentTrack();
  if (!t || t->hasSizes) return Step::kNext;
  if (readUInt(s, 1) != 0) return Step::kNext;
  skip(s, 3);
  const uint32_t sampleSize = uint32_t(readUInt(s, 4));
  uint32_t count = uint32_t(readUInt(s, 4));
  if (readError_) return Step::kFail;
  if (box.payloadSize() < 12) return Step::kNext;
  // The count is cut to what the payload can hold behind its 12 fixed bytes: a payload of 412
  // bytes allows (412 - 12) / 4 = 100 sizes, whatever the field says. The vector is therefore no
  // larger than the box.
  count = uint32_t(std::min<int64_t>(count, (box.payloadSize() - 12) / 4));
  if (count > kMaxSizes) return invalid();
  if (sampleSize == 0 && count == 0) {
    emptyTables_ = true;
    t->hasSizes = true;
    ++t->tablesSeen;
    return Step::kNext;
  }
  if (sampleSize >= kSampleLimit) return Step::kNext;
  if (sampleSize != 0) {
    t->sizes.assign(1, sampleSize);
  } else {
    t->sizes.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      if (aborted()) return Step::kFail;
      t->sizes[i] = uint32_t(readUInt(s, 4));
    }
    if (readError_) return Step::kFail;
  }
  t->hasSizes = true;
  ++t->tablesSeen;
  return Step::kNext;
}

// Reads the sample descriptions of the current track, each found by the declared size of the one
// before it, not by where its reader stopped. nextSample looks them up by the index that stsc
// gives, so entries of unknown type keep their slot.
Mp4BoxParser::Step Mp4BoxParser::readDescriptions(MediaByteSource* s, const Box& box, int depth) {
  Mp4Track* t = currentTrack();
  if (!t || t->descriptionsRead) return Step::kNext;
  if (readUInt(s, 1) != 0) return Step::kNext;
  skip(s, 3);
  const uint32_t count = uint32_t(readUInt(s, 4));
  if (readError_) return Step::kFail;
  if (count == 0 || count > kMaxDescriptions) return invalid();
  // Every entry has at least 16 bytes: size, type, 6 reserved bytes and a 2-byte index. A count
  // that cannot fit is damage if the box is whole, and otherwise a plain failure.
  if (int64_t(count) * 16 > box.end - position(s)) {
    if (boxComplete(box)) return invalid();
    return Step::kFail;
  }
  t->descriptions.resize(count);
  t->descriptionsRead = true;
  for (uint32_t i = 0; i < count; ++i) {
    if (aborted()) return Step::kFail;
    Mp4SampleDescription& d = t->descriptions[i];
    const int64_t entryStart = position(s);
    const int64_t size = int64_t(readUInt(s, 4));
    d.type = uint32_t(readUInt(s, 4));
    skip(s, 4);
    // Reads 4 bytes although the index has 2: the upper half takes in the last two reserved bytes,
    // which are normally zero.
    d.dataReferenceIndex = uint32_t(readUInt(s, 4));
    if (readError_) return Step::kFail;
    // Set only while this entry is being read, because the avcC and esds handlers write through
    // it. The vector got its final size above, so the pointer stays valid.
    currentDescription_ = &d;
    const bool ok = readDescription(s, d, entryStart + size, depth);
    currentDescription_ = nullptr;
    if (!ok || structureInvalid_) return Step::kFail;
    // A short read inside an entry is forgiven, as the fields that did arrive may be enough; the
    // seek to the next entry still has to succeed.
    readError_ = false;
    if (!s->seek(entryStart + size, MediaByteSource::kFromStart, nullptr)) return Step::kFail;
  }
  ++t->tablesSeen;
  return Step::kNext;
}

// Picks the reader for the entry's type and selects the track when the type can be played. It
// returns false only when the search for a nested esds or avcC fails; an unknown type or an odd
// visual entry returns true and leaves the track as it is.
bool Mp4BoxParser::readDescription(MediaByteSource* s, Mp4SampleDescription& d, int64_t entryEnd,
                                   int depth) {
  Mp4Track* t = currentTrack();
  switch (d.type) {
    case fourCc(".mp3"):
      readAudioEntry(s, d);
      if (audioCodec_ == 0) selectAudio(8);
      return true;
    case fourCc("mp4a"):
      readAudioEntry(s, d);
      return searchAndParse(s, fourCc("esds"), entryEnd, depth);
    case fourCc("avc1"):
      // A configuration box needs at least its 8-byte header, so a shorter rest is not searched.
      if (readVisualEntry(s, d) && entryEnd - position(s) > 7) {
        return searchAndParse(s, fourCc("avcC"), entryEnd, depth);
      }
      return true;
    case fourCc("VP60"): case fourCc("VP61"): case fourCc("VP62"): case fourCc("VP6A"):
    case fourCc("VP6F"): case fourCc("H264"): case fourCc("h264"):
      if (readVisualEntry(s, d)) {
        t->selected = true;
        hasVideo_ = true;
      }
      return true;
    case fourCc("amf0"): case fourCc("amf3"):
      // Only the first data track is selected, whichever of the two formats it uses.
      if (!hasDataTrack_) {
        t->selected = true;
        hasDataTrack_ = true;
      }
      return true;
    case fourCc("tx3g"):
      readTextEntry(s, d, entryEnd);
      [[fallthrough]];
    case fourCc("text"):
      t->isText = t->selected = hasTextTrack_ = true;
      return true;
    case fourCc("jpeg"): case fourCc("png "): case fourCc("gif "):
      t->selected = hasImageTrack_ = true;
      return true;
    default:
      return true;
  }
}

// Marks the current track as the one whose audio is played. Both callers first test audioCodec_ ==
// 0, so the first usable audio track is kept and later ones stay unselected.
void Mp4BoxParser::selectAudio(uint32_t codec) {
  Mp4Track* t = currentTrack();
  t->selected = true;
  audioTrack_ = trackCount_ - 1;
  audioCodec_ = codec;
}

void Mp4BoxParser::readAudioEntry(MediaByteSource* s, Mp4SampleDescription& d) {
  currentTrack()->isAudio = true;
  const uint64_t version = readUInt(s, 2);
  skip(s, 6);
  d.channelCount = uint32_t(readUInt(s, 2));
  d.sampleSize = uint32_t(readUInt(s, 2));
  skip(s, 4);
  // The rate is a 16.16 fixed-point number: 0xAC440000 gives 44100. For mp4a, readEsds may replace
  // it with the rate from the codec's configuration.
  d.sampleRate = double(readUInt(s, 4)) / 65536.0;
  if (version == 1) skip(s, 16);
}

// Stores the display size and then checks fields that are constant in a normal visual entry: a
// zero word, a frame count of 1 and a closing 0xFFFF. False means that one of them differs. The
// track is marked as video and has its size by then, but the caller neither selects it nor
// searches for its configuration.
bool Mp4BoxParser::readVisualEntry(MediaByteSource* s, Mp4SampleDescription& d) {
  Mp4Track* t = currentTrack();
  t->isVideo = true;
  videoTrack_ = trackCount_ - 1;
  skip(s, 16);
  // Width and height are passed through the track matrix and rounded by adding one half, 0x8000.
  // With a = 0x18000 (1.5), the other terms 0 and a width of 101, the result is 151.5 rounded to
  // 152.
  const int64_t w = int64_t(readUInt(s, 2)), h = int64_t(readUInt(s, 2));
  const int32_t* m = t->matrix;
  // a, b, c, d are 16.16; the products and sums fit 64 bits.
  d.displayWidth = saturateI32((m[0] * w + m[3] * h + 0x8000) / 0x10000);
  d.displayHeight = saturateI32((m[1] * w + m[4] * h + 0x8000) / 0x10000);
  t->displayWidth = d.displayWidth;
  t->displayHeight = d.displayHeight;
  skip(s, 8);
  if (readUInt(s, 4) != 0) return false;
  if (readUInt(s, 2) != 1) return false;
  skip(s, 34);
  return readUInt(s, 2) == 0xFFFF && !readError_;
}

void Mp4BoxParser::readTextEntry(MediaByteSource* s, Mp4SampleDescription& d, int64_t entryEnd) {
  d.displayFlags = uint32_t(readUInt(s, 4));
  d.horizontalJustification = uint8_t(readUInt(s, 1));
  d.verticalJustification = uint8_t(readUInt(s, 1));
  d.backgroundColor = uint32_t(readUInt(s, 4));
  d.boxTop = uint16_t(readUInt(s, 2));
  d.boxLeft = uint16_t(readUInt(s, 2));
  d.boxBottom = uint16_t(readUInt(s, 2));
  d.boxRight = uint16_t(readUInt(s, 2));
  d.styleStartChar = uint16_t(readUInt(s, 2));
  d.styleEndChar = uint16_t(readUInt(s, 2));
  d.fontId = uint16_t(readUInt(s, 2));
  d.faceStyleFlags = uint8_t(readUInt(s, 1));
  d.fontSize = uint8_t(readUInt(s, 1));
  d.textColor = uint32_t(readUInt(s, 4));
  skip(s, 8);
  const uint32_t fonts = uint32_t(readUInt(s, 2));
  // Missing style fields do not spoil the track: the flag is cleared, and the entry keeps what was
  // read, with zeros for the rest and no fonts.
  if (readError_) {
    readError_ = false;
    return;
  }
  // Each font takes at least 3 bytes: the table is sized by what is present.
  for (uint32_t i = 0; i < fonts && entryEnd - position(s) >= 3; ++i) {
    Mp4Font f;
    f.id = uint32_t(readUInt(s, 2));
    const size_t length = size_t(readUInt(s, 1));
    // A name that claims more bytes than the entry has left is cut at the entry's end. A font with
    // an unreadable id or length is dropped along with those behind it.
    const size_t take = size_t(std::min<int64_t>(int64_t(length), entryEnd - position(s)));
    f.name.resize(std::min<size_t>(take, 255));
    size_t n = 0;
    if (!f.name.empty()) s->read(f.name.data(), f.name.size(), &n);
    f.name.resize(n);
    if (take > n) skip(s, int64_t(take - n));
    if (readError_) break;
    d.fonts.push_back(std::move(f));
  }
  readError_ = false;
}

// Looks for the four type bytes at every offset up to entryEnd, since the fixed part of a sample
// entry varies in length and nested boxes need not start where the reader stopped. A box starts
// with its size, 4 bytes before the type: a match at offset 140 makes parseLevel start at 136.
// Finding nothing is a success, and the entry then has no configuration.
bool Mp4BoxParser::searchAndParse(MediaByteSource* s, uint32_t type, int64_t entryEnd, int depth) {
  for (int64_t off = position(s); off >= 0 && off + 4 <= entryEnd; ++off) {
    if (aborted()) return false;
    s->seek(off, MediaByteSource::kFromStart, nullptr);
    const uint32_t v = uint32_t(readUInt(s, 4));
    if (readError_) return false;
    if (v == type) {
      if (off < 4) return true;
      s->seek(off - 4, MediaByteSource::kFromStart, nullptr);
      return parseLevel(s, entryEnd, depth + 1);
    }
  }
  return true;
}

// Steps through the nested descriptors, tags 3, 4 and 5, to the decoder configuration, and takes
// the object type, rate and channels from its first bits. An unexpected tag or a short read ends
// the work without failing the file, and the track is then not selected here.
Mp4BoxParser::Step Mp4BoxParser::readEsds(MediaByteSource* s) {
  Mp4Track* t = currentTrack();
  Mp4SampleDescription* d = currentDescription_;
  if (readUInt(s, 1) != 0) return Step::kEndLevel;
  skip(s, 3);
  auto skipLength = [&]() {
    // Passes over a descriptor length of up to 4 bytes; the first byte with a clear top bit is the
    // last one.
    for (int i = 0; i < 4 && (readUInt(s, 1) & 0x80); ++i) {}
  };
  uint64_t tag = readUInt(s, 1);
  if (tag == 3) {
    skipLength();
    skip(s, 3);
  } else {
    skip(s, 2);
  }
  tag = readUInt(s, 1);
  if (tag != 4) return Step::kNext;
  skipLength();
  skip(s, 13);
  if (readUInt(s, 1) != 5) return Step::kNext;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    const uint64_t b = readUInt(s, 1);
    // Each byte adds seven bits: 81 05 gives 1 * 128 + 5 = 133, and 80 80 80 02 gives 2.
    length = length << 7 | uint32_t(b & 0x7F);
    if (!(b & 0x80)) break;
  }
  if (readError_ || length > 0xFFFFF) return Step::kNext;
  // Stored before the content is judged, so the range of the configuration is kept even when its
  // object type is not accepted below.
  d->configOffset = position(s);
  d->configSize = length;
  uint8_t b[5] = {};
  size_t n = 0;
  s->read(b, 2, &n);
  if (n < 2) return Step::kNext;
  const uint8_t objectType = b[0] >> 3;
  t->aacObjectType = objectType;
  if (objectType != 1 && objectType != 2 && objectType != 5) return Step::kNext;
  static constexpr uint32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                          24000, 22050, 16000, 12000, 11025, 8000};
  // The bits are 5 for the object type, 4 for the rate index and 4 for the channels. The bytes 12
  // 10 give type 2, index 4 (44100 Hz) and 2 channels. Index 15 means that the rate itself follows
  // in 24 bits, which takes 3 more bytes.
  const uint32_t index = uint32_t(b[0] & 7) << 1 | b[1] >> 7;
  uint32_t rate, channels;
  if (index == 15) {
    s->read(b + 2, 3, &n);
    if (n < 3) return Step::kNext;
    // 24 bits of frequency from bit 6 of the second byte, then 4 bits.
    const uint64_t bits = uint64_t(b[1]) << 24 | uint64_t(b[2]) << 16 | uint64_t(b[3]) << 8 | b[4];
    rate = uint32_t(bits >> 7) & 0xFFFFFF;
    channels = uint32_t(bits >> 3) & 15;
  } else {
    rate = index < 12 ? kRates[index] : 0;
    channels = (b[1] >> 3) & 15;
  }
  // These replace the figures that readAudioEntry took from the sample entry. Indexes 12 to 14
  // have no rate in the table and give 0.
  d->sampleRate = rate;
  d->channelCount = channels;
  if (audioCodec_ == 0) selectAudio(10);
  return Step::kNext;
}

// Collects tags from items that each hold child boxes; every data child with a usable value
// becomes one tag under the item's code. A bad item size ends the list without failing the file,
// so the tags read so far stay. Reading stops when the kMaxTags slots are full.
Mp4BoxParser::Step Mp4BoxParser::readItemList(MediaByteSource* s, const Box& box) {
  while (tagCount_ < kMaxTags) {
    if (aborted()) return Step::kFail;
    const int64_t itemStart = position(s);
    const int64_t remaining = box.end - itemStart;
    if (remaining < 8) break;
    const int64_t itemSize = int64_t(readUInt(s, 4));
    const uint32_t code = uint32_t(readUInt(s, 4));
    if (readError_) return Step::kFail;
    // A size of at least 1 guarantees progress in the loop. An item under 16 bytes cannot hold a
    // child with a header and is stepped over.
    if (itemSize < 1 || itemSize > remaining) break;
    const int64_t itemEnd = itemStart + itemSize;
    if (itemSize >= 16) {
      while (tagCount_ < kMaxTags && itemEnd - position(s) >= 8) {
        if (aborted()) return Step::kFail;
        const int64_t childStart = position(s);
        // Read as a signed number, so sizes from 2^31 up turn negative and fall to the test for
        // less than 8.
        const int64_t childSize = int64_t(int32_t(uint32_t(readUInt(s, 4))));
        const uint32_t childType = uint32_t(readUInt(s, 4));
        if (readError_) return Step::kFail;
        if (childSize < 8 || childSize > itemEnd - childStart) break;
        const int64_t childEnd = childStart + childSize;
        if (childType == fourCc("data")) {
          const uint32_t wellKnown = uint32_t(readUInt(s, 4));
          skip(s, 4);
          if (readError_) return Step::kFail;
          const int64_t valueBytes = childEnd - position(s);
          // The tag is built in the next free slot and becomes part of the list only when
          // tagCount_ grows. A dropped one is overwritten by the next tag, or cleared by reset().
          Mp4MetadataTag& tag = tags_[tagCount_];
          tag = Mp4MetadataTag();
          tag.code = code;
          tag.kind = (code == fourCc("purl") || code == fourCc("egid")) ? 1 : wellKnown;
          // A data child smaller than 16 bytes leaves a negative count here, because its type and
          // locale words were already read; it is dropped like an empty one.
          bool keep = valueBytes > 0;
          if (keep) {
            switch (tag.kind) {
              case Mp4MetadataTag::kIntegers:
                // Track and disc numbers are 16-bit fields behind 2 unused bytes: 00 00 00 03 00
                // 0C gives the values 3 and 12, number 3 of 12. A shorter value falls through to
                // the general integer reading.
                if ((code == fourCc("trkn") || code == fourCc("disk")) && valueBytes > 5) {
                  skip(s, 2);
                  tag.values[0] = uint32_t(readUInt(s, 2));
                  tag.values[1] = uint32_t(readUInt(s, 2));
                  tag.valueCount = 2;
                  break;
                }
                [[fallthrough]];
              case Mp4MetadataTag::kSignedIntegers:
                // Splits the value into 4-byte integers with a shorter one at the end, at most 64
                // of them: 6 bytes give one 4-byte and one 2-byte value.
                for (int64_t left = valueBytes; left > 0 && tag.valueCount < 64;) {
                  const int n = int(std::min<int64_t>(left, 4));
                  tag.values[tag.valueCount++] = uint32_t(readUInt(s, n));
                  left -= n;
                }
                break;
              case Mp4MetadataTag::kText: {
                tag.text.resize(size_t(std::min<int64_t>(valueBytes, 65535)));
                size_t n = 0;
                s->read(tag.text.data(), tag.text.size(), &n);
                tag.text.resize(n);
                endText(tag.text);
                tag.hasText = true;
                break;
              }
              case Mp4MetadataTag::kJpeg:
              case Mp4MetadataTag::kPng: {
                tag.image.resize(size_t(std::min<int64_t>(valueBytes, 4194304)));
                size_t n = 0;
                s->read(tag.image.data(), tag.image.size(), &n);
                tag.image.resize(n);
                break;
              }
              default:
                keep = false;
                break;
            }
          }
          if (readError_) return Step::kFail;
          if (keep) ++tagCount_;
        }
        s->seek(childEnd, MediaByteSource::kFromStart, nullptr);
      }
    }
    s->seek(itemEnd, MediaByteSource::kFromStart, nullptr);
  }
  return Step::kNext;
}

// Reads a single text box as a tag with a language. Before the text lie 4 bytes of version and
// flags and a 2-byte language code of 15 bits, hence the 6 taken off the payload. Unlike the item
// list, a text that cannot be read in full fails the pass.
Mp4BoxParser::Step Mp4BoxParser::readAssetText(MediaByteSource* s, const Box& box) {
  if (tagCount_ >= kMaxTags) return Step::kNext;
  if (readUInt(s, 1) != 0) return Step::kNext;
  skip(s, 3);
  const uint16_t language = uint16_t(readUInt(s, 2) & 0x7FFF);
  if (box.payloadSize() < 6) return invalid();
  Mp4MetadataTag& tag = tags_[tagCount_];
  tag = Mp4MetadataTag();
  tag.code = box.type;
  tag.kind = Mp4MetadataTag::kText;
  tag.language = language;
  tag.text.resize(size_t(std::min<int64_t>(box.payloadSize() - 6, 65535)));
  size_t n = 0;
  if (!tag.text.empty() && (!s->read(tag.text.data(), tag.text.size(), &n) || n < tag.text.size())) {
    return Step::kFail;
  }
  endText(tag.text);
  tag.hasText = true;
  ++tagCount_;
  return Step::kNext;
}

// Reads the first chapter list with version 0; later ones are ignored. Each entry has an 8-byte
// start, a length byte and the title, which is cut at its first NUL. An entry that breaks off is
// taken as damage.
Mp4BoxParser::Step Mp4BoxParser::readChapters(MediaByteSource* s) {
  if (!currentTrack()) return invalid();
  if (chaptersRead_ || readUInt(s, 1) != 0) return Step::kNext;
  skip(s, 3);
  const uint32_t count = uint32_t(readUInt(s, 1));
  if (readError_) return Step::kFail;
  chaptersRead_ = true;
  for (uint32_t i = 0; i < count; ++i) {
    if (aborted()) return Step::kFail;
    Mp4Chapter c;
    c.start = int64_t(readUInt(s, 8));
    if (c.start < 0) return invalid();
    const size_t length = size_t(readUInt(s, 1));
    c.title.resize(length);
    size_t n = 0;
    if (readError_ || (length && (!s->read(c.title.data(), length, &n) || n < length))) {
      return invalid();
    }
    c.title.resize(std::strlen(c.title.c_str()));
    chapters_.push_back(std::move(c));
  }
  return Step::kNext;
}

// The whole box must be present before its 16-byte id is looked at, whatever the id is. Only the
// id in kSphericalId is used: the rest of the payload, at most 67,108,863 bytes, becomes a text of
// the current track. Other ids and larger boxes are passed over.
Mp4BoxParser::Step Mp4BoxParser::readUuid(MediaByteSource* s, const Box& box) {
  if (!boxComplete(box)) {
    if (expectedSize_ >= 0 && expectedSize_ < box.end) structureInvalid_ = true;
    return Step::kFail;
  }
  uint8_t id[16];
  size_t n = 0;
  if (!s->read(id, 16, &n) || n < 16) return Step::kFail;
  if (box.payloadSize() > kMaxUuidPayload || std::memcmp(id, kSphericalId, 16) != 0) {
    return Step::kNext;
  }
  Mp4Track* t = currentTrack();
  if (!t) return invalid();
  std::string text(size_t(box.payloadSize() - 16), '\0');
  if (!text.empty() && (!s->read(text.data(), text.size(), &n) || n < text.size())) {
    return Step::kFail;
  }
  text.resize(std::strlen(text.c_str()));
  t->sphericalInfo = std::move(text);
  t->hasSphericalInfo = true;
  return Step::kNext;
}

// --- samples --------------------------------------------------------------

namespace {

// Walks a track's tables without the per-sample cursor of nextSample: used to
// count samples and to place the sync records.
struct TableWalk {
  const Mp4Track& t;
  size_t sttsEntry = 0;
  // Samples already taken from the entry at sttsEntry. The walk moves to the next entry when
  // another sample is asked for, not when the count is reached, so entries with a count of 0 are
  // passed as well.
  uint32_t sttsUsed = 0;
  uint32_t sample = 0;  // samples passed
  int64_t time = 0;

  // The next sample's duration, false when stts has run out.
  bool duration(int64_t* d) {
    const auto& stts = t.timeToSample;
    // A table of one entry gives the duration of every sample, whatever its count says, so such a
    // track never runs out of durations.
    if (stts.size() == 1) {
      *d = stts[0].value;
      return true;
    }
    while (sttsEntry < stts.size() && sttsUsed >= stts[sttsEntry].count) ++sttsEntry, sttsUsed = 0;
    if (sttsEntry >= stts.size()) return false;
    *d = stts[sttsEntry].value;
    ++sttsUsed;
    return true;
  }
  // Looks at the size of the next sample without moving on; the caller advances sample itself.
  bool size(uint32_t* s) const {
    if (t.sizes.size() == 1) {
      *s = t.sizes[0];
      return true;
    }
    if (sample >= t.sizes.size()) return false;
    *s = t.sizes[sample];
    return true;
  }
  // Passes up to n samples in bulk (time only); the number passed.
  uint64_t pass(uint64_t n) {
    // With entries of 3 samples at 10 ticks and 2 at 20, pass(4) takes 3 * 10 + 1 * 20 = 50 ticks
    // and stops one sample into the second entry. Fewer than n are passed when the sizes or the
    // durations run out, and callers take that as the end of the track.
    const auto& stts = t.timeToSample;
    uint64_t done = 0;
    if (t.sizes.size() != 1) n = std::min<uint64_t>(n, t.sizes.size() - std::min<uint64_t>(sample, t.sizes.size()));
    if (stts.size() == 1) {
      time += int64_t(n) * stts[0].value;
      done = n;
    } else {
      while (done < n) {
        while (sttsEntry < stts.size() && sttsUsed >= stts[sttsEntry].count) ++sttsEntry, sttsUsed = 0;
        if (sttsEntry >= stts.size()) break;
        const uint64_t take = std::min<uint64_t>(n - done, stts[sttsEntry].count - sttsUsed);
        time += int64_t(take) * stts[sttsEntry].value;
        sttsUsed += uint32_t(take);
        done += take;
      }
    }
    sample += uint32_t(done);
    return done;
  }
};

// Advances runIndex past the runs starting at or before chunk, returning the
// samples per chunk (and description) of the last of them, or keeping the
// previous values when none starts there.
void applyRuns(const Mp4Track& t, uint32_t chunk, uint32_t* runIndex, uint32_t* samplesPerChunk,
               uint32_t* description, bool* started) {
  *started = false;
  // The closing entry is left out. With runs of 3 samples from chunk 0 and 2 from chunk 4, calls
  // for chunks 0 to 3 leave 3 in place and chunk 4 changes it to 2; started is true only for
  // chunks 0 and 4.
  const size_t real = t.chunkRuns.empty() ? 0 : t.chunkRuns.size() - 1;
  while (*runIndex < real && t.chunkRuns[*runIndex].firstChunk <= int64_t(chunk)) {
    *samplesPerChunk = t.chunkRuns[*runIndex].samplesPerChunk;
    *description = t.chunkRuns[*runIndex].descriptionIndex;
    *started = true;
    ++*runIndex;
  }
}

}  // namespace

// Adds up the samples of the selected tracks and, on the way, gives each sync record its time and
// file offset. It starts from startTime, so finishMovie must have placed the tracks first.
void Mp4BoxParser::countSamples() {
  int64_t total = 0;
  for (uint32_t ti = 0; ti < trackCount_; ++ti) {
    Mp4Track& t = tracks_[ti];
    if (!t.complete() || !t.selected || t.chunkOffsets.empty()) continue;
    uint32_t run = 0, perChunk = 0, description = 0;
    bool started;
    // Without sync records to place, the chunk runs alone give the count; durations and sizes are
    // not consulted.
    if (!t.hasSync) {
      for (uint32_t c = 0; c < t.chunkOffsets.size(); ++c) {
        applyRuns(t, c, &run, &perChunk, &description, &started);
        total += perChunk;
      }
      continue;
    }
    TableWalk walk{t};
    walk.time = t.startTime;
    size_t sync = 0;
    bool stop = false;
    for (uint32_t c = 0; c < t.chunkOffsets.size() && !stop; ++c) {
      applyRuns(t, c, &run, &perChunk, &description, &started);
      int64_t offset = t.chunkOffsets[c];
      uint32_t left = perChunk;
      while (left > 0) {
        // Pass in bulk up to the next sync sample (or the chunk's end).
        uint64_t gap = left;
        if (sync < t.syncSamples.size() && t.syncSamples[sync].sample > walk.sample) {
          // Stops just before the sync sample, which is numbered from 1: with 0 samples passed and
          // the next sync sample being 5, the gap is 4. The next turn finds a gap of 0 and handles
          // sample 5 alone.
          gap = std::min<uint64_t>(gap, t.syncSamples[sync].sample - 1 - walk.sample);
        }
        if (gap > 0) {
          const uint32_t first = walk.sample;
          if (t.sizes.size() == 1) {
            offset += int64_t(gap) * t.sizes[0];
          } else {
            for (uint64_t k = 0; k < gap && first + k < t.sizes.size(); ++k) offset += t.sizes[first + k];
          }
          const uint64_t passed = walk.pass(gap);
          total += int64_t(passed);
          left -= uint32_t(passed);
          // A table ran out inside the chunk. The samples passed so far are counted and the rest
          // of the track is left out.
          if (passed < gap) {
            stop = true;
            break;
          }
          continue;
        }
        // This sample is the next sync sample (or a record was out of order).
        int64_t d;
        uint32_t size;
        if (!walk.size(&size)) {
          stop = true;
          break;
        }
        // Taken before the duration is added: the record needs the time at which the sample
        // starts.
        const int64_t time = walk.time;
        if (!walk.duration(&d)) {
          stop = true;
          break;
        }
        ++walk.sample;
        walk.time += d;
        if (sync < t.syncSamples.size() && t.syncSamples[sync].sample == walk.sample) {
          t.syncSamples[sync].time = time;
          t.syncSamples[sync].offset = offset;
        }
        while (sync < t.syncSamples.size() && t.syncSamples[sync].sample <= walk.sample) ++sync;
        offset += size;
        ++total;
        --left;
      }
    }
  }
  // Makes room for records that are not samples: a configuration and an end-of-sequence marker for
  // AVC, and a configuration for audio codec 10, the value that readEsds selects.
  sampleCount_ = total + (hasAvc_ ? 2 : 0) + (audioCodec_ == 10 ? 1 : 0);
}

// Produces one record per call, merging the tracks by decode time, and returns false when all are
// used up. The cursors live in the tracks and are changed by every call, so the records can be
// read through once per parse. A track ends when its chunkIndex reaches the number of chunks, and
// the code below sets that value when one of its tables runs out.
bool Mp4BoxParser::nextSample(Mp4SampleRecord* out) {
  for (;;) {
    // 1. The complete, selected track with samples whose time is earliest.
    Mp4Track* best = nullptr;
    uint32_t bestIndex = 0;
    for (uint32_t i = 0; i < trackCount_; ++i) {
      Mp4Track& t = tracks_[i];
      if (!t.complete() || !t.selected || t.finished()) continue;
      // Compares decodeTime / timescale by cross-multiplying, exact and without division; 128 bits
      // keep the products from overflowing. On equal times the track with the lower index goes
      // first.
      if (!best || static_cast<__int128>(t.decodeTime) * best->timescale <
                       static_cast<__int128>(best->decodeTime) * t.timescale) {
        best = &t, bestIndex = i;
      }
    }
    if (!best) break;
    Mp4Track& t = *best;

    // 2. Chunk start: runs, offset, description changes.
    if (t.sampleInChunk == 0) {
      // applyRuns works on copies. When a configuration record is returned below, runPosition and
      // sampleInChunk are still unchanged, so the next call finds the same run again, sees that
      // currentDescription already matches, and goes on to the chunk's first sample.
      uint32_t run = t.runPosition, perChunk = t.samplesInChunk, description = 0;
      bool started;
      applyRuns(t, t.chunkIndex, &run, &perChunk, &description, &started);
      t.offset = t.chunkOffsets[t.chunkIndex];
      if (started) {
        const int32_t index = int32_t(description) - 1;
        const bool valid = index >= 0 && size_t(index) < t.descriptions.size();
        const uint32_t entry = valid ? t.descriptions[size_t(index)].type : 0;
        if (index != t.currentDescription && valid &&
            (entry == fourCc("avc1") || entry == fourCc("H264") || entry == fourCc("h264") ||
             entry == fourCc("mp4a"))) {
          const Mp4SampleDescription& d = t.descriptions[size_t(index)];
          t.currentDescription = index;
          const bool avc = entry != fourCc("mp4a");
          out->type = avc ? Mp4SampleRecord::kAvcConfig : Mp4SampleRecord::kAacConfig;
          out->sync = avc ? 1 : 2;
          out->offset = d.configOffset;
          // The size in the record is held to the file's length, or to kSampleLimit when that is
          // unknown, so a reader is not asked for more than a file could hold.
          const int64_t limit = expectedSize_ >= 0 ? expectedSize_ : kSampleLimit;
          out->size = std::min<int64_t>(d.configSize, limit);
          out->time = saturateU32(toMilliseconds(t.decodeTime, t.timescale));
          out->composition = 0;
          out->track = uint8_t(bestIndex);
          return true;
        }
        t.currentDescription = index;
        t.typeCode = typeCodeOf(entry);
        t.keyFramed = isKeyFramedType(t.typeCode);
        t.runPosition = run;
      }
      t.samplesInChunk = perChunk;
      // An empty chunk has nothing to emit. The loop starts over, and may then choose another
      // track.
      if (perChunk == 0) {
        ++t.chunkIndex;
        continue;
      }
    }

    // A chunk of samples nobody plays is passed over in one step.
    if (t.typeCode == Mp4SampleRecord::kNone) {
      // The walk is a copy of the track's cursor; passing the rest of the chunk in bulk advances
      // time, sample number and sync position together. The offset needs no care, because the next
      // chunk sets it anew.
      const uint32_t rest = t.samplesInChunk - t.sampleInChunk;
      TableWalk walk{t, t.sttsEntry, t.sttsUsed, t.sampleNumber, t.decodeTime};
      const uint64_t passed = walk.pass(rest);
      t.sttsEntry = uint32_t(walk.sttsEntry), t.sttsUsed = walk.sttsUsed;
      t.decodeTime = walk.time;
      t.sampleNumber += uint32_t(passed);
      while (t.syncPosition < t.syncSamples.size() &&
             t.syncSamples[t.syncPosition].sample <= t.sampleNumber) {
        ++t.syncPosition;
      }
      if (passed < rest) {
        t.chunkIndex = uint32_t(t.chunkOffsets.size());
        continue;
      }
      t.sampleInChunk = 0;
      ++t.chunkIndex;
      continue;
    }

    // 3.-4. Duration and size; a table running out ends this track only.
    TableWalk walk{t, t.sttsEntry, t.sttsUsed, t.sampleNumber, t.decodeTime};
    int64_t duration;
    uint32_t size;
    if (!walk.duration(&duration) || !walk.size(&size)) {
      // Moves the chunk index behind the last chunk, which ends this track while the others go on.
      t.chunkIndex = uint32_t(t.chunkOffsets.size());
      continue;
    }
    // 5. Times.
    const int64_t ms = toMilliseconds(t.decodeTime, t.timescale);
    int64_t composition = 0;
    if (t.hasComposition) {
      while (t.cttsEntry < t.compositionOffsets.size() &&
             t.cttsUsed >= t.compositionOffsets[t.cttsEntry].count) {
        ++t.cttsEntry, t.cttsUsed = 0;
      }
      if (t.cttsEntry >= t.compositionOffsets.size()) {
        t.chunkIndex = uint32_t(t.chunkOffsets.size());
        continue;
      }
      const int64_t shifted = t.decodeTime + t.compositionOffsets[t.cttsEntry].value;
      // The difference of two rounded times, so that time plus composition gives the rounded
      // presentation time. At a timescale of 30000, decode time 1001 is 33 ms and a shift of 1001
      // leads to 2002, or 67 ms: the offset becomes 34, where rounding it alone would give 33 and
      // a sum of 66.
      composition = toMilliseconds(shifted, t.timescale) - ms;
      ++t.cttsUsed;
    }
    t.sttsEntry = uint32_t(walk.sttsEntry), t.sttsUsed = walk.sttsUsed;

    // 6. Sync kind.
    uint8_t sync = 0;
    const uint32_t number = t.sampleNumber + 1;
    if (t.hasSync) {
      if (t.syncPosition < t.syncSamples.size() && t.syncSamples[t.syncPosition].sample == number) {
        // The sync list is read with its own cursor, which moves on only at a match; this relies
        // on the sample numbers in the list rising.
        sync = t.keyFramed ? 1 : 2;
        ++t.syncPosition;
      }
    } else if (t.typeCode == Mp4SampleRecord::kAvc && t.sampleNumber == 0) {
      // An AVC track without a sync table has just its first sample marked.
      sync = 1;
    }

    out->offset = t.offset;
    const int64_t limit = expectedSize_ >= 0 ? expectedSize_ : kSampleLimit;
    out->size = std::min<int64_t>(size, limit);
    out->time = saturateU32(ms);
    out->composition = saturateI32(composition);
    out->type = t.typeCode;
    out->track = uint8_t(bestIndex);
    out->sync = sync;

    // 7. Advance.
    t.offset += size;
    t.decodeTime += duration;
    t.sampleNumber = number;
    if (++t.sampleInChunk >= t.samplesInChunk) {
      t.sampleInChunk = 0;
      ++t.chunkIndex;
    }
    return true;
  }

  // 9. One end-of-sequence marker after everything else, for an AVC file.
  if (hasAvc_ && !endOfSequenceSent_) {
    // Reached when no selected track has samples left. The marker carries the first finished video
    // track's decode time, which by now lies behind its last sample.
    for (uint32_t i = 0; i < trackCount_; ++i) {
      Mp4Track& t = tracks_[i];
      if (t.complete() && t.selected && t.isVideo && t.finished()) {
        endOfSequenceSent_ = true;
        *out = Mp4SampleRecord();
        out->type = Mp4SampleRecord::kAvcEnd;
        out->sync = 1;
        out->time = saturateU32(toMilliseconds(t.decodeTime, t.timescale));
        out->track = uint8_t(i);
        return true;
      }
    }
  }
  return false;
}

// --- edit lists and fragments ---------------------------------------------

Mp4BoxParser::Step Mp4BoxParser::readEditList(MediaByteSource* s, const Box& box) {
  Mp4Track* t = currentTrack();
  if (!t || t->hasEdits) return Step::kNext;
  const uint64_t version = readUInt(s, 1);
  if (version > 1) return Step::kNext;
  skip(s, 3);
  const uint32_t count = uint32_t(readUInt(s, 4));
  if (readError_) return Step::kFail;
  // An entry holds a duration, a media time and a 4-byte rate: 8 + 8 + 4 bytes in version 1, 4 + 4
  // + 4 in version 0. The 32-bit media time is sign-extended, so FF FF FF FF becomes the -1 of an
  // empty edit.
  const int entryBytes = version == 1 ? 20 : 12;
  // Leading empty edits delay the track; the first edit of rate 1 says where
  // in the media the presentation starts. Later edits are not applied.
  for (uint32_t i = 0; i < count && box.end - position(s) >= entryBytes; ++i) {
    if (aborted()) return Step::kFail;
    const int64_t duration = int64_t(readUInt(s, version == 1 ? 8 : 4));
    const int64_t mediaTime = version == 1 ? int64_t(readUInt(s, 8)) : int32_t(uint32_t(readUInt(s, 4)));
    const uint32_t rate = uint32_t(readUInt(s, 4));
    if (readError_) return Step::kFail;
    if (mediaTime == -1) {
      // Adds up in movie timescale units, unlike editMediaTime, which is in the track's own;
      // finishMovie divides each by its own scale. Both terms are bounded first, so the sum cannot
      // overflow.
      if (duration > 0) t->emptyEdits = std::min(t->emptyEdits + std::min(duration, kMaxTicks), kMaxTicks);
      continue;
    }
    if (rate == 0x10000 && mediaTime >= 0) t->editMediaTime = std::min(mediaTime, kMaxTicks);
    break;
  }
  t->hasEdits = true;
  return Step::kNext;
}

// Stores the defaults that fragments of a track fall back on. The track is found by the id from
// tkhd, so its trak must come before this box; without a match the defaults are dropped and
// fragments of that track are refused by readFragmentHeader.
Mp4BoxParser::Step Mp4BoxParser::readTrackExtends(MediaByteSource* s) {
  skip(s, 4);
  const uint32_t id = uint32_t(readUInt(s, 4));
  const uint32_t description = uint32_t(readUInt(s, 4));
  const uint32_t duration = uint32_t(readUInt(s, 4));
  const uint32_t size = uint32_t(readUInt(s, 4));
  const uint32_t flags = uint32_t(readUInt(s, 4));
  if (readError_) return Step::kFail;
  for (uint32_t i = 0; i < trackCount_; ++i) {
    Mp4Track& t = tracks_[i];
    if (t.trackId != id || t.hasTrex) continue;
    t.hasTrex = true;
    t.trexDescription = description;
    t.trexDuration = duration;
    t.trexSize = size;
    t.trexFlags = flags;
    break;
  }
  return Step::kNext;
}

// Names the track of a traf and sets the defaults for its runs. Optional fields follow one another
// in the order of their flag bits, so the reads below must keep their order; each absent one is
// taken from trex.
Mp4BoxParser::Step Mp4BoxParser::readFragmentHeader(MediaByteSource* s) {
  const uint32_t flags = uint32_t(readUInt(s, 4)) & 0xFFFFFF;
  const uint32_t id = uint32_t(readUInt(s, 4));
  if (readError_) return Step::kFail;
  if (trafTrack_) return invalid();  // a second header in one track fragment
  Mp4Track* t = nullptr;
  for (uint32_t i = 0; i < trackCount_ && !t; ++i) {
    if (tracks_[i].trackId == id && tracks_[i].hasTrex) t = &tracks_[i];
  }
  // A fragment of a track the movie box does not extend is not understood.
  if (!t) return invalid();
  int64_t base = 0;
  if (flags & 0x1) {
    base = int64_t(readUInt(s, 8));
    if (base < 0 || base > (int64_t(1) << 62)) return invalid();  // offsets past it cannot overflow
  } else {
    // Without an explicit base, offsets count from the moof when flag 0x20000 says so or in the
    // first traf; otherwise from the end of the previous traf's data.
    base = (flags & 0x20000) || firstTraf_ ? moofStart_ : fragmentDataEnd_;
  }
  trafDescription_ = (flags & 0x2) ? uint32_t(readUInt(s, 4)) : t->trexDescription;
  trafDuration_ = (flags & 0x8) ? uint32_t(readUInt(s, 4)) : t->trexDuration;
  trafSize_ = (flags & 0x10) ? uint32_t(readUInt(s, 4)) : t->trexSize;
  trafFlags_ = (flags & 0x20) ? uint32_t(readUInt(s, 4)) : t->trexFlags;
  if (readError_) return invalid();
  trafEmpty_ = (flags & 0x10000) != 0;
  trafTrack_ = t;
  // With trafDataEnd_ at the base as well, a first run that gives no offset starts there, and each
  // later one starts where the run before it ended.
  trafBase_ = trafDataEnd_ = base;
  return Step::kNext;
}

// Lines the track up with the decode time stated for this fragment. A time before the end of the
// samples held is ignored, and the new samples simply follow on. joinFragments runs first because
// tableSamples and tableTime are not set until then.
Mp4BoxParser::Step Mp4BoxParser::readFragmentTime(MediaByteSource* s) {
  Mp4Track* t = trafTrack_;
  if (!t) return invalid();
  const uint64_t version = readUInt(s, 1);
  skip(s, 3);
  const int64_t time = int64_t(readUInt(s, version == 1 ? 8 : 4));
  if (readError_) return Step::kFail;
  // Times beyond 2^56 ticks (centuries) are not understood: bounded, the
  // sums of durations after them cannot overflow.
  if (time < 0 || time > kMaxTicks) return invalid();
  if (const Step st = joinFragments(*t); st != Step::kNext) return st;
  if (t->tableSamples == 0) {
    t->fragmentStart = time;
    t->tableTime = time;
  } else if (time > t->tableTime) {
    // A gap before this fragment: the last sample lasts until it.
    int64_t gap = time - t->tableTime;
    auto& stts = t->timeToSample;
    if (stts.empty()) return invalid();
    Mp4CountDelta last = stts.back();
    const int64_t longer = std::min<int64_t>(last.value + gap, INT32_MAX);
    // Only the last sample is lengthened, so a run of several is split: 10 samples of 1000 ticks
    // and a gap of 500 become 9 of 1000 and 1 of 1500.
    if (last.count > 1) {
      --stts.back().count;
      if (stts.size() >= kMaxTableCount) return invalid();
      stts.push_back({1, int32_t(longer)});
    } else {
      stts.back().value = int32_t(longer);
    }
    t->tableTime = time;
  }
  return Step::kNext;
}

namespace {

// Extends the last entry when the value repeats, so equal durations or offsets over many samples
// take one entry.
void appendRun(std::vector<Mp4CountDelta>& table, int32_t value) {
  if (!table.empty() && table.back().value == value && table.back().count < UINT32_MAX) {
    ++table.back().count;
  } else {
    table.push_back({1, value});
  }
}

}  // namespace

// The movie box's tables of a fragmented file are made explicit (one size
// per sample, counted time-to-sample entries) so that fragments can be
// appended behind them; tables that disagree on the samples they hold are
// not understood.
Mp4BoxParser::Step Mp4BoxParser::joinFragments(Mp4Track& t) {
  // Done once per track, by whichever comes first, a tfdt or a trun.
  if (t.fragmentsJoined) return Step::kNext;
  if (t.chunkRuns.empty()) t.chunkRuns.assign(1, {-1, 0, 0});
  uint64_t total = 0;
  uint32_t run = 0, perChunk = 0, description = 0;
  bool started;
  for (uint32_t c = 0; c < t.chunkOffsets.size(); ++c) {
    applyRuns(t, c, &run, &perChunk, &description, &started);
    total += perChunk;
    if (total >= kSampleLimit) return invalid();
  }
  // A constant size is about to become one size per sample.
  if (const Step st = claimSamples(total); st != Step::kNext) return st;
  if (t.sizes.size() == 1 && total > 1) {
    if (total > kMaxSizes) return invalid();
    t.sizes.assign(size_t(total), t.sizes[0]);
  }
  // Sizes beyond the samples in the chunks are cut off. With no samples at all this also removes
  // the single common size, which would otherwise be taken for the size of the first fragment
  // sample.
  if (t.sizes.size() < total) return invalid();
  t.sizes.resize(size_t(total));
  auto& stts = t.timeToSample;
  // A single entry applies to all samples whatever its count says; once more entries follow it the
  // count matters, so it is set to the true total.
  if (stts.size() == 1) stts[0].count = uint32_t(total);
  uint64_t timed = 0;
  int64_t time = 0;
  size_t kept = 0;
  for (; kept < stts.size() && timed < total; ++kept) {
    // Trims the entries to exactly total samples, so that entries appended later belong to the
    // samples of the fragments, and sums the time at which those begin.
    const uint64_t n = std::min<uint64_t>(stts[kept].count, total - timed);
    stts[kept].count = uint32_t(n);
    timed += n;
    time += int64_t(n) * stts[kept].value;
  }
  if (timed < total) return invalid();
  stts.resize(kept);
  if (t.hasComposition) {
    auto& ctts = t.compositionOffsets;
    uint64_t covered = 0;
    size_t entries = 0;
    for (; entries < ctts.size() && covered < total; ++entries) {
      ctts[entries].count = uint32_t(std::min<uint64_t>(ctts[entries].count, total - covered));
      covered += ctts[entries].count;
    }
    ctts.resize(entries);
    // Samples without a composition entry get offset 0: 100 samples with 80 covered add {20, 0}.
    if (covered < total) ctts.push_back({uint32_t(total - covered), 0});
  }
  t.tableSamples = uint32_t(total);
  t.tableTime = time;
  t.fragmentsJoined = true;
  return Step::kNext;
}

// Every sample of a fragmented file (those of the movie box's tables joined
// to fragments, and each run's) takes at least one byte of the file, so a
// file holds at most as many samples as it has bytes: what a few hostile
// bytes can make the tables expand to stays linear in them. With the size
// known, more is damage; with it unknown, "not yet" (the bytes may still
// come, and such a file is whole only once its closing box is read).
Mp4BoxParser::Step Mp4BoxParser::claimSamples(uint64_t count) {
  // The sum runs over all tracks and fragments of the pass, since they share the bytes of one
  // file.
  fragmentSamples_ += count;
  return withinData(fragmentSamples_);
}

// Whether a run's data ending at `end` can lie in the file.
Mp4BoxParser::Step Mp4BoxParser::withinData(uint64_t end) {
  if (expectedSize_ >= 0) {
    // With an expected size of 1000 and 400 bytes present, an end at 900 passes and one at 1001 is
    // damage. With the size unknown, 900 is a plain failure until enough bytes are there.
    return end > uint64_t(std::max(expectedSize_, sourceSize_)) ? invalid() : Step::kNext;
  }
  return end > uint64_t(sourceSize_) ? Step::kFail : Step::kNext;
}

// Appends one run of samples to the tables of the traf's track, as one new chunk whose data lies
// in a single stretch. Samples go in one by one, so a failure midway leaves the tables partly
// extended; the next full pass starts from reset() and does not see them.
Mp4BoxParser::Step Mp4BoxParser::readTrackRun(MediaByteSource* s, const Box& box) {
  Mp4Track* t = trafTrack_;
  if (!t) return invalid();
  const uint64_t version = readUInt(s, 1);
  const uint32_t flags = uint32_t(readUInt(s, 3));
  const uint32_t count = uint32_t(readUInt(s, 4));
  const int32_t dataOffset = (flags & 0x1) ? int32_t(uint32_t(readUInt(s, 4))) : 0;
  const uint32_t firstFlags = (flags & 0x4) ? uint32_t(readUInt(s, 4)) : 0;
  if (readError_) return invalid();
  if (trafEmpty_ || count == 0) return Step::kNext;
  // Each of the flags 0x100, 0x200, 0x400 and 0x800 adds a 4-byte field per sample: 0x301 gives 8
  // bytes. The moof is whole at this point, so a count that does not fit is damage.
  const int perSample = 4 * __builtin_popcount(flags & 0xF00);
  if (int64_t(count) * perSample > box.end - position(s)) return invalid();
  if (const Step st = joinFragments(*t); st != Step::kNext) return st;
  if (uint64_t(t->tableSamples) + count >= kSampleLimit || t->sizes.size() + count > kMaxSizes ||
      t->chunkOffsets.size() >= kMaxTableCount) {
    return invalid();
  }
  int64_t offset = (flags & 0x1) ? trafBase_ + dataOffset : trafDataEnd_;
  if (offset < 0) return invalid();
  // The run's samples must fit the file before they are expanded: with one
  // size for all, their bytes (count x size, below 2^64; a sum past it lies
  // past any file) must lie in it; with a size each, the sizes are in the
  // box and the end is checked after them.
  if (const Step st = claimSamples(count); st != Step::kNext) return st;
  if (!(flags & 0x200)) {
    uint64_t dataEnd;
    if (__builtin_add_overflow(uint64_t(offset), uint64_t(count) * trafSize_, &dataEnd)) {
      dataEnd = UINT64_MAX;
    }
    if (const Step st = withinData(dataEnd); st != Step::kNext) return st;
  }
  if (!t->hasComposition && (flags & 0x800)) {
    // The offsets must cover the earlier samples too: when the first run with offsets comes after
    // 250 samples, {250, 0} goes in front.
    if (t->tableSamples > 0) t->compositionOffsets.push_back({t->tableSamples, 0});
    t->hasComposition = true;
  }
  int64_t end = offset;
  for (uint32_t i = 0; i < count; ++i) {
    if (aborted()) return Step::kFail;
    const uint32_t duration = (flags & 0x100) ? uint32_t(readUInt(s, 4)) : trafDuration_;
    const uint32_t size = (flags & 0x200) ? uint32_t(readUInt(s, 4)) : trafSize_;
    uint32_t sampleFlags = (flags & 0x400) ? uint32_t(readUInt(s, 4)) : trafFlags_;
    // The flags given for the first sample win over its own and over the default. They let a run
    // mark its first sample as sync while the others share the default.
    if (i == 0 && (flags & 0x4)) sampleFlags = firstFlags;
    const uint32_t rawOffset = (flags & 0x800) ? uint32_t(readUInt(s, 4)) : 0;
    if (readError_) return invalid();
    // Version 0 offsets are unsigned; both read as the signed table does.
    const int32_t composition = version == 0 && rawOffset > INT32_MAX ? INT32_MAX : int32_t(rawOffset);
    const uint32_t number = t->tableSamples + 1;  // 1-based
    // The bit 0x10000 marks a sample that is not a sync sample, so a clear bit means sync.
    const bool sync = (sampleFlags & 0x10000) == 0;
    if (!t->hasSync && !sync) {
      // The first sample that is not a sync sample: every earlier one was.
      if (t->tableSamples >= kMaxTableCount) return invalid();
      t->syncSamples.reserve(t->tableSamples + 1);
      // While every sample is a sync sample no list is kept. If sample 5 is the first that is not,
      // samples 1 to 4 are listed now, and from then on each sync sample is added.
      for (uint32_t k = 1; k < number; ++k) t->syncSamples.push_back({k, 0, 0});
      t->hasSync = true;
    } else if (t->hasSync && sync) {
      if (t->syncSamples.size() >= kMaxTableCount) return invalid();
      t->syncSamples.push_back({number, 0, 0});
    }
    const int32_t delta = int32_t(std::min<uint32_t>(duration, INT32_MAX));
    appendRun(t->timeToSample, delta);
    // Once hasComposition is set, every sample gets an offset, even in runs without them
    // (rawOffset is then 0), so the offsets stay in step with the samples.
    if (t->hasComposition) appendRun(t->compositionOffsets, composition);
    if (t->timeToSample.size() > kMaxTableCount || t->compositionOffsets.size() > kMaxTableCount) {
      return invalid();
    }
    t->sizes.push_back(size);
    t->tableSamples = number;
    t->tableTime += delta;
    end += size;
  }
  if (const Step st = withinData(uint64_t(end)); st != Step::kNext) return st;
  // The run goes in front of the closing entry that joinFragments made sure of. Its first chunk is
  // the current number of offsets, the index that the push_back below is about to fill, so the two
  // must stay in this order.
  t->chunkRuns.insert(t->chunkRuns.end() - 1,
                      {int64_t(t->chunkOffsets.size()), count, trafDescription_});
  t->chunkOffsets.push_back(offset);
  trafDataEnd_ = end;
  trafRunSeen_ = true;
  return Step::kNext;
}

// Runs after the whole movie box, or after all fragments, and sets moovParsed_ only when
// everything held. A table declared empty is accepted only in a fragmented file.
bool Mp4BoxParser::finishMovie() {
  if (emptyTables_ && !fragmented_) {
    structureInvalid_ = true;
    return false;
  }
  // Place each track on the presentation timeline: its empty edits delay
  // it, its first edit's media time (B-frame reordering, audio priming)
  // brings it forward. Decode times stay non-negative: every track is
  // placed relative to the one that starts first (when that is before 0).
  double shifts[kMaxTracks] = {};
  double earliest = 0;
  for (uint32_t i = 0; i < trackCount_; ++i) {
    Mp4Track& t = tracks_[i];
    if (t.fragmentsJoined) {
      // A media header with duration 0 gets its duration from the samples and is only now counted
      // in tablesSeen, which readers of the other tables raised as they went.
      if (t.emptyMediaHeader && t.duration == 0 && t.tableSamples > 0) {
        t.duration = t.tableTime - t.fragmentStart;
        t.emptyMediaHeader = false;
        ++t.tablesSeen;
      }
    }
    if (t.timescale == 0) continue;
    // Seconds from the presentation's zero to the track's first sample. Media time is in track
    // ticks and empty edits in movie ticks, so each is divided by its own scale. Tracks that are
    // not played do not influence the earliest start.
    double shift = double(t.fragmentStart - t.editMediaTime) / t.timescale;
    if (movieTimescale_ != 0) shift += double(t.emptyEdits) / movieTimescale_;
    shifts[i] = shift;
    if (t.complete() && t.selected) earliest = std::min(earliest, shift);
  }
  for (uint32_t i = 0; i < trackCount_; ++i) {
    Mp4Track& t = tracks_[i];
    if (t.timescale == 0) continue;
    // If video starts at media time 1024 of 12800 its shift is -0.08 s, and an audio track at
    // 48000 without edits has 0. Relative to -0.08, video starts at tick 0 and audio at 3840.
    // Because earliest is never above 0, a delay shared by all tracks is kept.
    t.startTime = std::clamp<int64_t>(
        numeric::saturatingDoubleToInt64(std::round((shifts[i] - earliest) * t.timescale)), 0, kMaxTicks);
    t.decodeTime = t.startTime;
  }
  // Must follow the placing loop, as the times of the sync records start from startTime.
  countSamples();
  // Too many samples make the pass fail without marking the structure as damaged.
  if (sampleCount_ >= kSampleLimit) return false;
  moovParsed_ = true;
  return true;
}

}  // namespace tq
