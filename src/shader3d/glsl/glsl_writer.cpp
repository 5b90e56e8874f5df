/*
 * Turns binary shader programs into GLSL ES text, or gathers hand-written text, and links the two
 * stages into a GLProgram. emitShader() validates and rewrites the program, then a Translator
 * appends declarations to the part's header and statements to its body. While declaring, it also
 * records attribute locations and sampler units in the writer, which buildProgram() applies at and
 * after the link. Declarations must precede instructions because they settle how constants are
 * spelled. Texts stay until clear(), while bindings last for one buildProgram() call, whether it
 * succeeds or fails.
 */
#include "shader3d/glsl/glsl_writer.h"

#include <cstdio>
#include <cstring>

#include "shader3d/glsl/gl_program.h"

namespace tq::glsl {

using namespace tq::kgal;

namespace {

// Entry flags of the opcode table.
enum : uint8_t { kD = 1, k1 = 2, k2 = 4, kS = 8, kF = 16, kX = 32 };
// Operand orders: type, source 1, source 2 (or type, source 2, source 1).
enum Order : uint8_t { kNone, kT1, kT12, k12, k1Only, kT21 };

struct Entry {
  // kD means the result is assigned to a destination, k1 and k2 say which sources are read, kS
  // reduces each source to one component, and kF reads all four components whatever the
  // destination mask is.
  uint8_t flags;
  Order order;
  const char* es1;
  const char* es3;  // null: same as es1
};

// The opcode is the index, so rows must stay in opcode order. A row without a template emits
// nothing. The texture templates leave their parentheses open; instruction() closes them through
// the fourth argument.
constexpr Entry kEntries[kOpcodeCount] = {
    {kD | k1, kT1, "%s(%s)", nullptr},
    {kD | k1 | k2, kT12, "%s(%s + %s)", nullptr},
    {kD | k1 | k2, kT12, "%s(%s - %s)", nullptr},
    {kD | k1 | k2, kT12, "%s(%s * %s)", nullptr},
    {kD | k1 | k2, kT12, "%s(%s / %s)", nullptr},
    {kD | k1, kT1, "%s(1.0)/%s", nullptr},
    {kD | k1 | k2, kT12, "%s(min(%s,%s))", nullptr},
    {kD | k1 | k2, kT12, "%s(max(%s,%s))", nullptr},
    {kD | k1, kT1, "%s(fract(%s))", nullptr},
    {kD | k1, kT1, "%s(sqrt(abs(%s)))", nullptr},
    {kD | k1, kT1, "%s(inversesqrt(abs(%s)))", nullptr},
    {kD | k1 | k2, kT12, "%s(pow(abs(%s),%s))", nullptr},
    {kD | k1, kT1, "%s(log2(abs(%s)))", nullptr},
    {kD | k1, kT1, "%s(exp2(%s))", nullptr},
    {kD | k1 | kX, kT1, "%s(normalize(%s))", nullptr},
    {kD | k1, kT1, "%s(sin(%s))", nullptr},
    {kD | k1, kT1, "%s(cos(%s))", nullptr},
    {kD | k1 | k2 | kF, kT12, "%s(cross(vec3(%s),vec3(%s)))", nullptr},
    {kD | k1 | k2 | kF, kT12, "%s(dot(vec3(%s),vec3(%s)))", nullptr},
    {kD | k1 | k2 | kF, kT12, "%s(dot(vec4(%s),vec4(%s)))", nullptr},
    {kD | k1, kT1, "%s(abs(%s))", nullptr},
    {kD | k1, kT1, "%s(%s * -1.0)", nullptr},
    {kD | k1, kT1, "%s(clamp(%s,0.0,1.0))", nullptr},
    {0, kNone, nullptr, nullptr},
    {0, kNone, nullptr, nullptr},
    {0, kNone, nullptr, nullptr},
    {kD | k1, kT1, "%s(dFdx(%s))", nullptr},
    {kD | k1, kT1, "%s(-yflip*dFdy(%s))", nullptr},
    {k1 | k2 | kS, k12, "if (float(%s)==float(%s)) {", nullptr},
    {k1 | k2 | kS, k12, "if (float(%s)!=float(%s)) {", nullptr},
    {k1 | k2 | kS, k12, "if (float(%s)>=float(%s)) {", nullptr},
    {k1 | k2 | kS, k12, "if (float(%s)<float(%s)) {", nullptr},
    {0, kNone, "} else {", nullptr},
    {0, kNone, "}", nullptr},
    {0, kNone, nullptr, nullptr},
    {0, kNone, nullptr, nullptr},
    {0, kNone, nullptr, nullptr},
    {0, kNone, nullptr, nullptr},
    {kD | k1 | k2 | kF | kX, kT21, "%s(texture2DLod(%s,vec2(%s)%s", "%s(textureLod(%s,vec2(%s)%s"},
    {k1 | kS | kX, k1Only, "if(float(%s)>=0.0) {\n", nullptr},
    {kD | k1 | k2 | kF | kX, kT21, "%s(texture2D(%s,vec2(%s)%s", "%s(texture(%s,vec2(%s)%s"},
    {kD | k1 | k2 | kX, kT12, "%s(greaterThanEqual(%s,%s))", nullptr},
    {kD | k1 | k2 | kX, kT12, "%s(lessThan(%s,%s))", nullptr},
    {kD | k1, kT1, "%s(sign(%s))", nullptr},
    {kD | k1 | k2 | kX, kT12, "%s(equal(%s,%s))", nullptr},
    {kD | k1 | k2 | kX, kT12, "%s(notEqual(%s,%s))", nullptr},
    {kD | k1 | k2 | kF | kX, kT21, "%s(texture2DLod(%s,vec2(%s)%s", "%s(textureLod(%s,vec2(%s)%s"},
};

constexpr float kInternalConstantValues[kInternalConstants][4] = {
    {0.0f, 1.0f, 0.0f, 0.0f},
    {-1.5500992e-06f, -2.1701389e-05f, 0.0026041667f, 0.00026041668f},
    {-0.020833334f, -0.125f, 1.0f, 0.5f},
    {0.15915494f, 0.5f, 6.2831855f, -3.1415927f},
};

constexpr char kLetters[4] = {'x', 'y', 'z', 'w'};

// Writes the mask as a suffix, so 5 gives ".xz". A full mask needs none and writes nothing.
void maskSuffix(ShaderText& out, uint8_t mask) {
  if ((mask & 15) == 15) return;
  out.appendChar('.');
  for (int c = 0; c < 4; ++c)
    if (mask & (1 << c)) out.appendChar(kLetters[c]);
}

// The constructor must be as wide as the masked destination, since GLSL does not assign between
// vector sizes: mask 5 has two bits and gives vec2. One component is a plain float.
const char* typeText(uint8_t mask) {
  int n = __builtin_popcount(mask & 15);
  return n == 1 ? "float" : n == 2 ? "vec2" : n == 3 ? "vec3" : "vec4";
}

// A sampler split into a colour and an alpha texture by the rewriter.
bool splitSampler(uint64_t bits) {
  Operand o{bits};
  // Ignoring the bit of value 4 lets formats 2 and 6 through; the bit of value 8 in special() must
  // be set as well.
  return (o.readFormat() & ~4u) == 2 && (o.special() & 8);
}

// Dimension 1 is the cube map, which instruction() tests for too. A value above 3 falls back to
// 2D.
const char* dimensionName(uint32_t d) {
  static constexpr const char* kNames[4] = {"2D", "Cube", "3D", ""};
  return d < 4 ? kNames[d] : "2D";
}

// Formats a LOD bias in eighths: integral values without a decimal point,
// others with the shortest digits that read back the same float.
void biasText(ShaderText& out, int8_t eighths) {
  // 16 eighths give "2". The caller wraps the text in float(), so an integer literal is valid
  // there.
  if (eighths % 8 == 0) return out.appendNumber(eighths / 8);
  float v = float(eighths) / 8.0f;
  char buf[32];
  // One eighth is tried as 0.1, then 0.12, then 0.125, which reads back exactly and ends the loop.
  for (int precision = 1; precision < 10; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, double(v));
    if (std::strtof(buf, nullptr) == v) break;
  }
  out.append(buf);
}

// Substitutes up to four "%s" in a template, in order.
void formatTemplate(ShaderText& out, const char* tmpl, const std::string_view args[4]) {
  // A fifth "%s" would be dropped, and an argument left unset is an empty view that adds nothing.
  int next = 0;
  const char* run = tmpl;  // the literal text since the last "%s"
  for (const char* p = tmpl; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out.append(std::string_view(run, size_t(p - run)));
      if (next < 4) out.append(args[next]);
      ++next;
      ++p;
      run = p + 1;
    }
  }
  out.append(run);
}

