#include "stage/list/text_snapshot.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "stage/list/character_def.h"
#include "stage/list/display_node.h"
#include "platform/text/utf.h"

namespace tq {

namespace {

bool isClip(const CoreDisplayObject* n) {
  const int32_t k = n ? n->kind() : -1;
  return k == DisplayCharacterDef::kSprite || k == DisplayCharacterDef::kScriptClip ||
         k == DisplayCharacterDef::kPlayerObject;
}

// The first child in list order at the depth.
const CoreDisplayObject* childAtDepth(const CoreDisplayObject* parent, int32_t depth) {
  for (const CoreDisplayObject* c = parent->firstChild(); c; c = c->nextSibling())
    if (c->depth() == depth) return c;
  return nullptr;
}

}  // namespace

std::unique_ptr<TextSnapshot> TextSnapshot::create(const CoreDisplayObject* clip, const CoreDisplayObject* root,
                                                   StaticTextReader& reader) {
  if (!isClip(clip) || !root) return nullptr;
  auto s = std::unique_ptr<TextSnapshot>(new TextSnapshot());
  for (const CoreDisplayObject* n = clip; n != root;) {
    if (int32_t(s->pathDepths_.size()) == kMaxLevels) return nullptr;
    s->pathDepths_.push_back(n->depth());
    if (!n->parent() || n->parent() == root) break;
    n = n->parent();
  }
  std::reverse(s->pathDepths_.begin(), s->pathDepths_.end());

  std::vector<std::pair<Item, std::u16string>> found;
  for (const CoreDisplayObject* c = clip->firstChild(); c; c = c->nextSibling()) {
    if (c->kind() != DisplayCharacterDef::kStaticText) continue;
    std::u16string text;
    if (!reader.textOf(c, &text)) return nullptr;
    Item item;
    item.count = int32_t(std::min<size_t>(text.size(), INT32_MAX / 2));
    item.depth = c->depth();
    item.tabIndex = c->extras().tabIndex;
    found.emplace_back(std::move(item), std::move(text));
  }
  // Ordered by tab index; an item moves only past a larger index, so equal
  // indexes keep the list order.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first.tabIndex < b.first.tabIndex; });
  for (auto& [item, text] : found) {
    if (int64_t(s->charCount_) + item.count > INT32_MAX / 2) return nullptr;
    item.start = s->charCount_;
    item.selected.assign(size_t(item.count), 0);
    s->charCount_ += item.count;
    s->text_.append(text, 0, size_t(item.count));
    s->items_.push_back(std::move(item));
  }
  // A new snapshot starts with nothing selected: earlier highlights go.
  for (const Item& item : s->items_) s->showSelection(clip, item);
  return s;
}

const CoreDisplayObject* TextSnapshot::findClip(const CoreDisplayObject* root) const {
  const CoreDisplayObject* n = root;
  for (int32_t depth : pathDepths_) {
    if (!n) return nullptr;
    n = childAtDepth(n, depth);
  }
  return isClip(n) ? n : nullptr;
}

template <class Visit>
void TextSnapshot::walkRange(int32_t begin, int32_t end, Visit visit) const {
  if (charCount_ <= 0) return;
  const int32_t last = charCount_ - 1;
  int32_t start = std::min(std::max(begin, 0), last);
  int32_t stop = std::min(std::max({begin, end, 0}), last);
  for (size_t i = 0; i < items_.size(); ++i) {
    const int32_t n = items_[i].count;
    if (start < n) visit(i, start, std::min(stop, n - 1));
    if (stop < n) return;
    start = std::max(start - n, 0);
    stop -= n;
  }
}

int32_t TextSnapshot::findText(const CoreDisplayObject* root, int32_t begin, std::u16string_view text,
                               bool caseSensitive) const {
  if (!findClip(root) || text.empty() || begin < 0 || begin >= charCount_) return -1;
  const size_t n = text.size();
  for (size_t i = size_t(begin); i + n <= text_.size(); ++i) {
    const char16_t* at = text_.data() + i;
    const bool same = caseSensitive ? std::u16string_view(at, n) == text
                                    : utf16CompareNoCaseN(at, text.data(), n) == 0;
    if (same) return int32_t(i);
  }
  return -1;
}

bool TextSnapshot::getSelected(const CoreDisplayObject* root, int32_t begin, int32_t end) const {
  if (!findClip(root)) return false;
  bool any = false;
  walkRange(begin, end, [&](size_t i, int32_t from, int32_t to) {
    for (int32_t k = from; k <= to && !any; ++k) any = items_[i].selected[size_t(k)] != 0;
  });
  return any;
}

void TextSnapshot::setSelected(const CoreDisplayObject* root, int32_t begin, int32_t end, bool select) {
  const CoreDisplayObject* clip = findClip(root);
  if (!clip) return;
  walkRange(begin, end, [&](size_t i, int32_t from, int32_t to) {
    auto& sel = items_[i].selected;
    std::fill(sel.begin() + from, sel.begin() + to + 1, uint8_t(select ? 1 : 0));
  });
  for (const Item& item : items_) showSelection(clip, item);
}

void TextSnapshot::setSelectColor(const CoreDisplayObject* root, uint32_t rgb) {
  selectColor_ = 0xFF000000u | (rgb & 0xFFFFFFu);
  if (const CoreDisplayObject* clip = findClip(root))
    for (const Item& item : items_) showSelection(clip, item);
}

void TextSnapshot::clearSelections(const CoreDisplayObject* root) {
  for (Item& item : items_) std::fill(item.selected.begin(), item.selected.end(), uint8_t(0));
  if (const CoreDisplayObject* clip = findClip(root))
    for (const Item& item : items_) showSelection(clip, item);
}

// The item's selection onto its node, which is drawn again when what it
// shows changed (a second identical selection changes nothing).
void TextSnapshot::showSelection(const CoreDisplayObject* clip, const Item& item) const {
  auto* node = const_cast<CoreDisplayObject*>(itemNode(clip, item));
  if (!node) return;
  const bool any = std::any_of(item.selected.begin(), item.selected.end(), [](uint8_t b) { return b != 0; });
  const ExtrasData& now = node->extras();
  const bool had = !now.staticTextSelection.empty();
  if (!any && !had) return;
  if (any && now.staticTextSelection == item.selected && now.staticTextSelectColor == selectColor_) return;
  ExtrasData& e = node->ensureExtras().data;
  if (any) {
    e.staticTextSelection = item.selected;
  } else {
    std::vector<uint8_t>().swap(e.staticTextSelection);
  }
  e.staticTextSelectColor = selectColor_;
  node->freeRenderCache();
  node->invalidate();
}

std::u16string TextSnapshot::getText(const CoreDisplayObject* root, int32_t begin, int32_t end,
                                     bool lineEndings) const {
  std::u16string out;
  if (!findClip(root)) return out;
  size_t previous = SIZE_MAX;
  walkRange(begin, end, [&](size_t i, int32_t from, int32_t to) {
    if (lineEndings && previous != SIZE_MAX) out += kLineSeparator;
    previous = i;
    out.append(text_, size_t(items_[i].start + from), size_t(to - from + 1));
  });
  return out;
}

std::u16string TextSnapshot::getSelectedText(const CoreDisplayObject* root, bool lineEndings) const {
  std::u16string out;
  if (!findClip(root)) return out;
  size_t previous = SIZE_MAX;
  for (size_t i = 0; i < items_.size(); ++i) {
    for (int32_t k = 0; k < items_[i].count; ++k) {
      if (!items_[i].selected[size_t(k)]) continue;
      if (lineEndings && previous != SIZE_MAX && previous != i) out += kLineSeparator;
      previous = i;
      out += text_[size_t(items_[i].start + k)];
    }
  }
  return out;
}

const CoreDisplayObject* TextSnapshot::itemNode(const CoreDisplayObject* clip, const Item& item) const {
  for (const CoreDisplayObject* c = clip->firstChild(); c; c = c->nextSibling())
    if (c->depth() == item.depth && c->kind() == DisplayCharacterDef::kStaticText) return c;
  return nullptr;
}

bool TextSnapshot::itemGlyphs(const CoreDisplayObject* clip, const Item& item, StaticTextReader& reader,
                              std::vector<SnapshotGlyph>* out) const {
  out->clear();
  const CoreDisplayObject* node = itemNode(clip, item);
  if (!node || !reader.glyphsOf(node, out) || int64_t(out->size()) < item.count) return false;
  out->resize(size_t(item.count));
  // The node's own matrix after the glyph's: to the clip's twips.
  const MATRIX& m = node->matrix();
  const double ma = m.getA(), mb = m.getB(), mc = m.getC(), md = m.getD(), mx = double(m.tx), my = double(m.ty);
  for (SnapshotGlyph& g : *out) {
    const SnapshotGlyph o = g;
    g.a = ma * o.a + mc * o.b, g.b = mb * o.a + md * o.b;
    g.c = ma * o.c + mc * o.d, g.d = mb * o.c + md * o.d;
    g.tx = ma * o.tx + mc * o.ty + mx, g.ty = mb * o.tx + md * o.ty + my;
  }
  return true;
}

int32_t TextSnapshot::hitTestNear(const CoreDisplayObject* root, StaticTextReader& reader, int32_t x, int32_t y,
                                  int32_t maxDistance) const {
  const CoreDisplayObject* clip = findClip(root);
  if (!clip) return -1;
  int64_t bestDistance = INT64_MAX;
  int32_t best = -1;
  std::vector<SnapshotGlyph> glyphs;
  for (const Item& item : items_) {
    if (!itemGlyphs(clip, item, reader, &glyphs)) continue;
    for (size_t k = 0; k < glyphs.size(); ++k) {
      const SnapshotGlyph& g = glyphs[k];
      if (!g.hasBox) continue;
      const int32_t index = item.start + int32_t(k);
      if (maxDistance != 0) {
        // The box's centre, each coordinate halved towards zero.
        const double bx = double((int64_t(g.xmin) + g.xmax) / 2), by = double((int64_t(g.ymin) + g.ymax) / 2);
        const double cx = g.a * bx + g.c * by + g.tx, cy = g.b * bx + g.d * by + g.ty;
        const double dx = std::fabs(cx - x), dy = std::fabs(cy - y);
        if (dx < 0x7fff && dy < 0x7fff) {
          const int64_t d2 = int64_t(dx) * int64_t(dx) + int64_t(dy) * int64_t(dy);
          if (d2 < bestDistance) bestDistance = d2, best = index;
        }
      }
      // The point in the glyph's font units, against its box.
      const double det = g.a * g.d - g.b * g.c;
      if (det == 0 || !std::isfinite(det)) continue;
      const double px = double(x) - g.tx, py = double(y) - g.ty;
      const double u = (g.d * px - g.c * py) / det, v = (g.a * py - g.b * px) / det;
      if (u >= g.xmin && u <= g.xmax && v >= g.ymin && v <= g.ymax) return index;
    }
  }
  if (best >= 0 && int64_t(maxDistance) * maxDistance >= bestDistance) return best;
  return -1;
}

std::vector<TextSnapshot::RunInfo> TextSnapshot::runInfo(const CoreDisplayObject* root, StaticTextReader& reader,
                                                         int32_t begin, int32_t end) const {
  std::vector<RunInfo> out;
  const CoreDisplayObject* clip = findClip(root);
  if (!clip) return out;
  std::vector<SnapshotGlyph> glyphs;
  bool failed = false;
  walkRange(begin, end, [&](size_t i, int32_t from, int32_t to) {
    if (failed) return;
    if (!itemGlyphs(clip, items_[i], reader, &glyphs)) {
      failed = true;
      return;
    }
    for (int32_t k = from; k <= to; ++k) out.push_back({glyphs[size_t(k)], items_[i].selected[size_t(k)] != 0});
  });
  return out;
}

}  // namespace tq
