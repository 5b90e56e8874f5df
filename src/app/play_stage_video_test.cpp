// tq-play's stage video: a movie whose stage video plane shows a NetStream
// playing a local KDV file that ffmpeg's muxer wrote, under an empty
// display list. Every stage frame must be, pixel for pixel, one of the
// pictures the stream itself decoded (--video-capture-dir), in their
// order, on the software, GL and direct stages alike; those pictures are
// ffmpeg's decode of the file within the video tests' bound. A zoomed and
// panned plane shows its part of the picture over its viewport; a cut
// file shows fewer pictures and ends like any damaged stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "net/rtmp/tag_file_peer.h"
#include "play_capture_support.h"
#include "play_test_support.h"
#include "play_video_support.h"

namespace svideodoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace tq::moviewriter;

// Content above version 25: older content gets no stage video plane.
std::vector<uint8_t> stageVideoMovie(const char* docClass, int version = 26) {
  MovieWriter m{uint8_t(version)};
  m.frameHeader(0, 320 * 20, 0, 240 * 20, 60 << 8, 1).fileAttributes(8);
  m.backgroundColor(0xffffff);
  m.doScriptBlock(0, "", testing::recordStubOf(svideodoc::gen::kRecord));
  m.symbolClass({{0, docClass}});
  m.showFrame().end();
  return m.file(BodyForm::kPlain);
}

// The best PSNR of a picture against any of ffmpeg's (RGB, one after
// another).
double bestPsnr(const GoldenImage& g, const std::vector<uint8_t>& rgb) {
  const size_t bytes = size_t(g.w) * size_t(g.h) * 3;
  double best = 0;
  for (size_t at = 0; at + bytes <= rgb.size(); at += bytes) {
    double sum = 0;
    for (size_t i = 0, k = 0; i < g.rgba.size(); i += 4)
      for (int c = 0; c < 3; ++c, ++k) {
        const double d = double(g.rgba[i + size_t(c)]) - double(rgb[at + k]);
        sum += d * d;
      }
    best = std::max(best, sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(bytes) / sum));
  }
  return best;
}

// What the movie traces before any picture, whatever it then shows, after
// the plane's line (its colour spaces: the GL stage's eight, none on the
// software stage).
constexpr const char* kSetUp =
    "trace: viewPort 0 0 0 0\n"
    "trace: pan zoom 0 1\n"
    "trace: viewPort null caught 2007\n"
    "trace: viewPort NaN caught 2004\n"
    "trace: viewPort infinite caught 2004\n"
    "trace: viewPort negative caught 2004\n"
    "trace: viewPort huge caught 2006\n"
    "trace: viewPort far caught 2006\n"
    "trace: pan null caught 2007\n"
    "trace: pan out caught 2006\n"
    "trace: pan NaN caught 2004\n"
    "trace: zoom under caught 2006\n"
    "trace: zoom over caught 2006\n"
    "trace: camera caught 3800\n"
    "trace: camera null caught 3800\n"
    "trace: viewPort still 0 0 0 0\n"
    "trace: viewPort set 0 0 320 240\n"
    "trace: depth 3\n";

class PlayStageVideo : public testing::KdvClipTest<::testing::TestWithParam<const char*>> {
 protected:
  PlayStageVideo() : KdvClipTest("stagevideo") {}
  std::string options(const fs::path& shots) const {
    return std::string(GetParam()) + " --video-capture-dir " + shots.string();
  }
  // The driver an available plane reports: the GL stage has a GPU
  // renderer (which gives no description of its own).
  std::string driver() const { return gpu() ? "hardware" : "software"; }
  // Only the GL stage has a GPU renderer (headless, "direct" draws in
  // software).
  bool gpu() const { return std::string(GetParam()).find("gl") != std::string::npos; }
  std::string setUp() const {
    return std::string("trace: stage videos 1 true\ntrace: plane 0 0 0 ") + (gpu() ? "8" : "0") +
           " true\n" + kSetUp;
  }
  // The colour spaces a plane offers: the GL stage's conversions, none on
  // the software stage.
  std::string colorSpaces() const {
    return gpu() ? "BT.601,BT.709,SMP240M,USFCC,BT.601 full range,BT.709 full range,SMP240M full range,"
                           "USFCC full range"
                         : "";
  }
};

