// Mp4BoxParser: reads the box structure of an MP4 file (and of the D4V
// variant, which carries data and image tracks in the same layout) from a
// MediaByteSource while the file is still arriving, builds a fixed-capacity
// model of its tracks (64), sample tables and metadata tags (256), and then
// hands out the samples one at a time in decoding-time order across the
// selected tracks. It never decodes media and never reads the media data box.
//
// parse() starts over from byte 0 on every top-level call: false with
// structureInvalid() clear means "not yet" (more bytes, or the abort byte);
// with it set the file can never be parsed. A fragmented file (mvex in the
// movie box) is read on through its fragments, whose runs join the same
// tables; edit lists place the tracks on one presentation timeline.
//
// Hardening beyond the plain box walk:
//  - nesting deeper than 32 boxes (udta in udta, meta in meta ...) is invalid,
//    so a small file cannot exhaust the stack;
//  - a table count the complete box cannot hold is invalid before anything is
//    allocated; text sample entries size their fonts by the bytes present;
//  - every read goes through a window bounded by its box, and the abort byte
//    is polled per box and per table entry;
//  - millisecond times and display sizes are computed in 64 bits and
//    saturated to their field;
//  - a track whose tables run out early ends only itself, not the others;
//  - a fragmented file's samples may not outnumber its bytes, and a run's
//    data must end inside the file, both checked before a table grows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tq {

class MediaByteSource;

constexpr uint32_t fourCc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

struct Mp4Font {
  uint32_t id = 0;
  std::string name;
};

struct Mp4SampleDescription {
  uint32_t type = 0;
  uint32_t dataReferenceIndex = 0;
  uint32_t channelCount = 0;
  uint32_t sampleSize = 0;
  double sampleRate = 0;
  int32_t displayWidth = 0;
  int32_t displayHeight = 0;
  int64_t configOffset = 0;
  uint32_t configSize = 0;
  // Timed text.
  uint32_t displayFlags = 0;
  uint8_t horizontalJustification = 0;
  uint8_t verticalJustification = 0;
  uint32_t backgroundColor = 0;
  uint16_t boxTop = 0, boxLeft = 0, boxBottom = 0, boxRight = 0;
  uint16_t styleStartChar = 0, styleEndChar = 0, fontId = 0;
  uint8_t faceStyleFlags = 0, fontSize = 0;
  uint32_t textColor = 0;
  std::vector<Mp4Font> fonts;
};

struct Mp4ChunkRun {
  int64_t firstChunk;  // 0-based; -1 in the terminator
  uint32_t samplesPerChunk;
  uint32_t descriptionIndex;  // 1-based
};

struct Mp4CountDelta {
  uint32_t count;
  int32_t value;
};

struct Mp4SyncRecord {
  uint32_t sample;  // 1-based
  int64_t time;     // track timescale, filled by countSamples
  int64_t offset;   // file offset, filled by countSamples
};

struct Mp4Track {
  bool isVideo = false, isAudio = false, isText = false, selected = false;
  int32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  uint32_t tablesSeen = 0;
  std::vector<Mp4SampleDescription> descriptions;
  bool descriptionsRead = false;
  std::vector<Mp4ChunkRun> chunkRuns;  // with the terminator
  bool hasChunkRuns = false;
  std::vector<uint32_t> sizes;
  bool hasSizes = false;
  std::vector<int64_t> chunkOffsets;
  bool hasChunkOffsets = false;
  std::vector<Mp4CountDelta> timeToSample;
  std::vector<Mp4CountDelta> compositionOffsets;
  bool hasComposition = false;
  std::vector<Mp4SyncRecord> syncSamples;
  bool hasSync = false;
  uint32_t timescale = 0;
  int64_t duration = 0;
  uint16_t language = 0;
  uint8_t avcProfile = 0, avcLevel = 0, aacObjectType = 0;
  int32_t displayWidth = 0, displayHeight = 0;
  std::string sphericalInfo;
  bool hasSphericalInfo = false;
  uint32_t trackId = 0;         // from tkhd; fragments name their track by it
  bool emptyMediaHeader = false;  // an mdhd of duration 0 (fragmented files)
  // Fragment defaults from trex.
  bool hasTrex = false;
  uint32_t trexDescription = 1, trexDuration = 0, trexSize = 0, trexFlags = 0;
  uint32_t tableSamples = 0;  // samples the tables hold once fragments join them
  int64_t tableTime = 0;      // their total duration
  bool fragmentsJoined = false;
  // The edit list: leading empty edits (movie timescale) and the media time
  // the first edit of rate 1 starts at; the first fragment's decode time
  // when the movie box holds no samples of the track.
  int64_t emptyEdits = 0, editMediaTime = 0, fragmentStart = 0;
  bool hasEdits = false;
  // Where the decode times start (track timescale): the track's place on
  // the presentation timeline, relative to the track that starts first.
  int64_t startTime = 0;

