// The sound classes in a movie's toplevel: the transform's pan arithmetic
// (NaN outside [-1, 1], the cross terms silencing pan), the hundredths a
// kept transform carries, the SoundMixer statics' checks, the enumerations,
// the audio device manager's stubs and the Sound load path's order of
// checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sound/natives/sound_transform.h"
#include "test_support.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/objects/atom_conversions.h"
#include "gc/collector/test_support.h"

using tq::testing::RootedAtoms;

namespace testdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

constexpr uint32_t kSoundTransform = 150, kSoundLoaderContext = 151, kId3Info = 152, kSoundCodec = 153,
                   kAudioPlaybackMode = 154, kAudioOutputChangeReason = 155, kAudioDecoder = 156,
                   kSoundMixer = 157, kMicrophoneEnhancedMode = 158, kMicrophoneEnhancedOptions = 159,
                   kAudioDeviceManager = 391, kSound = 392, kURLRequest = 473;

class SoundClassesTest : public testing::MovieToplevelTest {
 protected:
  void SetUp() override { startMovie(testdoc::gen::kRecord, "tq.testdoc.Doc"); }
  Atom n(double d) { return atomFromDouble(player_->collector(), d); }
  double num(Atom object, const char* name) { return atomToNumber(get(object, name)); }
  Atom cls(uint32_t number) { return core()->apiClass(top(), number)->toAtom(); }
  static bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
  void expectTransform(Atom t, std::vector<double> want) {
    const char* names[] = {"volume", "leftToLeft", "leftToRight", "rightToRight", "rightToLeft", "pan"};
    for (size_t i = 0; i < want.size(); i++)
      EXPECT_TRUE(same(num(t, names[i]), want[i])) << names[i] << " is " << num(t, names[i]) << ", expected " << want[i];
  }
};

TEST_F(SoundClassesTest, TransformPanArithmetic) {
  expectTransform(make(kSoundTransform), {1, 1, 0, 1, 0, 0});
  // "Reads back -1" in doubles: 1 - sqrt(2)^2 is -1.0000000000000004, the
  // same value the mixer's own transform arithmetic gives.
  expectTransform(make(kSoundTransform, {n(0.5), n(-1)}),
                  {0.5, std::sqrt(2.0), 0, 0, 0, sound::makeSoundTransform(0.5, -1).pan()});
  EXPECT_NEAR(num(make(kSoundTransform, {n(0.5), n(-1)}), "pan"), -1, 1e-15);
  // No clamping: the out-of-range side is NaN and pan reads it back.
  expectTransform(make(kSoundTransform, {n(1), n(2)}), {1, NAN, 0, std::sqrt(3.0), 0, NAN});
  // A cross term silences pan whatever the diagonals hold.
  Atom t = make(kSoundTransform, {n(1), n(0.5)});
  set(t, "leftToRight", n(0.25));
  EXPECT_EQ(num(t, "pan"), 0.0);
  set(t, "leftToRight", n(0));
  set(t, "rightToLeft", n(-3));
  EXPECT_EQ(num(t, "pan"), 0.0);
  // Plain doubles: no range check on write.
  set(t, "volume", n(1e300));
  EXPECT_EQ(num(t, "volume"), 1e300);
}

TEST_F(SoundClassesTest, MixerTransformKeepsHundredthsAndIsACopy) {
  Atom mixer = cls(kSoundMixer);
  expectTransform(get(mixer, "soundTransform"), {1, 1, 0, 1, 0, 0});
  Atom t = make(kSoundTransform, {n(0.555), n(2)});  // NaN in leftToLeft
  set(mixer, "soundTransform", t);
  Atom back = get(mixer, "soundTransform");
  // Truncated to hundredths; NaN is kept as 0 (a plain cast would be
  // undefined), sqrt(3) as 1.73.
  expectTransform(back, {0.55, 0, 0, 1.73, 0});
  set(t, "volume", n(0.25));
  EXPECT_EQ(num(get(mixer, "soundTransform"), "volume"), 0.55);
  EXPECT_NE(get(mixer, "soundTransform"), back);  // a new object each read
  EXPECT_EQ(raised([&] { set(mixer, "soundTransform", kNullObjectAtom); }), 2007);
}

