// tq-play over the display queries: a movie whose document class measures
// bounds in other objects' spaces, masks a card, gives a pad a hit area,
// asks what lies under stage points and moves between the two scenes of
// its root; a scenario presses four points. Captured frames show the mask.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/play_capture_support.h"
#include "font_writer.h"
#include "movie_writer.h"
#include "vm/exec/pc/record.h"

namespace dispdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;
using moviewriter::TagBody;

// The encoded 32-bit numbers of the scene tag.
void encodedU32(TagBody& b, uint32_t v) {
  do {
    uint8_t byte = v & 0x7f;
    v >>= 7;
    if (v) byte |= 0x80;
    b.u8(byte);
  } while (v);
}

// Scenes "intro" (frame 1) and "game" (frames 2 and 3, labelled "top" on
// its first), three frames, QueryDoc as the document class; `sceneBody`
// replaces the scene tag's body when given.
std::vector<uint8_t> queryMovie(const std::vector<uint8_t>* sceneBody = nullptr) {
  MovieWriter w(14);
  w.frameHeader(0, 4800, 0, 3200, 60 << 8, 3).fileAttributes(8);
  w.backgroundColor(0xffffff);
  TagBody scenes;
  encodedU32(scenes, 2);
  encodedU32(scenes, 0);
  scenes.string("intro");
  encodedU32(scenes, 1);
  scenes.string("game");
  encodedU32(scenes, 1);
  encodedU32(scenes, 1);
  scenes.string("top");
  w.tag(86, sceneBody ? *sceneBody : scenes.data());
  w.doScriptBlock(0, "", testing::recordStubOf(dispdoc::gen::kRecord));
  w.symbolClass({{0, "tq.dispdoc.QueryDoc"}});
  w.showFrame();
  TagBody label;
  label.string("top");
  w.tag(43, label);
  w.showFrame().showFrame().end();
  return w.file(BodyForm::kPlain);
}

uint32_t rgbAt(const GoldenImage& image, int x, int y) {
  const uint8_t* p = image.rgba.data() + (size_t(y) * size_t(image.w) + size_t(x)) * 4;
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// The card (40, 20, 60 x 40, blue, a yellow square at 10, 10) shows only
// through its mask (its left 30 pixels); a press there finds the inner
// square, one on the masked-out half finds nothing of the card; the pad
// answers through its hit area (40 pixels below it), not through its own
// drawing. A press far off the stage reaches nothing. Tab first moves
// the focus to the card (tabEnabled set), then the pad (button mode), then
// back round to the card; the inner square is not in the tab order.
TEST(PlayDisplayTest, BoundsMasksHitAreasScenesAndObjectsUnderPressedPoints) {
  testing::CaptureBundle bundle("display");
  const std::filesystem::path scenario = bundle.dir / "presses.txt";
  std::ofstream(scenario) << "at 30 key down 43\n"
                             "at 40 key up 43\n"
                             "at 50 key down 43\n"
                             "at 60 key up 43\n"
                             "at 70 key down 43\n"
                             "at 80 key up 43\n"
                             "at 100 touch down 0 55 35\n"
                             "at 150 touch up 0 55 35\n"
                             "at 300 touch down 0 90 30\n"
                             "at 350 touch up 0 90 30\n"
                             "at 500 touch down 0 170 100\n"
                             "at 550 touch up 0 170 100\n"
                             "at 700 touch down 0 155 25\n"
                             "at 750 touch up 0 155 25\n"
                             "at 900 touch down 1 -5000 99999\n"
                             "at 950 touch up 1 -5000 99999\n";
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, queryMovie(), 90, "--scenario " + scenario.string());
  EXPECT_EQ(r.status, 0) << r.out;
  testing::CommandRun run;
  run.out = r.out;
  EXPECT_EQ(run.traced(),
            "trace: bounds (x=40, y=20, w=60, h=40) (x=0, y=0, w=60, h=40) (x=50, y=30, w=20, h=20) "
            "(x=0, y=0, w=20, h=20) (x=0, y=0, w=60, h=40)\n"
            "trace: rotated (x=0, y=20, w=40, h=60) (x=10, y=30, w=20, h=20)\n"
            "trace: empty (x=0, y=0, w=0, h=0) (x=0, y=0, w=0, h=0)\n"
            "trace: mask true null (x=40, y=20, w=60, h=40)\n"
            "trace: mask moved null true\n"
            "trace: self mask null\n"
            "trace: hit area true true\n"
            "trace: under card,inner   false\n"
            "trace: under null caught TypeError: Error #2007: Parameter point must be non-null.\n"
            "trace: scenes 2 intro:1 game:2:top@1 intro:1\n"
            "trace: game 2 2 game top\n"
            "trace: game top 1 game\n"
            "trace: this scene 1.7 1 game\n"
            "trace: no scene caught ArgumentError: Error #2108: Scene outro was not found.\n"
            "trace: no label caught ArgumentError: Error #2109: Frame label top not found in scene intro.\n"
            "trace: next on last 1 game true\n"
            "trace: prev twice 1 intro 3\n"
            "trace: flags true false true\n"
            "trace: sound 0.25 -1.0000000000000004 false\n"
            "trace: sound null caught TypeError: Error #2007: Parameter soundTransform must be non-null.\n"
            "trace: button sound 0.75 true false true\n"
            "trace: button sound null caught TypeError: Error #2007: Parameter sndTransform must be non-null.\n"
            "trace: gestures null\n"
            "trace: source rect (x=10, y=20, w=2880, h=30) (x=0, y=0, w=0, h=50) null\n"
            "trace: done\n"
            "trace: focus card\n"
            "trace: focus pad\n"
            "trace: focus card\n"
            "trace: press inner 55 35 card,inner\n"
            "trace: press root1 90 30 \n"
            "trace: pad down 20 80\n"
            "trace: press pad 170 100 \n"
            "trace: press root1 155 25 pad\n"
            "trace: press root1 -5000 99999 \n")
      << r.out;
  ASSERT_FALSE(r.frames.empty()) << r.out;
  const GoldenImage& first = r.frames.front();
  EXPECT_EQ(rgbAt(first, 45, 25), 0x3366ccu);  // the card inside the mask
  EXPECT_EQ(rgbAt(first, 55, 35), 0xffcc00u);  // the inner square
  EXPECT_EQ(rgbAt(first, 85, 25), 0xffffffu);  // masked out
  EXPECT_EQ(rgbAt(first, 155, 25), 0xcc2020u);  // the pad
  EXPECT_EQ(rgbAt(first, 170, 100), 0xffffffu);  // its hit area is not drawn
}

