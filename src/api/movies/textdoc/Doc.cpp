// Doc: makes text fields and traces what they answer, one line per check,
// catching each error it provokes.
#include "bodies/Doc.bodies.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/text/TextField.h"
#include "api/glint/text/TextFormat.h"
#include "api/glint/text/TextLineMetrics.h"
#include "textdoc/tq/textdoc/Doc.h"
#include "vm/core/objects/script_core.h"

#include <limits>
#include <string>

namespace textdoc::impl {

using tq_textdoc::Doc;
using api::glint_geom::Rectangle;
using api::glint_text::TextField;
using api::glint_text::TextFormat;
using api::glint_text::TextLineMetrics;

namespace {

// Runs one check whose body may raise a script error. Only builtin::Error and its subclasses are
// caught here, and the handler alone writes a line, so a body that raises nothing leaves no trace
// of its label.
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// The length is passed along with the bytes, so the string is measured by its size and not by a
// terminating zero.
String* text(pc::Frame& f, const std::string& s) {
  return f.core()->newStringUTF8(s.data(), int32_t(s.size()));
}

// Writes eleven properties of a format on one line in a fixed order, so two formats can be
// compared column by column. Nothing is converted first: a property the format leaves unset shows
// up as null in its own place.
void traceFormat(pc::Frame& f, pc::StrLit what, NN<TextFormat> t) {
  imports::trace(f, what, t.font(), t.size(), t.color(), t.bold(), t.italic(), t.underline(), t.align(),
                 t.leftMargin(), t.leading(), t.letterSpacing(), t.display());
}

}  // namespace

// Runs the whole check in the constructor, in source order. The fields t, u, w, h, look and peer
// are kept and changed from one check to the next, so moving or dropping a statement also changes
// later trace lines. Only calls inside traced() may raise an error; one raised by any other call
// ends the constructor and with it the trace.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);

  // A new field: empty, one line, dynamic, on the stage once added.
  NN<TextField> t = f.construct<TextField>();
  self.addChild(t);
  imports::trace(f, "new"_s, t.length(), t.numLines(), t.type(), t.scrollV(), t.maxScrollV(), t.bottomScrollV(),
                 t.textWidth(), f.strictEquals(pc::Value::ofObject(t.parent().p), pc::Value::ofObject(self.p)));
  traceFormat(f, "default format"_s, f.deref(t.defaultTextFormat()));

  // Content: line ends read back as CR from text, as LF from the raw text.
  t.set_text(text(f, "Hello\nworld"));
  // The two readings are compared with expected strings instead of being printed, which keeps a
  // line break out of the trace line. The text has 11 characters, the line end counting as one.
  imports::trace(f, "text"_s, t.length(), f.strictEquals(pc::Value::of(t.text()), pc::Value::of(text(f, "Hello\rworld"))),
                 f.strictEquals(pc::Value::of(t.getRawText()), pc::Value::of(text(f, "Hello\nworld"))));
  // The first range is ordinary: characters 0 to 5 are "Hello", which gives "Howdy" before the
  // line end. The next two are odd on purpose, one with its begin after its end and one with a
  // negative begin. None is guarded, so they must return without an error, and the raw text traced
  // afterwards shows what they did.
  t.replaceText(int32_t(0), int32_t(5), f.str("Howdy"_s));
  t.replaceText(int32_t(3), int32_t(1), f.str("x"_s));
  t.replaceText(int32_t(-1), int32_t(2), f.str("x"_s));
  imports::trace(f, "replace"_s, t.getRawText());
  // The replacement below puts two characters where one stood, before the selection. The text
  // grows by one ahead of the selected range, and the trace shows where its two ends lie after
  // that.
  t.setSelection(int32_t(2), int32_t(5));
  t.replaceText(int32_t(0), int32_t(1), f.str("JJ"_s));
  imports::trace(f, "selection kept"_s, t.selectionBeginIndex(), t.selectionEndIndex());
  // The end of 100 lies far past the text. Cut to the text it covers everything, so "abc" replaces
  // the whole content and the append that follows makes "abcdef", 6 characters long.
  t.replaceText(int32_t(0), int32_t(100), f.str("abc"_s));
  t.appendText(f.str("def"_s));
  imports::trace(f, "append"_s, t.text(), t.length(), t.caretIndex());
  // A null string handle stands for null passed by a script. The setter and the append are checked
  // apart, as each has to deal with null itself.
  traced(f, "null text"_s, [&] { t.set_text(pc::Value::null().string()); });
  traced(f, "null append"_s, [&] { t.appendText(pc::Value::null().string()); });
  // Differs from the name "input" used two statements below only in its capital letter, so it
  // checks that type names are matched by case.
  traced(f, "type Input"_s, [&] { t.set_type(f.str("Input"_s)); });
  // Has to be read before the type becomes "input": it records the tab answer of a dynamic field,
  // to be traced beside the answer of the input field.
  const bool dynamicTabs = t.tabEnabled();
  t.set_type(f.str("input"_s));
  t.set_restrict(f.str(""_s));
  imports::trace(f, "type"_s, t.type(), t.restrict());
  // An input field never given tabEnabled is in the tab order; a value set
  // decides from then on.
  const bool inputTabs = t.tabEnabled();
  t.set_tabEnabled(false);
  imports::trace(f, "tab enabled"_s, dynamicTabs, inputTabs, t.tabEnabled());
  // A field without inline images names no image; a null name is refused.
  imports::trace(f, "image reference"_s, pc::Value::ofObject(t.getImageReference(f.str("pic"_s)).p));
  traced(f, "null image reference"_s, [&] { t.getImageReference(pc::Value::null().string()); });

