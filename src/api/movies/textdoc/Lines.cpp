// Lines: text blocks broken into lines by a movie's code, the lines on the
// stage, and blocks fed empty, huge, bidi and badly sized input.
#include "bodies/Lines.bodies.h"
#include <iterator>
#include "api/glint/display/MovieClip.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/display/NativeMenu.h"
#include "api/glint/display/Shape.h"
#include "api/glint/text/engine/ContentElement.h"
#include "api/glint/text/engine/GraphicElement.h"
#include "api/glint/text/engine/GroupElement.h"
#include "api/glint/text/engine/ElementFormat.h"
#include "api/glint/text/engine/FontDescription.h"
#include "api/glint/text/engine/TextBlock.h"
#include "api/glint/text/engine/TextElement.h"
#include "api/glint/text/engine/TextJustifier.h"
#include "api/glint/text/engine/TextLine.h"
#include "textdoc/tq/textdoc/Lines.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"

namespace textdoc::impl {

using api::glint_text_engine::ContentElement;
using api::glint_text_engine::ElementFormat;
using api::glint_text_engine::GraphicElement;
using api::glint_text_engine::GroupElement;
using api::glint_text_engine::FontDescription;
using api::glint_text_engine::TextBlock;
using api::glint_text_engine::TextElement;
using api::glint_text_engine::TextLine;
using tq_textdoc::Lines;

namespace {

template <class F>
void traceLinesCaught(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.toString(e));
             }));
}

NN<TextBlock> blockOf(pc::Frame& f, String* s) {
  NN<FontDescription> sans = f.construct<FontDescription>(f.str("_sans"_s));
  NN<ElementFormat> format = f.construct<ElementFormat>(sans, 16.0);
  NN<TextElement> text = f.construct<TextElement>(s, format);
  return f.construct<TextBlock>(text);
}

// Lines at the width until the block answers null; their count, the
// result and the sum of their lengths.
int32_t allLines(pc::Frame& f, NN<TextBlock> block, double width, int32_t* units) {
  int32_t n = 0;
  *units = 0;
  TextLine previous;
  for (;;) {
    TextLine line = block.createTextLine(previous, width);
    if (!line.p) break;
    ++n;
    *units += f.deref(line).rawTextLength();
    previous = line;
  }
  return n;
}

// A dump traced on one line: its line breaks as "|".
String* oneLine(pc::Frame& f, String* text) {
  return f.toString(f.call(f.call(pc::Value::of(text), "split"_n, "\n"_s), "join"_n, "|"_s));
}

}  // namespace

