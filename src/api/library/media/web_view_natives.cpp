// StageWebView natives: the argument and viewport checks, the platform web
// view's operations, the impl sprite's moves between stages, the draws
// into bitmap data, and the disposal that waits for the next timer pass.
#include <cmath>
#include <string>
#include <vector>

#include "WebView.native.h"
#include "api/library/geom/Geom.native.h"
#include "api/library/display/bitmap_data_natives.h"
#include "api/library/display/display_natives.h"
#include "player/core/player/core_player.h"
#include "player/core/player/host_services.h"
#include "player/core/player/timer_manager.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"
#include "api/glint/geom/Rectangle.h"

namespace api::natives {

using namespace tq;

namespace {

// Class numbers, not error ids: they go to apiClass() to construct objects or test types, and to
// dispatchFromPlayer() to pick the class of a reported event.
constexpr uint32_t kWebViewEventClass = 315;
constexpr uint32_t kWebViewTextEventClass = 316;
constexpr uint32_t kWebViewErrorEventClass = 317;
constexpr uint32_t kWebViewFocusEventClass = 360;
constexpr uint32_t kWebViewLocationEventClass = 490;
constexpr uint32_t kWebViewDrawEventClass = 512;
constexpr uint32_t kWebViewRectangleClass = 92;
constexpr uint32_t kWebViewBitmapDataClass = 313;
constexpr uint32_t kWebViewPngOptionsClass = 461;
constexpr uint32_t kWebViewJpegOptionsClass = 462;
constexpr uint32_t kWebViewImplClass = 741;
// Error ids. Nearly every refusal here throws 2004, including the use of a disposed view; 2006 is
// thrown just for viewports outside the old coordinate range, and 1001 when no platform view could
// be made.
constexpr int32_t kWebViewInvalidParam = 2004;
constexpr int32_t kWebViewParamRange = 2006;
constexpr int32_t kWebViewNotImplemented = 1001;
// Content of this API version and older keeps viewports inside the old
// coordinate range.
constexpr int32_t kWebViewOldViewPortApi = 80;
// Unlike the limit above, this one is exclusive: init() forces the flag for versions below 69,
// while version 69 itself may choose. The viewport limit of 80 still applies to version 80.
constexpr int32_t kWebViewPlaybackOptionApi = 69;

String* webViewText(ScriptCore* core, const std::string& text) {
  return core->newStringUTF8(text.data(), int32_t(text.size()));
}

// An unchecked cast: it relies on the view living in a player's script core.
PlayerScriptCore* webViewCore(ScriptObject* self) { return static_cast<PlayerScriptCore*>(self->core()); }

// Null when the core has no player or the player offers no services, so callers test the result
// before using it.
HostServices* webViewServices(ScriptObject* self) {
  PlayerScriptCore* core = webViewCore(self);
  return core->player() ? core->player()->hostServices() : nullptr;
}

// The one-shot timer of a disposal: it holds its view weakly (a view
// collected first has destroyed its platform half itself).
class StageWebViewDisposeTimer final : public PlayerTimer {
 public:
  // The view refers to this timer through a traced member and the timer points back only weakly,
  // so a waiting timer does not keep its view alive.
  explicit StageWebViewDisposeTimer(StageWebViewObject* view)
      : PlayerTimer(0, false, nullptr, nullptr), view_(gcGetWeakRef(view)) {}
  void checkTarget() override {
    if (!view_->peek()) clear();
  }
  // The timer is cleared before the view is called, because finishDispose() drops the view's
  // reference to it. No member is touched after that call. finishDispose() clears the same timer
  // again, so clear() has to bear being called twice.
  void fire() override {
    clear();
    if (auto* view = static_cast<StageWebViewObject*>(view_->get())) view->finishDispose();
  }