// Translates one shader. The caller runs declarations(), instructions() and closing() in that
// order, once each. The usage summary must describe the very code passed in, since it decides
// which names are declared and how many blocks are closed.
class Translator {
 public:
  Translator(ShaderText& header, ShaderText& body, GlslWriter& writer, bool fragment, uint32_t version,
             const KgalUsage& usage, const DriverQuirks& quirks, int glslGeneration)
      : header_(header), body_(body), writer_(writer), fragment_(fragment), version_(version), usage_(usage),
        quirks_(quirks), generation_(glslGeneration) {
    // A version 1 program is written as GLSL ES 1.00 even on a generation 3 context.
    es3_ = glslGeneration == 3 && version >= 2;
    // Only outputs 1 to 3 count here; a program that writes output 0 alone uses the single colour
    // name.
    multipleOutputs_ = version >= 2 && (usage.outputMask[1] || usage.outputMask[2] || usage.outputMask[3]);
    // With this set, kills only raise a flag and the colour goes to outColor, until closing()
    // performs the discard and the final write.
    deferredKill_ = fragment && version == 1 && quirks.deferredDiscard && usage.killCount > 0;
    normalizeWorkaround_ = fragment && quirks.normalizeThroughHighp;
    precision_ = fragment && !quirks.highPrecisionFragments ? "mediump " : "highp ";
  }

