// The native halves of TextFormat and TextField (text_field_natives.h).
#include "text_field_natives.h"
#include "text_renderer_natives.h"
#include "style_sheet_natives.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "gc/collector/collector.h"
#include "gc/collector/rooted_vector.h"
#include "platform/text/utf.h"
#include "player/display/events/event_dispatcher.h"
#include "stage/list/display_node.h"
#include "player/core/player/sampler_frame.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script/native_checks.h"
#include "player/script/package_natives.h"
#include "surface/window/glint_key.h"
#include "surface/window/player_window_host.h"
#include "player/script/player_script_core.h"
#include "text/fields/device_text_renderer.h"
#include "text/fields/edit_commands.h"
#include "text/fields/embedded_object.h"
#include "text/fields/field_clipboard.h"
#include "text/fields/composition.h"
#include "text/fields/field_core.h"
#include "text/fields/pointer_input.h"
#include "text/fields/rich_edit.h"
#include "text/fields/set_text.h"
#include "text/fields/text_edit.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/names/string_text.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/values/atom.h"

namespace api::natives {

using tq::pc::Value;
using tq::text::ECharFormat;
using tq::text::EParaFormat;
using tq::text::RichEdit;

namespace {

// RangeError id shared by the line queries and the format range natives, so a bad line number and
// a bad character range reach script as the same error.
constexpr int32_t kErrorRange = 2006;
// Width in pixels of the margin between the box and the text area. boxInTwips turns it into layout
// units before growing the text area by it on all four sides.
constexpr int32_t kGutterPx = 2;
// Class id for dispatchFromPlayer. Both "scroll" and "change" are sent with it, so it stands for
// the plain event class and not for scrolling alone.
constexpr uint32_t kScrollEventClass = 315;  // Event
constexpr uint32_t kTextEventClass = 316;

}  // namespace

using tq::text::threadRenderer;

namespace {

// Decodes the string's UTF-8 bytes into UTF-16 units, the form insertText and setFontName take.
// For example F0 9F 98 80 decodes to 0x1F600; taking off 0x10000 leaves 0xF600, which splits into
// the surrogates D83D and DE00.
std::u16string unitsOf(tq::String* s) {
  const std::string utf8 = tq::utf8Text(s);
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = utf8[i];
    uint32_t cp = c;
    // The lead byte tells how many bytes follow, and the shifted mask below keeps just its payload
    // bits: with three more bytes the mask is 0x07, with one it is 0x1F.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) cp = c & (0x3F >> extra);
    ++i;
    // The second test ends a sequence cut off by the end of the string, so the loop does not read
    // past the last byte.
    for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) cp = (cp << 6) | (uint8_t(utf8[i]) & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

// Rounds to the nearest integer, with ties to the even one in the default rounding mode: 2.5 gives
// 2 and 3.5 gives 4. NaN and infinities give 0. The clamp comes before the cast because converting
// an out-of-range double to int32_t is undefined.
int32_t roundHalfEven(double d) {
  if (!std::isfinite(d)) return 0;
  const double r = std::nearbyint(d);
  return int32_t(std::clamp(r, -2147483648.0, 2147483647.0));
}

// Narrows a 64-bit product to 32 bits by pinning it to the limits instead of wrapping, so a huge
// margin stays huge and keeps its sign.
int32_t saturate32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The position in this table is the stored align value, which is copied unchanged between the
// record and the paragraph format. Reordering the names would change the meaning of existing
// formats.
const char* const kAlignNames[4] = {"left", "right", "center", "justify"};
// The position is the stored display value. The value 3, one past the table, marks a name that
// set_display did not recognise.
const char* const kDisplayNames[3] = {"block", "inline", "none"};

}  // namespace

// --- TextFormat ------------------------------------------------------------

void TextFormatRecord::setFontName(const char16_t* units, int32_t n) {
  std::string out;
  // Reads at most kMaxFontUnits UTF-16 units, so the limit counts units of the source and not
  // bytes of the result.
  for (int32_t i = 0; i < n && i < kMaxFontUnits; ++i) {
    const char16_t u = units[i];
    // A quote, angle bracket, backslash or control character ends the name instead of being
    // skipped: Arial"Bold becomes Arial.
    if (u == '"' || u == '<' || u == '>' || u == '\\' || u == 127 || u < 32) break;
    uint32_t cp = u;
    // Both halves of a surrogate pair must lie within the given length and within the unit limit.
    // A pair split by either one is handled as a lone surrogate below.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && i + 1 < kMaxFontUnits && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      // A surrogate without its partner has no valid UTF-8 form, so the replacement character
      // takes its place.
      cp = 0xFFFD;
    }
    tq::appendUtf8CodePoint(out, cp);
  }
  // The byte length is capped separately, since one unit can take up to three bytes in UTF-8. One
  // byte stays free for the terminating zero that the C string readers of this buffer rely on.
  const size_t n8 = std::min(out.size(), sizeof font - 1);
  std::memcpy(font, out.data(), n8);
  font[n8] = 0;
  // The bit is set even when nothing of the name was kept, so an empty name still counts as a font
  // that was given.
  setMask |= kFmtFont;
}

// The link strings live in the object and not in the plain record, so they are traced here. The
// cursor belongs to the base class, whose return value says how tracing goes on.
bool TextFormatObject::gcTrace(tq::Collector* c, size_t cursor) {
  url_.trace(c);
  target_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

void TextFormatObject::setUrl(tq::String* s) { url_ = s; }
void TextFormatObject::setTarget(tq::String* s) { target_ = s; }

// A property whose mask bit is clear reads as null, whatever number its field still holds. The
// mask alone decides whether a property counts as set.
Value TextFormatObject::intOrNull(uint32_t bit, int32_t v) const {
  return record_.has(bit) ? Value::of(v) : Value::null();
}

Value TextFormatObject::boolOrNull(uint32_t bit, uint8_t v) const {
  return record_.has(bit) ? Value::of(v != 0) : Value::null();
}

// Null and undefined clear the mask bit and leave the old number behind it. Other values are
// converted first and the bit is set last, so a bit newly set here always has a converted number
// behind it.
void TextFormatObject::setRounded(uint32_t bit, int32_t* field, Value value) {
  if (value.isNullOrUndefined()) {
    record_.setMask &= ~bit;
    return;
  }
  *field = roundHalfEven(tq::atomToNumber(tq::Atom(value.word())));
  record_.setMask |= bit;
}

// Builds a new array at each read. Script that edits the returned array changes nothing in the
// format until it assigns the array back.
builtin::Array TextFormatObject::get_tabStops() {
  if (!record_.has(kFmtTabStops)) return builtin::Array{};
  tq::ArrayObject* out = tq::newArrayOf(toplevel(), uint32_t(record_.tabStops.size()));
  for (size_t i = 0; i < record_.tabStops.size(); ++i)
    out->setUintProperty(uint32_t(i), Value::of(record_.tabStops[i]).word());
  return tq::pc::handleOf<builtin::Array>(out);
}

void TextFormatObject::set_tabStops(builtin::Array value) {
  if (!value.p) {
    record_.setMask &= ~kFmtTabStops;
    return;
  }
  auto* array = static_cast<tq::ScriptObject*>(value.p);
  const uint32_t length = array->getLengthProperty();
  // An empty array empties the stored stops but leaves the mask bit as it was. A format whose
  // stops were unset goes on reading null, while one that had stops now reads as an empty array.
  if (length == 0) {
    record_.tabStops.clear();
    return;
  }
  // A length of 2^30 or more is ignored before any memory is asked for, since an array object can
  // report a length far beyond its real elements.
  if (length >= (1u << 30)) return;
  // The stops are gathered in a local vector and moved into the record after the last conversion,
  // so the old list stays whole while elements are still being read.
  std::vector<int32_t> stops(length);
  for (uint32_t i = 0; i < length; ++i) stops[i] = roundHalfEven(tq::atomToNumber(array->getUintProperty(i)));
  record_.tabStops = std::move(stops);
  record_.setMask |= kFmtTabStops;
}

void TextFormatObject::setBool(uint32_t bit, uint8_t* field, Value value) {
  if (value.isNullOrUndefined()) {
    record_.setMask &= ~bit;
    return;
  }
  *field = tq::atomToBoolean(tq::Atom(value.word())) ? 1 : 0;
  record_.setMask |= bit;
}

// Null stands for an unset font. The stored bytes are UTF-8, as setFontName left them.
tq::String* TextFormatObject::get_font() {
  return record_.has(kFmtFont) ? core()->newStringUTF8(record_.font) : nullptr;
}

void TextFormatObject::set_font(tq::String* value) {
  if (!value) {
    record_.setMask &= ~kFmtFont;
    return;
  }
  // setFontName cuts the name and sets the mask bit itself, which is why no bit is set here.
  const std::u16string units = unitsOf(value);
  record_.setFontName(units.data(), int32_t(units.size()));
}

void TextFormatObject::set_color(Value value) {
  if (value.isNullOrUndefined()) {
    record_.setMask &= ~kFmtColor;
    return;
  }
  // All 32 bits are kept as given. applyRecordToCharFormat takes the low 24 later and puts in its
  // own alpha.
  record_.color = tq::atomToInt32(tq::Atom(value.word()));
  record_.setMask |= kFmtColor;
}

// Null clears the mask bit but keeps the old string in the object. Applying a format tests the bit
// as well as the string, so the leftover has no effect.
void TextFormatObject::set_url(tq::String* value) {
  if (!value) {
    record_.setMask &= ~kFmtUrl;
    return;
  }
  setUrl(value);
  record_.setMask |= kFmtUrl;
}

void TextFormatObject::set_target(tq::String* value) {
  if (!value) {
    record_.setMask &= ~kFmtTarget;
    return;
  }
  setTarget(value);
  record_.setMask |= kFmtTarget;
}

tq::String* TextFormatObject::get_align() {
  // The range test protects the table lookup below, because align can also be filled from a
  // paragraph format and not just from set_align.
  if (!record_.has(kFmtAlign) || record_.align < 0 || record_.align > 3) return nullptr;
  return core()->newStringUTF8(kAlignNames[record_.align]);
}

void TextFormatObject::set_align(tq::String* value) {
  if (!value) {
    record_.setMask &= ~kFmtAlign;
    return;
  }
  // The comparison is exact and case-sensitive, so "Left" is refused. The record is written only
  // on a match, which leaves the old alignment in place for a refused name.
  const std::string name = tq::utf8Text(value);
  for (int32_t i = 0; i < 4; ++i) {
    if (name == kAlignNames[i]) {
      record_.align = i;
      record_.setMask |= kFmtAlign;
      return;
    }
  }
  tq::check_raise::notAcceptedValue(toplevel(), "align");
}

Value TextFormatObject::get_letterSpacing() {
  if (!record_.has(kFmtLetterSpacing)) return Value::null();
  // Letter spacing is the one numeric property handed out as a double, so 1.5 is read back as 1.5.
  // The integer properties go through intOrNull.
  return Value::fromWord(tq::atomFromDouble(core()->collector(), record_.letterSpacing));
}

void TextFormatObject::set_letterSpacing(Value value) {
  if (value.isNullOrUndefined()) {
    record_.setMask &= ~kFmtLetterSpacing;
    return;
  }
  // Stored unrounded and even when it is NaN. Rounding to whole twips, and passing over values
  // that are not finite, happens when the record is applied.
  record_.letterSpacing = tq::atomToNumber(tq::Atom(value.word()));
  record_.setMask |= kFmtLetterSpacing;
}

tq::String* TextFormatObject::get_display() {
  // Display has no mask bit: its own value says whether it is known, and an unrecognised name,
  // stored as 3, reads back as null.
  if (record_.display < 0 || record_.display > 2) return nullptr;
  return core()->newStringUTF8(kDisplayNames[record_.display]);
}

void TextFormatObject::set_display(tq::String* value) {
  if (!value) tq::check_raise::nullArgument(toplevel(), "display");
  const std::string name = tq::utf8Text(value);
  // Starts from the value for an unrecognised name, which stays if no table entry matches. No
  // error is raised here; mergeStyle later treats 3 as a block.
  record_.display = 3;
  for (int32_t i = 0; i < 3; ++i)
    if (name == kDisplayNames[i]) record_.display = i;
}

// --- TextField: the rich text and its formats ---------------------------------

tq::text::FieldCore* TextFieldObject::state() {
  // The core that belongs to the display node wins. Without one, the core that initField put in
  // the loader state is used, and the result is null until that has happened.
  if (tq::text::FieldCore* f = tq::text::fieldCoreOf(node())) return f;
  return static_cast<tq::text::FieldCore*>(loaderState());
}

bool TextFieldObject::gcTrace(tq::Collector* c, size_t cursor) { return DisplayObjectObject::gcTrace(c, cursor); }

void TextFieldObject::initField() {
  // A second call does nothing, so a field that already has text and formats is not replaced by an
  // empty one.
  if (state()) return;
  tq::Collector* c = core()->collector();
  setLoaderState(c, tq::text::FieldCore::make(c));
}

// Outline fields lay out in twips with their movie's fonts, device-font
// fields in pixels: switching converts the text area and the layout units,
// so the box keeps its size.
void TextFieldObject::useMovieFonts(bool on) {
  // Finds the table in which embedded fonts are looked up: first that of the edit text definition
  // behind the node, then that of the movie whose code is running. It stays null when neither is
  // known or when the fonts are being switched off.
  tq::CharacterLookup* fonts = nullptr;
  if (on) {
    const tq::DisplayCharacterDef* d = node() ? node()->character() : nullptr;
    if (d && d->kind == tq::DisplayCharacterDef::kEditText) fonts = d->characters;
    if (!fonts) {
      tq::TimelineThread* t = tq::currentCodeContextMovie(toplevel());
      auto* core = static_cast<tq::PlayerScriptCore*>(toplevel()->core());
      tq::CorePlayer* player = core ? core->player() : nullptr;
      auto* stage = player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr;
      if (stage && t && t->movie()) fonts = stage->ops().charactersOf(t->movie());
    }
  }
  // Called for its effect alone: it creates the state if there is none yet, so the pointer used on
  // the next line is not null.
  edit();
  state()->useMovieFonts(on, fonts);
}

bool TextFieldObject::get_embedFonts() { return (edit().flags & tq::text::kEditUseOutlines) != 0; }

void TextFieldObject::set_embedFonts(bool value) {
  RichEdit& e = edit();
  // Assigning the current value must end here, because the switch converts the layout units and
  // would otherwise run again on an already converted field.
  if (get_embedFonts() == value) return;
  e.flags = value ? (e.flags | tq::text::kEditUseOutlines) : (e.flags & ~uint32_t(tq::text::kEditUseOutlines));
  useMovieFonts(value);
  changed();
}

// The entry point through which the natives reach the rich text. It creates the field's core on
// first use and makes sure an inline image host is attached, so callers need no null check. Even
// plain getters can therefore create the state.
RichEdit& TextFieldObject::edit() {
  if (!state()) initField();
  RichEdit& e = state()->edit();
  // A field script wraps takes img tags: its host makes their display
  // objects as the field's children.
  if (!isInlineImageHost(e.host())) e.setHost(inlineImageHost(e.movieVersion()));
  return e;
}

void TextFieldObject::changed() {
  // An auto-sized box follows its text.
  tq::text::autoSizeField(edit());
  // Images are placed after auto-sizing, so they are laid against the final box.
  if (edit().embeddedObjects.get()) placeInlineImages();
  // The picture is drawn again from the rich text at the next paint.
  if (tq::CoreDisplayObject* n = node()) n->ownPictureChanged();
  // Comes last because a "scroll" listener is script and may change the field again. By then the
  // box, the images and the picture are up to date.
  notifyScroll();
}

// Sends "scroll" when one of the four scroll figures differs from what was last recorded. Calling
// it again without a change costs just the comparison, so callers may call it after changed() too.
void TextFieldObject::notifyScroll() {
  RichEdit& e = edit();
  const int32_t v = e.scrollV, maxV = e.maxScrollV(), h = e.scrollH, maxH = e.maxScrollH();
  if (v == e.notifiedScrollV && maxV == e.notifiedMaxScrollV && h == e.notifiedScrollH && maxH == e.notifiedMaxScrollH)
    return;
  // Recorded before the event goes out. A listener that sets a property comes back here through
  // changed(), finds equal figures and returns, instead of setting off the same event again.
  e.notifiedScrollV = v;
  e.notifiedMaxScrollV = maxV;
  e.notifiedScrollH = h;
  e.notifiedMaxScrollH = maxH;
  // The figures above are stored even without a listener, so one added later hears about later
  // movements and not about earlier ones.
  if (!dispatcher() || !dispatcher()->hasEventListener(tq::internEventType("scroll"))) return;
  // Declared outside the if, so that the sampler frame, when there is one, lasts until the
  // listeners have returned.
  std::optional<tq::PlayerSamplerFrame> sampled;
  if (tq::CorePlayer* player = static_cast<tq::PlayerScriptCore*>(core())->player())
    sampled.emplace(*player, "[textScrollEvent]");
  // Slot 0 is not counted in the argument count of 3. After it come the type and the two flags,
  // bubbles and cancelable, both false for "scroll".
  tq::Atom argv[4] = {tq::kNullObjectAtom, core()->internStringUTF8("scroll")->toAtom(), tq::kFalseAtom,
                      tq::kFalseAtom};
  dispatchFromPlayer(kScrollEventClass, 3, argv);
}

// Calls a public method of the field by name, so an override in a script subclass is found. The
// caller leaves argv[0] free for the receiver and does not count it: one argument needs an array
// of two. After a script error threw is true and the result is undefined.
tq::Atom TextFieldObject::callOwnMethod(const char* name, int32_t argc, tq::Atom* argv, bool* threw) {
  tq::Toplevel* top = toplevel();
  const tq::Multiname m(top->publicNamespace(), core()->internStringUTF8(name));
  argv[0] = toAtom();
  tq::Atom result = tq::kUndefinedAtom;
  *threw = false;
  // A script error in the field's own method goes to the uncaught-error
  // report, as a listener's would, and the clipboard goes on with the
  // plain text. Errors script cannot catch go on up.
  tq::runTryCatch(
      core(), [&] { result = top->callProperty(toAtom(), m, argc, argv); },
      [&](tq::Exception* ex) {
        // An exception that script may not catch is thrown on from here, before threw is set or
        // anything is reported.
        if (ex->flags() & tq::Exception::kNotCatchableByScript) core()->throwException(ex);
        *threw = true;
        auto* player = static_cast<tq::PlayerScriptCore*>(core());
        player->reportScriptError(ex, nullptr);
        // The error has been reported at this point. Clearing it keeps later code from taking it
        // for an exception still under way.
        player->setCurrentException(nullptr);
      },
      tq::TryFrame::kCatchAll);
  return result;
}

// The commands' script side: the field's own events and methods.
class FieldCommandContext final : public tq::text::EditCommandContext {
 public:
  explicit FieldCommandContext(TextFieldObject& field) : field_(field) {}
  // Gives the window host only when the field has a node and the player's screen is a PlayerStage.
  // A field off the display list gets null, and the window commands then do nothing.
  tq::PlayerWindowHost* windowHost() {
    tq::CorePlayer* player = static_cast<tq::PlayerScriptCore*>(field_.core())->player();
    return player && field_.node() && dynamic_cast<tq::PlayerStage*>(player->screen()) ? player->windowHost() : nullptr;
  }
  // Returns true when a listener cancelled the event, which tells the command to drop the text.
  // Without a dispatcher nobody can object, so the answer is false and the text goes in.
  bool dispatchTextInput(RichEdit&, const char16_t* text, size_t n) override {
    if (!field_.dispatcher()) return false;
    auto* core = field_.core();
    // "textInput" bubbles and can be cancelled, hence two true flags, and the fourth argument is
    // the text about to be inserted. Slot 0 is again left out of the count.
    tq::Atom argv[5] = {tq::kNullObjectAtom, core->internStringUTF8("textInput")->toAtom(), tq::kTrueAtom,
                        tq::kTrueAtom,
                        core->newStringUTF16(text, int32_t(std::min<size_t>(n, INT32_MAX)))->toAtom()};
    auto* event = static_cast<EventObject*>(field_.dispatchFromPlayer(kTextEventClass, 4, argv));
    return event && event->isDefaultPrevented();
  }
  // The field's own copyRichText (a subclass may replace it) gives the
  // rich form; without one the plain text goes alone.
  std::optional<std::string> copyRichText() override {
    tq::Atom argv[1];
    bool threw = false;
    const tq::Atom rich = field_.callOwnMethod("copyRichText", 0, argv, &threw);
    // A method that threw and one that returned null or undefined are treated alike: there is no
    // rich form. Other results are converted to a string.
    if (threw || tq::atomIsNull(rich) || tq::atomIsUndefinedWord(rich)) return std::nullopt;
    return tq::utf8Text(field_.core()->atomToString(rich));
  }
  // The field's own pasteRichText takes the rich form; one it refuses
  // (damaged, another version) leaves the plain text to be pasted.
  bool pasteRichText(const std::string& rich) override {
    tq::Atom argv[2] = {tq::kNullObjectAtom,
                        field_.core()->newStringUTF8(rich.data(), int32_t(rich.size()))->toAtom()};
    bool threw = false;
    const tq::Atom pasted = field_.callOwnMethod("pasteRichText", 1, argv, &threw);
    // Only the value false counts as a refusal. An override that returns nothing yields undefined,
    // which is taken as a successful paste.
    return !threw && pasted != tq::kFalseAtom;
  }
  // The window hooks of the field's stage, when it has a window.
  bool windowSelectAll() override {
    tq::PlayerWindowHost* host = windowHost();
    return host && host->selectAllText();
  }
  void secureFieldKey(bool special) override {
    if (tq::PlayerWindowHost* host = windowHost()) host->secureFieldKey(special);
  }

 private:
  TextFieldObject& field_;
};

// The pointer's surroundings of a field a script object wraps: the stage's
// text input controller (ours claims the pointer for fields that can be
// selected and takes their focus with the press), the player's clock, the
// keyboard, the "link" event and navigation with navigateToURL's checks.
class FieldPointerContext final : public StageFieldPointer {
 public:
  // The stage and player are worked out before the base class is built, which is why the two
  // helpers below are static and take the field as an argument.
  explicit FieldPointerContext(TextFieldObject& field) : StageFieldPointer(onStage(field), playerOf(field)), field_(field) {}
  bool hasScriptObject() override { return field_.dispatcher() != nullptr; }
  void dispatchLink(const std::string& text) override {
    auto* core = field_.core();
    tq::Atom argv[5] = {tq::kNullObjectAtom, core->internStringUTF8("link")->toAtom(), tq::kTrueAtom, tq::kFalseAtom,
                        core->newStringUTF8(text.data(), int32_t(std::min<size_t>(text.size(), INT32_MAX)))->toAtom()};
    field_.dispatchFromPlayer(kTextEventClass, 4, argv);
  }
  void navigate(const std::string& url, const std::string& target) override {
    auto* core = static_cast<tq::PlayerScriptCore*>(field_.core());
    // Navigation is checked against the context that created the field. If there is none, the root
    // movie's context answers for it.
    tq::SecurityContext* requester = field_.creatorContext();
    if (!requester && core->player()) requester = core->player()->rootSecurityContext();
    tq::navigateFromLink(core, requester, url, target);
  }

 private:
  static tq::CorePlayer* playerOf(TextFieldObject& field) {
    return static_cast<tq::PlayerScriptCore*>(field.core())->player();
  }
  static bool onStage(TextFieldObject& field) {
    tq::CorePlayer* player = playerOf(field);
    return field.node() && player && dynamic_cast<tq::PlayerStage*>(player->screen());
  }
  TextFieldObject& field_;
};

// Off the stage there is no controller to ask, which is a different answer from a controller that
// declines because the text cannot be selected. Focus is taken on the press alone; other pointer
// events claim without moving it.
tq::text::PointerContext::Claim StageFieldPointer::claim(RichEdit& e, int32_t type) {
  if (!onStage_) return Claim::kNoController;
  if (!e.isSelectable()) return Claim::kDeclined;
  if (type == tq::text::kPointerPress) tq::text::setFocusOwner(e, *this, tq::text::kControllerFocusOwner);
  return Claim::kClaimed;
}

// Without a player the clock stands at 0, so callers see no time passing rather than an error.
int64_t StageFieldPointer::timeMs() { return player_ ? player_->currentTime() : 0; }

bool StageFieldPointer::shiftDown() {
  tq::PlatformPlayer* platform = player_ ? player_->platform() : nullptr;
  return platform && platform->isKeyDown(16);
}

// Runs one pointer event through the shared handler. The handler works on the rich text directly
// and does not redraw, so selection and scroll positions are noted before it and compared
// afterwards to decide whether changed() is needed.
bool TextFieldObject::pointerEvent(tq::SPOINT local, tq::SPOINT stagePoint, int32_t type, int32_t clickCount) {
  RichEdit& e = edit();
  // While the platform edits the field natively, the pointer is left to it.
  if (e.flags & tq::text::kEditEditingNatively) return false;
  const int64_t start = e.selectionStart, end = e.selectionEnd;
  const int32_t scrollV = e.scrollV, scrollH = e.scrollH;
  // The local point arrives in twips and is converted to layout units, which depend on the field's
  // fonts and scale. The stage point is passed on unconverted.
  const int32_t x = e.twipsToLayout(local.x, false), y = e.twipsToLayout(local.y, true);
  FieldPointerContext context(*this);
  const bool handled = tq::text::handlePointer(e, context, x, y, type, clickCount, stagePoint.x, stagePoint.y);
  if (start != e.selectionStart || end != e.selectionEnd || scrollV != e.scrollV || scrollH != e.scrollH) changed();
  // Repeats the check even when the selection and position stayed put, since the scroll limits may
  // have moved. After changed() it normally finds nothing new and returns.
  notifyScroll();
  return handled;
}

// One step of scrolling during a drag. It returns true only if the text moved, so a caller can
// tell an idle step from a working one.
bool TextFieldObject::autoScrollStep() {
  RichEdit& e = edit();
  FieldPointerContext context(*this);
  if (!tq::text::autoScrollWhileDragging(e, context)) return false;
  changed();
  notifyScroll();
  return true;
}

void TextFieldObject::focusChanged(bool gained) {
  RichEdit& e = edit();
  const int64_t start = e.selectionStart, end = e.selectionEnd;
  FieldPointerContext context(*this);
  // Gaining or losing focus may change the selection, so it is compared with the earlier one and
  // the field is redrawn only on a difference.
  tq::text::focusChanged(e, context, gained);
  if (start != e.selectionStart || end != e.selectionEnd) changed();
}

bool TextFieldObject::canPaste() { return tq::text::canPaste(edit()); }
bool TextFieldObject::canCopy() { return tq::text::canCopy(edit()); }
bool TextFieldObject::canCut() { return tq::text::canCut(edit()); }
bool TextFieldObject::canClear() { return tq::text::canClear(edit()); }

// Handles one key for the field and returns whether it was taken. An edit is told in a fixed
// order: layout and picture first, then pushFieldEdit, then "change", so listeners see a field
// that is already up to date.
bool TextFieldObject::typeKey(const tq::GlintKey& key) {
  RichEdit& e = edit();
  if (e.flags & tq::text::kEditEditingNatively) return false;
  const bool editable = tq::text::isEditable(e);
  // A counter of edits tells a change of text from a mere caret movement without comparing the
  // whole text before and after.
  const uint64_t edits = e.textEdits;
  const int64_t start = e.selectionStart, end = e.selectionEnd;
  const int32_t scrollV = e.scrollV, scrollH = e.scrollH;
  // The commands reach script through this context: "textInput", the field's rich text copy and
  // paste methods, and the window hooks.
  FieldCommandContext context(*this);
  bool handled = tq::text::handleKey(e, key, context);
  if (e.textEdits != edits) {
    changed();
    pushFieldEdit(node());
    dispatchChange();
  } else {
    // No text was edited, so a moved selection or scroll position needs a redraw but neither
    // pushFieldEdit nor "change".
    if (start != e.selectionStart || end != e.selectionEnd || scrollV != e.scrollV || scrollH != e.scrollH) changed();
    // Enter that left the text as it was (a single line, a line break the
    // field refused) is still heard as a "change" from version 9 on: the
    // field took the key (the stage must not offer it as text again).
    if (editable && key.isNamedKey && key.code == tq::GlintKey::kEnter && tq::text::modifierMask(key) == 0 &&
        e.movieVersion() >= 9) {
      dispatchChange();
      handled = true;
    }
  }
  notifyScroll();
  return handled;
}

bool TextFieldObject::caretKey(const tq::GlintKey& key) {
  // The code counts only for named keys. Others are switched on as 0, so that a character's code
  // is not taken for a caret key.
  switch (key.isNamedKey ? key.code : 0) {
    case tq::GlintKey::kLeft: case tq::GlintKey::kRight: case tq::GlintKey::kUp: case tq::GlintKey::kDown:
    case tq::GlintKey::kHome: case tq::GlintKey::kEnd: case tq::GlintKey::kPageUp: case tq::GlintKey::kPageDown:
      return typeKey(key);
    default:
      return false;
  }
}

// Has three answers: -1 when the key is not an edit command and may go elsewhere, 1 when it is one
// and was carried out, 0 when it is one but did nothing. A modifier key held down always gives -1.
int TextFieldObject::editCommandKey(const tq::GlintKey& key) {
  if (!key.isNamedKey || key.shift || key.control || key.alternate || key.command) return -1;
  switch (key.code) {
    case tq::GlintKey::kClear: case 9: case 10: case 11: case 12:
      return typeKey(key) ? 1 : 0;
    default:
      return -1;
  }
}

void TextFieldObject::dispatchChange() {
  // Without a dispatcher no listener can exist, so neither a sampler frame nor event arguments are
  // made.
  if (!dispatcher()) return;
  // The sampler puts the listeners' time down to the field's change.
  std::optional<tq::PlayerSamplerFrame> sampled;
  if (tq::CorePlayer* player = static_cast<tq::PlayerScriptCore*>(core())->player())
    sampled.emplace(*player, "[textChangeEvent]");
  // Unlike "scroll", "change" bubbles; it cannot be cancelled, since the text has already changed.
  // The event class is the same for both.
  tq::Atom argv[4] = {tq::kNullObjectAtom, core()->internStringUTF8("change")->toAtom(), tq::kTrueAtom,
                      tq::kFalseAtom};
  dispatchFromPlayer(kScrollEventClass, 3, argv);
}

// Inserts text from the input method and returns false only when the field refuses direct input,
// being read-only or ruled by a style sheet. True does not promise that the text changed.
bool TextFieldObject::inputInsertText(const std::u16string& text) {
  RichEdit& e = edit();
  if (e.isReadOnly() || styleSheet()) return false;
  // The whole text is kept for comparison, because an insertion can come to nothing and an equal
  // text must not be announced as a change.
  const std::u16string was = tq::text::utf16Text(e, 0, e.length(), u'\r');
  if (!text.empty()) tq::text::insertText(e, text.data(), int64_t(text.size()), true, false);
  changed();
  // Typing over a selected "a" with another "a" ends here: the field is redrawn, but there is no
  // pushFieldEdit and no "change".
  if (tq::text::utf16Text(e, 0, e.length(), u'\r') == was) return true;
  pushFieldEdit(node());
  dispatchChange();
  return true;
}

// Shows text that is still being composed and returns whether a composition is open. Nothing is
// pushed and no "change" is sent; inputConfirmComposition does both once the text is committed.
bool TextFieldObject::inputSetComposition(const std::u16string& text, int32_t selectionBegin, int32_t selectionEnd) {
  RichEdit& e = edit();
  if (styleSheet()) return false;
  const bool open = tq::text::setComposition(e, text.data(), int64_t(text.size()), selectionBegin, selectionEnd);
  changed();
  return open;
}

namespace {

// A commit's "textInput" goes to the field's script object.
class FieldCompositionContext final : public tq::text::CompositionContext {
 public:
  explicit FieldCompositionContext(TextFieldObject& field) : field_(field) {}
  bool hasScriptObject() override { return field_.dispatcher() != nullptr; }
  // The answer is whether a listener cancelled the event; a dispatch that yields no event object
  // counts as not cancelled.
  bool dispatchTextInput(const char16_t* text, int64_t n) override {
    auto* core = field_.core();
    tq::Atom argv[5] = {tq::kNullObjectAtom, core->internStringUTF8("textInput")->toAtom(), tq::kTrueAtom,
                        tq::kTrueAtom, core->newStringUTF16(text, int32_t(std::min<int64_t>(n, INT32_MAX)))->toAtom()};
    auto* event = static_cast<EventObject*>(field_.dispatchFromPlayer(kTextEventClass, 4, argv));
    return event && event->isDefaultPrevented();
  }

 private:
  TextFieldObject& field_;
};

}  // namespace

void TextFieldObject::inputConfirmComposition(const std::u16string& text) {
  RichEdit& e = edit();
  // An empty composition range means nothing is open, so there is nothing to confirm.
  if (styleSheet() || e.isReadOnly() || !(e.compositionEnd > e.compositionStart)) return;
  // This text already holds the composition as displayed. Confirming exactly what was shown
  // therefore sends no "change", while a different final text does.
  const std::u16string was = tq::text::utf16Text(e, 0, e.length(), u'\r');
  FieldCompositionContext context(*this);
  // A false result means the text was not committed, for instance when a "textInput" listener
  // cancelled it. The field is still redrawn, but nothing is pushed or announced.
  const bool committed = tq::text::insertPlatformText(e, context, text.data(), int64_t(text.size()));
  changed();
  if (!committed) return;
  // A commit goes to a bound variable even when it leaves the text as the
  // open composition showed it (the composition itself went nowhere).
  pushFieldEdit(node());
  if (tq::text::utf16Text(e, 0, e.length(), u'\r') != was) dispatchChange();
}

// Gives the rectangle of one character in whole pixels. It returns false and leaves the output
// alone when the index has no character, which includes the position after the last one.
bool TextFieldObject::inputCharBounds(int32_t index, tq::SRECT* pixels) {
  RichEdit& e = edit();
  if (index < 0 || index >= e.length()) return false;
  const tq::text::LinePosition pos = e.lineOfIndex(index);
  if (pos.line < 0 || pos.line >= e.lineCount()) return false;
  // Content of version 12 and below measures from the top visible line.
  auto* sc = static_cast<tq::PlayerScriptCore*>(core());
  tq::CorePlayer* player = sc ? sc->player() : nullptr;
  const bool fromTopLine = player && player->getRootMovieVersion() <= 12;
  int64_t top = e.bounds[2];
  for (int32_t i = fromTopLine ? std::min(e.scrollV, pos.line) : 0; i < pos.line; ++i) top += e.lineMetrics(i)->height;
  if (fromTopLine)
    for (int32_t i = pos.line; i < e.scrollV; ++i) top -= e.lineMetrics(i)->height;
  const tq::text::ELine* metrics = e.lineMetrics(pos.line);
  // Positions within a line are measured from its unscrolled start, so the horizontal scroll is
  // taken off both edges. The right edge is the position of the next caret offset.
  const int32_t left = e.xOfIndexInLine(pos.line, pos.offset, nullptr, false) - e.scrollH;
  const int32_t right = e.xOfIndexInLine(pos.line, pos.offset + 1, nullptr, false) - e.scrollH;
  // Clamps before narrowing, because a sum of many line heights can leave the 32-bit range, and
  // then cuts the fraction toward zero.
  auto px = [&](int64_t v) { return int32_t(std::trunc(e.layoutToPixels(int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX))))); };
  *pixels = tq::SRECT{px(left), px(right), px(top), px(top + metrics->ascent + metrics->descent)};
  return true;
}

