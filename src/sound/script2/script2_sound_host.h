// The script-2 Sound class (native class 500) and what it needs of the
// player. The class lives below the player: it reaches timelines, security
// contexts, the mixer and the loads only through `Script2SoundHost`, which
// the player fills and lends through its `Script2SoundHostSlot`
// (script2/natives/sound_host_slot.h); timelines and contexts are opaque
// pointers here.
#pragma once

#include <cstdint>
#include <string>

#include "script2/natives/sound_host_slot.h"
#include "script2/objects/native_call.h"
#include "sound/mixer/sound_transform_record.h"

namespace tq {

class SecurityContext;
class TimelineThread;

namespace script2 {
class Script2Object;
struct Script2Timeline;
}  // namespace script2

// A sound definition (kind 5) as the class reads it.
struct Script2SoundDefinition {
  uint32_t format = 0;  // the sound format word (codec in bits 4-15, rate code in bits 2-3)
  uint32_t sampleCount = 0;
  const uint8_t* data = nullptr;  // the definition's bytes (valid while its movie is)
  int32_t length = 0;
};

class Script2SoundHost {
 public:
  // --- timelines
  // The timeline of a script-2 timeline (the same clip).
  virtual TimelineThread* timelineOf(script2::Script2Timeline* t) = 0;
  virtual TimelineThread* rootTimeline() = 0;
  // The sound-file timeline loaded under `loadId`; null when none.
  virtual TimelineThread* soundFileTimeline(int32_t loadId) = 0;
  // --- security
  virtual SecurityContext* currentContext() = 0;
  virtual SecurityContext* rootContext() = 0;
  // The context of the timeline's script object (its movie's).
  virtual SecurityContext* timelineContext(TimelineThread* t) = 0;
  virtual bool canAccess(SecurityContext* caller, SecurityContext* target) = 0;
  virtual uint32_t contentAccessVerdict(SecurityContext* caller, SecurityContext* target) = 0;
  virtual void traceSecurityViolation(SecurityContext* caller, SecurityContext* target) = 0;
  // --- transforms: a timeline's (its sound state's), or the player's (null)
  virtual SoundTransformRecord transform(TimelineThread* t) = 0;
  virtual void setTransform(TimelineThread* t, const SoundTransformRecord& record) = 0;
  // --- sounds
  // The id of the sound definition exported as `name` by the timeline's
  // movie (null: the root's); -1 when none.
  virtual int32_t exportedSound(TimelineThread* t, const char* name) = 0;
  // The sound definition `id` of the timeline's dictionary; false when the
  // id names none, or a character of another kind.
  virtual bool soundDefinition(TimelineThread* t, int32_t id, Script2SoundDefinition* out) = 0;
  // Whether the id names any character of the timeline's dictionary.
  virtual bool hasCharacter(TimelineThread* t, int32_t id) = 0;
  virtual void startEventSound(TimelineThread* t, uint16_t id, int32_t loops, double offsetSeconds,
                               script2::Script2Object* owner) = 0;
  // The timeline's streaming sound and every mixer sound it started (a name:
  // only the sounds of definitions exported under it).
  virtual void stopTimelineSounds(TimelineThread* t, const char* name) = 0;
  virtual void stopContextSounds(SecurityContext* context) = 0;
  virtual bool areSoundsInaccessible(SecurityContext* caller) = 0;
  // --- sound files
  // Clears the sound file's playing flag (its state word's bit 1).
  virtual void releaseSoundFile(TimelineThread* l) = 0;
  // Whether the file streams, its frame duration in ms and frame count.
  virtual bool soundFileStreams(TimelineThread* l, double* frameMs, int32_t* frames) = 0;
  // Sends it to frame index `frame` and plays on from there.
  virtual void playSoundFileFrom(TimelineThread* l, int32_t frame) = 0;
  virtual double soundFileDurationMs(TimelineThread* l) = 0;
  virtual int64_t soundFileBytesLoaded(TimelineThread* l) = 0;
  virtual int64_t soundFileBytesTotal(TimelineThread* l) = 0;
  // Stops, detaches from its Sound object and unloads the file.
  virtual void unloadSoundFile(TimelineThread* l) = 0;
  // The player's next sound-load number (post-incremented).
  virtual int32_t nextSoundLoadNumber() = 0;
  // The URL check of a sound load (request kind 3): 1 when allowed.
  virtual int32_t checkSoundUrl(const std::string& url, SecurityContext* caller) = 0;
  // Starts the load of a sound file into `sound` under load number `loadId`
  // (after a policy-file check when `checkPolicyFile`).
  virtual void loadSoundFile(const std::string& url, script2::Script2Object* sound, int32_t loadId,
                             int32_t flags, SecurityContext* caller, bool checkPolicyFile) = 0;
  // The ID3v2 tag a loaded sound file started with, whole (its header and
  // frames); false when it had none or is still loading.
  virtual bool soundFileId3v2Tag(TimelineThread* l, const uint8_t** bytes, size_t* length) {
    (void)l, (void)bytes, (void)length;
    return false;
  }
  // The tags of a loaded file become known: announced to the object's
  // "onID3" (nothing of them is sent here yet: `data` null).
  virtual void announceId3(script2::Script2Object* sound) { (void)sound; }

 protected:
  ~Script2SoundHost() = default;
};

// The native peer of a Sound object (kind 9), system heap, freed by the
// object's destroy callback.
struct Script2SoundRecord {
  char* target = nullptr;  // the constructor's target path (std::malloc'd; null for none)
  int32_t soundId = -1;
  int32_t loadId = -1;
  uint8_t* id3v1 = nullptr;  // a copy of a loaded file's 128-byte "TAG" block
  // A loaded file's ID3v2 tag: bytes stored, bytes expected, then the bytes.
  struct Id3v2Buffer {
    uint32_t stored = 0;
    uint32_t expected = 0;
    bool complete = false;
    uint8_t bytes[1];
  };
  Id3v2Buffer* id3v2 = nullptr;
  void* eventTarget = nullptr;
  uint8_t made = 1;
  uint8_t checkPolicyFile = 0;
};

inline constexpr uint32_t kScript2SoundClass = 500;

namespace sound {

// The dispatcher of class 500: finds the runtime's sound host and answers
// the call (`soundNativeCall`).
void soundNativeDispatch(script2::NativeCallRecord* r);
// The same with the host given (null: no player behind the runtime; only
// the constructor and the record's own members then act).
void soundNativeCall(script2::NativeCallRecord* r, Script2SoundHost* host);
// Installs the dispatcher for class 500 (the process's).
void installScript2SoundNatives();
// The Sound object's record, null for any other value.
Script2SoundRecord* soundRecordOf(const script2::Script2Value& v);

}  // namespace sound
}  // namespace tq
