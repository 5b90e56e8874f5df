// BlitPrograms: the small GL programs that copy a texture onto the bound
// target as one quad (the framebuffer object's finish into a multisampled
// window, and the copies the GPU renderer adds later). Programs are built
// on first use; uniform locations are looked up once per program and
// cached; releaseGL deletes the programs and forgets every name (a lost
// context's names are dropped without GL calls).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/gles/gl_api.h"
#include "render/gles/gl_resource.h"

namespace tq::gles {

class GLDisplayContext;

class BlitPrograms final : public GLResource {
 public:
  enum Program : int32_t { kCopy = 0, kCopyTinted = 1, kCopyRegion = 2, kProgramCount = 3 };

  explicit BlitPrograms(GLDisplayContext* context);
  ~BlitPrograms() override;

  // Binds the program (building it when needed); 0 when it cannot be made.
  GLuint use(Program program);
  // The cached uniform location (-1 when the program has none by the name).
  GLint uniform(Program program, const char* name);
  // Draws the bound 2D texture unit 0 over clip space [-1, 1]^2 with the
  // given program (tint only for kCopyTinted). False when it cannot draw.
  bool drawTexture(GLuint texture, Program program = kCopy, const float tint[4] = nullptr);
  // Draws the region (u, v, width, height in texture coordinates) of the
  // texture over clip space [-1, 1]^2 (the viewport places it).
  bool drawTextureRegion(GLuint texture, const float region[4]);

  int32_t locationLookups() const { return lookups_; }
  GLuint programName(Program program) const { return programs_[program].name; }

  void releaseGL() override;
  bool restoreGL() override { return true; }  // built again on first use
  uint64_t byteSize() const override { return 0; }

 private:
  struct Entry {
    GLuint name = 0;
    std::vector<std::pair<std::string, GLint>> uniforms;
  };
  GLuint build(Program program);
  GLDisplayContext* context_;
  Entry programs_[kProgramCount];
  int32_t lookups_ = 0;
};

}  // namespace tq::gles
