// The BitmapData natives: validity first, then the script arguments
// checked in the documented order, colours premultiplied where the
// operation stores them, the core's operation, and the change reported.
#include "bitmap_data_natives.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "api/glint/display/BitmapData.h"
#include "api/glint/display/JPEGEncoderOptions.h"
#include "api/glint/display/JPEGXREncoderOptions.h"
#include "api/glint/display/PNGEncoderOptions.h"
#include "api/glint/geom/ColorTransform.h"
#include "api/glint/geom/Matrix.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Rectangle.h"
#include "bitmap/codecs/bitmapdata_decode.h"
#include "bitmap/codecs/image_file_decode.h"
#include "bitmap/codecs/jpeg_encoder.h"
#include "bitmap/codecs/jpegxr_encoder.h"
#include "bitmap/codecs/png_encoder.h"
#include "api/library/filters/Filters.native.h"
#include "bitmap/filters/core_filter_apply.h"
#include "bitmap/filters/displacement_filter.h"
#include "surface/image/pixel_utils.h"
#include "surface/image/premultiply.h"
#include "gc/collector/collector.h"
#include "platform/threads/safe_thread.h"
#include "player/core/player/core_player.h"
#include "surface/window/player_window_host.h"
#include "stage/list/display_records.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/core/runtime/player_bitmap_host.h"
#include "player/display/events/event_dispatcher.h"
#include "player/display/player_stage/player_stage.h"
#include "display_natives.h"
#include "loader_natives.h"
#include "netbase/security/access.h"
#include "netbase/url/parsed_url.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/raster/pixel_copier.h"
#include "render/raster/rect_ops.h"
#include "vm/builtins/bytearray/byte_array_buffer.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace api {

using tq::BitmapDataCore;
using tq::SPOINT;
using tq::SRECT;

// Named, not anonymous: the folder's unity batches join its files.
namespace bitmap_data_detail {

// Class numbers for isType tests and for constructing objects. The two vector numbers, 14 and 15,
// go to vectorFamilyOf and the others to apiClass; the lookups are separate, so a number taken
// from one must not be handed to the other.
constexpr uint32_t kBitmapDataClass = 313;
constexpr uint32_t kRectangleClass = 92;
constexpr uint32_t kPointClass = 84;
constexpr uint32_t kUIntVectorClass = 14;
constexpr uint32_t kNumberVectorClass = 15;
constexpr uint32_t kDisplayObjectClass = 415;
constexpr uint32_t kBitmapClass = 500;
constexpr uint32_t kPngEncoderOptionsClass = 461;
constexpr uint32_t kJpegEncoderOptionsClass = 462;
constexpr uint32_t kJpegXrEncoderOptionsClass = 463;
// Raised by encode as a plain Error, after the byte array's length and position have been put
// back.
constexpr int32_t kEncodeFailed = 3699;
// The number does not fix the error class: encode throws it as an ArgumentError for a rectangle
// that misses the bitmap and as a RangeError for an encoder option above its limit.
constexpr int32_t kOutOfBounds = 2006;
constexpr int32_t kInvalidBitmapData = 2015;
constexpr int32_t kInvalidParameter = 2004;

// The supersampling factor a bitmap-data source is drawn with when no
// quality is named (the stage's high quality).
constexpr int kDefaultDrawFactor = 4;

// One quality a script can name. The factor is an upper bound that drawSource may lower for a
// large bitmap; linear reaches only the drawing of display objects, while best also forces
// smoothing when the source is bitmap data.
struct DrawQuality {
  const char* name;
  int factor;
  bool linear, best;
};
// Searched by name in drawSource, and a name missing here is ArgumentError 2004. "high" and "best"
// share the factor 4 and differ only in the best flag, so the factor alone does not identify a
// quality.
constexpr DrawQuality kDrawQualities[] = {
    {"low", 1, false, false},   {"medium", 2, false, false},      {"high", 4, false, false},
    {"best", 4, false, true},   {"8x8", 8, false, false},         {"16x16", 16, false, false},
    {"8x8linear", 8, true, false}, {"16x16linear", 16, true, false},
};

// Through the slots' accessors (the object is a script object whose slots
// the class's layout places).
tq::ColorTransformRecord colorTransformOf(api::glint_geom::ColorTransform handle) {
  // NN needs an object: drawSource calls this only for a transform that was given, and
  // colorTransform raises its null error first.
  NN<api::glint_geom::ColorTransform> o(handle.p);
  return tq::colorTransformFromScript({o.redMultiplier(), o.greenMultiplier(), o.blueMultiplier(), o.alphaMultiplier(),
                                       o.redOffset(), o.greenOffset(), o.blueOffset(), o.alphaOffset()});
}

// The cast is unchecked, so the toplevel's core has to be a PlayerScriptCore. Callers that can run
// without a player test the result before using it.
tq::CorePlayer* playerOf(tq::Toplevel* t) { return static_cast<tq::PlayerScriptCore*>(t->core())->player(); }

// Interned in the toplevel's core, as the property name in resolveBitmapData and the argument name
// in hitTest's error need a script string.
tq::String* text(tq::Toplevel* t, const char* s) { return t->core()->internStringLatin1(s); }

// Rounds toward zero and saturates: -2.7 gives -2 and 3e9 gives 2147483647. NaN is tested first
// because it fails both comparisons and would reach the cast, and converting NaN or an
// out-of-range double to int32_t is undefined in C++.
int32_t truncToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// The result is not limited to the bitmap. Code that indexes rows itself passes it through clipped
// first; the other callers hand it on to the core's operations as it is.
SRECT rectOf(api::glint_geom::Rectangle r) {
  NN<api::glint_geom::Rectangle> n(r.p);
  return tq::rectangleToSRECT(n.x(), n.y(), n.width(), n.height());
}

// Fractions are cut toward zero on both sides of the origin: (1.9, -1.9) becomes (1, -1). The
// argument must not be null.
SPOINT pointOf(api::glint_geom::Point p) {
  NN<api::glint_geom::Point> n(p.p);
  return SPOINT{truncToInt(n.x()), truncToInt(n.y())};
}

// The part of r inside the bitmap, possibly empty. SRECT lists its edges as xmin, xmax, ymin,
// ymax, so on a 100 x 50 bitmap a rectangle from x 90 to 120 comes back as 90 to 100. After this a
// non-empty result can index rows without further bounds tests.
SRECT clipped(const SRECT& r, BitmapDataCore* core) {
  SRECT out;
  tq::rectIntersect(out, r, SRECT{0, core->width(), 0, core->height()});
  return out;
}

// An encoder's output appended at a byte array's position (no throw: a
// write past the byte array's limit fails the encode instead).
class ByteArraySink final : public tq::ByteSink {
 public:
  // The byte array is borrowed: it has to outlive the sink, which encode ensures by keeping both
  // on one call's stack frame.
  explicit ByteArraySink(tq::ByteArrayObject* bytes) : bytes_(bytes) {}
  bool write(const uint8_t* data, size_t count) override {
    // Summed in 64 bits so that a position near the top of the 32-bit range cannot wrap past the
    // limit test. The test also bounds count before it is narrowed to 32 bits below, and a refused
    // write has stored nothing.
    const uint64_t end = uint64_t(bytes_->get_position()) + count;
    if (end > uint64_t(tq::kMaxByteArrayCapacity)) return false;
    bytes_->bytes().write(data, uint32_t(count));
    return true;
  }
  // Counted from the start of the byte array, not from where the encode began: output started at
  // position 100 reports 100 before its first byte.
  int64_t position() override { return bytes_->get_position(); }
  bool seek(int64_t p) override {
    // The end itself is a valid place to seek to, for appending; beyond it the seek is refused
    // instead of growing the array.
    if (p < 0 || p > int64_t(bytes_->get_length())) return false;
    bytes_->set_position(uint32_t(p));
    return true;
  }

 private:
  tq::ByteArrayObject* bytes_;
};

// Emptiness is asked before the edges are subtracted, since an empty rectangle's edges need not
// differ by 0. The pixel counts and loops below rely on never getting a negative size.
int32_t widthOf(const SRECT& r) { return r.isEmpty() ? 0 : r.xmax - r.xmin; }
int32_t heightOf(const SRECT& r) { return r.isEmpty() ? 0 : r.ymax - r.ymin; }

// From the stored word to the colour a script sees. A transparent bitmap stores premultiplied
// colours, so they are divided out again; an opaque one's words are already in script form.
uint32_t external(BitmapDataCore* core, uint32_t v) {
  return core->transparent() ? tq::unpremultiplyColor(v) : v;
}

// The vector transfers' conversions without the shared helpers' early
// outs for alpha 0 and 255, whose branches a run of mixed pixels keeps
// mispredicting: alpha 255 multiplies by 256 / 256 (reciprocal) or by
// 255 / 255 and alpha 0 by 0, so the plain arithmetic gives the same word
// for every one of the 2^32 inputs (checked exhaustively when written).
inline uint32_t unpremultipliedRun(uint32_t color) {
  // One table lookup replaces three divisions by alpha. Each channel is multiplied by the
  // reciprocal, has 127 added for rounding and loses 8 bits: at alpha 255 the factor is 256, so
  // 200 gives (51200 + 127) >> 8 = 200. A channel larger than its alpha would come out above 255
  // and spill into its neighbour, so it is capped.
  const uint32_t r = tq::kReciprocalTable[color >> 24];
  uint32_t out = color & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t c = (((color >> shift) & 0xFF) * r + 127) >> 8;
    out |= (c > 255 ? 255 : c) << shift;
  }
  return out;
}
inline uint32_t premultipliedRun(uint32_t c) {
  // Alpha is set to 255 in the copy so that the fourth pass yields f itself and needs no special
  // case. For 0x80C80000, red is d = 200 * 128 = 25600, then (25600 + 100 + 128) >> 8 = 100; alpha
  // is d = 32640, then (32640 + 127 + 128) >> 8 = 128. The result is 0x80640000. The shifts divide
  // by 255 with rounding, without a division.
  const uint32_t f = c >> 24, color = c | 0xFF000000u;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t d = ((color >> shift) & 0xFF) * f;
    out |= ((d + ((d + 127) >> 8) + 128) >> 8) << shift;
  }
  return out;
}

