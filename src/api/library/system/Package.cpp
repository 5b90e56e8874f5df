// The package-level functions: thin bodies over player/script's logic.
#include "api/glint/system/FSCommand.h"
#include "bodies/Package.bodies.h"
#include "player/script/package_natives.h"
#include "vm/builtins/describe/describe_type.h"
#include "vm/builtins/xml/xml_classes.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"

namespace api::impl {

int32_t fn_getTimer(pc::Frame& f, pc::Value) { return tq::getTimerNative(f.toplevel()); }

// The value is handed on as its raw atom word, so any script value, primitives included, reaches
// the native, which decides what name to give.
String* fn_getQualifiedClassName(pc::Frame& f, pc::Value, pc::Value value) {
  return tq::getQualifiedClassName(f.toplevel(), value.word());
}

String* fn_getQualifiedSuperclassName(pc::Frame& f, pc::Value, pc::Value value) {
  return tq::getQualifiedSuperclassName(f.toplevel(), value.word());
}

// The builtin description in its classic form, with the class alias.
pc::ObjectHandle fn_describeType(pc::Frame& f, pc::Value, pc::Value value) {
  constexpr uint32_t kClassicForm = 1535;  // the builtin's GLINT10_FLAGS
  // The description comes from the script definition looked up by name in the running frame,
  // called with a null receiver.
  pc::Value x = f.callValue(f.getDefinition("kestrel::describeType"_n), pc::Value::null(), value, kClassicForm);
  // A result that is not an object gives an empty handle, and the alias step below is skipped.
  if (!x.isObject()) return {};
  // The alias is looked up on the value passed in, not on its description. Without an alias, or
  // when the result is some object other than XML, the description is returned unchanged.
  if (tq::String* alias = tq::getAliasNameNative(f.toplevel(), value.word()))
    if (auto* xml = dynamic_cast<tq::XMLObject*>(x.object()))
      xml->put(tq::Multiname(static_cast<tq::Namespace*>(nullptr), f.core()->internStringLatin1("alias"), true),
               alias->toAtom());
  return pc::handleOf<pc::ObjectHandle>(x.object());
}

// Goes through the script class's own static _fscommand rather than a native, so that class must
// resolve from this frame.
void fn_fscommand(pc::Frame& f, pc::Value, String* command, String* args) {
  f.classOf<api::glint_system::FSCommand>()._fscommand(command, args);
}

String* fn_escapeMultiByte(pc::Frame& f, pc::Value, String* value) {
  return tq::escapeMultiByteNative(f.toplevel(), value);
}

String* fn_unescapeMultiByte(pc::Frame& f, pc::Value, String* value) {
  return tq::unescapeMultiByteNative(f.toplevel(), value);
}

// The native answers with a raw atom word, which fromWord wraps without a type check, so the
// definition found may be of whatever kind the lookup yields.
pc::Value fn_getDefinitionByName(pc::Frame& f, pc::Value, String* name) {
  return pc::Value::fromWord(tq::getDefinitionByNameNative(f.toplevel(), name));
}

void fn_trace(pc::Frame& f, pc::Value, NN<builtin::Array> args) { tq::traceNative(f.toplevel(), args.object()); }

pc::ObjectHandle fn_generateRandomBytes(pc::Frame& f, pc::Value, uint32_t length) {
  // The native returns a tagged atom. Its pointer may be taken only when the tag says object;
  // another kind of atom becomes a null handle.
  tq::Atom bytes = tq::generateRandomBytesNative(f.toplevel(), length);
  return pc::handleOf<pc::ObjectHandle>(tq::atomIsObject(bytes) ? static_cast<tq::ScriptObject*>(tq::atomPointer(bytes))
                                                                 : nullptr);
}

void fn_navigateToURL(pc::Frame& f, pc::Value, pc::Value request, String* window) {
  tq::navigateToURLNative(f.toplevel(), request.word(), window);
}

String* fn_getAliasName(pc::Frame& f, pc::Value, pc::Value value) {
  return tq::getAliasNameNative(f.toplevel(), value.word());
}

void fn_sendToURL(pc::Frame& f, pc::Value, pc::Value request) { tq::sendToURLNative(f.toplevel(), request.word()); }

void fn_showRedrawRegions(pc::Frame& f, pc::Value, bool on, uint32_t color) {
  tq::showRedrawRegionsNative(f.toplevel(), on, color);
}
// The flag is accepted and dropped, so switching profiling on or off has no effect.
void fn_profile(pc::Frame&, pc::Value, bool) {}
void fn_enterDebugger(pc::Frame& f, pc::Value) { tq::enterDebuggerNative(f.toplevel()); }
String* fn_TQExecute(pc::Frame& f, pc::Value, String*) { tq::authoringCommandNative(f.toplevel()); }
void fn_TQEndCommand(pc::Frame& f, pc::Value, bool, String*) { tq::authoringCommandNative(f.toplevel()); }
bool fn_watson(pc::Frame& f, pc::Value, int32_t code) { return tq::watsonNative(f.toplevel(), code); }

}  // namespace api::impl
