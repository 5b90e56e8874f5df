// Elements: content element trees as a movie's code builds them, errors
// included, and trees far deeper and wider than any text needs.
#include "bodies/Elements.bodies.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Shape.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/text/engine/ContentElement.h"
#include "api/glint/text/engine/ElementFormat.h"
#include "api/glint/text/engine/GraphicElement.h"
#include "api/glint/text/engine/GroupElement.h"
#include "api/glint/text/engine/TextElement.h"
#include "textdoc/tq/textdoc/Elements.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"

namespace textdoc::impl {

using api::glint_text_engine::ContentElement;
using api::glint_text_engine::ElementFormat;
using api::glint_text_engine::GraphicElement;
using api::glint_text_engine::GroupElement;
using api::glint_text_engine::TextElement;
using tq_textdoc::Elements;

namespace {

// Like a script's try and catch around one check: a line appears only when the body raises an
// error, so a refused operation is visible and an accepted one is silent.
template <class F>
void traceTreeCaught(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.toString(e));
             }));
}

// Starts at length 0, since callers append. A longer start would put null entries in front of the
// elements.
tq::VectorInstanceBase* newList(pc::Frame& f) {
  auto* cls = static_cast<tq::ClassClosure*>(f.classOf<ContentElement>().p);
  return tq::newVectorOf(f.toplevel(), cls, 0);
}

// A Vector.<ContentElement> of the elements given (null entries as null).
template <class... H>
pc::ObjectHandle listOf(pc::Frame& f, H... items) {
  // The entries are appended in argument order. Called with no elements it gives an empty list,
  // which the checks below use to remove children.
  tq::VectorInstanceBase* v = newList(f);
  (v->appendValue(items.p ? items.p->toAtom() : tq::kNullObjectAtom), ...);
  return pc::handleOf<pc::ObjectHandle>(v);
}

NN<TextElement> text(pc::Frame& f, pc::StrLit s) { return f.construct<TextElement>(f.str(s)); }

// The group's children's raw texts, joined by "|".
String* childTexts(pc::Frame& f, NN<GroupElement> g) {
  // A child whose raw text is null is written as the word "null", while an empty text leaves
  // nothing between the bars, so the two can be told apart.
  String* out = f.str(""_s);
  for (int32_t i = 0; i < g.elementCount(); ++i) {
    String* t = f.deref(g.getElementAt(i)).rawText();
    out = f.core()->concatStrings(out, i ? f.core()->concatStrings(f.str("|"_s), t ? t : f.str("null"_s))
                                        : (t ? t : f.str("null"_s)));
  }
  return out;
}

}  // namespace

