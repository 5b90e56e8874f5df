// Player and the Generator classes: a sound bound to a character played on
// channels, and sound made by "sampleData" listeners; each traces what it
// sees, one line per check.
#include "bodies/Play.bodies.h"

#include <cmath>
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/Loader.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/SampleDataEvent.h"
#include "api/glint/media/Sound.h"
#include "api/glint/media/ID3Info.h"
#include "api/glint/media/SoundChannel.h"
#include "api/glint/media/SoundLoaderContext.h"
#include "api/glint/media/SoundMixer.h"
#include "api/glint/media/SoundTransform.h"
#include "api/glint/net/URLRequest.h"
#include "api/glint/net/URLRequestHeader.h"
#include "sounddoc/tq/sounddoc/Beep.h"
#include "sounddoc/tq/sounddoc/ChildUrls.h"
#include "sounddoc/tq/sounddoc/FarUrl.h"
#include "sounddoc/tq/sounddoc/MixerChild.h"
#include "sounddoc/tq/sounddoc/MixerOwnerDoc.h"
#include "sounddoc/tq/sounddoc/Gen12.h"
#include "sounddoc/tq/sounddoc/Gen2047.h"
#include "sounddoc/tq/sounddoc/Gen2048.h"
#include "sounddoc/tq/sounddoc/Gen4096.h"
#include "sounddoc/tq/sounddoc/Gen8192.h"
#include "sounddoc/tq/sounddoc/GenBig.h"
#include "sounddoc/tq/sounddoc/GenThrow.h"
#include "sounddoc/tq/sounddoc/Generator.h"
#include "sounddoc/tq/sounddoc/MixerDoc.h"
#include "sounddoc/tq/sounddoc/Mp3Doc.h"
#include "sounddoc/tq/sounddoc/UrlSoundDoc.h"
#include "sounddoc/tq/sounddoc/Tune.h"
#include "sounddoc/tq/sounddoc/VolumeDoc.h"
#include "sounddoc/tq/sounddoc/ClipVolumeDoc.h"
#include "sounddoc/tq/sounddoc/ButtonSoundDoc.h"
#include "sounddoc/tq/sounddoc/ButtonPanDoc.h"
#include "sounddoc/tq/sounddoc/ButtonMuteDoc.h"
#include "sounddoc/tq/sounddoc/Player.h"

