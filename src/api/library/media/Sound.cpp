// The sound classes' script halves: the transform's five doubles and pan,
// the SoundMixer statics (values kept by the class until the mixer output
// takes them) and its natives over the mixer, the audio device manager's
// stubs, the Sound load path, play and the SoundChannel members (over the
// native halves of Sound.native.h).
#include "bodies/Sound.bodies.h"
#include "Sound.native.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/media/AudioDeviceManager.h"
#include "api/glint/media/ID3Info.h"
#include "api/glint/media/MicrophoneEnhancedOptions.h"
#include "api/glint/media/Sound.h"
#include "api/glint/media/SoundChannel.h"
#include "api/glint/media/SoundLoaderContext.h"
#include "api/glint/media/SoundMixer.h"
#include "api/glint/media/SoundTransform.h"
#include "api/glint/net/URLRequest.h"
#include "player/core/player/core_player.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "netbase/security/access.h"
#include "netbase/url/parsed_url.h"
#include "sound/codecs/sound_format.h"
#include "sound/mixer/sound_mixer_output.h"
#include "sound/natives/id3_tag_reader.h"
#include "sound/natives/mixer_spectrum.h"
#include "sound/natives/pcm_import.h"
#include "sound/natives/sound_extractor.h"
#include "sound/natives/sound_transform.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <string>

