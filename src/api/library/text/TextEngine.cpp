// The text engine value classes' precompiled bodies: the constructors
// (each argument through its native setter, in order, so the first refused
// one stops the construction), the clones (unlocked copies), the font
// metrics of a format and the justifier for a locale.
#include "bodies/TextEngine.bodies.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/text/engine/EastAsianJustifier.h"
#include "api/glint/text/engine/ElementFormat.h"
#include "api/glint/text/engine/FontDescription.h"
#include "api/glint/text/engine/FontMetrics.h"
#include "api/glint/text/engine/SpaceJustifier.h"
#include "api/glint/text/engine/TabStop.h"
#include "api/glint/text/engine/TextJustifier.h"
#include "text_engine_natives.h"
#include "vm/builtins/describe/describe_type.h"
#include "vm/core/model/toplevel.h"

namespace api::impl {

namespace bc = tq::builtin_classes;

using api::glint_geom::Rectangle;
using api::glint_text_engine::EastAsianJustifier;
using api::glint_text_engine::ElementFormat;
using api::glint_text_engine::FontDescription;
using api::glint_text_engine::FontMetrics;
using api::glint_text_engine::SpaceJustifier;
using api::glint_text_engine::TabStop;
using api::glint_text_engine::TextJustifier;

void FontDescription_ctor(pc::FrameOf<FontDescription>& f, NN<FontDescription> self, String* fontName,
                          String* fontWeight, String* fontPosture, String* fontLookup, String* renderingMode,
                          String* cffHinting) {
  self.set_fontName(fontName);
  self.set_fontWeight(fontWeight);
  self.set_fontPosture(fontPosture);
  self.set_fontLookup(fontLookup);
  self.set_renderingMode(renderingMode);
  self.set_cffHinting(cffHinting);
}

FontDescription FontDescription_clone(pc::FrameOf<FontDescription>& f, NN<FontDescription> self) {
  return f.construct<FontDescription>(self.fontName(), self.fontWeight(), self.fontPosture(),
                                      self.fontLookup(), self.renderingMode(), self.cffHinting());
}

FontDescription FontDescription_static_createFromByteArray(pc::Frame& f, NN<FontDescription::Class> self,
                                                           String* fontName, pc::ObjectHandle fontData,
                                                           String* fontWeight, String* fontPosture) {
  auto* cls = static_cast<natives::FontDescriptionClass*>(self.p);
  if (!cls->defineFontFromBytes(fontName, fontData, fontWeight, fontPosture)) return {};
  return f.construct<FontDescription>(fontName, fontWeight, fontPosture, f.str("embeddedCFF"_s));
}

void ElementFormat_ctor(pc::FrameOf<ElementFormat>& f, NN<ElementFormat> self, FontDescription fontDescription,
                        double fontSize, uint32_t color, double alpha, String* textRotation,
                        String* dominantBaseline, String* alignmentBaseline, double baselineShift, String* kerning,
                        double trackingRight, double trackingLeft, String* locale, String* breakOpportunity,
                        String* digitCase, String* digitWidth, String* ligatureLevel, String* typographicCase) {
  if (!fontDescription.p)
    fontDescription = f.construct<FontDescription>(f.str("_serif"_s), f.str("normal"_s), f.str("normal"_s),
                                                   f.str("device"_s), f.str("cff"_s), f.str("horizontalStem"_s));
  self.set_fontDescription(fontDescription);
  self.set_fontSize(fontSize);
  self.set_color(color);
  self.set_alpha(alpha);
  self.set_textRotation(textRotation);
  self.set_dominantBaseline(dominantBaseline);
  self.set_alignmentBaseline(alignmentBaseline);
  self.set_baselineShift(baselineShift);
  self.set_kerning(kerning);
  self.set_trackingRight(trackingRight);
  self.set_trackingLeft(trackingLeft);
  self.set_locale(locale);
  self.set_breakOpportunity(breakOpportunity);
  self.set_digitCase(digitCase);
  self.set_digitWidth(digitWidth);
  self.set_ligatureLevel(ligatureLevel);
  self.set_typographicCase(typographicCase);
}

ElementFormat ElementFormat_clone(pc::FrameOf<ElementFormat>& f, NN<ElementFormat> self) {
  FontDescription fd = self.fontDescription();
  FontDescription copy = fd.p ? NN<FontDescription>(fd.p).clone() : FontDescription{};
  return f.construct<ElementFormat>(copy, self.fontSize(), self.color(), self.alpha(),
                                    self.textRotation(), self.dominantBaseline(),
                                    self.alignmentBaseline(), self.baselineShift(), self.kerning(),
                                    self.trackingRight(), self.trackingLeft(), self.locale(),
                                    self.breakOpportunity(), self.digitCase(), self.digitWidth(),
                                    self.ligatureLevel(), self.typographicCase());
}

FontMetrics ElementFormat_getFontMetrics(pc::FrameOf<ElementFormat>& f, NN<ElementFormat> self) {
  const tq::text::engine::FontMetricsValues m = static_cast<natives::ElementFormatObject*>(self.p)->fontMetrics();
  Rectangle box = f.construct<Rectangle>(m.emBoxX, m.emBoxY, m.emBoxWidth, m.emBoxHeight);
  return f.construct<FontMetrics>(box, m.strikethroughOffset, m.strikethroughThickness, m.underlineOffset,
                                  m.underlineThickness, m.subscriptOffset, m.subscriptScale, m.superscriptOffset,
                                  m.superscriptScale, m.lineGap);
}

void TabStop_ctor(pc::FrameOf<TabStop>& f, NN<TabStop> self, String* alignment, double position,
                  String* decimalAlignmentToken) {
  self.set_alignment(alignment);
  self.set_position(position);
  self.set_decimalAlignmentToken(decimalAlignmentToken);
}

void TextJustifier_ctor(pc::FrameOf<TextJustifier>& f, NN<TextJustifier> self, String* locale,
                        String* lineJustification) {
  // Abstract: an object of this very class is refused (a subclass is not).
  String* name = tq::getQualifiedClassName(f.toplevel(), pc::Value::ofObject(self.p).word());
  if (name && name->equalsLatin1("glint.text.engine::TextJustifier"))
    f.toplevel()->throwError(bc::kArgumentError, 2012, {f.str("TextJustifier"_s)});
  self.setLocale(locale);
  self.set_lineJustification(lineJustification);
}

TextJustifier TextJustifier_clone(pc::FrameOf<TextJustifier>& f, NN<TextJustifier> self) { return {}; }

TextJustifier TextJustifier_static_getJustifierForLocale(pc::Frame& f, NN<TextJustifier::Class> self,
                                                         String* locale) {
  if (!locale || locale->length() < 2) f.toplevel()->throwError(bc::kArgumentError, 2004);
  const uint32_t a = locale->charCodeAt(0), b = locale->charCodeAt(1);
  const bool eastAsian = (a == 'z' && b == 'h') || (a == 'j' && b == 'a') || (a == 'k' && b == 'o');
  if (eastAsian)
    return f.construct<EastAsianJustifier>(locale, f.str("allButLast"_s), f.str("pushInKinsoku"_s));
  return f.construct<SpaceJustifier>(locale, f.str("unjustified"_s), false);
}

void SpaceJustifier_ctor(pc::FrameOf<SpaceJustifier>& f, NN<SpaceJustifier> self, String* locale,
                         String* lineJustification, bool letterSpacing) {
  f.superConstruct<SpaceJustifier::Base>(self, locale, lineJustification);
  self.set_letterSpacing(letterSpacing);
}

TextJustifier SpaceJustifier_clone(pc::FrameOf<SpaceJustifier>& f, NN<SpaceJustifier> self) {
  SpaceJustifier copy = f.construct<SpaceJustifier>(self.locale(), self.lineJustification(),
                                                    self.letterSpacing());
  NN<SpaceJustifier>(copy.p).cloneSpacing(self);
  return copy;
}

void EastAsianJustifier_ctor(pc::FrameOf<EastAsianJustifier>& f, NN<EastAsianJustifier> self, String* locale,
                             String* lineJustification, String* justificationStyle) {
  f.superConstruct<EastAsianJustifier::Base>(self, locale, lineJustification);
  self.set_justificationStyle(justificationStyle);
}

TextJustifier EastAsianJustifier_clone(pc::FrameOf<EastAsianJustifier>& f, NN<EastAsianJustifier> self) {
  EastAsianJustifier copy = f.construct<EastAsianJustifier>(self.locale(), self.lineJustification(),
                                                            self.justificationStyle());
  NN<EastAsianJustifier>(copy.p).set_composeTrailingIdeographicSpaces(self.composeTrailingIdeographicSpaces());
  return copy;
}

}  // namespace api::impl
