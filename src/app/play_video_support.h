// What the tq-play video tests share: a tag-file clip that ffmpeg writes
// (two seconds of its moving test picture, a key frame every 15) given this
// system's container marker, the stream's own decoded pictures as tq-play's
// --video-capture-dir wrote them, and how far a stage frame is from one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/play_capture_support.h"
#include "net/rtmp/tag_file_peer.h"

namespace tq::testing {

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