  void declarations();
  void instructions(const uint8_t* code, size_t length);
  void closing();

 private:
  void source(ShaderText& out, Operand o, uint8_t maskUsed, bool scalar, uint8_t destMask);
  void sourceName(ShaderText& out, Operand o, uint8_t destMask);
  void destination(ShaderText& out, const Token& t);
  void instruction(const Token& t, size_t w);

  // The references are kept, not copied, so texts, writer, usage and quirks must all outlive the
  // translator.
  ShaderText& header_;
  ShaderText& body_;
  GlslWriter& writer_;
  bool fragment_;
  uint32_t version_;
  const KgalUsage& usage_;
  const DriverQuirks& quirks_;
  int generation_;
  bool es3_ = false;
  bool multipleOutputs_ = false;
  bool deferredKill_ = false;
  bool normalizeWorkaround_ = false;
  // Set by declarations() and read by sourceName(), so that constants are spelled as they were
  // declared.
  bool constantsAsArray_ = false;
  const char* precision_ = "highp ";
};

void Translator::declarations() {
  const char* p = precision_;
  // The version line, or the extensions an ES 1.00 shader needs, first:
  // GLSL ES wants both before any declaration.
  if (es3_) {
    header_.append("#version 300 es\n");
  } else {
    if (usage_.depthOutputMask) header_.append("#extension GL_EXT_frag_depth : enable \n");
    if (usage_.usesDerivatives) header_.append("#extension GL_OES_standard_derivatives : enable \n");
    if (multipleOutputs_) header_.append("#extension GL_EXT_draw_buffers : enable \n");
  }
  if (!fragment_) {
    header_.append("uniform highp float yflip;\n");
    // An index computed in the shader can reach any constant, so the whole array is declared.
    // Otherwise only the constants in use are, each under its own name.
    if (usage_.usesIndirectConstants) {
      header_.appendf("uniform %svec4 vcarrr[%d];\n", p, kMaxConstants);
      constantsAsArray_ = true;
    } else {
      for (int c = 0; c < kMaxConstants; ++c)
        if (usage_.constantMask[c]) {
          header_.appendName("uniform highp vec4 vc", c);
          header_.append(";\n");
        }
      constantsAsArray_ = false;
    }
  } else {
    // The dFdy template multiplies by yflip. The precision is the same as in the vertex shader
    // because GLSL ES requires a uniform shared by both stages to match.
    if (usage_.usesDerivatives) header_.append("uniform highp float yflip;\n");
    if (es3_) {
      if (multipleOutputs_) {
        // The array must reach the highest output written: outputs 0 and 2 need a size of 3, with
        // element 1 left unwritten.
        int highest = 0;
        for (int o = 0; o < kMaxOutputs; ++o)
          if (usage_.outputMask[o]) highest = o;
        header_.appendf("out %svec4 FragData[%d];\n", p, highest + 1);
      } else {
        header_.appendf("out %svec4 FragColor;\n", p);
      }
    }
    for (int c = 0; c < kMaxFragmentConstants; ++c)
      if (usage_.constantMask[c]) {
        header_.appendName("uniform highp vec4 fc", c);
        header_.append(";\n");
      }
    constantsAsArray_ = false;
  }
  for (int s = 0; s < kScratchRegisters; ++s)
    if (usage_.scratchMask[s]) {
      header_.append(p);
      header_.appendName("vec4 intt", s);
      header_.append(";\n");
    }
  for (int t = 0; t < kMaxTemporaries; ++t)
    if (usage_.temporaryMask[t]) {
      header_.append(p);
      header_.appendName("vec4 t", t);
      header_.append(";\n");
    }
  if (normalizeWorkaround_) header_.append("highp vec4 ht;\n");
  for (int v = 0; v < kMaxVaryings; ++v) {
    if (!usage_.varyingMask[v]) continue;
    if (es3_) header_.appendf("%s %svec4 v%d;\n", fragment_ ? "in" : "out", p, v);
    else header_.appendf("varying highp vec4 v%d;\n", v);
  }
  // Locations are packed and don't follow register numbers: if only a0 and a3 are used, they get 0
  // and 1. Whoever supplies vertex data must use the same packing.
  int location = 0;
  for (int a = 0; a < kMaxAttributes; ++a) {
    if (!usage_.attributeMask[a]) continue;
    if (es3_) header_.appendf("layout(location=%d) in %svec4 a%d;\n", location, p, a);
    else header_.appendf("attribute %svec4 a%d;\n", p, a);
    char name[16];
    std::snprintf(name, sizeof name, "a%d", a);
    // The location is recorded for the link in both dialects; in GLSL ES 1.00 this is the only
    // place it is stated, as there is no layout qualifier.
    writer_.bindAttribute(location, name);
    ++location;
  }
  // Declares the samplers and gives them texture units. A split sampler takes two units, which
  // moves the later ones up: if s0 is split, s0 gets unit 0, w0 unit 1 and s1 unit 2.
  auto samplers = [&](const uint64_t* ops, int count, int kind) {
    int unit = 0;
    for (int n = 0; n < count; ++n, ++unit) {
      Operand o{ops[n]};
      // A slot that holds no sampler still uses up its unit number.
      if (o.type() != kSampler) continue;
      char name[16];
      header_.appendf("uniform sampler%s s%d;\n", dimensionName(o.dimension()), n);
      std::snprintf(name, sizeof name, "s%d", n);
      writer_.addSampler(unit, name, kind);
      if (splitSampler(ops[n])) {
        header_.appendf("uniform sampler%s w%d;\n", dimensionName(o.dimension()), n);
        std::snprintf(name, sizeof name, "w%d", n);
        writer_.addSampler(++unit, name, kind);
      }
    }
  };
  samplers(usage_.fragmentSamplers, kMaxFragmentSamplers, 1);
  samplers(usage_.vertexSamplers, kMaxVertexSamplers, 0);
  if (!fragment_) header_.appendf("%svec4 outpos;\n", p);
  // Depth writes go to this variable first, so that instruction() can clamp them into
  // gl_FragDepth.
  if (usage_.depthOutputMask) header_.append("highp float tmp_FragDepth;\n");
  if (deferredKill_) {
    header_.appendf("%svec4 outColor = vec4(1.0, 1.0, 1.0, 1.0);\n", p);
    header_.append("bool dodiscard=false;\n");
    header_.appendf("%sfloat dummy;\n", p);
  }
}

