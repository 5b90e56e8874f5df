// StageText's native half: the checks, value tables and errors of its
// members, the hidden sprite's link, and the platform's reports turned
// into script events.
#include <cmath>
#include <string>

#include "StageText.native.h"
#include "api/glint/geom/Rectangle.h"
#include "api/library/display/bitmap_data_natives.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/stage_platform.h"
#include "player/display/events/event_dispatcher.h"
#include "player/display/player_stage/player_stage.h"
#include "surface/window/player_window_host.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"

namespace api::natives {

using namespace tq;

namespace {

// Class numbers looked up in the player's class table by apiClass and dispatchFromPlayer. The last
// two constants of this group are error numbers instead, passed to throwError.
constexpr uint32_t kStageTextEventClass = 315;
constexpr uint32_t kStageTextKeyboardEventClass = 359;
constexpr uint32_t kStageTextFocusEventClass = 360;
constexpr uint32_t kStageTextSoftKeyboardEventClass = 361;
constexpr uint32_t kStageTextRectangleClass = 92;
constexpr uint32_t kStageTextImplClass = 721;
constexpr int32_t kStageTextDisposed = 3694;
constexpr int32_t kStageTextNotInContext = 3731;

// Copies the string one UTF-16 unit at a time, so a surrogate pair stays two units. Null gives an
// empty string, which is why set_text(null) clears the text.
std::u16string stageTextUnits(const String* s) {
  std::u16string r;
  if (!s) return r;
  r.reserve(size_t(s->length()));
  for (int32_t i = 0; i < s->length(); ++i) r += char16_t(s->charCodeAt(i));
  return r;
}

// Keeps null apart from "": null becomes nullopt, while an empty string stays a value that is set.
// Properties that can be unset, such as restrict and locale, go through here.
OptionalText stageTextOptional(const String* s) {
  if (!s) return std::nullopt;
  return stageTextUnits(s);
}

String* stageTextString(ScriptCore* core, const std::u16string& s) {
  return core->newStringUTF16(s.data(), int32_t(s.size()));
}

// The way back for stageTextOptional: an unset value reads as null in script, not as "".
String* stageTextString(ScriptCore* core, const OptionalText& s) { return s ? stageTextString(core, *s) : nullptr; }

// A name of a fixed table, or -1 (null and any other string).
int stageTextIndex(const String* value, std::initializer_list<const char16_t*> names) {
  // The match is exact and case-sensitive. The position in the list is the number handed to the
  // platform, so the order of the names matters: in {normal, bold}, "bold" gives 1 and "Bold"
  // gives -1.
  if (!value) return -1;
  std::u16string v = stageTextUnits(value);
  int i = 0;
  for (const char16_t* n : names) {
    if (v == n) return i;
    ++i;
  }
  return -1;
}

// A null value is refused as any other name outside the table.
[[noreturn]] void stageTextNotAccepted(Toplevel* top, ScriptCore*, const char* property) {
  // Does not return, so a setter that calls it on a negative index can use the index afterwards
  // without another check.
  throwNotAcceptedValue(top, property);
}

// Null when the core is not a player's; callers that can run without a player test for it.
PlayerScriptCore* stageTextCore(ScriptCore* core) { return dynamic_cast<PlayerScriptCore*>(core); }

// Null as soon as one link is absent: the player core, its player or the player's window host.
PlayerWindowHost* stageTextWindowHost(ScriptCore* core) {
  PlayerScriptCore* pcore = stageTextCore(core);
  CorePlayer* player = pcore ? pcore->player() : nullptr;
  return player ? player->windowHost() : nullptr;
}

// The stage's keyboard area, while the stage text is on a stage.
void setKeyboardArea(ScriptCore* core, bool onStage, const SRECT& r) {
  // The caller passes whether the text is on a stage, so reports that come while it is off stage
  // leave the window's keyboard area as it is.
  if (!onStage) return;
  if (PlayerWindowHost* host = stageTextWindowHost(core)) host->setSoftKeyboardRect(r);
}

}  // namespace

// ---- StageTextImpl -----------------------------------------------------

bool StageTextImplObject::gcTrace(Collector* c, size_t cursor) {
  // The sprite and its stage text refer to each other, and each traces its own link here before
  // handing the cursor to its base class.
  text_.trace(c);
  return DisplayObjectObject::gcTrace(c, cursor);
}

// Null cuts the link. The handlers below test text_ first, so a sprite without a stage text
// ignores what it is told.
void StageTextImplObject::setStageText(StageTextObject* text) { text_ = text; }

void StageTextImplObject::onNativeFocusOut() {
  StageTextObject* text = text_.get();
  if (!text || !text->platform()) return;
  // Editing ends on the platform before the script hears of it, so a focusOut handler runs when
  // the control has already been told to stop.
  text->platform()->endEditing();
  // A focusOut of the stage text itself: not bubbling, not cancelable.
  ScriptCore* c = core();
  // Slot 0 is the receiver's place and is not counted: three arguments follow, the type, bubbles
  // and cancelable. The other event argument arrays here are laid out the same way.
  Atom argv[4] = {kNullObjectAtom, c->internStringUTF8("focusOut")->toAtom(), kFalseAtom, kFalseAtom};
  text->dispatchFromPlayer(kStageTextFocusEventClass, 3, argv);
}

void StageTextImplObject::onNativeSoftKeyboardActivate() {
  StageTextObject* text = text_.get();
  if (!text) return;
  // The keyboard's rectangle is asked from the window only while the sprite has a stage; otherwise
  // a zero rectangle is reported.
  PlayerWindowHost* host = get_stage().p ? stageTextWindowHost(core()) : nullptr;
  text->softKeyboardActivate(host ? host->softKeyboardRect() : SRECT{0, 0, 0, 0});
}

bool StageTextImplObject::onNativeSoftKeyboardActivating() {
  StageTextObject* text = text_.get();
  // True means a script handler cancelled the event. Without a stage text nothing can cancel it,
  // so the answer is false.
  return text && text->softKeyboardActivating();
}

void StageTextImplObject::onNativeSoftKeyboardDeactivate(String* triggerType) {
  StageTextObject* text = text_.get();
  if (!text) return;
  // The local string keeps the bytes alive for the call, since only a pointer to them is passed
  // on. A null or empty trigger goes on as null, which softKeyboardDeactivate turns into
  // "contentTriggered".
  std::string t = triggerType ? utf8Text(triggerType) : std::string();
  text->softKeyboardDeactivate(t.empty() ? nullptr : t.c_str());
}

void StageTextImplObject::onNativeDisplayStateChangeForStage() {
  StageTextObject* text = text_.get();
  if (!text || !text->platform()) return;
  // No full screen without keyboard interaction on this platform.
  text->platform()->setDisableInteraction(false);
}

void StageTextImplObject::viewChanged() {
  // A change of the stage's view moves no property of the stage text, but the control must be
  // placed anew, which StageTextObject::viewChanged does.
  if (StageTextObject* text = text_.get()) text->viewChanged();
}

void stageTextFollowsView(CoreDisplayObject* child) {
  // Can be called for a display object of another kind: the cast then gives null and nothing
  // happens.
  if (auto* impl = dynamic_cast<StageTextImplObject*>(boundScriptObject(child))) impl->viewChanged();
}

// ---- StageText ---------------------------------------------------------

StageTextObject::~StageTextObject() { platform_.reset(); }

bool StageTextObject::gcTrace(Collector* c, size_t cursor) {
  // Keeps the hidden sprite reachable while it is off the display list, when no stage holds it.
  impl_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

PlatformStageText* StageTextObject::live() {
  // Guards the members that need the platform control: after dispose(), platform_ is empty and the
  // call throws instead of returning null. Callers therefore use the result unchecked.
  if (!platform_) toplevel()->throwError(builtin_classes::kError, kStageTextDisposed);
  return platform_.get();
}

void StageTextObject::init(api::glint_text::StageTextInitOptions initOptions) {
  PlayerScriptCore* pcore = stageTextCore(core());
  // Refused before the sprite or the control is made, so a failed construction leaves nothing to
  // undo.
  if (pcore && !pcore->isPrimordial()) toplevel()->throwError(builtin_classes::kIllegalOperationError, kStageTextNotInContext);
  Toplevel* top = toplevel();
  Atom none[1] = {kNullObjectAtom};
  // Constructs with no arguments; the one slot is the receiver's place.
  Atom made = static_cast<PlayerScriptCore*>(core())->apiClass(top, kStageTextImplClass)->construct(0, none);
  auto* impl = static_cast<StageTextImplObject*>(atomPointer(made));
  // Gives the sprite its way back to this object, through which focus, keyboard and view reports
  // arrive.
  impl->setStageText(this);
  impl->set_width(0);
  impl->set_height(0);
  impl_ = impl;
  auto* options = static_cast<StageTextInitOptionsObject*>(initOptions.p);
  // Null options mean a single line. The choice goes to the platform with the environment when the
  // control is created, so it has to be read before that.
  multiline_ = options && options->get_multiline();
  StageTextEnvironment env;
  // Without a player the movie version is 0 and the environment's fonts keep their default.
  env.movieVersion = pcore && pcore->player() ? pcore->player()->movieVersion() : 0;
  env.multiline = multiline_;
  if (pcore && pcore->player() && pcore->player()->platform()) env.fonts = pcore->player()->platform()->deviceFontCache();
  // The control receives this object as the target of its reports, such as textChanged, keyEvent
  // and viewPortApplied.
  platform_ = createPlatformStageText(this, env);
  if (!platform_) top->throwError(builtin_classes::kError, kStageTextDisposed);
  // The starting values are set on the control itself, which holds them from then on; the getters
  // read them back from there.
  platform_->setLocale(std::u16string(u"en"));
  platform_->setFontSize(12);
  platform_->setEditable(true);
  // Goes with setEditable(true) above: set_editable keeps the same two in step later.
  impl->set_needsSoftKeyboard(true);
}

void StageTextObject::dispose() {
  // A second dispose() throws here. The order below matters: set_stage needs the live control to
  // clear its stage and take the sprite off, so the control is released only afterwards. The
  // sprite is unlinked last, so that its later events find no stage text.
  live();
  set_stage(api::glint_display::Stage{});
  platform_.reset();
  if (StageTextImplObject* impl = impl_.get()) impl->setStageText(nullptr);
  impl_ = nullptr;
}

bool StageTextObject::get_editable() { return live()->editable(); }
void StageTextObject::set_editable(bool value) {
  live()->setEditable(value);
  // The sprite's wish for a soft keyboard follows editable, so a read-only text does not ask for
  // one.
  if (StageTextImplObject* impl = impl_.get()) impl->set_needsSoftKeyboard(value);
}
String* StageTextObject::get_text() { return stageTextString(core(), live()->text()); }
void StageTextObject::set_text(String* value) { live()->setText(stageTextUnits(value)); }
void StageTextObject::set_clearButtonMode(String* value) { live()->setClearButtonMode(stageTextUnits(value)); }
String* StageTextObject::get_fontFamily() { return stageTextString(core(), live()->fontFamily()); }
void StageTextObject::set_fontFamily(String* value) { live()->setFontFamily(stageTextOptional(value)); }
int32_t StageTextObject::get_fontSize() { return live()->fontSize(); }
void StageTextObject::set_fontSize(int32_t value) { live()->setFontSize(value); }
// Script sees RGB without alpha. Setting 0x112233 stores 0xFF112233, and the mask gives 0x112233
// back.
uint32_t StageTextObject::get_color() { return live()->color() & 0xFFFFFF; }
// Forces the alpha byte to FF whatever the script passed: 0x80112233 is stored as 0xFF112233.
void StageTextObject::set_color(uint32_t value) { live()->setColor(value | 0xFF000000u); }

String* StageTextObject::get_fontWeight() { return core()->newStringUTF8(live()->bold() ? "bold" : "normal"); }
void StageTextObject::set_fontWeight(String* value) {
  // The control is fetched before the name is checked, so on a disposed object the disposed error
  // wins over a bad name. The other setters with name tables do the same.
  PlatformStageText* p = live();
  int i = stageTextIndex(value, {u"normal", u"bold"});
  if (i < 0) stageTextNotAccepted(toplevel(), core(), "fontWeight");
  // The index is 0 or 1 here, a negative one having thrown above.
  p->setBold(i == 1);
}
String* StageTextObject::get_fontPosture() { return core()->newStringUTF8(live()->italic() ? "italic" : "normal"); }
void StageTextObject::set_fontPosture(String* value) {
  PlatformStageText* p = live();
  int i = stageTextIndex(value, {u"normal", u"italic"});
  if (i < 0) stageTextNotAccepted(toplevel(), core(), "fontPosture");
  p->setItalic(i == 1);
}

bool StageTextObject::get_displayAsPassword() { return live()->displayAsPassword(); }
void StageTextObject::set_displayAsPassword(bool value) { live()->setDisplayAsPassword(value); }
int32_t StageTextObject::get_maxChars() { return live()->maxChars(); }
void StageTextObject::set_maxChars(int32_t value) { live()->setMaxChars(value); }
String* StageTextObject::get_restrict() { return stageTextString(core(), live()->restrict()); }
void StageTextObject::set_restrict(String* value) { live()->setRestrict(stageTextOptional(value)); }

namespace {
// Names for the getters, indexed by the number the platform holds. Each table must keep the order
// of the list in its setter: "go" is 2 in both, and a name moved in one of them would read back as
// another.
constexpr const char* kStageTextReturnKeyNames[] = {"default", "done", "go", "next", "search"};
constexpr const char* kStageTextAlignNames[] = {"left", "right", "center", "justify", "start", "end"};
constexpr const char* kStageTextKeyboardNames[] = {"default", "punctuation", "url",   "number",
                                          "contact", "email",       "phone", "decimalpad"};
constexpr const char* kStageTextCapitalizeNames[] = {"none", "word", "sentence", "all"};
}  // namespace

String* StageTextObject::get_returnKeyLabel() {
  int i = live()->returnKeyLabel();
  // A number outside 1 to 4 reads as entry 0, "default", so the table is not indexed out of
  // bounds.
  return core()->newStringUTF8(kStageTextReturnKeyNames[i >= 1 && i <= 4 ? i : 0]);
}
void StageTextObject::set_returnKeyLabel(String* value) {
  PlatformStageText* p = live();
  int i = stageTextIndex(value, {u"default", u"done", u"go", u"next", u"search"});
  if (i < 0) stageTextNotAccepted(toplevel(), core(), "returnKeyLabel");
  p->setReturnKeyLabel(i);
}
String* StageTextObject::get_textAlign() {
  int i = live()->textAlign();
  // Here 0 is a real value, "left", and a number outside 0 to 5 falls back to entry 4, "start",
  // rather than to the first entry.
  return core()->newStringUTF8(kStageTextAlignNames[i >= 0 && i <= 5 ? i : 4]);
}
void StageTextObject::set_textAlign(String* value) {
  PlatformStageText* p = live();
  int i = stageTextIndex(value, {u"left", u"right", u"center", u"justify", u"start", u"end"});
  if (i < 0) stageTextNotAccepted(toplevel(), core(), "textAlign");
  p->setTextAlign(i);
}
String* StageTextObject::get_softKeyboardType() {
  int i = live()->softKeyboardType();
  return core()->newStringUTF8(kStageTextKeyboardNames[i >= 1 && i <= 7 ? i : 0]);
}
void StageTextObject::set_softKeyboardType(String* value) {
  PlatformStageText* p = live();
  int i = stageTextIndex(value, {u"default", u"punctuation", u"url", u"number", u"contact", u"email", u"phone",
                              u"decimalpad"});
  if (i < 0) stageTextNotAccepted(toplevel(), core(), "softKeyboardType");
  p->setSoftKeyboardType(i);
}
String* StageTextObject::get_autoCapitalize() {
  int i = live()->autoCapitalize();
  return core()->newStringUTF8(kStageTextCapitalizeNames[i >= 1 && i <= 3 ? i : 0]);
}
void StageTextObject::set_autoCapitalize(String* value) {
  PlatformStageText* p = live();
  int i = stageTextIndex(value, {u"none", u"word", u"sentence", u"all"});
  if (i < 0) stageTextNotAccepted(toplevel(), core(), "autoCapitalize");
  p->setAutoCapitalize(i);
}

bool StageTextObject::get_autoCorrect() { return live()->autoCorrect(); }
void StageTextObject::set_autoCorrect(bool value) { live()->setAutoCorrect(value); }
String* StageTextObject::get_locale() { return stageTextString(core(), live()->locale()); }
void StageTextObject::set_locale(String* value) { live()->setLocale(stageTextOptional(value)); }
bool StageTextObject::get_visible() { return live()->visible(); }
void StageTextObject::set_visible(bool value) { live()->setVisible(value); }
String* StageTextObject::get_contentType() { return stageTextString(core(), live()->contentType()); }
void StageTextObject::set_contentType(String* value) { live()->setContentType(stageTextOptional(value)); }

// The stage is read from the sprite each time instead of being stored, so it stays right if the
// sprite leaves the display list by another way. Null off stage and after dispose().
DisplayObjectObject* StageTextObject::implStage() {
  StageTextImplObject* impl = impl_.get();
  if (!impl) return nullptr;
  return static_cast<DisplayObjectObject*>(impl->get_stage().p);
}

void StageTextObject::assignFocus() {
  PlatformStageText* p = live();
  DisplayObjectObject* stage = implStage();
  // A text that is read-only or off stage takes no focus, and no error is raised.
  if (!p->editable() || !stage) return;
  // The script's focus moves to the sprite first. When the platform then reports its focus through
  // focusChanged, the sprite normally has it already and is not focused again.
  stage->set_focus(pc::handleOf<api::glint_display::InteractiveObject>(impl_.get()));
  p->assignFocus();
}

void StageTextObject::selectRange(int32_t anchorIndex, int32_t activeIndex) {
  live()->selectRange(anchorIndex, activeIndex);
}
int32_t StageTextObject::get_selectionAnchorIndex() { return live()->selectionAnchorIndex(); }
int32_t StageTextObject::get_selectionActiveIndex() { return live()->selectionActiveIndex(); }

api::glint_display::Stage StageTextObject::get_stage() {
  StageTextImplObject* impl = impl_.get();
  // Does not go through live(), so on a disposed object this gives a null stage instead of
  // throwing.
  if (!impl) return api::glint_display::Stage{};
  return impl->get_stage();
}

StageTextPlacement StageTextObject::placementOf(DisplayObjectObject*) {
  // Where the player shows the stage: its view matrix, or in full screen the
  // source rectangle stretched over the window's view.
  CorePlayer* player = static_cast<PlayerScriptCore*>(core())->player();
  auto* shown = player ? dynamic_cast<PlayerStage*>(player->screen()) : nullptr;
  // Before the first layout the stage's pixels are taken as the view's.
  if (!shown || !shown->stage().viewLaidOut()) return StageTextPlacement{};
  MATRIX raster;
  shown->stage().rasterMatrix(raster);
  PlayerWindowHost* host = player->windowHost();
  // Full screen counts only with a window present, because the screen rectangle below is read from
  // that window.
  const bool fullScreen = host && host->window() && host->isFullScreen();
  auto* adapter = dynamic_cast<StagePlatformAdapter*>(shown->stageSupport());
  SRECT source;
  const bool hasSource = adapter && adapter->fullScreenSourceRect(&source);
  const SRECT screen = fullScreen ? host->window()->viewRect() : SRECT{0, 0, 0, 0};
  // The source rectangle is passed only when the adapter has one; null tells the placement there
  // is none.
  return stageTextPlacement(raster, fullScreen, hasSource ? &source : nullptr, screen);
}

SRECT StageTextObject::viewPortRect() const {
  SRECT r;
  // With an edge still unset there is no view port, and a zero rectangle stands for it.
  if (x_ == kUnset || y_ == kUnset || right_ == kUnset || bottom_ == kUnset) {
    r.xmin = r.xmax = r.ymin = r.ymax = 0;
    return r;
  }
  // Each edge is cut toward zero by itself, so the whole width can differ from the cut width: x
  // 10.6 and width 5.6 give edges 10 and 16, a width of 6.
  r.xmin = int32_t(x_);
  r.xmax = int32_t(right_);
  r.ymin = int32_t(y_);
  r.ymax = int32_t(bottom_);
  return r;
}

void StageTextObject::set_stage(api::glint_display::Stage value) {
  PlatformStageText* p = live();
  StageTextImplObject* impl = impl_.get();
  auto* next = static_cast<DisplayObjectObject*>(value.p);
  DisplayObjectObject* current = implStage();
  // Setting the same stage again, or null while off stage, does nothing.
  if (next == current) return;
  auto implHandle = pc::handleOf<api::glint_display::DisplayObject>(impl);
  // The full-screen listeners are not installed: no full-screen mode here
  // takes keyboard interaction away from the control.
  if (current) {
    // The keyboard area is reset only when clearStage() returns true. The flag is a plain true
    // because current is known to be a stage here.
    if (p->clearStage()) setKeyboardArea(core(), true, SRECT{0, 0, 0, 0});
    current->removeChild(implHandle);
    if (!next) return;
  }
  if (!next) return;
  impl->setStageText(this);
  // The sprite is on the new stage before the control is placed, so implStage() already finds that
  // stage if the control reports back during setStage.
  next->addChild(implHandle);
  StageTextPlacement placement = placementOf(next);
  p->setStage(placement);
}

api::glint_geom::Rectangle StageTextObject::get_viewPort() {
  Toplevel* top = toplevel();
  Collector* c = core()->collector();
  double x = 0, y = 0, w = 0, h = 0;
  // Before a view port is set, this gives a rectangle of zeros. The stored edges are turned back
  // into a size: x 10 and right 110 give width 100, with fractions kept.
  if (x_ != kUnset && y_ != kUnset && right_ != kUnset && bottom_ != kUnset) {
    x = x_, y = y_, w = right_ - x_, h = bottom_ - y_;
  }
  Atom argv[5] = {kNullObjectAtom, atomFromDouble(c, x), atomFromDouble(c, y), atomFromDouble(c, w),
                  atomFromDouble(c, h)};
  // A new Rectangle for each call: changing it does not move the text until it is assigned to
  // viewPort.
  Atom r = static_cast<PlayerScriptCore*>(core())->apiClass(top, kStageTextRectangleClass)->construct(4, argv);
  return pc::handleOf<api::glint_geom::Rectangle>(static_cast<ScriptObject*>(atomPointer(r)));
}

void StageTextObject::set_viewPort(api::glint_geom::Rectangle value) {
  PlatformStageText* p = live();
  Toplevel* top = toplevel();
  if (!value.p) check_raise::nullArgument(top, "rect");
  NN<api::glint_geom::Rectangle> r(value.p);
  // Read once into locals, so the values checked are the ones stored.
  const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
  // Must come before the range test: comparisons with NaN are false, so a NaN would pass the
  // limits below.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) top->throwArgumentError(2004);
  // The far edges are limited as well as the corner: x 8000 with width 191 ends at 8191 and
  // passes, while width 192 throws. Nothing has been stored yet, so a refused rectangle leaves the
  // old one in force.
  if (x < -8192 || x > 8191 || y < -8192 || y > 8191 || x + w > 8191 || y + h > 8191) top->throwRangeError(2006);
  if (w < 0 || h < 0) top->throwArgumentError(2004);
  // An unchanged rectangle is not sent to the platform again.
  if (x == x_ && y == y_ && x + w == right_ && y + h == bottom_) return;
  // The far edges are stored instead of the size, and unrounded, so get_viewPort returns fractions
  // that the platform's whole-number rectangle drops.
  x_ = x, y_ = y, right_ = x + w, bottom_ = y + h;
  SRECT rect;
  rect.xmin = int32_t(x);
  rect.xmax = int32_t(x + w);
  rect.ymin = int32_t(y);
  rect.ymax = int32_t(y + h);
  DisplayObjectObject* stage = implStage();
  if (stage) {
    StageTextPlacement placement = placementOf(stage);
    p->updateViewPort(&placement, rect);
  } else {
    // Off stage there is no placement to compute, so the control gets the rectangle with null in
    // its place.
    p->updateViewPort(nullptr, rect);
  }
}

void StageTextObject::viewChanged() {
  // Tests platform_ instead of calling live(): this is a report from the display, which must not
  // throw after dispose().
  if (!platform_) return;
  DisplayObjectObject* stage = implStage();
  if (!stage) return;
  StageTextPlacement placement = placementOf(stage);
  // The rectangle in stage coordinates is the same as before; only the placement is computed anew.
  platform_->updateViewPort(&placement, viewPortRect());
}

void StageTextObject::drawViewPortToBitmapData(api::glint_display::BitmapData bitmap) {
  Toplevel* top = toplevel();
  if (!bitmap.p) check_raise::nullArgument(top, "bitmap");
  PlatformStageText* p = live();
  auto* object = static_cast<BitmapDataObject*>(bitmap.p);
  BitmapDataCore* bits = object->core();
  // A bitmap whose pixels are gone is passed over without an error, unlike a null one.
  if (!bits || !bits->isValid()) return;
  const int32_t w = bits->width(), h = bits->height();
  const SRECT vp = viewPortRect();
  // The size comes from the cut edges, not from the width the script set: with x 10.6 and width
  // 5.6 the bitmap must be 6 wide.
  const int32_t vw = vp.xmax - vp.xmin, vh = vp.ymax - vp.ymin;
  // Off stage the bitmap must be the view port's size; on a stage, that
  // size at the stage's contents scale (1 here).
  if (vw != w || vh != h) top->throwArgumentError(2004);
  // The bitmap must hold pixels of its own before the control writes straight into them.
  if (!bits->ensureOwnPixels() || !bits->pixels()) return;
  // The last argument is the row length in bytes, four for each pixel: a stride of 100 gives 400.
  // If drawing fails, the bitmap is not marked as changed.
  if (!p->drawViewPortToBitmap(reinterpret_cast<uint8_t*>(bits->row(0)), w, h, bits->stride() * 4)) return;
  SRECT all;
  all.xmin = 0, all.xmax = w, all.ymin = 0, all.ymax = h;
  // The pixels were written behind the bitmap's back, so the whole area is reported as changed.
  bits->markChanged(all, true);
}

// ---- The platform's reports --------------------------------------------

ScriptObject* StageTextObject::dispatchSimple(uint32_t classNumber, const char* type, bool cancelable) {
  Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, atomFromBool(cancelable)};
  return dispatchFromPlayer(classNumber, 3, argv);
}

void StageTextObject::focusChanged(bool in) {
  if (!in) return;  // focusOut comes from the hidden sprite losing the focus
  StageTextImplObject* impl = impl_.get();
  DisplayObjectObject* stage = implStage();
  // Focus taken in the platform control, as by a click, has to be carried over to the stage. The
  // comparison avoids setting it when the sprite already holds it.
  if (impl && stage && stage->get_focus().p != impl)
    stage->set_focus(pc::handleOf<api::glint_display::InteractiveObject>(impl));
  dispatchSimple(kStageTextFocusEventClass, "focusIn", false);
}

void StageTextObject::textChanged() { dispatchSimple(kStageTextEventClass, "change", false); }

bool StageTextObject::softKeyboardActivating() {
  ScriptCore* c = core();
  // The keyboard is not up yet, so the area is zero while the handlers run.
  setKeyboardArea(c, implStage() != nullptr, SRECT{0, 0, 0, 0});
  // This event is cancelable, unlike the activate and deactivate events. The null after the flags
  // is the related object, and the trigger type follows it.
  Atom argv[6] = {kNullObjectAtom, c->internStringUTF8("softKeyboardActivating")->toAtom(), kFalseAtom, kTrueAtom,
                  kNullObjectAtom, c->internStringUTF8("contentTriggered")->toAtom()};
  auto* event = static_cast<EventObject*>(dispatchFromPlayer(kStageTextSoftKeyboardEventClass, 5, argv));
  // Without an event object the answer is false, as if no handler had cancelled.
  return event && event->isDefaultPrevented();
}

void StageTextObject::softKeyboardActivate(const SRECT& keyboard) {
  ScriptCore* c = core();
  SRECT area = keyboard;
  // An empty rectangle is marked by kEmpty in xmin; it becomes zeros so that the marker is not
  // taken for a coordinate.
  if (area.xmin == SRECT::kEmpty) area = SRECT{0, 0, 0, 0};
  // Set before the event goes out, so a handler that reads the stage's keyboard area gets the new
  // one.
  setKeyboardArea(c, implStage() != nullptr, area);
  Atom argv[6] = {kNullObjectAtom, c->internStringUTF8("softKeyboardActivate")->toAtom(), kFalseAtom, kFalseAtom,
                  kNullObjectAtom, c->internStringUTF8("contentTriggered")->toAtom()};
  dispatchFromPlayer(kStageTextSoftKeyboardEventClass, 5, argv);
}

void StageTextObject::softKeyboardDeactivate(const char* trigger) {
  ScriptCore* c = core();
  // The area is cleared before the event, so handlers already see the keyboard as gone.
  setKeyboardArea(c, implStage() != nullptr, SRECT{0, 0, 0, 0});
  Atom argv[6] = {kNullObjectAtom, c->internStringUTF8("softKeyboardDeactivate")->toAtom(), kFalseAtom, kFalseAtom,
                  kNullObjectAtom, c->internStringUTF8(trigger ? trigger : "contentTriggered")->toAtom()};
  dispatchFromPlayer(kStageTextSoftKeyboardEventClass, 5, argv);
}

bool StageTextObject::keyEvent(int32_t charCode, int32_t keyCode, bool down) {
  Collector* col = core()->collector();
  // The second flag is cancelable and equals down: a handler can cancel keyDown but not keyUp.
  Atom argv[7] = {kNullObjectAtom,
                  core()->internStringUTF8(down ? "keyDown" : "keyUp")->toAtom(),
                  kFalseAtom,
                  atomFromBool(down),
                  atomFromDouble(col, charCode),
                  atomFromDouble(col, keyCode),
                  atomFromDouble(col, 0)};
  auto* event = static_cast<EventObject*>(dispatchFromPlayer(kStageTextKeyboardEventClass, 6, argv));
  // True tells the caller that a handler cancelled the key.
  return event && event->isDefaultPrevented();
}

// Sent when the platform reports the view port as applied, not from set_viewPort itself, so a
// script should wait for "complete" before relying on the new area.
void StageTextObject::viewPortApplied() { dispatchSimple(kStageTextEventClass, "complete", false); }

}  // namespace api::natives
