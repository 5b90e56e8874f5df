// CameraRoll, CameraRollBrowseOptions and CameraUI: their constructors make the base
// and then run the natives' context checks.
#include "bodies/CameraRoll.bodies.h"

#include "api/glint/media/CameraRoll.h"
#include "api/glint/media/CameraRollBrowseOptions.h"
#include "api/glint/media/CameraUI.h"

namespace api::impl {

using api::glint_media::CameraRoll;
using api::glint_media::CameraRollBrowseOptions;
using api::glint_media::CameraUI;

void CameraRoll_ctor(pc::FrameOf<CameraRoll>& f, NN<CameraRoll> self) {
  f.superConstruct<CameraRoll::Base>(self, pc::Value::null());
  self._init();
}

void CameraRollBrowseOptions_ctor(pc::FrameOf<CameraRollBrowseOptions>& f, NN<CameraRollBrowseOptions> self) {
  f.superConstruct<builtin::Object>(self);
  self._init();
}

void CameraUI_ctor(pc::FrameOf<CameraUI>& f, NN<CameraUI> self) {
  f.superConstruct<CameraUI::Base>(self, pc::Value::null());
  self._init();
}

}  // namespace api::impl