// Turns a script value into its core, or null for a value that is neither bitmap data nor a Bitmap
// holding some, or whose core is no longer valid. The pointer travels as void*, so a receiver must
// cast it back to BitmapDataCore* and nothing else, as hitTest does.
void* resolveBitmapData(tq::Toplevel* t, tq::Atom value) {
  // A Bitmap stands for its bitmap data (once its class has the property:
  // the display object natives give it).
  if (value != tq::kNullObjectAtom && tq::atomIsObject(value) &&
      static_cast<tq::PlayerScriptCore*>(t->core())->apiClass(t, kBitmapClass)->isType(value)) {
    // The property is looked for before it is read. A Bitmap without it, like one whose property
    // is null, continues as null and is turned away by BitmapDataObject::of below.
    const tq::Atom name = text(t, "bitmapData")->toAtom();
    value = t->in(name, value) ? t->getPublicProperty(value, "bitmapData") : tq::kNullObjectAtom;
  }
  // Three failures fold into one null: a value of another class, an object with no core yet, and a
  // core that is disposed or otherwise invalid. The caller decides which error to raise.
  BitmapDataObject* o = BitmapDataObject::of(t, value);
  if (!o || !o->core() || !o->core()->isValid()) return nullptr;
  return o->core();
}

}  // namespace bitmap_data_detail

using namespace bitmap_data_detail;

// Registers the function above with the tq side, which can then resolve script values without
// knowing the api classes.
void installBitmapDataResolver() { tq::setBitmapDataResolver(&resolveBitmapData); }

tq::FilterMapBitmap* mapBitmapFor(BitmapDataCore* core) { return tq::mapBitmapOfCore(core); }

tq::BitmapDataCore* coreOfMapBitmap(tq::FilterMapBitmap* map) { return tq::coreOfMapBitmap(map); }

tq::BitmapDataHost* BitmapDataObject::hostFor(tq::Toplevel* toplevel) {
  return tq::playerBitmapHost(playerOf(toplevel), toplevel->core()->collector());
}

// Wraps an existing core in a new script object. The object gets a reference of its own, so the
// caller still owns the one it came with and has to release it; clone, compare and the two create
// functions below do so right after the call.
tq::ScriptObject* BitmapDataClass::createFromNative(tq::Toplevel* toplevel, BitmapDataCore* core) {
  tq::ClassClosure* cls = static_cast<tq::PlayerScriptCore*>(toplevel->core())->apiClass(toplevel, kBitmapDataClass);
  tq::Collector* c = toplevel->core()->collector();
  // The class is constructed through its script constructor, which needs a size, so a 1 x 1 bitmap
  // is made as a placeholder. argv[0] is the receiver's slot and is not counted: three entries,
  // but construct is told 2.
  tq::Atom argv[3] = {tq::kNullObjectAtom, tq::atomFromDouble(c, 1), tq::atomFromDouble(c, 1)};
  auto* made = static_cast<BitmapDataObject*>(tq::atomPointer(cls->construct(2, argv)));
  // attachCore takes over a reference instead of adding one, so one is added here for the object.
  // attachCore also releases the 1 x 1 placeholder core.
  core->addRef(nullptr);
  made->attachCore(core);
  return made;
}

namespace {

// A core sharing a library image (pixels of its own on the first write),
// or null when the image gives none.
BitmapDataCore* sharedImageCore(tq::Toplevel* t, tq::BitmapImage* image) {
  // A returned core carries one reference that belongs to the caller. A null image, one without
  // area and a core that turns out invalid all give null, so the callers have a single failure to
  // test.
  if (!image || image->width() <= 0 || image->height() <= 0) return nullptr;
  auto* shared = new BitmapDataCore(BitmapDataObject::hostFor(t), image);
  if (shared->isValid()) return shared;
  // A fresh core starts with the creator's reference; dropping it is what frees the unusable core.
  shared->release(nullptr);
  return nullptr;
}

// The same for the image of a movie's bitmap character.
BitmapDataCore* sharedLibraryCore(tq::Toplevel* t, tq::LoadedMovie* movie, uint16_t id) {
  // Without a player or a screen there is no library to ask, and the null image passed on then
  // makes sharedImageCore answer null too.
  tq::CorePlayer* player = playerOf(t);
  return sharedImageCore(t, player && player->screen() ? player->screen()->libraryBitmap(movie, id) : nullptr);
}

}  // namespace

// Answers null instead of throwing when the movie or its image is missing, so the caller has to
// test the result.
tq::ScriptObject* BitmapDataClass::createForLibraryBitmap(tq::Toplevel* toplevel, tq::LoadedMovie* movie, uint16_t id) {
  BitmapDataCore* shared = movie ? sharedLibraryCore(toplevel, movie, id) : nullptr;
  if (!shared) return nullptr;
  tq::ScriptObject* made = createFromNative(toplevel, shared);
  // createFromNative gave the object its own reference; this drops the one sharedLibraryCore
  // returned. Without it the core would outlive its script object.
  shared->release(nullptr);
  return made;
}

// The path of createForLibraryBitmap for an image already at hand: null when no core can share it,
// and the local reference dropped once the object holds its own.
tq::ScriptObject* BitmapDataClass::createForImage(tq::Toplevel* toplevel, tq::BitmapImage* image) {
  BitmapDataCore* shared = sharedImageCore(toplevel, image);
  if (!shared) return nullptr;
  tq::ScriptObject* made = createFromNative(toplevel, shared);
  shared->release(nullptr);
  return made;
}

// Detaching releases the object's reference. With a null core attachCore returns before it touches
// the toplevel or the profiler, and that early return has to stay ahead of them, since this runs
// during destruction.
BitmapDataObject::~BitmapDataObject() { attachCore(nullptr); }

// Adds the core's own account of its memory to the script object's size, so the total follows the
// core when another is attached.
size_t BitmapDataObject::bytesUsed() const {
  return ScriptObject::bytesUsed() + size_t(core_ ? core_->accountedBytes() : 0);
}

// Replaces the core, taking over one reference from the caller: _init hands over its creation
// reference, and createFromNative adds one for the purpose. The old core is released before the
// new one is stored, so the new one must be held by that reference and not by this object.
void BitmapDataObject::attachCore(BitmapDataCore* core) {
  if (core_) {
    // The ownership mark is cleared before the release, because the release may destroy the core.
    core_->setScriptOwned(false);
    core_->release(nullptr);
  }
  core_ = core;
  if (!core_) return;
  core_->setScriptOwned(true);
  // With a profiler connected the object takes the session's next bitmap
  // id (kept if it is given another core), and shows its creation as a
  // region metric when the profiler asked for display objects.
  tq::CorePlayer* player = playerOf(toplevel());
  // Without a player, a profiler or a connection, nothing below runs and the object stays without
  // an id. copyPixels and drawSource then take an id the first time they report a span.
  tq::PlayerTelemetryOutlet* telemetry = player ? player->telemetry() : nullptr;
  if (!telemetry || !telemetry->transportConnected()) return;
  // An id of 0 means none was taken yet, which is why each place that reports tests it first.
  if (!telemetryId_) telemetryId_ = telemetry->nextBitmapId();
  if (telemetry->categoryActive("displayobjects")) {
    // The profiler's regions list xmin, xmax, ymin, ymax, the order of SRECT, and not x, y, width,
    // height.
    const int32_t region[4] = {0, core_->width(), 0, core_->height()};
    telemetry->bitmapRegionMetric(".player.bitmapdata", region, telemetryId_);
  }
}

// The gate nearly every native passes first: it returns a usable core or throws ArgumentError
// 2015, so callers need no null test. Pass true when pixels will be read or written; pass false
// when the size or a flag is enough, which leaves a core that shares a library image without a
// copy of its own.
BitmapDataCore* BitmapDataObject::requireValid(bool ownPixels) {
  if (!core_) toplevel()->throwArgumentError(kInvalidBitmapData);
  // A sharing core is handled before the pixel test below, as its pixels are still the image's and
  // the buffer test is not made for it.
  if (core_->sharesSource()) {
    if (!ownPixels) return core_;
    // Gives the core its own pixels. When that fails the script sees the same 2015 as for a
    // disposed bitmap.
    if (!core_->ensureOwnPixels()) toplevel()->throwArgumentError(kInvalidBitmapData);
    return core_;
  }
  if (!core_->pixels() || !core_->pixels()->isValid()) toplevel()->throwArgumentError(kInvalidBitmapData);
  return core_;
}

BitmapDataObject* BitmapDataObject::of(tq::Toplevel* t, tq::Atom value) {
  tq::ClassClosure* cls = static_cast<tq::PlayerScriptCore*>(t->core())->apiClass(t, kBitmapDataClass);
  // Null is excluded by name and not left to the type test, and the static cast below is reached
  // only by an instance of the class. Anything else gives null without an error.
  if (!cls->isType(value) || value == tq::kNullObjectAtom) return nullptr;
  return static_cast<BitmapDataObject*>(tq::atomPointer(value));
}

