// tq-play on script-2 movies: the action records the player delivers to
// its recording executor, read from --action-log. Movies come from the
// writer's description format; input from --scenario. Also the watchdog on
// runaway document classes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

namespace testdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;
using testing::CommandRun;

class PlayActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tq-play-actions-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "app");
  }
  void TearDown() override { fs::remove_all(dir); }
  void putFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Writes the described movie as app/m.qpv.
  void describe(const std::string& text) {
    MovieWriter w;
    std::string error;
    ASSERT_TRUE(moviewriter::buildFromDescription(text, nullptr, w, &error)) << error;
    putFile(dir / "app" / "m.qpv", w.file(BodyForm::kZlib));
  }
  CommandRun play(int frames, const std::string& scenario = "", bool capture = true) {
    std::string extra;
    if (!scenario.empty()) {
      std::ofstream(dir / "s.txt") << scenario;
      extra += " --scenario " + (dir / "s.txt").string();
    }
    if (capture) extra += " --capture-dir " + (dir / "cap").string();
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --action-log --frames " +
                                   std::to_string(frames) + extra + " " + (dir / "app").string() + " app:/m.qpv",
                               120);
  }
  // The action lines only.
  static std::vector<std::string> actions(const CommandRun& r) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < r.out.size()) {
      size_t end = r.out.find('\n', start);
      if (end == std::string::npos) end = r.out.size();
      std::string line = r.out.substr(start, end - start);
      if (line.rfind("action ", 0) == 0) out.push_back(line.substr(7));
      start = end + 1;
    }
    return out;
  }
  fs::path dir;
};

