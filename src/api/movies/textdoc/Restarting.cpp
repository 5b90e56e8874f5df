// Restarting: markup set into fields placed from records starts from each
// record's format; a field script made starts from its default format.
#include "bodies/Restarting.bodies.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/text/TextField.h"
#include "api/glint/text/TextFormat.h"
#include "textdoc/tq/textdoc/Restarting.h"
#include "vm/core/objects/script_core.h"

namespace textdoc::impl {

using api::glint_text::TextField;
using api::glint_text::TextFormat;
using tq_textdoc::Restarting;

namespace {

// Gives the field a conspicuous default format, then sets markup and reads back what the text
// started from. A plain character in _serif, size 30, blue and underlined took the default format;
// other values came from elsewhere.
void restart(pc::Frame& f, pc::StrLit what, NN<TextField> field) {
  NN<TextFormat> other = f.construct<TextFormat>();
  other.set_font(f.str("_serif"_s));
  other.set_size(pc::Value::of(int32_t(30)));
  other.set_color(pc::Value::of(int32_t(0x0000FF)));
  other.set_underline(pc::Value::of(true));
  // Set before the markup, so that it is already in place when the markup is parsed.
  field.set_defaultTextFormat(other);
  field.set_htmlText(f.str("<b>B</b>x"_s));
  // The markup leaves two characters, "Bx": range 0 to 1 is the bold "B", range 1 to 2 the "x"
  // after the closing tag.
  NN<TextFormat> bold = f.deref(field.getTextFormat(int32_t(0), int32_t(1)));
  NN<TextFormat> plain = f.deref(field.getTextFormat(int32_t(1), int32_t(2)));
  imports::trace(f, what, plain.font(), plain.size(), plain.color(), bold.bold(), plain.bold(), plain.underline(),
                 plain.align(), plain.leftMargin());
}

}  // namespace

void Restarting_ctor(pc::FrameOf<Restarting>& f, NN<Restarting> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
  // Counted before the script-made field is added, so the loop meets only the placed children,
  // each of which must be a TextField.
  const int32_t placed = self.numChildren();
  for (int32_t k = 0; k < placed; ++k)
    restart(f, "placed"_s, f.deref<TextField>(pc::Value::ofObject(self.getChildAt(k).p)));
  NN<TextField> made = f.construct<TextField>();
  self.addChild(made);
  restart(f, "made"_s, made);
}

}  // namespace textdoc::impl
