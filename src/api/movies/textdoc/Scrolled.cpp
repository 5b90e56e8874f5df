// Scrolled: the timeline's fields seen through a scroll window that cuts
// lines off above and below.
#include "bodies/Scrolled.bodies.h"

#include <string>

#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/Loader.h"
#include "api/glint/events/Event.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/text/AntiAliasType.h"
#include "api/glint/text/CSMSettings.h"
#include "api/glint/text/Font.h"
#include "api/glint/text/FontStyle.h"
#include "api/glint/text/FontType.h"
#include "api/glint/text/GridFitType.h"
#include "api/glint/text/StyleSheet.h"
#include "api/glint/text/TextColorType.h"
#include "api/glint/text/TextDisplayMode.h"
#include "api/glint/text/TextExtent.h"
#include "api/glint/text/TextField.h"
#include "api/glint/text/TextFieldAutoSize.h"
#include "api/glint/text/TextFieldType.h"
#include "api/glint/text/TextFormat.h"
#include "api/glint/text/TextFormatAlign.h"
#include "api/glint/text/TextFormatDisplay.h"
#include "api/glint/text/TextInteractionMode.h"
#include "api/glint/text/TextRenderer.h"
#include "api/glint/net/URLRequest.h"
#include "textdoc/tq/textdoc/BoundFont.h"
#include "textdoc/tq/textdoc/CffFonts.h"
#include "textdoc/tq/textdoc/Clipboard.h"
#include "textdoc/tq/textdoc/ListedFonts.h"
#include "textdoc/tq/textdoc/EmbeddedSwitch.h"
#include "textdoc/tq/textdoc/Fonts.h"
#include "textdoc/tq/textdoc/LinkStates.h"
#include "textdoc/tq/textdoc/Renderer.h"
#include "textdoc/tq/textdoc/Resized.h"
#include "textdoc/tq/textdoc/ScaledResized.h"
#include "textdoc/tq/textdoc/Script2Host.h"
#include "textdoc/tq/textdoc/Scrolled.h"
#include "textdoc/tq/textdoc/Sheets.h"
#include "textdoc/tq/textdoc/StyledFields.h"
#include "textdoc/tq/textdoc/GlowSheet.h"
#include "textdoc/tq/textdoc/Tabled.h"
#include "textdoc/tq/textdoc/Unscrolled.h"
#include "vm/core/objects/script_core.h"

namespace textdoc::impl {

namespace {

// Runs `body`; an Error it raises is traced after `what` and "caught".
template <class F>
void traceCaught(pc::Frame& f, pc::StrLit what, F body) {
  // Only builtin::Error is handled, and a body that raises nothing traces nothing. A missing
  // "caught" line therefore means the call went through, so a body whose success matters has to
  // trace it itself or be followed by a trace of the state it left.
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.toString(e));
             }));
}

}  // namespace

}  // namespace textdoc::impl

namespace textdoc::impl {

using tq_textdoc::Scrolled;
using api::glint_display::DisplayObject;
using api::glint_display::Sprite;
using api::glint_geom::Rectangle;

// Moves everything on the root into a new sprite and gives that sprite a scroll rectangle. The
// loop takes child 0 each time because every addChild to the window takes the child off self;
// counting an index upwards would skip every second child.
void Scrolled_ctor(pc::FrameOf<Scrolled>& f, NN<Scrolled> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
  // The window joins self only after the loop has emptied it. Added earlier, it would itself be
  // among the children being moved, and the loop would try to put it inside itself.
  NN<Sprite> window = f.construct<Sprite>();
  while (self.numChildren() > 0) window.addChild(self.getChildAt(int32_t(0)));
  // The offset equals the top of the scroll rectangle, so what shows keeps its place on the root:
  // content at y 50 lands at 40 + (50 - 40) = 50. Change one of the two and the other must follow.
  window.set_y(40.0);
  // The window shows its content from y 40 to y 100 (40 + 60) and x 0 to 300; a line crossing
  // either edge is cut there.
  window.set_scrollRect(pc::Value::ofObject(f.construct<Rectangle>(0.0, 40.0, 300.0, 60.0).p));
  self.addChild(window);
  // A loop back to the first frame would place the fields again on the
  // root, outside the window.
  self.stop();
  // The rectangle is read back through the property and its fields fetched by name, so the trace
  // reports what the window holds and not the numbers passed in above.
  pc::Value shown = window.scrollRect();
  imports::trace(f, "window"_s, window.numChildren(), f.get(shown, "y"_n), f.get(shown, "height"_n));
}

}  // namespace textdoc::impl

namespace textdoc::impl {

// Only the base construction runs, so the children stay directly on the root, at their own places
// and with no scroll rectangle.
void Unscrolled_ctor(pc::FrameOf<tq_textdoc::Unscrolled>& f, NN<tq_textdoc::Unscrolled> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
}

}  // namespace textdoc::impl

namespace textdoc::impl {

// Traces each placed field's size, gives it a fixed one and traces it again. Every child is taken
// as a TextField, so anything else placed on this timeline would break the loop.
void Resized_ctor(pc::FrameOf<tq_textdoc::Resized>& f, NN<tq_textdoc::Resized> self) {
  using api::glint_text::TextField;
  // The base construction comes first: the loop below works on the children that are on self by
  // then, and adds or removes none, so the index stays good.
  f.superConstruct<api::glint_display::MovieClip>(self);
  for (int32_t i = 0; i < self.numChildren(); ++i) {
    NN<TextField> t = f.deref<TextField>(pc::Value::ofObject(self.getChildAt(i).p));
    imports::trace(f, "placed"_s, i, t.width(), t.height());
    t.set_width(60.0);
    t.set_height(20.0);
    // The text width is traced only as above zero or not, which keeps the line free of the exact
    // measure of the font while still showing that the text was laid out.
    imports::trace(f, "resized"_s, i, t.width(), t.height(), t.textWidth() > 0);
    t.set_height(20.0);
  }
}

}  // namespace textdoc::impl

namespace textdoc::impl {

// Follows the same walk as Resized_ctor for the placed fields, adding hit tests after the new
// size, then repeats the question of size on a field turned by script. All children must be
// TextFields here too.
void ScaledResized_ctor(pc::FrameOf<tq_textdoc::ScaledResized>& f, NN<tq_textdoc::ScaledResized> self) {
  using api::glint_text::TextField;
  f.superConstruct<api::glint_display::MovieClip>(self);
  for (int32_t i = 0; i < self.numChildren(); ++i) {
    NN<TextField> t = f.deref<TextField>(pc::Value::ofObject(self.getChildAt(i).p));
    imports::trace(f, "scaled"_s, i, t.width(), t.height());
    t.set_width(120.0);
    t.set_height(30.0);
    // The two points lie on either side of x 60. For a field scaled by 2 across, a width of 120 is
    // 60 of its own units, so x 50 is inside and x 70 outside; the pair of answers shows in which
    // units the new width was taken.
    imports::trace(f, "rescaled"_s, i, t.width(), t.height(), t.getLineIndexAtPoint(50.0, 5.0),
                   t.getLineIndexAtPoint(70.0, 5.0));
  }
  // This field is never added to self, so its sizes are asked of a field without a parent.
  NN<TextField> turned = f.construct<TextField>();
  turned.set_height(40.0);
  // A quarter turn swaps the axes. The 40 was set as the height before the turn, so the width and
  // height read after it tell whether sizes are measured along the field's own axes or those
  // around it.
  turned.set_rotation(90.0);
  imports::trace(f, "turned"_s, turned.width(), turned.height());
  // Both sizes are traced again because setting the width of a turned field may change either of
  // them.
  turned.set_width(10.0);
  imports::trace(f, "turned"_s, turned.width(), turned.height());
}

}  // namespace textdoc::impl