// The script constructor's native half. It either shares the image of the library character the
// class is bound to, or creates pixels of the given size and colour; each path ends by giving one
// core reference to attachCore.
void BitmapDataObject::_init(int32_t width, int32_t height, bool transparent, uint32_t fillColor) {
  // A class bound to a library bitmap shares the character's image, at its
  // size, whatever the arguments say (pixels of its own on the first write).
  tq::Toplevel* t = toplevel();
  // Filled in by boundCharacterOf when it finds a movie. A class that is bound but whose image
  // gives no core falls through to an ordinary bitmap built from the arguments.
  uint16_t id = 0;
  if (tq::LoadedMovie* movie =
          static_cast<tq::PlayerScriptCore*>(t->core())->boundCharacterOf(t, traits(), tq::kCharBitmap, &id))
    if (BitmapDataCore* shared = sharedLibraryCore(t, movie, id)) {
      attachCore(shared);
      return;
    }
  BitmapDataCore* core =
      BitmapDataCore::createWithSize(hostFor(toplevel()), width, height, transparent, fillColor, true);
  // The core judges the size, and an invalid one is released before the throw, because the throw
  // leaves this function and nothing else holds the core.
  if (!core->isValid()) {
    core->release(nullptr);
    toplevel()->throwArgumentError(kInvalidBitmapData);
  }
  // The creation reference goes to the object, so unlike in clone no release follows.
  attachCore(core);
}

api::glint_display::BitmapData BitmapDataObject::clone() {
  // No own pixels are asked for, so cloning a bitmap that still shares a library image does not
  // first copy the original's pixels.
  BitmapDataCore* self = requireValid(false);
  BitmapDataCore* copy = BitmapDataCore::cloneFrom(hostFor(toplevel()), self);
  if (!copy->isValid()) {
    copy->release(nullptr);
    toplevel()->throwArgumentError(kInvalidBitmapData);
  }
  tq::ScriptObject* made = BitmapDataClass::createFromNative(toplevel(), copy);
  // The new object holds its own reference by now; this gives up the one cloneFrom returned.
  copy->release(nullptr);
  return tq::pc::handleOf<api::glint_display::BitmapData>(made);
}

// The three getters ask for no pixels of their own, so reading a size or the transparency never
// makes a sharing bitmap copy its image.
int32_t BitmapDataObject::get_width() { return requireValid(false)->width(); }
int32_t BitmapDataObject::get_height() { return requireValid(false)->height(); }
bool BitmapDataObject::get_transparent() { return requireValid(false)->transparent(); }

// Even a read gives a sharing bitmap its own pixels, as the core is asked for with ownPixels set.
// getPixel goes through here and masks the alpha away: 0x80FF0000 reads as 0xFF0000.
uint32_t BitmapDataObject::getPixel32(int32_t x, int32_t y) { return requireValid(true)->getPixel32(x, y); }
uint32_t BitmapDataObject::getPixel(int32_t x, int32_t y) { return getPixel32(x, y) & 0xFFFFFF; }

void BitmapDataObject::setPixel32(int32_t x, int32_t y, uint32_t color) { requireValid(true)->setPixel32(x, y, color); }
void BitmapDataObject::setPixel(int32_t x, int32_t y, uint32_t color) { requireValid(true)->setPixel(x, y, color); }

void BitmapDataObject::fillRect(api::glint_geom::Rectangle rect, uint32_t color) {
  // Validity comes before the arguments: on a disposed bitmap with a null rectangle the script
  // gets 2015, not the null error. The other natives that check both keep this order.
  BitmapDataCore* core = requireValid(true);
  tq::throwIfNull(this, rect.p, "rect");
  // The rectangle is passed on unclipped, to the fill and to the change report alike. The colour
  // is first brought to the form this core stores.
  const SRECT r = rectOf(rect);
  tq::fillRect(core->pixels(), r, tq::storedScriptColor(core, color));
  core->markChanged(r, true);
}

void BitmapDataObject::lock() { requireValid(false)->setLocked(true); }

// The lock is lifted before the change is reported, so markChanged meets an unlocked core. A null
// rectangle reports the whole bitmap, as the object keeps no record here of what changed while it
// was locked.
void BitmapDataObject::unlock(api::glint_geom::Rectangle changeRect) {
  BitmapDataCore* core = requireValid(false);
  core->setLocked(false);
  core->markChanged(changeRect.p ? rectOf(changeRect) : SRECT{0, core->width(), 0, core->height()}, false);
}

// Tests only that a core exists, not that it is still valid, so this method does not itself refuse
// a second call. The core stays attached afterwards; later calls are stopped by requireValid's
// test and not by a missing core.
void BitmapDataObject::dispose() {
  if (!core_) toplevel()->throwArgumentError(kInvalidBitmapData);
  const int32_t w = core_->width(), h = core_->height();
  // The change is reported while the core still has its size and pixels; after dispose there would
  // be no area to name. A core without area reports nothing.
  if (w > 0 && h > 0) core_->markChanged(SRECT{0, w, 0, h}, true);
  core_->dispose();
}

void BitmapDataObject::scroll(int32_t x, int32_t y) {
  BitmapDataCore* core = requireValid(true);
  core->scroll(x, y);
  // A shift can alter pixels anywhere, both those moved and those they came from, so the whole
  // bitmap is reported.
  core->markChanged(SRECT{0, core->width(), 0, core->height()}, true);
}

// --- block transfers ------------------------------------------------------------

void BitmapDataObject::copyPixels(api::glint_display::BitmapData sourceBitmapData,
                                  api::glint_geom::Rectangle sourceRect, api::glint_geom::Point destPoint,
                                  api::glint_display::BitmapData alphaBitmapData, api::glint_geom::Point alphaPoint,
                                  bool mergeAlpha) {
  // The order of the checks decides which error a script sees: this bitmap's validity, then null
  // source, rectangle and point, then the source's validity, and last the alpha bitmap's.
  BitmapDataCore* core = requireValid(true);
  tq::throwIfNull(this, sourceBitmapData.p, "sourceBitmapData");
  tq::throwIfNull(this, sourceRect.p, "sourceRect");
  tq::throwIfNull(this, destPoint.p, "destPoint");
  BitmapDataCore* source = static_cast<BitmapDataObject*>(sourceBitmapData.p)->requireValid(true);
  // The profiler's span of the copy, when it asked for display objects.
  tq::CorePlayer* player = playerOf(toplevel());
  tq::PlayerTelemetryOutlet* telemetry = player ? player->telemetry() : nullptr;
  // One pointer then answers both questions, whether there is a profiler and whether it wants
  // these spans, so the rest of the method tests only telemetry.
  if (telemetry && !telemetry->categoryActive("displayobjects")) telemetry = nullptr;
  const uint64_t spanStart = telemetry ? telemetry->now() : 0;
  const SRECT from = rectOf(sourceRect);
  const SPOINT at = pointOf(destPoint);
  const SPOINT alphaAt = alphaPoint.p ? pointOf(alphaPoint) : SPOINT{0, 0};
  // Stays null when no alpha bitmap is given, or when the one given is empty or has no alpha
  // channel. An invalid one still raises 2015, since requireValid runs before those tests.
  tq::PixelBuffer* alpha = nullptr;
  if (alphaBitmapData.p) {
    // An opaque alpha bitmap is ignored as if none were given.
    BitmapDataCore* a = static_cast<BitmapDataObject*>(alphaBitmapData.p)->requireValid(true);
    if (a->width() >= 1 && a->height() >= 1 && a->pixels()->isValid() &&
        a->pixels()->format() == tq::PixelBuffer::k32BitAlpha)
      alpha = a->pixels();
  }
  SRECT changed;
  // A copy that did nothing returns here, so it marks no change and leaves no span with the
  // profiler.
  if (!BitmapDataCore::copyPixels(core, source, from, at, alpha, alphaAt, mergeAlpha, &changed)) return;
  if (!changed.isEmpty()) core->markChanged(changed, true);
  if (telemetry) {
    // The rectangle the source covers at the destination point, before
    // any clipping.
    if (!telemetryId_) telemetryId_ = telemetry->nextBitmapId();
    // For a source rectangle of 20 x 5 placed at (100, 50) the region is 100, 120, 50, 55. An
    // empty rectangle counts as 0 x 0, so its region collapses to the point.
    const int32_t width = from.isEmpty() ? 0 : from.xmax - from.xmin;
    const int32_t height = from.isEmpty() ? 0 : from.ymax - from.ymin;
    const int32_t region[4] = {at.x, at.x + width, at.y, at.y + height};
    telemetry->bitmapRegionSpan(".rend.bitmapdata.copypixels", spanStart, region, telemetryId_);
  }
}

void BitmapDataObject::copyPixelsToByteArray(api::glint_geom::Rectangle rect, tq::pc::ObjectHandle data) {
  // Appends the clipped rectangle at the byte array's position, four bytes a pixel in rows from
  // the top, as colours with the premultiplying undone. getPixels runs through here too.
  BitmapDataCore* core = requireValid(true);
  tq::throwIfNull(this, rect.p, "rect");
  tq::throwIfNull(this, data.p, "data");
  // An object that is not a byte array gives null here and is reported by the next check with the
  // same error as a missing argument.
  auto* bytes = tq::ByteArrayObject::asByteArray(tq::pc::Value::ofObject(data.p).word());
  tq::throwIfNull(this, bytes, "data");
  const SRECT r = clipped(rectOf(rect), core);
  // In 64 bits: a rectangle of 2^29 pixels or more must not wrap into a
  // small count. Beyond the byte array's limit: out of memory.
  const int64_t n = int64_t(widthOf(r)) * heightOf(r) * 4;
  // The room is tested for the whole transfer before the first write, so a transfer that is too
  // large leaves the byte array untouched.
  if (int64_t(bytes->get_position()) + n > int64_t(tq::kMaxByteArrayCapacity)) toplevel()->throwMemoryError(1000);
  if (!core->pixels() || !core->pixels()->isValid()) toplevel()->throwArgumentError(kInvalidBitmapData);
  // The empty test is repeated in the loop's condition because an empty rectangle's edges are not
  // to be used as bounds.
  for (int32_t y = r.isEmpty() ? 0 : r.ymin; !r.isEmpty() && y < r.ymax; ++y) {
    const uint32_t* row = core->row(y);
    for (int32_t x = r.xmin; x < r.xmax; ++x) bytes->writeUnsignedInt(external(core, row[x]));
  }
}

