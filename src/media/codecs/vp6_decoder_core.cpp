/*
 * Decodes one compressed frame into the spare one of three buffers, predicting from the other two.
 * The header and the model updates are read first, then each macroblock is parsed and
 * reconstructed in turn, and last the borders are filled and the buffer roles rotate. Because of
 * that rotation the newest picture is the "previous" frame, and that is the one handed out.
 * Probabilities, buffers and size persist between calls, so an inter frame depends on the key
 * frame and the frames before it.
 */
#include "media/codecs/vp6_decoder_core.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/codecs/h263_bits.h"
#include "media/codecs/vp6_reconstruction.h"
#include "media/codecs/zero_block.h"

namespace tq {

// Holds what lives for one frame only. The coder pointer refers to a decoder inside the same
// object, so a copy would still point into the original.
struct Vp6DecoderCore::DecodeState {
  Vp6FrameHeader header;
  Vp6BoolDecoder first;
  Vp6BoolDecoder second;
  BitReader bits{nullptr, 0};
  Vp6BoolDecoder* coder = nullptr;
  int dcFactor = 0;
  int acFactor = 0;
  int loopLimit = 0;  // 0: no loop filter
};

namespace {

// Keeps the low 16 bits, so 40000 becomes -25536 instead of being clamped.
inline int16_t wrap16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }

}  // namespace

void Vp6DecoderCore::setPostProcessing(int selector, int value) {
  ++ppCalls_;
  if (selector == 1) {
    // A zero budget is ignored and leaves both the mode and the budget as they were, though the
    // call has been counted.
    if (value == 0) return;
    ppBudget_ = value;
    ppMode_ = 0;
  } else if (selector == 0) {
    ppMode_ = value;
    ppBudget_ = 0;
  }
}

// Makes the three buffers fit the size in the stream settings and does nothing when they already
// do. On failure no buffer is left, and inter frames are refused until a key frame allocates
// again.
bool Vp6DecoderCore::allocate() {
  const int w = settings_.macroblockColumns * 16, h = settings_.macroblockRows * 16;
  if (w == width_ && h == height_ && frames_[0].memory && (chromaAllocated_ || lumaOnly_)) return true;
  // Old buffers are parked, not freed, because a picture handed out earlier may still point into
  // them; takeFrame releases them.
  for (Frame& f : frames_)
    if (f.memory) retired_.push_back(std::move(f));
  havePicture_ = false;
  width_ = height_ = 0;
  // Both strides round up to a multiple of 16. A width of 176 gives 272 for luma, and for chroma
  // 88 + 48 = 136, rounded to 144.
  stride_[0] = (w + 2 * kLumaBorder + 15) & ~15;
  stride_[1] = stride_[2] = (w / 2 + 2 * kChromaBorder + 15) & ~15;
  planeRows_[0] = h + 2 * kLumaBorder;
  planeRows_[1] = planeRows_[2] = h / 2 + 2 * kChromaBorder;
  chromaAllocated_ = !lumaOnly_;
  const int planes = chromaAllocated_ ? 3 : 1;
  size_t sizes[3];
  // The extra 32 bytes leave room to move the first plane up to a 32-byte boundary.
  size_t total = 32;
  for (int p = 0; p < planes; ++p) {
    sizes[p] = size_t(stride_[p]) * size_t(planeRows_[p]);
    total += (sizes[p] + 31) & ~size_t(31);
  }
  for (Frame& f : frames_) {
    f.memory.reset(new (std::nothrow) uint8_t[total]);
    if (!f.memory) {
      for (Frame& g : frames_) g = Frame{};
      return false;
    }
    uint8_t* at = f.memory.get();
    // An address 5 past a boundary moves up by 27; one already aligned moves by 0 thanks to the
    // final mask.
    at += (32 - (reinterpret_cast<uintptr_t>(at) & 31)) & 31;
    for (int p = 0; p < 3; ++p) {
      if (p >= planes) {
        f.plane[p] = nullptr;
        continue;
      }
      std::memset(at, 0, sizes[p]);
      const int border = p ? kChromaBorder : kLumaBorder;
      // The plane pointer skips the top and left borders, so negative offsets down to the border
      // size stay within the allocation.
      f.plane[p] = at + size_t(border) * size_t(stride_[p]) + size_t(border);
      at += (sizes[p] + 31) & ~size_t(31);
    }
  }
  width_ = w;
  height_ = h;
  current_ = 0;
  previous_ = 1;
  golden_ = 2;
  return true;
}

