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

  // A megabyte of wrapped paragraphs edited by script in its middle (a key,
  // a delete, a line end typed into a wrapped line, a paragraph end
  // deleted): its lines are those of a field given the edited text whole.
  std::string big;
  uint32_t seed = 7;
  while (big.size() < (1u << 20)) {
    seed = seed * 1103515245u + 12345u;
    const int n = 2 + int((seed >> 16) % 8);
    for (int i = 0; i < n; ++i) big += char('a' + (seed >> (i + 3)) % 26);
    big += ((seed >> 20) % 60 == 0) ? '\r' : ' ';
  }
  NN<TextField> edited = f.construct<TextField>();
  NN<TextField> whole = f.construct<TextField>();
  for (NN<TextField> t : {edited, whole}) {
    t.set_multiline(true);
    t.set_wordWrap(true);
    t.set_width(300.0);
    t.set_height(200.0);
  }
  edited.set_text(utf8Text(f, big));
  const int32_t middle = edited.length() / 2;
  edited.replaceText(middle, middle, f.str("x"_s));
  edited.replaceText(middle + 40, middle + 41, f.str(""_s));
  edited.replaceText(middle + 90, middle + 90, f.str("\n"_s));
  String* now = edited.text();
  int32_t end = middle + 4096;  // a paragraph end well after the edits above
  while (end < now->length() && now->charCodeAt(end) != 13) ++end;
  edited.replaceText(end, end + 1, f.str(""_s));
  whole.set_text(edited.text());
  bool same = edited.numLines() == whole.numLines();
  for (int32_t i = 0; same && i < edited.numLines(); ++i)
    same = edited.getLineOffset(i) == whole.getLineOffset(i) && edited.getLineLength(i) == whole.getLineLength(i);
  imports::trace(f, "edited"_s, edited.length(), edited.numLines(), same);
}

}  // namespace textdoc::impl
