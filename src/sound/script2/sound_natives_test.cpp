/*
 * Calls the script-facing sound entry point, soundNativeCall, by method number and checks both the
 * value it answers and what it asks of the player. The fixture supplies a runtime, a node tree and
 * a fake player whose maps stand for the state a test sets up; changes land in its transform
 * records or as text lines in its log. A typical test builds a Sound object, fills the maps, makes
 * a call, then compares the log, the object's record or the returned members. The log builds up
 * over a test, so tests clear it before checking an exact list. The last tests build ID3 tag bytes
 * by hand and read them back as script members.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "script2/core/lookup.h"
#include "script2/natives/natives_test_support.h"
#include "sound/codecs/sound_format.h"
#include "sound/script2/script2_sound_host.h"

namespace tq::sound {
namespace {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Value;
using script2::testing::FakeNode;
using script2::testing::TreeHost;

// The tests use these pointers as map keys and identities. A timeline is really a FakeNode, which
// is why FakeSoundHost::name can cast it back; a context is a bare number and must not be
// dereferenced.
TimelineThread* tl(FakeNode* n) { return reinterpret_cast<TimelineThread*>(n); }
SecurityContext* ctx(uintptr_t n) { return reinterpret_cast<SecurityContext*>(n); }

// The player as the class sees it: timelines are the tree's nodes, contexts
// small numbers; every operation that changes something is logged.
class FakeSoundHost final : public Script2SoundHost {
 public:
  TimelineThread* root = nullptr;
  // Keyed by load number, the value a record keeps as loadId. A test that wants a load to look
  // arrived puts a node here under that number.
  std::map<int32_t, TimelineThread*> files;
  std::map<TimelineThread*, std::pair<double, int32_t>> streams;  // frame ms, frames
  std::map<TimelineThread*, double> fileMs;
  std::map<TimelineThread*, SoundTransformRecord> transforms;
  SoundTransformRecord playerTransform;
  // Linkage names are looked up per timeline. The id found here is then the second half of the key
  // into definitions, so a linked sound needs an entry in both maps.
  std::map<std::pair<TimelineThread*, std::string>, int32_t> exported;
  std::map<std::pair<TimelineThread*, int32_t>, Script2SoundDefinition> definitions;
  std::map<TimelineThread*, SecurityContext*> contexts;
  // Same context as rootContext and as the default in timelineContext, so access is granted until
  // a test changes contexts and refused together.
  SecurityContext* current = ctx(1);
  std::vector<std::pair<SecurityContext*, SecurityContext*>> refused;  // caller, target
  int32_t urlVerdict = 1;
  int32_t loadNumber = 0;
  std::vector<std::string> log;
  std::map<TimelineThread*, std::vector<uint8_t>> fileTags;  // the tags files started with

  // Names the timeline in log lines. A null timeline prints as "none" rather than being
  // dereferenced.
  std::string name(TimelineThread* t) {
    if (!t) return "none";
    return reinterpret_cast<FakeNode*>(t)->name;
  }
  TimelineThread* timelineOf(script2::Script2Timeline* t) override { return reinterpret_cast<TimelineThread*>(t); }
  TimelineThread* rootTimeline() override { return root; }
  // The bytes handed out stay owned by fileTags. A caller that wants them later has to copy them,
  // which the last test checks by clearing the map.
  bool soundFileId3v2Tag(TimelineThread* l, const uint8_t** bytes, size_t* length) override {
    auto it = fileTags.find(l);
    if (it == fileTags.end()) return false;
    *bytes = it->second.data();
    *length = it->second.size();
    return true;
  }
  TimelineThread* soundFileTimeline(int32_t id) override {
    auto it = files.find(id);
    return it == files.end() ? nullptr : it->second;
  }
  SecurityContext* currentContext() override { return current; }
  SecurityContext* rootContext() override { return ctx(1); }
  // A timeline without an entry belongs to context 1. To make a clip foreign, a test enters
  // another context here and lists the pair in refused.
  SecurityContext* timelineContext(TimelineThread* t) override {
    auto it = contexts.find(t);
    return it == contexts.end() ? ctx(1) : it->second;
  }
  // Access is one-way: refusing the pair (1, 2) says nothing about (2, 1).
  bool canAccess(SecurityContext* caller, SecurityContext* target) override {
    for (auto& p : refused)
      if (p.first == caller && p.second == target) return false;
    return true;
  }
  uint32_t contentAccessVerdict(SecurityContext* caller, SecurityContext* target) override {
    return canAccess(caller, target) ? 1 : 0;
  }
  void traceSecurityViolation(SecurityContext*, SecurityContext*) override { log.push_back("violation"); }
  // A null timeline means the player-wide record. Reading a clip that has no entry creates one
  // with the default values, so a clip that was not written still reads as volume 100.
  SoundTransformRecord transform(TimelineThread* t) override { return t ? transforms[t] : playerTransform; }
  void setTransform(TimelineThread* t, const SoundTransformRecord& r) override {
    (t ? transforms[t] : playerTransform) = r;
  }
  // A null timeline falls back to the root here, unlike in soundDefinition, which looks up exactly
  // the timeline given. A missing name answers -1, the value a record holds when it has no sound.
  int32_t exportedSound(TimelineThread* t, const char* n) override {
    auto it = exported.find({t ? t : root, n});
    return it == exported.end() ? -1 : it->second;
  }
  bool soundDefinition(TimelineThread* t, int32_t id, Script2SoundDefinition* out) override {
    auto it = definitions.find({t, id});
    if (it == definitions.end()) return false;
    *out = it->second;
    return true;
  }
  bool hasCharacter(TimelineThread* t, int32_t id) override { return definitions.count({t, id}) != 0; }
  void startEventSound(TimelineThread* t, uint16_t id, int32_t loops, double offset, Script2Object*) override {
    char line[128];
    // %g decides the text the tests compare: 1.5 prints as "1.5", 1e300 as "1e+300" and a NaN as
    // "nan".
    std::snprintf(line, sizeof line, "start %s id %u loops %d offset %g", name(t).c_str(), unsigned(id), loops, offset);
    log.push_back(line);
  }
  // The name is left out of the line when null, so "stop a" and "stop _level0 tone" tell a
  // whole-timeline stop from a stop of one linked sound.
  void stopTimelineSounds(TimelineThread* t, const char* n) override {
    log.push_back("stop " + name(t) + (n ? std::string(" ") + n : std::string()));
  }
  void stopContextSounds(SecurityContext* c) override { log.push_back("stop context " + std::to_string(uintptr_t(c))); }
  bool areSoundsInaccessible(SecurityContext*) override { return true; }
  void releaseSoundFile(TimelineThread* l) override { log.push_back("release " + name(l)); }
  // A false answer means the timeline is not a streaming file. Entering a frame length and count
  // in streams is what turns start into a seek by frame.
  bool soundFileStreams(TimelineThread* l, double* ms, int32_t* frames) override {
    auto it = streams.find(l);
    if (it == streams.end()) return false;
    *ms = it->second.first;
    *frames = it->second.second;
    return true;
  }
  void playSoundFileFrom(TimelineThread* l, int32_t frame) override {
    log.push_back("play " + name(l) + " from " + std::to_string(frame));
  }
  double soundFileDurationMs(TimelineThread* l) override { return fileMs[l]; }
  int64_t soundFileBytesLoaded(TimelineThread*) override { return 1234; }
  // Zero stands for a total that is not known; the script-side call then answers undefined instead
  // of 0.
  int64_t soundFileBytesTotal(TimelineThread*) override { return 0; }
  void unloadSoundFile(TimelineThread* l) override { log.push_back("unload " + name(l)); }
  // Numbers start at 0 and go up by one per request, so the number in a later "load" line shows
  // how many requests came before it.
  int32_t nextSoundLoadNumber() override { return loadNumber++; }
  // Neither the URL nor the context is looked at; the test picks the verdict through urlVerdict.
  int32_t checkSoundUrl(const std::string&, SecurityContext*) override { return urlVerdict; }
  void loadSoundFile(const std::string& url, Script2Object*, int32_t id, int32_t flags, SecurityContext*,
                     bool policy) override {
    char line[256];
    std::snprintf(line, sizeof line, "load %s as %d flags 0x%x%s", url.c_str(), id, unsigned(flags),
                  policy ? " after a policy check" : "");
    log.push_back(line);
  }
};

class SoundClassTest : public script2::testing::NativesTest {
 protected:
  FakeSoundHost sound;
  FakeNode* clipA = nullptr;

  // The base set-up has to run first, since it provides the tree and level0 that the next two
  // lines use.
  void SetUp() override {
    NativesTest::SetUp();
    clipA = tree().add(level0, "a");
    sound.root = tl(level0);
  }
  Script2Value num(double x) { return Script2Value::fromNumber(rt(), x); }
  Script2Value str(const char* t) { return Script2Value::fromCString(rt(), t, 8); }
  // Makes one native call as the script engine would, with level0 as the calling timeline. The
  // numbers used here are 0 to 5 for reading pan, transform and volume and then writing them in
  // the same order, 6 stop, 7 attach, 8 start, 9 duration, 11 position, 13 load, 14 and 15 bytes
  // loaded and total, 17 construct, 18 and 19 reading and writing the policy flag, and 32 the ID3
  // members. A null host selects the fixture's own.
  Script2Value callSound(uintptr_t method, const Script2Value& self, std::initializer_list<Script2Value> args = {},
                         bool construct = false, Script2SoundHost* host = nullptr) {
    // The array bounds the call: a test may pass at most eight arguments.
    Script2Value a[8];
    int32_t n = 0;
    for (const Script2Value& v : args) a[n++] = v;
    NativeCallRecord r;
    r.rt = &rt();
    r.timeline = TreeHost::timeline(level0);
    r.argc = n;
    r.args = a;
    r.construct = construct;
    r.self = self;
    r.method = method;
    soundNativeCall(&r, host ? host : &sound);
    return r.result;
  }
  // new Sound(target) as script makes it: a plain object with a prototype.
  Script2Value newSound(std::initializer_list<Script2Value> args = {}) {
    // The object gets a prototype of its own because attaching a sound puts accessors there, which
    // a later test looks up through getProto.
    Script2Value proto = Script2Value::newObject(rt());
    Script2Value o = Script2Value::newObject(rt());
    o.object()->setProto(proto);
    callSound(17, o, args, true);
    return o;
  }
  double number(const Script2Value& v) { return d(v); }
  double member(const Script2Value& o, const char* name) {
    Script2Value v;
    // NaN compares unequal to every number, itself included, so a missing member fails an
    // EXPECT_EQ whatever value was expected.
    if (!o.isObject() || !script2::getMemberByName(rt(), o.object(), name, &v, 0, nullptr)) return std::nan("");
    return d(v);
  }
  std::string memberText(const Script2Value& o, const char* name) {
    Script2Value v;
    // The marker keeps a member that is absent apart from one that is present but empty.
    if (!o.isObject() || !script2::getMemberByName(rt(), o.object(), name, &v, 0, nullptr)) return "(none)";
    return s(v);
  }
};

TEST_F(SoundClassTest, PanTransformAndVolumeReadBackAsWritten) {
  Script2Value o = newSound();
  EXPECT_EQ(number(callSound(2, o)), 100);  // the player-wide volume at start
  struct Case {
    double pan;
    int32_t ll, rr;
    double readBack;
  };
  // Pan lowers the side it moves away from: 30 leaves left at 100 - 30 = 70 and right at 100, and
  // reading takes the 30 back from the lowered side. Negative values mirror this. The 2.9 is cut
  // to 2 before use, giving 98 and a reading of 2.
  const Case cases[] = {{30, 70, 100, 30}, {-30, 100, 70, -30}, {0, 100, 100, 0}, {100, 0, 100, 100},
                        {-100, 100, 0, -100}, {2.9, 98, 100, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pan);
    // Set before each case so that the zero expected below can come only from the write, not from
    // the starting state.
    sound.playerTransform.rightToLeft = 7;  // writePan resets the cross shares
    callSound(3, o, {num(c.pan)});
    EXPECT_EQ(sound.playerTransform.leftToLeft, c.ll);
    EXPECT_EQ(sound.playerTransform.rightToRight, c.rr);
    EXPECT_EQ(sound.playerTransform.rightToLeft, 0);
    EXPECT_EQ(number(callSound(0, o)), c.readBack);
  }
  // A pan beyond 32 bits wraps as script's integer conversion does and
  // never overflows the sum.
  callSound(3, o, {num(-4e9)});
  // NaN converts to 0, which centres the pan again. The whole record is then back at its defaults,
  // and the setTransform checks below rely on that.
  callSound(3, o, {num(std::numeric_limits<double>::quiet_NaN())});
  EXPECT_EQ(sound.playerTransform, SoundTransformRecord{});

  // setTransform: only the members present change, each as an integer.
  Script2Value t = Script2Value::newObject(rt());
  // In script the first letter names the speaker and the second the source channel, so "lr" lands
  // in rightToLeft. The fraction is dropped: 40.7 becomes 40.
  t.object()->setMemberByName("lr", num(40.7));
  callSound(4, o, {t});
  EXPECT_EQ(sound.playerTransform.rightToLeft, 40);
  EXPECT_EQ(sound.playerTransform.leftToLeft, 100);
  EXPECT_EQ(sound.playerTransform.leftToRight, 0);
  callSound(4, o, {num(5)});  // no members: nothing changes
  callSound(4, o);
  EXPECT_EQ(sound.playerTransform.rightToLeft, 40);
  // Reading answers a new object with all four members, in the same letter order as for writing.
  Script2Value back = callSound(1, o);
  EXPECT_EQ(member(back, "ll"), 100);
  EXPECT_EQ(member(back, "lr"), 40);
  EXPECT_EQ(member(back, "rl"), 0);
  EXPECT_EQ(member(back, "rr"), 100);

  callSound(5, o, {num(55.5)});
  EXPECT_EQ(number(callSound(2, o)), 55);
  // A missing argument converts to 0 and silences the sound; it is not taken as "leave unchanged".
  callSound(5, o);
  EXPECT_EQ(number(callSound(2, o)), 0);
}

TEST_F(SoundClassTest, ATargetedSoundChangesItsClipAndHonoursAccess) {
  // The target is given as a path string. Volume then goes to that clip's own record while the
  // player-wide one stays at 100.
  Script2Value o = newSound({str("a")});
  callSound(5, o, {num(20)});
  EXPECT_EQ(sound.transforms[tl(clipA)].volume, 20);
  EXPECT_EQ(sound.playerTransform.volume, 100);
  // A clip the caller may not reach: the writes are reported and refused,
  // the reads still answer.
  sound.contexts[tl(clipA)] = ctx(2);
  // Both lines are needed: the clip moves to context 2, and context 1, the caller, is refused
  // access to it.
  sound.refused.push_back({ctx(1), ctx(2)});
  callSound(5, o, {num(80)});
  callSound(3, o, {num(50)});
  EXPECT_EQ(sound.transforms[tl(clipA)].volume, 20);
  EXPECT_EQ(sound.transforms[tl(clipA)].leftToLeft, 100);
  EXPECT_EQ(number(callSound(2, o)), 20);
  // Two violations for two refused writes; the volume read in between adds none.
  EXPECT_EQ(std::count(sound.log.begin(), sound.log.end(), "violation"), 2);
  // A target that is not there: nothing at all.
  Script2Value lost = newSound({str("nothere")});
  EXPECT_TRUE(callSound(2, lost).isUndefined());
  callSound(5, lost, {num(1)});
  // An unresolved target does not fall back to the player-wide record: the write of 1 leaves it at
  // 100.
  EXPECT_EQ(sound.playerTransform.volume, 100);
}

TEST_F(SoundClassTest, ReceiversOfEveryOtherKindGetNothing) {
  Script2Value plain = Script2Value::newObject(rt());
  Script2Value array = newArray();
  Script2Value clip = this->clip(clipA);
  const Script2Value receivers[] = {Script2Value(), Script2Value::null(), num(3), str("s"), plain, array, clip,
                                    Script2Value::fromBoolean(true)};
  // Tries every number from 0 to 39, whether or not a method stands behind it. The constructor,
  // 17, has a test of its own.
  for (const Script2Value& self : receivers)
    for (uintptr_t m = 0; m < 40; ++m) {
      if (m == 17) continue;
      SCOPED_TRACE(m);
      EXPECT_TRUE(callSound(m, self, {num(1), num(2)}).isUndefined());
    }
  EXPECT_TRUE(sound.log.empty());
  EXPECT_EQ(sound.playerTransform, SoundTransformRecord{});
  // A kind-9 object without its record answers the block but needs the
  // record for the rest.
  Script2Value bare = Script2Value::newObject(rt());
  // Sets the kind by hand, without running the constructor, so the object claims to be a Sound but
  // has no record. Volume can still be read, from the player-wide record; the methods listed below
  // depend on the record and answer undefined without touching the player.
  bare.object()->setKind(script2::kObjectSound);
  EXPECT_EQ(number(callSound(2, bare)), 100);
  for (uintptr_t m : {6, 8, 9, 11, 14, 15, 18, 19}) EXPECT_TRUE(callSound(m, bare, {num(1)}).isUndefined());
  EXPECT_TRUE(sound.log.empty());
}

TEST_F(SoundClassTest, TheConstructorNeedsNewOnAPlainObject) {
  Script2Value o = newSound({str("a")});
  Script2SoundRecord* rec = soundRecordOf(o);
  ASSERT_NE(rec, nullptr);
  EXPECT_STREQ(rec->target, "a");
  // Here -1 means none: 0 is a real load number, the first one handed out.
  EXPECT_EQ(rec->soundId, -1);
  EXPECT_EQ(rec->loadId, -1);
  EXPECT_EQ(rec->checkPolicyFile, 0);
  // An explicit undefined or null target counts as no target, so the sound acts player-wide
  // instead of looking for a clip with such a name.
  for (const Script2Value& none : {Script2Value(), Script2Value::null()})
    EXPECT_EQ(soundRecordOf(newSound({none}))->target, nullptr);
  // Without `new`, on an array or on an object already a Sound: nothing.
  Script2Value plain = Script2Value::newObject(rt());
  callSound(17, plain, {}, false);
  EXPECT_EQ(soundRecordOf(plain), nullptr);
  Script2Value array = newArray();
  callSound(17, array, {}, true);
  EXPECT_EQ(soundRecordOf(array), nullptr);
  callSound(17, o, {str("b")}, true);
  // Compares the pointer: a second construction must not replace the record, or pointers other
  // code holds to the first one would dangle.
  EXPECT_EQ(soundRecordOf(o), rec);
  // The policy-file flag is the record's.
  EXPECT_FALSE((callSound(18, o).unwrapped() == script2::kWordTrue));
  // Any value is accepted and converted to a boolean; the non-empty string reads back as true.
  callSound(19, o, {str("yes")});
  EXPECT_TRUE((callSound(18, o).unwrapped() == script2::kWordTrue));
}

TEST_F(SoundClassTest, AttachStartStopAndDurationOfALinkedSound) {
  Script2Value o = newSound();
  // A missing linkage name attaches nothing; start has no sound then.
  callSound(7, o, {str("missing")});
  callSound(8, o);
  EXPECT_EQ(soundRecordOf(o)->soundId, -1);
  EXPECT_TRUE(callSound(9, o).isUndefined());
  EXPECT_TRUE(sound.log.empty());

  sound.exported[{tl(level0), "tone"}] = 7;
  // The definition holds a format word, a sample count, the data pointer and its size. Duration
  // comes from the first two alone, so null data is enough here.
  sound.definitions[{tl(level0), 7}] = {soundFormatWord(kCodecPcm, 2, true, false), 22050, nullptr, 0};
  callSound(7, o, {str("tone")});
  EXPECT_EQ(soundRecordOf(o)->soundId, 7);
  Script2Object* proto = o.object()->getProto();
  Script2Value v;
  // Attaching a sound puts "duration" and "id3" on the prototype as accessors, not on the object
  // as plain members.
  EXPECT_TRUE(proto->findAccessorRecord(Script2Value::fromName(rt().intern("duration"))));
  EXPECT_TRUE(proto->findAccessorRecord(Script2Value::fromName(rt().intern("id3"))));
  EXPECT_EQ(number(callSound(9, o)), 1000);  // 22,050 samples at 22 kHz
  EXPECT_EQ(number(callSound(11, o)), 0);

  struct Start {
    std::vector<Script2Value> args;
    const char* line;
  };
  // The offset is passed on unchanged, even when huge, negative or NaN. Loops go through a 32-bit
  // integer conversion modulo 2^32: 4294967297 is 2^32 + 1 and gives 1, while 1e300 is a multiple
  // of 2^32 and gives 0. With no arguments both are 0.
  const Start starts[] = {
      {{}, "start _level0 id 7 loops 0 offset 0"},
      {{num(1.5), num(3)}, "start _level0 id 7 loops 3 offset 1.5"},
      {{num(1e300), num(1e300)}, "start _level0 id 7 loops 0 offset 1e+300"},
      {{num(-5), num(-2)}, "start _level0 id 7 loops -2 offset -5"},
      {{str("x"), num(4294967297.0)}, "start _level0 id 7 loops 1 offset nan"},
  };
  for (const Start& s : starts) {
    sound.log.clear();
    NativeCallRecord r;
    Script2Value a[2];
    for (size_t i = 0; i < s.args.size(); ++i) a[i] = s.args[i];
    callSound(8, o, s.args.size() == 2 ? std::initializer_list<Script2Value>{a[0], a[1]}
                                       : std::initializer_list<Script2Value>{});
    ASSERT_EQ(sound.log.size(), 1u);
    EXPECT_EQ(sound.log[0], s.line);
  }
  sound.log.clear();
  callSound(6, o, {str("tone")});
  callSound(6, o);
  Script2Value targeted = newSound({str("a")});
  // Sets the sound directly, because "tone" is exported from level0 and not from clip a.
  soundRecordOf(targeted)->soundId = 7;
  callSound(6, targeted);
  // Three reaches of stop: a name stops that linked sound, no name and no target stops everything
  // in the caller's context, and a target without a name stops that clip.
  EXPECT_EQ(sound.log, (std::vector<std::string>{"stop _level0 tone", "stop context 1", "stop a"}));

  // Durations by rate code, rounded half up; a 5.5 kHz definition of 88
  // samples is 15.96 ms.
  const std::pair<uint32_t, double> rates[] = {{0, 16}, {1, 1}, {3, 0}};
  for (auto [rate, ms] : rates) {
    sound.definitions[{tl(level0), 7}] = {soundFormatWord(kCodecPcm, rate, true, false), rate == 0 ? 88u : 6u,
                                          nullptr, 0};
    EXPECT_EQ(number(callSound(9, o)), ms) << rate;
  }
}

TEST_F(SoundClassTest, StartOnAStreamingFileSeeksByFrame) {
  Script2Value o = newSound();
  Script2SoundRecord* rec = soundRecordOf(o);
  callSound(13, o, {str("tone.mp3"), Script2Value::fromBoolean(true)});
  // The first load takes number 0, so the node entered under files[0] below becomes this sound's
  // file.
  ASSERT_EQ(sound.log.back(), "load tone.mp3 as 0 flags 0x1900");
  FakeNode* file = tree().add(nullptr, "file");
  sound.files[0] = tl(file);
  // Fifty frames of 100 ms, five seconds in all. The separate duration of 4999.6 ms is there to
  // show rounding: it reads as 5000.
  sound.streams[tl(file)] = {100, 50};
  sound.fileMs[tl(file)] = 4999.6;
  struct Case {
    double seconds;
    int32_t frameIndex;
    int32_t cell;
    double position;
  };
  // The start time is cut to whole frames and the index is one less: 2500 / 100 = 25 gives 24, and
  // 150 / 100 gives 1, so index 0. Results are held within 0 to 49, and NaN counts as 0. The cell
  // counts 44,100 units a second: 110250 / 44100 is 2.5 s, read back as 2500 ms. At index 0 the
  // cell is 0, so 0.15 s reads as position 0.
  const Case cases[] = {{2.5, 24, 110250, 2500},
                        {0, 0, 0, 0},
                        {0.15, 0, 0, 0},
                        {1e12, 49, 220500, 5000},
                        {-1e12, 0, 0, 0},
                        {std::numeric_limits<double>::quiet_NaN(), 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    sound.log.clear();
    callSound(8, o, {num(c.seconds), num(1e9)});
    // The line carries no loop count: the billion passed as second argument has no effect on a
    // streaming file, and no event sound is started beside it.
    EXPECT_EQ(sound.log, std::vector<std::string>{"play file from " + std::to_string(c.frameIndex)});
    EXPECT_EQ(o.object()->getSoundCellValue(), c.cell);
    EXPECT_EQ(number(callSound(11, o)), c.position);
  }
  // A position past the file's length answers the length.
  o.object()->setSoundCellValue(230000);
  EXPECT_EQ(number(callSound(11, o)), 5000);
  EXPECT_EQ(number(callSound(9, o)), 5000);
  EXPECT_EQ(number(callSound(14, o)), 1234);
  EXPECT_TRUE(callSound(15, o).isUndefined());  // no total known
  // A file whose frames have no length starts nothing.
  sound.streams[tl(file)] = {0, 50};
  sound.log.clear();
  callSound(8, o, {num(1)});
  EXPECT_TRUE(sound.log.empty());
  // stop releases the file and stops its sounds.
  callSound(6, o);
  EXPECT_EQ(sound.log, (std::vector<std::string>{"release file", "stop file"}));
  // A second load unloads the first file and takes the next number.
  sound.log.clear();
  callSound(13, o, {str("again.mp3"), Script2Value::fromBoolean(true), num(1)});
  // The order matters: the old file is unloaded before the new load is asked for.
  EXPECT_EQ(sound.log, (std::vector<std::string>{"unload file", "load again.mp3 as 1 flags 0x1100"}));
  EXPECT_EQ(rec->loadId, 1);
}

TEST_F(SoundClassTest, ARefusedStreamUrlAnswersOnLoadFalse) {
  Script2Value o = newSound();
  std::vector<std::string> heard;
  // The lambda keeps a reference to heard, so heard must outlive each call that can fire onLoad.
  // The argument count is checked too: the handler must get exactly one value.
  o.object()->setMemberByName("onLoad", fn([&](Script2Object*, Script2Value* args, uint32_t argc) {
    heard.push_back(argc == 1 ? s(args[0]) : "wrong count");
    return Script2Value();
  }));
  // This verdict, not the text of the URL, is what refuses the load.
  sound.urlVerdict = 0;
  callSound(13, o, {str("file:///etc/passwd")});
  EXPECT_EQ(heard, std::vector<std::string>{"false"});
  // The record is marked as holding sound 1 even though the load was refused and nothing reached
  // the player.
  EXPECT_EQ(soundRecordOf(o)->soundId, 1);
  EXPECT_TRUE(sound.log.empty());
  callSound(13, o);  // no URL: nothing
  EXPECT_EQ(heard.size(), 1u);
  // With the policy flag the load waits for the policy check.
  sound.urlVerdict = 1;
  callSound(19, o, {Script2Value::fromBoolean(true)});
  callSound(13, o, {str("http://peer/a.mp3")});
  // The number 1 shows that the refused load had already used up 0, and that the call without a
  // URL took none.
  EXPECT_EQ(sound.log.back(), "load http://peer/a.mp3 as 1 flags 0x1100 after a policy check");
}

// An MP3 definition's bytes: an ID3v2.3 tag, a frame's worth of bytes,
// then (optionally) a 128-byte ID3v1 block.
std::vector<uint8_t> taggedData(bool v2, bool v1, bool track) {
  std::vector<uint8_t> out;
  if (v2) {
    auto frame = [&](const char* id, const std::string& text) {
      std::vector<uint8_t> f(id, id + 4);
      // An ID3v2.3 frame size counts the encoding byte and the text but not the ten-byte frame
      // header. It is written most significant byte first.
      const uint32_t size = uint32_t(text.size() + 1);
      for (int i = 3; i >= 0; --i) f.push_back(uint8_t(size >> (8 * i)));
      // These two zeros are the frame's flags; the third is the first byte of the body, the text
      // encoding.
      f.push_back(0);
      f.push_back(0);
      f.push_back(0);  // ISO-8859-1
      f.insert(f.end(), text.begin(), text.end());
      return f;
    };
    std::vector<uint8_t> frames;
    for (auto& f : {frame("TIT2", "Title Two"), frame("TRCK", "9"), frame("TCOM", "x")})
      frames.insert(frames.end(), f.begin(), f.end());
    // The tag size leaves out this ten-byte header and is stored with seven bits to a byte, so a
    // single byte works for totals below 128. The three frames take 20 + 12 + 12 = 44 bytes, which
    // makes the whole tag 54 bytes.
    const uint8_t head[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, uint8_t(frames.size())};
    out.assign(head, head + 10);
    out.insert(out.end(), frames.begin(), frames.end());
  }
  // Filler in place of audio. The last test subtracts the same 400 to find where the tag ends, so
  // the two numbers must change together.
  out.resize(out.size() + 400, 0x55);
  if (v1) {
    uint8_t block[128] = {};
    std::memcpy(block, "TAG", 3);
    // ID3v1 fields have fixed places: title at 3, artist at 33, year at 93, comment at 97, genre
    // at 127. The trailing tab and space are there to be trimmed, since the test expects "Song".
    std::memcpy(block + 3, "Song\t ", 6);
    std::memcpy(block + 33, "Artist", 6);
    std::memcpy(block + 93, "1999", 4);
    std::memset(block + 97, 'c', 30);
    // A zero at 125 followed by a non-zero byte marks 126 as a track number, which shortens the
    // comment to the 28 bytes from 97 to 124. The value 200 also shows that the byte is read as
    // unsigned.
    if (track) {
      block[125] = 0;
      block[126] = 200;
    }
    block[127] = 17;
    out.insert(out.end(), block, block + 128);
  }
  return out;
}

TEST_F(SoundClassTest, Id3MembersComeFromTheDefinitionsTags) {
  Script2Value o = newSound();
  EXPECT_TRUE(callSound(32, o).isUndefined());  // no sound, no tags
  soundRecordOf(o)->soundId = 3;
  const std::vector<uint8_t> track = taggedData(false, true, true);
  const std::vector<uint8_t> noTrack = taggedData(false, true, false);
  const std::vector<uint8_t> both = taggedData(true, true, true);
  const std::vector<uint8_t> none = taggedData(false, false, false);
  const uint32_t mp3 = soundFormatWord(kCodecMp3, 3, true, true);
  // Points the definition at the given bytes without copying them, so the vector must live until
  // the call is over. A format of 0 selects the MP3 word.
  auto use = [&](const std::vector<uint8_t>& data, uint32_t format = 0) {
    sound.definitions[{tl(level0), 3}] = {format ? format : mp3, 1000, data.data(), int32_t(data.size())};
    return callSound(32, o);
  };
  Script2Value t = use(track);
  EXPECT_EQ(memberText(t, "songname"), "Song");
  EXPECT_EQ(memberText(t, "artist"), "Artist");
  EXPECT_EQ(memberText(t, "year"), "1999");
  EXPECT_EQ(memberText(t, "comment"), std::string(28, 'c'));
  EXPECT_EQ(memberText(t, "track"), "200");
  EXPECT_EQ(memberText(t, "genre"), "17");
  t = use(noTrack);
  EXPECT_EQ(memberText(t, "comment"), std::string(30, 'c'));
  EXPECT_EQ(memberText(t, "track"), "(none)");
  t = use(both);  // the ID3v2 frames overwrite, and stand under their own names
  EXPECT_EQ(memberText(t, "songname"), "Title Two");
  EXPECT_EQ(memberText(t, "TIT2"), "Title Two");
  EXPECT_EQ(memberText(t, "track"), "9");
  EXPECT_EQ(memberText(t, "TCOM"), "x");
  // The ID3v2 tag has no artist frame, so the value from the ID3v1 block remains.
  EXPECT_EQ(memberText(t, "artist"), "Artist");
  EXPECT_TRUE(use(none).isUndefined());
  EXPECT_TRUE(use(track, soundFormatWord(kCodecPcm, 3, true, true)).isUndefined());  // not MP3
  // Every cut of the tagged data reads inside it.
  for (size_t n = 0; n <= both.size(); ++n) {
    std::vector<uint8_t> cut(both.begin(), both.begin() + long(n));
    use(cut);
  }
}

// A loaded file's sound starts at its first frame; the tag the file began
// with comes from the load once it has it, and is kept by the record.
TEST_F(SoundClassTest, ALoadedFilesLeadingTagIsReadOnceTheLoadHasIt) {
  Script2Value o = newSound();
  FakeNode* file = tree().add(level0, "file");
  sound.files[4] = tl(file);
  // With a loadId set, sound 1 is looked up in the file's own timeline and not in level0, hence
  // the definition keyed by file below.
  soundRecordOf(o)->soundId = 1;
  soundRecordOf(o)->loadId = 4;
  const std::vector<uint8_t> whole = taggedData(true, false, false);
  const size_t tagLength = whole.size() - 400;
  // Audio without the tag, as a loaded file's definition has it; a tag found later can only have
  // come from the host's soundFileId3v2Tag.
  const std::vector<uint8_t> frames(whole.begin() + long(tagLength), whole.end());
  sound.definitions[{tl(file), 1}] = {soundFormatWord(kCodecMp3, 3, true, true), 1000, frames.data(),
                                      int32_t(frames.size())};
  EXPECT_TRUE(callSound(32, o).isUndefined());  // still loading: no tag yet
  // The failed attempt must leave the record empty, otherwise the next call would not ask again
  // once the tag has arrived.
  EXPECT_EQ(soundRecordOf(o)->id3v2, nullptr);
  sound.fileTags[tl(file)].assign(whole.begin(), whole.begin() + long(tagLength));
  Script2Value t = callSound(32, o);
  EXPECT_EQ(memberText(t, "songname"), "Title Two");
  EXPECT_EQ(memberText(t, "track"), "9");
  ASSERT_NE(soundRecordOf(o)->id3v2, nullptr);
  // With the host's copy gone, the next answer has to come from the bytes the record kept.
  sound.fileTags.clear();  // kept by the record
  EXPECT_EQ(memberText(callSound(32, o), "TCOM"), "x");
}

}  // namespace
}  // namespace tq::sound