// Asks whether the native editor may put this text in. The read-only state and the restrict
// pattern are tested first, so listeners hear only of text the field itself would take.
bool TextFieldObject::nativeAccepts(const std::u16string& replacement) {
  RichEdit& e = edit();
  if (e.isReadOnly()) return false;
  // Line breaks are left out of the restrict test, since the pattern is meant for characters. The
  // event below still carries the text with its breaks.
  std::u16string checked;
  checked.reserve(replacement.size());
  for (char16_t u : replacement)
    if (u != u'\r' && u != u'\n') checked += u;
  if (!tq::text::textPassesRestrict(e, checked.data(), int64_t(checked.size()), true)) return false;
  // Deleting arrives as an empty replacement. It is accepted without a "textInput" event, as is
  // any text when the field has no dispatcher.
  if (replacement.empty() || !dispatcher()) return true;
  tq::Atom argv[5] = {tq::kNullObjectAtom, core()->internStringUTF8("textInput")->toAtom(), tq::kTrueAtom,
                      tq::kTrueAtom,
                      core()->newStringUTF16(replacement.data(), int32_t(replacement.size()))->toAtom()};
  auto* event = static_cast<EventObject*>(dispatchFromPlayer(kTextEventClass, 4, argv));
  return !(event && event->isDefaultPrevented());
}

