// tq-play's video textures: a movie whose stage 3D layer samples a video
// texture attached to a NetStream playing a local KDV file that ffmpeg's
// muxer wrote. Every frame the layer shows must be, pixel for pixel, one
// of the pictures the stream itself decoded (--video-capture-dir), in
// their order; the texture's refusals and events are traced. A cut file
// shows fewer pictures and ends like any damaged stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "net/rtmp/tag_file_peer.h"
#include "play_capture_support.h"
#include "play_test_support.h"
#include "play_video_support.h"

namespace vtexdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace tq::moviewriter;

std::vector<uint8_t> videoMovie(const char* docClass = "tq.vtexdoc.Doc") {
  MovieWriter m(14);
  m.frameHeader(0, 320 * 20, 0, 240 * 20, 60 << 8, 1).fileAttributes(8);
  m.backgroundColor(0xffffff);
  m.doScriptBlock(0, "", testing::recordStubOf(vtexdoc::gen::kRecord));
  m.symbolClass({{0, docClass}});
  m.showFrame().end();
  return m.file(BodyForm::kPlain);
}

class PlayVideoTexture : public testing::KdvClipTest<::testing::Test> {
 protected:
  PlayVideoTexture() : KdvClipTest("videotexture") {}
};

TEST_F(PlayVideoTexture, TheLayerShowsTheStreamsOwnPicturesInOrder) {
  writeClip(bytes);
  const fs::path shots = bundle.dir / "shots";
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, videoMovie(), 200,
                                       "--renderer gl --video-capture-dir " + shots.string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  // After 20 pictures a Video takes the stream and the texture lets go of
  // it: the Video keeps the stream and shows its pictures to the stop.
  EXPECT_EQ(r.traced(),
            "trace: context 320 240\n"
            "trace: video texture 0 0\n"
            "trace: attachCamera of no camera caught 2004\n"
            "trace: draw before a picture caught 3605\n"
            "trace: status NetStream.Play.Start\n"
            "trace: status NetStream.Buffer.Full\n"
            "trace: status NetStream.Buffer.Flush\n"
            "trace: status NetStream.Video.DimensionChange\n"
            "trace: renderState software BT.601 false\n"
            "trace: first picture 320 240\n"
            "trace: draw with mip levels caught 3778\n"
            "trace: detached 20 320 240\n"
            "trace: attachNetStream after dispose caught 3694\n"
            "trace: attachCamera after dispose caught 3694\n"
            "trace: status NetStream.Play.Stop\n"
            "trace: video took the stream 320 240 moved on true\n")
      << r.out;

  const std::vector<GoldenImage> pictures = testing::streamPictures(shots);
  ASSERT_GE(pictures.size(), 20u);
  // (Only frames that changed are captured.)
  ASSERT_GE(r.frames.size(), 20u);
  // Each frame the layer drew is one of the stream's pictures, exactly
  // (nearest sampling of a texture of the buffer's size), never an older
  // one than the frame before showed (before the first picture the layer
  // is cleared or empty); once detached the last one stays.
  const testing::FramesInOrder m = testing::matchFramesInOrder(r.frames, pictures);
  EXPECT_GE(m.distinct, 15u);
  EXPECT_GE(m.matched, 20u);
  // The pictures do change: the first and the last shown differ.
  EXPECT_GT(testing::pictureDistance(pictures.front(), pictures[m.last]), 0);
}