tq::pc::ObjectHandle BitmapDataObject::getPixels(api::glint_geom::Rectangle rect) {
  // Both checks are made again in copyPixelsToByteArray; done here first, they stop a bad call
  // before a byte array is created for it.
  requireValid(true);
  tq::throwIfNull(this, rect.p, "rect");
  tq::Toplevel* t = toplevel();
  tq::ClassClosure* cls = t->builtinClass(tq::ByteArrayObject::kClassNumber);
  tq::Atom argv[1] = {tq::kNullObjectAtom};
  auto* made = static_cast<tq::ScriptObject*>(tq::atomPointer(cls->construct(0, argv)));
  copyPixelsToByteArray(rect, tq::pc::handleOf<tq::pc::ObjectHandle>(made));
  // The position is not reset after the writes, so a script that wants to read the pixels from the
  // start has to set it to 0.
  return tq::pc::handleOf<tq::pc::ObjectHandle>(made);
}

void BitmapDataObject::setPixels(api::glint_geom::Rectangle rect, tq::pc::ObjectHandle inputByteArray) {
  BitmapDataCore* core = requireValid(true);
  tq::throwIfNull(this, rect.p, "rect");
  tq::throwIfNull(this, inputByteArray.p, "inputByteArray");
  auto* bytes = tq::ByteArrayObject::asByteArray(tq::pc::Value::ofObject(inputByteArray.p).word());
  tq::throwIfNull(this, bytes, "inputByteArray");
  // Only pixels inside the bitmap consume input. A rectangle 4 wide and 1 high at x = -2 reads two
  // values, and they land at x 0 and 1; nothing is skipped for the part cut off.
  const SRECT r = clipped(rectOf(rect), core);
  // A read past the end raises EOFError 2030: the pixels already stored
  // stay, and no change is reported.
  for (int32_t y = r.isEmpty() ? 0 : r.ymin; !r.isEmpty() && y < r.ymax; ++y) {
    // Each pixel takes four bytes in row order from the current position. With 50 bytes left and a
    // 10 x 10 rectangle, twelve pixels are stored, the first row and two of the second, before the
    // thirteenth read throws.
    uint32_t* row = core->row(y);
    for (int32_t x = r.xmin; x < r.xmax; ++x) row[x] = tq::storedScriptColor(core, bytes->readUnsignedInt());
  }
  core->markChanged(r, true);
}

tq::pc::ObjectHandle BitmapDataObject::getVector(api::glint_geom::Rectangle rect) {
  BitmapDataCore* core = requireValid(true);
  tq::throwIfNull(this, rect.p, "rect");
  const SRECT r = clipped(rectOf(rect), core);
  // The result has the clipped size, so a rectangle reaching outside gives a shorter vector than
  // its own width times height.
  const uint32_t n = uint32_t(widthOf(r)) * uint32_t(heightOf(r));
  tq::VectorInstanceBase* v = tq::vectorFamilyOf(toplevel(), kUIntVectorClass)->createVector(n, false);
  auto* u = static_cast<tq::UIntVectorObject*>(v);
  // A rectangle outside the bitmap gives an empty vector and not an error. Returning here keeps
  // the loop from using the edges of an empty rectangle.
  if (n == 0) return tq::pc::handleOf<tq::pc::ObjectHandle>(v);
  // The vector was made n long: its elements are written in place, and
  // the format is asked once, not per pixel.
  uint32_t* out = u->list().data();
  // The output is packed: out moves by the rectangle's width and the row by the bitmap's own
  // layout. In a 3 x 2 rectangle the pixel one to the right and one down is element 1 * 3 + 1 = 4.
  const int32_t w = widthOf(r);
  const bool transparent = core->transparent();
  for (int32_t y = r.ymin; y < r.ymax; ++y, out += w) {
    const uint32_t* row = core->row(y) + r.xmin;
    if (transparent)
      for (int32_t x = 0; x < w; ++x) out[x] = unpremultipliedRun(row[x]);
    else
      std::copy_n(row, w, out);
  }
  return tq::pc::handleOf<tq::pc::ObjectHandle>(v);
}

void BitmapDataObject::setVector(api::glint_geom::Rectangle rect, tq::pc::ObjectHandle inputVector) {
  BitmapDataCore* core = requireValid(true);
  tq::throwIfNull(this, rect.p, "rect");
  tq::throwIfNull(this, inputVector.p, "imputVector");  // the name scripts have always seen
  auto* u = static_cast<tq::UIntVectorObject*>(inputVector.p);
  const SRECT r = clipped(rectOf(rect), core);
  // The product is taken in 64 bits so that it cannot wrap and let a vector that is too short pass
  // the next test.
  const uint64_t n = uint64_t(widthOf(r)) * uint64_t(heightOf(r));
  // The vector is measured against the clipped size, not the requested one. Extra elements are
  // ignored, and since the test comes before any write, a vector that is too short leaves the
  // bitmap as it was.
  if (u->length() < n) toplevel()->throwRangeError(2006);
  if (n != 0) {
    // The length was checked above: the elements are read in place, and
    // the format is asked once, not per pixel.
    const uint32_t* in = u->list().data();
    const int32_t w = widthOf(r);
    const bool transparent = core->transparent();
    for (int32_t y = r.ymin; y < r.ymax; ++y, in += w) {
      uint32_t* row = core->row(y) + r.xmin;
      // An opaque bitmap gets alpha 255 in each word whatever the script sent, which keeps its
      // pixels opaque for readers such as getVector that copy the words straight out.
      if (transparent)
        for (int32_t x = 0; x < w; ++x) row[x] = premultipliedRun(in[x]);
      else
        for (int32_t x = 0; x < w; ++x) row[x] = in[x] | 0xFF000000u;
    }
  }
  core->markChanged(r, true);
}

// --- pixel operations -------------------------------------------------------------

#define TQ_TWO_BITMAP_START(extraCheck)                                                   \
  BitmapDataCore* dest = requireValid(true);                                              \
  tq::throwIfNull(this, sourceBitmapData.p, "sourceBitmapData");                          \
  tq::throwIfNull(this, sourceRect.p, "sourceRect");                                      \
  tq::throwIfNull(this, destPoint.p, "destPoint");                                        \
  extraCheck;                                                                              \
  BitmapDataCore* source = static_cast<BitmapDataObject*>(sourceBitmapData.p)->requireValid(true); \
  const SRECT rect = rectOf(sourceRect);                                                   \
  const SPOINT point = pointOf(destPoint)

void BitmapDataObject::copyChannel(api::glint_display::BitmapData sourceBitmapData,
                                   api::glint_geom::Rectangle sourceRect, api::glint_geom::Point destPoint,
                                   uint32_t sourceChannel, uint32_t destChannel) {
  // The macro makes the checks and leaves dest, source, rect and point behind. Its argument runs
  // after the null checks but before the source's validity test; here there is nothing extra to
  // check. The rectangle is not clipped, so the core's operation gets it as the script gave it.
  TQ_TWO_BITMAP_START((void)0);
  BitmapDataCore::copyChannel(dest->pixels(), source->pixels(), rect, point, sourceChannel, destChannel);
  dest->markChanged(tq::placedRect(rect, point, true), true);
}

void BitmapDataObject::merge(api::glint_display::BitmapData sourceBitmapData, api::glint_geom::Rectangle sourceRect,
                             api::glint_geom::Point destPoint, uint32_t redMultiplier, uint32_t greenMultiplier,
                             uint32_t blueMultiplier, uint32_t alphaMultiplier) {
  TQ_TWO_BITMAP_START((void)0);
  BitmapDataCore::merge(dest->pixels(), source->pixels(), rect, point, redMultiplier, greenMultiplier,
                        blueMultiplier, alphaMultiplier);
  // The area reported is the source rectangle moved to the destination point, worked out from the
  // arguments and not from the pixels that really changed.
  dest->markChanged(tq::placedRect(rect, point, true), true);
}