namespace textdoc::impl {

// Walks the Font class in a fixed order: the listed fonts, a bare Font, refused arguments,
// registration, then TextField's compatibility question. The counts depend on that order, since
// registering a font changes what enumerateFonts lists afterwards.
void Fonts_ctor(pc::FrameOf<tq_textdoc::Fonts>& f, NN<tq_textdoc::Fonts> self) {
  using api::glint_text::Font;
  f.superConstruct<api::glint_display::MovieClip>(self);
  pc::Value listed = pc::Value::ofObject(f.classOf<Font>().enumerateFonts().p);
  imports::trace(f, "fonts"_s, f.get(listed, "length"_n));
  // The document must list at least two fonts, as entries 0 and 1 are read without looking at the
  // length. Further fonts are counted in the line above but not described.
  for (pc::Value entry : {f.get(listed, "0"_n), f.get(listed, "1"_n)}) {
    NN<Font> font = f.deref<Font>(entry);
    // The three hasGlyphs answers stand side by side for one font; the last text ends in U+00E9,
    // so it differs from the first kind by a letter outside ASCII.
    imports::trace(f, "font"_s, font.fontName(), font.fontStyle(), font.fontType(), font.hasGlyphs(f.str("Wavy 0123"_s)),
                   font.hasGlyphs(f.str(""_s)), font.hasGlyphs(f.str("Wavy\u00e9"_s)));
  }
  // A Font made directly, with no font bound to its class, shows what name, style and type read as
  // when nothing describes them.
  NN<Font> plain = f.construct<Font>();
  imports::trace(f, "plain"_s, plain.fontName(), plain.fontStyle(), plain.fontType(), plain.hasGlyphs(f.str("a"_s)));
  // Passing true asks for device fonts too. Only the count is traced; it depends on the fonts of
  // the machine, unlike the count above.
  pc::Value withDevice = pc::Value::ofObject(f.classOf<Font>().enumerateFonts(true).p);
  imports::trace(f, "with device"_s, f.get(withDevice, "length"_n));
  // Handled here and not through traceCaught, so the line reads "null" and the error without the
  // word "caught"; the traces compared with this output depend on such wording.
  f.tryCatch([&] { plain.hasGlyphs(nullptr); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, "null"_s, f.toString(e)); }));
  f.tryCatch([&] { f.classOf<Font>().registerFontFromByteArray(pc::Value::null()); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, "bytes"_s, f.toString(e)); }));
  // A class bound to a font learns its description; registered (twice:
  // the second replaces the first) it is listed once more.
  NN<tq_textdoc::BoundFont> bound = f.construct<tq_textdoc::BoundFont>();
  imports::trace(f, "bound"_s, bound.fontName(), bound.fontStyle(), bound.hasGlyphs(f.str("aW"_s)));
  // registerFont takes the class and not an instance, so the handle wraps the class object of
  // BoundFont; the instance above is needed only for its traced description.
  const pc::ObjectHandle boundClass{f.classOf<tq_textdoc::BoundFont>().p};
  f.classOf<Font>().registerFont(boundClass);
  f.classOf<Font>().registerFont(boundClass);
  imports::trace(f, "registered"_s, f.get(pc::Value::ofObject(f.classOf<Font>().enumerateFonts().p), "length"_n));
  // Six different values, one for each property, so an argument that landed in the wrong property
  // would show in the trace. All of them are exact in binary and print without rounding.
  NN<api::glint_text::TextExtent> extent = f.construct<api::glint_text::TextExtent>(1.5, 2.0, 3.0, 4.0, 5.0, 6.0);
  imports::trace(f, "extent"_s, extent.width(), extent.height(), extent.textFieldWidth(), extent.textFieldHeight(),
                 extent.ascent(), extent.descent());
  // Two arguments that are no font class: null, and the class of this document, which is a
  // MovieClip. Each is tried in its own tryCatch, so the first error does not keep the second from
  // being tried.
  for (pc::Value wrong : {pc::Value::null(), pc::Value::ofObject(f.classOf<tq_textdoc::Fonts>().p)})
    f.tryCatch([&] { f.classOf<Font>().registerFont(pc::ObjectHandle{wrong.object()}); },
               pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, "refused"_s, f.toString(e)); }));
  // isFontCompatible is asked of the TextField class and not of a field, so no field has to exist
  // for it.
  auto fields = f.classOf<api::glint_text::TextField>();
  String* dejavu = f.str("DejaVu Embedded"_s);
  // The answers go into one line and are told apart by position alone: a font name with no style
  // and with bold, a name that is not expected to exist, and so on. Adding a case in the middle
  // shifts the meaning of the rest.
  imports::trace(f, "compatible"_s, fields.isFontCompatible(dejavu, nullptr), fields.isFontCompatible(dejavu, f.str("bold"_s)),
                 fields.isFontCompatible(f.str("aardvark"_s), f.str("bold"_s)),
                 fields.isFontCompatible(f.str(""_s), f.str("bold"_s)), fields.isFontCompatible(nullptr, nullptr),
                 fields.isFontCompatible(f.str("_sans"_s), nullptr));
}

// Sets nothing itself: the name and style that Fonts_ctor traces for this class have to come from
// the base Font construction, so this call must stay.
void BoundFont_ctor(pc::FrameOf<tq_textdoc::BoundFont>& f, NN<tq_textdoc::BoundFont> self) {
  f.superConstruct<api::glint_text::Font>(self);
}

void ListedFonts_ctor(pc::FrameOf<tq_textdoc::ListedFonts>& f, NN<tq_textdoc::ListedFonts> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
  // The listener is the onFrame method fetched from self by name, because addEventListener takes a
  // script function object and not a C++ function. It is never removed, so the list is looked at
  // on every frame.
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
}

// Builds the font names into one comma-separated string on each frame and compares it with the
// string kept in _seen; a line is traced only when they differ.
void ListedFonts_onFrame(pc::FrameOf<tq_textdoc::ListedFonts>& f, NN<tq_textdoc::ListedFonts> self,
                         api::glint_events::Event) {
  using api::glint_text::Font;
  // Asked anew on each frame, so a font that joins the list after construction is seen on the next
  // frame.
  pc::Value listed = pc::Value::ofObject(f.classOf<Font>().enumerateFonts().p);
  const int32_t count = int32_t(f.toNumber(f.get(listed, "length"_n)));
  String* names = f.str(""_s);
  for (int32_t i = 0; i < count; ++i) {
    // The comma goes before each name but the first, so fonts A and B give "A,B" with none at the
    // end.
    if (i) names = f.concat(names, f.str(","_s));
    names = f.concat(names, f.toString(pc::Value::of(f.deref<Font>(f.getIndex(listed, i)).fontName())));
  }
  // Only the names and their order count. A font replaced by another of the same name, or one
  // whose style alone changes, leaves the string equal and traces nothing.
  if (f.strictEquals(pc::Value::of(names), pc::Value::of(_seen(self)))) return;
  // Kept before the next frame compares, otherwise the same list would be traced on every frame.
  set__seen(self, names);
  imports::trace(f, "listed"_s, count, names);
}

}  // namespace textdoc::impl

