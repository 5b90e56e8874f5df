// RAM and FractionRAM, the stroke recorders of the answer board and of the
// fraction boards: one implementation over the two owner types. They differ
// only in the board they are told to clear; every field, threshold and
// outcome is the same, so both classes' bodies call the templates below.
//
// A recorder keeps the points of each stroke (the mouse-down point and
// every accepted move point) and groups strokes into written areas, each an
// Array [strokes, left, top, right, bottom, sprite slot] whose box is the
// union of 24 x 24 squares around its points. A stroke that runs into an
// area joins it, one that runs into two merges them; a crossing-out deletes
// one area and clears its ink, a sweep past all the writing (or wider than
// the game's width / 1.6) clears the board. Behind each area, up to eight,
// a faint rounded box shows the grouping.
//
// The list is sorted by the Array's own sort with a compare function, as
// the script would: equal left edges (or NaN ones) compare 0 and keep no
// particular order, and a compare function that is not a strict ordering
// cannot make the sort misbehave.
#include "bodies/FractionRAM.bodies.h"
#include "bodies/RAM.bodies.h"

#include "api/glint/display/Graphics.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/geom/Rectangle.h"
#include "game/AppSettings.h"
#include "game/Main.h"
#include "game/games/ITaskRenderer.h"
#include "game/utils/Board.h"
#include "game/utils/FractionBoard.h"
#include "game/utils/FractionRAM.h"
#include "game/utils/RAM.h"
#include "game/views/GameView.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/core/model/toplevel.h"