// `frames` empty frames of a 240 x 160 stage with `documentClass` (one of
// dispdoc's) as the document class, in a movie of `version`.
std::vector<uint8_t> documentMovie(const char* documentClass, int frames, uint8_t version = 14) {
  MovieWriter w(version);
  w.frameHeader(0, 4800, 0, 3200, 60 << 8, uint16_t(frames)).fileAttributes(8);
  w.backgroundColor(0xffffff);
  w.doScriptBlock(0, "", testing::recordStubOf(dispdoc::gen::kRecord));
  w.symbolClass({{0, documentClass}});
  for (int i = 0; i < frames; ++i) w.showFrame();
  w.end();
  return w.file(BodyForm::kPlain);
}

std::vector<uint8_t> settingsMovie() { return documentMovie("tq.dispdoc.SettingsDoc", 1); }

// The 3D properties, points through the perspective, the slots, the soft
// keyboard (the headless window offers none: requests answer false, the
// type stays "default") and the window's facts read back. The presses ask
// for touch drags: in the "none" input mode no touch reaches the player's
// touch table, so no point is down and the card stays where it is.
TEST(PlayDisplayTest, ThreeDSettingsSoftKeyboardWindowFactsAndATouchDrag) {
  testing::CaptureBundle bundle("display-settings");
  const std::filesystem::path scenario = bundle.dir / "touches.txt";
  std::ofstream(scenario) << "at 100 touch down 0 35 115\n"
                             "at 150 touch move 0 200 300\n"
                             "at 200 touch up 0 200 300\n"
                             "at 300 touch down 0 40 110\n"
                             "at 350 touch move 0 30 105\n"
                             "at 400 touch up 0 30 105\n";
  testing::CapturedRun r =
      bundle.play(TQ_PLAY_PATH, settingsMovie(), 40, "--scenario " + scenario.string());
  EXPECT_EQ(r.status, 0) << r.out;
  testing::CommandRun run;
  run.out = r.out;
  EXPECT_EQ(run.traced(),
            "trace: 2d 0 0 0 0 1\n"
            "trace: 2d to local 3d caught ArgumentError: Error #2004: One of the parameters is invalid.\n"
            "trace: 2d to global 0 0\n"
            "trace: 3d 110 50 0 1 0\n"
            "trace: angles 0 30 45 45\n"
            "trace: scaleZ 1.175494351e-36 1.175494351e-36 1\n"
            "trace: 3d width 80 2 20\n"
            "trace: nan z 0\n"
            "trace: to global 110 50 115 65\n"
            "trace: to local 3d 10 10 0 1\n"
            "trace: off stage 31 6 10 6\n"
            "trace: null position caught TypeError: Error #2007: Parameter position must be non-null.\n"
            "trace: metaData true null\n"
            "trace: metaData 5 caught TypeError: Error #2004: One of the parameters is invalid.\n"
            "trace: keyboard false false true true\n"
            "trace: keyboard types default default\n"
            "trace: area (x=1, y=2, w=3, h=4) (x=0, y=0, w=0, h=0)\n"
            "trace: window normal true false false default default true\n"
            "trace: window more false false 1\n"
            // Version 14 content gets no stage video plane; reading the
            // planes made the display context (software: no description).
            "trace: orientations 0 false true 0 true\n"
            "trace: state null caught TypeError: Error #2007: Parameter displayState must be non-null.\n"
            "trace: state bogus caught ArgumentError: Error #2008: Parameter displayState must be one of the accepted values.\n"
            "trace: state normal\n"
            "trace: context info caught Error: Error #2099: The loading object is not sufficiently loaded to provide "
            "this information.\n"
            "trace: snapshot 0  -1 false 0\n"
            "trace: snapshot null text caught TypeError: Error #2007: Parameter textToFind must be non-null.\n"
            "trace: stage snapshot caught Error: Error #2071: The Stage class does not implement this property or method.\n"
            "trace: done 30 110\n"
            "trace: down 0 35 115\n"
            "trace: up 30 110\n"
            "trace: down 1 40 110\n"
            "trace: up 30 110\n")
      << r.out;
  ASSERT_FALSE(r.frames.empty()) << r.out;
  const GoldenImage& last = r.frames.back();
  EXPECT_EQ(rgbAt(last, 35, 115), 0xcc2020u);  // the card where it was placed
  EXPECT_EQ(rgbAt(last, 65, 125), 0xffffffu);
  // Cut inside its class tag: no document class binds, no script runs and
  // the presses reach nothing.
  std::vector<uint8_t> cut = settingsMovie();
  cut.resize(cut.size() - 12);
  r = bundle.play(TQ_PLAY_PATH, cut, 20, "--scenario " + scenario.string());
  EXPECT_LT(r.status, 128) << r.out;
  EXPECT_EQ(r.out.find("trace: "), std::string::npos) << r.out;
}

