// The compiled form of a pixel-shader program: a header and fixed-size
// instructions over scalar registers (four lanes each, one per pixel of a
// batch), plus a table of 16 image descriptors (slot 0 the output, 1 to 15
// the inputs). Programs are shared by counted reference.
//
// A program is validated when it is made and refused (no program) when it
// could misbehave: a header count beyond the list, a register operand (with
// its component range) at or beyond the register count, a pass without an
// advance at depth 0 (it would never end), an output or advance inside a
// branch region (replayed once per lane), unbalanced if/else/end, or a
// branch capacity outside 0..1024.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace tq {

enum ShaderOpcode : uint8_t {
  kOpCopy = 0, kOpAdd, kOpSubtract, kOpMultiply, kOpDivide, kOpMin, kOpMax, kOpMod, kOpPow, kOpStep,
  kOpAtan2 = 10, kOpAbs, kOpReciprocal, kOpSin, kOpCos, kOpTan, kOpAsin, kOpAcos, kOpAtan, kOpSign,
  kOpSqrt = 20, kOpRsqrt, kOpExp, kOpExp2, kOpLog, kOpLog2, kOpFloor, kOpCeil, kOpFract, kOpEqual,
  kOpNotEqual = 30, kOpLessThan, kOpLessEqual, kOpFloatToInt,
  kOpAddInt = 48, kOpSubtractInt, kOpMultiplyInt, kOpDivideInt, kOpNotInt, kOpOrInt, kOpAndInt, kOpXorInt,
  kOpEqualInt = 56, kOpNotEqualInt, kOpLessThanInt, kOpLessEqualInt, kOpIntToFloat, kOpClearIfZero,
  kOpHeader = 129, kOpAdvance = 130, kOpConstant = 131, kOpSample = 132, kOpCoordX = 133, kOpCoordY = 134,
  kOpOutput = 135, kOpSelect = 136, kOpIf = 137, kOpElse = 138, kOpEndIf = 139,
};

// 20 bytes. Header (first instruction): a = instruction count including the
// header, b = output channels, c = register count.
struct ShaderInstruction {
  uint8_t opcode = 0;
  uint8_t filter = 0;  // sample: bit 0 bilinear
  uint8_t mask = 0;    // bit 3 component 0 ... bit 0 component 3
  uint8_t slot = 0;
  int32_t a = 0;
  int32_t b = 0;
  int32_t c = 0;
  int32_t d = 0;  // third operand; constant: the 32-bit value
};
static_assert(sizeof(ShaderInstruction) == 20);

// Format word: bits 0-3 kind (0 bytes BGRA premultiplied, 1 16-bit words
// BGRA 0..255, 2 floats), bits 4-7 channels, bits 8-31 signed row bytes.
struct ShaderImageDescriptor {
  int16_t width = 0;
  int16_t height = 0;
  int32_t format = 0;
  uint8_t* pixels = nullptr;

  int32_t kind() const { return format & 15; }
  int32_t channels() const { return (format >> 4) & 15; }
  int32_t rowBytes() const { return format >> 8; }
  // Bytes per pixel of the kind (kinds above 2 read as kind 0).
  int32_t bytesPerPixel() const;
  // Whether pixels inside width x height can be addressed: a pointer, a
  // layout whose pixel fits its row, and the channel count its kind needs.
  bool addressable() const;
};
static_assert(sizeof(ShaderImageDescriptor) == 16);

inline constexpr int kShaderSlots = 16;
inline constexpr int32_t kShaderMaxBranchCapacity = 1024;
inline constexpr int32_t kShaderMaxRegisters = 1 << 16;

class ShaderProgram {
 public:
  // A validated, counted program (count 1), or null when refused.
  static ShaderProgram* create(const ShaderInstruction* instructions, int32_t count,
                               const ShaderImageDescriptor* images = nullptr);
  // Why a list is refused (null when it is accepted).
  static const char* refusal(const ShaderInstruction* instructions, int32_t count);

  void retain() { count_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // The header and the instructions it counts.
  const std::vector<ShaderInstruction>& instructions() const { return instructions_; }
  const ShaderImageDescriptor* images() const { return images_; }
  int32_t registerCount() const { return instructions_[0].c; }
  int32_t outputChannels() const { return instructions_[0].b; }

 private:
  ShaderProgram() = default;
  ~ShaderProgram() = default;

  std::atomic<int32_t> count_{1};
  std::vector<ShaderInstruction> instructions_;
  ShaderImageDescriptor images_[kShaderSlots] = {};
};

}  // namespace tq