namespace api::impl {

using api::glint_media::AudioDeviceManager;
using api::glint_media::ID3Info;
using api::glint_media::MicrophoneEnhancedOptions;
using api::glint_media::Sound;
using api::glint_media::SoundChannel;
using api::glint_media::SoundLoaderContext;
using api::glint_media::SoundMixer;
using api::glint_media::SoundTransform;
using api::glint_net::URLRequest;

// --- MicrophoneEnhancedOptions -----------------------------------------------------

void MicrophoneEnhancedOptions_ctor(pc::FrameOf<MicrophoneEnhancedOptions>& f, NN<MicrophoneEnhancedOptions> self) {
  f.superConstruct<MicrophoneEnhancedOptions::Base>(self);
  set_m_mode(self, f.str("fullDuplex"_s));
  set_m_echoPath(self, 128);
  set_m_nlp(self, true);
  set_m_isVoiceDetected(self, -1);
}

void MicrophoneEnhancedOptions_set_mode(pc::FrameOf<MicrophoneEnhancedOptions>& f, NN<MicrophoneEnhancedOptions> self,
                                        String* mode) {
  if (!mode) return;
  const std::string m = tq::utf8Text(mode);
  for (const char* known : {"fullDuplex", "halfDuplex", "headset", "speakerMute", "off"})
    if (m == known) set_m_mode(self, mode);
}
void MicrophoneEnhancedOptions_set_echoPath(pc::FrameOf<MicrophoneEnhancedOptions>& f,
                                            NN<MicrophoneEnhancedOptions> self, int32_t echoPath) {
  if (echoPath == 128 || echoPath == 256) set_m_echoPath(self, echoPath);
}
void MicrophoneEnhancedOptions_set_nonLinearProcessing(pc::FrameOf<MicrophoneEnhancedOptions>& f,
                                                       NN<MicrophoneEnhancedOptions> self, bool enabled) {
  set_m_nlp(self, enabled);
}
bool MicrophoneEnhancedOptions_get_autoGain(pc::FrameOf<MicrophoneEnhancedOptions>& f,
                                            NN<MicrophoneEnhancedOptions> self) {
  return false;
}
void MicrophoneEnhancedOptions_set_autoGain(pc::FrameOf<MicrophoneEnhancedOptions>& f,
                                            NN<MicrophoneEnhancedOptions> self, bool enabled) {}
void MicrophoneEnhancedOptions_set_isVoiceDetected(pc::FrameOf<MicrophoneEnhancedOptions>& f,
                                                   NN<MicrophoneEnhancedOptions> self, int32_t voiceDetected) {
  set_m_isVoiceDetected(self, voiceDetected);
}

// --- SoundTransform ----------------------------------------------------------------

void SoundTransform_ctor(pc::FrameOf<SoundTransform>& f, NN<SoundTransform> self, double vol, double panning) {
  f.superConstruct<SoundTransform::Base>(self);
  self.set_volume(vol);
  self.set_pan(panning);
}

void SoundTransform_set_volume(pc::FrameOf<SoundTransform>& f, NN<SoundTransform> self, double v) { set__volume(self, v); }
void SoundTransform_set_leftToLeft(pc::FrameOf<SoundTransform>& f, NN<SoundTransform> self, double v) {
  set__leftToLeft(self, v);
}
void SoundTransform_set_leftToRight(pc::FrameOf<SoundTransform>& f, NN<SoundTransform> self, double v) {
  set__leftToRight(self, v);
}
void SoundTransform_set_rightToRight(pc::FrameOf<SoundTransform>& f, NN<SoundTransform> self, double v) {
  set__rightToRight(self, v);
}
void SoundTransform_set_rightToLeft(pc::FrameOf<SoundTransform>& f, NN<SoundTransform> self, double v) {
  set__rightToLeft(self, v);
}

double SoundTransform_get_pan(pc::FrameOf<SoundTransform>& f, NN<SoundTransform> self) {
  // The right diagonal is not consulted: a transform made by the setter
  // reads back the pan it was given.
  if (_leftToRight(self) == 0 && _rightToLeft(self) == 0) return 1 - _leftToLeft(self) * _leftToLeft(self);
  return 0;
}

void SoundTransform_set_pan(pc::FrameOf<SoundTransform>& f, NN<SoundTransform> self, double p) {
  // No clamping: a pan outside [-1, 1] stores NaN in one diagonal.
  set__leftToLeft(self, std::sqrt(1 - p));
  set__leftToRight(self, 0.0);
  set__rightToRight(self, std::sqrt(1 + p));
  set__rightToLeft(self, 0.0);
}

// --- SoundMixer --------------------------------------------------------------------

namespace {

tq::sound::SoundTransformValues valuesOf(NN<SoundTransform> t) {
  return {t.volume(), t.leftToLeft(), t.leftToRight(), t.rightToRight(), t.rightToLeft()};
}

// A new transform carrying what a channel or the player keeps: hundredths.
SoundTransform transformFromValues(pc::Frame& f, const tq::sound::SoundTransformValues& kept) {
  tq::sound::SoundTransformValues v = tq::sound::soundTransformFromRecord(tq::sound::soundTransformToRecord(kept));
  NN<SoundTransform> t = f.construct<SoundTransform>(1.0, 0.0);
  t.set_volume(v.volume);
  t.set_leftToLeft(v.leftToLeft);
  t.set_leftToRight(v.leftToRight);
  t.set_rightToRight(v.rightToRight);
  t.set_rightToLeft(v.rightToLeft);
  return t;
}

std::string utf8Of(String* s) {
  std::string out;
  tq::appendStringUtf8(out, s);
  return out;
}

// The context of the running code (null when none runs: the player's own
// calls are not checked).
tq::SecurityContext* soundCallerContext(pc::Frame& f) {
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  void* code = core->currentCodeContext();
  return code ? core->securityContextOfCode(code) : nullptr;
}

// The player's sound, made on first use (null without a player).
tq::PlayerSound* playerSoundOf(pc::Frame& f) {
  tq::CorePlayer* player = static_cast<tq::PlayerScriptCore*>(f.core())->player();
  if (!player) return nullptr;
  player->soundSink();
  return player->playerSound();
}

// SecurityError 2070 unless the running code may reach the stage's owner
// (the root movie's content).
void checkStageOwner(pc::Frame& f) {
  tq::CorePlayer* player = static_cast<tq::PlayerScriptCore*>(f.core())->player();
  tq::SecurityContext* owner = player ? player->rootSecurityContext() : nullptr;
  tq::SecurityContext* caller = soundCallerContext(f);
  if (!owner || !caller || caller == owner || tq::contentAccessVerdict(caller, owner) == tq::kContentAllowed) return;
  tq::ScriptCore* core = f.toplevel()->core();
  auto urlOf = [&](tq::SecurityContext* s) {
    const char* u = s->loadedUrl.url.text();
    return core->newStringUTF8(u ? u : "", -1);
  };
  f.toplevel()->throwError(tq::kSecurityErrorClassNumber, 2070, {urlOf(caller), urlOf(owner)});
}

// SecurityError when the running code may not read the sound's content
// (`api` names the operation in the message); the sound's own code and no
// running code pass.
void checkSoundContent(pc::Frame& f, natives::SoundObject* sound, const char* api) {
  tq::SecurityContext* caller = soundCallerContext(f);
  tq::SecurityContext* content = sound->contentContext();
  if (!caller || caller == content) return;
  const uint32_t verdict = natives::soundContentVerdict(caller, content);
  if (verdict == tq::kContentAllowed) return;
  tq::throwSecurityViolation(f.toplevel(), tq::ViolationKind(verdict), api, caller->loadedUrl.url.text(),
                             content ? content->loadedUrl.url.text() : nullptr);
}

int32_t contentVersion(pc::Frame& f) {
  tq::CorePlayer* player = static_cast<tq::PlayerScriptCore*>(f.core())->player();
  return player ? player->getRootMovieVersion() : 0;
}

}  // namespace

int32_t SoundMixer_static_get_bufferTime(pc::Frame& f, NN<SoundMixer::Class> self) {
  tq::PlayerSound* ps = playerSoundOf(f);
  return ps ? ps->bufferTime() : _bufferTime(self);
}

void SoundMixer_static_set_bufferTime(pc::Frame& f, NN<SoundMixer::Class> self, int32_t value) {
  if (value < 0)
    tq::check_raise::negativeArgument(f.toplevel(), value, "bufferTime");
  checkStageOwner(f);
  set__bufferTime(self, value);
  if (tq::PlayerSound* ps = playerSoundOf(f)) ps->setBufferTime(value);
}

SoundTransform SoundMixer_static_get_soundTransform(pc::Frame& f, NN<SoundMixer::Class> self) {
  if (tq::PlayerSound* ps = playerSoundOf(f))
    return transformFromValues(f, tq::sound::soundTransformFromRecord(ps->globalSoundTransform()));
  SoundTransform kept = _transform(self);
  if (!kept.p) return transformFromValues(f, {});
  return transformFromValues(f, valuesOf(NN<SoundTransform>(kept.p)));
}

void SoundMixer_static_set_soundTransform(pc::Frame& f, NN<SoundMixer::Class> self, SoundTransform value) {
  if (!value.p) tq::check_raise::nullArgument(f.toplevel(), "sndTransform");
  checkStageOwner(f);
  // Kept as hundredths: changing the caller's object later changes nothing.
  tq::sound::SoundTransformValues v = valuesOf(NN<SoundTransform>(value.p));
  if (tq::PlayerSound* ps = playerSoundOf(f)) ps->setGlobalSoundTransform(tq::sound::soundTransformToRecord(v));
  set__transform(self, transformFromValues(f, v));
}

String* SoundMixer_static_get_audioPlaybackMode(pc::Frame& f, NN<SoundMixer::Class> self) {
  if (tq::PlayerSound* ps = playerSoundOf(f)) {
    const char* name = tq::sound::playbackModeName(ps->ensureMixer()->playbackMode());
    return name ? f.toplevel()->core()->internStringUTF8(name) : nullptr;
  }
  String* mode = _playbackMode(self);
  return mode ? mode : f.str("media"_s);
}

void SoundMixer_static_set_audioPlaybackMode(pc::Frame& f, NN<SoundMixer::Class> self, String* value) {
  if (!value) tq::check_raise::nullArgument(f.toplevel(), "audioPlaybackMode");
  // "ambient" is a mode of content above version 22 only.
  std::optional<int32_t> mode = tq::sound::playbackModeOfName(utf8Of(value), contentVersion(f));
  if (!mode) f.toplevel()->throwArgumentError(2004);
  set__playbackMode(self, value);
  // The output's session category follows the mode.
  if (tq::PlayerSound* ps = playerSoundOf(f)) ps->ensureMixer()->setPlaybackMode(*mode);
}

bool SoundMixer_static_get_useSpeakerphoneForVoice(pc::Frame& f, NN<SoundMixer::Class> self) {
  if (tq::PlayerSound* ps = playerSoundOf(f)) return ps->ensureMixer()->useSpeakerphoneForVoice();
  return _speakerphone(self);
}
void SoundMixer_static_set_useSpeakerphoneForVoice(pc::Frame& f, NN<SoundMixer::Class> self, bool value) {
  set__speakerphone(self, value);
  if (tq::PlayerSound* ps = playerSoundOf(f)) ps->ensureMixer()->setUseSpeakerphoneForVoice(value);
}

// --- AudioDeviceManager (no output devices to choose on this platform) --------------

void AudioDeviceManager_ctor(pc::FrameOf<AudioDeviceManager>& f, NN<AudioDeviceManager> self) {
  f.toplevel()->throwArgumentError(2012, {f.str("AudioDeviceManager"_s)});
}

builtin::Array AudioDeviceManager_get_deviceNames(pc::FrameOf<AudioDeviceManager>& f, NN<AudioDeviceManager> self) {
  return builtin::Array{};
}
int32_t AudioDeviceManager_get_selectedDeviceIndex(pc::FrameOf<AudioDeviceManager>& f, NN<AudioDeviceManager> self) {
  return 0;
}
void AudioDeviceManager_set_selectedDeviceIndex(pc::FrameOf<AudioDeviceManager>& f, NN<AudioDeviceManager> self,
                                                int32_t value) {}
AudioDeviceManager AudioDeviceManager_static_getInstance(pc::Frame& f, NN<AudioDeviceManager::Class> self) {
  return AudioDeviceManager{};
}
AudioDeviceManager AudioDeviceManager_static_get_audioDeviceManager(pc::Frame& f, NN<AudioDeviceManager::Class> self) {
  return AudioDeviceManager_static_getInstance(f, self);
}
bool AudioDeviceManager_static_get_isSupported(pc::Frame& f, NN<AudioDeviceManager::Class> self) { return false; }

// --- Sound -------------------------------------------------------------------------

void Sound_ctor(pc::FrameOf<Sound>& f, NN<Sound> self, URLRequest stream, SoundLoaderContext context) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  // Unconditional: a null request loads nothing.
  self.load(stream, context);
}

