#include "player/movie/loading/generated_movie.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <new>

#include "bitmap/codecs/image_decode_host.h"
#include "bitmap/codecs/image_file_decode.h"
#include "bitmap/decode/bitmap_decode.h"
#include "surface/image/bitmap_image.h"
#include "sound/codecs/mp3.h"

namespace tq {

int unsignedBitCount(uint32_t value) {
  int n = 0;
  while (value) {
    ++n;
    value >>= 1;
  }
  return n;
}

int signedBitCount(int32_t value) {
  const uint32_t magnitude = value < 0 ? uint32_t(-(int64_t(value) + 1)) : uint32_t(value);
  return unsignedBitCount(magnitude) + 1;
}

bool GeneratedMovieWriter::reserve(int64_t more) {
  if (failed_) return false;
  const int64_t need = extraForTest_ + int64_t(out_.size()) + more;
  if (need > kMaxBytes) {
    failed_ = true;
    return false;
  }
  const int64_t capacity = extraForTest_ + int64_t(out_.capacity());
  if (need <= capacity) return true;
  int64_t next = capacity < 65536 ? capacity * 2 : capacity + 65536;
  next = std::max<int64_t>(next, 256);
  if (next < need) next = need + 1024;
  next = std::min<int64_t>(next, kMaxBytes);
  try {
    out_.reserve(size_t(next - extraForTest_));
  } catch (const std::bad_alloc&) {
    failed_ = true;
    return false;
  }
  return true;
}

void GeneratedMovieWriter::u8(uint32_t v) {
  flushBits();
  if (!reserve(1)) return;
  out_.push_back(uint8_t(v));
}

void GeneratedMovieWriter::u16(uint32_t v) {
  u8(v & 0xFF);
  u8((v >> 8) & 0xFF);
}

void GeneratedMovieWriter::u32(uint32_t v) {
  u16(v & 0xFFFF);
  u16(v >> 16);
}

void GeneratedMovieWriter::bytes(const uint8_t* data, size_t length) {
  flushBits();
  if (length > size_t(kMaxBytes) || !reserve(int64_t(length))) {
    failed_ = true;
    return;
  }
  out_.insert(out_.end(), data, data + length);
}

void GeneratedMovieWriter::bits(uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    partial_ = (partial_ << 1) | ((value >> i) & 1);
    if (--freeBits_ == 0) {
      if (reserve(1)) out_.push_back(uint8_t(partial_));
      partial_ = 0;
      freeBits_ = 8;
    }
  }
}

void GeneratedMovieWriter::flushBits() {
  if (freeBits_ == 8) return;
  const uint32_t byte = partial_ << freeBits_;
  partial_ = 0;
  freeBits_ = 8;
  if (reserve(1)) out_.push_back(uint8_t(byte));
}

void GeneratedMovieWriter::rect(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax) {
  int width = 14;
  for (int32_t v : {xmin, xmax, ymin, ymax})
    width = std::max(width, unsignedBitCount(v < 0 ? uint32_t(-int64_t(v)) : uint32_t(v)));
  ++width;
  bits(uint32_t(width), 5);
  for (int32_t v : {xmin, xmax, ymin, ymax}) signedBits(v, width);
  flushBits();
}

void GeneratedMovieWriter::straightEdge(bool vertical, int32_t delta) {
  constexpr int32_t kStep = 0x7FFF;
  while (delta > kStep || delta < -kStep) {
    const int32_t part = delta > 0 ? kStep : -kStep;
    straightEdge(vertical, part);
    delta -= part;
  }
  const int count = std::max(2, signedBitCount(delta));
  bits(1, 1);  // edge
  bits(1, 1);  // straight
  bits(uint32_t(count - 2), 4);
  bits(0, 1);  // not a general line
  bits(vertical ? 1 : 0, 1);
  signedBits(delta, count);
}

void GeneratedMovieWriter::beginTag(uint32_t code, bool longForm) {
  flushBits();
  tagCode_ = code;
  tagLong_ = longForm;
  tagStart_ = out_.size();
  for (int i = 0; i < (longForm ? 6 : 2); ++i) u8(0);
}

