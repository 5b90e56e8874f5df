/*
 * Renders a KGAL program as text: a header line, then one line for each token. disassemble takes
 * the stage from byte 6 and hands it down to prefix, since several register types are spelled
 * differently in vertex and fragment programs. The opcode's table entry decides whether a
 * destination, a first and a second source are printed, and operand writes the sources. The
 * helpers append to one shared string, so the fields of a token have to be visited in printing
 * order.
 */
#include "shader3d/kgal/kgal_text.h"

#include <cstdio>

#include "shader3d/kgal/kgal_format.h"

namespace tq::kgal {

namespace {

const char* prefix(uint32_t type, bool fragment) {
  switch (type) {
    case kAttribute: return "va";
    case kConstant: return fragment ? "fc" : "vc";
    case kTemporary: return fragment ? "ft" : "vt";
    case kOutput: return fragment ? "oc" : "op";
    case kVarying: return "v";
    case kSampler: return fragment ? "fs" : "vs";
    case kDepthOutput: return "od";
    case kInstanceId: return "iid";
    case kInternalConstant: return "ic";
    case kScratch: return "st";
    case kInlineTemporary: return "it";
    case kIndexRegister: return "ix";
    default: return "?";
  }
}

constexpr char kLetters[4] = {'x', 'y', 'z', 'w'};

// An indirect operand puts the index register and the offset in brackets: a vertex constant
// indexed by component x of attribute 0 with offset 5 gives "vc[va0.x+5]". Samplers end after
// their settings and get no swizzle.
void operand(std::string& out, Operand o, bool fragment) {
  char buf[64];
  if (o.indirect()) {
    std::snprintf(buf, sizeof buf, "%s[%s%u.%c+%d]", prefix(o.type(), fragment), prefix(o.indexType(), fragment),
                  o.reg(), kLetters[o.indexSelect() & 3], o.offset());
  } else {
    std::snprintf(buf, sizeof buf, "%s%u", prefix(o.type(), fragment), o.reg());
  }
  out += buf;
  if (o.type() == kSampler) {
    static const char* const kDims[] = {"2d", "cube"};
    static const char* const kFilters[] = {"nearest", "linear", "anisotropic2x", "anisotropic4x",
                                           "anisotropic8x", "anisotropic16x"};
    static const char* const kMips[] = {"mipnone", "mipnearest", "miplinear"};
    static const char* const kWraps[] = {"clamp", "repeat", "clamp_u_repeat_v", "repeat_u_clamp_v"};
    // Each table lookup is bounded first, so a value past its table prints "?" instead of reading
    // beyond it.
    std::snprintf(buf, sizeof buf, " <%s,%s,%s,%s,format%u,special%u,bias%d>",
                  o.dimension() < 2 ? kDims[o.dimension()] : "?", o.filter() < 6 ? kFilters[o.filter()] : "?",
                  o.mipmap() < 3 ? kMips[o.mipmap()] : "?", o.wrap() < 4 ? kWraps[o.wrap()] : "?", o.readFormat(),
                  o.special(), o.lodBias());
    out += buf;
    return;
  }
  if (o.swizzle() != kIdentitySwizzle) {
    out += '.';
    for (uint32_t c = 0; c < 4; ++c) out += kLetters[selector(o.swizzle(), c)];
  }
}

}  // namespace

std::string disassemble(const uint8_t* bytes, size_t length) {
  std::string out;
  if (!bytes || length < kHeaderSize) return "(too short)\n";
  const bool fragment = bytes[6] == kFragment;
  char buf[96];
  std::snprintf(buf, sizeof buf, "; %s program, version %u, %zu tokens\n", fragment ? "fragment" : "vertex",
                programVersion(bytes), tokenCount(length));
  out += buf;
  for (size_t i = 0; i < tokenCount(length); ++i) {
    const Token t = Token::read(bytes + kHeaderSize + i * kTokenSize);
    // Without a table entry nothing says which fields the token uses, so its opcode number alone
    // is printed and the walk goes on with the next token.
    if (t.opcode >= kOpcodeCount) {
      std::snprintf(buf, sizeof buf, "op%u ?\n", t.opcode);
      out += buf;
      continue;
    }
    const OpcodeInfo& info = opcodeInfo(t.opcode);
    out += info.name;
    bool first = true;
    auto sep = [&] {
      out += first ? " " : ", ";
      first = false;
    };
    if (info.hasDestination) {
      sep();
      std::snprintf(buf, sizeof buf, "%s%u", prefix(t.destType, fragment), t.destReg);
      out += buf;
      // A full mask has no suffix; mask 5, bits 0 and 2, gives ".xz".
      if ((t.destMask & 15) != 15) {
        out += '.';
        for (int c = 0; c < 4; ++c)
          if (t.destMask & (1 << c)) out += kLetters[c];
      }
    }
    if (info.source1) {
      sep();
      operand(out, t.src1, fragment);
    }
    if (info.source2) {
      sep();
      operand(out, t.src2, fragment);
    }
    out += '\n';
  }
  return out;
}

}  // namespace tq::kgal
