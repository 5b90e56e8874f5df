// The movie image builder: turns an arriving movie file, chunk by chunk, into
// the in-memory image the timelines read - always an uncompressed movie that
// begins with "VPQ", whatever the body form on file.
//
// File header (little-endian): 3 signature bytes ("VPQ" plain, "CPQ" zlib,
// "ZPQ" LZMA), a version byte (0 is invalid) and the signed 32-bit length of
// the whole uncompressed movie (more than 7). An LZMA body starts with its
// compressed length (32-bit) and the 5 properties bytes and needs version 13.
//
// The image is allocated once at its final size (declared length + 17 spare
// bytes), zero-filled, so bytes already held never move and timelines may
// read tags while the rest arrives; decoders write straight into it. The
// allocation may fail (status -2); it never takes the out-of-memory abort.
// The LZMA dictionary is never larger than max(declared length, 4096): no
// match can reach further back than the image holds, so the output is the
// same as with the file's own (up to 4 GB) dictionary size. Bytes after the
// end of a zlib stream or an LZMA end marker are ignored, in whatever chunk
// they arrive.
//
// The stream handler (the player's MovieStreamHandler) owns the rest of a
// load. What it adds around these
// steps comes in through MovieImageHooks: the version change (URL text
// re-encoding, the collector flag of a version-8 root movie), the text check
// over compressed input, and the size and memory category of the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "movie/file/movie_data_buffer.h"

namespace tq {

class CollectorHeap;

// Load status of a movie (signed 16-bit).
enum MovieLoadStatus : int16_t {
  kMovieLoading = 0,
  kMovieNotAMovie = -1,
  kMovieOutOfMemory = -2,
  kMovieDecompressFailed = -4,
  kMovieRefusedAttachment = -5,
};

// True when length >= 3 and the bytes begin with "VPQ", "CPQ" or "ZPQ" in
// any ASCII letter case.
bool isMovieFileMagic(const uint8_t* bytes, size_t length);

class MovieImageHooks {
 public:
  virtual ~MovieImageHooks() = default;
  // The header's version replaced the consumer's earlier version.
  virtual void versionChanged(int previous, int version) {}
  // A zlib body arms the text check, which then sees every compressed byte
  // the decoder consumed.
  virtual void textCheckArmed() {}
  virtual void compressedInputConsumed(const uint8_t* data, size_t length) {}
  // The image of the declared length was allocated.
  virtual void imageAllocated(int32_t declaredLength) {}
};

class MovieImageBuilder {
 public:
  static constexpr int32_t kHeaderBytes = 8;
  static constexpr int32_t kSpareBytes = 17;

  // The image comes from heap's pages (may-fail), or from the system
  // allocator without a heap. previousVersion is the consumer's version
  // before this load (its stored version or its timeline's).
  explicit MovieImageBuilder(CollectorHeap* heap = nullptr, MovieImageHooks* hooks = nullptr,
                             int previousVersion = 0);
  ~MovieImageBuilder();
  MovieImageBuilder(const MovieImageBuilder&) = delete;
  MovieImageBuilder& operator=(const MovieImageBuilder&) = delete;

  // Handles one chunk of the file; returns the status afterwards. Once the
  // status is not 0 every later chunk is ignored.
  int16_t feed(const uint8_t* data, size_t length);
  // Drops image and decoder; the next chunk starts a new header.
  void reset();
  // A plain image whose header declared more than its file holds (a
  // generated stream, whose length was a bound): the file ends with the
  // bytes held, the header's length says so and the image is complete.
  // False for a compressed or failed image, or before the header.
  bool endAtHeld();

  int16_t status() const { return status_; }
  int version() const { return version_; }
  bool caseSensitiveNames() const { return version_ > 6; }
  int32_t declaredLength() const { return declared_; }
  int32_t bytesHeld() const { return held_; }
  bool complete() const { return image_ && held_ == declared_; }
  const uint8_t* image() const { return image_ ? image_->data() : nullptr; }
  // The shared record over the image (length = declared length), or null
  // before the header; a TagStream over it starts at kHeaderBytes.
  MovieDataBuffer* imageBuffer() const { return image_; }
  // A zlib or LZMA body (the image is being decompressed).
  bool compressed() const { return form_ == 'C' || form_ == 'Z'; }
  // The file's 8 header bytes as they arrived (valid once taken).
  const uint8_t* fileHeader() const { return header_; }
  // Bytes the LZMA decoder holds (0 for other forms).
  size_t decoderMemory() const;
  // Where the next body bytes of a plain image go, and how many still fit
  // (*room); null (room 0) for compressed bodies, before the image exists,
  // once it is full and after a failure. Bytes a caller put there itself
  // and then feeds from that same place are not copied again.
  uint8_t* nextBodyBytes(size_t* room);

 private:
  struct Decoder;

  bool takeHeader();
  bool allocateImage();
  void feedBody(const uint8_t* data, size_t length);
  int inflateStep(const uint8_t* in, size_t inLength, uint8_t* out, size_t capacity,
                  size_t* produced, size_t* consumed);
  int lzmaStep(const uint8_t* in, size_t inLength, uint8_t* out, size_t capacity,
               size_t* produced);
  uint8_t* writable() { return const_cast<uint8_t*>(image_->data()); }

  CollectorHeap* heap_;
  MovieImageHooks* hooks_;
  uint8_t header_[kHeaderBytes] = {};
  int32_t headerCount_ = 0;
  int16_t status_ = kMovieLoading;
  int version_;
  int32_t declared_ = 0;
  int32_t held_ = 0;
  char form_ = 0;
  MovieDataBuffer* image_ = nullptr;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace tq
