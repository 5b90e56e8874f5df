// KTFDecoder: the compressed texture container (a 2D texture or six cube
// faces, a mip chain, one of fourteen formats) into a texture image with a
// 52-byte header and the levels of every face, for the GL device and the
// texture natives to upload level by level.
//
// Hostile input: the container is walked completely (every level record's
// length fields must lie inside the input) and the output size, computed in
// 64 bits, must fit the caller's texture size limit before anything is
// allocated.
//
// Built: the container rules (versions, the movie-version gate, formats,
// log2 sizes, level counts, large block textures), the raw encodings
// (formats 3, 5, 7, 9, 11) with block targets 0-3 and the software
// targets 4-7 (DXT1/DXT5, PVRTC with its alpha pair, ETC1 with its alpha
// pair, ETC2 RGB and RGBA8). Not built yet: the coded encodings and the
// JPEG XR formats (the JPEG XR pixel decoder does not exist yet); a
// container whose chosen encoding needs them fails to decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tq {
class BackgroundThreadPool;
}

namespace tq::ktf {

enum KtfDecodeTarget : int {
  kBlocksDxt = 0,
  kBlocksPvrtc = 1,
  kBlocksEtc1 = 2,
  kBlocksEtc2 = 3,
  kDecodeFirstAvailable = 4,
  kDecodeDxt = 5,
  kDecodePvrtc = 6,
  kDecodeEtc1 = 7,
};

inline constexpr size_t kKtfHeaderSize = 52;

// Word `index` of the decoded image's header (little-endian 32-bit).
inline uint32_t outputHeaderWord(const uint8_t* header, int index) {
  uint32_t v;
  std::memcpy(&v, header + 4 * index, 4);
  return v;
}
inline constexpr int kMaxLevels = 13;

// Where the player times each decode: a span named "KTF Decoder" opened
// for the whole call (the player's telemetry decides whether it is kept).
class KtfSpanSink {
 public:
  virtual void beginSpan(const char* name) = 0;
  virtual void endSpan() = 0;

 protected:
  ~KtfSpanSink() = default;
};

class KTFDecoder {
 public:
  // Over the caller's bytes (not copied). `version` is used when the
  // container has no extension marker; `movieVersion` is the format version
  // of the content that holds it; `maxOutputBytes` bounds the image.
  KTFDecoder(const uint8_t* bytes, size_t size, bool admitAlphaFormats, int version, int movieVersion,
             uint64_t maxOutputBytes);

  bool decode(int target);
  struct LevelGeometry {
    int w, h;
    uint64_t blocks, pvrtcBlocks;
  };
  // Parts of coded encodings may then run as jobs of this pool (null: all
  // on the calling thread).
  void setJobPool(BackgroundThreadPool* pool) { pool_ = pool; }
  // Each later decode is a span of this sink (null: none).
  void setSpanSink(KtfSpanSink* spans) { spans_ = spans; }

  const uint8_t* output() const { return output_.get(); }
  size_t outputSize() const { return outputSize_; }
  const uint8_t* levelData(int level, int face) const;
  size_t levelSize(int level) const;
  bool levelAbsent(int level) const { return level >= 0 && level < kMaxLevels && absent_[level]; }
  int format() const { return format_; }
  int levelCount() const { return levels_; }
  bool cube() const { return faces_ == 6; }
  int containerVersion() const { return version_; }

 private:
  struct Reader;
  struct Part {
    const uint8_t* data = nullptr;
    size_t length = 0;
  };
  struct Encoding {
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    bool present = false;
    Part parts[7];
  };
  bool rebuildCoded(int encoding, const Encoding& e, const LevelGeometry& g, uint8_t* blocks, size_t size);
  bool readHeader(Reader& r, int target);
  bool walkRecords(size_t start) const;
  bool decodeLevel(Reader& r, int level, uint8_t* out);
  int partsPerEncoding(int encoding) const;
  int encodings() const;

  const uint8_t* bytes_;
  size_t size_;
  bool admitAlpha_;
  int givenVersion_;
  int movieVersion_;
  uint64_t maxOutput_;

  int version_ = 0;
  int lengthWidth_ = 3;
  int target_ = 0;
  int format_ = 0;
  int faces_ = 1;
  int log2w_ = 0, log2h_ = 0, levels_ = 0;
  bool hasAlpha_ = false;
  bool absent_[kMaxLevels] = {};
  std::unique_ptr<uint8_t[]> output_;
  size_t outputSize_ = 0;
  std::unique_ptr<uint8_t[]> scratch_;  // coded blocks before software decoding
  size_t scratchSize_ = 0;
  BackgroundThreadPool* pool_ = nullptr;
  KtfSpanSink* spans_ = nullptr;
};

}  // namespace tq::ktf