namespace sounddoc::impl {

using tq_sounddoc::Beep;
using tq_sounddoc::ChildUrls;
using tq_sounddoc::FarUrl;
using tq_sounddoc::MixerChild;
using tq_sounddoc::MixerOwnerDoc;
using tq_sounddoc::Gen12;
using tq_sounddoc::Gen2047;
using tq_sounddoc::Gen2048;
using tq_sounddoc::Gen4096;
using tq_sounddoc::Gen8192;
using tq_sounddoc::GenBig;
using tq_sounddoc::GenThrow;
using tq_sounddoc::Generator;
using tq_sounddoc::MixerDoc;
using tq_sounddoc::Mp3Doc;
using tq_sounddoc::UrlSoundDoc;
using tq_sounddoc::Tune;
using tq_sounddoc::VolumeDoc;
using tq_sounddoc::ClipVolumeDoc;
using tq_sounddoc::ButtonSoundDoc;
using tq_sounddoc::ButtonPanDoc;
using tq_sounddoc::ButtonMuteDoc;
using api::glint_media::ID3Info;
using tq_sounddoc::Player;
using api::glint_events::Event;
using api::glint_events::SampleDataEvent;
using api::glint_media::Sound;
using api::glint_media::SoundChannel;
using api::glint_media::SoundLoaderContext;
using api::glint_media::SoundMixer;
using api::glint_media::SoundTransform;
using api::glint_net::URLRequest;

namespace {

// Runs `body`; an error it raises is traced as "<what> caught <Error text>".
template <class F>
void tracedCall(pc::Frame& f, pc::StrLit what, F body) {
  // Whatever `body` traced before the error stays in the output, so one check can leave both its
  // own line and the "caught" line.
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// Looks the method up on the instance by name, so the name passed must match a member of the
// script class. Subclasses that run a base constructor, such as the Generator ones, find the
// inherited handler the same way.
template <class T>
pc::ObjectHandle method(pc::Frame& f, NN<T> self, pc::NameLit name) {
  return {f.get(self, name).object()};
}

}  // namespace

// Starts several channels from one Beep and stores them in fields, which keeps them reachable
// after the constructor returns. The handlers get just an event, so what they need beyond it has
// to be on `self`.
void Player_ctor(pc::FrameOf<Player>& f, NN<Player> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<Beep> beep = f.construct<Beep>();
  imports::trace(f, "beep"_s, beep.length(), beep.bytesLoaded(), beep.bytesTotal(), beep.isBuffering());
  NN<SoundChannel> channel = f.deref(beep.play(0.0, 0, SoundTransform{}));
  set__channel(self, channel);
  imports::trace(f, "playing"_s, channel.position(), channel.leftPeak(), channel.rightPeak());
  channel.addEventListener(f.str("soundComplete"_s), method(f, self, "onComplete"_n));
  // A second channel at volume 0 adds nothing to the mix.
  NN<SoundChannel> quiet = f.deref(beep.play(0.0, 0, f.construct<SoundTransform>(0.0, 0.0)));
  set__quiet(self, quiet);
  imports::trace(f, "quiet"_s, f.deref(quiet.soundTransform()).volume());
  // The null is tried on the channel at volume 0, so the audible channel is not touched by this
  // check.
  tracedCall(f, "null transform"_s, [&] { quiet.set_soundTransform(SoundTransform{}); });
  // Stopped at once: no completion, and its position stays where it was.
  // Silent, because the mixer thread may mix a block of it before the stop
  // lands, and the capture is compared with the one beep.
  NN<SoundChannel> stopped = f.deref(beep.play(50.0, 0, f.construct<SoundTransform>(0.0, 0.0)));
  set__stopped(self, stopped);
  stopped.addEventListener(f.str("soundComplete"_s), method(f, self, "onStoppedComplete"_n));
  imports::trace(f, "from 50"_s, stopped.position());
  stopped.stop();
  // Read right after stop() for comparison with the "from 50" line: the two positions should
  // agree.
  imports::trace(f, "stopped"_s, stopped.position(), stopped.leftPeak());
  // Past the end there is nothing to play.
  imports::trace(f, "late"_s, f.strictEquals(beep.play(1000.0, 0, SoundTransform{}), pc::Value::null()));
  // Built with a null request, so no load starts and the sound has neither data nor an address
  // when play is tried.
  NN<Sound> empty = f.construct<Sound>(URLRequest{}, SoundLoaderContext{});
  tracedCall(f, "empty"_s, [&] { empty.play(0.0, 0, SoundTransform{}); });
  tracedCall(f, "close"_s, [&] { beep.close(); });
  tracedCall(f, "load again"_s, [&] { beep.load(URLRequest{}, SoundLoaderContext{}); });
  // Added last, so the frame count starts with the frames that follow construction.
  self.addEventListener(f.str("enterFrame"_s), method(f, self, "onEnterFrame"_n));
}

// Counts frames so that onComplete can tell how many passed before the beep ended.
void Player_onEnterFrame(pc::FrameOf<Player>& f, NN<Player> self, Event event) { set__frames(self, _frames(self) + 1); }

void Player_onComplete(pc::FrameOf<Player>& f, NN<Player> self, Event event) {
  NN<SoundChannel> channel = f.deref(_channel(self));
  // The strict comparison shows that the event's target is the very object play() returned, not
  // another wrapper for the same channel.
  imports::trace(f, "complete"_s, _frames(self), channel.position(), f.strictEquals(f.deref(event).target(), channel));
}

// Tied to the channel stopped in the constructor, so its line appears in the trace only if a
// stopped channel still reports completion.
void Player_onStoppedComplete(pc::FrameOf<Player>& f, NN<Player> self, Event event) {
  imports::trace(f, "stopped channel completed"_s);
}

// Starts a long sound and leaves the checks to the third frame, since a spectrum needs something
// already mixed.
void MixerDoc_ctor(pc::FrameOf<MixerDoc>& f, NN<MixerDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<Beep> beep = f.construct<Beep>();
  // Twenty times over: still playing when stopped.
  NN<SoundChannel> channel = f.deref(beep.play(0.0, 20, SoundTransform{}));
  set__channel(self, channel);
  channel.addEventListener(f.str("soundComplete"_s), method(f, self, "onComplete"_n));
  // Traced here and again after stopAll, so the two values can be compared.
  imports::trace(f, "inaccessible"_s, f.classOf<SoundMixer>().areSoundsInaccessible());
  self.addEventListener(f.str("enterFrame"_s), method(f, self, "onEnterFrame"_n));
}

void MixerDoc_onEnterFrame(pc::FrameOf<MixerDoc>& f, NN<MixerDoc> self, Event event) {
  set__frames(self, _frames(self) + 1);
  // Frames 1 and 2 return here, which gives the mixer time to play; from frame 4 on the count is
  // past 3, so the checks run once.
  if (_frames(self) != 3) return;
  pc::Value bytesClass = f.getDefinition("glint.utils::ByteArray"_n);
  pc::ObjectHandle samples{f.derefObject(f.construct(bytesClass))};
  // Asks for the raw wave: 256 floats for the left channel, then 256 for the right, 2048 bytes in
  // all.
  f.classOf<SoundMixer>().computeSpectrum(samples, false, 0);
  imports::trace(f, "spectrum"_s, f.get(samples, "length"_n), f.get(samples, "position"_n));
  // Any sample heard in the last block: the sound is playing.
  int32_t heard = 0;
  // There is no rewind before this loop, so it relies on the position traced above being 0. It
  // reads all 512 floats and counts those that are not zero.
  for (int32_t i = 0; i < 512; ++i) heard += f.toNumber(f.call(samples, "readFloat"_n)) != 0 ? 1 : 0;
  // Only the yes or no is traced, because the exact count depends on which block the mixer had
  // last.
  imports::trace(f, "heard"_s, heard > 0);
  pc::ObjectHandle bins{f.derefObject(f.construct(bytesClass))};
  // The same call with the frequency transform on and a stretch factor of 2; just the size is
  // traced, as the values vary with timing.
  f.classOf<SoundMixer>().computeSpectrum(bins, true, 2);
  imports::trace(f, "fft"_s, f.get(bins, "length"_n));
  tracedCall(f, "null array"_s, [&] { f.classOf<SoundMixer>().computeSpectrum(pc::ObjectHandle{}, false, 0); });
  tracedCall(f, "stretch -1"_s, [&] { f.classOf<SoundMixer>().computeSpectrum(bins, false, -1); });
  NN<SoundChannel> channel = f.deref(_channel(self));
  // Taken before stopAll, so the trace can show that the sound had really been playing when it was
  // stopped.
  const double before = channel.position();
  f.classOf<SoundMixer>().stopAll();
  imports::trace(f, "stopAll"_s, before > 0, f.classOf<SoundMixer>().areSoundsInaccessible());
}

// With twenty loops the sound is still running at frame 3, so this line would mean that stopAll
// had raised soundComplete.
void MixerDoc_onComplete(pc::FrameOf<MixerDoc>& f, NN<MixerDoc> self, Event event) {
  imports::trace(f, "stopped sound completed"_s);
}

// Sets the mixer as a whole before the beep starts, so the sound is mixed at half volume from its
// first block. The channel is not kept, since nothing listens to it.
void VolumeDoc_ctor(pc::FrameOf<VolumeDoc>& f, NN<VolumeDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<SoundMixer::Class> mixer = f.classOf<SoundMixer>();
  mixer.set_soundTransform(f.construct<SoundTransform>(0.5, 0.0));
  mixer.set_useSpeakerphoneForVoice(true);
  // Passes the mode as a plain string, where Doc takes it from the AudioPlaybackMode constants.
  mixer.set_audioPlaybackMode(f.str("voice"_s));
  imports::trace(f, "mixer"_s, f.deref(mixer.soundTransform()).volume(), mixer.useSpeakerphoneForVoice(),
                 mixer.audioPlaybackMode());
  NN<Beep> beep = f.construct<Beep>();
  beep.play(0.0, 0, SoundTransform{});
}

void ClipVolumeDoc_ctor(pc::FrameOf<ClipVolumeDoc>& f, NN<ClipVolumeDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<api::glint_display::Sprite> outer = f.deref<api::glint_display::Sprite>(self.getChildByName(f.str("outer"_s)));
  // Searched for in `outer`, not in `self`: the two clips are nested, so sound inside `voice` lies
  // under both transforms.
  NN<api::glint_display::Sprite> voice = f.deref<api::glint_display::Sprite>(outer.getChildByName(f.str("voice"_s)));
  outer.set_soundTransform(f.construct<SoundTransform>(0.5, 0.0));
  voice.set_soundTransform(f.construct<SoundTransform>(0.5, 0.0));
  // Reads each clip's own transform, so both volumes should trace as 0.5 whatever the two amount
  // to together.
  imports::trace(f, "clips"_s, f.deref(outer.soundTransform()).volume(), f.deref(voice.soundTransform()).volume());
}

// Sets a transform on button `a` and reads one from button `b`, to show whether the two share it.
// The subclasses below run the same check with other values. Both buttons must already be children
// under these names when the constructor runs.
void ButtonSoundDoc_ctor(pc::FrameOf<ButtonSoundDoc>& f, NN<ButtonSoundDoc> self, double volume, double pan) {
  f.superConstruct<api::glint_display::Sprite>(self);
  using api::glint_display::SimpleButton;
  NN<SimpleButton> a = f.deref<SimpleButton>(self.getChildByName(f.str("a"_s)));
  NN<SimpleButton> b = f.deref<SimpleButton>(self.getChildByName(f.str("b"_s)));
  a.set_soundTransform(f.construct<SoundTransform>(volume, pan));
  // `b` was never given a transform here, so any value other than its default has come from `a`.
  NN<SoundTransform> shared = f.deref(b.soundTransform());
  imports::trace(f, "buttons"_s, shared.volume(), shared.leftToLeft(), shared.rightToRight());
}

// Pan -1 is fully left, so with a volume of 0.5 the left and right factors traced by the base
// should differ.
void ButtonPanDoc_ctor(pc::FrameOf<ButtonPanDoc>& f, NN<ButtonPanDoc> self) {
  f.superConstruct<ButtonSoundDoc>(self, 0.5, -1.0);
}

// Volume 0 with a centred pan, the case where the button's sounds are silenced.
void ButtonMuteDoc_ctor(pc::FrameOf<ButtonMuteDoc>& f, NN<ButtonMuteDoc> self) {
  f.superConstruct<ButtonSoundDoc>(self, 0.0, 0.0);
}

// Starts a set of independent loads and gives each sound its own field and handler. Loads finish
// in their own time, so lines from different sounds may interleave; the label at the head of each
// line tells them apart.
void UrlSoundDoc_ctor(pc::FrameOf<UrlSoundDoc>& f, NN<UrlSoundDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // Built empty so that all four listeners are in place before load() is called.
  NN<Sound> sound = f.construct<Sound>(URLRequest{}, SoundLoaderContext{});
  set__sound(self, sound);
  sound.addEventListener(f.str("open"_s), method(f, self, "onOpen"_n));
  sound.addEventListener(f.str("id3"_s), method(f, self, "onId3"_n));
  sound.addEventListener(f.str("complete"_s), method(f, self, "onComplete"_n));
  sound.addEventListener(f.str("progress"_s), method(f, self, "onProgress"_n));
  // Must come before the real load: a sound takes one load, and this refused attempt has to leave
  // it free for the next line.
  tracedCall(f, "null url"_s, [&] { sound.load(f.construct<URLRequest>(pc::Value::null()), SoundLoaderContext{}); });
  sound.load(f.construct<URLRequest>(f.str("tune.mp3"_s)), SoundLoaderContext{});
  // Uses the same address as the load above, so an error here is about loading twice and not about
  // the file.
  tracedCall(f, "load again"_s, [&] { sound.load(f.construct<URLRequest>(f.str("tune.mp3"_s)), SoundLoaderContext{}); });
  // Read straight after load(), before any event has been handled, so the byte count is the one at
  // the start.
  imports::trace(f, "started"_s, sound.url(), sound.bytesLoaded());
  NN<Sound> missing = f.construct<Sound>(URLRequest{}, SoundLoaderContext{});
  set__missing(self, missing);
  missing.addEventListener(f.str("ioError"_s), method(f, self, "onMissing"_n));
  missing.load(f.construct<URLRequest>(f.str("missing.mp3"_s)), SoundLoaderContext{});
  // A file that arrives whole but is not MP3 data: the transfer completes, and onText looks at
  // what the sound made of it.
  NN<Sound> text = f.construct<Sound>(URLRequest{}, SoundLoaderContext{});
  set__text(self, text);
  text.addEventListener(f.str("complete"_s), method(f, self, "onText"_n));
  text.load(f.construct<URLRequest>(f.str("notes.txt"_s)), SoundLoaderContext{});
  // Here the constructor starts the load and the listeners follow. That works because load events
  // are dispatched after this code has returned.
  NN<Sound> cut = f.construct<Sound>(f.construct<URLRequest>(f.str("cut.mp3"_s)), SoundLoaderContext{});
  set__cut(self, cut);
  cut.addEventListener(f.str("ioError"_s), method(f, self, "onCut"_n));
  // Both outcomes go to one handler, which traces the event type, so the trace shows how the load
  // ended either way.
  cut.addEventListener(f.str("complete"_s), method(f, self, "onCut"_n));
  NN<Sound> moved = f.construct<Sound>(f.construct<URLRequest>(f.str("moved.mp3?k=1"_s)), SoundLoaderContext{});
  set__moved(self, moved);
  moved.addEventListener(f.str("ioError"_s), method(f, self, "onMoved"_n));
  moved.addEventListener(f.str("complete"_s), method(f, self, "onMoved"_n));
  // A header of its own: the redirect is not followed by itself but
  // checked and restarted, and ends where the plain one does.
  NN<URLRequest> withHeader = f.construct<URLRequest>(f.str("moved.mp3?k=1"_s));
  pc::Value headers = f.get(withHeader, "requestHeaders"_n);
  f.call(headers, "push"_n, f.construct<api::glint_net::URLRequestHeader>(f.str("X-Custom"_s), f.str("1"_s)));
  // Assigned back after the push, so the new header takes effect whether the getter gives the live
  // list or a copy.
  f.set(withHeader, "requestHeaders"_n, headers);
  NN<Sound> movedWithHeader = f.construct<Sound>(withHeader, SoundLoaderContext{});
  set__movedWithHeader(self, movedWithHeader);
  movedWithHeader.addEventListener(f.str("ioError"_s), method(f, self, "onMovedWithHeader"_n));
  movedWithHeader.addEventListener(f.str("complete"_s), method(f, self, "onMovedWithHeader"_n));
  // Redirected to another server's domain.
  NN<Sound> far = f.construct<Sound>(f.construct<URLRequest>(f.str("far.mp3"_s)), SoundLoaderContext{});
  set__far(self, far);
  far.addEventListener(f.str("ioError"_s), method(f, self, "onFar"_n));
  far.addEventListener(f.str("complete"_s), method(f, self, "onFar"_n));
  // A file posted to another domain: remote content is refused before
  // anything is sent.
  NN<Sound> upload = f.construct<Sound>(URLRequest{}, SoundLoaderContext{});
  set__upload(self, upload);
  upload.addEventListener(f.str("securityError"_s), method(f, self, "onUpload"_n));
  upload.addEventListener(f.str("ioError"_s), method(f, self, "onUpload"_n));
  // Method, content type and data are all set before load(), which reads them from the request.
  NN<URLRequest> post = f.construct<URLRequest>(f.str("http://localhost/up.mp3"_s));
  f.set(post, "method"_n, "POST"_s);
  f.set(post, "contentType"_n, "multipart/form-data; boundary=B"_s);
  // The delimiter lines must match the boundary named in the content type: "--B" opens the part
  // and "--B--" closes the body. The filename makes it a file part instead of a plain field, and
  // the empty line separates its headers from its content.
  f.set(post, "data"_n,
        "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nsecret\r\n--B--\r\n"_s);
  upload.load(post, SoundLoaderContext{});
  // Another server: a header of the request's own needs its policy
  // file's header grant (2170 without); with checkPolicyFile the file
  // decides whether the sound's data may be read (the sound loads anyway).
  NN<FarUrl> farUrl = f.construct<FarUrl>();
  // An empty FarUrl means there is no second server to ask; both checks are then skipped and their
  // fields stay unset.
  if (f.toInt32(f.get(farUrl, "length"_n)) > 0) {
    // Reads the whole array as one address. Inside this block the name `far` hides the Sound of
    // that name above.
    pc::Value far = f.call(farUrl, "readUTFBytes"_n, f.get(farUrl, "length"_n));
    NN<URLRequest> headed = f.construct<URLRequest>(far);
    pc::Value list = f.get(headed, "requestHeaders"_n);
    f.call(list, "push"_n, f.construct<api::glint_net::URLRequestHeader>(f.str("X-Custom"_s), f.str("1"_s)));
    f.set(headed, "requestHeaders"_n, list);
    NN<Sound> farHeader = f.construct<Sound>(URLRequest{}, SoundLoaderContext{});
    set__farHeader(self, farHeader);
    // All three outcomes share one handler, so a refusal, a failed transfer and a success each
    // leave a line.
    for (pc::StrLit type : {"securityError"_s, "ioError"_s, "complete"_s})
      farHeader.addEventListener(f.str(type), method(f, self, "onFarHeader"_n));
    farHeader.load(headed, SoundLoaderContext{});
    NN<Sound> farChecked = f.construct<Sound>(URLRequest{}, SoundLoaderContext{});
    set__farChecked(self, farChecked);
    for (pc::StrLit type : {"securityError"_s, "ioError"_s, "complete"_s})
      farChecked.addEventListener(f.str(type), method(f, self, "onFarChecked"_n));
    // The context asks for a buffer of 1000 ms and sets checkPolicyFile to true. The request is a
    // fresh one without the custom header, so the header rule plays no part in this load.
    farChecked.load(f.construct<URLRequest>(far), f.construct<SoundLoaderContext>(1000.0, true));
  }
}

namespace {

// What a loaded sound's samples and tags give this movie's code.
void traceReads(pc::Frame& f, pc::StrLit what, NN<Sound> sound) {
  // Samples and tags are tried in separate calls, so a refusal of the first does not keep the
  // second from being tried. Both use the same label, so two refusals begin alike.
  tracedCall(f, what, [&] {
    pc::ObjectHandle into{f.derefObject(f.construct(f.getDefinition("glint.utils::ByteArray"_n)))};
    // Traces whether any samples came out, not how many, so the line does not depend on the
    // decoded length.
    imports::trace(f, what, "extract"_s, sound.extract(into, 4096.0, 0.0) > 0.0);
  });
  tracedCall(f, what, [&] { imports::trace(f, what, "id3"_s, f.deref(sound.id3()).songName()); });
}

}  // namespace

// Runs for ioError as well as complete, so the reads are tried even when the load failed.
void UrlSoundDoc_onMoved(pc::FrameOf<UrlSoundDoc>& f, NN<UrlSoundDoc> self, Event event) {
  NN<Sound> moved = f.deref(_moved(self));
  imports::trace(f, "moved"_s, f.deref(event).type(), moved.isURLInaccessible(), moved.url());
  traceReads(f, "moved reads"_s, moved);
}

// Traces the same three values as onMoved, so the redirect with a header can be compared with the
// plain one; the reads are not repeated.
void UrlSoundDoc_onMovedWithHeader(pc::FrameOf<UrlSoundDoc>& f, NN<UrlSoundDoc> self, Event event) {
  NN<Sound> moved = f.deref(_movedWithHeader(self));
  imports::trace(f, "moved with header"_s, f.deref(event).type(), moved.isURLInaccessible(), moved.url());
}

// Same steps as onMoved, but the sound ended up on another domain, so the reads show what this
// movie may still take from it.
void UrlSoundDoc_onFar(pc::FrameOf<UrlSoundDoc>& f, NN<UrlSoundDoc> self, Event event) {
  NN<Sound> far = f.deref(_far(self));
  imports::trace(f, "far"_s, f.deref(event).type(), far.isURLInaccessible(), far.url());
  traceReads(f, "far reads"_s, far);
}

// errorID and text are read by name because the parameter is typed as a plain Event, which has
// neither.
void UrlSoundDoc_onFarHeader(pc::FrameOf<UrlSoundDoc>& f, NN<UrlSoundDoc> self, Event event) {
  imports::trace(f, "far header"_s, f.deref(event).type(), f.get(event, "errorID"_n), f.get(event, "text"_n));
}

void UrlSoundDoc_onFarChecked(pc::FrameOf<UrlSoundDoc>& f, NN<UrlSoundDoc> self, Event event) {
  NN<Sound> far = f.deref(_farChecked(self));
  // The byte count shows that the data arrived, so a refused read in the next lines is about
  // permission and not about a failed load.
  imports::trace(f, "far checked"_s, f.deref(event).type(), far.bytesLoaded());
  traceReads(f, "far checked reads"_s, far);
}

void UrlSoundDoc_onCut(pc::FrameOf<UrlSoundDoc>& f, NN<UrlSoundDoc> self, Event event) {
  NN<Sound> cut = f.deref(_cut(self));
  // If the transfer broke off early, the bytes loaded fall short of the total.
  imports::trace(f, "cut"_s, f.deref(event).type(), cut.bytesLoaded(), cut.bytesTotal());
}

// The event type tells a refusal, securityError, from a request that was tried and failed,
// ioError.
void UrlSoundDoc_onUpload(pc::FrameOf<UrlSoundDoc>& f, NN<UrlSoundDoc> self, Event event) {
  imports::trace(f, "upload"_s, f.deref(event).type(), f.get(event, "errorID"_n), f.get(event, "text"_n));
}

void UrlSoundDoc_onOpen(pc::FrameOf<UrlSoundDoc>& f, NN<UrlSoundDoc> self, Event event) {
  imports::trace(f, "open"_s, f.deref(_sound(self)).bytesLoaded());
}

void UrlSoundDoc_onProgress(pc::FrameOf<UrlSoundDoc>& f, NN<UrlSoundDoc> self, Event event) {
  // Only the first event is traced: how many progress events come depends on how the transfer is
  // cut up. The count is kept for onComplete.
  if (_progress(self) == 0) imports::trace(f, "first progress buffering"_s, f.deref(_sound(self)).isBuffering());
  set__progress(self, _progress(self) + 1);
}

void UrlSoundDoc_onId3(pc::FrameOf<UrlSoundDoc>& f, NN<UrlSoundDoc> self, Event event) {
  imports::trace(f, "id3"_s, f.deref(f.deref(_sound(self)).id3()).songName());
}

// Checks the finished load, then starts playback from here, so the channel plays a sound that is
// fully loaded.
void UrlSoundDoc_onComplete(pc::FrameOf<UrlSoundDoc>& f, NN<UrlSoundDoc> self, Event event) {
  NN<Sound> sound = f.deref(_sound(self));
  // Progress and length are traced as comparisons, since the event count varies and the decoded
  // length need not be a round number.
  imports::trace(f, "complete"_s, _progress(self) > 0, sound.bytesLoaded(), sound.bytesTotal(), sound.length() > 300.0,
                 sound.isBuffering());
  NN<SoundChannel> channel = f.deref(sound.play(0.0, 0, SoundTransform{}));
  set__channel(self, channel);
  channel.addEventListener(f.str("soundComplete"_s), method(f, self, "onPlayed"_n));
  // By now the transfer has ended, so this tries close() on a sound with no stream left open.
  tracedCall(f, "close"_s, [&] { sound.close(); });
}

void UrlSoundDoc_onMissing(pc::FrameOf<UrlSoundDoc>& f, NN<UrlSoundDoc> self, Event event) {
  imports::trace(f, "ioError"_s, f.get(event, "errorID"_n), f.deref(_missing(self)).bytesLoaded());
}

void UrlSoundDoc_onText(pc::FrameOf<UrlSoundDoc>& f, NN<UrlSoundDoc> self, Event event) {
  NN<Sound> text = f.deref(_text(self));
  imports::trace(f, "text"_s, text.bytesLoaded(), text.length());
  // Either way a line results: true if play() gives no channel, or the "caught" line if it raises.
  tracedCall(f, "play text"_s, [&] { imports::trace(f, "text channel"_s, f.deref(_text(self)).play(0.0, 0, SoundTransform{}).p == nullptr); });
}

void UrlSoundDoc_onPlayed(pc::FrameOf<UrlSoundDoc>& f, NN<UrlSoundDoc> self, Event event) {
  imports::trace(f, "played"_s);
}

// Loads an MP3 from bytes in memory. The refused calls come first and the good one after them, so
// none of them may use up the sound's single load.
void Mp3Doc_ctor(pc::FrameOf<Mp3Doc>& f, NN<Mp3Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::ObjectHandle tune{f.derefObject(f.construct<Tune>())};
  NN<Sound> sound = f.construct<Sound>(URLRequest{}, SoundLoaderContext{});
  set__sound(self, sound);
  sound.addEventListener(f.str("id3"_s), method(f, self, "onId3"_n));
  sound.addEventListener(f.str("progress"_s), method(f, self, "onProgress"_n));
  // An array shared between workers is refused.
  pc::Value shared = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  // The length of 4 matches the count passed below, so the refusal can only be about sharing.
  f.set(shared, "length"_n, pc::Value::of(int32_t(4)));
  f.set(shared, "shareable"_n, pc::Value::of(true));
  tracedCall(f, "shared"_s, [&] { sound.loadCompressedDataFromByteArray(pc::ObjectHandle{f.derefObject(shared)}, 4u); });
  tracedCall(f, "null bytes"_s, [&] { sound.loadCompressedDataFromByteArray(pc::ObjectHandle{}, 1u); });
  // Asks for one byte more than the array holds, the smallest count that is too long.
  tracedCall(f, "too long"_s, [&] { sound.loadCompressedDataFromByteArray(tune, uint32_t(f.toNumber(f.get(tune, "length"_n))) + 1); });
  tracedCall(f, "none"_s, [&] { sound.loadCompressedDataFromByteArray(tune, 0u); });
  sound.loadCompressedDataFromByteArray(tune, uint32_t(f.toNumber(f.get(tune, "length"_n))));
  // Tracing the id3 count straight after the call shows whether the handler had already run when
  // the load returned.
  imports::trace(f, "loaded"_s, sound.length(), sound.bytesLoaded(), sound.bytesTotal(), f.get(tune, "position"_n),
                 _id3s(self));
  // Decoded to floats: the first 100 ms, then the rest.
  pc::Value bytesClass = f.getDefinition("glint.utils::ByteArray"_n);
  pc::ObjectHandle floats{f.derefObject(f.construct(bytesClass))};
  // 4410 frames are 100 ms at 44100 Hz. The next call starts at -1, which carries on from there,
  // and asks for far more than the tune holds, so it returns the rest.
  double first = sound.extract(floats, 4410.0, 0.0);
  double rest = sound.extract(floats, 1e9, -1.0);
  // The length is in milliseconds, so multiplying by 44.1 gives frames: 1000 ms would be 44100.
  // Adding 0.5 before the floor rounds to the nearest frame, which absorbs a tiny floating-point
  // error that would break the exact comparison.
  imports::trace(f, "extract"_s, first, f.get(floats, "length"_n), rest + first == std::floor(sound.length() * 44.1 + 0.5));
  NN<SoundChannel> channel = f.deref(sound.play(0.0, 0, SoundTransform{}));
  set__channel(self, channel);
  channel.addEventListener(f.str("soundComplete"_s), method(f, self, "onComplete"_n));
}

void Mp3Doc_onProgress(pc::FrameOf<Mp3Doc>& f, NN<Mp3Doc> self, Event event) {
  // The id3 count in this line shows whether the tags were announced before or after this progress
  // event.
  imports::trace(f, "progress"_s, f.get(event, "bytesLoaded"_n), f.get(event, "bytesTotal"_n), _id3s(self));
}

void Mp3Doc_onId3(pc::FrameOf<Mp3Doc>& f, NN<Mp3Doc> self, Event event) {
  // Counted before the trace, so the first event shows 1 and a repeated one would show 2.
  set__id3s(self, _id3s(self) + 1);
  NN<ID3Info> tags = f.deref(f.deref(_sound(self)).id3());
  imports::trace(f, "id3"_s, _id3s(self), tags.songName(), tags.artist(), tags.album(), tags.comment(), tags.track(),
                 tags.genre());
}

void Mp3Doc_onComplete(pc::FrameOf<Mp3Doc>& f, NN<Mp3Doc> self, Event event) {
  // Traces only that the position moved, as its exact end value depends on the mixer.
  imports::trace(f, "complete"_s, f.deref(_channel(self)).position() > 0);
}

// The sign of perEvent picks what the listener does: a positive value is frames per event, -1
// throws once and then writes a short block, and any other negative value is a byte count.
// `events` is how many events get a full block, and it counts only for positive values.
void Generator_ctor(pc::FrameOf<Generator>& f, NN<Generator> self, int32_t perEvent, int32_t events) {
  f.superConstruct<api::glint_display::Sprite>(self);
  set__perEvent(self, perEvent);
  set__events(self, events);
  NN<Sound> sound = f.construct<Sound>(URLRequest{}, SoundLoaderContext{});
  set__sound(self, sound);
  // Attached before play(), and after perEvent and events are stored, so the listener finds its
  // settings however early the first event comes.
  sound.addEventListener(f.str("sampleData"_s), method(f, self, "onSampleData"_n));
  // The loop count of the first play is not used: the sound plays once.
  NN<SoundChannel> channel = f.deref(sound.play(0.0, 5, SoundTransform{}));
  set__channel(self, channel);
  // Samples are asked for on the Sound, but completion is reported on the channel that plays it.
  channel.addEventListener(f.str("soundComplete"_s), method(f, self, "onComplete"_n));
  imports::trace(f, "generated"_s, sound.length(), sound.isBuffering());
  self.addEventListener(f.str("enterFrame"_s), method(f, self, "onEnterFrame"_n));
}

void Generator_onSampleData(pc::FrameOf<Generator>& f, NN<Generator> self, SampleDataEvent event) {
  NN<SampleDataEvent> e = f.deref(event);
  pc::ObjectHandle data{f.derefObject(e.data())};
  // Raised before anything can throw, so the event that fails is counted too.
  set__calls(self, _calls(self) + 1);
  const int32_t per = _perEvent(self);
  if (per == -1) {  // a listener that throws once, then writes a short block
    // Calling a method on null raises an error, so the first event ends here with nothing written
    // or traced.
    if (_calls(self) == 1) f.call(pc::Value::null(), "boom"_n);
    // 2047 frames is one short of 2048, the smallest block that keeps a generated sound going, so
    // this block is its last.
    for (int32_t k = 0; k < 2047; ++k) {
      f.call(data, "writeFloat"_n, double((k * 37) % 20000 - 10000) / 32768.0);
      f.call(data, "writeFloat"_n, double((k * 53) % 20000 - 10000) / 32768.0);
    }
    // Assigned, not added, because each block in this mode starts again at k = 0.
    set__written(self, 2047);
    imports::trace(f, "sampleData"_s, _calls(self), 2047);
    return;
  }
  if (per < 0) {  // a byte count, not frames
    // Writes -per zero bytes, with no regard to whole frames. A stereo frame is 8 bytes, so 12
    // bytes make one and a half. `_written` stays 0 in this mode.
    for (int32_t i = 0; i < -per; ++i) f.call(data, "writeByte"_n, int32_t(0));
    imports::trace(f, "sampleData"_s, _calls(self), per);
    return;
  }
  // Once the planned events are used up, the listener writes nothing, which ends the sound. With
  // 2048 frames and 4 events, calls 1 to 4 write a full block and call 5 writes none.
  const int32_t frames = _calls(self) > _events(self) ? 0 : per;
  for (int32_t i = 0; i < frames; ++i) {
    // Continues from the frames already written, so the wave runs on across blocks: with 2048 per
    // event the second starts at k = 2048.
    const int32_t k = _written(self) + i;
    // A sawtooth between -10000 and 9999 in 16-bit units. At k = 1 the left value is (37 - 10000)
    // / 32768, about -0.304. Dividing by 32768, a power of two, keeps each value exact as a float.
    // The right channel uses 53, so swapped channels would show.
    f.call(data, "writeFloat"_n, double((k * 37) % 20000 - 10000) / 32768.0);
    f.call(data, "writeFloat"_n, double((k * 53) % 20000 - 10000) / 32768.0);
  }
  // Added after the loop, because k is worked out from the old value while the loop runs.
  set__written(self, _written(self) + frames);
  imports::trace(f, "sampleData"_s, _calls(self), frames, f.strictEquals(e.target(), _sound(self)));
}

void Generator_onComplete(pc::FrameOf<Generator>& f, NN<Generator> self, Event event) {
  // Frames written and events received together show where the sound ended: four blocks of 2048
  // give 8192.
  imports::trace(f, "complete"_s, _written(self), _calls(self), f.deref(_sound(self)).isBuffering());
}

void Generator_onEnterFrame(pc::FrameOf<Generator>& f, NN<Generator> self, Event event) {
  set__frames(self, _frames(self) + 1);
}

// One block of 2047 frames, just under the 2048 that a generated sound needs to go on.
void Gen2047_ctor(pc::FrameOf<Gen2047>& f, NN<Gen2047> self) { f.superConstruct<Generator>(self, int32_t(2047), int32_t(1)); }
// Four blocks of the smallest full size, 8192 frames in all, or about 186 ms at 44100 Hz.
void Gen2048_ctor(pc::FrameOf<Gen2048>& f, NN<Gen2048> self) { f.superConstruct<Generator>(self, int32_t(2048), int32_t(4)); }
void Gen4096_ctor(pc::FrameOf<Gen4096>& f, NN<Gen4096> self) { f.superConstruct<Generator>(self, int32_t(4096), int32_t(3)); }
// 8192 frames is the most one event may supply; two such blocks make 16384.
void Gen8192_ctor(pc::FrameOf<Gen8192>& f, NN<Gen8192> self) { f.superConstruct<Generator>(self, int32_t(8192), int32_t(2)); }
// 65544 bytes are 8193 stereo frames of 8 bytes, one frame over the limit of 8192.
void GenBig_ctor(pc::FrameOf<GenBig>& f, NN<GenBig> self) { f.superConstruct<Generator>(self, int32_t(-65544), int32_t(1)); }
// -1 selects the throwing mode, so the 2 passed for events has no effect.
void GenThrow_ctor(pc::FrameOf<GenThrow>& f, NN<GenThrow> self) { f.superConstruct<Generator>(self, int32_t(-1), int32_t(2)); }
// 12 bytes, so the data ends in the middle of the second frame.
void Gen12_ctor(pc::FrameOf<Gen12>& f, NN<Gen12> self) { f.superConstruct<Generator>(self, int32_t(-12), int32_t(1)); }

// Sets the buffer time before any child starts to load, so every MixerChild meets a mixer that
// this movie has already set.
void MixerOwnerDoc_ctor(pc::FrameOf<MixerOwnerDoc>& f, NN<MixerOwnerDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<SoundMixer::Class> mixer = f.classOf<SoundMixer>();
  mixer.set_bufferTime(100);
  imports::trace(f, "owner bufferTime"_s, mixer.bufferTime());
  NN<ChildUrls> list = f.construct<ChildUrls>();
  pc::Value text = f.call(list, "readUTFBytes"_n, f.get(list, "length"_n));
  // One address per line. Each piece between newlines becomes a load, including an empty one.
  pc::Value urls = f.call(text, "split"_n, "\n"_s);
  const int32_t n = f.toInt32(f.get(urls, "length"_n));
  for (int32_t i = 0; i < n; ++i) {
    // A Loader holds one loaded movie at a time, so each address gets its own.
    NN<api::glint_display::Loader> loader = f.construct<api::glint_display::Loader>();
    f.call(self, "addChild"_n, pc::Value::ofObject(loader.p));
    f.call(loader, "load"_n, f.construct<URLRequest>(f.toString(f.getIndex(urls, uint32_t(i)))));
  }
}

void MixerChild_ctor(pc::FrameOf<MixerChild>& f, NN<MixerChild> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<SoundMixer::Class> mixer = f.classOf<SoundMixer>();
  // The two settings are tried in separate calls, so a refusal of the first still lets the second
  // run. Each leaves either its "set" line or its "caught" line.
  tracedCall(f, "child bufferTime"_s, [&] {
    // 120 differs from the owner's 100, so the value read back tells whose setting is in force.
    mixer.set_bufferTime(120);
    imports::trace(f, "child bufferTime set"_s, mixer.bufferTime());
  });
  tracedCall(f, "child soundTransform"_s, [&] {
    mixer.set_soundTransform(f.construct<SoundTransform>(0.25, 0.0));
    imports::trace(f, "child soundTransform set"_s, f.deref(mixer.soundTransform()).volume());
  });
}

}  // namespace sounddoc::impl
