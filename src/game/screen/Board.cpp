// The handwriting surfaces: the answer board `Board`, the fraction part
// board `FractionBoard` and the scratch `Notepad`. All three paint a
// finger's path as soft ink the same way, so their bodies call the one
// implementation below, told apart only by their brush figures (radius,
// variants, ink colour, step) and by what a stroke does besides painting:
// the boards record it and send the written areas to the recognizer; the
// notepad paints its mouse-down point and records nothing.
//
// Painting draws no vector shapes. Each stamp reads the 15 x 15 (notepad:
// 11 x 11) pixel block under the brush with `getVector`, keeps per pixel the
// greater of old and brush pixel as unsigned 32-bit numbers (all ink of a
// surface shares one colour, so that is the more opaque one) and writes the
// block back with `setVector`: the ink is exactly what a script doing the
// same would make. A block reaching past the bitmap comes back short and is
// not painted. Brushes are drawn once, with Math.random, when the surface
// is built; each stamp picks one with Math.random.
//
// A move is interpolated in steps along its longer axis; a move longer than
// kMaxWalk steps (a point far beyond any screen, or not finite) walks no
// steps and stamps only its end point, so a hostile coordinate cannot keep
// the main thread in one handler.
#include "bodies/Board.bodies.h"
#include "bodies/FractionBoard.bodies.h"
#include "bodies/Notepad.bodies.h"

#include <cmath>

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/MouseEvent.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/utils/Timer.h"
#include "game/AppSettings.h"
#include "game/Main.h"
#include "game/games/ITaskRenderer.h"
#include "game/utils/Board.h"
#include "game/utils/FractionBoard.h"
#include "game/utils/FractionRAM.h"
#include "game/utils/RAM.h"
#include "game/views/GameView.h"
#include "game/views/Notepad.h"
#include "vm/builtins/vector/aot_vector.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/core/model/toplevel.h"

namespace game::impl {

using api::glint_display::Bitmap;
using api::glint_display::BitmapData;
using api::glint_display::Sprite;
using api::glint_events::MouseEvent;
using api::glint_events::TimerEvent;
using api::glint_geom::Rectangle;
using game::utils::Board;
using game::utils::FractionBoard;
using game::views::Notepad;

namespace {

// The ink bitmap and the full-reset rectangle of both boards are built from these two figures, so
// a full reset clears the whole bitmap and nothing is left at an edge. The notepad takes its size
// from the settings instead.
constexpr double kBoardWidth = 1480, kBoardHeight = 1000;
constexpr double kMaxWalk = 1e6;

// The listeners' places in mListeners.
enum Listener : uint32_t { kPressed = 0, kMoved = 1, kReleased = 2, kTicked = 3 };

// Draws of Math.random, uniform in [0, 1), its function looked up once (Math
// is final: every lookup would find the same function).
class Draws {
 public:
  // Both lookups happen here and each draw reuses them, so a handler makes one Draws and passes it
  // to all stamps of a move. `next` calls the function with Math itself as the receiver.
  explicit Draws(pc::Frame& f) : f_(f), math_(f.getDefinition("Math"_n)), fn_(f.get(math_, "random"_n)) {}
  double next() { return f_.toNumber(f_.callValue(fn_, math_)); }

