// StageText classes' precompiled bodies: the constructors (the options
// record made when none is given, the hidden sprite's focus settings) and
// the hidden sprite's full-screen listener methods.
#include "bodies/StageText.bodies.h"
#include "StageText.native.h"
#include "api/glint/display/Stage.h"
#include "api/glint/text/StageText.h"
#include "api/glint/text/StageTextImpl.h"
#include "api/glint/text/StageTextInitOptions.h"

namespace api::impl {

using api::glint_text::StageText;
using api::glint_text::StageTextImpl;
using api::glint_text::StageTextInitOptions;

void StageTextInitOptions_ctor(pc::FrameOf<StageTextInitOptions>& f, NN<StageTextInitOptions> self, bool multiline) {
  static_cast<api::natives::StageTextInitOptionsObject*>(self.p)->set_multiline(multiline);
}

void StageTextImpl_ctor(pc::FrameOf<StageTextImpl>& f, NN<StageTextImpl> self) {
  f.superConstruct<StageTextImpl::Base>(self);
  auto* impl = static_cast<api::natives::StageTextImplObject*>(self.p);
  impl->set_focusRect(pc::Value::of(false));
  impl->set_tabIndex(-1);
  impl->set_tabEnabled(true);
}

// Full screen on this platform never takes typing away from the control,
// so there is no display-state change to listen for; a missing stage is
// still the null reference it is elsewhere.
void StageTextImpl_addFullScreenListeners(pc::FrameOf<StageTextImpl>& f, NN<StageTextImpl> self) {
  if (!static_cast<api::natives::StageTextImplObject*>(self.p)->get_stage().p) f.toplevel()->throwTypeError(1009);
}

void StageTextImpl_removeFullScreenListeners(pc::FrameOf<StageTextImpl>& f, NN<StageTextImpl> self) {
  if (!static_cast<api::natives::StageTextImplObject*>(self.p)->get_stage().p) f.toplevel()->throwTypeError(1009);
}

void StageText_ctor(pc::FrameOf<StageText>& f, NN<StageText> self, StageTextInitOptions initOptions) {
  if (initOptions.isNull()) initOptions = f.construct<StageTextInitOptions>(false);
  f.superConstruct<StageText::Base>(self, pc::Value::null());
  static_cast<api::natives::StageTextObject*>(self.p)->init(initOptions);
}

}  // namespace api::impl
