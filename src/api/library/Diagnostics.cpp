// The error classes' strings, the sampler's functions and records, the
// trace switch and XMLUI. No player core has a sampler, so every sampler
// function answers its neutral value (no samples: a sample's object is
// undefined and its size NaN). The trace levels and the listener are the
// core's debugger's; without a debugger they read 0 and null and setting
// them does nothing.
#include "bodies/Diagnostics.bodies.h"
#include "api/glint/errors/PermissionError.h"
#include "api/glint/errors/SQLError.h"
#include "api/glint/sampler/ClassFactory.h"
#include "api/glint/sampler/DeleteObjectSample.h"
#include "api/glint/sampler/NewObjectSample.h"
#include "api/glint/sampler/Sample.h"
#include "api/glint/sampler/StackFrame.h"
#include "api/glint/trace/Trace.h"
#include "api/kelvo/utils/XMLUI.h"
#include "player/script/package_natives.h"

#include <cmath>
#include <string>

namespace api::impl {

using api::glint_errors::PermissionError;
using api::glint_errors::SQLError;
using api::glint_sampler::ClassFactory;
using api::glint_sampler::DeleteObjectSample;
using api::glint_sampler::NewObjectSample;
using api::glint_sampler::Sample;
using api::glint_sampler::StackFrame;
using api::glint_trace::Trace;
using api::kelvo_utils::XMLUI;

namespace {

String* joined(pc::Frame& f, const std::string& text) {
  return f.core()->newStringUTF8(text.data(), int32_t(text.size()));
}

std::string textOf(pc::Frame& f, pc::Value v) { return tq::utf8Text(f.toString(v)); }

}  // namespace

String* PermissionError_toString(pc::FrameOf<PermissionError>& f, NN<PermissionError> self) {
  return joined(f, "PermissionError: '" + textOf(f, f.get(pc::Value::ofObject(self.p), "message"_n)) + "'");
}

void SQLError_ctor(pc::FrameOf<SQLError>& f, NN<SQLError> self, String* operation, String* details, String* message,
                   int32_t id, int32_t detailID, builtin::Array detailArgs) {
  f.superConstruct<SQLError::Base>(self, pc::Value::of(message), pc::Value::of(id));
  set__details(self, details && details->length() ? details : f.str(""_s));
  set__detailID(self, detailID);
  set__detailArgs(self, detailArgs.p ? detailArgs : builtin::Array(f.construct<builtin::Array>()));
  set__operation(self, operation);
}

String* SQLError_toString(pc::FrameOf<SQLError>& f, NN<SQLError> self) {
  String* details = _details(self);
  String* operation = _operation(self);
  std::string text = "SQLError: '" + textOf(f, f.get(pc::Value::ofObject(self.p), "message"_n)) + "', details:'" +
                     (details ? tq::utf8Text(details) : std::string("null")) + "', operation:'" +
                     (operation ? tq::utf8Text(operation) : std::string("null")) + "'";
  if (_detailID(self) != -1) text += ", detailID:'" + std::to_string(_detailID(self)) + "'";
  return joined(f, text);
}

pc::Value NewObjectSample_get_object(pc::FrameOf<NewObjectSample>& f, NN<NewObjectSample> self) {
  return pc::Value::undefined();
}

double NewObjectSample_get_size(pc::FrameOf<NewObjectSample>& f, NN<NewObjectSample> self) { return std::nan(""); }

String* StackFrame_toString(pc::FrameOf<StackFrame>& f, NN<StackFrame> self) {
  const pc::Value me = pc::Value::ofObject(self.p);
  std::string text = textOf(f, f.get(me, "name"_n)) + "()";
  String* file = self.file();
  if (file && file->length()) text += "[" + tq::utf8Text(file) + ":" + std::to_string(self.line()) + "]";
  return joined(f, text);
}

pc::ObjectHandle ClassFactory_static_get_StackFrameClass(pc::Frame& f, NN<ClassFactory::Class> cls) {
  return pc::ObjectHandle{f.classOf<StackFrame>().p};
}
pc::ObjectHandle ClassFactory_static_get_SampleClass(pc::Frame& f, NN<ClassFactory::Class> cls) {
  return pc::ObjectHandle{f.classOf<Sample>().p};
}
pc::ObjectHandle ClassFactory_static_get_DeleteObjectSampleClass(pc::Frame& f, NN<ClassFactory::Class> cls) {
  return pc::ObjectHandle{f.classOf<DeleteObjectSample>().p};
}
pc::ObjectHandle ClassFactory_static_get_NewObjectSampleClass(pc::Frame& f, NN<ClassFactory::Class> cls) {
  return pc::ObjectHandle{f.classOf<NewObjectSample>().p};
}

// The sampler's functions without a sampler: the neutral values.
double fn_getSampleCount(pc::Frame&, pc::Value) { return -1; }
pc::Value fn_getSamples(pc::Frame&, pc::Value) { return pc::Value::undefined(); }
pc::Value fn__getSamples(pc::Frame&, pc::Value, pc::ObjectHandle) { return pc::Value::undefined(); }
pc::Value fn_getMemberNames(pc::Frame&, pc::Value, pc::Value, bool) { return pc::Value::undefined(); }
double fn_getSize(pc::Frame&, pc::Value, pc::Value) { return 0; }
void fn_startSampling(pc::Frame&, pc::Value) {}
void fn_stopSampling(pc::Frame&, pc::Value) {}
void fn_clearSamples(pc::Frame&, pc::Value) {}
void fn_pauseSampling(pc::Frame&, pc::Value) {}
void fn_sampleInternalAllocs(pc::Frame&, pc::Value, bool) {}
// The sample callback has no effect on this platform, sampler or not.
void fn_setSamplerCallback(pc::Frame&, pc::Value, pc::ObjectHandle) {}
void fn__setSamplerCallback(pc::Frame&, pc::Value, pc::ObjectHandle) {}
double fn__getInvocationCount(pc::Frame&, pc::Value, pc::Value, pc::Value, uint32_t) { return -1; }
double fn_getInvocationCount(pc::Frame& f, pc::Value self, pc::Value obj, pc::Value qname) {
  return fn__getInvocationCount(f, self, obj, qname, 0);
}
double fn_getGetterInvocationCount(pc::Frame& f, pc::Value self, pc::Value obj, pc::Value qname) {
  return fn__getInvocationCount(f, self, obj, qname, 1);
}
double fn_getSetterInvocationCount(pc::Frame& f, pc::Value self, pc::Value obj, pc::Value qname) {
  return fn__getInvocationCount(f, self, obj, qname, 2);
}
bool fn_isGetterSetter(pc::Frame&, pc::Value, pc::Value, pc::Value) { return false; }
builtin::Array fn_getLexicalScopes(pc::Frame&, pc::Value, pc::ObjectHandle) { return builtin::Array(); }
pc::Value fn_getSavedThis(pc::Frame&, pc::Value, pc::ObjectHandle) { return pc::Value::undefined(); }
String* fn_getMasterString(pc::Frame&, pc::Value, String*) { return nullptr; }

// The trace switch acts on the core's debugger: a target below 2 is its
// console output level, any other its listener level.
void Trace_static_setLevel(pc::Frame& f, NN<Trace::Class> cls, int32_t level, int32_t target) {
  tq::setTraceLevelNative(f.toplevel(), level, target);
}

int32_t Trace_static_getLevel(pc::Frame& f, NN<Trace::Class> cls, int32_t target) {
  return tq::traceLevelNative(f.toplevel(), target);
}

void Trace_static_setListener(pc::Frame& f, NN<Trace::Class> cls, pc::Value listener) {
  tq::ScriptObject* o = listener.object();
  if (!tq::traceDebuggerPresent(f.toplevel())) return;
  if (!listener.isNull() && !(o && tq::ScriptObject::isFunction(o)))
    f.toplevel()->throwError(bc::kArgumentError, 1508, {f.str("Function"_s)});
  tq::setTraceListenerNative(f.toplevel(), o ? listener.word() : tq::kNullObjectAtom);
}

pc::ObjectHandle Trace_static_getListener(pc::Frame& f, NN<Trace::Class> cls) {
  const tq::Atom listener = tq::traceListenerNative(f.toplevel());
  return pc::ObjectHandle{tq::atomIsObject(listener) ? static_cast<tq::ScriptObject*>(tq::atomPointer(listener)) : nullptr};
}

// The authoring tool's panel is not there: every method refuses (2013).
String* XMLUI_static_getProperty(pc::Frame& f, NN<XMLUI::Class>, String*) { tq::authoringCommandNative(f.toplevel()); }
void XMLUI_static_setProperty(pc::Frame& f, NN<XMLUI::Class>, String*, String*) {
  tq::authoringCommandNative(f.toplevel());
}
void XMLUI_static_accept(pc::Frame& f, NN<XMLUI::Class>) { tq::authoringCommandNative(f.toplevel()); }
void XMLUI_static_cancel(pc::Frame& f, NN<XMLUI::Class>) { tq::authoringCommandNative(f.toplevel()); }

}  // namespace api::impl