void Sound_load(pc::FrameOf<Sound>& f, NN<Sound> self, URLRequest stream, SoundLoaderContext context) {
  // Private members are final: their bodies are called directly.
  SoundLoaderContext built = Sound__buildLoaderContext(f, self, context);
  if (!built.p) f.toplevel()->throwTypeError(1009);
  NN<SoundLoaderContext> c(built.p);
  Sound__load(f, self, stream, c.checkPolicyFile(), c.bufferTime());
}

SoundLoaderContext Sound__buildLoaderContext(pc::FrameOf<Sound>& f, NN<Sound> self, SoundLoaderContext context) {
  if (context.p) return context;
  return f.construct<SoundLoaderContext>(1000.0, false);
}

void Sound__load(pc::FrameOf<Sound>& f, NN<Sound> self, URLRequest stream, bool checkPolicyFile, double bufferTime) {
  // One source per sound: a second load, even of nothing new, is refused,
  // and so is a load into a sound holding data from a byte array.
  natives::SoundObject* native = static_cast<natives::SoundObject*>(self.p);
  if (_started(self) || _pcm(self).p || native->hasSource()) f.toplevel()->throwIllegalOperationError(2037);
  if (!stream.p) {
    // An embedded sound: the character bound to this class, complete at
    // once (none bound: the sound stays empty and play refuses it).
    if (native->bindLinkedCharacter()) set__bytesLoaded(self, uint32_t(native->soundData().dataLength));
    return;
  }
  set__bufferTime(self, bufferTime);
  NN<URLRequest> request(stream.p);
  if (request.digest()) f.toplevel()->throwIOError(2042);
  // The request as the load sends it (a null URL is TypeError 2007), then
  // the checks and the download; the sound plays what has arrived.
  natives::ScriptLoadRequest load = natives::gatherLoadRequest(f, stream);
  set__checkPolicyFile(self, checkPolicyFile);
  set__url(self, request.url());
  set__started(self, true);
  native->setLoadStarted();
  native->startUrlLoad(load, checkPolicyFile, bufferTime);
}

