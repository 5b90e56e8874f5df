// The 3D layer through tq-play: a writer-made movie whose document class
// (api/movies/cubedoc) draws a rotating textured cube through Context3D on
// the GPU-drawn stage. Every captured frame showing the cube is compared
// with the scene evaluated on the CPU (a ray through each pixel: texel x
// diffuse + ambient), within 3/255 away from edges, and the GL stage's
// first three with reviewed goldens exactly; the damaged calls' errors,
// the asynchronous uploads' events, the lost context and its replacement
// (which samples a texture uploaded asynchronously) are traced. On the software
// stage the request ends in the error event 3702.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "api/movies/cubedoc/cube_scene.h"
#include "movie_writer.h"
#include "play_capture_support.h"
#include "play_test_support.h"

namespace cubedoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

using namespace tq::moviewriter;

std::vector<uint8_t> cubeMovie() {
  MovieWriter m(14);
  m.frameHeader(0, cubedoc::kSize * 20, 0, cubedoc::kSize * 20, 30 << 8, 1).fileAttributes(8);
  m.backgroundColor(0xffffff);
  m.doScriptBlock(0, "", testing::recordStubOf(cubedoc::gen::kRecord));
  m.symbolClass({{0, "tq.cubedoc.Doc"}});
  m.showFrame().end();
  return m.file(BodyForm::kPlain);
}

std::string traceLines(const std::string& out) {
  std::string traced;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("trace: ", 0) == 0) traced += l + "\n";
  return traced;
}

uint32_t pixelOf(const GoldenImage& g, int x, int y) {
  const uint8_t* p = g.rgba.data() + (size_t(y) * size_t(g.w) + size_t(x)) * 4;
  return 0xff000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

int channelDistance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int s : {0, 8, 16}) d = std::max(d, std::abs(int((a >> s) & 255) - int((b >> s) & 255)));
  return d;
}

// Pixels (of those away from edges: the scene gives the same colour to
// the pixel and its eight neighbours) further than 3/255 from the scene.
struct Comparison {
  int compared = 0, off = 0, cube = 0;
};
Comparison compare(const GoldenImage& g, int turn) {
  Comparison c;
  for (int y = 1; y + 1 < cubedoc::kSize; ++y)
    for (int x = 1; x + 1 < cubedoc::kSize; ++x) {
      bool hit = false;
      const uint32_t want = cubedoc::shade(turn, x, y, &hit);
      bool inside = true;
      for (int dy = -1; dy <= 1 && inside; ++dy)
        for (int dx = -1; dx <= 1 && inside; ++dx)
          inside = cubedoc::shade(turn, x + dx, y + dy) == want;
      if (!inside) continue;
      ++c.compared;
      if (hit) ++c.cube;
      if (channelDistance(pixelOf(g, x, y), want) > 3) ++c.off;
    }
  return c;
}

// Both GPU-drawn stages: the GL renderer draws the picture as a frame
// texture, the direct one paints it with the rasterizer (and must find its
// GL state again after the 3D device used the context).
class PlayCube : public ::testing::TestWithParam<const char*> {};

