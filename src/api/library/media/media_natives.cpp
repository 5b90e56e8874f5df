// Media element natives (Media.native.h).
#include <string>

#include "Media.native.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/traits.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "api/library/display/bitmap_data_natives.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "player/movie/timeline/loaded_movie.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kMediaElementClassNumber = 479;

// The input queue as the video output reads it: first in, first out.
// Lives for one pass on the player's thread, inside the element's lock.
class ScriptBufferQueue final : public MediaBufferQueue {
 public:
  explicit ScriptBufferQueue(VectorInstanceBase* v) : v_(v) {}
  bool empty() const override { return !v_ || v_->length() == 0; }
  void* front() const override { return atomPointer(v_->elementAtom(0)); }
  void popFront() override { v_->removeAtUnsigned(0); }

 private:
  VectorInstanceBase* v_;
};

}  // namespace

bool MediaElementObject::gcTrace(Collector* c, size_t cursor) {
  inputTypes_.trace(c);
  outputTypes_.trace(c);
  inputConnections_.trace(c);
  outputConnections_.trace(c);
  outputQueue_.trace(c);
  inputQueue_.trace(c);
  pipeline_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

void MediaElementObject::ctor() {
  Toplevel* top = toplevel();
  ClassClosure* strings = top->builtinClass(builtin_classes::kString);
  inputTypes_ = newVectorOf(top, strings, 0);
  outputTypes_ = newVectorOf(top, strings, 0);
  inputConnections_ = newVectorOf(top, nullptr, 0);
  outputConnections_ = newVectorOf(top, nullptr, 0);
  outputQueue_ = newVectorOf(top, nullptr, 0);
  inputQueue_ = newVectorOf(top, nullptr, 0);
}

pc::ObjectHandle MediaElementObject::get_inputTypes() { return pc::ObjectHandle{inputTypes_.get()}; }
pc::ObjectHandle MediaElementObject::get_outputTypes() { return pc::ObjectHandle{outputTypes_.get()}; }

void MediaElementObject::addType(String* format, GCMemberRC<VectorInstanceBase>& types,
                                 GCMemberRC<VectorInstanceBase>& connections) {
  Toplevel* top = toplevel();
  if (!format) top->throwArgumentError(1507, {core()->internStringUTF8("format")});
  Atom f = format->toAtom();
  types->push(1, &f);
  auto* elements = static_cast<PlayerScriptCore*>(this->core())->apiClass(top, kMediaElementClassNumber);
  Atom list = newVectorOf(top, elements, 0)->toAtom();
  connections->push(1, &list);
}

void MediaElementObject::_addInputType(String* format) { addType(format, inputTypes_, inputConnections_); }
void MediaElementObject::_addOutputType(String* format) { addType(format, outputTypes_, outputConnections_); }

bool MediaElementObject::bindToPipeline(ScriptObject* pipeline) {
  pipeline_ = pipeline;
  // The registry of the MediaElement class object, looked up by the
  // display name of this element's own class (a subclass finds its body).
  auto* base = static_cast<MediaElementClass*>(
      static_cast<PlayerScriptCore*>(this->core())->apiClass(toplevel(), kMediaElementClassNumber));
  bool started = core_.startThread(traits()->displayName(), &base->threadBodies());
  if (started) core_.wake(0);
  return started;
}

void VideoOutputObject::initVideo() {
  video_.clearPlatformOutput();
  // The message table has no text for 5000: the error carries its number
  // and this argument.
  toplevel()->throwError(builtin_classes::kError, 5000,
                         {core()->internStringUTF8("Failure in platform initialization for an ZOA video output")});
}

uint32_t VideoOutputObject::processInput() {
  ScriptBufferQueue queue(inputQueue());
  return video_.processInput(queue);
}

// ---- MediaBuffer ----------------------------------------------------------------

namespace {
constexpr uint32_t kMediaBufferClassNumber = 484;
}  // namespace

bool MediaBufferObject::gcTrace(Collector* c, size_t cursor) {
  data_.trace(c);
  properties_.trace(c);
  bitmap_.trace(c);
  resourceOwner_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

String* MediaBufferObject::get_format() {
  return format_.empty() ? nullptr : core()->newStringUTF8(format_.data(), int32_t(format_.size()));
}

pc::ObjectHandle MediaBufferObject::get_data() {
  if (!data_.get()) data_ = byteArrayClassOf(toplevel())->constructNoArgs();
  return pc::ObjectHandle{data_.get()};
}

ScriptObject* MediaBufferObject::properties() {
  if (!properties_.get()) {
    Atom none[1] = {kNullObjectAtom};
    properties_ = static_cast<ScriptObject*>(atomPointer(toplevel()->builtinClassNamed("Dictionary")->construct(0, none)));
  }
  return properties_.get();
}

pc::ObjectHandle MediaBufferObject::get_properties() { return pc::ObjectHandle{properties()}; }

MediaBufferObject* MediaBufferClass::make() {
  Atom none[1] = {kNullObjectAtom};
  auto* buffer = static_cast<MediaBufferObject*>(atomPointer(construct(0, none)));
  buffer->setRaw(nullptr, 0);
  buffer->flag_ = 0;
  return buffer;
}

api::zoa_media::MediaBuffer MediaBufferClass::createFromByteArray(pc::ObjectHandle bytes) {
  MediaBufferObject* buffer = make();
  buffer->setByteArray(bytes.p);
  buffer->setFormat("script3/glint.utils.ByteArray");
  return pc::handleOf<api::zoa_media::MediaBuffer>(buffer);
}

api::zoa_media::MediaBuffer MediaBufferClass::createFromBitmapData(api::glint_display::BitmapData bitmap) {
  MediaBufferObject* buffer = make();
  buffer->setBitmap(bitmap.p);
  buffer->setFormat("script3/glint.display.BitmapData");
  int32_t width = 0, height = 0;
  if (auto* b = bitmap.p ? dynamic_cast<api::BitmapDataObject*>(static_cast<ScriptObject*>(bitmap.p)) : nullptr) {
    if (BitmapDataCore* c = b->core()) {
      width = c->width();
      height = c->height();
    }
  }
  ScriptObject* props = buffer->properties();
  props->setAtomProperty(core()->internStringUTF8("width")->toAtom(), atomFromInt32(width));
  props->setAtomProperty(core()->internStringUTF8("height")->toAtom(), atomFromInt32(height));
  return pc::handleOf<api::zoa_media::MediaBuffer>(buffer);
}

api::zoa_media::MediaBuffer MediaBufferClass::createFromResource(pc::ObjectHandle resource) {
  auto* cls = resource.p ? dynamic_cast<ClassClosure*>(resource.p) : nullptr;
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  PlayerScriptCore::ResourceFound found;
  if (!cls || !core->findResource(cls, &found)) return {};
  if (found.bitmap) {
    ScriptObject* bitmap = nullptr;
    if (found.ownMovie) {
      // Bound in its own movie: an instance of the class shares the image.
      Atom args[3] = {kNullObjectAtom, atomFromInt32(1), atomFromInt32(1)};
      Atom made = cls->construct(2, args);
      ClassClosure* bitmaps = core->apiClass(toplevel(), 313);
      if (bitmaps->isType(made) && !atomIsNull(made)) bitmap = static_cast<ScriptObject*>(atomPointer(made));
    } else {
      // Bound by another movie, whose image the class's own construction
      // would not find: a plain BitmapData over that movie's image.
      bitmap = api::BitmapDataClass::createForLibraryBitmap(toplevel(), found.movie, found.id);
    }
    if (!bitmap) return {};
    return createFromBitmapData(pc::handleOf<api::glint_display::BitmapData>(bitmap));
  }
  // Any other character (binary data, a sound, ...): its bytes, unknown to the buffer.
  MediaBufferObject* buffer = make();
  buffer->setRaw(found.data, found.size);
  buffer->resourceOwner_ = found.owner;
  buffer->setFormat("unknown/raw");
  return pc::handleOf<api::zoa_media::MediaBuffer>(buffer);
}

}  // namespace api::natives