// The settings document over a timeline static text "Stage" (DejaVu Sans
// at 20 px, placed before the document's constructor runs): the text
// reads its characters, and the document's snapshot holds them (run
// records of static text are not kept: the run list stays empty).
// The bundle's descriptor sets the compatibility version the point mapping
// follows: a namespace of an older runtime (code 8) leaves the points of a
// sprite off the stage unmapped; newer namespaces, a namespace of no
// runtime and a descriptor that is not taken keep the newest rule. A
// descriptor cut after its root element still names its runtime.
TEST(PlayDisplayTest, AnOlderDescriptorLeavesPointsOffTheStageUnmapped) {
  const std::string prefix = "<application xmlns=\"http://ns.kelvo.com/glint/application/";
  const struct Row {
    const char* what;
    std::string descriptor;
    const char* line;
  } rows[] = {
      {"2.0", prefix + "2.0\"><id>old</id></application>", "trace: off stage 1 2 40 10\n"},
      {"1.5", prefix + "1.5\"><id>old</id></application>", "trace: off stage 1 2 40 10\n"},
      {"2.5", prefix + "2.5\"><id>newer</id></application>", "trace: off stage 31 6 10 6\n"},
      {"51.1", prefix + "51.1\"><id>new</id></application>", "trace: off stage 31 6 10 6\n"},
      {"other namespace", "<application xmlns=\"urn:app\"><id>x</id></application>", "trace: off stage 31 6 10 6\n"},
      {"cut", prefix + "2.0\"><id>cut", "trace: off stage 1 2 40 10\n"},
      {"too large", prefix + "2.0\"><id>big</id>" + std::string(1100000, ' ') + "</application>",
       "trace: off stage 31 6 10 6\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::CaptureBundle bundle("display-compat");
    std::filesystem::create_directories(bundle.dir / "app" / "META-INF" / "ZOA");
    std::ofstream(bundle.dir / "app" / "META-INF" / "ZOA" / "application.xml") << row.descriptor;
    testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, settingsMovie(), 2);
    EXPECT_EQ(r.status, 0) << r.out;
    testing::CommandRun run;
    run.out = r.out;
    EXPECT_NE(run.traced().find(row.line), std::string::npos) << r.out;
    EXPECT_EQ(run.count("Error #"), run.count("caught")) << r.out;
  }
}

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A one-frame movie whose timeline places the static text "Stage" (DejaVu
// Sans at 20 px, embedded) at depth 1 before `documentClass` (one of
// dispdoc's) is constructed as its document.
std::vector<uint8_t> staticTextMovie(const char* documentClass, int glyphBits = 7) {
  std::vector<uint16_t> codes;
  for (uint16_t c = 33; c < 127; ++c) codes.push_back(c);
  const moviewriter::FontDefinition font = moviewriter::fontFromFile(kDejaVu, codes, 20480, "DejaVu Embedded");
  MovieWriter w(14);
  w.frameHeader(0, 4800, 0, 3200, 60 << 8, 1).fileAttributes(8);
  w.backgroundColor(0xffffff);
  w.tag(75, moviewriter::fontDefinition(1, font));
  moviewriter::StaticTextRecord record;
  record.y = 400;
  record.height = 400;
  record.glyphs = moviewriter::staticGlyphsOf(font, "Stage", 400, 20480);
  w.tag(11, moviewriter::staticTextDefinition(2, 4000, 600, record, glyphBits, 16));
  MovieWriter::Placement at;
  at.depth = 1;
  at.character = 2;
  w.placeObject2(at);
  w.doScriptBlock(0, "", testing::recordStubOf(dispdoc::gen::kRecord));
  w.symbolClass({{0, documentClass}});
  w.showFrame().end();
  return w.file(BodyForm::kPlain);
}

TEST(PlayDisplayTest, AStaticTextReadsItsCharactersAndFillsTheSnapshot) {
  if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << kDejaVu << " is not installed";
  testing::CaptureBundle bundle("display-static-text");
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, staticTextMovie("tq.dispdoc.SettingsDoc"), 3, "");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("trace: static text Stage\n"), std::string::npos) << r.out;
  // getTextRunInfo(0, 1): a record for each of the first two characters.
  EXPECT_NE(r.out.find("trace: snapshot 5 Stage 2 false 2\n"), std::string::npos) << r.out;
  // The first character's record, then hits: on the glyph, 30 pixels
  // above the stage with no reach, and with a reach of 100 pixels.
  EXPECT_NE(r.out.find("trace: snapshot record DejaVu Embedded 20 false 0 -1 0\n"), std::string::npos) << r.out;
  ASSERT_FALSE(r.frames.empty()) << r.out;
  int inked = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 80; ++x) inked += rgbAt(r.frames.back(), x, y) != 0xffffffu;
  EXPECT_GT(inked, 60) << "the text is drawn";
}

// A snapshot is taken from the root of the movie whose code asks for it
// (the record of the code's security context names that root): it finds
// its clip again wherever the root goes on the stage, finds nothing while
// the root is off the stage (rather than looking from another base), and
// finds it again once the root is back. A clip outside that root (here a
// sprite of the stage holding the moved text) is snapshot from the
// stage's root. A cut movie constructs no document and traces nothing.
TEST(PlayDisplayTest, ASnapshotIsFoundAgainFromTheRootOfTheCodesMovie) {
  if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << kDejaVu << " is not installed";
  testing::CaptureBundle bundle("display-snapshot-base");
  const std::vector<uint8_t> movie = staticTextMovie("tq.dispdoc.SnapshotDoc");
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, movie, 2, "");
  ASSERT_EQ(r.status, 0) << r.out;
  testing::CommandRun run;
  run.out = r.out;
  EXPECT_EQ(run.traced(),
            "trace: own 5 Stage 2\n"
            "trace: moved 5 Stage 2\n"
            "trace: off stage 5  -1\n"
            "trace: back 5 Stage 2\n"
            "trace: outside 5 Stage 2\n"
            "trace: own after 5 Stage 2\n")
      << r.out;
  std::vector<uint8_t> cut = movie;
  cut.resize(cut.size() - 12);
  r = bundle.play(TQ_PLAY_PATH, cut, 2, "");
  EXPECT_LT(r.status, 128) << r.out;
  EXPECT_EQ(r.out.find("trace: "), std::string::npos) << r.out;
}

// A square named "box" on the first frame, taken out by the timeline on
// the fifth.
std::vector<uint8_t> renderMovie() {
  MovieWriter w(14);
  w.frameHeader(0, 4800, 0, 3200, 60 << 8, 8).fileAttributes(8);
  w.backgroundColor(0xffffff);
  w.doScriptBlock(0, "", testing::recordStubOf(dispdoc::gen::kRecord));
  w.symbolClass({{0, "tq.dispdoc.RenderDoc"}});
  w.rectangleShape(1, 0, 400, 0, 400, 0x2020d0ff);
  MovieWriter::Placement box;
  box.depth = 1;
  box.character = 1;
  box.name = "box";
  w.placeObject2(box);
  for (int i = 0; i < 8; ++i) {
    if (i == 4) w.removeObject2(1);
    w.showFrame();
  }
  w.end();
  return w.file(BodyForm::kPlain);
}

// The device's keyboard (the headless phone: no lock key, no physical
// keyboard, an on-screen one); the context-menu switch reaches the host on
// each change only; the stage's availability events follow their
// listeners at the next frame step and the first display context's attach
// (no video plane for version 14 content, no vsync);
// "render" goes once per listener after an invalidate,
// never to an object off the display list nor without an invalidate, and
// the invalidate inside the first render listener is the next update's;
// a listener added off the list hears it once its object joined the list.
// The document's property naming the placed box is null once the timeline
// took the box out. A goto made by a listener runs the target frame's script before it
// returns, and that frame's step does not run it again.
TEST(PlayDisplayTest, KeyboardFactsTheMenuSwitchAndRenderAfterInvalidate) {
  testing::CaptureBundle bundle("display-render");
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, renderMovie(), 12, "");
  EXPECT_EQ(r.status, 0) << r.out;
  testing::CommandRun run;
  run.out = r.out;
  EXPECT_EQ(run.traced(),
            "trace: keyboard false false true true none\n"
            "trace: menu false true\n"
            // The frame step's answers, then the first display context's
            // attach: no plane for version 14 content, no vsync.
            "trace: stage video availability 0 stageVideoAvailability unavailable null false\n"
            "trace: vsync availability 0 false false\n"
            "trace: stage video availability 0 stageVideoAvailability unavailable null false\n"
            "trace: vsync availability 0 false false\n"
            "trace: script 2 1 2\n"
            "trace: box 2 [object glint.display::Shape]\n"
            "trace: invalidate 3\n"
            "trace: render sprite 3 1 render false 2 true\n"
            "trace: render stage 3\n"
            "trace: render sprite 4 2 render false 2 true\n"
            "trace: render stage 4\n"
            "trace: box 6 null\n"
            "trace: invalidate 6\n"
            "trace: render joined 6\n"
            "trace: render stage 6\n"
            "trace: script 2 7 2\n"
            "trace: after goto 7 2\n")
      << r.out;
  EXPECT_NE(r.out.find("platform: command FSCommand:showmenu false\nplatform: command FSCommand:showmenu true\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  // A version-9 movie takes the goto's frame script in the frame step,
  // after the goto returned.
  r = bundle.play(TQ_PLAY_PATH, documentMovie("tq.dispdoc.RenderDoc", 8, 9), 12, "");
  EXPECT_EQ(r.status, 0) << r.out;
  run.out = r.out;
  const std::string nine = run.traced();
  EXPECT_NE(nine.find("trace: after goto 7 2\ntrace: script 2 7 2\n"), std::string::npos) << r.out;
  // Cut inside its class tag: no script runs, nothing reaches the host.
  std::vector<uint8_t> cut = documentMovie("tq.dispdoc.RenderDoc", 8);
  cut.resize(cut.size() - 20);
  r = bundle.play(TQ_PLAY_PATH, cut, 12, "");
  EXPECT_LT(r.status, 128) << r.out;
  EXPECT_EQ(r.out.find("trace: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("FSCommand:showmenu"), std::string::npos) << r.out;
}

// A preloader's document hands the stage over to the movie's real document
// class one frame on: its root object leaves the stage and a new root of
// the named class stands there, built at once, then playing on. A request
// while a sprite of the preloader's own is the stage's first child
// answers false; a class the movie lacks is ReferenceError 1014 and
// changes nothing.
TEST(PlayDisplayTest, APreloaderHandsTheStageToTheNamedDocumentClass) {
  testing::CaptureBundle bundle("display-preload");
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, documentMovie("tq.dispdoc.PreloadDoc", 6), 8, "");
  EXPECT_EQ(r.status, 0) << r.out;
  testing::CommandRun run;
  run.out = r.out;
  EXPECT_EQ(run.traced(),
            "trace: preloader root1 1 true\n"
            "trace: sprite first false 2\n"
            "trace: missing caught ReferenceError: Error #1014: Class tq.dispdoc::Nowhere could not be found.\n"
            "trace: still 1 true\n"
            "trace: main root2 4 true true\n"
            "trace: handed over true null null 1 root2 true\n"
            "trace: main frame 5\n"
            "trace: main frame 6\n")
      << r.out;
}

// A Sprite subclass's Boolean, int, Number and reference fields beside the
// display classes' own reference slots (graphics, hit area, context menu),
// read back after a collection and a heap of garbage on each frame: no
// field takes another's word, and no typed word is marked as a reference.
TEST(PlayDisplayTest, TypedFieldsOfADisplayObjectSurviveCollections) {
  testing::CaptureBundle bundle("display-slots");
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, documentMovie("tq.dispdoc.SlotsDoc", 6), 8, "");
  EXPECT_EQ(r.status, 0) << r.out;
  testing::CommandRun run;
  run.out = r.out;
  EXPECT_EQ(run.traced(),
            "trace: graphics kept true\n"
            "trace: made true -7 2.5 kept 0 true true true true\n"
            "trace: frame false -8 5 kept 1 true true true true\n"
            "trace: frame true -9 10 kept 2 true true true true\n"
            "trace: frame false -10 20 kept 3 true true true true\n"
            "trace: frame true -11 40 kept 4 true true true true\n")
      << r.out;
}

// NativeApplication's edit commands arrive as the stage's key commands,
// from the document class's constructor on: unfocused, the stage hears each (its own target, at the target); with
// the pad focused the pad is the target and the stage hears them bubbling;
// the pad keeps pastes for itself (the default prevented: the stage took
// the key). "clear" reaches a "clear" listener. A "copy" listener that
// copies again goes 256 deep, the dispatcher's nesting limit, and the
// player goes on. A selectable text field has a context menu of its own,
// an unselectable one none; focused, it takes the commands as its own
// edits (see fieldLines). Movies before version 10 have no edit command
// events: nothing is heard and each answers false, but a focused field
// still runs the keys as its own edits, as in later movies. Each focus
// change tells the object losing the focus ("focusOut"), then the one
// taking it ("focusIn").
TEST(PlayDisplayTest, EditCommandsReachTheFocusedObjectAsKeyCommands) {
  testing::CaptureBundle bundle("display-edit");
  const char* const commands[] = {"cut", "copy", "paste", "clear", "selectAll"};
  // Focused fields run the commands on their own text, no event heard: the
  // cut's "el" goes to the pasteboard and the paste puts it in place of
  // the "h"; a refused one (no selection to clear, a read-only field's cut
  // and clear, a password's copy and cut) changes nothing and answers
  // false.
  const std::string fieldLines =
      "trace: focus focusIn field\n"
      "trace: input copy true hello 1 3\n"
      "trace: input selectAll true hello 0 5\n"
      "trace: field change change\n"
      "trace: input cut true hlo 1 1\n"
      "trace: field change change\n"
      "trace: input paste true ello 2 2\n"
      "trace: field change change\n"
      "trace: input clear true llo 0 0\n"
      "trace: input clear false llo 1 1\n"
      "trace: focus focusOut field\n"  // the next field takes the focus: out, then in
      "trace: focus focusIn shown\n"
      "trace: shown cut false world 0 2\n"
      "trace: shown clear false world 0 2\n"
      "trace: shown copy true world 0 2\n"
      "trace: shown selectAll true world 0 5\n"
      "trace: focus focusOut shown\n"
      "trace: secret copy false key 0 1\n"
      "trace: secret cut false key 0 1\n"
      "trace: secret selectAll true key 0 3\n";
  // Each run's lines: what the stage's listener hears, then the answer.
  auto expected = [&](bool heard) {
    // The document class's constructor sends one already: the stage's
    // listener, added just before, hears it.
    std::string lines = heard ? "trace: heard copy stage 2 true true false\ntrace: ctor copy false\n"
                              : "trace: ctor copy false\n";
    for (const char* label : {"unfocused", "pad", "cleared"}) {
      // The pad hears its own focus events: taken, then given up.
      if (std::string(label) == "pad") lines += "trace: focus focusIn pad\n";
      if (std::string(label) == "cleared") lines += "trace: focus focusOut pad\n";
      for (const std::string command : commands) {
        const bool pad = std::string(label) == "pad", kept = pad && command == "paste";
        if (heard)
          lines += "trace: heard " + command + (pad ? " pad 3" : " stage 2") + " true true" +
                   (kept ? " true\n" : " false\n");
        lines += "trace: " + std::string(label) + " " + command + (heard && kept ? " true\n" : " false\n");
      }
    }
    return lines + (heard ? "trace: after again 256 1\n" : "trace: after again 0 1\n") +
           "trace: field menu true\ntrace: label menu null\n" + fieldLines;
  };
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, documentMovie("tq.dispdoc.EditDoc", 1), 2, "");
  EXPECT_EQ(r.status, 0) << r.out;
  testing::CommandRun run;
  run.out = r.out;
  EXPECT_EQ(run.traced(), expected(true)) << r.out;
  r = bundle.play(TQ_PLAY_PATH, documentMovie("tq.dispdoc.EditDoc", 1, 9), 2, "");
  EXPECT_EQ(r.status, 0) << r.out;
  run.out = r.out;
  EXPECT_EQ(run.traced(), expected(false)) << r.out;
}

