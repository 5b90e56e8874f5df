// Media element natives (Media.native.h).
#include <string>
#include <utility>

#include "Media.native.h"
#include "api/glint/media/Sound.h"
#include "api/library/media/Sound.native.h"
#include "api/zoa/media/MediaElement.h"
#include "standin/avfoundation/audio_session.h"
#include "vm/core/errors/try_frame.h"
#include "player/script/native_checks.h"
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
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/pool/abc_names.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kMediaElementClassNumber = 479;
constexpr uint32_t kMediaBufferClassNumber = 484;
constexpr uint32_t kPipelineClassNumber = 485;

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

MediaElementObject::MediaElementObject(DispatchTable* table, ScriptObject* delegate)
    : EventDispatcherObject(table, delegate) {
  // The host clock waits while the thread has reasons not yet worked
  // through; the hook runs on the thread before each of its waits.
  core_.setIdleHook([this] {
    std::lock_guard<std::mutex> hold(busyLock_);
    if (core_.peekWakeReasons() == 0) busy_.release();
  });
}

MediaElementObject::~MediaElementObject() { core_.stop(); }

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

api::zoa_media::Pipeline MediaElementObject::get_pipeline() {
  return pc::handleOf<api::zoa_media::Pipeline>(pipeline_.get());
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
  if (started) wakeThread(0);
  return started;
}

void MediaElementObject::wakeThread(uint32_t reasons) {
  std::lock_guard<std::mutex> hold(busyLock_);
  // A thread that is not running has no pass to wait for; a body of an
  // element class's own (the file source's) holds the clock itself.
  if (core_.threadRunning() && core_.runsDefaultBody() && !core_.stopRequested() && !busy_.held())
    busy_ = tq::standin::host::BusyToken(tq::standin::host::hostClock());
  core_.wake(reasons);
}

bool MediaElementObject::stop() {
  const bool inTime = core_.stop();
  std::lock_guard<std::mutex> hold(busyLock_);
  busy_.release();
  return inTime;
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

// Takes every entry naming the element out, from the end.
void removeAll(VectorInstanceBase* list, ScriptObject* element) {
  if (!list) return;
  const Atom a = element->toAtom();
  for (uint32_t i = list->length(); i-- > 0;)
    if (list->elementAtom(i) == a) list->removeAtUnsigned(i);
}

MediaElementObject* elementIn(Atom a) {
  return atomIsNull(a) || !atomIsObject(a) ? nullptr
                                           : dynamic_cast<MediaElementObject*>(static_cast<ScriptObject*>(atomPointer(a)));
}

MediaBufferObject* bufferIn(ScriptObject* o) { return o ? dynamic_cast<MediaBufferObject*>(o) : nullptr; }

}  // namespace

VectorInstanceBase* MediaElementObject::outputConnectionsOf(String* format) const {
  return listAt(outputConnections_.get(), typeIndex(outputTypes_.get(), format));
}

VectorInstanceBase* MediaElementObject::inputConnectionsOf(String* format) const {
  return listAt(inputConnections_.get(), typeIndex(inputTypes_.get(), format));
}

void MediaElementObject::noteInputConnections() {
  bool connected = false;
  for (uint32_t i = 0; !connected && inputConnections_.get() && i < inputConnections_->length(); ++i)
    if (VectorInstanceBase* list = listAt(inputConnections_.get(), int32_t(i))) connected = list->length() > 0;
  core_.setInputConnected(connected);
}

bool MediaElementObject::connectOutput(String* format, MediaElementObject* sink) {
  VectorInstanceBase* out = outputConnectionsOf(format);
  VectorInstanceBase* in = sink ? sink->inputConnectionsOf(format) : nullptr;
  if (!out || !in) return false;
  if (addOnce(out, sink)) {
    outputConnectionsChanged();
    wakeThread(MediaElementCore::kOutputConnectionsChanged);
  }
  if (addOnce(in, this)) {
    sink->noteInputConnections();
    sink->wakeThread(MediaElementCore::kInputConnectionsChanged);
  }
  return true;
}