 private:
  GCWeakRef* view_;
};

// In the default rounding mode, halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4. The
// caller must bound the value first, since converting a double that does not fit into int32_t is
// undefined.
int32_t roundHalfEven(double v) { return int32_t(std::nearbyint(v)); }

}  // namespace

// Covers a view collected without a finished disposal. The waiting timer is stopped, and the
// platform half is destroyed here if finishDispose() has not already done so. It does not go
// through leaveStage(), which would work on the impl sprite and its stage.
StageWebViewObject::~StageWebViewObject() {
  if (PlayerTimer* t = disposeTimer_.get()) t->clear();
  if (platformView_) {
    // The stage may be gone already; the view lets go of its host view.
    platformView_->removeFromStage(nullptr);
    // The member is emptied before dispose() runs, so code reached from inside that call finds no
    // platform view. finishDispose() keeps the same order.
    PlatformWebView* view = platformView_;
    platformView_ = nullptr;
    view->dispose();
  }
}

// Both members must be reported here, or the collector could free the sprite or the waiting timer
// while the view still uses them. The platform view is not a collected object: it is ended by
// dispose() alone.
bool StageWebViewObject::gcTrace(Collector* c, size_t cursor) {
  impl_.trace(c);
  disposeTimer_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

// The gate for script calls that need the platform view. Both conditions count: after _dispose()
// the platform view still exists until the timer fires, yet script must already be refused.
// Callers use the result without a null check, relying on the throw to leave the method.
PlatformWebView* StageWebViewObject::usable() {
  if (!platformView_ || disposed_) toplevel()->throwArgumentError(kWebViewInvalidParam);
  return platformView_;
}

// Accepts no arguments, one boolean, one options object or two booleans; other shapes throw 2004.
// From API 69 on, (true, false) gives false, a lone false still gives true, and an options object
// decides by its property. A null array counts as empty.
void StageWebViewObject::init(builtin::Array args) {
  Toplevel* top = toplevel();
  auto* array = static_cast<ArrayObject*>(args.p);
  const uint32_t n = array ? array->getLength() : 0;
  bool requiresUserAction = true;
  // Both values must be booleans, but only the second decides; the first is checked for its type
  // and then ignored.
  if (n == 2) {
    const Atom first = array->getUintProperty(0), second = array->getUintProperty(1);
    if (!atomIsBoolean(first) || !atomIsBoolean(second)) top->throwArgumentError(kWebViewInvalidParam);
    requiresUserAction = second == kTrueAtom;
  } else if (n == 1) {
    const Atom only = array->getUintProperty(0);
    if (atomIsBoolean(only)) {
      requiresUserAction = true;  // the old form: the flag itself is not used
    } else if (atomIsObject(only) && !atomIsNull(only)) {
      auto* options = static_cast<ScriptObject*>(atomPointer(only));
      const Atom name = core()->internStringUTF8("mediaPlaybackRequiresUserAction")->toAtom();
      Atom value = kFalseAtom;
      // Only a property set on the object itself is read, and a missing one leaves the default of
      // true. The comparison is with the false atom, not a conversion to boolean, so 0 or null
      // counts as true.
      if (options->getOwnDynamicProperty(name, &value)) requiresUserAction = value != kFalseAtom;
    } else {
      top->throwArgumentError(kWebViewInvalidParam);
    }
  } else if (n != 0) {
    top->throwArgumentError(kWebViewInvalidParam);
  }
  // Older content's media always waits for the user, whatever it asks.
  if (core()->currentApiVersion() < kWebViewPlaybackOptionApi) requiresUserAction = true;
  PlayerScriptCore* core = webViewCore(this);
  // The first slot is a placeholder that the count passed along leaves out: one slot goes with a
  // count of 0 here, and five slots go with 4 further down.
  Atom argv[1] = {kNullObjectAtom};
  impl_ = static_cast<ScriptObject*>(atomPointer(core->apiClass(top, kWebViewImplClass)->construct(0, argv)));
  HostServices* services = webViewServices(this);
  platformView_ = services ? services->createStageWebView(core->player(), this, requiresUserAction) : nullptr;
  // Reached both without host services and when the host declines to create a view. The sprite is
  // already set by then, but with platformView_ null usable() refuses whatever script tries on
  // this object.
  if (!platformView_)
    top->throwError(builtin_classes::kIllegalOperationError, kWebViewNotImplemented, {webViewText(core, "StageWebView")});
}

// The null check comes before usable(), so a null url on a disposed view is reported as the null
// argument.
void StageWebViewObject::loadURL(String* url) {
  throwIfNull(this, url, "url");
  usable()->loadURL(utf8Text(url));
}

void StageWebViewObject::loadString(String* text, String* mimeType) {
  throwIfNull(this, text, "text");
  throwIfNull(this, mimeType, "mimeType");
  PlatformWebView* view = usable();
  const std::string type = utf8Text(mimeType);
  // This exact, case-sensitive type turns the call into a message to the page instead of a load.
  // It is the way to send one, since postMessage() below just throws.
  if (type == "javascript:postMessage")
    view->postMessage(utf8Text(text));
  else
    view->loadString(utf8Text(text), type);
}

void StageWebViewObject::stop() { usable()->stop(); }
void StageWebViewObject::reload() { usable()->reload(); }
void StageWebViewObject::historyBack() { usable()->historyBack(); }
void StageWebViewObject::historyForward() { usable()->historyForward(); }

// An absent location becomes null, while an empty one stays an empty string. get_title() makes the
// same distinction.
String* StageWebViewObject::get_location() {
  std::optional<std::string> text = usable()->location();
  return text ? webViewText(core(), *text) : nullptr;
}

String* StageWebViewObject::get_title() {
  std::optional<std::string> text = usable()->title();
  return text ? webViewText(core(), *text) : nullptr;
}

bool StageWebViewObject::get_isHistoryBackEnabled() { return usable()->isHistoryBackEnabled(); }
bool StageWebViewObject::get_isHistoryForwardEnabled() { return usable()->isHistoryForwardEnabled(); }

// A port equal to the default one means that none is set and reads back as null. Otherwise each
// call builds a new Rectangle, so changing the returned object does not move the view; it has to
// be assigned again.
api::glint_geom::Rectangle StageWebViewObject::get_viewPort() {
  const WebViewPort& v = usable()->viewPort();
  if (v == WebViewPort{}) return {};
  PlayerScriptCore* core = webViewCore(this);
  Collector* c = core->collector();
  // Edges become sizes, subtracted as doubles so that the difference cannot overflow an int: xMin
  // 10 and xMax 330 give x 10 and width 320.
  Atom argv[5] = {kNullObjectAtom, atomFromDouble(c, v.xMin), atomFromDouble(c, v.yMin),
                  atomFromDouble(c, double(v.xMax) - v.xMin), atomFromDouble(c, double(v.yMax) - v.yMin)};
  Atom made = core->apiClass(toplevel(), kWebViewRectangleClass)->construct(4, argv);
  return pc::handleOf<api::glint_geom::Rectangle>(static_cast<ScriptObject*>(atomPointer(made)));
}

// A null rectangle leaves the port at its default value, which get_viewPort() reads back as null.
// Otherwise the checks run on the unrounded numbers first, then the values are rounded, and the
// platform is told only of a real change.
void StageWebViewObject::set_viewPort(api::glint_geom::Rectangle rect) {
  PlatformWebView* view = usable();
  Toplevel* top = toplevel();
  WebViewPort port;
  if (rect.p) {
    // Read through the handle: a Rectangle may be a script subclass, whose
    // object is not the native struct.
    NN<api::glint_geom::Rectangle> handle(rect.p);
    // Each property is read once into a local copy, so the checks and the rounding below work on
    // the same four numbers even if a subclass computes them.
    const struct {
      double x, y, width, height;
    } fields{handle.x(), handle.y(), handle.width(), handle.height()};
    const auto* r = &fields;
    for (double v : {r->x, r->y, r->width, r->height})
      if (!std::isfinite(v)) top->throwArgumentError(kWebViewInvalidParam);
    // Positions may run from -8192 to 8191, both included, while sizes must stay below 8192. A
    // negative size passes this test and is refused after rounding.
    if (core()->currentApiVersion() <= kWebViewOldViewPortApi &&
        (r->x < -8192 || r->x > 8191 || r->y < -8192 || r->y > 8191 || r->width >= 8192 || r->height >= 8192))
      top->throwArgumentError(kWebViewParamRange);
    // Far outside any screen: refused rather than wrapped.
    for (double v : {r->x, r->y, r->width, r->height})
      if (std::fabs(v) >= 1073741824.0) top->throwArgumentError(kWebViewInvalidParam);
    // The size is rounded on its own, not the right edge: x 0.5 and width 10.5 give xMin 0 and
    // xMax 10, though the exact edge is 11. A width of -0.4 rounds to 0 and so passes the sign
    // check.
    const int32_t w = roundHalfEven(r->width), h = roundHalfEven(r->height);
    port.xMin = roundHalfEven(r->x);
    port.yMin = roundHalfEven(r->y);
    // The left edge must also differ from the value SRECT reserves for an empty rectangle.
    if (w < 0 || h < 0 || port.xMin == SRECT::kEmpty) top->throwArgumentError(kWebViewInvalidParam);
    port.xMax = port.xMin + w;
    port.yMax = port.yMin + h;
  }
  if (port == view->viewPort()) return;
  view->setViewPort(port);
}

api::glint_display::Stage StageWebViewObject::get_stage() {
  // Called for its check alone. The stage itself is read from the impl sprite, as this object
  // stores none.
  usable();
  auto* impl = static_cast<DisplayObjectObject*>(impl_.get());
  return impl ? impl->get_stage() : api::glint_display::Stage{};
}

// The sprite and the platform view move together. The old stage is left completely before the new
// one is joined; null only leaves, and assigning the current stage does nothing.
void StageWebViewObject::set__stage(api::glint_display::Stage value) {
  PlatformWebView* view = usable();
  auto* impl = static_cast<DisplayObjectObject*>(impl_.get());
  if (!impl) return;
  api::glint_display::Stage current = impl->get_stage();
  if (current.p == value.p) return;
  if (current.p) {
    view->removeFromStage(current.p);
    static_cast<DisplayObjectObject*>(static_cast<ScriptObject*>(current.p))
        ->removeChild(pc::handleOf<api::glint_display::DisplayObject>(static_cast<ScriptObject*>(impl)));
  }
  if (!value.p) return;
  auto* stage = static_cast<DisplayObjectObject*>(static_cast<ScriptObject*>(value.p));
  // The child count as index puts the sprite above all present children. It joins the stage before
  // the platform view is told.
  stage->addChildAt(pc::handleOf<api::glint_display::DisplayObject>(static_cast<ScriptObject*>(impl)),
                    stage->get_numChildren());
  view->addToStage(value.p);
}

// Does the leaving half of set__stage() without usable(), which would throw here: finishDispose()
// calls this when disposed_ is already set.
void StageWebViewObject::leaveStage() {
  auto* impl = static_cast<DisplayObjectObject*>(impl_.get());
  if (!impl || !platformView_) return;
  api::glint_display::Stage current = impl->get_stage();
  if (!current.p) return;
  platformView_->removeFromStage(current.p);
  static_cast<DisplayObjectObject*>(static_cast<ScriptObject*>(current.p))
      ->removeChild(pc::handleOf<api::glint_display::DisplayObject>(static_cast<ScriptObject*>(impl)));
}

// Disposal has two steps. From here on script calls that pass through usable() throw, a second
// _dispose() included, and the platform's events are dropped; the platform view itself lives until
// the timer calls finishDispose().
void StageWebViewObject::_dispose() {
  usable();
  disposed_ = true;
  if (disposeTimer_.get()) return;
  PlayerScriptCore* core = webViewCore(this);
  auto* timer = new (core->collector()) StageWebViewDisposeTimer(this);
  // The traced member keeps the timer alive while it waits. Without a timer manager it is never
  // queued, and the platform view then stays until the destructor.
  disposeTimer_.set(core->collector(), this, timer);
  if (TimerManager* timers = core->player() ? core->player()->timers() : nullptr) timers->addTimer(timer);
}

void StageWebViewObject::finishDispose() {
  if (platformView_) {
    // Must come first: leaveStage() needs both the sprite and the platform view, and returns
    // without doing anything once either is gone.
    leaveStage();
    impl_ = nullptr;
    PlatformWebView* view = platformView_;
    platformView_ = nullptr;
    view->dispose();
  }
  if (PlayerTimer* t = disposeTimer_.get()) t->clear();
  disposeTimer_ = nullptr;
}

void StageWebViewObject::assignFocus(String* direction) {
  PlatformWebView* view = usable();
  throwIfNull(this, direction, "direction");
  auto* impl = static_cast<DisplayObjectObject*>(impl_.get());
  // Off the stage or with an empty viewport the call ends quietly, before the word is looked at.
  // An unknown direction therefore throws only for a view that could take the focus. The words are
  // case-sensitive, so "Top" is refused.
  if (!impl || !impl->get_stage().p || view->viewPort().empty()) return;
  const std::string d = utf8Text(direction);
  int32_t code = 0;
  if (d == "bottom")
    code = kWebViewFocusBottom;
  else if (d == "top")
    code = kWebViewFocusTop;
  else if (d == "none")
    code = kWebViewFocusNone;
  else
    toplevel()->throwArgumentError(kWebViewInvalidParam);
  view->assignFocus(code);
}

// The bitmap must match the viewport exactly or be twice as large on both axes. For a 320 by 240
// port, 320 by 240 and 640 by 480 pass, while 640 by 240 throws. The 64-bit arithmetic keeps the
// doubling from overflowing.
void StageWebViewObject::checkDrawSize(PlatformWebView* view, int32_t width, int32_t height) {
  const WebViewPort& v = view->viewPort();
  const int64_t w = int64_t(v.xMax) - v.xMin, h = int64_t(v.yMax) - v.yMin;
  if ((width == w && height == h) || (width == 2 * w && height == 2 * h)) return;
  toplevel()->throwArgumentError(kWebViewInvalidParam);
}

// The page at the bitmap's size into its pixels (premultiplied; opaque
// bitmaps keep full alpha).
bool StageWebViewObject::drawInto(PlatformWebView* view, ScriptObject* bitmapData) {
  BitmapDataCore* bits = static_cast<BitmapDataObject*>(bitmapData)->requireValid(true);
  const int32_t w = bits->width(), h = bits->height();
  if (w <= 0 || h <= 0) return false;
  // The page is drawn into a separate buffer, so a failed draw leaves the bitmap's pixels as they
  // were. Whatever the platform does not paint stays clear in a transparent bitmap and white in an
  // opaque one.
  std::vector<uint32_t> buffer(size_t(w) * size_t(h), bits->transparent() ? 0u : 0xffffffffu);
  WebViewPixels pixels{reinterpret_cast<uint8_t*>(buffer.data()), w, h, w * 4};
  if (!view->drawViewPortToBitmapData(pixels)) return false;
  const bool opaque = !bits->transparent();
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* row = bits->row(y);
    const uint32_t* from = buffer.data() + size_t(y) * size_t(w);
    // Only the alpha byte is forced, the colour is kept: 0x00123456 becomes 0xff123456. Copying
    // through row() avoids assuming that the bitmap's rows are packed like the buffer's.
    for (int32_t x = 0; x < w; ++x) row[x] = opaque ? (from[x] | 0xff000000u) : from[x];
  }
  bits->markChanged(SRECT{0, w, 0, h}, true);
  return true;
}

// The size is checked before anything is drawn. A draw the platform turns down changes nothing in
// the bitmap and is not reported to the caller.
void StageWebViewObject::drawViewPortToBitmapData(api::glint_display::BitmapData bitmap) {
  throwIfNull(this, bitmap.p, "bitmap");
  PlatformWebView* view = usable();
  BitmapDataCore* bits = static_cast<BitmapDataObject*>(static_cast<ScriptObject*>(bitmap.p))->requireValid(true);
  checkDrawSize(view, bits->width(), bits->height());
  drawInto(view, static_cast<ScriptObject*>(bitmap.p));
}

// The target's class picks the result: a bitmap is filled directly, while PNG or JPEG options
// yield encoded bytes of a temporary bitmap. Other objects throw 2004. If the platform fails to
// draw, no event is sent.
void StageWebViewObject::drawViewPortAsync(pc::Value target) {
  // Undefined is treated as null: the helper is handed a null pointer so that it throws its usual
  // error for this argument.
  if (target.isNullOrUndefined()) throwIfNull(this, nullptr, "target");
  Toplevel* top = toplevel();
  PlayerScriptCore* core = webViewCore(this);
  PlatformWebView* view = usable();
  ScriptObject* object = target.object();
  if (!object) top->throwArgumentError(kWebViewInvalidParam);
  auto isA = [&](uint32_t number) { return core->apiClass(top, number)->isType(object->toAtom()); };
  // This platform draws at once: the event is sent before the call
  // returns and nothing stays pending (`_drawTarget` stays null).
  auto send = [&](Atom bitmap, Atom png, Atom jpeg) {
    Atom argv[4] = {kNullObjectAtom, core->internStringUTF8("webViewDrawComplete")->toAtom(), kFalseAtom, kFalseAtom};
    Atom made = core->apiClass(top, kWebViewDrawEventClass)->construct(3, argv);
    auto* event = static_cast<ScriptObject*>(atomPointer(made));
    // Callers fill one of the three values and pass null for the others; a null value is not
    // written, so that property keeps what the event's constructor gave it.
    if (bitmap != kNullObjectAtom) event->setAtomProperty(core->internStringUTF8("bitmapData")->toAtom(), bitmap);
    if (png != kNullObjectAtom) event->setAtomProperty(core->internStringUTF8("pngImage")->toAtom(), png);
    if (jpeg != kNullObjectAtom) event->setAtomProperty(core->internStringUTF8("jpegImage")->toAtom(), jpeg);
    if (auto* e = static_cast<EventObject*>(event); e->event()) dispatcher()->dispatchEvent(*e->event());
  };
  if (isA(kWebViewBitmapDataClass)) {
    BitmapDataCore* bits = static_cast<BitmapDataObject*>(object)->requireValid(true);
    checkDrawSize(view, bits->width(), bits->height());
    if (drawInto(view, object)) send(object->toAtom(), kNullObjectAtom, kNullObjectAtom);
    return;
  }
  const bool png = isA(kWebViewPngOptionsClass);
  if (!png && !isA(kWebViewJpegOptionsClass)) top->throwArgumentError(kWebViewInvalidParam);
  // The temporary bitmap takes its size from the viewport, so checkDrawSize() is not needed on
  // this path. An empty viewport ends the call without an event.
  const WebViewPort& v = view->viewPort();
  const int32_t w = v.xMax - v.xMin, h = v.yMax - v.yMin;
  if (w <= 0 || h <= 0) return;
  Collector* c = core->collector();
  // The false argument asks for an opaque bitmap, so drawInto() starts from white and forces full
  // alpha before the picture is encoded.
  Atom bdArgs[4] = {kNullObjectAtom, atomFromDouble(c, w), atomFromDouble(c, h), kFalseAtom};
  auto* bitmap = static_cast<ScriptObject*>(atomPointer(core->apiClass(top, kWebViewBitmapDataClass)->construct(3, bdArgs)));
  if (!drawInto(view, bitmap)) return;
  Atom rectArgs[5] = {kNullObjectAtom, atomFromDouble(c, 0), atomFromDouble(c, 0), atomFromDouble(c, w),
                      atomFromDouble(c, h)};
  auto* rect = static_cast<ScriptObject*>(atomPointer(core->apiClass(top, kWebViewRectangleClass)->construct(4, rectArgs)));
  pc::ObjectHandle bytes = static_cast<BitmapDataObject*>(bitmap)->encode(
      pc::handleOf<api::glint_geom::Rectangle>(rect), pc::Value::ofObject(object), pc::ObjectHandle{});
  // If encoding yields nothing, the event is still sent, with none of its image properties set.
  Atom encoded = bytes.p ? static_cast<ScriptObject*>(bytes.p)->toAtom() : kNullObjectAtom;
  if (png)
    send(kNullObjectAtom, encoded, kNullObjectAtom);
  else
    send(kNullObjectAtom, kNullObjectAtom, encoded);
}

bool StageWebViewObject::get_mediaPlaybackRequiresUserAction() { return usable()->mediaPlaybackRequiresUserAction(); }

void StageWebViewObject::set_mediaPlaybackRequiresUserAction(bool value) {
  usable()->setMediaPlaybackRequiresUserAction(value);
}

void StageWebViewObject::postMessage(String*) { toplevel()->throwArgumentError(kWebViewInvalidParam); }

api::glint_media::StageWebViewImpl StageWebViewObject::get__impl() {
  return impl_.get() ? pc::handleOf<api::glint_media::StageWebViewImpl>(impl_.get())
                     : api::glint_media::StageWebViewImpl{};
}

void StageWebViewObject::_nativeFocusOut() {
  // Silent after disposal, where the calls that go through usable() would throw.
  if (platformView_ && !disposed_) platformView_->nativeFocusOut();
}

// --- the platform's reports --------------------------------------------------------------

void StageWebViewObject::dispatchPlain(const char* type) {
  Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom};
  dispatchFromPlayer(kWebViewEventClass, 3, argv);
}

