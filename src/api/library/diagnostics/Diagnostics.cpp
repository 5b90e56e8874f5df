// The error classes' strings, the sampler's functions and records, the
// trace switch and XMLUI. The sampler functions act on the core's sampler
// (a debugging player's); without one, or for a caller that is not
// local-trusted, application or runtime content where the function asks
// for that, they answer their neutral values. The trace levels and the
// listener are the core's debugger's; without a debugger they read 0 and
// null and setting them does nothing.
#include "bodies/Diagnostics.bodies.h"
#include "api/glint/errors/PermissionError.h"
#include "api/glint/errors/SQLError.h"
#include "api/glint/sampler/ClassFactory.h"
#include "api/glint/sampler/DeleteObjectSample.h"
#include "api/glint/sampler/MemberNameIterator.h"
#include "api/glint/sampler/NewObjectSample.h"
#include "api/glint/sampler/SampleIterator.h"
#include "api/glint/sampler/Sample.h"
#include "api/glint/sampler/StackFrame.h"
#include "api/glint/trace/Trace.h"
#include "api/kelvo/utils/XMLUI.h"
#include "player/script/package_natives.h"
#include "player/script/sampler_natives.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/strings/string.h"
#include "vm/exec/debug/sampler.h"

#include <cmath>
#include <cstring>
#include <string>