namespace textdoc::impl {

// The strings the CffFonts document tests, in UTF-8; the play test asks
// FreeType about the same ones.
constexpr const char* kCffStrings[] = {"", "Wavy 0123", "\u0178\u20AC", "\u03A9\u0416", "\u4E2D",
                                       "\u05D0", "\u2603", "\uFFFD", "\t"};

// Asks each listed CFF font about every string in kCffStrings and traces the answers by number.
// Fonts of other types are passed over.
void CffFonts_ctor(pc::FrameOf<tq_textdoc::CffFonts>& f, NN<tq_textdoc::CffFonts> self) {
  using api::glint_text::Font;
  f.superConstruct<api::glint_display::MovieClip>(self);
  pc::Value listed = pc::Value::ofObject(f.classOf<Font>().enumerateFonts().p);
  const int32_t count = int32_t(f.toNumber(f.get(listed, "length"_n)));
  for (int32_t i = 0; i < count; ++i) {
    NN<Font> font = f.deref<Font>(f.getIndex(listed, i));
    // The type word is the only filter; without it the other embedded fonts would add "glyphs"
    // lines of their own and upset the order.
    if (!f.equals(pc::Value::of(font.fontType()), pc::Value::of(f.str("embeddedCFF"_s)))) continue;
    imports::trace(f, "cff"_s, font.fontName());
    // Numbers the strings by their place in kCffStrings, starting again at 0 for each font:
    // "glyphs 3" is the answer for the Greek and Cyrillic pair. Reordering the table renumbers the
    // trace, so new strings belong at its end.
    int32_t k = 0;
    for (const char* text : kCffStrings)
      imports::trace(f, "glyphs"_s, k++, font.hasGlyphs(f.core()->newStringUTF8(text)));
  }
}

}  // namespace textdoc::impl

namespace textdoc::impl {

// Traces the words of the text constants, then drives TextRenderer's settings. Those are held by
// the class and not by a field, so each step starts from what the one before left behind, and the
// order of the steps is part of the result.
void Renderer_ctor(pc::FrameOf<tq_textdoc::Renderer>& f, NN<tq_textdoc::Renderer> self) {
  using api::glint_text::CSMSettings;
  using api::glint_text::TextField;
  using api::glint_text::TextRenderer;
  f.superConstruct<api::glint_display::MovieClip>(self);
  auto r = f.classOf<TextRenderer>();
  NN<TextField> t = f.construct<TextField>();
  auto sizes = f.classOf<api::glint_text::TextFieldAutoSize>();
  auto types = f.classOf<api::glint_text::AntiAliasType>();
  // The constants are traced by value, since scripts compare and assign the words themselves.
  imports::trace(f, "names"_s, sizes.NONE(), sizes.LEFT(), sizes.CENTER(), sizes.RIGHT(), types.NORMAL(),
                 types.ADVANCED());
  {
    namespace gt = api::glint_text;
    auto ft = f.classOf<gt::TextFieldType>();
    auto al = f.classOf<gt::TextFormatAlign>();
    auto di = f.classOf<gt::TextFormatDisplay>();
    auto im = f.classOf<gt::TextInteractionMode>();
    auto gf = f.classOf<gt::GridFitType>();
    auto tc = f.classOf<gt::TextColorType>();
    auto dm = f.classOf<gt::TextDisplayMode>();
    auto fs = f.classOf<gt::FontStyle>();
    auto fy = f.classOf<gt::FontType>();
    // These lines are read by position, so a new constant should go at the end of a line or into a
    // line of its own.
    imports::trace(f, "names"_s, ft.INPUT(), ft.DYNAMIC(), al.LEFT(), al.CENTER(), al.RIGHT(), al.JUSTIFY(), al.START(),
                   al.END(), di.INLINE(), di.BLOCK(), im.NORMAL(), im.SELECTION());
    imports::trace(f, "names"_s, gf.NONE(), gf.PIXEL(), gf.SUBPIXEL(), tc.DARK_COLOR(), tc.LIGHT_COLOR(), dm.LCD(),
                   dm.CRT(), dm.DEFAULT(), fs.REGULAR(), fs.BOLD(), fs.ITALIC(), fs.BOLD_ITALIC(), fy.EMBEDDED(),
                   fy.EMBEDDED_CFF(), fy.DEVICE());
    // The field answers in the same words.
    imports::trace(f, "field words"_s, f.strictEquals(pc::Value::of(t.type()), pc::Value::of(ft.DYNAMIC())),
                   f.strictEquals(pc::Value::of(t.gridFitType()), pc::Value::of(gf.PIXEL())));
  }
  // The class's switch and the field's own setting are traced together before anything is set, as
  // the base for the lines that follow.
  imports::trace(f, "switch"_s, r.antiAliasType(), t.antiAliasType());
  // For each word the field's property is read beside the switch, which shows whether the switch
  // changes what a field reports or only how it is drawn. The list ends with "default", so the
  // next step starts from there.
  for (const char* name : {"advanced", "on", "off", "default"}) {
    r.set_antiAliasType(f.core()->newStringUTF8(name));
    imports::trace(f, "switch"_s, f.core()->newStringUTF8(name), r.antiAliasType(), t.antiAliasType());
  }
  // The field now asks for one thing and the switch for another; reading the field under "on" and
  // again under "default" shows which of the two its property answers with.
  t.set_antiAliasType(f.str("normal"_s));
  r.set_antiAliasType(f.str("on"_s));
  imports::trace(f, "switch over the field"_s, t.antiAliasType());
  r.set_antiAliasType(f.str("default"_s));
  imports::trace(f, "switch over the field"_s, t.antiAliasType());
  traceCaught(f, "switch null"_s, [&] { r.set_antiAliasType(nullptr); });
  imports::trace(f, "level"_s, r.maxLevel());
  // Each level is traced next to the value read back, so one that is refused or adjusted shows as
  // a difference, such as 5 asked and another number read.
  for (int32_t level : {5, 7, 3, 0}) {
    r.set_maxLevel(level);
    imports::trace(f, "level"_s, level, r.maxLevel());
  }
  r.set_displayMode(f.str("lcd"_s));
  imports::trace(f, "mode"_s, r.displayMode());
  // Three different values, so the trace shows which argument became the size, the inside cutoff
  // and the outside cutoff.
  NN<CSMSettings> row = f.construct<CSMSettings>(10.0, 0.5, -0.5);
  imports::trace(f, "row"_s, row.fontSize(), row.insideCutoff(), row.outsideCutoff());
  // The table is a script array and its rows are pushed by a call by name, just as a script would
  // build it.
  NN<builtin::Array> table = f.construct<builtin::Array>();
  f.call(table, "push"_n, pc::Value::ofObject(row.p));
  // The table is good at this point, so an error can come only from the null style. The damaged
  // row is added further down for the same reason.
  traceCaught(f, "table style null"_s, [&] {
    r.setAdvancedAntiAliasingTable(f.str("F"_s), nullptr, f.str("dark"_s), table);
  });
  traceCaught(f, "table name null"_s, [&] { r.setAdvancedAntiAliasingTable(nullptr, nullptr, nullptr, table); });
  // Called without traceCaught: an error here would leave the constructor, and neither "table set"
  // nor the last case would be traced.
  r.setAdvancedAntiAliasingTable(f.str("F"_s), f.str("bold"_s), f.str("light"_s), table);
  imports::trace(f, "table set"_s);
  // A plain number is no CSMSettings row. It goes into the same array that was just accepted, so
  // this must stay after the valid call; the table is then offered for "dark", a different colour
  // from the one set above.
  f.call(table, "push"_n, 1);
  traceCaught(f, "table damaged"_s, [&] {
    r.setAdvancedAntiAliasingTable(f.str("F"_s), f.str("bold"_s), f.str("dark"_s), table);
  });
}

}  // namespace textdoc::impl

namespace textdoc::impl {

// Sets a table for one font, style and colour type before touching the fields, then traces each
// placed field's anti-aliasing before and after. Every child must be a TextField.
void Tabled_ctor(pc::FrameOf<tq_textdoc::Tabled>& f, NN<tq_textdoc::Tabled> self) {
  using api::glint_text::CSMSettings;
  using api::glint_text::TextField;
  using api::glint_text::TextRenderer;
  f.superConstruct<api::glint_display::MovieClip>(self);
  auto r = f.classOf<TextRenderer>();
  NN<builtin::Array> table = f.construct<builtin::Array>();
  // Both rows carry the same cutoffs, 0.0 and -1.2, at sizes 1 and 200. A size between them, say
  // 24, gets those cutoffs whether the nearer row is taken or the two are blended.
  f.call(table, "push"_n, pc::Value::ofObject(f.construct<CSMSettings>(1.0, 0.0, -1.2).p));
  f.call(table, "push"_n, pc::Value::ofObject(f.construct<CSMSettings>(200.0, 0.0, -1.2).p));
  r.setAdvancedAntiAliasingTable(f.str("DejaVu Tabled"_s), f.str("regular"_s), f.str("dark"_s), table);
  for (int32_t i = 0; i < self.numChildren(); ++i) {
    NN<TextField> t = f.deref<TextField>(pc::Value::ofObject(self.getChildAt(i).p));
    // Read before any change, because the trace below shows the old and the new setting together.
    String* before = t.antiAliasType();
    // The field named "normal" is picked out by its instance name and switched; the rest keep the
    // setting they were placed with. Renaming it on the timeline would leave both settings in its
    // line equal.
    if (f.strictEquals(pc::Value::of(t.name()), pc::Value::of(f.str("normal"_s))))
      t.set_antiAliasType(f.str("normal"_s));
    imports::trace(f, "field"_s, t.name(), before, t.antiAliasType());
  }
}

}  // namespace textdoc::impl

namespace textdoc::impl {

// Takes the rich text form through its uses: out and in again, ranges, insertion, pasting under a
// limit, refused forms and the switches beside them. Fields a to e are separate and never put on
// the stage, so one part cannot disturb another except where it goes on with the same field.
void Clipboard_ctor(pc::FrameOf<tq_textdoc::Clipboard>& f, NN<tq_textdoc::Clipboard> self) {
  using api::glint_text::TextField;
  using api::glint_text::TextFormat;
  f.superConstruct<api::glint_display::MovieClip>(self);
  auto u8 = [&](const char* text) { return f.core()->newStringUTF8(text); };
  auto field = [&](const char* text) {
    NN<TextField> t = f.construct<TextField>();
    t.set_text(u8(text));
    return t;
  };
  pc::Value fields = pc::Value::ofObject(f.deref(f.classOf<TextField>().richTextFields()).p);
  // Index 16 is the seventeenth name; the length traced in front tells whether it is also the
  // last.
  imports::trace(f, "fields"_s, f.get(fields, "length"_n), f.getIndex(fields, 0), f.getIndex(fields, 16));

  // One run out and back in: the same text, space included, and format.
  NN<TextField> a = field("a b");
  NN<TextFormat> bold = f.construct<TextFormat>();
  bold.set_bold(pc::Value::of(true));
  bold.set_size(pc::Value::of(int32_t(20)));
  // With no range given the format covers the whole text, which is what makes "a b" a single run.
  a.setTextFormat(bold);
  String* form = a.getXMLText();
  imports::trace(f, "form"_s, form);
  NN<TextField> back = f.construct<TextField>();
  back.insertXMLText(int32_t(0), int32_t(0), form);
  // The form taken from the second field is compared with the first one as a string, so any
  // attribute lost or reordered on the way in or out makes it false, even when the text is equal.
  imports::trace(f, "back"_s, back.text(), f.strictEquals(pc::Value::of(back.getXMLText()), pc::Value::of(form)));
  imports::trace(f, "empty"_s, f.construct<TextField>().getXMLText());

  // Two runs, markup characters, a range and the selection.
  NN<TextField> b = field("x<&>\"y");
  // The end is exclusive: characters 0 and 1, "x<", become bold and the other four stay as they
  // were, hence two runs.
  b.setTextFormat(bold, int32_t(0), int32_t(2));
  imports::trace(f, "two runs"_s, b.getXMLText());
  // Characters 1 and 2, "<&", lie on either side of the change of format at 2, so even this short
  // range has to come out as two runs.
  imports::trace(f, "range"_s, b.getXMLText(int32_t(1), int32_t(3)));
  // Characters 3 and 4, the ">" and the quote, both need escaping in the form and both lie in the
  // second run.
  b.setSelection(int32_t(3), int32_t(5));
  imports::trace(f, "copy"_s, b.copyRichText());

  // No runs: the range goes, its ends in either order.
  NN<TextField> c = field("Hello");
  // The ends 4 and 1 cover characters 1 to 3: "ell" goes out of "Hello" and "Ho" is left. The
  // insertion below counts on that, putting its text at 1, between the two letters.
  c.insertXMLText(int32_t(4), int32_t(1), u8("<glintrichtext version=\"1\"/>"));
  imports::trace(f, "no runs"_s, c.text());
  // Flags are true only for the text true; size takes the string.
  c.insertXMLText(int32_t(1), int32_t(1),
                  u8("<glintrichtext version=\"1\"><textformat bold=\"TRUE\" italic=\"true\" size=\"12\">(ell)"
                     "</textformat><textformat underline=\"yes\">(!)</textformat></glintrichtext>"));
  // The two runs go in without their parentheses, making "Hell!o": 1 to 4 is "ell" with the first
  // run's format and 4 to 5 is "!" with the second's.
  NN<TextFormat> got = f.deref(c.getTextFormat(int32_t(1), int32_t(4)));
  NN<TextFormat> mark = f.deref(c.getTextFormat(int32_t(4), int32_t(5)));
  imports::trace(f, "inserted"_s, c.text(), got.bold(), got.italic(), got.size(), mark.underline(),
                 c.selectionBeginIndex());

  // A paste keeps to maxChars: two of "abc" fit, the next run none.
  NN<TextField> d = field("12345678");
  // The field already holds eight characters, so there is room for 10 - 8 = 2, and the text ends
  // as "12345678ab". The limit is set after the text and before the paste it has to bound.
  d.set_maxChars(int32_t(10));
  d.setSelection(int32_t(8), int32_t(8));
  const char* twoRuns =
      "<glintrichtext version=\"1\"><textformat>(abc)</textformat><textformat>(de)</textformat></glintrichtext>";
  const bool pasted = d.pasteRichText(u8(twoRuns));
  imports::trace(f, "paste"_s, pasted, d.text(), d.caretIndex());

  // Refused forms: pasting says false, inserting raises.
  NN<TextField> e = field("keep");
  // Each form is wrong in one way only: another version, an unknown attribute, a run with no text,
  // and a tag that is cut off. The text is traced after each, so a form that was refused but still
  // changed the field would show.
  for (const char* bad : {"<glintrichtext version=\"2\"><textformat>(x)</textformat></glintrichtext>",
                          "<glintrichtext version=\"1\"><textformat foo=\"1\">(x)</textformat></glintrichtext>",
                          "<glintrichtext version=\"1\"><textformat>()</textformat></glintrichtext>",
                          "<glintrichtext"}) {
    const bool pasted = e.pasteRichText(u8(bad));
    imports::trace(f, "refused"_s, pasted, e.text());
  }
  traceCaught(f, "version"_s, [&] {
    // No runs in this form, so the version alone can raise the error.
    e.insertXMLText(int32_t(0), int32_t(0), u8("<glintrichtext version=\"2\"/>"));
  });
  traceCaught(f, "name"_s, [&] {
    e.insertXMLText(int32_t(0), int32_t(0),
                    u8("<glintrichtext version=\"1\"><textformat foo=\"1\">(x)</textformat></glintrichtext>"));
  });
  traceCaught(f, "null"_s, [&] { e.pasteRichText(nullptr); });
  // The text is "keep" again only if none of the refused or raising calls above touched the field.
  imports::trace(f, "after"_s, e.text());

  // The switches beside: stored, but the wheel stays off.
  imports::trace(f, "switches"_s, e.useRichTextClipboard(), e.htmlParagraphBehavior(), e.textInteractionMode(),
                 e.mouseWheelEnabled());
  e.set_useRichTextClipboard(true);
  e.set_htmlParagraphBehavior(true);
  e.set_mouseWheelEnabled(true);
  imports::trace(f, "switches"_s, e.useRichTextClipboard(), e.htmlParagraphBehavior(), e.textInteractionMode(),
                 e.mouseWheelEnabled());
  // The domain list: made once on the first read, kept as set.
  pc::Value domains = pc::Value::ofObject(e.allowedDomains().p);
  // Two reads compared by identity: a list made afresh on each read would give false, and an entry
  // pushed to it would be lost.
  imports::trace(f, "domains"_s, f.get(domains, "length"_n),
                 f.strictEquals(domains, pc::Value::ofObject(e.allowedDomains().p)));
  f.call(domains, "push"_n, "example.org"_s);
  // Setting no list drops the present one, so the next read makes a new list: another object,
  // without the entry just pushed to the old one.
  e.set_allowedDomains(pc::ObjectHandle{});
  pc::Value fresh = pc::Value::ofObject(e.allowedDomains().p);
  imports::trace(f, "domains"_s, f.get(fresh, "length"_n), f.strictEquals(fresh, domains));
  // The first list comes back with its entry, so index 0 is the name pushed before it was dropped.
  e.set_allowedDomains(pc::ObjectHandle{domains.object()});
  imports::trace(f, "domains"_s, f.getIndex(pc::Value::ofObject(e.allowedDomains().p), 0));
}

}  // namespace textdoc::impl

