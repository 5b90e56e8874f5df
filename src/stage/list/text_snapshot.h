// A read view of the static text of a clip: the characters of every static
// text child, ordered by tab index, as one string that scripts count,
// read, search and select in.
//
// The snapshot keeps no pointer to the clip. It records the depths from the
// root down to the clip and finds it again for every operation, so a clip
// that has left the list yields empty results (its recorded count stays).
// The root is passed in by the caller each time for the same reason.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

class CoreDisplayObject;

// A glyph of a static-text node that stands for a character: its matrix
// from font units to the node's own twips, and its box in font units.
struct SnapshotGlyph {
  std::string font;
  uint32_t color = 0;  // ARGB
  int32_t indexInRun = 0;
  uint16_t height = 0;  // twips
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool hasBox = false;
  int32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  // Corner k of the box through the matrix: 0 top left, 1 top right, 2
  // bottom right, 3 bottom left.
  void corner(int k, double* x, double* y) const {
    const double u = k == 1 || k == 2 ? xmax : xmin, v = k >= 2 ? ymax : ymin;
    *x = a * u + c * v + tx;
    *y = b * u + d * v + ty;
  }
};

// The characters a static-text node shows; false when they cannot be read
// (the snapshot then is not made).
class StaticTextReader {
 public:
  virtual ~StaticTextReader() = default;
  virtual bool textOf(const CoreDisplayObject* node, std::u16string* out) = 0;
  // The node's glyphs, one a character in the order of textOf; false when
  // they cannot be read.
  virtual bool glyphsOf(const CoreDisplayObject* node, std::vector<SnapshotGlyph>* out) { return false; }
};

class TextSnapshot {
 public:
  static constexpr int kMaxLevels = 32;

  // Null when `clip` is not a clip, lies more than 32 levels below `root`,
  // or one of its static texts cannot be read.
  static std::unique_ptr<TextSnapshot> create(const CoreDisplayObject* clip, const CoreDisplayObject* root,
                                              StaticTextReader& reader);

  int32_t charCount() const { return charCount_; }
  // -1 when begin is outside the text, the text is empty or not found.
  int32_t findText(const CoreDisplayObject* root, int32_t begin, std::u16string_view text,
                   bool caseSensitive) const;
  bool getSelected(const CoreDisplayObject* root, int32_t begin, int32_t end) const;
  std::u16string getSelectedText(const CoreDisplayObject* root, bool lineEndings) const;
  std::u16string getText(const CoreDisplayObject* root, int32_t begin, int32_t end, bool lineEndings) const;
  void setSelected(const CoreDisplayObject* root, int32_t begin, int32_t end, bool select);
  // The highlight's colour, opaque whatever the top byte says.
  void setSelectColor(const CoreDisplayObject* root, uint32_t rgb);
  // Every character deselected (the highlights go).
  void clearSelections(const CoreDisplayObject* root);

  // The character under the point (the clip's twips): the exact glyph
  // whose box holds it, else, when maxDistance (twips) is not 0, the glyph
  // whose box centre is nearest within it; -1 when none.
  int32_t hitTestNear(const CoreDisplayObject* root, StaticTextReader& reader, int32_t x, int32_t y,
                      int32_t maxDistance) const;
  // One record a character of [begin, end] (normalised as getText's
  // range): the glyph with its matrix to the clip's twips, and whether it
  // is selected. Empty when the clip is gone or a node cannot be read.
  struct RunInfo {
    SnapshotGlyph glyph;
    bool selected = false;
  };
  std::vector<RunInfo> runInfo(const CoreDisplayObject* root, StaticTextReader& reader, int32_t begin,
                               int32_t end) const;
  uint32_t selectColor() const { return selectColor_; }

  // Put between the texts of two items when line endings are asked for.
  static constexpr std::u16string_view kLineSeparator = u"\n";

 private:
  struct Item {
    int32_t count = 0;
    int32_t depth = 0;
    int32_t tabIndex = -1;
    int32_t start = 0;  // offset in text_
    std::vector<uint8_t> selected;  // one byte a character
  };
  // The items of the range [begin, end] after normalising: (item, first,
  // last) with offsets inside the item.
  template <class Visit>
  void walkRange(int32_t begin, int32_t end, Visit visit) const;
  const CoreDisplayObject* findClip(const CoreDisplayObject* root) const;
  void showSelection(const CoreDisplayObject* clip, const Item& item) const;
  // The item's node among the clip's static texts, or null.
  const CoreDisplayObject* itemNode(const CoreDisplayObject* clip, const Item& item) const;
  // The item's glyphs with their matrices to the clip's twips; false when
  // its node is gone or its glyphs cannot be read as the snapshot counted
  // them.
  bool itemGlyphs(const CoreDisplayObject* clip, const Item& item, StaticTextReader& reader,
                  std::vector<SnapshotGlyph>* out) const;

  std::vector<int32_t> pathDepths_;  // from the level under the root down to the clip
  std::vector<Item> items_;
  std::u16string text_;
  int32_t charCount_ = 0;
  uint32_t selectColor_ = 0xFFFFFF00u;
};

}  // namespace tq
