// The level containers, the statistics overlay and the screenshot key,
// each traced as the test reads them.
#include "bodies/LevelDoc.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "api/glint/text/TextField.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/MyStats.h"
#include "game/StartGameButton.h"
#include "gamedocs/tq/gamedocs/HomeScreenshotDoc.h"
#include "gamedocs/tq/gamedocs/KeyScreenshotDoc.h"
#include "gamedocs/tq/gamedocs/LevelButtonDoc.h"
#include "gamedocs/tq/gamedocs/ScreenshotDoc.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "gamedocs/tq/gamedocs/StatsDoc.h"

namespace gamedocs::impl {

using api::glint_display::Sprite;
using game::AppSettings;
using game::GameEngine;

namespace {

// Index of the star count inside one level's record, used by setStars as the place to splice.
constexpr uint32_t kStarsField = 2;

// The record of `level` in the running range and type.
pc::Value levelRecord(pc::Frame& f, NN<GameEngine> e, uint32_t level) {
  // Walks three arrays deep: progress by task range, then by task type, then by level. Range and
  // type are read from the engine at each call, so the same level number reaches another record
  // once either changes. Levels count from 0.
  pc::Value types = f.getIndex(pc::Value(e.mGameProgress()), uint32_t(e.getGameTaskRange()));
  return f.getIndex(f.getIndex(types, uint32_t(e.getGameTaskType())), level);
}

// Splicing at index 2 removes one element and inserts one, so the record keeps its length and its
// other fields keep their places. This writes straight into the progress array and refreshes
// nothing on screen; callers run update() on the container to see the effect.
void setStars(pc::Frame& f, NN<GameEngine> e, uint32_t level, int32_t stars) {
  f.call(levelRecord(f, e, level), "splice"_n, int32_t(kStarsField), int32_t(1), stars);
}

// The total is a separate array, indexed by range and then type. It is not summed from the
// records: setStars leaves it alone and this leaves the stars alone, so a case that needs both
// must set both.
void setTotal(pc::Frame& f, NN<GameEngine> e, int32_t total) {
  pc::Value totals = f.getIndex(pc::Value(e.mTotalNumberOfStars()), uint32_t(e.getGameTaskRange()));
  f.call(totals, "splice"_n, e.getGameTaskType(), int32_t(1), total);
}

// "<what> <unlocked> <child>:<v|h>..." with each child named by its
// class (a picture by its asset constant, a label by its text) and the
// label and single star by their x and y.
void traceContainer(pc::Frame& f, pc::StrLit what, NN<game::StartGameButton> c, NN<GameEngine> e, uint32_t level) {
  // Entries are collected by child index, so their order in the trace is the stacking order from
  // bottom to top, and a change of depth shows up as well as a change of content.
  NN<builtin::Array> parts = f.construct<builtin::Array>();
  for (int32_t i = 0; i < c.numChildren(); ++i) {
    pc::Value child = f.call(c, "getChildAt"_n, i);
    pc::Value cls = f.callValue(f.getDefinition("kestrel::getQualifiedClassName"_n), pc::Value::null(), child);
    // The shortened name goes into a new value because the full class name is compared again
    // below: "AssetFactory_ImgStar" is traced as "ImgStar" but must still match in its long form.
    pc::Value name = f.call(cls, "replace"_n, "AssetFactory_"_s, ""_s);
    if (f.is<api::glint_display::SimpleButton>(child)) name = pc::Value::of(f.str("button"_s));
    const bool label = f.is<api::glint_text::TextField>(child);
    pc::Value text = label ? f.get(child, "text"_n) : pc::Value::undefined();
    // Quotes set a label's text apart from a class name. A visible label reading 3 at x 10, y 20
    // becomes '3':v@10,20, while a hidden button is just button:h.
    if (label) name = f.add(f.add(pc::Value::of(f.str("'"_s)), text), pc::Value::of(f.str("'"_s)));
    pc::Value entry = f.add(name, pc::Value::of(f.toBoolean(f.get(child, "visible"_n)) ? f.str(":v"_s) : f.str(":h"_s)));
    if (label || f.strictEquals(cls, pc::Value::of(f.str("AssetFactory_ImgStar"_s)))) {
      entry = f.add(f.add(entry, pc::Value::of(f.str("@"_s))), f.get(child, "x"_n));
      entry = f.add(f.add(entry, pc::Value::of(f.str(","_s))), f.get(child, "y"_n));
    }
    f.call(parts, "push"_n, entry);
  }
  // The unlocked flag is asked of the engine now, whereas the children show the state of the last
  // update(). The two can disagree when progress was changed in between.
  imports::trace(f, what, e.isLevelUnlocked(level), f.call(parts, "join"_n, " "_s));
}

// Builds a fresh container around its own button. One ImgBtn_1 picture serves the up, over and
// hit-test states, and only the down state gets a separate ImgBtn_1_H.
NN<game::StartGameButton> container(pc::Frame& f, NN<tq_gamedocs::StandInMain> app, uint32_t level) {
  NN<game::AssetFactory::Class> a = f.classOf<game::AssetFactory>();
  pc::Value up = f.construct(a.ImgBtn_1()), down = f.construct(a.ImgBtn_1_H());
  NN<api::glint_display::SimpleButton> button =
      f.construct<api::glint_display::SimpleButton>(up, up, down, up);
  return f.construct<game::StartGameButton>(game::Main(app), api::glint_display::SimpleButton(button), level);
}

}  // namespace

// All cases run on one app and one engine, so stars and totals written for one container are still
// there for the next, and reordering the cases changes their results. The "built" traces come
// before update() and show what the constructor alone produced.
void LevelButtonDoc_ctor(pc::FrameOf<tq_gamedocs::LevelButtonDoc>& f, NN<tq_gamedocs::LevelButtonDoc> self) {
  f.superConstruct<Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  NN<GameEngine> e = f.deref(app.mGameEngine());

  NN<game::StartGameButton> first = container(f, app, 0);
  traceContainer(f, "first built"_s, first, e, 0);
  first.update();
  traceContainer(f, "first"_s, first, e, 0);
  setStars(f, e, 0, 5);
  first.update();
  traceContainer(f, "first five stars"_s, first, e, 0);

  // Level 3 opens on refresh once level 2 has a star, its own stars aside.
  NN<game::StartGameButton> third = container(f, app, 2);
  traceContainer(f, "third built"_s, third, e, 2);
  third.update();
  traceContainer(f, "third locked"_s, third, e, 2);
  setStars(f, e, 1, 1);
  third.update();
  traceContainer(f, "third opened"_s, third, e, 2);
  setStars(f, e, 2, 2);
  third.update();
  traceContainer(f, "third two stars"_s, third, e, 2);

  // The star level: the level before completed, 20 of 35 stars.
  setStars(f, e, 13, 1);
  // Only the total moves between "star short" and "star reached", from 20 to 35; the star on level
  // index 13 stays, so a difference between the two traces comes from the total.
  setTotal(f, e, 20);
  NN<game::StartGameButton> star = container(f, app, 14);
  traceContainer(f, "star built"_s, star, e, 14);
  star.update();
  traceContainer(f, "star short"_s, star, e, 14);
  setTotal(f, e, 35);
  star.update();
  traceContainer(f, "star reached"_s, star, e, 14);
  setStars(f, e, 14, 1);
  star.update();
  // Index 1 has to be the button here, as its upState and downState are read next. traceContainer
  // would not do, since it writes "button" for any SimpleButton and hides which pictures it holds.
  pc::Value button = f.call(star, "getChildAt"_n, int32_t(1));
  imports::trace(f, "star earned"_s,
                 f.call(f.callValue(f.getDefinition("kestrel::getQualifiedClassName"_n), pc::Value::null(),
                                    f.get(button, "upState"_n)),
                        "replace"_n, "AssetFactory_"_s, ""_s),
                 f.call(f.callValue(f.getDefinition("kestrel::getQualifiedClassName"_n), pc::Value::null(),
                                    f.get(button, "downState"_n)),
                        "replace"_n, "AssetFactory_"_s, ""_s));

  // In bundle mode the star level looks two levels back: level 13 without
  // a star does not hold it back, level 12 without one does.
  e.resetGameProgress(false);
  // The mode lives on the settings class, not on a container, so it affects whatever is built or
  // updated until it is switched off below. Level numbers in this case are indexes from 0: index
  // 13 got a star earlier, and its being empty now rests on the reset just above.
  s.set_BUNDLE_MODE(true);
  setStars(f, e, 12, 1);
  setTotal(f, e, 3);
  NN<game::StartGameButton> bundled = container(f, app, 14);
  bundled.update();
  traceContainer(f, "bundle star"_s, bundled, e, 14);
  // The star moves from index 12 to index 13 while the total stays at 3, so the total cannot
  // account for a changed result.
  setStars(f, e, 12, 0);
  setStars(f, e, 13, 1);
  bundled.update();
  traceContainer(f, "bundle star two back empty"_s, bundled, e, 14);
  s.set_BUNDLE_MODE(false);

  // The background plate, recoloured, under everything at (-4, -4).
  s.set_DESIGN_ENABLE_MAIN_VIEW_BUTTONS_BG(true);
  // Flag and colour are set before the container is built, because the plate is read below without
  // any update(). As a plain number 0x336699 is 3368601, which is what the pixel trace holds if
  // the plate has exactly that colour at (70, 70).
  s.set_DESIGN_ENABLE_MAIN_VIEW_BUTTONS_BG_COLOR(0x336699u);
  NN<game::StartGameButton> plated = container(f, app, 1);
  pc::Value plate = f.call(plated, "getChildAt"_n, int32_t(0));
  imports::trace(f, "plate"_s, f.get(plate, "x"_n), f.get(plate, "y"_n),
                 f.toUint32(f.call(f.get(plate, "bitmapData"_n), "getPixel"_n, 70, 70)));
  s.set_DESIGN_ENABLE_MAIN_VIEW_BUTTONS_BG(false);
  imports::trace(f, "done"_s);
}

void StatsDoc_ctor(pc::FrameOf<tq_gamedocs::StatsDoc>& f, NN<tq_gamedocs::StatsDoc> self) {
  f.superConstruct<Sprite>(self);
  f.construct<tq_gamedocs::StandInMain>();
  NN<game::MyStats> stats = f.construct<game::MyStats>();
  stats.updateCoordinates(1000, 0);
  // The activation outlives this constructor and carries the overlay, the frame count and the last
  // text to the frame handler, so its fields are filled before the closure is registered.
  auto act = f.newActivation<StatsDoc_ctor_Act>();
  act.set_overlay(Sprite(stats));
  act.set_frames(0);
  act.set_last(f.str(""_s));
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.newClosure(kFn_StatsDoc_ctor_frame, act));
  // Traced ahead of addChild, so it shows the overlay as construction and updateCoordinates(1000,
  // 0) left it.
  imports::trace(f, "before stage"_s, stats.numChildren(), stats.x(), stats.y());
  f.call(self, "addChild"_n, pc::Value(stats));
}

