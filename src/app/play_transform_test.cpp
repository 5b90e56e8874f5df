// tq-play with the xformdoc movie: its document class places two squares
// through their Transform objects (a matrix, a colour transform, 3D and
// back, a perspective) and runs shader jobs from compiled byte code into a
// bitmap it shows, a vector and a byte array, with damaged byte code and
// bad targets refused. The traces are compared whole; the last frame (the
// moved square, the tinted one, the job's picture) with a reviewed golden
// under testdata/. TQ_UPDATE_GOLDENS=1 rewrites it (review it).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "movie_writer.h"
#include "play_capture_support.h"
#include "play_test_support.h"

namespace xformdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

using namespace tq::moviewriter;

std::string tracesOf(const std::string& out) {
  std::string traced;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("trace: ", 0) == 0) traced += l + "\n";
  return traced;
}

// The movie at a version: the two squares named for the document class.
std::vector<uint8_t> transformMovie(uint8_t version) {
  MovieWriter m(version);
  m.frameHeader(0, 4000, 0, 1200, 60 << 8, 1).fileAttributes(8);
  m.backgroundColor(0xffffff);
  m.doScriptBlock(0, "", testing::recordStubOf(xformdoc::gen::kRecord));
  m.symbolClass({{0, "tq.xformdoc.Doc"}});
  m.rectangleShape(1, 0, 400, 0, 400, 0xd02020ff);
  m.rectangleShape(2, 0, 400, 0, 400, 0x20a040ff);
  const char* names[] = {"moved", "tinted"};
  for (uint16_t i = 0; i < 2; ++i) {
    MovieWriter::Placement p;
    p.depth = uint16_t(i + 1);
    p.character = uint16_t(i + 1);
    TagBody::Matrix at;
    at.tx = 200 + 1200 * i;
    at.ty = 600;
    p.matrix = at;
    p.name = names[i];
    m.placeObject2(p);
  }
  m.showFrame().end();
  return m.file(BodyForm::kPlain);
}

TEST(PlayTransform, ScriptPlacesThroughTransformsAndShaderJobsComplete) {
  testing::CaptureBundle bundle("xform");
  // The virtual clock waits for the jobs' workers, so the jobs started by
  // the constructor are delivered before the first enterFrame whatever
  // the load ("frame 0").
  const int kFrames = 40;
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, transformMovie(14), kFrames);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tracesOf(r.out),
            "trace: matrix 2 1.5 10 20.5 10 2\n"
            "trace: colorTransform 0.5 -20 128\n"
            // Saturated at the largest 8.8 multiplier, not wrapped.
            "trace: colorTransform 200 127.99609375\n"
            "trace: colorTransform null caught TypeError: Error #2007: Parameter colorTransform must be non-null.\n"
            "trace: Transform null caught TypeError: Error #2007: Parameter displayObject must be non-null.\n"
            "trace: concatenatedMatrix 2 10 20.5\n"
            "trace: concatenatedColorTransform 0.5 128\n"
            "trace: pixelBounds 10 20 40 31\n"
            "trace: 2D matrix3D null\n"
            "trace: 3D null true null\n"
            "trace: copyConcatenatedMatrixToOutput 3D caught TypeError: Error #2007: Parameter Matrix is 3D must be "
            "non-null.\n"
            "trace: matrix3D shared caught ArgumentError: Error #2189: A Matrix3D can not be assigned to more than one "
            "DisplayObject.\n"
            "trace: matrix3D singular caught ArgumentError: Error #2188: Invalid raw matrix. Matrix must be invertible.\n"
            "trace: matrix3D NaN caught ArgumentError: Error #2188: Invalid raw matrix. Matrix must be invertible.\n"
            "trace: moved still 2D null\n"
            "trace: tinted x 100\n"
            "trace: 2D again null 100\n"
            "trace: perspectiveProjection null\n"
            "trace: perspectiveProjection own 90\n"
            "trace: perspectiveProjection removed null\n"
            "trace: transform null caught TypeError: Error #2007: Parameter transform must be non-null.\n"
            "trace: waited 64 0.0078125 0.015625 1\n"
            "trace: progress before NaN\n"
            "trace: target after start null 1\n"
            "trace: start again caught ArgumentError: Error #2172: The ShaderJob is already running or finished.\n"
            "trace: cut byte code caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: cut byte code again caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: damaged byte code caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: no shader caught TypeError: Error #2007: Parameter shader must be non-null.\n"
            "trace: no data caught ArgumentError: Error #2171: The Shader object contains no byte code to execute.\n"
            "trace: null target caught TypeError: Error #2007: Parameter target must be non-null.\n"
            "trace: string target caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: width 0 caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: width 9000 caught Error: Error #1000: The system is out of memory.\n"
            "trace: done\n"
            "trace: complete bitmap 64 ff020440 fffdfb40 frame 0\n"
            "trace: complete vector 24 0.0078125 0.015625 frame 0\n")
      << r.out;
  ASSERT_EQ(r.frames.size(), size_t(kFrames)) << r.out;
  checkGoldenImage(TQ_PLAY_GOLDEN_DIR, "transform_script_last", r.frames.back());
}

// The shader workers register with the player's threads: going to the
// background suspends them and coming back resumes them, and a player that
// quits while in the background stops them. Either way the jobs' results
// are those of a plain run and the player ends at once.
TEST(PlayTransform, ShaderWorkersSleepThroughTheBackground) {
  testing::CaptureBundle bundle("xformbg");
  const std::vector<uint8_t> movie = transformMovie(14);
  testing::CapturedRun plain = bundle.play(TQ_PLAY_PATH, movie, 40);
  ASSERT_EQ(plain.status, 0) << plain.out;
  ASSERT_NE(tracesOf(plain.out).find("trace: complete vector 24"), std::string::npos) << plain.out;
  const char* scenarios[] = {"at 50 background\nat 400 foreground\n", "at 50 background\nat 400 quit\n"};
  for (const char* scenario : scenarios) {
    SCOPED_TRACE(scenario);
    const std::string path = (bundle.dir / "scenario.txt").string();
    std::ofstream(path) << scenario;
    testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, movie, 40, "--scenario '" + path + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(tracesOf(r.out), tracesOf(plain.out));
    EXPECT_FALSE(r.frames.empty());
  }
}

// Content of version 9 may not set a null matrix (from 10 it makes the
// object 3D).
TEST(PlayTransform, ANullMatrixIsRefusedInVersionNineContent) {
  testing::CaptureBundle bundle("xform9");
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, transformMovie(9), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(tracesOf(r.out).find("trace: matrix null caught TypeError: Error #2007: Parameter matrix must be non-null.\n"
                                 "trace: 3D "),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace tq
