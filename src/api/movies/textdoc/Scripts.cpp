// Scripts: lines in scripts the field's own face lacks, for a frame
// capture (a peer shapes and draws them in the face that has them).
#include "bodies/Scripts.bodies.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/text/TextField.h"
#include "api/glint/text/TextFormat.h"
#include "textdoc/tq/textdoc/Scripts.h"
#include "vm/core/objects/script_core.h"

#include <string>

namespace textdoc::impl {

using tq_textdoc::Scripts;
using api::glint_geom::Rectangle;
using api::glint_text::TextField;
using api::glint_text::TextFormat;

namespace {

String* utf8Text(pc::Frame& f, const std::string& s) { return f.core()->newStringUTF8(s.data(), int32_t(s.size())); }

NN<TextField> scriptField(pc::Frame& f, NN<Scripts> self, double y) {
  NN<TextField> t = f.construct<TextField>();
  NN<TextFormat> sans = f.construct<TextFormat>();
  sans.set_font(f.str("_sans"_s));
  sans.set_size(pc::Value::of(int32_t(24)));
  t.set_defaultTextFormat(sans);
  t.set_x(10.0);
  t.set_y(y);
  t.set_width(520.0);
  t.set_height(50.0);
  self.addChild(t);
  return t;
}

}  // namespace

void Scripts_ctor(pc::FrameOf<Scripts>& f, NN<Scripts> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
  // Each line: "script <name> x:width ... <text width>".
  const struct {
    pc::StrLit name;
    const char* line;
  } lines[] = {
      {"ja"_s, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x81\xA7\xE3\x81\x99"
               "\xE3\x80\x82"},  // 日本語の文章です。
      {"th"_s, "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5\xE0\xB8\x84\xE0\xB8\xA3\xE0\xB8\xB1"
               "\xE0\xB8\x9A \xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"},  // สวัสดีครับ ภาษาไทย
      {"hi"_s, "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87 \xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8"
               "\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80"},  // नमस्ते हिन्दी
  };
  double y = 10.0;
  for (const auto& l : lines) {
    NN<TextField> t = scriptField(f, self, y);
    t.set_text(utf8Text(f, l.line));
    std::string xs;
    for (int32_t i = 0; i < t.length(); ++i) {
      NN<Rectangle> b = f.deref(t.getCharBoundaries(i));
      xs += (i ? " " : "") + std::to_string(int(b.x())) + ":" + std::to_string(int(b.width()));
    }
    imports::trace(f, "script"_s, f.str(l.name), utf8Text(f, xs), t.textWidth());
    y += 60.0;
  }
  // Markup's no-break spaces are U+00A0, by name as by number.
  NN<TextField> marked = scriptField(f, self, y);
  marked.set_htmlText(utf8Text(f, "a&nbsp;b&#160;c&NBSP;d"));
  String* read = marked.text();
  std::string units;
  for (int32_t i = 0; i < read->length(); ++i) units += (i ? " " : "") + std::to_string(int(read->charCodeAt(i)));
  imports::trace(f, "nbsp"_s, utf8Text(f, units));
}

}  // namespace textdoc::impl
