// The shader classes' natives: the precision hint by the player's interned
// names, byte code accepted without being read, and a shader input's value
// by its type.
#include "Shaders.native.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace api {

namespace {
constexpr uint32_t kShaderBitmapDataClass = 313;
constexpr uint32_t kShaderNumberVectorClass = 15;  // Vector.<Number> in the builtin's table
}  // namespace

ShaderObject::~ShaderObject() { data_ = nullptr; }

bool ShaderObject::gcTrace(tq::Collector* c, size_t cursor) {
  data_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

tq::String* ShaderObject::get_precisionHint() { return core()->internStringLatin1(precision_ ? "fast" : "full"); }

void ShaderObject::set_precisionHint(tq::String* value) {
  // Interned first: "fa" + "st" built at run time is the same string.
  tq::String* interned = value ? core()->internString(value) : nullptr;
  if (interned && interned == core()->internStringLatin1("full")) precision_ = 0;
  else if (interned && interned == core()->internStringLatin1("fast")) precision_ = 1;
  else toplevel()->throwArgumentError(2004);
}

ShaderInputObject::~ShaderInputObject() { input_ = nullptr; }

bool ShaderInputObject::gcTrace(tq::Collector* c, size_t cursor) {
  input_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

tq::pc::Value ShaderInputObject::get_input() { return tq::pc::Value::ofObject(input_.get()); }

void ShaderInputObject::set_input(tq::pc::Value value) {
  tq::ScriptObject* o = value.object();
  tq::Toplevel* t = toplevel();
  auto* core = static_cast<tq::PlayerScriptCore*>(t->core());
  const tq::Atom a = value.word();
  const bool accepted = o && (core->apiClass(t, kShaderBitmapDataClass)->isType(a) || tq::ByteArrayObject::asByteArray(a) ||
                              t->builtinClass(kShaderNumberVectorClass)->isType(a));
  if (!accepted) t->throwArgumentError(2004);
  input_ = o;
}

ShaderParameterObject::~ShaderParameterObject() { value_ = nullptr; }

bool ShaderParameterObject::gcTrace(tq::Collector* c, size_t cursor) {
  value_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

}  // namespace api