void MediaElementObject::receiveBuffer(ScriptObject* buffer) {
  Atom a = buffer->toAtom();
  {
    MutexLocker hold(core_.lock());
    inputQueue_->push(1, &a);
    core_.setInputBufferCount(inputQueue_->length());
  }
  // Told, and processed, at this tick (the thread's own pass may owe the
  // processing again: an input it finds empty by then processes nothing).
  core_.notify(MediaElementCore::kNotifyInputAvailable | MediaElementCore::kNotifyProcess);
  wakeThread(MediaElementCore::kInputArrived);
}

api::zoa_media::MediaBuffer MediaElementObject::_getInputBuffer() {
  MutexLocker hold(core_.lock());
  if (!inputQueue_.get() || inputQueue_->length() == 0) return {};
  Atom first = inputQueue_->removeAtUnsigned(0);
  core_.setInputBufferCount(inputQueue_->length());
  return pc::handleOf<api::zoa_media::MediaBuffer>(bufferIn(static_cast<ScriptObject*>(atomPointer(first))));
}

bool MediaElementObject::_setOutputBuffer(api::zoa_media::MediaBuffer handle) {
  MediaBufferObject* buffer = bufferIn(static_cast<ScriptObject*>(handle.p));
  if (!buffer) return false;
  const Atom a = buffer->toAtom();
  MutexLocker hold(core_.lock());
  // Delivery keeps its order: behind one that waits, this one waits too.
  if (outputQueue_->length() > 0) {
    outputQueue_->push(1, &a);
    return false;
  }
  String* format = buffer->get_format();
  // (A platform pipeline could take buffers no output is connected for;
  // this platform's takes none.)
  VectorInstanceBase* list = outputConnectionsOf(format);
  if (!list) {
    outputQueue_->push(1, &a);
    return false;
  }
  if (list->length() == 0) return false;  // an output that feeds nothing drops it
  // The receivers, read before any is handed the buffer (a receiver may
  // change the list).
  tq::PointerList<void> receivers(static_cast<PlayerScriptCore*>(core())->collector());
  for (uint32_t i = 0; i < list->length(); ++i)
    if (MediaElementObject* e = elementIn(list->elementAtom(i))) receivers.add(e);
  for (uint32_t i = 0; i < receivers.length(); ++i)
    if (!static_cast<MediaElementObject*>(receivers.get(i))->canReceiveBuffer(buffer->dataLength())) {
      outputQueue_->push(1, &a);
      return false;
    }
  for (uint32_t i = 0; i < receivers.length(); ++i) static_cast<MediaElementObject*>(receivers.get(i))->receiveBuffer(buffer);
  return true;
}

bool MediaElementObject::hasOutputConnection(String* format) {
  VectorInstanceBase* types = outputTypes_.get();
  for (uint32_t i = 0; types && i < types->length(); ++i) {
    Atom t = types->elementAtom(i);
    if (format && !(atomIsString(t) && static_cast<String*>(atomPointer(t))->equals(format))) continue;
    if (VectorInstanceBase* list = listAt(outputConnections_.get(), int32_t(i)); list && list->length() > 0) return true;
  }
  return false;
}

void MediaElementObject::disconnectAll() {
  // Joined first: nothing below races the thread.
  stop();
  for (MediaDataItem* item : core_.takeOutput()) item->release();
  auto unlink = [this](GCMemberRC<VectorInstanceBase>& types, GCMemberRC<VectorInstanceBase>& lists, bool inputs) {
    for (uint32_t i = 0; types.get() && i < types->length(); ++i) {
      VectorInstanceBase* list = listAt(lists.get(), int32_t(i));
      if (!list) continue;
      Atom t = types->elementAtom(i);
      String* format = atomIsString(t) ? static_cast<String*>(atomPointer(t)) : nullptr;
      while (list->length() > 0) {
        MediaElementObject* other = elementIn(list->removeAtUnsigned(list->length() - 1));
        if (!other || other == this) continue;
        if (inputs) {
          // An upstream element no longer feeds this one.
          removeAll(other->outputConnectionsOf(format), this);
          other->outputConnectionsChanged();
          other->wakeThread(MediaElementCore::kOutputConnectionsChanged);
        } else {
          removeAll(other->inputConnectionsOf(format), this);
          other->noteInputConnections();
          other->wakeThread(MediaElementCore::kInputConnectionsChanged);
        }
      }
    }
  };
  // Each type keeps its (now empty) list, so types and lists stay paired.
  unlink(inputTypes_, inputConnections_, true);
  unlink(outputTypes_, outputConnections_, false);
  noteInputConnections();
  outputConnectionsChanged();
  if (outputQueue_.get()) outputQueue_->setLength(0);
  if (inputQueue_.get()) inputQueue_->setLength(0);
  core_.setInputBufferCount(0);
  pipeline_ = nullptr;
}

