// GLProgram on Mesa's software rasterizer through surfaceless EGL. Every
// test skips where no such platform exists.
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "shader3d/glsl/gl_context.h"
#include "shader3d/glsl/gl_program.h"
#include "shader3d/glsl/glsl_writer.h"
#include "shader3d/glsl/test_support.h"

namespace tq::glsl {
namespace {

using namespace tq::glsl::testing;

// The test parameter is the ES generation asked of the host. SetUp() makes a context current and
// binds an 8 by 8 colour buffer. A test then builds a program, calls drawQuad() and reads one
// pixel back with pixel(). Where no host can be created the test is skipped before any GL call.
class GlFixture : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    std::string why;
    host_ = HeadlessGlHost::create(GetParam(), &why);
    if (!host_) GTEST_SKIP() << "no headless GL: " << why;
    // GL calls need a current context, so the lock comes before the first of them and is held
    // until the end of TearDown().
    lock_ = std::make_unique<GlContextLock>(*host_, 0, this);
    ASSERT_FALSE(lock_->failed());
    glGenFramebuffers(1, &fbo_);
    glGenRenderbuffers(1, &rb_);
    glBindRenderbuffer(GL_RENDERBUFFER, rb_);
    // GLES2/gl2.h has no name for this format. Eight bits a channel is what lets the tests compare
    // bytes within a step or two.
    glRenderbufferStorage(GL_RENDERBUFFER, 0x8058 /* RGBA8 */, kSize, kSize);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb_);
    glViewport(0, 0, kSize, kSize);
  }
  void TearDown() override {
    // TearDown() runs even after a skip in SetUp(), when there is no lock and no GL object to
    // delete.
    if (!host_) return;
    // The objects are deleted while the lock still holds the context current; releasing the lock
    // first would leave these calls without one.
    glDeleteFramebuffers(1, &fbo_);
    glDeleteRenderbuffers(1, &rb_);
    lock_.reset();
  }

  // Draws a full-viewport quad: attribute location 0 the position, 1 the
  // colour (constant over the quad).
  void drawQuad(const float colour[4]) {
    static const float quad[] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
    // Clearing to zero means that a draw which covers nothing reads back as 0, 0, 0, 0 and not as
    // the previous draw's result.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnableVertexAttribArray(0);
    // No vertex buffer is bound, so the pointer is plain client memory, which GL reads during
    // glDrawArrays.
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, quad);
    // With the array disabled, every vertex takes the one value set by glVertexAttrib4fv; an
    // enabled array would be read instead.
    glDisableVertexAttribArray(1);
    glVertexAttrib4fv(1, colour);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
  }
  // The inputs are constant over the quad, so the centre pixel (4, 4) stands for the whole.
  // glReadPixels also waits for the drawing to finish.
  void pixel(uint8_t out[4]) { glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out); }

  static constexpr int kSize = 8;
  // Members are destroyed in reverse order, so lock_ goes before the host it refers to.
  std::unique_ptr<HeadlessGlHost> host_;
  std::unique_ptr<GlContextLock> lock_;
  GLuint fbo_ = 0, rb_ = 0;
};

// Translates both halves of a pair and links them, returning null if either translation or the
// link fails. The usage summaries have to be filled before emitShader(), which takes its
// declarations from them.
std::unique_ptr<GLProgram> buildPair(const ProgramPair& pair, int generation, bool version2) {
  GlslWriter w;
  std::vector<uint8_t> v = pair.vertex, f = pair.fragment;
  // Both programs get the same byte, taken from the vertex program and raised to at least 2: a 1
  // becomes 2, a 3 stays 3. Two ES 3 stages link only if they use the same GLSL version.
  if (version2) v[1] = f[1] = std::max<uint8_t>(v[1], 2);
  KgalUsage vu, fu;
  KgalProgramReader::summarize(v.data(), v.size(), vu);
  KgalProgramReader::summarize(f.data(), f.size(), fu);
  if (!w.emitShader(0, v.data(), v.size(), vu, {}, pair.separateAlpha, generation)) return nullptr;
  if (!w.emitShader(1, f.data(), f.size(), fu, {}, pair.separateAlpha, generation)) return nullptr;
  return w.buildProgram();
}

// Checks that every pair translates, compiles and links. Only the generation 3 run raises the
// version byte, which opens the way to GLSL ES 3.00 output; the generation 2 run leaves the
// programs as they are.
TEST_P(GlFixture, BuildsEveryGoldenPair) {
  for (const ProgramPair& pair : goldenPairs()) {
    // Several colour outputs need draw buffers on ES 2 contexts.
    if (GetParam() == 2 && std::string(pair.name).find("outputs") != std::string::npos &&
        !host_->hasExtension("GL_EXT_draw_buffers"))
      continue;
    std::unique_ptr<GLProgram> p = buildPair(pair, GetParam(), GetParam() == 3);
    ASSERT_TRUE(p) << pair.name;
    ASSERT_TRUE(p->kgalTable());
    // The translated vertex shader uses yflip in its last statement, so the linker cannot drop it
    // and its location must be found.
    EXPECT_GE(p->kgalTable()->yflip, 0) << pair.name;
  }
}