namespace textdoc::impl {

// Works one sheet through setStyle, transform and parseCSS, then clears it for the large texts,
// and last gives a field a sheet whose transform is overridden. The lines that trace the names
// show everything gathered so far, so a style added early appears in every later one until the
// clear.
void Sheets_ctor(pc::FrameOf<tq_textdoc::Sheets>& f, NN<tq_textdoc::Sheets> self) {
  using api::glint_text::StyleSheet;
  using api::glint_text::TextFormat;
  f.superConstruct<api::glint_display::MovieClip>(self);
  auto u8 = [&](const char* text) { return f.core()->newStringUTF8(text); };
  auto object = [&] { return f.construct(f.getDefinition("Object"_n)); };
  // The names are sorted before joining, so the trace does not depend on the order in which the
  // sheet happens to list them.
  auto names = [&](NN<StyleSheet> s) {
    pc::Value list = pc::Value::ofObject(f.deref(s.styleNames()).p);
    return f.call(f.call(list, "sort"_n), "join"_n, " "_s);
  };
  // Traces the whole format in a fixed order. The deref needs a real format, which is why the
  // result for a null style is tested by pointer below and not passed here.
  auto format = [&](pc::StrLit what, TextFormat t) {
    NN<TextFormat> x = f.deref(t);
    imports::trace(f, what, x.font(), x.size(), x.color(), x.bold(), x.italic(), x.underline(), x.align(),
                   x.leftMargin(), x.indent(), x.kerning(), x.letterSpacing(), x.display());
  };

  NN<StyleSheet> s = f.construct<StyleSheet>();
  // An unknown name is asked for on an empty sheet. The trace keeps two things apart: whether null
  // came back, and whether the object that came back lacks the property.
  pc::Value none = s.getStyle(f.str("none"_s));
  imports::trace(f, "new"_s, names(s), f.get(s.styleNames(), "length"_n), none.isNull(),
                 f.get(none, "fontSize"_n).isUndefined());

  // A name is kept lower-cased; "14px" is size 14; kerning unset is false.
  pc::Value heading = object();
  f.set(heading, "fontSize"_n, "14px"_s);
  f.set(heading, "color"_n, "#FF0000"_s);
  f.set(heading, "fontWeight"_n, "bold"_s);
  s.setStyle(f.str("Heading"_s), heading);
  imports::trace(f, "set"_s, names(s), f.get(s.getStyle(f.str("HEADING"_s)), "fontSize"_n));
  format("heading"_s, s.transform(s.getStyle(f.str("heading"_s))));
  // Handed to transform directly and never stored in the sheet. Each value is at the edge of what
  // its property reads: a size of zero, a colour without "#", a quoted font list, a hexadecimal
  // margin, a fraction and a unit after a number.
  pc::Value odd = object();
  f.set(odd, "fontSize"_n, "0"_s);
  f.set(odd, "color"_n, "red"_s);
  f.set(odd, "kerning"_n, "2"_s);
  f.set(odd, "fontFamily"_n, "\"Times New Roman\", serif, Mono"_s);
  f.set(odd, "textDecoration"_n, "underline"_s);
  f.set(odd, "fontStyle"_n, "italic"_s);
  f.set(odd, "marginLeft"_n, "0x10"_s);
  f.set(odd, "textIndent"_n, "7.9"_s);
  f.set(odd, "letterSpacing"_n, "1.5em"_s);
  f.set(odd, "display"_n, "inline"_s);
  format("odd"_s, s.transform(odd));
  // A fresh object with no properties shows which fields of a format transform leaves unset, the
  // base for reading the lines above.
  format("empty"_s, s.transform(object()));
  imports::trace(f, "null style"_s, s.transform(pc::Value::null()).p == nullptr);

  // CSS text: raw values, camel-cased names, selector lists.
  s.parseCSS(u8("p { font-family: Arial; font-size:12 }\n/* note */ H1, .Note { color: #00ff00; } q {}"));
  pc::Value p = s.getStyle(f.str("p"_s));
  // The bar added after the size makes a trailing space visible: "font-size:12 }" keeps the space
  // before the brace and is traced as "12 |".
  imports::trace(f, "css"_s, names(s), f.get(p, "fontFamily"_n), f.concat(f.toString(f.get(p, "fontSize"_n)), f.str("|"_s)),
                 f.get(s.getStyle(f.str(".note"_s)), "color"_n), f.get(s.getStyle(f.str("h1"_s)), "color"_n));
  // The same style with its raw "12 " goes through transform, which has to read a number out of
  // it.
  format("css p"_s, s.transform(p));
  // The value keeps its trailing space, which align refuses: the style is
  // kept, the error raised.
  traceCaught(f, "css align"_s, [&] { s.parseCSS(u8("r { text-align:left }")); });
  imports::trace(f, "css align kept"_s, f.concat(f.toString(f.get(s.getStyle(f.str("r"_s)), "textAlign"_n)), f.str("|"_s)));
  // One fault for each text: no colon, no declaration, a long selector list, a missing closing
  // brace and a missing opening one. parseCSS adds to the sheet and does not replace it, so a text
  // that was taken after all would show as a new name.
  for (const char* bad : {"x { color red }", "y { }", "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p2,q2 { color: #1; }",
                          "z { color: #1", "w color: #1; }"}) {
    s.parseCSS(u8(bad));
    imports::trace(f, "refused"_s, names(s));
  }
  // Unlike the refused texts, this one raises. The names traced after it show that "wrong" was
  // stored before its alignment was looked at.
  traceCaught(f, "align"_s, [&] {
    pc::Value wrong = object();
    f.set(wrong, "textAlign"_n, "middle"_s);
    s.setStyle(f.str("wrong"_s), wrong);
  });
  imports::trace(f, "kept before the error"_s, names(s));
  traceCaught(f, "null name"_s, [&] { s.getStyle(nullptr); });
  // Emptied so that the names traced after the large texts come from those alone.
  s.clear();
  imports::trace(f, "cleared"_s, names(s));

  // Damaged and huge texts: a 10 MB value in one rule, 10^5 selectors
  // before one brace (a syntax error), an unclosed block and an unclosed
  // value.
  std::string huge = "huge { note: ";
  // 10 << 20 is 10485760 characters. The font size follows the long value, so the size 9 traced at
  // the end shows that the rest of the rule was still read.
  huge.append(size_t(10) << 20, 'x');
  huge += "; font-size: 9 }";
  s.parseCSS(u8(huge.c_str()));
  std::string selectors;
  // Gives "s0,s1," up to "s99999,", with "t" and the only brace after them.
  for (int i = 0; i < 100000; ++i) selectors += "s" + std::to_string(i) + ",";
  s.parseCSS(u8((selectors + "t { color: #1 }").c_str()));
  s.parseCSS(u8("open { color: #1;"));
  s.parseCSS(u8("cut { color: #1"));
  // One line covers all four texts. The long value is traced by its length and never printed.
  imports::trace(f, "hostile"_s, names(s), f.get(f.get(s.getStyle(f.str("huge"_s)), "note"_n), "length"_n),
                 f.deref(s.transform(s.getStyle(f.str("huge"_s)))).size());

  // A subclass's transform makes the formats a field takes.
  NN<tq_textdoc::GlowSheet> glow = f.construct<tq_textdoc::GlowSheet>();
  // The rule carries a property only GlowSheet knows beside an ordinary size of 30. As its
  // transform sets the colour alone, a traced size other than 30 shows that the overridden method
  // was used.
  glow.parseCSS(u8("p { glow: yes; font-size: 30 }"));
  NN<api::glint_text::TextField> t = f.construct<api::glint_text::TextField>();
  t.set_styleSheet(glow);
  t.set_htmlText(u8("<p>x</p>"));
  NN<TextFormat> at0 = f.deref(t.getTextFormat(int32_t(0), int32_t(1)));
  imports::trace(f, "own transform"_s, at0.color(), at0.size());
}

// Replaces the base transform outright: it reads only "glow", and sizes, fonts and the rest are
// left unset. The result is a new format on every call, never null, also for a missing style.
api::glint_text::TextFormat GlowSheet_transform(pc::FrameOf<tq_textdoc::GlowSheet>& f,
                                                NN<tq_textdoc::GlowSheet> self, pc::Value formatObject) {
  (void)self;
  NN<api::glint_text::TextFormat> out = f.construct<api::glint_text::TextFormat>();
  // The null test comes first so that no property is read from a missing style. The value is a
  // string from the CSS and any non-empty one counts as true, so "no" would glow as well as "yes".
  if (!formatObject.isNullOrUndefined() && f.toBoolean(f.get(formatObject, "glow"_n)))
    out.set_color(f.number(double(0x00FF00)));
  return out;
}

}  // namespace textdoc::impl