void BitmapDataObject::paletteMap(api::glint_display::BitmapData sourceBitmapData,
                                  api::glint_geom::Rectangle sourceRect, api::glint_geom::Point destPoint,
                                  builtin::Array redArray, builtin::Array greenArray, builtin::Array blueArray,
                                  builtin::Array alphaArray) {
  TQ_TWO_BITMAP_START((void)0);
  // Four tables of 256 words in one block, red, green, blue and alpha in that order. They are
  // filled from the script arrays before the core touches a pixel.
  auto tables = std::make_unique<uint32_t[]>(4 * 256);
  std::fill_n(tables.get(), 4 * 256, 0u);
  const uint32_t* use[4] = {nullptr, nullptr, nullptr, nullptr};
  tq::ScriptObject* arrays[4] = {static_cast<tq::ScriptObject*>(redArray.p), static_cast<tq::ScriptObject*>(greenArray.p),
                                 static_cast<tq::ScriptObject*>(blueArray.p),
                                 static_cast<tq::ScriptObject*>(alphaArray.p)};
  for (int c = 0; c < 4; ++c) {
    // A missing array leaves its entry in use null, and so the core can tell no table from a table
    // of zeros.
    if (!arrays[c]) continue;
    uint32_t* table = tables.get() + 256 * c;
    // Entries past 256 are ignored, and a shorter array leaves the rest of its table 0: with 10
    // entries given, values 10 to 255 map to 0.
    const uint32_t n = std::min<uint32_t>(arrays[c]->getLengthProperty(), 256);
    // The trip through a signed integer keeps all 32 bits: -1 becomes 0xFFFFFFFF, so colours with
    // a high alpha survive.
    for (uint32_t i = 0; i < n; ++i) table[i] = uint32_t(tq::atomToInt32(arrays[c]->getUintProperty(i)));
    use[c] = table;
  }
  BitmapDataCore::paletteMap(dest->pixels(), source->pixels(), rect, point, use[0], use[1], use[2], use[3]);
  dest->markChanged(tq::placedRect(rect, point, true), true);
}

uint32_t BitmapDataObject::threshold(api::glint_display::BitmapData sourceBitmapData,
                                     api::glint_geom::Rectangle sourceRect, api::glint_geom::Point destPoint,
                                     tq::String* operation, uint32_t threshold, uint32_t color, uint32_t mask,
                                     bool copySource) {
  // The null test of the operation is the macro's extra check, so a null operation is reported
  // ahead of an invalid source.
  TQ_TWO_BITMAP_START(tq::throwIfNull(this, operation, "operationStr"));
  static const tq::EnumEntry kOperations[] = {{"<", BitmapDataCore::kLess},       {">", BitmapDataCore::kGreater},
                                              {"==", BitmapDataCore::kEqual},     {"!=", BitmapDataCore::kNotEqual},
                                              {"<=", BitmapDataCore::kLessEqual}, {">=", BitmapDataCore::kGreaterEqual},
                                              {nullptr, 0}};
  // -1 marks a text that matches no entry. The error for it is raised before the core runs, so an
  // unknown operation changes no pixel.
  int32_t op = -1;
  for (const tq::EnumEntry* e = kOperations; e->name; ++e)
    if (operation->equalsLatin1(e->name)) op = e->value;
  if (op < 0) tq::throwIncorrectType(toplevel(), "0", "Operation");
  // The colour is premultiplied whatever the destination's transparency.
  const uint32_t matched = BitmapDataCore::threshold(dest->pixels(), source->pixels(), rect, point, threshold,
                                                     tq::premultipliedScriptColor(color), mask, op, copySource);
  dest->markChanged(tq::placedRect(rect, point, false), true);
  return matched;
}

int32_t BitmapDataObject::pixelDissolve(api::glint_display::BitmapData sourceBitmapData,
                                        api::glint_geom::Rectangle sourceRect, api::glint_geom::Point destPoint,
                                        int32_t randomSeed, int32_t numPixels, uint32_t fillColor) {
  // A negative count is refused before the source's validity is tested; 0 is let through.
  TQ_TWO_BITMAP_START(tq::throwIfNegative(this, numPixels, "numPixels"));
  tq::CorePlayer* player = playerOf(toplevel());
  const int32_t version = player ? player->getRootMovieVersion() : 13;
  // Movies of version 9 and below keep the colour exactly as the script wrote it; later ones
  // premultiply it. Half transparent red, 0x80FF0000, goes in as 0x80800000 for version 10 and
  // unchanged for version 9. Without a player, 13 stands in for the version and so takes the newer
  // path.
  const uint32_t fill = version > 9 ? tq::premultipliedScriptColor(fillColor) : fillColor;
  const int32_t next = BitmapDataCore::pixelDissolve(source->pixels(), rect, dest->pixels(), point, randomSeed,
                                                     numPixels, fill);
  dest->markChanged(tq::placedRect(rect, point, false), true);
  return next;
}

#undef TQ_TWO_BITMAP_START

void BitmapDataObject::floodFill(int32_t x, int32_t y, uint32_t color) {
  BitmapDataCore* core = requireValid(true);
  // Brought to the stored form only on a transparent bitmap, unlike threshold's colour, which is
  // premultiplied in both cases.
  const uint32_t c = core->transparent() ? tq::premultipliedScriptColor(color) : color;
  // Filled in by the core with the area reached; a fill that fails or reaches nothing reports no
  // change.
  SRECT changed;
  if (BitmapDataCore::floodFill(core->pixels(), SRECT{0, core->width(), 0, core->height()}, x, y, c, &changed) &&
      !changed.isEmpty())
    core->markChanged(changed, true);
}

void BitmapDataObject::noise(int32_t randomSeed, uint32_t low, uint32_t high, uint32_t channelOptions,
                             bool grayScale) {
  BitmapDataCore* core = requireValid(true);
  // Low is capped at 255 and high is then raised to at least low, so the core always gets a range
  // in order: (200, 100) becomes 200 to 200 and (300, 10) becomes 255 to 255.
  const uint32_t lo = std::min(low, 255u);
  const uint32_t hi = std::min(std::max(high, lo), 255u);
  const SRECT all{0, core->pixels()->width(), 0, core->pixels()->height()};
  BitmapDataCore::noise(core->pixels(), all, randomSeed, lo, hi, channelOptions, grayScale);
  core->markChanged(all, true);
}

void BitmapDataObject::perlinNoise(double baseX, double baseY, uint32_t numOctaves, int32_t randomSeed, bool stitch,
                                   bool fractalNoise, uint32_t channelOptions, bool grayScale,
                                   builtin::Array offsets) {
  BitmapDataCore* core = requireValid(true);
  // At most 255 octaves. The argument is unsigned, so a huge value, such as a script's negative
  // number turned unsigned, is also cut to 255 before it sizes the lists below.
  const int32_t count = numOctaves >= 256 ? 255 : int32_t(numOctaves);
  // Each octave starts with offset (0, 0). The one extra element keeps the lists from being empty
  // when the count is 0, so both data pointers passed below point at real storage.
  std::vector<double> xs(size_t(count) + 1, 0.0), ys(size_t(count) + 1, 0.0);
  if (auto* list = static_cast<tq::ScriptObject*>(offsets.p)) {
    tq::Toplevel* t = toplevel();
    tq::ClassClosure* pointClass = static_cast<tq::PlayerScriptCore*>(t->core())->apiClass(t, kPointClass);
    // Entries beyond the octave count are never read, and octaves beyond the array's length keep
    // their zero offset.
    const uint32_t n = std::min<uint32_t>(list->getLengthProperty(), uint32_t(count));
    for (uint32_t i = 0; i < n; ++i) {
      const tq::Atom a = list->getUintProperty(i);
      // An entry that is null or not a Point is skipped but keeps its place. With three octaves
      // and the array [p, null, q], octave 0 takes p, octave 1 stays at (0, 0) and octave 2 takes
      // q.
      if (a == tq::kNullObjectAtom || !pointClass->isType(a)) continue;
      NN<api::glint_geom::Point> p(static_cast<tq::ScriptObject*>(tq::atomPointer(a)));
      xs[i] = p.x();
      ys[i] = p.y();
    }
  }
  const SRECT all{0, core->width(), 0, core->height()};
  // Only a finished run reports a change; when the core answers false the method returns without
  // an error.
  if (BitmapDataCore::perlinNoise(core, all, count, randomSeed, stitch, fractalNoise, channelOptions, grayScale,
                                  baseX, baseY, xs.data(), ys.data()))
    core->markChanged(all, true);
}

tq::pc::Value BitmapDataObject::compare(api::glint_display::BitmapData otherBitmapData) {
  BitmapDataCore* core = requireValid(true);
  tq::throwIfNull(this, otherBitmapData.p, "otherBitmapData");
  BitmapDataCore* other = static_cast<BitmapDataObject*>(otherBitmapData.p)->requireValid(true);
  // Width is tested before height, so bitmaps that differ in both answer -3. The core is asked
  // only for two bitmaps of the same size.
  if (core->width() != other->width()) return tq::pc::Value::of(int32_t(-3));
  if (core->height() != other->height()) return tq::pc::Value::of(int32_t(-4));
  BitmapDataCore* diff = BitmapDataCore::compare(hostFor(toplevel()), core, other);
  // No difference bitmap means the two are equal, which a script sees as the number 0. The result
  // is thus either a number or an object, and callers have to tell them apart.
  if (!diff) return tq::pc::Value::of(int32_t(0));
  tq::ScriptObject* made = BitmapDataClass::createFromNative(toplevel(), diff);
  // The object made above holds its own reference; this drops the one the comparison returned.
  diff->release(nullptr);
  return tq::pc::Value::ofObject(made);
}

tq::pc::ObjectHandle BitmapDataObject::histogram(api::glint_geom::Rectangle hRect) {
  BitmapDataCore* core = requireValid(true);
  const SRECT all{0, core->width(), 0, core->height()};
  // No rectangle means the whole bitmap; a given one is cut to it, so a rectangle fully outside is
  // passed on empty.
  const SRECT r = hRect.p ? clipped(rectOf(hRect), core) : all;
  // make_unique sets all 4 * 256 counts to 0, so buckets that no pixel falls in read as 0.
  auto counts = std::make_unique<double[][256]>(4);
  core->histogram(r, counts.get());
  tq::Toplevel* t = toplevel();
  tq::VectorFamilyClass* numbers = tq::vectorFamilyOf(t, kNumberVectorClass);
  // The result is a vector of vectors: the outer class is the vector class specialised with the
  // Number vector's class. It starts empty and grows by one filled channel of 256 counts at a
  // time.
  tq::VectorFamilyClass* outer = tq::vectorClassOf(t)->specialize(numbers);
  tq::VectorInstanceBase* result = outer->createVector(0, false);
  for (int c = 0; c < 4; ++c) {
    auto* channel = static_cast<tq::DoubleVectorObject*>(numbers->createVector(256, false));
    for (uint32_t i = 0; i < 256; ++i) channel->setAtUintIndex(i, counts[c][i]);
    result->appendValue(channel->toAtom());
  }
  return tq::pc::handleOf<tq::pc::ObjectHandle>(result);
}

