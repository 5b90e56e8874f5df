// The shader classes' script halves: a shader's data made from its byte
// code, and the data's constructor handing the bytes to its native.
#include "bodies/Shaders.bodies.h"
#include "api/glint/display/Shader.h"
#include "api/glint/display/ShaderData.h"
#include "api/glint/display/ShaderJob.h"
#include "api/glint/events/EventDispatcher.h"

namespace api::impl {

using api::glint_display::Shader;
using api::glint_display::ShaderData;
using api::glint_display::ShaderJob;

void Shader_ctor(pc::FrameOf<Shader>& f, NN<Shader> self, pc::ObjectHandle code) {
  f.superConstruct<Shader::Base>(self);
  if (code.p) self.set_byteCode(code);
}

// A null code is ShaderData's 2007, and the old data stays.
void Shader_set_byteCode(pc::FrameOf<Shader>& f, NN<Shader> self, pc::ObjectHandle code) {
  self.set_data(f.construct<ShaderData>(code));
}

void ShaderData_ctor(pc::FrameOf<ShaderData>& f, NN<ShaderData> self, pc::ObjectHandle byteCode) {
  f.superConstruct<ShaderData::Base>(self);
  self._setByteCode(byteCode);
}

// The shader and target only when set (a script truth test); the size
// always, so a job built bare still has its size stored as 0.
void ShaderJob_ctor(pc::FrameOf<ShaderJob>& f, NN<ShaderJob> self, Shader shader, pc::Value target, int32_t width,
                    int32_t height) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  if (shader.p) self.set_shader(shader);
  if (f.toBoolean(target)) self.set_target(target);
  self.set_width(width);
  self.set_height(height);
}

}  // namespace api::impl
