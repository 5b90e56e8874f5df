// SoundTransform objects (API class 150) and the percentage records the
// sound code keeps: for the natives whose objects hold a transform of
// their own (a net stream's, a microphone's loop-back).
#pragma once

#include "sound/mixer/sound_transform_record.h"

namespace tq {
class ScriptObject;
}  // namespace tq

namespace api::natives {

// A new SoundTransform holding the record's values, made in self's toplevel.
tq::ScriptObject* newSoundTransformOf(tq::ScriptObject* self, const tq::SoundTransformRecord& record);
// The record of a SoundTransform's values (read as script reads them).
tq::SoundTransformRecord soundTransformRecordOf(tq::ScriptObject* self, tq::ScriptObject* transform);

}  // namespace api::natives
