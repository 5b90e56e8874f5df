// Doc: traces what the sound classes compute at their edges, one line per
// check, and catches each error it provokes.
#include "bodies/Doc.bodies.h"
#include "api/glint/media/AudioDeviceManager.h"
#include "api/glint/media/AudioPlaybackMode.h"
#include "api/glint/media/Sound.h"
#include "api/glint/media/SoundCodec.h"
#include "api/glint/media/SoundLoaderContext.h"
#include "api/glint/media/SoundMixer.h"
#include "api/glint/media/SoundTransform.h"
#include "api/glint/net/URLRequest.h"
#include "sounddoc/tq/sounddoc/Doc.h"

namespace sounddoc::impl {

using tq_sounddoc::Doc;
using api::glint_media::AudioDeviceManager;
using api::glint_media::AudioPlaybackMode;
using api::glint_media::Sound;
using api::glint_media::SoundCodec;
using api::glint_media::SoundLoaderContext;
using api::glint_media::SoundMixer;
using api::glint_media::SoundTransform;
using api::glint_net::URLRequest;

namespace {

// Runs `body`; an error it raises is traced as "<what> caught <Error text>".
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  // When `body` returns normally nothing is traced here, so a check that passes leaves no line
  // unless `body` traces one itself.
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<SoundTransform> plain = f.construct<SoundTransform>(1.0, 0.0);
  imports::trace(f, "plain"_s, plain.volume(), plain.leftToLeft(), plain.rightToRight(), plain.pan());
  NN<SoundTransform> left = f.construct<SoundTransform>(0.5, -1.0);
  imports::trace(f, "left"_s, left.leftToLeft(), left.rightToRight(), left.pan());
  // No clamping: the pan of 2 stores NaN and reads it back.
  NN<SoundTransform> wide = f.construct<SoundTransform>(1.0, 2.0);
  imports::trace(f, "wide"_s, wide.leftToLeft(), wide.rightToRight(), wide.pan());
  // The same object now has a cross term as well as the values from the pan of 2, so the next read
  // shows what pan gives once leftToRight is not 0.
  wide.set_leftToRight(0.5);
  imports::trace(f, "cross"_s, wide.pan());
  // The mixer keeps hundredths: 0.555 comes back 0.55, NaN as 0.
  NN<SoundTransform> odd = f.construct<SoundTransform>(0.555, 2.0);
  f.classOf<SoundMixer>().set_soundTransform(odd);
  // Reads the transform back from the mixer class, not from `odd`, because the mixer's rounding
  // shows only in what it hands out.
  NN<SoundTransform> kept(f.classOf<SoundMixer>().soundTransform().p);
  imports::trace(f, "kept"_s, kept.volume(), kept.leftToLeft(), kept.rightToRight());
  traced(f, "null transform"_s, [&] { f.classOf<SoundMixer>().set_soundTransform(SoundTransform{}); });
  traced(f, "buffer -1"_s, [&] { f.classOf<SoundMixer>().set_bufferTime(-1); });
  // A valid value is set before the read, so the traced buffer time does not depend on what the -1
  // above left behind.
  f.classOf<SoundMixer>().set_bufferTime(100);
  imports::trace(f, "buffer"_s, f.classOf<SoundMixer>().bufferTime());
  traced(f, "mode ambient"_s, [&] { f.classOf<SoundMixer>().set_audioPlaybackMode(f.classOf<AudioPlaybackMode>().AMBIENT()); });
  f.classOf<SoundMixer>().set_audioPlaybackMode(f.classOf<AudioPlaybackMode>().VOICE());
  imports::trace(f, "mode"_s, f.classOf<SoundMixer>().audioPlaybackMode(), f.classOf<SoundCodec>().SPEEX());
  imports::trace(f, "devices"_s, f.classOf<AudioDeviceManager>().isSupported());

  // 8 stereo shorts at 11025 Hz: 32 frames at 44.1 kHz.
  pc::Value bytesClass = f.getDefinition("glint.utils::ByteArray"_n);
  pc::ObjectHandle bytes{f.derefObject(f.construct(bytesClass))};
  for (int32_t i = 0; i < 16; i++) f.call(bytes, "writeShort"_n, i * 1000);
  // Writing 16 shorts moved the position to 32, the end of the data; rewinding lets the load read
  // from the start.
  f.set(bytes, "position"_n, int32_t(0));
  NN<Sound> sound = f.construct<Sound>(URLRequest{}, SoundLoaderContext{});
  // The count is in frames, not shorts: 8 frames x 2 channels x 2 bytes use exactly the 32 bytes
  // written. At 11025 Hz they last about 0.73 ms.
  sound.loadPCMFromByteArray(bytes, 8u, f.str("short"_s), true, 11025.0);
  imports::trace(f, "pcm length"_s, sound.length());
  // Floats take four bytes each: 16 floats do not fit in 32 bytes.
  traced(f, "floats"_s, [&] { sound.loadPCMFromByteArray(bytes, 16u, f.str("float"_s), false, 44100.0); });
  traced(f, "format"_s, [&] { sound.loadPCMFromByteArray(bytes, 8u, f.str("int"_s), true, 44100.0); });
  // Traced after both bad loads to show whether the sound still has the length of the good one.
  imports::trace(f, "still"_s, sound.length());
  pc::ObjectHandle out{f.derefObject(f.construct(bytesClass))};
  // A start of -1 carries on where the last extract ended. Of the 32 frames the first call takes
  // 20 and the second, asking for 100, gets the 12 left. Each frame is written as two floats, so
  // `out` ends at 32 x 8 = 256 bytes.
  double first = sound.extract(out, 20.0, 0.0);
  double rest = sound.extract(out, 100.0, -1.0);
  imports::trace(f, "extract"_s, first, rest, f.get(out, "length"_n));

  NN<Sound> loading = f.construct<Sound>(f.construct<URLRequest>("clip.mp3"_s), SoundLoaderContext{});
  imports::trace(f, "url"_s, loading.url());
  // Constructing the sound with a request has already started a load, so this one is the second on
  // the same object.
  traced(f, "second load"_s, [&] { loading.load(f.construct<URLRequest>("other.mp3"_s), SoundLoaderContext{}); });
  imports::trace(f, "done"_s);
}

}  // namespace sounddoc::impl