// --- Sound data from byte arrays ---------------------------------------------------

namespace {

tq::ByteArrayObject* byteArrayOf(pc::ObjectHandle h) { return static_cast<tq::ByteArrayObject*>(h.p); }

// `extract`'s writer: each run of floats goes into the array in its byte
// order with one write (as writeFloat would store them one by one).
tq::sound::SoundExtractor::FloatWriter floatsInto(tq::ByteArrayObject* out) {
  return [out](const float* samples, int32_t count) {
    tq::ByteArray& bytes = out->bytes();
    if (bytes.littleEndian()) {
      bytes.write(samples, uint32_t(count) * 4);
      return;
    }
    uint32_t swapped[1024];
    for (int32_t at = 0; at < count;) {
      const int32_t n = std::min<int32_t>(count - at, 1024);
      for (int32_t i = 0; i < n; ++i) {
        uint32_t u;
        std::memcpy(&u, samples + at + i, 4);
        swapped[i] = __builtin_bswap32(u);
      }
      bytes.write(swapped, uint32_t(n) * 4);
      at += n;
    }
  };
}

// The imported frames as the decoders see them: codec 0, 44.1 kHz, 16-bit
// stereo in the platform's order.
tq::SoundData pcmSoundData(tq::ByteArrayObject* pcm) {
  tq::SoundData data;
  data.format = 0x0F;
  data.data = pcm->bytes().readableData();
  data.dataLength = int32_t(pcm->bytes().length());
  data.sampleCount = uint32_t(data.dataLength / 4);
  data.dataComplete = true;
  return data;
}

}  // namespace