  // TextFormat: unset properties read null, sizes round halves to even,
  // font names are cut at markup characters.
  NN<TextFormat> tf = f.construct<TextFormat>();
  traceFormat(f, "empty format"_s, tf);
  // Both halves are needed to tell rounding to even from rounding up: 12.5 goes down to 12, while
  // 13.5 goes up to 14.
  tf.set_size(f.number(12.5));
  imports::trace(f, "size 12.5"_s, tf.size());
  tf.set_size(f.number(13.5));
  imports::trace(f, "size 13.5"_s, tf.size());
  // Undefined takes the size back to unset, so the "font cut" line shows null for it after the 14
  // of the line before. The font set next keeps only "Ab", the part in front of the "<".
  tf.set_size(pc::Value::undefined());
  tf.set_font(f.str("Ab<cd"_s));
  tf.set_letterSpacing(f.number(1.25));
  tf.set_display(f.str("table"_s));
  imports::trace(f, "font cut"_s, tf.font(), tf.size(), tf.letterSpacing(), tf.display());
  traced(f, "align Center"_s, [&] { tf.set_align(f.str("Center"_s)); });
  traced(f, "display null"_s, [&] { tf.set_display(pc::Value::null().string()); });
  // The arguments are positional. The nulls leave their properties unset and keep the later values
  // "center", 4 and 2 in their places.
  NN<TextFormat> full = f.construct<TextFormat>(f.str("_sans"_s), pc::Value::of(int32_t(20)),
                                                pc::Value::of(int32_t(0xFF0000)), pc::Value::of(true),
                                                pc::Value::null(), pc::Value::null(), pc::Value::null().string(),
                                                pc::Value::null().string(), f.str("center"_s),
                                                pc::Value::of(int32_t(4)), pc::Value::null(), pc::Value::null(),
                                                pc::Value::of(int32_t(2)));
  traceFormat(f, "constructed"_s, full);