// Builds a fragment program for each opcode and mask, draws it with fixed inputs and compares the
// pixel with evaluateFragment() on the same inputs.
TEST_P(GlFixture, AluQuadsMatchTheReferenceEvaluator) {
  const Vec4 v0{{0.3f, 0.6f, 0.8f, 0.5f}};
  const Vec4 constants[2] = {{{0.7f, 0.2f, 0.45f, 1.5f}}, {{0.25f, 0.25f, 0.25f, 0.25f}}};
  for (auto [op, mask] : aluSteps()) {
    ProgramPair pair{opcodeInfo(op).name, basicVertex().bytes(), aluFragment(op, mask)};
    std::unique_ptr<GLProgram> p = buildPair(pair, GetParam(), false);
    ASSERT_TRUE(p) << pair.name;
    const KgalUniformTable* table = p->kgalTable();
    ASSERT_TRUE(table);
    p->use();
    // A uniform that is never set holds 0, which would flatten the quad to y = 0 and draw nothing.
    glUniform1f(table->yflip, 1.0f);
    // A constant that the program doesn't use has a negative location and is passed over.
    for (int c = 0; c < 2; ++c)
      if (table->fragment[c] >= 0) glUniform4fv(table->fragment[c], 1, constants[c].v);
    drawQuad(v0.v);
    uint8_t got[4];
    pixel(got);
    Vec4 expected = evaluateFragment(pair.fragment, &v0, constants);
    // The expected value is clamped and scaled as the colour buffer does it: 0.2 becomes 51 and
    // 1.5 becomes 255. Two steps of slack allow for rounding in the shader's arithmetic.
    const double tolerance = 2.0;
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(got[c], std::round(std::fmin(std::fmax(expected.v[c], 0.0f), 1.0f) * 255.0f), tolerance)
          << pair.name << " mask " << int(mask) << " component " << c;
  }
}

TEST_P(GlFixture, CachedUniformsLandInTheirRegisters) {
  GlslWriter w;
  w.appendHeader(0, "attribute vec4 a_position;\n");
  w.appendBody(0, "gl_Position = a_position;\n");
  w.appendHeader(1, "precision mediump float;\nuniform vec4 u_colour;\nuniform vec4 u_add;\n");
  w.appendBody(1, "gl_FragColor = u_colour + u_add;\n");
  // Location 0 is where drawQuad() supplies the position.
  w.bindAttribute(0, "a_position");
  std::unique_ptr<GLProgram> p = w.buildProgram();
  ASSERT_TRUE(p);
  p->use();
  EXPECT_TRUE(p->setUniformColor("u_colour", 0xFF000000u));  // bytes 0, 0, 0, 255
  const float add[4] = {0.5f, 0.25f, 0, 0};
  EXPECT_TRUE(p->setUniform4fv("u_add", add, 1));
  EXPECT_FALSE(p->setUniform4fv("u_missing", add, 1));
  const uint64_t lookups = p->glLookups();
  EXPECT_TRUE(p->setUniform4fv("u_add", add, 1));  // same literal: cached
  EXPECT_EQ(p->glLookups(), lookups);
  // Only u_colour and u_add hold entries: the failed lookup of u_missing took none, and the
  // repeated u_add added none.
  EXPECT_EQ(p->cachedCount(), 2);
  const float none[4] = {0, 0, 0, 0};
  drawQuad(none);
  uint8_t got[4];
  pixel(got);
  const double tolerance = 1.0;
  // The sum is 0.5, 0.25, 0, 1, which scales to 127.5, 63.75, 0 and 255.
  EXPECT_NEAR(got[0], 128, tolerance);
  EXPECT_NEAR(got[1], 64, tolerance);
  EXPECT_NEAR(got[2], 0, tolerance);
  EXPECT_NEAR(got[3], 255, tolerance);
  EXPECT_FALSE(p->hasUniform("u_missing"));
  EXPECT_TRUE(p->hasUniform("u_add"));
}

