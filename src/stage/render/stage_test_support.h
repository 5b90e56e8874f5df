// Shared pieces of the stage tests: a display list with a stage root on a
// capture context, rectangle shapes written by the movie writer, and
// placement helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "stage/list/test_support.h"
#include "stage/render/stage_root.h"
#include "stage/render/test_shapes.h"

namespace tq::testing {

class StageTest : public DisplayListTest {
 protected:
  void SetUp() override { DisplayListTest::SetUp(); }
  void TearDown() override {
    stage_.reset();
    context_.reset();
    DisplayListTest::TearDown();
  }
  // A stage of w x h pixels at the factor (the view is the identity scale
  // of twips to raster units: 1/20 x factor).
  void makeStage(int w, int h, int shift, std::string folder = "") {
    stage_ = std::make_unique<StageRoot>(list(), &host_);
    context_ = std::make_unique<CaptureDisplayContext>(&host_, w, h, std::move(folder));
    stage_->setOutputWindow(context_.get());
    stage_->computeViewMatrix(SRECT{0, w * 20, 0, h * 20}, SRECT{0, w, 0, h}, shift, StageRoot::kShowAll);
  }
  // A solid rectangle character (twips), tag 83.
  const DisplayCharacterDef* rectDef(uint16_t id, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t rgba) {
    DisplayCharacterDef d;
    d.id = id;
    d.kind = DisplayCharacterDef::kShape;
    d.tagCode = 83;
    d.version = 10;
    d.data = rectangleBody(id, x0, y0, x1, y1, rgba);
    d.bounds = {x0, x1, y0, y1};
    return &dict_.add(std::move(d));
  }
  // An edit text character of an 80 x 80 twips box (drawn by the painter
  // a test installs).
  const DisplayCharacterDef* fieldDef(uint16_t id) {
    DisplayCharacterDef d;
    d.id = id;
    d.kind = DisplayCharacterDef::kEditText;
    d.version = 10;
    d.bounds = {0, 80, 0, 80};
    return &dict_.add(std::move(d));
  }
  CoreDisplayObject* place(int32_t depth, const DisplayCharacterDef* def, int32_t tx = 0, int32_t ty = 0,
                           uint16_t clipDepth = 0, CoreDisplayObject* parent = nullptr) {
    PlaceRecord rec;
    rec.depth = depth;
    rec.character = def;
    rec.matrix.tx = tx;
    rec.matrix.ty = ty;
    if (clipDepth) {
      rec.flags |= PlaceRecord::kHasClipDepth;
      rec.clipDepth = clipDepth;
    }
    return list().placeObject(parent ? parent : stage_->rootObject(), rec);
  }
  uint32_t pixel(int x, int y) {
    PixelBuffer* b = context_->pixelBuffer();
    if (!b->lock(nullptr, 0)) return 0xdeadbeef;
    uint32_t v = reinterpret_cast<const uint32_t*>(b->bits() + size_t(y) * size_t(b->rowBytes()))[x];
    b->unlock(0);
    return v;
  }
  std::vector<uint8_t> bytes() {
    PixelBuffer* b = context_->pixelBuffer();
    if (!b->lock(nullptr, 0)) return {};
    std::vector<uint8_t> v(b->bits(), b->bits() + size_t(b->rowBytes()) * size_t(b->height()));
    b->unlock(0);
    return v;
  }

  std::unique_ptr<CaptureDisplayContext> context_;
  std::unique_ptr<StageRoot> stage_;
};

}  // namespace tq::testing
