/*
 * Runs the extension search over a table of texts and the error drain over the scripted queue in
 * gCalls. The drain tests fill the queue, drain it, and then look at the returned value, what is
 * left and the host's failure count.
 */
#include "render/gles/gl_errors.h"

#include <gtest/gtest.h>

#include "render/gles/gl_display_context.h"
#include "render/gles/gl_test_support.h"

namespace tq::gles {
namespace {

using testing::countingGl;
using testing::gCalls;

TEST(GlHasExtension, WholeEntriesOnly) {
  const char* list = "GL_OES_depth24 GL_EXT_texture_format_BGRA8888";
  struct Case {
    const char* list;
    const char* name;
    bool found;
  } cases[] = {
      {list, "GL_OES_depth24", true},                   // ends at the space
      {list, "GL_EXT_texture_format_BGRA8888", true},   // ends at the list's end
      {list, "GL_OES_depth", false},                    // head of an entry
      {list, "OES_depth24", false},                     // tail of an entry
      {list, "GL_EXT_texture_format_BGRA888", false},
      {"GL_OES_depth24x GL_OES_depth24", "GL_OES_depth24", true},  // a later whole entry
      {"GL_OES_depth24x", "GL_OES_depth24", false},
      {nullptr, "GL_OES_depth24", false},
      {list, nullptr, false},
      {list, "", false},
      {"", "GL_OES_depth24", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glHasExtension(c.list, c.name), c.found)
        << (c.list ? c.list : "(null)") << " / " << (c.name ? c.name : "(null)");
  }
}

class CountingHost : public GLDisplayHost {
 public:
  int failures = 0;
  void onGpuFailure() override { ++failures; }
};

TEST(DrainGlErrors, AnswersTheLastErrorAndReportsOutOfMemoryOncePerHost) {
  const GlApi& gl = countingGl();
  gCalls.reset();
  gCalls.errors = {0x0500, 0x0501};  // invalid enum, then invalid value
  EXPECT_EQ(drainGlErrors(gl), 0x0501u);
  EXPECT_TRUE(gCalls.errors.empty());
  gCalls.errors = {0x0500};
  // The check itself empties the queue, which is why the same question answers true the second
  // time.
  EXPECT_FALSE(glNoErrorPending(gl));
  EXPECT_TRUE(glNoErrorPending(gl));

  CountingHost host;
  // Two errors in one drain and a third in a later drain cover both guards: the drain reports at
  // most once per call, and the host counts repeated reports as one failure.
  gCalls.errors = {kGlOutOfMemory, kGlOutOfMemory};
  EXPECT_EQ(drainGlErrors(gl, &host), kGlOutOfMemory);
  gCalls.errors = {kGlOutOfMemory};
  EXPECT_EQ(drainGlErrors(gl, &host), kGlOutOfMemory);
  EXPECT_EQ(host.failures, 1);
  EXPECT_TRUE(host.gpuFailed());

  CountingHost untouched;
  gCalls.errors = {kGlOutOfMemory};
  EXPECT_EQ(drainGlErrors(gl, nullptr), kGlOutOfMemory);
  EXPECT_EQ(untouched.failures, 0);
}

TEST(DrainGlErrors, ALostContextAnsweringErrorsForEverStillEnds) {
  const GlApi& gl = countingGl();
  gCalls.reset();
  // More errors than the drain may read. It stops after 64 reads with 936 left and still returns
  // the last one it saw.
  gCalls.errors.assign(1000, 0x0502);
  EXPECT_EQ(drainGlErrors(gl), 0x0502u);
  EXPECT_EQ(gCalls["getError"], 64);
  gCalls.reset();
}

}  // namespace
}  // namespace tq::gles