  // The nextSample cursor.
  int64_t decodeTime = 0;
  int64_t offset = 0;
  uint32_t chunkIndex = 0;
  uint32_t sampleInChunk = 0;
  uint32_t sampleNumber = 0;  // samples taken so far
  uint32_t runPosition = 0;
  uint32_t cttsEntry = 0, cttsUsed = 0;
  uint32_t syncPosition = 0;
  uint32_t sttsEntry = 0, sttsUsed = 0;
  uint32_t samplesInChunk = 0;
  int32_t currentDescription = -1;
  uint8_t typeCode = 0;
  bool keyFramed = false;

  bool complete() const { return tablesSeen >= 6 && timescale != 0; }
  bool finished() const { return chunkIndex >= chunkOffsets.size(); }
};

struct Mp4MetadataTag {
  enum Kind : uint32_t { kIntegers = 0, kText = 1, kJpeg = 13, kPng = 14, kSignedIntegers = 21 };
  uint32_t code = 0;
  uint32_t kind = 0;
  uint32_t valueCount = 0;
  uint32_t values[64] = {};
  uint16_t language = 0;
  std::string text;
  bool hasText = false;
  std::vector<uint8_t> image;
};

struct Mp4Chapter {
  int64_t start = 0;
  std::string title;
};

struct Mp4SampleRecord {
  enum Type : uint8_t {
    kNone = 0, kAmf0 = 1, kAmf3 = 2, kVp6 = 3, kVp6Alpha = 4, kAvc = 5, kAvcConfig = 6,
    kAvcEnd = 7, kMp3 = 8, kAacConfig = 9, kAac = 10, kText = 11, kImage = 12,
  };
  int64_t offset = 0;
  int64_t size = 0;
  uint32_t time = 0;         // decoding time, ms
  int32_t composition = 0;   // ms
  uint8_t type = 0;
  uint8_t track = 0;
  uint8_t sync = 0;  // 0 none, 1 key frame of a key-framed track, 2 sync sample of another
};

class Mp4BoxParser {
 public:
  static constexpr uint32_t kMaxTracks = 64;
  static constexpr uint32_t kMaxTags = 256;
  static constexpr int kMaxDepth = 32;

  Mp4BoxParser();
  Mp4BoxParser(const Mp4BoxParser&) = delete;
  Mp4BoxParser& operator=(const Mp4BoxParser&) = delete;
  virtual ~Mp4BoxParser();

  // The top-level call (endPosition -1) starts over and answers whether the
  // movie box was parsed completely. expectedSize is the file's total size,
  // or -1 when unknown.
  virtual bool parse(MediaByteSource* source, const std::atomic<uint8_t>* abort,
                     int64_t expectedSize, int64_t endPosition);
  void countSamples();
  bool nextSample(Mp4SampleRecord* record);
  void reset();

  bool structureInvalid() const { return structureInvalid_; }
  bool moovParsed() const { return moovParsed_; }
  uint32_t trackCount() const { return trackCount_; }
  const Mp4Track& track(uint32_t i) const { return tracks_[i]; }
  uint32_t tagCount() const { return tagCount_; }
  const Mp4MetadataTag& tag(uint32_t i) const { return tags_[i]; }
  const std::vector<Mp4Chapter>& chapters() const { return chapters_; }
  const std::vector<std::pair<uint32_t, uint32_t>>& progressiveEntries() const {
    return progressive_;
  }
  uint32_t videoTrack() const { return videoTrack_; }
  uint32_t audioTrack() const { return audioTrack_; }
  uint32_t audioCodec() const { return audioCodec_; }
  bool hasAvc() const { return hasAvc_; }
  bool hasVideo() const { return hasVideo_; }
  bool hasDataTrack() const { return hasDataTrack_; }
  bool hasTextTrack() const { return hasTextTrack_; }
  bool hasImageTrack() const { return hasImageTrack_; }
  uint32_t movieTimescale() const { return movieTimescale_; }
  int64_t movieDuration() const { return movieDuration_; }
  int64_t sampleCount() const { return sampleCount_; }
  int64_t moovPosition() const { return moovPosition_; }
  int64_t expectedSize() const { return expectedSize_; }

