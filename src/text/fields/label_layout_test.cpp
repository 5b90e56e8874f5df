// End to end of a label's HTML: the import, the formats, the word wrap and
// the placement together, as a dump of lines (cell ranges, metrics) and runs
// (start index and aligned x) compared with a committed golden file per
// movie version. TQ_UPDATE_GOLDEN=1 rewrites the files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "text/fields/edit_test_support.h"
#include "text/fields/set_text.h"

namespace tq::text {
namespace {

using testing::EditTest;

// A game label: a centred bold task line, a left-aligned hint with an
// entity, a break and a coloured star count.
constexpr const char* kLabelHtml =
    "<p align=\"center\"><font face=\"_sans\" size=\"28\" color=\"#FFFFFF\"><b>3 + 4 = ?</b></font></p>"
    "<p align=\"left\"><font size=\"14\">Tap the right answer &amp; collect a star</font><br>"
    "Stars: <font color=\"#FFCC00\">12</font> / 20</p>";

class LabelLayoutTest : public EditTest {
 protected:
  std::string dump(uint32_t version) {
    makeEdit(version);
    edit->flags = kEditHtml | kEditMultiline | kEditWordWrap;
    edit->bounds[0] = 0;
    edit->bounds[1] = 200;
    edit->bounds[2] = 0;
    edit->bounds[3] = 1000;
    EXPECT_TRUE(setText(*edit, kLabelHtml, true));
    edit->relayoutFrom(0, 0);
    std::ostringstream out;
    out << "version " << version << " lines " << edit->lineCount() << " length " << edit->length() << "\n";
    int64_t index = 0;
    for (int32_t li = 0; li < edit->lineCount(); ++li) {
      const ELine* m = edit->lineMetrics(li);
      ELine* l = edit->line(li);
      out << "line " << li << " cells [" << index << "," << index + l->count << ") ascent " << m->ascent
          << " descent " << m->descent << " leading " << m->leading << " height " << m->height << "\n";
      int last = -1;
      for (int32_t k = 0; k < l->count; ++k) {
        const ECharCell& c = l->cells[k];
        int key = (c.charFormat << 16) | c.paraFormat;
        if (key == last) continue;
        last = key;
        const ECharFormat* f = edit->charFormatAt(c.charFormat);
        const EParaFormat* p = edit->paraFormatAt(c.paraFormat);
        int32_t endX = 0;
        int32_t x = edit->xOfIndexInLine(li, k, &endX, false);
        char color[16];
        std::snprintf(color, sizeof color, "%06X", f->color & 0xFFFFFF);
        out << "  run at " << index + k << " x " << x << " height " << f->height << " flags " << (f->styleFlags & ~uint32_t(kCharMetricsValid))
            << " color " << color << " align " << p->align << "\n";
      }
      index += l->count;
    }
    return out.str();
  }

  void compareWithGolden(uint32_t version) {
    const std::string path = std::string(TQ_FIELDS_TESTDATA) + "/label_layout_v" + std::to_string(version) + ".txt";
    const std::string actual = dump(version);
    if (std::getenv("TQ_UPDATE_GOLDEN")) {
      std::ofstream(path) << actual;
      return;
    }
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << path;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(actual, golden.str()) << path;
  }
};

TEST_F(LabelLayoutTest, GoldenDumpAtVersion9) { compareWithGolden(9); }
TEST_F(LabelLayoutTest, GoldenDumpAtVersion12) { compareWithGolden(12); }

}  // namespace
}  // namespace tq::text