 private:
  pc::Frame& f_;
  pc::Value math_, fn_;
};

// The setting is read while brushes are being drawn. Finished brushes hold plain pixels, so a
// later change of the setting shows only after prepareBrush has run again.
uint32_t inkColor(pc::Frame& f, NN<Board>) { return f.classOf<AppSettings>().DESIGN_RAM_PAINT_COLOR(); }
uint32_t inkColor(pc::Frame& f, NN<FractionBoard>) { return f.classOf<AppSettings>().DESIGN_RAM_PAINT_COLOR(); }
uint32_t inkColor(pc::Frame&, NN<Notepad>) { return 0xFFFFFFu; }

// The interpolation step of a move.
inline double stepOf(NN<Board>) { return 5; }
inline double stepOf(NN<FractionBoard>) { return 5; }
// The step stays below the brush radius (4 against 5 here, 5 against 7 on the boards), so
// neighbouring stamps overlap and a fast stroke shows no gaps.
inline double stepOf(NN<Notepad>) { return 4; }

// The cast is unchecked: the handle must hold a vector of uint, as the result of `getVector` does.
tq::UIntVectorObject* uints(pc::ObjectHandle v) { return static_cast<tq::UIntVectorObject*>(v.p); }

// A fixed Vector.<uint> of `length` zeros.
pc::ObjectHandle newUints(pc::Frame& f, uint32_t length) {
  tq::VectorInstanceBase* v = tq::vectorFamilyOf(f.toplevel(), 14)->createVector(length, true);
  return pc::handleOf<pc::ObjectHandle>(v);
}

// The private handler at `cell` of `self`, with the event, by dispatch.
template <class S, class E>
void dispatch(NN<S> self, const pc::LinkCell& cell, E event) {
  // Slot 0 carries the receiver and slot 1 the event; the count of 1 passed below covers the event
  // alone.
  uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
  pc::callDispatch(self.p, pc::cellValue(cell), 1, a);
}

// The place in the array is the order in which makeListeners pushed the closures, so the lists in
// the three constructors must follow the enum Listener.
pc::Value listener(pc::Frame& f, pc::Value listeners, Listener which) { return f.getIndex(listeners, uint32_t(which)); }

// Brush pixel: the opacity falls linearly with the squared distance from
// the centre, less a random grain of up to 120; the colour is the ink's.
template <class S>
uint32_t randomColor(pc::Frame& f, NN<S> self, double radiusX, double radiusY, double radiusSquare) {
  // With radius 7 the square is 49. At the centre the opacity lies between 135 and 255. At squared
  // distance 25 about 130 is taken off, which leaves roughly 5 to 125. On the rim the full 255 is
  // taken off, so no draw can leave a visible pixel there.
  const double alpha = (Draws(f).next() * -120 + 255) - (radiusX * radiusX + radiusY * radiusY) * 255 / radiusSquare;
  const uint32_t ink = inkColor(f, self);
  // The value is at most 255, so after truncation it fits the top byte. The ink must come with an
  // empty top byte, because its bits are merged into the opacity by the OR.
  if (alpha > 0) return (uint32_t(pc::toInt32(alpha)) << 24) | ink;
  // With opacity 0 the number stays below 0x01000000, so it loses the comparison in `stamp`
  // against any visible pixel.
  return ink & 0x00FFFFFFu;
}

// Brush i (always made by prepareBrush).
template <class S>
tq::UIntVectorObject* brushAt(pc::Frame& f, NN<S> self, uint32_t i) {
  // Valid only after prepareBrush has filled mBrushes, and only for i below mNumOfBrushes; the
  // cast does not check what it finds.
  return static_cast<tq::UIntVectorObject*>(f.getIndex(pc::Value(mBrushes(self)), i).object());
}

// Derives all brush state from two fields that must be set beforehand, the radius and the number
// of brushes. Radius 7 gives a size of 15, a vector length of 225 and a 15 x 15 rectangle. The
// pixel function comes in as a pointer, so each surface brings its own ink.
template <class S>
void prepareBrush(pc::Frame& f, NN<S> self, uint32_t (*color)(pc::Frame&, NN<S>, double, double, double)) {
  const uint32_t r = mBrushRadius(self);
  set_mBrushSize(self, 2 * r + 1);
  const uint32_t size = mBrushSize(self);
  // One rectangle serves every read and write of a block. Later code moves only its x and y; width
  // and height must stay at the brush size, or the length check in readBlock would refuse each
  // block.
  set_mBoardRect(self, f.template construct<Rectangle>(0.0, 0.0, double(size), double(size)));
  set_mBrushVectorLength(self, size * size);
  const uint32_t length = mBrushVectorLength(self), count = mNumOfBrushes(self);
  tq::Toplevel* top = f.toplevel();
  tq::VectorInstanceBase* brushes = tq::newVectorOf(top, tq::vectorFamilyOf(top, 14), count);
  brushes->set_fixed(true);
  set_mBrushes(self, pc::handleOf<pc::ObjectHandle>(brushes));
  // All pixel vectors are put in place before the first pixel is computed, so brushAt finds a
  // vector at every index in the loop below.
  for (uint32_t i = 0; i < count; ++i) f.setIndex(pc::Value(mBrushes(self)), i, pc::Value(newUints(f, length)));
  const double rr = double(r) * double(r);
  for (uint32_t i = 0; i < count; ++i) {
    tq::UIntVectorObject* brush = brushAt(f, self, i);
    for (uint32_t a = 0; a < size; ++a)
      for (uint32_t b = 0; b < size; ++b) {
        // The subtraction is done in doubles because the counters are unsigned: column 0 with
        // radius 7 must give -7, where uint32_t arithmetic would wrap to 4294967289.
        const double da = double(a) - double(r), db = double(b) - double(r);
        // Only pixels inside the circle are set. A corner has squared distance 49 + 49 = 98, more
        // than 49, and keeps the 0 of the new vector. The index runs row by row: column 3 of row 2
        // is 3 + 2 * 15 = 33.
        if (rr >= da * da + db * db) brush->setAtUintIndex(a + b * size, color(f, self, da, db, rr));
      }
  }
}

// The block at the rectangle as it stands, or null when it comes back
// short (it reaches past the bitmap).
template <class S>
tq::UIntVectorObject* readBlock(pc::Frame& f, NN<S> self, NN<BitmapData> data, NN<Rectangle> rect) {
  // The vector is stored in mBoardVector and also returned as a raw pointer. Callers change pixels
  // through the pointer and then pass the field to `setVector`, so both must go on naming the same
  // object.
  pc::ObjectHandle v = data.getVector(rect);
  set_mBoardVector(self, v);
  tq::UIntVectorObject* block = uints(v);
  // A centre at x = 3 with radius 7 puts the left edge at -4. Only 11 of the 15 columns lie on the
  // bitmap, which makes 165 pixels instead of 225, and the caller drops the stamp. The pixel loops
  // rely on this check, since they run over the full brush length.
  return block->length() == mBrushVectorLength(self) ? block : nullptr;
}


// One stamp centred on (x, y): a random brush, merged where it is the
// greater pixel.
template <class S>
void stamp(pc::Frame& f, NN<S> self, double x, double y, Draws& draws) {
  // A draw lies below 1, so with 7 brushes the product stays below 7 and truncates to 0 through 6;
  // 0.93 gives 6.51 and brush 6. The choice is made before the block is read, so a stamp dropped
  // at the edge still uses up one random number.
  set_mCurrentBrush(self, pc::toUint32(draws.next() * double(mNumOfBrushes(self))));
  NN<Rectangle> rect = f.deref(mBoardRect(self));
  // The rectangle is placed by its top-left corner, so the radius is taken off the centre: a stamp
  // at x = 100 with radius 7 covers 93 through 107.
  rect.set_x(x - double(mBrushRadius(self)));
  rect.set_y(y - double(mBrushRadius(self)));
  NN<BitmapData> data = f.deref(mImgBoardBitmapData(self));
  tq::UIntVectorObject* block = readBlock(f, self, data, rect);
  if (!block) return;
  tq::UIntVectorObject* brush = brushAt(f, self, mCurrentBrush(self));
  const uint32_t n = mBrushVectorLength(self);
  uint32_t p = 0, c = 0;
  for (p = 0; p < n; ++p) {
    c = tq::aotUintVectorGet(nullptr, brush, p);
    // An old pixel 0x90FFFFFF stays under a brush pixel 0x50FFFFFF, while the reverse is replaced.
    // Overlapping stamps therefore do not add up to a darker line. The comparison has to be
    // unsigned, as opacities from 0x80 upward would be negative in a signed number.
    if (tq::aotUintVectorGet(nullptr, block, p) < c) tq::aotUintVectorSet(nullptr, block, p, c);
  }
  // The loop counters end up in fields: after a 15 x 15 stamp the pointer is 225 and the colour is
  // the last brush pixel, a corner outside the circle and so 0.
  set_mVectorPointer(self, p);
  set_mColor(self, c);
  data.setVector(rect, mBoardVector(self));
}

// The moves' interpolation (steps 1 to 4 of a move), through `paint` for
// every stamp; false when the point repeats the last one.
template <class S, class Paint>
bool walk(NN<S> self, double x, double y, Paint paint) {
  // The result tells the boards whether there is anything to record. A move that repeats the last
  // point paints nothing and must not add a point to the stroke either.
  if (x == mLastX(self) && y == mLastY(self)) return false;
  const double step = stepOf(self);
  const double dx = x - mLastX(self), dy = y - mLastY(self);
  const double adx = std::fabs(dx), ady = std::fabs(dy);
  // Written as "at most" so that NaN fails too: each comparison with NaN is false. Both axes are
  // tested, since the shorter one enters the step sizes.
  if (adx / step <= kMaxWalk && ady / step <= kMaxWalk) {
    // From (0, 0) to (12, 6) with step 5 the x axis leads: 12 / 5 is 2.4 steps, so y grows by 6 /
    // 2.4 = 2.5 each time. The stamps fall on (5, 2.5) and (10, 5), and the end point (12, 6)
    // follows after the loop.
    if (adx > step && adx > ady) {
      const double stepY = dy / (adx / step), stepX = dx < 0 ? -step : step;
      // The strict comparison leaves the last stretch to the end point. A move of exactly 10 with
      // step 5 stamps at 5 and then at 10, not twice at 10.
      while (std::fabs(x - mLastX(self)) > step) {
        set_mLastX(self, mLastX(self) + stepX);
        set_mLastY(self, mLastY(self) + stepY);
        paint(mLastX(self), mLastY(self));
      }
    } else if (ady > step) {
      // Reached when y leads and also when both axes are equal. From (0, 0) to (8, -8) with step 5
      // the steps are 5 and -5, so (5, -5) is stamped before the end. If neither axis exceeds the
      // step, no branch runs and only the end point is painted.
      const double stepX = dx / (ady / step), stepY = dy < 0 ? -step : step;
      while (std::fabs(y - mLastY(self)) > step) {
        set_mLastX(self, mLastX(self) + stepX);
        set_mLastY(self, mLastY(self) + stepY);
        paint(mLastX(self), mLastY(self));
      }
    }
  }
  // The last point is set to the event's exact position, not to the last interpolated one, so
  // remainders and rounding do not carry over into the next move.
  set_mLastX(self, x);
  set_mLastY(self, y);
  paint(x, y);
  return true;
}

// The six input listeners: on the surface, and on the stage so that a
// finger lifted anywhere ends the stroke.
template <class S>
void listen(pc::Frame& f, NN<S> self, bool add) {
  // Adding and removing use the same stored closures. Removal matches by function object, so
  // closures made afresh here would leave the old listeners attached.
  const pc::Value listeners = pc::Value(mListeners(self));
  const pc::Value pressed = listener(f, listeners, kPressed), moved = listener(f, listeners, kMoved),
                  released = listener(f, listeners, kReleased);
  const pc::NameLit how = add ? "addEventListener"_n : "removeEventListener"_n;
  f.call(self, how, "mouseDown"_s, pressed);
  f.call(self, how, "mouseMove"_s, moved);
  f.call(self, how, "mouseUp"_s, released);
  f.call(self, how, "mouseOut"_s, released);
  // The stage is taken from the application, so mApp must be set and have its stage by now. One
  // lifted finger can reach the release handler through both the surface and the stage, which is
  // why the stop handlers tolerate repeated calls.
  pc::Value stage = f.get(pc::Value(mApp(self)), "stage"_n);
  f.call(stage, how, "mouseUp"_s, released);
  f.call(stage, how, "mouseOut"_s, released);
}

template <class S>
void fill(pc::Frame& f, NN<S> self, pc::Value area) {
  // The reset colour is 0 on all three surfaces, so the area becomes fully transparent. Only the
  // ink bitmap changes; the notepad's background is a separate bitmap and stays.
  f.call(f.get(pc::Value(mImgBoard(self)), "bitmapData"_n), "fillRect"_n, area, mBoardResetColor(self));
}

// The keep-alive stamp: brush 1 written over the block whose top-left is
// the keep-alive point, corners and all.
template <class S>
void keepAliveStamp(pc::Frame& f, NN<S> self) {
  // This borrows the rectangle that `stamp` uses, which does no harm because both set x and y
  // before each read. The point is NaN until setKeepAliveCoordiantes has been called.
  NN<Rectangle> rect = f.deref(mBoardRect(self));
  rect.set_x(mKeepAliveX(self));
  rect.set_y(mKeepAliveY(self));
  NN<BitmapData> data = f.deref(mImgBoardBitmapData(self));
  tq::UIntVectorObject* block = readBlock(f, self, data, rect);
  if (!block) return;
  // Index 1 requires at least two brushes; the boards have seven. As the same brush overwrites the
  // block each time, repeated ticks leave the same pixels.
  tq::UIntVectorObject* brush = brushAt(f, self, 1);
  const uint32_t n = mBrushVectorLength(self);
  for (uint32_t p = 0; p < n; ++p) tq::aotUintVectorSet(nullptr, block, p, tq::aotUintVectorGet(nullptr, brush, p));
  data.setVector(rect, mBoardVector(self));
}

// The ink bitmap of `width` x `height` and its Bitmap, added as a child.
template <class S>
void makeInk(pc::Frame& f, NN<S> self, double width, double height) {
  // The bitmap starts out filled with the reset colour, so mBoardResetColor must be set before
  // this call. The ink also lies above whatever was added as a child earlier.
  NN<BitmapData> data = f.template construct<BitmapData>(pc::toInt32(width), pc::toInt32(height), true,
                                                          mBoardResetColor(self));
  // The pixel data is kept next to the Bitmap that shows it. Both refer to the same data, so a
  // stamp written to one is visible through the other.
  set_mImgBoardBitmapData(self, data);
  NN<Bitmap> ink = f.template construct<Bitmap>(data);
  set_mImgBoard(self, ink);
  f.call(self, "addChild"_n, pc::Value(ink));
}

template <class Act, class S>
void makeListeners(pc::Frame& f, NN<S> self, std::initializer_list<uint32_t> fns) {
  // All closures of a surface share one activation, and its owner is how each handler finds its
  // surface again. The pushing order fixes the indices that `listener` reads.
  auto act = f.template newActivation<Act>();
  act.set_owner(self);
  pc::Value listeners = f.newArray();
  for (uint32_t fn : fns) f.call(listeners, "push"_n, f.newClosure(fn, act));
  set_mListeners(self, f.template coerce<builtin::Array>(listeners));
}

// --- the two boards ------------------------------------------------------------

template <class S, class R>
void constructBoard(pc::FrameOf<S>& f, NN<S> self, game::Main app, game::views::GameView gameView, NN<R> ram) {
  set_mApp(self, app);
  set_mGameView(self, gameView);
  ram.set_x(0.0);
  ram.set_y(0.0);
  // The recording object becomes a child before makeInk runs, so it lies below the ink.
  f.call(self, "addChild"_n, pc::Value(ram));
  set_mBoardResetColor(self, 0u);
  set_mBoardResetRectangle(self, f.template construct<Rectangle>(0.0, 0.0, kBoardWidth, kBoardHeight));
  makeInk(f, self, kBoardWidth, kBoardHeight);
}

template <class S>
void makeKeepAliveTimer(pc::Frame& f, NN<S> self) {
  // The timer is only built here; activateKeepAlive starts it. mListeners must be filled already,
  // because the tick closure is taken from it.
  NN<api::glint_utils::Timer> timer = f.template construct<api::glint_utils::Timer>(500.0, 0);
  set_mKeepAliveTimer(self, timer);
  f.call(timer, "addEventListener"_n, "timer"_s, listener(f, pc::Value(mListeners(self)), kTicked));
}

template <class S, class R>
void startBoardStroke(pc::Frame& f, NN<S> self, NN<R> ram, MouseEvent event) {
  NN<MouseEvent> e = f.deref(event);
  set_mPaintModeActive(self, true);
  set_mLastX(self, e.localX());
  set_mLastY(self, e.localY());
  // The keep-alive timer is halted for the length of the stroke, so no tick stamps over fresh ink.
  // The start point is then recorded but not painted: the first ink comes with the first move to
  // another position.
  self.deactivateKeepAlive();
  ram.startNewVector(mLastX(self), mLastY(self));
}

template <class S, class R>
void stopBoardStroke(pc::Frame& f, NN<S> self, NN<R> ram) {
  // Several release events can follow one stroke, and a mouseOut can come without any. Only the
  // first one after a mouse-down passes, so a stroke is saved once.
  if (!mPaintModeActive(self)) return;
  set_mPaintModeActive(self, false);
  if (ram.saveNewArea()) {
    // Sent only while the recognizer's channel is open: a game without the
    // worker, or whose worker has ended, keeps its board without replies.
    pc::Value channel = pc::Value(f.deref(mGameView(self)).mMainToWorker());
    // The null test must come first, as `state` is then read from the channel. What is sent is the
    // whole mAreas of the recording object.
    if (!channel.isNullOrUndefined() && f.strictEquals(f.get(channel, "state"_n), pc::Value::of(f.str("open"_s))))
      f.call(channel, "send"_n, pc::Value(ram.mAreas()), -1);
  }
  // The timer restarts after every finished stroke, whether or not an area was saved or sent.
  self.activateKeepAlive();
}

}  // namespace

// --- Board ---------------------------------------------------------------------

void Board_ctor(pc::FrameOf<Board>& f, NN<Board> self, game::Main app, game::views::GameView gameView) {
  f.superConstruct<Sprite>(self);
  // Radius and brush count have to be in place before Board_prepareBrush below, which derives all
  // other brush fields from them.
  set_mBrushRadius(self, 7u);
  set_mNumOfBrushes(self, 7u);
  // No x compares greater than NaN, so nothing would be reported to the task renderer until
  // startPaint replaces this value.
  set_mMaxX(self, NAN);
  set_mKeepAliveX(self, NAN);
  set_mKeepAliveY(self, NAN);
  set_mLastX(self, NAN);
  set_mLastY(self, NAN);
  makeListeners<Board_ctor_Act>(f, self,
                                {kFn_Board_ctor_pressed, kFn_Board_ctor_moved, kFn_Board_ctor_released,
                                 kFn_Board_ctor_ticked});
  // The recording object receives the board while its bitmap, brushes and timer do not exist yet,
  // so its constructor must not paint on the board.
  NN<game::utils::RAM> ram = f.construct<game::utils::RAM>(app, game::utils::Board(self), gameView);
  set_mRAM(self, ram);
  constructBoard(f, self, app, gameView, ram);
  Board_prepareBrush(f, self);
  makeKeepAliveTimer(f, self);
}

void Board_ctor_pressed(pc::Frame& f, pc::Value, MouseEvent event) {
  dispatch(f.deref(f.closureScope<Board_ctor_Act>().owner()), game::utils::link::utils_Board[game::utils::link::utils_Board_at::L_startPaint], event);
}
void Board_ctor_moved(pc::Frame& f, pc::Value, MouseEvent event) {
  dispatch(f.deref(f.closureScope<Board_ctor_Act>().owner()), game::utils::link::utils_Board[game::utils::link::utils_Board_at::L_painOnMove], event);
}
void Board_ctor_released(pc::Frame& f, pc::Value, MouseEvent event) {
  dispatch(f.deref(f.closureScope<Board_ctor_Act>().owner()), game::utils::link::utils_Board[game::utils::link::utils_Board_at::L_stopPaint], event);
}
void Board_ctor_ticked(pc::Frame& f, pc::Value, TimerEvent event) {
  dispatch(f.deref(f.closureScope<Board_ctor_Act>().owner()), game::utils::link::utils_Board[game::utils::link::utils_Board_at::L_onKeepAlive], event);
}

void Board_enablePainting(pc::FrameOf<Board>& f, NN<Board> self) { listen(f, self, true); }

void Board_disablePainting(pc::FrameOf<Board>& f, NN<Board> self) {
  // The flag is cleared without going through stopPaint. A stroke cut off here is neither saved
  // nor sent, and the keep-alive timer is not restarted.
  set_mPaintModeActive(self, false);
  listen(f, self, false);
}

// Clears pixels only. The recorded strokes stay, unlike in resetBoard, which also resets the
// recording object.
void Board_resetPartial(pc::FrameOf<Board>& f, NN<Board> self, Rectangle resetArea) {
  fill(f, self, pc::Value(resetArea));
}

void Board_resetBoard(pc::FrameOf<Board>& f, NN<Board> self) {
  fill(f, self, pc::Value(mBoardResetRectangle(self)));
  f.deref(mRAM(self)).reset();
}

void Board_setKeepAliveCoordiantes(pc::FrameOf<Board>& f, NN<Board> self, double x, double y) {
  set_mKeepAliveX(self, x);
  set_mKeepAliveY(self, y);
}

void Board_activateKeepAlive(pc::FrameOf<Board>& f, NN<Board> self) {
  NN<api::glint_utils::Timer> timer = f.deref(mKeepAliveTimer(self));
  // Resetting before starting gives the timer a full new interval, counted from the end of the
  // latest stroke.
  timer.reset();
  timer.start();
}

void Board_deactivateKeepAlive(pc::FrameOf<Board>& f, NN<Board> self) { f.deref(mKeepAliveTimer(self)).stop(); }

void Board_prepareBrush(pc::FrameOf<Board>& f, NN<Board> self) { prepareBrush(f, self, &randomColor<Board>); }

uint32_t Board_getRandomColor(pc::FrameOf<Board>& f, NN<Board> self, double radiusX, double radiusY,
                              double radiusSquare) {
  return randomColor(f, self, radiusX, radiusY, radiusSquare);
}

void Board_startPaint(pc::FrameOf<Board>& f, NN<Board> self, MouseEvent event) {
  startBoardStroke(f, self, f.deref(mRAM(self)), event);
  // This lies left of the board, whose x starts at 0, so the first move of each stroke counts as a
  // new rightmost point.
  set_mMaxX(self, -1000.0);
}

// Paints a single stamp and touches neither the last point nor the recorded stroke.
void Board_directPaint(pc::FrameOf<Board>& f, NN<Board> self, double x, double y) {
  Draws draws(f);
  stamp(f, self, x, y, draws);
}

void Board_stopPaint(pc::FrameOf<Board>& f, NN<Board> self, MouseEvent event) {
  stopBoardStroke(f, self, f.deref(mRAM(self)));
}

void Board_painOnMove(pc::FrameOf<Board>& f, NN<Board> self, MouseEvent event) {
  if (!mPaintModeActive(self)) return;
  NN<MouseEvent> e = f.deref(event);
  const double x = e.localX(), y = e.localY();
  Draws draws(f);
  if (!walk(self, x, y, [&](double px, double py) { stamp(f, self, px, py, draws); })) return;
  // Only the event's own point is recorded; the interpolated ones serve the painting alone.
  f.deref(mRAM(self)).updateVector(x, y);
  // The renderer hears of a stroke only when it reaches further right than before. Moves to x =
  // 100, 140, 120 and 150 report 100, 140 and 150.
  if (x > mMaxX(self)) {
    set_mMaxX(self, x);
    f.deref(f.deref(mGameView(self)).mTaskRenderer()).step6OnBoardPaint(x);
  }
}

void Board_directPaintKeepAlive(pc::FrameOf<Board>& f, NN<Board> self) { keepAliveStamp(f, self); }

void Board_onKeepAlive(pc::FrameOf<Board>& f, NN<Board> self, TimerEvent event) {
  Board_directPaintKeepAlive(f, self);
}

// --- FractionBoard -------------------------------------------------------------

void FractionBoard_ctor(pc::FrameOf<FractionBoard>& f, NN<FractionBoard> self, game::Main app,
                        game::views::GameView gameView) {
  // The order matters as in Board_ctor: brush figures before the brushes, listeners before the
  // timer. There is no rightmost x here, because this board reports no progress to the task
  // renderer.
  f.superConstruct<Sprite>(self);
  set_mBrushRadius(self, 7u);
  set_mNumOfBrushes(self, 7u);
  set_mKeepAliveX(self, NAN);
  set_mKeepAliveY(self, NAN);
  set_mLastX(self, NAN);
  set_mLastY(self, NAN);
  makeListeners<FractionBoard_ctor_Act>(f, self,
                                        {kFn_FractionBoard_ctor_pressed, kFn_FractionBoard_ctor_moved,
                                         kFn_FractionBoard_ctor_released, kFn_FractionBoard_ctor_ticked});
  NN<game::utils::FractionRAM> ram =
      f.construct<game::utils::FractionRAM>(app, game::utils::FractionBoard(self), gameView);
  set_mFractionRAM(self, ram);
  constructBoard(f, self, app, gameView, ram);
  FractionBoard_prepareBrush(f, self);
  makeKeepAliveTimer(f, self);
}

void FractionBoard_ctor_pressed(pc::Frame& f, pc::Value, MouseEvent event) {
  dispatch(f.deref(f.closureScope<FractionBoard_ctor_Act>().owner()), game::utils::link::utils_FractionBoard[game::utils::link::utils_FractionBoard_at::L_startPaint], event);
}
void FractionBoard_ctor_moved(pc::Frame& f, pc::Value, MouseEvent event) {
  dispatch(f.deref(f.closureScope<FractionBoard_ctor_Act>().owner()), game::utils::link::utils_FractionBoard[game::utils::link::utils_FractionBoard_at::L_painOnMove], event);
}
void FractionBoard_ctor_released(pc::Frame& f, pc::Value, MouseEvent event) {
  dispatch(f.deref(f.closureScope<FractionBoard_ctor_Act>().owner()), game::utils::link::utils_FractionBoard[game::utils::link::utils_FractionBoard_at::L_stopPaint], event);
}
void FractionBoard_ctor_ticked(pc::Frame& f, pc::Value, TimerEvent event) {
  dispatch(f.deref(f.closureScope<FractionBoard_ctor_Act>().owner()), game::utils::link::utils_FractionBoard[game::utils::link::utils_FractionBoard_at::L_onKeepAlive], event);
}

void FractionBoard_enablePainting(pc::FrameOf<FractionBoard>& f, NN<FractionBoard> self) { listen(f, self, true); }

void FractionBoard_disablePainting(pc::FrameOf<FractionBoard>& f, NN<FractionBoard> self) {
  // As on the answer board, a stroke still open at this moment is dropped without being saved.
  set_mPaintModeActive(self, false);
  listen(f, self, false);
}

void FractionBoard_resetPartial(pc::FrameOf<FractionBoard>& f, NN<FractionBoard> self, Rectangle resetArea) {
  fill(f, self, pc::Value(resetArea));
}

void FractionBoard_resetBoard(pc::FrameOf<FractionBoard>& f, NN<FractionBoard> self) {
  fill(f, self, pc::Value(mBoardResetRectangle(self)));
  f.deref(mFractionRAM(self)).reset();
}

void FractionBoard_setKeepAliveCoordiantes(pc::FrameOf<FractionBoard>& f, NN<FractionBoard> self, double x,
                                           double y) {
  set_mKeepAliveX(self, x);
  set_mKeepAliveY(self, y);
}

void FractionBoard_activateKeepAlive(pc::FrameOf<FractionBoard>& f, NN<FractionBoard> self) {
  NN<api::glint_utils::Timer> timer = f.deref(mKeepAliveTimer(self));
  timer.reset();
  timer.start();
}

void FractionBoard_deactivateKeepAlive(pc::FrameOf<FractionBoard>& f, NN<FractionBoard> self) {
  f.deref(mKeepAliveTimer(self)).stop();
}

void FractionBoard_prepareBrush(pc::FrameOf<FractionBoard>& f, NN<FractionBoard> self) {
  prepareBrush(f, self, &randomColor<FractionBoard>);
}

uint32_t FractionBoard_getRandomColor(pc::FrameOf<FractionBoard>& f, NN<FractionBoard> self, double radiusX,
                                      double radiusY, double radiusSquare) {
  return randomColor(f, self, radiusX, radiusY, radiusSquare);
}

void FractionBoard_startPaint(pc::FrameOf<FractionBoard>& f, NN<FractionBoard> self, MouseEvent event) {
  startBoardStroke(f, self, f.deref(mFractionRAM(self)), event);
}

void FractionBoard_directPaint(pc::FrameOf<FractionBoard>& f, NN<FractionBoard> self, double x, double y) {
  Draws draws(f);
  stamp(f, self, x, y, draws);
}

void FractionBoard_stopPaint(pc::FrameOf<FractionBoard>& f, NN<FractionBoard> self, MouseEvent event) {
  stopBoardStroke(f, self, f.deref(mFractionRAM(self)));
}

void FractionBoard_painOnMove(pc::FrameOf<FractionBoard>& f, NN<FractionBoard> self, MouseEvent event) {
  if (!mPaintModeActive(self)) return;
  NN<MouseEvent> e = f.deref(event);
  const double x = e.localX(), y = e.localY();
  Draws draws(f);
  if (!walk(self, x, y, [&](double px, double py) { stamp(f, self, px, py, draws); })) return;
  // Recording is skipped for a repeated point, as the early return above shows; this is the only
  // step after painting.
  f.deref(mFractionRAM(self)).updateVector(x, y);
}

void FractionBoard_directPaintKeepAlive(pc::FrameOf<FractionBoard>& f, NN<FractionBoard> self) {
  keepAliveStamp(f, self);
}

void FractionBoard_onKeepAlive(pc::FrameOf<FractionBoard>& f, NN<FractionBoard> self, TimerEvent event) {
  FractionBoard_directPaintKeepAlive(f, self);
}

// --- Notepad -------------------------------------------------------------------

void Notepad_cinit_call(pc::Frame& f, NN<Notepad::Class> self) {
  // Each field receives the class found under the asset's definition name; the pictures themselves
  // are not built here.
  auto asset = [&](pc::NameLit name) { return pc::ObjectHandle{f.getDefinition(name).object()}; };
  init_ImgBtnShowNotepad(self, asset("AssetFactory_ImgBtnShowNotepad"_n));
  init_ImgBtnHideNotepad(self, asset("AssetFactory_ImgBtnHideNotepad"_n));
  init_ImgBtnHideNotepadTop(self, asset("AssetFactory_ImgBtnHideNotepadTop"_n));
  init_ImgBtnResetNotepad(self, asset("AssetFactory_ImgBtnBottom"_n));
  init_ImgBtnResetNotepadTop(self, asset("AssetFactory_ImgBtnResetNotepadTop"_n));
}

void Notepad_ctor(pc::FrameOf<Notepad>& f, NN<Notepad> self, game::Main app) {
  f.superConstruct<Sprite>(self);
  set_mLastX(self, NAN);
  set_mLastY(self, NAN);
  set_mApp(self, app);
  // Three closures only: the notepad has no keep-alive timer, so the array has no entry at kTicked
  // and must not be asked for one.
  makeListeners<Notepad_ctor_Act>(f, self, {kFn_Notepad_ctor_pressed, kFn_Notepad_ctor_moved, kFn_Notepad_ctor_released});
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  const double width = s.DESIGN_BG_IMAGE_WIDTH(), height = s.DESIGN_BG_IMAGE_HEIGHT();
  // An opaque bitmap carries the background colour, and the transparent ink goes on top as a
  // second child. That separation lets resetBoard wipe the writing without redrawing the
  // background.
  NN<BitmapData> board = f.construct<BitmapData>(pc::toInt32(width), pc::toInt32(height), false,
                                                  s.DESIGN_NOTEPAD_BG_COLOR());
  NN<Bitmap> bg = f.construct<Bitmap>(board);
  bg.set_smoothing(true);
  set_mImgBg(self, bg);
  f.call(self, "addChild"_n, pc::Value(bg));
  set_mBoardResetColor(self, 0u);
  set_mBoardResetRectangle(self, f.construct<Rectangle>(0.0, 0.0, width, height));
  makeInk(f, self, width, height);
  Notepad_prepareBrush(f, self);
}

void Notepad_ctor_pressed(pc::Frame& f, pc::Value, MouseEvent event) {
  dispatch(f.deref(f.closureScope<Notepad_ctor_Act>().owner()), game::views::link::views_Notepad[game::views::link::views_Notepad_at::L_startPaint], event);
}
void Notepad_ctor_moved(pc::Frame& f, pc::Value, MouseEvent event) {
  dispatch(f.deref(f.closureScope<Notepad_ctor_Act>().owner()), game::views::link::views_Notepad[game::views::link::views_Notepad_at::L_painOnMove], event);
}
void Notepad_ctor_released(pc::Frame& f, pc::Value, MouseEvent event) {
  dispatch(f.deref(f.closureScope<Notepad_ctor_Act>().owner()), game::views::link::views_Notepad[game::views::link::views_Notepad_at::L_stopPaint], event);
}

void Notepad_enablePainting(pc::FrameOf<Notepad>& f, NN<Notepad> self) { listen(f, self, true); }

void Notepad_disablePainting(pc::FrameOf<Notepad>& f, NN<Notepad> self) {
  set_mPaintModeActive(self, false);
  listen(f, self, false);
}

void Notepad_resetBoard(pc::FrameOf<Notepad>& f, NN<Notepad> self) {
  fill(f, self, pc::Value(mBoardResetRectangle(self)));
  // Only the flag is cleared; the visibility of the reset button is not changed here.
  self.set_mSomethingPainted(false);
}

void Notepad_prepareBrush(pc::FrameOf<Notepad>& f, NN<Notepad> self) { prepareBrush(f, self, &randomColor<Notepad>); }

uint32_t Notepad_getRandomColor(pc::FrameOf<Notepad>& f, NN<Notepad> self, double radiusX, double radiusY,
                                double radiusSquare) {
  return randomColor(f, self, radiusX, radiusY, radiusSquare);
}

// Unlike the boards, the mouse-down point is painted at once, and the game
// screen's notepad reset button shows that something was written.
void Notepad_startPaint(pc::FrameOf<Notepad>& f, NN<Notepad> self, MouseEvent event) {
  NN<MouseEvent> e = f.deref(event);
  set_mPaintModeActive(self, true);
  // The point is stored before painting so that the next move is walked from here and leaves no
  // gap after the first stamp.
  set_mLastX(self, e.localX());
  set_mLastY(self, e.localY());
  Notepad_directPaint(f, self, mLastX(self), mLastY(self));
  self.set_mSomethingPainted(true);
  // The button is reached through the application's game view, so that view must exist before
  // anyone writes on the notepad.
  pc::Value button = pc::Value(f.deref(f.deref(mApp(self)).mGameView()).mBtnResetNotepad());
  f.set(button, "visible"_n, true);
}

void Notepad_directPaint(pc::FrameOf<Notepad>& f, NN<Notepad> self, double x, double y) {
  Draws draws(f);
  stamp(f, self, x, y, draws);
}

void Notepad_stopPaint(pc::FrameOf<Notepad>& f, NN<Notepad> self, MouseEvent event) {
  if (mPaintModeActive(self)) set_mPaintModeActive(self, false);
}

void Notepad_painOnMove(pc::FrameOf<Notepad>& f, NN<Notepad> self, MouseEvent event) {
  if (!mPaintModeActive(self)) return;
  NN<MouseEvent> e = f.deref(event);
  Draws draws(f);
  // The result of `walk` is ignored, because there is no recording that a repeated point could
  // spoil.
  walk(self, e.localX(), e.localY(), [&](double px, double py) { stamp(f, self, px, py, draws); });
}

}  // namespace game::impl