namespace game::impl {

using api::glint_display::Sprite;
using game::utils::FractionRAM;
using game::utils::RAM;

namespace {

constexpr double kPadding = 12;
constexpr uint32_t kNoArea = 9999;
constexpr int32_t kNoSprite = 999;
constexpr uint32_t kPoolSize = 8;

// The board each recorder clears.
game::utils::Board boardOf(NN<RAM> self) { return mBoard(self); }
game::utils::FractionBoard boardOf(NN<FractionRAM> self) { return mFractionBoard(self); }
void setBoard(NN<RAM> self, game::utils::Board b) { set_mBoard(self, b); }
void setBoard(NN<FractionRAM> self, game::utils::FractionBoard b) { set_mFractionBoard(self, b); }

// A new, empty Vector.<Number>.
pc::ObjectHandle newPoints(pc::Frame& f) {
  tq::Toplevel* top = f.toplevel();
  return pc::handleOf<pc::ObjectHandle>(tq::newVectorOf(top, top->builtinClass(tq::builtin_classes::kNumber), 0));
}

double edge(pc::Frame& f, pc::Value record, uint32_t k) { return f.toNumber(f.getIndex(record, k)); }

// record[k] = value (a record always has its six elements).
void setElement(pc::Frame& f, pc::Value record, uint32_t k, pc::Value value) {
  f.call(record, "splice"_n, k, 1u, value);
}

struct Box {
  double left, top, right, bottom;
};

Box boxOf(pc::Frame& f, pc::Value record) {
  return {edge(f, record, 1), edge(f, record, 2), edge(f, record, 3), edge(f, record, 4)};
}

// The current box, widened edge by edge where `b` lies further out (a NaN
// edge never widens).
template <class R>
void widen(NN<R> self, const Box& b) {
  if (b.left < mCurrentTopLeftX(self)) set_mCurrentTopLeftX(self, b.left);
  if (b.top < mCurrentTopLeftY(self)) set_mCurrentTopLeftY(self, b.top);
  if (b.right > mCurrentBottomRightX(self)) set_mCurrentBottomRightX(self, b.right);
  if (b.bottom > mCurrentBottomRightY(self)) set_mCurrentBottomRightY(self, b.bottom);
}

template <class R>
void setHitBox(NN<R> self, const Box& b) {
  set_mHitAreaMinX(self, b.left);
  set_mHitAreaMinY(self, b.top);
  set_mHitAreaMaxX(self, b.right);
  set_mHitAreaMaxY(self, b.bottom);
}

// Takes a pool sprite off the recorder's children when it is one of them.
template <class R>
void unshow(pc::Frame& f, NN<R> self, int32_t slot) {
  pc::Value sprite = f.getIndex(pc::Value(mSpritesPool(self)), uint32_t(slot));
  if (sprite.isNull() || sprite.isUndefined()) return;
  if (f.strictEquals(f.get(sprite, "parent"_n), pc::Value(self))) f.call(self, "removeChild"_n, sprite);
}

// The index of the first area whose box holds the point, edges included.
template <class R>
uint32_t currentArea(pc::Frame& f, NN<R> self, double x, double y) {
  NN<builtin::Array> areas = f.deref(self.mAreas());
  const uint32_t n = areas.length();
  for (uint32_t i : f.loop(n)) {
    pc::Value record = areas.at(i);
    if (edge(f, record, 1) <= x && x <= edge(f, record, 3) && edge(f, record, 2) <= y && y <= edge(f, record, 4))
      return i;
  }
  return kNoArea;
}

template <class R, class B>
void construct(pc::FrameOf<R>& f, NN<R> self, game::Main app, B board, game::views::GameView gameView) {
  f.template superConstruct<Sprite>(self);
  self.set_mAreas(f.template construct<builtin::Array>());
  tq::Toplevel* top = f.toplevel();
  auto* sprite = reinterpret_cast<tq::ClassClosure*>(f.classObject(Sprite::kClass));
  set_mSpritesPool(self, pc::handleOf<pc::ObjectHandle>(tq::newVectorOf(top, sprite, kPoolSize)));
  set_mCurVector(self, newPoints(f));
  self.set_mouseEnabled(false);
  set_mApp(self, app);
  setBoard(self, board);
  set_mGameView(self, gameView);
}

template <class R>
void startNewVector(pc::FrameOf<R>& f, NN<R> self, double x, double y) {
  f.call(pc::Value(mCurVector(self)), "push"_n, x, y);
  const uint32_t e = currentArea(f, self, x, y);
  set_mCurrentTopLeftX(self, x - kPadding);
  set_mCurrentTopLeftY(self, y - kPadding);
  set_mCurrentBottomRightX(self, x + kPadding);
  set_mCurrentBottomRightY(self, y + kPadding);
  set_mCurrentArea(self, e);
  if (e == kNoArea) {
    set_mHitVectorMinX(self, x);
    set_mHitVectorMaxX(self, x);
    set_mHitVectorMinY(self, y);
    set_mHitVectorMaxY(self, y);
    set_mCheckForSingleAreaDeletion(self, true);
  } else {
    widen(self, boxOf(f, f.deref(self.mAreas()).at(e)));
    set_mCheckForSingleAreaDeletion(self, false);
  }
  set_mAreaHitCounter(self, 0);
}

template <class R>
void updateVector(pc::FrameOf<R>& f, NN<R> self, double x, double y) {
  f.call(pc::Value(mCurVector(self)), "push"_n, x, y);
  // Looked up on the list as it was before this point changes anything.
  const uint32_t m = currentArea(f, self, x, y);
  widen(self, Box{x - kPadding, y - kPadding, x + kPadding, y + kPadding});
  if (mCheckForSingleAreaDeletion(self)) {
    if (x < mHitVectorMinX(self)) set_mHitVectorMinX(self, x);
    if (x > mHitVectorMaxX(self)) set_mHitVectorMaxX(self, x);
    if (y < mHitVectorMinY(self)) set_mHitVectorMinY(self, y);
    if (y > mHitVectorMaxY(self)) set_mHitVectorMaxY(self, y);
  }
  NN<builtin::Array> areas = f.deref(self.mAreas());
  const uint32_t c = mCurrentArea(self);
  if (c == kNoArea && m == kNoArea) {
    // The stroke opens its area at once, at the end of the list; its box
    // is written, and the list sorted, when the stroke is saved.
    NN<builtin::Array> record = f.template construct<builtin::Array>();
    f.call(record, "push"_n, pc::Value(f.template construct<builtin::Array>()), mCurrentTopLeftX(self),
           mCurrentTopLeftY(self), mCurrentBottomRightX(self), mCurrentBottomRightY(self), kNoSprite);
    f.call(areas, "push"_n, pc::Value(record));
    set_mCurrentArea(self, areas.length() - 1);
    return;
  }
  if (c == kNoArea) {
    set_mCurrentArea(self, m);
    const Box b = boxOf(f, areas.at(m));
    widen(self, b);
    if (mCheckForSingleAreaDeletion(self)) {
      set_mAreaHitCounter(self, mAreaHitCounter(self) + 1);
      set_mAreaToDelete(self, m);
      if (mAreaHitCounter(self) >= 2)
        set_mCheckForSingleAreaDeletion(self, false);
      else
        setHitBox(self, b);
    }
    return;
  }
  if (m == kNoArea || m == c) return;

  // The stroke runs from area c into area m: the two become one.
  const Box b = boxOf(f, areas.at(m));
  widen(self, b);
  set_mAreaHitCounter(self, mAreaHitCounter(self) + 1);
  if (mCheckForSingleAreaDeletion(self)) {
    set_mAreaToDelete(self, m);
    if (mAreaHitCounter(self) < 2)
      setHitBox(self, b);
    else
      set_mCheckForSingleAreaDeletion(self, false);
  }
  for (uint32_t i : {m, c}) {
    pc::Value record = areas.at(i);
    const int32_t slot = f.toInt32(f.getIndex(record, 5));
    if (slot == kNoSprite) continue;
    unshow(f, self, slot);
    setElement(f, record, 5, pc::Value::of(kNoSprite));
  }
  const uint32_t low = m < c ? m : c, high = m < c ? c : m;
  pc::Value into = f.getIndex(areas.at(low), 0), from = f.getIndex(areas.at(high), 0);
  const uint32_t k = f.toUint32(f.get(from, "length"_n));
  for (uint32_t j : f.loop(k)) f.call(into, "push"_n, f.getIndex(from, j));
  f.call(areas, "splice"_n, high, 1);
  set_mCurrentArea(self, low);
}

template <class R>
void clear(pc::FrameOf<R>& f, NN<R> self, double x, double y, double w, double h) {
  f.deref(boardOf(self)).resetPartial(f.template construct<api::glint_geom::Rectangle>(x, y, w, h));
}

// The board's reset button goes and the task display hides a wrong answer.
template <class R>
void hideAnswer(pc::FrameOf<R>& f, NN<R> self) {
  NN<game::views::GameView> view = f.deref(mGameView(self));
  view.deactivateBoardResetButton();
  f.deref(view.mTaskRenderer()).step10HideIncorrectAnswer();
}

// A crossing-out: the scribble began outside every area, ran into exactly
// one, and reaches above and below its box and over its middle third.
template <class R>
bool crossesOut(NN<R> self) {
  if (!mCheckForSingleAreaDeletion(self) || mAreaHitCounter(self) != 1) return false;
  if (!(mHitVectorMinY(self) < mHitAreaMinY(self) && mHitVectorMaxY(self) > mHitAreaMaxY(self))) return false;
  const double third = (mHitAreaMaxX(self) - mHitAreaMinX(self)) / 3;
  return mHitVectorMinX(self) < mHitAreaMinX(self) + third && mHitVectorMaxX(self) > mHitAreaMaxX(self) - third;
}

// Deletes area mAreaToDelete and clears its ink with the scribble's, but
// not the ink of a neighbour the scribble's ends reached: the main clear
// stops at the neighbour's edge and the scribble's parts above and below
// it are cleared apart (7 is the board's brush radius).
template <class R>
bool deleteCrossedOut(pc::FrameOf<R>& f, NN<R> self) {
  NN<builtin::Array> areas = f.deref(self.mAreas());
  const uint32_t gone = mAreaToDelete(self);
  const int32_t slot = f.toInt32(f.getIndex(areas.at(gone), 5));
  if (slot != kNoSprite) unshow(f, self, slot);
  const double minX = mHitVectorMinX(self), maxX = mHitVectorMaxX(self);
  const double minY = mHitVectorMinY(self), maxY = mHitVectorMaxY(self);
  bool special = false;
  const uint32_t n = areas.length();
  for (uint32_t i : f.loop(n)) {
    if (i == gone) continue;
    const Box b = boxOf(f, areas.at(i));
    const bool top = minY < b.top && b.top < maxY, bottom = minY < b.bottom && b.bottom < maxY;
    if (b.left < maxX && maxX < b.right) {
      if (!top && !bottom) continue;
      if (b.left < mCurrentBottomRightX(self)) set_mCurrentBottomRightX(self, b.left);
      const double from = mCurrentBottomRightX(self);
      if (top) clear(f, self, from, minY - 7, maxX - from + 7, b.top - minY + 7);
      if (bottom) clear(f, self, from, b.bottom, maxX - from + 7, maxY - b.bottom + 7);
      special = true;
    } else if (b.left < minX && minX < b.right) {
      if (!top && !bottom) continue;
      if (mCurrentTopLeftX(self) < b.right) set_mCurrentTopLeftX(self, b.right);
      const double to = mCurrentTopLeftX(self);
      if (top) clear(f, self, minX - 7, minY - 7, to - minX + 7, b.top - minY + 7);
      if (bottom) clear(f, self, minX - 7, b.bottom, to - minX + 7, maxY - b.bottom + 7);
      special = true;
    }
  }
  clear(f, self, mCurrentTopLeftX(self), mCurrentTopLeftY(self), mCurrentBottomRightX(self) - mCurrentTopLeftX(self),
        mCurrentBottomRightY(self) - mCurrentTopLeftY(self));
  if (special) imports::trace(f, "SPECIAL CLEAR"_s);
  f.call(areas, "splice"_n, gone, 1u);
  set_mCurVector(self, newPoints(f));
  if (areas.length() > 0) return true;
  hideAnswer(f, self);
  return false;
}

// Draws the area's faint rounded box, handing out a pool slot when it has
// none (the ring hands a slot out again after eight areas).
template <class R>
void highlight(pc::FrameOf<R>& f, NN<R> self, pc::Value record) {
  pc::Value pool = pc::Value(mSpritesPool(self));
  int32_t slot = f.toInt32(f.getIndex(record, 5));
  if (slot == kNoSprite) {
    slot = int32_t(mSpritePoolIndex(self));
    pc::Value sprite = f.getIndex(pool, uint32_t(slot));
    if (sprite.isNull() || sprite.isUndefined()) {
      NN<Sprite> made = f.template construct<Sprite>();
      made.set_mouseEnabled(false);
      made.set_alpha(0.1);
      f.call(pool, "splice"_n, uint32_t(slot), 1u, pc::Value(made));
    }
    setElement(f, record, 5, pc::Value::of(slot));
    set_mSpritePoolIndex(self, (mSpritePoolIndex(self) + 1) % kPoolSize);
  }
  pc::Value sprite = f.getIndex(pool, uint32_t(slot));
  f.call(self, "addChild"_n, sprite);
  NN<game::AppSettings::Class> s = f.template classOf<game::AppSettings>();
  pc::Value g = f.get(sprite, "graphics"_n);
  f.call(g, "clear"_n);
  f.call(g, "lineStyle"_n, s.DESIGN_RAM_BORDER_THICKNESS(), s.DESIGN_RAM_PAINT_COLOR(), 1.0);
  f.call(g, "beginFill"_n, s.DESIGN_RAM_PAINT_COLOR(), 1.0);
  const double left = mCurrentTopLeftX(self), top = mCurrentTopLeftY(self);
  f.call(g, "drawRoundRect"_n, left, top, mCurrentBottomRightX(self) - left, mCurrentBottomRightY(self) - top, 12.0);
}

template <class R>
bool saveNewArea(pc::FrameOf<R>& f, NN<R> self, pc::Value compare) {
  // A tap: a single point is no stroke.
  if (f.toUint32(f.get(pc::Value(mCurVector(self)), "length"_n)) <= 2) {
    set_mCurVector(self, newPoints(f));
    return false;
  }
  const double left = mCurrentTopLeftX(self), right = mCurrentBottomRightX(self);
  const bool sweep = left < mAbsoluteMinX(self) && right > mAbsoluteMaxX(self) && mAreaHitCounter(self) > 0;
  if (sweep || right - left > f.deref(mApp(self)).GAME_WIDTH() / 1.6) {
    hideAnswer(f, self);
    f.deref(boardOf(self)).resetBoard();
    return false;
  }
  if (crossesOut(self)) return deleteCrossedOut(f, self);

  NN<builtin::Array> areas = f.deref(self.mAreas());
  pc::Value record = areas.at(mCurrentArea(self));
  setElement(f, record, 1, f.number(mCurrentTopLeftX(self)));
  setElement(f, record, 2, f.number(mCurrentTopLeftY(self)));
  setElement(f, record, 3, f.number(mCurrentBottomRightX(self)));
  setElement(f, record, 4, f.number(mCurrentBottomRightY(self)));
  f.call(f.getIndex(record, 0), "push"_n, pc::Value(mCurVector(self)));
  if (areas.length() > kPoolSize) {
    // Past eight areas no box is drawn and the extents stay.
    f.call(self, "removeChildren"_n);
  } else {
    highlight(f, self, record);
    const double l = mCurrentTopLeftX(self), r = mCurrentBottomRightX(self);
    if (areas.length() == 1) {
      set_mAbsoluteMinX(self, l);
      set_mAbsoluteMaxX(self, r);
    } else {
      if (l < mAbsoluteMinX(self)) set_mAbsoluteMinX(self, l);
      if (r > mAbsoluteMaxX(self)) set_mAbsoluteMaxX(self, r);
    }
  }
  set_mCurVector(self, newPoints(f));
  f.call(areas, "sort"_n, compare);
  return true;
}

template <class R>
void reset(pc::FrameOf<R>& f, NN<R> self) {
  self.set_mAreas(f.template construct<builtin::Array>());
  f.call(self, "removeChildren"_n);
  set_mCurVector(self, newPoints(f));
}

// -1, 1 or 0 by left edge; NaN edges compare 0.
int32_t byLeftEdge(pc::Frame& f, pc::Value area1, pc::Value area2) {
  const double a = edge(f, area1, 1), b = edge(f, area2, 1);
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

}  // namespace

// --- RAM ------------------------------------------------------------------------

void RAM_ctor(pc::FrameOf<RAM>& f, NN<RAM> self, game::Main app, game::utils::Board board,
              game::views::GameView gameView) {
  construct(f, self, app, board, gameView);
}
void RAM_startNewVector(pc::FrameOf<RAM>& f, NN<RAM> self, double xPos, double yPos) {
  startNewVector(f, self, xPos, yPos);
}
void RAM_updateVector(pc::FrameOf<RAM>& f, NN<RAM> self, double xPos, double yPos) {
  updateVector(f, self, xPos, yPos);
}
bool RAM_saveNewArea(pc::FrameOf<RAM>& f, NN<RAM> self) {
  auto act = f.newActivation<RAM_saveNewArea_Act>();
  act.set_owner(self);
  return saveNewArea(f, self, f.newClosure(kFn_RAM_saveNewArea_byLeftEdge, act));
}
int32_t RAM_saveNewArea_byLeftEdge(pc::Frame& f, pc::Value, builtin::Array area1, builtin::Array area2) {
  return byLeftEdge(f, pc::Value(area1), pc::Value(area2));
}
void RAM_reset(pc::FrameOf<RAM>& f, NN<RAM> self) { reset(f, self); }
uint32_t RAM_getCurrentArea(pc::FrameOf<RAM>& f, NN<RAM> self, double xPos, double yPos) {
  return currentArea(f, self, xPos, yPos);
}
int32_t RAM_areaSort(pc::FrameOf<RAM>& f, NN<RAM> self, builtin::Array area1, builtin::Array area2) {
  return byLeftEdge(f, pc::Value(area1), pc::Value(area2));
}

// --- FractionRAM ----------------------------------------------------------------

void FractionRAM_ctor(pc::FrameOf<FractionRAM>& f, NN<FractionRAM> self, game::Main app,
                      game::utils::FractionBoard fractionBoard, game::views::GameView gameView) {
  construct(f, self, app, fractionBoard, gameView);
}
void FractionRAM_startNewVector(pc::FrameOf<FractionRAM>& f, NN<FractionRAM> self, double xPos, double yPos) {
  startNewVector(f, self, xPos, yPos);
}
void FractionRAM_updateVector(pc::FrameOf<FractionRAM>& f, NN<FractionRAM> self, double xPos, double yPos) {
  updateVector(f, self, xPos, yPos);
}
bool FractionRAM_saveNewArea(pc::FrameOf<FractionRAM>& f, NN<FractionRAM> self) {
  auto act = f.newActivation<FractionRAM_saveNewArea_Act>();
  act.set_owner(self);
  return saveNewArea(f, self, f.newClosure(kFn_FractionRAM_saveNewArea_byLeftEdge, act));
}
int32_t FractionRAM_saveNewArea_byLeftEdge(pc::Frame& f, pc::Value, builtin::Array area1, builtin::Array area2) {
  return byLeftEdge(f, pc::Value(area1), pc::Value(area2));
}
void FractionRAM_reset(pc::FrameOf<FractionRAM>& f, NN<FractionRAM> self) { reset(f, self); }
uint32_t FractionRAM_getCurrentArea(pc::FrameOf<FractionRAM>& f, NN<FractionRAM> self, double xPos, double yPos) {
  return currentArea(f, self, xPos, yPos);
}
int32_t FractionRAM_areaSort(pc::FrameOf<FractionRAM>& f, NN<FractionRAM> self, builtin::Array area1,
                             builtin::Array area2) {
  return byLeftEdge(f, pc::Value(area1), pc::Value(area2));
}

}  // namespace game::impl
