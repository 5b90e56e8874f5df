/*
 * Decides whether a raw instruction list may become a program, and answers layout questions about
 * image descriptors. create runs refusal first, and only an accepted list is copied into a new
 * program, so a ShaderProgram made here has a header at index 0, register operands inside its
 * register count and balanced branches. refusal makes a single pass, taking the operand widths of
 * each opcode from operandsOf.
 */
#include "bitmap/shader/shader_program.h"

namespace tq {

int32_t ShaderImageDescriptor::bytesPerPixel() const {
  int32_t k = kind();
  return channels() * (k == 1 ? 2 : k == 2 ? 4 : 1);
}

bool ShaderImageDescriptor::addressable() const {
  if (!pixels || width <= 0 || height <= 0) return false;
  int32_t k = kind(), ch = channels();
  // Bytes and words carry four channels; floats one to four.
  if (k == 2 ? (ch < 1 || ch > 4) : ch != 4) return false;
  // Row bytes are signed, so the magnitude is what must hold a row. Five pixels of three floats
  // need 5 x 12 = 60 bytes: rows of 64 or -64 pass, 56 fails.
  int64_t rb = rowBytes();
  return (rb < 0 ? -rb : rb) >= int64_t(width) * bytesPerPixel();
}

namespace {

// Register operands of an opcode: for each of a, b, c, d how many
// consecutive registers it names (0: not a register).
struct Operands {
  int8_t a, b, c, d;
};

// The range tests lean on the numeric order of ShaderOpcode, so an opcode moved or inserted there
// changes its operand count here. An opcode that matches nothing gets no register checks.
Operands operandsOf(uint8_t op) {
  if (op == kOpCopy || (op >= kOpAbs && op <= kOpFract) || op == kOpFloatToInt || op == kOpNotInt ||
      op == kOpIntToFloat || op == kOpClearIfZero)
    return {1, 1, 0, 0};
  if ((op >= kOpAdd && op <= kOpAtan2) || (op >= kOpEqual && op <= kOpLessEqual) ||
      (op >= kOpAddInt && op <= kOpDivideInt) || (op >= kOpOrInt && op <= kOpLessEqualInt))
    return {1, 1, 1, 0};
  switch (op) {
    case kOpConstant: return {1, 0, 0, 0};
    case kOpSample: return {4, 1, 1, 0};
    case kOpCoordX:
    case kOpCoordY: return {1, 0, 0, 0};
    case kOpOutput: return {4, 0, 0, 0};
    case kOpSelect: return {1, 1, 1, 1};
    case kOpIf: return {1, 0, 0, 0};
    default: return {0, 0, 0, 0};
  }
}

}  // namespace

const char* ShaderProgram::refusal(const ShaderInstruction* ins, int32_t count) {
  if (!ins || count < 1) return "empty list";
  const ShaderInstruction& h = ins[0];
  if (h.opcode != kOpHeader || h.a < 1) return "no header";
  if (h.a > count) return "header count beyond the list";
  if (h.c < 0 || h.c > kShaderMaxRegisters) return "register count";
  const int64_t regs = h.c;
  int32_t depth = 0;
  bool advance = false;
  for (int32_t i = 1; i < h.a; ++i) {
    const ShaderInstruction& in = ins[i];
    Operands o = operandsOf(in.opcode);
    const int32_t field[4] = {in.a, in.b, in.c, in.d};
    const int8_t width[4] = {o.a, o.b, o.c, o.d};
    // The sum is taken in 64 bits so that a field near the int32 limit cannot wrap below regs.
    // With 8 registers, a sample into a = 4 fits (4 + 4 = 8), while a = 5 is refused.
    for (int k = 0; k < 4; ++k)
      if (width[k] && (field[k] < 0 || int64_t(field[k]) + width[k] > regs)) return "operand beyond the registers";
    switch (in.opcode) {
      case kOpSample:
      case kOpCoordX:
      case kOpCoordY:
        if (in.slot >= kShaderSlots) return "slot beyond the table";
        break;
      case kOpIf:
        // The capacity in b is a plain number, not a register, which is why operandsOf reports
        // only a for this opcode.
        if (in.b < 0 || in.b > kShaderMaxBranchCapacity) return "branch capacity";
        ++depth;
        break;
      case kOpElse:
        if (depth == 0) return "else outside a branch";
        break;
      case kOpEndIf:
        if (depth == 0) return "end outside a branch";
        --depth;
        break;
      case kOpOutput:
        if (depth) return "output inside a branch";
        break;
      case kOpAdvance:
        if (depth) return "advance inside a branch";
        advance = true;
        break;
      default:
        break;
    }
  }
  if (depth) return "unbalanced branch";
  if (!advance) return "no advance";
  return nullptr;
}

ShaderProgram* ShaderProgram::create(const ShaderInstruction* ins, int32_t count,
                                     const ShaderImageDescriptor* images) {
  if (refusal(ins, count)) return nullptr;
  auto* p = new ShaderProgram();
  // Entries after the header's count were not examined by refusal, so they are left out.
  p->instructions_.assign(ins, ins + ins[0].a);
  // Copies the descriptors only: the pixel memory they point to stays with its owner. Without a
  // table every slot keeps its zeroed default, which addressable() rejects.
  if (images)
    for (int i = 0; i < kShaderSlots; ++i) p->images_[i] = images[i];
  return p;
}

}  // namespace tq