// A script-2 movie of shapes: frame actions on frames 1 to 4, a clip with
// an enter-frame record and a key-press record for key 13, a sprite with
// initialisation actions placed twice. Key 13 goes down at step 3. The
// whole output is the golden: frames, records in the player's order (per
// frame: initialisation, construction, then actions), the key-press record
// once, no script error.
TEST_F(PlayActionsTest, EndToEndRecordsInOrder) {
  describe(R"(movie version 6 size 2000 2000 rate 60 attributes 0
background 336699
shape 1 rect 0 0 400 400 color ff0000
sprite 2
place 1 depth 1
frame
end
initactions 2 0a0b00
actions 01
place 2 depth 1 name a event 0x2 0c00 key 13 0d00
place 2 depth 2 name b at 600 0
frame
actions 0200
frame
actions 030000
frame
actions 04000000
frame
frame
frame
frame
frame
)");
  CommandRun r = play(8, "# the return key (HID 40) before step 3\nat 50 key down 40\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string golden =
      "frame 0\n"
      "action init _level0 event -1 offset 80 length 3 scope 1\n"
      "action construct _level0.a event -1 offset 0 length 2147483647 scope 1\n"
      "action construct _level0.b event -1 offset 0 length 2147483647 scope 1\n"
      "action actions _level0 event -1 offset 85 length 1 scope 1\n"
      "action actions _level0.b event 0 offset 0 length 2147483647 scope 1\n"
      "frame 1\n"
      "action actions _level0 event 0 offset 0 length 2147483647 scope 1\n"
      "action actions _level0.a event -1 offset 109 length 17 scope 1\n"
      "action actions _level0 event -1 offset 143 length 2 scope 1\n"
      "frame 2\n"
      "action actions _level0.a event -1 offset 109 length 17 scope 1\n"
      "action actions _level0 event -1 offset 149 length 3 scope 1\n"
      "frame 3\n"
      "action actions _level0.a event -1 offset 120 length 6 scope 1\n"
      "action actions _level0.a event -1 offset 109 length 17 scope 1\n"
      "action actions _level0 event -1 offset 156 length 4 scope 1\n"
      "frame 4\n"
      "action actions _level0.a event -1 offset 109 length 17 scope 1\n"
      "frame 5\n"
      "action actions _level0.a event -1 offset 109 length 17 scope 1\n"
      "frame 6\n"
      "action actions _level0.a event -1 offset 109 length 17 scope 1\n"
      "frame 7\n"
      "action actions _level0.a event -1 offset 109 length 17 scope 1\n";
  const std::string tail = " frames written to " + (dir / "cap").string() + "\n";
  ASSERT_GT(r.out.size(), golden.size()) << r.out;
  EXPECT_EQ(r.out.substr(0, golden.size()), golden) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  EXPECT_EQ(r.count("offset 120 length 6"), 1u) << r.out;  // key 13, once
  EXPECT_FALSE(r.has("Error #")) << r.out;
  EXPECT_TRUE(fs::exists(dir / "cap" / "frame_00000.png"));
}

// The edge lists, each a movie and what its records must show.
TEST_F(PlayActionsTest, EdgeCasesReadFromTheRecord) {
  // A sprite's initialisation actions once, however often it is placed;
  // construction records only from version 6.
  describe(R"(movie version 6 rate 60 attributes 0
shape 1 rect 0 0 20 20 color 00ff00
sprite 2
place 1 depth 1
frame
end
initactions 2 aa
place 2 depth 1
frame
initactions 2 bb
place 2 depth 2
frame
place 2 depth 3
frame
)");
  CommandRun r = play(3);
  EXPECT_EQ(r.count("action init _level0"), 1u) << r.out;
  EXPECT_EQ(r.count("action construct"), 3u) << r.out;

  // Version 5: 16-bit masks (the enter-frame record after a mouse-down one
  // read right), no construction records, no handler calls (no load
  // records); key 13 then 14 at version 6, where only 13 has a record.
  describe(R"(movie version 5 rate 60 attributes 0
shape 1 rect 0 0 20 20 color 00ff00
sprite 2
place 1 depth 1
frame
end
place 2 depth 1 name c event 0x10 98 event 0x2 99
frame
frame
frame
)");
  r = play(3, "at 16 key down 40\n");
  std::vector<std::string> a = actions(r);
  ASSERT_EQ(a.size(), 2u) << r.out;
  // The enter-frame record's bytes: one action byte and the 16-bit end mask.
  EXPECT_EQ(a[0], "actions _level0.c event -1 offset 95 length 3 scope 1") << r.out;
  EXPECT_EQ(a[1], a[0]);
  describe(R"(movie version 6 rate 60 attributes 0
shape 1 rect 0 0 20 20 color 00ff00
sprite 2
place 1 depth 1
frame
end
place 2 depth 1 name c key 14 97 key 13 98
frame
frame
frame
)");
  r = play(3, "at 16 key down 40\nat 33 key down 82\nat 33 key down 4\n");  // return, up, a
  a = actions(r);
  ASSERT_EQ(r.count("actions _level0.c event -1 offset"), 2u) << r.out;  // "a" has none
  EXPECT_LT(r.at("frame 1"), r.at("_level0.c event -1 offset 103 length 5")) << r.out;  // key 13
  EXPECT_LT(r.at("frame 2"), r.at("_level0.c event -1 offset 93 length 15")) << r.out;  // key 14

  // A removed clip: its enter-frame records stop, its unload record still
  // comes; a load record of the clip actions comes once.
  describe(R"(movie version 8 rate 60 attributes 0
shape 1 rect 0 0 20 20 color 00ff00
sprite 2
place 1 depth 1
frame
end
place 2 depth 1 name d event 0x2 01 event 0x4 02 event 0x1 03
frame
frame
remove 1
frame
frame
)");
  r = play(4);
  // Frame 0: construction, load; frame 1: enter-frame; frame 2: the clip's
  // enter-frame record is queued, then the root's tags remove it: that
  // record is delivered as nothing, the unload record still comes.
  EXPECT_EQ(r.count("_level0.d"), 4u) << r.out;
  EXPECT_EQ(r.count("_level0.d event -1 offset 92"), 1u) << r.out;   // enter-frame
  EXPECT_EQ(r.count("_level0.d event -1 offset 110"), 1u) << r.out;  // load
  EXPECT_LT(r.at("frame 2"), r.at("_level0.d event -1 offset 101")) << r.out;  // unload
  EXPECT_GT(r.at("frame 3"), r.out.rfind("_level0.d")) << r.out;

  // Removed with its parent: the inner clip's unload record names the
  // inner clip; clips around it that leave no record take nothing along.
  describe(R"(movie version 8 rate 60 attributes 0
shape 1 rect 0 0 20 20 color 00ff00
sprite 2
place 1 depth 1
frame
end
sprite 3
place 2 depth 1 name e event 0x4 02
frame
end
sprite 4
place 3 depth 1 name m
frame
end
place 4 depth 1 name d
frame
remove 1
frame
frame
)");
  r = play(3);
  EXPECT_EQ(r.count("actions _level0.d.m.e event -1 offset"), 1u) << r.out;  // the unload record
  EXPECT_LT(r.at("frame 1"), r.at("actions _level0.d.m.e event -1 offset")) << r.out;
  EXPECT_FALSE(r.has("_level0 event -1 offset")) << r.out;  // never the level's path
}

// Damaged and hostile movies: what the Parts say, never a crash.
TEST_F(PlayActionsTest, HostileClipActionsAndFloods) {
  // A clip-action record whose size runs past the tag aborts the player.
  {
    MovieWriter w(8);
    w.frameHeader(0, 2000, 0, 2000, 60 << 8, 1).fileAttributes(0);
    w.rectangleShape(1, 0, 20, 0, 20, 0x00ff00ff);
    MovieWriter sprite(8);
    MovieWriter::Placement shape;
    shape.character = 1;
    sprite.placeObject2(shape).showFrame();
    w.defineSprite(2, sprite);
    moviewriter::TagBody place;
    place.u8(0x82).u16(1).u16(2);  // clip actions, character 2 at depth 1
    place.u16(0).u32(0x2).u32(0x2).u32(0x7fffffff).u8(0);  // size beyond the tag
    w.tag(26, place);
    w.showFrame().end();
    putFile(dir / "app" / "m.qpv", w.file(BodyForm::kPlain));
    CommandRun r = play(3);
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_TRUE(r.has("player aborted")) << r.out;
    // Negative, truncated and kindless: the negative size aborts, a
    // truncated header attaches nothing, a mask of no kind is never
    // delivered.
    struct Case {
      std::vector<uint8_t> data;
      int status;
      size_t clipRecords;
    };
    const Case cases[] = {
        {{0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0}, 3, 0},
        {{0, 0, 2}, 0, 0},
        {{0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0x40, 1, 0, 0, 0, 7, 0, 0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
      MovieWriter v(8);
      v.frameHeader(0, 2000, 0, 2000, 60 << 8, 1).fileAttributes(0);
      v.rectangleShape(1, 0, 20, 0, 20, 0x00ff00ff);
      v.defineSprite(2, sprite);
      moviewriter::TagBody p;
      p.u8(0x82).u16(1).u16(2).bytes(c.data);
      v.tag(26, p).showFrame().showFrame().end();
      putFile(dir / "app" / "m.qpv", v.file(BodyForm::kPlain));
      r = play(3);
      EXPECT_EQ(r.status, c.status) << r.out;
      EXPECT_EQ(r.count("_level0.instance1 event -1 offset 4"), c.clipRecords) << r.out;
    }
  }
  // 10^5 frame-action tags in one frame: delivered in one pass, the ring
  // keeps the newest 65536 and counts the rest as dropped.
  {
    MovieWriter w(8);
    w.frameHeader(0, 2000, 0, 2000, 60 << 8, 1).fileAttributes(0);
    for (int i = 0; i < 100000; ++i) w.doAction({uint8_t(i)});
    w.showFrame().end();
    putFile(dir / "app" / "m.qpv", w.file(BodyForm::kZlib));
    CommandRun r = play(1, "", false);
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 200);
    EXPECT_EQ(r.count("action actions _level0 event -1"), 65536u);
    EXPECT_TRUE(r.has("action log: 34464 records dropped")) << r.out.substr(r.out.size() - 200);
  }
  // A sprite with initialisation actions placed 10^4 times in one frame.
  {
    std::string text = "movie version 6 rate 60 attributes 0\nshape 1 rect 0 0 20 20 color 00ff00\n"
                       "sprite 2\nplace 1 depth 1\nframe\nend\ninitactions 2 aa\n";
    for (int i = 1; i <= 10000; ++i) text += "place 2 depth " + std::to_string(i) + "\n";
    text += "frame\n";
    describe(text);
    CommandRun r = play(2);
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 200);
    EXPECT_EQ(r.count("action init"), 1u);
    EXPECT_EQ(r.count("action construct"), 10000u);
  }
}

TEST_F(PlayActionsTest, ScenarioAndOptionMistakesAreRefused) {
  describe("movie version 6 attributes 0\nframe\n");
  // Each mistake names its line, and nothing loads: no frame is printed.
  const char* bad[][2] = {
      {"key 1 13\n", "scenario line 1: "},
      {"# fine\nat 5 key down\n", "scenario line 2: "},
      {"at 10 touch down 64 1 1\n", "scenario line 1: "},
      {"at 10 quit\nat 5 quit\n", "scenario line 2: time goes back"},
      {"frame 1 capture ../x.png\n", "scenario line 1: "},
      {"at 1 touch down 1 nan 2\n", "scenario line 1: "},
  };
  for (const auto& b : bad) {
    CommandRun r = play(1, b[0]);
    EXPECT_EQ(r.status, 2) << b[0] << r.out;
    EXPECT_TRUE(r.has(b[1])) << b[0] << r.out;
    EXPECT_FALSE(r.has("frame 0")) << b[0] << r.out;
  }
  CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --scenario " + (dir / "none.txt").string() + " " +
                                     (dir / "app").string() + " app:/m.qpv");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_TRUE(r.has("scenario: cannot open")) << r.out;
  r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --action-log=1 " + (dir / "app").string() + " app:/m.qpv");
  EXPECT_EQ(r.status, 2) << r.out;
}