void Lines_ctor(pc::FrameOf<Lines>& f, NN<Lines> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
  NN<TextBlock> empty = f.construct<TextBlock>();
  imports::trace(f, "new"_s, empty.baselineZero(), empty.baselineFontSize(), empty.bidiLevel(),
                 empty.textLineCreationResult(), empty.lineRotation(), empty.createTextLine().p == nullptr,
                 f.deref(empty.textJustifier()).lineJustification(), empty.textJustifier().p != empty.textJustifier().p);

  // A paragraph broken at 200 pixels, each line below the one before.
  NN<TextBlock> block =
      blockOf(f, f.str("The quick brown fox jumps over the lazy dog and keeps on running far away."_s));
  TextLine previous;
  double y = 20;
  int32_t count = 0, units = 0;
  for (;;) {
    TextLine made = block.createTextLine(previous, 200);
    if (!made.p) break;
    NN<TextLine> line = f.deref(made);
    ++count;
    units += line.rawTextLength();
    y += line.ascent();
    line.set_x(10);
    line.set_y(y);
    y += line.descent();
    self.addChild(line);
    imports::trace(f, "line"_s, line.textBlockBeginIndex(), line.rawTextLength(), line.textWidth() <= 200,
                   line.textWidth() > 0, line.ascent() > 0, line.descent() > 0, line.validity(), line.atomCount(),
                   line.parent().p == self.p);
    previous = made;
  }
  imports::trace(f, "block"_s, count, units, block.textLineCreationResult(),
                 f.deref(block.firstLine()).nextLine().p != nullptr, block.lastLine().p == previous.p,
                 block.firstInvalidLine().p == nullptr);
  NN<TextLine> first = f.deref(block.firstLine());
  imports::trace(f, "at index"_s, block.getTextLineAtCharIndex(0).p == first.p,
                 block.getTextLineAtCharIndex(units - 1).p == block.lastLine().p, first.getBaselinePosition(f.str("roman"_s)),
                 block.findNextWordBoundary(0), block.findPreviousAtomBoundary(3), first.getAtomTextBlockBeginIndex(1),
                 first.getAtomIndexAtCharIndex(2), f.deref(first.getAtomBounds(0)).width() > 0);
  traceLinesCaught(f, "atom past"_s, [&] { first.getAtomBounds(first.atomCount()); });
  traceLinesCaught(f, "index past"_s, [&] { block.getTextLineAtCharIndex(units); });
  traceLinesCaught(f, "validity"_s, [&] { first.set_validity(f.str("possiblyInvalid"_s)); });
  traceLinesCaught(f, "tab index"_s, [&] { first.set_tabIndex(1); });
  traceLinesCaught(f, "context menu"_s, [&] { first.set_contextMenu(api::glint_display::NativeMenu()); });
  traceLinesCaught(f, "width"_s, [&] { block.createTextLine(TextLine(), 1000000.5); });
  traceLinesCaught(f, "negative"_s, [&] { block.createTextLine(TextLine(), -1); });
  traceLinesCaught(f, "other block"_s, [&] { blockOf(f, f.str("x"_s)).createTextLine(first); });

  // A changed element makes every line invalid and drops the creation data.
  NN<TextElement> content(block.content().p);
  content.replaceText(0, 3, f.str("A"_s));
  imports::trace(f, "changed"_s, first.validity(), f.deref(block.lastLine()).validity(),
                 block.textLineCreationResult(), block.firstInvalidLine().p == first.p);
  traceLinesCaught(f, "invalid previous"_s, [&] { block.createTextLine(first); });
  NN<TextLine> second = f.deref(first.nextLine());
  block.releaseLines(second, first);
  imports::trace(f, "released"_s, first.textBlock().p == nullptr, second.nextLine().p == nullptr,
                 block.firstLine().p != first.p);
  traceLinesCaught(f, "release again"_s, [&] { block.releaseLines(first, first); });
  first.set_validity(f.str("static"_s));
  traceLinesCaught(f, "static"_s, [&] { first.set_validity(f.str("invalid"_s)); });

  // Damaged and extreme input.
  // (Each answer is read before it is traced: trace's arguments have no
  // order of evaluation.)
  NN<TextBlock> nothing = blockOf(f, f.str(""_s));
  bool none = nothing.createTextLine().p == nullptr;
  imports::trace(f, "empty text"_s, none, nothing.textLineCreationResult());
  NN<TextBlock> narrow = blockOf(f, f.str("Wide"_s));
  none = narrow.createTextLine(TextLine(), 0).p == nullptr;
  imports::trace(f, "zero"_s, none, narrow.textLineCreationResult());
  none = narrow.createTextLine(TextLine(), 1).p == nullptr;
  imports::trace(f, "tiny"_s, none, narrow.textLineCreationResult());
  TextLine forced = narrow.createTextLine(TextLine(), 1, 0, true);
  imports::trace(f, "forced"_s, forced.p != nullptr, narrow.textLineCreationResult(),
                 forced.p ? f.deref(forced).rawTextLength() : -1);
  NN<TextBlock> unknown = blockOf(f, f.str("NaN width"_s));
  none = unknown.createTextLine(TextLine(), std::nan("")).p == nullptr;
  imports::trace(f, "nan"_s, none, unknown.textLineCreationResult());
  // A width of 0 with a line to reuse: the line is reset and invalid.
  TextLine again = narrow.recreateTextLine(forced, TextLine(), 0);
  imports::trace(f, "recreate zero"_s, again.p == nullptr, narrow.textLineCreationResult(),
                 f.deref(forced).validity(), f.deref(forced).rawTextLength());
  // Arabic and Hebrew between Latin, on one line.
  static constexpr char16_t kBidi[] = u"abc \u0645\u0631\u062D\u0628\u0627 \u05E9\u05DC\u05D5\u05DD def";
  NN<TextBlock> bidi = blockOf(f, f.core()->newStringUTF16(kBidi, int32_t(std::size(kBidi) - 1)));
  int32_t bidiUnits = 0;
  const int32_t bidiLines = allLines(f, bidi, 1000000, &bidiUnits);
  NN<TextLine> bidiLine = f.deref(bidi.firstLine());
  imports::trace(f, "bidi"_s, bidiLines, bidiUnits, bidi.textLineCreationResult(), bidiLine.atomCount(),
                 bidiLine.getAtomIndexAtCharIndex(17) >= 0, bidiLine.getAtomIndexAtCharIndex(18));
  // Visual order: the Arabic and Hebrew words and the space between them
  // (text 4-13) are one right-to-left run at level 1, shown last letter first.
  imports::trace(f, "bidi order"_s, bidiLine.getAtomTextBlockBeginIndex(4), bidiLine.getAtomBidiLevel(4),
                 bidiLine.getAtomTextBlockBeginIndex(8), bidiLine.getAtomBidiLevel(0));
  std::u16string big;
  for (int32_t i = 0; i < 100000; ++i) big.push_back(i % 7 == 6 ? u' ' : char16_t(u'a' + i % 26));
  NN<TextBlock> huge = blockOf(f, f.core()->newStringUTF16(big.data(), int32_t(big.size())));
  int32_t hugeUnits = 0;
  const int32_t hugeLines = allLines(f, huge, 300, &hugeUnits);
  imports::trace(f, "huge"_s, hugeLines > 100, hugeUnits, huge.textLineCreationResult());
  // An unpaired surrogate: 2192 through the uncaught-error report, no line.
  NN<TextBlock> surrogate = blockOf(f, f.core()->newStringUTF16(u"a\xD800z", 3));
  none = surrogate.createTextLine().p == nullptr;
  imports::trace(f, "surrogate"_s, none, surrogate.textLineCreationResult());
  // An inline graphic taller than the text: its holder becomes the line's
  // child, and the line's total ascent covers it.
  NN<ElementFormat> plain = f.construct<ElementFormat>(f.construct<FontDescription>(f.str("_sans"_s)), 12.0);
  NN<api::glint_display::Shape> picture = f.construct<api::glint_display::Shape>();
  NN<GraphicElement> graphic = f.construct<GraphicElement>(picture, 10.0, 40.0, plain);
  NN<TextElement> before = f.construct<TextElement>(f.str("ab"_s), plain);
  auto* cls = static_cast<tq::ClassClosure*>(f.classOf<ContentElement>().p);
  tq::VectorInstanceBase* list = tq::newVectorOf(f.toplevel(), cls, 0);
  list->appendValue(before.p->toAtom());
  list->appendValue(graphic.p->toAtom());
  NN<GroupElement> group = f.construct<GroupElement>(pc::handleOf<pc::ObjectHandle>(list));
  NN<TextBlock> mixed = f.construct<TextBlock>(group);
  NN<TextLine> withGraphic = f.deref(mixed.createTextLine());
  imports::trace(f, "graphic"_s, withGraphic.rawTextLength(), withGraphic.hasGraphicElement(), withGraphic.numChildren(),
                 f.deref(picture.parent()).parent().p == withGraphic.p, withGraphic.getAtomGraphic(2).p == picture.p,
                 withGraphic.totalAscent() > withGraphic.ascent(), graphic.textBlockBeginIndex(),
                 f.deref(graphic.textBlock()).p == mixed.p);

  // A soft hyphen where a word does not fit: the line ends after it (and
  // shows a hyphen), the next line holds the rest.
  NN<TextBlock> hyphenated = blockOf(f, f.core()->newStringUTF16(u"go extra\u00ADordinary", 17));
  NN<TextLine> front = f.deref(hyphenated.createTextLine(TextLine(), 80));
  TextLine backLine = hyphenated.createTextLine(front, 80);
  NN<TextLine> back = f.deref(backLine);
  none = hyphenated.createTextLine(back, 80).p == nullptr;
  imports::trace(f, "soft hyphen"_s, front.rawTextLength(), back.textBlockBeginIndex(), back.rawTextLength(),
                 front.textWidth() <= 80, none, hyphenated.textLineCreationResult());

  // Dumps: a block without lines, one whose second line is invalid (the
  // list ends there), a line turned "rotate90", a line in the placeholder
  // font (an embedded face the movie lacks, with a private-use character
  // no fallback font has) and in a device font.
  imports::trace(f, "dump empty"_s, oneLine(f, blockOf(f, f.str("never broken"_s)).dump()));
  NN<TextBlock> two = blockOf(f, f.str("first words second words"_s));
  TextLine one = two.createTextLine(TextLine(), 80);
  NN<TextLine> other = f.deref(two.createTextLine(one, 80));
  other.set_validity(f.str("invalid"_s));
  imports::trace(f, "dump two"_s, oneLine(f, two.dump()));
  imports::trace(f, "dump invalid line"_s, other.dump() == nullptr);
  NN<TextBlock> turned = blockOf(f, f.str("up"_s));
  turned.set_lineRotation(f.str("rotate90"_s));
  imports::trace(f, "dump turned"_s, oneLine(f, f.deref(turned.createTextLine()).dump()));
  NN<FontDescription> missing = f.construct<FontDescription>(f.str("NoSuchFace"_s));
  missing.set_fontLookup(f.str("embeddedCFF"_s));
  NN<TextBlock> fallback = f.construct<TextBlock>(
      f.construct<TextElement>(f.core()->newStringUTF16(u"\U0010FFFD", 2), f.construct<ElementFormat>(missing, 12.0)));
  imports::trace(f, "dump placeholder"_s, oneLine(f, f.deref(fallback.createTextLine()).dump()));
  imports::trace(f, "dump device"_s, oneLine(f, f.deref(blockOf(f, f.str("y"_s)).createTextLine()).dump()));
  // Device glyphs on the stage, right of the paragraph: a line turned
  // "rotate90", a format naming no font, a face the device lacks, and the
  // largest size (past what one image of a line holds: outlines).
  auto placed = [&](NN<TextBlock> b, double x, double at) {
    TextLine made = b.createTextLine(TextLine(), 1000);
    if (!made.p) return false;
    NN<TextLine> l = f.deref(made);
    l.set_x(x);
    l.set_y(at);
    self.addChild(l);
    return true;
  };
  auto blockIn = [&](String* name, double size, String* text) {
    return f.construct<TextBlock>(
        f.construct<TextElement>(text, f.construct<ElementFormat>(f.construct<FontDescription>(name), size)));
  };
  NN<TextBlock> upright = blockOf(f, f.str("Turned"_s));
  upright.set_lineRotation(f.str("rotate90"_s));
  imports::trace(f, "device lines"_s, placed(upright, 320, 20), placed(blockIn(f.str(""_s), 16, f.str("Nameless"_s)), 360, 40),
                 placed(blockIn(f.str("NoSuchFace"_s), 16, f.str("Lacking"_s)), 360, 70),
                 placed(blockIn(f.str("_sans"_s), 720, f.str("WW"_s)), 0, 880));
}

}  // namespace textdoc::impl