api::glint_geom::Rectangle BitmapDataObject::getColorBoundsRect(uint32_t mask, uint32_t color, bool findColor) {
  BitmapDataCore* core = requireValid(true);
  // On a transparent bitmap the search colour is premultiplied, as it will be compared with stored
  // pixels. The mask is passed as given and therefore applies to that same form.
  const uint32_t c = core->transparent() ? tq::premultipliedScriptColor(color) : color;
  SRECT out;
  // When nothing matches, the script gets no rectangle object at all, in contrast to
  // generateFilterRect, which answers with one of size 0.
  if (!BitmapDataCore::colorBounds(core->pixels(), SRECT{0, core->width(), 0, core->height()}, mask, c, &out,
                                   findColor))
    return api::glint_geom::Rectangle{};
  // The edges become x, y, width and height: xmin 3 and xmax 8 give x 3 and width 5.
  return tq::pc::handleOf<api::glint_geom::Rectangle>(
      tq::createRectangle(toplevel(), out.xmin, out.ymin, out.xmax - out.xmin, out.ymax - out.ymin));
}

bool BitmapDataObject::hitTest(api::glint_geom::Point firstPoint, uint32_t firstAlphaThreshold,
                               tq::pc::Value secondObject, api::glint_geom::Point secondBitmapDataPoint,
                               uint32_t secondAlphaThreshold) {
  BitmapDataCore* core = requireValid(true);
  tq::throwIfNull(this, firstPoint.p, "firstPoint");
  // Alpha has 8 bits, so a larger threshold is treated as 255.
  const uint32_t first = std::min(firstAlphaThreshold, 255u);
  const SPOINT at = pointOf(firstPoint);
  tq::Toplevel* t = toplevel();
  // Checks that the far edge of a bitmap placed at p still fits in 32 bits, adding in 64 so that
  // the test itself cannot overflow: x = 2147483600 with width 100 is refused with 1508 and the
  // argument's name. The core can then add position and size freely.
  auto fits = [&](SPOINT p, BitmapDataCore* c, const char* name) {
    if (int64_t(p.x) + c->width() > INT32_MAX || int64_t(p.y) + c->height() > INT32_MAX)
      t->throwArgumentError(1508, {text(t, name)});
  };
  auto* player = static_cast<tq::PlayerScriptCore*>(t->core());
  const tq::Atom a = secondObject.word();
  // The second object is tried as a Rectangle, then as a Point; everything else goes to the bitmap
  // lookup below. For the first two, the second point and the second threshold are ignored.
  if (a != tq::kNullObjectAtom && player->apiClass(t, kRectangleClass)->isType(a)) {
    fits(at, core, "firstPoint");
    return core->hitTestRect(first, at, rectOf(tq::pc::handleOf<api::glint_geom::Rectangle>(secondObject.object())));
  }
  if (a != tq::kNullObjectAtom && player->apiClass(t, kPointClass)->isType(a)) {
    fits(at, core, "firstPoint");
    return core->hitTestPoint(first, at, pointOf(tq::pc::handleOf<api::glint_geom::Point>(secondObject.object())));
  }
  auto* other = static_cast<BitmapDataCore*>(tq::bitmapDataArgument(t, a));
  // The other bitmap may still share a library image, and its pixels are about to be read, so it
  // gets its own first.
  other->ensureOwnPixels();
  // Required only when two bitmaps are compared; for a Rectangle or a Point a null is accepted,
  // because this line is not reached.
  tq::throwIfNull(this, secondBitmapDataPoint.p, "secondBitmapDataPoint");
  fits(at, core, "firstPoint");
  const SPOINT second = pointOf(secondBitmapDataPoint);
  fits(second, other, "secondBitmapDataPoint");
  return core->hitTestBitmap(first, at, other, std::min(secondAlphaThreshold, 255u), second);
}

}  // namespace api

