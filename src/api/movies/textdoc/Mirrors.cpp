// Mirrors: the regions text lines make for elements with event mirrors,
// and the pointer events those mirrors hear through the lines.
#include "bodies/Mirrors.bodies.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Shape.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/events/MouseEvent.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/text/engine/ContentElement.h"
#include "api/glint/text/engine/ElementFormat.h"
#include "api/glint/text/engine/FontDescription.h"
#include "api/glint/text/engine/GraphicElement.h"
#include "api/glint/text/engine/GroupElement.h"
#include "api/glint/text/engine/TextBlock.h"
#include "api/glint/text/engine/TextElement.h"
#include "api/glint/text/engine/TextLine.h"
#include "api/glint/text/engine/TextLineMirrorRegion.h"
#include "textdoc/tq/textdoc/Mirrors.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"

namespace textdoc::impl {

using api::glint_events::EventDispatcher;
using api::glint_events::MouseEvent;
using api::glint_text_engine::ContentElement;
using api::glint_text_engine::ElementFormat;
using api::glint_text_engine::FontDescription;
using api::glint_text_engine::GraphicElement;
using api::glint_text_engine::GroupElement;
using api::glint_text_engine::TextBlock;
using api::glint_text_engine::TextElement;
using api::glint_text_engine::TextLine;
using api::glint_text_engine::TextLineMirrorRegion;
using tq_textdoc::Mirrors;

namespace {

// Runs the body and traces a thrown Error under the given label. A body that returns normally
// traces nothing, so a missing "caught" line means the expected error did not come.
template <class F>
void traceMirrorsCaught(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.toString(e));
             }));
}

// Builds a new font description and format on each call, so no two elements here share a format
// object.
NN<ElementFormat> sansFormat(pc::Frame& f) {
  return f.construct<ElementFormat>(f.construct<FontDescription>(f.str("_sans"_s)), 16.0);
}

// Packs the elements into a vector typed to ContentElement, in the order given, which becomes
// their text order. The group gets no format of its own, and without a third argument it gets no
// mirror either, so it adds no regions beside those of its elements.
NN<GroupElement> groupOf(pc::Frame& f, std::initializer_list<ContentElement> elements,
                         EventDispatcher mirror = EventDispatcher()) {
  auto* cls = static_cast<tq::ClassClosure*>(f.classOf<ContentElement>().p);
  tq::VectorInstanceBase* list = tq::newVectorOf(f.toplevel(), cls, 0);
  for (ContentElement e : elements) list->appendValue(e.p->toAtom());
  return f.construct<GroupElement>(pc::handleOf<pc::ObjectHandle>(list), ElementFormat(), mirror);
}

// A line without mirrors has null in place of an empty region list, so null counts as 0 before
// "length" is read.
uint32_t regionCount(pc::Frame& f, NN<TextLine> line) {
  pc::Value v = pc::Value::ofObject(line.mirrorRegions().p);
  return v.isNullOrUndefined() ? 0 : f.toUint32(f.get(v, "length"_n));
}

// Unlike regionCount, this does not check for a null list: call it only on a line expected to have
// regions, with an index below the count.
NN<TextLineMirrorRegion> regionAt(pc::Frame& f, NN<TextLine> line, uint32_t i) {
  return f.deref<TextLineMirrorRegion>(f.getIndex(pc::Value::ofObject(line.mirrorRegions().p), i));
}

