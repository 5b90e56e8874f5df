// Native halves of Sound and SoundChannel: the sound's samples as the mixer
// reads them, and the playing channel (its mixer channel, transform and
// last position).
//
// A playing channel is a `ScriptSoundChannel`: a mixer channel (a
// conservative root of the player's collector) whose source is the script
// channel's half. The source holds a counted reference to its
// SoundChannelObject (in the channel's rooted `heldObject`), which keeps the Sound alive, until the channel
// completes (after its "soundComplete"), is stopped, or the mixer lets go
// of it; the player's sound (PlayerSound) tells it so on the player's
// thread. A SoundChannelObject keeps its own reference to the mixer
// channel, so `position` still reads the final position once it completed.
//
// Embedded sounds copy the character's samples once, into the Sound: the
// channel never reads the movie's image, which may go first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/library/events/Events.native.h"
#include "api/library/net/Net.native.h"
#include "gc/collector/gc_object.h"
#include "player/core/player/player_sound.h"
#include "sound/codecs/sound_format.h"
#include "sound/mixer/mixer_channel.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"

namespace tq {
class CorePlayer;
class SoundMixer;
class SecurityContext;
namespace sound {
class ScriptSoundDecoder;
class SoundExtractor;
}
}  // namespace tq

namespace api::natives {

class SoundChannelObject;
class SoundObject;

// Whether code of `caller` may read content of `content` (a verdict of
// `tq::contentAccessVerdict`). Data loaded from a URL that no policy file
// has spoken for yet is judged by the network rules at once: what the
// caller's own domain may read needs no policy file.
uint32_t soundContentVerdict(tq::SecurityContext* caller, tq::SecurityContext* content);
// Whether a Sound load's request may be sent by code of `caller`: one that
// posts a body that could be a file upload (or cannot be proven harmless)
// goes only from privileged content (local-trusted, application, runtime)
// or to the caller's own origin; every other request may.
bool soundUploadAllowed(const tq::SecurityContext* caller, const ScriptLoadRequest& request);

// What a Sound's URL load writes into: the bytes arrive as the download
// delivers them, each piece appended to the sound's compressed stream. It
// holds the sound while the load runs (a loading sound's events are still
// due) and lets go when the load ends or the sound closes it.
class SoundUrlConsumer final : public tq::LoadConsumer {
 public:
  explicit SoundUrlConsumer(SoundObject* sound);
  bool gcTrace(tq::Collector* c, size_t cursor) override;
  void write(const uint8_t* bytes, size_t length) override;
  void setExpectedLength(int64_t length) override;
  void finish(bool success) override;
  bool urlReported() override;
  void detach() { sound_ = nullptr; }

 private:
  void opened();
  tq::GCMemberRC<SoundObject> sound_;
  bool opened_ = false;
};

class SoundObject : public EventDispatcherObject {
 public:
  SoundObject(tq::DispatchTable* table, tq::ScriptObject* delegate);
  ~SoundObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;
  // `extract`'s decoder over this sound's own data (kept between calls).
  tq::sound::SoundExtractor& extractor();

  tq::SoundData& soundData() { return sound_; }
  // Embedded data, generated sound or byte-array data is there: a second
  // source is refused (2037).
  bool hasSource() const { return sound_.data != nullptr || sampleData_.get() != nullptr || loadStarted_; }
  void setLoadStarted() { loadStarted_ = true; }
  // The character bound to this object's class or a base (kind 5): its
  // samples are copied in. False when no character is bound.
  bool bindLinkedCharacter();
  // Byte-array data (16-bit stereo 44.1 kHz frames in platform order).
  void setPcmData(const int16_t* frames, int64_t count);
  // Makes the sound script-generated; the array listeners write into.
  void makeGenerated(tq::ScriptObject* sampleData);
  tq::ScriptObject* sampleData() const { return sampleData_.get(); }
  bool isGenerated() const { return sampleData_.get() != nullptr; }
  tq::SecurityContext* creatorContext() const { return creator_.get(); }
  tq::SecurityContext* contentContext() const { return content_.get(); }
  const void* ownerMovie() const { return ownerMovie_; }
  // Milliseconds of the samples (0 when unknown).
  double lengthMs() const;

