// SoundManager: only its making is built here, so the start-up can hold
// one; its sounds and their playing are pending for the sound work.
#include "bodies/SoundManager.bodies.h"

namespace game::impl {

void SoundManager_ctor(pc::FrameOf<game::SoundManager>& f, NN<game::SoundManager> self) {
  f.superConstruct<builtin::Object>(self);
}

}  // namespace game::impl
