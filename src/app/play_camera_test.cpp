// tq-play's cameras: a movie shows the default camera (--camera FILE, a
// YUV4MPEG2 file ffmpeg made) on a Video, then copies one picture into a
// BitmapData, a ByteArray and a Vector and shows the BitmapData instead.
// Every stage frame that shows a picture must be one of the file's
// pictures as ffmpeg decodes them, within the camera converter's bound,
// on the software and the GL stage alike. Without --camera the movie
// finds no camera; a damaged file is refused before anything plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_capture_support.h"
#include "play_test_support.h"

namespace camdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace tq::moviewriter;

std::vector<uint8_t> cameraMovie(const char* docClass = "tq.camdoc.Doc") {
  MovieWriter m{uint8_t(26)};
  m.frameHeader(0, 320 * 20, 0, 240 * 20, 30 << 8, 1).fileAttributes(8);
  m.backgroundColor(0x0000ff);
  m.doScriptBlock(0, "", testing::recordStubOf(camdoc::gen::kRecord));
  m.symbolClass({{0, docClass}});
  m.showFrame().end();
  return m.file(BodyForm::kPlain);
}

// The camera's picture: the 320 x 240 file asked for 320 x 240 gets the
// device's 192 x 144 mode, the centre of each picture.
constexpr int kPictureWidth = 192, kPictureHeight = 144;
constexpr int kCropX = (320 - kPictureWidth) / 2, kCropY = (240 - kPictureHeight) / 2;

// The largest channel difference of the stage's top-left picture-sized
// part from the nearest of ffmpeg's pictures (320 x 240 BGRA, one after
// another) cut to the camera's crop.
int nearestDistance(const GoldenImage& g, const std::vector<uint8_t>& bgra) {
  const size_t bytes = size_t(320) * 240 * 4;
  int best = 256;
  for (size_t at = 0; at + bytes <= bgra.size(); at += bytes) {
    int worst = 0;
    for (int y = 0; y < kPictureHeight && worst < best; ++y)
      for (int x = 0; x < kPictureWidth; ++x) {
        const uint8_t* ours = g.rgba.data() + (size_t(y) * size_t(g.w) + size_t(x)) * 4;
        const uint8_t* theirs = bgra.data() + at + (size_t(y + kCropY) * 320 + size_t(x + kCropX)) * 4;
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(ours[c]) - int(theirs[2 - c])));
      }
    best = std::min(best, worst);
  }
  return best;
}

// What the movie traces up to the permission, whatever follows.
constexpr const char* kUnpermitted =
    "trace: names 1 clip.y4m true unknown\n"
    "trace: rescanned 1\n"
    "trace: manager camera unknown true\n"
    "trace: named 7 null\n"
    "trace: camera 0 false false\n"
    "trace: width unpermitted caught 3800\n"
    "trace: setMode unpermitted caught 3800\n"
    "trace: copy unpermitted caught 3800\n"
    "trace: video unpermitted caught 3800\n";

class PlayCamera : public ::testing::TestWithParam<const char*> {
 protected:
  PlayCamera() : bundle("camera") {}
  void SetUp() override {
    clip = bundle.dir / "clip.y4m";
    const std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=15 "
                             "-frames:v 30 -pix_fmt yuv420p '" + clip.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    std::ofstream(bundle.dir / "grant.scenario") << "at 100 permission camera granted\n";
    std::ofstream(bundle.dir / "deny.scenario") << "at 100 permission camera denied\n";
  }
  std::string options(const std::string& scenario) const {
    return std::string(GetParam()) + " --camera '" + clip.string() + "' --scenario '" +
           (bundle.dir / scenario).string() + "'";
  }
  // Every stage frame is the background until the first picture, then
  // the picture's part is within the converter's bound of one of ffmpeg's
  // pictures; at least two of them differ.
  void expectTheFilesPictures(const testing::CapturedRun& r) {
    // ffmpeg's own decode of the file.
    const fs::path raw = bundle.dir / "clip.bgra";
    const std::string decode = "ffmpeg -hide_banner -loglevel fatal -y -i '" + clip.string() +
                               "' -f rawvideo -pix_fmt bgra '" + raw.string() + "'";
    ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(theirs.size(), size_t(30) * 320 * 240 * 4);

    // Every frame is the background until the first picture, then one of
    // the file's pictures; the last shows the drawn copy.
    ASSERT_GE(r.frames.size(), 3u);
    size_t shown = 0, distinct = 0;
    const GoldenImage* previous = nullptr;
    for (const GoldenImage& g : r.frames) {
      ASSERT_EQ(g.w, 320);
      ASSERT_EQ(g.h, 240);
      const bool background = std::all_of(g.rgba.begin(), g.rgba.end(), [&, i = size_t(0)](uint8_t v) mutable {
        const size_t c = i++ % 4;
        return v == (c == 2 || c == 3 ? 255 : 0);
      });
      if (background) {
        EXPECT_EQ(shown, 0u) << "the background came back after a picture";
        continue;
      }
      ++shown;
      // The camera's fixed-point BT.601 against libswscale's tables: a few
      // levels at most (3 on this clip's colour bars).
      EXPECT_LE(nearestDistance(g, theirs), 3) << "frame " << shown;
      if (!previous || previous->rgba != g.rgba) ++distinct;
      previous = &g;
    }
    EXPECT_GE(shown, 3u);
    EXPECT_GE(distinct, 2u);
  }
  testing::CaptureBundle bundle;
  fs::path clip;
};