namespace api::impl {

using api::glint_errors::PermissionError;
using api::glint_errors::SQLError;
using api::glint_sampler::ClassFactory;
using api::glint_sampler::DeleteObjectSample;
using api::glint_sampler::MemberNameIterator;
using api::glint_sampler::SampleIterator;
using api::glint_sampler::NewObjectSample;
using api::glint_sampler::Sample;
using api::glint_sampler::StackFrame;
using api::glint_trace::Trace;
using api::kelvo_utils::XMLUI;
namespace bc = tq::builtin_classes;

namespace {

// The byte length is passed along with the text, so a zero byte inside it does not end the script
// string early.
String* joined(pc::Frame& f, const std::string& text) {
  return f.core()->newStringUTF8(text.data(), int32_t(text.size()));
}

// The value goes through the frame's string conversion first, so a message or name that a script
// has set to something other than a string still prints.
std::string textOf(pc::Frame& f, pc::Value v) { return tq::utf8Text(f.toString(v)); }

}  // namespace

String* PermissionError_toString(pc::FrameOf<PermissionError>& f, NN<PermissionError> self) {
  // The message is looked up as a property by name, so what prints is its value at the time of the
  // call. A message of denied gives PermissionError: 'denied'.
  return joined(f, "PermissionError: '" + textOf(f, f.get(pc::Value::ofObject(self.p), "message"_n)) + "'");
}

// Message and id go to the base class; the class itself keeps only the operation, the details, the
// detail ID and the detail arguments. SQLError_toString relies on how the nulls are settled here.
void SQLError_ctor(pc::FrameOf<SQLError>& f, NN<SQLError> self, String* operation, String* details, String* message,
                   int32_t id, int32_t detailID, builtin::Array detailArgs) {
  // The base constructor runs before the object's own fields are filled.
  f.superConstruct<SQLError::Base>(self, pc::Value::of(message), pc::Value::of(id));
  // Null details and details of length zero take the same literal, so the field is not left null
  // by construction.
  set__details(self, details && details->length() ? details : f.str(""_s));
  set__detailID(self, detailID);
  // A missing argument array becomes a new one made for this error, so readers get an array and
  // two errors do not share it.
  set__detailArgs(self, detailArgs.p ? detailArgs : builtin::Array(f.construct<builtin::Array>()));
  // The operation is kept as given, null included; SQLError_toString prints the word null for it.
  set__operation(self, operation);
}

String* SQLError_toString(pc::FrameOf<SQLError>& f, NN<SQLError> self) {
  String* details = _details(self);
  String* operation = _operation(self);
  // With message m, details d, operation open and detail ID 7 the result is SQLError: 'm',
  // details:'d', operation:'open', detailID:'7'. Null details or operation appear as the word null
  // inside the quotes.
  std::string text = "SQLError: '" + textOf(f, f.get(pc::Value::ofObject(self.p), "message"_n)) + "', details:'" +
                     (details ? tq::utf8Text(details) : std::string("null")) + "', operation:'" +
                     (operation ? tq::utf8Text(operation) : std::string("null")) + "'";
  // A detail ID of -1 marks that there is none, and the text then ends after the operation. Any
  // other number is printed, 0 included.
  if (_detailID(self) != -1) text += ", detailID:'" + std::to_string(_detailID(self)) + "'";
  return joined(f, text);
}

// The object while it lives (the sampler's record holds it weakly: its
// address word is cleared when the object goes), else undefined.
pc::Value NewObjectSample_get_object(pc::FrameOf<NewObjectSample>& f, NN<NewObjectSample> self) {
  // An untyped record (position -1) names no object.
  if (!(_position(self) >= 0)) return pc::Value::undefined();
  // The position is passed with the generation the sample was made under, because a position alone
  // does not tell which set of samples it belongs to. The null last argument means no size is
  // wanted.
  const tq::Atom o = tq::sampledObjectAt(tq::scriptSamplerOf(f.toplevel()), _generation(self),
                                         size_t(_position(self)), nullptr);
  // A zero word means no object was found and must be turned into undefined here, not wrapped as a
  // value.
  return o ? pc::Value::fromWord(o) : pc::Value::undefined();
}

// The recorded size, or the object's own while it lives when none was
// recorded.
double NewObjectSample_get_size(pc::FrameOf<NewObjectSample>& f, NN<NewObjectSample> self) {
  // A recorded size above 0 wins. The position test is written in the negative so that NaN counts
  // as no position too. Size 48 returns 48; size 0 with position -1 returns 0; size 0 with
  // position 320 goes on to the lookup.
  if (_size(self) > 0 || !(_position(self) >= 0)) return _size(self);
  // Starting at 0 gives a defined answer when the lookup finds no object and leaves the variable
  // alone.
  double size = 0;
  // The object itself is ignored here; the call is made for the size it writes through the
  // pointer.
  tq::sampledObjectAt(tq::scriptSamplerOf(f.toplevel()), _generation(self), size_t(_position(self)), &size);
  return size;
}

String* StackFrame_toString(pc::FrameOf<StackFrame>& f, NN<StackFrame> self) {
  const pc::Value me = pc::Value::ofObject(self.p);
  std::string text = textOf(f, f.get(me, "name"_n)) + "()";
  String* file = self.file();
  if (file && file->length()) text += "[" + tq::utf8Text(file) + ":" + std::to_string(self.line()) + "]";
  return joined(f, text);
}

// The factory getters hand out the class object itself, not an instance, which lets script reach
// the sample classes through one place. The class argument is not used.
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

// --- samples -------------------------------------------------------------------------

namespace {

// One StackFrame per raw frame, innermost first.
builtin::Array stackOf(pc::Frame& f, const tq::SampleRecord& record) {
  // The sampler may be null here. It is needed only to turn a file reference into a name, so the
  // rest of the stack is still built without it.
  const tq::ScriptSampler* sampler = tq::scriptSamplerOf(f.toplevel());
  builtin::Array stack(f.construct<builtin::Array>());
  // Frames are pushed in the order the record holds them, so the array index equals the raw frame
  // index.
  for (uint32_t i = 0; i < record.depth; ++i) {
    const tq::SampleFrame raw = record.frame(i);
    NN<StackFrame> frame = f.construct<StackFrame>();
    // This field holds either a method or the bare value 1 as a mark, so it has to be tested
    // before it is handed to the method name lookup.
    if (raw.methodOrOne == 1) {
      // A pseudo frame: no name or file; its name word as the script id.
      init_scriptID(frame, double(uint32_t(raw.nameOrScope)));
    } else {
      init_name(frame, tq::sampledMethodName(f.toplevel(), raw.methodOrOne));
      // The file is set only when there is a sampler and it knows the name; otherwise the field
      // keeps its value from construction, and StackFrame_toString then relies on its own null and
      // length test.
      if (const char* file = sampler ? sampler->frameFileName(raw.file) : nullptr)
        init_file(frame, f.core()->newStringUTF8(file, int32_t(std::strlen(file))));
      init_scriptID(frame, 0.0);
    }
    // The line field is unsigned. Without the clamp a raw line of -1 would become 4294967295
    // instead of 0.
    init_line(frame, raw.line < 0 ? 0u : uint32_t(raw.line));
    f.call(pc::Value::ofObject(stack.p), "push"_n, pc::Value::ofObject(frame.p));
  }
  return stack;
}

// The sample object of a raw record (undefined for a kind it does not know).
pc::Value sampleObject(pc::Frame& f, const tq::ScriptSampler& sampler, const tq::SampleRecord& record,
                       size_t position) {
  // The position is where this record starts in the sampler's storage. It matters only for
  // new-object records, whose samples go back to the record later.
  switch (record.type) {
    case tq::SampleRecord::kStack: {
      NN<Sample> sample = f.construct<Sample>();
      init_time(sample, double(record.time));
      init_stack(sample, stackOf(f, record));
      return pc::Value::ofObject(sample.p);
    }
    // Both new-object kinds fill the same fields. They differ in the position kept and in whether
    // a type is set.
    case tq::SampleRecord::kNewObject:
    case tq::SampleRecord::kNewObjectTyped: {
      NN<NewObjectSample> sample = f.construct<NewObjectSample>();
      init_time(sample, double(record.time));
      init_stack(sample, stackOf(f, record));
      init_id(sample, double(record.id));
      // A recorded size of 0 is stored as it is; NewObjectSample_get_size takes it as the sign to
      // ask the living object.
      set__size(sample, double(record.size));
      // Generation and position together are the sample's way back to its record, and both lookups
      // in the NewObjectSample getters pass the pair.
      set__generation(sample, double(sampler.generation()));
      // Only a typed record names its object (and so its type).
      set__position(sample, record.type == tq::SampleRecord::kNewObjectTyped ? double(position) : -1.0);
      if (record.type == tq::SampleRecord::kNewObjectTyped) {
        // The type is worked out now, while the object may still live. If it is already gone the
        // type field is left as constructed.
        if (const tq::Atom o = tq::sampledObjectAt(&sampler, double(sampler.generation()), position, nullptr))
          init_type(sample, pc::ObjectHandle{tq::sampledTypeOf(f.toplevel(), o)});
      }
      return pc::Value::ofObject(sample.p);
    }
    // A deletion carries neither stack nor object, only time, id and size. The size is plain data
    // here, with no lookup behind it.
    case tq::SampleRecord::kDeletedObject: {
      NN<DeleteObjectSample> sample = f.construct<DeleteObjectSample>();
      init_time(sample, double(record.time));
      init_id(sample, double(record.id));
      init_size(sample, double(record.size));
      return pc::Value::ofObject(sample.p);
    }
    default:
      // SampleIterator_nextNameIndex takes undefined as the end of the enumeration.
      return pc::Value::undefined();
  }
}

}  // namespace

namespace {

// The iterators answer what Object's prototype does for conversions (a
// trace of one prints it); any other call is no function.
pc::Value iteratorCall(pc::Frame& f, pc::Value self, pc::Value name, pc::StrLit text) {
  String* called = f.toString(name);
  if (f.stringEquals(called, f.str("toString"_s)) || f.stringEquals(called, f.str("toLocaleString"_s)))
    return pc::Value::of(f.str(text));
  // As with Object's own valueOf, the iterator object itself is the answer, not a text.
  if (f.stringEquals(called, f.str("valueOf"_s))) return self;
  // throwError does not come back, so this path needs no return value. The called name is passed
  // along for the message.
  f.toplevel()->throwError(bc::kTypeError, 1006, {called});
}

}  // namespace

// The call's arguments are ignored; iteratorCall decides by the name alone.
pc::Value SampleIterator_callProperty(pc::FrameOf<SampleIterator>& f, NN<SampleIterator> self, pc::Value name,
                                      NN<builtin::Array>) {
  return iteratorCall(f, pc::Value::ofObject(self.p), name, "[object SampleIterator]"_s);
}

pc::Value MemberNameIterator_callProperty(pc::FrameOf<MemberNameIterator>& f, NN<MemberNameIterator> self,
                                          pc::Value name, NN<builtin::Array>) {
  return iteratorCall(f, pc::Value::ofObject(self.p), name, "[object MemberNameIterator]"_s);
}

// Each step reads the next stored sample while the samples are still those
// the iterator was made over; a cleared or stopped sampler ends it.
int32_t SampleIterator_nextNameIndex(pc::FrameOf<SampleIterator>& f, NN<SampleIterator> self, int32_t index) {
  // The current sample is dropped before any test, so each early return below leaves
  // SampleIterator_nextValue with undefined and not with the sample of the step before.
  set_m_current(self, pc::Value::undefined());
  const tq::ScriptSampler* sampler = tq::scriptSamplerOf(f.toplevel());
  // (An iterator the natives did not fill has NaN counts: it yields nothing.)
  if (!sampler || !(m_remaining(self) > 0) || !(m_position(self) >= 0) ||
      m_generation(self) != double(sampler->generation()))
    return 0;
  size_t position = size_t(m_position(self));
  // readSample moves the position on to the next record, so the start of this one is kept apart.
  // The sample must remember its own start, or its object and size would be looked up in the
  // following record.
  const size_t at = position;
  tq::SampleRecord record;
  // A failed read returns before the iterator's position and count are touched.
  if (!sampler->readSample(&position, &record)) return 0;
  // Position and count move on before the sample object is built, so an error raised while
  // building it does not make the next step read the same record again.
  set_m_position(self, double(position));
  set_m_remaining(self, m_remaining(self) - 1);
  pc::Value sample = sampleObject(f, *sampler, record, at);
  // 0 is the index that ends a script loop, so a record of an unknown kind stops the enumeration
  // at that point.
  if (sample.isUndefined()) return 0;
  set_m_current(self, sample);
  // The index only has to be non-zero to keep the loop going: 0 becomes 1, 1 becomes 2. Which
  // sample comes next is decided by the stored position, not by this number.
  return index + 1;
}

// for-in gives no names.
String* SampleIterator_nextName(pc::FrameOf<SampleIterator>&, NN<SampleIterator>, int32_t) { return nullptr; }

// Returns what the last SampleIterator_nextNameIndex call left, whatever index is passed, so that
// call has to come first.
pc::Value SampleIterator_nextValue(pc::FrameOf<SampleIterator>&, NN<SampleIterator> self, int32_t) {
  return m_current(self);
}

int32_t MemberNameIterator_nextNameIndex(pc::FrameOf<MemberNameIterator>& f, NN<MemberNameIterator> self,
                                         int32_t index) {
  builtin::Array names = m_names(self);
  // Loop indexes are one above array indexes because 0 means the end. With two names the steps go
  // 0 to 1, 1 to 2, then 2 to 0. The length is read anew at each step.
  return names.p && index >= 0 && uint32_t(index) < f.deref(names).length() ? index + 1 : 0;
}

String* MemberNameIterator_nextName(pc::FrameOf<MemberNameIterator>&, NN<MemberNameIterator>, int32_t) {
  return nullptr;
}

pc::Value MemberNameIterator_nextValue(pc::FrameOf<MemberNameIterator>& f, NN<MemberNameIterator> self,
                                       int32_t index) {
  builtin::Array names = m_names(self);
  // Accepts 1 up to and including the length, the range MemberNameIterator_nextNameIndex hands
  // out, then subtracts one to reach the array element.
  if (!names.p || index < 1 || uint32_t(index) > f.deref(names).length()) return pc::Value::undefined();
  return f.getIndex(pc::Value::ofObject(names.p), uint32_t(index - 1));
}

double fn_getSampleCount(pc::Frame& f, pc::Value) {
  const tq::ScriptSampler* sampler = tq::scriptSamplerOf(f.toplevel());
  // -1 tells a missing sampler apart from one that holds no samples, which answers 0.
  return sampler ? sampler->sampleCount() : -1;
}

pc::Value fn__getSamples(pc::Frame& f, pc::Value, pc::ObjectHandle) {
  const tq::ScriptSampler* sampler = tq::privilegedSamplerOf(f.toplevel());
  // Script gets undefined, not an empty iterator, when access is missing, the sampler is not
  // enabled or nothing is stored. Callers have to test for that before looping.
  if (!sampler || !sampler->enabled() || sampler->sampleCount() <= 0) return pc::Value::undefined();
  NN<SampleIterator> it = f.construct<SampleIterator>();
  set_m_generation(it, double(sampler->generation()));
  // The count is fixed at this moment. If 5 samples are stored now and 3 more arrive during the
  // loop, the iterator still yields at most 5.
  set_m_remaining(it, double(sampler->sampleCount()));
  set_m_position(it, 0.0);
  return pc::Value::ofObject(it.p);
}

pc::Value fn_getSamples(pc::Frame& f, pc::Value self) {
  // The class argument only fits the other function's signature; fn__getSamples does not read it.
  return fn__getSamples(f, self, pc::ObjectHandle{f.classOf<ClassFactory>().p});
}

double fn_getSize(pc::Frame& f, pc::Value, pc::Value value) {
  const tq::ScriptSampler* sampler = tq::scriptSamplerOf(f.toplevel());
  return sampler ? tq::sampledSizeOf(*sampler, value.word()) : 0;
}

void fn_startSampling(pc::Frame& f, pc::Value) {
  // Starting, stopping, clearing and pausing, like the allocation switch, use the privileged
  // lookup. Where it yields null the call ends silently, with no error to the script.
  if (tq::ScriptSampler* s = tq::privilegedSamplerOf(f.toplevel())) s->startSampling();
}
void fn_stopSampling(pc::Frame& f, pc::Value) {
  if (tq::ScriptSampler* s = tq::privilegedSamplerOf(f.toplevel())) s->stopSampling();
}
void fn_clearSamples(pc::Frame& f, pc::Value) {
  if (tq::ScriptSampler* s = tq::privilegedSamplerOf(f.toplevel())) s->clearSamples();
}
void fn_pauseSampling(pc::Frame& f, pc::Value) {
  if (tq::ScriptSampler* s = tq::privilegedSamplerOf(f.toplevel())) s->pauseSampling();
}
void fn_sampleInternalAllocs(pc::Frame& f, pc::Value, bool on) {
  if (tq::ScriptSampler* s = tq::privilegedSamplerOf(f.toplevel())) s->setSampleInternalAllocs(on);
}
namespace {

// Carries the state through the untyped context pointer of forEachMemberName. It lives on the
// stack of fn_getMemberNames, so the pointer must not be kept past that call.
struct NameCollector {
  pc::Frame* f;
  builtin::Array names;
  pc::Value qnameClass;
};

void collectName(void* context, tq::Namespace* ns, String* name) {
  auto* c = static_cast<NameCollector*>(context);
  // A full QName is built for each name, namespace first, so equal local names in different
  // namespaces stay distinct.
  pc::Value qname = c->f->construct(c->qnameClass, pc::Value::of(ns), pc::Value::of(name));
  c->f->call(pc::Value::ofObject(c->names.p), "push"_n, qname);
}

// A QName's namespace URI and local name (a plain name: the public one).
bool qualifiedName(pc::Frame& f, pc::Value qname, String** uri, String** name) {
  // The two outputs are written only on the paths that return true. Callers set them to null
  // beforehand and test the result.
  if (qname.isNullOrUndefined()) return false;
  if (qname.isString()) {
    *uri = f.str(""_s);
    *name = f.toString(qname);
    return true;
  }
  // Both parts are read as properties, so any value with a uri and a localName will do. A QName
  // for any namespace has a null uri and is refused below.
  pc::Value u = f.get(qname, "uri"_n);
  pc::Value n = f.get(qname, "localName"_n);
  if (u.isNullOrUndefined() || n.isNullOrUndefined()) return false;
  *uri = f.toString(u);
  *name = f.toString(n);
  return true;
}

}  // namespace

pc::Value fn_getMemberNames(pc::Frame& f, pc::Value, pc::Value o, bool instanceNames) {
  if (!tq::privilegedSamplerOf(f.toplevel()) || !o.isObject()) return pc::Value::undefined();
  // The QName class is looked up once here and reused by collectName for each member.
  NameCollector c{&f, builtin::Array(f.construct<builtin::Array>()), f.getDefinition("QName"_n)};
  // The names are all collected before the iterator is made, so the loop later walks a finished
  // array.
  tq::forEachMemberName(o.word(), instanceNames, &collectName, &c);
  NN<MemberNameIterator> it = f.construct<MemberNameIterator>();
  set_m_names(it, c.names);
  return pc::Value::ofObject(it.p);
}
// The sample callback has no effect on this platform, sampler or not.
void fn_setSamplerCallback(pc::Frame&, pc::Value, pc::ObjectHandle) {}
void fn__setSamplerCallback(pc::Frame&, pc::Value, pc::ObjectHandle) {}
// The kind picks the accessor: 0 for the function itself, 1 for the getter, 2 for the setter, as
// the three wrappers below pass it. -1 means no count could be given.
double fn__getInvocationCount(pc::Frame& f, pc::Value, pc::Value obj, pc::Value qname, uint32_t kind) {
  if (!tq::privilegedSamplerOf(f.toplevel())) return -1;
  String* uri = nullptr;
  String* name = nullptr;
  const bool named = qualifiedName(f, qname, &uri, &name);
  if (!obj.isObject() && named) {
    // A global definition of the caller's domain: asked of its script's
    // global object.
    tq::ScriptObject* global = tq::definingGlobalOf(f.toplevel(), uri, name);
    if (!global) return -1;
    // From here on the global object stands in for the value passed, and the lookup runs as for
    // any other object.
    obj = pc::Value::ofObject(global);
  }
  tq::InvocationLookup found = tq::invocationCountOf(obj.word(), uri, named ? name : nullptr, int32_t(kind));
  // Only kind 0 may read the property. For a getter or setter count this result falls through to
  // -1.
  if (found.kind == tq::InvocationLookup::kReadProperty && kind == 0) {
    // A slot of the object's own class, or a dynamic property: the function
    // it holds.
    pc::Value held = pc::Value::undefined();
    // Reading the property can raise a script error. It is swallowed, and held stays undefined for
    // the count lookup.
    f.tryCatch([&] { held = f.getByValue(obj, qname); }, pc::on<builtin::Error>([&](NN<builtin::Error>) {}));
    return tq::functionInvocationCount(held.word());
  }
  return found.kind == tq::InvocationLookup::kCount ? found.count : -1;
}

double fn_getInvocationCount(pc::Frame& f, pc::Value self, pc::Value obj, pc::Value qname) {
  return fn__getInvocationCount(f, self, obj, qname, 0);
}
double fn_getGetterInvocationCount(pc::Frame& f, pc::Value self, pc::Value obj, pc::Value qname) {
  return fn__getInvocationCount(f, self, obj, qname, 1);
}
double fn_getSetterInvocationCount(pc::Frame& f, pc::Value self, pc::Value obj, pc::Value qname) {
  return fn__getInvocationCount(f, self, obj, qname, 2);
}
bool fn_isGetterSetter(pc::Frame& f, pc::Value, pc::Value obj, pc::Value qname) {
  // This test comes before the argument checks, so without a sampler even bad arguments get false
  // instead of an error.
  if (!tq::scriptSamplerOf(f.toplevel())) return false;
  if (!obj.isObject()) f.toplevel()->throwError(bc::kArgumentError, 1508, {f.str("object"_s)});
  String* uri = nullptr;
  String* name = nullptr;
  if (!qualifiedName(f, qname, &uri, &name)) f.toplevel()->throwError(bc::kArgumentError, 1508);
  return tq::bindsAccessor(obj.word(), uri, name);
}

builtin::Array fn_getLexicalScopes(pc::Frame& f, pc::Value, pc::ObjectHandle fn) {
  const tq::Atom function = pc::Value::ofObject(fn.p).word();
  const int32_t n = fn.p ? tq::lexicalScopeCount(function) : 0;
  // A null array, not an empty one, is returned for a missing privilege, a null function or a
  // function without scopes.
  if (!tq::privilegedSamplerOf(f.toplevel()) || n == 0) return builtin::Array();
  builtin::Array scopes(f.construct<builtin::Array>());
  for (int32_t i = 0; i < n; ++i)
    f.call(pc::Value::ofObject(scopes.p), "push"_n, pc::Value::fromWord(tq::lexicalScope(function, i)));
  return scopes;
}

pc::Value fn_getSavedThis(pc::Frame& f, pc::Value, pc::ObjectHandle fn) {
  if (!tq::privilegedSamplerOf(f.toplevel()) || !fn.p) return pc::Value::undefined();
  return pc::Value::fromWord(tq::savedThisOf(pc::Value::ofObject(fn.p).word()));
}

String* fn_getMasterString(pc::Frame& f, pc::Value, String* s) {
  return tq::privilegedSamplerOf(f.toplevel()) ? tq::masterStringOf(s) : nullptr;
}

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
  // Tested before the listener is checked, so without a debugger even a value that is no function
  // is ignored without an error.
  if (!tq::traceDebuggerPresent(f.toplevel())) return;
  // Null passes, which is how a listener is removed. An object that is not a function is refused
  // before the stored listener changes.
  if (!listener.isNull() && !(o && tq::ScriptObject::isFunction(o)))
    f.toplevel()->throwError(bc::kArgumentError, 1508, {f.str("Function"_s)});
  tq::setTraceListenerNative(f.toplevel(), o ? listener.word() : tq::kNullObjectAtom);
}

pc::ObjectHandle Trace_static_getListener(pc::Frame& f, NN<Trace::Class> cls) {
  const tq::Atom listener = tq::traceListenerNative(f.toplevel());
  // The word is checked to be an object before its pointer is taken out; anything else reads as
  // null.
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
