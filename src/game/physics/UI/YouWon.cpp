// The won and the lost panel: a bordered background of 560 x 300 with
// curved corners, the panel's pictures and a restart button that hides its
// panel, then asks the game screen to restart the level. Both panels are
// made here, over one construction, so their frame cannot drift apart.
//
// The won panel shows the stars the game engine holds for the level being
// played: the single big star on the star level (type 1), one to three
// stars on an ordinary level (type 0), nothing for any other count or type.
#include "bodies/YouLost.bodies.h"
#include "bodies/YouWon.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/display/Sprite.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/GameEngine.h"
#include "game/views/GameView.h"

namespace game::impl {

using api::glint_display::Bitmap;
using api::glint_display::SimpleButton;
using api::glint_display::Sprite;
using game::utils_physics_UI::YouLost;
using game::utils_physics_UI::YouWon;

namespace {

// The star pictures are placed by kButtonY too: it is the bottom of the band they are centred in,
// so moving the button moves the stars as well.
constexpr double kPanelWidth = 560, kPanelHeight = 300;
constexpr double kButtonY = 160;

// The background, added as the panel's first child.
NN<Sprite> addBackground(pc::Frame& f, NN<Sprite> panel) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<Sprite> bg = f.construct<Sprite>();
  pc::Value g = f.get(bg, "graphics"_n);
  f.call(g, "lineStyle"_n, s.DESIGN_WINDOW_BORDER_THICKNESS(), s.DESIGN_BUTTON_COLOR(), 1.0, false, "normal"_s,
         pc::Value::of((String*)nullptr), pc::Value::of((String*)nullptr), 3.0);
  f.call(g, "beginFill"_n, s.DESIGN_MAIN_BG_COLOR(), 1.0);
  f.call(g, "drawRoundRect"_n, 0.0, 0.0, kPanelWidth, kPanelHeight, s.DESIGN_WINDOW_BORDER_RADIUS(),
         s.DESIGN_WINDOW_BORDER_RADIUS());
  f.call(panel, "addChild"_n, pc::Value(bg));
  return bg;
}

// The restart button over its normal and pressed pictures, recoloured,
// centred on the background at y 160; its "click" goes to `listener`.
NN<SimpleButton> addRestartButton(pc::Frame& f, NN<Sprite> panel, NN<Sprite> bg, NN<Bitmap> up, NN<Bitmap> down,
                                  pc::Value listener) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // The two pictures are instances of one asset and differ just by this colour, so each has to be
  // a separate Bitmap.
  s.updateColor(Bitmap(up), s.DESIGN_BUTTON_COLOR());
  s.updateColor(Bitmap(down), s.DESIGN_BUTTON_DOWN_COLOR());
  up.set_smoothing(true);
  down.set_smoothing(true);
  // The up picture fills three of the four states; the third argument, the pressed state, is the
  // one place where the down picture appears.
  NN<SimpleButton> button = f.construct<SimpleButton>(pc::Value(up), pc::Value(up), pc::Value(down), pc::Value(up));
  // Centring reads bg's width, so the background has to be drawn before this runs. With a width of
  // 560 and a picture 100 wide, x is (560 - 100) / 2 = 230.
  button.set_x((bg.width() - up.width()) / 2);
  button.set_y(kButtonY);
  f.call(panel, "addChild"_n, pc::Value(button));
  f.call(button, "addEventListener"_n, "click"_s, listener);
  return button;
}

// Constructs a new instance of the asset class on each call, so two calls with the same class give
// two pictures that can be coloured and placed apart.
NN<Bitmap> picture(pc::Frame& f, pc::Value cls) { return f.deref(f.coerce<Bitmap>(f.construct(cls))); }

// Calls the panel's click method through the value held in its link cell, not by naming the
// function, so whatever that cell holds at click time is what runs. The panel goes in a[0] as the
// receiver and the event in a[1]; the count of 1 passed on leaves the receiver out.
template <class Panel>
void runHandler(NN<Panel> panel, uint32_t at, api::glint_events::MouseEvent event, pc::LinkCell* cells) {
  uint64_t a[2] = {pc::toBits(panel), pc::toBits(event)};
  pc::callDispatch(panel.p, pc::cellValue(cells[at]), 1, a);
}

}  // namespace

// Pictures are made and stored first, then the Sprite part is constructed, then the children are
// added. Child order is drawing order: background, the four stars, then the button on top.
void YouWon_ctor(pc::FrameOf<YouWon>& f, NN<YouWon> self, game::views::GameView gameView,
                 game::GameEngine gameEngine) {
  NN<AssetFactory::Class> a = f.classOf<AssetFactory>();
  NN<Bitmap> up = picture(f, a.ImgBtn_Restart()), down = picture(f, a.ImgBtn_Restart());
  NN<Bitmap> big = picture(f, a.ImgYouWonSingleBigStar());
  NN<Bitmap> one = picture(f, a.ImgYouWonStars1()), two = picture(f, a.ImgYouWonStars2()),
             three = picture(f, a.ImgYouWonStars3());
  set_mImgBtnRestart(self, up);
  set_mImgBtnRestart_H(self, down);
  set_mSingleBigStar(self, big);
  set_mStars_1(self, one);
  set_mStars_2(self, two);
  set_mStars_3(self, three);
  f.superConstruct<Sprite>(self);
  set_mGameView(self, gameView);
  set_mGameEngine(self, gameEngine);
  NN<Sprite> bg = addBackground(f, self);
  set_mImgPanel(self, bg);
  // The four pictures are centred on the same spot, so just one may be visible at a time.
  // Vertically they are centred in the 160 units above the button: a star 100 high gets y = (160 -
  // 100) / 2 = 30, and one higher than 160 would start above the panel's edge.
  for (NN<Bitmap> star : {big, one, two, three}) {
    star.set_smoothing(true);
    star.set_x((bg.width() - star.width()) / 2);
    star.set_y((kButtonY - star.height()) / 2);
    f.call(self, "addChild"_n, pc::Value(star));
  }
  // Needs all four star fields set, as it dereferences each one. The panel then shows no star
  // until displayLevelCompletedStars picks one.
  YouWon_hideAllStarts(f, self);
  // The activation carries the panel to the click closure, which has no other way to reach it;
  // owner must be set before a click can arrive.
  auto act = f.newActivation<YouWon_ctor_Act>();
  act.set_owner(self);
  set_mBtnRestart(self, addRestartButton(f, self, bg, up, down, f.newClosure(kFn_YouWon_ctor_clicked, act)));
}