// Script that abuses the display list: each refusal is the container's
// error and changes nothing (a button keeps itself as its up state but
// never shows itself: the refused showing is reported as uncaught, the
// setter returning normally); 10^5 sprites added and removed in one frame leave
// the holder as it was; a goto to a scattered frame every frame lands
// where asked (no misses); the seventh frame's script takes the document
// off the stage; three listeners that throw, one per phase, are each
// called once and reported as uncaught errors. The movie plays on to its
// last traced frame off the stage.
TEST(PlayDisplayTest, HostileScriptGetsTheContainersErrorsAndPlayGoesOn) {
  testing::CaptureBundle bundle("display-hostile");
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, documentMovie("tq.dispdoc.HostileDoc", 10), 10, "");
  EXPECT_EQ(r.status, 0) << r.out;
  testing::CommandRun run;
  run.out = r.out;
  EXPECT_EQ(run.traced(),
            "trace: cycle caught ArgumentError: Error #2150: An object cannot be added as a child to one of it's children (or children's children, etc.).\n"
            "trace: itself caught ArgumentError: Error #2024: An object cannot be added as a child of itself.\n"
            "trace: stage as child caught ArgumentError: Error #3783: A Stage object cannot be added as the child of another object.\n"
            "trace: holder of its parent caught ArgumentError: Error #2150: An object cannot be added as a child to one of it's children (or children's children, etc.).\n"
            "trace: still true null true true\n"
            "trace: ArgumentError: Error #2024: An object cannot be added as a child of itself.\n"
            "trace: own state kept true\n"
            "trace: churned 100000 2\n"
            "trace: capture 1\n"
            "trace: TypeError: Error #1009: Cannot access a property or method of a null object reference.\n"
            "trace: target 2\n"
            "trace: TypeError: Error #1009: Cannot access a property or method of a null object reference.\n"
            "trace: bubble 3\n"
            "trace: TypeError: Error #1009: Cannot access a property or method of a null object reference.\n"
            "trace: left 7 null null\n"
            "trace: played 8 0 3 1 2\n")
      << r.out;
}

