#include "movie/file/movie_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gc/heap/page_heap.h"
#include "platform/lzma/lzma_sdk.h"

namespace tq {

namespace {

int32_t littleEndian32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                 uint32_t(p[3]) << 24);
}

char upper(uint8_t c) { return char(c >= 'a' && c <= 'z' ? c - 32 : c); }

constexpr size_t kLzmaHeaderBytes = 9;  // compressed length + properties

void releaseHeapImage(void* heap, uint8_t* data, int32_t) {
  static_cast<CollectorHeap*>(heap)->freeBlock(data);
}
void releaseSystemImage(void*, uint8_t* data, int32_t) { std::free(data); }

}  // namespace

bool isMovieFileMagic(const uint8_t* bytes, size_t length) {
  if (length < 3) return false;
  char c0 = upper(bytes[0]);
  return (c0 == 'V' || c0 == 'C' || c0 == 'Z') && upper(bytes[1]) == 'P' &&
         upper(bytes[2]) == 'Q';
}

// One record per compressed movie, from its header to the end of the load.
struct MovieImageBuilder::Decoder {
  int kind = 0;  // 0 zlib, 1 LZMA
  size_t inputLeft = 0;
  bool finished = false;  // the zlib stream's end, or the LZMA end marker
  uint8_t lzmaHeader[kLzmaHeaderBytes] = {};
  size_t lzmaHeaderCount = 0;
  uint64_t lzmaConsumed = 0;
  lzma::StreamDecoder lzma;
  z_stream zlib{};
  bool zlibReady = false;

  explicit Decoder(int k) : kind(k) {
    // The installed zlib's own version, whatever it is.
    zlibReady = inflateInit2(&zlib, 15) == Z_OK;
  }
  ~Decoder() {
    lzma.release();
    if (zlibReady) inflateEnd(&zlib);
  }
};

MovieImageBuilder::MovieImageBuilder(CollectorHeap* heap, MovieImageHooks* hooks,
                                     int previousVersion)
    : heap_(heap), hooks_(hooks), version_(previousVersion) {}

MovieImageBuilder::~MovieImageBuilder() { reset(); }

size_t MovieImageBuilder::decoderMemory() const {
  return decoder_ ? decoder_->lzma.memoryBytes() : 0;
}

void MovieImageBuilder::reset() {
  decoder_.reset();
  if (image_) image_->release();
  image_ = nullptr;
  headerCount_ = 0;
  status_ = kMovieLoading;
  declared_ = 0;
  held_ = 0;
  form_ = 0;
}

int16_t MovieImageBuilder::feed(const uint8_t* data, size_t length) {
  // An empty chunk (possibly without a buffer) changes nothing.
  if (status_ != kMovieLoading || length == 0) return status_;
  if (headerCount_ < kHeaderBytes) {
    size_t n = std::min(size_t(kHeaderBytes - headerCount_), length);
    std::memcpy(header_ + headerCount_, data, n);
    headerCount_ += int32_t(n);
    data += n;
    length -= n;
    if (headerCount_ < kHeaderBytes) return status_;
    if (!takeHeader()) return status_;
  }
  // zlib counts its input in 32 bits; hand it over in pieces.
  while (length > 0 && status_ == kMovieLoading) {
    size_t piece = std::min<size_t>(length, size_t(1) << 30);
    feedBody(data, piece);
    data += piece;
    length -= piece;
  }
  return status_;
}

bool MovieImageBuilder::takeHeader() {
  decoder_.reset();  // left from an earlier load of this consumer
  // Bytes 1 and 2 compare case-sensitively: a lower-case signature passes
  // the magic test but is no movie header.
  if (header_[2] != 'Q' || header_[1] != 'P') {
    status_ = kMovieNotAMovie;
    return false;
  }
  form_ = char(header_[0]);
  if (form_ != 'V' && form_ != 'C' && form_ != 'Z') {
    status_ = kMovieNotAMovie;
    return false;
  }
  int previous = version_;
  version_ = header_[3];
  if (version_ == 0) {
    status_ = kMovieNotAMovie;
    return false;
  }
  if (hooks_) hooks_->versionChanged(previous, version_);
  declared_ = littleEndian32(header_ + 4);
  if (declared_ <= 7) {
    status_ = kMovieNotAMovie;
    return false;
  }
  if (form_ != 'V') {
    decoder_ = std::make_unique<Decoder>(form_ == 'C' ? 0 : 1);
    if (!decoder_->zlibReady) {
      status_ = kMovieOutOfMemory;
      return false;
    }
    if (form_ == 'C' && hooks_) hooks_->textCheckArmed();
  }
  if (!allocateImage()) {
    status_ = kMovieOutOfMemory;
    return false;
  }
  std::memcpy(writable(), header_, kHeaderBytes);
  held_ = kHeaderBytes;
  return true;
}

bool MovieImageBuilder::allocateImage() {
  int64_t size = int64_t(declared_) + kSpareBytes;
  if (size > INT32_MAX) return false;
  uint8_t* data;
  MovieDataBuffer::ReleaseFn release;
  if (heap_) {
    size_t pages = (size_t(size) + kPageBytes - 1) / kPageBytes;
    data = static_cast<uint8_t*>(heap_->allocBlock(pages, kHeapExpand | kHeapZero | kHeapMayFail));
    release = releaseHeapImage;
  } else {
    data = static_cast<uint8_t*>(std::calloc(size_t(size), 1));
    release = releaseSystemImage;
  }
  if (!data) return false;
  image_ = MovieDataBuffer::createOwned(data, declared_, release, heap_);
  if (hooks_) hooks_->imageAllocated(declared_);
  return true;
}