  // Formats of ranges: a property the range does not share reads null.
  NN<TextField> u = f.construct<TextField>();
  self.addChild(u);
  u.set_text(f.str("plain"_s));
  NN<TextFormat> red = f.construct<TextFormat>();
  red.set_color(pc::Value::of(int32_t(0xFF0000)));
  red.set_bold(pc::Value::of(true));
  // Ranges include their begin and exclude their end, so 0 to 2 colours "pl" of "plain". Reading 0
  // to 2 finds one colour and weight throughout; reading 0 to 4 also takes in the untouched "ai",
  // so colour and bold become null while font and size, still shared, keep their values.
  u.setTextFormat(red, int32_t(0), int32_t(2));
  NN<TextFormat> head = f.deref(u.getTextFormat(int32_t(0), int32_t(2)));
  NN<TextFormat> mixed = f.deref(u.getTextFormat(int32_t(0), int32_t(4)));
  imports::trace(f, "range formats"_s, head.color(), head.bold(), mixed.color(), mixed.bold(), mixed.font(),
                 mixed.size());
  // Tab stops: numbers rounded as sizes are; a paragraph property.
  NN<TextFormat> tabs = f.construct<TextFormat>();
  NN<builtin::Array> stops = f.construct<builtin::Array>();
  // Neither number is whole, and they round in opposite directions: 10.4 to 10 and 20.6 to 21.
  f.call(stops, "push"_n, 10.4, 20.6);
  imports::trace(f, "tab stops unset"_s, tabs.tabStops());
  tabs.set_tabStops(stops);
  // The range holds a single character, but the query over 0 to 5 still finds the stops, since
  // they belong to the paragraph. The colour traced beside them stays null there, because only the
  // first two characters are red.
  u.setTextFormat(tabs, int32_t(1), int32_t(2));
  imports::trace(f, "tab stops"_s, tabs.tabStops(), f.deref(u.getTextFormat(int32_t(0), int32_t(5))).tabStops(),
                 f.deref(u.getTextFormat(int32_t(0), int32_t(5))).color());
  // An empty array prints as nothing, so a null test is traced next to it. Without the test this
  // case could be hard to tell from the null list set after it.
  tabs.set_tabStops(f.construct<builtin::Array>());
  imports::trace(f, "tab stops empty"_s, tabs.tabStops().p != nullptr, tabs.tabStops());
  tabs.set_tabStops(builtin::Array{});
  imports::trace(f, "tab stops null"_s, tabs.tabStops());
  traced(f, "range reversed"_s, [&] { u.setTextFormat(red, int32_t(5), int32_t(2)); });
  // "plain" has 5 characters, so 5 is the last end allowed and 6 is the first one past it.
  traced(f, "range past end"_s, [&] { u.getTextFormat(int32_t(0), int32_t(6)); });
  traced(f, "null format"_s, [&] { u.setTextFormat(TextFormat{}, int32_t(-1), int32_t(-1)); });
  NN<TextFormat> big = f.construct<TextFormat>();
  big.set_size(pc::Value::of(int32_t(30)));
  // The default has to be in place before the text is assigned, because it is the new text that
  // takes it. The trace reads the size both from the text and from the default itself.
  u.set_defaultTextFormat(big);
  u.set_text(f.str("Big"_s));
  imports::trace(f, "default applies"_s, f.deref(u.getTextFormat(int32_t(0), int32_t(1))).size(),
                 f.deref(u.defaultTextFormat()).size());