// A chain of sprites 10^5 deep built downwards, then upwards: each build
// stays well inside the script time limit (adding was quadratic in the
// depth: 10^5 ran into it, 1502); the chain is drawn (its leaf's square
// shows), hit and measured through every level, refused as its own leaf's
// child, sent a bubbling event that the document hears capturing and
// bubbling through the whole chain (the capture listener takes the chain
// off the document: the path stays as it was when the dispatch began), and
// taken off the stage for the collector.
TEST(PlayDisplayTest, AChainTenToTheFiveDeepIsBuiltDrawnAndHitBothWays) {
  testing::CaptureBundle bundle("display-deep");
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, documentMovie("tq.dispdoc.DeepDoc", 1), 4, "");
  EXPECT_EQ(r.status, 0) << r.out;
  testing::CommandRun run;
  run.out = r.out;
  EXPECT_EQ(run.traced(),
            "trace: down 100000 true true\n"
            "trace: deep cycle caught ArgumentError: Error #2150: An object cannot be added as a child to one of "
            "it's children (or children's children, etc.).\n"
            "trace: deep heard 1 true\n"
            "trace: deep heard 3 true\n"
            "trace: deep sent true false\n"
            "trace: down hits true false (x=40, y=40, w=40, h=40)\n"
            "trace: up 100000 true true false\n"
            "trace: up bounds (x=120, y=40, w=40, h=40)\n"
            "trace: gone 0\n")
      << r.out;
  ASSERT_GE(r.frames.size(), 2u) << r.out;
  // The green square of the downward chain, then the blue one of the
  // upward chain in its place, then neither.
  EXPECT_EQ(rgbAt(r.frames[0], 60, 60), 0x20a040u);
  EXPECT_EQ(rgbAt(r.frames[0], 140, 60), 0xffffffu);
  EXPECT_EQ(rgbAt(r.frames[1], 60, 60), 0xffffffu);
  EXPECT_EQ(rgbAt(r.frames[1], 140, 60), 0x2040d0u);
  EXPECT_EQ(rgbAt(r.frames.back(), 140, 60), 0xffffffu);
}

