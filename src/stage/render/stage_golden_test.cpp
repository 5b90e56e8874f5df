// Golden frames of the stage render pass, written by the capture context
// as PNG files and compared exactly with testdata/ (TQ_UPDATE_GOLDENS=1
// rewrites them; look at every rewritten image before committing it).
#include <filesystem>
#include <string>

#include "surface/image/golden_png_test_support.h"
#include "stage/render/stage_test_support.h"

namespace tq {
namespace {

using testing::StageTest;

// Drives a stage through a capture context that writes rendered frames as PNGs, and compares them
// with stored images. Each test places characters, renders, then checks the newest file, so every
// check has to follow its own render. Captures go into a directory that exists only while one test
// runs. Sizes and positions are twips, 20 to a pixel.
class StageGolden : public StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    // Process id and test name keep tests running at once out of each other's files; the removal
    // below clears leftovers under a reused id.
    dir_ = std::filesystem::temp_directory_path() /
           ("tq_stage_golden_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    StageTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  // The last PNG the capture context wrote, against the golden.
  void checkLastFrame(const std::string& name) {
    GoldenImage got;
    // The assertion leaves only this helper: after an unreadable capture the test goes on to its
    // next frame.
    ASSERT_TRUE(readGoldenPng(context_->lastFile(), got)) << context_->lastFile();
    checkGoldenImage(TQ_STAGE_GOLDEN_DIR, name, got);
  }
  // A triangle character (twips) in one colour.
  const DisplayCharacterDef* triangle(uint16_t id, int32_t w, int32_t h, uint32_t rgba) {
    DisplayCharacterDef d;
    d.id = id;
    d.tagCode = 83;
    d.data = testing::triangleBody(id, w, h, rgba);
    // Bounds run xmin, xmax, ymin, ymax, and must agree with the size given to the body.
    d.bounds = {0, w, 0, h};
    return &dict_.add(std::move(d));
  }
  std::filesystem::path dir_;
};

TEST_F(StageGolden, ShapesPlacedMovedRecolouredRemoved) {
  makeStage(64, 48, 2, dir_.string());
  CoreDisplayObject* red = place(1, rectDef(1, 0, 0, 500, 400, 0xd02020ff), 100, 100);
  CoreDisplayObject* tri = place(2, triangle(2, 600, 500, 0x2040d0ff), 300, 200);
  stage_->renderFrame();
  checkLastFrame("frames_0_placed");
  MATRIX m = red->matrix();
  // 710 and 430 twips are 35.5 and 21.5 pixels, so the moved square's edges fall on half pixels
  // and their smoothing is compared too.
  m.tx = 710;
  m.ty = 430;
  red->setMatrix(m);
  stage_->renderFrame();
  checkLastFrame("frames_1_moved");
  ColorTransformRecord ct;
  ct.alphaMultiplier = 128;
  ct.blueMultiplier = 0;
  ct.greenOffset = 160;
  // Classified once the fields are set, since drawing code branches on the kind. Green becomes 64
  // + 160 = 224, blue 0, and alpha about half.
  ct.classify();
  tri->setColorTransform(ct);
  stage_->renderFrame();
  checkLastFrame("frames_2_recoloured");
  list().removeChild(stage_->rootObject(), red);
  stage_->renderFrame();
  checkLastFrame("frames_3_removed");
  // One file for each of the four renders, none skipped or doubled.
  EXPECT_EQ(context_->framesWritten(), 4);
}

TEST_F(StageGolden, ClipMask) {
  makeStage(48, 48, 2, dir_.string());
  place(1, triangle(1, 900, 900, 0x000000ff), 0, 0, 5);  // masks depths 2..5
  // Four strips 6 pixels high, starting at rows 0, 12, 24 and 36, at depths 2 to 5; the last sits
  // exactly on the clip depth and is still masked.
  for (int i = 0; i < 4; ++i)
    place(2 + i, rectDef(uint16_t(2 + i), 0, 0, 960, 120, i % 2 ? 0x20a040ff : 0xe0a020ff), 0, 240 * i);
  place(6, rectDef(6, 0, 0, 240, 960, 0x6060e0c0), 720, 0);  // beyond the clip depth
  stage_->renderFrame();
  checkLastFrame("clip_mask");
}

// A 50 x 30 movie in a 37 x 23 window under each scale mode.
TEST_F(StageGolden, ScaleModesAtOddSizes) {
  const char* names[] = {"scale_show_all", "scale_no_border", "scale_exact_fit", "scale_no_scale"};
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    // The stage goes before the context it was given as output window.
    stage_.reset();
    context_.reset();
    std::filesystem::create_directories(dir_ / names[mode]);
    stage_ = std::make_unique<StageRoot>(list(), &host_);
    context_ = std::make_unique<CaptureDisplayContext>(&host_, 37, 23, (dir_ / names[mode]).string());
    stage_->setOutputWindow(context_.get());
    stage_->setBackgroundColor(0xff404040, -1);
    // The axes ask for different scales, 37/50 = 0.74 and 23/30 = about 0.77, so the modes cannot
    // all agree.
    stage_->computeViewMatrix({0, 1000, 0, 600}, {0, 37, 0, 23}, 2, mode);
    // Ids advance by three a mode (10 to 12, then 13 to 15), so no definition shares an id with an
    // earlier mode's.
    place(1, rectDef(uint16_t(10 + mode * 3), 0, 0, 1000, 600, 0xf0f0f0ff), 0, 0);
    place(2, triangle(uint16_t(11 + mode * 3), 1000, 600, 0xc03030ff), 0, 0);
    place(3, rectDef(uint16_t(12 + mode * 3), 0, 0, 200, 200, 0x3030c0ff), 400, 200);
    stage_->renderFrame();
    checkLastFrame(names[mode]);
    list().removeAllChildren(stage_->rootObject());
  }
}

// A morph tween: a square into a rounded diamond, placed once and moved on
// by move records of the ratio (0, 1/3, 2/3, 1), one frame each.
TEST_F(StageGolden, MorphTween) {
  using namespace tq::moviewriter;
  makeStage(48, 48, 2, dir_.string());
  MorphStyles ms;
  ms.fills = {{ShapeFill::solid(0x2060c0ff), ShapeFill::solid(0xc06020ff)}};
  ms.lines = {{ShapeLine{40, 0x000000ff, 0, 0x300, {}}, ShapeLine{100, 0x008000ff, 0, 0x300, {}}}};
  ShapeRecords s(1, 1), e(0, 0);
  s.change(std::make_pair(100, 100), 1, -1, 1);
  // Both outlines have four edges, paired in order; the first two pair a straight side with a
  // curve.
  s.line(700, 0).line(0, 700).line(-700, 0).line(0, -700).end();
  e.moveTo(450, 40);
  e.curve(410, 0, 0, 410).curve(0, 410, -410, 0).line(-410, -410).line(410, -410).end();
  DisplayCharacterDef d;
  d.id = 1;
  d.kind = DisplayCharacterDef::kMorphShape;
  d.tagCode = 46;
  d.data = morphDefinition(1, 46, {0, 960, 0, 960}, {0, 960, 0, 960}, ms, s, e);
  d.bounds = {0, 960, 0, 960};
  const DisplayCharacterDef* def = &dict_.add(std::move(d));
  place(1, def, 0, 0);
  const char* names[] = {"morph_0", "morph_1", "morph_2", "morph_3"};
  for (int i = 0; i < 4; ++i) {
    PlaceRecord mv;
    mv.depth = 1;
    mv.flags = PlaceRecord::kMove | PlaceRecord::kHasRatio;
    // Gives 0, 21845, 43690 and 65535, the last being the largest value 16 bits hold.
    mv.ratio = uint16_t(i * 65535 / 3);
    list().applyMoveRecord(stage_->rootObject(), mv);
    stage_->renderFrame();
    checkLastFrame(names[i]);
  }
}

}  // namespace
}  // namespace tq
