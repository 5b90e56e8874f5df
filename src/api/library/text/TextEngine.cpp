// The text engine value classes' precompiled bodies: the constructors
// (each argument through its native setter, in order, so the first refused
// one stops the construction), the clones (unlocked copies), the font
// metrics of a format and the justifier for a locale.
#include "bodies/TextEngine.bodies.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/NativeMenu.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/text/engine/ContentElement.h"
#include "api/glint/text/engine/GraphicElement.h"
#include "api/glint/text/engine/GroupElement.h"
#include "api/glint/text/engine/TextElement.h"
#include "api/glint/text/engine/TextBlock.h"
#include "api/glint/text/engine/TextLine.h"
#include "api/library/display/display_node_binder.h"
#include "player/script/player_script_core.h"
#include "api/glint/text/engine/EastAsianJustifier.h"
#include "api/glint/text/engine/ElementFormat.h"
#include "api/glint/text/engine/FontDescription.h"
#include "api/glint/text/engine/FontMetrics.h"
#include "api/glint/text/engine/SpaceJustifier.h"
#include "api/glint/text/engine/TabStop.h"
#include "api/glint/text/engine/TextJustifier.h"
#include "text_engine_natives.h"
#include "vm/builtins/describe/describe_type.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/core/model/toplevel.h"

