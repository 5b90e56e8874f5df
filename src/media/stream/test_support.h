// Shared fixtures of the stream core's tests: a fake stream that records
// status events and seek points on a clock the test moves, and a writer of
// KDV bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/stream/kdv_tag_reader.h"
#include "media/stream/play_buffer.h"

namespace tq::stream::testing {

struct FakeStream : PlayBufferHost, AppendedBytesHost {
  FakeStream() {
    buffer.attach(this);
    buffer.setBufferTime(100);
  }
  StreamCoreState& coreState() override { return state; }
  uint32_t nowMs() override { return now; }
  void postStatus(const std::string& code, const std::string& level, const std::string& description) override {
    events.push_back(level == "status" ? code : code + "/" + level);
    descriptions.push_back(description);
  }
  void serviceStreamSound() override { ++serviced; }
  PlayBuffer& playBuffer() override { return buffer; }
  uint32_t streamId() override { return 1; }
  void signalFeeder() override { ++signals; }
  void seekPoint(double seconds, double position) override { seekPoints.push_back({seconds, position}); }

  struct Point {
    double seconds;
    double position;
    bool operator==(const Point& o) const { return seconds == o.seconds && position == o.position; }
  };
  StreamCoreState state;
  uint32_t now = 1000;
  PlayBuffer buffer;
  std::vector<std::string> events;
  std::vector<std::string> descriptions;
  std::vector<Point> seekPoints;
  int serviced = 0;
  int signals = 0;
};

// KDV bytes: a file header, then tags.
struct KdvWriter {
  std::vector<uint8_t> bytes;
  explicit KdvWriter(bool header = true, uint8_t flags = 1, uint32_t dataOffset = 9) {
    if (!header) return;
    const uint8_t h[] = {'K', 'D', 'V', 1, flags};
    bytes.insert(bytes.end(), h, h + 5);
    put32(dataOffset);
    for (uint32_t i = 9; i < dataOffset; ++i) bytes.push_back(0xEE);
    put32(0);
  }
  void put32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(v >> s));
  }
  void put24(uint32_t v) {
    for (int s = 16; s >= 0; s -= 8) bytes.push_back(uint8_t(v >> s));
  }
  KdvWriter& tag(uint8_t type, uint32_t time, std::vector<uint8_t> payload) {
    bytes.push_back(type);
    put24(uint32_t(payload.size()));
    put24(time & 0xFFFFFF);
    bytes.push_back(uint8_t(time >> 24));
    put24(0);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    put32(uint32_t(11 + payload.size()));
    return *this;
  }
  // An MP3 frame's flags byte and a few bytes; a video frame of a codec.
  KdvWriter& audio(uint32_t time) { return tag(8, time, {0x2F, 1, 2, 3}); }
  KdvWriter& video(uint32_t time, int frameType, int codec = 2) {
    return tag(9, time, {uint8_t(frameType << 4 | codec), 9, 9});
  }
};

}  // namespace tq::stream::testing
