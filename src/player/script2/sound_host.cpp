/*
 * Carries out the Sound class's requests on the player's timelines, mixer and security contexts,
 * and keeps a record of each sound file being loaded or played. A load first makes a movie and its
 * consumer, files both with the Sound object, hooks up the notices and then starts the request.
 * Notices come back with the consumer, which is matched against the records to find the object
 * whose handler is called. Later queries pass the file's timeline, which is matched the same way.
 * A record ends by unloading or by the host's release, and its destructor detaches the notices.
 */
#include "player/script2/sound_host.h"

#include <algorithm>

#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/core/player/player_sound.h"
#include "player/core/security/url_access.h"
#include "player/movie/loading/generated_movie.h"
#include "player/movie/loading/movie_loading.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_sound.h"
#include "player/movie/timeline/timeline_thread.h"
#include "script2/objects/object.h"
#include "sound/mixer/sound_mixer_output.h"

namespace tq {

namespace {

// Code of `context` may reach a sound whose creator is `creator` (the
// timelines' sounds record none).
bool mayReachSound(const void* context, const void* creator) {
  // A sound with no recorded creator is open to everyone, even to a null context. A null context
  // is refused once a creator is recorded, unlike in canAccess, where a null caller passes.
  if (!creator || creator == context) return true;
  if (!context) return false;
  return contentAccessVerdict(static_cast<SecurityContext*>(const_cast<void*>(context)),
                              static_cast<SecurityContext*>(const_cast<void*>(creator))) == kContentAllowed;
}

// Gives an empty string, not null, for a missing context or a URL without text.
const char* urlOf(SecurityContext* c) {
  const char* text = c ? c->rootUrl().url.text() : nullptr;
  return text ? text : "";
}

}  // namespace

PlayerScript2Sound::SoundFile::SoundFile(Collector* c, int32_t id, LoadedMovie* m, MovieLoadConsumer* l, bool s,
                                         script2::ObjectHandle* o)
    : loadId(id), movie(c, m), consumer(c, l), sound(c, o), streaming(s) {}

// The consumer may outlive the host: it tells nobody once its file goes.
PlayerScript2Sound::SoundFile::~SoundFile() {
  if (MovieLoadConsumer* c = consumer.get()) {
    // The notices hold the host as a bare pointer, so leaving them set would let a late load event
    // call into a host that may be gone.
    c->setTagsNotice(nullptr, nullptr);
    c->setEndNotice(nullptr, nullptr);
  }
}

// Gives null when no record has this consumer, when the file was loaded without a Sound object,
// when the weak handle no longer resolves, or when the object is already torn down. Both notices
// then end quietly.
script2::Script2Object* PlayerScript2Sound::soundOfLoad(MovieLoadConsumer* consumer) {
  script2::ObjectHandle* handle = nullptr;
  for (auto& f : files_)
    if (f->consumer.get() == consumer) handle = f->sound.get();
  script2::Script2Object* o = handle ? handle->resolve() : nullptr;
  return o && !o->tornDown() ? o : nullptr;
}

void PlayerScript2Sound::tagsKnown(void* context, MovieLoadConsumer* consumer) {
  auto* self = static_cast<PlayerScript2Sound*>(context);
  if (script2::Script2Object* o = self->soundOfLoad(consumer)) self->callHandler(o, "onID3", nullptr, 0);
}

void PlayerScript2Sound::loadEnded(void* context, MovieLoadConsumer* consumer, bool success) {
  auto* self = static_cast<PlayerScript2Sound*>(context);
  script2::Script2Object* o = self->soundOfLoad(consumer);
  if (!o) return;
  const script2::Script2Value made = script2::Script2Value::fromBoolean(success);
  self->callHandler(o, "onLoad", &made, 1);
}

void PlayerScript2Sound::callHandler(script2::Script2Object* sound, const char* name, const script2::Script2Value* args,
                                     uint32_t argc) {
  CorePlayer& player = player_;
  script2::Script2Runtime& rt = player.script2();
  // Holds the object for the length of the call, since the handler is script and may drop other
  // references to it.
  script2::Script2Value hold = script2::Script2Value::fromObject(rt, sound);
  script2::ValueStack& stack = rt.argumentStack();
  // Remembers the depth so that the stack can be put back whatever the call leaves. With a base of
  // 4 and a length of 5 afterwards, one value is dropped.
  const uint32_t base = stack.length();
  // If there is no room the handler is not called at all, and nothing has been pushed that would
  // need undoing. Arguments then go on last to first: with two, args[1] and then args[0].
  if (!stack.reserve(argc)) return;
  // The first argument goes on top.
  for (uint32_t i = argc; i-- > 0;) stack.push(args[i]);
  if (player.callScript2Function(sound, nullptr, script2::Script2Value::fromName(rt.intern(name)), argc, false,
                                 nullptr, 0, 2))
    player.invalidateLookupCaches(true);
  // The call leaves its result (none while the player aborts).
  if (stack.length() > base) stack.drop(stack.length() - base);
}

PlayerScript2Sound::PlayerScript2Sound(CorePlayer& player) : player_(player) {}

PlayerScript2Sound::~PlayerScript2Sound() = default;

// Dropping the records detaches their notices and releases their roots, but does not stop or
// destroy the movies as unloadSoundFile does.
void PlayerScript2Sound::released(Script2SoundHost* host) { static_cast<PlayerScript2Sound*>(host)->files_.clear(); }

// The script's handle is taken to be the timeline's own address, so nothing is looked up or
// checked here.
TimelineThread* PlayerScript2Sound::timelineOf(script2::Script2Timeline* t) {
  return reinterpret_cast<TimelineThread*>(t);
}

TimelineThread* PlayerScript2Sound::rootTimeline() { return player_.rootTimeline(); }

PlayerScript2Sound::SoundFile* PlayerScript2Sound::fileOf(TimelineThread* l) {
  for (auto& f : files_)
    if (f->movie.get() == l) return f.get();
  return nullptr;
}

TimelineThread* PlayerScript2Sound::soundFileTimeline(int32_t loadId) {
  for (auto& f : files_)
    if (f->loadId == loadId) {
      LoadedMovie* m = f->movie.get();
      // A destroyed movie can still be held by its record, so it is reported as absent.
      return m && !m->destroyed() ? m : nullptr;
    }
  return nullptr;
}

SecurityContext* PlayerScript2Sound::currentContext() {
  SecurityContextTable* table = player_.securityContexts();
  return table ? table->currentContext() : nullptr;
}

SecurityContext* PlayerScript2Sound::rootContext() { return player_.rootSecurityContext(); }

SecurityContext* PlayerScript2Sound::timelineContext(TimelineThread* t) { return player_.movieSecurityContext(t); }

bool PlayerScript2Sound::canAccess(SecurityContext* caller, SecurityContext* target) {
  // The player's own work (no current context) reaches everything.
  return !caller || !target || caller == target || sandboxAccessCheck(caller, target, false);
}

uint32_t PlayerScript2Sound::contentAccessVerdict(SecurityContext* caller, SecurityContext* target) {
  if (!caller || !target) return kContentAllowed;
  // The qualifier is needed: the member function hides the free one of the same name, and an
  // unqualified call would recurse.
  return tq::contentAccessVerdict(caller, target);
}

void PlayerScript2Sound::traceSecurityViolation(SecurityContext* caller, SecurityContext* target) {
  player_.traceSecurityViolation(urlOf(caller), urlOf(target), 0);
}

SoundTransformRecord PlayerScript2Sound::transform(TimelineThread* t) {
  // A null timeline stands for the player's global transform. Without a player sound, reading
  // gives a default record and setting does nothing.
  if (t) return t->getSoundState().transform;
  PlayerSound* ps = player_.playerSound();
  return ps ? ps->globalSoundTransform() : SoundTransformRecord{};
}

void PlayerScript2Sound::setTransform(TimelineThread* t, const SoundTransformRecord& record) {
  // The mixer reads a timeline's block through the frame step's walk.
  if (t) {
    t->getSoundState().transform = record;
    return;
  }
  if (PlayerSound* ps = player_.playerSound()) ps->setGlobalSoundTransform(record);
}

int32_t PlayerScript2Sound::exportedSound(TimelineThread* t, const char* name) {
  // A null timeline searches the root movie here, whereas soundDefinition and hasCharacter fail on
  // null. An exported name of another kind gives -1, as an unknown name does.
  LoadedMovie* movie = t ? t->movie() : player_.rootTimeline();
  if (!movie || !name) return -1;
  const CharacterDef* d = movie->findExportedCharacter(name);
  return d && d->kind == kCharSound ? int32_t(d->id) : -1;
}

bool PlayerScript2Sound::soundDefinition(TimelineThread* t, int32_t id, Script2SoundDefinition* out) {
  LoadedMovie* movie = t ? t->movie() : nullptr;
  // Character ids are 16 bits wide. Without the range check the cast below would wrap, and 65537
  // would find character 1. The output record is left untouched on every failure.
  if (!movie || id < 0 || id > 0xFFFF) return false;
  const CharacterDef* d = movie->findCharacterById(uint16_t(id));
  if (!d || d->kind != kCharSound) return false;
  out->format = d->soundFormat;
  out->sampleCount = d->soundSampleCount;
  out->data = d->data;
  out->length = d->dataLength;
  return true;
}

bool PlayerScript2Sound::hasCharacter(TimelineThread* t, int32_t id) {
  LoadedMovie* movie = t ? t->movie() : nullptr;
  return movie && id >= 0 && id <= 0xFFFF && movie->findCharacterById(uint16_t(id));
}

void PlayerScript2Sound::startEventSound(TimelineThread* t, uint16_t id, int32_t loops, double offsetSeconds,
                                         script2::Script2Object* owner) {
  // The channel writes its position into the object's sample cell.
  if (t) startTimelineSound(*t, id, loops, offsetSeconds, owner, owner ? owner->soundCell(true) : nullptr);
}

void PlayerScript2Sound::stopTimelineSounds(TimelineThread* t, const char* name) {
  if (!t) return;
  // The streaming sound has no name to match, so it stops only when no name is given. A named
  // request goes to the mixer alone.
  if (!name) t->stopStreamSound();
  PlayerSound* ps = player_.playerSound();
  if (SoundMixer* mixer = ps ? ps->mixer() : nullptr) mixer->stopSoundsOfTimeline(t, name);
}

void PlayerScript2Sound::stopContextSounds(SecurityContext* context) {
  PlayerSound* ps = player_.playerSound();
  if (SoundMixer* mixer = ps ? ps->mixer() : nullptr) mixer->stopAllAccessible(context, ps, &mayReachSound);
}

bool PlayerScript2Sound::areSoundsInaccessible(SecurityContext* caller) {
  PlayerSound* ps = player_.playerSound();
  SoundMixer* mixer = ps ? ps->mixer() : nullptr;
  // With no mixer there are no channels, so nothing counts as inaccessible.
  return mixer && mixer->anyChannelInaccessible(caller, &mayReachSound);
}

void PlayerScript2Sound::releaseSoundFile(TimelineThread* l) {
  // Clears just the playing flag. The record and the movie stay, so the file can still be found
  // and queried.
  if (l) l->setFlags(uint16_t(l->flags() & ~kTimelinePlaying));
}

bool PlayerScript2Sound::soundFileStreams(TimelineThread* l, double* frameMs, int32_t* frames) {
  SoundFile* f = fileOf(l);
  // The outputs are written only when the answer is true. A streaming file whose wrapper does not
  // exist yet still answers true, with a frame period of 0.
  if (!f || !f->streaming) return false;
  const StreamSoundWrapper* w = f->consumer.get() ? f->consumer.get()->streamSound() : nullptr;
  *frameMs = w ? w->framePeriodMs() : 0;
  *frames = l->frameCount();
  return true;
}

void PlayerScript2Sound::playSoundFileFrom(TimelineThread* l, int32_t frame) {
  // The jump leaves the timeline stopped, so play has to come second.
  l->gotoFrameAndStop(frame);
  l->play(false);
}

double PlayerScript2Sound::soundFileDurationMs(TimelineThread* l) {
  SoundFile* f = fileOf(l);
  const StreamSoundWrapper* w = f && f->consumer.get() ? f->consumer.get()->streamSound() : nullptr;
  return w ? w->totalDurationMs() : 0;
}

int64_t PlayerScript2Sound::soundFileBytesLoaded(TimelineThread* l) {
  SoundFile* f = fileOf(l);
  return f && f->consumer.get() ? f->consumer.get()->bytesReceived() : 0;
}

int64_t PlayerScript2Sound::soundFileBytesTotal(TimelineThread* l) {
  SoundFile* f = fileOf(l);
  const int64_t total = f && f->consumer.get() ? f->consumer.get()->expectedLength : 0;
  // A length of zero or below is reported as 0, so an expected length of -1 never reaches the
  // caller as a negative size.
  return total > 0 ? total : 0;
}

void PlayerScript2Sound::unloadSoundFile(TimelineThread* l) {
  auto it = std::find_if(files_.begin(), files_.end(), [&](const auto& f) { return f->movie.get() == l; });
  if (it == files_.end()) return;
  // The record leaves the list before the movie is torn down, so lookups made meanwhile no longer
  // find it, while this local keeps the movie and consumer rooted until the end.
  std::unique_ptr<SoundFile> gone = std::move(*it);
  files_.erase(it);
  // The position cell is detached before the stop and destroy, so that the stream has no cell to
  // write to while it goes away.
  if (PlayerSound* ps = player_.playerSound()) ps->setStreamPositionCell(l, nullptr);
  if (LoadedMovie* m = gone->movie.get(); m && !m->destroyed()) {
    stopTimelineSounds(m, nullptr);
    m->stop();
    m->destroy();
  }
}

bool PlayerScript2Sound::soundFileId3v2Tag(TimelineThread* l, const uint8_t** bytes, size_t* length) {
  SoundFile* f = fileOf(l);
  MovieLoadConsumer* c = f ? f->consumer.get() : nullptr;
  // An absent tag and an empty one both answer false. On success the bytes are lent from the
  // consumer, not copied.
  if (!c || c->leadingId3v2Tag().empty()) return false;
  *bytes = c->leadingId3v2Tag().data();
  *length = c->leadingId3v2Tag().size();
  return true;
}

int32_t PlayerScript2Sound::checkSoundUrl(const std::string& url, SecurityContext* caller) {
  // A null caller is judged as the root movie. The same context serves both for resolving a
  // relative address and for the check, so the two cannot disagree.
  if (!caller) caller = player_.rootSecurityContext();
  const std::string resolved = resolveScriptRequestUrl(url.c_str(), caller);
  return player_.checkUrlAccess(resolved.c_str(), caller, 3);
}

void PlayerScript2Sound::loadSoundFile(const std::string& url, script2::Script2Object* sound, int32_t loadId,
                                       int32_t flags, SecurityContext* caller, bool checkPolicyFile) {
  MovieLoadConsumer* consumer = nullptr;
  LoadedMovie* movie = player_.newSoundFileMovie(uint32_t(flags), &consumer);
  if (!movie || !consumer) return;
  // A Sound made without `new` keeps no number: its file plays unnamed.
  files_.push_back(std::make_unique<SoundFile>(player_.collector(), loadId, movie, consumer,
                                               (flags & kLoadStreamingSound) != 0,
                                               sound ? sound->getObjectHandle() : nullptr));
  // The record and both notices must be in place before the load starts below, because a notice
  // finds its Sound object through the record.
  consumer->setTagsNotice(&PlayerScript2Sound::tagsKnown, this);
  consumer->setEndNotice(&PlayerScript2Sound::loadEnded, this);
  // A stream's position is where its sound plays, written into the Sound's
  // cell as the mixer goes (an event sound's channel writes it once started).
  if ((flags & kLoadStreamingSound) && sound && player_.soundSink())
    if (PlayerSound* ps = player_.playerSound()) ps->setStreamPositionCell(movie, sound->soundCell(true));
  // The policy-file choice travels as bit 0x80 of the flags, so flags of 1 become 0x81. The movie
  // above was made from the flags without that addition.
  player_.loadSoundFile(url, sound, flags | (checkPolicyFile ? 0x80 : 0), caller, consumer);
}

}  // namespace tq