namespace api {

// --- drawing ---------------------------------------------------------------------

void BitmapDataObject::draw(tq::pc::Value source, api::glint_geom::Matrix matrix,
                            api::glint_geom::ColorTransform colorTransform, tq::String* blendMode,
                            api::glint_geom::Rectangle clipRect, bool smoothing) {
  // A null quality keeps the default factor for the kind of source; see drawSource.
  drawSource(source, matrix, colorTransform, blendMode, clipRect, smoothing, nullptr);
}

void BitmapDataObject::drawWithQuality(tq::pc::Value source, api::glint_geom::Matrix matrix,
                                       api::glint_geom::ColorTransform colorTransform, tq::String* blendMode,
                                       api::glint_geom::Rectangle clipRect, bool smoothing, tq::String* quality) {
  drawSource(source, matrix, colorTransform, blendMode, clipRect, smoothing, quality);
}

void BitmapDataObject::drawSource(tq::pc::Value source, api::glint_geom::Matrix matrix,
                                  api::glint_geom::ColorTransform colorTransform, tq::String* blendMode,
                                  api::glint_geom::Rectangle clipRect, bool smoothing, tq::String* quality) {
  // Checks and converts every argument, then takes one of two paths: bitmap data is drawn by the
  // core, and a display object by drawDisplayObject. All argument errors are raised before either
  // path writes a pixel.
  BitmapDataCore* core = requireValid(true);
  tq::Toplevel* t = toplevel();
  auto* player = static_cast<tq::PlayerScriptCore*>(t->core());
  // The profiler's span of the draw, over the clip and the bitmap's id,
  // when it asked for display objects.
  tq::CorePlayer* corePlayer = playerOf(t);
  tq::PlayerTelemetryOutlet* telemetry = corePlayer ? corePlayer->telemetry() : nullptr;
  if (telemetry && !telemetry->categoryActive("displayobjects")) telemetry = nullptr;
  const uint64_t spanStart = telemetry ? telemetry->now() : 0;
  const tq::Atom a = source.word();
  BitmapDataCore* sourceCore = nullptr;
  // Null is sorted out before the lookup so that it falls to the second branch and gets the
  // IBitmapDrawable error.
  if (BitmapDataObject* o = a == tq::kNullObjectAtom ? nullptr : BitmapDataObject::of(t, a)) {
    sourceCore = o->core();
    // A source that shares a library image has no buffer of its own to test and may be drawn from
    // directly, so the pixel test applies only to the others.
    if (!sourceCore || !sourceCore->isValid() ||
        (!sourceCore->sharesSource() && (!sourceCore->pixels() || !sourceCore->pixels()->isValid())))
      tq::throwIncorrectType(t, "0", "BitmapData");
  } else if (a == tq::kNullObjectAtom || !player->apiClass(t, kDisplayObjectClass)->isType(a)) {
    tq::throwIncorrectType(t, "0", "IBitmapDrawable");
  }
  // -1 says that no quality was named for a display object, and it reaches the stage's drawing as
  // it is. The halving loop further down needs at least 2 and so never alters it.
  int factor = sourceCore ? kDefaultDrawFactor : -1;
  bool best = false, linear = false;
  if (quality) {
    const DrawQuality* chosen = nullptr;
    for (const DrawQuality& q : kDrawQualities)
      if (quality->equalsLatin1(q.name)) chosen = &q;
    // An unknown name is an error, with no fall back to the default. A null quality never gets
    // here.
    if (!chosen) t->throwArgumentError(kInvalidParameter);
    factor = chosen->factor;
    best = chosen->best;
    linear = chosen->linear;
  }
  // Without a matrix argument the default transform is used, and likewise the default colour
  // transform below, which the bitmap path recognises by its identity kind and passes on as null.
  tq::BitmapDrawTransform m;
  if (matrix.p) {
    // Through the player's matrix record, as a display object's matrix is
    // kept: the same rounding of tx and ty to twips.
    NN<api::glint_geom::Matrix> mo(matrix.p);
    const tq::ScriptMatrixFields kept = tq::scriptMatrixFromRecord(
        tq::matrixFromScript({mo.a(), mo.b(), mo.c(), mo.d(), mo.tx(), mo.ty()}, tq::MatrixForm::kFloat));
    m = {kept.a, kept.b, kept.c, kept.d, kept.tx, kept.ty};
  }
  tq::ColorTransformRecord ct;
  if (colorTransform.p) ct = colorTransformOf(colorTransform);
  const int32_t blend = blendMode ? tq::blendModeFromString(t, blendMode) : tq::kBlendNormal;
  // In this bitmap's coordinates, not the source's. Without a clip the whole bitmap is open to the
  // draw; a given one goes on uncut.
  const SRECT clip = clipRect.p ? rectOf(clipRect) : SRECT{0, core->width(), 0, core->height()};
  // factor x the larger side stays below 32768.
  const int64_t side = std::max(core->width(), core->height());
  while (factor >= 2 && int64_t(factor) * side >= 32768) factor /= 2;
  if (!sourceCore) {
    // The name given last appears in a security error. It follows from the quality argument, so a
    // call with a null quality is named BitmapData.draw.
    drawDisplayObject(static_cast<tq::ScriptObject*>(tq::atomPointer(a)), core, m, ct, blend, clip, factor, best, linear, quality ? "BitmapData.drawWithQuality" : "BitmapData.draw");
  } else if (!core->drawBitmap(sourceCore, m, ct.kind == tq::ColorTransformRecord::kIdentity ? nullptr : &ct, blend,
                               &clip, smoothing || best, factor)) {
    // ("best" smooths whatever the smoothing argument says.)
    t->throwMemoryError(1000);
  }
  // Reached only when no error was thrown, so a failed draw leaves no span.
  if (telemetry) {
    if (!telemetryId_) telemetryId_ = telemetry->nextBitmapId();
    const int32_t region[4] = {clip.xmin, clip.xmax, clip.ymin, clip.ymax};
    telemetry->bitmapRegionSpan(".rend.bitmapdata.draw", spanStart, region, telemetryId_);
  }
}

namespace bitmap_data_detail {

// The security context of the content a Loader node shows (null: none
// arrived, or a movie without one).
tq::SecurityContext* loaderContentContext(tq::PlayerScriptCore* player, tq::CoreDisplayObject* n) {
  // A node that is not a Loader, or has no script object bound to it, fails the cast and gives
  // null, which checkDrawable takes as nothing to check at this node.
  auto* loader = dynamic_cast<natives::LoaderObject*>(natives::boundScriptObject(n));
  if (!loader) return nullptr;
  tq::LoadedMovie* movie = loader->state()->contentMovie();
  if (!movie) return nullptr;
  // Content with code runs under the context its scripts were given; an
  // image, or a movie that runs no script, under its URL's (before, such
  // content from any domain was drawn).
  if (void* code = player->movieCodeContext(movie))
    if (tq::SecurityContext* own = player->securityContextOfCode(code)) return own;
  // Reached when the movie has no code or its code has no context: the content's URL and the
  // movie's version then decide.
  tq::CorePlayer* core = player->player();
  if (!core) return nullptr;
  tq::ParsedUrl parsed(loader->state()->contentUrl().c_str(), nullptr, false);
  return core->contentContextForUrl(parsed, movie->movieVersion());
}

// Whether the Loader a node shows lets the caller read its content (an
// image its policy files granted to the loading code).
bool loaderGrants(tq::CoreDisplayObject* n, tq::SecurityContext* caller) {
  // False for a node that is not a Loader; checkDrawable asks this only after it has found a
  // content context.
  auto* loader = dynamic_cast<natives::LoaderObject*>(natives::boundScriptObject(n));
  return loader && loader->state()->grantsContent(caller);
}

// Every Loader with content in the subtree of n, and above it, must show
// content the caller may read; the first that may not raises the
// SecurityError of its verdict naming the operation.
void checkDrawable(tq::Toplevel* t, tq::CoreDisplayObject* n, const char* operation) {
  auto* player = static_cast<tq::PlayerScriptCore*>(t->core());
  tq::SecurityContext* caller = tq::currentSecurityContext(t);
  // Without a calling context there is nobody to compare with, and no check is made.
  if (!caller) return;
  auto check = [&](tq::CoreDisplayObject* d) {
    tq::SecurityContext* content = loaderContentContext(player, d);
    // Passes a node without foreign content: none at all, the caller's own context, or content its
    // Loader grants to the caller. Only what is left is put to the access verdict.
    if (!content || content == caller || loaderGrants(d, caller)) return;
    const uint32_t verdict = tq::contentAccessVerdict(caller, content);
    if (verdict == tq::kContentAllowed) return;
    // Either URL text can be null, so a plain text takes its place in the error.
    const char* from = caller->loadedUrl.url.text();
    const char* to = content->loadedUrl.url.text();
    tq::throwSecurityViolation(t, tq::ViolationKind(verdict), operation, from ? from : "", to ? to : "unknown URL");
  };
  // Ancestors are checked from the parent up, and the walk below starts at n itself, so n is
  // checked exactly once. nextInTree is given n as its root, which ends the walk at the subtree's
  // edge.
  for (tq::CoreDisplayObject* up = n->parent(); up; up = up->parent()) check(up);
  for (tq::CoreDisplayObject* d = n; d; d = tq::CoreDisplayObject::nextInTree(d, n)) check(d);
}

}  // namespace bitmap_data_detail

void BitmapDataObject::drawDisplayObject(tq::ScriptObject* source, BitmapDataCore* core, const tq::BitmapDrawTransform& m,
                                         const tq::ColorTransformRecord& ct, int32_t blend, const SRECT& clip,
                                         int factor, bool best, bool linear, const char* operation) {
  tq::Toplevel* t = toplevel();
  // A script object with no display node behind it draws nothing and raises no error.
  tq::CoreDisplayObject* node = natives::nodeOfScriptObject(source);
  if (!node) return;
  // Runs before the stage is looked up, so forbidden content raises its error even in a run where
  // nothing could be drawn. It also has to come before drawSubtree, as afterwards the pixels would
  // already be in the bitmap.
  checkDrawable(t, node, operation);
  tq::CorePlayer* player = playerOf(t);
  auto* stage = player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr;
  // Without a stage (a run with neither window nor capture) nothing draws.
  if (!stage) return;
  tq::SubtreeDraw q;
  // The request for the stage: matrix, colours, blend, clip and quality as drawSource settled
  // them, with a function the drawing can call for a node's projection.
  q.setMatrix(m.a, m.b, m.c, m.d, m.tx, m.ty);
  q.colorTransform = ct;
  q.blendMode = blend;
  q.clip = clip;
  q.factor = factor;
  q.best = best;
  q.linear = linear;
  q.projections = natives::projectionOfNode;
  SRECT changed;
  // A false answer means the draw failed, and the script sees MemoryError 1000, as it does for a
  // failed bitmap draw. The area touched comes back in changed and is reported only when it is not
  // empty.
  if (!stage->stage().drawSubtree(node, core, q, &changed)) t->throwMemoryError(1000);
  if (!changed.isEmpty()) core->markChanged(changed, true);
}

void BitmapDataObject::colorTransform(api::glint_geom::Rectangle rect, api::glint_geom::ColorTransform colorTransform) {
  BitmapDataCore* core = requireValid(true);
  tq::throwIfNull(this, rect.p, "rect");
  tq::throwIfNull(this, colorTransform.p, "colorTransform");
  // Passed to the core as given, without clipping here.
  const SRECT r = rectOf(rect);
  core->colorTransform(r, colorTransformOf(colorTransform));
}

}  // namespace api

namespace api {

// --- encoding ----------------------------------------------------------------------

tq::pc::ObjectHandle BitmapDataObject::encode(api::glint_geom::Rectangle rect, tq::pc::Value compressor,
                                              tq::pc::ObjectHandle byteArray) {
  // Validates the rectangle and the options, then lets one of three encoders write through a
  // ByteArraySink. The byte array returned is the one passed in, or a new one if none was.
  BitmapDataCore* core = requireValid(true);
  tq::Toplevel* t = toplevel();
  tq::throwIfNull(this, rect.p, "rectangle");
  // null, undefined, false and the integer 0 alike.
  if (compressor.word() <= 7) tq::check_raise::nullArgument(t, "compressor");
  const SRECT r = clipped(rectOf(rect), core);
  // A rectangle that misses the bitmap is an error here, where getPixels and getVector would give
  // an empty result.
  if (r.isEmpty()) t->throwArgumentError(kOutOfBounds);
  tq::ScriptObject* target = static_cast<tq::ScriptObject*>(byteArray.p);
  // Made only after the rectangle and the compressor have passed their null and range tests, so
  // those errors cost no allocation.
  if (!target) {
    tq::ClassClosure* cls = t->builtinClass(tq::ByteArrayObject::kClassNumber);
    tq::Atom argv[1] = {tq::kNullObjectAtom};
    target = static_cast<tq::ScriptObject*>(tq::atomPointer(cls->construct(0, argv)));
  }
  auto* bytes = tq::ByteArrayObject::asByteArray(tq::pc::Value::ofObject(target).word());
  tq::throwIfNull(this, bytes, "byteArray");
  // Held until the function returns or throws, so it spans the encode and the restoring of the
  // array after a failure.
  tq::SharedByteArrayGuard guard(bytes, t);
  auto* player = static_cast<tq::PlayerScriptCore*>(t->core());
  // The three kinds are tried in turn, each only if the one before did not match, so exactly one
  // flag is set or the call ends in ArgumentError 2004.
  const bool png = player->apiClass(t, kPngEncoderOptionsClass)->isType(compressor.word());
  const bool jpeg = !png && player->apiClass(t, kJpegEncoderOptionsClass)->isType(compressor.word());
  const bool jpegXr =
      !png && !jpeg && player->apiClass(t, kJpegXrEncoderOptionsClass)->isType(compressor.word());
  if (!png && !jpeg && !jpegXr) t->throwArgumentError(kInvalidParameter);
  tq::EncodeSource source;
  // The encoder reads the core's pixels in place, without a copy: it starts at the rectangle's top
  // left pixel and steps by the bitmap's full row. With a stride of 100 pixels the step is 400
  // bytes, even for a rectangle 10 wide.
  source.firstPixel = reinterpret_cast<const uint8_t*>(core->row(r.ymin) + r.xmin);
  source.rowStride = int64_t(core->stride()) * 4;
  source.width = r.xmax - r.xmin;
  source.height = r.ymax - r.ymin;
  source.transparent = core->transparent();
  // A failed encode leaves the byte array as it was.
  const uint32_t length = bytes->get_length(), position = bytes->get_position();
  // The length and position just saved are what the failure branch restores. Writing begins at the
  // current position, so bytes before it are kept and an encode can follow earlier data.
  ByteArraySink sink(bytes);
  bool ok;
  if (png) {
    NN<api::glint_display::PNGEncoderOptions> options(
        tq::pc::handleOf<api::glint_display::PNGEncoderOptions>(compressor.object()).p);
    ok = tq::encodePng(source, &sink, options.fastCompression());
  } else if (jpegXr) {
    NN<api::glint_display::JPEGXREncoderOptions> options(
        tq::pc::handleOf<api::glint_display::JPEGXREncoderOptions>(compressor.object()).p);
    tq::JpegXrEncodeSettings settings;
    settings.quantization = options.quantization();
    // The options are tested before the encoder is called, so a bad one throws with nothing
    // written and nothing to undo. 100 is the largest value accepted.
    if (settings.quantization > 100) t->throwRangeError(kOutOfBounds);
    tq::String* space = options.colorSpace();
    // The text is checked for null before it is compared. "auto" and "4:4:4" choose the same
    // format, and any text not listed is ArgumentError 2004.
    tq::throwIfNull(this, space, "colorspace");
    if (space->equalsLatin1("auto") || space->equalsLatin1("4:4:4"))
      settings.colorFormat = 3;
    else if (space->equalsLatin1("4:2:2"))
      settings.colorFormat = 2;
    else if (space->equalsLatin1("4:2:0"))
      settings.colorFormat = 1;
    else
      t->throwArgumentError(kInvalidParameter);
    settings.trimFlexBits = options.trimFlexBits();
    if (settings.trimFlexBits > 255) t->throwRangeError(kOutOfBounds);
    // The last argument is the pixel count of the whole bitmap, not of the rectangle being
    // encoded.
    ok = tq::encodeJpegXr(source, &sink, settings, int64_t(core->width()) * core->height());
  } else {
    NN<api::glint_display::JPEGEncoderOptions> options(
        tq::pc::handleOf<api::glint_display::JPEGEncoderOptions>(compressor.object()).p);
    const uint32_t quality = options.quality();
    if (quality > 100) t->throwRangeError(kOutOfBounds);
    // The library's limit is on the whole bitmap, not the rectangle.
    ok = core->width() <= tq::kJpegMaxSide && core->height() <= tq::kJpegMaxSide &&
         tq::encodeJpeg(source, &sink, int32_t(quality));
  }
  // The length is cut back first and the position set after it. A side too large for JPEG also
  // arrives here, as ok is already false without the encoder having run.
  if (!ok) {
    bytes->set_length(length);
    bytes->set_position(position);
    t->throwError(tq::builtin_classes::kError, kEncodeFailed);
  }
  return tq::pc::handleOf<tq::pc::ObjectHandle>(target);
}

}  // namespace api