TEST_F(PlayVideoTexture, ACutFileShowsTheRestAndStops) {
  // A third of the file: some pictures, then the stream ends with its
  // events; the layer keeps the last picture it drew.
  writeClip(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(bytes.size() / 3)));
  const fs::path shots = bundle.dir / "shots";
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, videoMovie(), 90,
                                       "--renderer gl --video-capture-dir " + shots.string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  const std::string t = r.traced();
  EXPECT_NE(t.find("trace: first picture 320 240\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("trace: detached"), std::string::npos) << t;
  EXPECT_NE(t.find("trace: status NetStream.Play.Stop\n"), std::string::npos) << t;
  const std::vector<GoldenImage> pictures = testing::streamPictures(shots);
  ASSERT_FALSE(pictures.empty());
  ASSERT_FALSE(r.frames.empty());
  EXPECT_EQ(testing::pictureDistance(r.frames.back(), pictures.back()), 0);
}

// An H.264 stream whose sequence parameters say BT.709, full range: the
// texture reports that colour space, the stream converts its pictures in
// it (as ffmpeg's scaler does for that matrix and range, and unlike a
// BT.601 video-range conversion) and the layer shows them.
TEST_F(PlayVideoTexture, AStreamsColourDescriptionReachesTheTexture) {
  if (std::system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' libx264 '") != 0)
    GTEST_SKIP() << "ffmpeg without its H.264 encoder";
  const fs::path avc = bundle.dir / "avc.kdv";
  std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 -t 1 "
                    "-c:v libx264 -preset fast -x264-params colormatrix=bt709:fullrange=on -g 15 -pix_fmt yuv420p "
                    "-f " + testing::tagFilePeer().muxer + " '" + avc.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // ffmpeg's own conversion of the first picture in that matrix and range,
  // and in BT.601 video range.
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
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, videoMovie(), 40,
                                       "--renderer gl --video-capture-dir " + shots.string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  const std::string t = r.traced();
  EXPECT_NE(t.find("trace: renderState software BT.709 full range false\n"), std::string::npos) << t;
  EXPECT_NE(t.find("trace: first picture 320 240\n"), std::string::npos) << t;

  const std::vector<GoldenImage> pictures = testing::streamPictures(shots);
  ASSERT_FALSE(pictures.empty());
  // Mean channel difference of the first picture from each of ffmpeg's.
  auto meanDifference = [&](const std::vector<uint8_t>& rgb) {
    double sum = 0;
    for (size_t i = 0; i < size_t(320 * 240); ++i)
      for (int c = 0; c < 3; ++c) sum += std::abs(int(pictures.front().rgba[4 * i + c]) - int(rgb[3 * i + c]));
    return sum / (320.0 * 240 * 3);
  };
  // (2.3 against 17.9 here: what remains is how chroma is sampled at the
  // test picture's sharp edges, which ffmpeg's scaler interpolates.)
  const double near = meanDifference(bt709), far = meanDifference(bt601);
  EXPECT_LT(near, 3.0) << near << " " << far;
  EXPECT_GT(far, 4 * near + 2.0) << near << " " << far;
  // The layer shows the stream's pictures as converted.
  ASSERT_FALSE(r.frames.empty());
  bool shown = false;
  for (const GoldenImage& frame : r.frames)
    for (const GoldenImage& p : pictures) shown = shown || testing::pictureDistance(frame, p) == 0;
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// An MP4 file (H.264 and AAC, written by ffmpeg) on a video texture plays
// in the platform's video player: its statuses are the texture
// controller's, the layer draws the player's pictures, ffmpeg's decode of
// the file within 40 dB, in order, and its sound is heard as ffmpeg
// decodes it from the first picture on, through the Video that takes the
// stream later.
TEST(PlayVideoTextureMp4, AnMp4PlaysThroughThePlatformPlayer) {
  testing::CaptureBundle bundle("vtexmp4");
  const fs::path clip = bundle.dir / "app" / "clip.mp4";
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 -f lavfi "
                          "-i sine=frequency=440:sample_rate=44100 -t 2 -c:v libx264 -pix_fmt yuv420p -g 15 -c:a aac '" +
                          clip.string() + "'";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ffmpeg cannot write H.264 and AAC: " << cmd;
  const fs::path wav = bundle.dir / "sound.wav";
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, videoMovie("tq.vtexdoc.Mp4Doc"), 200,
                                       "--renderer gl --audio-capture '" + wav.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  // The texture controller's start and full buffer; after 20 pictures a
  // Video takes the stream (the player goes on into it), and the end.
  EXPECT_EQ(r.traced(),
            "trace: context 320 240\n"
            "trace: video texture 0 0\n"
            "trace: attachCamera of no camera caught 2004\n"
            "trace: draw before a picture caught 3605\n"
            "trace: status NetStream.Play.Start\n"
            "trace: status NetStream.Buffer.Full\n"
            "trace: renderState software BT.601 false\n"
            "trace: first picture 320 240\n"
            "trace: draw with mip levels caught 3778\n"
            "trace: detached 20 320 240\n"
            "trace: attachNetStream after dispose caught 3694\n"
            "trace: attachCamera after dispose caught 3694\n"
            "trace: status NetStream.Play.Stop\n"
            "trace: video took the stream 320 240 moved on true\n")
      << r.out;
  const fs::path rgbFile = bundle.dir / "made.rgb";
  const std::string decode = "ffmpeg -hide_banner -loglevel fatal -y -i '" + clip.string() +
                             "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + rgbFile.string() + "'";
  ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
  std::ifstream in(rgbFile, std::ios::binary);
  const std::vector<uint8_t> rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t bytes = size_t(320) * 240 * 3;
  ASSERT_EQ(rgb.size(), 60 * bytes);
  // Each frame the layer drew is one of ffmpeg's pictures above 40 dB,
  // never an older one than the frame before.
  size_t last = 0, distinct = 0;
  for (const GoldenImage& frame : r.frames) {
    ASSERT_EQ(frame.w * frame.h, 320 * 240);
    const auto [index, best] = testing::closestPicture(frame, rgb);
    if (best < 20) continue;  // cleared, before the first picture
    EXPECT_GT(best, 40.0) << "picture " << index;
    EXPECT_GE(index, last);
    if (distinct == 0 || index != last) ++distinct;
    last = index;
  }
  EXPECT_GE(distinct, 15u);
  size_t first = 0;
  while (first < r.frames.size() && testing::closestPicture(r.frames[first], rgb).second < 20) ++first;
  const fs::path pcm = bundle.dir / "made.pcm";
  const std::string sound = "ffmpeg -hide_banner -loglevel fatal -y -i '" + clip.string() +
                            "' -map 0:a -f s16le -ac 2 -ar 44100 '" + pcm.string() + "'";
  ASSERT_EQ(std::system(sound.c_str()), 0) << sound;
  const auto [at, db] = testing::bestSoundPlace(testing::pcmSamples(wav, 44), testing::pcmSamples(pcm, 0),
                                                first * 735, 4096);
  EXPECT_GT(db, 40.0) << "at sound frame " << at;
  EXPECT_NEAR(double(at), double(first * 735), 1024 + 735) << "the first picture at stage frame " << first;
}

}  // namespace
}  // namespace tq
