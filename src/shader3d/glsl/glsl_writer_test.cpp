/*
 * Checks that translated KGAL programs print the expected GLSL, that bad input is refused, that
 * hand-written texts and bindings are assembled as given, and that ShaderText keeps its bytes.
 * Tests that need both sources go through translate, which summarises the two programs, emits them
 * into one fresh GlslWriter and reads back the full texts. goldenText strings those texts together
 * for comparison with the stored golden.txt, so a change in naming, spacing or fixture order shows
 * up there. Where TQ_GLSLANG_VALIDATOR is defined, batches of generated texts also go through an
 * external compiler. No test calls buildProgram, so no GL context is needed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "shader3d/glsl/glsl_writer.h"
#include "shader3d/glsl/test_support.h"

namespace tq::glsl {
namespace {

using namespace tq::glsl::testing;

// ok covers both shaders. When it is false, a shader that was not emitted has an empty text,
// because sourceText gives nothing for an empty part.
struct Translation {
  bool ok;
  std::string vertex;
  std::string fragment;
};

// The writer is local, so no text or binding leaks from one pair into the next. generation is the
// GLES context generation; the language version of the output also depends on the version in the
// program itself.
Translation translate(const ProgramPair& pair, int generation, bool forceVersion2 = false,
                      DriverQuirks quirks = {}) {
  GlslWriter w;
  std::vector<uint8_t> v = pair.vertex, f = pair.fragment;
  // Byte 1 holds the low byte of the program version. Both programs get the same value, taken from
  // the vertex program and raised to at least 2: version 1 becomes 2, and 2 stays 2.
  if (forceVersion2) v[1] = f[1] = std::max<uint8_t>(v[1], 2);
  KgalUsage vu, fu;
  // emitShader expects the summary of the exact bytes it is given, so summarising comes after the
  // version byte is patched.
  KgalProgramReader::summarize(v.data(), v.size(), vu);
  KgalProgramReader::summarize(f.data(), f.size(), fu);
  // A refused vertex program short-circuits the fragment one, which then stays empty.
  bool ok = w.emitShader(0, v.data(), v.size(), vu, quirks, pair.separateAlpha, generation) &&
            w.emitShader(1, f.data(), f.size(), fu, quirks, pair.separateAlpha, generation);
  ShaderText vs, fs;
  w.sourceText(0, vs);
  w.sourceText(1, fs);
  return {ok, std::string(vs.view()), std::string(fs.view())};
}

// A file that cannot be opened reads as an empty string. The golden comparison still fails in that
// case, through its size check.
std::string readFile(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// ASSERT_TRUE returns from this function alone; the caller carries on after a failed open, with
// the failure recorded.
void writeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Every fixture is translated twice: as written for generation 2, and with its version raised to 2
// for generation 3, since a version 1 program would stay ES 1.00 there. The headings carry the
// pair's name, so renaming a pair changes the golden text too.
std::string goldenText() {
  std::string all;
  for (const ProgramPair& pair : goldenPairs()) {
    // Every fixture is a program script code could upload.
    for (const auto* p : {&pair.vertex, &pair.fragment}) {
      KgalErrorReport r;
      EXPECT_TRUE(KgalProgramReader::validate(p->data(), p->size(), false, levelForProfile(kEnhanced), r, ""))
          << pair.name << " error " << r.errorId << " token " << r.tokenNumber;
    }
    for (int generation : {2, 3}) {
      Translation t = translate(pair, generation, generation == 3);
      EXPECT_TRUE(t.ok) << pair.name;
      all += "=== " + std::string(pair.name) + (generation == 3 ? " (ES 3.00)" : " (ES 1.00)") + " vertex\n";
      all += t.vertex + "\n";
      all += "=== " + std::string(pair.name) + (generation == 3 ? " (ES 3.00)" : " (ES 1.00)") + " fragment\n";
      all += t.fragment + "\n";
    }
  }
  return all;
}

TEST(GlslWriter, GoldenTranslations) {
  const std::string text = goldenText();
  const std::string path = TQ_GLSL_TESTDATA "/golden.txt";
  // In update mode the file is rewritten first and then read back, so the comparison below runs
  // against what was just stored.
  if (std::getenv("TQ_UPDATE_GOLDEN")) writeFile(path, text);
  const std::string golden = readFile(path);
  size_t a = 0, b = 0;
  // Comparing line by line makes a failure print the first differing line and its byte offset
  // instead of two whole files. goldenText ends with a newline, so ea is always found.
  while (a < text.size() && b < golden.size()) {
    size_t ea = text.find('\n', a), eb = golden.find('\n', b);
    ASSERT_EQ(text.substr(a, ea - a), golden.substr(b, eb - b)) << "at byte " << a;
    a = ea + 1;
    b = eb + 1;
  }
  // The loop stops at the end of the shorter text, so this catches a golden file that is empty,
  // cut short or longer than the output.
  EXPECT_EQ(text.size(), golden.size());
}

TEST(GlslWriter, NamingRules) {
  // vc0 and vc4 declared and named; an indirect read makes the one array.
  ProgramPair direct{"", ProgramBuilder(kVertex).op(kAdd, kTemporary, 0, 15, va(0), vc(0))
                             .op(kAdd, kOutput, 0, 15, tmp(0), vc(4)).bytes(),
                     ProgramBuilder(kFragment).op(kMov, kOutput, 0, 15, vc(0)).bytes()};
  Translation t = translate(direct, 2);
  ASSERT_TRUE(t.ok);
  EXPECT_NE(t.vertex.find("uniform highp vec4 vc0;\nuniform highp vec4 vc4;\n"), std::string::npos);
  EXPECT_NE(t.vertex.find("t0=vec4(a0 + vc0);\noutpos=vec4(t0 + vc4);"), std::string::npos);
  ProgramPair indirect{"", ProgramBuilder(kVertex).op(kAdd, kOutput, 0, 15, va(0), indirectConstant(kAttribute, 0, 0, 2))
                               .bytes(), direct.fragment};
  // Attribute 0, component x and offset 2 print as int(a0.x)+2, an index into the array that
  // replaces the separately named constants.
  t = translate(indirect, 2);
  EXPECT_NE(t.vertex.find("uniform highp vec4 vcarrr[250];"), std::string::npos);
  EXPECT_NE(t.vertex.find("outpos=vec4(a0 + vcarrr[int(a0.x)+2]);"), std::string::npos);

  // Fragment constant, GLES 3 context: version 1 stays ES 1.00, version 2
  // becomes ES 3.00.
  t = translate(direct, 3);
  EXPECT_EQ(t.fragment.find("#version"), std::string::npos);
  EXPECT_NE(t.fragment.find("gl_FragColor=vec4(fc0);"), std::string::npos);
  t = translate(direct, 3, true);
  // GLSL ES 3.00 wants the #version directive at the very start. rfind with position 0 can match
  // only there, so this is a prefix test.
  EXPECT_EQ(t.fragment.rfind("#version 300 es\n", 0), 0u);
  EXPECT_NE(t.fragment.find("out mediump vec4 FragColor;"), std::string::npos);
  EXPECT_NE(t.fragment.find("FragColor=vec4(fc0);"), std::string::npos);

  // Attributes 1 and 3: locations 0 and 1.
  ProgramPair attrs{"", ProgramBuilder(kVertex).op(kAdd, kOutput, 0, 15, va(1), va(3)).bytes(), direct.fragment};
  GlslWriter w;
  KgalUsage u;
  KgalProgramReader::summarize(attrs.vertex.data(), attrs.vertex.size(), u);
  ASSERT_TRUE(w.emitShader(0, attrs.vertex.data(), attrs.vertex.size(), u, {}, false, 3));
  ASSERT_EQ(w.attributeBindings().size(), 2u);
  EXPECT_EQ(w.attributeBindings()[0].value, 0);
  EXPECT_STREQ(w.attributeBindings()[0].name, "a1");
  EXPECT_EQ(w.attributeBindings()[1].value, 1);
  EXPECT_STREQ(w.attributeBindings()[1].name, "a3");
  std::vector<uint8_t> v2 = attrs.vertex;
  // With version 2 on a generation 3 context, the same locations are written into the shader text
  // as layout qualifiers.
  v2[1] = 2;
  GlslWriter w3;
  // emitShader left the rewritten program's summary in u, so u is reset before it describes
  // another program.
  KgalProgramReader::summarize(v2.data(), v2.size(), u = KgalUsage{});
  ASSERT_TRUE(w3.emitShader(0, v2.data(), v2.size(), u, {}, false, 3));
  EXPECT_NE(std::string(w3.header(0).view()).find("layout(location=0) in highp vec4 a1;\nlayout(location=1) in highp vec4 a3;"),
            std::string::npos);

  // .wzyx into .xz prints w and y.
  ProgramPair swz{"", direct.vertex,
                  ProgramBuilder(kFragment).op(kMov, kTemporary, 0, 5, vary(0, 0x1B)).op(kMov, kOutput, 0, 15, vary(0))
                      .bytes()};
  // The swizzle byte holds two bits per component, x lowest. 0x1B therefore selects w, z, y, x,
  // and mask 5 keeps destinations x and z, which take selectors w and y.
  t = translate(swz, 2);
  EXPECT_NE(t.fragment.find("t0.xz=vec2(v0.wy);"), std::string::npos);

  // LOD biases: -8 eighths is float(-1), 4 is float(0.5).
  SamplerFields minus;
  minus.lodBias = -8;
  SamplerFields half;
  half.reg = 1, half.lodBias = 4;
  // t1 is written with mask 7, so it is read back as 0xA4, which is .xyzz; the add never touches
  // the unwritten t1.w.
  ProgramPair bias{"", direct.vertex,
                   ProgramBuilder(kFragment).op(kTex, kTemporary, 0, 15, vary(0), sampler(minus))
                       .op(kTex, kTemporary, 1, 7, vary(0), sampler(half))
                       .op(kAdd, kOutput, 0, 15, tmp(0), tmp(1, 0xA4)).bytes()};
  t = translate(bias, 2);
  EXPECT_NE(t.fragment.find("t0=vec4(texture2D(s0,vec2(v0),float(-1)));"), std::string::npos);
  EXPECT_NE(t.fragment.find("t1.xyz=vec3(texture2D(s1,vec2(v0),float(0.5)).xyz);"), std::string::npos);
}

TEST(GlslWriter, LengthsAndRejections) {
  std::vector<uint8_t> p = ProgramBuilder(kFragment).op(kMov, kOutput, 0, 15, vary(0)).bytes();
  GlslWriter w;
  KgalUsage u;
  // The program is one instruction long, so cutting it to 30 bytes leaves no complete instruction.
  // The refusal must also leave the part's state untouched.
  std::vector<uint8_t> thirty(p.begin(), p.begin() + 30);
  KgalProgramReader::summarize(thirty.data(), thirty.size(), u);
  EXPECT_FALSE(w.emitShader(1, thirty.data(), thirty.size(), u, {}, false, 2));
  EXPECT_EQ(w.state(1), GlslWriter::kEmpty);
  std::vector<uint8_t> trailing = p;
  // Three trailing bytes do not make an instruction: the program is accepted and its body is still
  // the single assignment.
  trailing.insert(trailing.end(), {1, 2, 3});
  KgalProgramReader::summarize(trailing.data(), trailing.size(), u = KgalUsage{});
  ASSERT_TRUE(w.emitShader(1, trailing.data(), trailing.size(), u, {}, false, 2));
  EXPECT_EQ(std::string(w.body(1).view()), "gl_FragColor=vec4(v0);\n");
  EXPECT_EQ(w.state(1), GlslWriter::kTranslated);
  // A dimension or read format the profile check leaves open never reaches
  // a table: the program is refused.
  std::vector<uint8_t> dim = ProgramBuilder(kFragment).op(kTex, kOutput, 0, 15, vary(0), sampler({0, 0, 0, 9})).bytes();
  KgalProgramReader::summarize(dim.data(), dim.size(), u = KgalUsage{});
  EXPECT_FALSE(w.emitShader(1, dim.data(), dim.size(), u, {}, false, 2));
  // Shader indices other than 0 and 1 are refused, even with a well-formed program.
  EXPECT_FALSE(w.emitShader(2, p.data(), p.size(), u, {}, false, 2));
}

TEST(GlslWriter, DeferredDiscardAndPrecisionQuirks) {
  std::vector<uint8_t> f = ProgramBuilder(kFragment)
                               .flow(kKil, vary(0, 0x00))
                               .flow(kKil, vary(0, 0x55))
                               .op(kMov, kOutput, 0, 15, vary(0))
                               .bytes();
  KgalUsage u;
  KgalProgramReader::summarize(f.data(), f.size(), u);
  GlslWriter w;
  DriverQuirks deferred;
  deferred.deferredDiscard = true;
  deferred.highPrecisionFragments = true;
  ASSERT_TRUE(w.emitShader(1, f.data(), f.size(), u, deferred, false, 2));
  const std::string body(w.body(1).view());
  // In deferred mode the else branches only set a flag. The colour is collected in outColor and
  // copied to gl_FragColor at the end, with the dummy expression reading it in between.
  EXPECT_NE(body.find("} else { dodiscard=true;}\n} else { dodiscard=true;}\ndummy = outColor.r / 100.0 + outColor.b;\n"),
            std::string::npos);
  EXPECT_NE(body.find("gl_FragColor=outColor;\n"), std::string::npos);
  GlslWriter plain;
  DriverQuirks highp;
  highp.highPrecisionFragments = true;
  // The same bytes are summarised afresh, since u now describes the rewritten program.
  KgalProgramReader::summarize(f.data(), f.size(), u = KgalUsage{});
  ASSERT_TRUE(plain.emitShader(1, f.data(), f.size(), u, highp, false, 2));
  // Without the deferred flag the same two else branches discard directly.
  EXPECT_NE(std::string(plain.body(1).view()).find("} else { discard;}\n} else { discard;}\n"), std::string::npos);
}

TEST(GlslWriter, HandWrittenTextsAndBindings) {
  GlslWriter w;
  w.appendHeader(0, "attribute vec4 a_position;\n");
  w.appendBody(0, "gl_Position = a_position;\n");
  w.appendHeader(1, "precision mediump float;\n");
  w.appendBody(1, "gl_FragColor = vec4(1.0);\n");
  w.bindAttribute(0, "a_position");
  w.addSampler(3, "u_texture", 1);
  // Kind 7 is neither 0 nor 1, so this binding must land in neither sampler list; the two size
  // checks below prove it.
  w.addSampler(4, "ignored", 7);
  // A Binding name has 64 bytes, one of them for the terminator, so 100 characters are cut to 63.
  std::string longName(100, 'n');
  w.bindAttribute(2, longName.c_str());
  EXPECT_EQ(w.state(0), GlslWriter::kHandWritten);
  ShaderText vs;
  w.sourceText(0, vs);
  // The header is placed as given, directly before the added main. It must therefore bring its own
  // newline, as the body must before the closing brace.
  EXPECT_EQ(std::string(vs.view()),
            "attribute vec4 a_position;\nvoid main() {\ngl_Position = a_position;\n}");
  EXPECT_EQ(w.samplerBindings(1).size(), 1u);
  EXPECT_EQ(w.samplerBindings(0).size(), 0u);
  EXPECT_EQ(std::string(w.attributeBindings()[1].name).size(), 63u);
  // clear empties texts and states so that new sources can be written, yet the two attribute
  // bindings survive. A caller reusing the writer keeps them.
  w.clear();
  EXPECT_EQ(w.state(0), GlslWriter::kEmpty);
  EXPECT_EQ(w.header(1).size(), 0u);
  EXPECT_EQ(w.attributeBindings().size(), 2u);  // bindings stay
}

// Every generated text compiles in its ES profile (when the validator is
// installed).
#ifdef TQ_GLSLANG_VALIDATOR
// One validator run over many texts of one ES version (a process start is
// the expensive part); the log names each failing file.
struct Batch {
  std::vector<std::pair<std::string, std::string>> files;  // name, text
  void add(const std::string& name, bool vertex, const std::string& text) {
    // The running count keeps names unique when pairs share a name, and the extension tells the
    // validator the shader stage. The first pair added gets 0.vert and 1.frag at the end of its
    // names.
    files.emplace_back(name + std::to_string(files.size()) + (vertex ? ".vert" : ".frag"), text);
  }
  bool accepted(bool es3, std::string& log) const {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/tq_glsl_XXXXXX";
    if (!mkdtemp(dir)) return false;
    // ES 1.00 texts get their language version from the command line, whereas ES 3.00 texts name
    // it in their #version line. One run therefore cannot mix the two.
    std::string command = std::string(TQ_GLSLANG_VALIDATOR) + (es3 ? "" : " --glsl-version 100");
    for (const auto& [name, text] : files) {
      writeFile(std::string(dir) + "/" + name, text);
      command += " " + std::string(dir) + "/" + name;
    }
    const std::string out = std::string(dir) + "/log";
    const int rc = std::system((command + " > " + out + " 2>&1").c_str());
    // The log is read before the cleanup, and the files are removed before rmdir, which works only
    // on an empty directory.
    log = readFile(out);
    for (const auto& f : files) std::remove((std::string(dir) + "/" + f.first).c_str());
    std::remove(out.c_str());
    rmdir(dir);
    return rc == 0;
  }
};

// Names become unquoted parts of a shell command in Batch, where a space would split one path into
// two arguments.
std::string safeName(const char* name) {
  std::string s(name);
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

TEST(GlslWriterValidator, AcceptsEveryGoldenProgram) {
  // Each generation gets its own batch, because the version option applies to the whole validator
  // run.
  for (int generation : {2, 3}) {
    Batch batch;
    for (const ProgramPair& pair : goldenPairs()) {
      Translation t = translate(pair, generation, generation == 3);
      ASSERT_TRUE(t.ok);
      batch.add(safeName(pair.name), true, t.vertex);
      batch.add(safeName(pair.name), false, t.fragment);
    }
    std::string log;
    EXPECT_TRUE(batch.accepted(generation == 3, log)) << log;
  }
}

TEST(GlslWriterValidator, AcceptsRandomValidPrograms) {
  Batch batches[2];
  int checked = 0;
  // Seeds whose programs fail validation are skipped and do not count towards the 24. The upper
  // bound on seeds ends the loop if too few are valid.
  for (uint32_t seed = 1; checked < 24 && seed < 400; ++seed) {
    const ProgramPair pair = randomPair(seed);
    KgalErrorReport r;
    if (!KgalProgramReader::validate(pair.vertex.data(), pair.vertex.size(), false, 5, r, "") ||
        !KgalProgramReader::validate(pair.fragment.data(), pair.fragment.size(), false, 5, r, ""))
      continue;
    ++checked;
    for (int generation : {2, 3}) {
      // randomPair already builds version 2 programs, so the version need not be forced for
      // generation 3.
      Translation t = translate(pair, generation);
      ASSERT_TRUE(t.ok) << seed;
      const std::string name = "seed" + std::to_string(seed) + "_";
      batches[generation - 2].add(name, true, t.vertex);
      batches[generation - 2].add(name, false, t.fragment);
    }
  }
  // Without this check the test could pass after validating few programs or none.
  EXPECT_EQ(checked, 24);
  for (int generation : {2, 3}) {
    std::string log;
    EXPECT_TRUE(batches[generation - 2].accepted(generation == 3, log)) << log;
  }
}
#endif

// Texts short enough for the inline buffer and long ones on the heap: moves
// keep their bytes either way, growth past the buffer keeps what was there,
// numbers print as printf prints them.
TEST(ShaderText, InlineAndHeapTextsMoveGrowAndPrintNumbers) {
  ShaderText t;
  EXPECT_STREQ(t.c_str(), "");
  // 7 takes the single-digit path, the larger and negative values the long one. INT64_MIN is the
  // edge case, since its magnitude does not fit in int64_t.
  for (int64_t n : {int64_t(0), int64_t(7), int64_t(-1), int64_t(4294967295), INT64_MIN, INT64_MAX})
    t.appendName(",", n);
  EXPECT_EQ(t.view(), ",0,7,-1,4294967295,-9223372036854775808,9223372036854775807");
  const std::string source = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";
  ShaderText pieces;
  std::string joined;
  // Both start and length vary: n = 46 starts at 4 and takes 42 bytes. The lengths add up to 45
  // after n = 9, so the step n = 10 leaves the 48-byte inline buffer.
  for (size_t n = 0; n <= source.size(); ++n) {  // every piece length, across the inline buffer's end
    pieces.append(std::string_view(source).substr(n % 7, std::min(n, source.size() - n % 7)));
    joined += source.substr(n % 7, std::min(n, source.size() - n % 7));
    ASSERT_EQ(pieces.view(), joined) << n;
  }
  // 47 characters plus a terminator just fill the inline buffer, and 48 need the heap. After the
  // four bytes added by appendf, only the 5-character text is still inline when it is moved.
  for (size_t length : {size_t(5), size_t(47), size_t(48), size_t(300)}) {
    ShaderText a;
    std::string want;
    for (size_t i = 0; i < length; ++i) {
      a.appendChar(char('a' + i % 26));
      want += char('a' + i % 26);
    }
    a.appendf("%s|%d", "x", 12);
    want += "x|12";
    ShaderText b(std::move(a));
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(std::string(b.c_str()), want);
    ShaderText c;
    c.append("old");
    // The target already holds text, so this also checks that assignment replaces the old content
    // instead of adding to it.
    c = std::move(b);
    EXPECT_EQ(c.view(), want);
    a.append("reused");  // a moved-from text is empty and usable
    EXPECT_STREQ(a.c_str(), "reused");
  }
}

}  // namespace
}  // namespace tq::glsl