void MediaElementObject::dispatchPlain(const char* type) {
  if (!dispatcher()->hasEventListener(tq::internEventType(type))) return;
  Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom};
  dispatchFromPlayer(files::kEventClass, 3, argv);
}

namespace {

// The script side of an item's conversion: the MediaBuffer class's own
// constructor with the format (interned) and the string data.
class ScriptBufferMaker final : public MediaBufferMaker {
 public:
  ScriptBufferMaker(PlayerScriptCore* core, Toplevel* top) : core_(core), top_(top) {}
  ScriptObject* makeBuffer(const char* format, const std::string* stringData) override {
    Atom argv[3] = {kNullObjectAtom, core_->internStringUTF8(format)->toAtom(),
                    stringData ? core_->newStringUTF8(stringData->data(), int32_t(stringData->size()))->toAtom()
                               : kNullObjectAtom};
    const Atom made = core_->apiClass(top_, kMediaBufferClassNumber)->construct(2, argv);
    return atomIsObject(made) ? static_cast<ScriptObject*>(atomPointer(made)) : nullptr;
  }

 private:
  PlayerScriptCore* core_;
  Toplevel* top_;
};

}  // namespace

void MediaElementObject::deliverQueuedItems() {
  std::vector<MediaDataItem*> items = core_.takeOutput();
  ScriptBufferMaker maker(static_cast<PlayerScriptCore*>(core()), toplevel());
  size_t next = 0;
  try {
    for (; next < items.size(); ++next) {
      // Held on the stack until handed on: the buffer is new and nothing
      // else reaches it yet.
      ScriptObject* buffer = items[next]->toScriptValue(maker);
      if (buffer) _setOutputBuffer(pc::handleOf<api::zoa_media::MediaBuffer>(buffer));
      items[next]->release();
    }
  } catch (...) {
    // A construction that threw goes on to the caller; no item is left
    // held, the one that threw included.
    for (; next < items.size(); ++next) items[next]->release();
    throw;
  }
}

void MediaElementObject::pumpEvents() {
  const uint32_t owed = core_.takeNotifications();
  core_.publishState();
  if (owed & MediaElementCore::kNotifyConnectionChange) dispatchPlain("connectionChange");
  if (owed & MediaElementCore::kNotifyStateChange) dispatchPlain("stateChange");
  if (owed & MediaElementCore::kNotifyInputAvailable) {
    deliverQueuedItems();
    dispatchPlain("inputAvailable");
  }
  if (owed & MediaElementCore::kNotifyProcess) process();
}

// ---- FileSource ------------------------------------------------------------------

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
    // The value handed on is the file's native path, as `nativePath` gives it.
    location = chosen.path;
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
  // The pass is owed from here; the wake is the caller's (one wake a
  // change: a second one, taken as a pass of its own when the thread ran
  // between them, queued the file's value twice).
  std::lock_guard<std::mutex> hold(busyLock_);
  expectPass();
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
    deliverQueuedItems();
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

// ---- Pipeline --------------------------------------------------------------------

namespace {

constexpr int32_t kStateReady = 1, kStateProcessing = 2, kStatePaused = 16, kStatePlaying = 32;
constexpr uint32_t kStatusEventClass = 339;
constexpr uint32_t kCategorySource = 1;

[[noreturn]] void throwPipelineError(ScriptObject* self, const char* text) {
  // The message table has no text for 5000: the error carries its number
  // and this argument.
  self->toplevel()->throwError(builtin_classes::kError, 5000, {self->core()->internStringUTF8(text)});
}

// The elements of a vector, read before script runs over them.
void snapshot(VectorInstanceBase* v, tq::PointerList<void>& out) {
  for (uint32_t i = 0; v && i < v->length(); ++i)
    if (MediaElementObject* e = elementIn(v->elementAtom(i))) out.add(e);
}

}  // namespace