TEST_P(PlayCube, TheCubeTurnsThroughTheContextAndMatchesTheScene) {
  testing::CaptureBundle bundle(std::string("cube-") + GetParam());
  testing::CapturedRun r =
      bundle.play(TQ_PLAY_PATH, cubeMovie(), 32, std::string("--renderer ") + GetParam());
  ASSERT_EQ(r.status, 0) << r.out;
  // Every error is one the movie provoked and caught: none escapes to the
  // player (an uncaught one would be traced as "Error: Error #...").
  // The read-back of the first turn's middle pixel is the scene's.
  std::string traced = traceLines(r.out);
  const std::string mark = "trace: drawToBitmapData ";
  const size_t at = traced.find(mark);
  ASSERT_NE(at, std::string::npos) << r.out;
  const size_t end = traced.find(' ', at + mark.size());
  const uint32_t middle =
      uint32_t(std::stoul(traced.substr(at + mark.size(), end - at - mark.size())));
  EXPECT_LE(channelDistance(0xff000000u | middle,
                            cubedoc::shade(0, cubedoc::kSize / 2, cubedoc::kSize / 2)),
            3);
  traced.replace(at + mark.size(), end - at - mark.size(), "READ");
  EXPECT_EQ(
      traced,
      "trace: request without listener caught ArgumentError: Error #3688: You must add an event "
      "listener for "
      "the context3DCreate event before requesting a new Context3D.\n"
      "trace: request nope caught ArgumentError: Error #2008: Parameter renderMode must be one of "
      "the accepted "
      "values.\n"
      "trace: request standard caught ArgumentError: Error #3685: Could not create renderer.\n"
      "trace: x 8192 caught ArgumentError: Error #2006: The supplied index is out of bounds.\n"
      "trace: requested null 0 true\n"
      "trace: context3DCreate 1 0\n"
      "trace: built 256 256 baseline\n"
      "trace: createTexture 0x1 caught ArgumentError: Error #3681: Texture size is zero.\n"
      "trace: createTexture nope caught ArgumentError: Error #2008: Parameter textureFormat must "
      "be one of the "
      "accepted values.\n"
      "trace: createIndexBuffer 983040 caught ArgumentError: Error #3670: Buffer too big.\n"
      "trace: uploadFromVector short caught RangeError: Error #3669: Bad input size.\n"
      "trace: uploadFromVector past the end caught RangeError: Error #3669: Bad input size.\n"
      "trace: index range caught RangeError: Error #3669: Bad input size.\n"
      "trace: uploadFromByteArray offset caught RangeError: Error #3669: Bad input size.\n"
      "trace: setVertexBufferAt float5 caught ArgumentError: Error #2008: Parameter "
      "vertexStreamFormat must be "
      "one of the accepted values.\n"
      "trace: drawTriangles null caught TypeError: Error #2007: Parameter indexBuffer must be "
      "non-null.\n"
      "trace: upload big endian caught ArgumentError: Error #3612: Programs must be in little "
      "endian format.\n"
      "trace: upload empty caught ArgumentError: Error #3615: KGAL validation failed: Program size "
      "below "
      "minimum length for  program.\n"
      "trace: upload null caught TypeError: Error #2007: Parameter source_vertex must be "
      "non-null.\n"
      "trace: upload opcode 99 caught Error: Error #3620: KGAL validation failed: Invalid opcode, "
      "value out of range: 99 at token 1 of fragment program.\n"
      "trace: upload into a constant caught Error: Error #3652: KGAL validation failed: Constant "
      "registers can not be written to for destination operand at token 2 of vertex program.\n"
      "trace: upload unwritten varying caught Error: Error #3632: KGAL linkage: Varying 0 is read "
      "in the fragment shader but not written to by the vertex shader.\n"
      "trace: constants past the registers caught RangeError: Error #2006: The supplied index is "
      "out of "
      "bounds.\n"
      "trace: blend nope caught ArgumentError: Error #2008: Parameter destinationFactor must be "
      "one of the "
      "accepted values.\n"
      "trace: fill mode nope caught ArgumentError: Error #2008: Parameter fillMode must be one of "
      "the accepted values.\n"
      "trace: createCubeTexture 2048 caught ArgumentError: Error #3705: Cubemap texture too big "
      "(max is "
      "1024x1024).\n"
      "trace: createTexture 48 caught ArgumentError: Error #3682: Texture size not a power of "
      "two.\n"
      "trace: cube side 6 caught ArgumentError: Error #3673: Cube side must be [0..5].\n"
      "trace: cube level 5 caught ArgumentError: Error #3674: Miplevel too large.\n"
      "trace: cube compressed garbage caught ArgumentError: Error #3677: Texture decoding failed. "
      "Internal error.\n"
      "trace: rectangle short caught RangeError: Error #3669: Bad input size.\n"
      "trace: offset at the end caught RangeError: Error #3669: Bad input size.\n"
      "trace: compressed garbage caught ArgumentError: Error #3677: Texture decoding failed. "
      "Internal error.\n"
      "trace: bytes into a compressed texture caught ArgumentError: Error #3675: Texture format "
      "mismatch.\n"
      "trace: 565 one byte short caught RangeError: Error #3669: Bad input size.\n"
      "trace: half floats on baseline caught ArgumentError: Error #3759\n"
      "trace: async level 1 caught Error: Error #3791: Asynchronous upload is available for "
      "miplevel 0 only.\n"
      "trace: async null caught TypeError: Error #2007: Parameter data must be non-null.\n"
      "trace: async short caught RangeError: Error #3669: Bad input size.\n"
      "trace: async into a compressed texture caught ArgumentError: Error #3675: Texture format "
      "mismatch.\n"
      "trace: async rectangle short caught RangeError: Error #3669: Bad input size.\n"
      "trace: async offset 2^32-1 caught RangeError: Error #3669: Bad input size.\n"
      "trace: made and disposed 10000\n"
      "trace: draw before clear caught Error: Error #3692: All buffers need to be cleared every "
      "frame before "
      "drawing.\n"
      "trace: index past the vertices caught RangeError: Error #3609\n"
      "trace: draw past the indices caught RangeError: Error #3603\n"
      "trace: configureBackBuffer 31 caught RangeError: Error #3669: Bad input size.\n"
      "trace: after a refused size 0\n"
      "trace: drawToBitmapData READ 2109504\n"
      "trace: drawToBitmapData far 16777215 2109504\n"
      "trace: drawToBitmapData negative offset caught ArgumentError: Error #3802: Offset outside stage "
      "coordinate bound.\n"
      "trace: drawToBitmapData NaN width caught ArgumentError: Error #3802: Offset outside stage coordinate "
      "bound.\n"
      "trace: drawToBitmapData past the back buffer caught ArgumentError: Error #3802: Offset outside stage "
      "coordinate bound.\n"
      "trace: drawToBitmapData on the edge 16777215\n"
      // The asynchronous uploads' events on the next frame: one for the
      // texture given two uploads, then the invalid bitmap's and the
      // disposed texture's.
      "trace: textureReady false\n"
      "trace: error event 2015 Invalid BitmapData.\n"
      "trace: error event 3677 Texture decoding failed. Internal error.\n"
      "trace: disposed null Disposed null 0\n"
      "trace: clear after dispose caught Error: Error #3694: The object was disposed by an earlier "
      "call of "
      "dispose() on it.\n"
      "trace: upload to a lost context caught Error: Error #3694: The object was disposed by an "
      "earlier call of "
      "dispose() on it.\n"
      "trace: rectangle short on a lost context caught RangeError: Error #3669: Bad input size.\n"
      "trace: rectangle on a lost context caught Error: Error #3694: The object was disposed by an "
      "earlier call of dispose() on it.\n"
      "trace: context3DCreate 2 0\n"
      "trace: built 256 256 baseline\n"
      // The second context's cube samples the asynchronously uploaded
      // texture from here on.
      "trace: textureReady true\n"
      "trace: matching null caught ArgumentError: Error #1508: The value specified for argument "
      "profiles is invalid.\n"
      "trace: matching none caught ArgumentError: Error #2008: Parameter profiles must be one of "
      "the accepted values.\n"
      "trace: matching nope caught ArgumentError: Error #2008: Parameter profile must be one of "
      "the accepted values.\n"
      "trace: disposed without recreating null\n"
      "trace: matching again caught ArgumentError: Error #3685: Could not create renderer.\n"
      // The best of baselineConstrained and baselineExtended that
      // llvmpipe carries.
      "trace: context3DCreate 3 0\n"
      "trace: built 256 256 baselineExtended\n"
      "trace: context3DCreate 4 0\n"
      "trace: built 256 256 baselineConstrained\n"
      "trace: constrained x 1 caught Error: Error #3723: Invalid Context3D bounds. Context3D instance bounds "
      "must be contained within Stage bounds in constrained mode. Requested Context3D bounds were "
      "(1,0,257,256), stage bounds are (0,0,256,256).\n"
      "trace: constrained x 0\n"
      "trace: zoomed constrained x 241 caught Error: Error #3723: Invalid Context3D bounds. Context3D "
      "instance bounds must be contained within Stage bounds in constrained mode. Requested Context3D "
      "bounds were (241,0,257,16), stage bounds are (0,0,256,256).\n")
      << r.out;
  // 32 steps at 60 Hz: 16 frames of the movie.
  ASSERT_EQ(r.frames.size(), 16u) << r.out;
  // Each frame with the cube shows the next turn (the lost context's
  // frame shows none: a new context arrives a frame later).
  int turn = 0, matched = 0;
  for (size_t i = 0; i < r.frames.size(); ++i) {
    ASSERT_EQ(r.frames[i].w, cubedoc::kSize);
    if (pixelOf(r.frames[i], 5, 5) != cubedoc::kClearColour) continue;
    const Comparison c = compare(r.frames[i], turn);
    EXPECT_GT(c.cube, 10000) << "frame " << i;
    EXPECT_EQ(c.off, 0) << "frame " << i << " turn " << turn << " of " << c.compared;
    // llvmpipe draws the same pixels every run: the GL stage's first
    // turns are also held to reviewed images, exactly.
    if (std::string(GetParam()) == "gl" && turn < 3)
      checkGoldenImage(TQ_PLAY_GOLDEN_DIR, "cube_gl_turn_" + std::to_string(turn), r.frames[i]);
    ++turn, ++matched;
  }
  EXPECT_GE(matched, 6) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Renderers, PlayCube, ::testing::Values("gl", "direct"));

TEST(PlayCubeSoftware, TheSoftwareStageHasNoContext) {
  testing::CaptureBundle bundle("cube-software");
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, cubeMovie(), 3);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(traceLines(r.out).find("trace: error event 3702 Context3D not available.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(traceLines(r.out).find("trace: context3DCreate"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tq