// Writes the bare register name, without swizzle. destMask matters only for samplers, and an
// operand type that isn't listed writes nothing.
void Translator::sourceName(ShaderText& out, Operand o, uint8_t destMask) {
  const uint32_t n = o.reg();
  switch (o.type()) {
    case kAttribute: return out.appendName("a", n);
    case kConstant:
      if (constantsAsArray_) {
        out.appendName("vcarrr[", n);
        return out.appendChar(']');
      }
      return out.appendName(fragment_ ? "fc" : "vc", n);
    case kTemporary: return out.appendName("t", n);
    case kVarying: return out.appendName("v", n);
    case kSampler: {
      const uint64_t* table = fragment_ ? usage_.fragmentSamplers : usage_.vertexSamplers;
      const uint32_t count = fragment_ ? kMaxFragmentSamplers : kMaxVertexSamplers;
      // For a split sampler the destination mask picks the texture: a full mask reads w, any
      // narrower mask reads s.
      bool split = n < count && splitSampler(table[n]) && (destMask & 15) == 15;
      return out.appendName(split ? "w" : "s", n);
    }
    case kInstanceId: return out.append("vec4(gl_InstanceID)");
    case kInternalConstant: {
      // A register past the table reads row 0, so the index stays in bounds.
      const float* v = kInternalConstantValues[n < kInternalConstants ? n : 0];
      return out.appendf("vec4(%f,%f,%f,%f)", double(v[0]), double(v[1]), double(v[2]), double(v[3]));
    }
    case kScratch: return out.appendName("intt", n);
    case kInlineTemporary: return out.appendName("inltmp", n);
    default: return;
  }
}