bool PlatformMediaPipeline::prepare(ZoaMediaPipelineObject& pipeline) {
  pipeline.setTargetReadyState(kStateReady);
  return true;
}

ZoaMediaPipelineObject::~ZoaMediaPipelineObject() {
  if (platform_) platform_->dispose();
}

bool ZoaMediaPipelineObject::gcTrace(Collector* c, size_t cursor) {
  elements_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

void ZoaMediaPipelineObject::ctor() {
  if (!elements_.get()) elements_ = newVectorOf(toplevel(), nullptr, 0);
  platform_ = std::make_unique<PlatformMediaPipeline>();
  if (!platform_->initialise()) {
    platform_.reset();
    throwPipelineError(this, "Failure in platform initialization for an ZOA media pipeline");
  }
}

void ZoaMediaPipelineObject::dispose() {
  tq::PointerList<void> elements(static_cast<PlayerScriptCore*>(core())->collector());
  snapshot(elements_.get(), elements);
  // Every thread ends before any element's connections go: all are asked
  // first, then joined (a video output finishes its output before its
  // thread is asked).
  for (uint32_t i = 0; i < elements.length(); ++i) {
    auto* e = static_cast<MediaElementObject*>(elements.get(i));
    if (!dynamic_cast<VideoOutputObject*>(e)) e->element().requestStop();
  }
  for (uint32_t i = 0; i < elements.length(); ++i) static_cast<MediaElementObject*>(elements.get(i))->release();
  for (uint32_t i = 0; i < elements.length(); ++i) static_cast<MediaElementObject*>(elements.get(i))->disconnectAll();
  if (elements_.get()) elements_->setLength(0);
  if (platform_) platform_->dispose();
  platform_.reset();
}

uint32_t ZoaMediaPipelineObject::get_elementCount() { return elements_.get() ? elements_->length() : 0; }

api::zoa_media::MediaElement ZoaMediaPipelineObject::elementAt(uint32_t index) {
  if (index >= get_elementCount()) return {};
  return pc::handleOf<api::zoa_media::MediaElement>(elementIn(elements_->elementAtom(index)));
}

void ZoaMediaPipelineObject::removeElement(api::zoa_media::MediaElement handle) {
  auto* element = elementIn(handle.p ? static_cast<ScriptObject*>(handle.p)->toAtom() : kNullObjectAtom);
  if (!element || !elements_.get()) return;
  const Atom a = element->toAtom();
  for (uint32_t i = 0; i < elements_->length(); ++i)
    if (elements_->elementAtom(i) == a) {
      elements_->removeAtUnsigned(i);
      element->disconnectAll();
      return;
    }
}

bool ZoaMediaPipelineObject::prepare() { return platform_ && platform_->prepare(*this); }

bool ZoaMediaPipelineObject::play(int32_t, const uint64_t*) {
  if (readyState_ != kStateReady && readyState_ != kStateProcessing)
    throwPipelineError(this, "Cannot call 'play' on an pipeline that's not in a 'ready' or 'processing' state");
  if (!platform_ || !platform_->play()) return false;
  requestedPlayState_ = kStatePlaying;
  return true;
}

bool ZoaMediaPipelineObject::pause(int32_t, const uint64_t*) {
  if (readyState_ != kStateProcessing)
    throwPipelineError(this, "Cannot call 'pause' on an pipeline that's not in a 'processing' state");
  if (!platform_ || !platform_->pause()) return false;
  requestedPlayState_ = kStatePaused;
  return true;
}

void ZoaMediaPipelineObject::build(int32_t count, const Atom* given) {
  Toplevel* top = toplevel();
  elements_->setLength(uint32_t(count));
  for (int32_t i = 0; i < count; ++i) {
    MediaElementObject* element = elementIn(given[i]);
    if (!element) tq::check_raise::incorrectType(top, std::to_string(i).c_str(), "MediaElement");
    elements_->setAtNumberIndexAtom(double(i), element->toAtom());
    element->bindToPipeline(this);
  }
  connectElements();
}

bool ZoaMediaPipelineObject::connectElements() {
  const uint32_t n = get_elementCount();
  if (n == 0) return false;
  MediaElementObject* source = elementIn(elements_->elementAtom(0));
  if (source->get_category() != kCategorySource)
    throwPipelineError(this, "First element in a pipeline must be a SOURC category");
  if (n < 2) {
    targetReadyState_ = 0;
    return false;
  }
  tq::PointerList<void> elements(static_cast<PlayerScriptCore*>(core())->collector());
  snapshot(elements_.get(), elements);
  VectorInstanceBase* types = static_cast<VectorInstanceBase*>(source->get_outputTypes().p);
  bool all = true;
  for (uint32_t e = 1; e < elements.length(); ++e) {
    auto* element = static_cast<MediaElementObject*>(elements.get(e));
    bool connected = false;
    // (The source's types read again each step: a listener may add some.)
    for (uint32_t t = 0; types && t < types->length(); ++t) {
      Atom type = types->elementAtom(t);
      String* format = atomIsString(type) ? static_cast<String*>(atomPointer(type)) : nullptr;
      if (pc::NN<api::zoa_media::MediaElement>(element).canAcceptInput(format) && format) {
        source->connectOutput(static_cast<String*>(atomPointer(type)), element);
        connected = true;
      }
    }
    all = all && connected;
  }
  if (all) return prepare();
  targetReadyState_ = 0;
  return false;
}

void ZoaMediaPipelineObject::raiseStatus(uint32_t flags) {
  std::lock_guard<std::mutex> hold(statusLock_);
  statusFlags_ |= flags;
}

void ZoaMediaPipelineObject::dispatchStatus(const char* code, const char* level) {
  if (!dispatcher()->hasEventListener(tq::internEventType("status"))) return;
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8("status")->toAtom(), kFalseAtom, kFalseAtom,
                  core()->internStringUTF8(code)->toAtom(), core()->internStringUTF8(level)->toAtom()};
  dispatchFromPlayer(kStatusEventClass, 5, argv);
}