namespace api::impl {

namespace bc = tq::builtin_classes;

using api::glint_geom::Rectangle;
using api::glint_display::DisplayObject;
using api::glint_display::Sprite;
using api::glint_events::EventDispatcher;
using api::glint_text_engine::ContentElement;
using api::glint_text_engine::EastAsianJustifier;
using api::glint_text_engine::GraphicElement;
using api::glint_text_engine::GroupElement;
using api::glint_text_engine::TextElement;
using api::glint_text_engine::ElementFormat;
using api::glint_text_engine::FontDescription;
using api::glint_text_engine::FontMetrics;
using api::glint_text_engine::SpaceJustifier;
using api::glint_text_engine::TabStop;
using api::glint_text_engine::TextJustifier;
using api::glint_text_engine::TextBlock;
using api::glint_text_engine::TextLine;

// FontDescription_clone, FontDescription_static_createFromByteArray and the default in
// ElementFormat_ctor all construct through here, so their values meet the same setter checks as a
// script's own.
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

// Only the six constructor arguments are read from the source. Its lock is not among them, so a
// clone of a locked description can be edited.
FontDescription FontDescription_clone(pc::FrameOf<FontDescription>& f, NN<FontDescription> self) {
  return f.construct<FontDescription>(self.fontName(), self.fontWeight(), self.fontPosture(),
                                      self.fontLookup(), self.renderingMode(), self.cffHinting());
}

// Registers font data under a name and then describes it, in that order, so a description comes
// back only for a font that was taken.
FontDescription FontDescription_static_createFromByteArray(pc::Frame& f, NN<FontDescription::Class> self,
                                                           String* fontName, pc::ObjectHandle fontData,
                                                           String* fontWeight, String* fontPosture) {
  auto* cls = static_cast<natives::FontDescriptionClass*>(self.p);
  // Data the class does not take gives an empty handle here, not an error.
  if (!cls->defineFontFromBytes(fontName, fontData, fontWeight, fontPosture)) return {};
  // Name, weight and posture are the ones just registered, and the lookup points at embedded
  // fonts. Rendering mode and hinting are not passed, so they keep the constructor's defaults.
  return f.construct<FontDescription>(fontName, fontWeight, fontPosture, f.str("embeddedCFF"_s));
}

void ElementFormat_ctor(pc::FrameOf<ElementFormat>& f, NN<ElementFormat> self, FontDescription fontDescription,
                        double fontSize, uint32_t color, double alpha, String* textRotation,
                        String* dominantBaseline, String* alignmentBaseline, double baselineShift, String* kerning,
                        double trackingRight, double trackingLeft, String* locale, String* breakOpportunity,
                        String* digitCase, String* digitWidth, String* ligatureLevel, String* typographicCase) {
  // The default description is built only when none is passed, so the setter below gets a real
  // object on either path.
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

// Copies the format and the description under it, so that editing the copy's description does not
// reach the source's.
ElementFormat ElementFormat_clone(pc::FrameOf<ElementFormat>& f, NN<ElementFormat> self) {
  FontDescription fd = self.fontDescription();
  // An empty description is handed on empty, and ElementFormat_ctor then puts its own _serif
  // default in the copy.
  FontDescription copy = fd.p ? NN<FontDescription>(fd.p).clone() : FontDescription{};
  return f.construct<ElementFormat>(copy, self.fontSize(), self.color(), self.alpha(),
                                    self.textRotation(), self.dominantBaseline(),
                                    self.alignmentBaseline(), self.baselineShift(), self.kerning(),
                                    self.trackingRight(), self.trackingLeft(), self.locale(),
                                    self.breakOpportunity(), self.digitCase(), self.digitWidth(),
                                    self.ligatureLevel(), self.typographicCase());
}

// The native object computes plain numbers; this wraps them in two new script objects. Nothing is
// kept, so each call answers a new FontMetrics that does not follow later changes of the format.
FontMetrics ElementFormat_getFontMetrics(pc::FrameOf<ElementFormat>& f, NN<ElementFormat> self) {
  const tq::text::engine::FontMetricsValues m = static_cast<natives::ElementFormatObject*>(self.p)->fontMetrics();
  Rectangle box = f.construct<Rectangle>(m.emBoxX, m.emBoxY, m.emBoxWidth, m.emBoxHeight);
  // The arguments are positional and nearly all doubles, so a swapped pair would still compile:
  // keep them in the order of the FontMetrics constructor.
  return f.construct<FontMetrics>(box, m.strikethroughOffset, m.strikethroughThickness, m.underlineOffset,
                                  m.underlineThickness, m.subscriptOffset, m.subscriptScale, m.superscriptOffset,
                                  m.superscriptScale, m.lineGap);
}

// copyTabStops constructs its copies through here too, passing the three values read from each
// source stop.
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
  // The name is that of the object's runtime class. When SpaceJustifier_ctor comes here through
  // superConstruct, the object carries the subclass's name and passes; only the exact base name
  // raises error 2012.
  if (name && name->equalsLatin1("glint.text.engine::TextJustifier"))
    f.toplevel()->throwError(bc::kArgumentError, 2012, {f.str("TextJustifier"_s)});
  self.setLocale(locale);
  self.set_lineJustification(lineJustification);
}

// The base class has nothing to copy and answers an empty handle. The usable clones are those of
// SpaceJustifier and EastAsianJustifier, which construct their own class.
TextJustifier TextJustifier_clone(pc::FrameOf<TextJustifier>& f, NN<TextJustifier> self) { return {}; }

// Picks the justifier class from the first two letters of the locale. TextBlock_ctor also calls
// this, with "en", for a block given no justifier.
TextJustifier TextJustifier_static_getJustifierForLocale(pc::Frame& f, NN<TextJustifier::Class> self,
                                                         String* locale) {
  // The length check comes first because the next line reads characters 0 and 1. A null, empty or
  // one-letter locale raises error 2004.
  if (!locale || locale->length() < 2) f.toplevel()->throwError(bc::kArgumentError, 2004);
  const uint32_t a = locale->charCodeAt(0), b = locale->charCodeAt(1);
  // Only lower-case zh, ja and ko match, and what follows them is ignored: "ja-JP" reads 'j' and
  // 'a' and is East Asian, while "en-US" gets a SpaceJustifier.
  const bool eastAsian = (a == 'z' && b == 'h') || (a == 'j' && b == 'a') || (a == 'k' && b == 'o');
  if (eastAsian)
    return f.construct<EastAsianJustifier>(locale, f.str("allButLast"_s), f.str("pushInKinsoku"_s));
  // The whole locale string is passed on, not just the two letters tested. The last argument turns
  // letter spacing off.
  return f.construct<SpaceJustifier>(locale, f.str("unjustified"_s), false);
}

void SpaceJustifier_ctor(pc::FrameOf<SpaceJustifier>& f, NN<SpaceJustifier> self, String* locale,
                         String* lineJustification, bool letterSpacing) {
  // The base constructor runs first and sets locale and line justification, so a value refused
  // there leaves letter spacing untouched.
  f.superConstruct<SpaceJustifier::Base>(self, locale, lineJustification);
  self.set_letterSpacing(letterSpacing);
}

TextJustifier SpaceJustifier_clone(pc::FrameOf<SpaceJustifier>& f, NN<SpaceJustifier> self) {
  SpaceJustifier copy = f.construct<SpaceJustifier>(self.locale(), self.lineJustification(),
                                                    self.letterSpacing());
  // The constructor has no parameters for the spacing values, so they are carried over in this
  // second step. Without it the clone would keep the spacing of a newly made justifier.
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
  // This flag is not a constructor argument either, so it is copied by hand. A further property
  // added to the class needs a line here, or clones lose it.
  NN<EastAsianJustifier>(copy.p).set_composeTrailingIdeographicSpaces(self.composeTrailingIdeographicSpaces());
  return copy;
}

// --- content elements ----------------------------------------------------------------

void ContentElement_ctor(pc::FrameOf<ContentElement>& f, NN<ContentElement> self, ElementFormat elementFormat,
                         EventDispatcher eventMirror, String* textRotation) {
  // Abstract: an object of this very class is refused (a subclass is not).
  String* name = tq::getQualifiedClassName(f.toplevel(), pc::Value::ofObject(self.p).word());
  // As with TextJustifier, the test is on the runtime class: a TextElement, GraphicElement or
  // GroupElement reaches this constructor through superConstruct under its own name and goes on to
  // the setters.
  if (name && name->equalsLatin1("glint.text.engine::ContentElement"))
    f.toplevel()->throwError(bc::kArgumentError, 2012, {f.str("ContentElement"_s)});
  self.set_elementFormat(elementFormat);
  self.set_eventMirror(eventMirror);
  self.set_textRotation(textRotation);
}

void TextElement_ctor(pc::FrameOf<TextElement>& f, NN<TextElement> self, String* text, ElementFormat elementFormat,
                      EventDispatcher eventMirror, String* textRotation) {
  // The shared properties come before the text, so a refused format, mirror or rotation raises its
  // error before any text is stored.
  f.superConstruct<TextElement::Base>(self, elementFormat, eventMirror, textRotation);
  self.set_text(text);
}

namespace {
// Reaches the native side of the element, where the holder sprite and the current graphic are
// kept.
natives::GraphicElementObject* graphicOf(NN<GraphicElement> self) {
  return static_cast<natives::GraphicElementObject*>(self.p);
}
}  // namespace

void GraphicElement_ctor(pc::FrameOf<GraphicElement>& f, NN<GraphicElement> self, DisplayObject graphic,
                         double elementWidth, double elementHeight, ElementFormat elementFormat,
                         EventDispatcher eventMirror, String* textRotation) {
  // The holder parents the graphic; it is what a line places.
  graphicOf(self)->setHolder(f.construct<Sprite>().p);
  f.superConstruct<GraphicElement::Base>(self, elementFormat, eventMirror, textRotation);
  self.set_elementWidth(elementWidth);
  self.set_elementHeight(elementHeight);
  // This has to come after the holder is set at the top: GraphicElement_set_graphic wraps the
  // holder as non-null and adds the graphic to it.
  self.set_graphic(graphic);
}

// Answers the recorded graphic and does not look at the holder's children, so the answer stays the
// same even if the graphic has since been moved to another parent.
DisplayObject GraphicElement_get_graphic(pc::FrameOf<GraphicElement>& f, NN<GraphicElement> self) {
  return pc::handleOf<DisplayObject>(graphicOf(self)->graphic());
}

// Swaps the holder's child and the recorded graphic together: the old one leaves, the new one is
// recorded, then added. Null leaves the holder empty and the record cleared.
void GraphicElement_set_graphic(pc::FrameOf<GraphicElement>& f, NN<GraphicElement> self, DisplayObject value) {
  natives::GraphicElementObject* g = graphicOf(self);
  NN<Sprite> holder(g->holder());
  // The child count is tested because script may have moved the old graphic elsewhere. The holder
  // is then empty, and there is nothing to remove.
  if (tq::ScriptObject* old = g->graphic(); old && holder.numChildren() > 0)
    holder.removeChild(pc::handleOf<DisplayObject>(old));
  g->setGraphic(value.p);
  if (value.p) holder.addChild(value);
}

void GroupElement_ctor(pc::FrameOf<GroupElement>& f, NN<GroupElement> self, pc::ObjectHandle elements,
                       ElementFormat elementFormat, EventDispatcher eventMirror, String* textRotation) {
  f.superConstruct<GroupElement::Base>(self, elementFormat, eventMirror, textRotation);
  // The children go in after the base constructor has set the group's own format, mirror and
  // rotation.
  self.setElements(elements);
}

// Compares object identity among the direct children only; an element inside a nested group is not
// found. The first match wins, and -1 means no match.
int32_t GroupElement_getElementIndex(pc::FrameOf<GroupElement>& f, NN<GroupElement> self, ContentElement element) {
  for (int32_t i = 0; i < self.elementCount(); ++i)
    if (self.getElementAt(i).p == element.p) return i;
  return -1;
}

// Moves a run of children into a new group that takes their place. With children A, B, C, D and
// the range 1 to 3, the new group holds B and C, and this one becomes A, group, D.
GroupElement GroupElement_groupElements(pc::FrameOf<GroupElement>& f, NN<GroupElement> self, int32_t beginIndex,
                                        int32_t endIndex) {
  auto* group = static_cast<natives::GroupElementObject*>(self.p);
  // The range is checked before anything moves, so a refused range leaves the children as they
  // were.
  group->checkGroupRange(beginIndex, endIndex);
  // The children must be taken out before the new group is constructed around them. The later
  // replaceRange works on the same indices and puts the group in their place.
  tq::VectorInstanceBase* moved = group->takeChildren(beginIndex, endIndex);
  NN<GroupElement> made = f.construct<GroupElement>(pc::handleOf<pc::ObjectHandle>(moved));
  tq::VectorInstanceBase* one = group->newElementVector(0);
  one->appendValue(made.p->toAtom());
  group->replaceRange(beginIndex, endIndex, one, false);
  return made;
}

// Splits one text element in two. The existing object keeps the tail and is returned; a new
// element with the head is inserted before it. Splitting "Hello" at 2 gives a new "He" followed by
// the old object, now "llo".
TextElement GroupElement_splitTextElement(pc::FrameOf<GroupElement>& f, NN<GroupElement> self, int32_t elementIndex,
                                          int32_t splitIndex) {
  auto* group = static_cast<natives::GroupElementObject*>(self.p);
  natives::TextElementObject* split = group->checkSplit(elementIndex, splitIndex);
  NN<TextElement> whole(split);
  // The full text is read before either element is cut, since both halves are derived from it.
  String* text = split->textValue();
  NN<TextElement> first = f.construct<TextElement>(
      f.str(""_s), whole.elementFormat());
  first.replaceText(0, 0, text);
  // The new element received the whole text and now loses everything from the split on: for
  // "Hello" at 2, characters 2 to 5 go and "He" stays.
  first.replaceText(splitIndex, text->length(), nullptr);
  split->replaceText(0, splitIndex, nullptr);
  tq::VectorInstanceBase* one = group->newElementVector(0);
  one->appendValue(first.p->toAtom());
  // Equal begin and end make this an insertion: no child is replaced, and the old element moves up
  // one index.
  group->replaceRange(elementIndex, elementIndex, one, true);
  return whole;
}

// --- blocks and lines ----------------------------------------------------------------

namespace {

// The number by which apiClass finds the vector's element class. It has to stay in step with the
// numbering apiClass uses.
constexpr uint32_t kTabStopClassNumber = 103;

// A new Vector.<TabStop> holding a copy of every stop of the source.
pc::ObjectHandle copyTabStops(pc::Frame& f, pc::ObjectHandle source) {
  // A null source stays null and does not become an empty vector, so setting tabStops to null
  // passes null on to the block.
  if (!source.p) return source;
  tq::VectorInstanceBase* from = tq::asVector(source.p->toAtom());
  tq::ClassClosure* cls = static_cast<tq::PlayerScriptCore*>(f.core())->apiClass(f.toplevel(), kTabStopClassNumber);
  tq::VectorInstanceBase* out = tq::newVectorOf(f.toplevel(), cls, 0);
  pc::ObjectHandle kept = pc::handleOf<pc::ObjectHandle>(out);
  // If asVector finds no vector the loop does not run, and the result is an empty vector.
  for (uint32_t i = 0; from && i < from->length(); ++i) {
    tq::Atom a = from->elementAtom(i);
    // A slot that is null or no object cannot be read as a stop, so it raises TypeError 1009 and
    // the whole copy is given up.
    if (!tq::atomIsObject(a) || tq::atomIsNull(a)) f.toplevel()->throwError(bc::kTypeError, 1009);
    NN<TabStop> stop(static_cast<tq::ScriptObject*>(tq::atomPointer(a)));
    TabStop copy = f.construct<TabStop>(stop.alignment(), stop.position(), stop.decimalAlignmentToken());
    out->appendValue(copy.p->toAtom());
  }
  return kept;
}

bool lineIsValid(NN<TextLine> line) {
  return static_cast<natives::TextLineObject*>(line.p)->validity() == natives::TextLineObject::kValid;
}

// The checks shared by creating and recreating a line. A previous line must be valid and belong to
// this very block, since the new line carries on from it. Without fit a width of -1 is refused;
// with fit it passes. Above 1000000 is refused either way.
void checkLineArguments(pc::Frame& f, NN<TextBlock> self, TextLine previousLine, double width, bool fit) {
  if (previousLine.p) {
    NN<TextLine> previous(previousLine.p);
    if (!lineIsValid(previous) || static_cast<natives::TextLineObject*>(previous.p)->block() != self.p)
      f.toplevel()->throwError(bc::kArgumentError, 2004);
  }
  // NaN passes, as both comparisons are false.
  if ((!fit && width < 0) || width > 1000000) f.toplevel()->throwError(bc::kArgumentError, 2004);
}

}  // namespace

// Optional arguments left null are mostly skipped, so the block keeps its own initial values for
// them; the justifier is the exception and gets a default.
void TextBlock_ctor(pc::FrameOf<TextBlock>& f, NN<TextBlock> self, ContentElement content, pc::ObjectHandle tabStops,
                    TextJustifier textJustifier, String* lineRotation, String* baselineZero, int32_t bidiLevel,
                    bool applyNonLinearFontScaling, FontDescription baselineFontDescription, double baselineFontSize) {
  if (content.p) self.set_content(content);
  if (tabStops.p) TextBlock_set_tabStops(f, self, tabStops);
  // "en" leads to a SpaceJustifier with "unjustified" and no letter spacing, so a newly made block
  // has a justifier that createTextLine can work with.
  if (!textJustifier.p) {
    NN<TextJustifier::Class> cls(f.classOf<TextJustifier>());
    textJustifier = TextJustifier_static_getJustifierForLocale(f, cls, f.str("en"_s));
  }
  // The setter stores a clone, so the object the caller passed in can be changed afterwards
  // without touching the block.
  TextBlock_set_textJustifier(f, self, textJustifier);
  self.set_lineRotation(lineRotation);
  // Null and the empty string both mean "not given" and never reach the setter.
  if (baselineZero && baselineZero->length() > 0) self.set_baselineZero(baselineZero);
  self.set_bidiLevel(bidiLevel);
  self.set_applyNonLinearFontScaling(applyNonLinearFontScaling);
  // The size counts only together with a description: a baselineFontSize passed without one is
  // ignored.
  if (baselineFontDescription.p) {
    self.set_baselineFontDescription(baselineFontDescription);
    self.set_baselineFontSize(baselineFontSize);
  }
}

// Hands out a clone, so changing a property of the result does nothing to the block until it is
// assigned back. An empty stored justifier raises TypeError 1009, as there is nothing to clone.
TextJustifier TextBlock_get_textJustifier(pc::FrameOf<TextBlock>& f, NN<TextBlock> self) {
  TextJustifier j = self.getTextJustifier();
  if (!j.p) f.toplevel()->throwError(bc::kTypeError, 1009);
  return NN<TextJustifier>(j.p).clone();
}

// Null cannot be cloned and is passed through as it is.
void TextBlock_set_textJustifier(pc::FrameOf<TextBlock>& f, NN<TextBlock> self, TextJustifier value) {
  self.setTextJustifier(value.p ? NN<TextJustifier>(value.p).clone() : value);
}

// Copies on reading as TextBlock_set_tabStops does on writing, so neither the vector nor its stops
// are shared with script.
pc::ObjectHandle TextBlock_get_tabStops(pc::FrameOf<TextBlock>& f, NN<TextBlock> self) {
  return copyTabStops(f, self.getTabStops());
}

void TextBlock_set_tabStops(pc::FrameOf<TextBlock>& f, NN<TextBlock> self, pc::ObjectHandle value) {
  self.setTabStops(copyTabStops(f, value));
}

// An empty handle means that no line was made, which is a normal result and not an error: there is
// no content, the width is zero, or nothing was fitted.
TextLine TextBlock_createTextLine(pc::FrameOf<TextBlock>& f, NN<TextBlock> self, TextLine previousLine, double width,
                                  double lineOffset, bool fitSomething) {
  // This comes before the argument checks, so a block without content answers empty even for a bad
  // width or previous line.
  if (!self.content().p) return TextLine();
  checkLineArguments(f, self, previousLine, width, fitSomething);
  // Zero passes the range check above but leaves no room, so the answer is given without running
  // the fit. With fitSomething set, zero goes on to it.
  if (!fitSomething && width == 0) return TextLine();
  return TextBlock_DoCreateTextLine(f, self, previousLine, width, lineOffset, fitSomething, TextLine());
}

// Like TextBlock_createTextLine, but fills an existing line object. Null is refused, and so is a
// line that would follow itself.
TextLine TextBlock_recreateTextLine(pc::FrameOf<TextBlock>& f, NN<TextBlock> self, TextLine textLine,
                                    TextLine previousLine, double width, double lineOffset, bool fitSomething) {
  if (!textLine.p) f.toplevel()->throwError(bc::kArgumentError, 2004);
  if (previousLine.p == textLine.p) f.toplevel()->throwError(bc::kArgumentError, 2004);
  checkLineArguments(f, self, previousLine, width, fitSomething);
  // The old user data belongs to the line's former use. It is cleared before the fit, so it is
  // gone even when no line results.
  NN<TextLine>(textLine.p).set_userData(pc::Value::null());
  return TextBlock_DoCreateTextLine(f, self, previousLine, width, lineOffset, fitSomething, textLine);
}

TextLine TextBlock_DoCreateTextLine(pc::FrameOf<TextBlock>& f, NN<TextBlock> self, TextLine previousLine, double width,
                                    double lineOffset, bool fitSomething, TextLine reuseLine) {
  // The fit runs before any line object exists, so a failed one costs no TextLine. It is told of
  // the line to be reused.
  if (!self.fitNextLine(previousLine, width, lineOffset, fitSomething, reuseLine)) return TextLine();
  TextLine line = reuseLine.p ? reuseLine : TextLine(f.construct<TextLine>());
  // Takes no width or offset of its own, so it depends on the fitNextLine call just above having
  // succeeded on this block.
  return self.placeFittedLine(line);
}

void TextLine_ctor(pc::FrameOf<TextLine>& f, NN<TextLine> self) {
  // The display node is made for the object before the base constructor runs on it.
  tq::constructSpriteNode(f, self.p);
  f.superConstruct<TextLine::Base>(self);
}

// atomBox answers one number per call: 0 to 3 are passed to Rectangle as x, y, width and height.
Rectangle TextLine_getAtomBounds(pc::FrameOf<TextLine>& f, NN<TextLine> self, int32_t atomIndex) {
  return f.construct<Rectangle>(self.atomBox(atomIndex, 0), self.atomBox(atomIndex, 1), self.atomBox(atomIndex, 2),
                                self.atomBox(atomIndex, 3));
}

// Accepted without effect: no atom data is dropped, and the line answers as before.
void TextLine_flushAtomData(pc::FrameOf<TextLine>& f, NN<TextLine> self) {}

namespace {
// Shared by the setters below, which ignore their value and raise IllegalOperationError 2181 even
// for false or null. It does not return, so nothing placed after a call to it would run.
[[noreturn]] void refusedOnALine(pc::Frame& f) { f.toplevel()->throwError(bc::kIllegalOperationError, 2181); }
}  // namespace

void TextLine_set_tabChildren(pc::FrameOf<TextLine>& f, NN<TextLine> self, bool value) { refusedOnALine(f); }
void TextLine_set_tabEnabled(pc::FrameOf<TextLine>& f, NN<TextLine> self, bool value) { refusedOnALine(f); }
void TextLine_set_tabIndex(pc::FrameOf<TextLine>& f, NN<TextLine> self, int32_t value) { refusedOnALine(f); }
void TextLine_set_focusRect(pc::FrameOf<TextLine>& f, NN<TextLine> self, pc::Value value) { refusedOnALine(f); }
void TextLine_set_contextMenu(pc::FrameOf<TextLine>& f, NN<TextLine> self, api::glint_display::NativeMenu value) {
  refusedOnALine(f);
}

}  // namespace api::impl