 private:
  struct Box;
  bool parseLevel(MediaByteSource* source, int64_t end, int depth);
  // The result of acting on one box: go on with the next, end the level
  // (answering ok), or fail the level.
  enum class Step { kNext, kEndLevel, kFail, kReturnTrue };
  Step actOnBox(MediaByteSource* window, const Box& box, int depth);
  Step readSampleTable(MediaByteSource* s, const Box& box);
  Step readSizes(MediaByteSource* s, const Box& box);
  Step readDescriptions(MediaByteSource* s, const Box& box, int depth);
  bool readDescription(MediaByteSource* s, Mp4SampleDescription& d, int64_t entryEnd, int depth);
  bool readVisualEntry(MediaByteSource* s, Mp4SampleDescription& d);
  void readAudioEntry(MediaByteSource* s, Mp4SampleDescription& d);
  void readTextEntry(MediaByteSource* s, Mp4SampleDescription& d, int64_t entryEnd);
  bool searchAndParse(MediaByteSource* s, uint32_t type, int64_t entryEnd, int depth);
  Step readEsds(MediaByteSource* s);
  Step readItemList(MediaByteSource* s, const Box& box);
  Step readAssetText(MediaByteSource* s, const Box& box);
  Step readChapters(MediaByteSource* s);
  Step readUuid(MediaByteSource* s, const Box& box);
  Step readEditList(MediaByteSource* s, const Box& box);
  Step readTrackExtends(MediaByteSource* s);
  Step readFragmentHeader(MediaByteSource* s);
  Step readFragmentTime(MediaByteSource* s);
  Step readTrackRun(MediaByteSource* s, const Box& box);
  Step joinFragments(Mp4Track& t);
  // The bounds on what a fragmented file's tables may expand to: the
  // samples it declares against its bytes, and a run's data against its end.
  Step claimSamples(uint64_t count);
  Step withinData(uint64_t end);
  // After the movie box (and, in a fragmented file, every fragment): checks
  // that only fragmented files have empty tables, places the tracks on the
  // presentation timeline and counts the samples.
  bool finishMovie();
  bool finishTop(int64_t end);
  // Whether the whole box lies in the source (a count it cannot hold is then
  // damage, not "not yet").
  bool boxComplete(const Box& box) const;

  uint64_t readUInt(MediaByteSource* s, int bytes);
  bool skip(MediaByteSource* s, int64_t bytes);
  int64_t position(MediaByteSource* s);
  bool aborted() const { return abort_ && abort_->load(std::memory_order_relaxed) != 0; }
  Mp4Track* currentTrack() { return trackCount_ ? &tracks_[trackCount_ - 1] : nullptr; }
  Step invalid() {
    structureInvalid_ = true;
    return Step::kFail;
  }
  void selectAudio(uint32_t codec);

  uint32_t videoTrack_ = 0;
  uint32_t audioTrack_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> progressive_;
  bool progressiveSeen_ = false;
  std::vector<Mp4Chapter> chapters_;
  bool chaptersRead_ = false;
  bool structureInvalid_ = false;
  bool moovParsed_ = false;
  uint32_t audioCodec_ = 0;
  bool hasAvc_ = false, hasVideo_ = false, hasDataTrack_ = false, hasTextTrack_ = false,
       hasImageTrack_ = false;
  std::unique_ptr<Mp4MetadataTag[]> tags_;
  std::unique_ptr<Mp4Track[]> tracks_;
  uint32_t tagCount_ = 0;
  uint32_t trackCount_ = 0;
  uint32_t movieTimescale_ = 0;
  int64_t movieDuration_ = 0;
  int64_t sampleCount_ = 0;
  int64_t moovPosition_ = 0;
  int64_t expectedSize_ = -1;
  int64_t sourceSize_ = 0;
  Mp4SampleDescription* currentDescription_ = nullptr;
  bool readError_ = false;
  bool endOfSequenceSent_ = false;
  const std::atomic<uint8_t>* abort_ = nullptr;
  MediaByteSource* top_ = nullptr;
  // Fragmented files: the movie box held mvex; fragments follow it.
  bool fragmented_ = false;
  bool moovRead_ = false;
  bool emptyTables_ = false;
  bool fragmentsClosed_ = false;  // mfra read after the fragments
  // The fragment being read.
  int64_t moofStart_ = 0;
  int64_t fragmentDataEnd_ = 0;  // where the previous track fragment's data ended
  uint64_t fragmentSamples_ = 0;  // the samples fragments and joined tables declared
  bool firstTraf_ = true;
  Mp4Track* trafTrack_ = nullptr;
  int64_t trafBase_ = 0, trafDataEnd_ = 0;
  uint32_t trafDescription_ = 0, trafDuration_ = 0, trafSize_ = 0, trafFlags_ = 0;
  bool trafEmpty_ = false, trafRunSeen_ = false, inTraf_ = false;
};

}  // namespace tq
