// Text classes' precompiled bodies: TextFormat's constructor (each given
// argument through its setter), TextField's construction, and the members
// that move formats, line metrics and character boxes between the field's
// native half and new script objects.
#include "bodies/Text.bodies.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/text/TextField.h"
#include "api/glint/text/TextFormat.h"
#include "api/glint/text/TextLineMetrics.h"
#include "api/glint/text/TextRun.h"
#include "text_field_natives.h"

namespace api::impl {

using api::glint_geom::Rectangle;
using api::glint_text::TextField;
using api::glint_text::TextFormat;
using api::glint_text::TextLineMetrics;
using api::glint_text::TextRun;

namespace {

api::natives::TextFieldObject* fieldOf(NN<TextField> self) {
  return static_cast<api::natives::TextFieldObject*>(self.p);
}

api::natives::TextFormatObject* formatOf(TextFormat format) {
  return static_cast<api::natives::TextFormatObject*>(format.p);
}

}  // namespace

void TextFormat_ctor(pc::FrameOf<TextFormat>& f, NN<TextFormat> self, String* font, pc::Value size, pc::Value color,
                     pc::Value bold, pc::Value italic, pc::Value underline, String* url, String* target,
                     String* align, pc::Value leftMargin, pc::Value rightMargin, pc::Value indent,
                     pc::Value leading) {
  if (font) self.set_font(font);
  if (!size.isNull()) self.set_size(size);
  if (!color.isNull()) self.set_color(color);
  if (!bold.isNull()) self.set_bold(bold);
  if (!italic.isNull()) self.set_italic(italic);
  if (!underline.isNull()) self.set_underline(underline);
  if (url) self.set_url(url);
  if (target) self.set_target(target);
  if (align) self.set_align(align);
  if (!leftMargin.isNull()) self.set_leftMargin(leftMargin);
  if (!rightMargin.isNull()) self.set_rightMargin(rightMargin);
  if (!indent.isNull()) self.set_indent(indent);
  if (!leading.isNull()) self.set_leading(leading);
}

void TextField_ctor(pc::FrameOf<TextField>& f, NN<TextField> self) {
  f.superConstruct<TextField::Base>(self);
  fieldOf(self)->initField();
}

TextFormat TextField_get_defaultTextFormat(pc::FrameOf<TextField>& f, NN<TextField> self) {
  NN<TextFormat> out = f.construct<TextFormat>();
  fieldOf(self)->defaultFormat(&formatOf(out)->record(), formatOf(out));
  return out;
}

void TextField_set_defaultTextFormat(pc::FrameOf<TextField>& f, NN<TextField> self, TextFormat format) {
  fieldOf(self)->setDefaultFormat(formatOf(format));
}

void TextField_setTextFormat(pc::FrameOf<TextField>& f, NN<TextField> self, TextFormat format, int32_t beginIndex,
                             int32_t endIndex) {
  fieldOf(self)->applyFormat(formatOf(format), beginIndex, endIndex);
}

TextFormat TextField_getTextFormat(pc::FrameOf<TextField>& f, NN<TextField> self, int32_t beginIndex,
                                   int32_t endIndex) {
  NN<TextFormat> out = f.construct<TextFormat>();
  fieldOf(self)->formatOfRange(beginIndex, endIndex, formatOf(out));
  return out;
}

builtin::Array TextField_getTextRuns(pc::FrameOf<TextField>& f, NN<TextField> self, int32_t beginIndex,
                                    int32_t endIndex) {
  const std::vector<std::pair<int64_t, int64_t>> runs = fieldOf(self)->formatRunsOf(beginIndex, endIndex);
  NN<builtin::Array> out = f.construct<builtin::Array>();
  for (const auto& [begin, end] : runs) {
    NN<TextFormat> format = f.construct<TextFormat>();
    fieldOf(self)->formatOfRange(int32_t(begin), int32_t(end), formatOf(format));
    NN<TextRun> run = f.construct<TextRun>(int32_t(begin), int32_t(end), format);
    f.call(pc::Value::ofObject(out.p), "push"_n, pc::Value::ofObject(run.p));
  }
  return out;
}

String* TextField_get_selectedText(pc::FrameOf<TextField>& f, NN<TextField> self) {
  String* text = self.text();
  return text->substring(f.core(), self.selectionBeginIndex(), self.selectionEndIndex());
}

TextLineMetrics TextField_getLineMetrics(pc::FrameOf<TextField>& f, NN<TextField> self, int32_t lineIndex) {
  const api::natives::TextLineBox b = fieldOf(self)->lineBox(lineIndex);
  return f.construct<TextLineMetrics>(b.x, b.width, b.height, b.ascent, b.descent, b.leading);
}

Rectangle TextField_getCharBoundaries(pc::FrameOf<TextField>& f, NN<TextField> self, int32_t charIndex) {
  double box[4];
  if (!fieldOf(self)->charBox(charIndex, box)) return Rectangle{};
  return f.construct<Rectangle>(box[0], box[1], box[2], box[3]);
}

}  // namespace api::impl
