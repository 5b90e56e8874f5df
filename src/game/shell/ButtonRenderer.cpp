// ButtonRenderer: the two notation switches of the information screen (the
// multiplication and division signs, the decimal point or comma), each made
// of two embedded halves, the selected half in the down colour, with its
// sample texts in the game font and an optional border.
#include "bodies/ButtonRenderer.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/Sprite.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"

namespace game::impl {

using game::ButtonRenderer;

namespace {

constexpr double kTextSize = 110, kTextY = -30;

pc::Value half(pc::Frame& f, pc::Value picture) {
  pc::Value bitmap = f.construct(picture);
  f.set(bitmap, "smoothing"_n, true);
  return bitmap;
}

}  // namespace

api::glint_display::Sprite ButtonRenderer_static_renderLocalizationButton(pc::Frame& f,
                                                                          NN<ButtonRenderer::Class> self,
                                                                          int32_t selectedSwitchSide, int32_t type) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::AssetFactory::Class> assets = f.classOf<game::AssetFactory>();
  NN<api::glint_display::Sprite> sprite = f.construct<api::glint_display::Sprite>();
  pc::Value left = half(f, assets.ImgBtnBgSelectLeft()), right = half(f, assets.ImgBtnBgSelectRight());
  const bool leftOn = selectedSwitchSide == 1;
  s.updateColor(f.coerce<api::glint_display::Bitmap>(left), leftOn ? s.DESIGN_BUTTON_DOWN_COLOR() : s.DESIGN_BUTTON_COLOR());
  s.updateColor(f.coerce<api::glint_display::Bitmap>(right), leftOn ? s.DESIGN_BUTTON_COLOR() : s.DESIGN_BUTTON_DOWN_COLOR());
  f.set(left, "x"_n, 0.0);
  f.set(right, "x"_n, f.get(right, "width"_n));
  f.call(sprite, "addChild"_n, left);
  f.call(sprite, "addChild"_n, right);
  ButtonRenderer_static_drawLeftTextOnLocalizationButton(f, self, sprite, type);
  ButtonRenderer_static_drawRightTextOnLocalizationButton(f, self, sprite, type);
  if (s.DESIGN_INFO_VIEW_USE_BUTTON_BORDER()) {
    pc::Value g = f.get(sprite, "graphics"_n);
    f.call(g, "lineStyle"_n, s.DESIGN_INFO_VIEW_BORDER_THICKNESS(), s.DESIGN_BUTTON_BORDER_COLOR(), 1.0, false,
           "normal"_s, pc::Value::of((String*)nullptr), pc::Value::of((String*)nullptr), 3.0);
    f.call(g, "drawRoundRect"_n, 0.0, 0.0, 554.0, 121.0, 41.0, 41.0);
  }
  return sprite;
}

void ButtonRenderer_static_drawLeftTextOnLocalizationButton(pc::Frame& f, NN<ButtonRenderer::Class> self,
                                                            api::glint_display::Sprite sprite, int32_t type) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  if (type == 1) {
    if (s.SHOW_DIVISION_MATH_LOCALIZATION())
      ButtonRenderer_static_drawTextOnSprite(f, self, sprite, f.str("4÷2"_s), 60, kTextY, kTextSize, 1.0);
    else
      ButtonRenderer_static_drawTextOnSprite(f, self, sprite, f.str("2×2"_s), 63, kTextY, kTextSize, 1.0);
  } else if (type == 2) {
    ButtonRenderer_static_drawTextOnSprite(f, self, sprite, f.str("2.2"_s), 77, kTextY, kTextSize, 1.0);
  }
}

// Without division the right half shows the centred dot between two twos,
// made of two narrowed dashes 3 pixels apart (the font has no such dot at
// that size and weight).
void ButtonRenderer_static_drawRightTextOnLocalizationButton(pc::Frame& f, NN<ButtonRenderer::Class> self,
                                                             api::glint_display::Sprite sprite, int32_t type) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  if (type == 1) {
    if (s.SHOW_DIVISION_MATH_LOCALIZATION()) {
      ButtonRenderer_static_drawTextOnSprite(f, self, sprite, f.str("4:2"_s), 353, kTextY, kTextSize, 1.0);
    } else {
      ButtonRenderer_static_drawTextOnSprite(f, self, sprite, f.str("2 2"_s), 355, kTextY, kTextSize, 1.0);
      ButtonRenderer_static_drawTextOnSprite(f, self, sprite, f.str("-"_s), 407, -33, kTextSize, 0.42);
      ButtonRenderer_static_drawTextOnSprite(f, self, sprite, f.str("-"_s), 407, kTextY, kTextSize, 0.42);
    }
  } else if (type == 2) {
    ButtonRenderer_static_drawTextOnSprite(f, self, sprite, f.str("2,2"_s), 355, kTextY, kTextSize, 1.0);
  }
}

// The label recipe of the shared drawing, in the background colour and
// with the field's own selectability.
void ButtonRenderer_static_drawTextOnSprite(pc::Frame& f, NN<ButtonRenderer::Class> self,
                                            api::glint_display::Sprite sprite, String* textToDraw, double x, double y,
                                            double textSize, double scaleX) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  pc::Value field = f.construct(f.getDefinition("glint.text::TextField"_n));
  f.set(field, "autoSize"_n, "left"_s);
  pc::Value format = pc::Value(s.mTextFormat());
  f.set(format, "size"_n, textSize);
  f.set(format, "color"_n, s.DESIGN_MAIN_BG_COLOR());
  f.set(field, "defaultTextFormat"_n, format);
  f.set(field, "antiAliasType"_n, "advanced"_s);
  f.set(field, "embedFonts"_n, true);
  f.set(field, "text"_n, pc::Value::of(textToDraw));
  f.set(field, "x"_n, x);
  f.set(field, "y"_n, y);
  f.set(field, "scaleX"_n, scaleX);
  f.call(f.deref(sprite), "addChild"_n, field);
}

}  // namespace game::impl