// After the overlay's own handler: its text when it changed, with the
// clock and the frames this document has seen.
void StatsDoc_ctor_frame(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  auto act = f.closureScope<StatsDoc_ctor_Act>();
  // Counted before the early returns, so frames with an empty overlay or unchanged text count too.
  // Text that changes at frames 5 and 60 gives two lines, carrying 5 and 60.
  act.set_frames(act.frames() + 1);
  NN<Sprite> overlay = f.deref(act.overlay());
  // The overlay may still have no children, and getChildAt(0) needs one.
  if (overlay.numChildren() == 0) return;
  pc::Value text = f.get(f.call(overlay, "getChildAt"_n, int32_t(0)), "text"_n);
  if (f.strictEquals(text, pc::Value::of(act.last()))) return;
  act.set_last(f.coerceString(text));
  imports::trace(f, "stats"_s, imports::getTimer(f), act.frames(), text);
}

void ScreenshotDoc_ctor(pc::FrameOf<tq_gamedocs::ScreenshotDoc>& f, NN<tq_gamedocs::ScreenshotDoc> self) {
  // As the app configuration of a debugger build asks it.
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // Must run before the Main constructor so that it already finds the setting. The check leaves an
  // earlier choice in place, which is how HomeScreenshotDoc_ctor keeps its own folder.
  if (!s.ENABLE_SCREEN_SHOTS()) s.enableScreenShots(f.str(""_s));
  f.superConstruct<game::Main>(self);
  auto act = f.newActivation<ScreenshotDoc_ctor_Act>();
  act.set_owner(self);
  act.set_frames(0);
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.newClosure(kFn_ScreenshotDoc_ctor_frame, act));
}

