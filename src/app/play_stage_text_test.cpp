// A stage text through tq-play: a writer-made movie whose document class
// (api/movies/stagetextdoc) focuses a digits-only StageText of three
// characters at most; the scenario types "4", "a", "2", "7", "9" on
// frames 5 to 9 (the letter and the fourth digit are refused), and the
// view port drawn into a Bitmap shows "427" in the captured frame. A
// scenario with a malformed text line is refused before the run starts. A
// stage text placed before the stage was laid out follows the stage's
// view (its first layout, a new scale mode) in a scaled stage.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "movie_writer.h"
#include "play_capture_support.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

namespace stagetextdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

using namespace tq::moviewriter;

// A 200-pixel wide stage of the given height whose document class is one
// of the library's.
std::vector<uint8_t> stageTextMovie(int32_t height = 100, const char* documentClass = "tq.stagetextdoc.Doc") {
  MovieWriter m(14);
  m.frameHeader(0, 200 * 20, 0, height * 20, 30 << 8, 1).fileAttributes(8);
  m.backgroundColor(0xffffff);
  m.doScriptBlock(0, "", testing::recordStubOf(stagetextdoc::gen::kRecord));
  m.symbolClass({{0, documentClass}});
  m.showFrame().end();
  return m.file(BodyForm::kPlain);
}

TEST(PlayStageText, TypedDigitsPassTheRestrictAndTheMaximumAndDraw) {
  testing::CaptureBundle bundle("stage-text");
  const std::filesystem::path scenario = bundle.dir / "typing.txt";
  std::ofstream(scenario) << "frame 5 text \"4\"\n"
                             "frame 6 text \"a\"\n"
                             "frame 7 text \"2\"\n"
                             "frame 8 text \"7\"\n"
                             "frame 9 text \"9\"\n"
                             "frame 20 capture shown.png\n";
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, stageTextMovie(), 40, "--scenario " + scenario.string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(testing::traceLinesOf(r.out),
            "trace: settings 0-9 3 false true normal default default start\n"
            "trace: colour 1056816\n"
            "trace: fontWeight BOLD caught ArgumentError: Error #2008: Parameter fontWeight must be one of the "
            "accepted values.\n"
            "trace: viewPort past the edge caught RangeError: Error #2006: The supplied index is out of bounds.\n"
            "trace: viewPort negative width caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: viewPort unset 0 0 0 0\n"
            "trace: spare true 1193046 normal decimalpad end 3 3\n"
            "trace: viewPort NaN caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: returnKeyLabel null caught ArgumentError: Error #2008: Parameter returnKeyLabel must be one of "
            "the accepted values.\n"
            "trace: viewPort null caught TypeError: Error #2007: Parameter rect must be non-null.\n"
            "trace: spare stage 1 0 true\n"
            "trace: disposed text caught Error: Error #3694: The object was disposed by an earlier call of dispose() "
            "on it.\n"
            "trace: disposed restrict caught Error: Error #3694: The object was disposed by an earlier call of "
            "dispose() on it.\n"
            "trace: disposed focus caught Error: Error #3694: The object was disposed by an earlier call of dispose() "
            "on it.\n"
            "trace: disposed dispose caught Error: Error #3694: The object was disposed by an earlier call of "
            "dispose() on it.\n"
            "trace: disposed reads true true 0\n"
            "trace: viewPort 10 10 100 30 true\n"
            "trace: focusIn\n"
            "trace: keyboard softKeyboardActivate 0 448 1280 352\n"
            // The device's keys go to the stage once (back refused there);
            // a letter goes on from the focus object to the stage.
            "trace: stage heard 16777238\n"
            "trace: device key back false\n"
            "trace: stage heard 16777234\n"
            "trace: device key menu true\n"
            "trace: stage heard 16777247\n"
            "trace: device key search true\n"
            "trace: focus heard 65\n"
            "trace: stage heard 65\n"
            "trace: device key letter true\n"
            "trace: change 4\n"
            "trace: change 42\n"
            "trace: change 427\n"
            "trace: draw into the wrong size caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: drawn 427 true\n"
            "trace: focus held true\n"
            // Another dispatcher's events relayed through the stage text:
            // copies that do not bubble, refused for the refusable kinds;
            // ctrl+C stays with the source.
            "trace: relayed keyDown false true true\n"
            "trace: relay key down false\n"
            "trace: source heard keyDown\n"
            "trace: relay ctrl C true\n"
            "trace: relayed keyUp false true true\n"
            "trace: relay key up true\n"
            "trace: focusIn\n"  // the document's own listener comes first
            "trace: relayed focusIn false true true\n"
            "trace: relay focus in true\n"
            "trace: relayed mouseFocusChange false true true\n"
            "trace: relay mouse focus false\n"
            "trace: relayed softKeyboardActivating false true true\n"
            "trace: relay activating false\n")
      << r.out;
  GoldenImage shown;
  ASSERT_TRUE(readGoldenPng((bundle.dir / "m0" / "shown.png").string(), shown)) << r.out;
  checkGoldenImage(TQ_PLAY_GOLDEN_DIR, "stage_text_427", shown);
}