void GeneratedMovieWriter::endTag() {
  flushBits();
  if (failed_) return;
  const size_t header = tagLong_ ? 6 : 2;
  const size_t length = out_.size() - tagStart_ - header;
  if (tagLong_) {
    const uint32_t word = (tagCode_ << 6) | 0x3F;
    out_[tagStart_] = uint8_t(word);
    out_[tagStart_ + 1] = uint8_t(word >> 8);
    patch32(tagStart_ + 2, uint32_t(length));
  } else {
    // A short tag longer than 62 bytes cannot be said: the movie is void.
    if (length >= 0x3F) {
      failed_ = true;
      return;
    }
    const uint32_t word = (tagCode_ << 6) | uint32_t(length);
    out_[tagStart_] = uint8_t(word);
    out_[tagStart_ + 1] = uint8_t(word >> 8);
  }
  tagCode_ = 0;
}

void GeneratedMovieWriter::bitmapFillMatrix() {
  bits(1, 1);   // has scale
  bits(22, 5);  // scale field width
  bits(20u << 16, 22);
  bits(20u << 16, 22);
  bits(0, 1);  // no rotation
  bits(0, 5);  // translation field width 0
  flushBits();
}

void GeneratedMovieWriter::patch32(size_t offset, uint32_t v) {
  if (failed_ || offset + 4 > out_.size()) return;
  for (int i = 0; i < 4; ++i) out_[offset + size_t(i)] = uint8_t(v >> (8 * i));
}

void GeneratedMovieWriter::patch16(size_t offset, uint32_t v) {
  if (failed_ || offset + 2 > out_.size()) return;
  out_[offset] = uint8_t(v);
  out_[offset + 1] = uint8_t(v >> 8);
}

namespace {

// A header reader's host: any positive size is read (nothing is
// allocated); the caller clamps and the bitmap core's own rule decides the
// decode.
class AnySizeHost final : public ImageDecodeHost {
 public:
  bool isBitmapSizeValid(int32_t width, int32_t height) override { return width > 0 && height > 0; }
  int32_t getRootMovieVersion() override { return 51; }
};

}  // namespace

bool readWrappedImageSize(WrappedImage kind, const uint8_t* image, size_t length, int32_t* width, int32_t* height) {
  ImageFileKind fileKind = ImageFileKind::kNone;
  switch (kind) {
    case WrappedImage::kJpeg: fileKind = ImageFileKind::kJpeg; break;
    case WrappedImage::kPng: fileKind = ImageFileKind::kPng; break;
    case WrappedImage::kGif: fileKind = ImageFileKind::kGif; break;
    case WrappedImage::kJpegXr: fileKind = ImageFileKind::kJpegXr; break;
    case WrappedImage::kKtf: {
      AnySizeHost any;
      return readKtfTextureSize(image, length, any.getRootMovieVersion(), width, height) && *width > 0 &&
             *height > 0;
    }
  }
  AnySizeHost host;
  BitmapImage header;
  bool fatal = false;
  if (!decodeImageFile(fileKind, image, length, &header, &host, true, &fatal)) return false;
  if (header.width() <= 0 || header.height() <= 0) return false;
  *width = header.width();
  *height = header.height();
  return true;
}

namespace {

// The header of a one-frame image movie of tw x th twips at 12 frames a
// second; the file length is patched last.
void imageMovieHeader(GeneratedMovieWriter& w, int32_t version, int32_t tw, int32_t th) {
  w.u8('V');
  w.u8('P');
  w.u8('Q');
  w.u8(uint32_t(version));
  w.u32(0);
  w.rect(0, tw, 0, th);
  w.u16(3072);
  w.u16(1);
}

}  // namespace

void buildRootContentMovie(GeneratedMovieWriter& w, const uint8_t* content, size_t length, int32_t version,
                           int32_t width, int32_t height, const std::vector<uint8_t>& script) {
  w.u8('V');
  w.u8('P');
  w.u8('Q');
  w.u8(uint32_t(version));
  w.u32(0);
  w.rect(0, width * 20, 0, height * 20);
  w.u16(6144);  // 24 frames a second
  w.u16(1);
  w.beginTag(69, true);
  w.u32(8);  // script 3
  w.endTag();
  // The script block, initialized when its document class is first needed.
  w.beginTag(82, true);
  w.u32(1);
  static const char kName[] = "merged";
  w.bytes(reinterpret_cast<const uint8_t*>(kName), sizeof kName);
  w.bytes(script.data(), script.size());
  w.endTag();
  // The content as binary data 1, bound to its class beside the document
  // class.
  w.beginTag(87, true);
  w.u16(1);
  w.u32(0);
  w.bytes(content, length);
  w.endTag();
  w.beginTag(76, true);
  w.u16(2);
  w.u16(1);
  static const char kContentClass[] = "HTMLContent";
  w.bytes(reinterpret_cast<const uint8_t*>(kContentClass), sizeof kContentClass);
  w.u16(0);
  static const char kMain[] = "Main";
  w.bytes(reinterpret_cast<const uint8_t*>(kMain), sizeof kMain);
  w.endTag();
  w.beginTag(1, false);
  w.endTag();
  w.beginTag(0, false);
  w.endTag();
  w.patch32(4, uint32_t(w.size()));
}

