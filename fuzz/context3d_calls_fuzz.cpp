// Random call sequences on the 3D devices: the null device always, the GL
// device on the headless surfaceless host when it exists. No GL error may
// be left pending after any call, and nothing may crash or leak.
#include <GLES2/gl2.h>

#include <cstdlib>
#include <memory>

#include "gpu3d/gl/call_sequence.h"
#include "gpu3d/gl/gl_device3d.h"
#include "shader3d/glsl/gl_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq::gpu3d;
  {
    NullDevice3D null(size & 1, 1);
    testing::runCallSequence(null, data, size, [] {});
  }
  static std::unique_ptr<tq::glsl::HeadlessGlHost> host = tq::glsl::HeadlessGlHost::create(3);
  if (!host) return 0;
  GLDevice3D device(*host, -1, 30);
  if (!device.initialize()) return 0;
  testing::runCallSequence(device, data, size, [&] {
    tq::glsl::GlContextLock lock(*host, GLDevice3D::kLockKind, &device);
    if (glGetError() != GL_NO_ERROR) std::abort();
  });
  return 0;
}