// Returns true when a listener prevented the event. A disposed view asks nobody and returns false,
// as does a dispatch that hands back no event.
bool StageWebViewObject::locationChanging(const std::string& url) {
  if (disposed_) return false;
  // The fourth slot makes the event cancelable; without it a listener's preventDefault() would
  // have no effect and the result could not be true.
  Atom argv[5] = {kNullObjectAtom, core()->internStringUTF8("locationChanging")->toAtom(), kFalseAtom, kTrueAtom,
                  webViewText(core(), url)->toAtom()};
  auto* event = static_cast<EventObject*>(dispatchFromPlayer(kWebViewLocationEventClass, 4, argv));
  return event && event->isDefaultPrevented();
}

void StageWebViewObject::locationChange() {
  // The platform view is tested too because the new address is asked of it here, not passed in by
  // the caller. If it has none, the event carries null.
  if (disposed_ || !platformView_) return;
  std::optional<std::string> where = platformView_->location();
  Atom argv[5] = {kNullObjectAtom, core()->internStringUTF8("locationChange")->toAtom(), kFalseAtom, kFalseAtom,
                  where ? webViewText(core(), *where)->toAtom() : kNullObjectAtom};
  dispatchFromPlayer(kWebViewLocationEventClass, 4, argv);
}

void StageWebViewObject::error(const std::string& text, int32_t errorId) {
  if (disposed_) return;
  // An id of 0 stands for no particular error and is replaced by the general load error id.
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8("error")->toAtom(), kFalseAtom, kFalseAtom,
                  webViewText(core(), text)->toAtom(), atomFromInt32(errorId == 0 ? kWebViewLoadErrorId : errorId)};
  dispatchFromPlayer(kWebViewErrorEventClass, 5, argv);
}