  // Compressed (MP3) bytes appended as a download appends them: a leading
  // ID3v2 tag is skipped, the format comes from the first frame header.
  // True when the ID3v2 tag at the start became complete with this piece
  // ("id3" is due). `mixer`, when there is one, is the sound lock holder:
  // a buffer that moves stops this sound's channels first.
  bool appendCompressed(const uint8_t* data, uint32_t length, tq::SoundMixer* mixer);
  // The stream holds as many bytes as it ever will (later appends drop):
  // 2^31 - 1, lower only in tests.
  bool streamFull() const { return stream_.size() >= streamCeiling_; }
  void setStreamCeilingForTesting(size_t bytes) { streamCeiling_ = bytes; }
  // All bytes are there: the samples are counted (44.1 kHz frames).
  void finishCompressed(tq::SoundMixer* mixer);
  // The stream ends in an ID3v1 block.
  bool endsWithId3v1() const;
  const std::vector<uint8_t>& stream() const { return stream_; }
  // "id3" (or another plain event) to the listeners; their errors reach
  // the caller.
  void dispatchPlainEvent(const char* type);
  // A ProgressEvent "progress" with the two counts; from the player, a
  // listener's error is reported, else it reaches the calling script.
  void dispatchProgress(uint32_t loaded, uint32_t total, bool fromPlayer);
  bool hasSampleDataListener();

  // Sound.load of a request: the access checks (a refusal of the sandbox
  // is the caller's SecurityError), then the network rules (another
  // server's policy files are asked only when the request sends headers
  // beyond the simple set, or when `checkPolicyFile` asks for them; they
  // decide what scripts may read of the sound, not whether it loads),
  // then the download.
  void startUrlLoad(const ScriptLoadRequest& request, bool checkPolicyFile, double bufferTime);
  // Stops a running download (close); what arrived stays.
  void stopUrlLoad();
  bool hasUrlLoad() const { return urlLoad_; }
  uint32_t urlBytesLoaded() const { return urlBytesLoaded_; }
  // The load's URL once the loader reported where it ended (empty before).
  const std::string& finalUrl() const { return finalUrl_; }
  // Whether code of `caller` may not read where the sound came from: true
  // without either context; false for its own or readable content; else
  // whether the load ended somewhere other than the URL asked for (only a
  // redirect hides the URL).
  bool urlInaccessibleTo(tq::SecurityContext* caller) const;
  // The size the memory sampler reports: the object and its stream.
  size_t bytesUsed() const override;
  // The loader reported the URL the load continues at: false refuses it
  // (a redirect the configuration's redirect check forbids).
  bool urlReported(const char* url);
  uint32_t urlBytesTotal() const { return urlBytesTotal_; }
  // From the consumer.
  void urlOpened() { dispatchPlainEvent("open"); }
  void urlLengthKnown(int64_t length);
  void urlDataArrived(const uint8_t* bytes, size_t length);
  void urlLoadEnded(SoundUrlConsumer& consumer, bool success);
  // The load `consumer` writes for is still this sound's (not closed or
  // restarted since it ended).
  bool awaitsUrlEnd(const SoundUrlConsumer& consumer) const { return urlConsumer_.get() == &consumer; }
  // The URL the running (or last) load asked for, resolved.
  const std::string& requestedUrl() const { return urlRequest_.url; }

  // A wait of the load (a policy-file check, the start queued with the
  // player) holds the sound through this root; the load goes on
  // only while the sound still waits for this token.
  struct PendingUrlCheck {
    PendingUrlCheck(tq::Collector* c, SoundObject* s) : sound(c, s) {}
    tq::GCRootRC<SoundObject> sound;
  };
  // The queued start: runs the transfer when `token` is still the wait.
  void startWaitedTransfer(const std::shared_ptr<PendingUrlCheck>& token);
  bool awaitsUrlStart(const std::shared_ptr<PendingUrlCheck>& token) const { return token && pendingCheck_ == token; }