TEST_F(SoundClassesTest, MixerStaticsChecks) {
  Atom mixer = cls(kSoundMixer);
  EXPECT_EQ(num(mixer, "bufferTime"), 0.0);
  set(mixer, "bufferTime", n(250));
  EXPECT_EQ(num(mixer, "bufferTime"), 250.0);
  EXPECT_EQ(raised([&] { set(mixer, "bufferTime", n(-1)); }), 2027);
  EXPECT_EQ(num(mixer, "bufferTime"), 250.0);

  EXPECT_EQ(text(get(mixer, "audioPlaybackMode")), "media");
  struct Case {
    const char* mode;
    int32_t error;
  };
  // The root movie here is older than version 23: "ambient" is refused.
  for (Case c : {Case{"voice", 0}, Case{"media", 0}, Case{"ambient", 2004}, Case{"Voice", 2004}, Case{"", 2004},
                 Case{"speaker", 2004}}) {
    EXPECT_EQ(raised([&] { set(mixer, "audioPlaybackMode", str(c.mode)); }), c.error) << c.mode;
  }
  EXPECT_EQ(text(get(mixer, "audioPlaybackMode")), "media");
  EXPECT_EQ(raised([&] { set(mixer, "audioPlaybackMode", kNullObjectAtom); }), 2007);

  EXPECT_EQ(get(mixer, "useSpeakerphoneForVoice"), kFalseAtom);
  set(mixer, "useSpeakerphoneForVoice", kTrueAtom);
  EXPECT_EQ(get(mixer, "useSpeakerphoneForVoice"), kTrueAtom);
}

// An enhanced microphone's options: the defaults, modes and echo paths
// outside their lists ignored without an error, autoGain always false.
TEST_F(SoundClassesTest, MicrophoneEnhancedOptionsIgnoreWhatTheyCannotHold) {
  Atom o = make(kMicrophoneEnhancedOptions);
  EXPECT_EQ(text(get(o, "mode")), "fullDuplex");
  EXPECT_EQ(num(o, "echoPath"), 128.0);
  EXPECT_EQ(get(o, "nonLinearProcessing"), kTrueAtom);
  EXPECT_EQ(get(o, "autoGain"), kFalseAtom);
  EXPECT_EQ(num(o, "isVoiceDetected"), -1.0);
  struct Mode {
    const char* set;
    const char* after;
  };
  for (Mode m : {Mode{"headset", "headset"}, Mode{"loud", "headset"}, Mode{"HEADSET", "headset"},
                 Mode{"", "headset"}, Mode{"off", "off"}, Mode{"speakerMute", "speakerMute"}})
    EXPECT_EQ(raised([&] { set(o, "mode", str(m.set)); }), 0) << m.set;
  EXPECT_EQ(text(get(o, "mode")), "speakerMute");
  EXPECT_EQ(raised([&] { set(o, "mode", kNullObjectAtom); }), 0);
  EXPECT_EQ(text(get(o, "mode")), "speakerMute");
  struct Path {
    double set, after;
  };
  for (Path p : {Path{200, 128}, Path{256, 256}, Path{-1, 256}, Path{128.9, 128}, Path{4294967424.0, 128},
                 Path{NAN, 128}})
    {
      set(o, "echoPath", n(p.set));
      EXPECT_EQ(num(o, "echoPath"), p.after) << p.set;
    }
  set(o, "autoGain", kTrueAtom);
  EXPECT_EQ(get(o, "autoGain"), kFalseAtom);
  set(o, "nonLinearProcessing", kFalseAtom);
  EXPECT_EQ(get(o, "nonLinearProcessing"), kFalseAtom);
  set(o, "isVoiceDetected", n(1));
  EXPECT_EQ(num(o, "isVoiceDetected"), 1.0);
}