// The scenario's triggers: "frame N" just after the N-th presented frame,
// "at MS" on the virtual clock; a capture is the presented screen (the
// frame file of the same frame, byte for byte); "quit" ends the run; a
// capture that cannot be made fails the run with 1.
TEST_F(PlayActionsTest, ScenarioCapturesByFrameAndTimeAndQuits) {
  describe(R"(movie version 6 size 4000 4000 rate 60 attributes 0
background 336699
shape 1 rect 0 0 400 400 color ff0000
place 1 depth 1
frame
place 0 depth 1 move at 400 0
frame
place 0 depth 1 move at 800 0
frame
frame
frame
)");
  CommandRun r = play(10,
                      "frame 2 capture second.png\n"
                      "at 51 capture fourth.png\n"
                      "# touches and keys between frames change nothing here\n"
                      "at 60 touch down 0 5 5\nat 60 touch down 1 9 9\nat 61 touch up 0 5 5 2\n"
                      "at 62 touch cancel 1 9 9\nat 63 key down 225\nat 63 key down 4\nat 64 key up 4\n"
                      "frame 5 quit\n");
  ASSERT_EQ(r.status, 0) << r.out;
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes(dir / "cap" / "second.png"), bytes(dir / "cap" / "frame_00001.png"));
  EXPECT_NE(bytes(dir / "cap" / "second.png"), bytes(dir / "cap" / "frame_00000.png"));
  // 51 ms is past the fourth step (50 ms), whose unchanged frame presented
  // nothing: the screen still shows the third presented frame.
  EXPECT_EQ(bytes(dir / "cap" / "fourth.png"), bytes(dir / "cap" / "frame_00002.png"));
  EXPECT_TRUE(r.has("5 frames written")) << r.out;
  EXPECT_FALSE(fs::exists(dir / "cap" / "frame_00005.png"));

  r = play(3, "frame 1 capture x.png\n", false);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.has("capture x.png")) << r.out;
}

