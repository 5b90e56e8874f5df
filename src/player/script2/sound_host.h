// The player's side of the script-2 Sound class: `Script2SoundHost` over
// the player's timelines, its security contexts, its sound (the mixer's
// channels, the timelines' transforms) and its loads. The clip tree owns
// one and lends it to the player for the class to find.
//
// Sound files (Sound.loadSoundStream) are timelines of their own: movies on
// no stage, built from the MP3 data by the movie loader's generated sound
// movies (an event sound's definition 1, or a streaming sound's frames),
// kept here by load number until their Sound object lets go or loads
// another file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gc/collector/gc_object.h"
#include "script2/objects/object.h"
#include "sound/script2/script2_sound_host.h"

namespace tq {

class CorePlayer;
class LoadedMovie;
class MovieLoadConsumer;

class PlayerScript2Sound final : public Script2SoundHost {
 public:
  explicit PlayerScript2Sound(CorePlayer& player);
  ~PlayerScript2Sound();
  PlayerScript2Sound(const PlayerScript2Sound&) = delete;
  PlayerScript2Sound& operator=(const PlayerScript2Sound&) = delete;

  TimelineThread* timelineOf(script2::Script2Timeline* t) override;
  TimelineThread* rootTimeline() override;
  TimelineThread* soundFileTimeline(int32_t loadId) override;
  SecurityContext* currentContext() override;
  SecurityContext* rootContext() override;
  SecurityContext* timelineContext(TimelineThread* t) override;
  bool canAccess(SecurityContext* caller, SecurityContext* target) override;
  uint32_t contentAccessVerdict(SecurityContext* caller, SecurityContext* target) override;
  void traceSecurityViolation(SecurityContext* caller, SecurityContext* target) override;
  SoundTransformRecord transform(TimelineThread* t) override;
  void setTransform(TimelineThread* t, const SoundTransformRecord& record) override;
  int32_t exportedSound(TimelineThread* t, const char* name) override;
  bool soundDefinition(TimelineThread* t, int32_t id, Script2SoundDefinition* out) override;
  bool hasCharacter(TimelineThread* t, int32_t id) override;
  void startEventSound(TimelineThread* t, uint16_t id, int32_t loops, double offsetSeconds,
                       script2::Script2Object* owner) override;
  void stopTimelineSounds(TimelineThread* t, const char* name) override;
  void stopContextSounds(SecurityContext* context) override;
  bool areSoundsInaccessible(SecurityContext* caller) override;
  void releaseSoundFile(TimelineThread* l) override;
  bool soundFileStreams(TimelineThread* l, double* frameMs, int32_t* frames) override;
  void playSoundFileFrom(TimelineThread* l, int32_t frame) override;
  double soundFileDurationMs(TimelineThread* l) override;
  int64_t soundFileBytesLoaded(TimelineThread* l) override;
  int64_t soundFileBytesTotal(TimelineThread* l) override;
  void unloadSoundFile(TimelineThread* l) override;
  bool soundFileId3v2Tag(TimelineThread* l, const uint8_t** bytes, size_t* length) override;
  int32_t nextSoundLoadNumber() override { return nextLoad_++; }
  int32_t checkSoundUrl(const std::string& url, SecurityContext* caller) override;
  void loadSoundFile(const std::string& url, script2::Script2Object* sound, int32_t loadId, int32_t flags,
                     SecurityContext* caller, bool checkPolicyFile) override;

  size_t soundFileCount() const { return files_.size(); }
  // The player took the host back: the files' roots go while its
  // collector stands (the slot's release).
  static void released(Script2SoundHost* host);

 private:
  struct SoundFile {
    SoundFile(Collector* c, int32_t id, LoadedMovie* m, MovieLoadConsumer* l, bool s, script2::ObjectHandle* o);
    ~SoundFile();
    int32_t loadId;
    GCRoot<LoadedMovie> movie;
    GCRoot<MovieLoadConsumer> consumer;
    GCRoot<script2::ObjectHandle> sound;  // the Sound object, weakly
    bool streaming;
  };
  // The load of a file with a leading ID3v2 tag ended: its Sound object's
  // "onID3" hears it.
  static void tagsKnown(void* host, MovieLoadConsumer* consumer);
  // A file's load ended: its Sound object's "onLoad" hears whether it
  // made a sound.
  static void loadEnded(void* host, MovieLoadConsumer* consumer, bool success);
  // The live Sound object whose file `consumer` loads, or null.
  script2::Script2Object* soundOfLoad(MovieLoadConsumer* consumer);
  // Calls the Sound object's handler `name` with `argc` arguments.
  void callHandler(script2::Script2Object* sound, const char* name, const script2::Script2Value* args, uint32_t argc);
  SoundFile* fileOf(TimelineThread* l);

  CorePlayer& player_;
  int32_t nextLoad_ = 0;
  std::vector<std::unique_ptr<SoundFile>> files_;
};

}  // namespace tq