TEST_F(SoundClassesTest, EnumerationsContextsAndTags) {
  struct Constant {
    uint32_t cls;
    const char* name;
    const char* value;
  };
  for (Constant c : {Constant{kSoundCodec, "NELLYMOSER", "NellyMoser"}, Constant{kSoundCodec, "SPEEX", "Speex"},
                     Constant{kSoundCodec, "PCMA", "pcma"}, Constant{kSoundCodec, "PCMU", "pcmu"},
                     Constant{kAudioPlaybackMode, "AMBIENT", "ambient"}, Constant{kAudioPlaybackMode, "MEDIA", "media"},
                     Constant{kAudioPlaybackMode, "VOICE", "voice"},
                     Constant{kAudioOutputChangeReason, "USER_SELECTION", "userSelection"},
                     Constant{kAudioOutputChangeReason, "DEVICE_CHANGE", "deviceChange"},
                     Constant{kAudioDecoder, "DOLBY_DIGITAL", "DolbyDigital"},
                     Constant{kAudioDecoder, "DOLBY_DIGITAL_PLUS", "DolbyDigitalPlus"},
                     Constant{kAudioDecoder, "DTS", "DTS"}, Constant{kAudioDecoder, "DTS_EXPRESS", "DTSExpress"},
                     Constant{kAudioDecoder, "DTS_HD_HIGH_RESOLUTION_AUDIO", "DTSHDHighResolutionAudio"},
                     Constant{kAudioDecoder, "DTS_HD_MASTER_AUDIO", "DTSHDMasterAudio"},
                     Constant{kMicrophoneEnhancedMode, "FULL_DUPLEX", "fullDuplex"},
                     Constant{kMicrophoneEnhancedMode, "HALF_DUPLEX", "halfDuplex"},
                     Constant{kMicrophoneEnhancedMode, "HEADSET", "headset"},
                     Constant{kMicrophoneEnhancedMode, "SPEAKER_MUTE", "speakerMute"},
                     Constant{kMicrophoneEnhancedMode, "OFF", "off"}}) {
    EXPECT_EQ(text(get(cls(c.cls), c.name)), c.value) << c.name;
  }
  Atom context = make(kSoundLoaderContext);
  EXPECT_EQ(num(context, "bufferTime"), 1000.0);
  EXPECT_EQ(get(context, "checkPolicyFile"), kFalseAtom);
  context = make(kSoundLoaderContext, {n(20), kTrueAtom});
  EXPECT_EQ(num(context, "bufferTime"), 20.0);
  EXPECT_EQ(get(context, "checkPolicyFile"), kTrueAtom);

  // The tag record starts empty and takes frames it does not name.
  Atom tags = make(kId3Info);
  for (const char* field : {"songName", "artist", "album", "year", "comment", "genre", "track"})
    EXPECT_EQ(text(get(tags, field)), "<null>") << field;
  set(tags, "TPE2", str("band"));
  EXPECT_EQ(text(get(tags, "TPE2")), "band");

  Atom devices = cls(kAudioDeviceManager);
  EXPECT_EQ(get(devices, "isSupported"), kFalseAtom);
  EXPECT_EQ(text(get(devices, "audioDeviceManager")), "<null>");
}

TEST_F(SoundClassesTest, SoundLoadOrderOfChecks) {
  // No code of a security context asks here (this movie has none), and
  // such a caller is shown no sound's URL: "" whatever was loaded (the
  // URL a movie's code reads is checked through tq-play).
  // Without a request nothing is loaded, and a later load may start one.
  Atom sound = make(kSound);
  EXPECT_EQ(text(get(sound, "url")), "");
  EXPECT_EQ(raised([&] { call(sound, "load", {kNullObjectAtom}); }), 0);
  Atom request = make(kURLRequest, {str("clip.mp3")});
  EXPECT_EQ(raised([&] { call(sound, "load", {request}); }), 0);
  EXPECT_EQ(get(sound, "isURLInaccessible"), kTrueAtom);
  EXPECT_EQ(text(get(sound, "url")), "");
  // A sound has one source: a second load is refused, even of nothing.
  EXPECT_EQ(raised([&] { call(sound, "load", {request}); }), 2037);
  EXPECT_EQ(raised([&] { call(sound, "load", {kNullObjectAtom}); }), 2037);
  // The constructor loads what it is given, with its context.
  Atom made = make(kSound, {request, make(kSoundLoaderContext, {n(5)})});
  EXPECT_EQ(text(get(made, "url")), "");
  EXPECT_EQ(raised([&] { call(made, "load", {request}); }), 2037);
  // close needs a download.
  EXPECT_EQ(raised([&] { call(make(kSound), "close"); }), 2029);
  EXPECT_EQ(raised([&] { call(made, "close"); }), 0);
  EXPECT_EQ(get(made, "isBuffering"), kFalseAtom);
}

