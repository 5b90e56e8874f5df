// Fixture of the editing and text-setting tests: a rich edit over a host
// whose version, "textInput" answer and image acceptance the test sets.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "gc/collector/test_support.h"
#include "text/fields/rich_edit.h"
#include "text/fields/text_edit.h"

namespace tq::text::testing {

class EditHost final : public RichEditHost {
 public:
  uint32_t movieVersion() override { return version; }
  bool overwriteMode() override { return overwrite; }
  bool dispatchTextInput(const char16_t* text, int32_t n) override {
    events += std::u16string(text, size_t(n));
    return preventTextInput;
  }
  bool mayLoadImage(const char* url) override { return acceptImages; }
  bool hasTextInputFocus() override { return focused; }
  void embeddedObjectRemoved(CoreDisplayObject*, CoreDisplayObject*) override { ++removedImages; }
  int removedImages = 0;
  void caretRectChanged(int32_t xMin, int32_t yMin, int32_t xMax, int32_t yMax) override {
    caretRect = {xMin, yMin, xMax, yMax};
    ++caretReports;
  }
  bool focused = false;
  std::array<int32_t, 4> caretRect{};
  int caretReports = 0;
  uint32_t version = 12;
  bool overwrite = false;
  bool preventTextInput = false;
  bool acceptImages = true;
  std::u16string events;
};

class EditTest : public tq::testing::CollectorTest {
 protected:
  void SetUp() override {
    CollectorTest::SetUp();
    makeEdit(12);
  }
  // A fresh rich edit for the version (the edit caches the version).
  void makeEdit(uint32_t version) {
    host.version = version;
    root = std::make_unique<GCRoot<RichEdit>>(c(), new (c()) RichEdit(&host, &renderer));
    edit = root->get();
  }
  void TearDown() override {
    root.reset();
    CollectorTest::TearDown();
  }
  // The whole text, line ends as written, lines joined with '|'.
  std::u16string lines() {
    std::u16string s;
    for (int32_t i = 0; i < edit->lineCount(); ++i) {
      if (i) s += u'|';
      ELine* l = edit->line(i);
      for (int32_t k = 0; k < l->count; ++k) s += l->cells[k].ch;
    }
    return s;
  }
  EditHost host;
  FixedMetricRenderer renderer{10 * 64, 8, 2, 12};
  std::unique_ptr<GCRoot<RichEdit>> root;
  RichEdit* edit = nullptr;
};

}  // namespace tq::text::testing
