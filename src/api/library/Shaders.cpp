// The shader classes' script halves: a shader's data made from its byte
// code, and the data's constructor handing the bytes to its native.
#include "bodies/Shaders.bodies.h"
#include "api/glint/display/Shader.h"
#include "api/glint/display/ShaderData.h"

namespace api::impl {

using api::glint_display::Shader;
using api::glint_display::ShaderData;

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

}  // namespace api::impl