 private:
  enum NetworkCheckStage : int32_t { kHeaderCheck = 0, kPolicyCheck = 1 };
  void runNetworkCheck(int32_t stage, std::vector<std::string> headerNames);
  // Appends the load's start to the player's queue of loads to open.
  void queueUrlStart(const std::shared_ptr<PendingUrlCheck>& token);
  void startUrlTransfer();
  void urlRefused(int32_t id);
  // The stream reached its ceiling: the download stops, what arrived plays.
  void urlStreamFull();
  void dispatchUrlPlain(const char* type);
  void dispatchUrlProgress();
  void dispatchUrlError(uint32_t classNumber, const char* type, int32_t id, const std::string& text);

  tq::SoundData sound_;
  std::vector<uint8_t> bytes_;  // the samples the SoundData points to
  std::vector<uint8_t> stream_;  // compressed bytes as appended
  size_t streamCeiling_ = 0x7FFFFFFF;
  int32_t audioOffset_ = -1;     // where the MP3 data starts (-1: not yet known)
  int32_t mp3SampleRate_ = 0;
  std::unique_ptr<tq::sound::SoundExtractor> extractor_;
  bool id3Reported_ = false;
  tq::GCMemberRC<tq::ScriptObject> sampleData_;
  tq::GCMember<tq::SecurityContext> creator_;
  tq::GCMember<tq::SecurityContext> content_;
  const void* ownerMovie_ = nullptr;  // compared only (stops by movie)
  bool loadStarted_ = false;
  // The URL load.
  tq::GCMember<SoundUrlConsumer> urlConsumer_;
  tq::GCMember<tq::UrlLoader> urlLoader_;
  tq::GCMember<tq::SecurityContext> urlContext_;
  ScriptLoadRequest urlRequest_;
  std::string requesterUrl_;
  uint32_t urlBytesLoaded_ = 0;
  uint32_t urlBytesTotal_ = 0;
  // Buffering of a URL load: the length (ms) the loaded sound must reach
  // before isBuffering clears, tested every 2304 bytes.
  double bufferTime_ = 0;
  double nextBufferThreshold_ = 0;
  int64_t bytesToBufferCheck_ = 0;
  // The URL the load ended at (after redirects, with the requested query);
  // empty until the loader reports one.
  std::string finalUrl_;
  // The load was redirected: its URL is hidden from code of other domains.
  bool urlInaccessible_ = false;
  // The stream reached its ceiling and its load was ended.
  bool streamEnded_ = false;
  bool urlLoad_ = false;
  std::shared_ptr<PendingUrlCheck> pendingCheck_;
  bool checkPolicyFile_ = false;
};

class SoundClass : public tq::ClassClosure {
 public:
  SoundClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class ScriptSoundChannel;

class SoundChannelObject : public EventDispatcherObject {
 public:
  SoundChannelObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : EventDispatcherObject(table, delegate) {}
  ~SoundChannelObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // Plays `sound` from `startMs` with `loops`; false when the mixer
  // refused (nothing is kept then).
  bool start(SoundObject* sound, int32_t loops, double startMs);
  void stop();
  double position();
  double leftPeak();
  double rightPeak();
  tq::SoundTransformRecord transform();
  void setTransform(const tq::SoundTransformRecord& record);

  // The player's thread, from the channel's source.
  void dispatchComplete();
  // Generated sound: asks the listeners for samples (once a frame).
  void pumpSampleData(tq::MixerChannel& channel);
  SoundObject* sound() const { return sound_.get(); }
  size_t bytesUsed() const override;

 private:
  void release(bool lock);
  tq::PlayerSound* playerSound();

  tq::SoundTransformRecord transform_;
  double lastPosition_ = 0;
  // Native bytes made for the mixer channel while a memory sampler watched
  // (reported with the object's size until stop).
  int64_t attributedBytes_ = 0;
  tq::GCMemberRC<SoundObject> sound_;
  ScriptSoundChannel* channel_ = nullptr;  // counted reference
};

class SoundChannelClass : public tq::ClassClosure {
 public:
  SoundChannelClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
