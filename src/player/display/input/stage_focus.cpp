/*
 * Keeps one stage's keyboard focus and the highlight drawn for it. tabNext and moveInDirection
 * each build a fresh sorted order of the tabbable objects, pick a target, ask the host whether
 * script cancels the move (movie version 9 and up), and finish in setFocus. setFocus replaces the
 * weak reference, measures the stored bounds, sets the highlight and informs host and window. Host
 * calls around a move can run script that removes objects or moves the focus again, so state is
 * read again after them. focusBounds_ outlives the focused object, which lets arrow keys and
 * refind work from where it was.
 */
#include "player/display/input/stage_focus.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "stage/list/character_def.h"
#include "stage/list/display_node.h"
#include "surface/window/player_window_host.h"
#include "stage/render/display_geometry.h"
#include "stage/render/stage_root.h"

namespace tq {

namespace {

// Bit 1: the stage's global flag; else bit 0 says.
bool showsFocusRect(CoreDisplayObject* node, bool global) {
  // A value of 3 still follows the global flag, because bit 1 is tested first; 1 shows the
  // rectangle and 0 hides it whatever the global flag says.
  const uint32_t setting = node->extras().focusRectFlags;
  return (setting & 2) ? global : (setting & 1) != 0;
}

using Kind = DisplayCharacterDef::Kind;

// Ranges that only touch do not overlap: 0..10 against 10..20 gives false.
bool overlaps(int32_t a0, int32_t a1, int32_t b0, int32_t b1) { return a0 < b1 && a1 > b0; }

// Length of the shortest line between two rectangles, 0 when they touch or overlap. With f at
// 0..200 on both axes and c starting at x 500, y 600, the gaps are 300 and 400 and the result is
// 500. Converting to double before subtracting keeps extreme coordinates from overflowing int32_t.
double gapDistance(const SRECT& f, const SRECT& c) {
  const double dx = std::max({0.0, double(c.xmin) - f.xmax, double(f.xmin) - c.xmax});
  const double dy = std::max({0.0, double(c.ymin) - f.ymax, double(f.ymin) - c.ymax});
  return std::hypot(dx, dy);
}

// Compares a single edge, so a candidate may overlap the focus and still qualify. Up and down both
// compare ymax: with the focus at y 0..200, an object at y 0..300 counts as lying below it.
bool liesIn(StageFocus::Direction d, const SRECT& f, const SRECT& c) {
  switch (d) {
    case StageFocus::kUp: return c.ymax < f.ymax;
    case StageFocus::kDown: return c.ymax > f.ymax;
    case StageFocus::kRight: return c.xmax > f.xmax;
    case StageFocus::kLeft: return c.xmin < f.xmin;
  }
  return false;
}

// True when the candidate shares a column with the focus for vertical moves, or a row for
// horizontal ones.
bool across(StageFocus::Direction d, const SRECT& f, const SRECT& c) {
  if (d == StageFocus::kUp || d == StageFocus::kDown) return overlaps(c.xmin, c.xmax, f.xmin, f.xmax);
  return overlaps(c.ymin, c.ymax, f.ymin, f.ymax);
}

}  // namespace

StageFocus::StageFocus(Collector* collector, StageRoot& stage, FocusHost* host)
    : collector_(collector), stage_(stage), host_(host) {
  // An empty rectangle stands for "none" throughout this class, so the three start out cleared.
  focusBounds_.clear();
  highlightBounds_.clear();
  textFieldBounds_.clear();
  stage_.setObjectWatcher(this);
}

StageFocus::~StageFocus() {
  // Another watcher may have been registered since; only our own registration is withdrawn.
  if (stage_.objectWatcher() == this) stage_.setObjectWatcher(nullptr);
}

void StageFocus::showFocusRect() {
  // The keyboard's highlight shows its rectangle; a click's does not (the
  // pointer shows where it is).
  stage_.setFocusRect(clickHighlight_ ? SRECT{} : highlightBounds_, highlighted());
}

// Looks upward from the highlighted object for n, which costs its depth and not the size of the
// leaving subtree. Only the highlight is dropped: focus_ and focusBounds_ stay, so a later arrow
// key can still start from the old place.
void StageFocus::objectLeaving(CoreDisplayObject* n) {
  CoreDisplayObject* h = highlighted();
  if (!h || !n) return;
  bool holds = h == n;
  // Leaves hold nothing (most of a removed subtree's nodes).
  for (CoreDisplayObject* p = n->firstChild() ? h->parent() : nullptr; p && !holds; p = p->parent()) holds = p == n;
  if (!holds) return;
  // No button state is shown on an object on its way out.
  highlight_.reset();
  clickHighlight_ = false;
  highlightBounds_.clear();
  showFocusRect();
}

// Null both when no reference was ever written and when the referenced object has been collected.
CoreDisplayObject* StageFocus::read(const Ref& r) {
  return r && r->get() ? static_cast<CoreDisplayObject*>(r->get()->get()) : nullptr;
}

// The root keeps the weak reference object alive, not the node itself, so holding the focus never
// keeps a removed object in memory.
void StageFocus::write(Ref& r, CoreDisplayObject* node) {
  if (!node) {
    r.reset();
    return;
  }
  GCWeakRef* w = gcGetWeakRef(node);
  if (!r) r = std::make_unique<GCRoot<GCWeakRef>>(collector_, w);
  else *r = w;
}

CoreDisplayObject* StageFocus::focus() const { return read(focus_); }
CoreDisplayObject* StageFocus::highlighted() const { return read(highlight_); }

// Combines the matrices from the node up to, but not including, the root. A child at x 100 in a
// parent at x 400, both unscaled, is measured from x 500. The step limit bounds the walk on very
// deep nesting.
SRECT StageFocus::stageBounds(CoreDisplayObject* node) const {
  SRECT none;
  none.clear();
  if (!node) return none;
  CoreDisplayObject* root = stage_.rootObject();
  MATRIX m = node->matrix();
  int steps = 0;
  for (CoreDisplayObject* p = node->parent(); p && p != root && steps < 4096; p = p->parent(), ++steps) {
    MATRIX a = m, b = p->matrix(), out;
    MATRIX::concat(a, b, out);
    m = out;
  }
  return measureSubtree(node, m);
}

bool StageFocus::isTabEnabled(CoreDisplayObject* node, int32_t* tabIndex) {
  // Written before any decision, so the caller gets the index even when the answer is false;
  // collect depends on that.
  if (tabIndex) *tabIndex = node == stage_.rootObject() ? -1 : node->extras().tabIndex;
  const int32_t kind = node->kind();
  // An input field is a tab stop unless "tabEnabled" says otherwise; any
  // other text field only when it says so.
  if (kind == Kind::kEditText) {
    // The unset value -1 counts as yes for an editable field and as no for any other text field.
    const int enabled = host_->tabEnabled(node);
    return host_->editableText(node) ? enabled != 0 : enabled == 1;
  }
  if (kind == Kind::kButton || host_->editableText(node) || host_->actsAsButton(node))
    return host_->tabEnabled(node) != 0;
  if (kind == Kind::kScriptClip || kind == Kind::kSprite) {
    if (host_->movieVersion() >= 10 && host_->scriptTextLine(node)) return true;
    const int enabled = host_->tabEnabled(node);
    // A tab index makes a clip a candidate; an explicit "tabEnabled" decides.
    if (node->extras().tabIndex >= 0) return enabled != 0;
    return enabled == 1;
  }
  return false;
}

// A false answer only keeps the walk out of the children; the node itself can still be a tab stop.
// An unset property (-1) allows the descent.
bool StageFocus::tabChildrenOf(CoreDisplayObject* node) {
  const int32_t kind = node->kind();
  if (kind == Kind::kButton) return false;
  if (kind == Kind::kPlayerObject || kind == Kind::kScriptClip || kind == Kind::kSprite)
    return host_->tabChildren(node) != 0;
  return true;
}

void StageFocus::collect(Order& order) {
  CoreDisplayObject* root = stage_.rootObject();
  bool explicitIndex = false;
  const bool modal = host_->modal();
  CoreDisplayObject* n = root->firstChild();
  while (n) {
    if (!n->visible() || (modal && !host_->onModalLevel(n))) {
      // Passing false steps over the whole subtree, so children of an invisible or non-modal
      // object are not looked at.
      n = CoreDisplayObject::nextInTree(n, root, false);
      continue;
    }
    int32_t index = -1;
    const bool enabled = isTabEnabled(n, &index);
    // The index counts even if its object is not tab enabled. With A and B collected and then C
    // carrying index 5, A and B are thrown out and later objects need an index too.
    if (index >= 0 && !explicitIndex) {
      // From the first object with a tab index on, only such objects count.
      explicitIndex = true;
      order.objects.setLength(0);
    }
    if (enabled && (!explicitIndex || index >= 0)) {
      if (order.objects.length() >= kMaxTabbable) break;
      order.objects.add(n);
    }
    n = CoreDisplayObject::nextInTree(n, root, tabChildrenOf(n));
  }
  order.explicitIndex = explicitIndex;
}

void StageFocus::buildTabOrder(Order& order) {
  collect(order);
  const uint32_t count = order.objects.length();
  std::vector<SRECT> bounds(count);
  std::vector<int32_t> keys(count);
  for (uint32_t i = 0; i < count; ++i) {
    CoreDisplayObject* o = order.objects.get(i);
    bounds[i] = stageBounds(o);
    const int32_t index = o->extras().tabIndex;
    // A position key for xmin 600, ymin 400 is 200 + 800 = 1000. An object that measures nothing
    // gets key 0.
    keys[i] = index >= 0 ? index : bounds[i].isEmpty() ? 0 : positionKey(bounds[i].xmin, bounds[i].ymin);
  }
  std::vector<uint32_t> perm(count);
  std::iota(perm.begin(), perm.end(), 0u);
  // Sorting positions instead of objects lets the objects, bounds and keys be rearranged alike
  // afterwards. The sort must be stable: equal keys keep their collection order.
  std::stable_sort(perm.begin(), perm.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  PointerList<CoreDisplayObject> sorted(collector_, std::max(count, 4u));
  order.bounds.resize(count);
  order.keys.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    sorted.add(order.objects.get(perm[i]));
    order.bounds[i] = bounds[perm[i]];
    // With explicit indexes the keys are the positions.
    order.keys[i] = order.explicitIndex ? int32_t(i) : keys[perm[i]];
  }
  order.objects.setLength(0);
  for (uint32_t i = 0; i < count; ++i) order.objects.add(sorted.get(i));
}

// The place the key search starts from when the focus itself is not in the order; -1 means there
// is no usable position.
int32_t StageFocus::currentKey(Order& order) {
  CoreDisplayObject* f = focus();
  if (!f) {
    if (host_->movieVersion() < 9) return -1;
    const int32_t u = 20;  // one pixel of the stage, in twips
    // Gives -66 - 400 = -466, so objects slightly above or left of the stage still come after the
    // starting point.
    return positionKey(-10 * u, -10 * u);
  }
  if (f->extras().tabIndex >= 0) {
    const uint32_t at = order.objects.indexOf(f);
    if (at != 0xFFFFFFFFu) return order.keys[at];
    return f->extras().tabIndex;
  }
  if (focusBounds_.isEmpty()) return -1;
  return positionKey(focusBounds_.xmin, focusBounds_.ymin);
}

// Undoes the button state only for a keyboard highlight, since a click highlight never had one
// shown. The focus itself is untouched.
void StageFocus::removeHighlight() {
  if (CoreDisplayObject* h = highlighted(); h && !clickHighlight_) host_->showButtonState(h, false, false);
  clickHighlight_ = false;
  highlight_.reset();
  highlightBounds_.clear();
  showFocusRect();
}

void StageFocus::tabNext(bool backwards, int32_t* wrap, bool shift) {
  if (wrap) *wrap = 0;
  const int version = host_->movieVersion();
  // Up to version 8 the highlight goes before the search; from version 9 it must wait until script
  // has had its chance to cancel.
  if (version <= 8) removeHighlight();
  Order order(collector_);
  buildTabOrder(order);
  CoreDisplayObject* old = focus();
  const int32_t n = int32_t(order.objects.length());
  if (n == 0) {
    focus_.reset();
    focusBounds_.clear();
    if (wrap) *wrap = backwards ? -1 : 1;
    if (version > 8 && !host_->focusChange(old, nullptr, kKeyboard, shift)) removeHighlight();
    return;
  }
  const int32_t key = currentKey(order);
  int32_t i;
  // Past an end: wrap around, or report it and keep the focus.
  auto pastEnd = [&](int32_t at) -> bool {
    // Returns true only when the caller asked for the report, which ends the move. Otherwise it
    // puts i at the opposite end: with three objects, position 3 becomes 0 and -1 becomes 2.
    if (at >= 0 && at < n) return false;
    if (wrap) {
      *wrap = at < 0 ? -1 : 1;
      return true;
    }
    i = at < 0 ? n - 1 : 0;
    return false;
  };
  // A focus in the order steps from its own place: searching by key alone
  // would never reach an entry whose key equals the focus's.
  const uint32_t at = old ? order.objects.indexOf(old) : 0xFFFFFFFFu;
  if (at != 0xFFFFFFFFu) {
    i = int32_t(at) + (backwards ? -1 : 1);
    if (pastEnd(i)) return;
  } else if (!backwards) {
    // Takes the first key strictly above the focus's. With keys 100, 250, 400 and a focus key of
    // 250, forward lands on 400 and the backward search below on 100.
    i = 0;
    while (i < n && order.keys[i] <= key) ++i;
    if (pastEnd(i)) return;
    if (order.objects.get(uint32_t(i)) == old && pastEnd(++i)) return;
  } else {
    // Without a position to search from, going backwards starts at the last object.
    if (key == -1) {
      i = n - 1;
    } else {
      i = n - 1;
      while (i >= 0 && order.keys[i] >= key) --i;
      if (pastEnd(i)) return;
    }
    if (order.objects.get(uint32_t(i)) == old && pastEnd(--i)) return;
  }
  CoreDisplayObject* chosen = order.objects.get(uint32_t(i));
  if (version >= 9) {
    if (host_->focusChange(old, chosen, kKeyboard, shift)) return;  // cancelled: the focus stays
    removeHighlight();
  }
  setFocus(chosen, kKeyboard);
}

void StageFocus::moveInDirection(Direction d) {
  const int version = host_->movieVersion();
  if (version <= 8) removeHighlight();
  Order order(collector_);
  buildTabOrder(order);
  CoreDisplayObject* f = focus();
  // The stored bounds are used instead of measuring again, so the move works even if the focused
  // object is gone. If they are empty, the loop finds no candidate.
  const SRECT fr = focusBounds_;
  int32_t best = -1;
  for (uint32_t i = 0; i < order.objects.length() && !fr.isEmpty(); ++i) {
    CoreDisplayObject* c = order.objects.get(i);
    const SRECT& cr = order.bounds[i];
    if (c == f || cr.isEmpty() || !liesIn(d, fr, cr)) continue;
    if (best < 0) {
      best = int32_t(i);
      continue;
    }
    const SRECT& br = order.bounds[uint32_t(best)];
    const bool co = across(d, fr, cr), bo = across(d, fr, br);
    bool better;
    // Sharing the row or column outranks distance. Moving right from 0..200 on both axes, an
    // object at x 400..600, y 0..200 beats one at x 220..300, y 300..400, though the latter is
    // nearer.
    if (co != bo) {
      better = co;
    } else if (d == kDown && (cr.ymin > fr.ymax) != (br.ymin > fr.ymax)) {
      better = cr.ymin > fr.ymax;
    } else {
      const double dc = gapDistance(fr, cr), db = gapDistance(fr, br);
      // At equal distance the earlier object stays, unless both have identical bounds, when the
      // later one wins.
      better = dc < db || cr == br;
    }
    if (better) best = int32_t(i);
  }
  if (best >= 0) {
    CoreDisplayObject* winner = order.objects.get(uint32_t(best));
    if (version > 8) {
      if (host_->focusChange(f, winner, kKeyboard, false)) return;
      removeHighlight();
    }
    // Up to version 8 the highlight was already removed, so with no winner the old focus is set
    // again to bring it back. Later versions have changed nothing and can just return.
    f = winner;
  } else if (version > 8) {
    return;
  }
  setFocus(f, kKeyboard);
}

bool StageFocus::setFocus(CoreDisplayObject* node, int reason) {
  removeHighlight();
  // A torn-down target leaves the old focus in place, though its highlight is already gone.
  if (node && node->tornDown()) return false;
  CoreDisplayObject* previous = focus();
  const bool moving = previous != node;
  // A window in full screen without keyboard input takes no text input:
  // nothing to hold while the focus moves.
  if (PlayerWindowHost* window = moving ? host_->windowHost() : nullptr;
      window && (!window->isFullScreen() || window->isFullScreenInteractive()))
    window->beginFocusChange(true);
  if (moving) {
    host_->focusLeaving(previous, node);
    // The old focus's handlers may have removed the new one.
    if (node && (node->tornDown() || (!node->parent() && node != stage_.rootObject()))) node = nullptr;
    if (PlayerWindowHost* window = previous ? host_->windowHost() : nullptr) window->endTextInput();
  }
  // A text field draws its caret and selection only while focused: both
  // the field that loses the focus and the one that takes it repaint.
  if (previous != node)
    for (CoreDisplayObject* n : {previous, node})
      if (n && !n->tornDown() && n->kind() == Kind::kEditText) n->ownPictureChanged();
  // Must precede focusEntered, so that its handlers see the new focus and the check after it can
  // detect a further move.
  write(focus_, node);
  if (node) setHighlight(node, false, reason);
  // A text line stores no bounds, so arrow keys find no target from it.
  if (!node || node->kind() == Kind::kTextLine)
    focusBounds_.clear();
  else
    focusBounds_ = stageBounds(node);
  // Setting the same object again renews its highlight and bounds, but focusEntered is not called.
  if (previous == node) return false;
  host_->focusEntered(previous, node);
  // Script the move ran may have removed the new focus, or moved the focus
  // on (that move told the window itself).
  if ((node && node->tornDown()) || focus() != node) return false;
  PlayerWindowHost* window = host_->windowHost();
  // Read before showSoftKeyboard, so that request cannot affect the test at the end.
  const bool keyboardUp = !window || window->isKeyboardActive();
  bool keepHidden = true;
  if (node) {
    if (host_->editableText(node)) {
      keepHidden = false;
      if (window) window->showSoftKeyboard();
    }
    if (node->kind() == Kind::kEditText)
      textFieldBounds_ = stageBounds(node);
    else
      textFieldBounds_.clear();
  } else {
    if (window) window->onEditTextSelectionChanged(nullptr);  // nothing is selected
    textFieldBounds_.clear();
  }
  if (window && !keyboardUp) window->beginFocusChange(false);
  return keepHidden;
}

void StageFocus::setHighlight(CoreDisplayObject* node, bool pressed, int reason) {
  if (!node) {
    removeHighlight();
    return;
  }
  const int32_t kind = node->kind();
  // Other kinds leave the current highlight as it is; setFocus has already removed it by then.
  if (kind != Kind::kButton && kind != Kind::kScriptClip && kind != Kind::kSprite) return;
  CoreDisplayObject* previous = highlighted();
  // A click's focus leaves the button states to the pointer's tracking.
  if (reason != kMouse) {
    if (previous && previous != node) host_->showButtonState(previous, false, false);
    host_->showButtonState(node, true, pressed);
  }
  write(highlight_, node);
  clickHighlight_ = reason == kMouse;
  if (showsFocusRect(node, globalFocusRect_))
    highlightBounds_ = stageBounds(node);
  else
    highlightBounds_.clear();
  showFocusRect();
}

void StageFocus::refreshFocusRect() {
  CoreDisplayObject* node = highlighted();
  // Empty bounds mean no rectangle is shown, so a refresh never brings one back.
  if (!node || node->tornDown() || highlightBounds_.isEmpty()) return;
  if (showsFocusRect(node, globalFocusRect_))
    highlightBounds_ = stageBounds(node);
  else
    highlightBounds_.clear();
  showFocusRect();
}

bool StageFocus::focusByClick(CoreDisplayObject* hit) {
  if (!hit || hit == focus() || !isTabEnabled(hit)) return false;
  // Returning false covers a cancelled move as well as a hit that cannot take the focus.
  if (host_->movieVersion() > 8 && host_->focusChange(focus(), hit, kMouse, false)) return false;
  setFocus(hit, kMouse);
  return true;
}

bool StageFocus::activate() {
  CoreDisplayObject* f = focus();
  if (!f || !f->character()) return false;
  if (f->kind() != Kind::kButton && !host_->actsAsButton(f)) return false;
  host_->showButtonState(f, true, true);
  host_->showButtonState(f, true, false);
  // The object is not touched after this call, as its listeners may remove it.
  host_->click(f);
  return true;
}

// Matches by exact bounds, and the first match in tab order wins. The reference is replaced
// directly, so no focus events or highlight changes follow; only the fallback to tabNext makes a
// full move.
void StageFocus::refind() {
  Order order(collector_);
  buildTabOrder(order);
  for (uint32_t i = 0; i < order.objects.length(); ++i) {
    if (order.bounds[i] == focusBounds_ && !focusBounds_.isEmpty()) {
      CoreDisplayObject* o = order.objects.get(i);
      if (o != focus()) {
        write(focus_, o);
        focusBounds_ = order.bounds[i];
      }
      return;
    }
  }
  tabNext(false);
}

}  // namespace tq
