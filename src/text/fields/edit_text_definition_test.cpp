// Reading placed fields' definition records: every field by its flag,
// records cut at every byte, and the start a record gives the rich edit.
#include <gtest/gtest.h>

#include <vector>

#include "text/fields/edit_text_definition.h"
#include "text/fields/test_support.h"

namespace tq::text {
namespace {

std::vector<uint8_t> fullRecord() {
  return {0xA7, 0xA0,              // flags: font, max length, colour, multiline, text, layout, font class (unused beside a font)
          0x05, 0x00, 0x90, 0x01,  // font 5, height 400
          0x10, 0x20, 0x30, 0x80,  // rgba
          0x40, 0x00,              // max length 64
          0x02, 0x14, 0x00, 0x28, 0x00, 0xF6, 0xFF, 0xEC, 0xFF,  // align 2, margins 20 and 40, indent -10, leading -20
          'v', 0,                  // variable name
          'h', 'i', 0};            // initial text
}

TEST(EditTextDefinitionTest, EveryFieldByItsFlagAndCutRecordsGiveZeros) {
  const std::vector<uint8_t> r = fullRecord();
  const EditTextDefinition d = readEditTextDefinition(r.data(), r.size(), true);
  EXPECT_EQ(d.flags, 0xA0A7);
  EXPECT_EQ(d.fontId, 5);
  EXPECT_EQ(d.height, 400);
  EXPECT_EQ(d.color, 0x80102030u);
  EXPECT_EQ(d.maxLength, 64);
  EXPECT_EQ(d.align, 2);
  EXPECT_EQ(d.leftMargin, 20);
  EXPECT_EQ(d.rightMargin, 40);
  EXPECT_EQ(d.indent, -10);
  EXPECT_EQ(d.leading, -20);
  EXPECT_EQ(d.variableName, "v");
  EXPECT_EQ(d.initialText, "hi");
  // Cut at every byte: what lies past the end reads 0 or empty, and what
  // came before keeps its value.
  for (size_t n = 0; n < r.size(); ++n) {
    const EditTextDefinition c = readEditTextDefinition(r.data(), n, true);
    EXPECT_EQ(c.height, n >= 6 ? 400 : 0) << n;
    EXPECT_EQ(c.leftMargin, n >= 15 ? 20 : 0) << n;
    EXPECT_EQ(c.leading, n >= 21 ? -20 : 0) << n;
    EXPECT_EQ(c.initialText, n >= 25 ? "hi" : n == 24 ? "h" : "") << n;
  }
  EXPECT_EQ(readEditTextDefinition(nullptr, 40, true).flags, 0);
  // A font class (no font id) is read only where class names are known.
  const std::vector<uint8_t> cls = {0x00, 0x80, 'F', 0, 0x40, 0x01, 'n', 0};
  EXPECT_EQ(readEditTextDefinition(cls.data(), cls.size(), true).fontClass, "F");
  EXPECT_EQ(readEditTextDefinition(cls.data(), cls.size(), true).variableName, "n");
  EXPECT_EQ(readEditTextDefinition(cls.data(), cls.size(), false).variableName, "F");
}

class DefinitionStartTest : public testing::RichEditTest {};

TEST_F(DefinitionStartTest, BorderBringsTheBackgroundAndHtmlKeepsTheAlign) {
  struct Case {
    uint16_t flags;
    bool background;
    int32_t align;
    int32_t size;
  };
  const Case cases[] = {{0x2800 | 0x0001, true, 2, -400},  // border, layout, font
                        {0x2200, false, 0, -240},          // html with layout: the align stays
                        {0x0000, false, 0, -240}};
  for (const Case& c : cases) {
    EditTextDefinition d;
    d.flags = c.flags;
    d.height = 400;
    d.align = 2;
    d.leftMargin = 30;
    applyEditTextDefinition(*edit, d, 10);
    EXPECT_EQ((edit->flags & kEditBackground) != 0, c.background) << c.flags;
    EXPECT_EQ(edit->paraFormat.align, c.align) << c.flags;
    EXPECT_EQ(edit->paraFormat.leftMargin, (c.flags & 0x2000) ? 30 : 0) << c.flags;
    EXPECT_EQ(edit->format.height, c.size) << c.flags;
    EXPECT_EQ(edit->format.color, 0xFF000000u) << c.flags;
    edit->paraFormat = EParaFormat();
  }
}

}  // namespace
}  // namespace tq::text
