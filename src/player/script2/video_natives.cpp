#include "player/script2/video_natives.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#include "gc/collector/collector.h"
#include "gc/collector/gc_object.h"
#include "player/core/player/core_player.h"
#include "player/script2/bitmap_natives.h"
#include "player/script2/stage_clip_tree.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "script2/core/coerce.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "stage/list/character_def.h"
#include "stage/list/display_node.h"

namespace tq {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace video_natives {
namespace {

constexpr uint8_t kSmoothingBit = 0x01;
constexpr uint8_t kDeblockingBits = 0x0e;

// One maker per kind of source (streams, cameras): function pointers only.
constexpr int kMakerSlots = 4;
std::array<std::atomic<Script2VideoSourceMaker>, kMakerSlots>& sourceMakers() {
  static std::array<std::atomic<Script2VideoSourceMaker>, kMakerSlots> makers{};
  return makers;
}

std::unique_ptr<Script2VideoSource> makeSource(Script2Runtime& rt, Script2Object* o, Script2VideoScreen& screen,
                                               bool newerThan7) {
  for (auto& slot : sourceMakers())
    if (Script2VideoSourceMaker make = slot.load())
      if (auto source = make(rt, o, screen, newerThan7)) return source;
  return nullptr;
}

void videoDispatch(NativeCallRecord* r);

// A Video's state: the native peer of its kind-17 object.
class VideoPeer final : public Script2VideoScreen {
 public:
  VideoPeer(CorePlayer& player, CoreDisplayObject* node)
      : player_(player), node_(player.collector(), node ? gcGetWeakRef(node) : nullptr) {
    if (node && node->character()) flags_ = node->character()->definitionFlags & (kSmoothingBit | kDeblockingBits);
  }
  ~VideoPeer() override {
    // The node keeps its own count of the frame it draws.
    source.reset();
    if (frame_) frame_->release(nullptr);
  }
  VideoPeer(const VideoPeer&) = delete;
  VideoPeer& operator=(const VideoPeer&) = delete;

  // The node, while it has not been torn down (placed or not).
  CoreDisplayObject* node() const {
    GCWeakRef* w = node_.get();
    auto* n = w ? static_cast<CoreDisplayObject*>(w->get()) : nullptr;
    return n && !n->tornDown() ? n : nullptr;
  }
  bool standsForNode() const { return node_.get() != nullptr; }

  void showPicture(int32_t width, int32_t height, const uint32_t* pixels, int32_t stride) override {
    CoreDisplayObject* n = node();
    if (!n || width <= 0 || height <= 0 || !pixels || stride < width) return;
    if (!frame_ || frame_->width() != width || frame_->height() != height) {
      BitmapDataCore* made =
          BitmapDataCore::createWithSize(script2BitmapHost(player_), width, height, false, 0xff000000u, false);
      if (!made->isValid()) {
        made->release(nullptr);
        return;
      }
      if (frame_ && n->bitmapSource() == frame_) n->setBitmapSource(nullptr);
      if (frame_) frame_->release(nullptr);
      frame_ = made;
    }
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(frame_->row(y), pixels + int64_t(y) * stride, size_t(width) * 4);
    frame_->markChanged(SRECT{0, width, 0, height}, true);
    n->bitmapSmoothing = (flags_ & kSmoothingBit) != 0;
    n->setBitmapSource(frame_);
    n->ownPictureChanged();
  }

  void clear() {
    CoreDisplayObject* n = node();
    if (n && n->bitmapSource()) n->setBitmapSource(nullptr);
    if (n) n->invalidate(1);
    if (frame_) frame_->release(nullptr);
    frame_ = nullptr;
  }

  // The size of the picture the node shows (its own frame or the
  // timeline's decoded one), 0 without one.
  int32_t shownWidth() const {
    CoreDisplayObject* n = node();
    BitmapDataCore* b = n ? n->bitmapSource() : nullptr;
    return b ? b->width() : 0;
  }
  int32_t shownHeight() const {
    CoreDisplayObject* n = node();
    BitmapDataCore* b = n ? n->bitmapSource() : nullptr;
    return b ? b->height() : 0;
  }

  uint8_t flags() const { return flags_; }
  void setSmoothing(bool on) {
    // Only turned off by script.
    if (on) return;
    flags_ &= uint8_t(~kSmoothingBit);
    if (CoreDisplayObject* n = node()) n->bitmapSmoothing = false;
  }
  void setDeblocking(int32_t level) { flags_ = uint8_t((flags_ & ~kDeblockingBits) | (std::clamp(level, 0, 7) << 1)); }

  std::unique_ptr<Script2VideoSource> source;