// Same preparation as ScreenshotDoc_ctor but with no frame listener, so this document dispatches
// no keys itself.
void KeyScreenshotDoc_ctor(pc::FrameOf<tq_gamedocs::KeyScreenshotDoc>& f, NN<tq_gamedocs::KeyScreenshotDoc> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  if (!s.ENABLE_SCREEN_SHOTS()) s.enableScreenShots(f.str(""_s));
  f.superConstruct<game::Main>(self);
}

void HomeScreenshotDoc_ctor(pc::FrameOf<tq_gamedocs::HomeScreenshotDoc>& f, NN<tq_gamedocs::HomeScreenshotDoc> self) {
  pc::Value home = f.get(f.getDefinition("glint.filesystem::File"_n), "userDirectory"_n);
  // Picks the "shots" folder under the user directory before the base constructor runs; later, the
  // base would already have enabled screenshots with its own argument.
  f.classOf<AppSettings>().enableScreenShots(
      f.coerceString(f.get(f.call(home, "resolvePath"_n, "shots"_s), "nativePath"_n)));
  f.superConstruct<tq_gamedocs::ScreenshotDoc>(self);
}

// At the second frame: "A" (ignored), then "S" three times, each through
// the native application as a key press reaches it.
void ScreenshotDoc_ctor_frame(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  auto act = f.closureScope<ScreenshotDoc_ctor_Act>();
  act.set_frames(act.frames() + 1);
  // The count passes 2 once, so the keys go out a single time although the listener stays
  // registered.
  if (act.frames() != 2) return;
  pc::Value application =
      f.get(f.getDefinition("glint.desktop::NativeApplication"_n), "nativeApplication"_n);
  pc::Value keyEvent = f.getDefinition("glint.events::KeyboardEvent"_n);
  // Key codes 65 and 83 are A and S, paired with the lower-case character codes 97 and 115. All
  // four events are dispatched within this one frame, ahead of "done".
  for (uint32_t code : {65u, 83u, 83u, 83u})
    f.call(application, "dispatchEvent"_n,
           f.construct(keyEvent, "keyDown"_s, true, false, code == 83u ? 115u : 97u, code));
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl
