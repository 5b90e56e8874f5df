// glint.media's scanHardware: the Camera class looks for its devices again.
#include "bodies/Camera.bodies.h"

#include "api/glint/media/Camera.h"

namespace api::impl {

void fn_scanHardware(pc::Frame& f, pc::Value) { f.classOf<api::glint_media::Camera>()._scanHardware(); }

}  // namespace api::impl