// A 200 x 300 stage shown twice its size: the stage text at (10, 240,
// 100, 20), placed before the first layout, sits at 480 to 520 on the
// screen once the stage is laid out, under the keyboard (448 down): with
// its keyboard up the stage moves up by 480 - (448 - 40) / 2 = 276 points,
// so a press at 100 lands on the stage at (100 + 276) / 2 = 188. Each view
// change applies the view port again ("complete"). After "noScale" the
// control sits at 390 to 410, above the keyboard: the stage stays, and the
// same press lands at 100 - 150 = -50.
TEST(PlayStageText, AStageTextPlacedBeforeTheLayoutFollowsTheStagesView) {
  testing::CaptureBundle bundle("stage-text-placed");
  const std::filesystem::path scenario = bundle.dir / "view.txt";
  std::ofstream(scenario) << "at 100 key down 9\n"  // F: the focus
                             "at 300 touch down 0 300 100\nat 320 touch up 0 300 100 1\n"
                             "at 400 key down 40\n"    // Return: the keyboard goes
                             "at 1000 key down 17\n"  // N: noScale, once the stage is back
                             "at 1100 key down 9\n"
                             "at 1300 touch down 0 300 100\nat 1320 touch up 0 300 100 1\n"
                             "at 1400 key down 40\n";
  testing::CapturedRun r =
      bundle.play(TQ_PLAY_PATH, stageTextMovie(300, "tq.stagetextdoc.Placed"), 120,
                  "--size 400x600 --scenario " + scenario.string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(testing::traceLinesOf(r.out),
            "trace: complete 1 0 0 0 0\n"
            "trace: complete 2 10 240 100 20\n"
            "trace: complete 3 10 240 100 20\n"
            "trace: keyboard softKeyboardActivating\n"
            "trace: keyboard softKeyboardActivate\n"
            "trace: stage press 188\n"
            "trace: keyboard softKeyboardDeactivate\n"
            "trace: complete 4 10 240 100 20\n"
            "trace: scaleMode noScale\n"
            "trace: keyboard softKeyboardActivating\n"
            "trace: keyboard softKeyboardActivate\n"
            "trace: stage press -50\n"
            "trace: keyboard softKeyboardDeactivate\n")
      << r.out;
}

TEST(PlayStageText, AMalformedTextLineIsRefused) {
  testing::CaptureBundle bundle("stage-text-bad");
  const std::filesystem::path scenario = bundle.dir / "bad.txt";
  std::ofstream(scenario) << "frame 5 text \"4\"\nframe 6 text 2\n";
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, stageTextMovie(), 8, "--scenario " + scenario.string());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("scenario line 2: text needs one quoted text"), std::string::npos) << r.out;
  EXPECT_EQ(testing::traceLinesOf(r.out), "");
}

}  // namespace
}  // namespace tq