void ZoaMediaPipelineObject::tick() {
  if (dispatcher()->hasEventListener(tq::internEventType("tick"))) {
    Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8("tick")->toAtom(), kFalseAtom, kFalseAtom};
    dispatchFromPlayer(files::kEventClass, 3, argv);
  }
  tq::PointerList<void> elements(static_cast<PlayerScriptCore*>(core())->collector());
  snapshot(elements_.get(), elements);
  for (uint32_t i = 0; i < elements.length(); ++i) static_cast<MediaElementObject*>(elements.get(i))->pumpEvents();
  bool readyMoved = false;
  if (readyState_ != targetReadyState_) {
    bool allValid = true;
    for (uint32_t i = 0; i < get_elementCount(); ++i)
      if (MediaElementObject* e = elementIn(elements_->elementAtom(i)); e && e->get_state() == 0) allValid = false;
    if (allValid) {
      readyState_ = targetReadyState_;
      readyMoved = true;
    }
  }
  if (playState_ != requestedPlayState_) {
    playState_ = requestedPlayState_;
    dispatchPlainEvent("stateChange");
  } else if (readyMoved) {
    dispatchPlainEvent("stateChange");
  }
  uint32_t flags;
  {
    std::lock_guard<std::mutex> hold(statusLock_);
    flags = std::exchange(statusFlags_, 0);
  }
  if (flags & kNoAudio) dispatchStatus("zoa.media.no_audio", "error");
  if (flags & kNoVideo) dispatchStatus("zoa.media.no_video", "error");
  if (flags & kComplete) dispatchStatus("zoa.media.complete", "info");
}

void ZoaMediaPipelineObject::dispatchPlainEvent(const char* type) {
  if (!dispatcher()->hasEventListener(tq::internEventType(type))) return;
  Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom};
  dispatchFromPlayer(files::kEventClass, 3, argv);
}

ZoaMediaPipelineClass::~ZoaMediaPipelineClass() {
  if (polledBy_) polledBy_->removeFrameClient(this);
}

bool ZoaMediaPipelineClass::gcTrace(Collector* c, size_t cursor) {
  pipelines_.trace(c);
  return ClassClosure::gcTrace(c, cursor);
}

uint32_t ZoaMediaPipelineClass::pipelineCount() const { return pipelines_.get() ? pipelines_->length() : 0; }

