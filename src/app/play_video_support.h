// What the tq-play video tests share: a tag-file clip that ffmpeg writes
// (two seconds of its moving test picture, a key frame every 15) given this
// system's container marker, the stream's own decoded pictures as tq-play's
// --video-capture-dir wrote them, how far a stage frame is from one, and
// how a run's frames follow the pictures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/play_capture_support.h"
#include "net/rtmp/tag_file_peer.h"

namespace tq::testing {

// The index of the picture of `rgb` (RGB pictures of the frame's size, one
// after another: ffmpeg's rawvideo decode) closest to a stage frame, and
// its PSNR in dB (99 when equal).
inline std::pair<size_t, double> closestPicture(const GoldenImage& g, const std::vector<uint8_t>& rgb) {
  const size_t bytes = size_t(g.w) * size_t(g.h) * 3;
  std::pair<size_t, double> best{0, 0};
  for (size_t at = 0, k = 0; at + bytes <= rgb.size(); at += bytes, ++k) {
    double sum = 0;
    for (size_t i = 0, j = at; i < g.rgba.size(); i += 4, j += 3)
      for (size_t c = 0; c < 3; ++c) {
        const double d = double(g.rgba[i + c]) - double(rgb[j + c]);
        sum += d * d;
      }
    const double psnr = sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(bytes) / sum);
    if (psnr > best.second) best = {k, psnr};
  }
  return best;
}

// Interleaved 16-bit samples of a file from byte `from` (44: past a
// capture WAV's header; 0: raw s16le PCM, as ffmpeg writes it).
inline std::vector<int16_t> pcmSamples(const std::filesystem::path& p, size_t from) {
  std::ifstream in(p, std::ios::binary);
  const std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> out;
  for (size_t at = from; at + 2 <= b.size(); at += 2) out.push_back(int16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8));
  return out;
}

// The signal-to-noise ratio in dB of `want`'s stereo frames [from, to)
// against `got`'s from frame `at` on.
inline double soundSnrDb(const std::vector<int16_t>& got, const std::vector<int16_t>& want, size_t at, size_t from,
                         size_t to) {
  double signal = 0, noise = 0;
  for (size_t i = from * 2; i < to * 2 && i < want.size(); ++i) {
    const double w = want[i], g = at * 2 + i < got.size() ? got[at * 2 + i] : 0;
    signal += w * w;
    noise += (g - w) * (g - w);
  }
  return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

// Where in `got` (a capture) `want` (a decode of a second or more) fits
// best, within `window` frames of `near`, and the ratio of all of it there
// but its first quarter second, which the mixer fades in.
inline std::pair<size_t, double> bestSoundPlace(const std::vector<int16_t>& got, const std::vector<int16_t>& want,
                                                size_t near, size_t window) {
  size_t best = 0;
  double bestDb = -1000;
  for (size_t at = near > window ? near - window : 0; at <= near + window; ++at) {
    const double db = soundSnrDb(got, want, at, 22050, 22050 + 2048);
    if (db > bestDb) bestDb = db, best = at;
  }
  return {best, soundSnrDb(got, want, best, 11025, want.size() / 2 - 4096)};
}

// The stream's decoded pictures by their file names (ordered by time).
inline std::vector<GoldenImage> streamPictures(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  std::vector<GoldenImage> pictures;
  for (const std::string& n : names) {
    GoldenImage g;
    if (readGoldenPng(n, g)) pictures.push_back(std::move(g));
  }
  return pictures;
}

// The largest channel difference between a stage frame and a picture,
// alpha left out (the stage is opaque); 256 when their sizes differ.
inline int pictureDistance(const GoldenImage& a, const GoldenImage& b) {
  if (a.w != b.w || a.h != b.h) return 256;
  int d = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i)
    if (i % 4 != 3) d = std::max(d, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
  return d;
}

// How a run's stage frames match the stream's pictures: each frame is
// matched to the first picture, at or after the one the frame before
// showed, that it equals exactly. A frame that equals none is a failure
// once a picture has been shown (before that the stage may show its
// background or nothing).
struct FramesInOrder {
  size_t matched = 0;   // frames that showed a picture
  size_t distinct = 0;  // runs of frames showing one picture
  size_t last = 0;      // the index of the last picture shown
};
inline FramesInOrder matchFramesInOrder(const std::vector<GoldenImage>& frames,
                                        const std::vector<GoldenImage>& pictures) {
  FramesInOrder m;
  for (size_t i = 0; i < frames.size(); ++i) {
    size_t found = pictures.size();
    for (size_t k = m.last; k < pictures.size() && found == pictures.size(); ++k)
      if (pictureDistance(frames[i], pictures[k]) == 0) found = k;
    if (found == pictures.size()) {
      EXPECT_EQ(m.matched, 0u) << "frame " << i << " shows no picture of the stream";
      continue;
    }
    if (m.matched == 0 || found != m.last) ++m.distinct;
    ++m.matched;
    m.last = found;
  }
  return m;
}

// A fixture whose set-up makes the clip (skipped without an ffmpeg that
// writes tag files) and whose bundle is named by `tag`.
template <class Base>
class KdvClipTest : public Base {
 protected:
  explicit KdvClipTest(const char* tag) : bundle(tag) {}
  void SetUp() override {
    const TagFilePeer& peer = tagFilePeer();
    if (peer.sorenson.empty()) GTEST_SKIP() << "ffmpeg missing or lists no tag-file encoder";
    clip = bundle.dir / "made.kdv";
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 -t 2 "
                            "-c:v " + peer.sorenson + " -g 15 -f " + peer.muxer + " '" + clip.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(clip, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 1000u);
    // This system's container marker; the rest of the file is ffmpeg's.
    bytes[0] = 'K', bytes[1] = 'D', bytes[2] = 'V';
  }
  // The clip (or a damaged copy of it) as the bundle's app:/clip.kdv.
  void writeClip(const std::vector<uint8_t>& file) {
    std::ofstream out(bundle.dir / "app" / "clip.kdv", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  CaptureBundle bundle;
  std::filesystem::path clip;
  std::vector<uint8_t> bytes;
};

}  // namespace tq::testing
