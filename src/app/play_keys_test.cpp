// tq-play --script2-program keys under a scenario's key lines: a Key
// listener hears each key with Key's answers of that moment, the steps read
// the last key, the player services answer as this platform has them, the
// clipboard copies the application's text and refuses a call without a
// calling timeline, and hostile receivers,
// argument counts and conversions change nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

class PlayKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = fs::temp_directory_path() / ("tq-play-keys-" + std::to_string(::getpid()));
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
    // Level 0 holds the clip "b" the programs run on.
    MovieWriter sprite(8);
    MovieWriter::Placement r;
    r.depth = 1;
    r.character = 1;
    sprite.placeObject2(r).showFrame();
    MovieWriter w(8);
    w.frameHeader(0, 4000, 0, 4000, 60 << 8, 1);
    w.rectangleShape(1, 0, 400, 0, 400, 0xd02020ff);
    w.defineSprite(2, sprite);
    MovieWriter::Placement b;
    b.depth = 1;
    b.character = 2;
    b.name = "b";
    w.placeObject2(b).showFrame();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    std::ofstream(bundle / "app" / "keys.qpv", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void TearDown() override { fs::remove_all(bundle); }
  testing::CommandRun play(const std::string& scenario, int frames = 60) {
    std::ofstream(bundle / "keys.scenario") << scenario;
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --interval 100 --script2-program keys" +
                                   " --capture-dir '" + (bundle / "frames").string() + "' --scenario '" +
                                   (bundle / "keys.scenario").string() + "' --frames " + std::to_string(frames) +
                                   " '" + (bundle / "app").string() + "' app:/keys.qpv",
                               120);
  }
  // The lines in order (others may come between).
  static void expectInOrder(const std::string& out, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
      const size_t found = out.find(line, at);
      ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << out;
      at = found + line.size();
    }
  }
  fs::path bundle;
};

TEST_F(PlayKeysTest, KeysReachTheListenerAndTheServicesAnswer) {
  // HID usages: 4 'a', 43 Tab, 58 F1, 40 Return; step 4 and on read the
  // last key.
  testing::CommandRun r = play(
      "at 350 key down 4\nat 360 key up 4\nat 450 key down 43\nat 460 key up 43\n"
      "at 550 key down 58\nat 560 key up 58\nat 650 key down 40\n");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string kBeforeAny = "ascii=0 code=0 isDown(code)=false isToggled(20)=false isAccessible=true";
  expectInOrder(
      r.out,
      {
          "script-2 program keys step 1: before any key " + kBeforeAny + "\n",
          "script-2 program keys step 1: ime enabled=false set enabled(1)=false set enabled(true)=false "
          "mode=UNKNOWN set mode(5)=false composition=false convert=false\n",
          "script-2 program keys step 1: call kind in the interval's callback=true as an event callback=true "
          "in a plain player call=false\n",
          "script-2 program keys step 1: updateAfterEvent=undefined redraw regions on=undefined off=undefined "
          "no arguments=undefined stage window=undefined hosting page=true\n",
          "script-2 program keys step 2: copied \"first copy\"\n",
          "script-2 program keys step 2: after the refused copies \"first copy\"\n",
          "script-2 program keys: toString ran\n",
          "script-2 program keys step 2: copied \"copied through toString\"\n",
          "script-2 program keys: valueOf ran\n",
          "script-2 program keys step 3: receivers true/0,true/0,true/0,true/0,true/0,true/0 "
          "isDown(valueOf)=false isDown()=false isDown(NaN)=false isToggled(1e20)=false unknown method=undefined "
          "ime unknown method=undefined\n",
          "script-2 program keys heard: onKeyDown ascii=97 code=65 isDown(code)=false isToggled(20)=false "
          "isAccessible=true\n",
          "script-2 program keys heard: onKeyUp ascii=97 code=65",
          "script-2 program keys step 4: last key ascii=97 code=65",
          "script-2 program keys heard: onKeyDown ascii=9 code=9",
          "script-2 program keys step 5: last key ascii=9 code=9",
          "script-2 program keys heard: onKeyDown ascii=0 code=112",
          "script-2 program keys step 6: last key ascii=0 code=112",
          "script-2 program keys heard: onKeyDown ascii=13 code=13",
          "script-2 program keys step 7: last key ascii=13 code=13",
          "script-2 program keys: done\n",
      });
}

// Key usages the table does not know, or the largest the line takes: Key
// answers for whatever key record they make, and the program runs out.
TEST_F(PlayKeysTest, UnknownKeyUsagesLeaveKeyAnsweringAndThePlayGoingOn) {
  testing::CommandRun r = play("at 350 key down 0\nat 360 key up 0\nat 450 key down 65535\nat 460 key up 65535\n"
                               "at 550 key down 1000\nat 650 key up 1000\n");
  EXPECT_EQ(r.status, 0) << r.out;
  for (int step = 4; step <= 8; ++step)
    EXPECT_TRUE(r.has("script-2 program keys step " + std::to_string(step) + ": last key ascii=")) << r.out;
  EXPECT_TRUE(r.has("script-2 program keys: done\n")) << r.out;
}

}  // namespace
}  // namespace tq