// Sets two more uniforms than the cache can hold, then counts lookups for a name that got an entry
// and for one that did not.
TEST_P(GlFixture, CacheHoldsSixtyFourNamesAndCanBeSwitchedOff) {
  // 66 uniforms, each named by its own constant text.
  GlslWriter w;
  w.appendHeader(0, "attribute vec4 a_position;\n");
  w.appendBody(0, "gl_Position = a_position;\n");
  w.appendHeader(1, "precision mediump float;\nuniform vec4 u[66];\n");
  // The loop reads every element, which keeps them all active. The linker may drop an unread one,
  // and setting it would then fail.
  w.appendBody(1, "vec4 s = vec4(0.0);\nfor (int i = 0; i < 66; ++i) s += u[i];\ngl_FragColor = s;\n");
  std::unique_ptr<GLProgram> p = w.buildProgram();
  ASSERT_TRUE(p);
  p->use();
  static constexpr char kNames[66][8] = {
      "u[0]",  "u[1]",  "u[2]",  "u[3]",  "u[4]",  "u[5]",  "u[6]",  "u[7]",  "u[8]",  "u[9]",  "u[10]",
      "u[11]", "u[12]", "u[13]", "u[14]", "u[15]", "u[16]", "u[17]", "u[18]", "u[19]", "u[20]", "u[21]",
      "u[22]", "u[23]", "u[24]", "u[25]", "u[26]", "u[27]", "u[28]", "u[29]", "u[30]", "u[31]", "u[32]",
      "u[33]", "u[34]", "u[35]", "u[36]", "u[37]", "u[38]", "u[39]", "u[40]", "u[41]", "u[42]", "u[43]",
      "u[44]", "u[45]", "u[46]", "u[47]", "u[48]", "u[49]", "u[50]", "u[51]", "u[52]", "u[53]", "u[54]",
      "u[55]", "u[56]", "u[57]", "u[58]", "u[59]", "u[60]", "u[61]", "u[62]", "u[63]", "u[64]", "u[65]"};
  // Constant storage, so the names are stable (a consteval name needs a
  // constant expression: each element address is one).
  const float one[4] = {0, 0, 0, 0};
  auto set = [&](int i) {
    // The index is only known at run time, so each name needs its own case to be a constant
    // expression.
    switch (i) {
#define TQ_CASE(n) \
  case n:          \
    return p->setUniform4fv(UniformName(kNames[n]), one, 1);
      TQ_CASE(0) TQ_CASE(1) TQ_CASE(2) TQ_CASE(3) TQ_CASE(4) TQ_CASE(5) TQ_CASE(6) TQ_CASE(7) TQ_CASE(8)
      TQ_CASE(9) TQ_CASE(10) TQ_CASE(11) TQ_CASE(12) TQ_CASE(13) TQ_CASE(14) TQ_CASE(15) TQ_CASE(16)
      TQ_CASE(17) TQ_CASE(18) TQ_CASE(19) TQ_CASE(20) TQ_CASE(21) TQ_CASE(22) TQ_CASE(23) TQ_CASE(24)
      TQ_CASE(25) TQ_CASE(26) TQ_CASE(27) TQ_CASE(28) TQ_CASE(29) TQ_CASE(30) TQ_CASE(31) TQ_CASE(32)
      TQ_CASE(33) TQ_CASE(34) TQ_CASE(35) TQ_CASE(36) TQ_CASE(37) TQ_CASE(38) TQ_CASE(39) TQ_CASE(40)
      TQ_CASE(41) TQ_CASE(42) TQ_CASE(43) TQ_CASE(44) TQ_CASE(45) TQ_CASE(46) TQ_CASE(47) TQ_CASE(48)
      TQ_CASE(49) TQ_CASE(50) TQ_CASE(51) TQ_CASE(52) TQ_CASE(53) TQ_CASE(54) TQ_CASE(55) TQ_CASE(56)
      TQ_CASE(57) TQ_CASE(58) TQ_CASE(59) TQ_CASE(60) TQ_CASE(61) TQ_CASE(62) TQ_CASE(63) TQ_CASE(64)
      TQ_CASE(65)
#undef TQ_CASE
      default:
        return false;
    }
  };
  for (int i = 0; i < 66; ++i) ASSERT_TRUE(set(i)) << i;
  // The names are set in order, so u[0] to u[63] fill the cache and u[64] and u[65] find no room.
  EXPECT_EQ(p->cachedCount(), GLProgram::kCacheSize);
  uint64_t before = p->glLookups();
  set(10);
  EXPECT_EQ(p->glLookups(), before);  // cached
  set(65);
  set(65);
  EXPECT_EQ(p->glLookups(), before + 2);  // the 65th and later: asked each time

  // Caching off: one storage holding two names in turn gets both right.
  p->setLocationCaching(false);
  EXPECT_EQ(p->cachedCount(), 0);
  char storage[8];
  std::strcpy(storage, "u[1]");
  EXPECT_TRUE(p->setUniform4fv(UniformName::transient(storage), one, 1));
  std::strcpy(storage, "nope");
  EXPECT_FALSE(p->setUniform4fv(UniformName::transient(storage), one, 1));
}