TEST_P(PlayStageVideo, ThePlaneShowsTheStreamsOwnPicturesInOrder) {
  writeClip(bytes);
  const fs::path shots = bundle.dir / "shots";
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, stageVideoMovie("tq.svideodoc.Doc"), 200, options(shots));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  EXPECT_EQ(r.traced(), setUp() + "trace: availability available noError " + driver() +
                           " false\n"
                           "trace: status NetStream.Play.Start\n"
                           "trace: status NetStream.Buffer.Full\n"
                           "trace: status NetStream.Buffer.Flush\n"
                           "trace: status NetStream.Video.DimensionChange\n"
                           "trace: renderState software BT.601 false\n"
                           "trace: color spaces " + colorSpaces() + " true\n"
                           "trace: first picture 320 240\n"
                           "trace: status NetStream.Play.Stop\n"
                           "trace: stopped 320 240\n")
      << r.out;

  const std::vector<GoldenImage> pictures = testing::streamPictures(shots);
  ASSERT_GE(pictures.size(), 50u);
  ASSERT_GE(r.frames.size(), 20u);
  // Each stage frame is one of the stream's pictures exactly, never an
  // older one than the frame before showed; before the first picture the
  // stage is its background.
  const testing::FramesInOrder m = testing::matchFramesInOrder(r.frames, pictures);
  EXPECT_GE(m.distinct, 20u);
  EXPECT_EQ(testing::pictureDistance(r.frames.back(), pictures.back()), 0);

  // The stream's pictures are ffmpeg's decode of the file (BT.601 video
  // range), every one of them within the video tests' bound.
  const fs::path rgb = bundle.dir / "made.rgb";
  const std::string decode = "ffmpeg -hide_banner -loglevel fatal -y -i '" + clip.string() +
                             "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + rgb.string() + "'";
  ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
  std::ifstream in(rgb, std::ios::binary);
  const std::vector<uint8_t> theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(theirs.size(), size_t(60) * 320 * 240 * 3);
  double worst = 99;
  for (size_t k = 0; k < pictures.size(); k += 7) worst = std::min(worst, bestPsnr(pictures[k], theirs));
  EXPECT_GT(worst, 40.0);
}

TEST_P(PlayStageVideo, AZoomedPannedPlaneShowsItsPartOverItsViewport) {
  writeClip(bytes);
  const fs::path shots = bundle.dir / "shots";
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, stageVideoMovie("tq.svideodoc.ZoomDoc"), 120, options(shots));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  const std::string t = r.traced();
  EXPECT_EQ(t.rfind(setUp() + "trace: zoomed 2 0.5 -1\n", 0), 0u) << t;
  EXPECT_NE(t.find("trace: renderState software BT.601 false\n"), std::string::npos) << t;
  const std::vector<GoldenImage> pictures = testing::streamPictures(shots);
  ASSERT_FALSE(pictures.empty());
  ASSERT_FALSE(r.frames.empty());
  // Zoom 2: 160 x 120 of the picture's pixels, one to one over the
  // viewport (40, 30); centred they would start at (80, 60), the pan
  // moves them right by half that margin and up by all of it: (120, 0).
  // Outside the viewport the stage's white background.
  auto shows = [](const GoldenImage& frame, const GoldenImage& picture) {
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const bool inside = x >= 40 && x < 200 && y >= 30 && y < 150;
        const uint8_t* a = &frame.rgba[size_t(y * 320 + x) * 4];
        const uint8_t* b = inside ? &picture.rgba[size_t((y - 30) * 320 + (x - 40 + 120)) * 4] : nullptr;
        for (int c = 0; c < 3; ++c)
          if (a[c] != (b ? b[c] : 255)) return false;
      }
    return true;
  };
  size_t matched = 0;
  for (const GoldenImage& frame : r.frames) {
    if (frame.w != 320 || frame.h != 240) continue;
    for (const GoldenImage& p : pictures)
      if (shows(frame, p)) {
        ++matched;
        break;
      }
  }
  EXPECT_GE(matched, 10u);
  EXPECT_TRUE(shows(r.frames.back(), pictures.back()));
}