// Writes a source operand with its swizzle cut to the components in use, so that its width agrees
// with the masked destination.
void Translator::source(ShaderText& out, Operand o, uint8_t maskUsed, bool scalar, uint8_t destMask) {
  // The register number here names the index register, not the constant: index a1, component x and
  // offset 4 give "vcarrr[int(a1.x)+4]".
  if (o.indirect() && o.type() != kSampler) {
    ShaderText index;
    Operand ix = Operand::direct(o.indexType(), o.reg(), 0);
    sourceName(index, ix, destMask);
    index.appendChar('.');
    index.appendChar(kLetters[o.indexSelect() & 3]);
    out.appendf("vcarrr[int(%s)+%d]", index.c_str(), int(o.offset()));
  } else {
    sourceName(out, o, destMask);
    // A sampler can't be swizzled in GLSL, so its name stands alone.
    if (o.type() == kSampler) return;
  }
  const uint8_t s = o.swizzle();
  if (scalar) {
    out.appendChar('.');
    out.appendChar(kLetters[selector(s, 0)]);
    return;
  }
  if ((maskUsed & 15) == 15) {
    if (s == kIdentitySwizzle) return;
    out.appendChar('.');
    for (int c = 0; c < 4; ++c) out.appendChar(kLetters[selector(s, c)]);
    return;
  }
  out.appendChar('.');
  // The mask says which positions are wanted and the swizzle what each one reads: mask xz with
  // swizzle wzyx gives ".wy".
  for (int c = 0; c < 4; ++c)
    if (maskUsed & (1 << c)) out.appendChar(kLetters[selector(s, c)]);
}

// Writes the left side of an assignment, mask included. Depth returns early because its variable
// is a float and takes no component suffix.
void Translator::destination(ShaderText& out, const Token& t) {
  const uint32_t n = t.destReg;
  switch (t.destType) {
    case kTemporary: out.appendName("t", n); break;
    case kOutput:
      if (!fragment_) out.append("outpos");
      else if (deferredKill_) out.append("outColor");
      else if (multipleOutputs_) {
        out.appendName(es3_ ? "FragData[" : "gl_FragData[", n);
        out.appendChar(']');
      }
      else out.append(es3_ ? "FragColor" : "gl_FragColor");
      break;
    case kVarying: out.appendName("v", n); break;
    case kDepthOutput: out.append("tmp_FragDepth"); return;
    case kScratch: out.appendName("intt", n); break;
    default: break;
  }
  maskSuffix(out, t.destMask);
}