// Builds its trees step by step and reuses them: a stays a child of g, and each operation on s
// starts from the children the one before left. Indexes below are therefore right only in this
// order.
void Elements_ctor(pc::FrameOf<Elements>& f, NN<Elements> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
  traceTreeCaught(f, "abstract"_s, [&] { f.construct<ContentElement>(); });

  NN<TextElement> a = text(f, "ab"_s);
  NN<TextElement> none = f.construct<TextElement>();
  NN<GraphicElement> pic = f.construct<GraphicElement>(f.construct<api::glint_display::Shape>());
  // The three children are a text, an element with no text and a graphic. The index lookups in the
  // trace ask for one child and for one element that was never added.
  NN<GroupElement> g = f.construct<GroupElement>(listOf(f, a, none, pic));
  imports::trace(f, "group"_s, g.elementCount(), g.text(), g.rawText()->length(), a.textBlockBeginIndex(),
                 f.deref(a.groupElement()).p == g.p, pic.rawText(), pic.text(), pic.elementWidth(),
                 g.getElementIndex(pic), g.getElementIndex(text(f, "x"_s)));
  // The holder parents the graphic; a new graphic takes the old one's place.
  api::glint_display::DisplayObject firstGraphic = pic.graphic();
  // The first graphic was fetched above because pic no longer returns it after the replacement,
  // and its lost parent still has to be checked.
  NN<api::glint_display::Shape> second = f.construct<api::glint_display::Shape>();
  pic.set_graphic(second);
  imports::trace(f, "graphic"_s, f.deref(firstGraphic).parent().p == nullptr, second.parent().p != nullptr,
                 pic.graphic().p == second.p);
  NN<ElementFormat> format = f.construct<ElementFormat>();
  a.set_elementFormat(format);
  imports::trace(f, "format locked"_s, format.locked());

  // Lists that may not become children.
  traceTreeCaught(f, "twice"_s, [&] { f.construct<GroupElement>(listOf(f, text(f, "x"_s), a)); });
  traceTreeCaught(f, "self"_s, [&] { g.setElements(listOf(f, g)); });
  // The range 0 to 0 removes nothing, so only the list itself can be refused.
  traceTreeCaught(f, "null entry"_s, [&] { g.replaceElements(0, 0, listOf(f, pc::ObjectHandle{})); });
  NN<GroupElement> outer = f.construct<GroupElement>(listOf(f, g));
  // g is already a child of outer, so accepting outer here would close a cycle.
  traceTreeCaught(f, "ancestor"_s, [&] { g.replaceElements(0, 0, listOf(f, outer)); });
  traceTreeCaught(f, "range"_s, [&] { g.replaceElements(2, 1, listOf(f)); });
  // g has three children, so 3 is the first index past the end.
  traceTreeCaught(f, "at"_s, [&] { g.getElementAt(3); });
  // Shows that the refused calls above left the children of g as they were.
  imports::trace(f, "unchanged"_s, childTexts(f, g));

  // The structural operations.
  NN<GroupElement> s = f.construct<GroupElement>(listOf(f, text(f, "one"_s), text(f, "two"_s), text(f, "six"_s)));
  traceTreeCaught(f, "group 2 1"_s, [&] { s.groupElements(2, 1); });
  // An empty range puts a new, empty group at index 1, which makes four children: one, the empty
  // group, two and six.
  NN<GroupElement> empty = f.deref(s.groupElements(1, 1));
  imports::trace(f, "grouped empty"_s, s.elementCount(), empty.elementCount(), childTexts(f, s));
  // Ungrouping an empty group leaves it in place. The next range, 2 to 4, counts on that, as it
  // needs four children to take "two" and "six".
  s.ungroupElements(1);
  imports::trace(f, "ungroup empty"_s, s.elementCount());
  NN<GroupElement> pair = f.deref(s.groupElements(2, 4));
  // The empty group adds no characters, so the text is "onetwosix": character 7 is the "i" inside
  // pair, and character 2 is the "e" of "one".
  imports::trace(f, "grouped"_s, childTexts(f, s), childTexts(f, pair), f.deref(s.getElementAtCharIndex(7)).p == pair.p,
                 f.deref(s.getElementAtCharIndex(2)).rawText());
  s.ungroupElements(2);
  imports::trace(f, "ungrouped"_s, childTexts(f, s), pair.elementCount(), pair.groupElement().p == nullptr);
  traceTreeCaught(f, "ungroup text"_s, [&] { s.ungroupElements(0); });
  // The range still holds the empty group at index 1, and only text elements can be merged.
  traceTreeCaught(f, "merge group"_s, [&] { s.mergeTextElements(0, 4); });
  // Removes that empty group, leaving one, two and six for the merges.
  s.replaceElements(1, 2, listOf(f));
  NN<TextElement> merged = f.deref(s.mergeTextElements(0, 1));
  imports::trace(f, "merge 0 1"_s, merged.rawText(), childTexts(f, s));
  // Joins "two" and "six", so s now holds "one" and "twosix".
  merged = f.deref(s.mergeTextElements(1, 3));
  imports::trace(f, "merge 1 3"_s, merged.rawText(), childTexts(f, s));
  // Splitting at 0 moves all of "one" into the new element and leaves child 0 empty, which shifts
  // "twosix" to index 2. The next split cuts it there after 3 characters.
  NN<TextElement> rest = f.deref(s.splitTextElement(0, 0));
  imports::trace(f, "split 0 0"_s, rest.rawText(), childTexts(f, s));
  s.splitTextElement(2, 3);
  imports::trace(f, "split 2 3"_s, childTexts(f, s));
  // Child 0 has no characters left, so even position 0 is past its text.
  traceTreeCaught(f, "split past"_s, [&] { s.splitTextElement(0, 0); });
  // The children hold 9 characters in all, so 12 is past the end.
  traceTreeCaught(f, "char past"_s, [&] { s.getElementAtCharIndex(12); });
  NN<TextElement> edit = text(f, "hello"_s);
  // Replaces "ell", which turns "hello" into "hippo". The two calls after it are refused, one for
  // an end past 5 and one for a reversed range, and must not change that.
  edit.replaceText(1, 4, f.str("ipp"_s));
  traceTreeCaught(f, "replace past"_s, [&] { edit.replaceText(2, 9, f.str("x"_s)); });
  traceTreeCaught(f, "replace backwards"_s, [&] { edit.replaceText(3, 1, f.str("x"_s)); });
  imports::trace(f, "replaced"_s, edit.rawText());
  // Takes out the empty child and "one" and puts "new" in their place. The removed elements come
  // back as a list, so its length should be 2.
  pc::ObjectHandle removed = s.replaceElements(0, 2, listOf(f, text(f, "new"_s)));
  imports::trace(f, "replace"_s, childTexts(f, s), static_cast<tq::VectorInstanceBase*>(removed.p)->length());
  s.setElements(listOf(f));
  imports::trace(f, "cleared"_s, s.elementCount(), s.text());

  // Rotations: none inside a rotated element, none above a rotated one.
  NN<TextElement> turned = text(f, "t"_s);
  turned.set_textRotation(f.str("rotate90"_s));
  NN<GroupElement> r = f.construct<GroupElement>();
  r.set_textRotation(f.str("rotate180"_s));
  traceTreeCaught(f, "rotated into rotated"_s, [&] { r.setElements(listOf(f, turned)); });
  NN<TextElement> plain = text(f, "p"_s);
  r.setElements(listOf(f, plain));
  // A rotated parent refuses even "rotate0", so it is the setting itself that is checked and not
  // whether the element would turn.
  traceTreeCaught(f, "rotate0 below"_s, [&] { plain.set_textRotation(f.str("rotate0"_s)); });
  traceTreeCaught(f, "auto"_s, [&] { turned.set_textRotation(f.str("auto"_s)); });
  NN<GroupElement> holder = f.construct<GroupElement>(listOf(f, turned));
  traceTreeCaught(f, "rotate above"_s, [&] { holder.set_textRotation(f.str("rotate270"_s)); });
  imports::trace(f, "rotations"_s, turned.textRotation(), r.textRotation(), plain.textRotation());

  // 100,000 groups deep: every walk is iterative.
  constexpr int32_t kDepth = 100000;
  NN<TextElement> leaf = text(f, "deep"_s);
  ContentElement top = leaf;
  // Each pass wraps the tree made so far, so top ends as the outermost group with 100,000 groups
  // above the leaf.
  for (int32_t i = 0; i < kDepth; ++i) top = f.construct<GroupElement>(listOf(f, top));
  NN<ContentElement> root(top.p);
  // The same object seen as a group; this holds because the loop ran at least once and top is no
  // longer the leaf.
  NN<GroupElement> rootGroup(top.p);
  imports::trace(f, "deep"_s, root.rawText(), f.deref(rootGroup.getElementAtCharIndex(3)).p != nullptr,
                 leaf.textBlockBeginIndex());
  // With the root rotated, setting the leaf has to look up through all its parents. The root is
  // then turned back so the leaf can be rotated, and the last attempt has to look down from the
  // root to find it.
  root.set_textRotation(f.str("rotate90"_s));
  traceTreeCaught(f, "deep rotated root"_s, [&] { leaf.set_textRotation(f.str("rotate90"_s)); });
  root.set_textRotation(f.str("rotate0"_s));
  leaf.set_textRotation(f.str("rotate90"_s));
  traceTreeCaught(f, "deep rotated leaf"_s, [&] { root.set_textRotation(f.str("rotate90"_s)); });
  imports::trace(f, "deep leaf"_s, leaf.textRotation());

  // 100,000 children wide.
  constexpr int32_t kWidth = 100000;
  tq::VectorInstanceBase* many = newList(f);
  for (int32_t i = 0; i < kWidth; ++i) many->appendValue(text(f, "w"_s).p->toAtom());
  NN<GroupElement> wide = f.construct<GroupElement>(pc::handleOf<pc::ObjectHandle>(many));
  // One group takes the place of 50,000 children, so wide goes from 100,000 to 50,001 while its
  // text keeps 100,000 characters.
  NN<GroupElement> half = f.deref(wide.groupElements(0, kWidth / 2));
  imports::trace(f, "wide"_s, wide.elementCount(), half.elementCount(), wide.rawText()->length(),
                 f.deref(wide.getElementAtCharIndex(kWidth - 1)).rawText());
  traceTreeCaught(f, "wide twice"_s, [&] {
    tq::VectorInstanceBase* twice = newList(f);
    NN<TextElement> one = text(f, "o"_s);
    // The element has no parent yet, so the only thing wrong with the list is that it is in it
    // three times.
    for (int32_t i = 0; i < 3; ++i) twice->appendValue(one.p->toAtom());
    wide.setElements(pc::handleOf<pc::ObjectHandle>(twice));
  });
  // Holds the clip on its current frame once the checks are over.
  self.stop();
}

}  // namespace textdoc::impl