void Sound_loadPCMFromByteArray(pc::FrameOf<Sound>& f, NN<Sound> self, pc::ObjectHandle bytes, uint32_t samples,
                                String* format, bool stereo, double sampleRate) {
  if (!bytes.p) tq::check_raise::nullArgument(f.toplevel(), "byteArray");
  if (!format) tq::check_raise::nullArgument(f.toplevel(), "format");
  std::string name = utf8Of(format);
  // The message names the parameter and the two accepted values.
  if (name != "float" && name != "short")
    tq::check_raise::incorrectType(f.toplevel(), "format", "float or short");
  tq::ByteArrayObject* in = byteArrayOf(bytes);
  tq::sound::PcmImportArgs args;
  args.samples = samples;
  args.format = name == "float" ? tq::sound::PcmSampleFormat::kFloat : tq::sound::PcmSampleFormat::kShort;
  args.stereo = stereo;
  args.sampleRate = sampleRate;
  args.rootVersion = contentVersion(f);
  uint32_t position = in->bytes().position();
  uint32_t length = in->bytes().length();
  args.bytesAvailable = position < length ? length - position : 0;
  args.bigEndian = !in->bytes().littleEndian();
  // Every check runs before the old data goes: a refused call leaves the
  // sound as it was.
  tq::sound::PcmImportCheck check = tq::sound::checkPcmImport(args);
  if (check.error) f.toplevel()->throwArgumentError(check.error);
  if (check.skip) return;
  if (check.frames < 1) return;
  std::vector<int16_t> frames(size_t(check.frames) * 2);
  tq::sound::convertPcmImport(in->bytes().readableData() + position, args, frames.data(), check.frames);
  pc::ObjectHandle made{f.derefObject(f.construct(f.getDefinition("glint.utils::ByteArray"_n)))};
  tq::ByteArrayObject* out = byteArrayOf(made);
  out->bytes().setLength(uint32_t(frames.size() * 2));
  std::memcpy(out->bytes().getWritableData(), frames.data(), frames.size() * 2);
  set__pcm(self, made);
  static_cast<natives::SoundObject*>(self.p)->setPcmData(frames.data(), check.frames);
  set__extractPosition(self, 0.0);
  set__bytesLoaded(self, uint32_t(check.inputBytes));
}

bool Sound_get_isURLInaccessible(pc::FrameOf<Sound>& f, NN<Sound> self) {
  return static_cast<natives::SoundObject*>(self.p)->urlInaccessibleTo(soundCallerContext(f));
}

// Where the load ended (after redirects) once the loader said; before that
// the URL asked for. Code that may not read the sound's content sees only
// the origin of a redirected load ("http://host/"), or "" without one.
String* Sound_get_url(pc::FrameOf<Sound>& f, NN<Sound> self) {
  auto* native = static_cast<natives::SoundObject*>(self.p);
  const std::string& final = native->finalUrl();
  if (!native->urlInaccessibleTo(soundCallerContext(f))) {
    if (final.empty()) return _url(self);
    return f.core()->newStringUTF8(final.c_str());
  }
  tq::ParsedUrl origin;
  String* asked = _url(self);
  const std::string stored = !final.empty() ? final : asked ? utf8Of(asked) : std::string();
  if (stored.empty() || !tq::makeOriginUrl(tq::ParsedUrl(stored.c_str(), nullptr, false), origin))
    return f.core()->newStringUTF8("");
  const char* text = origin.url.text();
  return f.core()->newStringUTF8(text ? text : "");
}

