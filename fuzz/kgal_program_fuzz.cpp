// Any bytes as a KGAL program: validated for a profile (the length picks
// it), and when valid summarised, rewritten with the GLSL writer's and the
// limit checker's option sets, translated to both GLSL forms and measured
// for both baseline profiles. No GL. Every accepted rewrite must itself
// validate in internal mode.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "shader3d/glsl/glsl_writer.h"
#include "shader3d/kgal/baseline_limits.h"
#include "shader3d/kgal/kgal_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq;
  using namespace tq::kgal;
  if (size > 64 * 1024) return 0;
  const int profile = int(size % 7);
  KgalErrorReport report;
  if (!KgalProgramReader::validate(data, size, false, levelForProfile(profile), report, "fuzz")) return 0;
  const int kind = data[6];
  KgalUsage usage;
  KgalProgramReader::summarize(data, size, usage);
  for (uint64_t options : {uint64_t(0x20009), uint64_t(0x40000009), uint64_t(0x7B34370 | 0x80000000ull),
                           uint64_t(0x1B31DD321Bull | 0x8000000)}) {
    KgalUsage u = usage;
    RewrittenProgram out;
    if (KgalProgramReader::rewrite(data, size, options, out, u) && out.data) {
      KgalErrorReport silent;
      fuzz::check(KgalProgramReader::validate(out.data.get(), out.length, true, kInternalLevel, silent, ""));
    }
  }
  for (int generation : {2, 3}) {
    glsl::GlslWriter writer;
    KgalUsage u = usage;
    writer.emitShader(kind, data, size, u, {}, generation == 3, generation);
    glsl::ShaderText text;
    writer.sourceText(kind, text);
  }
  for (bool constrained : {true, false}) {
    BaselineShaderLimitChecker checker(constrained);
    KgalUsage u = usage;
    if (checker.translate(kind, data, size, u)) {
      KgalErrorReport limits;
      checker.checkLimits(limits, kind == 0);
    }
  }
  return 0;
}