  // Lines: a wrapped multiline field.
  NN<TextField> w = f.construct<TextField>();
  self.addChild(w);
  // No width has been set on this field, so the comparisons with 100.0 below rest on the width a
  // new field starts with.
  w.set_multiline(true);
  w.set_wordWrap(true);
  w.set_text(f.str("The quick brown fox jumps over the lazy dog and keeps running far away.\nSecond paragraph\nThird paragraph, long enough to wrap"_s));
  // Kept for two later uses. As lines count from 0, it is the first line index that does not
  // exist, and it is the count that the wider box has to beat.
  const int32_t lines = w.numLines();
  imports::trace(f, "wrapped"_s, lines, w.textWidth() <= 100.0, w.getLineOffset(int32_t(1)),
                 w.getLineLength(int32_t(0)), w.getLineText(int32_t(0)));
  // The index length() is one past the last character and -1 is before the first. These calls are
  // not guarded, so they have to answer such indexes with a value and not with an error.
  imports::trace(f, "queries"_s, w.getLineIndexOfChar(w.length()), w.getLineIndexOfChar(int32_t(0)),
                 w.getFirstCharInParagraph(w.length()), w.getFirstCharInParagraph(int32_t(-1)),
                 w.getParagraphLength(int32_t(0)));
  traced(f, "line offset past"_s, [&] { w.getLineOffset(lines); });
  traced(f, "line text -1"_s, [&] { w.getLineText(int32_t(-1)); });
  NN<TextLineMetrics> m = f.deref(w.getLineMetrics(int32_t(0)));
  // Height, ascent and width are traced as comparisons, so those parts of the line do not depend
  // on the exact measurements of the font.
  imports::trace(f, "metrics"_s, m.height() > 0, m.ascent() > m.descent(), m.width() <= 100.0, m.x());
  traced(f, "metrics past"_s, [&] { w.getLineMetrics(lines); });
  NN<Rectangle> box = f.deref(w.getCharBoundaries(int32_t(1)));
  // The index length() names no character, so null is the answer looked for. That result is tested
  // through its pointer and not passed to deref, which is for results that must be present.
  imports::trace(f, "char box"_s, box.x() > 2.0, box.y(), box.width() > 0.0, box.height() > 0.0,
                 w.getCharBoundaries(w.length()).p == nullptr);
  imports::trace(f, "scroll"_s, w.scrollV(), w.maxScrollV(), w.bottomScrollV(), w.textHeight(), m.height());
  // 1000 overshoots the last position. What the field made of it is saved at once, since the next
  // assignment overwrites it, and is then compared with maxScrollV.
  w.set_scrollV(int32_t(1000));
  const int32_t atEnd = w.scrollV();
  w.set_scrollV(int32_t(0));
  imports::trace(f, "scroll ends"_s, atEnd == w.maxScrollV(), w.scrollV());
  // A wider box wraps into fewer lines; a negative or NaN size is ignored.
  w.set_width(300.0);
  // Both bad sizes come after the valid 300, so the width traced next shows whether the -1.0 left
  // it alone.
  w.set_width(-1.0);
  w.set_height(std::numeric_limits<double>::quiet_NaN());
  imports::trace(f, "box"_s, w.width(), w.height(), w.numLines() < lines, w.textWidth() > 100.0);
  // Goes back to the first width, so that the paragraph and hit checks further down see the narrow
  // wrapping again.
  w.set_width(100.0);
  // Paragraph properties go to the whole paragraph a range touches.
  NN<TextFormat> centre = f.construct<TextFormat>();
  centre.set_align(f.str("center"_s));
  // The first sentence has 71 characters and its line end is at 71, so the second paragraph runs
  // from 72 to its own line end at 88. Formatting only character 75 has to centre all of it: the
  // query from 72 to 89 covers the whole paragraph, and the first paragraph must keep its own
  // alignment.
  w.setTextFormat(centre, int32_t(75), int32_t(76));
  const int32_t second = w.getLineIndexOfChar(int32_t(72));
  imports::trace(f, "paragraph"_s, f.deref(w.getTextFormat(int32_t(72), int32_t(89))).align(),
                 f.deref(w.getTextFormat(int32_t(0), int32_t(1))).align(),
                 f.deref(w.getLineMetrics(second)).x() > 2.0, f.deref(w.getLineMetrics(int32_t(0))).x());