// A URL load counts what arrived and what the server announced; data from
// a byte array or a character is whole at once.
uint32_t Sound_get_bytesLoaded(pc::FrameOf<Sound>& f, NN<Sound> self) {
  auto* native = static_cast<natives::SoundObject*>(self.p);
  return native->hasUrlLoad() ? native->urlBytesLoaded() : _bytesLoaded(self);
}

int32_t Sound_get_bytesTotal(pc::FrameOf<Sound>& f, NN<Sound> self) {
  auto* native = static_cast<natives::SoundObject*>(self.p);
  return int32_t(native->hasUrlLoad() ? native->urlBytesTotal() : _bytesLoaded(self));
}

// A generated sound waits for its first samples; nothing streams yet.
bool Sound_get_isBuffering(pc::FrameOf<Sound>& f, NN<Sound> self) {
  return static_cast<natives::SoundObject*>(self.p)->soundData().dataStarved;
}

void Sound_close(pc::FrameOf<Sound>& f, NN<Sound> self) {
  if (!_started(self)) f.toplevel()->throwIOError(2029);
  // What arrived stays playable; nothing more arrives and no load event
  // follows.
  static_cast<natives::SoundObject*>(self.p)->stopUrlLoad();
}

double Sound_get_length(pc::FrameOf<Sound>& f, NN<Sound> self) {
  tq::ByteArrayObject* pcm = byteArrayOf(_pcm(self));
  if (pcm) return double(pcm->bytes().length() / 4) / 44.1;
  return static_cast<natives::SoundObject*>(self.p)->lengthMs();
}

double Sound_extract(pc::FrameOf<Sound>& f, NN<Sound> self, pc::ObjectHandle target, double length,
                     double startPosition) {
  // Another domain's samples are not handed out.
  checkSoundContent(f, static_cast<natives::SoundObject*>(self.p), "SoundObject.extract");
  if (!target.p) tq::check_raise::nullArgument(f.toplevel(), "target");
  tq::ByteArrayObject* pcm = byteArrayOf(_pcm(self));
  tq::ByteArrayObject* out = byteArrayOf(target);
  if (!pcm) {
    // An embedded or compressed sound: its own decoder, kept between calls.
    auto* sound = static_cast<natives::SoundObject*>(self.p);
    if (!sound->soundData().data || sound->isGenerated()) return 0;
    return double(sound->extractor().extract(sound->soundData(), length, startPosition,
                                             floatsInto(out)));
  }
  tq::SoundData data = pcmSoundData(pcm);
  // The imported data is 44.1 kHz PCM: reopening at the kept position is
  // the same as continuing, so the extractor lives for one call.
  double kept = _extractPosition(self);
  double start = startPosition < 0 ? (std::isnan(kept) ? 0 : kept) : startPosition;
  tq::sound::SoundExtractor extractor;
  int64_t written = extractor.extract(data, length, start, floatsInto(out));
  set__extractPosition(self, double(extractor.position()));
  return double(written);
}

// --- Compressed data and its tags --------------------------------------------------

void Sound_loadCompressedDataFromByteArray(pc::FrameOf<Sound>& f, NN<Sound> self, pc::ObjectHandle bytes,
                                           uint32_t bytesLength) {
  if (!bytes.p) tq::check_raise::nullArgument(f.toplevel(), "byteArray");
  tq::ByteArrayObject* in = byteArrayOf(bytes);
  // An array shared between workers could change under the copy (3735).
  tq::SharedByteArrayGuard guard(in, f.toplevel());
  const uint64_t position = in->bytes().position();
  if (bytesLength == 0 || position + bytesLength > in->bytes().length()) f.toplevel()->throwArgumentError(2084);
  auto* sound = static_cast<natives::SoundObject*>(self.p);
  tq::PlayerSound* ps = playerSoundOf(f);
  tq::SoundMixer* mixer = ps ? ps->mixer() : nullptr;
  set__bytesLoaded(self, bytesLength);
  sound->dispatchProgress(bytesLength, bytesLength, false);
  // In pieces of 4096 bytes, as a download delivers them; "id3" once the
  // leading tag is whole.
  for (uint32_t done = 0; done < bytesLength;) {
    const uint32_t piece = std::min<uint32_t>(4096, bytesLength - done);
    const uint8_t* at = in->bytes().readableData() + in->bytes().position();
    in->bytes().setPosition(in->bytes().position() + piece);
    done += piece;
    if (sound->appendCompressed(at, piece, mixer)) sound->dispatchPlainEvent("id3");
  }
  sound->finishCompressed(mixer);
  if (sound->endsWithId3v1()) sound->dispatchPlainEvent("id3");
}