bool Vp6DecoderCore::parseHeader(const uint8_t* data, size_t size) {
  Vp6FrameHeader header;
  Vp6BoolDecoder first;
  if (readVp6FrameHeader(data, size, settings_, header, first) != Vp6HeaderStatus::ok) return false;
  quantiser_ = header.quantiser;
  // After a resize here there is no picture to hand out until a frame is decoded. Decoding the
  // same key frame next finds the buffers already fitting.
  if (header.keyFrame && !allocate()) return false;
  return true;
}

bool Vp6DecoderCore::takeFrame(Vp6FrameDescriptor& out) {
  // From here on, plane pointers from before a resize are dead.
  retired_.clear();
  ppMode_ = 0;
  out = Vp6FrameDescriptor{};
  if (!havePicture_) return false;
  // decodeFrame has already rotated the roles, so the newest picture is at the previous index.
  // Taking it does not use it up: a second call returns the same picture.
  const Frame& f = frames_[previous_];
  out.width = width_;
  out.height = height_;
  out.lumaStride = stride_[0];
  out.chromaWidth = width_ / 2;
  out.chromaHeight = height_ / 2;
  out.chromaStride = stride_[1];
  out.y = f.plane[0];
  if (!lumaOnly_) {
    out.u = f.plane[1];
    out.v = f.plane[2];
  }
  return true;
}

int Vp6DecoderCore::decodeFrame(const uint8_t* data, size_t size) {
  DecodeState s;
  if (readVp6FrameHeader(data, size, settings_, s.header, s.first) != Vp6HeaderStatus::ok) return -1;
  const Vp6FrameHeader& h = s.header;
  quantiser_ = h.quantiser;
  if (h.keyFrame) {
    if (!allocate()) return -1;
    modes_.loadKeyFrameDefaults();
    vectors_.loadKeyFrameDefaults();
    coefficients_.loadKeyFrameDefaults();
    map_.reset(settings_.macroblockRows, settings_.macroblockColumns);
  } else {
    // An inter frame needs buffers from an earlier key frame, at the width the settings now give.
    if (!frames_[previous_].memory || width_ != settings_.macroblockColumns * 16) return -1;
    // The updates are read one after another from a single bool decoder, so modes, vectors and
    // coefficients must keep this order or every later read goes wrong.
    modes_.readUpdate(s.first);
    vectors_.readUpdate(s.first);
  }
  coefficients_.readUpdate(s.first, h.keyFrame);
  // With two partitions the tokens start at the partition offset. Both readers are set up there,
  // and the Huffman flag decides which one is used; modes and vectors stay in the first partition.
  if (h.twoPartitions) {
    s.second.start(data + h.partitionOffset, data + size);
    s.bits = BitReader(data + h.partitionOffset, size - h.partitionOffset);
  }
  s.coder = h.twoPartitions ? &s.second : &s.first;
  // Must follow the coefficient update, because it is given the model this frame uses.
  if (h.huffman) huffman_.startFrame(coefficients_);
  s.dcFactor = kVp6DcQuant[h.quantiser] * 4;
  s.acFactor = kVp6AcQuant[h.quantiser] * 4;
  s.loopLimit = h.loopFilter && settings_.profile != 0 ? vp6LoopFilterLimit(h.quantiser) : 0;

  decodeMacroblocks(s);

  // Must come before the next frame predicts from this one, since predictBlock reads border
  // samples directly.
  extendBorders(frames_[current_]);
  if (h.keyFrame || h.goldenRefresh) golden_ = current_;
  previous_ = current_;
  // Picks the lowest index that is neither reference; with three buffers one is always free. From
  // current 0, previous 1, golden 2, a plain inter frame leads to previous 0, golden 2, current 1.
  for (int i = 0; i < 3; ++i)
    if (i != previous_ && i != golden_) {
      current_ = i;
      break;
    }
  havePicture_ = true;
  return 0;
}

