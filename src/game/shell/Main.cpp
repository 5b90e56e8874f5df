// Main, the document class: the start-up (configuration, stage, notation,
// progress model, sounds, background layers, screens, design fit, first
// screen, recognizer worker), the fit of the 1280 x 800 design to the
// screen, leaving the foreground, the worker's making and the screenshot
// key of development builds.
//
// The worker movie "workers/vecl.qpv" may be missing or unreadable: an
// "ioError" listener says so in one line (the game then runs without the
// recognizer), where silence would leave a game that never reads an answer.
// The background pictures are embedded assets: a constant that holds no
// class yet leaves its layer out.
#include "bodies/Main.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/Stage.h"
#include "api/glint/system/Capabilities.h"
#include "api/glint/system/Worker.h"
#include "api/glint/system/WorkerDomain.h"
#include "game/AppConfig.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/GameEngine.h"
#include "game/IAppConfig.h"
#include "game/SoundManager.h"
#include "game/views/DragAndDropTaskView.h"
#include "game/views/GameView.h"
#include "game/views/InfoView.h"
#include "game/views/MainView.h"
#include "game/views/SelectionView.h"

namespace game::impl {

using api::glint_display::Bitmap;
using game::AppSettings;
using game::Main;

namespace {

// Strict comparison with the whole string: "de" matches, a longer tag that merely begins with "de"
// does not.
bool languageIs(pc::Frame& f, String* language, pc::StrLit code) {
  return f.strictEquals(pc::Value::of(language), pc::Value::of(f.str(code)));
}

// A layer of the background: placed, smoothed, added above the others.
void layer(pc::Frame& f, NN<Main> self, pc::Value bitmap, double x, double y, bool visible) {
  // Set by name because the picture arrives as an untyped value. The order in which callers use
  // this function is the stacking order of the layers.
  f.set(bitmap, "x"_n, x);
  f.set(bitmap, "y"_n, y);
  f.set(bitmap, "smoothing"_n, true);
  f.set(bitmap, "visible"_n, visible);
  f.call(self, "addChild"_n, bitmap);
}

// A new instance of an embedded picture, or nothing while its constant
// holds no class.
pc::Value picture(pc::Frame& f, pc::Value cls) {
  // Turns undefined into null as well, so callers need only test isNull().
  if (cls.isNullOrUndefined()) return pc::Value::null();
  return f.construct(cls);
}

// The listeners receive no Main as an argument. They find it in the activation that the
// constructor fills and binds to every closure it makes.
NN<Main> owner(pc::Frame& f) { return f.deref(f.closureScope<Main_ctor_Act>().owner()); }

// Declared early because the listeners below call them, while their bodies follow in later parts
// of the unnamed namespace.
void fit(pc::Frame& f, NN<Main> self);
void deactivated(pc::Frame& f, NN<Main> self);
void saveFrame(pc::Frame& f, NN<Main> self, api::glint_events::KeyboardEvent event);

}  // namespace

// The order of steps matters: settings come before everything that reads them, the engine before
// the screens, the screens before the first fit, and the fit before a screen activates. The worker
// comes last, since setting it up needs the game view.
void Main_ctor(pc::FrameOf<Main>& f, NN<Main> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  s.set_mApp(self);
  NN<game::AppConfig> config = f.construct<game::AppConfig>();
  // Both fields refer to the same object and are filled before config() runs. The flags used below
  // are read after that call, so values it assigns take effect in this constructor.
  s.set_mCurrentAppConfig(config);
  s.set_mAppConfig1(config);
  config.config();

  // One activation serves all the listeners made here; its owner must be set before any event can
  // reach them.
  auto act = f.newActivation<Main_ctor_Act>();
  act.set_owner(self);
  NN<api::glint_display::Stage> stage = f.deref(self.stage());
  f.set(stage, "color"_n, s.PROMO_IMAGE_MODE() ? s.PROMO_IMAGE_BG_COLOR() : s.DESIGN_MAIN_BG_COLOR());
  // Only records which screen is current; the screen itself does not exist yet and is activated
  // near the end.
  self.set_mCurrentView(s.BUNDLE_MODE() ? self.VIEW_SELECTION() : self.VIEW_MAIN());
  // With the stage's own scaling off and its origin at the top left, fit() alone decides scale and
  // position, and its offsets count from the screen's corner.
  f.set(stage, "scaleMode"_n, "noScale"_s);
  f.set(stage, "align"_n, "TL"_s);
  // Registered before any screen is made. A resize in between does no harm to the order, because
  // fit() skips each view whose field is still empty.
  f.call(stage, "addEventListener"_n, "resize"_s, f.newClosure(kFn_Main_ctor_resized, act));
  f.set(stage, "frameRate"_n, 60.0);

  // Notation: the defaults of a first run; the progress model replaces
  // them with stored ones where the device has some.
  String* language = f.classOf<api::glint_system::Capabilities>().language();
  // German and Russian change both notations; the other eleven codes in the loop change the
  // decimal one only. "fr" thus leaves the math notation as it was, and an unlisted language
  // leaves both. This must stay ahead of the restoring of stored values, or the defaults would
  // overwrite them.
  if (languageIs(f, language, "de"_s) || languageIs(f, language, "ru"_s)) self.set_mMathLocalization(2);
  for (pc::StrLit code : {"de"_s, "ru"_s, "cs"_s, "es"_s, "fr"_s, "it"_s, "nl"_s, "pl"_s, "pt"_s, "tr"_s, "sv"_s,
                          "da"_s, "nb"_s})
    if (languageIs(f, language, code)) self.set_mDecimalLocalization(2);

  pc::Value application = f.get(f.getDefinition("glint.desktop::NativeApplication"_n), "nativeApplication"_n);
  // In promo image mode no listener is added, so leaving the foreground changes nothing there.
  if (!s.PROMO_IMAGE_MODE())
    f.call(application, "addEventListener"_n, "deactivate"_s, f.newClosure(kFn_Main_ctor_deactivated, act));

  // The engine is handed a Main whose screen fields are still unset. It must exist before the
  // selection screen below asks it for the chosen app.
  self.set_mGameEngine(f.construct<game::GameEngine>(game::Main(self)));
  self.set_mSoundManager(f.construct<game::SoundManager>());

  // Background layers, lowest first, reaching past the design's edges.
  pc::Value plain = f.construct(f.getDefinition("glint.display::BitmapData"_n), pc::toInt32(s.DESIGN_BG_IMAGE_WIDTH()),
                                pc::toInt32(s.DESIGN_BG_IMAGE_HEIGHT()), false, s.DESIGN_MAIN_BG_COLOR());
  pc::Value color = f.construct(f.getDefinition("glint.display::Bitmap"_n), plain);
  self.set_mImgBgColor(f.coerce<Bitmap>(color));
  // The offsets cover the bands that fit() leaves beside the design. A 1280 x 960 screen has a
  // band of 80 above it, within the 100 here; a 1731 x 800 screen has 225.5 on the left, within
  // the 300. The layer starts hidden and is shown only if no custom bitmap takes its place.
  layer(f, self, color, -300, -100, false);
  if (s.DESIGN_USE_CUTOM_BITMAP_BACKGROUND()) {
    // The bitmap held by the settings is itself added, not a copy, so it has to be there by now.
    self.set_mImgBgCustom(s.DESIGN_CUSTOM_BITMAP_BACKGROUND());
    layer(f, self, pc::Value(s.DESIGN_CUSTOM_BITMAP_BACKGROUND()), -300, -100, true);
  } else {
    f.set(color, "visible"_n, true);
  }
  NN<game::AssetFactory::Class> assets = f.classOf<game::AssetFactory>();
  pc::Value sky = picture(f, s.PROMO_IMAGE_MODE() ? assets.ImgBgPromo() : assets.ImgBg());
  if (!sky.isNull()) {
    // Changes the picture's own pixels over their whole area, once, before the layer is added. The
    // promo picture keeps its colours.
    if (!s.PROMO_IMAGE_MODE() && s.DESIGN_ENABLE_COLOR_TRANSFORM_OF_SKY_BG()) {
      pc::Value data = f.get(sky, "bitmapData"_n);
      f.call(data, "colorTransform"_n, f.get(data, "rect"_n), pc::Value(s.DEISGN_SKY_BG_COLOR_TRANSFORM()));
    }
    self.set_mImgBgSky(f.coerce<Bitmap>(sky));
    layer(f, self, sky, -300, -100, false);
  }
  // Tinted with the button colour. At 780 it begins 20 above the design's lower edge of 800, so
  // the rest of it lies in the band below the design on taller screens.
  pc::Value bottom = picture(f, assets.ImgBgBottom());
  if (!bottom.isNull()) {
    s.updateColor(f.coerce<Bitmap>(bottom), s.DESIGN_BUTTON_COLOR());
    self.set_mImgBgBottom(f.coerce<Bitmap>(bottom));
    layer(f, self, bottom, -300, 780, false);
  }

  // The screens, each hidden until it activates.
  game::Main app = self;
  // Exists in bundle mode only, so other code must test the field or the mode first. Being added
  // before the other screens, it lies beneath them.
  if (s.BUNDLE_MODE()) {
    self.set_mSelectionView(f.construct<game::views::SelectionView>(app));
    self.addChild(self.mSelectionView());
  }
  self.set_mMainView(f.construct<game::views::MainView>(app));
  self.addChild(self.mMainView());
  self.set_mInfoView(f.construct<game::views::InfoView>(app));
  self.addChild(self.mInfoView());
  self.set_mGameView(f.construct<game::views::GameView>(app));
  self.addChild(self.mGameView());
  // Optional as well; with the flag off the field stays empty.
  if (s.ENABLE_DRAG_N_DROP_MODE()) {
    self.set_mDragAndDropView(f.construct<game::views::DragAndDropTaskView>(app));
    self.addChild(self.mDragAndDropView());
  }
  f.deref(self.mMainView()).addStats();
  // The first fit cannot wait for a resize event. It comes after the screens are made, so that
  // each gets its updateOffset(), and before one of them is activated.
  fit(f, self);

  if (s.BUNDLE_MODE()) {
    NN<game::views::SelectionView> selection = f.deref(self.mSelectionView());
    // The app is switched before activation, so the selection screen opens on the one the engine
    // reports.
    if (s.MULTI_APP_BUNDLE()) selection.switchToApp(f.deref(self.mGameEngine()).getSelectedApp());
    selection.activate();
  } else {
    f.deref(self.mMainView()).activate();
  }

  // Two ways to the same end. On iOS the worker movie is loaded first and the worker is made
  // later, in the "complete" listener; elsewhere loadVC() does it at once. Both finish in the game
  // view's setupWorker().
  if (s.IS_IOS()) {
    pc::Value request = f.construct(f.getDefinition("glint.net::URLRequest"_n), "workers/vecl.qpv"_s);
    pc::Value loader = f.construct(f.getDefinition("glint.display::Loader"_n));
    pc::Value context = f.construct(f.getDefinition("glint.system::LoaderContext"_n), false,
                                    f.get(f.getDefinition("glint.system::ApplicationDomain"_n), "currentDomain"_n),
                                    pc::Value::null());
    pc::Value info = f.get(loader, "contentLoaderInfo"_n);
    // Both listeners are attached before load() starts, so neither outcome can be missed.
    f.call(info, "addEventListener"_n, "complete"_s, f.newClosure(kFn_Main_ctor_workerLoaded, act));
    f.call(info, "addEventListener"_n, "ioError"_s, f.newClosure(kFn_Main_ctor_workerMissing, act));
    f.call(loader, "load"_n, request, context);
  } else {
    self.loadVC();
  }
  // Listens on the application object rather than the stage, and only where screenshots are
  // enabled; otherwise the key does nothing.
  if (s.ENABLE_SCREEN_SHOTS())
    f.call(application, "addEventListener"_n, "keyDown"_s, f.newClosure(kFn_Main_ctor_keyPressed, act));
}

// The event's content is not used: fit() reads the screen size afresh.
void Main_ctor_resized(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  fit(f, owner(f));
}

void Main_ctor_deactivated(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  deactivated(f, owner(f));
}

void Main_ctor_workerLoaded(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  owner(f).workerLoadComplete(event);
}

// Reporting is all that happens: setupWorker() is not called on this path and mVCWorker keeps the
// value it had.
void Main_ctor_workerMissing(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  imports::trace(f, "Main: the recognizer worker movie workers/vecl.qpv could not be read; playing without it:"_s,
                 f.get(pc::Value(event), "text"_n));
}

// Every key arrives here; the filter for the right one is in saveFrame().
void Main_ctor_keyPressed(pc::Frame& f, pc::Value, api::glint_events::KeyboardEvent event) {
  saveFrame(f, owner(f), event);
}

namespace {

// The largest scale that fits the whole design, centred on the longer side.
void fit(pc::Frame& f, NN<Main> self) {
  NN<api::glint_display::Stage> stage = f.deref(self.stage());
  const double w = f.toUint32(f.get(stage, "fullScreenWidth"_n)), h = f.toUint32(f.get(stage, "fullScreenHeight"_n));
  // Starts from the scale that fills the width and gives way to the height's scale if that is
  // smaller. At 1600 x 800 the two are 1.25 and 1.0, so 1.0 wins and the x offset is (1600 - 1280)
  // * 0.5 = 160. At 1280 x 960 they are 1.0 and 1.2, so 1.0 stays and the y offset is 80. Equal
  // scales take the else branch, where both offsets come out as 0.
  self.set_mScale(w / self.GAME_WIDTH());
  const double s = h / self.GAME_HEIGHT();
  if (s < self.mScale()) {
    self.set_mScale(s);
    // Uses the scale stored one line earlier; computed before that, the offset would belong to the
    // width's scale.
    self.set_mXOffset((w - self.GAME_WIDTH() * self.mScale()) * 0.5);
    self.set_mYOffset(0.0);
    self.set_x(self.mXOffset());
    self.set_y(0.0);
  } else {
    self.set_mXOffset(0.0);
    self.set_mYOffset((h - self.GAME_HEIGHT() * self.mScale()) * 0.5);
    self.set_x(0.0);
    self.set_y(self.mYOffset());
  }
  self.set_scaleX(self.mScale());
  self.set_scaleY(self.mScale());
  // The views are told last, when scale and offsets are final. Each is tested first, because a
  // resize may come during start-up and the selection view exists in bundle mode only.
  if (game::views::SelectionView v = self.mSelectionView(); v.p) f.call(v, "updateOffset"_n);
  if (game::views::InfoView v = self.mInfoView(); v.p) f.deref(v).updateOffset();
  if (game::views::GameView v = self.mGameView(); v.p) f.deref(v).updateOffset();
  if (f.classOf<AppSettings>().ENABLE_DRAG_N_DROP_MODE())
    if (game::views::DragAndDropTaskView v = self.mDragAndDropView(); v.p) f.deref(v).updateOffset();
}

// Leaving the foreground: a Vora Ziza level is abandoned, the selection
// screen's scrolling stops.
void deactivated(pc::Frame& f, NN<Main> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // At most one branch runs, chosen by the current screen; on any other screen, or with the
  // matching flag off, nothing happens.
  if (self.mCurrentView() == self.VIEW_GAME() && s.USE_MATH_SHOT()) {
    f.deref(self.mGameView()).goBackToMainMenu();
  } else if (self.mCurrentView() == self.VIEW_SELECTION() && s.ENABLE_MULTI_APP_BUNDLE_SCROLLING()) {
    NN<game::views::SelectionView> v = f.deref(self.mSelectionView());
    // Either timer may not have been made yet, and only a running one is stopped. Nothing here
    // starts it again on return.
    for (pc::Value timer : {pc::Value(v.mScrollUpTimer()), pc::Value(v.mScrollDownTimer())})
      if (!timer.isNullOrUndefined() && f.toBoolean(f.get(timer, "running"_n))) f.call(timer, "stop"_n);
  }
}

}  // namespace

// The methods from here on do the same work as the listeners above, for callers that already hold
// the Main object and need no activation.
void Main_setScalingAndPosition(pc::FrameOf<Main>& f, NN<Main> self) { fit(f, self); }

void Main_onStageResize(pc::FrameOf<Main>& f, NN<Main> self, api::glint_events::Event event) {
  Main_setScalingAndPosition(f, self);
}

void Main_appDeactivate(pc::FrameOf<Main>& f, NN<Main> self, api::glint_events::Event event) {
  deactivated(f, self);
}

// The settings load first, then the game view sets up what they loaded. The iOS counterpart is
// workerLoadComplete().
void Main_loadVC(pc::FrameOf<Main>& f, NN<Main> self) {
  f.classOf<AppSettings>().loadVC();
  f.deref(self.mGameView()).setupWorker();
}

void Main_workerLoadComplete(pc::FrameOf<Main>& f, NN<Main> self, api::glint_events::Event event) {
  // The event's target is the loader's info object, whose bytes are the loaded movie; the worker
  // is built from them.
  pc::Value bytes = f.get(f.get(pc::Value(event), "target"_n), "bytes"_n);
  NN<api::glint_system::WorkerDomain> domain = f.deref(f.classOf<api::glint_system::WorkerDomain>().current());
  // Must be stored before setupWorker() is called, so that the game view can find it.
  self.set_mVCWorker(f.coerce<api::glint_system::Worker>(f.call(domain, "createWorker"_n, bytes, false)));
  f.deref(self.mGameView()).setupWorker();
}

// The S key saves the stage as "screen<n>.png" in SCREEN_SHOT_PATH: three
// screen sizes are scaled up to the store's picture sizes, any other is
// kept 1:1. The file must lie in that folder by its real path: a link
// named like the next picture is refused (one line), so a picture never
// lands elsewhere.
void Main_saveFrame(pc::FrameOf<Main>& f, NN<Main> self, api::glint_events::KeyboardEvent event) {
  saveFrame(f, self, event);
}

namespace {

void saveFrame(pc::Frame& f, NN<Main> self, api::glint_events::KeyboardEvent event) {
  // Leaves for any other key before the stage or the disk is touched.
  if (f.toUint32(f.get(pc::Value(event), "keyCode"_n)) != 83) return;
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<api::glint_display::Stage> stage = f.deref(self.stage());
  const uint32_t w = f.toUint32(f.get(stage, "fullScreenWidth"_n)), h = f.toUint32(f.get(stage, "fullScreenHeight"_n));
  double outW = w, outH = h;
  // The sides are scaled separately, as the proportions differ slightly: 2732 / 1280 is 2.134
  // while 2048 / 960 is 2.133. Both dimensions must match exactly, so 1280 x 800 stays 1:1.
  if (w == 1280 && h == 960) outW = 2732, outH = 2048;
  else if (w == 1422 && h == 800) outW = 2208, outH = 1242;
  else if (w == 1731 && h == 800) outW = 2688, outH = 1242;
  const bool scaled = outW != w || outH != h;
  // Made at the output size, so the stage is drawn straight into the large picture. The opaque
  // white fill shows wherever the stage draws nothing.
  pc::Value picture = f.construct(f.getDefinition("glint.display::BitmapData"_n), outW, outH, true, 0xFFFFFFFFu);
  pc::Value matrix = pc::Value::null();
  if (scaled) {
    matrix = f.construct(f.getDefinition("glint.geom::Matrix"_n));
    f.call(matrix, "scale"_n, outW / w, outH / h);
  }
  // The matrix stays null for a 1:1 picture, which draws the stage unscaled.
  f.call(picture, "draw"_n, pc::Value(stage), matrix, pc::Value::null(), pc::Value::null(), pc::Value::null(), true);
  pc::Value rect = f.construct(f.getDefinition("glint.geom::Rectangle"_n), 0.0, 0.0, f.get(picture, "width"_n),
                               f.get(picture, "height"_n));
  // The picture is fully encoded in memory before the folder or file is dealt with.
  pc::Value bytes = f.call(picture, "encode"_n, rect, f.construct(f.getDefinition("glint.display::PNGEncoderOptions"_n), true),
                           f.construct(f.getDefinition("glint.utils::ByteArray"_n)));

  pc::Value fileClass = f.getDefinition("glint.filesystem::File"_n);
  pc::Value folder = f.construct(fileClass, pc::Value::of(s.SCREEN_SHOT_PATH()));
  if (!f.toBoolean(f.get(folder, "exists"_n))) f.call(folder, "createDirectory"_n);
  // With the counter at 4 the name is "screen4.png".
  pc::Value name = f.add(f.add(pc::Value::of(f.str("screen"_s)), pc::Value::of(mScreenShotCounter(self))),
                         pc::Value::of(f.str(".png"_s)));
  pc::Value file = f.call(folder, "resolvePath"_n, name);
  // Only a link needs the check by real path; an ordinary or not yet existing file goes straight
  // to writing.
  if (f.toBoolean(f.get(file, "isSymbolicLink"_n))) {
    // Works on clones because canonicalize() changes the object it is called on, while file and
    // folder are still needed with their given paths. The folder is resolved too, so a folder that
    // is itself reached through a link still compares equal.
    pc::Value real = f.call(file, "clone"_n), home = f.call(folder, "clone"_n);
    f.call(real, "canonicalize"_n);
    f.call(home, "canonicalize"_n);
    pc::Value parent = f.get(real, "parent"_n);
    // A link whose target is missing fails on "exists", and a target without a parent has no
    // folder to compare. A link to another file directly in the folder passes; one into a
    // subfolder does not, since its parent's path differs.
    const bool inside = f.toBoolean(f.get(real, "exists"_n)) && !parent.isNullOrUndefined() &&
                        !f.toBoolean(f.get(real, "isSymbolicLink"_n)) &&
                        f.strictEquals(f.get(parent, "nativePath"_n), f.get(home, "nativePath"_n));
    if (!inside) {
      imports::trace(f, "Main: the screenshot"_s, f.get(file, "nativePath"_n),
                     "leads out of its folder; nothing is written"_s);
      return;
    }
  }
  pc::Value stream = f.construct(f.getDefinition("glint.filesystem::FileStream"_n));
  f.call(stream, "open"_n, file, "write"_s);
  f.call(stream, "writeBytes"_n, bytes, 0, f.get(bytes, "length"_n));
  f.call(stream, "close"_n);
  // Advanced only after the file is written and closed. A refused picture keeps its number, so the
  // next key press tries the same name again.
  set_mScreenShotCounter(self, mScreenShotCounter(self) + 1);
}

}  // namespace

}  // namespace game::impl
