// CameraRoll, CameraRollBrowseOptions, CameraUI and MediaPromise: the context and
// argument checks, the platform's media operations started for each
// request, and their results turned into events on the requesting object.
#include <cmath>
#include <string>

#include "CameraRoll.native.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/media/CameraRollBrowseOptions.h"
#include "api/glint/media/CameraUI.h"
#include "api/library/display/bitmap_data_natives.h"
#include "api/library/permissions/permission_manager_natives.h"
#include "player/script/native_checks.h"
#include "player/script/player_messages.h"
#include "player/script/player_script_core.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "surface/image/pixel_utils.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"

namespace api::natives {

using namespace tq;

namespace {

// All but the last are class numbers, handed to apiClass or dispatchFromPlayer, so each has to
// match the number its class is registered under. The last is an error number for
// throwArgumentError.
constexpr uint32_t kRollEventClass = 315;
constexpr uint32_t kRollErrorEventClass = 317;
constexpr uint32_t kRollPermissionEventClass = 335;
constexpr uint32_t kRollMediaEventClass = 489;
constexpr uint32_t kMediaPromiseClass = 780;
constexpr uint32_t kInputMediaStreamClass = 808;
constexpr int32_t kRollInvalidParameter = 2004;

// Null when the object's core is not a PlayerScriptCore. The checks below test for that; the
// dispatch helpers use the result directly, so their target must belong to a player core, which
// the constructors' main player check establishes.
PlayerScriptCore* rollCore(ScriptObject* o) { return dynamic_cast<PlayerScriptCore*>(o->core()); }

bool onMainPlayer(ScriptObject* o) {
  PlayerScriptCore* core = rollCore(o);
  return core && core->isPrimordial();
}

// The context checks of both constructors: application content only.
void requireApplicationSandbox(ScriptObject* o) {
  PlayerScriptCore* core = rollCore(o);
  // A core that is no player core counts as content outside the application and gets the same
  // SecurityError.
  if (!core || !core->isApplicationContent()) o->toplevel()->throwError(kSecurityErrorClassNumber, 3205);
}

String* rollText(ScriptCore* core, const std::string& text) {
  return core->newStringUTF8(text.data(), int32_t(text.size()));
}

int32_t cameraRollStatus() {
  ios::PlatformPermissions* p = ios::getPlatformPermissions();
  // Without a platform permissions object the answer is "unknown", which is not "granted", so
  // requireCameraRollPermission refuses then too.
  return p ? p->getStatus(ios::kPermissionCameraRoll) : ios::kPermissionUnknown;
}

// PermissionError 3800 unless the user granted the camera roll.
void requireCameraRollPermission(ScriptObject* o) {
  if (cameraRollStatus() != ios::kPermissionGranted) throwPermissionError(o, "CameraRoll");
}

CameraRollClass* rollClassOf(ScriptObject* o) {
  PlayerScriptCore* core = rollCore(o);
  // Looked up through the object's own toplevel, so the instances of one toplevel share the single
  // class object and with it the one MediaManager it keeps.
  return core ? dynamic_cast<CameraRollClass*>(core->apiClass(o->toplevel(), 778)) : nullptr;
}

// Width and height: not negative, not NaN.
void requireSize(ScriptObject* o, double value) {
  // NaN needs its own test because NaN < 0 is false. Zero passes.
  if (std::isnan(value) || value < 0) o->toplevel()->throwArgumentError(kRollInvalidParameter);
}

// A MediaEvent of `type` whose promise carries the three strings.
void dispatchMediaPromise(EventDispatcherObject* target, const char* type, const std::string& uri,
                          const std::string& mediaType, const std::string& relativePath) {
  PlayerScriptCore* core = rollCore(target);
  // Slot 0 of an argument array is the receiver and is left null; the count passed beside the
  // array leaves it out. So construct gets 0 with one slot here, and the dispatch below gets 4
  // with five slots.
  Atom none[1] = {kNullObjectAtom};
  Atom made = core->apiClass(target->toplevel(), kMediaPromiseClass)->construct(0, none);
  auto* promise = static_cast<MediaPromiseObject*>(atomPointer(made));
  promise->setFile(rollText(core, uri), rollText(core, mediaType), rollText(core, relativePath));
  Atom argv[5] = {kNullObjectAtom, core->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom, made};
  target->dispatchFromPlayer(kRollMediaEventClass, 4, argv);
}

// A MediaEvent of `type` whose promise reads `source` through a new input
// media stream.
void dispatchMediaStream(EventDispatcherObject* target, const char* type,
                         std::unique_ptr<ios::MediaBufferSource> source, const std::string& mediaType) {
  PlayerScriptCore* core = rollCore(target);
  Atom none[1] = {kNullObjectAtom};
  Atom streamAtom = core->apiClass(target->toplevel(), kInputMediaStreamClass)->construct(0, none);
  auto* stream = static_cast<InputMediaStreamObject*>(atomPointer(streamAtom));
  // The stream takes over the source here, and `source` is empty afterwards. The promise made next
  // refers to the stream and never to the source itself.
  stream->attachSource(std::move(source));
  Atom made = core->apiClass(target->toplevel(), kMediaPromiseClass)->construct(0, none);
  auto* promise = static_cast<MediaPromiseObject*>(atomPointer(made));
  promise->setStream(stream, rollText(core, mediaType));
  Atom argv[5] = {kNullObjectAtom, core->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom, made};
  target->dispatchFromPlayer(kRollMediaEventClass, 4, argv);
}

// Shared by CameraRoll and CameraUI. The event carries the status as its name, a string, not as
// the platform's number.
void onPermissionResultOf(EventDispatcherObject* target, int32_t status) {
  ScriptCore* core = target->core();
  Atom argv[5] = {kNullObjectAtom, core->internStringUTF8("permissionStatus")->toAtom(), kFalseAtom, kFalseAtom,
                  core->internStringUTF8(ios::permissionStatusName(status))->toAtom()};
  target->dispatchFromPlayer(kRollPermissionEventClass, 4, argv);
}

}  // namespace

// ---- CameraRoll -----------------------------------------------------------------

// Operations go with the object (their pending reports with them).
CameraRollObject::~CameraRollObject() = default;

void CameraRollObject::_init() {
  // Tested before the sandbox, so an object outside the main player reports 3731 even when its
  // content would also fail with 3205.
  if (!onMainPlayer(this)) toplevel()->throwIllegalOperationError(3731);
  requireApplicationSandbox(this);
}

// Creates an operation that reports back to this object and leaves starting it to the caller. The
// list keeps ownership, so the returned pointer is good only until onOperationClosed removes its
// entry.
ios::MediaManagerOperation* CameraRollObject::newOperation() {
  CameraRollClass* cls = rollClassOf(this);
  ios::MediaManager* manager = cls ? cls->manager() : nullptr;
  if (!manager) toplevel()->throwIllegalOperationError(3731);
  operations_.push_back(manager->createOperation(this));
  // The root keeps this object alive while a request is pending, even if the script has dropped
  // its last reference. One root serves all open operations: a second request finds it set and
  // adds none.
  if (!selfHold_) selfHold_ = std::make_unique<SelfHold>(core()->collector(), this);
  return operations_.back().get();
}

// No check first: the answer is the permission event.
void CameraRollObject::requestPermission() { newOperation()->requestPermission(); }

void CameraRollObject::addBitmapData(api::glint_display::BitmapData bitmapData) {
  // Permission comes before the argument checks: without it, a null bitmap reports PermissionError
  // 3800 and not the null argument.
  requireCameraRollPermission(this);
  throwIfNull(this, bitmapData.p, "bitmapData");
  auto* bitmap = static_cast<BitmapDataObject*>(static_cast<ScriptObject*>(bitmapData.p));
  BitmapDataCore* pixels = bitmap->requireValid(true);
  if (!pixels || pixels->width() <= 0 || pixels->height() <= 0) toplevel()->throwArgumentError(kRollInvalidParameter);
  EncodeSource source;
  // Points at the bitmap's own first row; no pixels are copied here, so the bitmap's storage has
  // to stay put while the operation reads from it.
  source.firstPixel = reinterpret_cast<const uint8_t*>(pixels->row(0));
  // The bitmap's stride counts pixels of 4 bytes, while rowStride counts bytes: a stride of 100
  // becomes 400. Widening to 64 bits first keeps the product from overflowing.
  source.rowStride = int64_t(pixels->stride()) * 4;
  source.width = pixels->width();
  source.height = pixels->height();
  source.transparent = pixels->transparent();
  newOperation()->addBitmapData(source);
}

void CameraRollObject::browseForImage(api::glint_media::CameraRollBrowseOptions value) {
  requireCameraRollPermission(this);
  ios::BrowseOptions options;
  bool customized = false;
  if (value.p) {
    options = static_cast<CameraRollBrowseOptionsObject*>(static_cast<ScriptObject*>(value.p))->options();
    const SRECT& r = options.origin;
    // An options object that sets nothing is treated like null. The origin counts only if it has
    // an extent: x 10, y 20 with width and height 0 leaves xmin equal to xmax and ymin equal to
    // ymax, so the position alone does not select the customized browse.
    customized = options.width != 0 || options.height != 0 || r.xmin != r.xmax || r.ymin != r.ymax;
  }
  ios::MediaManagerOperation* op = newOperation();
  if (customized) op->browseForImage(options);
  else op->browseForImage();
}

void CameraRollObject::dispatchPlain(const char* type) {
  // With nobody listening the event is not even built. Errors take another path, dispatchError,
  // which skips this test.
  if (!dispatcher()->hasEventListener(internEventType(type))) return;
  Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom};
  dispatchFromPlayer(kRollEventClass, 3, argv);
}