// A window twice the stage's size: the view scales the stage, and the
// viewport (stage pixels) with it, so each picture pixel covers 2 x 2.
TEST_P(PlayStageVideo, TheViewportIsPlacedThroughTheView) {
  writeClip(bytes);
  const fs::path shots = bundle.dir / "shots";
  testing::CapturedRun r =
      bundle.play(TQ_PLAY_PATH, stageVideoMovie("tq.svideodoc.Doc"), 60, options(shots) + " --size 640x480");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  const std::vector<GoldenImage> pictures = testing::streamPictures(shots);
  ASSERT_FALSE(pictures.empty());
  ASSERT_FALSE(r.frames.empty());
  auto doubled = [](const GoldenImage& frame, const GoldenImage& picture) {
    if (frame.w != 640 || frame.h != 480) return false;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x)
        for (int c = 0; c < 3; ++c)
          if (frame.rgba[size_t(y * 640 + x) * 4 + size_t(c)] !=
              picture.rgba[size_t((y / 2) * 320 + x / 2) * 4 + size_t(c)])
            return false;
    return true;
  };
  size_t matched = 0;
  for (const GoldenImage& frame : r.frames)
    for (const GoldenImage& p : pictures)
      if (doubled(frame, p)) {
        ++matched;
        break;
      }
  EXPECT_GE(matched, 10u);
}

TEST_P(PlayStageVideo, ACutFileShowsTheRestAndStops) {
  // A third of the file: some pictures, then the stream ends with its
  // events; the plane keeps the last picture it showed.
  writeClip(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(bytes.size() / 3)));
  const fs::path shots = bundle.dir / "shots";
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, stageVideoMovie("tq.svideodoc.Doc"), 90, options(shots));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  const std::string t = r.traced();
  EXPECT_NE(t.find("trace: first picture 320 240\n"), std::string::npos) << t;
  EXPECT_NE(t.find("trace: status NetStream.Play.Stop\n"), std::string::npos) << t;
  const std::vector<GoldenImage> pictures = testing::streamPictures(shots);
  ASSERT_FALSE(pictures.empty());
  ASSERT_FALSE(r.frames.empty());
  EXPECT_EQ(testing::pictureDistance(r.frames.back(), pictures.back()), 0);
}

// The stage video availability a movie hears, by content version: old
// content (25 or lower) gets no plane, hears "unavailable" and finds
// stage.stageVideos empty; from 20 on the event carries its reason, above
// 25 its driver ("unknown" when unavailable). The frame step answers the
// new listener before any display context exists (an available plane's
// driver is unset then); the first screen update makes the context, and
// its attach reports again, now with the driver, and hands the stage the
// context's vsync state (none of the outputs here has vsync), which goes
// out as a change from the unknown state after the listener's own answer.
TEST_P(PlayStageVideo, TheAvailabilityFollowsTheContentVersionAndTheAttachedContext) {
  const struct {
    int version;
    std::string first, attached;
  } cases[] = {
      {14, "unavailable null null", "unavailable null null 0 true"},
      {20, "unavailable userDisabled null", "unavailable userDisabled null 0 true"},
      {25, "unavailable userDisabled null", "unavailable userDisabled null 0 true"},
      {26, "available noError null", "available noError " + driver() + " 1 true"},
  };
  for (const auto& c : cases) {
    testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, stageVideoMovie("tq.svideodoc.AvailDoc", c.version), 6, GetParam());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
    EXPECT_EQ(r.traced(), "trace: availability " + c.first + "\ntrace: vsync false\ntrace: availability " +
                              c.attached + "\ntrace: vsync false\n")
        << c.version << r.out;
  }
}

