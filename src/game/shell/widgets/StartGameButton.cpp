// StartGameButton: the container around one level button of the level
// selection screen. It shows whether the level is open, the stars earned in
// it, and on the star level the player's star total against the stars
// needed; on refresh it opens the level once the level before has a star
// (the star level also once the total reaches what it needs).
#include "bodies/StartGameButton.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/text/TextField.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/GameEngine.h"
#include "game/Main.h"

namespace game::impl {

using game::StartGameButton;
using api::glint_display::Bitmap;

namespace {

// Builds one level button's display and keeps it in step with the game engine, which holds the
// lock state and star counts. The constructor stores the engine and index, creates the pictures
// for an ordinary or a star level, stacks them as children and fixes their places; it reads the
// lock state but never changes it. The update method does the later work: it may unlock the level,
// then switches children on or off and refreshes the star level's text. Both methods share the
// star level helpers, which work from fields the constructor has filled, so it must run first.
constexpr int32_t kStarLevel = 1;  // LEVEL_TYPE_BIGSTAR

// Makes a picture from an asset class with smoothing already on, so callers only have to place it
// and add it.
Bitmap picture(pc::Frame& f, pc::Value cls) {
  pc::Value bitmap = f.construct(cls);
  f.set(bitmap, "smoothing"_n, true);
  return f.coerce<Bitmap>(bitmap);
}

void show(pc::Frame& f, pc::Value o, bool visible) { f.set(o, "visible"_n, visible); }

double number(pc::Frame& f, pc::Value o, pc::NameLit name) { return f.toNumber(f.get(o, name)); }

// Reads the engine and the index from the fields, so both must be set before the first call. The
// answer decides which group of picture fields exists: the four star pictures, or the text, single
// star and button looks.
bool isStarLevel(pc::Frame& f, NN<StartGameButton> self) {
  return f.deref(mGameEngine(self)).getLevelType(mButtonIndex(self)) == kStarLevel;
}

// The star level's button: earned (one star or more) or not, its pressed
// look in the down state.
void starLooks(pc::Frame& f, NN<StartGameButton> self) {
  // The choice depends on stars earned in this level, not on the player's total: 0 gives the empty
  // looks, 1 or more the completed ones. Only the button's states are replaced, so its visibility
  // stays as the caller set it.
  NN<game::GameEngine> engine = f.deref(mGameEngine(self));
  const bool earned = engine.getLevelNumberOfStars(mButtonIndex(self)) > 0;
  pc::Value look = earned ? pc::Value(mStarBtnCompleted(self)) : pc::Value(mStarBtnNotCompleted(self));
  pc::Value down = earned ? pc::Value(mStarBtnCompletedH(self)) : pc::Value(mStarBtnNotCompletedH(self));
  pc::Value button = pc::Value(mButton(self));
  f.set(button, "upState"_n, look);
  f.set(button, "overState"_n, look);
  f.set(button, "downState"_n, down);
  // The clickable area follows the picture in use, so it has to change together with the up and
  // over states.
  f.set(button, "hitTestState"_n, look);
}

// "<total> / <needed>", the single star to its right, both centred under
// the button on the x axis.
void starStats(pc::Frame& f, NN<StartGameButton> self) {
  NN<game::GameEngine> engine = f.deref(mGameEngine(self));
  pc::Value stats = pc::Value(mStarStats(self)), star = pc::Value(mSingleStar(self)), button = pc::Value(mButton(self));
  // The total is joined to the separator first, which makes a string, so the second number is
  // appended as text and not summed. A total of 25 with 30 needed reads "25 / 30".
  pc::Value text = f.add(f.add(pc::Value::of(engine.getTotalNumberOfStars()), pc::Value::of(f.str(" / "_s))),
                         pc::Value::of(engine.getLevelNumberOfStartToUnlock(mButtonIndex(self))));
  f.set(stats, "text"_n, text);
  // The text must be set before this, since its width goes into the sum. With a button 100 wide, a
  // star 20 and a text 60, x is 50 - 40 - 4 = 6 and the star goes to 6 + 60 + 6 = 72.
  const double x = number(f, button, "width"_n) * 0.5 -
                   (number(f, star, "width"_n) + number(f, stats, "width"_n)) * 0.5 - 4;
  f.set(stats, "x"_n, x);
  f.set(star, "x"_n, x + number(f, stats, "width"_n) + 6);
}

}  // namespace

void StartGameButton_ctor(pc::FrameOf<StartGameButton>& f, NN<StartGameButton> self, game::Main app,
                          api::glint_display::SimpleButton button, uint32_t buttonIndex) {
  f.superConstruct<api::glint_display::Sprite>(self);
  set_mApp(self, app);
  // Engine and index are stored ahead of the isStarLevel call below, which reads them back from
  // the fields.
  set_mGameEngine(self, f.deref(app).mGameEngine());
  set_mButton(self, button);
  set_mButtonIndex(self, buttonIndex);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::AssetFactory::Class> a = f.classOf<game::AssetFactory>();
  const bool star = isStarLevel(f, self);
  // Each branch fills only its own fields, so later code has to make the same star level test
  // before it touches any of them.
  if (!star) {
    set_mStars_0(self, picture(f, a.ImgStars_0()));
    set_mStars_1(self, picture(f, a.ImgStars_1()));
    set_mStars_2(self, picture(f, a.ImgStars_2()));
    set_mStars_3(self, picture(f, a.ImgStars_3()));
  } else {
    pc::Value stats = f.construct(f.getDefinition("glint.text::TextField"_n));
    f.set(stats, "autoSize"_n, "left"_s);
    f.set(stats, "antiAliasType"_n, "advanced"_s);
    pc::Value format = pc::Value(s.mTextFormat());
    // No separate format is made here: size and colour are written into the object obtained from
    // AppSettings, and this must happen before it is handed to the text field.
    f.set(format, "size"_n, 42.0);
    f.set(format, "color"_n, s.DESIGN_ERROR_AND_WARNING_COLOR());
    f.set(stats, "defaultTextFormat"_n, format);
    f.set(stats, "embedFonts"_n, true);
    set_mStarStats(self, f.coerce<api::glint_text::TextField>(stats));
    auto plain = [&](pc::Value cls) { return f.coerce<Bitmap>(f.construct(cls)); };
    set_mSingleStar(self, plain(a.ImgStar()));
    set_mStarBtnCompleted(self, plain(a.ImgBtn_Star()));
    set_mStarBtnCompletedH(self, plain(a.ImgBtn_Star_H()));
    set_mStarBtnNotCompleted(self, plain(a.ImgBtn_Star_Empty()));
    set_mStarBtnNotCompletedH(self, plain(a.ImgBtn_Star_Empty_H()));
    pc::Value looks[] = {pc::Value(mStarBtnCompleted(self)), pc::Value(mStarBtnCompletedH(self)),
                         pc::Value(mStarBtnNotCompleted(self)), pc::Value(mStarBtnNotCompletedH(self))};
    if (s.DESIGN_ENABLE_COLOR_TRANSFORM_OF_MAIN_VIEW_BUTTONS()) {
      pc::Value first = looks[0];
      // One rectangle, sized from the first look, serves all four, so the tint reaches only that
      // area of each picture. It changes the bitmap data itself, before the looks are used as
      // button states.
      pc::Value rect = f.construct(f.getDefinition("glint.geom::Rectangle"_n), 0.0, 0.0, f.get(first, "width"_n),
                                   f.get(first, "height"_n));
      for (pc::Value look : looks)
        f.call(f.get(look, "bitmapData"_n), "colorTransform"_n, rect, pc::Value(s.DEISGN_MAIN_VIEW_COLOR_TRANSFORM()));
    }
    f.set(pc::Value(mSingleStar(self)), "smoothing"_n, true);
    for (pc::Value look : looks) f.set(look, "smoothing"_n, true);
  }
  // The locked look: level i shows the picture of level i + 1; the first
  // level is always open and has none.
  if (buttonIndex >= 1 && buttonIndex <= 13) {
    pc::Value disabled[] = {a.ImgBtn_2_Disabled(),  a.ImgBtn_3_Disabled(),  a.ImgBtn_4_Disabled(),
                            a.ImgBtn_5_Disabled(),  a.ImgBtn_6_Disabled(),  a.ImgBtn_7_Disabled(),
                            a.ImgBtn_8_Disabled(),  a.ImgBtn_9_Disabled(),  a.ImgBtn_10_Disabled(),
                            a.ImgBtn_11_Disabled(), a.ImgBtn_12_Disabled(), a.ImgBtn_13_Disabled(),
                            a.ImgBtn_14_Disabled()};
    // Index 1 takes entry 0, the picture numbered 2, and index 13 takes entry 12, the picture
    // numbered 14. The range test above keeps the subtraction inside the table.
    set_mDisabledButton(self, picture(f, disabled[buttonIndex - 1]));
  } else if (buttonIndex == 14) {
    set_mDisabledButton(self, picture(f, a.ImgBtn_Star_Disabled()));
  }
  // The plate is added before the other children, so it lies behind them, and its offset of -4
  // lets it stick out at the top and left.
  if (s.DESIGN_ENABLE_MAIN_VIEW_BUTTONS_BG()) {
    Bitmap plate = f.coerce<Bitmap>(f.construct(a.ImgBtn_Background()));
    s.updateColor(plate, s.DESIGN_ENABLE_MAIN_VIEW_BUTTONS_BG_COLOR());
    f.set(pc::Value(plate), "smoothing"_n, true);
    f.set(pc::Value(plate), "x"_n, -4.0);
    f.set(pc::Value(plate), "y"_n, -4.0);
    f.call(self, "addChild"_n, pc::Value(plate));
  }
  NN<game::GameEngine> engine = f.deref(mGameEngine(self));
  pc::Value shown = pc::Value(button);
  if (buttonIndex != 0) {
    pc::Value disabled = pc::Value(mDisabledButton(self));
    const bool open = engine.isLevelUnlocked(buttonIndex) != 0;
    show(f, disabled, !open);
    show(f, shown, open);
    // The looks are swapped before the width and height are read below, so the text and star are
    // placed against the picture really shown.
    if (open && star) starLooks(f, self);
    // A level past the last one has no locked look to add.
    if (!disabled.isNullOrUndefined()) f.call(self, "addChild"_n, disabled);
  }
  f.call(self, "addChild"_n, shown);
  const double bw = number(f, shown, "width"_n), bh = number(f, shown, "height"_n);
  if (star) {
    pc::Value stats = pc::Value(mStarStats(self)), single = pc::Value(mSingleStar(self));
    starStats(f, self);
    f.set(stats, "y"_n, bh - 14);
    f.call(self, "addChild"_n, stats);
    f.set(single, "y"_n, bh);
    f.call(self, "addChild"_n, single);
  } else {
    pc::Value stars[] = {pc::Value(mStars_0(self)), pc::Value(mStars_1(self)), pc::Value(mStars_2(self)),
                         pc::Value(mStars_3(self))};
    // All four pictures share one x, worked out from the width of the first. They are added
    // without setting their visibility; update is what leaves at most one showing.
    const double x = (bw - number(f, stars[0], "width"_n)) * 0.5;
    for (pc::Value picture : stars) {
      f.set(picture, "x"_n, x);
      f.set(picture, "y"_n, bh - 12);
      f.call(self, "addChild"_n, picture);
    }
  }
}

void StartGameButton_update(pc::FrameOf<StartGameButton>& f, NN<StartGameButton> self) {
  NN<game::GameEngine> engine = f.deref(mGameEngine(self));
  const uint32_t index = mButtonIndex(self);
  pc::Value button = pc::Value(mButton(self)), disabled = pc::Value(mDisabledButton(self));
  // Swaps the two looks so that one shows while the other hides. The null test covers indexes for
  // which the constructor made no locked picture.
  auto lock = [&](bool open) {
    if (!disabled.isNullOrUndefined()) show(f, disabled, !open);
    show(f, button, open);
  };
  if (!isStarLevel(f, self)) {
    pc::Value stars[] = {pc::Value(mStars_0(self)), pc::Value(mStars_1(self)), pc::Value(mStars_2(self)),
                         pc::Value(mStars_3(self))};
    for (pc::Value picture : stars) show(f, picture, false);
    // Unlocking comes before the lock state is read, so a level earned just now opens in this same
    // refresh. Level 4, for example, opens once level 3 has one star.
    if (index != 0 && engine.getLevelNumberOfStars(index - 1) > 0) engine.unlockLevel(index);
    if (engine.isLevelUnlocked(index) != 0) {
      if (index != 0) lock(true);
      const int32_t earned = engine.getLevelNumberOfStars(index);
      // Counts above 3 use the last picture, so 5 stars show entry 3 and 0 stars show entry 0. A
      // negative count leaves all four hidden.
      if (earned >= 0) show(f, stars[earned >= 3 ? 3 : earned], true);
    } else if (index != 0) {
      lock(false);
    }
    return;
  }
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  pc::Value stats = pc::Value(mStarStats(self)), single = pc::Value(mSingleStar(self));
  show(f, single, false);
  show(f, stats, false);
  // In the bundle the level two places before is the one that counts.
  const uint32_t back = s.BUNDLE_MODE() ? 2 : 1;
  // The index test comes first because the subtraction is unsigned: index 1 with a step of 2 would
  // wrap to a huge level number.
  if (index >= back && engine.getLevelNumberOfStars(index - back) > 0) {
    // The counter shows only while the earlier level has a star and the total is still short. With
    // 30 needed, 29 shows it, and exactly 30 unlocks the level and leaves it hidden.
    if (engine.getTotalNumberOfStars() < engine.getLevelNumberOfStartToUnlock(index)) {
      show(f, single, true);
      show(f, stats, true);
    } else {
      engine.unlockLevel(index);
    }
  }
  if (engine.isLevelUnlocked(index) != 0) {
    lock(true);
    starLooks(f, self);
  } else {
    lock(false);
  }
  // Runs last, because starLooks may have changed the button's width, and runs even while the text
  // is hidden, so its content and place are current when it appears.
  starStats(f, self);
}

}  // namespace game::impl
