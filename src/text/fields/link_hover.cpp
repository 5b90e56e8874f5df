// The link under the pointer of a field with a style sheet (set_text.h):
// its run takes the sheet's hover or active style, and gets its own cells
// back when the pointer leaves it.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "text/fields/embedded_object.h"
#include "text/fields/set_text.h"

namespace tq::text {

namespace {

bool sameUrl(const ECharFormat* f, const char* url, int32_t length) {
  return f && f->url.length() == length && length > 0 && std::memcmp(f->url.text(), url, size_t(length)) == 0;
}

// Calls fn on each cell of first..end-1, line by line.
template <class Fn>
void forEachCell(RichEdit& edit, int64_t first, int64_t end, Fn fn) {
  end = std::min<int64_t>(end, edit.length());
  if (first < 0 || first >= end) return;
  LinePosition p = edit.lineOfIndex(first);
  int64_t index = first;
  for (int32_t li = p.line; li < edit.lineCount() && index < end; ++li) {
    ELine* line = edit.line(li);
    for (int32_t k = li == p.line ? p.offset : 0; k < line->count && index < end; ++k, ++index) fn(line->cells[k]);
    line->invalidateMetrics();
  }
}

}  // namespace

std::vector<ECharCell> saveCells(RichEdit& edit, int64_t first, int64_t end) {
  std::vector<ECharCell> saved;
  if (end <= first) return saved;
  saved.reserve(size_t(end - first));
  forEachCell(edit, first, end, [&](ECharCell& c) { saved.push_back(c); });
  return saved;
}

void restoreCells(RichEdit& edit, int64_t first, const std::vector<ECharCell>& saved) {
  size_t k = 0;
  forEachCell(edit, first, first + int64_t(saved.size()), [&](ECharCell& c) {
    const ECharCell& s = saved[k++];
    if (c.ch != s.ch || s.charFormat >= edit.charFormatCount() || s.paraFormat >= edit.paraFormatCount()) return;
    c.charFormat = s.charFormat;
    c.paraFormat = s.paraFormat;
  });
}

void clearLinkHover(RichEdit& edit) {
  LinkHover& h = edit.linkHover;
  const bool restore = !h.saved.empty();
  if (restore) restoreCells(edit, h.first, h.saved);
  const int64_t first = h.first;
  edit.linkHover = LinkHover{};
  if (!restore) return;
  edit.invalidateAllMetrics();
  edit.textWidthCache = -1;
  edit.relayoutFrom(std::max(edit.lineOfIndex(first).line - 1, 0), 0);
}

bool updateLinkHover(RichEdit& edit, int64_t index, bool buttonDown) {
  int32_t state = 0;
  int64_t first = -1, end = -1;
  ECharCell at;
  if (index >= 0 && edit.cellAt(index, &at)) {
    const ECharFormat* f = edit.charFormatAt(at.charFormat);
    if (f && f->url.length() > 0) {
      // Neighbours with the same URL belong to the link, whatever their
      // other formats (a same format index has the same URL).
      const std::string url(f->url.text(), size_t(f->url.length()));
      const int32_t n = int32_t(url.size());
      ECharCell c;
      first = index;
      while (first > 0 && edit.cellAt(first - 1, &c) && sameUrl(edit.charFormatAt(c.charFormat), url.data(), n)) --first;
      end = index + 1;
      while (end < edit.length() && edit.cellAt(end, &c) && sameUrl(edit.charFormatAt(c.charFormat), url.data(), n)) ++end;
      state = buttonDown ? 2 : 1;
    }
  }
  LinkHover& h = edit.linkHover;
  if (state == h.state && first == h.first && end == h.end) return false;

  // Lines from here on are laid out again.
  int32_t fromLine = -1;
  if (!h.saved.empty()) {
    restoreCells(edit, h.first, h.saved);
    fromLine = edit.lineOfIndex(h.first).line;
  }
  edit.linkHover = LinkHover{};
  edit.linkHover.state = state;
  edit.linkHover.first = first;
  edit.linkHover.end = end;
  if (state != 0) {
    edit.linkHover.saved = saveCells(edit, first, end);
    StyleSheetLookup* lookup = styleSheetLookup();
    void* sheet = edit.styleSheet.get();
    if (lookup && sheet) {
      const char* selector = state == 2 ? "a:active" : "a:hover";
      // Each distinct format of the run once; a style's paragraph
      // properties are not the link's (its cells alone change).
      std::unordered_map<uint16_t, int32_t> styled;
      bool any = false;
      forEachCell(edit, first, end, [&](ECharCell& c) {
        auto it = styled.find(c.charFormat);
        if (it == styled.end()) {
          ECharFormat f(*edit.charFormatAt(c.charFormat));
          EParaFormat para(*edit.paraFormatAt(c.paraFormat));
          int32_t display = 1;
          int32_t id = -1;
          if (lookup->mergeStyle(edit, sheet, selector, &f, &para, &display)) {
            f.invalidateMetrics();
            id = edit.internCharFormat(f);
          }
          it = styled.emplace(c.charFormat, id).first;
        }
        if (it->second >= 0 && it->second != c.charFormat) {
          c.charFormat = uint16_t(it->second);
          any = true;
        }
      });
      if (any) {
        const int32_t line = edit.lineOfIndex(first).line;
        fromLine = fromLine < 0 ? line : std::min(fromLine, line);
      }
    }
  }
  if (fromLine >= 0) {
    edit.invalidateAllMetrics();
    edit.textWidthCache = -1;
    // Images beside the lines laid out again are placed afresh.
    for (EmbeddedObject* o = firstEmbeddedObject(edit); o; o = o->next()) o->flowState = 0;
    edit.relayoutFrom(std::max(fromLine - 1, 0), 0);
    for (EmbeddedObject* o = firstEmbeddedObject(edit); o; o = o->next()) o->flowState = 0;
  }
  return true;
}

bool updateLinkHoverAtPoint(RichEdit& edit, int32_t x, int32_t y, int64_t index, bool buttonDown) {
  const int32_t* b = edit.bounds;
  const bool outside = x < b[0] || x > b[1] || y < b[2] || y > b[3];
  // An image inside a link is not the link's text: its run leaves the
  // hover state.
  if (outside || embeddedObjectAtPoint(edit, x, y)) index = -1;
  return updateLinkHover(edit, index, buttonDown);
}

}  // namespace tq::text
