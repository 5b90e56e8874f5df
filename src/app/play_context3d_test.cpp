// The context's newer draws through tq-play: a movie whose document class
// (api/movies/ctx3ddoc) draws instanced quads, renders two colour outputs
// at once and reads pixels back on the GPU-drawn stage. The read pixels are
// traced and compared here with what the draws must give; the application
// descriptor's depth-and-stencil setting and the API version its namespace
// names change what the movie is allowed, each run its own bundle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_capture_support.h"
#include "play_test_support.h"

namespace ctx3ddoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace tq::moviewriter;

std::vector<uint8_t> contextMovie(int version = 14) {
  MovieWriter m(version);
  m.frameHeader(0, 64 * 20, 0, 64 * 20, 30 << 8, 1).fileAttributes(8);
  m.backgroundColor(0xffffff);
  m.doScriptBlock(0, "", testing::recordStubOf(ctx3ddoc::gen::kRecord));
  m.symbolClass({{0, "tq.ctx3ddoc.Doc"}});
  m.showFrame().end();
  return m.file(BodyForm::kPlain);
}

void writeDescriptor(const testing::CaptureBundle& bundle, const std::string& version,
                     const std::string& window) {
  const fs::path dir = bundle.dir / "app" / "META-INF" / "ZOA";
  fs::create_directories(dir);
  std::ofstream(dir / "application.xml")
      << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<application "
         "xmlns=\"http://ns.kelvo.com/glint/application/"
      << version << "\"><id>com.example.context</id><initialWindow>" << window
      << "</initialWindow></application>\n";
}

uint32_t stagePixel(const GoldenImage& g, int x, int y) {
  const uint8_t* p = g.rgba.data() + (size_t(y) * size_t(g.w) + size_t(x)) * 4;
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// Every context's first steps: read-backs with the alpha of a premultiplied
// pixel, the resources' memory (a 2 x 2 texture with its mip levels and six
// indices), the back buffer's limits and the index limit that
// ignoreResourceLimits lifts.
const char* const kFirstSteps =
    "trace: back buffer 64 64\n"
    "trace: best resolution 64 64\n"
    "trace: read back alpha FFFF3300 102\n"
    "trace: compressed garbage caught 3677\n"
    "trace: total GPU memory 36\n"
    "trace: max back buffer 64 16384\n"
    "trace: index buffer 983040 caught 3670\n"
    "trace: ignoring limits true\n"
    "trace: constants past the bytes caught 3669\n";


// What a standardExtended context draws next: a read rectangle at the
// bitmap's origin, a quad in wireframe (its insides the clear colour) and filled, blue from single-precision constants, four instances of one quad (offsets per instance: the
// four quarters; colours per two instances: red above, blue below), one
// instance alone, two colour outputs of one draw (yellow and cyan) and a
// slanted edge on a multisampled back buffer. A texture with streaming
// levels, drawn magnified after each upload from its coarsest level, is
// refused until its two coarse levels are there (and without mip levels
// until level 0 is), then shows its finest level with every coarser one:
// level 2's green, still after level 0 (level 1 missing), level 0's white
// at the end.
const char* const kExtendedDraws =
    "trace: read rectangle FF00FF00 FF00FF00\n"
    "trace: wireframe FF000000 true FF00FF00\n"
    "trace: float constants FF0000FF\n"
    "trace: float constants past the vector caught 3669\n"
    "trace: compressed 2 x 2 caught 3745\n"
    "trace: streaming levels 3 of 4 x 4 caught 3711\n"
    "trace: compressed rectangle caught 3762\n"
    "trace: half floats of bgra size caught 3669\n"
    "trace: streamed coarsest level alone caught 3700\n"
    "trace: streamed without mip levels caught 3713\n"
    "trace: streamed levels FF00FF00 FF00FF00 FFFFFFFF\n"
    "trace: instances per element 0 caught 3784\n"
    "trace: negative instances caught 2027\n"
    "trace: instances past the buffer caught 3785\n"
    "trace: instances FFFF0000 FFFF0000 FF0000FF FF0000FF\n"
    "trace: one instance FFFF0000 FF000000\n"
    "trace: instance stream first caught 3792\n"
    "trace: output 4 caught 3770\n"
    "trace: cube side of a texture caught 3771\n"
    "trace: draw before the target's clear caught 3692\n"
    "trace: output 1 unbound caught 3774\n"
    "trace: outputs FFFFFF00 FF00FFFF\n"
    "trace: anti-aliased edge true\n"
    "trace: anti-aliased texture edge true\n"
    "trace: released target still counted 24576 24576\n"
    "trace: read rectangle FF00FF00 FF00FF00\n"
    "trace: released at the present 24576 24576\n";

TEST(PlayContext3D, InstancesAndColourOutputsDrawOnAStandardExtendedContext) {
  testing::CaptureBundle bundle("context3d");
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, contextMovie(), 4, "--renderer gl");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  // No descriptor: a back buffer may have depth and stencil or not.
  EXPECT_EQ(r.traced(), std::string("trace: context standardExtended\n") + kFirstSteps + kExtendedDraws);
  // The presented frame on the stage: the green right half over red, the
  // layer moved to (-16, 8): its columns 16 to 63 and rows 0 to 55 show at
  // window x 0 to 47, y 8 to 63; the white background elsewhere.
  ASSERT_GE(r.frames.size(), 2u);
  const GoldenImage& last = r.frames.back();
  const struct {
    int x, y;
    uint32_t rgb;
  } seen[] = {{0, 8, 0xff0000u},  {15, 32, 0xff0000u}, {16, 32, 0x00ff00u}, {47, 63, 0x00ff00u},
              {48, 32, 0xffffffu}, {60, 20, 0xffffffu}, {16, 7, 0xffffffu},  {8, 0, 0xffffffu}};
  for (const auto& p : seen) EXPECT_EQ(stagePixel(last, p.x, p.y), p.rgb) << p.x << "," << p.y;
}