bool MovieImageBuilder::endAtHeld() {
  if (form_ != 'V' || !image_ || status_ != kMovieLoading) return false;
  declared_ = held_;
  const uint32_t n = uint32_t(held_);
  uint8_t* header = writable();
  for (int i = 0; i < 4; ++i) header[4 + i] = uint8_t(n >> (8 * i));
  image_->shrinkTo(held_);
  return true;
}

uint8_t* MovieImageBuilder::nextBodyBytes(size_t* room) {
  *room = 0;
  if (form_ != 'V' || !image_ || status_ != kMovieLoading || held_ >= declared_) return nullptr;
  *room = size_t(declared_ - held_);
  return writable() + held_;
}

void MovieImageBuilder::feedBody(const uint8_t* data, size_t length) {
  size_t capacity = size_t(declared_ - held_);
  uint8_t* out = writable() + held_;
  if (form_ == 'V') {
    size_t n = std::min(length, capacity);
    // Bytes read straight into their place (nextBodyBytes) stay where they
    // are; others may come from further on in the image itself.
    if (out != data) std::memmove(out, data, n);
    held_ += int32_t(n);
    return;
  }
  size_t produced = 0;
  int ok;
  if (form_ == 'C') {
    size_t consumed = 0;
    ok = inflateStep(data, length, out, capacity, &produced, &consumed);
    if (hooks_ && consumed > 0) hooks_->compressedInputConsumed(data, consumed);
  } else {
    if (version_ < 13) {
      status_ = kMovieDecompressFailed;
      return;
    }
    Decoder& d = *decoder_;
    if (d.lzmaHeaderCount < kLzmaHeaderBytes) {
      size_t n = std::min(kLzmaHeaderBytes - d.lzmaHeaderCount, length);
      std::memcpy(d.lzmaHeader + d.lzmaHeaderCount, data, n);
      d.lzmaHeaderCount += n;
      data += n;
      length -= n;
      if (d.lzmaHeaderCount < kLzmaHeaderBytes || length == 0) return;
    }
    ok = lzmaStep(data, length, out, capacity, &produced);
  }
  if (!ok) {
    status_ = kMovieDecompressFailed;
    return;
  }
  writable()[0] = 'V';
  held_ += int32_t(produced);
}

int MovieImageBuilder::inflateStep(const uint8_t* in, size_t inLength, uint8_t* out,
                                   size_t capacity, size_t* produced, size_t* consumed) {
  Decoder& d = *decoder_;
  *produced = 0;
  *consumed = 0;
  if (d.finished) return 1;  // data after the end of the stream is ignored
  // Input the image had no room for: the body decodes past the declared
  // length.
  if (d.inputLeft != 0) return 0;
  d.zlib.next_in = const_cast<Bytef*>(in);
  d.zlib.avail_in = uInt(inLength);
  d.zlib.next_out = out;
  d.zlib.avail_out = uInt(capacity);
  int result = inflate(&d.zlib, Z_NO_FLUSH);
  *consumed = inLength - d.zlib.avail_in;
  *produced = capacity - d.zlib.avail_out;
  if (result != Z_OK && result != Z_STREAM_END) return 0;
  d.inputLeft = d.zlib.avail_in;
  if (result == Z_STREAM_END) d.finished = true;
  return 1;
}

int MovieImageBuilder::lzmaStep(const uint8_t* in, size_t inLength, uint8_t* out, size_t capacity,
                                size_t* produced) {
  Decoder& d = *decoder_;
  *produced = 0;
  if (!d.lzma.allocated()) {
    uint8_t props[lzma::kPropsSize];
    std::memcpy(props, d.lzmaHeader + 4, lzma::kPropsSize);
    uint32_t cap = uint32_t(std::max<int32_t>(declared_, 4096));
    if (lzma::dictionarySize(props) > cap) lzma::setDictionarySize(props, cap);
    if (d.lzma.allocate(props) != lzma::kOk) return 0;
  }
  // Bytes after the end marker are ignored, as after a zlib stream's end;
  // otherwise whether trailing data fails the load would depend on whether
  // it arrived in the chunk that held the marker.
  if (d.finished) return 1;
  const int64_t compressedLength = littleEndian32(d.lzmaHeader);
  if (int64_t(d.lzmaConsumed) >= compressedLength) return 0;
  while (inLength > 0) {
    lzma::Finish finish = int64_t(d.lzmaConsumed + inLength) >= compressedLength - 6
                              ? lzma::Finish::kEnd
                              : lzma::Finish::kAny;
    size_t written = capacity - *produced, read = inLength;
    lzma::Status status;
    int result = d.lzma.decode(out + *produced, &written, in, &read, finish, &status);
    *produced += written;
    d.lzmaConsumed += read;
    in += read;
    inLength -= read;
    if (result != lzma::kOk) {
      // The output is full and only the end marker may follow.
      if (status == lzma::Status::kNotFinished && *produced == capacity) {
        uint8_t scratch[32];
        size_t scratchLength = sizeof scratch, rest = inLength;
        int r = d.lzma.decode(scratch, &scratchLength, in, &rest, finish, &status);
        d.lzmaConsumed += rest;
        d.finished = r == lzma::kOk && status == lzma::Status::kFinishedWithMark;
        return d.finished ? 1 : 0;
      }
      return 0;
    }
    if (status == lzma::Status::kNeedsMoreInput) {
      if (finish == lzma::Finish::kEnd && inLength > 0) return 0;
      if (read == 0 && written == 0) return 0;  // no progress: never spin
      continue;
    }
    d.finished = status == lzma::Status::kFinishedWithMark;
    return d.finished ? 1 : 0;
  }
  return 1;
}

}  // namespace tq
