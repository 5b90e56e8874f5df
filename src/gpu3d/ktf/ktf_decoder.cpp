/*
 * Decodes a KTF texture container into one buffer: a PVR-style header, then the levels of each
 * face, as GPU blocks or as 32- or 16-bit pixels depending on format and target. decode() runs
 * readHeader(), sizes the output, lets walkRecords() check the record lengths, and only then
 * allocates and calls decodeLevel() for each level. Coded formats pass through rebuildCoded(),
 * which joins LZMA and JPEG XR parts into blocks as recipeFor() directs. The format, target and
 * size members set early in decode() steer levelSize() and levelData(), so these answer for the
 * latest decode.
 */
#include "gpu3d/ktf/ktf_decoder.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "gpu3d/ktf/block_decode.h"
#include "gpu3d/ktf/coded_parts.h"
#include "platform/lzma/lzma_sdk.h"
#include "platform/threads/background_pool.h"

namespace tq::ktf {

namespace {

// These formats store a group of parts for each encoding in a level; the others store a single
// part per level.
bool isBlockFormat(int f) { return f == 2 || f == 3 || f == 4 || f == 5 || (f >= 10 && f <= 13); }
// Blocks stored ready to copy, one part per encoding; the remaining block formats are rebuilt from
// coded parts.
bool isRawBlockFormat(int f) { return f == 3 || f == 5 || f == 11; }
bool isAlphaFormat(int f) { return f == 1 || f == 4 || f == 5 || f == 6 || f == 10 || f == 11 || f == 13; }
// The formats of isAlphaFormat() less the pixel formats 1 and 6.
bool isAlphaBlockFormat(int f) { return f == 4 || f == 5 || f == 10 || f == 11 || f == 13; }

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

struct KTFDecoder::Reader {
  const uint8_t* bytes;
  size_t size;
  size_t pos;
  bool read(size_t n, uint64_t& out) {
    // If pos were past size the subtraction would wrap to a huge value, which the second test
    // catches. A failed read leaves pos where it was.
    if (n > size - pos || pos > size) return false;
    out = 0;
    // Big-endian: the bytes 00 01 02 give 258.
    for (size_t i = 0; i < n; ++i) out = (out << 8) | bytes[pos + i];
    pos += n;
    return true;
  }
  // A length-prefixed part: its data and length, bounded by the input.
  bool part(int width, const uint8_t*& data, uint64_t& length) {
    // A length of zero is valid and marks a part that is not there. The data pointer refers into
    // the input, so nothing is copied.
    if (!read(size_t(width), length)) return false;
    if (length > size - pos) return false;
    data = bytes + pos;
    pos += size_t(length);
    return true;
  }
};

// The input is kept by pointer and must outlive the decode calls. A null pointer becomes size 0,
// which readHeader() refuses.
KTFDecoder::KTFDecoder(const uint8_t* bytes, size_t size, bool admitAlphaFormats, int version, int movieVersion,
                       uint64_t maxOutputBytes)
    : bytes_(bytes), size_(bytes ? size : 0), admitAlpha_(admitAlphaFormats), givenVersion_(version),
      movieVersion_(movieVersion), maxOutput_(maxOutputBytes) {}

int KTFDecoder::encodings() const {
  if (!isBlockFormat(format_)) return 1;
  // The fourth encoding, ETC2, has records only from version 3 on, so counting it for older
  // containers would shift the reader off the next level.
  return version_ >= 3 ? 4 : 3;
}

// For coded formats these counts must agree with the parts in recipeFor(), because both the record
// walk and the rebuild depend on them.
int KTFDecoder::partsPerEncoding(int encoding) const {
  if (!isBlockFormat(format_) || isRawBlockFormat(format_)) return 1;
  const bool alpha = isAlphaBlockFormat(format_);
  switch (encoding) {
    case 0: return alpha ? 4 : 2;  // DXT5 or DXT1
    case 1: return 3;              // PVRTC
    case 2: return 3;              // ETC1
    default:
      if (alpha) return format_ == 13 ? 7 : 6;
      return format_ == 12 ? 4 : 3;
  }
}

namespace {

using LevelGeometry = KTFDecoder::LevelGeometry;

// Sizes are powers of two, so the division by 4 is exact except for sides of 1 or 2, which still
// take one block. PVRTC has a minimum of 8 x 8 pixels: a 4 x 2 level is 1 block elsewhere but 2 x
// 2 = 4 PVRTC blocks. Formats 10 and 11 double that for their alpha texture.
LevelGeometry geometry(int log2w, int log2h, int level, int format) {
  LevelGeometry g;
  g.w = std::max(1, (1 << log2w) >> level);
  g.h = std::max(1, (1 << log2h) >> level);
  g.blocks = uint64_t(std::max(1, g.w / 4)) * uint64_t(std::max(1, g.h / 4));
  g.pvrtcBlocks = uint64_t(std::max(g.w, 8) / 4) * uint64_t(std::max(g.h, 8) / 4);
  if (format == 10 || format == 11) g.pvrtcBlocks *= 2;
  return g;
}

}  // namespace

// Depends on target_ as well as the format. A 16 x 8 level has 8 blocks: 64 bytes as DXT1, 128 as
// DXT5, and 512 when decoded to pixels.
size_t KTFDecoder::levelSize(int level) const {
  const LevelGeometry g = geometry(log2w_, log2h_, level, format_);
  const uint64_t pixels = uint64_t(g.w) * uint64_t(g.h);
  if (format_ == 0 || format_ == 1) return size_t(pixels * 4);
  if (format_ >= 6 && format_ <= 9) return size_t(pixels * 2);
  if (target_ >= 4) return size_t(pixels * 4);
  if (target_ == 1) return size_t(g.pvrtcBlocks * 8);
  uint64_t s = g.blocks * (hasAlpha_ ? 16 : 8);
  // A quarter byte per block, rounded down: 8 blocks add 2 bytes, a single block adds none.
  if ((format_ == 12 || format_ == 13) && target_ == 3) s += g.blocks / 4;
  return size_t(s);
}

// Must follow the order in which decode() writes: all levels of face 0, then those of face 1, and
// so on. For a 16 x 8 DXT1 texture of five levels a face takes 64 + 16 + 8 + 8 + 8 = 104 bytes, so
// level 2 of face 1 starts 104 + 80 = 184 bytes after the header.
const uint8_t* KTFDecoder::levelData(int level, int face) const {
  if (!output_ || level < 0 || level >= levels_ || face < 0 || face >= faces_) return nullptr;
  size_t offset = kKtfHeaderSize;
  size_t perFace = 0;
  for (int l = 0; l < levels_; ++l) perFace += levelSize(l);
  offset += perFace * size_t(face);
  for (int l = 0; l < level; ++l) offset += levelSize(l);
  return output_.get() + offset;
}

bool KTFDecoder::readHeader(Reader& r, int target) {
  // More than six bytes are needed because byte 6 is inspected next.
  if (size_ <= 6 || std::memcmp(bytes_, "KTF", 3) != 0) return false;
  r.pos = 3;
  bool marker = false;
  // In a container without the marker and with a 3-byte length, byte 6 is the format byte. 0xFF
  // there would mean format 127, which is out of range, so the two layouts cannot be confused.
  if (bytes_[6] == 0xFF) {
    if (movieVersion_ < 30) return false;
    marker = true;
    r.pos = 7;
    uint64_t v;
    if (!r.read(1, v)) return false;
    version_ = int(v);
    // Version 3 and up needs movie version 46 or later; the marker itself needs 30.
    if (version_ > 2 && movieVersion_ <= 45) return false;
  } else {
    version_ = givenVersion_;
  }
  if (target == kBlocksEtc2 && version_ < 3) return false;
  lengthWidth_ = version_ != 0 ? 4 : 3;
  uint64_t length;
  if (!r.read(size_t(lengthWidth_), length)) return false;
  // Bytes after the stated length are tolerated; a shorter input is refused.
  if (uint64_t(size_) < length + (marker ? 12 : 6)) return false;
  uint64_t formatByte;
  if (!r.read(1, formatByte)) return false;
  // The top bit marks a cube: 0x82 is format 2 with six faces.
  faces_ = (formatByte & 0x80) ? 6 : 1;
  format_ = int(formatByte & 0x7F);
  if (format_ > (version_ >= 3 ? 13 : 11)) return false;
  uint64_t w = 0, h = 0, levels = 0;
  // A missing size byte reads as 0, but the input has then ended and the read of the level count
  // below fails.
  if (!r.read(1, w)) w = 0;
  if (!r.read(1, h)) h = 0;
  // Limits each side to 1 << 12 = 4096 pixels.
  if (w > 12 || h > 12) return false;
  if (!r.read(1, levels)) return false;
    // At most one level past the 1 x 1 one (a 4 x 2 texture may have four).
  if (levels < 1 || levels > 13 || levels - 1 > std::max(w, h) + 1) return false;
  log2w_ = int(w), log2h_ = int(h), levels_ = int(levels);
  // A block texture with a side above 1024 must bring at least one smaller level: 2048 x 2048 with
  // a single level is refused.
  if (isBlockFormat(format_) && ((1 << log2w_) > 1024 || (1 << log2h_) > 1024) && levels_ < 2) return false;
  if ((format_ == 4 || format_ == 5) && !admitAlpha_) return false;
  hasAlpha_ = isAlphaFormat(format_);
  return true;
}

// Every level record of every face, before any output exists: each length
// field must lie inside the input, and raw parts must have their exact size.
bool KTFDecoder::walkRecords(size_t start) const {
  // Uses its own reader, so the one in decode() stays at the first record. The loops must visit
  // the parts in the same order as decodeLevel().
  Reader r{bytes_, size_, start};
  for (int face = 0; face < faces_; ++face) {
    for (int level = 0; level < levels_; ++level) {
      const LevelGeometry g = geometry(log2w_, log2h_, level, format_);
      for (int e = 0; e < encodings(); ++e) {
        for (int p = 0; p < partsPerEncoding(e); ++p) {
          const uint8_t* data;
          uint64_t length;
          if (!r.part(lengthWidth_, data, length)) return false;
          if (length == 0) continue;
          // decodeLevel() copies raw parts by their stored length, so this equality is what keeps
          // that copy within the space levelSize() reserves. Coded parts can have any length that
          // lies inside the input.
          if (isRawBlockFormat(format_)) {
            const uint64_t expected = e == 1 ? g.pvrtcBlocks * 8 : g.blocks * (hasAlpha_ ? 16 : 8);
            if (length != expected) return false;
          } else if (format_ == 7 || format_ == 9) {
            if (length != uint64_t(g.w) * uint64_t(g.h) * 2) return false;
          }
        }
      }
    }
  }
  return true;
}

namespace {

// One part of a coded encoding: an LZMA stream placed into block fields, or
// a JPEG XR image of block colours.
struct PartRecipe {
  // Selects which fields count: field, offset and width for LZMA, pixelFormat and mode for JPEG
  // XR.
  bool jpegXr;
  LzmaField field;
  int offset, width;
  int pixelFormat;
  ColourMode mode;
};

constexpr PartRecipe lz(LzmaField f, int offset, int width = 1) { return {false, f, offset, width, 0, {}}; }
constexpr PartRecipe jx(int pixelFormat, ColourMode mode) { return {true, {}, 0, 0, pixelFormat, mode}; }

struct EncodingRecipe {
  int parts;
  PartRecipe part[7];
  int order[7];  // the order the parts are applied in (an index part may follow the colours)
};

// Maps each part, in its stored order, to the block bytes it fills. For DXT5, part 0 supplies the
// alpha indices in bytes 2 to 7, part 1 the alpha end points, part 2 the colour indices in bytes
// 12 to 15, and part 3 the 5:6:5 colours.
EncodingRecipe recipeFor(int encoding, int format, bool alpha) {
  using F = LzmaField;
  using M = ColourMode;
  switch (encoding) {
    case 0:
      if (!alpha) return {2, {lz(F::kCopy, 4, 4), jx(kJxr16bppRgb565, M::kDxt1)}, {0, 1}};
      return {4,
              {lz(F::kCopy, 2, 6), jx(kJxr8bppGray, M::kDxt5), lz(F::kCopy, 12, 4), jx(kJxr16bppRgb565, M::kDxt5)},
              {0, 1, 2, 3}};
    case 1:
      return {3,
              {lz(F::kPvrtcFlags, 0), lz(F::kCopy, 0, 4), jx(kJxr16bppRgb555, alpha ? M::kPvrtcAlpha : M::kPvrtc)},
              {0, 1, 2}};
    case 2:
      return {3, {lz(F::kOr, 3), lz(F::kCopy, 4, 4), jx(kJxr16bppRgb555, M::kEtc1)}, {0, 1, 2}};
    default:
      if (format == 2) return {3, {lz(F::kOr, 3), lz(F::kCopy, 4, 4), jx(kJxr24bppBgr, M::kEtc2)}, {0, 1, 2}};
      // The order {0, 1, 3, 2} applies the colours, stored last, before the index bytes stored as
      // part 2. Format 13 swaps its last two parts likewise.
      if (format == 12)
        return {4, {lz(F::kOr, 3), lz(F::kTwoBit, 7), lz(F::kCopy, 4, 4), jx(kJxr24bppBgr, M::kEtc2)}, {0, 1, 3, 2}};
      if (format == 13)
        return {7,
                {lz(F::kOr, 1), lz(F::kCopy, 2, 6), jx(kJxr8bppGray, M::kEtc2Rgba), lz(F::kOr, 11), lz(F::kTwoBit, 15),
                 lz(F::kCopy, 12, 4), jx(kJxr24bppBgr, M::kEtc2Rgba)},
                {0, 1, 2, 3, 4, 6, 5}};
      return {6,
              {lz(F::kOr, 1), lz(F::kCopy, 2, 6), jx(kJxr8bppGray, M::kEtc2Rgba), lz(F::kOr, 11), lz(F::kCopy, 12, 4),
               jx(kJxr24bppBgr, M::kEtc2Rgba)},
              {0, 1, 2, 3, 4, 5}};
  }
}

// The index stream of coded DXT1 as a background job beside its colours.
struct LzmaJob {
  // The record lives on the stack of rebuildCoded() while the thread uses it, and ok may be read
  // only after waitDone().
  const uint8_t* data;
  size_t length;
  PartRecipe recipe;
  BlockBuffer blocks;
  bool ok;
};

void lzmaJobEntry(void* record) {
  auto* job = static_cast<LzmaJob*>(record);
  job->ok = applyLzmaPart(job->data, job->length, job->recipe.field, job->recipe.offset, job->recipe.width,
                          job->blocks);
}

}  // namespace

// Fills one encoding's blocks from its parts. The buffer must arrive zeroed, since some parts OR
// bits in and an empty part writes nothing.
bool KTFDecoder::rebuildCoded(int encoding, const Encoding& e, const LevelGeometry& g, uint8_t* blocks,
                              size_t size) {
  const EncodingRecipe recipe = recipeFor(encoding, format_, hasAlpha_);
  // The block grid the streams cover.
  uint32_t bw = uint32_t(std::max(1, g.w / 4)), bh = uint32_t(std::max(1, g.h / 4));
  // DXT5 and ETC2 with alpha keep both halves in one 16-byte block. PVRTC and ETC1 use 8-byte
  // blocks and put a separate alpha texture, where there is one, after the colours.
  size_t blockBytes = hasAlpha_ ? 16 : 8;
  bool twiddled = false;
  if (encoding == 1) {
    bw = uint32_t(std::max(g.w, 8) / 4);
    bh = uint32_t(std::max(g.h, 8) / 4) * (format_ == 10 || format_ == 11 ? 2 : 1);
    blockBytes = 8;
    twiddled = true;
  } else if (encoding == 2) {
    // A 16 x 8 level has a grid of 4 x 2 blocks, and 4 x 4 with alpha.
    bh *= hasAlpha_ ? 2 : 1;  // the alpha texture's blocks follow the colour blocks
    blockBytes = 8;
  }
  const BlockBuffer buffer{blocks, size, blockBytes, uint64_t(bw) * bh};
  const ColourTarget colours{ColourMode::kDxt1, blocks, size, bw, bh, blockBytes, twiddled};

  LzmaJob job{};
  BackgroundThread* thread = nullptr;
  int first = 0;
  // DXT1: the index stream on an idle thread while this one decodes the
  // colours (they fill other bytes of the blocks).
  if (encoding == 0 && !hasAlpha_ && pool_ && e.parts[0].length &&
      pool_->acquireIdleThreads(1, &thread, false) == 1) {
    static std::once_flag once;
    // The job function has to be registered before the first post, and once is enough for all
    // decoders.
    std::call_once(once, [] { setBackgroundJobFunction(kJobTextureDecodeStep3, lzmaJobEntry); });
    job = {e.parts[0].data, e.parts[0].length, recipe.part[0], buffer, false};
    thread->post(kJobTextureDecodeStep3, &job);
    // Skips the index part in the loop, as it comes first in the DXT1 order.
    first = 1;
  }
  bool ok = true;
  for (int i = first; i < recipe.parts && ok; ++i) {
    const int index = recipe.order[i];
    const PartRecipe& p = recipe.part[index];
    const Part& part = e.parts[index];
    if (part.length == 0) continue;
    if (p.jpegXr) {
      ColourTarget t = colours;
      t.mode = p.mode;
      ok = applyJpegXrPart(part.data, part.length, p.pixelFormat, t, pool_, 15, format_ == 2 || format_ == 12);
    } else {
      ok = applyLzmaPart(part.data, part.length, p.field, p.offset, p.width, buffer);
    }
  }
  // Waits even when the colours failed, because the thread still holds a pointer to job and writes
  // into the blocks.
  if (thread) {
    const bool running = thread->waitDone();
    ok = ok && running && job.ok;
  }
  return ok;
}

// Reads all records of the level, the unwanted encodings too, so that the reader stands at the
// next level afterwards. An absent level is a success that leaves its output zero.
bool KTFDecoder::decodeLevel(Reader& r, int level, uint8_t* out) {
  const LevelGeometry g = geometry(log2w_, log2h_, level, format_);
  if (!isBlockFormat(format_)) {
    const uint8_t* data;
    uint64_t length;
    if (!r.part(lengthWidth_, data, length)) return false;
    if (length == 0) {
      absent_[level] = true;
      return true;
    }
    if (format_ == 7 || format_ == 9) {
      // The length was checked against the level's pixel count in walkRecords().
      std::memcpy(out, data, size_t(length));
      return true;
    }
    // Only entries 0, 1, 6 and 8 are reached; 7 and 9 returned above and the rest are block
    // formats.
    static constexpr ColourMode kModes[9] = {ColourMode::kPixels0, ColourMode::kPixels1, {}, {}, {}, {},
                                             ColourMode::kPixels6, {}, ColourMode::kPixels8};
    const int pixelFormat = format_ == 0 ? kJxr24bppBgr : format_ == 8 ? kJxr16bppRgb565 : kJxr32bppBgra;
    const ColourTarget t{kModes[format_], out, levelSize(level), uint32_t(g.w), uint32_t(g.h), 0, false};
    return applyJpegXrPart(data, size_t(length), pixelFormat, t, pool_, 15);
  }
  Encoding enc[4];
  for (int e = 0; e < encodings(); ++e) {
    for (int p = 0; p < partsPerEncoding(e); ++p) {
      const uint8_t* data;
      uint64_t length;
      if (!r.part(lengthWidth_, data, length)) return false;
      enc[e].parts[p] = {data, size_t(length)};
      // Raw formats have just this one part, so data and length describe the whole encoding.
      if (p == 0) enc[e].data = data, enc[e].length = length;
      enc[e].present |= length != 0;
    }
  }
  int chosen = -1;
  if (target_ <= 3) chosen = target_;
  else if (target_ == kDecodeFirstAvailable) {
    // The choice is made for each level on its own, so levels of one texture may come from
    // different encodings.
    for (int e = 0; e < encodings(); ++e)
      if (enc[e].present) {
        chosen = e;
        break;
      }
  } else {
    chosen = target_ - kDecodeDxt;
  }
  if (chosen < 0 || chosen >= encodings() || !enc[chosen].present) {
    absent_[level] = true;
    return true;
  }
  const Encoding& e = enc[chosen];
  if (target_ <= 3) {
    // Block targets are rebuilt straight in the output, which decode() allocated zeroed.
    if (!isRawBlockFormat(format_)) return rebuildCoded(chosen, e, g, out, levelSize(level));
    std::memcpy(out, e.data, size_t(e.length));
    return true;
  }
  const uint8_t* blocks = e.data;
  if (!isRawBlockFormat(format_)) {
    // levelSize() gives the pixel size for this target, so the size of the blocks is worked out
    // here.
    const size_t bytes = size_t(chosen == 1 ? g.pvrtcBlocks * 8 : g.blocks * (hasAlpha_ ? 16 : 8));
    // The scratch buffer only grows and is reused by later levels.
    if (scratchSize_ < bytes) {
      scratch_.reset(new uint8_t[bytes]);
      scratchSize_ = bytes;
    }
    // Clears what an earlier level left behind, which the ORed parts would otherwise mix into this
    // one.
    std::memset(scratch_.get(), 0, bytes);
    if (!rebuildCoded(chosen, e, g, scratch_.get(), bytes)) return false;
    blocks = scratch_.get();
  }
  uint32_t* pixels = reinterpret_cast<uint32_t*>(out);
  switch (chosen) {
    case 0:
      // The qualifier picks the free function; the plain name would find this member.
      ktf::decodeLevel(hasAlpha_ ? BlockFormat::kDxt5 : BlockFormat::kDxt1, blocks, g.w, g.h, pixels);
      break;
    case 2:
      ktf::decodeLevel(BlockFormat::kEtc1, blocks, g.w, g.h, pixels);
      // The alpha blocks start after g.blocks colour blocks of 8 bytes.
      if (hasAlpha_) applyEtc1Alpha(blocks + g.blocks * 8, g.w, g.h, pixels);
      break;
    case 3:
      ktf::decodeLevel(hasAlpha_ ? BlockFormat::kEtc2Rgba : BlockFormat::kEtc2, blocks, g.w, g.h, pixels);
      break;
    case 1: {
      // Formats 10 and 11 carry the alpha as a second texture; 4 and 13
      // have translucent colours in one.
      const bool pair = format_ == 10 || format_ == 11;
      // geometry() counted both textures, so half belongs to each.
      const size_t perTexture = size_t(pair ? g.pvrtcBlocks / 2 : g.pvrtcBlocks);
      decodePvrtcLevel(blocks, perTexture, g.w, g.h, pixels);
      if (pair) applyPvrtcAlpha(blocks + perTexture * 8, perTexture, g.w, g.h, pixels);
      break;
    }
    default:
      return false;
  }
  // Done for pixel targets only; block output keeps its stored colours, and the header flag
  // 0x20000 marks formats 10 and 11.
  if (format_ == 10 || format_ == 11) convertYCoCg(pixels, size_t(g.w) * size_t(g.h));
  return true;
}

bool KTFDecoder::decode(int target) {
  // The span closes on every way out, a failed decode's too.
  struct Span {
    KtfSpanSink* sink;
    explicit Span(KtfSpanSink* s) : sink(s) {
      if (sink) sink->beginSpan("KTF Decoder");
    }
    ~Span() {
      if (sink) sink->endSpan();
    }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;
  } span(spans_);
  // Drops the previous result first, so a call refused by the checks below does not leave old
  // output behind.
  output_.reset();
  outputSize_ = 0;
  std::memset(absent_, 0, sizeof absent_);
  if (target < 0 || target > 7) return false;
  target_ = target;
  Reader r{bytes_, size_, 0};
  if (!readHeader(r, target)) return false;

  uint64_t perFace = 0;
  // levelSize() needs the target, format and sizes, so this has to come after readHeader().
  for (int l = 0; l < levels_; ++l) perFace += levelSize(l);
  const uint64_t total = kKtfHeaderSize + perFace * uint64_t(faces_);
  // The limit and the record walk both come before the allocation, so a small input that claims a
  // huge texture costs no memory.
  if (total > maxOutput_) return false;
  if (!walkRecords(r.pos)) return false;

  // The zero fill matters: absent levels stay zero and coded parts OR their bits into it.
  output_.reset(new uint8_t[size_t(total)]());
  outputSize_ = size_t(total);
  uint8_t* h = output_.get();
  uint32_t pixelType = 0x15, bpp = 32, masks[4] = {0xFF, 0xFF, 0xFF, 0};
  const uint32_t all = 0xFFFFFFFFu;
  if (format_ == 1) pixelType = 0x12, masks[3] = 0xFF;
  else if (format_ == 6 || format_ == 7) pixelType = 0x10010, bpp = 16, masks[0] = masks[1] = masks[2] = masks[3] = 0x0F;
  else if (format_ == 8 || format_ == 9) pixelType = 0x10013, bpp = 16, masks[0] = 0x1F, masks[1] = 0x3F, masks[2] = 0x1F;
  else if (isBlockFormat(format_) && target_ <= 3) {
    static constexpr uint32_t kTypes[4][2] = {{0x20, 0x24}, {0x10219, 0x10219}, {0x10036, 0x10036}, {0x10037, 0x10038}};
    // The row is the block target, the column whether the format has alpha.
    pixelType = kTypes[target_][hasAlpha_ ? 1 : 0];
    // A block covers 16 pixels, so 8 bytes make 4 bits per pixel and 16 bytes make 8. PVRTC stays
    // at 4 with alpha.
    bpp = hasAlpha_ && target_ != 1 ? 8 : 4;
    masks[0] = masks[1] = masks[2] = all;
    masks[3] = hasAlpha_ ? all : 0;
  }
  // A DXT1 cube with several levels gives 0x20 | 0x100 | 0x1000 = 0x1120.
  uint32_t flags = pixelType | (levels_ > 1 ? 0x100 : 0) | (faces_ == 6 ? 0x1000 : 0) |
                   (format_ == 10 || format_ == 11 ? 0x20000 : 0);
  put32(h + 0, uint32_t(kKtfHeaderSize));
  // Height comes before width here, and describe() in ktf_bitmap.cpp reads the words in that
  // order.
  put32(h + 4, 1u << log2h_);
  put32(h + 8, 1u << log2w_);
  // Counts the levels below the top one, so a texture with a single level stores 0.
  put32(h + 12, uint32_t(levels_ - 1));
  put32(h + 16, flags);
  put32(h + 20, uint32_t(total - kKtfHeaderSize));
  put32(h + 24, bpp);
  for (int i = 0; i < 4; ++i) put32(h + 28 + 4 * i, masks[i]);
  std::memcpy(h + 44, "PVR!", 4);
  put32(h + 48, 1);

  uint8_t* out = h + kKtfHeaderSize;
  for (int face = 0; face < faces_; ++face) {
    std::memset(absent_, 0, sizeof absent_);
    for (int level = 0; level < levels_; ++level) {
      if (!decodeLevel(r, level, out)) return false;
      // Moves on by the full size even for an absent level, which keeps the offsets of levelData()
      // right.
      out += levelSize(level);
    }
  }
  return true;
}

}  // namespace tq::ktf
