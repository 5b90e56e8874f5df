// Shared fixtures of the video tests: files the ffmpeg tools write at test
// time, read back as tags.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "net/rtmp/tag_file_peer.h"

namespace tq::videotest {

using Bytes = std::vector<uint8_t>;

// In one read: byte by byte through a stream iterator it took seconds of
// the sanitizer build's unoptimized test code for ffmpeg's pictures.
inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  Bytes b(size_t(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
  b.resize(size_t(in.gcount()));
  return b;
}

// The video tags of a file the ffmpeg muxer wrote: their payloads in order.
inline std::vector<Bytes> videoTags(const Bytes& file) {
  std::vector<Bytes> tags;
  size_t p = 13;
  while (p + 11 <= file.size()) {
    const size_t size = size_t(file[p + 1]) << 16 | size_t(file[p + 2]) << 8 | file[p + 3];
    if (p + 11 + size > file.size()) break;
    if (file[p] == 9) tags.emplace_back(file.begin() + long(p + 11), file.begin() + long(p + 11 + size));
    p += 11 + size + 4;
  }
  return tags;
}

struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/tq-video-ffmpeg-XXXXXX";
    path = mkdtemp(t) ? t : "";
  }
  ~TempDir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

inline bool haveFfmpeg() {
  return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

using testing::TagFilePeer;
using testing::tagFilePeer;

inline std::string makeSorenson(const TempDir& d, const std::string& name, const std::string& size, int frames) {
  const std::string file = d.path + "/" + name + ".kdv";
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" + size +
                          ":rate=30 -frames:v " + std::to_string(frames) + " -c:v " + tagFilePeer().sorenson +
                          " -g 10 -an -f " + tagFilePeer().muxer + " '" + file + "'";
  return std::system(cmd.c_str()) == 0 ? file : "";
}

}  // namespace tq::videotest
