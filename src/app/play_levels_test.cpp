// tq-play's --script2-load-level: a movie loaded into a level above 0 by the
// root movie's own request shows above level 0 in the captured frames; a
// damaged or missing movie, a reserved level and a malformed option leave
// level 0 alone. --script2-load-variables: URL-encoded variables loaded
// into a clip or a level become its members.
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

// The variables' members as the run prints them at its end, by target:
// a clip by dotted or slash path, level 0 (which also holds the version),
// a clip that is not there, a missing file (nothing arrives).
TEST_F(PlayLevelsTest, VariablesLoadedIntoAClipOrALevelBecomeItsMembers) {
  const std::vector<uint8_t> root = described(R"(movie version 6 size 2000 2000 rate 30 attributes 0
shape 1 rect 0 0 400 400 color ff0000
sprite 2
place 1 depth 1
frame
end
place 2 depth 1 name a
frame
frame
frame
frame
)");
  // A well-formed pair, escapes, and one that is not UTF-8 (one U+FFFD per
  // ill-formed part, the rest of the pair kept).
  std::ofstream(bundle.dir / "app" / "vars.txt") << "name=Ann+Lee&sum=2%2B3%3D5&bad=%C0%80x";
  const std::string members = " bad=\xEF\xBF\xBD\xEF\xBF\xBDx\n"
                              "script-2 variables %T name=Ann Lee\n"
                              "script-2 variables %T sum=2+3=5\n";
  auto lines = [&](const std::string& target, const std::string& text) {
    std::string out = text;
    for (size_t at; (at = out.find("%T")) != std::string::npos;) out.replace(at, 2, target);
    return out;
  };
  struct Row {
    std::string option;
    std::string printed;
  };
  const Row rows[] = {
      {"_level0.a:vars.txt", "script-2 variables _level0.a" + lines("_level0.a", members)},
      {"/a:vars.txt", "script-2 variables /a" + lines("/a", members)},
      {"_level0:vars.txt", "script-2 variables _level0 $version=IOS 51,1,3,6\nscript-2 variables _level0" +
                               lines("_level0", members)},
      {"_level0.zz:vars.txt", "script-2 variables _level0.zz: none\n"},
      {"_level0.a:missing.txt", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.option);
    testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, root, 5, "--script2-load-variables " + row.option);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string target = row.option.substr(0, row.option.find(':'));
    const std::string url = row.option.substr(row.option.find(':') + 1);
    EXPECT_NE(r.out.find("script-2 load variables " + target + " " + url + ": queued\n"), std::string::npos) << r.out;
    std::string printed;
    for (size_t at = 0; (at = r.out.find("script-2 variables ", at)) != std::string::npos;) {
      const size_t end = r.out.find('\n', at);
      printed += r.out.substr(at, end - at + 1);
      at = end;
    }
    EXPECT_EQ(printed, row.printed) << r.out;
  }
  for (const char* option : {"_level0.a", ":vars.txt", "_level0.a:"}) {
    SCOPED_TRACE(option);
    testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, root, 2, std::string("--script2-load-variables '") + option + "'");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("--script2-load-variables wants TARGET:URL"), std::string::npos) << r.out;
  }
}

// A movie's URL query: its pairs become the level root's variables (up to
// a '#'); the file is the URL's up to the query. A '#' before the '?' makes
// it all fragment; a level's movie takes the query its load named, and a
// relative URL resolves beside the root whatever the root's query holds.
TEST_F(PlayLevelsTest, AMoviesQueryBecomesItsLevelsVariables) {
  std::ofstream(bundle.dir / "app" / "empty.txt") << "";
  put("l3.qpv", described(kLevel));
  const std::string version = "script-2 variables %T $version=IOS 51,1,3,6\n";
  struct Row {
    std::string query, options, target, printed;
  };
  const Row rows[] = {
      {"?q=1&name=Ann+Lee&bad=%C0%80x&=skip&flag#frag=2", "", "_level0",
       version + "script-2 variables %T bad=\xEF\xBF\xBD\xEF\xBF\xBDx\nscript-2 variables %T flag=\n"
                 "script-2 variables %T name=Ann Lee\nscript-2 variables %T q=1\n"},
      {"#a?b=1", "", "_level0", version},
      {"?", "", "_level0", version},
      {"", "--script2-load-level '3:l3.qpv?lv=3&x=%41%42' ", "_level3",
       version + "script-2 variables %T _bytesTotal=74\nscript-2 variables %T lv=3\nscript-2 variables %T x=AB\n"},
      // A '/' in the root's query is no folder: l3.qpv is found beside the root.
      {"?next=a/b", "--script2-load-level 3:l3.qpv ", "_level3", version + "script-2 variables %T _bytesTotal=74\n"},
  };
  const std::vector<uint8_t> root = described(kRoot);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query + row.options);
    testing::CapturedRun r =
        bundle.play(TQ_PLAY_PATH, root, 5, row.options + "--script2-load-variables " + row.target + ":empty.txt", row.query);
    ASSERT_EQ(r.status, 0) << r.out;
    std::string expected = row.printed;
    for (size_t at; (at = expected.find("%T")) != std::string::npos;) expected.replace(at, 2, row.target);
    std::string printed;
    for (size_t at = 0; (at = r.out.find("script-2 variables ", at)) != std::string::npos;) {
      const size_t end = r.out.find('\n', at);
      printed += r.out.substr(at, end - at + 1);
      at = end;
    }
    EXPECT_EQ(printed, expected) << r.out;
  }
}

}  // namespace
}  // namespace tq
