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
#include "api/library/files/Files.native.h"
#include "api/library/files/file_natives_support.h"
#include "vm/core/pool/abc_names.h"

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

namespace {

// The last entry of a type vector equal to the format, or -1.
int32_t typeIndex(VectorInstanceBase* types, String* format) {
  if (!types || !format) return -1;
  for (uint32_t i = types->length(); i-- > 0;) {
    Atom t = types->elementAtom(i);
    if (atomIsString(t) && static_cast<String*>(atomPointer(t))->equals(format)) return int32_t(i);
  }
  return -1;
}

VectorInstanceBase* listAt(VectorInstanceBase* lists, int32_t index) {
  if (!lists || index < 0 || uint32_t(index) >= lists->length()) return nullptr;
  Atom a = lists->elementAtom(uint32_t(index));
  return atomIsNull(a) ? nullptr : static_cast<VectorInstanceBase*>(atomPointer(a));
}

// Appends the element unless the list holds it already.
bool addOnce(VectorInstanceBase* list, ScriptObject* element) {
  const Atom a = element->toAtom();
  for (uint32_t i = 0; i < list->length(); ++i)
    if (list->elementAtom(i) == a) return false;
  list->push(1, &a);
  return true;
}

}  // namespace

VectorInstanceBase* MediaElementObject::outputConnectionsOf(String* format) const {
  return listAt(outputConnections_.get(), typeIndex(outputTypes_.get(), format));
}

bool MediaElementObject::connectOutput(String* format, MediaElementObject* sink) {
  VectorInstanceBase* out = outputConnectionsOf(format);
  VectorInstanceBase* in = sink ? listAt(sink->inputConnections_.get(), typeIndex(sink->inputTypes_.get(), format))
                                : nullptr;
  if (!out || !in) return false;
  const bool added = addOnce(out, sink);
  addOnce(in, this);
  if (added) {
    outputConnectionsChanged();
    sink->core_.wake(1u << 1);  // its input connections changed
  }
  return true;
}

void MediaElementObject::receiveBuffer(ScriptObject* buffer) {
  Atom a = buffer->toAtom();
  inputQueue_->push(1, &a);
  core_.notify(MediaElementCore::kNotifyInputAvailable);
}

// ---- FileSource ------------------------------------------------------------------

namespace {
constexpr uint32_t kMediaBufferClassNumber = 484;
}  // namespace

FileSourceClass::FileSourceClass(DispatchTable* table, ScriptObject* delegate) : ClassClosure(table, delegate) {
  // Every file source's thread runs the file source's body: registered
  // with the MediaElement class (made before this, its subclass) by the
  // display name an element of this class looks up.
  Traits* instances = instanceTraits();
  auto* base = static_cast<MediaElementClass*>(static_cast<PlayerScriptCore*>(core())->apiClass(toplevel(), 479));
  if (instances && base) base->threadBodies().add(instances->displayName(), &FileSourceElement::body);
}

FileSourceObject::FileSourceObject(DispatchTable* table, ScriptObject* delegate)
    : MediaElementObject(table, delegate), source_(element()) {
  source_.setIdleHook([this] {
    std::lock_guard<std::mutex> hold(busyLock_);
    if (element().peekWakeReasons() == 0) busy_.release();
  });
}

FileSourceObject::~FileSourceObject() {
  stopPolling();
  // The thread runs on this object's members: it ends before they go.
  element().stop();
}

bool FileSourceObject::gcTrace(Collector* c, size_t cursor) {
  file_.trace(c);
  return MediaElementObject::gcTrace(c, cursor);
}

void FileSourceObject::set_file(api::glint_filesystem::File value) {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  auto* file = value.p ? dynamic_cast<FileObject*>(static_cast<ScriptObject*>(value.p)) : nullptr;
  file_ = file;
  ScriptFileServices* services = core->fileServices();
  ScriptFile chosen;
  std::string location;
  if (file && file->file().hasPath) {
    chosen = file->file();
    // The value handed on is the file's URL, as the File class gives it.
    if (services && services->urlOf(chosen, &location).failed()) location.clear();
  }
  if (!element().threadRunning()) {
    // The body registered for this element's class (FileSourceClass).
    auto* base = static_cast<MediaElementClass*>(core->apiClass(toplevel(), 479));
    element().startThread(traits()->displayName(), &base->threadBodies());
  }
  source_.setExistsCheck([services, chosen](const std::string&) {
    return services && chosen.hasPath && services->stateOf(chosen).exists;
  });
  std::lock_guard<std::mutex> hold(busyLock_);
  expectPass();
  source_.setFile(chosen.hasPath, chosen.path, location);
}