api::zoa_media::Pipeline ZoaMediaPipelineClass::createPipeline(int32_t count, const uint64_t* args) {
  if (!pipelines_.get()) pipelines_ = newVectorOf(toplevel(), nullptr, 0);
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  if (!polledBy_ && core->fileServices()) {
    polledBy_ = core->fileServices();
    polledBy_->addFrameClient(this);
  }
  Atom none[1] = {kNullObjectAtom};
  auto* pipeline = static_cast<ZoaMediaPipelineObject*>(atomPointer(construct(0, none)));
  const Atom made = pipeline->toAtom();
  pipelines_->push(1, &made);
  pipeline->build(count, reinterpret_cast<const Atom*>(args));
  return pc::handleOf<api::zoa_media::Pipeline>(pipeline);
}

void ZoaMediaPipelineClass::framePoll() {
  tq::PointerList<void> pipelines(static_cast<PlayerScriptCore*>(core())->collector());
  for (uint32_t i = 0; i < pipelineCount(); ++i) {
    Atom a = pipelines_->elementAtom(i);
    if (!atomIsNull(a)) pipelines.add(atomPointer(a));
  }
  for (uint32_t i = 0; i < pipelines.length(); ++i) static_cast<ZoaMediaPipelineObject*>(pipelines.get(i))->tick();
}

// ---- AudioOutput ---------------------------------------------------------------------

namespace {

constexpr uint32_t kUrlRequestClass = 473, kSoundClass = 392;

// Runs script work for the output outside any script call: an error it
// raises is reported as an uncaught one's is, never thrown into the tick
// (errors script may not catch go on up).
template <class F>
void runReportingErrors(PlayerScriptCore* core, F&& body) {
  tq::runTryCatch(
      core, std::forward<F>(body),
      [&](tq::Exception* ex) {
        if (ex->flags() & tq::Exception::kNotCatchableByScript) core->throwException(ex);
        core->reportScriptError(ex, nullptr);
        core->setCurrentException(nullptr);
      },
      tq::TryFrame::kCatchAll);
}

// This platform's audio output: a "raw/url" buffer's sound played by its
// URL through a script Sound (so the player's URL loading, its checks and
// the mixer play it); any other buffer is taken and ignored. A load that
// script code may not make is reported as script's own errors are, and
// the buffer counts as taken.
class SoundUrlOutput final : public PlatformAudioOutput {
 public:
  explicit SoundUrlOutput(AudioOutputObject* element) : element_(element) {}
  bool offer(MediaBufferObject* buffer) override {
    if (!buffer || buffer->format() != "raw/url" || buffer->stringFormat().empty()) return true;
    auto* core = static_cast<PlayerScriptCore*>(element_->core());
    Toplevel* top = element_->toplevel();
    // The tick runs no code of any movie: the load is the maker's.
    if (!element_->creatorContext()) return true;
    CallFrameScope as(core, reinterpret_cast<uintptr_t>(element_->creatorContext()) | CallFrameLink::kHostContextBit);
    const std::string url = urlOf(core, buffer->stringFormat());
    if (url.empty()) return true;
    runReportingErrors(core, [&] {
      Atom request[2] = {kNullObjectAtom, core->newStringUTF8(url.c_str())->toAtom()};
      Atom made = core->apiClass(top, kUrlRequestClass)->construct(1, request);
      Atom sound[2] = {kNullObjectAtom, made};
      Atom loading = core->apiClass(top, kSoundClass)->construct(1, sound);
      element_->addLoadingSound(static_cast<ScriptObject*>(atomPointer(loading)));
    });
    return true;
  }

 private:
  // A file source hands on its file's native path: loaded by the URL the
  // file services give that file (so the load's sandbox checks see the
  // file's own location); a path they do not know loads nothing. Any
  // other text is taken as a URL already.
  static std::string urlOf(PlayerScriptCore* core, const std::string& text) {
    if (text.front() != '/') return text;
    ScriptFileServices* services = core->fileServices();
    ScriptFile file;
    std::string url;
    if (!services || services->fromNativePath(text, &file).failed() || services->urlOf(file, &url).failed())
      return {};
    return url;
  }
  AudioOutputObject* element_;
};

}  // namespace

AudioOutputObject::~AudioOutputObject() {
  stopPolling();
  platform_.reset();
}

bool AudioOutputObject::gcTrace(Collector* c, size_t cursor) {
  descriptor_.trace(c);
  creatorCode_.trace(c);
  loading_.trace(c);
  return MediaElementObject::gcTrace(c, cursor);
}

