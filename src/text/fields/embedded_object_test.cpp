// Inline image records: the list an HTML import leaves, the content a
// loaded image reports, the boxes and pixel positions of the images.
#include "text/fields/embedded_object.h"

#include <gtest/gtest.h>

#include <memory>

#include "stage/list/test_support.h"
#include "text/fields/edit_test_support.h"
#include "text/fields/rich_edit.h"
#include "text/fields/set_text.h"
#include "text/fields/text_edit.h"

namespace tq::text {
namespace {

class EmbeddedObjectTest : public tq::testing::DisplayListTest {
 protected:
  void SetUp() override {
    DisplayListTest::SetUp();
    root_ = std::make_unique<GCRoot<RichEdit>>(c(), new (c()) RichEdit(&host_, &renderer_));
    edit = root_->get();
    edit->flags = kEditHtml | kEditMultiline | kEditWordWrap;
    edit->format.height = -240;
    edit->toPixelsX = edit->toPixelsY = 1.0 / 20.0;  // laid out in pixels
  }
  void TearDown() override {
    root_.reset();
    DisplayListTest::TearDown();
  }
  void import(const char* html, uint32_t version = 12) {
    host_.version = version;
    edit->setHost(&host_);
    ASSERT_TRUE(setText(*edit, html, true));
  }
  EmbeddedObject* record(int i) {
    EmbeddedObject* o = firstEmbeddedObject(*edit);
    while (o && i-- > 0) o = o->next();
    return o;
  }
  testing::EditHost host_;
  FixedMetricRenderer renderer_{10 * 64, 8, 2, 12};
  std::unique_ptr<GCRoot<RichEdit>> root_;
  RichEdit* edit = nullptr;
};

// Two images with one id: each is sized by the content loaded into its own
// display object. Matching by id sized the first twice.
TEST_F(EmbeddedObjectTest, LoadedContentFindsTheRecordOfItsOwnDisplayObject) {
  import("<img src='a.png' id='x'>t<img src='b.png' id='x'>");
  ASSERT_EQ(embeddedObjectCount(*edit), 2);
  CoreDisplayObject* a = node("x");
  CoreDisplayObject* b = node("x");
  record(0)->setDisplayObject(a);
  record(1)->setDisplayObject(b);
  ContentLoaded r = embeddedContentLoaded(*edit, b, "x", false, 30, 40);
  EXPECT_EQ(r.record, record(1));
  EXPECT_EQ(record(1)->width, 30);
  EXPECT_EQ(record(1)->height, 40);
  EXPECT_TRUE(record(1)->loaded);
  EXPECT_EQ(record(0)->width, 0);
  EXPECT_FALSE(record(0)->loaded);
  r = embeddedContentLoaded(*edit, a, "x", false, 7, 8);
  EXPECT_EQ(r.record, record(0));
  EXPECT_EQ(record(0)->width, 7);
  EXPECT_EQ(record(1)->width, 30);

  // A clip no record shows is matched by id only where an older movie
  // loaded into a placeholder clip, and a record not loaded yet comes first.
  import("<img src='a.png' id='x'>t<img src='b.png' id='x'>");
  CoreDisplayObject* loadedMovie = node("x");
  EXPECT_EQ(embeddedContentLoaded(*edit, loadedMovie, "x", false, 5, 5).record, nullptr);
  EXPECT_EQ(embeddedContentLoaded(*edit, loadedMovie, "y", true, 5, 5).record, nullptr);
  EXPECT_EQ(embeddedContentLoaded(*edit, node("x"), "x", true, 5, 5).record, record(0));
  EXPECT_EQ(embeddedContentLoaded(*edit, node("x"), "x", true, 6, 6).record, record(1));
  EXPECT_EQ(record(1)->width, 6);
  EXPECT_EQ(embeddedContentLoaded(*edit, nullptr, "x", true, 6, 6).record, nullptr);
  // A library symbol is no file: loaded content never goes to it.
  import("<img src='Symbol' id='s'>");
  record(0)->setDisplayObject(a);
  EXPECT_EQ(embeddedContentLoaded(*edit, a, "s", true, 5, 5).record, nullptr);
}

TEST_F(EmbeddedObjectTest, AGivenBoxIsScaledToAndNeverMirrored) {
  struct Row {
    int32_t w, h;
    double scaleX, scaleY;
  };
  // Given 50 x 20. A size of 0 or less shows the given box at 100 %: the
  // content size -1 used to give -5000 %.
  const Row rows[] = {{100, 40, 50, 50}, {25, 10, 200, 200}, {50, 5, 100, 400},
                      {0, 0, 100, 100},  {-1, -1, 100, 100}, {-1, 40, 100, 50}};
  for (const Row& row : rows) {
    import("x<img src='p.png' width='50' height='20' id='p'>y");
    CoreDisplayObject* d = node("p");
    record(0)->setDisplayObject(d);
    const ContentLoaded r = embeddedContentLoaded(*edit, d, "p", false, row.w, row.h);
    ASSERT_EQ(r.record, record(0));
    EXPECT_DOUBLE_EQ(r.scaleX, row.scaleX) << row.w;
    EXPECT_DOUBLE_EQ(r.scaleY, row.scaleY) << row.h;
    EXPECT_EQ(r.shownWidth, 50);
    EXPECT_EQ(r.shownHeight, 20);
    EXPECT_FALSE(r.relaidOut);
    EXPECT_EQ(record(0)->width, 50);
  }
  // Without a full size the content's own is taken and the text laid out
  // again; a negative size counts as none.
  for (int32_t w : {30, -1}) {
    import("x<img src='p.png' width='50'>y");
    CoreDisplayObject* d = node("p");
    record(0)->setDisplayObject(d);
    record(0)->top = -1;
    const ContentLoaded r = embeddedContentLoaded(*edit, d, "", false, w, 40);
    EXPECT_TRUE(r.relaidOut);
    EXPECT_DOUBLE_EQ(r.scaleX, 100);
    EXPECT_EQ(record(0)->width, w < 0 ? 0 : w);
    EXPECT_EQ(record(0)->height, 40);
    EXPECT_EQ(record(0)->top, edit->lineMetrics(0)->height);  // placed again below its line
    EXPECT_EQ(r.shownWidth, record(0)->width);
  }
}

TEST_F(EmbeddedObjectTest, ImagesSitAtTheirSideAndMoveWithTheScroll) {
  // A field 400 pixels wide whose rectangle starts 10 pixels in (twips).
  const int32_t rect[4] = {200, 8200, 0, 2000};
  struct Row {
    uint32_t version;
    bool right;
    int32_t sideMargin;
    int32_t x;
  };
  const Row rows[] = {
      {9, true, 0, 400 + 10 - 100 - 5},     // right: width + xMin, less width and hspace
      {9, true, 6, 400 + 10 - 100 - 5 - 6},  // and the paragraph's right margin
      {8, true, 0, 400 - 4 - 100 - 5},
      {9, false, 3, 5 + 3 + 10 + 2},
      {8, false, 3, 5 + 3},
  };
  for (const Row& row : rows) {
    import(row.right ? "<img src='p.png' width='100' height='30' hspace='5' vspace='4' align='right'>"
                     : "<img src='p.png' width='100' height='30' hspace='5' vspace='4'>",
           row.version);
    EmbeddedObject& o = *record(0);
    EXPECT_EQ(o.alignRight, row.right);
    (row.right ? o.sideMarginRight : o.sideMarginLeft) = row.sideMargin;
    EXPECT_EQ(embeddedObjectX(*edit, o, rect), row.x) << row.version << row.right;
    o.top = 40;
    const int32_t y = embeddedObjectY(*edit, o, rect, 0);
    EXPECT_EQ(y, 40 + 4 + (row.version >= 9 ? 2 : 0)) << row.version;
    // One line of 20 pixels scrolled off moves it up by 20.
    EXPECT_EQ(embeddedObjectY(*edit, o, rect, 20), y - 20);
  }
  // From version 9 a rectangle not at the top moves it down by its offset.
  import("<img src='p.png' vspace='4'>", 9);
  record(0)->top = 40;
  const int32_t lower[4] = {0, 8000, 400, 2400};
  EXPECT_EQ(embeddedObjectY(*edit, *record(0), lower, 0), 40 + 4 + 2 + 20 - 2);
  // A field laid out in twips: its top and scroll are converted.
  edit->toPixelsX = edit->toPixelsY = 1.0;
  record(0)->top = 800;
  EXPECT_EQ(embeddedObjectY(*edit, *record(0), rect, 400), 40 + 4 + 2 - 20);

  // Placed only with a display object, and a file only once it has content
  // or a size to show.
  import("<img src='p.png'><img src='Symbol'>");
  EXPECT_FALSE(embeddedObjectPlaceable(*record(0)));
  record(0)->setDisplayObject(node("a"));
  record(1)->setDisplayObject(node("b"));
  EXPECT_FALSE(embeddedObjectPlaceable(*record(0)));
  EXPECT_TRUE(embeddedObjectPlaceable(*record(1)));
  record(0)->loaded = true;
  EXPECT_TRUE(embeddedObjectPlaceable(*record(0)));
}

TEST_F(EmbeddedObjectTest, APointFindsTheFirstImageWhoseBoxHoldsItStrictly) {
  import("<img src='a.png' width='10' height='10' hspace='0' vspace='0'>"
         "<img src='b.png' width='20' height='20' hspace='0' vspace='0' align='right'>");
  edit->bounds[0] = 0;
  edit->bounds[1] = 200;
  edit->bounds[2] = 0;
  edit->bounds[3] = 100;
  const int32_t w = edit->twipsToLayout(200, false);  // 10 pixels
  const int32_t w2 = edit->twipsToLayout(400, false);
  const ObjectBox a = embeddedObjectBox(*edit, *record(0));
  EXPECT_EQ(a.xMin, 0);
  EXPECT_EQ(a.xMax, w);
  const ObjectBox b = embeddedObjectBox(*edit, *record(1));
  EXPECT_EQ(b.xMin, 200 - w2);
  EXPECT_EQ(embeddedObjectAtPoint(*edit, w / 2, w / 2), record(0));
  EXPECT_EQ(embeddedObjectAtPoint(*edit, 0, w / 2), nullptr);  // on the border
  EXPECT_EQ(embeddedObjectAtPoint(*edit, w, w / 2), nullptr);
  // The second image stands below the line holding its anchor.
  EXPECT_EQ(b.yMin, edit->lineMetrics(0)->height);
  EXPECT_EQ(embeddedObjectAtPoint(*edit, 199, b.yMin + 1), record(1));
  EXPECT_EQ(embeddedObjectAtPoint(*edit, 199, b.yMin - 1), nullptr);
  EXPECT_EQ(embeddedObjectAtPoint(*edit, 100, b.yMin + 1), nullptr);
  // Sizes markup saturates add up without wrapping.
  record(0)->width = INT32_MAX;
  record(0)->hspace = INT32_MAX;
  EXPECT_GE(embeddedObjectBox(*edit, *record(0)).xMax, 0);
}

// Text flows round an image: the lines beside it start right of a left
// image (or end left of a right one) until the flow has passed its bottom.
TEST_F(EmbeddedObjectTest, TextFlowsRoundAnImageUntilItsBottomIsPassed) {
  std::string words;
  for (int i = 0; i < 60; ++i) words += "abcd ";
  struct Row {
    const char* tag;
    bool right;
  };
  for (const Row& row : {Row{"<img src='s' width='50' height='25' hspace='0' vspace='0'>", false},
                         Row{"<img src='s' width='50' height='25' hspace='0' vspace='0' align='right'>", true}}) {
    const int32_t box[4] = {0, 200, 0, 400};
    setBounds(*edit, box);
    import((std::string(row.tag) + words).c_str(), 9);
    ASSERT_GE(edit->lineCount(), 6);
    const int32_t h = edit->lineMetrics(1)->height;
    ASSERT_GT(h, 0);
    const int32_t side = edit->twipsToLayout(50 * 20, false);
    // Lines whose top lies above the image's bottom (25 pixels) are beside it.
    const int32_t beside = (25 + h - 1) / h;
    for (int32_t i = 0; i < 6; ++i) {
      const RichEdit::LineBox b = edit->lineBox(i);
      const bool next = i < beside;
      EXPECT_EQ(b.startX, next && !row.right ? side : 0) << row.right << " line " << i;
      EXPECT_EQ(b.rightMargin, next && row.right ? side : 0) << row.right << " line " << i;
      // Narrower lines hold fewer words.
      if (next) {
        EXPECT_LT(edit->line(i)->count, edit->line(beside + 1)->count)
            << i << " " << edit->line(i)->count << " " << edit->line(beside + 1)->count << " " << h;
      }
    }
    EXPECT_EQ(record(0)->flowState, 0);  // passed
  }
  // An image anchored further on goes below the line holding its anchor.
  const int32_t box[4] = {0, 200, 0, 400};
  setBounds(*edit, box);
  import((words.substr(0, 20) + "<img src='s' width='50' height='25' hspace='0' vspace='0'>" + words).c_str(), 9);
  const int32_t h = edit->lineMetrics(0)->height;
  const int32_t anchorLine = edit->lineOfIndex(record(0)->position).line;
  EXPECT_EQ(record(0)->top, h * (anchorLine + 1));
  EXPECT_EQ(edit->lineBox(anchorLine).startX, 0);
  EXPECT_EQ(edit->lineBox(anchorLine + 1).startX, edit->twipsToLayout(50 * 20, false));
  // Deleting the image gives the lines their width back.
  deleteRange(*edit, record(0)->position, record(0)->position + 1);
  EXPECT_EQ(embeddedObjectCount(*edit), 0);
}

// Images anchored in the last line (the line before an empty last line)
// stand below all the text, the empty line included; from version 9 a
// second one on the same side stands under the first (its box: 10 pixels
// and twice its 4-pixel space), below 9 both at the text's bottom. One on
// the other side is not moved by them.
TEST_F(EmbeddedObjectTest, ImagesOfTheLastLineStandBelowTheText) {
  const char* tag = "<img src='s' width='10' height='10' vspace='4'>";
  const std::string html =
      std::string("ab cd ef gh ij kl mn op qr st uv wx yz ab cd ef gh ij kl mn op qr st ") +
      "last" + tag + tag + "<img src='s' width='10' height='10' vspace='4' align='right'>";
  for (const char* after : {"", "<br>"}) {
    struct Row {
      uint32_t version;
      bool stacked;
    };
    for (const Row row : {Row{8, false}, Row{9, true}, Row{12, true}}) {
      const int32_t box[4] = {0, 200, 0, 400};
      setBounds(*edit, box);
      import((html + after).c_str(), row.version);
      ASSERT_EQ(embeddedObjectCount(*edit), 3);
      if (*after) {
        ASSERT_EQ(edit->line(edit->lineCount() - 1)->count, 0);
      }
      int32_t height = 0;
      for (int32_t i = 0; i < edit->lineCount(); ++i) height += edit->lineMetrics(i)->height;
      EXPECT_EQ(record(0)->top, height) << row.version;
      // The first one's box, 20 x (10 + 2 x 4) twips, in layout units.
      EXPECT_EQ(record(1)->top, height + (row.stacked ? edit->twipsToLayout(360, true) : 0))
          << row.version;
      EXPECT_EQ(record(2)->top, height) << row.version;
    }
  }
}

// A record owns its strings only: freeing one leaves the next record and
// the display objects it showed as they were.
TEST_F(EmbeddedObjectTest, FreeingARecordKeepsItsNeighboursAndItsImage) {
  import("<img src='a.png' alt='first' id='a'>t<img src='b.png' id='b'>");
  CoreDisplayObject* shown = node("shown");
  EmbeddedObject* first = record(0);
  EmbeddedObject* second = record(1);
  first->setDisplayObject(shown);
  EXPECT_EQ(first->altText, "first");
  EXPECT_TRUE(second->altText.empty());  // never set: nothing to free
  edit->embeddedObjects = second;
  gcDelete(first);
  EXPECT_EQ(second->source, "b.png");
  EXPECT_EQ(embeddedObjectWithId(*edit, "b"), second);
  EXPECT_EQ(shown->name(), "shown");
  // Ten thousand tags make as many records, in order, kept by the field.
  std::string html;
  for (int i = 0; i < 10000; ++i) html += "<img src='p.png'>";
  import(html.c_str());
  EXPECT_EQ(embeddedObjectCount(*edit), 10000);
  EXPECT_EQ(record(9999)->position, 9999);
  c()->collect();
  EXPECT_EQ(embeddedObjectCount(*edit), 10000);
  EXPECT_EQ(record(9999)->source, "p.png");
}

}  // namespace
}  // namespace tq::text
