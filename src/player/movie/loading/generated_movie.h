// Movies the player generates in memory for content that is not a movie:
// a loaded image becomes a one-frame movie that shows it, so every loaded
// thing reaches the screen through a timeline (no second display path).
//
// - GeneratedMovieWriter: the bit-level writer of those movies (integers,
//   bit fields, rectangles, straight edges, tags). Its sizes are 64-bit:
//   a movie that would pass 2^31 - 1 bytes is refused (failed()), never
//   wrapped around.
// - buildImageMovie: the movie for a JPEG, PNG or GIF image;
//   buildRootContentMovie: the one for root content that is not a movie.
// - RingBuffer: the fixed ring that cuts streamed data into frames; one
//   slot always stays free.
//
// The movie writer of tools/moviewriter is a separate tool for tests; the
// two share no code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq {

class GeneratedMovieWriter {
 public:
  static constexpr int64_t kMaxBytes = INT32_MAX;

  void u8(uint32_t v);
  void u16(uint32_t v);
  void u32(uint32_t v);
  void bytes(const uint8_t* data, size_t length);
  // The low `width` bits of value, most significant first.
  void bits(uint32_t value, int width);
  // Writes the partial byte, when bits are pending.
  void flushBits();
  // A rectangle record: field width of the largest magnitude (at least 14
  // bits) plus a sign bit.
  void rect(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax);
  // A straight edge record (split into edges of at most 0x7FFF first).
  void straightEdge(bool vertical, int32_t delta);
  // A tag: short form reserves 2 header bytes, long form 6; endTag fills
  // them in (the length excludes the header).
  void beginTag(uint32_t code, bool longForm);
  void endTag();
  // A bitmap fill's matrix: scales of 20.0, no rotation, no translation.
  void bitmapFillMatrix();
  void patch32(size_t offset, uint32_t v);
  void patch16(size_t offset, uint32_t v);

  bool failed() const { return failed_; }
  size_t size() const { return out_.size(); }
  size_t capacity() const { return out_.capacity(); }
  const std::vector<uint8_t>& data() const { return out_; }
  // Stands in for earlier output of this many bytes (tests of the limit).
  void setSizeForTest(int64_t n) { extraForTest_ = n; }

 private:
  // Room for `more` bytes: doubling up to 64 KB, then 64 KB steps, at
  // least 256, the need + 1024 when a step is still short. Summed in 64
  // bits; false (and failed) beyond kMaxBytes.
  bool reserve(int64_t more);
  void signedBits(int32_t value, int width) { bits(uint32_t(value), width); }

  std::vector<uint8_t> out_;
  int freeBits_ = 8;
  uint32_t partial_ = 0;
  uint32_t tagCode_ = 0;
  size_t tagStart_ = 0;
  bool tagLong_ = false;
  bool failed_ = false;
  int64_t extraForTest_ = 0;
};

// The number of bits a signed field needs for value (sign bit included).
int signedBitCount(int32_t value);
int unsignedBitCount(uint32_t value);

// The image kinds buildImageMovie takes (the tag-21 family decodes them).
enum class WrappedImage : int32_t { kJpeg = 1, kPng = 2, kGif = 3, kJpegXr = 4, kKtf = 5 };

// The size of an image from its header (no pixels are decoded): false when
// the header cannot be read. A KTF container's is its texture's size (level
// 0 of one face), through the reader the 3D textures install.
bool readWrappedImageSize(WrappedImage kind, const uint8_t* image, size_t length, int32_t* width, int32_t* height);

// The one-frame movie showing an image of width x height pixels (already
// clamped by the caller): tag 21 with the image, shape 2 filled with it,
// shape 2 placed centred at depth 1, a show-frame tag. The file length is
// patched at offset 4; the end tag comes with the end of the load.
void buildImageMovie(GeneratedMovieWriter& w, WrappedImage kind, const uint8_t* image, size_t length,
                     int32_t version, int32_t width, int32_t height);

// The same image for a script Loader: a bitmap tag with its deblocking
// word (the loader context's filter x 256) and the bitmap placed by itself
// at depth 1, at the origin (the Loader's content is that bitmap). The
// version is at least 9.
void buildLoaderImageMovie(GeneratedMovieWriter& w, const uint8_t* image, size_t length, int32_t version,
                           int32_t width, int32_t height, uint32_t deblocking);

// The movie that shows root content that is not a movie: a stage of
// width x height pixels at 24 frames a second, the script block `script`
// (a stub naming the precompiled record whose `Main` shows the content and
// whose `HTMLContent` is the content's binary data class), the content as
// binary data 1, the two classes bound, one frame and the end tag. The file
// length is patched.
void buildRootContentMovie(GeneratedMovieWriter& w, const uint8_t* content, size_t length, int32_t version,
                           int32_t width, int32_t height, const std::vector<uint8_t>& script);