void AudioOutputObject::addLoadingSound(ScriptObject* sound) {
  if (!loading_.get()) loading_ = newVectorOf(toplevel(), nullptr, 0);
  const Atom a = sound->toAtom();
  loading_->push(1, &a);
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  if (!polledBy_ && core->fileServices()) {
    polledBy_ = core->fileServices();
    polledBy_->addFrameClient(this);
    if (!selfHold_) selfHold_ = std::make_unique<SelfHold>(core->collector(), this);
  }
}

void AudioOutputObject::framePoll() {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  for (uint32_t i = 0; loading_.get() && i < loading_->length();) {
    auto* sound = dynamic_cast<SoundObject*>(static_cast<ScriptObject*>(atomPointer(loading_->elementAtom(i))));
    const bool ready = sound && sound->soundData().data != nullptr;
    if (sound && !ready && sound->hasUrlLoad()) {
      ++i;
      continue;
    }
    // Played once its samples are there; a load that ended without any
    // plays nothing.
    GCRootRC<ScriptObject> hold(core->collector(), sound);
    loading_->removeAtUnsigned(i);
    if (!ready) continue;
    CallFrameScope as(core, reinterpret_cast<uintptr_t>(creatorContext_) | CallFrameLink::kHostContextBit);
    runReportingErrors(core, [&] { pc::NN<api::glint_media::Sound>(sound).play(); });
  }
  if (!loading_.get() || loading_->length() == 0) stopPolling();
}

void AudioOutputObject::stopPolling() {
  if (polledBy_) polledBy_->removeFrameClient(this);
  polledBy_ = nullptr;
  // The root goes once this call is done with the object.
  std::unique_ptr<SelfHold> gone = std::move(selfHold_);
}

void AudioOutputObject::audioOutputCtor(String* name) {
  descriptor_ = name;
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  creatorContext_ = core->currentCodeContext();
  creatorCode_.set(core->collector(), this, core->codeContextObject(creatorContext_));
  platform_ = std::make_unique<SoundUrlOutput>(this);
  if (!platform_->initialise()) {
    platform_.reset();
    throwPipelineError(this, "Failure in platform initialization for an ZOA audio output");
  }
}

void AudioOutputObject::set_volume(int32_t value) {
  if (value < -1 || value > 100) toplevel()->throwArgumentError(1508, {core()->internStringUTF8("value")});
  volume_ = value;
}

void AudioOutputObject::process() {
  VectorInstanceBase* input = inputQueue();
  // Each buffer once: one the output refuses stays first and the pass
  // ends (no loop on it).
  while (platform_ && input && input->length() > 0) {
    Atom first = input->elementAtom(0);
    auto* buffer = atomIsObject(first) ? bufferIn(static_cast<ScriptObject*>(atomPointer(first))) : nullptr;
    if (!platform_->offer(buffer)) break;
    MutexLocker hold(element().lock());
    if (input->length() > 0 && input->elementAtom(0) == first) input->removeAtUnsigned(0);
    element().setInputBufferCount(input->length());
  }
}

pc::ObjectHandle AudioOutputClass::getAudioDescriptors() {
  Toplevel* top = toplevel();
  VectorInstanceBase* names = newVectorOf(top, top->builtinClass(builtin_classes::kString), 0);
  for (const auto& port : tq::standin::avfoundation::AVAudioSession::sharedInstance().currentRoute().outputs) {
    Atom a = core()->newStringUTF8(port.portName.c_str())->toAtom();
    names->push(1, &a);
  }
  return pc::ObjectHandle{names};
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

void MediaBufferObject::set_format(String* value) { format_ = value ? utf8Text(value) : std::string(); }

String* MediaBufferObject::get_stringData() {
  return stringFormat_.empty() ? nullptr : core()->newStringUTF8(stringFormat_.data(), int32_t(stringFormat_.size()));
}

void MediaBufferObject::set_stringData(String* value) { stringFormat_ = value ? utf8Text(value) : std::string(); }

uint32_t MediaBufferObject::dataLength() const {
  if (auto* bytes = data_.get() ? dynamic_cast<ByteArrayObject*>(data_.get()) : nullptr) return bytes->get_length();
  if (raw_) return rawLength_;
  return uint32_t(stringFormat_.size());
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