// Played from http://127.0.0.1, the document loads a movie from 127.0.0.2
// (the same server under another address, so another domain). The side's
// code may not use the stage until the stage's owner allows its domain:
// SecurityError 2070 naming the caller and the owner. Neither side's code
// removes or swaps the other's stage child: each refusal is SecurityError
// 2047 naming the stage operation, the caller and the child's maker (the
// owner's grant lets the side reach the owner's content, not the other way
// round; it is asked before the grant). A swap with an index that holds no
// child does nothing; the document's own children swap and leave. ("?" is
// a child getChildAt may not hand to the caller.)
TEST(PlayDisplayTest, TheStageRemovesAndSwapsOnlyChildrenTheCallerMayReach) {
  if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  testing::CaptureBundle bundle("display-reach");
  const std::pair<const char*, const char*> movies[] = {{"main.qpv", "tq.dispdoc.ReachDoc"},
                                                        {"side.qpv", "tq.dispdoc.ReachSide"}};
  for (const auto& [name, documentClass] : movies) {
    const std::vector<uint8_t> file = documentMovie(documentClass, 1);
    std::ofstream out(bundle.dir / "app" / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  const std::filesystem::path script = bundle.dir / "server.py";
  std::ofstream(script) << testing::kFolderServer;
  testing::PeerProcess server("python3 '" + script.string() + "' '" + (bundle.dir / "app").string() + "' ''");
  const std::vector<int> ports = server.ports(1);
  ASSERT_FALSE(ports.empty()) << "the server did not start";
  const std::string port = std::to_string(ports[0]);
  testing::CommandRun r = testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames 60 " +
                                                  (bundle.dir / "app").string() + " 'http://127.0.0.1:" + port +
                                                  "/main.qpv'",
                                              120);
  server.stop();
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string own = "http://127.0.0.1:" + port + "/main.qpv";
  const std::string other = "http://127.0.0.2:" + port + "/side.qpv";
  auto refused = [](const std::string& label, const char* operation, const std::string& caller,
                    const std::string& maker) {
    return "trace: " + label + " caught SecurityError: Error #2047: Security sandbox violation: " + operation + ": " +
           caller + " cannot access " + maker + ".\n";
  };
  const std::string range = "caught RangeError: Error #2006: The supplied index is out of bounds.\n";
  auto owner = [&](const std::string& label) {
    return "trace: " + label + " caught SecurityError: Error #2070: Security sandbox violation: caller " + other +
           " cannot access Stage owned by " + own + ".\n";
  };
  EXPECT_EQ(r.traced(),
            owner("side add") + owner("side count") + refused("side remove root", "Stage.removeChildAt", other, own) +
                refused("side swap root", "Stage.swapChildrenAt", other, own) +
                "trace: allowed\n"
                "trace: side sees root mine side\n"
                "trace: stage root mine ?\n" +
                refused("remove side", "Stage.removeChildAt", own, other) +
                refused("swap side second", "Stage.swapChildrenAt", own, other) +
                refused("swap side first", "Stage.swapChildrenAt", own, other) +
                "trace: remove past the end " + range + "trace: remove negative " + range +
                "trace: unchanged root mine ?\n"
                "trace: own swapped mine root ?\n"
                "trace: removed own mine\n"
                "trace: left root ?\n")
      << r.out;
}

// Damaged input: the movie cut in half runs no script; a scene tag that
// claims more scenes than it holds stops the player before the document
// class runs (no trace, no crash); presses on a stopped player do nothing.
// The knob (20 pixels square at 8, 6) dragged by touches. The first drag's
// bounds (10.7, 5, -3.2, 4) hold it to x 7..10 and y 5..9 wherever the
// pointer goes; the second, centred on the pointer and unbounded, follows
// it far off the stage and back, and is dropped on the pad (150, 100,
// 40 pixels square), its drop target.
TEST(PlayDisplayTest, ADragStaysInsideItsBoundsAndDropsOnThePad) {
  testing::CaptureBundle bundle("display-drag");
  const std::filesystem::path scenario = bundle.dir / "drags.txt";
  std::ofstream(scenario) << "at 100 touch down 0 15 12\n"
                             "at 150 touch move 0 100 100\n"
                             "at 200 touch move 0 0 0\n"
                             "at 250 touch move 0 9 7\n"
                             "at 300 touch up 0 9 7\n"
                             "at 1000 touch down 0 15 12\n"
                             "at 1050 touch move 0 -5000 99999\n"
                             "at 1100 touch move 0 170 120\n"
                             "at 1150 touch up 0 170 120\n";
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, documentMovie("tq.dispdoc.DragDoc", 1), 90,
                                       "--scenario " + scenario.string());
  EXPECT_EQ(r.status, 0) << r.out;
  testing::CommandRun run;
  run.out = r.out;
  // Each move names what lies under the pointer. The bounded drag moves
  // the knob as far as its box lets it; a press after a drag finds the
  // knob where it was left.
  EXPECT_EQ(run.traced(),
            "trace: ready 8 6 4\n"
            "trace: move knob 15 12 8 6\n"
            "trace: down 1 15 12 8 6\n"
            "trace: move root1 100 100 10 9\n"
            "trace: move root1 0 0 7 5\n"
            "trace: move knob 9 7 7 5\n"
            "trace: up 9 7 7 5 null\n"
            "trace: move knob 15 12 7 5\n"
            "trace: down 2 15 12 7 5\n"
            "trace: move root1 -5000 99999 7 5\n"
            "trace: move pad 170 120 170 120\n"
            "trace: up 170 120 170 120 pad\n")
      << r.out;
  ASSERT_FALSE(r.frames.empty()) << r.out;
  // Last, the knob covers the pad's bottom right quarter.
  const GoldenImage& last = r.frames.back();
  EXPECT_EQ(rgbAt(last, 175, 125), 0xcc2020u);
  EXPECT_EQ(rgbAt(last, 155, 105), 0x20a040u);
  EXPECT_EQ(rgbAt(last, 9, 7), 0xffffffu);
}

// A script-made button (40 pixels square at 40, 40) given its four states
// by its constructor shows its up state at once. Pressed, then left with
// the pointer still down, it is given an over state, which shows at once;
// released outside, the up state shows. The hit-test state never shows.
TEST(PlayDisplayTest, AnOverStateGivenWhilePressedOutsideShowsAtOnce) {
  testing::CaptureBundle bundle("display-outdown");
  const std::filesystem::path scenario = bundle.dir / "presses.txt";
  std::ofstream(scenario) << "at 100 touch down 0 60 60\n"
                             "at 200 touch move 0 150 60\n"
                             "at 400 touch up 0 150 60\n";
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, documentMovie("tq.dispdoc.OutDownDoc", 1), 40,
                                       "--scenario " + scenario.string());
  EXPECT_EQ(r.status, 0) << r.out;
  testing::CommandRun run;
  run.out = r.out;
  // Given outside: shown at once, the up state gone; released: up again.
  EXPECT_EQ(run.traced(),
            "trace: given true null null\n"
            "trace: released true null null\n")
      << r.out;
  // The states each captured frame shows, runs of one taken once: up from
  // the first frame (the constructor's states), down, the given over state
  // outside, up.
  std::string shown;
  for (const GoldenImage& frame : r.frames) {
    const uint32_t c = rgbAt(frame, 60, 60);
    const std::string name = c == 0xcc2020u ? "up" : c == 0x20a040u ? "over" : c == 0x2040d0u ? "down" : c == 0x8020a0u ? "given" : std::to_string(c);
    if (shown.empty() || shown.substr(shown.rfind(" ") + 1) != name) shown += " " + name;
  }
  EXPECT_EQ(shown, " up down given up") << r.out;
}