// Under busyLock_.
void FileSourceObject::expectPass() {
  if (!element().threadRunning()) return;
  if (!busy_.held()) busy_ = tq::standin::host::BusyToken(tq::standin::host::hostClock());
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  if (!polledBy_ && core->fileServices()) {
    polledBy_ = core->fileServices();
    polledBy_->addFrameClient(this);
    if (!selfHold_) selfHold_ = std::make_unique<SelfHold>(core->collector(), this);
  }
}

void FileSourceObject::outputConnectionsChanged() {
  VectorInstanceBase* types = get_outputTypes().p ? static_cast<VectorInstanceBase*>(get_outputTypes().p) : nullptr;
  for (uint32_t i = 0; types && i < types->length(); ++i) {
    Atom t = types->elementAtom(i);
    if (!atomIsString(t)) continue;
    VectorInstanceBase* list = outputConnectionsOf(static_cast<String*>(atomPointer(t)));
    element().setOutputConnections(utf8Text(static_cast<String*>(atomPointer(t))), list ? list->length() : 0);
  }
  std::lock_guard<std::mutex> hold(busyLock_);
  expectPass();
  source_.connectionsChanged();
}

void FileSourceObject::dispatchPlain(const char* type) {
  if (!dispatcher()->hasEventListener(tq::internEventType(type))) return;
  Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom};
  dispatchFromPlayer(files::kEventClass, 3, argv);
}

void FileSourceObject::deliver(MediaOutputItem* item) {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  auto* buffers = static_cast<MediaBufferClass*>(core->apiClass(toplevel(), kMediaBufferClassNumber));
  MediaBufferObject* buffer = buffers->createWithText(item->format(), item->text());
  VectorInstanceBase* list = outputConnectionsOf(core->internStringUTF8(item->format()));
  if (!list) {
    // No output of the format: it waits.
    Atom a = buffer->toAtom();
    outputQueue()->push(1, &a);
    return;
  }
  // An output that feeds nothing drops it.
  for (uint32_t i = 0; i < list->length(); ++i) {
    Atom e = list->elementAtom(i);
    if (auto* sink = atomIsNull(e) ? nullptr : dynamic_cast<MediaElementObject*>(static_cast<ScriptObject*>(atomPointer(e))))
      sink->receiveBuffer(buffer);
  }
}

void FileSourceObject::framePoll() {
  // Read before what the thread raised: a pass found done here has raised
  // all it will before its end let the clock go.
  bool passDue;
  {
    std::lock_guard<std::mutex> hold(busyLock_);
    passDue = busy_.held();
  }
  const uint32_t events = element().takeNotifications();
  if (events & MediaElementCore::kNotifyStateChange) dispatchPlain("stateChange");
  if (events & MediaElementCore::kNotifyInputAvailable) {
    for (MediaOutputItem* item : element().takeOutput()) {
      deliver(item);
      item->release();
    }
    dispatchPlain("inputAvailable");
  }
  // The pass done and all it raised told: quiet until the next wake (a
  // listener that set another file has asked for a pass already).
  if (passDue || element().outputCount() > 0) return;
  {
    std::lock_guard<std::mutex> hold(busyLock_);
    if (busy_.held()) return;
  }
  stopPolling();
}

void FileSourceObject::stopPolling() {
  if (polledBy_) polledBy_->removeFrameClient(this);
  polledBy_ = nullptr;
  // The root goes once this call is done with the object.
  std::unique_ptr<SelfHold> gone = std::move(selfHold_);
}

void FileSourceObject::release() {
  stopPolling();
  element().stop();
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

MediaBufferObject* MediaBufferClass::createWithText(const std::string& format, const std::string& text) {
  MediaBufferObject* buffer = make();
  buffer->setFormat(format);
  buffer->stringFormat_ = text;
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
