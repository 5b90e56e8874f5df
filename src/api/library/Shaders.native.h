// The shader classes' native objects. No shader byte code is compiled
// here: a ShaderData takes any byte array and gains nothing from it, and
// its program is always "none"; the blend modes and shader work gives
// `compiledProgram` and the three preparation hooks their behaviour.
// Definitions in shader_natives.cpp.
#pragma once

#include <cstdint>

#include "api_handles.h"
#include "gc/collector/gc_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"

namespace tq {
class ShaderProgram;
}

namespace api {

// The class object of the shader classes.
class ShaderClass : public tq::ClassClosure {
 public:
  ShaderClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class ShaderObject : public tq::ScriptObject {
 public:
  ShaderObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  ~ShaderObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;
  // Stored and returned as given, null included.
  api::glint_display::ShaderData get_data() { return tq::pc::handleOf<api::glint_display::ShaderData>(data_.get()); }
  void set_data(api::glint_display::ShaderData value) { data_ = value.p; }
  // "full" or "fast".
  tq::String* get_precisionHint();
  // The argument interned, then compared with the player's "full" and
  // "fast": a text built at run time is accepted; anything else (null
  // too) is ArgumentError 2004, the hint unchanged.
  void set_precisionHint(tq::String* value);
  // 0 full, 1 fast.
  int32_t precision() const { return precision_; }

 private:
  tq::GCMemberRC<tq::ScriptObject> data_;
  uint8_t precision_ = 0;
};

class ShaderDataObject : public tq::ScriptObject {
 public:
  ShaderDataObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  // Null: TypeError 2007 naming "byteCode"; anything else is accepted and
  // adds nothing.
  void _setByteCode(tq::pc::ObjectHandle code);
  // The program for a purpose (0 blend, 1 filter and jobs) at a precision:
  // none, since no byte code is compiled.
  tq::ShaderProgram* compiledProgram(int32_t purpose, int32_t precision) { return nullptr; }
  void prepareForBlend() {}
  void prepareForFilter() {}
  void prepareForJob() {}
};

class ShaderInputObject : public tq::ScriptObject {
 public:
  ShaderInputObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  ~ShaderInputObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;
  tq::pc::Value get_input();
  // A BitmapData, a ByteArray or a Vector.<Number>, tested in that order;
  // anything else (null too) is ArgumentError 2004, the input unchanged.
  void set_input(tq::pc::Value value);
  int32_t get_width() { return width_; }
  void set_width(int32_t v) { width_ = v; }
  int32_t get_height() { return height_; }
  void set_height(int32_t v) { height_ = v; }
  int32_t get_channels() { return channels_; }
  int32_t get_index() { return index_; }

 private:
  tq::GCMemberRC<tq::ScriptObject> input_;
  int32_t width_ = 0, height_ = 0, channels_ = 0, index_ = 0;
};

class ShaderParameterObject : public tq::ScriptObject {
 public:
  ShaderParameterObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  ~ShaderParameterObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;
  builtin::Array get_value() { return tq::pc::handleOf<builtin::Array>(value_.get()); }
  void set_value(builtin::Array v) { value_ = v.p; }
  // Nothing here describes a parameter: no type, index 0.
  tq::String* get_type() { return nullptr; }
  int32_t get_index() { return 0; }

 private:
  tq::GCMemberRC<tq::ScriptObject> value_;
};

}  // namespace api
