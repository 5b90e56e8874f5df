// KgalProgramReader: validation of a KGAL program against a profile's limits,
// the usage summary of a valid program, the vertex/fragment linkage check
// and the rewriter (kgal_rewriter.cpp).
//
// Errors are recorded in a KgalErrorReport as a number with its arguments.
// Turning a record into a script Error belongs to the script context: the
// report's sink is that seam. Without a sink a failure is only recorded
// (the rewriter checks its own output that way).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "shader3d/kgal/kgal_format.h"

namespace tq::kgal {

// Message kinds, by the arguments their texts take.
enum class ErrorKind : int32_t {
  kNone = 0,
  kProgram = 1,        // (program)
  kProgramInt = 2,     // (program, intArgument, token)
  kProgramName = 3,    // (program, opcode name, token)
  kPlain = 4,          // no argument
  kText = 5,           // (token text, used as the single argument)
  kOperand = 6,        // (program, operand, token, intArgument)
  kLimit = 7,          // (program from vertexFlag, limit, detected)
};

struct KgalErrorReport;

// Raises a recorded error as a script Error (the Context3D layer's).
class KgalErrorSink {
 public:
  virtual void raise(const KgalErrorReport& report) = 0;

 protected:
  ~KgalErrorSink() = default;
};

struct KgalErrorReport {
  KgalErrorSink* context = nullptr;
  const char* programName = "";  // "vertex" or "fragment"
  const char* operandName = "";  // "source operand 1", ... ("" when none)
  int32_t tokenNumber = 0;       // 1-based; 0 when no token
  const char* text = nullptr;    // kind 5 with a string argument (not owned)
  bool deferred = false;
  ErrorKind kind = ErrorKind::kNone;
  int32_t errorId = 0;
  int32_t intArgument = 0;
  const char* nameArgument = "";
  int32_t limit = 0;
  int32_t detected = 0;
  bool vertexFlag = false;

  static void init(KgalErrorReport& report, KgalErrorSink* context, bool deferred);
  static void raise(const KgalErrorReport& report);
  // Record only with a context; raise at once unless deferred.
  static void setMessageError(KgalErrorReport& report, int32_t errorId, const char* text);
  static void setLimitError(KgalErrorReport& report, int32_t errorId, int32_t limit,
                            int32_t detected, bool vertexFlag);
  // Decimal token number (kind 5 without a text: the token number).
  int tokenText(char* out, size_t size) const;
};

inline constexpr const char* kSourceOperand1 = "source operand 1";
inline constexpr const char* kSourceOperand2 = "source operand 2";
inline constexpr const char* kDestinationOperand = "destination operand";

struct KgalUsage {
  uint8_t shaderType = 0;
  uint32_t version = 0;
  uint32_t tokenCount = 0;
  uint32_t varyingCount = 0;
  uint64_t fragmentSamplers[kMaxFragmentSamplers] = {};
  uint64_t vertexSamplers[kMaxVertexSamplers] = {};
  uint8_t attributeMask[kMaxAttributes] = {};
  uint8_t varyingMask[kMaxVaryings] = {};
  uint8_t varyingConditionalMask[kMaxVaryings] = {};
  uint8_t constantMask[kMaxConstants] = {};
  uint8_t outputMask[kMaxOutputs] = {};
  uint8_t temporaryMask[kMaxTemporaries] = {};
  uint8_t depthOutputMask = 0;
  uint8_t internalConstantMask[kInternalConstants] = {};
  uint8_t scratchMask[kScratchRegisters] = {};
  uint8_t indexRegisterMask = 0;
  bool usesIndirectConstants = false;
  bool usesSinCos = false;
  bool usesCompareOrKill = false;
  bool usesDerivatives = false;
  bool usesInstanceId = false;
  uint32_t textureTokenCount = 0;
  uint32_t killCount = 0;
  uint32_t constantRangeCount = 0;
  struct Range {
    uint16_t first;
    uint16_t count;
  } constantRanges[8] = {};
};

// Rewrite option bits (the caller's 64-bit word).
enum KgalRewriteOptions : uint64_t {
  kExpandMatrices = 1ull << 0,
  kExpandNormalize = 1ull << 1,
  kExpandDivide = 1ull << 4,
  kExpandSaturate = 1ull << 5,
  kNormalizeIntoScratch = 1ull << 6,
  kIndexThroughRegister = 1ull << 8,
  kExpandSquareRoot = 1ull << 9,
  kFullTextureWrites = 1ull << 12,
  kKillFromScratch = 1ull << 13,
  kSplitAttributePairs = 1ull << 14,
  kScalarizeComponents = 1ull << 16,
  kNormalizePartialMask = 1ull << 17,
  kSplitVaryingPairs = 1ull << 18,
  kPlainTextureCoordinates = 1ull << 19,
  kCrossWithoutSwizzle = 1ull << 20,
  kIndirectIntoScratch = 1ull << 21,
  kOutputsByMove = 1ull << 22,
  kPowerAliasing = 1ull << 23,
  kCrossAliasing = 1ull << 24,
  kMatrixAliasing = 1ull << 25,
  kExpandMaskedMatrices = 1ull << 26,
  kLimitSwizzles = 1ull << 27,
  kOpaqueCompressedSampling = 1ull << 28,
  kTextureCoordinatesFromScratch = 1ull << 29,
  kSplitAlphaSampling = 1ull << 30,
  kExpandEqualityTests = 1ull << 31,
  kZeroMissingChannels = 1ull << 32,
  kDepthByMove = 1ull << 35,
  kSplitConstantPairs = 1ull << 36,
};

// A rewritten program; empty (null data, length 0) when nothing changed.
struct RewrittenProgram {
  std::unique_ptr<uint8_t[]> data;
  size_t length = 0;
};

class KgalProgramReader {
 public:
  // True when the program is valid for the level (levelForProfile, or
  // kInternalLevel for the rewriter's output). The report is filled on
  // failure (its programName set to the given name).
  static bool validate(const uint8_t* bytes, size_t length, bool internal, int level,
                       KgalErrorReport& report, const char* programName);
  // Fills a zeroed usage from a valid program.
  static void summarize(const uint8_t* bytes, size_t length, KgalUsage& usage);
  static bool checkLinkage(const KgalUsage& fragment, const KgalUsage& vertex,
                           KgalErrorReport& report);
  static int highestAttribute(const KgalUsage& usage);
  static uint8_t replicateSwizzle(uint32_t c) { return kgal::replicateSwizzle(c); }

  // Rewrites with the option word, in passes from scratch number `scratch`
  // (callers pass 0). False when a pass fails internal validation or more
  // than 26 passes would be needed. `usage` is the program's summary; its
  // varyingConditionalMask is consumed (recompute the summary over the
  // output before translating it).
  static bool rewrite(const uint8_t* bytes, size_t length, uint64_t options, RewrittenProgram& out,
                      KgalUsage& usage, int scratch = 0);
  static uint8_t nearestSupportedSwizzle(uint8_t componentMask, uint8_t swizzle);
};

}  // namespace tq::kgal