void Vp6DecoderCore::decodeMacroblocks(DecodeState& s) {
  const Vp6FrameHeader& h = s.header;
  Frame& cur = frames_[current_];
  const int rows = settings_.macroblockRows, columns = settings_.macroblockColumns;
  const bool chroma = !lumaOnly_ && chromaAllocated_;
  dc_.startFrame();
  int previousMode = 0;
  int16_t zig[64];
  int16_t raster[6][64];
  bool acPresent[6];
  const uint8_t* scan = coefficients_.scan();
  for (int mby = 0; mby < rows; ++mby) {
    dc_.startRow();
    for (int mbx = 0; mbx < columns; ++mbx) {
      Vp6MacroblockMotion motion;
      // Key frames carry no motion data, so this preset mode stands for all their macroblocks.
      motion.mode = 1;
      if (!h.keyFrame) {
        motion = readVp6MacroblockMotion(s.first, modes_, vectors_, map_, mby + Vp6MacroblockMap::kBorder,
                                         mbx + Vp6MacroblockMap::kBorder, previousMode);
        // A refusal at row 3, column 5 copies row 3 from column 5 on and then all of the later
        // rows. The frame still counts as decoded.
        if (!motion.accepted) {
          // The rest of the frame is not decoded: it shows the last picture.
          for (int y = mby; y < rows; ++y)
            for (int x = y == mby ? mbx : 0; x < columns; ++x) copyMacroblock(frames_[previous_], cur, x, y);
          return;
        }
      }
      const int reference = vp6ModeReference(motion.mode);
      // All six blocks are parsed even in a luma-only core, because the chroma tokens lie between
      // the luma tokens of successive macroblocks.
      for (int b = 0; b < 6; ++b) {
        const int plane = b < 4 ? 0 : 1;
        int covered;
        if (h.huffman) {
          covered = huffman_.readBlock(s.bits, plane, zig);
        } else {
          covered = coefficients_.readBlock(*s.coder, plane, dc_.context(mbx, b), zig);
          // The flag tells whether the coded DC is non-zero, before prediction is added; the
          // contexts of later blocks depend on it.
          dc_.setNonZero(mbx, b, zig[0] != 0);
        }
        // Prediction works on unscaled DC values, so the factor is applied only to its result.
        const int16_t dc = dc_.predict(mbx, b, reference, zig[0]);
        int16_t* r = raster[b];
        zeroBlock64(r);
        r[0] = wrap16(int32_t(dc) * s.dcFactor);
        // Only the positions the block covered can hold a value.
        bool ac = false;
        // Goes from coding position to zigzag index through the scan, then to raster position
        // through the zigzag table.
        for (int p = 1; p < covered; ++p) {
          const int k = scan[p];
          if (zig[k]) {
            r[kVp6Zigzag[k]] = wrap16(int32_t(zig[k]) * s.acFactor);
            ac = true;
          }
        }
        // Blocks without AC take the cheaper DC-only path below.
        acPresent[b] = ac;
      }
      // Reconstruction.
      const int blocks = chroma ? 6 : 4;
      for (int b = 0; b < blocks; ++b) {
        // Blocks 0 to 3 are the luma quadrants, left to right and then down; blocks 4 and 5 map to
        // planes 1 and 2.
        const int plane = b < 4 ? 0 : b - 3;
        const int x = b < 4 ? mbx * 16 + (b & 1) * 8 : mbx * 8;
        const int y = b < 4 ? mby * 16 + (b >> 1) * 8 : mby * 8;
        uint8_t* dst = cur.plane[plane] + ptrdiff_t(y) * stride_[plane] + x;
        // Intra blocks overwrite the destination. Inter blocks write the prediction first and add
        // the residual to it, so a block with neither AC nor DC is left as predicted.
        if (reference == 0) {
          if (acPresent[b])
            vp6InverseTransformPut(raster[b], dst, stride_[plane]);
          else
            vp6FillDc(raster[b][0], dst, stride_[plane]);
        } else {
          const Frame& ref = frames_[reference == 2 ? golden_ : previous_];
          predictBlock(s, ref, plane, x, y, b < 4 ? motion.luma[b] : motion.chroma, dst);
          if (acPresent[b])
            vp6InverseTransformAdd(raster[b], dst, stride_[plane]);
          else if (raster[b][0])
            vp6AddDc(raster[b][0], dst, stride_[plane]);
        }
      }
    }
  }
}

