// The shader classes' native objects. No shader byte code is compiled
// here: a ShaderData takes any byte array and gains no parameters or
// inputs from it. Its program is "none" unless one is attached on the
// native side, or the byte code is this system's own compiled form (the
// 20-byte instructions of ShaderProgram, header first, little-endian),
// which is validated as any program is: damaged code gives no program.
// Definitions in shader_natives.cpp and shader_job_natives.cpp.
#pragma once

#include <cstdint>

#include "api/library/events/Events.native.h"
#include "api_handles.h"
#include "bitmap/shader/shader_jobs.h"
#include "gc/lists/managed_lists.h"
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
  ~ShaderDataObject() override;
  // Null: TypeError 2007 naming "byteCode"; anything else is accepted. Code
  // in the compiled form that validates becomes the data's program.
  void _setByteCode(tq::pc::ObjectHandle code);
  // The program for a purpose (0 blend, 1 filter and jobs) at a precision:
  // the attached one (borrowed; users that keep it take a reference), or
  // none.
  tq::ShaderProgram* compiledProgram(int32_t purpose, int32_t precision) { return program_; }
  // Attaches a program (a reference is taken; null detaches).
  void attachProgram(tq::ShaderProgram* program);
  void prepareForBlend() {}
  void prepareForFilter() {}
  void prepareForJob() {}

 private:
  tq::ShaderProgram* program_ = nullptr;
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

class ShaderJobClass : public tq::ClassClosure {
 public:
  ShaderJobClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

// A shader run over a whole image in the background. `start` checks the
// job and its target and queues its work item (a plain record the workers
// fill) on the player's job service; the main thread delivers the result
// into the target and dispatches "complete" (shader_job_natives.cpp).
class ShaderJobObject : public natives::EventDispatcherObject {
 public:
  ShaderJobObject(tq::DispatchTable* table, tq::ScriptObject* delegate);
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  api::glint_display::Shader get_shader() { return tq::pc::handleOf<api::glint_display::Shader>(shader_.get()); }
  void set_shader(api::glint_display::Shader s) { shader_ = s.p; }
  tq::pc::Value get_target();
  void set_target(tq::pc::Value value);
  int32_t get_width() { return requestedWidth_; }
  void set_width(int32_t v) { requestedWidth_ = v; }
  int32_t get_height() { return requestedHeight_; }
  void set_height(int32_t v) { requestedHeight_ = v; }
  // Rows done over the height: NaN before a started job has a height, 1
  // once finished.
  double get_progress();
  // Errors in the order of its checks: 2172 started before, 2007 "shader",
  // 2171 no data, 2007 "target", 2004 a target of another type, a bitmap
  // without pixels, a size below 1 or no program, 1000 a side above 8191
  // or no memory. Nothing is queued when it throws.
  void start(bool waitForCompletion);
  void cancel();

  // On the main thread, the job finished and not cancelled: the result
  // into the target, then (notify) "complete" to the listeners.
  void deliver(tq::ShaderJobWork& work, bool notify);

 private:
  tq::GCMemberRC<tq::ScriptObject> shader_;
  tq::AtomList target_;  // the target property: one value word
  // The typed target start chose (bitmap data, byte array or vector).
  tq::GCMemberRC<tq::ScriptObject> typedTarget_;
  tq::ShaderJobHandle work_;
  int32_t requestedWidth_ = 0, requestedHeight_ = 0;
  bool started_ = false;
  bool cancelRequested_ = false;
};

}  // namespace api