// The movie's version decides how texture targets are checked: from 17 a
// target cleared once (or uploaded) is enough, and one never cleared is
// refused with 3777 instead of the older per-frame 3692.
TEST(PlayContext3D, NewerMoviesCheckEachTargetsFirstClear) {
  testing::CaptureBundle bundle("context3d-17");
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, contextMovie(17), 4, "--renderer gl");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string expected = std::string("trace: context standardExtended\n") + kFirstSteps + kExtendedDraws;
  const std::string older = "target's clear caught 3692";
  expected.replace(expected.find(older), older.size(), "target's clear caught 3777");
  EXPECT_EQ(r.traced(), expected);
}

// Content made for API version 37 (descriptor namespace 13.0) knows no
// standardExtended profile: the movie falls back to baseline, where
// instancing and a second colour output are refused, and a read rectangle
// is the whole frame at the origin. Its descriptor asks for depth and
// stencil (render mode direct): a back buffer without them is refused. It
// ends on a back buffer asked for at the window's zoom, made larger than
// the layer it shows in.
TEST(PlayContext3D, OlderContentAndTheDescriptorsDepthSetting) {
  testing::CaptureBundle bundle("context3d-old");
  writeDescriptor(bundle, "13.0",
                  "<renderMode>direct</renderMode><depthAndStencil>true</depthAndStencil>");
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, contextMovie(), 4, "--renderer gl");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  EXPECT_EQ(r.traced(), std::string("trace: request standardExtended caught 2008\n"
                                   "trace: context baseline\n"
                                   "trace: configure without depth caught 3709\n") +
                           kFirstSteps +
                           "trace: read rectangle FFFF0000 FFFF0000\n"
                           "trace: wireframe FF000000 true FF00FF00\n"
                           "trace: float constants FF0000FF\n"
                           "trace: float constants past the vector caught 3669\n"
                           "trace: compressed 2 x 2 caught 3745\n"
                           "trace: streaming levels 3 of 4 x 4 caught 3711\n"
                           "trace: compressed rectangle caught 3762\n"
                           "trace: half floats caught 3759\n"
                           "trace: streamed coarsest level alone caught 3700\n"
                           "trace: streamed without mip levels caught 3713\n"
                           "trace: streamed levels FF00FF00 FF00FF00 FFFFFFFF\n"
                           "trace: instance buffer caught 3787\n"
                           "trace: instanced draw caught 3787\n"
                           "trace: second output caught 3724\n"
                           "trace: anti-aliased edge true\n"
                           "trace: anti-aliased texture edge true\n"
                           "trace: released target still counted 24576 24576\n"
                           "trace: read rectangle FFFF0000 FFFF0000\n"
                           "trace: released at the present 24576 24576\n"
                           "trace: 16 x 16 without zoom caught 3669\n"
                           "trace: zoomed back buffer 32 32\n");
  // Its last back buffer, 32 x 32 pixels made at twice the window's scale
  // for a 16 x 16 request, covers the window's top-left 16 x 16 pixels:
  // blue there, the white background around it.
  ASSERT_GE(r.frames.size(), 2u);
  const GoldenImage& last = r.frames.back();
  const struct {
    int x, y;
    uint32_t rgb;
  } seen[] = {{0, 0, 0x0000ffu},   {15, 15, 0x0000ffu}, {15, 0, 0x0000ffu}, {0, 15, 0x0000ffu},
              {16, 16, 0xffffffu}, {16, 0, 0xffffffu},  {0, 16, 0xffffffu}, {31, 31, 0xffffffu}};
  for (const auto& p : seen) EXPECT_EQ(stagePixel(last, p.x, p.y), p.rgb) << p.x << "," << p.y;
}

// Depth and stencil only with render mode "direct" and depthAndStencil
// exactly "true": here the descriptor grants none, so asking for them is
// refused; its namespace (51.1) allows every profile.
TEST(PlayContext3D, ADescriptorWithoutDepthRefusesADepthBuffer) {
  testing::CaptureBundle bundle("context3d-nodepth");
  writeDescriptor(bundle, "51.1",
                  "<renderMode>gpu</renderMode><depthAndStencil>true</depthAndStencil>");
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, contextMovie(), 4, "--renderer gl");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(), std::string("trace: context standardExtended\n"
                                   "trace: configure with depth caught 3709\n") +
                           kFirstSteps + kExtendedDraws);
}

}  // namespace
}  // namespace tq
