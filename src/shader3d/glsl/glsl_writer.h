// GlslWriter: collects the vertex and fragment GLSL texts of one program and
// builds a GLProgram from them. Two uses:
// - translation of validated KGAL programs (emitShader): each program is
//   rewritten (matrices into dot products, conditional varyings
//   initialised, optionally alpha-split samplers), then written instruction
//   by instruction with the fixed register naming the 3D device relies on
//   (vcN/fcN or vcarrr[N], tN, inttN, vN, aN with running locations, sN/wN
//   samplers, yflip, outpos);
// - hand-written shaders of the 2D renderer: header and body texts, bindings
//   by name, "void main() {" added around the body.
// Output is deterministic. All GL work happens in buildProgram, inside the
// caller's GL context lock.
//
// Driver workarounds are switched by DriverQuirks; which driver needs which
// is the device's knowledge (from its vendor and renderer strings).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "shader3d/glsl/shader_text.h"
#include "shader3d/kgal/kgal_reader.h"

namespace tq::glsl {

class GLProgram;

struct DriverQuirks {
  // Fragment shaders in highp instead of mediump.
  bool highPrecisionFragments = false;
  // Version-1 kil as a flag tested once at the end instead of discard blocks.
  bool deferredDiscard = false;
  // nrm through a highp temporary.
  bool normalizeThroughHighp = false;
};

struct Binding {
  int32_t value;
  char name[64];  // cut to 63 bytes
};

class ShaderWriter {
 public:
  virtual ~ShaderWriter() = default;
  virtual void reset() {}
  virtual bool emitShaderDefault(int shader, const uint8_t* code, size_t length, kgal::KgalUsage& usage) {
    return false;
  }
  virtual void addBinding(int kind, int32_t value, const char* name) = 0;
  virtual void bindAttribute(int32_t location, const char* name) = 0;
  virtual void addSampler(int32_t unit, const char* name, int kind) = 0;
  virtual bool appendHeader(int shader, const char* text) { return false; }
  virtual bool appendBody(int shader, const char* text) { return false; }
  virtual std::unique_ptr<GLProgram> buildProgram() = 0;
};

class GlslWriter final : public ShaderWriter {
 public:
  enum Shader : int { kVertexShader = 0, kFragmentShader = 1 };
  enum State : uint32_t { kEmpty = 0, kBodyOnly = 1, kHandWritten = 2, kTranslated = 3 };

  GlslWriter();
  ~GlslWriter() override;

  void reset() override { clear(); }
  bool emitShaderDefault(int shader, const uint8_t* code, size_t length, kgal::KgalUsage& usage) override {
    return emitShader(shader, code, length, usage, DriverQuirks{}, false, 2);
  }
  void addBinding(int kind, int32_t value, const char* name) override;
  void bindAttribute(int32_t location, const char* name) override;
  void addSampler(int32_t unit, const char* name, int kind) override;
  bool appendHeader(int shader, const char* text) override;
  bool appendBody(int shader, const char* text) override;
  // Builds, compiles and links; needs a current GL context. Null on failure.
  std::unique_ptr<GLProgram> buildProgram() override;

  void clear();
  // Translates one KGAL program (shader 0 vertex, 1 fragment). False when the
  // program is invalid or the rewriter rejects it; the texts are then left
  // as they were. `usage` is the program's summary and is replaced by the
  // rewritten program's.
  bool emitShader(int shader, const uint8_t* code, size_t length, kgal::KgalUsage& usage,
                  const DriverQuirks& quirks, bool separateAlpha, int glslGeneration);

  // The full source buildProgram compiles for a shader (empty for state 0).
  void sourceText(int shader, ShaderText& out) const;
  const ShaderText& header(int shader) const { return parts_[shader].header; }
  const ShaderText& body(int shader) const { return parts_[shader].body; }
  State state(int shader) const { return parts_[shader].state; }
  const std::vector<Binding>& attributeBindings() const { return attributes_; }
  const std::vector<Binding>& samplerBindings(int kind) const { return kind ? samplers1_ : samplers0_; }
  const ShaderText& errorText() const { return errorText_; }

 private:
  struct Part {
    ShaderText header;
    ShaderText body;
    State state = kEmpty;
  };
  static void add(std::vector<Binding>& list, int32_t value, const char* name);
  void clearBindings();

  ShaderText errorText_;
  Part parts_[2];
  std::vector<Binding> auxiliary_[2];
  std::vector<Binding> attributes_;
  std::vector<Binding> samplers1_;
  std::vector<Binding> samplers0_;
};

}  // namespace tq::glsl