// A byte array of `count` shorts (a ramp), position 0.
ByteArrayObject* shortRamp(Toplevel* top, int32_t count) {
  ByteArrayObject* a = byteArrayClassOf(top)->constructNoArgs();
  for (int32_t i = 0; i < count; i++) a->writeShort(i * 8);
  a->bytes().setPosition(0);
  return a;
}

TEST_F(SoundClassesTest, LoadPcmChecksInOrderAndKeepsTheOldSound) {
  Atom sound = make(kSound);
  // 44100 mono shorts at 22050 Hz: two seconds once converted.
  Atom good = shortRamp(top(), 44100)->toAtom();
  EXPECT_EQ(raised([&] { call(sound, "loadPCMFromByteArray", {good, n(44100), str("short"), kFalseAtom, n(22050)}); }), 0);
  EXPECT_EQ(num(sound, "length"), 2000.0);
  EXPECT_EQ(num(sound, "bytesLoaded"), 88200.0);
  EXPECT_EQ(num(sound, "bytesTotal"), 88200.0);
  // Data from a byte array is the sound's one source: no download after it.
  EXPECT_EQ(raised([&] { call(sound, "load", {make(kURLRequest, {str("late.mp3")})}); }), 2037);
  EXPECT_EQ(raised([&] { call(sound, "close"); }), 2029);
  // 100 bytes: 50 shorts, but only 25 floats.
  Atom small = shortRamp(top(), 50)->toAtom();
  // The table's strings are made here, on the stack the collector scans:
  // a vector's block is not scanned, and each call below may collect.
  const Atom shortName = str("short"), floatName = str("float"), intName = str("int"), capitalName = str("Short");
  struct Case {
    const char* what;
    RootedAtoms args;
    int32_t error;
  };
  for (const Case& c : std::vector<Case>{
           {"null array", {kNullObjectAtom, n(10), shortName}, 2007},
           {"null format", {small, n(10), kNullObjectAtom}, 2007},
           {"unknown format", {small, n(10), intName}, 2005},
           {"format case", {small, n(10), capitalName}, 2005},
           {"rate 1", {small, n(10), shortName, kFalseAtom, n(1)}, 2084},
           {"rate above 96000", {small, n(10), shortName, kFalseAtom, n(96001)}, 2084},
           {"no samples", {small, n(0), shortName, kFalseAtom}, 2084},
           {"shorts beyond the end", {small, n(51), shortName, kFalseAtom}, 2084},
           {"stereo shorts beyond the end", {small, n(26), shortName, kTrueAtom}, 2084},
           // Four bytes per float sample: counting two would pass this
           // check and run out of bytes half way through the conversion.
           {"floats beyond the end", {small, n(26), floatName, kFalseAtom}, 2084},
       }) {
    EXPECT_EQ(raised([&] { call(sound, "loadPCMFromByteArray", c.args); }), c.error) << c.what;
    EXPECT_EQ(num(sound, "length"), 2000.0) << c.what << ": the old sound is kept";
  }
  EXPECT_EQ(raised([&] { call(sound, "loadPCMFromByteArray", {small, n(25), floatName, kFalseAtom}); }), 0);
  EXPECT_EQ(raised([&] { call(sound, "loadPCMFromByteArray", {small, n(25), shortName, kTrueAtom, n(44100)}); }),
            0);
  EXPECT_NEAR(num(sound, "length"), 25 / 44.1, 1e-9);
}

