// An MP4 (or D4V) file as the stream pipeline reads it: the box parser's
// sample index turned, one record at a time, into messages of KDV tag form
// (an 11-byte tag header, the payload, the 4-byte back pointer), so a file
// of either container goes through the same reader, buffer and decoders.
//
// The first record is preceded by "onMetaData" (and "onXMPData" when the
// file carries an XMP packet); H.264 samples become AVC messages with their
// composition offset, configurations and the end of sequence AVC packets of
// types 0 and 2, AAC frames and MP3 data sound messages, timed text and
// images "onTextData" / "onImageData" data messages. Data messages are of
// type 15 (a leading 0 byte) for a stream of the newer script engine, else
// of type 18; samples of the data tracks keep their own type.
//
// A seek lands on the key frame at or before the time (any record when the
// file has no pictures); the first key frame after it is preceded by the
// newest AVC and AAC configurations at or before it, stamped with its
// time, and by each text or image track's current sample.
//
// The file may still be arriving: `open` then answers "not yet" until the
// movie box is whole, and `next` waits for a record's bytes. Nothing is
// decoded; the file is read only at the records' offsets.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "media/file/mp4_box_parser.h"

namespace tq {
class MediaByteSource;
class XmpBoxScanner;
}  // namespace tq

namespace tq::stream {

// Whether a file's first 8 bytes are those of an MP4 file ("ftyp", "moov"
// or "wide" at byte 4) or of a playlist ("#EXTM3U").
bool looksLikeMp4(const uint8_t* first8);
bool looksLikePlaylist(const uint8_t* first8);

class Mp4TagSource {
 public:
  enum class Open { kReady, kNotYet, kInvalid, kNoTracks };
  enum class Next { kTag, kWait, kEnd };

  // The file stays the caller's; `newerScript`: data messages of type 15.
  Mp4TagSource(std::FILE* file, bool newerScript);
  // Read through a byte source (the caller's, who holds its lock around
  // every call here).
  Mp4TagSource(MediaByteSource* source, bool newerScript);
  ~Mp4TagSource();
  Mp4TagSource(const Mp4TagSource&) = delete;
  Mp4TagSource& operator=(const Mp4TagSource&) = delete;

  // Parses the movie box and builds the sample index. `expectedSize` is the
  // file's whole size (-1 unknown). kInvalid: the file can never play;
  // kNoTracks: it holds no sample this system plays.
  Open open(int64_t expectedSize);
  // Stops a parse in progress (from any thread).
  void abort() { abort_ = 1; }
  // The next message in tag form. `available` bytes of the file are there;
  // `arriving`: more will come, so a record past them waits instead of
  // ending the file.
  Next next(std::vector<uint8_t>* tag, int64_t available, bool arriving);
  // To the key frame at or before `ms` (the first record when all are
  // later); its time in `landing`. False, with nothing changed, when every
  // record lies before `ms`.
  bool seek(uint32_t ms, uint32_t* landing);
  // The time of the next record (or of the messages queued ahead of it);
  // -1 at the end.
  int64_t nextTime() const;
  size_t records() const { return index_.size(); }
  const Mp4BoxParser& parser() const { return *parser_; }

 private:
  // Queues the messages of the record at `position_` (and what precedes
  // it); false when its bytes are not there.
  enum class Read { kQueued, kShort, kPastEnd };
  Read readRecord(int64_t available, bool arriving);
  bool readBytes(int64_t offset, int64_t size, std::vector<uint8_t>* out, int64_t available);
  void queueTag(uint8_t type, uint32_t time, const uint8_t* prefix, size_t prefixLength, const uint8_t* body,
                size_t bodyLength);
  void queueData(uint32_t time, const std::vector<uint8_t>& amf);
  // The record's message; false when the record makes none.
  bool queueRecord(const Mp4SampleRecord& r, uint32_t time, const std::vector<uint8_t>& bytes);
  void resendConfigurations(uint32_t keyTime, int64_t available);

  bool newerScript_;
  std::unique_ptr<MediaByteSource> ownSource_;
  MediaByteSource* source_;
  std::unique_ptr<Mp4BoxParser> parser_;
  std::unique_ptr<XmpBoxScanner> xmp_;
  std::atomic<uint8_t> abort_{0};
  int64_t expectedSize_ = -1;
  std::vector<Mp4SampleRecord> index_;
  size_t position_ = 0;
  std::deque<std::vector<uint8_t>> queued_;
  bool videoSeen_ = false;
  bool videoRecords_ = false;
  // An XMP packet found after the first record went out.
  bool xmpPending_ = false;
  bool firstAfterSeek_ = false;
  bool afterSeek_ = false;
  // Text and image records to send again before the first after a seek.
  std::vector<size_t> pendingText_;
};

}  // namespace tq::stream