void CameraRollObject::dispatchError(int32_t code) {
  const char* message = playerMessageText(code);
  // A code without a known message still gives usable text: 2004 becomes "Error #2004", and with a
  // message "Error #2004: " followed by it. The number also travels separately as the event's last
  // argument.
  const std::string text = "Error #" + std::to_string(code) + (message ? std::string(": ") + message : std::string());
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8("error")->toAtom(), kFalseAtom, kFalseAtom,
                  rollText(core(), text)->toAtom(), atomFromDouble(core()->collector(), double(code))};
  // Dispatched even without listeners: an unheard error is reported.
  dispatchFromPlayer(kRollErrorEventClass, 5, argv);
}

void CameraRollObject::onSaveResult(int32_t code) {
  // Zero means success; any other code is reported as an error event.
  if (code) dispatchError(code);
  else dispatchPlain("complete");
}

void CameraRollObject::onBrowseResult(int32_t code, bool selected, std::unique_ptr<ios::MediaBufferSource> picked,
                                      const std::string& mediaType) {
  // An error code wins over whatever else was reported. After that, a pick without a source is a
  // cancel even when `selected` is true, so a "select" event always has something to read.
  if (code) return dispatchError(code);
  if (!selected || !picked) return dispatchPlain("cancel");
  dispatchMediaStream(this, "select", std::move(picked), mediaType);
}