void buildImageMovie(GeneratedMovieWriter& w, WrappedImage kind, const uint8_t* image, size_t length,
                     int32_t version, int32_t width, int32_t height) {
  // Twips of a clamped side (at most a few hundred thousand) fit 32 bits.
  const int32_t tw = width * 20;
  const int32_t th = height * 20;
  imageMovieHeader(w, version, tw, th);
  // The bitmap.
  w.beginTag(21, true);
  w.u16(1);
  (void)kind;  // every kind goes in unchanged; tag 21 tells them by signature
  // A JPEG goes in as it is: the bitmap decoder takes the file itself and
  // refuses data that opens with an end-of-image marker, so the legacy
  // FF D9 FF D8 lead-in would leave the bitmap blank.
  w.bytes(image, length);
  w.endTag();
  // Shape 2: the image's rectangle filled with it.
  w.beginTag(2, true);
  w.u16(2);
  w.rect(0, tw, 0, th);
  w.u8(2);
  const uint32_t fillType = version < 8 ? 0x41 : 0x43;
  for (uint32_t bitmapId : {0xFFFFu, 1u}) {
    w.u8(fillType);
    w.u16(bitmapId);
    w.bitmapFillMatrix();
  }
  w.u8(0);     // no line styles
  w.u8(0x20);  // 2 fill bits, 0 line bits
  w.bits(0, 1);       // a style change
  w.bits(0b00101, 5);  // move-to and fill style 1
  const int moveBits = unsignedBitCount(uint32_t(std::max(tw, th))) + 1;
  w.bits(uint32_t(moveBits), 5);
  w.bits(uint32_t(tw), moveBits);
  w.bits(uint32_t(th), moveBits);
  w.bits(2, 2);  // fill style 1 = the bitmap
  w.straightEdge(false, -tw);
  w.straightEdge(true, -th);
  w.straightEdge(false, tw);
  w.straightEdge(true, th);
  w.bits(0, 6);  // end of shape
  w.endTag();
  // Placed at depth 1.
  w.beginTag(26, false);
  w.u8(2);  // has a character
  w.u16(1);
  w.u16(2);
  const int32_t dx = -(tw / 2);
  const int32_t dy = -(th / 2);
  w.bits(0, 1);  // no scale
  w.bits(0, 1);  // no rotation
  const int translateBits = std::max(signedBitCount(dx), signedBitCount(dy));
  w.bits(uint32_t(translateBits), 5);
  w.bits(uint32_t(dx), translateBits);
  w.bits(uint32_t(dy), translateBits);
  w.flushBits();
  w.endTag();
  w.beginTag(1, false);
  w.endTag();
  w.patch32(4, uint32_t(w.size()));
}

void buildLoaderImageMovie(GeneratedMovieWriter& w, const uint8_t* image, size_t length, int32_t version,
                           int32_t width, int32_t height, uint32_t deblocking) {
  const int32_t tw = width * 20;
  const int32_t th = height * 20;
  imageMovieHeader(w, std::max(version, 9), tw, th);
  // The bitmap with its deblocking word; its alpha offset points just past
  // the image (no alpha plane follows). A JPEG goes in as it is, as for
  // tag 21.
  w.beginTag(90, true);
  w.u16(1);
  w.u32(uint32_t(std::min<uint64_t>(uint64_t(length) + 2, UINT32_MAX)));
  w.u16(deblocking & 0xFFFF);
  w.bytes(image, length);
  w.endTag();
  // The bitmap itself at depth 1, over the image's rectangle: the root's
  // one child, which the Loader takes as its content.
  w.beginTag(85, false);
  w.u16(1);
  w.u16(1);
  w.rect(0, tw, 0, th);
  w.endTag();
  w.beginTag(1, false);
  w.endTag();
  w.patch32(4, uint32_t(w.size()));
}