// Turns one token into one statement or macro: picks a template, formats the sources, adjusts the
// template for special opcodes, then orders the arguments and writes the text. w is the token's
// index in the program and names inline temporaries.
void Translator::instruction(const Token& t, size_t w) {
  const uint32_t op = t.opcode;
  if (op >= kOpcodeCount) return;
  const Entry& e = kEntries[op];
  // Most rows have a single spelling; the ES 3 one is used only where a row gives it.
  const char* tmpl = es3_ && e.es3 ? e.es3 : e.es1;
  if (!tmpl) return;
  const bool scalar = e.flags & kS;
  // A dot product into one component still reads whole vectors, so kF overrides the destination
  // mask. Other opcodes read just the components they write.
  const uint8_t maskUsed = (e.flags & kF) ? 15 : t.destMask;
  const bool depth = t.destType == kDepthOutput;
  const char* type = depth ? "float" : typeText(t.destMask);

  ShaderText s1, s2, extra;
  if (e.flags & k1) source(s1, t.src1, maskUsed, scalar, t.destMask);
  if (e.flags & k2) source(s2, t.src2, maskUsed, scalar, t.destMask);

  // Assigning to the highp variable ht inside the expression makes normalize work on a highp
  // operand, even where the registers are mediump.
  if (op == kNrm && normalizeWorkaround_) tmpl = "%s(normalize((ht.xyz=%s)))";
  // From version 2 on a kill discards on the spot. The version 1 template instead opens a block
  // that holds the rest of the body, and closing() ends it.
  if (op == kKil && version_ >= 2) tmpl = "if(float(%s)<0.0) discard;\n";
  if (op == kTex || op == kTed || op == kTld) {
    const Operand sampler = t.src2;
    if (op == kTex) {
      if (sampler.lodBias() != 0) {
        extra.append(",float(");
        biasText(extra, sampler.lodBias());
        extra.append(")");
      }
      // A cube lookup takes a three-component direction, so both the function and the vec2 around
      // the coordinate change.
      if (sampler.dimension() == 1) tmpl = es3_ ? "%s(texture(%s,vec3(%s)%s" : "%s(textureCube(%s,vec3(%s)%s";
    } else {
      ShaderText lod;
      // The level of detail is the w component of the coordinate operand. A copy is changed, so
      // the coordinate keeps its own swizzle.
      Operand wOnly = t.src1;
      wOnly.setSwizzle(0xFF);
      source(lod, wOnly, 15, true, t.destMask);
      extra.appendf(",float(%s)", lod.c_str());
      if (sampler.dimension() == 1)
        tmpl = es3_ ? "%s(textureLod(%s,vec3(%s)%s" : "%s(textureCubeLod(%s,vec3(%s)%s";
    }
    // The lookup's parenthesis, the mask, then the constructor's.
    extra.append(")");
    maskSuffix(extra, t.destMask);
    extra.append(")");
  }
  // GLSL's comparison functions accept only vectors, so a single component needs the operator, as
  // in "float(t0.x>=t1.x)".
  if ((op == kSge || op == kSlt || op == kSeq || op == kSne) && __builtin_popcount(t.destMask & 15) == 1) {
    // Indexed by distance from kSge. The null belongs to the sign opcode that lies between, which
    // the condition above never lets in.
    static constexpr const char* kScalarCompare[] = {"%s(%s>=%s)", "%s(%s<%s)", nullptr, "%s(%s==%s)",
                                                     "%s(%s!=%s)"};
    tmpl = kScalarCompare[op - kSge];
  }

  std::string_view args[4];
  switch (e.order) {
    case kT1: args[0] = type, args[1] = s1.view(); break;
    case kT12: args[0] = type, args[1] = s1.view(), args[2] = s2.view(); break;
    case k12: args[0] = s1.view(), args[1] = s2.view(); break;
    case k1Only: args[0] = s1.view(); break;
    // Texture opcodes carry the coordinate first and the sampler second, while the GLSL functions
    // want the sampler first.
    case kT21: args[0] = type, args[1] = s2.view(), args[2] = s1.view(); break;
    case kNone: break;
  }
  args[3] = extra.view();

  // The result becomes a macro named after the token's index, which later operands refer to by
  // register number: token 3 may give "#define inltmp3 vec4(t0 * fc1)". It has no semicolon
  // because it is pasted into other expressions.
  if (t.destType == kInlineTemporary && (e.flags & kD)) {
    body_.appendName("#define inltmp", int64_t(w));
    body_.appendChar(' ');
    formatTemplate(body_, tmpl, args);
    body_.append("\n");
    return;
  }
  if (e.flags & kD) {
    destination(body_, t);
    body_.append("=");
  }
  formatTemplate(body_, tmpl, args);
  // After a line that opens or closes a block this only adds an empty statement, which GLSL
  // allows.
  body_.append(";\n");
  // The clamped copy follows every depth write, so the built-in holds the latest value however
  // many writes there are.
  if (depth && (e.flags & kD))
    body_.append(es3_ ? "gl_FragDepth = clamp(tmp_FragDepth,0.0,1.0);\n"
                      : "gl_FragDepthEXT = clamp(tmp_FragDepth,0.0,1.0);\n");
}

