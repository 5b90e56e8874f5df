// YuvConversion: a YUV picture's planes into an RGBA texture on the GPU.
// The three planes go up as one-channel textures (in place by unpack row
// length on ES 3, else packed into a scratch copy),
// the picture's conversion terms as a small lookup texture (or, on ES 3
// for terms that lie on integer lines, those lines as uniforms), and one
// quad drawn into the target texture forms every pixel as the software
// conversion does: the same integer terms added and limited, so the result
// is the software conversion's pixels exactly (opaque, rows top first as
// the renderers' frame textures hold them).
//
// The caller owns the target texture and has GL current. A conversion
// leaves the framebuffer binding, viewport, program, blending, scissor,
// stencil, depth and culling changed (texture unit 0 active, array buffer
// 0 bound): the caller's cached state is stale afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/gles/gl_api.h"
#include "render/pixels/yuv_picture.h"

namespace tq::glsl {
class GLProgram;
}

namespace tq::gles {

class YuvConversion {
 public:
  // es3: an ES 3 context (rows read in place by unpack row length,
  // one-byte red textures, whole-texel fetches); else ES 2 forms.
  YuvConversion(const GlApi& gl, bool es3);
  // Deletes its GL objects: GL current, or releaseGL/forgetGL first.
  ~YuvConversion();
  YuvConversion(const YuvConversion&) = delete;
  YuvConversion& operator=(const YuvConversion&) = delete;

  enum Result : int32_t { kDone = 0, kBadPlanes, kTooLarge, kNoProgram, kIncomplete };
  // The picture into `target` (its storage made here at the picture's
  // size, unless targetSized says the caller's earlier conversion into it
  // made storage of this size). Refused without a GL call when the planes
  // are not valid or a side passes maxTextureSize; kIncomplete when the
  // target cannot be drawn to.
  Result convert(const YuvPlanePicture& picture, GLuint target, int32_t maxTextureSize, bool targetSized = false);
  // The colour spaces it converts, by position (0, 1, ...): the stage
  // video numbering of its four matrices in video range (0-3) and then
  // in full range (16-19); -1 past the last.
  static int32_t colorSpaceAt(int32_t position) {
    return position >= 0 && position < 8 ? (position & 3) + (position < 4 ? 0 : 16) : -1;
  }

  void releaseGL();
  // The context is gone: names dropped without GL calls.
  void forgetGL();
  int64_t conversions() const { return conversions_; }

 private:
  // One plane (width x height samples of rows stride apart) into a
  // one-channel texture, made on first use.
  void uploadPlane(GLuint& texture, const uint8_t* rows, int32_t width, int32_t height, int32_t stride);
  const GlApi& gl_;
  bool es3_;
  // The lookup program (0) and, on ES 3, the one forming terms of integer
  // lines (1); made on first use.
  glsl::GLProgram* program(bool linear);
  std::unique_ptr<glsl::GLProgram> programs_[2];
  bool programFailed_[2] = {};
  GLuint framebuffer_ = 0;
  GLuint planes_[3] = {};
  GLuint terms_ = 0;
  std::vector<uint8_t> scratch_;
  int64_t conversions_ = 0;
};

}  // namespace tq::gles
