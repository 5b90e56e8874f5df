// kgalc [--profile N] [--es3] [--separate-alpha] program.kgal
// Prints the program, its validation for the profile (0 baselineConstrained
// .. 6 enhanced, default 1), the rewritten program the GLSL writer
// translates, the GLSL text, and on baseline profiles the native limits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shader3d/glsl/glsl_writer.h"
#include "shader3d/kgal/baseline_limits.h"
#include "shader3d/kgal/kgal_reader.h"
#include "shader3d/kgal/kgal_text.h"

namespace {

// Runs one program file through disassembly, validation, rewriting, GLSL output and native limit
// measurement, printing the results as it goes. The file is read whole into one byte array, and
// the later steps all work from that array. Validation is the gate: a program that fails it ends
// the run with status 1. After that a usage summary is taken once and copied for the rewriter, the
// writer and the limit checker, and a step that fails no longer changes the exit status.
const char kUsage[] = "usage: kgalc [--profile N] [--es3] [--separate-alpha] program.kgal\n";

// Returns 2 so that main can report and leave in one statement; 1 is kept for a file that cannot
// be opened or a program that is invalid.
int refuse(const std::string& why) {
  std::fprintf(stderr, "kgalc: %s\n%s", why.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tq::kgal;
  int profile = kBaseline;
  bool es3 = false, separateAlpha = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::puts("Profiles: 0 baselineConstrained .. 6 enhanced (default 1).");
      return 0;
    } else if (a == "--profile") {
      if (i + 1 >= argc) return refuse("--profile wants a value");
      const std::string v = argv[++i];
      // The length test comes first, so "10" and "03" are refused, and v[0] is read only when
      // there is exactly one character.
      if (v.size() != 1 || v[0] < '0' || v[0] > '6') return refuse("--profile wants a number from 0 to 6, got '" + v + "'");
      profile = v[0] - '0';
    } else if (a == "--es3") {
      es3 = true;
    } else if (a == "--separate-alpha") {
      separateAlpha = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is not an option here: it falls through and is opened as a file of that name.
      return refuse("unknown option '" + a + "'");
    } else if (path) {
      return refuse("unexpected argument '" + a + "' (one program at a time)");
    } else {
      path = argv[i];
    }
  }
  if (!path) return refuse("missing the program file");
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path, "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  } else {
    std::perror(path);
    return 1;
  }
  // Printed before validation, so an invalid program still gets its listing above the error line.
  std::fputs(disassemble(bytes.data(), bytes.size()).c_str(), stdout);
  // The stage is read from the seventh byte; a file of six bytes or fewer is handled as a vertex
  // program.
  const bool fragment = bytes.size() > 6 && bytes[6] == kFragment;
  KgalErrorReport report;
  if (!KgalProgramReader::validate(bytes.data(), bytes.size(), false, levelForProfile(profile), report,
                                   fragment ? "fragment" : "vertex")) {
    std::printf("; invalid: error %d (kind %d, argument %d, name \"%s\", operand \"%s\", token %d)\n",
                report.errorId, int(report.kind), report.intArgument, report.nameArgument, report.operandName,
                report.tokenNumber);
    return 1;
  }
  std::printf("; valid for profile %d\n", profile);
  KgalUsage usage;
  KgalProgramReader::summarize(bytes.data(), bytes.size(), usage);
  // Separate copies keep whatever one step does to its usage from reaching the next.
  KgalUsage forRewrite = usage;
  RewrittenProgram rewritten;
  // Vertex programs get the bit 0x20000 on top of the 9 that both stages share.
  uint64_t options = fragment ? 9 : 0x20009;
  if (separateAlpha) options |= kSplitAlphaSampling;
  if (KgalProgramReader::rewrite(bytes.data(), bytes.size(), options, rewritten, forRewrite) && rewritten.data) {
    std::printf("; rewritten:\n%s", disassemble(rewritten.data.get(), rewritten.length).c_str());
  }
  tq::glsl::GlslWriter writer;
  KgalUsage forWriter = usage;
  // The writer is given the file's bytes, not the rewritten array above, so separateAlpha has to
  // be passed again here.
  if (writer.emitShader(fragment ? 1 : 0, bytes.data(), bytes.size(), forWriter, {}, separateAlpha, es3 ? 3 : 2)) {
    tq::glsl::ShaderText text;
    writer.sourceText(fragment ? 1 : 0, text);
    std::printf("; GLSL:\n%s\n", text.c_str());
  }
  if (levelForProfile(profile) <= 1) {
    // The flag is true for level 0 only; level 1 is measured by the same checker with it false.
    BaselineShaderLimitChecker checker(levelForProfile(profile) == 0);
    KgalUsage forLimits = usage;
    if (checker.translate(fragment ? 1 : 0, bytes.data(), bytes.size(), forLimits)) {
      const NativeShaderUsage& u = checker.usage();
      std::printf("; native: %u slots (%u alu, %u texture), %u constants, %u temporaries, %u inputs, %u dependent reads\n",
                  u.instructions, u.aluInstructions, u.textureInstructions, u.constants, u.temporaries, u.varyings,
                  u.indirectReads);
      KgalErrorReport limits;
      // The stage flag is the reverse of the one given to translate: here true means vertex, there
      // 1 means fragment.
      if (!checker.checkLimits(limits, !fragment))
        std::printf("; over the limits: error %d, limit %d, detected %d\n", limits.errorId, limits.limit,
                    limits.detected);
    } else {
      std::printf("; not measurable in the native token stream\n");
    }
  }
  return 0;
}