ID3Info Sound_get_id3(pc::FrameOf<Sound>& f, NN<Sound> self) {
  auto* sound = static_cast<natives::SoundObject*>(self.p);
  NN<ID3Info> info = f.construct<ID3Info>();
  // Nor its tags.
  checkSoundContent(f, sound, "Sound.id3");
  const std::vector<uint8_t>& stream = sound->stream();
  if (stream.empty()) return info;
  tq::sound::Id3Properties tags = tq::sound::readId3Properties(
      int(tq::kCodecMp3), stream.data(), int64_t(stream.size()), sound->soundData().dataComplete);
  auto* object = static_cast<tq::ScriptObject*>(info.p);
  tq::ScriptCore* core = f.toplevel()->core();
  auto text = [&](const std::string& s) { return core->newStringUTF8(s.c_str(), int32_t(s.size())); };
  // Later values of a name overwrite earlier ones (ID3v2 over ID3v1).
  for (const auto& [name, value] : tags.values) {
    // The class's own fields by their accessors; every other frame as a
    // dynamic property under its id.
    String* v = text(value);
    if (name == "songName") info.set_songName(v);
    else if (name == "artist") info.set_artist(v);
    else if (name == "album") info.set_album(v);
    else if (name == "year") info.set_year(v);
    else if (name == "comment") info.set_comment(v);
    else if (name == "genre") info.set_genre(v);
    else if (name == "track") info.set_track(v);
    else object->setAtomProperty(core->internStringUTF8(name.c_str())->toAtom(), v->toAtom());
  }
  if (tags.hasComments) {
    pc::Value list = f.construct(f.getDefinition("Array"_n));
    for (const std::string& c : tags.comments) f.call(list, "push"_n, pc::Value::of(text(c)));
    object->setAtomProperty(core->internStringUTF8("COMM")->toAtom(), tq::Atom(list.word()));
  }
  return info;
}

// --- Playing ----------------------------------------------------------------------

namespace {

natives::SoundChannelObject* channelNative(NN<SoundChannel> c) { return static_cast<natives::SoundChannelObject*>(c.p); }

}  // namespace

SoundChannel Sound_play(pc::FrameOf<Sound>& f, NN<Sound> self, double startTime, int32_t loops,
                        SoundTransform sndTransform) {
  auto* sound = static_cast<natives::SoundObject*>(self.p);
  if (!sound->soundData().data && !_started(self)) {
    // No samples: a sound with a "sampleData" listener becomes generated
    // (its first play ignores the loop count); any other is invalid.
    if (!sound->hasSampleDataListener()) f.toplevel()->throwArgumentError(2068);
    if (!sound->isGenerated()) {
      pc::ObjectHandle made{f.derefObject(f.construct(f.getDefinition("glint.utils::ByteArray"_n)))};
      sound->makeGenerated(static_cast<tq::ScriptObject*>(made.p));
      loops = 0;
    }
  }
  NN<SoundChannel> channel = f.construct<SoundChannel>();
  // The transform is the channel's before the mixer lists it: set after the
  // start, the mixer thread could mix a block at full volume first.
  if (sndTransform.p)
    channelNative(channel)->setTransform(
        tq::sound::soundTransformToRecord(valuesOf(NN<SoundTransform>(sndTransform.p))));
  if (!channelNative(channel)->start(sound, loops, startTime)) return SoundChannel{};
  return channel;
}

double SoundChannel_get_position(pc::FrameOf<SoundChannel>& f, NN<SoundChannel> self) {
  return channelNative(self)->position();
}

SoundTransform SoundChannel_get_soundTransform(pc::FrameOf<SoundChannel>& f, NN<SoundChannel> self) {
  tq::sound::SoundTransformValues v = tq::sound::soundTransformFromRecord(channelNative(self)->transform());
  NN<SoundTransform> t = f.construct<SoundTransform>(1.0, 0.0);
  t.set_volume(v.volume);
  t.set_leftToLeft(v.leftToLeft);
  t.set_leftToRight(v.leftToRight);
  t.set_rightToRight(v.rightToRight);
  t.set_rightToLeft(v.rightToLeft);
  return t;
}