namespace textdoc::impl {

namespace {

// The format of character i: colour, bold, underline, size and link.
void traceFormatAt(pc::Frame& f, NN<api::glint_text::TextField> t, pc::StrLit what, int32_t i) {
  // A range of a single character cannot mix formats, so each property read is the one that
  // character really has.
  NN<api::glint_text::TextFormat> x = f.deref(t.getTextFormat(i, i + 1));
  imports::trace(f, what, x.color(), x.bold(), x.underline(), x.size(), x.url());
}

}  // namespace

// Attaches a sheet to a field and traces how markup, text and refused edits behave while it is
// attached. The field and sheet are then kept on self, because StyledFields_onFrame goes on with
// the same two objects once the document is on the stage.
void StyledFields_ctor(pc::FrameOf<tq_textdoc::StyledFields>& f, NN<tq_textdoc::StyledFields> self) {
  using api::glint_text::StyleSheet;
  using api::glint_text::TextField;
  using api::glint_text::TextFormat;
  f.superConstruct<api::glint_display::MovieClip>(self);
  auto u8 = [&](const char* text) { return f.core()->newStringUTF8(text); };
  NN<StyleSheet> s = f.construct<StyleSheet>();
  s.parseCSS(u8("p { color: #FF0000; } .hot { font-weight: bold; } a:link { text-decoration: underline; }\n"
                "title { font-size: 20; } hide { display: none; }"));
  NN<TextField> t = f.construct<TextField>();
  t.set_multiline(true);
  t.set_width(300);
  self.addChild(t);
  auto at = [&](pc::StrLit what, int32_t i) { traceFormatAt(f, t, what, i); };
  // Attached before the markup is set, so the markup is read with the sheet's styles at once.
  t.set_styleSheet(s);
  imports::trace(f, "attached"_s, f.strictEquals(pc::Value::ofObject(t.styleSheet().p), pc::Value::ofObject(s.p)));
  const char* html = "<p>one <span class='HOT'>hot</span> <a href='u'>go</a></p><title>T</title><hide>h</hide>x";
  t.set_htmlText(u8(html));
  imports::trace(f, "text"_s, t.text(), t.numLines());
  // With a sheet attached the markup comes back exactly as it was given, quotes and upper-case
  // class included, and is not written anew from the formats.
  imports::trace(f, "markup kept"_s, f.strictEquals(pc::Value::of(t.htmlText()), pc::Value::of(u8(html))));
  // The indices count characters of the text: "one " fills 0 to 3, so the class starts at 4; "hot"
  // and a space bring the link to 8; "go" and the paragraph end bring the title to 11. Any change
  // to the markup moves them.
  at("plain"_s, 0);
  at("class"_s, 4);
  at("link"_s, 8);
  at("tag"_s, 11);
  at("after"_s, 14);
  // Assigning text reads it as markup too.
  t.set_text(u8("<p>a<span class='hot'>b</span></p>"));
  imports::trace(f, "text as markup"_s, t.text(), t.htmlText());
  at("text a"_s, 0);
  at("text b"_s, 1);
  // The sheet decides: direct edits and formats are refused.
  NN<TextFormat> big = f.construct<TextFormat>();
  big.set_size(pc::Value::of(int32_t(30)));
  // Each edit has its own traceCaught, since an error ends the body it is raised in and would hide
  // the cases after it.
  traceCaught(f, "replaceText"_s, [&] { t.replaceText(int32_t(0), int32_t(1), u8("z")); });
  traceCaught(f, "replaceSelectedText"_s, [&] { t.replaceSelectedText(u8("z")); });
  traceCaught(f, "setTextFormat"_s, [&] { t.setTextFormat(big); });
  traceCaught(f, "defaultTextFormat"_s, [&] { t.set_defaultTextFormat(big); });
  // Reading is still allowed. A size other than 30 and the text "ab" show that none of the refused
  // calls took effect.
  imports::trace(f, "read still"_s, f.deref(t.defaultTextFormat()).size(), t.text());
  // Off the stage (the document is not on it yet) a changed sheet is
  // taken at the next set only.
  set__field(self, t);
  // Both fields must be set before the listener can run, as StyledFields_onFrame dereferences
  // them.
  set__sheet(self, s);
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
}

void StyledFields_onFrame(pc::FrameOf<tq_textdoc::StyledFields>& f, NN<tq_textdoc::StyledFields> self,
                          api::glint_events::Event event) {
  using api::glint_text::StyleSheet;
  using api::glint_text::TextField;
  using api::glint_text::TextFormat;
  (void)event;
  // Runs once only. The removal has to name the same function that was added, so it is fetched
  // from self by the same name as in the constructor; otherwise every frame would repeat the test
  // and add two more fields.
  self.removeEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
  auto u8 = [&](const char* text) { return f.core()->newStringUTF8(text); };
  NN<TextField> t = f.deref(_field(self));
  NN<StyleSheet> s = f.deref(_sheet(self));
  auto at = [&](pc::StrLit what, int32_t i) { traceFormatAt(f, t, what, i); };
  NN<TextFormat> big = f.construct<TextFormat>();
  big.set_size(pc::Value::of(int32_t(30)));
  // A style changed after attaching restyles the field on the stage.
  pc::Value blue = f.construct(f.getDefinition("Object"_n));
  f.set(blue, "color"_n, "#0000FF"_s);
  // The upper-case name reaches the "p" rule that was parsed in lower case. Character 0 is the "a"
  // in that paragraph, so its colour turns from red to 0x0000FF without the field being set again.
  s.setStyle(u8("P"), blue);
  at("restyled"_s, 0);
  // Detached: the formats stay, the markup is the field's own again and
  // formats apply.
  t.set_styleSheet(StyleSheet{});
  // An empty StyleSheet handle detaches the sheet, and the property then reads as null.
  imports::trace(f, "detached"_s, t.styleSheet().p == nullptr, t.text());
  at("kept"_s, 0);
  // The same kind of call raised an error in the constructor; here it applies, to the first
  // character only.
  t.setTextFormat(big, int32_t(0), int32_t(1));
  at("formatted"_s, 0);
  // With no sheet the markup is written from the present formats, so it shows the blue and the
  // size 30 and not the string that was assigned.
  imports::trace(f, "own markup"_s, t.htmlText());

  // The first field's new layout scrolls it, and its listener takes it
  // off the list in the middle of the sheet's restyle: the second field
  // is restyled all the same.
  NN<StyleSheet> shared = f.construct<StyleSheet>();
  NN<TextField> first = f.construct<TextField>();
  first.set_multiline(true);
  first.set_wordWrap(true);
  // Narrow, low and wrapped, so that the text at size 30 needs far more height than the 20 there
  // is and the scroll range has to change.
  first.set_width(100);
  first.set_height(20);
  NN<TextField> second = f.construct<TextField>();
  self.addChild(first);
  self.addChild(second);
  first.set_styleSheet(shared);
  second.set_styleSheet(shared);
  first.set_htmlText(u8("<p>aa bb cc dd ee</p>"));
  second.set_htmlText(u8("<p>z</p>"));
  // Added only after the markup is set, so the scrolls of the first layout are not heard and the
  // ones traced come from the restyle.
  first.addEventListener(f.str("scroll"_s), pc::ObjectHandle{f.get(self, "onScroll"_n).object()});
  pc::Value large = f.construct(f.getDefinition("Object"_n));
  f.set(large, "fontSize"_n, "30"_s);
  f.set(large, "color"_n, "#00FF00"_s);
  shared.setStyle(u8("p"), large);
  // A null parent shows that StyledFields_onScroll ran and took the field off.
  imports::trace(f, "first on the list"_s, first.parent().p != nullptr);
  traceFormatAt(f, first, "first restyled"_s, 0);
  traceFormatAt(f, second, "second restyled"_s, 0);
}

// Called for the first field while the sheet is being applied. It removes the field from self in
// the midst of that work, so whatever walks the sheet's fields must bear the list of children
// changing under it.
void StyledFields_onScroll(pc::FrameOf<tq_textdoc::StyledFields>& f, NN<tq_textdoc::StyledFields> self,
                           api::glint_events::Event event) {
  pc::Value target = f.get(pc::Value::ofObject(event.p), "target"_n);
  imports::trace(f, "scrolled"_s, f.get(target, "text"_n));
  // The parent is checked because a field may scroll more than once: after the first removal its
  // parent is no longer self, and removing it again would be an error.
  if (f.get(target, "parent"_n).object() == self.p) f.call(pc::Value::ofObject(self.p), "removeChild"_n, target);
}

}  // namespace textdoc::impl