namespace api {

// --- decoding ----------------------------------------------------------------------

tq::ScriptObject* decodeBitmapData(tq::Toplevel* t, tq::ScriptObject* byteArray) {
  // A null and an object that is not a byte array raise the same error naming "data". Data that
  // cannot be decoded is no error but a null result, so the caller has to test for it.
  if (!byteArray) tq::check_raise::nullArgument(t, "data");
  auto* bytes = tq::ByteArrayObject::asByteArray(tq::pc::Value::ofObject(byteArray).word());
  if (!bytes) tq::check_raise::nullArgument(t, "data");
  // The whole length is read from the position: from anywhere but the
  // start fewer bytes remain.
  const uint32_t length = bytes->get_length();
  // An empty array passes this test whatever its position, and then ends as a null result when no
  // image kind is found in it.
  if (bytes->get_position() != 0 && length > 0) t->throwEOFError(2030);
  // The decoders work on a copy, so the data stays in place while the bitmap object is constructed
  // between the two decodes.
  std::vector<uint8_t> copy(bytes->bytes().readableData(), bytes->bytes().readableData() + length);
  // The input counts as read from here on: the position stays at the end even when the decode
  // fails and null is returned.
  bytes->set_position(length);
  const tq::ImageFileKind kind = tq::imageFileKind(copy.data(), copy.size());
  if (kind == tq::ImageFileKind::kNone) return nullptr;
  tq::ImageDecodeHost* host = &playerOf(t)->imageHost();
  bool fatal = false;
  tq::BitmapImage header;
  // The first of two passes: it supplies the size, which is needed to construct the bitmap object
  // that the second pass fills with pixels.
  if (!tq::decodeImageFile(kind, copy.data(), copy.size(), &header, host, true, &fatal)) return nullptr;
  const int32_t w = header.width(), h = header.height();
  if (w <= 0 || h <= 0) return nullptr;
  tq::Collector* c = t->core()->collector();
  // Width, height, transparent, and a fill colour of 0. construct is told 4, as the receiver's
  // slot in front is not counted.
  tq::Atom argv[5] = {tq::kNullObjectAtom, tq::atomFromDouble(c, w), tq::atomFromDouble(c, h), tq::kTrueAtom,
                      tq::atomFromDouble(c, 0)};
  auto* made = static_cast<BitmapDataObject*>(tq::atomPointer(
      static_cast<tq::PlayerScriptCore*>(t->core())->apiClass(t, kBitmapDataClass)->construct(4, argv)));
  // Fetches the new object's core with pixels of its own, ready to be written; should the
  // construction have left none, this throws 2015.
  BitmapDataCore* core = made->requireValid(true);
  if (!tq::decodeImageFileIntoCore(kind, copy.data(), copy.size(), host, core, &fatal)) {
    // Only the JPEG library running out of memory ends the player.
    if (fatal) playerOf(t)->imageHost().abortForDecode();
    return nullptr;
  }
  // Reported once for the whole image, after the decoder has written straight into the core.
  const SRECT whole{0, w, 0, h};
  core->markChanged(whole, true);
  return made;
}

}  // namespace api

namespace api {

// --- filters -----------------------------------------------------------------------

void BitmapDataObject::applyFilter(api::glint_display::BitmapData sourceBitmapData,
                                   api::glint_geom::Rectangle sourceRect, api::glint_geom::Point destPoint,
                                   api::glint_filters::BitmapFilter filter) {
  // Checks run as in the other two-bitmap natives: this bitmap, then null arguments in order, then
  // the source's validity. The filter's own errors come last.
  BitmapDataCore* core = requireValid(true);
  tq::Toplevel* t = toplevel();
  tq::throwIfNull(this, sourceBitmapData.p, "sourceBitmapData");
  tq::throwIfNull(this, sourceRect.p, "sourceRect");
  tq::throwIfNull(this, destPoint.p, "destPoint");
  tq::throwIfNull(this, filter.p, "filterObject");
  BitmapDataCore* source = static_cast<BitmapDataObject*>(sourceBitmapData.p)->requireValid(true);
  auto* filterObject = static_cast<BitmapFilterObject*>(static_cast<tq::ScriptObject*>(filter.p));
  // The filter object is prepared before its native filter is fetched, so that the native reflects
  // the preparation; the two calls must stay in this order.
  filterObject->prepare();
  tq::CoreBitmapFilter* native = filterObject->nativeFilter();
  if (!native) t->throwIllegalOperationError(2077);
  tq::CorePlayer* player = playerOf(t);
  SRECT changed;
  // Every answer but kApplied throws, so the change report below runs only for a filter that was
  // applied. As in pixelDissolve, 13 stands in for the version when there is no player.
  switch (tq::applyFilterToCore(hostFor(t), player ? player->getRootMovieVersion() : 13, *native, source,
                                rectOf(sourceRect), pointOf(destPoint), core, &changed)) {
    case tq::CoreFilterAnswer::kApplied: break;
    case tq::CoreFilterAnswer::kFailed: t->throwIllegalOperationError(2077); break;
    default: t->throwArgumentError(kInvalidBitmapData); break;
  }
  core->markChanged(changed, true);
}

api::glint_geom::Rectangle BitmapDataObject::generateFilterRect(api::glint_geom::Rectangle sourceRect,
                                                              api::glint_filters::BitmapFilter filter) {
  // Only the size is needed, so a bitmap sharing a library image is not made to copy it.
  BitmapDataCore* core = requireValid(false);
  tq::Toplevel* t = toplevel();
  tq::throwIfNull(this, sourceRect.p, "sourceRect");
  tq::throwIfNull(this, filter.p, "filterObject");
  const SRECT bounds{0, core->width(), 0, core->height()};
  SRECT in;
  tq::rectIntersect(in, rectOf(sourceRect), bounds);
  // Puts an empty intersection into the one cleared form before it is copied to out and handed to
  // the filter, in place of whatever edges the intersection left.
  if (in.isEmpty()) in.clear();
  // The starting answer: if the filter object has no native filter, the clipped source rectangle
  // itself is returned.
  SRECT out = in;
  if (tq::CoreBitmapFilter* native =
          static_cast<BitmapFilterObject*>(static_cast<tq::ScriptObject*>(filter.p))->nativeFilter())
    native->computeOutputRect(bounds, in, out, 1, tq::FilterScale{});
  // The empty rectangle reads as 0 x 0 at the origin.
  const bool empty = out.isEmpty();
  // Converted from edges to a position and a size: an area from -5 to 15 reads as x -5 and width
  // 20. The empty case is handled apart so that the edges of an empty rectangle never reach the
  // script.
  tq::ScriptObject* r = tq::createRectangle(t, empty ? 0 : out.xmin, empty ? 0 : out.ymin, empty ? 0 : out.xmax - out.xmin,
                                            empty ? 0 : out.ymax - out.ymin);
  return tq::pc::handleOf<api::glint_geom::Rectangle>(r);
}

}  // namespace api