void Translator::instructions(const uint8_t* code, size_t length) {
  if (length < kMinProgramSize) return;
  const size_t n = tokenCount(length);
  for (size_t w = 0; w < n; ++w) instruction(Token::read(code + kHeaderSize + w * kTokenSize), w);
}

void Translator::closing() {
  if (!fragment_) {
    // Maps clip depth from the range 0 to w onto GL's -w to w: with w = 1, z = 0 becomes -1 and z
    // = 1 becomes 1. A yflip of 1 keeps the image upright and -1 mirrors it.
    body_.append("gl_Position = vec4(outpos.x, yflip*outpos.y, outpos.z*2.0 - outpos.w, outpos.w);\n");
    return;
  }
  // Only version 1 kills leave blocks open. Their number must match killCount exactly, or the
  // braces won't balance.
  if (version_ != 1 || usage_.killCount == 0) return;
  if (deferredKill_) {
    for (uint32_t k = 0; k < usage_.killCount; ++k) body_.append("} else { dodiscard=true;}\n");
    body_.append("dummy = outColor.r / 100.0 + outColor.b;\n");
    // Both sides of the subtraction are outColor.r / 100 + outColor.b: for r = 0.5 and b = 0.2
    // each is 0.205 and the difference is 0. Rounding aside, dodiscard alone decides, but the
    // expression makes the discard depend on the finished colour.
    body_.append("if (dodiscard && ((outColor.r + outColor.b * 100.0) / 100.0 - dummy) < 0.1) { discard; }\n");
    body_.append("gl_FragColor=outColor;\n");
  } else {
    for (uint32_t k = 0; k < usage_.killCount; ++k) body_.append("} else { discard;}\n");
  }
}

}  // namespace

GlslWriter::GlslWriter() = default;
GlslWriter::~GlslWriter() = default;

void GlslWriter::add(std::vector<Binding>& list, int32_t value, const char* name) {
  Binding b{};
  b.value = value;
  // A null name is stored as empty, and one too long for the field is cut to fit with its
  // terminator kept.
  std::snprintf(b.name, sizeof b.name, "%s", name ? name : "");
  list.push_back(b);
}

void GlslWriter::addBinding(int kind, int32_t value, const char* name) {
  if (kind == 0 || kind == 1) add(auxiliary_[kind], value, name);
}
void GlslWriter::bindAttribute(int32_t location, const char* name) { add(attributes_, location, name); }
void GlslWriter::addSampler(int32_t unit, const char* name, int kind) {
  if (kind == 1) add(samplers1_, unit, name);
  else if (kind == 0) add(samplers0_, unit, name);
}

bool GlslWriter::appendHeader(int shader, const char* text) {
  if (shader != 0 && shader != 1) return false;
  parts_[shader].header.append(text ? text : "");
  // Only an empty part changes state, so text added after emitShader() leaves the part marked as
  // translated.
  if (parts_[shader].state == kEmpty) parts_[shader].state = kHandWritten;
  return true;
}

bool GlslWriter::appendBody(int shader, const char* text) {
  if (shader != 0 && shader != 1) return false;
  parts_[shader].body.append(text ? text : "");
  if (parts_[shader].state == kEmpty) parts_[shader].state = kHandWritten;
  return true;
}

