#include "player/display/player_stage/embedded_video.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq {
namespace {

// Frames are one byte: 'K' a key frame, 'P' a frame after it, 'X' one the
// decoder refuses. The decoder records what it was given.
class RecordingDecoder final : public EmbeddedVideoDecoder {
 public:
  bool isKeyFrame(const uint8_t* frame, size_t length) override { return length == 1 && frame[0] == 'K'; }
  bool decode(const uint8_t* frame, size_t length) override {
    (void)length;
    decoded.push_back(int(frame - base));
    return frame[0] != 'X';
  }
  int32_t pictureWidth() const override { return 1; }
  int32_t pictureHeight() const override { return 1; }
  bool pictureHasAlpha() const override { return false; }
  bool drawPicture(uint32_t*, int32_t) override { return true; }
  const uint8_t* base = nullptr;
  std::vector<int> decoded;
};

// A table of frames from a pattern ('.' holds no data).
struct Table {
  explicit Table(const std::string& pattern) : bytes(pattern) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      data.push_back(bytes[i] == '.' ? nullptr : reinterpret_cast<const uint8_t*>(&bytes[i]));
      lengths.push_back(bytes[i] == '.' ? 0 : 1);
    }
    frames.count = int32_t(bytes.size());
    frames.data = data.data();
    frames.lengths = lengths.data();
  }
  std::string bytes;
  std::vector<const uint8_t*> data;
  std::vector<int32_t> lengths;
  StoredVideoFrames frames;
};

TEST(EmbeddedVideo, DecodesFromTheLastFrameOrTheNearestKeyFrameUpToTheRatiosFrame) {
  struct Case {
    const char* pattern;
    int32_t last;
    int32_t ratio;
    std::vector<int> decoded;
    int32_t result;
  };
  const Case cases[] = {
      // Five frames at ratio 7 show frame 2; ratio 8 next decodes frame 3 only.
      {"KPPPP", -1, 7, {0, 1, 2}, 2},
      {"KPPPP", 2, 8, {3}, 3},
      // The same frame again: nothing.
      {"KPPPP", 3, 3, {}, 3},
      // Ahead past a key frame: from the key frame, not the last one.
      {"KPPKPP", 1, 5, {3, 4, 5}, 5},
      // Backwards: from the key frame at or below the target.
      {"KPPKPP", 5, 4, {3, 4}, 4},
      {"KPPKPP", 4, 2, {0, 1, 2}, 2},
      // A ratio on a frame without data shows the nearest stored one below.
      {"KP..P", -1, 3, {0, 1}, 1},
      {"..KP", -1, 1, {}, -1},
      // Resuming skips frames without data.
      {"KP.P", 1, 3, {3}, 3},
      // No key frame on the way back: nothing is decoded.
      {"PPPP", 3, 1, {}, 3},
      // A refused frame is not the last decoded; the ones after it still go.
      {"KXP", -1, 2, {0, 1, 2}, 2},
      {"KPX", -1, 2, {0, 1, 2}, 1},
      // No frames, a negative ratio.
      {"", -1, 3, {}, -1},
      {"KP", -1, -1, {}, -1},
  };
  for (const Case& c : cases) {
    Table t(c.pattern);
    RecordingDecoder d;
    d.base = reinterpret_cast<const uint8_t*>(t.bytes.data());
    bool any = true;
    const int32_t result = decodeStoredVideoTo(d, t.frames, c.ratio, c.last, &any);
    const std::string label = std::string(c.pattern) + " last " + std::to_string(c.last) + " ratio " +
                              std::to_string(c.ratio);
    EXPECT_EQ(d.decoded, c.decoded) << label;
    EXPECT_EQ(result, c.result) << label;
    EXPECT_EQ(any, result != c.last) << label;
  }
}

}  // namespace
}  // namespace tq