  // Damaged markup keeps what was read; a large text still lays out.
  NN<TextField> h = f.construct<TextField>();
  self.addChild(h);
  // The paragraph and the italic tag are never closed. The text read is "bold bigopen", with
  // "bold" at 0 to 4, the space at 4 and "big" at 5 to 8, which are the ranges queried below.
  h.set_htmlText(f.str("<p><b>bold</b> <font color='#00ff00' size='20'>big</font><i>open"_s));
  NN<TextFormat> bold = f.deref(h.getTextFormat(int32_t(0), int32_t(1)));
  NN<TextFormat> green = f.deref(h.getTextFormat(int32_t(5), int32_t(8)));
  imports::trace(f, "html"_s, h.text(), bold.bold(), green.color(), green.size());
  imports::trace(f, "html out"_s, h.htmlText());
  // Runs of unchanged formats, cut to the text: begin-end:bold/size.
  const pc::Value runs = pc::Value::ofObject(h.getTextRuns(int32_t(0), int32_t(1000)).p);
  // Each run is added as begin-end:bold/size with a space between runs, so the first starts with
  // "0-4:true/". The runs are read by property name, as a script would read them, and the end of
  // 1000 given above lies well past the 12 characters.
  String* spans = f.str(""_s);
  for (int32_t i = 0; i < f.toInt32(f.get(runs, "length"_n)); ++i) {
    const pc::Value run = f.getIndex(runs, uint32_t(i));
    const pc::Value format = f.get(run, "textFormat"_n);
    if (i) spans = f.concat(spans, f.str(" "_s));
    spans = f.concat(spans, f.toString(f.get(run, "beginIndex"_n)));
    spans = f.concat(spans, f.str("-"_s));
    spans = f.concat(spans, f.toString(f.get(run, "endIndex"_n)));
    spans = f.concat(spans, f.str(":"_s));
    spans = f.concat(spans, f.toString(f.get(format, "bold"_n)));
    spans = f.concat(spans, f.str("/"_s));
    spans = f.concat(spans, f.toString(f.get(format, "size"_n)));
  }
  imports::trace(f, "runs"_s, spans);
  // Selects "big". The selection of 3 to 3 that follows is empty; its length is traced as well,
  // because an empty string alone would print nothing.
  h.setSelection(int32_t(5), int32_t(8));
  imports::trace(f, "selected"_s, h.selectedText());
  h.setSelection(int32_t(3), int32_t(3));
  imports::trace(f, "selected empty"_s, h.selectedText(), h.selectedText()->length());
  traced(f, "runs reversed"_s, [&] { h.getTextRuns(int32_t(5), int32_t(2)); });
  // Appearance: unset rendering settings read their defaults, values out
  // of range are clamped, unknown names read "normal" or "none".
  NN<TextField> look = f.construct<TextField>();
  imports::trace(f, "look"_s, look.antiAliasType(), look.gridFitType(), look.autoSize(), look.selectable(),
                 look.displayAsPassword(), look.alwaysShowSelection());
  look.set_antiAliasType(f.str("subpixel"_s));
  look.set_gridFitType(f.str("subpixel"_s));
  look.set_thickness(500.0);
  look.set_sharpness(-1000.0);
  look.set_selectable(false);
  look.set_alwaysShowSelection(true);
  look.set_text(f.str("ab cd"_s));
  // Measured before the password display is switched on. A different width afterwards shows that
  // the layout draws something other than the text, while text() is traced to show what is still
  // stored.
  const double plainWidth = look.textWidth();
  look.set_displayAsPassword(true);
  imports::trace(f, "look set"_s, look.antiAliasType(), look.gridFitType(), look.thickness(), look.sharpness(),
                 look.selectable(), look.alwaysShowSelection(), look.text(), look.textWidth() != plainWidth);
  traced(f, "autoSize LEFT"_s, [&] { look.set_autoSize(f.str("LEFT"_s)); });
  traced(f, "autoSize null"_s, [&] { look.set_autoSize(pc::Value::null().string()); });
  look.set_autoSize(f.str("left"_s));
  // With wrapping off, the box can shrink around the short "ab cd", which takes its width below
  // 100.
  look.set_wordWrap(false);
  imports::trace(f, "autoSize"_s, look.autoSize(), look.width() < 100.0);
  // Only the length is traced for this input. The call is not guarded, so the parser has to get
  // through the broken tags without raising an error.
  h.set_htmlText(f.str("<<<>>><b <font size="_s));
  imports::trace(f, "damaged html"_s, h.length());
  h.set_multiline(true);
  h.set_wordWrap(true);
  // Makes 100,000 characters, 5 for each of the 20,000 words. Wrapping was switched on just
  // before, as the text has no line ends and would otherwise stay on one line; the checks use a
  // bound of 1000 and not an exact line count.
  std::string huge;
  for (int i = 0; i < 20000; ++i) huge += "word ";
  h.set_text(text(f, huge));
  imports::trace(f, "huge"_s, h.length(), h.numLines() > 1000, h.maxScrollV() > 1000);
  // Glyph positions for a peer to compare: the left edge of every
  // character of a kerned line in the default sans face at 16 pixels.
  NN<TextField> peer = f.construct<TextField>();
  self.addChild(peer);
  NN<TextFormat> sans = f.construct<TextFormat>();
  sans.set_font(f.str("_sans"_s));
  sans.set_size(pc::Value::of(int32_t(16)));
  sans.set_kerning(pc::Value::of(true));
  // Set before the text, so every character is laid out with this face, size and kerning.
  peer.set_defaultTextFormat(sans);
  peer.set_text(f.str("AVATAR Wave, To"_s));
  std::string xs;
  for (int32_t i = 0; i < peer.length(); ++i) {
    NN<Rectangle> b = f.deref(peer.getCharBoundaries(i));
    // Each entry is left:width with fractions dropped, so a box at 12.9 that is 7.6 wide is
    // written as "12:7".
    xs += (i ? " " : "") + std::to_string(int(b.x())) + ":" + std::to_string(int(b.width()));
  }
  imports::trace(f, "peer"_s, text(f, xs), peer.textWidth());
  // Hit tests: the character under its own box's middle, nothing outside.
  NN<Rectangle> fifth = f.deref(peer.getCharBoundaries(int32_t(4)));
  imports::trace(f, "hit"_s, peer.getLineIndexAtPoint(50.0, 5.0),
                 peer.getCharIndexAtPoint(fifth.x() + fifth.width() / 2, fifth.y() + fifth.height() / 2),
                 peer.getCharIndexAtPoint(1.0, 5.0),
                 peer.getLineIndexAtPoint(50.0, 99.0),
                 peer.getLineIndexAtPoint(-1.0, 5.0),
                 w.getLineIndexAtPoint(50.0, 20.0));
  // The nearest caret index: the nearer edge of a character, the line's
  // start left of it, the text's end below the lines.
  imports::trace(f, "nearest"_s, peer.getCharIndexNearestPoint(fifth.x() + 1, 5.0),
                 peer.getCharIndexNearestPoint(fifth.x() + fifth.width() - 1, 5.0),
                 peer.getCharIndexNearestPoint(-5.0, 5.0), peer.getCharIndexNearestPoint(50.0, 99.0),
                 peer.getCharIndexNearestPoint(50.0, -40.0));
  // The line is wider than the box: it scrolls sideways up to maxScrollH.
  peer.set_scrollH(int32_t(10));
  // Each scroll position is saved before the next assignment replaces it. One value should fit,
  // one is far too large and one is negative; the box of character 0 is read last, when the final
  // position is in force.
  const int32_t ten = peer.scrollH();
  peer.set_scrollH(int32_t(100000));
  const int32_t far = peer.scrollH();
  peer.set_scrollH(int32_t(-5));
  imports::trace(f, "scrollH"_s, ten, far == peer.maxScrollH(), far > 0, peer.scrollH(),
                 int32_t(f.deref(peer.getCharBoundaries(int32_t(0))).x()));
  // Extreme format values are limited where they meet the text.
  NN<TextFormat> wild = f.construct<TextFormat>();
  // These values are out of any useful range: 4e9 and 3e9 do not fit a signed 32-bit integer, and
  // the leading is the lowest such integer. The setters are not guarded, so the format itself has
  // to accept them.
  wild.set_size(f.number(4e9));
  wild.set_leftMargin(f.number(-5.0));
  wild.set_indent(f.number(3e9));
  wild.set_leading(f.number(-2147483648.0));
  wild.set_letterSpacing(f.number(1e300));
  wild.set_color(f.number(-1.0));
  peer.setTextFormat(wild, int32_t(-1), int32_t(-1));
  // Reads from the text and not from wild, as the limits apply when the format is put on the text.
  NN<TextFormat> back = f.deref(peer.getTextFormat(int32_t(0), int32_t(1)));
  // The comparison with 0.0 is false for NaN as well as for a negative width, so it catches a
  // layout spoiled by either.
  imports::trace(f, "extreme"_s, back.size(), back.leftMargin(), back.color(), peer.numLines(),
                 peer.textWidth() >= 0.0);
  // Written only if no unguarded call above raised an error, so this line marks a complete run.
  imports::trace(f, "done"_s);
}

}  // namespace textdoc::impl