// Drops the texts only; the bindings have their own clearing. Text is appended everywhere else, so
// call this before giving a stage a new shader.
void GlslWriter::clear() {
  for (Part& p : parts_) {
    p.header.clear();
    p.body.clear();
    p.state = kEmpty;
  }
}

void GlslWriter::clearBindings() {
  auxiliary_[0].clear();
  auxiliary_[1].clear();
  attributes_.clear();
  samplers1_.clear();
  samplers0_.clear();
}

// The usage summary goes both ways: the caller fills it for the original code, and it is replaced
// if the rewriter produces new code. A false return comes before the part is touched, so its
// earlier text survives.
bool GlslWriter::emitShader(int shader, const uint8_t* code, size_t length, KgalUsage& usage,
                            const DriverQuirks& quirks, bool separateAlpha, int glslGeneration) {
  if ((shader != 0 && shader != 1) || !code || length < kHeaderSize) return false;
  // Every field the writer reads is checked here, so no value of a field the
  // profile validation leaves open can index past a table.
  KgalErrorReport silent;
  if (!KgalProgramReader::validate(code, length, true, kInternalLevel, silent, "")) return false;
  const bool fragment = shader == kFragmentShader;
  uint64_t options = fragment ? 9 : 0x20009;
  if (separateAlpha) options |= kSplitAlphaSampling;
  // Owns the rewritten code that the code pointer may refer to below, so it has to live until the
  // translation ends.
  RewrittenProgram rewritten;
  if (!KgalProgramReader::rewrite(code, length, options, rewritten, usage)) return false;
  if (rewritten.data) {
    code = rewritten.data.get();
    length = rewritten.length;
    // The old summary no longer fits rewritten code. Declarations and the closing braces are
    // driven by this one, so registers and kills are counted afresh.
    KgalUsage fresh;
    KgalProgramReader::summarize(code, length, fresh);
    usage = fresh;
  }
  Part& part = parts_[shader];
  part.state = kTranslated;
  Translator t(part.header, part.body, *this, fragment, programVersion(code), usage, quirks, glslGeneration);
  t.declarations();
  t.instructions(code, length);
  t.closing();
  return true;
}

// Joins header and body around a main() function, or gives the body alone for a body-only part.
// The index must be 0 or 1, as it isn't checked here.
void GlslWriter::sourceText(int shader, ShaderText& out) const {
  const Part& p = parts_[shader];
  switch (p.state) {
    case kEmpty:
      return;
    case kBodyOnly:
      out.append(p.body.view());
      return;
    case kHandWritten:
    case kTranslated:
      out.append(p.header.view());
      out.append("void main() {\n");
      out.append(p.body.view());
      out.append("}");
      return;
  }
}

// Returns null only when linking fails. With both parts empty, the result is a program that has no
// source and was never linked.
std::unique_ptr<GLProgram> GlslWriter::buildProgram() {
  std::unique_ptr<GLProgram> program(new GLProgram());
  bool translated = false;
  for (int s = 0; s < 2; ++s) {
    if (parts_[s].state == kTranslated) {
      // One translated stage is enough to turn caching off for the whole program, including names
      // from a hand-written stage.
      program->setLocationCaching(false);
      translated = true;
    }
    ShaderText source;
    sourceText(s, source);
    if (parts_[s].state != kEmpty) program->setSource(s == 0, std::move(source));
  }
  if (program->hasSource()) {
    if (!program->link(attributes_)) {
      // Bindings are dropped on failure too, so that the next program starts without them.
      clearBindings();
      return nullptr;
    }
    // Setting a uniform acts on the program in use, so this must come before the sampler units are
    // assigned.
    program->use();
    for (const Binding& b : samplers1_) program->setUniform1i(UniformName::transient(b.name), b.value);
    for (const Binding& b : samplers0_) program->setUniform1i(UniformName::transient(b.name), b.value);
    // The table is built only if at least one stage was translated; a fully hand-written program
    // gets none here.
    if (translated) program->buildKgalTable();
  }
  clearBindings();
  return program;
}

}  // namespace tq::glsl
