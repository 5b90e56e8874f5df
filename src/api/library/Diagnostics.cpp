// The error classes' strings, the sample records and the trace switch: no
// sampler runs here, so a sample's object is undefined and its size NaN;
// the trace levels and listener are kept for whoever asks, nothing traces.
#include "bodies/Diagnostics.bodies.h"
#include "api/glint/errors/PermissionError.h"
#include "api/glint/errors/SQLError.h"
#include "api/glint/sampler/ClassFactory.h"
#include "api/glint/sampler/DeleteObjectSample.h"
#include "api/glint/sampler/NewObjectSample.h"
#include "api/glint/sampler/Sample.h"
#include "api/glint/sampler/StackFrame.h"
#include "api/glint/trace/Trace.h"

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

void Trace_static_setLevel(pc::Frame& f, NN<Trace::Class> cls, int32_t level, int32_t target) {
  if (target == 1) set__fileLevel(cls, level);
  else if (target == 2) set__listenerLevel(cls, level);
}

int32_t Trace_static_getLevel(pc::Frame& f, NN<Trace::Class> cls, int32_t target) {
  return target == 1 ? _fileLevel(cls) : target == 2 ? _listenerLevel(cls) : 0;
}

void Trace_static_setListener(pc::Frame& f, NN<Trace::Class> cls, pc::ObjectHandle listener) {
  set__listener(cls, listener);
}

pc::ObjectHandle Trace_static_getListener(pc::Frame& f, NN<Trace::Class> cls) { return _listener(cls); }

}  // namespace api::impl
