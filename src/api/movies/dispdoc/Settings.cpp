// SettingsDoc: the 3D properties of a sprite and points through the
// stage's perspective, the plain slots, the soft keyboard and the stage's
// window facts, each read back and traced; errors are caught and traced.
// A card then follows a touch point inside its drag bounds.
#include <cmath>
#include <limits>

#include "bodies/Settings.bodies.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/MouseEvent.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/geom/Vector3D.h"
#include "api/glint/text/StaticText.h"
#include "api/glint/text/TextField.h"
#include "dispdoc/tq/dispdoc/SettingsDoc.h"

namespace dispdoc::impl {

using api::glint_display::MovieClip;
using api::glint_display::Sprite;
using api::glint_display::Stage;
using tq_dispdoc::SettingsDoc;

namespace {

template <class F>
void settingsTraced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// Three decimals: the 3D record keeps single-precision floats.
double rounded(double v) { return std::round(v * 1000) / 1000; }

NN<Sprite> settingsSprite(pc::Frame& f, uint32_t color, double w, double h) {
  NN<Sprite> s = f.construct<Sprite>();
  NN<api::glint_display::Graphics> g = f.deref(s.graphics());
  g.beginFill(color, 1.0);
  g.drawRect(0.0, 0.0, w, h);
  g.endFill();
  return s;
}

}  // namespace

void SettingsDoc_ctor(pc::FrameOf<SettingsDoc>& f, NN<SettingsDoc> self) {
  f.superConstruct<MovieClip>(self);
  NN<Stage> stage = f.deref(self.stage());
  const double nan = std::numeric_limits<double>::quiet_NaN();

  // A 2D sprite reads the 3D defaults; z makes it 3D, x then reads the
  // record's translation.
  NN<Sprite> flat = settingsSprite(f, 0x3366CC, 40, 20);
  self.addChild(flat);
  flat.set_x(100.0);
  flat.set_y(50.0);
  imports::trace(f, "2d"_s, flat.z(), flat.rotationX(), flat.rotationY(), flat.rotationZ(), flat.scaleZ());
  settingsTraced(f, "2d to local 3d"_s, [&] { flat.globalToLocal3D(f.construct<api::glint_geom::Point>(1.0, 1.0)); });
  const pc::Value flatGlobal =
      pc::Value::ofObject(f.derefObject(flat.local3DToGlobal(f.construct<api::glint_geom::Vector3D>(5.0, 5.0, 0.0))));
  imports::trace(f, "2d to global"_s, f.get(flatGlobal, "x"_n), f.get(flatGlobal, "y"_n));
  flat.set_z(0.0);
  flat.set_x(110.0);
  imports::trace(f, "3d"_s, flat.x(), flat.y(), flat.z(), flat.scaleX(), flat.rotation());
  flat.set_rotationY(30.0);
  flat.set_rotation(45.0);
  imports::trace(f, "angles"_s, rounded(flat.rotationX()), rounded(flat.rotationY()), rounded(flat.rotationZ()),
                 rounded(flat.rotation()));
  flat.set_rotationY(0.0);
  flat.set_rotation(0.0);
  flat.set_scaleZ(0.0);
  const double tinyZ = flat.scaleZ();
  flat.set_scaleZ(nan);
  imports::trace(f, "scaleZ"_s, tinyZ, flat.scaleZ(), rounded(flat.scaleX()));
  flat.set_scaleZ(1.0);
  flat.set_width(80.0);
  imports::trace(f, "3d width"_s, rounded(flat.width()), rounded(flat.scaleX()), rounded(flat.height()));
  flat.set_scaleX(1.0);
  flat.set_z(nan);
  imports::trace(f, "nan z"_s, flat.z());

  // Points through the stage's perspective (55 degrees over the 240 x 160
  // stage, about (120, 80)): at depth 0 a point stays, at the focal
  // length's depth it lies halfway to the centre.
  const pc::Value atZero =
      pc::Value::ofObject(f.derefObject(flat.local3DToGlobal(f.construct<api::glint_geom::Vector3D>(0.0, 0.0, 0.0))));
  const double focal = 120.0 / std::tan(0.9599310885968813 / 2);
  const pc::Value deep =
      pc::Value::ofObject(f.derefObject(flat.local3DToGlobal(f.construct<api::glint_geom::Vector3D>(0.0, 0.0, focal))));
  imports::trace(f, "to global"_s, rounded(f.toNumber(f.get(atZero, "x"_n))), rounded(f.toNumber(f.get(atZero, "y"_n))),
                 rounded(f.toNumber(f.get(deep, "x"_n))), rounded(f.toNumber(f.get(deep, "y"_n))));
  const pc::Value local =
      pc::Value::ofObject(f.derefObject(flat.globalToLocal3D(f.construct<api::glint_geom::Point>(120.0, 60.0))));
  imports::trace(f, "to local 3d"_s, f.get(local, "x"_n), f.get(local, "y"_n), f.get(local, "z"_n), f.get(local, "w"_n));
  // Off the stage a sprite maps through its ancestors alone; an
  // application whose descriptor names an older runtime gets its points
  // back unmapped.
  NN<Sprite> away = settingsSprite(f, 0x999999, 10, 10);
  NN<Sprite> awayChild = settingsSprite(f, 0x666666, 5, 5);
  away.addChild(awayChild);
  away.set_x(30.0);
  awayChild.set_y(4.0);
  NN<api::glint_geom::Point> awayGlobal =
      f.deref(awayChild.localToGlobal(f.construct<api::glint_geom::Point>(1.0, 2.0)));
  NN<api::glint_geom::Point> awayLocal =
      f.deref(awayChild.globalToLocal(f.construct<api::glint_geom::Point>(40.0, 10.0)));
  imports::trace(f, "off stage"_s, awayGlobal.x(), awayGlobal.y(), awayLocal.x(), awayLocal.y());
  settingsTraced(f, "null position"_s, [&] { flat.local3DToGlobal(api::glint_geom::Vector3D{}); });

  // The plain slots.
  NN<builtin::Array> data = f.construct<builtin::Array>();
  flat.set_metaData(pc::Value::ofObject(data.p));
  imports::trace(f, "metaData"_s, f.strictEquals(flat.metaData(), pc::Value::ofObject(data.p)), flat.accessibilityProperties());
  settingsTraced(f, "metaData 5"_s, [&] { flat.set_metaData(pc::Value::of(int32_t(5))); });

  // The soft keyboard: asked only by an object that needs it; a text
  // field keeps its type, a sprite reads "default".
  const bool unasked = flat.requestSoftKeyboard();
  flat.set_needsSoftKeyboard(true);
  const bool asked = flat.requestSoftKeyboard();
  imports::trace(f, "keyboard"_s, unasked, asked, f.strictEquals(stage.focus(), flat), flat.needsSoftKeyboard());
  flat.set_softKeyboard(f.str("url"_s));
  settingsTraced(f, "keyboard name"_s, [&] { flat.set_softKeyboard(f.str("Url"_s)); });
  NN<api::glint_text::TextField> field = f.construct<api::glint_text::TextField>();
  field.set_softKeyboard(f.str("email"_s));
  settingsTraced(f, "keyboard phone"_s, [&] { field.set_softKeyboard(f.str("phone"_s)); });
  imports::trace(f, "keyboard types"_s, flat.softKeyboard(), field.softKeyboard());
  flat.set_softKeyboardInputAreaOfInterest(f.construct<api::glint_geom::Rectangle>(1.0, 2.0, 3.0, 4.0));
  imports::trace(f, "area"_s, flat.softKeyboardInputAreaOfInterest(), stage.softKeyboardRect());
  stage.set_focus(api::glint_display::InteractiveObject{});

  // The window's facts and its display state.
  imports::trace(f, "window"_s, stage.displayState(), stage.allowsFullScreen(), stage.allowsFullScreenInteractive(),
                 stage.wmodeGPU(), stage.orientation(), stage.deviceOrientation(), stage.autoOrients());
  imports::trace(f, "window more"_s, stage.isFocusInaccessible(), stage.vsyncEnabled(), stage.browserZoomFactor());
  // The orientation list (a new vector on each read) and the stage videos
  // (one plane, the same vector).
  pc::ObjectHandle orientations = stage.supportedOrientations();
  imports::trace(f, "orientations"_s, f.get(orientations, "length"_n),
                 f.strictEquals(orientations, stage.supportedOrientations()),
                 f.classOf<api::glint_display::Stage>().supportsOrientationChange(),
                 f.get(stage.stageVideos(), "length"_n), f.strictEquals(stage.stageVideos(), stage.stageVideos()));
  settingsTraced(f, "state null"_s, [&] { stage.set_displayState(pc::Value::null().string()); });
  settingsTraced(f, "state bogus"_s, [&] { stage.set_displayState(f.str("maximized"_s)); });
  settingsTraced(f, "state full"_s, [&] { stage.set_displayState(f.str("fullScreen"_s)); });
  stage.set_displayState(f.str("normal"_s));
  imports::trace(f, "state"_s, stage.displayState());
  settingsTraced(f, "context info"_s, [&] { imports::trace(f, "context info"_s, stage.displayContextInfo()); });

  // The document's static texts give their characters; the snapshot holds
  // them all (an empty one without any); a null search text is refused;
  // the stage has no snapshot.
  for (int32_t i = 0; i < self.numChildren(); ++i) {
    pc::Value child = pc::Value::ofObject(f.derefObject(self.getChildAt(i)));
    if (f.is<api::glint_text::StaticText>(child))
      imports::trace(f, "static text"_s, f.toString(f.get(child, "text"_n)));
  }
  pc::Value snapshot = self.textSnapshot();
  imports::trace(f, "snapshot"_s, f.get(snapshot, "charCount"_n), f.call(snapshot, "getText"_n, int32_t(0), int32_t(5)),
                 f.call(snapshot, "findText"_n, int32_t(0), f.str("a"_s), true),
                 f.call(snapshot, "getSelected"_n, int32_t(0), int32_t(1)),
                 f.get(f.call(snapshot, "getTextRunInfo"_n, int32_t(0), int32_t(1)), "length"_n));
  // The first character's record and hits: on its glyph, well above it
  // (nothing within no reach, the glyph within 100 pixels).
  pc::Value records = f.call(snapshot, "getTextRunInfo"_n, int32_t(0), int32_t(0));
  if (f.toInt32(f.get(records, "length"_n)) > 0) {
    pc::Value first = f.get(records, "0"_n);
    imports::trace(f, "snapshot record"_s, f.get(first, "font"_n), f.get(first, "height"_n),
                   f.get(first, "selected"_n), f.call(snapshot, "hitTestTextNearPos"_n, 5.0, 15.0, 0.0),
                   f.call(snapshot, "hitTestTextNearPos"_n, 5.0, -30.0, 0.0),
                   f.call(snapshot, "hitTestTextNearPos"_n, 5.0, -30.0, 100.0));
  }
  settingsTraced(f, "snapshot null text"_s,
                 [&] { f.call(snapshot, "findText"_n, int32_t(0), pc::Value::null(), true); });
  settingsTraced(f, "stage snapshot"_s, [&] { stage.textSnapshot(); });

  // A card a touch point drags, kept inside x 20..60, y 100..120.
  NN<Sprite> card = settingsSprite(f, 0xCC2020, 20, 20);
  card.set_x(30.0);
  card.set_y(110.0);
  self.addChild(card);
  set__card(self, card);
  stage.addEventListener(f.str("mouseDown"_s), pc::ObjectHandle{f.get(self, "onDown"_n).object()});
  stage.addEventListener(f.str("mouseUp"_s), pc::ObjectHandle{f.get(self, "onUp"_n).object()});
  card.startTouchDrag(int32_t(7), false, api::glint_geom::Rectangle{});  // no such point: nothing
  card.stopTouchDrag(int32_t(7));
  imports::trace(f, "done"_s, card.x(), card.y());
}

// The first press drags the card inside x 20..60, y 100..120; the second
// starts no drag (its point is not the one asked for).
void SettingsDoc_onDown(pc::FrameOf<SettingsDoc>& f, NN<SettingsDoc> self, api::glint_events::MouseEvent event) {
  NN<Sprite> card = f.deref(_card(self));
  const int32_t press = _presses(self);
  set__presses(self, press + 1);
  card.startTouchDrag(press == 0 ? 0 : 5, false, f.construct<api::glint_geom::Rectangle>(20.0, 100.0, 40.0, 20.0));
  imports::trace(f, "down"_s, press, f.deref(event).stageX(), f.deref(event).stageY());
}

void SettingsDoc_onUp(pc::FrameOf<SettingsDoc>& f, NN<SettingsDoc> self, api::glint_events::MouseEvent event) {
  NN<Sprite> card = f.deref(_card(self));
  card.stopTouchDrag(_presses(self) == 1 ? 0 : 5);
  imports::trace(f, "up"_s, card.x(), card.y());
}

}  // namespace dispdoc::impl