 private:
  CorePlayer& player_;
  GCRoot<GCWeakRef> node_;
  BitmapDataCore* frame_ = nullptr;
  uint8_t flags_ = 0;
};

void releasePeer(Script2Object*, uintptr_t peer) { delete reinterpret_cast<VideoPeer*>(peer); }

void attachPeer(Script2Object* o, VideoPeer* peer) {
  o->setNativePeer(reinterpret_cast<uintptr_t>(peer));
  o->setNativeDestroyCallback(&releasePeer);
  o->setKind(kScript2VideoKind);
}

VideoPeer* peerOf(Script2Object* o) {
  if (!o || o->kind() != kScript2VideoKind || !o->extras() || o->extras()->destroyCallback != &releasePeer)
    return nullptr;
  return reinterpret_cast<VideoPeer*>(o->extras()->nativePeer);
}

// The width, height, smoothing and deblocking pairs, once per prototype.
void installAccessors(Script2Object* o) {
  o->installNativeProperties("width\0height\0smoothing\0deblocking\0", &videoDispatch, 32);
}

void construct(NativeCallRecord* r, CorePlayer& player) {
  Script2Object* o = r->self.object();
  if (!r->construct || !o || !script2::isPlainObject(o)) return;
  // Made from a clip's code: that clip must still stand.
  if (r->timeline && !r->rt->host().scriptObjectOf(r->timeline)) return;
  attachPeer(o, new VideoPeer(player, nullptr));
  installAccessors(o);
  script2::notifyObjectCreated(*r->rt, o);
}

void attachVideo(NativeCallRecord* r, CorePlayer& player, VideoPeer& peer) {
  Script2Object* from = r->arg(0).isObject() ? r->arg(0).object() : nullptr;
  if (from && peer.source && peer.source->cameFrom(from)) return;
  // The old source lets go before the new one attaches (a stream shows
  // on one display at a time).
  peer.source.reset();
  if (from) peer.source = makeSource(*r->rt, from, peer, player.getRootMovieVersion() > 7);
}

void videoDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  auto* player = dynamic_cast<CorePlayer*>(&rt.host());
  if (!player) return;
  const uintptr_t m = r->method;
  if (m == 0) return construct(r, *player);
  // The deblocking level, converted before the video is looked at.
  Script2Value level = r->arg(0);
  if (m == 39 && r->argc > 0) script2::script2ConvertObjectToNumber(rt, level);
  VideoPeer* peer = peerOf(r->self.object());
  if (!peer) return;
  // A video of the stage acts while its node is still placed on the stage.
  auto* tree = dynamic_cast<StageClipTree*>(player->clipTree());
  if (peer->standsForNode() && (!tree || !tree->videoOfObject(r->self.object()))) return;
  switch (m) {
    case 1: return attachVideo(r, *player, *peer);
    case 2: return peer->clear();
    case 32:
    case 34: {
      Script2VideoSource* s = peer->source.get();
      const bool stream = s && s->playing() && s->width() > 0;
      const int32_t size = m == 32 ? (stream ? s->width() : peer->shownWidth())
                                   : (stream ? s->height() : peer->shownHeight());
      r->result = Script2Value::fromNumber(rt, size);
      return;
    }
    case 36: r->result = Script2Value::fromBoolean((peer->flags() & kSmoothingBit) != 0); return;
    case 37:
      if (r->argc > 0) peer->setSmoothing(script2::toBoolean(rt, r->arg(0)));
      return;
    case 38: r->result = Script2Value::fromNumber(rt, (peer->flags() & kDeblockingBits) >> 1); return;
    case 39: {
      if (r->argc == 0) return;
      const double v = script2::script2ToNumber(rt, level);
      // NaN is 0; the clamp takes what lies outside 0..7 (huge values too).
      peer->setDeblocking(std::isnan(v) ? 0 : int32_t(std::clamp(std::trunc(v), -1.0, 8.0)));
      return;
    }
    default: return;  // 33 and 35 (read-only sizes) and numbers the class has not
  }
}

}  // namespace
}  // namespace video_natives

void addScript2VideoSourceMaker(Script2VideoSourceMaker maker) {
  auto& makers = video_natives::sourceMakers();
  for (auto& slot : makers)
    if (slot.load() == maker) return;
  for (auto& slot : makers) {
    Script2VideoSourceMaker none = nullptr;
    if (slot.compare_exchange_strong(none, maker)) return;
  }
}

void installScript2VideoNatives() { script2::setFamilyDispatcher(kScript2VideoClass, &video_natives::videoDispatch); }

Script2Object* newScript2VideoObject(CorePlayer& player, CoreDisplayObject* node) {
  Script2Runtime& rt = player.script2();
  Script2Object* o = Script2Object::create(rt, 4, kScript2VideoKind);
  Script2Value hold = Script2Value::fromObject(rt, o);
  video_natives::attachPeer(o, new video_natives::VideoPeer(player, node));
  rt.host().setObjectClass(o, "Video");
  // A video of the timeline answers its sizes and settings as one made by
  // `new Video()` does.
  video_natives::installAccessors(o);
  script2::notifyObjectCreated(rt, o);
  return o;
}

CoreDisplayObject* script2VideoNodeOf(Script2Object* o, CoreDisplayObject* stageRoot) {
  video_natives::VideoPeer* peer = video_natives::peerOf(o);
  CoreDisplayObject* n = peer ? peer->node() : nullptr;
  if (!n) return nullptr;
  size_t steps = 0;
  for (CoreDisplayObject* p = n->parent(); p && steps++ < 100000; p = p->parent())
    if (p == stageRoot) return n;
  return nullptr;
}

}  // namespace tq