namespace {

// The length in bytes of a valid frame at b (4 bytes there), else 0.
size_t mp3FrameAt(const uint8_t* b, Mp3FrameInfo* info) {
  if (b[0] != 0xFF || !mp3ParseFrameHeader(b, info)) return 0;
  return size_t(info->frameBits / 8);
}

// The offset of the first frame looksLikeMp3 accepts, or length.
size_t firstMp3Frame(const uint8_t* b, size_t n) {
  Mp3FrameInfo info;
  for (size_t at = 0; at + 4 <= n; ++at) {
    const size_t frame = mp3FrameAt(b + at, &info);
    if (frame == 0) continue;
    if (at + frame == n) return at;
    if (at + frame + 4 <= n && mp3FrameAt(b + at + frame, &info)) return at;
  }
  return n;
}

}  // namespace

bool looksLikeMp3(const uint8_t* b, size_t n) {
  if (n <= 3) return false;
  if (std::tolower(b[0]) == 'r' && std::tolower(b[1]) == 'i' && std::tolower(b[2]) == 'f' && std::tolower(b[3]) == 'f')
    return false;
  return firstMp3Frame(b, n) < n;
}

size_t declaredId3v2Length(const uint8_t* b, size_t n) {
  if (n < 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3' || b[3] == 0xFF || b[4] == 0xFF) return 0;
  uint32_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if (b[i] & 0x80) return 0;  // sizes are synchsafe
    size = (size << 7) | b[i];
  }
  return 10 + size_t(size) + ((b[5] & 0x10) ? 10 : 0);
}

size_t leadingId3v2Length(const uint8_t* b, size_t n) {
  const size_t total = declaredId3v2Length(b, n);
  return total <= n ? total : 0;
}

void buildEventSoundMovie(GeneratedMovieWriter& w, const uint8_t* data, size_t length, int32_t version) {
  const size_t first = length > 3 ? firstMp3Frame(data, length) : length;
  double samples = 0;
  Mp3FrameInfo info;
  for (size_t at = first; at + 4 <= length;) {
    const size_t frame = mp3FrameAt(data + at, &info);
    if (frame == 0) break;
    samples += double(info.samplesPerFrame) * 44100.0 / double(info.sampleRate);
    at += frame;
  }
  const size_t from = first < length ? first : 0;
  w.u8('V');
  w.u8('P');
  w.u8('Q');
  w.u8(uint32_t(version));
  w.u32(0);
  w.rect(5, 0, 5, 0);
  w.u16(3072);
  w.u16(1);
  w.beginTag(1022, true);
  w.u16(1);
  w.u8(0x2F);  // MP3, 44 kHz, 16-bit, stereo
  w.u32(uint32_t(std::min(samples + 0.5, 4294967295.0)));
  w.u16(0);
  w.bytes(data + from, length - from);
  w.endTag();
  w.patch32(4, uint32_t(w.size()));
}

int64_t StreamSoundWrapper::movieBound(int64_t bytes) {
  // The head (33 bytes), the silent block before the first frame (at most
  // a 1050-byte frame and its 10 bytes of tag), the end tag, and each
  // frame's 12 bytes of tags on at least 24 bytes of its own.
  constexpr int64_t kFixed = 33 + 1060 + 2;
  if (bytes <= 0 || bytes > kMaxMovieBytes) return kMaxMovieBytes;
  return std::min(kMaxMovieBytes, kFixed + bytes + (bytes + 1) / 2);
}

void StreamSoundWrapper::writeHead(GeneratedMovieWriter& w, int32_t samples) {
  bound_ = movieBound(inputLength_);
  w.u8('V');
  w.u8('P');
  w.u8('Q');
  w.u8(version_ == 8 ? 8 : version_ == 7 ? 7 : 6);
  w.u32(uint32_t(bound_));
  w.rect(0, 0, 0, 0);
  w.u16(3072);
  w.u16(1000);
  w.beginTag(18, true);
  w.u8(0x2F);
  w.u8(0x2F);
  w.u16(uint32_t(samples));
  w.u16(0);  // no seek
  w.endTag();
}