void CameraRollObject::onPermissionResult(int32_t status) { onPermissionResultOf(this, status); }

void CameraRollObject::onOperationClosed(ios::MediaManagerOperation* operation) {
  // The pointer is only compared, and must not be used after its entry is gone. With two
  // operations open, closing the first leaves one in the list, and the root stays.
  std::erase_if(operations_, [&](const auto& op) { return op.get() == operation; });
  // The root goes once this call is done with the object.
  if (operations_.empty()) std::unique_ptr<SelfHold> gone = std::move(selfHold_);
}

ios::MediaManager* CameraRollClass::manager() {
  // Null outside the main player. The getters below turn that into false or "denied", and
  // newOperation into error 3731. Otherwise the manager is made at first use and kept for later
  // calls.
  if (!onMainPlayer(this)) return nullptr;
  if (!manager_) manager_ = std::make_unique<ios::MediaManager>(rollCore(this)->player());
  return manager_.get();
}

bool CameraRollClass::get_supportsAddBitmapData() {
  ios::MediaManager* m = manager();
  return m && m->supportsAddBitmapData();
}

bool CameraRollClass::get_supportsBrowseForImage() {
  ios::MediaManager* m = manager();
  return m && m->supportsBrowseForImage();
}

String* CameraRollClass::get_permissionStatus() {
  ios::MediaManager* m = manager();
  return core()->internStringUTF8(m ? ios::permissionStatusName(m->permissionStatus()) : "denied");
}

// ---- CameraRollBrowseOptions ------------------------------------------------------

void CameraRollBrowseOptionsObject::_init() { requireApplicationSandbox(this); }

void CameraRollBrowseOptionsObject::set_width(double value) {
  // Throws before the assignment, so a refused value leaves the previous width in place.
  requireSize(this, value);
  options_.width = value;
}

void CameraRollBrowseOptionsObject::set_height(double value) {
  requireSize(this, value);
  options_.height = value;
}

api::glint_geom::Rectangle CameraRollBrowseOptionsObject::get_origin() {
  const SRECT& r = options_.origin;
  // The origin is stored as edges, so the size is worked out again: xmin 10 and xmax 110 give x 10
  // and width 100. Changing the returned rectangle does not change the options; the script has to
  // set origin again.
  return pc::handleOf<api::glint_geom::Rectangle>(
      createRectangle(toplevel(), r.xmin, r.ymin, r.xmax - r.xmin, r.ymax - r.ymin));
}

void CameraRollBrowseOptionsObject::set_origin(api::glint_geom::Rectangle value) {
  throwIfNull(this, value.p, "origin");
  // This handle type takes a non-null rectangle, hence the null check before it.
  NN<api::glint_geom::Rectangle> r(value.p);
  const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
  // x and y may be negative; only the width and height may not. The four values are read once, so
  // what was checked is what gets stored.
  if (std::isnan(x) || std::isnan(y) || std::isnan(w) || std::isnan(h) || w < 0 || h < 0)
    toplevel()->throwArgumentError(kRollInvalidParameter);
  options_.origin = rectangleToSRECT(x, y, w, h);
}

// ---- CameraUI ------------------------------------------------------------------------

CameraUIObject::~CameraUIObject() = default;

void CameraUIObject::_init() {
  if (!onMainPlayer(this)) toplevel()->throwIllegalOperationError(3731);
  platform_ = std::make_unique<ios::PlatformCameraUI>(rollCore(this)->player(), this);
  requireApplicationSandbox(this);
}

void CameraUIObject::requestPermission() {
  if (!onMainPlayer(this)) toplevel()->throwIllegalOperationError(3731);
  // platform_ is made in _init, after the main player check.
  if (platform_) platform_->requestPermission();
}

void CameraUIObject::internalLaunch(String* mediaType) {
  if (!platform_) return;
  if (!platform_->granted()) throwPermissionError(this, "CameraUI");
  // A null media type reaches the platform as an empty string.
  platform_->launch(mediaType ? utf8Text(mediaType) : std::string());
}

void CameraUIObject::onCameraPermission(int32_t status) { onPermissionResultOf(this, status); }

void CameraUIObject::onCameraError(int32_t code) {
  if (code == ios::kCameraUiUnavailable) {
    // The script half reports a missing camera 20 ms later, once however
    // often it was asked within the wait (its private
    // handleUnavailableFeature, reached through the class's link cell).
    uint64_t a[1] = {pc::toBits(static_cast<ScriptObject*>(this))};  // as typed calls pass it
    pc::callDispatch(this, pc::cellValue(glint_media::link::glint_media_CameraUI[glint_media::link::glint_media_CameraUI_at::L_handleUnavailableFeature]), 0, a);
    return;
  }
  // The platform's own code is not what scripts see: it is mapped to an error id, and the event
  // carries that id together with the text for the code.
  const int32_t id = ios::cameraUiErrorId(code);
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8("error")->toAtom(), kFalseAtom, kFalseAtom,
                  core()->internStringUTF8(ios::cameraUiErrorText(code))->toAtom(),
                  atomFromDouble(core()->collector(), double(id))};
  dispatchFromPlayer(kRollErrorEventClass, 5, argv);
}

void CameraUIObject::onCameraCancel() {
  // Same rule as CameraRoll's plain events: no listener, no event.
  if (!dispatcher()->hasEventListener(internEventType("cancel"))) return;
  Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8("cancel")->toAtom(), kFalseAtom, kFalseAtom};
  dispatchFromPlayer(kRollEventClass, 3, argv);
}

void CameraUIObject::onCameraFile(const std::string& uri, const std::string& mediaType,
                                  const std::string& relativePath) {
  // A captured file arrives as a promise holding strings, unlike CameraRoll's "select", whose
  // promise holds a stream.
  dispatchMediaPromise(this, "complete", uri, mediaType, relativePath);
}

void CameraUIObject::holdScriptObject(bool hold) {
  if (hold) {
    // Holding is a switch, not a count: two calls with true keep one root, and a single call with
    // false releases it.
    if (!selfHold_) selfHold_ = std::make_unique<SelfHold>(core()->collector(), this);
  } else {
    std::unique_ptr<SelfHold> gone = std::move(selfHold_);
  }
}

bool CameraUIClass::get_isSupported() { return onMainPlayer(this) && ios::PlatformCameraUI::isSupported(); }

String* CameraUIClass::get_permissionStatus() {
  // Off the main player the answer is "denied" without asking the platform. On it, a missing
  // permissions object gives the name for "unknown".
  if (!onMainPlayer(this)) return core()->internStringUTF8("denied");
  ios::PlatformPermissions* p = ios::getPlatformPermissions();
  return core()->internStringUTF8(
      ios::permissionStatusName(p ? p->getStatus(ios::kPermissionCameraUi) : ios::kPermissionUnknown));
}

// ---- MediaPromise ------------------------------------------------------------------

bool MediaPromiseObject::gcTrace(Collector* c, size_t cursor) {
  // The collector learns of these references only through this method, so a new GC member has to
  // be traced here as well, before the base class takes over.
  relativePath_.trace(c);
  mediaType_.trace(c);
  uri_.trace(c);
  mediaStream_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

pc::Value MediaPromiseObject::getMediaStreamObject() {
  // Null for a promise filled by setFile, which sets no stream.
  ScriptObject* s = mediaStream_.get();
  return s ? pc::Value::ofObject(s) : pc::Value::null();
}

void MediaPromiseObject::setFile(String* uri, String* mediaType, String* relativePath) {
  uri_ = uri;
  mediaType_ = mediaType;
  relativePath_ = relativePath;
}

void MediaPromiseObject::setStream(ScriptObject* stream, String* mediaType) {
  // Leaves uri_ and relativePath_ untouched, as setFile leaves mediaStream_. The dispatch helpers
  // above call just one of the two on each new promise, so it stands for either a file or a
  // stream.
  mediaStream_ = stream;
  mediaType_ = mediaType;
}

}  // namespace api::natives