namespace textdoc::impl {

// Compares two equal fields, one switched to embedded outlines and one switched there and back.
// They share font, size, text and box and differ only in x, so a width measured on one can stand
// for the other.
void EmbeddedSwitch_ctor(pc::FrameOf<tq_textdoc::EmbeddedSwitch>& f, NN<tq_textdoc::EmbeddedSwitch> self) {
  using api::glint_text::TextField;
  using api::glint_text::TextFormat;
  f.superConstruct<api::glint_display::MovieClip>(self);
  auto field = [&](double x) {
    NN<TextField> t = f.construct<TextField>();
    NN<TextFormat> format = f.construct<TextFormat>();
    format.set_font(f.core()->newStringUTF8("DejaVu Embedded"));
    format.set_size(pc::Value::of(int32_t(20)));
    // Set before the text, because a default format applies to text set after it and not to text
    // already there.
    t.set_defaultTextFormat(format);
    t.set_text(f.core()->newStringUTF8("Hi Hi"));
    t.set_x(x);
    t.set_y(10);
    t.set_width(200);
    t.set_height(40);
    self.addChild(t);
    return t;
  };
  NN<TextField> a = field(10);
  NN<TextField> b = field(300);
  // Measured before the switch, while the field still uses the device font; field b is held
  // against this number as well.
  const double deviceWidth = a.textWidth();
  a.set_embedFonts(true);
  imports::trace(f, "embedded"_s, a.embedFonts(), a.width(), a.height(), a.numLines(), a.text());
  // The outlines' advances, not the device font's.
  imports::trace(f, "widths"_s, a.textWidth(), a.textWidth() == deviceWidth);
  // On and off again: the layout made with the outlines must be given up entirely, so the width
  // has to equal the first measure exactly.
  b.set_embedFonts(true);
  b.set_embedFonts(false);
  imports::trace(f, "back"_s, b.embedFonts(), b.width(), b.height(), b.textWidth() == deviceWidth);
}

}  // namespace textdoc::impl