void StreamSoundWrapper::frameLoop(bool moreFollows, GeneratedMovieWriter& w, double* duration) {
  uint8_t head[4];
  while (ring_.peek(0, head, 4)) {
    Mp3FrameInfo info;
    const size_t frame = mp3FrameAt(head, &info);
    if (frame == 0) {
      ring_.read(nullptr, 1);
      continue;
    }
    if (info.frameBits > 8407) {
      ring_.read(nullptr, 1050);
      break;
    }
    const size_t held = ring_.held();
    if (held < frame) break;
    if (held < frame + 4) {
      if (moreFollows) break;
    } else {
      uint8_t next[4];
      Mp3FrameInfo nextInfo;
      ring_.peek(frame, next, 4);
      if (!mp3FrameAt(next, &nextInfo)) {
        ring_.read(nullptr, 1);
        continue;
      }
    }
    const int64_t scaled = carry_ + int64_t(info.samplesPerFrame) * 44100;
    const int32_t samples = int32_t(scaled / info.sampleRate);
    if (!headerWritten_) {
      writeHead(w, samples);
      headerWritten_ = true;
    }
    // This frame's tags (and the silent one before the first) must leave
    // room for the end tag inside the declared length.
    const int64_t need = int64_t(frame) * (frames_ == 0 ? 2 : 1) + (frames_ == 0 ? 22 : 12);
    if (written_ + int64_t(w.size()) + need > bound_ - 2) {
      full_ = true;
      ring_.read(nullptr, ring_.held());
      break;
    }
    carry_ = scaled % info.sampleRate;
    std::vector<uint8_t> bytes(frame);
    ring_.read(bytes.data(), frame);
    w.beginTag(1, false);
    w.endTag();
    if (frames_ == 0) {
      // A silent block first, as long as the frame.
      w.beginTag(19, true);
      w.u16(uint32_t(samples));
      w.u16(uint32_t(samples));
      const std::vector<uint8_t> silence(frame, 0);
      w.bytes(silence.data(), frame);
      w.endTag();
    }
    w.beginTag(19, true);
    w.u16(uint32_t(samples));
    w.u16(uint32_t(samples));
    w.bytes(bytes.data(), frame);
    w.endTag();
    ++frames_;
    *duration += info.durationMs;
  }
}

void StreamSoundWrapper::feed(const uint8_t* piece, size_t length, bool moreFollows, int64_t nowMs,
                              std::vector<uint8_t>* out) {
  // Past its bound the stream has ended: what comes is dropped.
  if (full_) return;
  GeneratedMovieWriter w;
  const bool hadHeader = headerWritten_;
  double duration = 0;
  // The end of the data: a last frame no longer waits for a successor.
  if (length == 0) frameLoop(moreFollows, w, &duration);
  for (size_t at = 0; at < length;) {
    const size_t n = std::min(kSliceBytes, length - at);
    slices_.push_back(n);
    if (!ring_.write(piece + at, n)) {
      // Bytes that never formed a frame: the oldest go, so the ring (and
      // memory) stays bounded by its size.
      ring_.read(nullptr, n + ring_.held() - (ring_.capacity() - 1));
      ring_.write(piece + at, n);
    }
    at += n;
    frameLoop(moreFollows || at < length, w, &duration);
    if (full_) break;
  }
  if (!hadHeader && headerWritten_) startMs_ = nowMs;
  totalMs_ += duration;
  if (frames_ > 0) framePeriod_ = totalMs_ / frames_;
  if (!hadHeader && headerWritten_ && totalMs_ > 0)
    w.patch16(17, uint32_t(double(frames_) * 1000.0 / totalMs_) * 256);
  written_ += int64_t(w.size());
  out->insert(out->end(), w.data().begin(), w.data().end());
}

size_t RingBuffer::held() const {
  return write_ >= read_ ? write_ - read_ : store_.size() - read_ + write_;
}

size_t RingBuffer::write(const uint8_t* data, size_t length) {
  const size_t cap = store_.size();
  if (cap == 0 || length + held() >= cap) return 0;
  for (size_t i = 0; i < length; ++i) {
    store_[write_] = data[i];
    write_ = (write_ + 1) % cap;
  }
  return length;
}

size_t RingBuffer::read(uint8_t* out, size_t length) {
  const size_t n = std::min(length, held());
  for (size_t i = 0; i < n; ++i) {
    if (out) out[i] = store_[read_];
    read_ = (read_ + 1) % store_.size();
  }
  return n;
}

bool RingBuffer::peek(size_t offset, uint8_t* out, size_t n) const {
  const size_t have = held();
  if (offset >= have || n > have - offset) return false;
  for (size_t i = 0; i < n; ++i) out[i] = store_[(read_ + offset + i) % store_.size()];
  return true;
}

}  // namespace tq