// Takes over the native control's whole text and selection. The field's text is replaced only if
// it differs, so a mere selection change keeps the character formats as they are.
void TextFieldObject::nativeReplaceText(const std::u16string& text, int64_t selStart, int64_t selEnd) {
  RichEdit& e = edit();
  // Read with "\n" at paragraph ends, the form the control uses, so that the two texts can be
  // compared directly.
  const std::u16string was = tq::text::utf16Text(e, 0, e.length(), u'\n');
  if (text != was) {
    // The control's "\n" is the field's paragraph end.
    std::u16string units(text);
    for (char16_t& u : units)
      if (u == u'\n') u = u'\r';
    tq::text::setSelection(e, 0, e.length(), true, false);
    tq::text::deleteSelection(e);
    tq::text::insertText(e, units.data(), int64_t(units.size()), false, true);
  }
  // Set after the replacement, because the control's offsets refer to the new text.
  tq::text::setSelection(e, selStart, selEnd, true, false);
  // Compares the field and not the control's text: if the insertion was filtered back to what was
  // there before, no change is announced.
  if (tq::text::utf16Text(e, 0, e.length(), u'\n') == was) return;
  changed();
  pushFieldEdit(node());
  dispatchChange();
}

void TextFieldObject::requireLine(int32_t line) {
  // Valid lines run from 0 to lineCount() - 1. The error leaves through the throw, so the callers
  // use the line right after this call without testing it again.
  if (line < 0 || line >= edit().lineCount()) toplevel()->throwRangeError(kErrorRange);
}