// A sprite document class holding a 64 x 64 bitmap (0xffcc00) at the
// origin and a square of the same size at x 72 (0x3366cc). Pressed on the
// square at frame 5, the document hears it as the target and the square
// steps to 0x53b6dc; pressed on the bitmap at frame 20, the document is
// hit through its bitmap child and the square steps again; a press on the
// empty stage reaches neither (before, the root's own content was never a
// target: the presses went to the stage).
// Each written frame is the whole scene, pixel for pixel.
TEST(PlayDisplayTest, APressOnTheBitmapChildReachesItsSprite) {
  testing::CaptureBundle bundle("display-bitmap-press");
  const std::filesystem::path scenario = bundle.dir / "presses.txt";
  // At 60 frames a second: frames 5, 20 and 30 (a still scene presents
  // no frames to count by).
  std::ofstream(scenario) << "at 83 touch down 0 100 30\n"
                             "at 100 touch up 0 100 30\n"
                             "at 333 touch down 0 20 20\n"
                             "at 350 touch up 0 20 20\n"
                             "at 500 touch down 0 200 120\n"
                             "at 516 touch up 0 200 120\n";
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, documentMovie("tq.dispdoc.BitmapPressDoc", 1), 40,
                                       "--scenario " + scenario.string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error #"), std::string::npos) << r.out;
  testing::CommandRun run;
  run.out = r.out;
  EXPECT_EQ(run.traced(),
            "trace: press 100 30 true 5486300\n"
            "trace: press 20 20 true 7603948\n")
      << r.out;
  // Nothing changes for the press outside: three frames in all.
  const uint32_t squares[] = {0x3366cc, 0x53b6dc, 0x7406ec};
  ASSERT_EQ(r.frames.size(), 3u) << r.out;
  for (size_t i = 0; i < 3; ++i) {
    const GoldenImage& frame = r.frames[i];
    ASSERT_EQ(frame.w, 240);
    ASSERT_EQ(frame.h, 160);
    int wrong = 0;
    for (int y = 0; y < frame.h; ++y)
      for (int x = 0; x < frame.w; ++x) {
        const uint32_t want = y >= 64 ? 0xffffffu : x < 64 ? 0xffcc00u : x >= 72 && x < 136 ? squares[i] : 0xffffffu;
        if (rgbAt(frame, x, y) != want && wrong++ < 3)
          ADD_FAILURE() << "frame " << i << " at " << x << ", " << y << ": " << std::hex << rgbAt(frame, x, y);
      }
    EXPECT_EQ(wrong, 0) << "frame " << i;
  }
}

// Scenes "A" (frames 1 and 2) and "B" (frames 3 to 5, "mid" on its second)
// over five frames, FramesDoc as the document class.
std::vector<uint8_t> framesMovie() {
  MovieWriter w(14);
  w.frameHeader(0, 4800, 0, 3200, 60 << 8, 5).fileAttributes(8);
  w.backgroundColor(0xffffff);
  TagBody scenes;
  encodedU32(scenes, 2);
  encodedU32(scenes, 0);
  scenes.string("A");
  encodedU32(scenes, 2);
  scenes.string("B");
  encodedU32(scenes, 1);
  encodedU32(scenes, 3);
  scenes.string("mid");
  w.tag(86, scenes.data());
  w.doScriptBlock(0, "", testing::recordStubOf(dispdoc::gen::kRecord));
  w.symbolClass({{0, "tq.dispdoc.FramesDoc"}});
  w.showFrame().showFrame().showFrame();
  TagBody label;
  label.string("mid");
  w.tag(43, label);
  w.showFrame().showFrame().end();
  return w.file(BodyForm::kPlain);
}

// The playback edge cases as one table of traced lines: each goto's frame
// within its scene, the scene, and whether the clip plays.
TEST(PlayDisplayTest, FrameArgumentsScenesAndPlaybackEdges) {
  testing::CaptureBundle bundle("display-frames");
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, framesMovie(), 6, "");
  EXPECT_EQ(r.status, 0) << r.out;
  testing::CommandRun run;
  run.out = r.out;
  EXPECT_EQ(run.traced(),
            "trace: B 1 1 B false\n"
            "trace: B text 3 3 B false\n"
            "trace: B 3 3 B false\n"
            "trace: B 2.7 2 B false\n"
            "trace: mid 2 B false\n"
            "trace: mid in A caught ArgumentError: Error #2109: Frame label mid not found in scene A.\n"
            "trace: missing label caught ArgumentError: Error #2109: Frame label nope not found in scene B.\n"
            "trace: hex text caught ArgumentError: Error #2109: Frame label 0x2 not found in scene B.\n"
            "trace: after errors 2 B false\n"
            "trace: zero 1 A false\n"
            "trace: next on last 1 B true\n"
            "trace: play on last 3 B true\n"
            "trace: one frame 1 false\n"
            // The frames after: play from the last went on from the first.
            "trace: frame 1 1 A\n"
            "trace: frame 2 2 A\n"
            "trace: frame 3 1 B\n")
      << r.out;
}

TEST(PlayDisplayTest, CutMoviesAndDamagedSceneTagsRunNoScript) {
  testing::CaptureBundle bundle("display-damaged");
  const std::filesystem::path scenario = bundle.dir / "presses.txt";
  std::ofstream(scenario) << "at 100 touch down 0 55 35\n"
                             "at 150 touch up 0 55 35\n";
  std::vector<uint8_t> cut = queryMovie();
  cut.resize(cut.size() / 2);
  testing::CapturedRun r = bundle.play(TQ_PLAY_PATH, cut, 20, "--scenario " + scenario.string());
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_LT(r.status, 128) << r.out;  // refused, not a crash
  EXPECT_EQ(r.out.find("trace: "), std::string::npos) << r.out;
  // 200 scenes announced, one given; then a count past the end of the tag.
  for (const std::vector<uint8_t>& body : {std::vector<uint8_t>{0xc8, 0x01, 0x00, 'a', 0}, std::vector<uint8_t>{0x01, 0x00}}) {
    r = bundle.play(TQ_PLAY_PATH, queryMovie(&body), 20, "--scenario " + scenario.string());
    EXPECT_LT(r.status, 128) << r.out;
    EXPECT_EQ(r.out.find("trace: "), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace tq