TEST_F(SoundClassesTest, ExtractContinuesRestartsAndEnds) {
  Atom sound = make(kSound);
  ByteArrayObject* none = byteArrayClassOf(top())->constructNoArgs();
  EXPECT_EQ(atomToNumber(call(sound, "extract", {none->toAtom(), n(10)})), 0.0);  // no data
  EXPECT_EQ(raised([&] { call(sound, "extract", {kNullObjectAtom, n(10)}); }), 2007);
  call(sound, "loadPCMFromByteArray", {shortRamp(top(), 200)->toAtom(), n(100), str("short"), kTrueAtom});
  EXPECT_NEAR(num(sound, "length"), 100 / 44.1, 1e-9);
  // Two calls that continue give what one call from 0 gives.
  ByteArrayObject* whole = byteArrayClassOf(top())->constructNoArgs();
  EXPECT_EQ(atomToNumber(call(sound, "extract", {whole->toAtom(), n(60), n(0)})), 60.0);
  ByteArrayObject* parts = byteArrayClassOf(top())->constructNoArgs();
  EXPECT_EQ(atomToNumber(call(sound, "extract", {parts->toAtom(), n(25), n(0)})), 25.0);
  EXPECT_EQ(atomToNumber(call(sound, "extract", {parts->toAtom(), n(35)})), 35.0);
  ASSERT_EQ(whole->bytes().length(), 60u * 8);
  ASSERT_EQ(parts->bytes().length(), 60u * 8);
  EXPECT_EQ(std::memcmp(whole->bytes().readableData(), parts->bytes().readableData(), 60 * 8), 0);
  // The rest of the data, then nothing; a start past the end writes none.
  EXPECT_EQ(atomToNumber(call(sound, "extract", {parts->toAtom(), n(1000)})), 40.0);
  EXPECT_EQ(atomToNumber(call(sound, "extract", {parts->toAtom(), n(1000)})), 0.0);
  EXPECT_EQ(atomToNumber(call(sound, "extract", {parts->toAtom(), n(10), n(500)})), 0.0);
  // A start restarts: frames 50.. are the whole run's frames 50..
  ByteArrayObject* again = byteArrayClassOf(top())->constructNoArgs();
  EXPECT_EQ(atomToNumber(call(sound, "extract", {again->toAtom(), n(10), n(50)})), 10.0);
  EXPECT_EQ(std::memcmp(again->bytes().readableData(), whole->bytes().readableData() + 50 * 8, 10 * 8), 0);
}

// The floats go in at the target's position in its byte order, over runs
// of the extractor's buffer (1,500 frames are three of them): the two
// orders hold the same floats, and past the import filter's lead-in (its
// 31-frame delay) they are the ramp's shorts, left 16k and right 16k + 8.
TEST_F(SoundClassesTest, ExtractWritesInTheTargetsOrderAtItsPosition) {
  Atom sound = make(kSound);
  call(sound, "loadPCMFromByteArray", {shortRamp(top(), 3000)->toAtom(), n(1500), str("short"), kTrueAtom});
  std::vector<uint32_t> words[2];
  for (uint32_t order : {DataIOBase::kBigEndian, DataIOBase::kLittleEndian}) {
    SCOPED_TRACE(order);
    ByteArrayObject* out = byteArrayClassOf(top())->constructNoArgs();
    out->bytes().endian = order;
    for (int i = 0; i < 3; ++i) out->writeByte(0x55);
    EXPECT_EQ(atomToNumber(call(sound, "extract", {out->toAtom(), n(1500), n(0)})), 1500.0);
    ASSERT_EQ(out->bytes().length(), 3u + 1500 * 8);
    EXPECT_EQ(out->bytes().position(), 3u + 1500 * 8);
    EXPECT_EQ(out->bytes().readableData()[2], 0x55);
    words[order].resize(3000);
    std::memcpy(words[order].data(), out->bytes().readableData() + 3, 3000 * 4);
    out->bytes().setPosition(3 + 40 * 8);
    for (int32_t k = 40; k < 1500; ++k) {
      ASSERT_EQ(float(out->readFloat()), float(16 * (k - 31)) / 32768) << k;
      ASSERT_EQ(float(out->readFloat()), float(16 * (k - 31) + 8) / 32768) << k;
    }
  }
  for (size_t i = 0; i < 3000; ++i)
    ASSERT_EQ(words[DataIOBase::kBigEndian][i], __builtin_bswap32(words[DataIOBase::kLittleEndian][i])) << i;
}

}  // namespace
}  // namespace tq