// MP3 data: more than 3 bytes, not beginning with "RIFF" (any case), with
// a valid frame header at some offset whose frame fills the rest exactly or
// is followed, 4 or more bytes on, by another valid header.
bool looksLikeMp3(const uint8_t* bytes, size_t length);

// The movie of an event sound: tag 1022 with sound 1 (MP3, 44 kHz, 16-bit,
// stereo), its sample count at 44.1 kHz over the consecutive frames from
// the first, then the data from that frame (all of it, 0 samples, when no
// frame is found). No show-frame tag; the file length is patched.
void buildEventSoundMovie(GeneratedMovieWriter& w, const uint8_t* data, size_t length, int32_t version);

// The length of the ID3v2 tag an MP3 file starts with (its 10-byte header,
// the size it gives, and the footer its flags announce), when the header is
// well formed and the whole tag is in the data; else 0.
size_t leadingId3v2Length(const uint8_t* data, size_t length);
// The same length as the header declares it, whether or not the whole tag
// is in the data yet (a stream's first bytes); 0 without a well-formed one.
size_t declaredId3v2Length(const uint8_t* data, size_t length);

class RingBuffer {
 public:
  explicit RingBuffer(size_t capacity) : store_(capacity) {}
  size_t capacity() const { return store_.size(); }
  size_t held() const;
  // Refused (0) when the data would not leave one slot free.
  size_t write(const uint8_t* data, size_t length);
  // At most what is held; out may be null (skip).
  size_t read(uint8_t* out, size_t length);
  // n bytes from offset without consuming them: false unless offset is
  // below what is held and offset + n bytes are held.
  bool peek(size_t offset, uint8_t* out, size_t n) const;

 private:
  std::vector<uint8_t> store_;
  size_t read_ = 0;
  size_t write_ = 0;
};

// Streamed MP3 data cut into frames of a generated streaming-sound movie:
// a head (tag 18) before the first frame, then per frame a show-frame tag
// and a block (tag 19; the very first frame is preceded by a silent one).
// Each piece is fed in slices of at most 5000 bytes through a 10000-byte
// ring; a frame whose length is not all there, or whose successor's header
// is not there while more input follows, waits for the next piece.
//
// The movie's image is made once at the length its header declares, before
// the rest of the stream is there, so the head declares a bound: what the
// announced input can give (every frame is at least 24 bytes and gains 12
// of tags, the silent first block and the head besides), at most
// kMaxMovieBytes, and kMaxMovieBytes when no length was announced. No frame
// is written past the bound less the 2 bytes of the end tag: a stream longer
// than its bound (a server that sends more than it announced) ends there.
// At the end of the load the image is cut to what was written.
class StreamSoundWrapper {
 public:
  static constexpr size_t kRingBytes = 10000;
  static constexpr size_t kSliceBytes = 5000;
  static constexpr int64_t kMaxMovieBytes = int64_t(64) << 20;
  explicit StreamSoundWrapper(int32_t movieVersion) : version_(movieVersion), ring_(kRingBytes) {}
  // The input's announced length (0 or less: not announced); read when
  // the head is written.
  void setInputLength(int64_t bytes) { inputLength_ = bytes; }
  // The length the head declares for an input of `bytes`.
  static int64_t movieBound(int64_t bytes);
  // Bytes generated so far, and whether the bound stopped the stream.
  int64_t written() const { return written_; }
  bool full() const { return full_; }
  bool headerWritten() const { return headerWritten_; }
  // The generated bytes of this piece go to *out (appended).
  void feed(const uint8_t* piece, size_t length, bool moreFollows, int64_t nowMs, std::vector<uint8_t>* out);
  int32_t frames() const { return frames_; }
  double totalDurationMs() const { return totalMs_; }
  double framePeriodMs() const { return framePeriod_; }
  int64_t startMs() const { return startMs_; }
  // The slice lengths fed so far (tests).
  const std::vector<size_t>& slices() const { return slices_; }

 private:
  void frameLoop(bool moreFollows, GeneratedMovieWriter& w, double* duration);
  void writeHead(GeneratedMovieWriter& w, int32_t samples);

  int32_t version_;
  RingBuffer ring_;
  int64_t inputLength_ = 0;
  int64_t bound_ = 0;
  int64_t written_ = 0;
  bool full_ = false;
  bool headerWritten_ = false;
  int32_t frames_ = 0;
  int64_t carry_ = 0;
  double totalMs_ = 0;
  double framePeriod_ = 0;
  int64_t startMs_ = -1;
  std::vector<size_t> slices_;
};

}  // namespace tq