// A line with a 40-pixel square graphic first, mirrored, then text; on the
// stage at (20, y).
NN<TextLine> graphicLine(pc::FrameOf<Mirrors>& f, NN<Mirrors> self, NN<EventDispatcher> mirror, double y) {
  // The square is drawn from the origin at 40 by 40, the same size given to the GraphicElement
  // below. Change both together, or the drawing no longer matches the space the line keeps for it.
  NN<api::glint_display::Shape> square = f.construct<api::glint_display::Shape>();
  NN<api::glint_display::Graphics> g = f.deref(square.graphics());
  g.beginFill(0x3366CC);
  g.drawRect(0, 0, 40, 40);
  g.endFill();
  NN<GraphicElement> graphic = f.construct<GraphicElement>(square, 40.0, 40.0, sansFormat(f), mirror);
  NN<TextElement> tail = f.construct<TextElement>(f.str(" tail"_s), sansFormat(f));
  // Neither the group nor the tail has a mirror, so the graphic's region is the one expected at
  // index 0, where its bounds are read below.
  NN<TextBlock> block = f.construct<TextBlock>(groupOf(f, {graphic, tail}));
  NN<TextLine> line = f.deref(block.createTextLine());
  line.set_x(20);
  line.set_y(y);
  self.addChild(line);
  NN<api::glint_geom::Rectangle> b = f.deref(regionAt(f, line, 0).bounds());
  imports::trace(f, "graphic region"_s, regionCount(f, line), b.x(), b.y(), b.width(), b.height());
  return line;
}

}  // namespace