// Predicts one 8 x 8 block in three steps: find the source samples, loop-filter a copy of them if
// needed, then interpolate. Luma vectors count quarter samples and chroma vectors eighths.
void Vp6DecoderCore::predictBlock(const DecodeState& s, const Frame& ref, int plane, int x, int y, Vp6Vector v,
                                  uint8_t* dst) {
  const int shift = plane ? 3 : 2;
  const int mask = plane ? 7 : 3;
  const int scale = plane ? 1 : 2;  // fraction to eighths
  // The shift rounds down and the mask gives the matching positive fraction. A luma component of
  // -5 gives -2 whole samples and 6 eighths, which is -1.25.
  const int sx = x + (v.x >> shift), sy = y + (v.y >> shift);
  const int fx = (v.x & mask) * scale, fy = (v.y & mask) * scale;
  const int w = plane ? width_ / 2 : width_, hgt = plane ? height_ / 2 : height_;
  const int border = plane ? kChromaBorder : kLumaBorder;
  const ptrdiff_t stride = stride_[plane];
  const uint8_t* base = ref.plane[plane];

  // The 12 x 12 area around the block (two samples before, two after).
  uint8_t area[12 * 12];
  const uint8_t* src;
  ptrdiff_t srcStride;
  // Luma sx may go down to -46, where the area starts exactly at the border's first column; -47
  // takes the clamped path.
  const bool inside = sx - 2 >= -border && sx + 10 <= w + border && sy - 2 >= -border && sy + 10 <= hgt + border;
  const int loopLimit = s.loopLimit;
  // Only unfiltered blocks read the frame directly. Filtering works on a copy, as the reference
  // must stay unchanged for other blocks.
  if (inside && !loopLimit) {
    src = base + ptrdiff_t(sy) * stride + sx;
    srcStride = stride;
  } else {
    if (inside) {
      for (int r = 0; r < 12; ++r) std::memcpy(area + r * 12, base + ptrdiff_t(sy - 2 + r) * stride + (sx - 2), 12);
    } else {
      for (int r = 0; r < 12; ++r) {
        const int yy = std::clamp(sy - 2 + r, 0, hgt - 1);
        const uint8_t* row = base + ptrdiff_t(yy) * stride;
        for (int c = 0; c < 12; ++c) area[r * 12 + c] = row[std::clamp(sx - 2 + c, 0, w - 1)];
      }
    }
    // The reference's 8 x 8 edge inside the block, when it straddles one.
    // Whether it does is judged at the whole-sample position of the vector
    // rounded towards zero, so a small negative vector with a fraction
    // filters nothing.
    if (loopLimit) {
      const int tx = x + v.x / (1 << shift), ty = y + v.y / (1 << shift);
      // The edge position counts from the start of the area, and 0 means no edge. With x = 8 and a
      // luma component of 13, tx and sx are both 11, the next edge is at 16, and ex is 16 - 11 + 2
      // = 7.
      const int ex = (tx & 7) ? (tx | 7) + 1 - sx + 2 : 0;
      const int ey = (ty & 7) ? (ty | 7) + 1 - sy + 2 : 0;
      vp6LoopFilterArea(area, 12, ex, ey, loopLimit);
    }
    // Skips the two leading rows and columns, so the source points at the block itself as in the
    // direct case.
    src = area + 2 * 12 + 2;
    srcStride = 12;
  }

  // Chroma and profile 0 always use bilinear. Otherwise mode 1 always takes bicubic, and mode 2
  // takes it only if the vector is short enough and the variance reaches the threshold; a zero
  // threshold skips the variance test.
  bool bicubic = false;
  if (plane == 0 && settings_.profile != 0) {
    const Vp6MotionFilter& f = settings_.filter;
    bicubic = f.mode == 1;
    if (f.mode == 2) {
      bicubic = true;
      const int ax = v.x < 0 ? -v.x : v.x, ay = v.y < 0 ? -v.y : v.y;
      // The longest vector for bicubic prediction is 2 << m quarter samples;
      // m = 0 gives 2 (the outside decoder's reading), not "no limit".
      const int longest = 2 << f.maxVectorLength;
      // Either component alone can rule bicubic out: with a length setting of 3 the limit is 16
      // quarter samples, so a component of 17 selects bilinear.
      if (ax > longest || ay > longest)
        bicubic = false;
      else if (f.varianceThreshold) {
        // The variance is taken at the vector's whole-sample position
        // rounded towards zero (one sample right of or below the
        // prediction's own for a negative component with a fraction), on
        // the loop-filtered area when the filter is on.
        const int tx = x + v.x / 4, ty = y + v.y / 4;
        if (vp6BlockVariance(src + (tx - sx) + ptrdiff_t(ty - sy) * srcStride, srcStride) < f.varianceThreshold)
          bicubic = false;
      }
    }
  }
  if (bicubic)
    vp6PredictBicubic(src, srcStride, fx, fy, settings_.filter.selector, dst, stride);
  else
    vp6PredictBilinear(src, srcStride, fx, fy, dst, stride);
}

