// tq-play's --script2-load-level: a movie loaded into a level above 0 by the
// root movie's own request shows above level 0 in the captured frames; a
// damaged or missing movie, a reserved level and a malformed option leave
// level 0 alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_capture_support.h"

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;

std::vector<uint8_t> described(const std::string& text) {
  MovieWriter w;
  std::string error;
  EXPECT_TRUE(moviewriter::buildFromDescription(text, nullptr, w, &error)) << error;
  return w.file(BodyForm::kZlib);
}

// Level 0: white, a red square at 0..20 px. The level movie: a blue square
// at 10..30 px over a black background that a level above 0 never paints.
const char* kRoot = R"(movie version 6 size 2000 2000 rate 30 attributes 0
background ffffff
shape 1 rect 0 0 400 400 color ff0000
place 1 depth 1
frame
frame
frame
frame
frame
)";
const char* kLevel = R"(movie version 6 size 2000 2000 rate 30 attributes 0
background 000000
shape 1 rect 200 200 600 600 color 0000ff
place 1 depth 1
frame
frame
)";

uint32_t rgbAt(const GoldenImage& g, int x, int y) {
  const uint8_t* p = g.rgba.data() + (size_t(y) * g.w + x) * 4;
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

class PlayLevelsTest : public ::testing::Test {
 protected:
  void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(bundle.dir / "app" / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  testing::CaptureBundle bundle{"levels"};
};

// The last frame: level 3's square over level 0's where they meet, level
// 0's square and background elsewhere; or level 0 alone.
TEST_F(PlayLevelsTest, AMovieLoadedIntoLevelThreeShowsAboveLevelZero) {
  const std::vector<uint8_t> level = described(kLevel);
  put("l3.qpv", level);
  std::vector<uint8_t> cut(level.begin(), level.begin() + long(level.size() / 2));
  put("cut.qpv", cut);
  put("junk.qpv", std::vector<uint8_t>(64, 0xA5));
  struct Row {
    std::string option;
    bool shown;
    std::string printed;
  };
  const Row rows[] = {
      {"3:l3.qpv", true, "script-2 load level 3 l3.qpv: queued"},
      {"3:cut.qpv", false, "script-2 load level 3 cut.qpv: queued"},
      {"3:junk.qpv", false, "script-2 load level 3 junk.qpv: queued"},
      {"3:missing.qpv", false, "script-2 load level 3 missing.qpv: queued"},
      // The player's own levels: script never makes them.
      {"2130706429:l3.qpv", false, "script-2 load level 2130706429 l3.qpv: queued"},
      {"2130706428:l3.qpv", true, "script-2 load level 2130706428 l3.qpv: queued"},
  };
  const std::vector<uint8_t> root = described(kRoot);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.option);
    testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, root, 6, "--script2-load-level " + row.option);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(row.printed + "\n"), std::string::npos) << r.out;
    ASSERT_FALSE(r.frames.empty()) << r.out;
    const GoldenImage& last = r.frames.back();
    ASSERT_GE(last.w, 40);
    ASSERT_GE(last.h, 40);
    EXPECT_EQ(rgbAt(last, 5, 5), 0xFF0000u);
    EXPECT_EQ(rgbAt(last, 15, 15), row.shown ? 0x0000FFu : 0xFF0000u);
    EXPECT_EQ(rgbAt(last, 25, 25), row.shown ? 0x0000FFu : 0xFFFFFFu);
    EXPECT_EQ(rgbAt(last, 35, 35), 0xFFFFFFu);
  }
}

TEST_F(PlayLevelsTest, AMalformedLevelOptionIsRefused) {
  const std::vector<uint8_t> root = described(kRoot);
  for (const char* option : {"3", "3:", ":l3.qpv", "-1:l3.qpv", "x:l3.qpv", "2147483648:l3.qpv", "+3:l3.qpv"}) {
    SCOPED_TRACE(option);
    testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, root, 2, std::string("--script2-load-level '") + option + "'");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("--script2-load-level wants N:URL"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace tq
