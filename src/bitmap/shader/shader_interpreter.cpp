/*
 * Executes a shader program over rows of pixels, up to four pixels (lanes) at a time. run prepares
 * the image slots and constants, then runRow repeats the instruction list until the advances have
 * covered the width, with execute handling one instruction and naming the next. Registers hold raw
 * 32-bit words, four lanes each, read as float or integer by the instruction at hand. Branches are
 * run lane by lane, by replaying the outermost branch. Slot states carry the read and write
 * positions between batches and rows, so origins, lane coordinates and flags must be set before
 * run.
 */
#include "bitmap/shader/shader_interpreter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/numeric/double_to_int.h"

namespace tq {

namespace {

// 1/255, which maps a stored 255 to 1.0.
constexpr float kInv255 = 0.003921569f;

float asFloat(uint32_t b) { return std::bit_cast<float>(b); }
uint32_t asBits(float f) { return std::bit_cast<uint32_t>(f); }

// The script language's power: a NaN exponent gives NaN, exponent 0 gives
// 1, and (+-1) to an infinite power is NaN.
double shaderPow(double x, double y) {
  if (std::isnan(y)) return NAN;
  if (y == 0) return 1;
  if (std::fabs(x) == 1 && std::isinf(y)) return NAN;
  return std::pow(x, y);
}

// Round to nearest (ties to even) into 64 bits, saturating; NaN gives 0.
int64_t roundToInt64(double v) { return numeric::saturatingDoubleToInt64(std::nearbyint(v)); }

// Copied with memcpy, so the pixel address needs no 4-byte alignment.
uint32_t readWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Blends two 8-bit channels packed at bits 0-7 and 16-23 (wrapping 32-bit
// arithmetic; only those bits of the result are used).
uint32_t blendPair(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint32_t u, uint32_t v) {
  const uint32_t m = 0x00FF00FFu;
  uint32_t a = p00 & m, b = p10 & m, c = p01 & m, d = p11 & m;
  // A falling channel makes the difference wrap, and the mask removes what spills into the other
  // bits. From 255 to 0 with u = 128 the product is 0xFFFF8080, shifted 0x00FFFF80, plus 255
  // 0x0100007F, masked 127.
  uint32_t top = (a + (((b - a) * u) >> 8)) & m;
  uint32_t bottom = (c + (((d - c) * u) >> 8)) & m;
  return top + (((bottom - top) * v) >> 8);
}

}  // namespace

// Sets the row start along with the current position, since endOfRow goes back to the row start. x
// = 10.5 with a step of 1 gives 10.5, 11.5, 12.5 and 13.5; the lanes share y.
void ShaderImageState::setLanes(float x, float y, float stepX) {
  for (int k = 0; k < 4; ++k) {
    laneX[k] = rowStartX[k] = x + stepX * float(k);
    laneY[k] = rowStartY[k] = y;
  }
}

// Holds a reference on the program while the interpreter lives. The images are copied, so a caller
// can replace a slot's descriptor for this interpreter alone. With a null program run returns at
// once.
ShaderInterpreter::ShaderInterpreter(ShaderProgram* program) {
  if (!program) return;
  program_ = program;
  program->retain();
  code_ = program->instructions();
  // Register r of lane k is word r * 4 + k. Four lanes are kept even when a run uses fewer.
  regs_.assign(size_t(program->registerCount()) * 4, 0);
  for (int i = 0; i < kShaderSlots; ++i) images_[i] = program->images()[i];
}

ShaderInterpreter::~ShaderInterpreter() {
  if (program_) program_->release();
}

float ShaderInterpreter::floatAt(int32_t r, int k) const { return asFloat(regs_[size_t(r) * 4 + size_t(k)]); }

// Null outside the image. The offset is worked out in 64 bits, so a large row times the row length
// does not overflow.
const uint8_t* ShaderInterpreter::pixelAt(const ShaderImageDescriptor& img, int64_t x, int64_t y) const {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return nullptr;
  return img.pixels + y * int64_t(img.rowBytes()) + x * int64_t(img.bytesPerPixel());
}

// Arguments out of range draw nothing. Registers are not cleared between runs or rows; just the
// constants are written again.
void ShaderInterpreter::run(int32_t width, int32_t rows, int32_t lanes) {
  if (!program_ || lanes < 1 || lanes > 4 || width <= 0 || rows <= 0) return;
  width_ = width;
  rows_ = rows;
  lanes_ = lanes;
  laneFirst_ = 0;
  laneEnd_ = lanes;
  slotsInUse_ = kShaderSlots;
  for (int j = 0; j < kShaderSlots; ++j) {
    // An image that cannot be addressed safely counts as one without pixels.
    if (!images_[j].addressable()) {
      // The usable slots are the unbroken series from 0: if slot 1 cannot be addressed, slot 2 is
      // not used either.
      slotsInUse_ = j;
      break;
    }
    ShaderImageState& st = states_[j];
    // The coordinate step for a batch of four: a = 0.25 per pixel moves each lane by 1.0.
    st.batchA = 4 * st.a;
    st.batchB = 4 * st.b;
    st.column = st.originX;
    st.row = st.originY;
    bool sequential = j == 0 || (st.flags & ShaderImageState::kAligned);
    // Slot 0 and aligned slots go forward one pixel per lane; a fixed-pixel slot stays where it
    // is, so each lane reads the same pixel.
    st.pixelStep = sequential && !(st.flags & ShaderImageState::kFixedPixel) ? 1 : 0;
  }
  // Constants go into the four lanes once, ahead of the rows, and execute passes over them. A
  // program that overwrites such a register keeps its new value for the following rows.
  for (const ShaderInstruction& in : code_)
    if (in.opcode == kOpConstant)
      for (int k = 0; k < 4; ++k) bits(in.a, k) = uint32_t(in.d);
  for (int32_t r = 0; r < rows; ++r) {
    // Checked between rows, so a row once begun is not interrupted by a cancel.
    if (cancel_ && cancel_->load(std::memory_order_acquire) != 0) break;
    // Counts rows as they start, abandoned ones included. Relaxed order is enough for a counter
    // that publishes no other data.
    if (progress_) progress_->fetch_add(1, std::memory_order_relaxed);
    if (!runRow()) ++abandonedRows_;
  }
}

// Resets the branch and lane state, so that a row abandoned in the middle of a branch leaves
// nothing behind for the next. Returns false when the row is given up.
bool ShaderInterpreter::runRow() {
  x_ = 0;
  depth_ = 0;
  skip_ = false;
  replayLane_ = 0;
  laneFirst_ = 0;
  laneEnd_ = lanes_;
  abandon_ = false;
  const int32_t n = int32_t(code_.size());
  // Every pass holds an advance outside branches (the program was
  // validated), so x grows each pass and the row ends.
  while (x_ < width_) {
    // Instruction 0 is the header. The step comes from execute, because the end of a branch can
    // send control backwards.
    for (int32_t i = 1; i < n;) {
      i = execute(i);
      if (abandon_) return false;
    }
  }
  endOfRow();
  return true;
}

// Returns the index of the next instruction: i + 1, except at an outermost end-if with lanes still
// to replay.
int32_t ShaderInterpreter::execute(int32_t i) {
  const ShaderInstruction& in = code_[size_t(i)];
  switch (in.opcode) {
    case kOpAdvance:
      advance();
      return i + 1;
    case kOpOutput:
      output(in);
      return i + 1;
    case kOpIf: {
      // Lanes may disagree on a condition, so the outermost branch narrows execution to one lane.
      // With four lanes its body runs four times, for lanes 0, 1, 2 and 3, and nested branches
      // keep the same lane.
      if (depth_ == 0) {
        laneFirst_ = replayLane_;
        laneEnd_ = replayLane_ + 1;
        if (replayLane_ == 0) restart_ = i;
      }
      // A negative capacity means that the stack is not sized yet. The first branch reached sets
      // it from its b operand, clamped to the limit.
      if (branchCapacity_ < 0) {
        branchCapacity_ = std::clamp(in.b, 0, kShaderMaxBranchCapacity);
        branchSkip_.assign(size_t(branchCapacity_), 0);
      }
      // Nesting deeper than the capacity gives up the row before anything is written past the
      // stack.
      if (depth_ >= branchCapacity_) {
        abandon_ = true;
        return i + 1;
      }
      // The entry is 1 when the condition is 0, meaning skip. It is pushed even inside a skipped
      // branch, so that else and end-if find their own entry. An outer false and inner true give 1
      // and 0, and the OR keeps skipping.
      branchSkip_[size_t(depth_++)] = bits(in.a, laneFirst_) == 0;
      skip_ = skip_ || branchSkip_[size_t(depth_ - 1)];
      return i + 1;
    }
    case kOpElse:
    case kOpEndIf: {
      // An else or end-if without an open branch does nothing.
      if (depth_ == 0) return i + 1;
      // Else inverts the innermost entry; end clears and removes it. The
      // skip flag is the OR of what remains.
      uint8_t& top = branchSkip_[size_t(depth_ - 1)];
      top = in.opcode == kOpElse ? !top : 0;
      if (in.opcode == kOpEndIf) --depth_;
      skip_ = false;
      for (int32_t k = 0; k < depth_; ++k) skip_ = skip_ || branchSkip_[size_t(k)];
      if (in.opcode == kOpEndIf && depth_ == 0) {
        // The outermost branch has ended for this lane: go back to its if for the next lane, or
        // after the last one widen to all lanes again.
        if (++replayLane_ < lanes_) return restart_;
        replayLane_ = 0;
        laneFirst_ = 0;
        laneEnd_ = lanes_;
      }
      return i + 1;
    }
    case kOpSample:
      // A skipped sample is not attempted, so an unusable slot gives up the row only when the
      // sample is really reached.
      if (!skip_ && !sample(in)) abandon_ = true;
      return i + 1;
    default:
      break;
  }
  // In a branch not taken, the registers keep their values.
  if (skip_) return i + 1;
  const uint8_t op = in.opcode;
  for (int32_t k = laneFirst_; k < laneEnd_; ++k) {
    // The three readers return the same 32 bits as float, signed and unsigned; nothing is
    // converted.
    auto F = [&](int32_t r) { return asFloat(bits(r, k)); };
    auto I = [&](int32_t r) { return int32_t(bits(r, k)); };
    auto U = [&](int32_t r) { return bits(r, k); };
    float b = 0, c = 0;
    uint32_t result;
    switch (op) {
      case kOpCopy: result = U(in.b); break;
      case kOpAdd: result = asBits(F(in.c) + F(in.b)); break;
      // c is the left operand and b the right, here and in the divisions, powers and comparisons:
      // c - b.
      case kOpSubtract: result = asBits(F(in.c) - F(in.b)); break;
      case kOpMultiply: result = asBits(F(in.c) * F(in.b)); break;
      case kOpDivide: result = asBits(F(in.c) / F(in.b)); break;
      // A NaN on either side makes the comparison false and gives b, so the result depends on
      // which operand is the NaN. The maximum behaves likewise.
      case kOpMin: b = F(in.b), c = F(in.c); result = asBits(c < b ? c : b); break;
      case kOpMax: b = F(in.b), c = F(in.c); result = asBits(c > b ? c : b); break;
      case kOpMod:
        b = F(in.b), c = F(in.c);
        // Floored, so the result takes the sign of the divisor: c = -1, b = 4 gives floor(-0.25) =
        // -1 and -1 + 4 = 3.
        result = asBits(std::fmaf(-b, std::floor(c / b), c));
        break;
      case kOpPow: result = asBits(float(shaderPow(F(in.c), F(in.b)))); break;
      case kOpStep: result = asBits(F(in.c) < F(in.b) ? 0.0f : 1.0f); break;
      case kOpAtan2: result = asBits(float(std::atan2(double(F(in.c)), double(F(in.b))))); break;
      // Clears the sign bit, which also works for NaN and negative zero.
      case kOpAbs: result = U(in.b) & 0x7FFFFFFFu; break;
      case kOpReciprocal: result = asBits(1.0f / F(in.b)); break;
      case kOpSin: result = asBits(float(std::sin(double(F(in.b))))); break;
      case kOpCos: result = asBits(float(std::cos(double(F(in.b))))); break;
      case kOpTan: result = asBits(float(std::tan(double(F(in.b))))); break;
      case kOpAsin: result = asBits(float(std::asin(double(F(in.b))))); break;
      case kOpAcos: result = asBits(float(std::acos(double(F(in.b))))); break;
      case kOpAtan: result = asBits(float(std::atan(double(F(in.b))))); break;
      case kOpSign:
        b = F(in.b);
        // NaN fails both comparisons and gives 0.
        result = asBits(b > 0 ? 1.0f : b < 0 ? -1.0f : 0.0f);
        break;
      case kOpSqrt: result = asBits(std::sqrt(F(in.b))); break;
      case kOpRsqrt: result = asBits(1.0f / std::sqrt(F(in.b))); break;
      case kOpExp: result = asBits(float(std::exp(double(F(in.b))))); break;
      case kOpExp2: result = asBits(float(shaderPow(2.0, F(in.b)))); break;
      case kOpLog: result = asBits(float(std::log(double(F(in.b))))); break;
      case kOpLog2: result = asBits(float(std::log(double(F(in.b)))) / 0.6931472f); break;
      case kOpFloor: result = asBits(std::floor(F(in.b))); break;
      case kOpCeil: result = asBits(std::ceil(F(in.b))); break;
      case kOpFract: b = F(in.b); result = asBits(b - std::floor(b)); break;
      // Comparisons store integer 1 or 0, not a float; that is the form the branch, clear and
      // select instructions test.
      case kOpEqual: result = F(in.c) == F(in.b); break;
      case kOpNotEqual: result = F(in.c) != F(in.b); break;
      case kOpLessThan: result = F(in.c) < F(in.b); break;
      case kOpLessEqual: result = F(in.c) <= F(in.b); break;
      // Keeps the low 32 bits of the rounded value: 2.5 gives 2, and 4294967296 wraps to 0.
      case kOpFloatToInt: result = uint32_t(uint64_t(roundToInt64(double(F(in.b))))); break;
      // Unsigned arithmetic makes overflow wrap, where signed overflow would be undefined.
      case kOpAddInt: result = U(in.c) + U(in.b); break;
      case kOpSubtractInt: result = U(in.c) - U(in.b); break;
      case kOpMultiplyInt: result = U(in.c) * U(in.b); break;
      case kOpDivideInt: {
        int32_t d = I(in.b);
        // 0 for a zero divisor; -1 negates through unsigned arithmetic, so
        // INT_MIN / -1 gives INT_MIN instead of overflowing.
        result = d == 0 ? 0u : d == -1 ? 0u - U(in.c) : uint32_t(I(in.c) / d);
        break;
      }
      case kOpNotInt: result = ~U(in.b); break;
      case kOpOrInt: result = U(in.c) | U(in.b); break;
      case kOpAndInt: result = U(in.c) & U(in.b); break;
      case kOpXorInt: result = U(in.c) ^ U(in.b); break;
      case kOpEqualInt: result = I(in.c) == I(in.b); break;
      case kOpNotEqualInt: result = I(in.c) != I(in.b); break;
      case kOpLessThanInt: result = I(in.c) < I(in.b); break;
      case kOpLessEqualInt: result = I(in.c) <= I(in.b); break;
      case kOpIntToFloat: result = asBits(float(I(in.b))); break;
      // The destination is also an input: it keeps its value unless b is 0.
      case kOpClearIfZero: result = I(in.b) == 0 ? 0u : U(in.a); break;
      case kOpCoordX:
      case kOpCoordY: {
        ShaderImageState& st = states_[in.slot];
        // Tells advance and endOfRow to move this slot's coordinates; unflagged slots are left
        // alone.
        st.flags |= ShaderImageState::kCoordinatesInUse;
        result = asBits(op == kOpCoordX ? st.laneX[k] : st.laneY[k]);
        break;
      }
      // Selects c for exactly 1; any other value, not just 0, selects d.
      case kOpSelect: result = I(in.b) == 1 ? U(in.c) : U(in.d); break;
      default:
        // Returns before the store, so no register changes.
        return i + 1;  // unassigned opcodes, the header and constants
    }
    bits(in.a, k) = result;
  }
  return i + 1;
}

// Reads one pixel per active lane at the coordinates in registers b and c, clamped to the image
// edge. False means that the slot has no usable image. Aligned slots ignore the coordinates and
// read in sequence.
bool ShaderInterpreter::sample(const ShaderInstruction& in) {
  if (in.slot >= kShaderSlots || in.slot >= slotsInUse_) return false;
  const ShaderImageDescriptor& img = images_[in.slot];
  ShaderImageState& st = states_[in.slot];
  if (st.flags & ShaderImageState::kAligned) {
    sampleAligned(in, st, img);
    return true;
  }
  const int32_t kind = img.kind();
  const int32_t channels = img.channels();
  const bool bilinear = in.filter & 1;
  if (bilinear && kind == 1) return true;  // 16-bit images are not blended
  for (int32_t k = laneFirst_; k < laneEnd_; ++k) {
    float px = asFloat(bits(in.b, k)) + st.offsetX, py = asFloat(bits(in.c, k)) + st.offsetY;
    float comp[4] = {};
    bool have[4] = {};
    auto putFloats = [&](const float* values) {
      // Float images store their channels packed, and these are dealt out to the mask bits in
      // order. Mask 5 with two channels puts the first into component 1 and the second into
      // component 3; with one channel, component 3 is not written.
      int32_t n = std::min(std::popcount(unsigned(in.mask & 15)), channels), taken = 0;
      for (int j = 0; j < 4 && taken < n; ++j)
        if (in.mask & (8 >> j)) {
          comp[j] = values[taken++];
          have[j] = true;
        }
    };
    if (!bilinear) {
      // Nearest pixel with 8 fractional bits: 2.7 becomes 3.2 * 256, rounded to 819, and 819 / 256
      // is column 3.
      int64_t fx = roundToInt64(double((px + 0.5f) * 256.0f)), fy = roundToInt64(double((py + 0.5f) * 256.0f));
      int64_t col = fx < 0 ? 0 : std::min<int64_t>(fx / 256, img.width - 1);
      int64_t row = fy < 0 ? 0 : std::min<int64_t>(fy / 256, img.height - 1);
      const uint8_t* p = pixelAt(img, col, row);
      if (kind == 2) {
        float values[4] = {};
        std::memcpy(values, p, size_t(channels) * 4);
        putFloats(values);
      } else {
        for (int j = 0; j < 4; ++j) {
          // Pixels are stored blue, green, red, alpha, while registers go red, green, blue, alpha.
          static constexpr int kIndex[4] = {2, 1, 0, 3};
          // 16-bit channels are low byte first and use the same scale as bytes, so 255 is 1.0 and
          // 510 is 2.0.
          uint32_t v = kind == 1 ? uint32_t(p[kIndex[j] * 2] | p[kIndex[j] * 2 + 1] << 8) : p[kIndex[j]];
          comp[j] = float(v) * kInv255;
          have[j] = (in.mask & (8 >> j)) != 0;
        }
      }
    } else {
      // 1.25 becomes 320: column 1 and fraction 64, a quarter of the way to column 2. Negative
      // positions stop at 0.
      int64_t fx = std::max<int64_t>(roundToInt64(double(px * 256.0f)), 0);
      int64_t fy = std::max<int64_t>(roundToInt64(double(py * 256.0f)), 0);
      int64_t cx = std::min<int64_t>(fx / 256, img.width - 1), cy = std::min<int64_t>(fy / 256, img.height - 1);
      // In the last column or row the neighbour is the pixel itself, so whatever fraction is left
      // blends equal values.
      int64_t nx = fx / 256 >= img.width - 1 ? cx : cx + 1, ny = fy / 256 >= img.height - 1 ? cy : cy + 1;
      uint32_t u = uint32_t(fx & 255), v = uint32_t(fy & 255);
      const uint8_t *p00 = pixelAt(img, cx, cy), *p10 = pixelAt(img, nx, cy), *p01 = pixelAt(img, cx, ny),
                    *p11 = pixelAt(img, nx, ny);
      if (kind == 2) {
        float values[4] = {};
        const float fu = float(u) / 256.0f, fv = float(v) / 256.0f;
        for (int32_t ch = 0; ch < channels; ++ch) {
          float a, b, c, d;
          std::memcpy(&a, p00 + ch * 4, 4);
          std::memcpy(&b, p10 + ch * 4, 4);
          std::memcpy(&c, p01 + ch * 4, 4);
          std::memcpy(&d, p11 + ch * 4, 4);
          float top = std::fmaf(b - a, fu, a), bottom = std::fmaf(d - c, fu, c);
          values[ch] = std::fmaf(bottom - top, fv, top);
        }
        putFloats(values);
      } else {
        uint32_t w00 = readWord(p00), w10 = readWord(p10), w01 = readWord(p01), w11 = readWord(p11);
        // One call blends blue and red, the other, shifted down by 8 bits, green and alpha. The
        // channel array below puts them back into register order.
        uint32_t rb = blendPair(w00, w10, w01, w11, u, v);
        uint32_t ga = blendPair(w00 >> 8, w10 >> 8, w01 >> 8, w11 >> 8, u, v);
        const uint32_t channel[4] = {(rb >> 16) & 255, ga & 255, rb & 255, (ga >> 16) & 255};
        for (int j = 0; j < 4; ++j) {
          comp[j] = float(channel[j]) * kInv255;
          have[j] = (in.mask & (8 >> j)) != 0;
        }
      }
    }
    // Components outside the mask, or beyond a float image's channels, leave their registers as
    // they were.
    for (int j = 0; j < 4; ++j)
      if (have[j]) bits(in.a + j, k) = asBits(comp[j]);
  }
  return true;
}

// Reads the pixels at the slot's running column: at column 8 lanes 0 to 3 read 8 to 11. The column
// moves in advance, so two samples in one pass see the same pixels. Outside the image the masked
// components become 0.
void ShaderInterpreter::sampleAligned(const ShaderInstruction& in, ShaderImageState& st,
                                      const ShaderImageDescriptor& img) {
  // Without this flag advance would leave the column in place and the next batch would read the
  // same pixels.
  st.flags |= ShaderImageState::kAdvancesPerBatch;
  const int32_t kind = img.kind();
  for (int32_t k = laneFirst_; k < laneEnd_; ++k) {
    const uint8_t* p = pixelAt(img, int64_t(st.column) + int64_t(st.pixelStep) * k, st.row);
    float comp[4] = {};
    if (p) {
      if (kind == 2) {
        std::memcpy(comp, p, size_t(img.channels()) * 4);  // channels beyond the image stay 0
      } else {
        static constexpr int kIndex[4] = {2, 1, 0, 3};
        for (int j = 0; j < 4; ++j) {
          uint32_t v = kind == 1 ? uint32_t(p[kIndex[j] * 2] | p[kIndex[j] * 2 + 1] << 8) : p[kIndex[j]];
          comp[j] = float(v) * kInv255;
        }
      }
    }
    for (int j = 0; j < 4; ++j)
      if (in.mask & (8 >> j)) bits(in.a + j, k) = asBits(comp[j]);
  }
}

// Writes one pixel per lane to slot 0. Float images get the values as they are; integer images get
// them clamped, with colour limited by alpha.
void ShaderInterpreter::output(const ShaderInstruction& in) {
  if (slotsInUse_ == 0) return;
  const ShaderImageDescriptor& img = images_[0];
  ShaderImageState& st = states_[0];
  const int32_t kind = img.kind();
  if (kind > 2) return;
  for (int32_t i = 0; i < lanes_; ++i) {
    uint8_t* p = const_cast<uint8_t*>(pixelAt(img, st.column, st.row));
    // Moves on for dropped pixels too, so that the following lanes still meet their own pixels.
    ++st.column;
    if (!p) continue;  // outside the image: dropped
    if (kind == 2) {
      for (int32_t j = 0; j < img.channels(); ++j) {
        // A channel outside the mask is written as 0, not left as it was.
        float v = (in.mask & 15) && j < 4 && (in.mask & (8 >> j)) ? asFloat(bits(in.a + j, i)) : 0.0f;
        std::memcpy(p + j * 4, &v, 4);
      }
      continue;
    }
    // Without an alpha component the pixel is opaque.
    float a = 1.0f;
    uint32_t alpha = 255;
    if (in.mask & 1) {
      a = asFloat(bits(in.a + 3, i));
      if (a > 1.0f) {
        a = 1.0f;
      } else if (a >= 0.0f) {
        // 0.5 gives 127.5, which rounds to the even 128.
        alpha = uint32_t(std::nearbyint(a * 255.0f));
      } else {
        a = 0.0f;  // below 0, or NaN
        alpha = 0;
      }
    }
    uint32_t color[3] = {};
    for (int j = 0; j < 3; ++j) {
      if (!(in.mask & (8 >> j))) continue;
      float v = asFloat(bits(in.a + j, i));
      // Keeps the colour valid as premultiplied: 0.8 with alpha 0.5 is stored as 0.5, thus 128.
      v = v > 0.0f ? std::min(v, a) : 0.0f;  // never above alpha; NaN gives 0
      color[j] = uint32_t(std::nearbyint(v * 255.0f));
    }
    const uint32_t order[4] = {color[2], color[1], color[0], alpha};
    for (int c = 0; c < 4; ++c) {
      if (kind == 1) {
        p[c * 2] = uint8_t(order[c]);
        // 16-bit channels still carry 0 to 255, matching the scale the samplers read them with.
        p[c * 2 + 1] = 0;
      } else {
        p[c] = uint8_t(order[c]);
      }
    }
  }
}

// Ends a batch. Output has already moved slot 0's column, so columns move here just for slots read
// in sequence.
void ShaderInterpreter::advance() {
  x_ += lanes_;
  for (int j = 0; j < slotsInUse_; ++j) {
    ShaderImageState& st = states_[j];
    if (st.flags & ShaderImageState::kAdvancesPerBatch) st.column += lanes_ * st.pixelStep;
    if (st.flags & ShaderImageState::kCoordinatesInUse) {
      const bool aligned = st.flags & ShaderImageState::kAligned;
      for (int k = 0; k < lanes_; ++k) {
        st.laneX[k] += st.batchA;
        // Aligned slots follow the pixel row, so their y is the same along it.
        if (!aligned) st.laneY[k] += st.batchB;
      }
    }
  }
}

void ShaderInterpreter::endOfRow() {
  for (int j = 0; j < slotsInUse_; ++j) {
    ShaderImageState& st = states_[j];
    const bool aligned = st.flags & ShaderImageState::kAligned;
    if (j == 0 || aligned) {
      // The row advance: one row down, back by the run's width.
      st.row += 1;
      // With width 8 and four lanes the column has gone from 0 to 8 and comes back to 0.
      st.column -= width_;
    }
    if (st.flags & ShaderImageState::kCoordinatesInUse) {
      for (int k = 0; k < 4; ++k) {
        if (aligned) {
          // An aligned slot returns to the same x on each row and steps y alone; c is not used.
          st.laneX[k] = st.rowStartX[k];
          st.laneY[k] += st.d;
        } else {
          // Moves the stored row start by the per-row step and restarts from there, so rounding
          // from the steps along a row does not carry into the next.
          st.rowStartX[k] += st.c;
          st.rowStartY[k] += st.d;
          st.laneX[k] = st.rowStartX[k];
          st.laneY[k] = st.rowStartY[k];
        }
      }
    }
  }
}

}  // namespace tq