// The receiver passed with the call is ignored; the panel comes from the closure's scope.
void YouWon_ctor_clicked(pc::Frame& f, pc::Value, api::glint_events::MouseEvent event) {
  runHandler(f.deref(f.closureScope<YouWon_ctor_Act>().owner()), game::utils_physics_UI::link::utils_physics_UI_YouWon_at::L_onRestarButtonClick,
             event, game::utils_physics_UI::link::utils_physics_UI_YouWon);
}

// Can be called again for each finished level: hiding all stars before showing one keeps the last
// result from staying on screen. It leaves the panel's own visibility alone.
void YouWon_displayLevelCompletedStars(pc::FrameOf<YouWon>& f, NN<YouWon> self) {
  NN<game::views::GameView> view = f.deref(mGameView(self));
  NN<GameEngine> engine = f.deref(mGameEngine(self));
  const uint32_t level = view.mCurrentGameLevel();
  const int32_t stars = engine.getLevelNumberOfStars(level);
  YouWon_hideAllStarts(f, self);
  const int32_t type = engine.getLevelType(level);
  // The star level ignores the count, so type 1 shows the big star even when stars is 0.
  if (type == 1) {
    f.deref(mSingleBigStar(self)).set_visible(true);
  } else if (type == 0) {
    // Any count outside 1 to 3 picks the null Bitmap and leaves the stars hidden: 2 shows
    // mStars_2, 0 or 4 shows nothing.
    Bitmap shown = stars == 1 ? mStars_1(self) : stars == 2 ? mStars_2(self) : stars == 3 ? mStars_3(self) : Bitmap();
    if (shown.p) f.deref(shown).set_visible(true);
  }
}

void YouWon_hideAllStarts(pc::FrameOf<YouWon>& f, NN<YouWon> self) {
  for (Bitmap star : {mSingleBigStar(self), mStars_1(self), mStars_2(self), mStars_3(self)})
    f.deref(star).set_visible(false);
}

// The event is not used. Hiding the panel leaves the stars' own flags as they were; the next
// displayLevelCompletedStars resets them.
void YouWon_onRestarButtonClick(pc::FrameOf<YouWon>& f, NN<YouWon> self, api::glint_events::MouseEvent event) {
  self.set_visible(false);
  f.deref(mGameView(self)).restart();
}

// Follows the order of YouWon_ctor, but takes no game engine because nothing on this panel depends
// on the level's result.
void YouLost_ctor(pc::FrameOf<YouLost>& f, NN<YouLost> self, game::views::GameView gameView) {
  NN<AssetFactory::Class> a = f.classOf<AssetFactory>();
  NN<Bitmap> face = picture(f, a.ImgGameLostFace());
  NN<Bitmap> up = picture(f, a.ImgBtn_Restart()), down = picture(f, a.ImgBtn_Restart());
  set_mImgYouLostFace(self, face);
  set_mImgBtnRestart(self, up);
  set_mImgBtnRestart_H(self, down);
  f.superConstruct<Sprite>(self);
  set_mGameView(self, gameView);
  NN<Sprite> bg = addBackground(f, self);
  set_mImgPanel(self, bg);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  s.updateColor(Bitmap(face), s.DESIGN_BUTTON_COLOR());
  face.set_smoothing(true);
  // Centres on the constant width instead of the background's measured one: a face 200 wide gets x
  // = 280 - 100 = 180.
  face.set_x(kPanelWidth / 2 - face.width() / 2);
  // The button starts at y 160, so a face more than 140 high would run into it.
  face.set_y(20);
  f.call(self, "addChild"_n, pc::Value(face));
  auto act = f.newActivation<YouLost_ctor_Act>();
  act.set_owner(self);
  set_mBtnRestart(self, addRestartButton(f, self, bg, up, down, f.newClosure(kFn_YouLost_ctor_clicked, act)));
}

// The cell index and the link table must belong to the same class; here both are YouLost's.
void YouLost_ctor_clicked(pc::Frame& f, pc::Value, api::glint_events::MouseEvent event) {
  runHandler(f.deref(f.closureScope<YouLost_ctor_Act>().owner()),
             game::utils_physics_UI::link::utils_physics_UI_YouLost_at::L_onRestarButtonClick, event,
             game::utils_physics_UI::link::utils_physics_UI_YouLost);
}

void YouLost_onRestarButtonClick(pc::FrameOf<YouLost>& f, NN<YouLost> self, api::glint_events::MouseEvent event) {
  self.set_visible(false);
  f.deref(mGameView(self)).restart();
}

}  // namespace game::impl