// Up to version 80 a viewport beyond 8191 pixels is refused; later
// content may place one a million pixels wide, around the stage:
// the stage then shows one middle pixel of the picture spread over it.
TEST_P(PlayStageVideo, AHugeViewportIsRefusedOrSpreadsThePicturesMiddle) {
  writeClip(bytes);
  const fs::path shots = bundle.dir / "shots";
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, stageVideoMovie("tq.svideodoc.HugeDoc"), 10, options(shots));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.traced().find("trace: huge viewPort caught 2006\n"), std::string::npos) << r.out;
  fs::remove_all(shots);
  r = bundle.play(TQ_PLAY_PATH, stageVideoMovie("tq.svideodoc.HugeDoc", 81), 40, options(shots));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  EXPECT_NE(r.traced().find("trace: huge -501406 -501875 1000000 1000000\n"), std::string::npos) << r.out;
  const std::vector<GoldenImage> pictures = testing::streamPictures(shots);
  ASSERT_FALSE(pictures.empty());
  ASSERT_FALSE(r.frames.empty());
  const GoldenImage& last = r.frames.back();
  ASSERT_EQ(last.w, 320);
  bool uniform = true;
  for (size_t i = 0; i < last.rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c) uniform = uniform && last.rgba[i + size_t(c)] == last.rgba[size_t(c)];
  EXPECT_TRUE(uniform);
  // That colour is the middle of one of the stream's pictures.
  bool middle = false;
  for (const GoldenImage& p : pictures)
    for (int y = 119; y <= 121; ++y)
      for (int x = 159; x <= 161; ++x) {
        const uint8_t* q = &p.rgba[size_t(y * 320 + x) * 4];
        middle = middle || (q[0] == last.rgba[0] && q[1] == last.rgba[1] && q[2] == last.rgba[2]);
      }
  EXPECT_TRUE(middle);
}

// An H.264 stream whose sequence parameters say BT.709, full range: the
// plane reports that colour space, and both stages show the stream's own
// pictures as converted in it (the GL stage converts the planes on the
// GPU through the same terms as the software tables, so exactly). The
// first picture's colours are ffmpeg's conversion in that matrix and
// range, not BT.601 video range's.
TEST_P(PlayStageVideo, AStreamsColourDescriptionReachesThePlane) {
  if (std::system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' libx264 '") != 0)
    GTEST_SKIP() << "ffmpeg without its H.264 encoder";
  const fs::path avc = bundle.dir / "avc.kdv";
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 -t 1 "
                          "-c:v libx264 -preset fast -x264-params colormatrix=bt709:fullrange=on -g 15 "
                          "-pix_fmt yuv420p -f " + testing::tagFilePeer().muxer + " '" + avc.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto ffmpegRgb = [&](const char* matrix, const char* range) {
    const fs::path out = bundle.dir / (std::string(matrix) + range + ".rgb");
    const std::string c = "ffmpeg -hide_banner -loglevel error -y -i '" + avc.string() +
                          "' -frames:v 1 -vf scale=in_color_matrix=" + matrix + ":in_range=" + range +
                          ":flags=accurate_rnd+full_chroma_int,format=rgb24 -f rawvideo '" + out.string() + "'";
    EXPECT_EQ(std::system(c.c_str()), 0) << c;
    std::ifstream in(out, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::vector<uint8_t> bt709 = ffmpegRgb("bt709", "pc"), bt601 = ffmpegRgb("bt601", "tv");
  ASSERT_EQ(bt709.size(), size_t(320 * 240 * 3));
  std::ifstream in(avc, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(file.size(), 1000u);
  file[0] = 'K', file[1] = 'D', file[2] = 'V';
  writeClip(file);
  const fs::path shots = bundle.dir / "shots";
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, stageVideoMovie("tq.svideodoc.Doc"), 40, options(shots));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  const std::string t = r.traced();
  EXPECT_NE(t.find("trace: renderState software BT.709 full range false\n"), std::string::npos) << t;
  const std::vector<GoldenImage> pictures = testing::streamPictures(shots);
  ASSERT_GE(pictures.size(), 10u);
  auto meanDifference = [&](const GoldenImage& g, const std::vector<uint8_t>& rgb) {
    double sum = 0;
    for (size_t i = 0; i < size_t(320 * 240); ++i)
      for (int c = 0; c < 3; ++c) sum += std::abs(int(g.rgba[4 * i + size_t(c)]) - int(rgb[3 * i + size_t(c)]));
    return sum / (320.0 * 240 * 3);
  };
  const double near = meanDifference(pictures.front(), bt709), far = meanDifference(pictures.front(), bt601);
  EXPECT_LT(near, 3.0) << near << " " << far;
  EXPECT_GT(far, 4 * near + 2.0) << near << " " << far;
  const testing::FramesInOrder m = testing::matchFramesInOrder(r.frames, pictures);
  EXPECT_GE(m.distinct, 10u);
  ASSERT_FALSE(r.frames.empty());
  EXPECT_EQ(testing::pictureDistance(r.frames.back(), pictures.back()), 0);
}

// An MP4 file (H.264 and AAC, written by ffmpeg) shown by a stage video
// plays in the platform's video player: the stream's status events come
// from the player, and the plane shows the player's pictures.
class PlayPlatformVideo : public ::testing::TestWithParam<const char*> {
 protected:
  PlayPlatformVideo() : bundle("platformvideo") {}
  void SetUp() override {
    clip = bundle.dir / "made.mp4";
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 -f lavfi "
        "-i sine=frequency=440:sample_rate=44100 -t 2 -c:v libx264 -pix_fmt yuv420p -g 15 -c:a aac -movflags +faststart '" +
        clip.string() + "'";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ffmpeg cannot write H.264 and AAC: " << cmd;
    std::ifstream in(clip, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 1000u);
  }
  void writeClip(const std::vector<uint8_t>& file) {
    std::ofstream out(bundle.dir / "app" / "clip.mp4", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  testing::CapturedRun run(int frames = 200) {
    return bundle.play(TQ_PLAY_PATH, stageVideoMovie("tq.svideodoc.Mp4Doc"), frames, GetParam());
  }
  // ffmpeg's own decode of the clip, RGB, picture after picture.
  std::vector<uint8_t> theirs() {
    const fs::path rgb = bundle.dir / "made.rgb";
    const std::string decode = "ffmpeg -hide_banner -loglevel fatal -y -i '" + clip.string() +
                               "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + rgb.string() + "'";
    EXPECT_EQ(std::system(decode.c_str()), 0) << decode;
    std::ifstream in(rgb, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // ffmpeg's decode of the clip's sound, 44,100 Hz 16-bit stereo.
  std::vector<int16_t> theirSound() {
    const fs::path pcm = bundle.dir / "made.pcm";
    const std::string decode = "ffmpeg -hide_banner -loglevel fatal -y -i '" + clip.string() +
                               "' -map 0:a -f s16le -ac 2 -ar 44100 '" + pcm.string() + "'";
    EXPECT_EQ(std::system(decode.c_str()), 0) << decode;
    return testing::pcmSamples(pcm, 0);
  }
  // The run's sound holds ffmpeg's decode of the clip above 40 dB, and it
  // begins with the first picture: within a mixed block and a frame of
  // the frame that showed it (735 sound frames a stage frame).
  // `volume`: the stream's sound transform's, in hundredths, as the mixer
  // scales.
  void expectSoundWithPictures(const testing::CapturedRun& r, const fs::path& wav, int volume = 100) {
    const std::vector<uint8_t> rgb = theirs();
    size_t first = 0;
    while (first < r.frames.size() && testing::closestPicture(r.frames[first], rgb).second < 20) ++first;
    ASSERT_LT(first, r.frames.size());
    std::vector<int16_t> got = testing::pcmSamples(wav, 44), want = theirSound();
    for (int16_t& v : want) v = int16_t(int32_t(v) * volume / 100);
    ASSERT_GT(want.size(), size_t(2 * 44100 * 19 / 10));
    const auto [at, db] = testing::bestSoundPlace(got, want, first * 735, 4096);
    EXPECT_GT(db, 40.0) << "at sound frame " << at << ", the first picture at stage frame " << first;
    EXPECT_NEAR(double(at), double(first * 735), 1024 + 735) << "the first picture at stage frame " << first;
  }
  testing::CaptureBundle bundle;
  fs::path clip;
  std::vector<uint8_t> bytes;
};

// The clip's sound plays in the mixer as the stream's, with its pictures.
TEST_P(PlayPlatformVideo, TheClipsSoundIsHeardWithItsPictures) {
  writeClip(bytes);
  const fs::path wav = bundle.dir / "sound.wav";
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, stageVideoMovie("tq.svideodoc.Mp4Doc"), 200,
                                       std::string(GetParam()) + " --audio-capture '" + wav.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.traced().find("trace: status NetStream.Play.Stop status\n"), std::string::npos) << r.out;
  expectSoundWithPictures(r, wav);
  // Under the stream's sound transform.
  r = bundle.play(TQ_PLAY_PATH, stageVideoMovie("tq.svideodoc.Mp4Doc"), 200,
                  std::string(GetParam()) + " --audio-capture '" + wav.string() + "'", "?volume=0.5");
  ASSERT_EQ(r.status, 0) << r.out;
  expectSoundWithPictures(r, wav, 50);
}

TEST_P(PlayPlatformVideo, AnMp4PlaysInThePlatformPlayerWithItsEventsAndPictures) {
  writeClip(bytes);
  testing::CapturedRun r = run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  // The player's start, its full buffer, the seek past the end refused,
  // the plane drawn by the platform player (at the frame's script phase,
  // after the stream's events), the end, and the seek after the end
  // refused too.
  EXPECT_EQ(r.traced(),
            "trace: status NetStream.Play.Start status\n"
            "trace: status NetStream.Buffer.Full status\n"
            "trace: status NetStream.Seek.InvalidTime error\n"
            "trace: renderState accelerated Unknown\n"
            "trace: status NetStream.Play.Stop status\n"
            "trace: stopped at 20\n"
            "trace: status NetStream.Seek.InvalidTime error\n")
      << r.out;
  const std::vector<uint8_t> rgb = theirs();
  ASSERT_EQ(rgb.size(), size_t(60) * 320 * 240 * 3);
  ASSERT_GE(r.frames.size(), 40u);
  // Every stage frame that shows a picture is one of ffmpeg's, above
  // 40 dB, never an earlier one than the frame before, to the clip's
  // last.
  size_t shown = 0, last = 0, distinct = 0;
  for (const GoldenImage& frame : r.frames) {
    const auto [index, psnr] = testing::closestPicture(frame, rgb);
    if (psnr < 20) continue;  // the background before the first picture
    EXPECT_GT(psnr, 40.0) << "picture " << index;
    EXPECT_GE(index, last);
    if (shown == 0 || index != last) ++distinct;
    last = index;
    ++shown;
  }
  EXPECT_EQ(last, 59u);
  EXPECT_GE(distinct, 25u) << shown << " frames showed pictures";
}

// An application URL in capitals after blanks names the bundle's file as
// the platform player takes it; one naming no file is not found.
TEST_P(PlayPlatformVideo, AnApplicationUrlInAnyCaseAfterBlanksPlays) {
  writeClip(bytes);
  const struct {
    const char* query;
    bool plays;
  } cases[] = {{"?clip=%20%20APP:/clip.mp4", true}, {"?clip=App:/none.mp4", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, stageVideoMovie("tq.svideodoc.Mp4Doc"), 150, GetParam(), c.query);
    ASSERT_EQ(r.status, 0) << r.out;
    if (c.plays) {
      EXPECT_NE(r.traced().find("trace: renderState accelerated Unknown\ntrace: status NetStream.Play.Stop status\n"
                                "trace: stopped at 20\n"),
                std::string::npos)
          << r.out;
    } else {
      EXPECT_EQ(r.traced(), "trace: status NetStream.Play.StreamNotFound error\n") << r.out;
    }
  }
}

// Damaged files end with the player's events, and tq-play ends cleanly.
TEST_P(PlayPlatformVideo, DamagedFilesEndWithTheirStatusEvents) {
  // The media and index boxes claim four gigabytes each.
  std::vector<uint8_t> lying = bytes;
  for (const std::string box : {"mdat", "moov"}) {
    const auto at = std::search(lying.begin(), lying.end(), box.begin(), box.end());
    ASSERT_NE(at, lying.end()) << box;
    ASSERT_GE(at - lying.begin(), 4);
    std::fill(at - 4, at, uint8_t(0xff));
  }
  // The same clip with its index after the media, cut to a third: no
  // index, nothing plays.
  const fs::path tail = bundle.dir / "tail.mp4";
  const std::string remux = "ffmpeg -hide_banner -loglevel error -y -i '" + clip.string() + "' -c copy '" +
                            tail.string() + "'";
  ASSERT_EQ(std::system(remux.c_str()), 0) << remux;
  std::ifstream tailIn(tail, std::ios::binary);
  std::vector<uint8_t> indexLast((std::istreambuf_iterator<char>(tailIn)), std::istreambuf_iterator<char>());
  indexLast.resize(indexLast.size() / 3);
  const std::string text = "this is not a video at all, only words.";
  // What the movie traces of a clip that plays to its end at `tenths`.
  const auto playsTo = [](int tenths) {
    return "trace: status NetStream.Play.Start status\n"
           "trace: status NetStream.Buffer.Full status\n"
           "trace: status NetStream.Seek.InvalidTime error\n"
           "trace: renderState accelerated Unknown\n"
           "trace: status NetStream.Play.Stop status\n"
           "trace: stopped at " +
           std::to_string(tenths) +
           "\n"
           "trace: status NetStream.Seek.InvalidTime error\n";
  };
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    bool write;
    std::string expect;
  } cases[] = {
      {"missing", {}, false, "trace: status NetStream.Play.StreamNotFound error\n"},
      {"not a video", std::vector<uint8_t>(text.begin(), text.end()), true,
       "trace: status NetStream.Play.StreamNotFound error\n"},
      // The last box may run to the end of the file: the whole clip plays.
      {"lying sizes", lying, true, playsTo(20)},
      {"a third", std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(bytes.size() / 3)), true, playsTo(5)},
      // An item that fails: the platform player cannot draw it.
      {"a third, index last", indexLast, true,
       "trace: status NetStream.Play.Failed error\ntrace: renderState unavailable Unknown\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(bundle.dir / "app" / "clip.mp4");
    if (c.write) writeClip(c.file);
    testing::CapturedRun r = run(120);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
    EXPECT_EQ(r.traced(), c.expect) << r.out;
  }
}

// The same clip as an HLS playlist of half-second transport stream
// segments (ffmpeg's), the movie and the playlist served over loopback
// http: the player reads the playlist and each segment through the
// player's URL loading.
TEST_P(PlayPlatformVideo, AnHlsPlaylistOverHttpPlaysAndMissingSegmentsEnd) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  const fs::path web = bundle.dir / "web";
  fs::create_directories(web);
  const std::string segment = "ffmpeg -hide_banner -loglevel error -y -i '" + clip.string() +
                              "' -c copy -f hls -hls_time 0.5 -hls_list_size 0 -hls_segment_filename '" +
                              (web / "seg%d.ts").string() + "' '" + (web / "clip.m3u8").string() + "'";
  ASSERT_EQ(std::system(segment.c_str()), 0) << segment;
  {
    const std::vector<uint8_t> movie = stageVideoMovie("tq.svideodoc.Mp4Doc");
    std::ofstream(web / "m.qpv", std::ios::binary).write(reinterpret_cast<const char*>(movie.data()),
                                                         std::streamsize(movie.size()));
    // A playlist of the same segments and two that are not there.
    std::ifstream in(web / "clip.m3u8");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = text.find("#EXT-X-ENDLIST");
    ASSERT_NE(end, std::string::npos) << text;
    std::ofstream(web / "gaps.m3u8") << text.substr(0, end) << "#EXTINF:0.5,\nnone1.ts\n#EXTINF:0.5,\nnone2.ts\n"
                                     << "#EXT-X-ENDLIST\n";
    // One that names only missing segments.
    std::ofstream(web / "none.m3u8") << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                                        "#EXTINF:0.5,\nnone1.ts\n#EXTINF:0.5,\nnone2.ts\n#EXT-X-ENDLIST\n";
    std::ofstream(web / "words.mp4") << "only words, no video";
    // One whose every entry is itself.
    std::ofstream(web / "self.m3u8") << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.5,\nself.m3u8\n"
                                        "#EXTINF:0.5,\nself.m3u8\n#EXT-X-ENDLIST\n";
  }
  // The folder server, a query naming no file of its own.
  std::string serve = testing::kFolderServer;
  const std::string path = "self.path.lstrip(\"/\")";
  ASSERT_NE(serve.find(path), std::string::npos);
  serve.replace(serve.find(path), path.size(), "self.path.split(\"?\")[0].lstrip(\"/\")");
  std::ofstream(bundle.dir / "serve.py") << serve;
  testing::PeerProcess server("python3 '" + (bundle.dir / "serve.py").string() + "' '" + web.string() + "'");
  const std::vector<int> ports = server.ports(1);
  ASSERT_EQ(ports.size(), 1u);
  const std::string base = "http://127.0.0.1:" + std::to_string(ports[0]) + "/m.qpv?clip=";
  const auto play = [&](const std::string& name, int frames, const std::string& more = "") {
    return bundle.playUrl(TQ_PLAY_PATH, base + name, frames, GetParam() + more);
  };

  // Its sound, too, as the MP4's.
  const fs::path wav = bundle.dir / "hls.wav";
  testing::CapturedRun r = play("clip.m3u8", 240, " --audio-capture '" + wav.string() + "'");
  expectSoundWithPictures(r, wav);
  ASSERT_EQ(r.status, 0) << r.out;
  // The plane's render state comes once, after the start (the frame the
  // buffer fills in depends on the loopback's pace).
  std::string t = r.traced();
  const std::string accelerated = "trace: renderState accelerated Unknown\n";
  const size_t state = t.find(accelerated);
  ASSERT_NE(state, std::string::npos) << t;
  EXPECT_GT(state, t.find("trace: status NetStream.Play.Start status\n")) << t;
  t.erase(state, accelerated.size());
  EXPECT_EQ(t.find(accelerated), std::string::npos) << t;
  EXPECT_EQ(t.rfind("trace: status NetStream.Play.Start status\n"
                    "trace: status NetStream.Buffer.Full status\n"
                    "trace: status NetStream.Seek.InvalidTime error\n"
                    "trace: status NetStream.Play.Stop status\n",
                    0),
            0u)
      << r.out;
  EXPECT_NE(t.find("trace: stopped at 2"), std::string::npos) << t;
  const std::vector<uint8_t> rgb = theirs();
  size_t last = 0, distinct = 0;
  for (const GoldenImage& frame : r.frames) {
    const auto [index, psnr] = testing::closestPicture(frame, rgb);
    if (psnr < 20) continue;
    EXPECT_GT(psnr, 40.0) << "picture " << index;
    EXPECT_GE(index, last);
    if (distinct == 0 || index != last) ++distinct;
    last = index;
  }
  EXPECT_EQ(last, 59u);
  EXPECT_GE(distinct, 25u);

  // Missing segments at the end: what is there plays, then the stop.
  r = play("gaps.m3u8", 240);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.traced().find("trace: status NetStream.Play.Stop status\n"), std::string::npos) << r.out;
  // Only missing segments, a playlist naming itself, and a body that is
  // no video: the play fails.
  const std::string failed = "trace: status NetStream.Play.Failed error\ntrace: renderState unavailable Unknown\n";
  r = play("none.m3u8", 90);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(), failed) << r.out;
  r = play("self.m3u8", 90);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(), failed) << r.out;
  r = play("words.mp4", 90);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.traced(), "trace: status NetStream.Play.StreamNotFound error\n") << r.out;
  server.stop();
}

INSTANTIATE_TEST_SUITE_P(Renderers, PlayPlatformVideo, ::testing::Values("", "--renderer gl"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param ? "Gl" : "Software");
                         });

INSTANTIATE_TEST_SUITE_P(Renderers, PlayStageVideo, ::testing::Values("", "--renderer gl", "--renderer direct"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string p = info.param;
                           return std::string(p.empty() ? "Software" : p.find("gl") != p.npos ? "Gl" : "Direct");
                         });

}  // namespace
}  // namespace tq