namespace textdoc::impl {

namespace {

// Both indices point inside a link and not at its first letter: "plain " fills 0 to 5, "first" 6
// to 10 and "second" 11 to 16, so 7 is the "i" and 13 the "c".
constexpr int32_t kFirstLink = 7, kSecondLink = 13;  // "plain [first][second]"

// Traces the links' colour and weight when they differ from the last seen.
void traceLinks(pc::Frame& f, NN<tq_textdoc::LinkStates> self) {
  NN<api::glint_text::TextField> t = f.deref(_field(self));
  NN<api::glint_text::TextFormat> a = f.deref(t.getTextFormat(kFirstLink, kFirstLink + 1));
  NN<api::glint_text::TextFormat> b = f.deref(t.getTextFormat(kSecondLink, kSecondLink + 1));
  const double ca = f.toNumber(a.color()), cb = f.toNumber(b.color());
  const bool ba = f.toBoolean(a.bold()), bb = f.toBoolean(b.bold());
  // Packs both colours and both weights into one number: two low bits for the weights, the next 24
  // for the first colour, 24 more for the second. That is 50 bits, which a double holds exactly,
  // so equal numbers mean equal states. A first link of 0x00C000 in bold adds 49152 * 4 + 1 =
  // 196609.
  const double now = ca * 4 + cb * 4 * 16777216.0 + (ba ? 1 : 0) + (bb ? 2 : 0);
  if (now == _last(self)) return;
  set__last(self, now);
  imports::trace(f, "links"_s, a.color(), a.bold(), b.color(), b.bold());
}

}  // namespace

// Builds a field with two links styled for rest, hover and press, traces where to point at them,
// and then leaves it to LinkStates_onFrame to report changes.
void LinkStates_ctor(pc::FrameOf<tq_textdoc::LinkStates>& f, NN<tq_textdoc::LinkStates> self) {
  using api::glint_geom::Rectangle;
  using api::glint_text::StyleSheet;
  using api::glint_text::TextField;
  f.superConstruct<api::glint_display::MovieClip>(self);
  auto u8 = [&](const char* text) { return f.core()->newStringUTF8(text); };
  NN<StyleSheet> s = f.construct<StyleSheet>();
  s.parseCSS(u8("p { font-size: 20; } a:link { color: #0000FF; } a:hover { color: #FF0000; }\n"
                "a:active { color: #00C000; font-weight: bold; }"));
  NN<TextField> t = f.construct<TextField>();
  t.set_x(20);
  t.set_y(20);
  t.set_width(400);
  t.set_height(40);
  t.set_styleSheet(s);
  t.set_htmlText(u8("<p>plain <a href='one'>first</a><a href='two'>second</a></p>"));
  self.addChild(t);
  // The middles of a character of each link and of "plain".
  auto middle = [&](int32_t i) {
    // The boundaries are in the field's own coordinates; the 20s are the x and y set above and
    // must change with them. A box at x 80 and 10 wide gives 20 + 80 + 5 = 105.
    NN<Rectangle> b = f.deref(t.getCharBoundaries(i));
    return std::to_string(int(20 + b.x() + b.width() / 2)) + " " + std::to_string(int(20 + b.y() + b.height() / 2));
  };
  // The third place is the "a" of "plain", outside both links, for moving the pointer off them.
  imports::trace(f, "places"_s, u8(middle(kFirstLink).c_str()), u8(middle(kSecondLink).c_str()),
                 u8(middle(2).c_str()));
  set__field(self, t);
  // No packed state is negative, so -1 differs from all of them and the first call of traceLinks
  // traces the state at rest. The field must already be stored, as that call reads it.
  set__last(self, -1.0);
  traceLinks(f, self);
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
}

// Looks at the links once a frame, so a state that comes and goes between two frames is not
// traced.
void LinkStates_onFrame(pc::FrameOf<tq_textdoc::LinkStates>& f, NN<tq_textdoc::LinkStates> self,
                        api::glint_events::Event event) {
  (void)event;
  traceLinks(f, self);
}

}  // namespace textdoc::impl

namespace textdoc::impl {

using tq_textdoc::Script2Host;

// Loads another movie, lets it run for a few frames and unloads it. The loader and the countdown
// are kept on self, where onComplete starts the countdown and onFrame runs it down.
void Script2Host_ctor(pc::FrameOf<Script2Host>& f, NN<Script2Host> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
  NN<api::glint_display::Loader> l = f.construct<api::glint_display::Loader>();
  set__loader(self, l);
  self.addChild(l);
  // Listening starts before the load does, so the completion cannot be missed.
  f.call(f.get(l, "contentLoaderInfo"_n), "addEventListener"_n, "complete"_s, f.get(self, "onComplete"_n));
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
  f.call(l, "load"_n, f.construct<api::glint_net::URLRequest>("s2field.qpv"_s));
}

void Script2Host_onComplete(pc::FrameOf<Script2Host>& f, NN<Script2Host> self, api::glint_events::Event) {
  imports::trace(f, "loaded"_s, f.get(_loader(self), "content"_n));
  // Starts the countdown. Until this is set onFrame returns at once, however long the load takes.
  set__wait(self, 6);
}

// Does nothing while _wait is zero or below, which is the state before the load completes and
// again after the unload. From 6, five calls only count down and the sixth reaches 0 and unloads,
// so it happens once for each load.
void Script2Host_onFrame(pc::FrameOf<Script2Host>& f, NN<Script2Host> self, api::glint_events::Event) {
  if (_wait(self) <= 0) return;
  set__wait(self, _wait(self) - 1);
  if (_wait(self) > 0) return;
  f.call(_loader(self), "unload"_n);
  // Read through the loader after the unload, to be held against the "loaded" line: the content
  // should be gone while the loader itself stays on the list.
  imports::trace(f, "unloaded"_s, f.get(_loader(self), "content"_n));
}

}  // namespace textdoc::impl
