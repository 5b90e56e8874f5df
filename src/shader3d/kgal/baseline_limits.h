// BaselineShaderLimitChecker: measures a KGAL program against the limits of
// the shader model 2/3 hardware the two baseline profiles stand for. The
// program is rewritten with the checker's option set, translated into the
// published shader model 2/3 token stream (version token, instruction
// tokens with the length in bits 24-27, parameter tokens with register,
// type, mask or swizzle and modifiers), and the stream is walked to count
// instruction slots, registers and dependent texture reads. The tokens are
// only counted, never run.
#pragma once

#include <cstdint>
#include <vector>

#include "shader3d/kgal/kgal_reader.h"

namespace tq::kgal {

struct NativeShaderUsage {
  uint32_t instructions = 0;
  uint32_t aluInstructions = 0;
  uint32_t textureInstructions = 0;
  uint32_t constants = 0;
  uint32_t temporaries = 0;
  uint32_t varyings = 0;
  uint32_t indirectReads = 0;
};

class BaselineShaderLimitChecker {
 public:
  BaselineShaderLimitChecker(bool constrained, bool remapAttributes = false)
      : constrained_(constrained), remapAttributes_(remapAttributes) {}

  // Kind 0 vertex, 1 fragment. False when the program uses something the
  // token stream cannot express (such a program is not checked). `usage` is
  // the program's summary; it is replaced by the rewritten program's.
  bool translate(int kind, const uint8_t* bytes, size_t length, KgalUsage& usage);
  // True when every count is within its limit; else the first failing limit
  // is recorded through KgalErrorReport::setLimitError.
  bool checkLimits(KgalErrorReport& report, bool vertex) const;

  const NativeShaderUsage& usage() const { return counts_; }
  const NativeShaderUsage& limits() const { return limits_; }
  const std::vector<uint32_t>& tokens() const { return tokens_; }
  uint32_t shaderVersion() const { return shaderVersion_; }

 private:
  void countUsage();

  bool constrained_;
  bool remapAttributes_;
  uint32_t shaderVersion_ = 0;
  std::vector<uint32_t> tokens_;
  NativeShaderUsage counts_;
  NativeShaderUsage limits_;
};

}  // namespace tq::kgal