TEST_P(GlFixture, CompileIgnoresTrailingNulsAndVertexAloneDoesNotLink) {
  // The literal ends in three written NULs plus its own terminator, so sizeof passes four NULs
  // after the text and strlen passes none.
  const char source[] = "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }\0\0\0";
  GLuint a = GLProgram::compileShader(GL_FRAGMENT_SHADER, source, sizeof source);
  GLuint b = GLProgram::compileShader(GL_FRAGMENT_SHADER, source, std::strlen(source));
  EXPECT_NE(a, 0u);
  EXPECT_NE(b, 0u);
  glDeleteShader(a);
  glDeleteShader(b);
  GlslWriter w;
  w.appendBody(0, "gl_Position = vec4(0.0);\n");
  // A body for shader 0 alone gives a program with one stage, which must fail to link and come
  // back null.
  EXPECT_FALSE(w.buildProgram());
  GlslWriter broken;
  broken.appendBody(1, "this is not GLSL");
  broken.appendBody(0, "gl_Position = vec4(0.0);\n");
  broken.bindAttribute(0, "a");
  EXPECT_FALSE(broken.buildProgram());
  // The binding made above is gone although the build failed, so it can't leak into a later
  // program.
  EXPECT_TRUE(broken.attributeBindings().empty());
}

// Only the addresses of a and b matter. The state is dirty for the first user, not dirty when the
// same user returns, and dirty again when another takes over.
TEST(GlContextLock, StateDirtyFollowsTheUser) {
  std::string why;
  auto host = HeadlessGlHost::create(2, &why);
  if (!host) GTEST_SKIP() << why;
  int a = 0, b = 0;
  { GlContextLock l(*host, 0, &a); EXPECT_TRUE(l.stateDirty()); }
  { GlContextLock l(*host, 0, &a); EXPECT_FALSE(l.stateDirty()); }
  { GlContextLock l(*host, 0, &b); EXPECT_TRUE(l.stateDirty()); }
  {
    GlContextLock outer(*host, 1, &b);
    // The same thread takes the lock a second time while still holding it, which must neither
    // block nor fail.
    GlContextLock inner(*host, 1, &b);  // recursive
    EXPECT_FALSE(inner.failed());
  }
}

// The threads of this process, as the kernel lists them.
int threadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The leak checker stops every thread at exit and reads their thread-local
// blocks; a GL driver's worker threads left running there have crashed it.
// Releasing the display joins them, and only once no host is alive.
TEST(GlContextLock, ReleasingTheDisplayJoinsTheDriverThreadsAndItReopens) {
  // The baseline count is taken with the display closed, so it includes no driver threads.
  ASSERT_TRUE(releaseHeadlessDisplay());  // whatever earlier tests opened
  const int before = threadCount();
  std::string why;
  auto host = HeadlessGlHost::create(3, &why);
  if (!host) GTEST_SKIP() << why;
  {
    // The block ends the lock before the host is reset further down. Clearing and finishing make
    // the driver do real work first.
    GlContextLock l(*host, 0, this);
    ASSERT_FALSE(l.failed());
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
  }
  EXPECT_FALSE(releaseHeadlessDisplay()) << "released under a live host";
  host.reset();
  ASSERT_TRUE(releaseHeadlessDisplay());
  EXPECT_EQ(threadCount(), before);
  host = HeadlessGlHost::create(2, &why);
  ASSERT_TRUE(host) << why;
  GlContextLock l(*host, 0, this);
  EXPECT_FALSE(l.failed());
}

TEST(GlProgramBase, ColourAndMatrixDefaults) {
  // Implements the virtual calls and records every setUniform4fv(), so the base class's colour and
  // matrix helpers can be checked without a GL context.
  struct Recorder final : ShaderProgram {
    std::vector<std::vector<float>> calls;
    bool setUniform4fv(UniformName, const float* v, int32_t count) override {
      calls.emplace_back(v, v + 4 * count);
      return true;
    }
    bool hasUniform(UniformName) override { return true; }
    bool use() override { return true; }
    bool unuse() override { return true; }
  } r;
  r.setUniformColor("c", 0xFF000000u);
  ASSERT_EQ(r.calls.size(), 1u);
  // The top byte, 0xFF, is the alpha and arrives last as 1.0.
  EXPECT_EQ(r.calls[0], (std::vector<float>{0, 0, 0, 1}));
  const float m[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  r.setUniformMatrix3("m", m, 5);
  EXPECT_EQ(r.calls[1].size(), 12u);  // three vectors whatever the count
  ConstantName n = constantName(true, 199);
  EXPECT_STREQ(n.text, "fc199");
  EXPECT_STREQ(constantName(false, 12).text, "vc12");
}

INSTANTIATE_TEST_SUITE_P(Es, GlFixture, ::testing::Values(2, 3));

}  // namespace
}  // namespace tq::glsl