void SoundChannel_set_soundTransform(pc::FrameOf<SoundChannel>& f, NN<SoundChannel> self, SoundTransform value) {
  if (!value.p) tq::check_raise::nullArgument(f.toplevel(), "soundChannel");
  channelNative(self)->setTransform(tq::sound::soundTransformToRecord(valuesOf(NN<SoundTransform>(value.p))));
}

void SoundChannel_stop(pc::FrameOf<SoundChannel>& f, NN<SoundChannel> self) { channelNative(self)->stop(); }

double SoundChannel_get_leftPeak(pc::FrameOf<SoundChannel>& f, NN<SoundChannel> self) {
  return channelNative(self)->leftPeak();
}

double SoundChannel_get_rightPeak(pc::FrameOf<SoundChannel>& f, NN<SoundChannel> self) {
  return channelNative(self)->rightPeak();
}

// --- SoundMixer over the mixer -----------------------------------------------------

namespace {

// Whether code of `context` may reach a sound whose creator is `creator`.
bool mayReachSound(const void* context, const void* creator) {
  if (!creator || creator == context) return true;
  if (!context) return false;
  return tq::contentAccessVerdict(static_cast<tq::SecurityContext*>(const_cast<void*>(context)),
                                  static_cast<tq::SecurityContext*>(const_cast<void*>(creator))) == tq::kContentAllowed;
}


}  // namespace

void SoundMixer_static_stopAll(pc::Frame& f, NN<SoundMixer::Class> self) {
  tq::PlayerSound* ps = playerSoundOf(f);
  if (!ps) return;
  // Stopped channels report no completion.
  ps->ensureMixer()->stopAllAccessible(soundCallerContext(f), ps, &mayReachSound);
}

bool SoundMixer_static_areSoundsInaccessible(pc::Frame& f, NN<SoundMixer::Class> self) {
  tq::PlayerSound* ps = playerSoundOf(f);
  if (!ps) return false;
  return ps->ensureMixer()->anyChannelInaccessible(soundCallerContext(f), &mayReachSound);
}

void SoundMixer_static_computeSpectrum(pc::Frame& f, NN<SoundMixer::Class> self, pc::ObjectHandle outputArray,
                                       bool fftMode, int32_t stretchFactor) {
  if (!outputArray.p) tq::check_raise::nullArgument(f.toplevel(), "sound");
  if (stretchFactor < 0) tq::check_raise::negativeArgument(f.toplevel(), stretchFactor, "stretchFactor");
  tq::PlayerSound* ps = playerSoundOf(f);
  tq::SoundMixerOutput* mixer = ps ? ps->mixer() : nullptr;
  if (!mixer) return;
  // Samples of another security domain's sound are not handed out.
  tq::SecurityContext* caller = soundCallerContext(f);
  const void* const* tags = mixer->blockTags();
  for (int i = 0; i < tq::SoundMixer::kMaxChannels; ++i) {
    if (!tags[i] || tags[i] == caller) continue;
    auto* tag = static_cast<tq::SecurityContext*>(const_cast<void*>(tags[i]));
    uint32_t verdict = caller ? natives::soundContentVerdict(caller, tag) : uint32_t(tq::kContentAllowed);
    if (verdict != tq::kContentAllowed)
      tq::throwSecurityViolation(f.toplevel(), tq::ViolationKind(verdict), "SoundMixer.computeSpectrum",
                                 caller->loadedUrl.url.text(), tag->loadedUrl.url.text());
  }
  int16_t left[tq::sound::kSpectrumCaptureFrames], right[tq::sound::kSpectrumCaptureFrames];
  std::memcpy(left, mixer->leftCapture(), sizeof left);
  std::memcpy(right, mixer->rightCapture(), sizeof right);
  float values[tq::sound::kSpectrumValues];
  tq::sound::computeSpectrumValues(left, right, fftMode, stretchFactor, values);
  tq::ByteArrayObject* out = byteArrayOf(outputArray);
  out->bytes().setLengthNoShrink(2048);
  out->bytes().setPosition(0);
  for (float v : values) out->writeFloat(v);
  out->bytes().setPosition(0);
}

}  // namespace api::impl
