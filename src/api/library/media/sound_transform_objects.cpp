/*
 * Converts both ways between a script-side transform object and the mixer's record, with
 * sound::SoundTransformValues as the step between. Both functions use the same five public
 * property names, so a change to one has to be matched in the other.
 */
#include "api/library/media/sound_transform_objects.h"

#include "player/script/player_script_core.h"
#include "sound/natives/sound_transform.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"

namespace api::natives {

using namespace tq;

namespace {
constexpr uint32_t kSoundTransformClass = 150;
}  // namespace

ScriptObject* newSoundTransformOf(ScriptObject* self, const SoundTransformRecord& record) {
  ScriptCore* core = self->core();
  Toplevel* top = self->toplevel();
  const sound::SoundTransformValues v = sound::soundTransformFromRecord(record);
  // Slot 0 is the receiver's and is not counted, so a call with 0 arguments still passes an array
  // of one.
  Atom argv[1] = {kNullObjectAtom};
  const Atom made = static_cast<PlayerScriptCore*>(core)->apiClass(top, kSoundTransformClass)->construct(0, argv);
  top->setPublicProperty(made, "volume", atomFromDouble(core->collector(), v.volume));
  top->setPublicProperty(made, "leftToLeft", atomFromDouble(core->collector(), v.leftToLeft));
  top->setPublicProperty(made, "leftToRight", atomFromDouble(core->collector(), v.leftToRight));
  top->setPublicProperty(made, "rightToRight", atomFromDouble(core->collector(), v.rightToRight));
  top->setPublicProperty(made, "rightToLeft", atomFromDouble(core->collector(), v.rightToLeft));
  return static_cast<ScriptObject*>(atomPointer(made));
}

// Both pointers are dereferenced at once: callers must rule out null first.
SoundTransformRecord soundTransformRecordOf(ScriptObject* self, ScriptObject* transform) {
  Toplevel* top = self->toplevel();
  const Atom t = transform->toAtom();
  // Converts whatever the lookup returns to a number; no range is applied here, so
  // soundTransformToRecord gets the values as read.
  auto field = [&](const char* name) { return atomToNumber(top->getPublicProperty(t, name)); };
  sound::SoundTransformValues v;
  v.volume = field("volume");
  v.leftToLeft = field("leftToLeft");
  v.leftToRight = field("leftToRight");
  v.rightToRight = field("rightToRight");
  v.rightToLeft = field("rightToLeft");
  return sound::soundTransformToRecord(v);
}

}  // namespace api::natives
