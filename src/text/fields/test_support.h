// Shared fixture of the rich text tests: a collector, a fake host whose
// answers the test sets, and a fixed-metric renderer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gc/collector/test_support.h"
#include "text/fields/rich_edit.h"

namespace tq::text::testing {

class FakeHost final : public RichEditHost {
 public:
  uint32_t movieVersion() override { return version; }
  int32_t fontLanguageCode() override { return language; }
  bool overwriteMode() override { return overwrite; }
  uint32_t version = 12;
  int32_t language = 1;
  bool overwrite = false;
};

// Cells of the text in one format pair.
inline std::u16string cellText(RichEdit* e, int32_t line) {
  std::u16string s;
  ELine* l = e->line(line);
  for (int32_t i = 0; l && i < l->count; ++i) s += l->cells[i].ch;
  return s;
}

inline void appendCells(RichEdit* e, int32_t line, const std::u16string& text, uint16_t cf = 0, uint16_t pf = 0) {
  for (char16_t ch : text) {
    ECharCell c{ch, cf, pf};
    e->insertCells(line, e->line(line)->count, &c, 1, false);
  }
}

// Lines split after each CR or LF (no wrapping).
inline void putParagraphs(RichEdit* e, const std::u16string& text) {
  e->clearText();
  int32_t line = 0;
  for (char16_t ch : text) {
    ECharCell c{ch, 0, 0};
    e->insertCells(line, e->line(line)->count, &c, 1, false);
    if (ch == 13 || ch == 10) {
      e->insertLine(line + 1);
      ++line;
    }
  }
  if (line > 0 && e->line(line)->count == 0) e->removeLines(line, line);
}

class RichEditTest : public tq::testing::CollectorTest {
 protected:
  void SetUp() override {
    CollectorTest::SetUp();
    root = std::make_unique<GCRoot<RichEdit>>(c(), new (c()) RichEdit(&host, &renderer));
    edit = root->get();
    ECharFormat f;
    edit->internCharFormat(f);
    edit->internParaFormat(EParaFormat());
  }
  FakeHost host;
  FixedMetricRenderer renderer{10 * 64, 8, 2, 12};
  void TearDown() override {
    root.reset();
    CollectorTest::TearDown();
  }
  std::unique_ptr<GCRoot<RichEdit>> root;
  RichEdit* edit = nullptr;
};

}  // namespace tq::text::testing