// The region checks run to completion here, while the two lines at the end only set up listeners:
// their traces come later, from onPointer and onRemover, when the pointer moves over them.
void Mirrors_ctor(pc::FrameOf<Mirrors>& f, NN<Mirrors> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);

  // One mirrored element wrapped over lines: a region on each line,
  // linked in text order.
  NN<EventDispatcher> words = f.construct<EventDispatcher>();
  NN<TextElement> wrapped = f.construct<TextElement>(f.str("one two three four five six"_s), sansFormat(f), words);
  NN<TextBlock> block = f.construct<TextBlock>(wrapped);
  // At 80 pixels the six words do not fit on one line. Passing the first line as the previous one
  // makes the second continue where it ended.
  NN<TextLine> first = f.deref(block.createTextLine(TextLine(), 80));
  NN<TextLine> second = f.deref(block.createTextLine(first, 80));
  NN<TextLineMirrorRegion> r1 = regionAt(f, first, 0), r2 = regionAt(f, second, 0);
  // The links are compared by object identity in both directions: r1 leads to r2, r2 leads back to
  // r1, and r1 has nothing before it because the element starts there.
  imports::trace(f, "wrapped"_s, regionCount(f, first), regionCount(f, second), r1.nextRegion().p == r2.p,
                 r2.previousRegion().p == r1.p, r1.previousRegion().p == nullptr, r1.mirror().p == words.p,
                 r1.element().p == wrapped.p, r2.textLine().p == second.p, first.getMirrorRegion(words).p == r1.p);
  NN<api::glint_geom::Rectangle> b1 = f.deref(r1.bounds());
  // Region bounds are in the line's own coordinates, where the baseline is at y 0, so the top of
  // the text is expected at a negative y.
  imports::trace(f, "wrapped bounds"_s, b1.x(), b1.width() > 30, b1.width() <= 80, b1.y() < 0,
                 b1.height() > 10);

  // A mirrored group of two mirrored texts: per rectangle a region for the
  // group and one for the element, sharing the bounds.
  NN<EventDispatcher> outer = f.construct<EventDispatcher>(), a = f.construct<EventDispatcher>(),
                      b = f.construct<EventDispatcher>(), stranger = f.construct<EventDispatcher>();
  NN<TextElement> ab = f.construct<TextElement>(f.str("ab"_s), sansFormat(f), a);
  NN<TextElement> cd = f.construct<TextElement>(f.str("cd"_s), sansFormat(f), b);
  NN<GroupElement> both = groupOf(f, {ab, cd}, outer);
  NN<TextLine> grouped = f.deref(f.construct<TextBlock>(both).createTextLine());
  // Two rectangles with two regions each make four: 0 is the group over "ab", 1 is "ab" itself, 2
  // is the group over "cd", 3 is "cd".
  NN<TextLineMirrorRegion> g0 = regionAt(f, grouped, 0), g1 = regionAt(f, grouped, 1), g2 = regionAt(f, grouped, 2),
                           g3 = regionAt(f, grouped, 3);
  // The group's regions link to each other past the element's between them, so 0 is followed by 2,
  // not 1. The last check looks up a mirror that no element uses, on a line that does have
  // regions, and expects null.
  imports::trace(f, "grouped"_s, regionCount(f, grouped), g0.element().p == both.p, g1.element().p == ab.p,
                 g0.bounds().p == g1.bounds().p, g2.bounds().p == g3.bounds().p, g0.bounds().p != g2.bounds().p,
                 g2.previousRegion().p == g0.p, g0.nextRegion().p == g2.p, g3.element().p == cd.p,
                 grouped.getMirrorRegion(b).p == g3.p, grouped.getMirrorRegion(stranger).p == nullptr);

  // Lines without mirrors have no regions; an invalid line's regions
  // refuse their element.
  NN<TextLine> plain = f.deref(f.construct<TextBlock>(f.construct<TextElement>(f.str("plain"_s), sansFormat(f))).createTextLine());
  imports::trace(f, "plain"_s, plain.mirrorRegions().p == nullptr);
  // Here the line has no regions at all, and the lookup is expected to throw instead of answering
  // null as it does for the stranger above.
  traceMirrorsCaught(f, "no regions"_s, [&] { plain.getMirrorRegion(words); });
  // This must stay after the "wrapped" checks: it invalidates the lines made from the element, and
  // r1.element() is then expected to throw. The mirror and the line are still read from the same
  // old region.
  wrapped.set_text(f.str("changed"_s));
  imports::trace(f, "after change"_s, first.validity(), r1.mirror().p == words.p, r1.textLine().p == first.p);
  traceMirrorsCaught(f, "invalid element"_s, [&] { r1.element(); });

  // Two lines for the pointer: the first mirror's events are traced; the
  // second's "mouseOver" takes its own line off the stage.
  NN<EventDispatcher> pointer = f.construct<EventDispatcher>();
  // One handler hears all four types and tells them apart by the event's type in the trace.
  for (pc::StrLit type : {"mouseOver"_s, "mouseMove"_s, "mouseOut"_s, "mouseDown"_s})
    pointer.addEventListener(f.str(type), pc::ObjectHandle{f.get(self, "onPointer"_n).object()});
  // The lines stand at y 100 and 200, far enough apart that their 40-pixel squares do not overlap
  // and the pointer meets one mirror at a time.
  NN<TextLine> pointed = graphicLine(f, self, pointer, 100);
  // Kept on the movie under a name that onPointer reads back, so the handler can compare event
  // targets with this very line.
  f.set(pc::Value::ofObject(self.p), "pointed"_n, pc::Value::ofObject(pointed.p));
  NN<EventDispatcher> remover = f.construct<EventDispatcher>();
  remover.addEventListener(f.str("mouseOver"_s), pc::ObjectHandle{f.get(self, "onRemover"_n).object()});
  graphicLine(f, self, remover, 200);
}

// The listener sits on the mirror, yet the event's current target and related object are compared
// with the text line, since the line is what passes the event on.
void Mirrors_onPointer(pc::FrameOf<Mirrors>& f, NN<Mirrors> self, MouseEvent event) {
  NN<MouseEvent> e = f.deref(event);
  const pc::Value line = f.get(pc::Value::ofObject(self.p), "pointed"_n);
  imports::trace(f, "pointer"_s, e.type(), e.currentTarget().object() == line.object(),
                 e.relatedObject().p == line.object(), e.eventPhase());
}

// Relies on the current target being the text line, not the mirror the listener was added to. The
// movie must be the line's direct parent for removeChild, which graphicLine sees to.
void Mirrors_onRemover(pc::FrameOf<Mirrors>& f, NN<Mirrors> self, MouseEvent event) {
  NN<MouseEvent> e = f.deref(event);
  imports::trace(f, "remover"_s, e.type());
  NN<TextLine> line = f.deref<TextLine>(e.currentTarget());
  // The line leaves the stage while its own "mouseOver" is still being handled. The parent is read
  // afterwards to show that the removal took effect at once.
  self.removeChild(line);
  imports::trace(f, "removed"_s, line.parent().p == nullptr);
}

}  // namespace textdoc::impl