void StageWebViewObject::complete() {
  if (!disposed_) dispatchPlain("complete");
}

void StageWebViewObject::dispatchFocus(const char* type, int32_t direction) {
  if (disposed_) return;
  // The reverse of the mapping in assignFocus(), but lenient: a code other than top or bottom
  // becomes "none" instead of an error.
  const char* name = direction == kWebViewFocusTop ? "top" : direction == kWebViewFocusBottom ? "bottom" : "none";
  Atom argv[8] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom,
                  kNullObjectAtom, kFalseAtom, atomFromInt32(0), core()->internStringUTF8(name)->toAtom()};
  dispatchFromPlayer(kWebViewFocusEventClass, 7, argv);
}

void StageWebViewObject::focusIn(int32_t direction) { dispatchFocus("focusIn", direction); }
void StageWebViewObject::focusOut(int32_t direction) { dispatchFocus("focusOut", direction); }

void StageWebViewObject::webMessage(const std::string& text) {
  if (disposed_) return;
  Atom argv[5] = {kNullObjectAtom, core()->internStringUTF8("webMessage")->toAtom(), kFalseAtom, kFalseAtom,
                  webViewText(core(), text)->toAtom()};
  dispatchFromPlayer(kWebViewTextEventClass, 4, argv);
}

// The stage's pixels are the host view's (no letterboxing on the stage
// the player draws headless), at one pixel a point.
bool StageWebViewObject::stageGeometry(WebViewStageGeometry* geometry) {
  // On false the geometry is left unwritten, so the caller must check the result before reading
  // it.
  if (disposed_) return false;
  auto* impl = static_cast<DisplayObjectObject*>(impl_.get());
  api::glint_display::Stage stage = impl ? impl->get_stage() : api::glint_display::Stage{};
  if (!stage.p) return false;
  auto* s = static_cast<DisplayObjectObject*>(static_cast<ScriptObject*>(stage.p));
  *geometry = WebViewStageGeometry{};
  // Stage and host get the same numbers, a scale of one: an 800 by 600 stage reports 800 by 600
  // for both.
  geometry->stageWidth = geometry->hostWidth = s->get_stageWidth();
  geometry->stageHeight = geometry->hostHeight = s->get_stageHeight();
  return true;
}

// Asks the host without creating a view, and is false outside the primordial core or without a
// player. A true answer does not guarantee creation: init() still throws if the host returns no
// view.
bool StageWebViewClass::get_isSupported() {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  if (!core->isPrimordial() || !core->player()) return false;
  HostServices* services = core->player()->hostServices();
  return services && services->supportsStageWebView();
}

}  // namespace api::natives
