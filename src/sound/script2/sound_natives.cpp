/*
 * Answers the script calls of Sound objects by method number. A call first has its object
 * arguments converted, then findPlace works out whether the sound lives in a loaded file, a target
 * timeline or the whole player, and the methods that change sound pass an access check before the
 * switch runs. The record hung on the object by construct carries state between calls: attach and
 * loadStream set its sound id, which start, duration, position and id3 look up. freeSoundRecord
 * ends the record together with its file.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/numeric/double_to_int.h"
#include "script2/core/coerce.h"
#include "script2/core/lookup.h"
#include "script2/core/paths.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "sound/codecs/sound_format.h"
#include "sound/natives/id3_tag_reader.h"
#include "sound/script2/script2_sound_host.h"

namespace tq::sound {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

namespace {

// The methods by number.
enum : uintptr_t {
  // The values matter as ranges too: accessRefused covers kWritePan to kStop, and soundNativeCall
  // converts arguments for kWritePan to kConstruct. A new or moved number must fit both.
  kReadPan = 0,
  kReadTransform = 1,
  kReadVolume = 2,
  kWritePan = 3,
  kSetTransform = 4,
  kSetVolume = 5,
  kStop = 6,
  kAttach = 7,
  kStart = 8,
  kDuration = 9,
  kPosition = 11,
  kLoadStream = 13,
  kBytesLoaded = 14,
  kBytesTotal = 15,
  kInaccessible = 16,
  kConstruct = 17,
  kGetPolicyFlag = 18,
  kSetPolicyFlag = 19,
  kId3 = 32,
};

// The object's sound cell counts samples at this rate whatever the rate of the sound itself: start
// writes it so and position divides by it.
constexpr int32_t kSamplesPerSecond = 44100;
// The two flag sets differ only in bit 0x800, which loadStream adds for a streaming load.
constexpr uint32_t kLoadFlags = 0x1100;
constexpr uint32_t kStreamingLoadFlags = 0x1900;
constexpr uint8_t kDefinitionMp3 = 2;

// Takes ownership of a malloc'd string and frees it; null becomes an empty string, so callers need
// no check.
std::string textOf(char* t) {
  std::string out = t ? t : "";
  std::free(t);
  return out;
}

// Rounds as the class's results do: add a half and truncate (saturating).
double roundHalfUp(double x) { return double(numeric::saturatingDoubleToInt64(x + 0.5)); }

void freeSoundRecord(Script2Object*, uintptr_t peer);

// Where a call's sound lives: the record, the file timeline, the target
// timeline, and the context the caller must be able to reach.
struct SoundPlace {
  Script2Object* object = nullptr;
  Script2SoundRecord* record = nullptr;
  TimelineThread* file = nullptr;    // L
  TimelineThread* target = nullptr;  // T
  // Set along with a target or for the player-wide case; stays null when a file timeline was
  // found.
  SecurityContext* context = nullptr;  // C
  bool playerWide = false;             // B is the player's block
  // The timeline whose dictionary names the sound: L, else T, else the root.
  TimelineThread* dictionary(Script2SoundHost& host) const {
    return file ? file : target ? target : host.rootTimeline();
  }
  // Null stands for the player's own block: transform and setTransform take it that way, and stop
  // chooses its scope by it.
  TimelineThread* block() const { return file ? file : target; }
};

// Comparing with the object itself means that a handle which now resolves to a different object
// counts as dead, as does a missing handle.
bool handleDead(Script2Object* o) {
  script2::ClipHandle* h = o->getClipHandle();
  return !h || h->resolve() != o;
}

// Steps 1 to 4 of every method but the constructor. False when nothing
// happens.
bool findPlace(NativeCallRecord* r, Script2SoundHost* host, SoundPlace* p) {
  Script2Runtime& rt = *r->rt;
  Script2Object* o = script2::toObject(rt, r->self);
  // The kind test must come before the peer is read: only objects of this kind hold a
  // Script2SoundRecord there.
  if (!o || o->kind() != script2::kObjectSound) return false;
  p->object = o;
  p->record = o->extras() ? reinterpret_cast<Script2SoundRecord*>(o->extras()->nativePeer) : nullptr;
  // Without a host the object and record are enough, since soundNativeCall then answers nothing
  // but the policy flag.
  if (!host) return true;
  Script2SoundRecord* rec = p->record;
  // A load id alone is not enough: until the host has a timeline under it, the call goes on to the
  // target path or the player.
  if (rec && rec->loadId != -1) p->file = host->soundFileTimeline(rec->loadId);
  if (p->file) return true;
  if (rec && rec->target && *rec->target) {
    // The path is looked up anew on each call, starting from the calling timeline. A path that
    // finds nothing ends the call rather than falling back to the player, which would let a
    // missing clip's volume change affect everything.
    script2::Script2Timeline* t = script2::findTargetTimelineChecked(rt, r->timeline, rec->target);
    if (!t || handleDead(o)) return false;
    p->target = host->timelineOf(t);
    if (!p->target) return false;
    p->context = host->timelineContext(p->target);
    return true;
  }
  p->playerWide = true;
  p->context = host->rootContext();
  return true;
}

// Step 5: methods 3 to 6 of a caller that may not reach C report it.
bool accessRefused(Script2SoundHost& host, const SoundPlace& p, uintptr_t method) {
  if (method < kWritePan || method > kStop || !p.context) return false;
  SecurityContext* caller = host.currentContext();
  if (host.canAccess(caller, p.context)) return false;
  // The refusal is only traced; the caller then returns with the result untouched.
  host.traceSecurityViolation(caller, p.context);
  return true;
}

// The record of the object, made for it by the constructor.
Script2SoundRecord* newSoundRecord(const char* target) {
  auto* rec = new Script2SoundRecord;
  if (target) {
    const size_t n = std::strlen(target);
    // Allocated with malloc because freeSoundRecord releases the path with std::free, while the
    // record itself pairs new with delete. The extra byte carries the terminator.
    rec->target = static_cast<char*>(std::malloc(n + 1));
    if (rec->target) std::memcpy(rec->target, target, n + 1);
  }
  return rec;
}

// The pointers are cleared because loadStream goes on using the record afterwards, and id3 takes a
// non-null pointer as a tag that is present.
void freeTags(Script2SoundRecord* rec) {
  std::free(rec->id3v1);
  std::free(rec->id3v2);
  rec->id3v1 = nullptr;
  rec->id3v2 = nullptr;
}

// The sound host of the runtime that is tearing the object down. Only the
// runtime's own host can answer; a runtime without one has no files.
Script2SoundHost* hostOf(Script2Runtime* rt) {
  if (!rt) return nullptr;
  // A runtime's host need not offer the sound slot; the cast then gives null and the call takes
  // the path without a player.
  auto* slot = dynamic_cast<Script2SoundHostSlot*>(&rt->host());
  return slot ? slot->script2SoundHost() : nullptr;
}

void freeSoundRecord(Script2Object* o, uintptr_t peer) {
  auto* rec = reinterpret_cast<Script2SoundRecord*>(peer);
  if (!o || !rec) return;
  Script2SoundHost* host = hostOf(o->runtime());
  // Looked up before the record is deleted, since the load id goes with it. A non-null file also
  // implies a host, so the last block needs no second test.
  TimelineThread* file = host && rec->loadId != -1 ? host->soundFileTimeline(rec->loadId) : nullptr;
  freeTags(rec);
  std::free(rec->target);
  delete rec;
  if (file) {
    host->releaseSoundFile(file);
    host->unloadSoundFile(file);
  }
}

void construct(NativeCallRecord* r, Script2SoundHost*) {
  Script2Runtime& rt = *r->rt;
  Script2Object* o = r->self.object();
  // Acts only for a real construction on a plain object; a plain function call leaves the object
  // as it was.
  if (!r->construct || !o || !script2::isPlainObject(o)) return;
  std::string target;
  // Undefined and null mean no target. An empty string is stored as a path, but findPlace treats
  // it like none.
  const bool hasTarget = r->argc > 0 && !r->args[0].isUndefined() && r->args[0].unwrapped() != script2::kWordNull;
  if (hasTarget) target = textOf(script2::toCString(rt, r->args[0]));
  Script2SoundRecord* rec = newSoundRecord(hasTarget ? target.c_str() : nullptr);
  // The kind is what findPlace and soundRecordOf rely on before they cast the peer, so kind, peer
  // and destroy callback belong together, and all are in place before the object is announced.
  o->setKind(script2::kObjectSound);
  o->setNativePeer(reinterpret_cast<uintptr_t>(rec));
  o->setNativeDestroyCallback(&freeSoundRecord);
  script2::notifyObjectCreated(rt, o);
}

// The "id3", "duration" and "position" properties on the object's
// prototype (none on a prototype whose native properties are in). False
// when the object's handle died meanwhile.
bool installProperties(NativeCallRecord* r, Script2SoundHost* host, Script2Object* o) {
  Script2Object* proto = o->getProto();
  // A prototype already marked ends the work here, which also skips the announceId3 call below.
  if (!proto || (proto->flags() & script2::kFlagNativePropertiesInstalled)) return true;
  proto->addNativeProperty("id3", &soundNativeDispatch, int32_t(kId3), 0, 0);
  // Checked again after the property is added, so that nothing is announced for an object whose
  // handle no longer leads to it.
  if (handleDead(o)) return false;
  if (host) host->announceId3(o);
  script2::ClipHandle* h = o->getClipHandle();
  // One literal holds both names, each ended by a NUL; the terminator the compiler adds leaves an
  // empty name at the end of the list.
  if (h && h->resolve()) o->installNativeProperties("duration\0position\0", &soundNativeDispatch, int32_t(kDuration));
  (void)r;
  return true;
}

void stop(NativeCallRecord* r, Script2SoundHost& host, SoundPlace& p) {
  Script2Runtime& rt = *r->rt;
  std::string name;
  // Any first argument counts as a name, even undefined: it is converted to text and never means
  // "stop everything".
  const bool named = r->argc > 0;
  if (named) name = textOf(script2::toCString(rt, r->args[0]));
  if (p.file) host.releaseSoundFile(p.file);
  // Three scopes: a file or target stops its own sounds, by name if one was given; a player-wide
  // object with a name goes through the root timeline, where the export is looked up; without a
  // name it stops all sounds of the caller's context.
  if (TimelineThread* x = p.block()) {
    host.stopTimelineSounds(x, named ? name.c_str() : nullptr);
  } else if (named) {
    host.stopTimelineSounds(host.rootTimeline(), name.c_str());
  } else {
    host.stopContextSounds(host.currentContext());
  }
}

void attach(NativeCallRecord* r, Script2SoundHost& host, SoundPlace& p) {
  Script2Runtime& rt = *r->rt;
  const std::string name = textOf(script2::toStringParameter(rt, r->arg(0)));
  int32_t id = host.exportedSound(p.target, name.c_str());
  // The first lookup already used the root when there was no target, so only a real target makes a
  // second try worthwhile.
  if (id < 0 && p.target) id = host.exportedSound(nullptr, name.c_str());
  if (id < 0) return;
  // From here on start, duration, position and id3 find the sound by this id; a failed lookup
  // returns earlier and leaves the previous one.
  if (p.record) p.record->soundId = id;
  installProperties(r, &host, p.object);
}

void start(NativeCallRecord* r, Script2SoundHost& host, SoundPlace& p) {
  Script2Runtime& rt = *r->rt;
  Script2SoundRecord* rec = p.record;
  // An id of -1 means that neither attach nor loadStream has given the object a sound.
  if (rec->soundId == -1) return;
  double frameMs = 0;
  int32_t frames = 0;
  // A streaming file is moved to a frame and played on; any other sound, including a file that
  // does not stream, starts as an event sound below.
  if (p.file && host.soundFileStreams(p.file, &frameMs, &frames)) {
    // Written as a negated comparison so that a NaN duration is refused too, before it is used as
    // a divisor.
    if (!(frameMs > 0) || frames < 1) return;
    const double seconds = r->argc > 0 ? script2::script2ToNumber(rt, r->args[0]) : 0;
    // Offsets beyond the file (or NaN) end at its last (or first) frame.
    int64_t frame = numeric::saturatingDoubleToInt64(seconds * 1000 / frameMs);
    if (frame < 1) frame = 1;
    if (frame > frames) frame = frames;
    // With 50 ms frames, an offset of 1.5 s gives frame 30, a cell of 50 * 30 * 44100 / 1000 =
    // 66150 samples, and playback from index 29. Frame 1 stands for the beginning and counts as 0,
    // so a start without an offset reads back as position 0.
    const double samples = frameMs * double(frame == 1 ? 0 : frame) * kSamplesPerSecond / 1000;
    p.object->setSoundCellValue(numeric::saturatingDoubleToInt32(samples));
    host.playSoundFileFrom(p.file, int32_t(frame - 1));
    return;
  }
  const double seconds = r->argc > 0 ? script2::script2ToNumber(rt, r->args[0]) : 0;
  const int32_t loops = r->argc > 1 ? script2::script2ToInt32(rt, r->args[1]) : 0;
  // The same order as SoundPlace::dictionary, so the id is started in the dictionary where
  // duration and id3 look it up.
  TimelineThread* on = p.file ? p.file : p.target ? p.target : host.rootTimeline();
  host.startEventSound(on, uint16_t(rec->soundId), loops, seconds, p.object);
}

// The sample count of a definition in milliseconds: its frames at its rate.
double definitionMs(const Script2SoundDefinition& d) {
  // Scales the count to 44.1 kHz first: 22050 samples with a shift of 2 stand for 88200, which is
  // 2000 ms. The product is formed in double, so a large 32-bit count cannot overflow.
  const int shift = soundRateShift(d.format);
  return double(d.sampleCount) * double(1 << shift) * 1000.0 / kSamplesPerSecond;
}

void duration(NativeCallRecord* r, Script2SoundHost& host, SoundPlace& p) {
  Script2Runtime& rt = *r->rt;
  if (p.record->soundId == -1) return;
  Script2SoundDefinition d;
  // The definition comes first and the file's own duration is the fallback. If neither exists the
  // result is left unset.
  if (host.soundDefinition(p.dictionary(host), p.record->soundId, &d))
    r->result = Script2Value::fromNumber(rt, roundHalfUp(definitionMs(d)));
  else if (p.file)
    r->result = Script2Value::fromNumber(rt, roundHalfUp(host.soundFileDurationMs(p.file)));
}

void position(NativeCallRecord* r, Script2SoundHost& host, SoundPlace& p) {
  Script2Runtime& rt = *r->rt;
  if (p.record->soundId == -1) return;
  const double at = roundHalfUp(double(p.object->getSoundCellValue()) / kSamplesPerSecond * 1000);
  if (p.file) {
    const double total = host.soundFileDurationMs(p.file);
    // The position is held to the rounded total: with a total of 1500.6 ms, a cell worth 1600 ms
    // answers 1501. Only a total of 0 lifts the limit.
    r->result = Script2Value::fromNumber(rt, total != 0 && std::trunc(total) < at ? roundHalfUp(total) : at);
    return;
  }
  Script2SoundDefinition d;
  // The definition's contents are not used; its existence decides whether a position is answered
  // at all.
  if (host.soundDefinition(p.dictionary(host), p.record->soundId, &d)) r->result = Script2Value::fromNumber(rt, at);
}

void loadStream(NativeCallRecord* r, Script2SoundHost& host, SoundPlace& p) {
  Script2Runtime& rt = *r->rt;
  if (r->argc < 1) return;
  const std::string url = textOf(script2::toStringParameter(rt, r->args[0]));
  Script2SoundRecord* rec = p.record;
  // Needs exactly two arguments; with a third one the load is not a streaming one.
  const bool streaming = r->argc == 2 && script2::toBoolean(rt, r->args[1]);
  const int32_t flags = int32_t(streaming ? kStreamingLoadFlags : kLoadFlags);
  int32_t loadId = -1;
  if (rec) {
    // With the id at -1, start, duration and position would return at once. The value is looked up
    // in the loaded file's own dictionary once that timeline exists.
    rec->soundId = 1;
    if (p.file) {
      host.unloadSoundFile(p.file);
      p.file = nullptr;
      // The tags describe the file just unloaded; kept, they would be reported for the new one, as
      // id3 fetches a tag only when none is stored.
      freeTags(rec);
    }
    // Stored before the load begins, because findPlace reaches the file's timeline only through
    // this number.
    rec->loadId = loadId = host.nextSoundLoadNumber();
  }
  Script2Object* o = p.object;
  // Keeps the object referenced while the property install, the load or the onLoad call runs.
  Script2Value hold = Script2Value::fromObject(rt, o);
  if (!installProperties(r, &host, o) || handleDead(o)) return;
  SecurityContext* caller = host.currentContext();
  // By now the previous file is gone and the new number is in the record, so a refused URL does
  // not bring the old sound back.
  if (host.checkSoundUrl(url, caller) == 1) {
    host.loadSoundFile(url, o, loadId, flags, caller, rec && rec->checkPolicyFile);
    return;
  }
  // A refusal reaches the script as onLoad(false), not as a return value. If the stack cannot take
  // the argument, the call is dropped.
  Script2Value refused = Script2Value::fromBoolean(false);
  script2::ValueStack& stack = rt.argumentStack();
  if (!stack.reserve(1)) return;
  stack.push(refused);
  script2::callMethodByName(rt, o, "onLoad", 1);
}

// ID3v1 members of a 128-byte "TAG" block.
void addId3v1(Script2Runtime& rt, Script2Object* out, const uint8_t* block) {
  auto field = [&](const char* name, int offset, int size) {
    // Room for the longest field, 30 bytes, plus a terminator, since a full field in the block has
    // none of its own.
    char buf[31];
    std::memcpy(buf, block + offset, size_t(size));
    buf[size] = 0;
    script2::trimTrailingWhitespace(buf);
    out->setMemberByName(name, script2::nativeText(rt, buf));
  };
  // A zero in byte 125 marks the layout with a track number in byte 126; the comment then ends at
  // byte 124 and is 28 bytes long instead of 30.
  const bool hasTrack = block[125] == 0;
  field("songname", 3, 30);
  field("artist", 33, 30);
  field("album", 63, 30);
  field("year", 93, 4);
  field("comment", 97, hasTrack ? 28 : 30);
  if (hasTrack) out->setMemberByName("track", script2::nativeText(rt, std::to_string(block[126]).c_str()));
  // Given as the number in decimal text, so a byte of 17 becomes "17" and not a genre's name.
  out->setMemberByName("genre", script2::nativeText(rt, std::to_string(block[127]).c_str()));
}

// ID3v2 frames of one tag into the result (made on the first frame).
void addId3v2(Script2Runtime& rt, Script2Value& result, const uint8_t* data, int64_t length) {
  if (!data || length < 10) return;
  Id3TagReader reader;
  // Tags up to major version 2 are passed over: their frame ids have three characters, while the
  // table and the id buffer here are made for four.
  if (reader.readHeader(data, int32_t(std::min<int64_t>(length, INT32_MAX))) <= 0 || reader.majorVersion() <= 2) return;
  static constexpr std::pair<const char*, const char*> kNames[] = {
      {"TALB", "album"}, {"TCON", "genre"}, {"TPE1", "artist"},
      {"TIT2", "songname"}, {"TYER", "year"}, {"TRCK", "track"},
  };
  char id[5];
  const char* text = nullptr;
  while (reader.nextTextFrame(id, &text) == 1) {
    // The result may already be an object, from an ID3v1 block or an earlier tag, and is then
    // added to. Creating it late keeps a tag without text frames from producing an empty object.
    if (!result.isObject()) {
      result = Script2Value::newObject(rt);
      rt.host().setObjectClass(result.object(), "Object");
    }
    Script2Object* out = result.object();
    const Script2Value value = Script2Value::fromCString(rt, text ? text : "", 8);
    // A known frame is stored twice, under its plain name here and under its id below: TPE1 sets
    // both "artist" and "TPE1". Other text frames get only their id.
    for (const auto& [frame, name] : kNames)
      if (std::strcmp(id, frame) == 0) out->setMemberByName(name, value);
    // Comments may repeat, so "COMM" is an array that collects them in order, while "comment"
    // holds the last one read.
    if (std::strcmp(id, "COMM") == 0) {
      out->setMemberByName("comment", value);
      Script2Value list;
      script2::getMemberByName(rt, out, "COMM", &list, 0, nullptr);
      if (!list.isObject()) {
        list = Script2Value::newArray(rt);
        out->setMemberByName("COMM", list);
      }
      list.object()->push(value);
    } else {
      out->setMemberByName(id, value);
    }
  }
}

// The record keeps a copy of the ID3v2 tag its loaded file started with
// (the file's sound starts at its first frame), once the load has it.
void keepFileId3v2(Script2SoundHost& host, TimelineThread* file, Script2SoundRecord* rec) {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  // The upper limit is there because the buffer keeps its lengths in 32 bits.
  if (!host.soundFileId3v2Tag(file, &bytes, &length) || !bytes || length == 0 || length > UINT32_MAX) return;
  auto* b = static_cast<Script2SoundRecord::Id3v2Buffer*>(
      std::malloc(offsetof(Script2SoundRecord::Id3v2Buffer, bytes) + length));
  if (!b) return;
  // Equal counts are what id3 takes as a whole tag.
  b->stored = b->expected = uint32_t(length);
  b->complete = true;
  std::memcpy(b->bytes, bytes, length);
  // The caller has checked that the field is empty, so no earlier buffer is lost here.
  rec->id3v2 = b;
}

void id3(NativeCallRecord* r, Script2SoundHost& host, SoundPlace& p) {
  Script2Runtime& rt = *r->rt;
  Script2SoundRecord* rec = p.record;
  // An id of -1 still goes on, since tags kept in the record can answer without a definition.
  if (!rec || rec->soundId == 0) return;
  Script2SoundDefinition d;
  const bool found = host.soundDefinition(p.dictionary(host), rec->soundId, &d);
  // Fetched on demand: while the file is loading the host has no tag to give, and each later read
  // tries again until one is stored.
  if (!rec->id3v2 && p.file) keepFileId3v2(host, p.file, rec);
  const bool tags = rec->id3v1 || rec->id3v2;
  if (!found && !tags) return;
  if (TimelineThread* owner = p.block()) {
    SecurityContext* caller = host.currentContext();
    SecurityContext* content = host.timelineContext(owner);
    // Reading tags is reading content, so a caller from another context needs a verdict of exactly
    // 1; otherwise the violation is traced and the result stays unset.
    if (content && content != caller && host.contentAccessVerdict(caller, content) != 1) {
      host.traceSecurityViolation(caller, content);
      return;
    }
  }
  const bool mp3 = found && soundCodecId(d.format) == kDefinitionMp3 && d.data;
  const uint8_t* v1 = rec->id3v1;
  // An ID3v1 block is the last 128 bytes of the data and starts with "TAG". The length test keeps
  // the offset from going negative, and a block kept in the record wins over the definition's.
  if (!v1 && mp3 && d.length >= 128 && std::memcmp(d.data + d.length - 128, "TAG", 3) == 0) v1 = d.data + d.length - 128;
  Script2Value result;
  if (v1) {
    result = Script2Value::newObject(rt);
    rt.host().setObjectClass(result.object(), "Object");
    addId3v1(rt, result.object(), v1);
  }
  // Order decides conflicts: each step overwrites members of the same name, so an ID3v2 artist
  // replaces the shorter ID3v1 one, and the record's tag comes after the definition's.
  if (mp3) addId3v2(rt, result, d.data, d.length);
  if (rec->id3v2 && rec->id3v2->stored == rec->id3v2->expected)
    addId3v2(rt, result, rec->id3v2->bytes, rec->id3v2->stored);
  if (result.isObject()) r->result = result;
}

// Argument conversions before anything is read (methods 3 to 17).
void convertArguments(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  if (r->argc < 1) return;
  switch (r->method) {
    case kWritePan:
    case kSetVolume: script2::script2ConvertObjectToNumber(rt, r->args[0]); break;
    case kSetTransform: {
      script2::ensureObjectValue(rt, r->args[0]);
      static const char* const kNames[4] = {"ll", "lr", "rr", "rl"};
      script2::copyNamedNumbers(rt, r->args[0], kNames, 4);
      break;
    }
    case kStop:
    case kAttach:
    case kLoadStream:
    case kConstruct: script2::script2ConvertObjectToString(rt, r->args[0]); break;
    case kStart:
      script2::script2ConvertObjectToNumber(rt, r->args[0]);
      // The loop count is optional, so it is converted only when given.
      if (r->argc > 1) script2::script2ConvertObjectToNumber(rt, r->args[1]);
      break;
    default: break;
  }
}

}  // namespace

Script2SoundRecord* soundRecordOf(const Script2Value& v) {
  Script2Object* o = v.object();
  if (!o || o->kind() != script2::kObjectSound || !o->extras()) return nullptr;
  return reinterpret_cast<Script2SoundRecord*>(o->extras()->nativePeer);
}

void soundNativeCall(NativeCallRecord* r, Script2SoundHost* host) {
  Script2Runtime& rt = *r->rt;
  // Converting an object can run script, so it is done before findPlace collects raw record and
  // timeline pointers that such script could make stale.
  if (r->method >= kWritePan && r->method <= kConstruct) convertArguments(r);
  if (r->method == kConstruct) {
    construct(r, host);
    return;
  }
  SoundPlace p;
  if (!findPlace(r, host, &p)) return;
  Script2Value hold = Script2Value::fromObject(rt, p.object);
  Script2SoundRecord* rec = p.record;
  // Without a player only the record's own flag answers.
  if (!host) {
    if (rec && r->method == kGetPolicyFlag) r->result = Script2Value::fromBoolean(rec->checkPolicyFile != 0);
    if (rec && r->method == kSetPolicyFlag) rec->checkPolicyFile = script2::toBoolean(rt, r->arg(0)) ? 1 : 0;
    return;
  }
  if (accessRefused(*host, p, r->method)) return;
  // A copy of the current transform. The setters change only their own fields and write the whole
  // back, so a new volume keeps the matrix and a new pan keeps the volume.
  SoundTransformRecord b = host->transform(p.block());
  switch (r->method) {
    case kReadPan: {
      // The side below 100 tells the direction: left 50 reads as 50, right 70 as -30, both at 100
      // as 0. The left term is tested first, and signs are dropped, so a written pan of 250,
      // stored as left -150, reads as -50.
      const double pan = b.leftToLeft != 100 ? 100 - std::abs(double(b.leftToLeft))
                         : b.rightToRight == 100 ? 0
                                                 : std::abs(double(b.rightToRight)) - 100;
      r->result = Script2Value::fromNumber(rt, pan);
      return;
    }
    case kReadTransform: {
      Script2Value o = Script2Value::newObject(rt);
      o.object()->setMemberByName("ll", Script2Value::fromNumber(rt, b.leftToLeft));
      // The script names put the output side first: "lr" is what the left output gets from the
      // right input. kSetTransform crosses the names the same way, and the two must stay in step.
      o.object()->setMemberByName("lr", Script2Value::fromNumber(rt, b.rightToLeft));
      o.object()->setMemberByName("rr", Script2Value::fromNumber(rt, b.rightToRight));
      o.object()->setMemberByName("rl", Script2Value::fromNumber(rt, b.leftToRight));
      rt.host().setObjectClass(o.object(), "Object");
      r->result = o;
      return;
    }
    case kReadVolume: r->result = Script2Value::fromNumber(rt, b.volume); return;
    case kWritePan: {
      const int32_t pan = r->argc > 0 ? script2::script2ToInt32(rt, r->args[0]) : 0;
      // Pan starts from a neutral matrix, so cross terms set earlier through a transform are lost.
      // Only the side opposite the pan is then lowered: 30 gives left 70 and right 100.
      b.leftToLeft = 100;
      b.rightToLeft = 0;
      b.leftToRight = 0;
      b.rightToRight = 100;
      // Pans beyond +-100 keep the arithmetic; saturated, never wrapped.
      if (pan > 0) b.leftToLeft = int32_t(std::max<int64_t>(int64_t(100) - pan, INT32_MIN));
      if (pan < 0) b.rightToRight = int32_t(std::min<int64_t>(int64_t(100) + pan, INT32_MAX));
      host->setTransform(p.block(), b);
      return;
    }
    case kSetTransform: {
      if (r->argc < 1 || !r->args[0].isObject()) return;
      Script2Object* t = r->args[0].object();
      auto read = [&](const char* name, int32_t* field) {
        Script2Value v;
        // A member that is not found leaves its field as it was, so an object with only "ll"
        // changes only that term.
        if (script2::getMemberByName(rt, t, name, &v, 0, nullptr)) *field = script2::script2ToInt32Strict(rt, v);
      };
      read("ll", &b.leftToLeft);
      read("lr", &b.rightToLeft);
      read("rr", &b.rightToRight);
      read("rl", &b.leftToRight);
      host->setTransform(p.block(), b);
      return;
    }
    case kSetVolume:
      b.volume = r->argc > 0 ? script2::script2ToInt32(rt, r->args[0]) : 0;
      host->setTransform(p.block(), b);
      return;
    // Handled before the record test because attach, loadStream and id3 deal with a missing record
    // themselves.
    case kAttach: attach(r, *host, p); return;
    case kLoadStream: loadStream(r, *host, p); return;
    case kInaccessible:
      r->result = Script2Value::fromBoolean(host->areSoundsInaccessible(host->currentContext()));
      return;
    case kId3: id3(r, *host, p); return;
    default: break;
  }
  // The rest need the record.
  if (!rec) return;
  switch (r->method) {
    case kStop: stop(r, *host, p); return;
    case kStart: start(r, *host, p); return;
    case kDuration: duration(r, *host, p); return;
    case kPosition: position(r, *host, p); return;
    case kBytesLoaded:
      if (p.file) r->result = Script2Value::fromNumber(rt, double(host->soundFileBytesLoaded(p.file)));
      return;
    // A total of 0 gives no result, whereas a loaded count of 0 is answered as 0.
    case kBytesTotal:
      if (p.file)
        if (const int64_t total = host->soundFileBytesTotal(p.file)) r->result = Script2Value::fromNumber(rt, double(total));
      return;
    case kGetPolicyFlag: r->result = Script2Value::fromBoolean(rec->checkPolicyFile != 0); return;
    // Only stored here; loadStream reads the flag when it starts a load, so it must be set before
    // that call.
    case kSetPolicyFlag: rec->checkPolicyFile = script2::toBoolean(rt, r->arg(0)) ? 1 : 0; return;
    default: return;
  }
}

// The host is looked up for each call, so a runtime without one still gets the constructor and the
// policy flag.
void soundNativeDispatch(NativeCallRecord* r) { soundNativeCall(r, hostOf(r->rt)); }

void installScript2SoundNatives() { script2::setFamilyDispatcher(kScript2SoundClass, &soundNativeDispatch); }

}  // namespace tq::sound
