// Media element natives (Media.native.h).
#include <string>

#include "Media.native.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/traits.h"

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

}  // namespace api::natives