namespace {

// Describes one character and paragraph format as a record. The record holds no link strings, so
// callers fetch the url and target separately, although the mask set below claims both.
void recordFromFormats(RichEdit& e, const ECharFormat& f, const EParaFormat& p, TextFormatRecord* r) {
  r->setMask = 0;
  const char* name = f.font ? f.font->activeName() : "";
  std::u16string units;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(name); *s; ++s) units += char16_t(*s);
  r->setFontName(units.data(), int32_t(units.size()));
  // Formats count in twips, 20 to the pixel, and the record in whole pixels: 240 twips give 12,
  // and 250 also give 12, as the division drops the rest.
  r->size = f.twips() / 20;
  r->color = int32_t(f.color & 0xFFFFFF);
  r->bold = (f.styleFlags & tq::text::kCharBold) ? 1 : 0;
  r->italic = (f.styleFlags & tq::text::kCharItalic) ? 1 : 0;
  r->underline = (f.styleFlags & tq::text::kCharUnderline) ? 1 : 0;
  r->kerning = (f.styleFlags & tq::text::kCharKerning) ? 1 : 0;
  // Divided as a double, unlike the margins below, so a spacing of 30 twips comes out as 1.5.
  r->letterSpacing = f.letterSpacing / 20.0;
  r->align = p.align;
  r->leftMargin = p.leftMargin / 20;
  r->rightMargin = p.rightMargin / 20;
  r->indent = p.indent / 20;
  r->blockIndent = p.blockIndent / 20;
  r->leading = p.leading / 20;
  r->bullet = p.bullet;
  // Tab stops are copied without the division by 20; applyRecordToParaFormat puts them back
  // unscaled as well.
  r->tabStops.assign(p.tabStops.values(), p.tabStops.values() + p.tabStops.count());
  // A concrete character has a value for every property, so all the bits are set.
  // mergeRangeIntoRecord then clears those on which a range disagrees.
  r->setMask = kFmtFont | kFmtSize | kFmtColor | kFmtBold | kFmtItalic | kFmtUnderline | kFmtUrl | kFmtTarget |
               kFmtKerning | kFmtLetterSpacing | kFmtParaBits;
  (void)e;
}

}  // namespace

// Writes only the properties whose mask bit is set and keeps the rest of the format. The link
// strings come as separate pointers, and a null one leaves that link property alone even when its
// bit is set.
void applyRecordToCharFormat(const TextFormatRecord& r, const char* url, const char* target, uint32_t version,
                             ECharFormat* f) {
  if (r.has(kFmtFont)) f->setFontName(r.font, version);
  // The height is stored as negative twips and limited to 20 to 65535: size 12 gives -240, size 0
  // gives -20, and size 4000 would be 80000 and gives -65535. The product is formed in 64 bits, so
  // the limit is applied to the true value.
  if (r.has(kFmtSize)) f->height = -int32_t(std::clamp<int64_t>(int64_t(r.size) * 20, 20, 65535));
  // Formats carry an opaque alpha in the top byte, while the record's colour contributes its low
  // 24 bits only.
  if (r.has(kFmtColor)) f->color = 0xFF000000u | (uint32_t(r.color) & 0xFFFFFF);
  auto flag = [&](uint32_t bit, uint8_t on, uint32_t style) {
    if (!r.has(bit)) return;
    f->styleFlags = on ? (f->styleFlags | style) : (f->styleFlags & ~style);
  };
  flag(kFmtBold, r.bold, tq::text::kCharBold);
  flag(kFmtItalic, r.italic, tq::text::kCharItalic);
  flag(kFmtUnderline, r.underline, tq::text::kCharUnderline);
  flag(kFmtKerning, r.kerning, tq::text::kCharKerning);
  if (r.has(kFmtUrl) && url) f->setUrl(url, version > 7);
  if (r.has(kFmtTarget) && target) f->setTarget(target);
  // NaN and infinite spacings leave the old value in place. Others are rounded to whole twips, so
  // 1.5 gives 30, and are clamped before the conversion to an integer.
  if (r.has(kFmtLetterSpacing) && std::isfinite(r.letterSpacing))
    f->letterSpacing = saturate32(int64_t(std::clamp(std::nearbyint(r.letterSpacing * 20), -2147483648.0, 2147483647.0)));
  // The format may be a copy of one that was already measured, so cached metrics of the old font
  // or size have to go.
  f->invalidateMetrics();
}

void applyRecordToParaFormat(const TextFormatRecord& r, EParaFormat* p) {
  // Multiplies in 64 bits and then saturates: 200000000 times 20 is 4000000000 and is stored as
  // 2147483647, where a 32-bit product would overflow.
  auto twips = [](int32_t points) { return saturate32(int64_t(points) * 20); };
  if (r.has(kFmtAlign)) p->align = r.align;
  // Both margins and the block indent are held at 0 or above. The indent and the leading may be
  // negative, so they pass unchanged.
  if (r.has(kFmtLeftMargin)) p->leftMargin = twips(std::max(r.leftMargin, 0));
  if (r.has(kFmtRightMargin)) p->rightMargin = twips(std::max(r.rightMargin, 0));
  if (r.has(kFmtIndent)) p->indent = twips(r.indent);
  if (r.has(kFmtBlockIndent)) p->blockIndent = twips(std::max(r.blockIndent, 0));
  if (r.has(kFmtLeading)) p->leading = twips(r.leading);
  if (r.has(kFmtBullet)) p->bullet = r.bullet;
  if (r.has(kFmtTabStops)) p->tabStops.assign(r.tabStops.data(), int32_t(r.tabStops.size()));
}

namespace {

void applyCharBits(const TextFormatRecord& r, TextFormatObject* strings, uint32_t version, ECharFormat* f) {
  // The converted strings are locals that outlive the call below, which keeps the c_str() pointers
  // valid. Null is passed when the object has no string, so a missing url is not taken for an
  // empty one.
  const std::string url = strings && strings->url() ? tq::utf8Text(strings->url()) : std::string();
  const std::string target = strings && strings->target() ? tq::utf8Text(strings->target()) : std::string();
  applyRecordToCharFormat(r, strings && strings->url() ? url.c_str() : nullptr,
                          strings && strings->target() ? target.c_str() : nullptr, version, f);
}

void applyParaBits(const TextFormatRecord& r, EParaFormat* p) { applyRecordToParaFormat(r, p); }

// A sheet's styles are the TextFormats of its `_styles` object, one member
// per lower-cased selector.
struct SheetStyles final : tq::text::StyleSheetLookup {
  bool mergeStyle(RichEdit& e, void* sheet, const char* selector, ECharFormat* format, EParaFormat* para,
                  int32_t* display) override {
    // The flag tells what the untyped sheet pointer points to. It has to be tested before the cast
    // below, which is right for a script object only.
    if (e.styleSheetOfScript2) return mergeScript2Style(e, sheet, selector, format, para, display);
    auto* s = dynamic_cast<StyleSheetObject*>(static_cast<tq::ScriptObject*>(sheet));
    tq::ScriptObject* styles = s ? s->get__styles().object() : nullptr;
    if (!styles) return false;
    // The member is read in a frame of its own: a getter may throw, and a
    // member that is no TextFormat is ArgumentError 2005; either is
    // reported as uncaught and the style is taken as missing.
    TextFormatObject* style = nullptr;
    tq::ScriptCore* core = s->core();
    tq::runTryCatch(
        core,
        [&] {
          // Reading the member can run script, which is why it happens inside the protected call.
          const tq::Atom value = styles->getAtomProperty(core->internStringUTF8(selector)->toAtom());
          if (tq::atomIsNull(value) || tq::atomIsUndefined(value)) return;
          if (tq::atomIsObject(value))
            style = dynamic_cast<TextFormatObject*>(static_cast<tq::ScriptObject*>(tq::atomPointer(value)));
          // A member that exists but is something else raises the error inside the frame, so it
          // ends in the handler below. A null or undefined member has already returned quietly as
          // no style.
          if (!style) tq::check_raise::incorrectType(s->toplevel(), "0", "TextFormat");
        },
        [&](tq::Exception* ex) {
          if (ex->flags() & tq::Exception::kNotCatchableByScript) core->throwException(ex);
          // Makes the caller see a missing style after an error, so the layout goes on without it.
          style = nullptr;
          auto* player = static_cast<tq::PlayerScriptCore*>(core);
          player->reportScriptError(ex, nullptr);
          player->setCurrentException(nullptr);
        },
        tq::TryFrame::kCatchAll);
    if (!style) return false;
    const TextFormatRecord& r = style->record();
    // The style is laid over the format it is given: properties the style leaves unset keep what
    // was there before.
    applyCharBits(r, style, e.movieVersion(), format);
    applyParaBits(r, para);
    // An unrecognised display name lays out as a block.
    *display = r.display >= 0 && r.display <= 2 ? r.display : 0;
    return true;
  }
};

// The text code is handed the address of this object, so it has static lifetime. It has no
// members, so one instance serves every field.
SheetStyles gSheetStyles;

}  // namespace

void installStyleSheetLookup() { tq::text::setStyleSheetLookup(&gSheetStyles); }

tq::ScriptObject* TextFieldObject::styleSheet() { return static_cast<tq::ScriptObject*>(edit().styleSheet.get()); }

// Set when the first sheet is attached and not reset when sheets go, so it answers whether there
// ever was one. Relaxed order is enough, as no other data is published through it.
std::atomic<bool> gAnySheetAttached{false};

bool anyFieldHasHadASheet() { return gAnySheetAttached.load(std::memory_order_relaxed); }

void TextFieldObject::setStyleSheet(tq::ScriptObject* sheet) {
  if (sheet) gAnySheetAttached.store(true, std::memory_order_relaxed);
  // A link hovered when the sheet goes keeps no hover style.
  if (!sheet) tq::text::clearLinkHover(edit());
  // The same sheet again still lays the text out with its styles.
  if (edit().styleSheet.get() != sheet) edit().styleSheet = sheet;
  // Runs even when the sheet did not change, because its styles may have been edited since it was
  // last applied.
  restyle();
}

// The sheet decides the formats and the text comes as markup: direct
// edits and formats are refused (IllegalOperationError 2009).
void TextFieldObject::refuseWithStyleSheet() {
  // The natives call this before they touch the text or the formats, so a refused call leaves the
  // field as it was.
  if (edit().styleSheet.get()) toplevel()->throwIllegalOperationError(2009);
}