// A flood at one instant: 10^5 touch events and key storms play through.
TEST_F(PlayActionsTest, ScenarioFloodAtOneInstant) {
  describe("movie version 6 size 100 100 rate 60 attributes 0\nframe\nframe\n");
  std::string text;
  for (int i = 0; i < 25000; ++i) {
    const std::string id = std::to_string(i % 64);
    text += "at 10 touch down " + id + " 1 1\nat 10 touch move " + id + " 2 2\n";
    text += "at 10 touch up " + id + " 2 2\nat 10 key down 40\n";
  }
  CommandRun r = play(3, text);
  EXPECT_EQ(r.status, 0) << r.out.substr(0, 300);
  EXPECT_TRUE(r.has("frame 1")) << r.out.substr(0, 300);
}

// A script-3 movie of the test record whose document class loops, under a
// script limit of `limitSeconds`.
MovieWriter runawayMovie(const std::string& documentClass, uint16_t limitSeconds) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8);
  moviewriter::TagBody limits;
  limits.u16(256).u16(limitSeconds);
  w.tag(65, limits);
  w.doScriptBlock(0, "", testing::recordStubOf(testdoc::gen::kRecord)).symbolClass({{0, documentClass}});
  w.showFrame().showFrame().end();
  return w;
}

// Runaway document classes under a 1 s limit, with the wall time beside
// the limit in each notice. One catching nothing is ended by the catchable
// error at its deadline; one catching it and looping on gets the
// uncatchable one a limit later: ended within twice the limit (the
// watchdog wakes at the deadline, not up to a period after it).
TEST_F(PlayActionsTest, RunawayScriptsAreEndedWithinTwiceTheLimit) {
  struct Case {
    const char* cls;
    bool caught;
  };
  for (Case c : {Case{"tq.testdoc.Spinner", false}, Case{"tq.testdoc.Runaway", true}}) {
    putFile(dir / "app" / "m.qpv", runawayMovie(c.cls, 1).file(BodyForm::kPlain));
    CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --frames 3 " + (dir / "app").string() +
                                           " app:/m.qpv",
                                       60);
    EXPECT_EQ(r.status, 0) << c.cls << "\n" << r.out;
    ASSERT_EQ(r.count("Error #1502: a script ran past the script limit of 1000 ms; it has 1000 ms more to end "
                      "(wall time "),
              1u)
        << c.cls << "\n" << r.out;
    auto wallAfter = [&](const std::string& notice) {
      const size_t w = r.out.find("(wall time ", r.at(notice));
      return std::stol(r.out.substr(w + 11));
    };
    EXPECT_GE(wallAfter("Error #1502"), 1000) << r.out;
    EXPECT_LT(wallAfter("Error #1502"), 1500) << r.out;
    EXPECT_FALSE(r.has("document class constructed")) << r.out;
    if (!c.caught) {
      EXPECT_FALSE(r.has("Error #1503")) << r.out;  // the loop ended with the first error
      continue;
    }
    ASSERT_EQ(r.count("Error #1503: a script ran past the script limit of 1000 ms and was ended (wall time "), 1u)
        << r.out;
    EXPECT_LT(r.at("Error #1502"), r.at("Error #1503")) << r.out;
    EXPECT_GE(wallAfter("Error #1503"), 2000) << r.out;
    EXPECT_LT(wallAfter("Error #1503"), 2500) << r.out;
  }
}

}  // namespace
}  // namespace tq
