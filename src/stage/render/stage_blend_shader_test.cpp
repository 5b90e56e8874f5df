// An object in blend mode "shader" is blended by the node's blend shader
// (each thread its own context); without one the group blends as drawn.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "render/raster/blend.h"
#include "stage/render/stage_test_support.h"

namespace tq {
namespace {

using testing::StageTest;

// dst = the average of source and destination, counting its calls.
class AveragingBlend final : public BlendShader {
 public:
  void blend(const ExpandedPixel* src, bool single, ExpandedPixel* dst, int32_t count) override {
    calls.fetch_add(1, std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i) {
      const ExpandedPixel s = src[single ? 0 : i];
      ExpandedPixel& d = dst[i];
      d = {uint16_t((s.blue + d.blue) / 2), uint16_t((s.green + d.green) / 2),
           uint16_t((s.red + d.red) / 2), uint16_t((s.alpha + d.alpha) / 2)};
    }
  }
  std::atomic<int> calls{0};
};

class AveragingShader final : public NodeBlendShader, public BlendShaderSet {
 public:
  BlendShaderSet* contexts() override { return this; }
  BlendShader* blendInstance(int index) override {
    return index >= 0 && index < 17 ? &each[index] : nullptr;
  }
  AveragingBlend each[17];
};

TEST_F(StageTest, TheShaderBlendModeRunsTheNodesBlendShader) {
  makeStage(40, 10, 0);
  place(1, rectDef(1, 0, 0, 400, 200, 0x2040c0ff));                           // blue: x 0..20
  CoreDisplayObject* o = place(2, rectDef(2, 200, 0, 600, 200, 0xc08030ff));  // x 10..30
  o->setBlendMode(LayerBlend::kShader);
  stage_->renderFrame();
  // No shader: drawn as it is.
  EXPECT_EQ(pixel(15, 5), 0xffc08030u);
  auto shader = std::make_shared<AveragingShader>();
  o->setBlendShader(shader);
  stage_->renderFrame();
  EXPECT_EQ(pixel(15, 5), 0xff706078u);  // (c0 + 20) / 2, (80 + 40) / 2, (30 + c0) / 2
  EXPECT_EQ(pixel(25, 5), 0xffdfbf97u);  // on white
  EXPECT_EQ(pixel(5, 5), 0xff2040c0u);
  int calls = 0;
  for (const AveragingBlend& b : shader->each) calls += b.calls.load();
  EXPECT_GT(calls, 0);
  // Another mode leaves the shader unused; taking it away draws plainly.
  o->setBlendMode(1);
  stage_->renderFrame();
  EXPECT_EQ(pixel(15, 5), 0xffc08030u);
  o->setBlendMode(LayerBlend::kShader);
  o->setBlendShader(nullptr);
  stage_->renderFrame();
  EXPECT_EQ(pixel(15, 5), 0xffc08030u);
}

}  // namespace
}  // namespace tq