void TextFieldObject::restyle() {
  // Redraws and tells listeners only when reapplying reports that it did something.
  if (tq::text::reapplyStyleSheet(edit())) changed();
}

void reapplyStyleSheetToFields(tq::ScriptObject* sheet) {
  auto* core = static_cast<tq::PlayerScriptCore*>(sheet->toplevel()->core());
  tq::CorePlayer* player = core ? core->player() : nullptr;
  auto* stage = player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr;
  tq::CoreDisplayObject* root = stage ? stage->stage().rootObject() : nullptr;
  // The fields are found first and restyled afterwards: a restyle tells
  // "scroll" listeners, which may take fields off the list or move them,
  // and the walk must not follow links they changed. Depth first without
  // recursion: lists may nest deeply.
  tq::RootedVector<TextFieldObject*> fields;
  // Visits a node, then its children, then its next sibling, climbing when there is none. With A
  // holding C, and B beside A, the order is root, A, C, B; the climb from B reaches the root and
  // ends the walk.
  for (tq::CoreDisplayObject* n = root; n;) {
    auto* field = dynamic_cast<TextFieldObject*>(boundScriptObject(n));
    if (field && field->styleSheet() == sheet) fields.push_back(field);
    if (n->firstChild()) {
      n = n->firstChild();
      continue;
    }
    while (n && n != root && !n->nextSibling()) n = n->parent();
    // A climb that ends at the root, or runs out of parents, has no further sibling to visit, so
    // null ends the loop.
    n = n && n != root ? n->nextSibling() : nullptr;
  }
  // A field a listener detached from the sheet meanwhile keeps its text.
  for (TextFieldObject* field : fields)
    if (field->styleSheet() == sheet) field->restyle();
}

void reapplyScript2StyleSheetToFields(tq::CorePlayer* player, void* sheet) {
  auto* stage = player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr;
  tq::CoreDisplayObject* root = stage ? stage->stage().rootObject() : nullptr;
  if (!root) return;
  // Found first, restyled afterwards (as above).
  tq::RootedVector<tq::CoreDisplayObject*> fields(player->collector());
  for (tq::CoreDisplayObject* n = root; n;) {
    tq::text::FieldCore* f = n->kind() == tq::DisplayCharacterDef::kEditText ? tq::text::fieldCoreOf(n) : nullptr;
    // The flag is compared along with the pointer, so a field whose sheet belongs to the other
    // script version is not picked up.
    if (f && f->edit().styleSheetOfScript2 && f->edit().styleSheet.get() == sheet) fields.push_back(n);
    if (n->firstChild()) {
      n = n->firstChild();
      continue;
    }
    while (n && n != root && !n->nextSibling()) n = n->parent();
    n = n && n != root ? n->nextSibling() : nullptr;
  }
  for (tq::CoreDisplayObject* n : fields) {
    // Checked again because an earlier restyle in this loop may have torn the node down or given
    // the field another sheet.
    tq::text::FieldCore* f = n->tornDown() ? nullptr : tq::text::fieldCoreOf(n);
    if (!f || !f->edit().styleSheetOfScript2 || f->edit().styleSheet.get() != sheet) continue;
    if (tq::text::reapplyStyleSheet(f->edit())) {
      // Does by hand the parts of TextFieldObject::changed() that need no script object: fitting
      // the box and asking for a new picture.
      tq::text::autoSizeField(f->edit());
      n->ownPictureChanged();
    }
  }
}

void TextFieldObject::defaultFormat(TextFormatRecord* out, TextFormatObject* strings) {
  RichEdit& e = edit();
  recordFromFormats(e, e.format, e.paraFormat, out);
  // The record has no room for the link strings, so they go to the object when one is given. A
  // missing url becomes an empty string and not null.
  if (strings) {
    strings->setUrl(core()->newStringUTF8(e.format.url.text() ? e.format.url.text() : ""));
    strings->setTarget(core()->newStringUTF8(e.format.target));
  }
}

void TextFieldObject::setDefaultFormat(TextFormatObject* format) {
  if (!format) tq::check_raise::nullArgument(toplevel(), "format");
  refuseWithStyleSheet();
  RichEdit& e = edit();
  const TextFormatRecord& r = format->record();
  // Changes the default formats alone. Characters already in the text have their own format ids
  // and keep their look, so there is no relayout or redraw here.
  applyCharBits(r, format, e.movieVersion(), &e.format);
  applyParaBits(r, &e.paraFormat);
}

// The range of the format natives: both -1 the whole text, an end of -1
// the character at the begin, else [begin, end) with the begin inside the
// text and the end from 1 to the length (so an empty range at 0 or at the
// end is refused); RangeError 2006 otherwise.
void TextFieldObject::formatRange(int32_t length, int32_t* begin, int32_t* end) {
  // With a length of 5, (-1, -1) becomes (0, 5) and (2, -1) becomes (2, 3), while (5, -1) throws,
  // as no character starts at 5. An empty range such as (2, 2) passes, so callers have to deal
  // with it.
  if (*begin == -1 && *end == -1) {
    *begin = 0;
    *end = length;
    return;
  }
  if (*end == -1) *end = *begin + 1;
  if (*begin < 0 || *begin >= length || *end < 1 || *end > length || *end < *begin)
    toplevel()->throwRangeError(kErrorRange);
}

// Character properties go to the characters of the range, paragraph
// properties to every paragraph the range touches.
void applyRecordToRange(RichEdit& e, const TextFormatRecord& r, const char* url, const char* target, int32_t begin,
                        int32_t end) {
  const uint32_t version = e.movieVersion();
  int32_t firstLine = e.lineOfIndex(begin).line;
  // Looks up the last character inside the range, so the range must not be empty. Both line
  // numbers are then widened to whole paragraphs: a range within the second of three wrapped lines
  // takes in all three.
  int32_t lastLine = e.lineOfIndex(end - 1).line;
  while (firstLine > 0 && !e.line(firstLine - 1)->endsParagraph()) --firstLine;
  while (lastLine + 1 < e.lineCount() && !e.line(lastLine)->endsParagraph()) ++lastLine;
  // Counts characters from the start of the widened lines, so that each cell's index can be
  // compared with the range proper.
  int64_t index = e.firstIndexOfLine(firstLine);
  for (int32_t li = firstLine; li <= lastLine; ++li) {
    tq::text::ELine* line = e.line(li);
    for (int32_t k = 0; k < line->count; ++k, ++index) {
      tq::text::ECharCell& cell = line->cells[k];
      if ((r.setMask & kFmtCharBits) && index >= begin && index < end) {
        // Cells refer to shared formats by number. Changing the shared entry would alter every
        // other character that uses it, so a copy is changed and then interned.
        ECharFormat f(*e.charFormatAt(cell.charFormat));
        applyRecordToCharFormat(r, url, target, version, &f);
        const int32_t id = e.internCharFormat(f);
        // A negative id means the format could not be interned, and the cell keeps its old one.
        // Ids are stored in 16 bits.
        if (id >= 0) cell.charFormat = uint16_t(id);
      }
      // No index test here: every cell of the widened lines takes the paragraph properties, also
      // those outside the character range.
      if (r.setMask & kFmtParaBits) {
        EParaFormat p(*e.paraFormatAt(cell.paraFormat));
        applyRecordToParaFormat(r, &p);
        const int32_t id = e.internParaFormat(p);
        if (id >= 0) cell.paraFormat = uint16_t(id);
      }
    }
    line->invalidateMetrics();
  }
  // Line breaks may now fall elsewhere, so the metrics and the cached text width, where -1 means
  // unknown, are dropped before the lines are laid out again.
  e.invalidateAllMetrics();
  e.textWidthCache = -1;
  e.relayoutFrom(firstLine, 0);
}

void TextFieldObject::applyFormat(TextFormatObject* format, int32_t begin, int32_t end) {
  if (!format) tq::check_raise::nullArgument(toplevel(), "format");
  refuseWithStyleSheet();
  RichEdit& e = edit();
  const int32_t length = e.length();
  formatRange(length, &begin, &end);
  // An empty range that passed the check changes nothing, and applyRecordToRange could not look up
  // its last character.
  if (begin == end) return;
  const std::string url = format->url() ? tq::utf8Text(format->url()) : std::string();
  const std::string target = format->target() ? tq::utf8Text(format->target()) : std::string();
  applyRecordToRange(e, format->record(), format->url() ? url.c_str() : nullptr,
                     format->target() ? target.c_str() : nullptr, begin, end);
  changed();
}

// Collects what the characters of a range have in common. The first one fills the record, and each
// later one clears the bits of the properties in which it differs. The url and target returned are
// those of the first character even when their bits end up clear. An empty range leaves the record
// untouched.
void mergeRangeIntoRecord(RichEdit& e, int32_t begin, int32_t end, TextFormatRecord* out, std::string* urlOut,
                          std::string* targetOut) {
  TextFormatRecord& r = *out;
  bool first = true;
  TextFormatRecord cell;
  std::string url, target;
  int64_t index = 0;
  // Stops at the first line that starts at or after the end of the range; lines before the range
  // are still counted through to keep the index right.
  for (int32_t li = 0; li < e.lineCount() && index < end; ++li) {
    tq::text::ELine* line = e.line(li);
    for (int32_t k = 0; k < line->count; ++k, ++index) {
      if (index < begin || index >= end) continue;
      const ECharFormat& f = *e.charFormatAt(line->cells[k].charFormat);
      recordFromFormats(e, f, *e.paraFormatAt(line->cells[k].paraFormat), &cell);
      const std::string u = f.url.text() ? f.url.text() : "";
      const std::string t = f.target;
      if (first) {
        r = cell;
        url = u;
        target = t;
        first = false;
        continue;
      }
      // A property the range does not share is unset.
      auto keep = [&](uint32_t bit, bool same) {
        // Bits are only cleared here and not set again. Sizes 12, 14 and 12 leave the size unset,
        // although the last character matches the first.
        if (!same) r.setMask &= ~bit;
      };
      keep(kFmtFont, std::strcmp(r.font, cell.font) == 0);
      keep(kFmtSize, r.size == cell.size);
      keep(kFmtColor, r.color == cell.color);
      keep(kFmtBold, r.bold == cell.bold);
      keep(kFmtItalic, r.italic == cell.italic);
      keep(kFmtUnderline, r.underline == cell.underline);
      keep(kFmtKerning, r.kerning == cell.kerning);
      keep(kFmtLetterSpacing, r.letterSpacing == cell.letterSpacing);
      keep(kFmtUrl, url == u);
      keep(kFmtTarget, target == t);
      keep(kFmtAlign, r.align == cell.align);
      keep(kFmtLeftMargin, r.leftMargin == cell.leftMargin);
      keep(kFmtRightMargin, r.rightMargin == cell.rightMargin);
      keep(kFmtIndent, r.indent == cell.indent);
      keep(kFmtBlockIndent, r.blockIndent == cell.blockIndent);
      keep(kFmtLeading, r.leading == cell.leading);
      keep(kFmtBullet, r.bullet == cell.bullet);
      keep(kFmtTabStops, r.tabStops == cell.tabStops);
    }
  }
  *urlOut = url;
  *targetOut = target;
}

void defaultFormatRecord(RichEdit& e, TextFormatRecord* out, std::string* url, std::string* target) {
  recordFromFormats(e, e.format, e.paraFormat, out);
  *url = e.format.url.text() ? e.format.url.text() : "";
  *target = e.format.target;
}

void setFieldTextColor(RichEdit& e, uint32_t value) {
  // The alpha byte is forced to opaque, so whatever script passes in the top byte has no effect.
  const uint32_t color = value | 0xFF000000u;
  // The default format takes the colour too, so an empty field keeps it for text that comes later.
  e.format.color = color;
  // Every character takes the colour: each cell's format is the same but
  // for it, so cells move to the recoloured entries.
  for (int32_t li = 0; li < e.lineCount(); ++li) {
    tq::text::ELine* line = e.line(li);
    for (int32_t k = 0; k < line->count; ++k) {
      ECharFormat f(*e.charFormatAt(line->cells[k].charFormat));
      f.color = color;
      // Only the format number of a cell changes. Colour has no influence on widths or line
      // breaks, so no metrics are dropped and the caller just redraws.
      const int32_t id = e.internCharFormat(f);
      if (id >= 0) line->cells[k].charFormat = uint16_t(id);
    }
  }
}

