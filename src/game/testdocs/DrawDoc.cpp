// The shared drawing operations, read back through their display objects
// and the pixels they draw.
#include "bodies/DrawDoc.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/Sprite.h"
#include "game/AppSettings.h"
#include "game/Main.h"
#include "gamedocs/tq/gamedocs/DrawDoc.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"

namespace gamedocs::impl {

using api::glint_display::Bitmap;
using api::glint_display::Sprite;
using game::AppSettings;
using tq_gamedocs::DrawDoc;

namespace {

// The fill is read according to the transparent flag: callers pass plain RGB such as 0xFFFFFF for
// an opaque bitmap, and ARGB such as 0xFF0000FF for one with alpha.
pc::Value pixels(pc::Frame& f, int32_t w, int32_t h, bool transparent, uint32_t fill) {
  return f.construct(f.getDefinition("glint.display::BitmapData"_n), w, h, transparent, fill);
}

// The Bitmap shows the data it is given, not a copy; the recolouring check relies on this when it
// changes the Bitmap and then reads the data.
Bitmap bitmapOf(pc::Frame& f, pc::Value data) {
  return f.coerce<Bitmap>(f.construct(f.getDefinition("glint.display::Bitmap"_n), data));
}

// The colour the sprite draws at (x, y), drawn alone on white.
uint32_t drawnAt(pc::Frame& f, NN<Sprite> sprite, int32_t x, int32_t y) {
  // A new white canvas for each reading keeps earlier drawings out. An unpainted point reads
  // 0xFFFFFF, the same as a white fill.
  pc::Value data = pixels(f, 400, 200, false, 0xFFFFFF);
  f.call(data, "draw"_n, pc::Value(sprite));
  return f.toUint32(f.call(data, "getPixel"_n, x, y));
}

}  // namespace

void DrawDoc_ctor(pc::FrameOf<DrawDoc>& f, NN<DrawDoc> self) {
  f.superConstruct<Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  // The same title is processed three times with one setting changed between calls, so a changed
  // trace points to that setting.
  String* three = f.str("1,5 to 2,5 or 3,5"_s);
  imports::trace(f, "title plain"_s, s.processTitle(three));
  s.set_SHOW_DECIMAL_LOCALIZATION_ON_INFO_VIEW(true);
  imports::trace(f, "title point"_s, s.processTitle(three));
  app.set_mDecimalLocalization(2);
  imports::trace(f, "title comma"_s, s.processTitle(three));
  app.set_mDecimalLocalization(1);

  // A label is as wide where it is drawn as where it is measured.
  const double width = s.getTextWidth(f.str("Adding 7"_s), 40);
  NN<Sprite> labelled = f.construct<Sprite>();
  s.drawTextOnSprite(labelled, f.str("Adding 7"_s), 3, 4, 40);
  pc::Value drawn = f.call(labelled, "getChildAt"_n, int32_t(0));
  // Widths are traced as yes or no, which keeps font metrics out of the expected output.
  imports::trace(f, "label"_s, width > 0, f.toNumber(f.get(drawn, "width"_n)) == width, f.get(drawn, "x"_n),
                 f.get(drawn, "y"_n), f.get(drawn, "selectable"_n), f.get(drawn, "embedFonts"_n));

  // Option buttons.
  s.initTaskTypesAndRanges();
  s.addSimpleTaskType(f.str("Plus"_s), 40);
  s.set_TYPE_BUTTON_AUTO_WIDTH(true);
  NN<Sprite> type1 = f.deref(s.renderTypeButton(1));
  // Read after the render, which is expected to have stored the width of "Plus", measured with the
  // same 40 the type was added with, plus another 40.
  imports::trace(f, "auto width"_s, s.TYPE_BUTTON_WIDTH() == s.getTextWidth(f.str("Plus"_s), 40) + 40,
                 type1.numChildren(), type1.cacheAsBitmap());
  s.set_TYPE_BUTTON_AUTO_WIDTH(false);
  // Auto width is switched off first, or the render could replace the 172. The trace below allows
  // the drawn button up to 4 more.
  s.set_TYPE_BUTTON_WIDTH(172.0);
  NN<Sprite> fixed = f.deref(s.renderTypeButton(1));
  imports::trace(f, "fixed width"_s, s.TYPE_BUTTON_WIDTH(), fixed.width() >= 172, fixed.width() <= 176);
  NN<Sprite> normal = f.deref(s.renderDefaultTypeButton(1, 1));
  NN<Sprite> active = f.deref(s.renderDefaultTypeButton(1, 2));
  NN<Sprite> other = f.deref(s.renderDefaultTypeButton(1, 7));
  imports::trace(f, "fills"_s, drawnAt(f, normal, 20, 40), drawnAt(f, active, 20, 40), drawnAt(f, other, 20, 40),
                 normal.numChildren());
  // Swapping red and blue would change either colour (0x123456 would read 0x563412). Both are set
  // before the trace call, whose arguments render the buttons.
  s.set_DESIGN_BUTTON_BORDER_COLOR(0x123456u);
  s.set_DESIGN_BUTTON_DOWN_BORDER_COLOR(0x654321u);
  imports::trace(f, "borders"_s, drawnAt(f, f.deref(s.renderDefaultRangeButton(1, 1)), 60, 0),
                 drawnAt(f, f.deref(s.renderDefaultRangeButton(1, 2)), 60, 0));
  s.drawCenteredTextOnSprite(fixed, f.str("x"_s), 40);
  imports::trace(f, "format"_s, f.get(pc::Value(s.mTextFormat()), "size"_n),
                 f.get(pc::Value(s.mTextFormat()), "color"_n));

  // Pictures over a picture: the top copies centred, sharing the pixels.
  Bitmap bottom = bitmapOf(f, pixels(f, 100, 60, true, 0xFF0000FF));
  // The odd sizes make centring fall on half pixels: (100 - 41) / 2 is 29.5 and (60 - 21) / 2 is
  // 19.5, so the traced position shows how halves are treated.
  Bitmap top = bitmapOf(f, pixels(f, 41, 21, true, 0xFFFF0000));
  NN<Sprite> layered = f.deref(s.drawOneBitmapOverAnotherSprite(bottom, top));
  pc::Value topCopy = f.call(layered, "getChildAt"_n, int32_t(1));
  imports::trace(f, "layered"_s, layered.numChildren(), f.get(topCopy, "x"_n), f.get(topCopy, "y"_n),
                 f.get(topCopy, "smoothing"_n),
                 f.strictEquals(f.get(topCopy, "bitmapData"_n), f.get(f.deref(top), "bitmapData"_n)));
  Bitmap second = bitmapOf(f, pixels(f, 10, 10, true, 0xFF00FF00));
  // The four offsets differ, so a mixed-up pair would show in the traced positions.
  NN<Sprite> two = f.deref(s.drawTwoBitmapsOverAnotherSprite(bottom, top, second, 5, -3, -10, 2));
  pc::Value secondCopy = f.call(two, "getChildAt"_n, int32_t(2));
  imports::trace(f, "two layered"_s, two.numChildren(), f.get(f.call(two, "getChildAt"_n, int32_t(1)), "x"_n),
                 f.get(f.call(two, "getChildAt"_n, int32_t(1)), "y"_n), f.get(secondCopy, "x"_n),
                 f.get(secondCopy, "y"_n));

  // Recolouring keeps each pixel's alpha: transparent corners stay so.
  pc::Value plate = pixels(f, 4, 4, true, 0);
  // Covers x and y from 1 to 2, leaving a clear rim one pixel wide.
  f.call(plate, "fillRect"_n, f.construct(f.getDefinition("glint.geom::Rectangle"_n), 1, 1, 2, 2), 0xFFFF0000u);
  f.call(plate, "setPixel32"_n, 3, 0, 0x80FF0000u);
  s.updateColor(bitmapOf(f, plate), 0x00FF00);
  // For the half-transparent pixel just the alpha is traced: 0x80FF0000 >> 24 is 128.
  imports::trace(f, "recoloured"_s, f.toUint32(f.call(plate, "getPixel32"_n, 1, 1)),
                 f.toUint32(f.call(plate, "getPixel32"_n, 0, 0)), f.toUint32(f.call(plate, "getPixel32"_n, 3, 0)) >> 24);
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl
