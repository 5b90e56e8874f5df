// Camera natives: the class's lookup and names through the player's camera
// host, the permission check of every instance native that reads or sets
// the camera, and the three copies of the current picture.
#include "camera_natives.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "api/glint/display/BitmapData.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/media/Camera.h"
#include "api/glint/permissions/PermissionManager.h"
#include "api/library/display/bitmap_data_natives.h"
#include "api/library/permissions/permission_manager_natives.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "surface/image/pixel_utils.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"

namespace api::natives {

using namespace tq;

namespace {

// These are class numbers: the first goes to `apiClass` to construct a Camera, the other two go to
// `dispatchFromPlayer` to choose the event class. The argument arrays built below must match the
// class their number selects.
constexpr uint32_t kCameraClassNumber = 423;
constexpr uint32_t kPlainEventClass = 315;
constexpr uint32_t kActivityEventClass = 332;

// Null when the object's core is not a player's script core. `hostOf` then answers null as well,
// and its callers treat that as having no camera.
PlayerScriptCore* cameraCore(ScriptObject* o) { return dynamic_cast<PlayerScriptCore*>(o->core()); }

CameraHost* hostOf(ScriptObject* o) {
  PlayerScriptCore* core = cameraCore(o);
  return core ? core->cameraHost() : nullptr;
}

// Without a platform permission service the answer is Unknown. That is not Granted, so every
// native that calls `requireCameraPermission` refuses in that case too.
int32_t cameraPermission() {
  ios::PlatformPermissions* p = ios::getPlatformPermissions();
  return p ? p->getStatus(ios::kPermissionCamera) : ios::kPermissionUnknown;
}

String* text(ScriptCore* core, const std::string& s) { return core->newStringUTF8(s.data(), int32_t(s.size())); }

// The picture's rectangle of `rect` (edges rounded as a bitmap's are),
// clipped to the picture; empty when nothing is left.
SRECT clippedToPicture(api::glint_geom::Rectangle rect, int32_t width, int32_t height) {
  // The rectangle must not be null here; `copyToVector` checks it before calling.
  NN<api::glint_geom::Rectangle> r(rect.p);
  SRECT e = rectangleToSRECT(r.x(), r.y(), r.width(), r.height());
  e.xmin = std::max(e.xmin, 0);
  e.xmax = std::min(e.xmax, width);
  e.ymin = std::max(e.ymin, 0);
  e.ymax = std::min(e.ymax, height);
  // A rectangle wholly outside the picture leaves its edges crossed. On a 640 wide picture, edges
  // 700 to 800 clip to xmin 700 and xmax 640. Returning zeros keeps the caller's unsigned area
  // from turning a width of -60 into a huge count.
  if (e.xmax < e.xmin || e.ymax < e.ymin) return SRECT{0, 0, 0, 0};
  return e;
}

// The opaque ARGB word of a pixel of a bottom-up BGRA picture.
inline uint32_t argbAt(const uint8_t* bottomUp, int32_t width, int32_t height, int32_t x, int32_t y) {
  // Rows are packed at width * 4 bytes with the last picture row first. In a 4 x 3 picture, x 1
  // and y 0 give (2 * 4 + 1) * 4 = byte 36. Bytes 0x10, 0x20, 0x30 there become 0xFF302010; the
  // fourth byte is ignored. There is no range check, so callers must clip x and y first.
  const uint8_t* p = bottomUp + (size_t(height - 1 - y) * size_t(width) + size_t(x)) * 4;
  return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
}

}  // namespace

// The status is read anew on each call, so a changed permission takes effect at the next native.
// Callers run this before their argument checks, so the permission error comes ahead of a null
// argument error.
void requireCameraPermission(ScriptObject* o) {
  if (cameraPermission() != ios::kPermissionGranted) throwPermissionError(o, "Camera");
}

// ---- instances ------------------------------------------------------------------

// Runs in any finalize slice, the last one after the player and its core
// went: the sink is only cut, the camera is not asked.
CameraObject::~CameraObject() {
  // The camera shares ownership of the sink and may keep it longer than this object lives. With
  // `owner` null, each sink method returns before touching the object.
  if (events_) events_->owner = nullptr;
}

// The sink is made once and reused on a later bind. Since the host answers the same camera for the
// same device and domain, two script objects can share one; `setEvents` then leaves only the
// object bound last receiving events.
void CameraObject::bind(CameraControl* camera) {
  camera_ = camera;
  if (!events_) events_ = std::make_shared<Events>(this);
  camera->setEvents(events_);
}

CameraControl* CameraObject::camera() {
  CameraHost* host = hostOf(this);
  // `camera_` is a raw pointer that the host owns. It is handed out only while the current host
  // still confirms it, so natives must go through here and handle null instead of using the field
  // directly.
  return camera_ && host && host->owns(camera_) ? camera_ : nullptr;
}

bool CameraObject::Events::wantsActivity() {
  // An owner the collector has condemned may still be reachable through the sink until its
  // destructor runs, so it is treated as already gone.
  return owner && !Collector::isCondemned(owner) && owner->hasEventListener(owner->core()->internStringUTF8("activity"));
}

void CameraObject::Events::activity(bool activating) {
  if (!owner || Collector::isCondemned(owner)) return;
  ScriptCore* core = owner->core();
  // Slot 0 is the receiver's place and is not counted, hence five atoms but a count of 4: the
  // type, two false flags and the activating flag.
  Atom argv[5] = {kNullObjectAtom, core->internStringUTF8("activity")->toAtom(), kFalseAtom, kFalseAtom,
                  activating ? kTrueAtom : kFalseAtom};
  owner->dispatchFromPlayer(kActivityEventClass, 4, argv);
}

void CameraObject::Events::videoFrame() {
  if (!owner || Collector::isCondemned(owner)) return;
  ScriptCore* core = owner->core();
  // This can run for each picture drawn, so the event is not built unless somebody listens.
  if (!owner->hasEventListener(core->internStringUTF8("videoFrame"))) return;
  Atom argv[4] = {kNullObjectAtom, core->internStringUTF8("videoFrame")->toAtom(), kFalseAtom, kFalseAtom};
  owner->dispatchFromPlayer(kPlainEventClass, 3, argv);
}

// Once the permission check passes, a missing camera is no error: the getters built on this read a
// default State, which gives zeros and a false loopback.
CameraControl::State CameraObject::stateChecked() {
  requireCameraPermission(this);
  CameraControl* c = camera();
  return c ? c->state() : CameraControl::State{};
}

double CameraObject::get_activityLevel() {
  requireCameraPermission(this);
  CameraControl* c = camera();
  // This does not use `stateChecked` because the default State holds -1 here. No camera gives 0,
  // while -1 comes only from a camera that reports itself unused.
  return c ? double(c->state().activityLevel) : 0;
}
int32_t CameraObject::get_bandwidth() { return stateChecked().bandwidth; }
// Cut to one decimal, not rounded: 29.97 becomes 299.7, then 299, then 29.9.
double CameraObject::get_currentFPS() { return std::trunc(stateChecked().currentFps * 10) / 10; }
double CameraObject::get_fps() { return stateChecked().fps; }
int32_t CameraObject::get_height() { return stateChecked().height; }
int32_t CameraObject::get_keyFrameInterval() { return stateChecked().keyFrameInterval; }
bool CameraObject::get_loopback() { return stateChecked().loopback; }
int32_t CameraObject::get_motionLevel() { return stateChecked().motionLevel; }
int32_t CameraObject::get_motionTimeout() { return stateChecked().motionTimeout; }
int32_t CameraObject::get_quality() { return stateChecked().quality; }
int32_t CameraObject::get_width() { return stateChecked().width; }

// Unlike the other getters that read the camera, this one needs no permission.
int32_t CameraObject::get_index() {
  CameraControl* c = camera();
  if (!c) return 0;
  const std::string name = c->indexName();
  // Nine digits at most keep `std::stoi` within int32 range, since 999999999 still fits. Any text
  // that is not a plain decimal number gives 0 and never reaches the conversion, which would
  // throw.
  if (name.empty() || name.size() > 9 || !std::all_of(name.begin(), name.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return 0;
  return std::stoi(name);
}

String* CameraObject::get_name() {
  requireCameraPermission(this);
  CameraControl* c = camera();
  return c ? text(core(), c->displayName()) : nullptr;
}

// The stand-in's devices report no position.
String* CameraObject::get_position() {
  requireCameraPermission(this);
  return camera() ? core()->internStringUTF8("unknown") : nullptr;
}

// Without a permission service nothing is asked and no status event follows. The listener is made
// on the first request and kept for later ones.
void CameraObject::requestPermission() {
  ios::PlatformPermissions* p = ios::getPlatformPermissions();
  if (!p) return;
  if (!listener_) listener_ = std::make_unique<Listener>(this);
  // Rooted while the prompt is open.
  selfHold_ = std::make_unique<SelfHold>(core()->collector(), this);
  // The platform receives a raw pointer to a listener this object owns. The hold has to be in
  // place before this call, so that the object and its listener survive until the answer, even one
  // given during the call.
  p->requestPermission(ios::kPermissionCamera, listener_.get());
}

void CameraObject::onPermissionAnswer(int32_t status) {
  // Moving the hold to a local keeps the object rooted through the dispatch. It also empties the
  // member first, so a listener that requests again sets a new hold that this return does not
  // drop.
  std::unique_ptr<SelfHold> held = std::move(selfHold_);
  dispatchPermissionStatus(this, status);
}

// This setter and the four after it do nothing, without an error, when the camera is gone.
void CameraObject::setKeyFrameInterval(int32_t n) {
  requireCameraPermission(this);
  if (CameraControl* c = camera()) c->setKeyFrameInterval(n);
}
void CameraObject::setLoopback(bool compress) {
  requireCameraPermission(this);
  if (CameraControl* c = camera()) c->setLoopback(compress);
}
void CameraObject::setMode(int32_t width, int32_t height, double fps, bool favorArea) {
  requireCameraPermission(this);
  if (CameraControl* c = camera()) c->setMode(width, height, fps, favorArea);
}
void CameraObject::setMotionLevel(int32_t level, int32_t timeout) {
  requireCameraPermission(this);
  if (CameraControl* c = camera()) c->setMotionLevel(level, timeout);
}
void CameraObject::setQuality(int32_t bandwidth, int32_t quality) {
  requireCameraPermission(this);
  if (CameraControl* c = camera()) c->setQuality(bandwidth, quality);
}

// Copies the picture unscaled to the bitmap's top left corner.
void CameraObject::drawToBitmapData(api::glint_display::BitmapData destination) {
  requireCameraPermission(this);
  throwIfNull(this, destination.p, "destination");
  CameraControl* c = camera();
  if (!c) return;
  auto* target = static_cast<BitmapDataObject*>(static_cast<ScriptObject*>(destination.p));
  struct Draw {
    CameraObject* self;
    BitmapDataObject* target;
    bool disposed = false;
  } draw{this, target};
  // `readFrame` takes a plain function pointer, so the lambda captures nothing and works through
  // the `draw` struct on this stack frame. When there is no picture the callback does not run,
  // `disposed` stays false and the bitmap is left as it was.
  c->readFrame(
      [](void* context, const uint8_t* pixels, int32_t width, int32_t height) {
        auto* d = static_cast<Draw*>(context);
        BitmapDataCore* bitmap = d->target->core();
        // A bitmap that shares its source is let through, as it need not have valid pixels of its
        // own yet; the next check gives it some.
        if (!bitmap || (!bitmap->sharesSource() && (!bitmap->pixels() || !bitmap->pixels()->isValid()))) {
          d->disposed = true;
          return;
        }
        // The bitmap must own its pixels before rows are written. Failing to get them is reported
        // with the same error as a disposed bitmap.
        if (bitmap->sharesSource() && !bitmap->ensureOwnPixels()) {
          d->disposed = true;
          return;
        }
        // Only the overlap is copied. A 640 x 480 picture drawn into a 320 x 500 bitmap fills 320
        // x 480, and the last 20 rows keep their pixels.
        const int32_t w = std::min(width, bitmap->width()), h = std::min(height, bitmap->height());
        for (int32_t y = 0; y < h; ++y) {
          uint32_t* row = bitmap->row(y);
          for (int32_t x = 0; x < w; ++x) row[x] = argbAt(pixels, width, height, x, y);
        }
        bitmap->markChanged(SRECT{0, w, 0, h}, true);
      },
      &draw);
  // The copy ran under the picture's lock: the error is raised after it.
  if (draw.disposed) toplevel()->throwArgumentError(2015);
}

void CameraObject::copyToByteArray(api::glint_geom::Rectangle rect, tq::pc::ObjectHandle destination) {
  requireCameraPermission(this);
  throwIfNull(this, rect.p, "rect");
  throwIfNull(this, destination.p, "destination");
  // An object that `asByteArray` does not accept is reported like a null destination.
  auto* bytes = ByteArrayObject::asByteArray(pc::Value::ofObject(destination.p).word());
  throwIfNull(this, bytes, "destination");
  CameraControl* c = camera();
  if (!c) return;
  // The rectangle is read before the picture's lock is taken (its getters
  // are plain fields, but keep script out from under the lock).
  NN<api::glint_geom::Rectangle> r(rect.p);
  const double rx = r.x(), ry = r.y(), rw = r.width(), rh = r.height();
  struct Copy {
    ByteArrayObject* bytes;
    double x, y, w, h;
  } copy{bytes, rx, ry, rw, rh};
  c->readFrame(
      [](void* context, const uint8_t* pixels, int32_t width, int32_t height) {
        auto* k = static_cast<Copy*>(context);
        // Clipping uses the size passed with the buffer, not an earlier `state()`, so the reads
        // match the picture that is actually locked.
        SRECT e = rectangleToSRECT(k->x, k->y, k->w, k->h);
        e.xmin = std::max(e.xmin, 0);
        e.xmax = std::min(e.xmax, width);
        e.ymin = std::max(e.ymin, 0);
        e.ymax = std::min(e.ymax, height);
        if (e.xmax <= e.xmin || e.ymax <= e.ymin) return;
        const uint64_t count = uint64_t(e.xmax - e.xmin) * uint64_t(e.ymax - e.ymin);
        // Each pixel takes 4 bytes from the current position on, so 640 x 480 needs 1228800. The
        // sum is made in 64 bits so it cannot wrap, and a copy that would not fit writes nothing
        // at all instead of a part.
        if (uint64_t(k->bytes->get_position()) + 4 * count > uint64_t(kMaxByteArrayCapacity)) return;
        // writeUnsignedInt keeps the byte array's order: a big-endian one
        // reads A, R, G, B, a little-endian one B, G, R, A.
        for (int32_t y = e.ymin; y < e.ymax; ++y)
          for (int32_t x = e.xmin; x < e.xmax; ++x) k->bytes->writeUnsignedInt(argbAt(pixels, width, height, x, y));
      },
      &copy);
}

void CameraObject::copyToVector(api::glint_geom::Rectangle rect, tq::pc::ObjectHandle destination) {
  requireCameraPermission(this);
  throwIfNull(this, rect.p, "rect");
  throwIfNull(this, destination.p, "destination");
  auto* vector = static_cast<UIntVectorObject*>(static_cast<ScriptObject*>(destination.p));
  CameraControl* c = camera();
  if (!c) return;
  // The copy takes three steps: size the area from the state, probe for a picture with an empty
  // callback, then grow the vector and read again. A vector that is already longer keeps its
  // length and its later elements.
  const CameraControl::State s = c->state();
  const SRECT e = clippedToPicture(rect, s.width, s.height);
  const uint32_t count = uint32_t(e.xmax - e.xmin) * uint32_t(e.ymax - e.ymin);
  // Nothing, the vector untouched, without a current picture.
  if (count == 0 || !c->readFrame([](void*, const uint8_t*, int32_t, int32_t) {}, nullptr)) return;
  // Grown first (a fixed vector refuses as its length setter does), out of
  // the picture's lock.
  if (vector->length() < count) vector->set_length(count);
  struct Copy {
    UIntVectorObject* vector;
    SRECT e;
  } copy{vector, e};
  c->readFrame(
      [](void* context, const uint8_t* pixels, int32_t width, int32_t height) {
        auto* k = static_cast<Copy*>(context);
        // The lock was free since the size was taken, so the picture may have become smaller.
        // Clamping again keeps `argbAt` inside the buffer: an xmax of 640 becomes 320 on a picture
        // now 320 wide. The area can only shrink, so `i` stays below the length ensured above.
        const SRECT e{std::min(k->e.xmin, width), std::min(k->e.xmax, width), std::min(k->e.ymin, height),
                      std::min(k->e.ymax, height)};
        // Pixels are packed row after row from index 0 by the clipped width. With an area 10 wide,
        // row 3 and column 2 land at index 32.
        uint32_t i = 0;
        for (int32_t y = e.ymin; y < e.ymax; ++y)
          for (int32_t x = e.xmin; x < e.xmax; ++x) k->vector->setAtUintIndex(i++, argbAt(pixels, width, height, x, y));
      },
      &copy);
}

// ---- the class ------------------------------------------------------------------

bool CameraClass::gcTrace(Collector* c, size_t cursor) {
  // The cached permission manager is held by this member, so it has to be traced here or the
  // collector could free it while the class still hands it out.
  permissionManager_.trace(c);
  return ClassClosure::gcTrace(c, cursor);
}

// Needs no permission, and answers an empty array, not null, when there is no host.
builtin::Array CameraClass::get_names() {
  Toplevel* top = toplevel();
  auto* core = dynamic_cast<PlayerScriptCore*>(this->core());
  CameraHost* host = core ? core->cameraHost() : nullptr;
  const std::vector<std::string> names = host ? host->names() : std::vector<std::string>{};
  ArrayObject* out = newArrayOf(top);
  for (uint32_t i = 0; i < names.size(); ++i) out->setUintProperty(i, text(this->core(), names[i])->toAtom());
  return pc::handleOf<builtin::Array>(out);
}

String* CameraClass::get_permissionStatus() {
  return core()->internStringUTF8(ios::permissionStatusName(cameraPermission()));
}

api::glint_permissions::PermissionManager CameraClass::get_permissionManager() {
  // Made on first use and then kept, so scripts get the same manager each time.
  if (!permissionManager_.get()) permissionManager_ = newPermissionManager(this, ios::kPermissionCamera);
  return pc::handleOf<api::glint_permissions::PermissionManager>(permissionManager_.get());
}

// No permission is needed to get a camera; the instance natives refuse later. The lookup comes
// before the construction, so a name without a device makes no script object.
api::glint_media::Camera CameraClass::getCamera(String* name) {
  auto* core = dynamic_cast<PlayerScriptCore*>(this->core());
  CameraHost* host = core ? core->cameraHost() : nullptr;
  if (!host) return pc::handleOf<api::glint_media::Camera>(nullptr);
  std::optional<std::string> index;
  // A null name leaves the option unset, which asks the host for its default camera.
  if (name) index = utf8Text(name);
  // One domain per script world: cameras are not shared across them.
  CameraControl* camera = host->getCamera(index, toplevel());
  if (!camera) return pc::handleOf<api::glint_media::Camera>(nullptr);
  Atom none[1] = {kNullObjectAtom};
  // Each call makes a new script object, even when the host answers a camera it gave before. It
  // has no camera until `bind` below, so nothing should use it in between.
  Atom made = core->apiClass(toplevel(), kCameraClassNumber)->construct(0, none);
  auto* object = static_cast<CameraObject*>(atomPointer(made));
  object->bind(camera);
  return pc::handleOf<api::glint_media::Camera>(object);
}

}  // namespace api::natives