void TextFieldObject::formatOfRange(int32_t begin, int32_t end, TextFormatObject* out) {
  RichEdit& e = edit();
  const int32_t length = e.length();
  formatRange(length, &begin, &end);
  TextFormatRecord& r = out->record();
  // No character stands in the range, so the answer is the default format, which also fills the
  // object's link strings.
  if (begin == end || length == 0) {
    defaultFormat(&r, out);
    return;
  }
  std::string url, target;
  mergeRangeIntoRecord(e, begin, end, &r, &url, &target);
  out->setUrl(core()->newStringUTF8(url.c_str()));
  out->setTarget(core()->newStringUTF8(target.c_str()));
}

TextLineBox TextFieldObject::lineBox(int32_t line) {
  requireLine(line);
  RichEdit::ScriptLineMetrics m{};
  // The line exists by now, but its metrics may still not be available. That is reported with the
  // same RangeError as a bad line.
  if (!edit().lineMetricsForScript(line, &m)) toplevel()->throwRangeError(kErrorRange);
  return TextLineBox{m.x, m.width, m.height, m.ascent, m.descent, m.leading};
}

// Fills out with x, y, width and height in pixels. Unlike inputCharBounds, it counts from the top
// visible line for content of every version and keeps fractions.
bool TextFieldObject::charBox(int32_t index, double out[4]) {
  RichEdit& e = edit();
  if (index < 0 || index >= e.length()) return false;
  const tq::text::LinePosition pos = e.lineOfIndex(index);
  if (pos.line < 0 || pos.line >= e.lineCount()) return false;
  int32_t top = 0;
  for (int32_t i = e.scrollV; i < pos.line; ++i) top += e.lineMetrics(i)->height;
  // Lines scrolled off the top have no box. Lines below the bottom edge are not refused; their y
  // simply lies beyond the box.
  if (pos.line < e.scrollV) return false;
  const tq::text::ELine* metrics = e.lineMetrics(pos.line);
  int32_t right = 0;
  const int32_t left = e.xOfIndexInLine(pos.line, pos.offset, nullptr, false);
  right = e.xOfIndexInLine(pos.line, pos.offset + 1, nullptr, false);
  out[0] = e.layoutToPixels(left - e.scrollH);
  out[1] = e.layoutToPixels(e.bounds[2] + top);
  out[2] = e.layoutToPixels(right - left);
  out[3] = e.layoutToPixels(metrics->ascent + metrics->descent);
  return true;
}

// --- TextField: the box ------------------------------------------------------

namespace {

// A side of the box in twips, at most 2^27.
bool boxSide(double value, int32_t* out) {
  // Written as a negated test so that NaN fails along with negative sizes. The limit below is
  // applied before rounding, which keeps infinity in range: 10.03 pixels become 201 twips.
  if (!(value >= 0)) return false;
  *out = int32_t(std::llround(std::min(value * 20, double(1 << 27))));
  return true;
}

// The box in twips: the defined one, or for a field script made, the text
// area grown by the 2-pixel gutter (in its layout units: twips for fields
// in the movie's fonts, pixels otherwise). False when neither is known.
bool boxInTwips(const RichEdit& e, int32_t out[4]) {
  // Once a box is defined it is the authority, and the text area is derived from it in setBoxSide,
  // not the other way round.
  if (e.hasDefinedBox()) {
    std::copy(e.definedBounds, e.definedBounds + 4, out);
    return true;
  }
  // Refuses an inverted text area, and scales that are zero, negative or NaN, as the code below
  // divides by them.
  if (!(e.bounds[0] <= e.bounds[1] && e.bounds[2] <= e.bounds[3]) || !(e.toPixelsX > 0 && e.toPixelsY > 0))
    return false;
  // Two pixels are 40 twips, and the scale turns those into layout units: a scale of 1 gives 40, a
  // scale of 0.05 gives 2.
  const int32_t gx = int32_t(std::lround(20 * kGutterPx * e.toPixelsX));
  const int32_t gy = int32_t(std::lround(20 * kGutterPx * e.toPixelsY));
  // Coordinates are held within plus and minus 0x3FFFFFFF, so the difference of any two still fits
  // in 32 bits.
  auto tw = [](double v) { return int32_t(std::clamp(std::lround(v), long(-0x3FFFFFFF), long(0x3FFFFFFF))); };
  out[0] = tw((e.bounds[0] - gx) / e.toPixelsX);
  out[1] = tw((e.bounds[1] + gx) / e.toPixelsX);
  out[2] = tw((e.bounds[2] - gy) / e.toPixelsY);
  out[3] = tw((e.bounds[3] + gy) / e.toPixelsY);
  return true;
}

// Moves the far edge of the box (`side` 1 right, 3 bottom) to `size`
// twips past the near one; the text area follows it. False when the
// edge is already there.
bool setBoxSide(RichEdit& e, int side, int32_t size) {
  int32_t box[4];
  if (!boxInTwips(e, box)) return false;
  // The near edge sits one place before the far one in the box array. The sum is formed in 64 bits
  // and capped at the same limit that boxInTwips uses.
  const int32_t edge = int32_t(std::min<int64_t>(int64_t(box[side - 1]) + size, 0x3FFFFFFF));
  // An equal edge counts as no change only when the box is already defined. For a derived box the
  // first assignment must go on, so that the box is recorded.
  if (e.hasDefinedBox() && e.definedBounds[side] == edge) return false;
  box[side] = edge;
  std::copy(box, box + 4, e.definedBounds);
  e.boxSet = 1;
  // Comes after the copy because it reads the defined bounds just written.
  tq::text::setTextAreaFromDefinedBounds(e);
  return true;
}

// How much one pixel of the box's width (`width` true) or height adds to
// the field's extent along that axis in its parent: the matrix's
// coefficients of that side along the axis, as the parent's bounds of the
// box count them.
struct BoxExtent {
  // The defaults describe a field with neither scale nor rotation, and are also what a field
  // without a node gets.
  double along = 1, across = 0;  // of this side, and of the other one
};

BoxExtent boxExtentOf(const tq::CoreDisplayObject* n, bool width) {
  if (!n) return {};
  // Width takes A and C, the factors by which the box's x and y run along the parent's x axis.
  // Their magnitudes suffice for an extent, so a mirrored field has the same width.
  const tq::MATRIX& m = n->matrix();
  return width ? BoxExtent{std::fabs(m.getA()), std::fabs(m.getC())}
               : BoxExtent{std::fabs(m.getD()), std::fabs(m.getB())};
}

}  // namespace

bool fieldBoxInTwips(const RichEdit& e, int32_t out[4]) { return boxInTwips(e, out); }

// The box as the parent sees it: scaled, and for a rotated field the width
// or height of the rotated box's bounds, in whole twips as bounds are.
double TextFieldObject::get_width() {
  int32_t box[4];
  if (!boxInTwips(edit(), box)) return 0.0;
  const BoxExtent k = boxExtentOf(node(), true);
  // A box of 2000 by 400 twips at double scale gives 4000 twips, or 200 pixels. After a quarter
  // turn along is 0 and across is 1, so the width reads 20, the box's height.
  return std::round(k.along * (int64_t(box[1]) - box[0]) + k.across * (int64_t(box[3]) - box[2])) / 20.0;
}

double TextFieldObject::get_height() {
  int32_t box[4];
  if (!boxInTwips(edit(), box)) return 0.0;
  const BoxExtent k = boxExtentOf(node(), false);
  return std::round(k.along * (int64_t(box[3]) - box[2]) + k.across * (int64_t(box[1]) - box[0])) / 20.0;
}

namespace {

// The box's side (in the field's own pixels) that makes the field's extent
// in its parent `value`: the scale stays and the text is not stretched. A
// side that adds nothing to that extent (a scale of 0, a quarter turn)
// leaves the box alone; an extent below what the other side gives is a
// side of 0.
bool ownSide(const tq::CoreDisplayObject* n, bool width, const RichEdit& e, double value, double* out) {
  // Negated so that NaN is refused together with negative sizes.
  if (!(value >= 0)) return false;
  const BoxExtent k = boxExtentOf(n, width);
  // Without scale or rotation the value is taken as it is, which avoids rounding errors from the
  // division below.
  if (k.along == 1 && k.across == 0) {
    *out = value;
    return true;
  }
  // Guards the division: a side that contributes next to nothing would need an enormous length to
  // reach the wanted extent.
  if (!(k.along > 1e-9)) return false;
  int32_t box[4];
  // The share of the other side is taken off first. At 45 degrees both factors are about 0.707;
  // with a height of 20 and a wanted width of 100 that leaves about 85.9, and dividing by 0.707
  // gives a side of about 121.4.
  const double other = boxInTwips(e, box) ? (width ? int64_t(box[3]) - box[2] : int64_t(box[1]) - box[0]) / 20.0 : 0;
  *out = std::max(0.0, (value - k.across * other) / k.along);
  return true;
}

}  // namespace

// Inverts get_width: the wanted extent is turned into the box's own side, then into twips, and
// then into a new right edge. If a step has nothing to do, the field is not redrawn.
void TextFieldObject::set_width(double value) {
  RichEdit& e = edit();
  double own = 0;
  int32_t w = 0;
  if (!ownSide(node(), true, e, value, &own) || !boxSide(own, &w)) return;
  if (!setBoxSide(e, 1, w)) return;
  // The lines may wrap differently in the new width, so the cached text width is dropped before
  // changed() needs it. set_height has no need of this.
  e.textWidthCache = -1;
  changed();
}

void TextFieldObject::set_height(double value) {
  RichEdit& e = edit();
  double own = 0;
  int32_t h = 0;
  if (!ownSide(node(), false, e, value, &own) || !boxSide(own, &h)) return;
  if (!setBoxSide(e, 3, h)) return;
  changed();
}

// --- TextField: content ------------------------------------------------------

tq::String* TextFieldObject::get_text() {
  RichEdit& e = edit();
  // Paragraph ends are given to script as carriage returns, the same form that inputInsertText
  // compares with.
  const std::u16string s = tq::text::utf16Text(e, 0, e.length(), u'\r');
  return core()->newStringUTF16(s.data(), int32_t(s.size()));
}

api::glint_display::DisplayObject TextFieldObject::getImageReference(tq::String* id) {
  if (!id) tq::check_raise::nullArgument(toplevel(), "name");
  // The first image of the text with that id (its own, or its display
  // object's name), through the record: a child script added with the same
  // name is no image.
  tq::text::EmbeddedObject* record = tq::text::embeddedObjectWithId(edit(), tq::utf8Text(id));
  tq::CoreDisplayObject* shown = record ? record->displayObject() : nullptr;
  // The node may have no script object yet; this call is asked for one, and a null answer is
  // returned as an empty handle.
  tq::ScriptObject* object = shown ? scriptObjectOfNode(toplevel(), shown) : nullptr;
  return object ? tq::pc::handleOf<api::glint_display::DisplayObject>(object) : api::glint_display::DisplayObject{};
}

tq::String* TextFieldObject::getRawText() {
  RichEdit& e = edit();
  const std::u16string s = tq::text::utf16Text(e, 0, e.length(), 0);
  return core()->newStringUTF16(s.data(), int32_t(s.size()));
}

void TextFieldObject::set_text(tq::String* value) {
  if (!value) tq::check_raise::nullArgument(toplevel(), "text");
  // The false argument marks the value as plain text; set_htmlText passes true. Only a text that
  // setText reports as set leads to a redraw.
  if (tq::text::setText(edit(), tq::utf8Text(value).c_str(), false)) changed();
}

std::vector<std::pair<int64_t, int64_t>> TextFieldObject::formatRunsOf(int32_t begin, int32_t end) {
  RichEdit& e = edit();
  // Both ends are brought into the text before they are compared: (-3, 4) becomes (0, 4). With a
  // length of 5, (8, 10) leaves 8 against 5, which is a reversed range and raises the error.
  const int64_t last = std::min<int64_t>(end, e.length());
  const int64_t first = std::max<int32_t>(begin, 0);
  if (last < first) tq::check_raise::incorrectType(toplevel(), "0", "TextField");
  std::vector<std::pair<int64_t, int64_t>> runs;
  tq::text::formatRuns(e, first, last, &runs);
  return runs;
}