void Vp6DecoderCore::copyMacroblock(const Frame& from, Frame& to, int mbx, int mby) {
  const int planes = !lumaOnly_ && chromaAllocated_ ? 3 : 1;
  for (int p = 0; p < planes; ++p) {
    const int size = p ? 8 : 16;
    const ptrdiff_t stride = stride_[p];
    // One offset serves both frames, because all three buffers share the same strides.
    const ptrdiff_t at = ptrdiff_t(mby * size) * stride + mbx * size;
    for (int r = 0; r < size; ++r) std::memcpy(to.plane[p] + at + r * stride, from.plane[p] + at + r * stride, size_t(size));
  }
}

void Vp6DecoderCore::extendBorders(Frame& f) {
  const int planes = !lumaOnly_ && chromaAllocated_ ? 3 : 1;
  for (int p = 0; p < planes; ++p) {
    const int w = p ? width_ / 2 : width_, h = p ? height_ / 2 : height_;
    const int border = p ? kChromaBorder : kLumaBorder;
    const ptrdiff_t stride = stride_[p];
    uint8_t* origin = f.plane[p];
    // The sides go first: the rows copied above and below then already include their left and
    // right borders, which fills the corners too.
    for (int y = 0; y < h; ++y) {
      uint8_t* row = origin + y * stride;
      std::memset(row - border, row[0], size_t(border));
      std::memset(row + w, row[w - 1], size_t(border));
    }
    const size_t full = size_t(w + 2 * border);
    for (int y = 1; y <= border; ++y) {
      std::memcpy(origin - y * stride - border, origin - border, full);
      std::memcpy(origin + (h - 1 + y) * stride - border, origin + (h - 1) * stride - border, full);
    }
  }
}

}  // namespace tq