// The trace line that starts with `head`, without it; empty when none.
std::string lineAfter(const std::string& traced, const std::string& head) {
  const size_t at = traced.find("trace: " + head);
  if (at == std::string::npos) return {};
  const size_t from = at + 7 + head.size();
  return traced.substr(from, traced.find('\n', from) - from);
}

TEST_P(PlayCamera, TheCamerasPicturesReachTheStageAndTheCopies) {
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, cameraMovie(), 40, options("grant.scenario"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  const std::string traced = r.traced();
  EXPECT_EQ(traced.substr(0, traced.find("trace: in use")),
            std::string(kUnpermitted) +
                "trace: permission granted granted\n"
                "trace: mode 192 144 15 0 80 15 50 2000 false\n"
                "trace: device clip.y4m unknown -1\n"
                "trace: copy null rect caught 2007\n"
                "trace: copy null bytes caught 2007\n"
                "trace: draw null caught 2007\n")
      << r.out;
  // Nobody listens for activity: nothing is measured.
  EXPECT_EQ(lineAfter(traced, "in use "), "-1");
  EXPECT_EQ(lineAfter(traced, "bytes "), "110592 110592");
  EXPECT_EQ(lineAfter(traced, "bitmap and bytes differ at "), "0");
  // A big-endian byte array reads A R G B, a little-endian one B G R A;
  // the corner rectangle keeps its 10 x 10 pixels inside the picture.
  int a = 0, red = 0, green = 0, blue = 0;
  ASSERT_EQ(std::sscanf(lineAfter(traced, "big-endian first ").c_str(), "%d %d %d %d", &a, &red, &green, &blue), 4)
      << traced;
  EXPECT_EQ(a, 255);
  EXPECT_EQ(lineAfter(traced, "little-endian first "),
            std::to_string(blue) + " " + std::to_string(green) + " " + std::to_string(red) + " 255");
  EXPECT_EQ(lineAfter(traced, "corner "), "400 400");
  EXPECT_EQ(lineAfter(traced, "outside "), "0 0");
  EXPECT_EQ(lineAfter(traced, "vector "), "50000 true true 0");
  EXPECT_NE(traced.find("trace: shown\n"), std::string::npos) << traced;

  expectTheFilesPictures(r);
}

// The stage's video plane shows the camera under the display list; a
// value that is not a camera is refused.
TEST_P(PlayCamera, TheStagesVideoPlaneShowsTheCamera) {
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, cameraMovie("tq.camdoc.StageDoc"), 40, options("grant.scenario"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  EXPECT_NE(r.traced().find("trace: plane takes a sprite caught 2004\n"), std::string::npos) << r.out;
  EXPECT_NE(r.traced().find("trace: shown\n"), std::string::npos) << r.out;
  expectTheFilesPictures(r);
}

// A video texture takes the camera's pictures at the camera's size; a
// value that is not a camera is refused.
TEST_P(PlayCamera, AVideoTextureTakesTheCamerasPictures) {
  if (!GetParam()[0]) GTEST_SKIP() << "a 3D context needs the GL renderer";
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, cameraMovie("tq.camdoc.TextureDoc"), 40, options("grant.scenario"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  const std::string traced = r.traced();
  EXPECT_NE(traced.find("trace: texture takes a sprite caught 2004\n"), std::string::npos) << r.out;
  EXPECT_NE(traced.find("trace: texture ready 192 144\n"), std::string::npos) << r.out;
}

// Refused, the camera's natives keep raising 3800; without --camera there
// is no camera at all; a cut file never plays.
TEST_P(PlayCamera, DeniedAbsentAndDamagedCameras) {
  testing::CapturedRun denied = bundle.play(TQ_PLAY_PATH, cameraMovie(), 10, options("deny.scenario"));
  ASSERT_EQ(denied.status, 0) << denied.out;
  EXPECT_EQ(denied.traced(), std::string(kUnpermitted) + "trace: permission denied denied\n") << denied.out;

  testing::CapturedRun none = bundle.play(TQ_PLAY_PATH, cameraMovie(), 5, GetParam());
  ASSERT_EQ(none.status, 0) << none.out;
  EXPECT_EQ(none.traced(),
            "trace: names 0 undefined true unknown\n"
            "trace: rescanned 0\n"
            "trace: manager camera unknown true\n"
            "trace: named 7 null\n"
            "trace: no camera\n")
      << none.out;

  std::ifstream in(clip, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::ofstream(bundle.dir / "cut.y4m", std::ios::binary) << bytes.substr(0, bytes.size() / 2 + 7);
  testing::CapturedRun cut =
      bundle.play(TQ_PLAY_PATH, cameraMovie(), 5, std::string(GetParam()) + " --camera '" + (bundle.dir / "cut.y4m").string() + "'");
  EXPECT_EQ(cut.status, 2) << cut.out;
  EXPECT_NE(cut.out.find("camera file '" + (bundle.dir / "cut.y4m").string() + "': picture"), std::string::npos)
      << cut.out;
  EXPECT_EQ(cut.traced(), "");
}

INSTANTIATE_TEST_SUITE_P(Renderers, PlayCamera, ::testing::Values("", "--renderer gl"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[0] ? "Gl" : "Software");
                         });

}  // namespace
}  // namespace tq