tq::String* TextFieldObject::get_htmlText() {
  const std::string html = tq::text::htmlText(edit());
  return core()->newStringUTF8(html.data(), int32_t(html.size()));
}

void TextFieldObject::set_htmlText(tq::String* value) {
  if (!value) tq::check_raise::nullArgument(toplevel(), "text");
  // Assigning markup puts the field in HTML mode for good.
  edit().flags |= tq::text::kEditHtml;
  // The HTML flag is already set at this point, so it holds while the markup is being read and
  // stays set even if setText reports nothing new.
  if (tq::text::setText(edit(), tq::utf8Text(value).c_str(), true)) changed();
}

// Replaces a range on behalf of the text natives by selecting it, inserting over the selection and
// then putting the user's selection back. The selection is borrowed because insertText works on
// it.
void TextFieldObject::replaceRange(int64_t begin, int64_t end, tq::String* text) {
  RichEdit& e = edit();
  // Saved in ascending order, so a selection made backwards comes back with its caret at the far
  // end.
  const int64_t savedStart = std::min(e.selectionStart, e.selectionEnd);
  const int64_t savedEnd = std::max(e.selectionStart, e.selectionEnd);
  begin = std::min<int64_t>(begin, e.length());
  end = std::min<int64_t>(end, e.length());
  tq::text::setSelection(e, begin, end, true, false);
  const std::u16string units = unitsOf(text);
  tq::text::insertText(e, units.data(), int64_t(units.size()), false, true);
  // The old offsets are not moved along with the text, just limited to its new length: 3 to 5 in a
  // text shortened to 4 characters comes back as 3 to 4.
  tq::text::setSelection(e, std::min<int64_t>(savedStart, e.length()), std::min<int64_t>(savedEnd, e.length()), true,
                         false);
  e.textWidthCache = -1;
  changed();
}

void TextFieldObject::appendText(tq::String* newText) {
  if (!newText) tq::check_raise::nullArgument(toplevel(), "text");
  // An empty range at the very end makes the replacement a plain insertion there.
  const int64_t end = edit().length();
  replaceRange(end, end, newText);
}

void TextFieldObject::replaceText(int32_t beginIndex, int32_t endIndex, tq::String* newText) {
  if (!newText) tq::check_raise::nullArgument(toplevel(), "text");
  refuseWithStyleSheet();
  // Reversed and negative ranges are ignored without an error. Indices past the end are allowed,
  // and replaceRange pulls them back to the length.
  if (endIndex < beginIndex || beginIndex < 0 || endIndex < 0) return;
  replaceRange(beginIndex, endIndex, newText);
}

void TextFieldObject::replaceSelectedText(tq::String* value) {
  if (!value) tq::check_raise::nullArgument(toplevel(), "text");
  refuseWithStyleSheet();
  RichEdit& e = edit();
  const std::u16string units = unitsOf(value);
  // Goes in over the current selection, which is not restored afterwards, in contrast to
  // replaceRange.
  tq::text::insertText(e, units.data(), int64_t(units.size()), false, true);
  e.textWidthCache = -1;
  changed();
}

int32_t TextFieldObject::get_length() { return edit().length(); }
int32_t TextFieldObject::get_maxChars() { return edit().maxChars; }
void TextFieldObject::set_maxChars(int32_t value) {
  edit().maxChars = value;
  // The flag follows the sign of the value: 0 and negative numbers lift the limit, although
  // get_maxChars still returns them as assigned.
  if (value > 0) edit().flags |= tq::text::kEditHasMaxLength;
  else edit().flags &= ~tq::text::kEditHasMaxLength;
}

tq::String* TextFieldObject::get_type() {
  // The type is not stored as such: it is the read-only flag under two names.
  return core()->newStringUTF8((edit().flags & tq::text::kEditReadOnly) ? "dynamic" : "input");
}

void TextFieldObject::set_type(tq::String* value) {
  if (!value) tq::check_raise::nullArgument(toplevel(), "type");
  const std::string name = tq::utf8Text(value);
  // Checked before the flag is touched, so a refused name leaves the field's type unchanged.
  if (name != "input" && name != "dynamic") tq::check_raise::notAcceptedValue(toplevel(), "type");
  if (name == "dynamic") edit().flags |= tq::text::kEditReadOnly;
  else edit().flags &= ~tq::text::kEditReadOnly;
  changed();
}

tq::String* TextFieldObject::get_restrict() {
  RichEdit& e = edit();
  // Null means that no restriction exists. That differs from a restriction whose pattern is empty,
  // which is returned as an empty string.
  if (!e.hasRestrict) return nullptr;
  return core()->newStringUTF8(e.restrict.text() ? e.restrict.text() : "");
}

void TextFieldObject::set_restrict(tq::String* value) {
  RichEdit& e = edit();
  if (!value) {
    e.restrict.clear();
    e.hasRestrict = 0;
    return;
  }
  const std::string text = tq::utf8Text(value);
  // From version 9 on, an empty string is stored as a pattern of its own. In earlier content it
  // does not create a restriction; it just empties an existing pattern and leaves hasRestrict set.
  if (!text.empty() || e.movieVersion() >= 9) {
    e.restrict.assignCString(text.c_str());
    e.hasRestrict = 1;
  } else if (e.hasRestrict) {
    e.restrict.clear();
  }
}

bool TextFieldObject::get_condenseWhite() { return edit().condenseWhite != 0; }
void TextFieldObject::set_condenseWhite(bool value) { edit().condenseWhite = value ? 1 : 0; }
// Read at the next assignment of htmlText.
bool TextFieldObject::get_htmlParagraphBehavior() { return edit().htmlParagraphBehavior != 0; }
void TextFieldObject::set_htmlParagraphBehavior(bool value) { edit().htmlParagraphBehavior = value ? 1 : 0; }
bool TextFieldObject::get_useRichTextClipboard() { return (edit().flags & tq::text::kEditUseRichTextClipboard) != 0; }
void TextFieldObject::set_useRichTextClipboard(bool value) {
  RichEdit& e = edit();
  e.flags = value ? (e.flags | tq::text::kEditUseRichTextClipboard) : (e.flags & ~tq::text::kEditUseRichTextClipboard);
}
// The selection mode comes with a platform's long-press selection, which
// this player has none of: always "normal".
tq::String* TextFieldObject::get_textInteractionMode() { return core()->internStringUTF8("normal"); }

namespace {
void setEditFlag(RichEdit& e, uint32_t bit, bool on) {
  // Ends early when the flag already has the wanted value, which spares the whole field a new
  // layout.
  if (((e.flags & bit) != 0) == on) return;
  e.flags = on ? (e.flags | bit) : (e.flags & ~bit);
  // Line breaks and character widths may depend on the flag, so the cached measures are thrown
  // away before everything is laid out from the first line.
  e.invalidateAllMetrics();
  e.textWidthCache = -1;
  e.relayoutFrom(0, 0);
}
}  // namespace

bool TextFieldObject::get_multiline() { return edit().flags & tq::text::kEditMultiline; }
void TextFieldObject::set_multiline(bool value) {
  setEditFlag(edit(), tq::text::kEditMultiline, value);
  changed();
}
bool TextFieldObject::get_wordWrap() { return edit().flags & tq::text::kEditWordWrap; }
void TextFieldObject::set_wordWrap(bool value) {
  setEditFlag(edit(), tq::text::kEditWordWrap, value);
  changed();
}

bool TextFieldObject::get_displayAsPassword() { return edit().flags & tq::text::kEditPassword; }
void TextFieldObject::set_displayAsPassword(bool value) {
  // Masked cells measure as the mask character.
  setEditFlag(edit(), tq::text::kEditPassword, value);
  changed();
}

bool TextFieldObject::get_selectable() { return !(edit().flags & tq::text::kEditNoSelect); }
void TextFieldObject::set_selectable(bool value) {
  RichEdit& e = edit();
  // No layout follows in this setter, since whether text can be selected has no influence on where
  // it stands.
  if (e.isSelectable() == value) return;
  e.flags = value ? (e.flags & ~tq::text::kEditNoSelect) : (e.flags | tq::text::kEditNoSelect);
  changed();
}

bool TextFieldObject::get_alwaysShowSelection() { return edit().alwaysShowSelection != 0; }
void TextFieldObject::set_alwaysShowSelection(bool value) {
  RichEdit& e = edit();
  if ((e.alwaysShowSelection != 0) == value) return;
  e.alwaysShowSelection = value ? 1 : 0;
  changed();
}

namespace {
// The position is the stored autoSize value; get_autoSize reads numbers outside the table as
// "none".
const char* const kAutoSizeNames[] = {"none", "left", "center", "right"};
}  // namespace

tq::String* TextFieldObject::get_autoSize() {
  const int32_t a = edit().autoSize;
  return core()->internStringUTF8(kAutoSizeNames[a >= 1 && a <= 3 ? a : 0]);
}

void TextFieldObject::set_autoSize(tq::String* value) {
  if (!value) tq::check_raise::nullArgument(toplevel(), "autoSize");
  const std::string name = tq::utf8Text(value);
  int32_t mode = -1;
  for (int32_t i = 0; i < 4; ++i)
    if (name == kAutoSizeNames[i]) mode = i;
  // An unknown name is refused before the field is touched. The comparison above is
  // case-sensitive.
  if (mode < 0) tq::check_raise::notAcceptedValue(toplevel(), "autoSize");
  RichEdit& e = edit();
  if (e.autoSize == mode) return;
  // A field script made has no defined box: the one it shows becomes it,
  // for the auto-size to move.
  if (!e.hasDefinedBox()) boxInTwips(e, e.definedBounds);
  e.autoSize = mode;
  // Marks the fitting as still to be done, so that autoSizeField, reached through changed(), works
  // with the new mode.
  e.autoSizeDone = 0;
  e.invalidateAllMetrics();
  e.textWidthCache = -1;
  e.relayoutFrom(0, 0);
  changed();
}

tq::String* TextFieldObject::get_antiAliasType() {
  // The movie-wide switch script set on TextRenderer comes first.
  int32_t type = movieAntiAliasSwitch(static_cast<tq::PlayerScriptCore*>(core())->player());
  // The type is settled in three steps: the movie-wide switch, where 999 means not set, then the
  // field's own value, then the version, where 3 means not set. A version 8 field with neither
  // reads "advanced", a version 7 one "normal".
  if (type == 999) type = state() ? state()->antiAliasType : 3;
  if (type == 3) type = edit().movieVersion() >= 8 ? 1 : 0;
  return core()->internStringUTF8(type == 1 ? "advanced" : "normal");
}

void TextFieldObject::set_antiAliasType(tq::String* value) {
  if (!value) tq::check_raise::nullArgument(toplevel(), "antiAliasType");
  // Must come before state() is used, since edit() creates the state when there is none. Any name
  // but "advanced" counts as normal and raises no error.
  RichEdit& e = edit();
  state()->antiAliasType = tq::utf8Text(value) == "advanced" ? 1 : 0;
  e.relayoutFrom(0, 0);
  changed();
}

tq::String* TextFieldObject::get_gridFitType() {
  int32_t type = state() ? state()->gridFitType : 7;
  // Unset: the anti-aliasing tables' default, pixel fitting.
  if (type == 7) type = 1;
  return core()->internStringUTF8(type == 1 ? "pixel" : type == 2 ? "subpixel" : "none");
}

void TextFieldObject::set_gridFitType(tq::String* value) {
  if (!value) tq::check_raise::nullArgument(toplevel(), "gridFitType");
  RichEdit& e = edit();
  const std::string name = tq::utf8Text(value);
  // An unknown name is stored as 0, which reads back as "none", instead of raising an error.
  state()->gridFitType = name == "pixel" ? 1 : name == "subpixel" ? 2 : 0;
  e.relayoutFrom(0, 0);
  changed();
}

namespace {
// Limits a setting to the range from -limit to limit before it is narrowed to float: with a limit
// of 200, a value of 250 is stored as 200.
float clampSetting(double v, double limit) {
  // NaN stays NaN through the clamp of the float it is stored as.
  return std::isnan(v) ? float(v) : float(std::clamp(v, -limit, limit));
}
}  // namespace

