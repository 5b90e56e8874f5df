// Images: inline images of an HTML field, a picture file and a library
// symbol, with the text flowing round them.
#include <string>

#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/text/TextField.h"
#include "api/glint/text/TextFormat.h"
#include "bodies/Images.bodies.h"
#include "textdoc/tq/textdoc/Images.h"
#include "textdoc/tq/textdoc/Swatch.h"
#include "vm/core/objects/script_core.h"

namespace textdoc::impl {

using tq_textdoc::Images;
using tq_textdoc::Swatch;

namespace {

// Where an image stands in the field and its size: "x y w h name".
std::string imageText(pc::Frame& f, NN<api::glint_text::TextField> t, pc::StrLit id) {
  api::glint_display::DisplayObject ref = t.getImageReference(f.str(id));
  // An id with no image gives an empty reference, which is tested before the deref; the "gone"
  // query in the constructor takes this path.
  if (!ref.p) return "none";
  NN<api::glint_display::DisplayObject> d = f.deref(ref);
  // The casts drop fractions, so 59.6 is written as 59 and small differences in layout do not show
  // in the trace.
  return std::to_string(int(d.x())) + " " + std::to_string(int(d.y())) + " " +
         std::to_string(int(d.width())) + " " + std::to_string(int(d.height())) + " " +
         tq::utf8Text(d.name());
}

}  // namespace

// Draws a 24 by 24 square while it is being constructed, so the symbol has a size as soon as the
// field makes it. The "sw" tag gives no width or height and relies on this.
void Swatch_ctor(pc::FrameOf<Swatch>& f, NN<Swatch> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<api::glint_display::Graphics> g = f.deref(self.graphics());
  g.beginFill(0xE00000u, 1.0);
  g.drawRect(0.0, 0.0, 24.0, 24.0);
  g.endFill();
}

// Builds the field whose layout onFrame watches, then a second one with damaged image sources,
// which is traced once and not kept.
void Images_ctor(pc::FrameOf<Images>& f, NN<Images> self) {
  using api::glint_text::TextField;
  using api::glint_text::TextFormat;
  f.superConstruct<api::glint_display::MovieClip>(self);
  // Makes script strings from plain C strings; imageText returns a std::string, which is not a
  // literal that f.str could take.
  auto u8 = [&](const char* text) { return f.core()->newStringUTF8(text); };
  NN<TextField> t = f.construct<TextField>();
  NN<TextFormat> format = f.construct<TextFormat>();
  format.set_font(u8("DejaVu Embedded"));
  format.set_size(pc::Value::of(int32_t(20)));
  t.set_defaultTextFormat(format);
  // Takes the glyphs from the font embedded under the name above, so line breaks do not hang on
  // the device's fonts.
  t.set_embedFonts(true);
  t.set_x(20);
  t.set_y(20);
  t.set_width(400);
  t.set_height(240);
  t.set_multiline(true);
  t.set_wordWrap(true);
  // Set after the default format, the width and the wrapping, which decide how this text is laid
  // out. The first image is given a size in its tag, the second is not.
  t.set_htmlText(u8(
      "<img src='pic.png' width='40' height='30' id='pic'>one two three four five six seven eight "
      "<img src='tq.textdoc.Swatch' id='sw' align='right'>nine ten eleven twelve thirteen fourteen "
      "fifteen sixteen seventeen eighteen nineteen twenty"));
  self.addChild(t);
  set__field(self, t);
  // Damaged sources: a missing file, bytes that are no picture, a name no
  // class answers, paths out of the movie's folder and to the file
  // system, boxes at the 32-bit limit and negative ones.
  NN<TextField> bad = f.construct<TextField>();
  bad.set_y(300);
  bad.set_width(300);
  bad.set_height(60);
  bad.set_multiline(true);
  bad.set_wordWrap(true);
  bad.set_htmlText(
      u8("<img src='missing.png'><img src='bad.png' width='10' height='10'><img src='NoSuchClass' "
         "id='x'>"
         "<img src='../up.png'><img src='file:///etc/passwd'><img src='tq.textdoc.Swatch' "
         "width='2147483647' height='2147483647' hspace='2147483647'><img src='pic.png' width='-5' "
         "height='-5' vspace='-2147483647'>damaged"));
  self.addChild(bad);
  // Reaching this trace shows that the sources above did not throw; the line count and length show
  // what the field kept of them.
  imports::trace(f, "damaged"_s, bad.numLines(), bad.length());
  // The symbol is there at once; the picture once its content is in.
  imports::trace(f, "swatch"_s, u8(imageText(f, t, "sw"_s).c_str()),
                 u8(imageText(f, t, "gone"_s).c_str()));
  // Added after the text is set, so a "change" line in the trace comes from something later than
  // this constructor's own assignment.
  t.addEventListener(f.str("change"_s), pc::ObjectHandle{f.get(self, "onChange"_n).object()});
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
}

// Looks at the layout on each frame but writes a line when it differs from the last one written,
// so the trace does not depend on how many frames the picture takes to load.
void Images_onFrame(pc::FrameOf<Images>& f, NN<Images> self, api::glint_events::Event event) {
  (void)event;
  NN<api::glint_text::TextField> t = f.deref(_field(self));
  NN<api::glint_display::DisplayObject> pic = f.deref(t.getImageReference(f.str("pic"_s)));
  // The picture has no width until its content is in, and until then there is no final layout to
  // report.
  if (pic.width() <= 0) return;
  const int32_t last = t.numLines() - 1;
  // Line numbers start at 0, so this is the first character of the second line, which shows how
  // far the picture pushes the text in. The last line is measured the same way for comparison. The
  // text has to wrap to two lines at least.
  NN<api::glint_geom::Rectangle> beside = f.deref(t.getCharBoundaries(t.getLineOffset(1)));
  NN<api::glint_geom::Rectangle> below = f.deref(t.getCharBoundaries(t.getLineOffset(last)));
  const std::string now = imageText(f, t, "pic"_s) + " " + imageText(f, t, "sw"_s) + " " +
                          std::to_string(int32_t(beside.x())) + " " +
                          std::to_string(int32_t(below.x())) + " " + std::to_string(t.numLines());
  String* shown = f.core()->newStringUTF8(now.c_str());
  // Compares the text of the strings, not the objects: a new string is built on each frame.
  if (f.strictEquals(pc::Value::of(shown), pc::Value::of(_shown(self)))) return;
  set__shown(self, shown);
  imports::trace(f, "picture"_s, shown);
}

void Images_onChange(pc::FrameOf<Images>& f, NN<Images> self, api::glint_events::Event event) {
  (void)self;
  (void)event;
  imports::trace(f, "change"_s);
}

}  // namespace textdoc::impl