double TextFieldObject::get_thickness() { return state() ? state()->thickness : 0.0; }
void TextFieldObject::set_thickness(double value) {
  // The result is not needed; the call makes sure that state() on the next line has something to
  // return.
  edit();
  state()->thickness = clampSetting(value, 200);
  changed();
}
double TextFieldObject::get_sharpness() { return state() ? state()->sharpness : 0.0; }
void TextFieldObject::set_sharpness(double value) {
  edit();
  state()->sharpness = clampSetting(value, 400);
  changed();
}

// Script sees 24 bits; the opaque alpha that setFieldTextColor adds is masked off again.
uint32_t TextFieldObject::get_textColor() { return edit().format.color & 0xFFFFFF; }

void TextFieldObject::set_textColor(uint32_t value) {
  setFieldTextColor(edit(), value);
  changed();
}

// The box: drawing only, no layout change.
bool TextFieldObject::get_border() { return edit().flags & tq::text::kEditBorder; }
void TextFieldObject::set_border(bool value) {
  RichEdit& e = edit();
  e.flags = value ? (e.flags | tq::text::kEditBorder) : (e.flags & ~tq::text::kEditBorder);
  changed();
}
bool TextFieldObject::get_background() { return edit().flags & tq::text::kEditBackground; }
void TextFieldObject::set_background(bool value) {
  RichEdit& e = edit();
  e.flags = value ? (e.flags | tq::text::kEditBackground) : (e.flags & ~tq::text::kEditBackground);
  changed();
}
uint32_t TextFieldObject::get_borderColor() { return edit().borderColor & 0xFFFFFF; }
void TextFieldObject::set_borderColor(uint32_t value) {
  // The alpha is stored as opaque and hidden from script by the getter, as with the text colour.
  edit().borderColor = value | 0xFF000000u;
  changed();
}
uint32_t TextFieldObject::get_backgroundColor() { return edit().backgroundColor & 0xFFFFFF; }
void TextFieldObject::set_backgroundColor(uint32_t value) {
  edit().backgroundColor = value | 0xFF000000u;
  changed();
}

// --- TextField: scrolling, metrics and queries --------------------------------

int32_t TextFieldObject::get_scrollV() { return edit().scrollV + 1; }

void TextFieldObject::set_scrollV(int32_t value) {
  // Values of 0 and below mean the first line. They are sorted out before the subtraction, which
  // would overflow for the smallest integer.
  tq::text::setScrollV(edit(), value <= 0 ? 0 : value - 1);
  changed();
}

int32_t TextFieldObject::get_maxScrollV() { return edit().maxScrollV() + 1; }

int32_t TextFieldObject::get_scrollH() { return int32_t(edit().layoutToPixels(edit().scrollH)); }

void TextFieldObject::set_scrollH(int32_t value) {
  RichEdit& e = edit();
  e.flags |= tq::text::kEditScrollHSet;
  tq::text::setScrollH(e, value);
  changed();
}

// The rich text may report a negative limit, so the value is raised to 0 before it is converted
// and cut to whole pixels.
int32_t TextFieldObject::get_maxScrollH() { return int32_t(edit().layoutToPixels(std::max(edit().maxScrollH(), 0))); }

int32_t TextFieldObject::get_bottomScrollV() {
  RichEdit& e = edit();
  return e.scrollV + std::max(e.visibleLineCount(), 1);
}

double TextFieldObject::get_textWidth() { return edit().layoutToPixels(edit().textWidth()); }
double TextFieldObject::get_textHeight() { return edit().layoutToPixels(edit().textHeight()); }
int32_t TextFieldObject::get_numLines() { return edit().lineCount(); }

int32_t TextFieldObject::getLineOffset(int32_t lineIndex) {
  // Throws for a line that does not exist, so the lookup below works with a valid index.
  requireLine(lineIndex);
  return edit().firstIndexOfLine(lineIndex);
}

int32_t TextFieldObject::getLineLength(int32_t lineIndex) {
  requireLine(lineIndex);
  return edit().lineLength(lineIndex);
}

tq::String* TextFieldObject::getLineText(int32_t lineIndex) {
  requireLine(lineIndex);
  const tq::text::ELine* line = edit().line(lineIndex);
  std::u16string s;
  for (int32_t i = 0; i < line->count; ++i) s += line->cells[i].ch;
  // Several paragraph end characters at the end of a line are reduced to a single carriage return.
  // A line of just one character is returned unchanged.
  if (s.size() > 1 && tq::text::isParagraphEnd(s.back())) {
    while (!s.empty() && tq::text::isParagraphEnd(s.back())) s.pop_back();
    s += u'\r';
  }
  return core()->newStringUTF16(s.data(), int32_t(s.size()));
}

int32_t TextFieldObject::getLineIndexOfChar(int32_t charIndex) {
  RichEdit& e = edit();
  // The position after the last character belongs to no character and gives -1. The paragraph
  // queries below do accept that position, as a caret may stand there.
  if (charIndex < 0 || charIndex >= e.length()) return -1;
  return e.lineOfIndex(charIndex).line;
}

int32_t TextFieldObject::getFirstCharInParagraph(int32_t charIndex) {
  RichEdit& e = edit();
  if (charIndex < 0 || charIndex > e.length()) return -1;
  return int32_t(tq::text::paragraphStart(e, charIndex));
}

int32_t TextFieldObject::getParagraphLength(int32_t charIndex) {
  RichEdit& e = edit();
  const int32_t length = e.length();
  if (charIndex < 0 || charIndex > length) return -1;
  const int64_t start = tq::text::paragraphStart(e, charIndex);
  if (start < 0) return -1;
  // The paragraph's start is already known, so only the part from charIndex on is walked, until
  // the start changes. In "ab", paragraph end, "cd", index 1 stops at 3, so the length is 3 with
  // the paragraph end included.
  int64_t i = charIndex;
  while (i < length && tq::text::paragraphStart(e, i) == start) ++i;
  return int32_t(i - start);
}

namespace {

// A length in the field's own pixels in its layout units: twips for a
// field in the movie's fonts, device pixels otherwise (so a scaled field's
// layout is finer or coarser than its own pixels).
double pixelsToLayout(const RichEdit& e, double pixels, bool vertical) {
  const double s = vertical ? e.toPixelsY : e.toPixelsX;
  // With the movie's fonts the layout is in twips, so 10 pixels are 200. Otherwise the scale is
  // applied: 0.05 makes them 10. An unknown scale falls back to twips instead of giving 0.
  if ((e.flags & tq::text::kEditUseOutlines) || !(s > 0)) return pixels * 20;
  return pixels * 20 * s;
}

}  // namespace

int32_t TextFieldObject::getLineIndexAtPoint(double x, double y) {
  RichEdit& e = edit();
  // The point is in the field's own pixels: the box unscaled.
  int32_t box[4];
  if (!boxInTwips(e, box)) return -1;
  // Left and top edges belong to the box, right and bottom ones do not. The negated form also
  // turns NaN coordinates away.
  if (!(x >= 0 && x * 20 < int64_t(box[1]) - box[0] && y >= 0 && y * 20 < int64_t(box[3]) - box[2])) return -1;
  y = pixelsToLayout(e, y, true);
  int64_t top = e.bounds[2];
  // Starts with the top visible line at the upper edge of the text area and ends once a line would
  // begin below its lower edge.
  for (int32_t i = std::max(e.scrollV, 0); i < e.lineCount() && top <= e.bounds[3]; ++i) {
    const int32_t h = e.lineMetrics(i)->height;
    // A point on the border between two lines belongs to the lower one. Only the height decides
    // here, so a point beside a short line still finds that line.
    if (y >= double(top) && y < double(top + h)) return i;
    top += h;
  }
  return -1;
}

int32_t TextFieldObject::getCharIndexAtPoint(double x, double y) {
  const int32_t line = getLineIndexAtPoint(x, y);
  if (line < 0) return -1;
  RichEdit& e = edit();
  // The positions compared below are measured from the unscrolled start of the line, so the
  // scrolled distance is added to the point.
  const double at = pixelsToLayout(e, x, false) + e.scrollH;
  const int32_t count = e.line(line)->count;
  int32_t left = e.xOfIndexInLine(line, 0, nullptr, false);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t right = e.xOfIndexInLine(line, k + 1, nullptr, false);
    // Each cell owns its left edge but not its right one, so no point matches two characters. To
    // the left of the first or right of the last one the result is -1.
    if (at >= left && at < right) return e.firstIndexOfLine(line) + k;
    left = right;
  }
  return -1;
}

bool TextFieldObject::pointerOver(double x, double y, bool buttonDown) {
  if (!styleSheet()) return false;
  RichEdit& e = edit();
  auto units = [&](double v, bool vertical) {
    v = pixelsToLayout(e, v, vertical);
    // NaN and out-of-range values are dealt with before the cast, whose result would otherwise be
    // undefined.
    return std::isnan(v) ? INT32_MIN : int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
  };
  const int32_t lx = units(x, false), ly = units(y, true);
  // The character index may be -1 when the pointer is over no character; the hover code gets it
  // along with the point and reports whether the look changed.
  if (!tq::text::updateLinkHoverAtPoint(e, lx, ly, getCharIndexAtPoint(x, y), buttonDown)) return false;
  // Drawn again only: no script runs here, since the caller walks the
  // display list (scroll positions are told at the next change).
  if (tq::CoreDisplayObject* n = node()) n->ownPictureChanged();
  return true;
}

int32_t TextFieldObject::getCharIndexNearestPoint(double x, double y) { return charIndexNearestPoint(edit(), x, y); }

int32_t TextFieldObject::charIndexNearestPoint(RichEdit& e, double x, double y) {
  // Gives 0, the start of the text, for an empty field or a point that is not finite. Unlike
  // getCharIndexAtPoint it does not answer -1, because a caret always has to go somewhere.
  if (e.lineCount() == 0 || !std::isfinite(x) || !std::isfinite(y)) return 0;
  x = pixelsToLayout(e, x, false);
  y = pixelsToLayout(e, y, true);
  // The line under y as the line queries find it, the last one reached
  // when y lies below them.
  int64_t top = e.bounds[2];
  // Clamped because the scroll position could lie outside the lines, and the loop needs a valid
  // line to start from.
  int32_t line = std::clamp(e.scrollV, 0, e.lineCount() - 1);
  bool below = false;
  for (int32_t i = line; i < e.lineCount(); ++i) {
    const int32_t h = e.lineMetrics(i)->height;
    line = i;
    // A point above the first visible line ends here in the first round, so it is taken as lying
    // on that line.
    if (y < double(top + h)) break;
    // Either the text ends here or the line reaches the lower edge of the text area, and the point
    // lies below it. The caret then goes after the last character of this line.
    if (i == e.lineCount() - 1 || top + h >= e.bounds[3]) {
      below = true;
      break;
    }
    top += h;
  }
  const tq::text::ELine* l = e.line(line);
  const int32_t first = e.firstIndexOfLine(line);
  if (below) return first + l->count;
  // The scroll is added as in the strict query, and the limit keeps the rounded value within
  // int32_t.
  const double at = std::clamp(x + e.scrollH, -1e9, 1e9);
  return first + tq::text::nearestCaretOffset(e, line, int32_t(std::lround(at)));
}

int32_t TextFieldObject::get_selectionBeginIndex() {
  // The two ends are stored in the order they were made, so begin and end are sorted for script.
  return int32_t(std::min(edit().selectionStart, edit().selectionEnd));
}
int32_t TextFieldObject::get_selectionEndIndex() {
  return int32_t(std::max(edit().selectionStart, edit().selectionEnd));
}
// The caret is the moving end of the selection, so after a backward selection it equals the begin
// index and not the end index.
int32_t TextFieldObject::get_caretIndex() { return int32_t(edit().selectionEnd); }

void TextFieldObject::setSelection(int32_t beginIndex, int32_t endIndex) {
  RichEdit& e = edit();
  const int64_t length = e.length();
  const int64_t b = std::clamp<int64_t>(beginIndex, 0, length);
  const int64_t en = std::clamp<int64_t>(endIndex, 0, length);
  // Both ends have been limited to the text, but they are passed in the order given and not
  // swapped, so a reversed pair describes a backward selection.
  tq::text::setSelection(e, b, en, false, true);
  changed();
}

}  // namespace api::natives
