// Sound and SoundChannel natives over the player's sound (Sound.native.h).
#include "Sound.native.h"

#include <algorithm>
#include <optional>
#include <cmath>
#include <cstring>

#include "gc/collector/zct_inline.h"
#include "netbase/loader/header_block.h"
#include "netbase/loader/regex_pieces.h"
#include "netbase/loader/request_headers.h"
#include "netbase/loader/url_request.h"
#include "netbase/policy/network_access_check.h"
#include "netbase/policy/policy_file_manager.h"
#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "netbase/url/url_rules.h"
#include "platform/threads/async_message_target.h"
#include "player/core/player/url_loading.h"
#include "netbase/security/url_check.h"
#include "player/core/security/url_access.h"
#include "platform/numeric/double_to_int_core.h"
#include "sound/codecs/mp3.h"
#include "player/core/player/core_player.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/native_checks.h"
#include "player/script/package_natives.h"
#include "player/script/player_script_core.h"
#include "sound/mixer/sound_mixer_output.h"
#include "sound/natives/script_sound_decoder.h"
#include "sound/natives/sound_extractor.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kSoundEventClassNumber = 315;
constexpr uint32_t kSampleDataEventClassNumber = 497;
constexpr uint32_t kSoundCharacterKind = 5;
constexpr uint32_t kGeneratedFormat = 0x10F;  // codec 16, 44.1 kHz, 16-bit stereo
constexpr uint32_t kSoundProgressEventClass = 324;
constexpr uint32_t kSoundIOErrorEventClass = 321;
constexpr uint32_t kSoundSecurityErrorEventClass = 521;
constexpr uint32_t kSoundSecurityErrorClass = 24;  // the builtin library's
constexpr int32_t kSoundNotOpen = 2029;
constexpr int32_t kSoundStreamError = 2032;
constexpr int32_t kSoundCannotLoad = 2048;
constexpr int32_t kSoundCannotUpload = 2049;
constexpr int32_t kSoundCannotSendHeaders = 2170;
// A download's announced length reserves the stream up to this, so a
// channel that plays while the bytes arrive is not stopped by the buffer
// moving (larger files still move it).
constexpr int64_t kSoundStreamReserveLimit = 32 << 20;
// A URL load tests its buffering each time this many more bytes arrived.
constexpr int64_t kBufferCheckBytes = 2304;

PlayerScriptCore* scriptCoreOf(ScriptObject* o) { return static_cast<PlayerScriptCore*>(o->core()); }

}  // namespace

// A mixer channel script started, with its source (the script side's half)
// inside: both live as long as the last reference to the channel.
class ScriptSoundChannel final : public MixerChannel {
 public:
  // The peer and the owner movie live in the channel's heldObject and
  // heldOwner, inside the channel's root.
  class Source final : public ScriptChannelSource {
   public:
    Source(ScriptSoundChannel* channel, SoundChannelObject* peer, const void* ownerMovie)
        : channel_(channel) {
      rcIncrement(peer);
      channel_->heldObject = peer;
      channel_->heldOwner = ownerMovie;
    }
    ~Source() override = default;  // the peer was dropped on the player's thread
    bool scriptSoundEnded() const override {
      // Under the sound lock: a generator whose listeners stopped writing.
      auto* d = dynamic_cast<sound::ScriptSoundDecoder*>(channel_->decoder.get());
      return !d || d->ended();
    }
    const void* owner() const override { return channel_->heldOwner; }
    void pumpSampleData(MixerChannel& channel) override {
      if (SoundChannelObject* p = peer()) {
        // The listeners may stop and drop this channel: keep the peer.
        rcIncrement(p);
        p->pumpSampleData(channel);
        rcDecrement(p);
      }
    }
    void completed(MixerChannel&) override {
      SoundChannelObject* p = peer();
      if (!p) return;
      p->dispatchComplete();
      drop();
    }
    void released(MixerChannel&) override { drop(); }
    void progressed(MixerChannel& c) override {
      channel_->reportedPosition = (double(c.samplesPlayed) + double(c.inPoint)) / 44.1;
      channel_->reportedLeftPeak = c.peaksOn ? double(c.leftPeak) / 65536.0 : 0;
      channel_->reportedRightPeak = c.peaksOn ? double(c.rightPeak) / 65536.0 : 0;
    }
    // The peer is being destroyed: its count no longer matters.
    void forget() { channel_->heldObject = nullptr; }
    void drop() {
      if (SoundChannelObject* p = peer()) {
        channel_->heldObject = nullptr;
        rcDecrement(p);
      }
    }
    // Counted while held.
    SoundChannelObject* peer() const { return static_cast<SoundChannelObject*>(channel_->heldObject); }

   private:
    ScriptSoundChannel* channel_;
  };

  ScriptSoundChannel(SoundCompletionTarget* player, const void* creatorContext, SoundChannelObject* peer,
                     const void* ownerMovie)
      : MixerChannel(player, creatorContext), source_(this, peer, ownerMovie) {
    source = &source_;
  }
  Source& scriptSource() { return source_; }
  sound::ScriptSoundDecoder* generator() { return dynamic_cast<sound::ScriptSoundDecoder*>(decoder.get()); }
  // The position script reads (ms), as of the player's latest frame step
  // (the player's thread only): see SoundChannelObject::position.
  double reportedPosition = 0;
  // The peaks script reads, as of the same step (0 until a step after the
  // first request measured them).
  double reportedLeftPeak = 0;
  double reportedRightPeak = 0;

 private:
  Source source_;
};

// --- SoundObject -------------------------------------------------------------------

SoundObject::SoundObject(DispatchTable* table, ScriptObject* delegate) : EventDispatcherObject(table, delegate) {
  sound_.sampleCount = 0x7FFFFFFF;  // unknown
  sound_.dataComplete = true;
  sound_.dataMayMove = true;
  sound_.owner = this;
  PlayerScriptCore* core = scriptCoreOf(this);
  void* code = core->currentCodeContext();
  SecurityContext* context = code ? core->securityContextOfCode(code) : nullptr;
  creator_.set(core->collector(), this, context);
  content_.set(core->collector(), this, context);
  ownerMovie_ = code ? currentCodeContextMovie(toplevel()) : nullptr;
}

SoundObject::~SoundObject() = default;

sound::SoundExtractor& SoundObject::extractor() {
  if (!extractor_) extractor_ = std::make_unique<sound::SoundExtractor>();
  return *extractor_;
}

bool SoundObject::gcTrace(Collector* c, size_t cursor) {
  urlConsumer_.trace(c);
  urlLoader_.trace(c);
  urlContext_.trace(c);
  sampleData_.trace(c);
  creator_.trace(c);
  content_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

bool SoundObject::bindLinkedCharacter() {
  PlayerScriptCore* core = scriptCoreOf(this);
  const CharacterDef* def = core->findLinkedCharacterForClass(toplevel(), traits(), int(kSoundCharacterKind));
  if (!def || def->kind != kSoundCharacterKind) return false;
  uint16_t id = 0;
  LoadedMovie* definer = core->boundCharacterOf(toplevel(), traits(), int(kSoundCharacterKind), &id);
  // The samples are the defining movie's content, whoever made the sound.
  if (SecurityContext* c = definer ? core->securityContextOfCode(core->movieCodeContext(definer)) : nullptr)
    content_.set(core->collector(), this, c);
  if (def->data && def->dataLength > 0) bytes_.assign(def->data, def->data + def->dataLength);
  sound_.format = def->soundFormat;
  sound_.sampleCount = def->soundSampleCount;
  sound_.seekSamples = def->soundSeekSamples;
  sound_.data = bytes_.empty() ? nullptr : bytes_.data();
  sound_.dataLength = int32_t(bytes_.size());
  sound_.dataComplete = true;
  sound_.dataMayMove = false;
  measureSoundData(sound_);
  return true;
}

void SoundObject::setPcmData(const int16_t* frames, int64_t count) {
  bytes_.assign(reinterpret_cast<const uint8_t*>(frames), reinterpret_cast<const uint8_t*>(frames + count * 2));
  sound_.format = 0x0F;
  sound_.data = bytes_.data();
  sound_.dataLength = int32_t(bytes_.size());
  sound_.sampleCount = uint32_t(count);
  sound_.dataComplete = true;
  sound_.dataMayMove = false;
}

void SoundObject::makeGenerated(ScriptObject* sampleData) {
  sampleData_ = sampleData;
  sound_.format = kGeneratedFormat;
  sound_.dataStarved = true;
  sound_.data = nullptr;
  sound_.dataLength = 0x7FFFFFFF;
  sound_.dataComplete = true;
}

double SoundObject::lengthMs() const {
  if (isGenerated()) return 0;
  if (sound_.sampleCount == 0x7FFFFFFF) return 0;
  return double(int64_t(sound_.sampleCount) << soundRateShift(sound_.format)) / 44.1;
}

bool SoundObject::appendCompressed(const uint8_t* data, uint32_t length, SoundMixer* mixer) {
  // One stream holds at most 2^31 - 1 bytes (its offsets are signed 32-bit
  // where the mixer reads them); what would pass it is dropped.
  const size_t room = stream_.size() < streamCeiling_ ? streamCeiling_ - stream_.size() : 0;
  const size_t take = std::min<size_t>(length, room);
  if (take == 0) return false;
  const bool moves = stream_.capacity() < stream_.size() + take;
  if (moves && mixer && sound_.data) mixer->stopSound(&sound_);  // no channel reads the old buffer
  auto update = [&] {
    stream_.insert(stream_.end(), data, data + take);
    sound_.dataComplete = false;
    sound_.dataMayMove = true;
    if (sound_.data) {
      sound_.data = stream_.data() + audioOffset_;
      sound_.dataLength = int32_t(stream_.size() - size_t(audioOffset_));
    }
  };
  if (mixer) {
    MutexLocker lock(mixer->soundLock());
    update();
  } else {
    update();
  }
  bool id3Due = false;
  // The tag at the start: 10 header bytes, a synchsafe size, a footer when
  // flagged.
  size_t tagEnd = 0;
  if (stream_.size() >= 3 && std::memcmp(stream_.data(), "ID3", 3) == 0) {
    if (stream_.size() < 10) return false;
    const uint8_t* h = stream_.data();
    tagEnd = 10 + (size_t(h[6] & 0x7F) << 21 | size_t(h[7] & 0x7F) << 14 | size_t(h[8] & 0x7F) << 7 | (h[9] & 0x7F)) +
             ((h[5] & 0x10) ? 10 : 0);
    if (stream_.size() < tagEnd) return false;
    if (!id3Reported_) id3Due = id3Reported_ = true;
  }
  if (audioOffset_ < 0) {
    for (size_t at = tagEnd; at + 4 <= stream_.size(); ++at) {
      Mp3FrameInfo info;
      if (!mp3ParseFrameHeader(stream_.data() + at, &info)) continue;
      audioOffset_ = int32_t(at);
      mp3SampleRate_ = info.sampleRate;
      sound_.format = soundFormatWord(kCodecMp3, 3, true, info.channels == 2);
      auto point = [&] {
        sound_.data = stream_.data() + audioOffset_;
        sound_.dataLength = int32_t(stream_.size() - size_t(audioOffset_));
        sound_.sampleCount = 0x7FFFFFFF;
      };
      if (mixer) {
        MutexLocker lock(mixer->soundLock());
        point();
      } else {
        point();
      }
      break;
    }
  }
  return id3Due;
}

void SoundObject::finishCompressed(SoundMixer* mixer) {
  if (audioOffset_ < 0 || mp3SampleRate_ <= 0) return;
  double total = 0;
  for (size_t at = size_t(audioOffset_); at + 4 <= stream_.size();) {
    Mp3FrameInfo info;
    if (!mp3ParseFrameHeader(stream_.data() + at, &info) || info.sampleRate != mp3SampleRate_) break;
    total += info.samplesPerFrame;
    at += size_t(std::max(info.frameBits / 8, 1));
  }
  auto finish = [&] {
    sound_.dataComplete = true;
    // Everything arrived: nothing is waited for any more, however short
    // the sound is against the buffer time.
    if (urlLoad_) sound_.dataStarved = false;
    if (total > 0) sound_.sampleCount = uint32_t(std::nearbyint(total * 44100.0 / mp3SampleRate_));
  };
  if (mixer) {
    MutexLocker lock(mixer->soundLock());
    finish();
  } else {
    finish();
  }
}

bool SoundObject::endsWithId3v1() const {
  return stream_.size() >= 128 && std::memcmp(stream_.data() + stream_.size() - 128, "TAG", 3) == 0;
}

// --- URL loads --------------------------------------------------------------------

namespace {

// A sound's load waiting in the player's queue of loads to open, holding
// the sound through the wait's token: the frame step opens it in the
// order asked, beside the streams' loads, after the frame's scripts.
class QueuedSoundLoad final : public CorePlayer::QueuedLoad {
 public:
  explicit QueuedSoundLoad(std::shared_ptr<SoundObject::PendingUrlCheck> token) : token_(std::move(token)) {}
  bool wanted() const override {
    SoundObject* s = token_->sound.get();
    return s && s->awaitsUrlStart(token_);
  }
  void open() override {
    if (SoundObject* s = token_->sound.get()) s->startWaitedTransfer(token_);
  }

 private:
  std::shared_ptr<SoundObject::PendingUrlCheck> token_;
};

}  // namespace

SoundUrlConsumer::SoundUrlConsumer(SoundObject* sound) { sound_ = sound; }

bool SoundUrlConsumer::gcTrace(Collector* c, size_t cursor) {
  sound_.trace(c);
  return LoadConsumer::gcTrace(c, cursor);
}

void SoundUrlConsumer::opened() {
  if (opened_) return;
  opened_ = true;
  if (SoundObject* s = sound_.get()) s->urlOpened();
}

// An error response's body (a server's "not found" page) is no sound: it
// is neither counted nor appended, and the load ends in "ioError".
void SoundUrlConsumer::setExpectedLength(int64_t length) {
  LoadConsumer::setExpectedLength(length);
  opened();
  if (SoundObject* s = sound_.get(); s && UrlRequest::isSuccessStatus(status)) s->urlLengthKnown(length);
}

void SoundUrlConsumer::write(const uint8_t* bytes, size_t length) {
  bytesLoaded += int64_t(length);
  opened();
  if (!UrlRequest::isSuccessStatus(status)) return;
  if (SoundObject* s = sound_.get(); s && length) s->urlDataArrived(bytes, length);
}

namespace {

// A sound's finished download, handed to it by the player's frame step.
class SoundUrlResponse final : public CorePlayer::UrlResponse {
 public:
  SoundUrlResponse(Collector* c, SoundObject* sound, SoundUrlConsumer* consumer, bool success, std::string url)
      : sound_(c, sound), consumer_(c, consumer), success_(success), url_(std::move(url)) {}
  std::string url() const override { return url_; }
  bool wanted() const override { return sound_.get() && sound_->awaitsUrlEnd(*consumer_.get()); }
  void deliver() override {
    if (wanted()) sound_->urlLoadEnded(*consumer_.get(), success_);
  }

 private:
  GCRootRC<SoundObject> sound_;
  GCRoot<SoundUrlConsumer> consumer_;
  bool success_;
  std::string url_;
};

}  // namespace

void SoundUrlConsumer::finish(bool success) {
  SoundObject* s = sound_.get();
  sound_ = nullptr;
  if (!s) return;
  // The end waits for the frame step: "complete" (or "ioError") reaches
  // script after the frame's scripts, as a stream's does.
  CorePlayer* player = scriptCoreOf(s)->player();
  if (player && !player->closing() && !player->closed()) {
    player->queueUrlResponse(
        std::make_unique<SoundUrlResponse>(s->core()->collector(), s, this, success, s->requestedUrl()));
    return;
  }
  s->urlLoadEnded(*this, success);
}

bool SoundUrlConsumer::urlReported() {
  SoundObject* s = sound_.get();
  return !s || s->urlReported(url.url.text());
}

bool SoundObject::urlReported(const char* reported) {
  finalUrl_ = reported ? reported : "";
  // Only a load that ended elsewhere than asked hides its URL.
  urlInaccessible_ = !finalUrl_.empty() && urlsDiffer(finalUrl_.c_str(), urlRequest_.url.c_str());
  // The sound's content is that of the URL it came from.
  PlayerScriptCore* core = scriptCoreOf(this);
  CorePlayer* player = core->player();
  SecurityContextTable* table = player ? player->securityContexts() : nullptr;
  if (table && !finalUrl_.empty()) {
    SecurityContext* creator = creator_.get();
    ParsedUrl parsed(finalUrl_.c_str(), nullptr, false);
    if (SecurityContext* c = table->contextForData(parsed, creator ? creator->version : 0))
      content_.set(core->collector(), this, c);
  }
  return true;
}

uint32_t soundContentVerdict(SecurityContext* caller, SecurityContext* content) {
  const uint32_t verdict = contentAccessVerdict(caller, content);
  if (verdict != kContentNeedsPolicyFile || !caller || !content || !content->dataOnly) return verdict;
  const char* url = content->loadedUrl.url.text();
  const char* requester = caller->rootUrl().url.text();
  if (!url || !*url) return verdict;
  ScriptLoadAccessHost host;
  // The network rules' first stages: the files on record answer through
  // the player's data-access verdict.
  return NetworkAccessCheck::evaluateNow(caller, requester ? requester : "", url, 1, nullptr, host) ==
                 NetworkAccessCheck::kAllowed
             ? uint32_t(kContentAllowed)
             : verdict;
}

bool soundUploadAllowed(const SecurityContext* caller, const ScriptLoadRequest& request) {
  if (!request.hasBody || request.body.empty()) return true;
  std::string contentType;
  HttpHeaderBlock block(request.headerText.c_str(), HttpHeaderBlock::kContentType);
  block.findHeaderValue("Content-Type", contentType);
  if (!isUnsafeUploadBody(contentType.c_str(), request.body.data(), request.body.size())) return true;
  return requestPermitted(caller, request.url.c_str());
}

bool SoundObject::urlInaccessibleTo(SecurityContext* caller) const {
  SecurityContext* content = content_.get();
  if (!caller || !content) return true;
  if (caller == content || soundContentVerdict(caller, content) == kContentAllowed) return false;
  return urlInaccessible_;
}

size_t SoundObject::bytesUsed() const { return EventDispatcherObject::bytesUsed() + stream_.size(); }

void SoundObject::startUrlLoad(const ScriptLoadRequest& request, bool checkPolicyFile, double bufferTime) {
  PlayerScriptCore* core = scriptCoreOf(this);
  Toplevel* top = toplevel();
  // No content's code asks (the runtime's own call): nothing loads.
  void* code = core->currentCodeContext();
  SecurityContext* context = code ? core->securityContextOfCode(code) : nullptr;
  if (!context) return;
  urlRequest_ = request;
  urlRequest_.url = resolveScriptRequestUrl(request.url.c_str(), context);
  requesterUrl_ = context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
  CorePlayer* player = core->player();
  if (player && player->checkUrlAccess(urlRequest_.url.c_str(), context, 3, false, 1) != kUrlAccessAllowed) {
    top->throwError(kSoundSecurityErrorClass, kSoundCannotLoad,
                    {core->newStringUTF8(requesterUrl_.c_str()), core->newStringUTF8(urlRequest_.url.c_str())});
  }
  if (!player || !player->urlLoading()) top->throwIOError(kSoundNotOpen);
  loadStarted_ = true;
  urlLoad_ = true;
  sound_.dataStarved = true;
  sound_.dataComplete = false;
  urlContext_.set(core->collector(), this, context);
  auto* consumer = new (core->collector()) SoundUrlConsumer(this);
  urlConsumer_.set(core->collector(), this, consumer);
  // Buffering until the loaded sound is bufferTime ms long, tested every
  // 2304 bytes.
  bufferTime_ = bufferTime;
  nextBufferThreshold_ = bufferTime;
  bytesToBufferCheck_ = kBufferCheckBytes;
  finalUrl_.clear();
  urlInaccessible_ = false;

  // A body that could carry a file leaves only for the caller's own origin
  // (or from privileged content).
  if (!soundUploadAllowed(context, urlRequest_)) {
    urlRefused(kSoundCannotUpload);
    return;
  }
  // Another server's headers beyond the simple set need its grant.
  std::vector<std::string> headerNames;
  HttpHeaderBlock block(urlRequest_.headerText.c_str(), HttpHeaderBlock::kHeadersOnly);
  bool multipart = false;
  if (block.hasHeaders() && !isSimpleHeaderSet(block, &multipart)) headerNames = block.headerNames();
  pendingCheck_ = std::make_shared<PendingUrlCheck>(core->collector(), this);
  checkPolicyFile_ = checkPolicyFile;
  if (!headerNames.empty()) {
    runNetworkCheck(kHeaderCheck, std::move(headerNames));
  } else if (checkPolicyFile) {
    runNetworkCheck(kPolicyCheck, {});
  } else {
    // Only the network rules' first stages: the sound itself loads
    // whatever another server's policy files say (they govern later
    // access to its data), so none is fetched for it.
    ScriptLoadAccessHost host;
    if (NetworkAccessCheck::evaluateNow(context, requesterUrl_, urlRequest_.url, 1, nullptr, host) ==
        NetworkAccessCheck::kRefused) {
      urlRefused(kSoundCannotLoad);
      return;
    }
    // Not from inside the call: a file at hand would deliver every event
    // before the script could listen (a Sound made with its request).
    queueUrlStart(pendingCheck_);
  }
}

void SoundObject::queueUrlStart(const std::shared_ptr<PendingUrlCheck>& token) {
  CorePlayer* player = scriptCoreOf(this)->player();
  // A closing player opens nothing: the load ends quietly.
  if (!player || !player->newSecurityDomainRecord(std::make_unique<QueuedSoundLoad>(token))) stopUrlLoad();
}

// The header grant first, then (with checkPolicyFile) the policy file;
// each check finds the sound again through the wait's token and does
// nothing once the sound was closed, loads anew or was collected.
void SoundObject::runNetworkCheck(int32_t stage, std::vector<std::string> headerNames) {
  PlayerScriptCore* core = scriptCoreOf(this);
  CorePlayer* player = core->player();
  SecurityContext* context = urlContext_.get();
  std::shared_ptr<PendingUrlCheck> token = pendingCheck_;
  if (!player || !context || !token) return;
  NetworkAccessCheck::Request access;
  access.requestingUrl = requesterUrl_;
  access.targetUrl = urlRequest_.url;
  access.headerNames = std::move(headerNames);
  auto check = NetworkAccessCheck::make(
      core->collector(), context, std::move(access), [token, stage](NetworkAccessCheck& done, bool allowed) {
        SoundObject* s = token->sound.get();
        if (!s || s->pendingCheck_ != token) return;
        // Refused before any policy file was asked: the URL is out of reach.
        if (!allowed && !done.policyStageDone()) return s->urlRefused(kSoundCannotLoad);
        if (stage == kHeaderCheck) {
          if (!allowed) return s->urlRefused(kSoundCannotSendHeaders);
          if (s->checkPolicyFile_) return s->runNetworkCheck(kPolicyCheck, {});
        }
        // The policy file's answer governs access to the data, not the
        // load. Queued: a check decided at once is still inside the call.
        s->queueUrlStart(token);
      });
  ScriptLoadAccessHost host;
  NetworkAccessCheck::evaluate(check, player->policyFiles(), host);
}

void SoundObject::startWaitedTransfer(const std::shared_ptr<PendingUrlCheck>& token) {
  if (pendingCheck_ != token) return;  // closed or loading anew meanwhile
  pendingCheck_.reset();
  startUrlTransfer();
}

void SoundObject::startUrlTransfer() {
  PlayerScriptCore* core = scriptCoreOf(this);
  CorePlayer* player = core->player();
  LoaderUrlRequestHandler* loading = player ? player->urlLoading() : nullptr;
  SoundUrlConsumer* consumer = urlConsumer_.get();
  if (!loading || !consumer) return;
  LoaderUrlRequestHandler::ConsumerLoad o;
  fillConsumerLoad(urlRequest_, o);
  o.flags = 0;
  o.holderKind = 1;
  o.movieVersion = urlContext_ ? urlContext_->version : 0;
  o.context = urlContext_.get();
  ParsedUrl parsed(urlRequest_.url.c_str(), nullptr, false);
  UrlLoader* loader = loading->startConsumerLoad(parsed, consumer, o);
  // A load that already ended (nothing serves the URL) told the consumer.
  if (loader && urlConsumer_.get() == consumer && !loader->closed()) urlLoader_.set(core->collector(), this, loader);
}

void SoundObject::stopUrlLoad() {
  pendingCheck_.reset();
  if (SoundUrlConsumer* c = urlConsumer_.get()) c->detach();
  urlConsumer_ = nullptr;
  if (UrlLoader* l = urlLoader_.get()) {
    urlLoader_ = nullptr;
    // The consumer is detached: failing the load stops its stream and
    // tells nobody.
    if (!l->closed()) l->onError();
  }
}

void SoundObject::urlRefused(int32_t id) {
  stopUrlLoad();
  const std::string text = scriptLoadErrorText(id, requesterUrl_.c_str(), urlRequest_.url.c_str());
  dispatchUrlError(kSoundSecurityErrorEventClass, "securityError", id, text);
}

void SoundObject::urlLengthKnown(int64_t length) {
  urlBytesTotal_ = length < 0 ? 0 : length > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(length);
  if (stream_.empty() && length > 0) stream_.reserve(size_t(std::min<int64_t>(length, kSoundStreamReserveLimit)));
  dispatchUrlProgress();
}

void SoundObject::urlDataArrived(const uint8_t* bytes, size_t length) {
  CorePlayer* player = scriptCoreOf(this)->player();
  PlayerSound* ps = player ? player->playerSound() : nullptr;
  SoundMixer* mixer = ps ? ps->mixer() : nullptr;
  // Counted in 64 bits: an endless stream stops at the ceiling, whose
  // count stays below 2^31.
  const size_t held = stream_.size();
  const bool id3Due = appendCompressed(bytes, uint32_t(std::min<size_t>(length, 0xFFFFFFFFu)), mixer);
  const size_t taken = stream_.size() - held;
  const uint64_t loaded = uint64_t(urlBytesLoaded_) + taken;
  urlBytesLoaded_ = loaded > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(loaded);
  bytesToBufferCheck_ -= int64_t(taken);
  {
    // The mixer reads and sets the flag under the sound lock (it sets it
    // again when playback runs out of data, which starts a new period).
    std::optional<MutexLocker> lock;
    if (mixer) lock.emplace(mixer->soundLock());
    if (!sound_.dataStarved) {
      bytesToBufferCheck_ = kBufferCheckBytes;
      nextBufferThreshold_ = lengthMs() + bufferTime_;
    } else if (bytesToBufferCheck_ <= 0 && lengthMs() >= nextBufferThreshold_) {
      sound_.dataStarved = false;
      bytesToBufferCheck_ = kBufferCheckBytes;
      nextBufferThreshold_ = lengthMs() + bufferTime_;
    }
  }
  if (id3Due) dispatchUrlPlain("id3");
  if (taken) dispatchUrlProgress();
  if (taken < length && streamFull()) urlStreamFull();
}

void SoundObject::urlStreamFull() {
  if (streamEnded_) return;
  streamEnded_ = true;
  stopUrlLoad();
  // Nothing more arrives: the channels play what the stream holds to its
  // end and complete there.
  CorePlayer* player = scriptCoreOf(this)->player();
  PlayerSound* ps = player ? player->playerSound() : nullptr;
  finishCompressed(ps ? ps->mixer() : nullptr);
  dispatchUrlError(kSoundIOErrorEventClass, "ioError", kSoundStreamError,
                   scriptLoadErrorText(kSoundStreamError, nullptr, nullptr) + " URL: " + urlRequest_.url);
}

void SoundObject::urlLoadEnded(SoundUrlConsumer& consumer, bool success) {
  if (urlConsumer_.get() != &consumer) return;
  urlConsumer_ = nullptr;
  urlLoader_ = nullptr;
  if (!success) {
    // A missing file, an error status or a transfer that broke off.
    dispatchUrlError(kSoundIOErrorEventClass, "ioError", kSoundStreamError,
                     scriptLoadErrorText(kSoundStreamError, nullptr, nullptr) + " URL: " + urlRequest_.url);
    return;
  }
  CorePlayer* player = scriptCoreOf(this)->player();
  PlayerSound* ps = player ? player->playerSound() : nullptr;
  finishCompressed(ps ? ps->mixer() : nullptr);
  if (endsWithId3v1()) dispatchUrlPlain("id3");
  dispatchUrlPlain("complete");
}

void SoundObject::dispatchUrlPlain(const char* type) {
  if (!dispatcher()->hasEventListener(internEventType(type))) return;
  Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom};
  dispatchFromPlayer(kSoundEventClassNumber, 3, argv);
}

void SoundObject::dispatchUrlProgress() { dispatchProgress(urlBytesLoaded_, urlBytesTotal_, true); }

void SoundObject::dispatchProgress(uint32_t loaded, uint32_t total, bool fromPlayer) {
  EventDispatcher* d = dispatcher();
  if (!d->hasEventListener(internEventType("progress"))) return;
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8("progress")->toAtom(), kFalseAtom, kFalseAtom,
                  atomBoxDouble(core()->collector(), double(loaded)), atomBoxDouble(core()->collector(), double(total))};
  if (fromPlayer) {
    dispatchFromPlayer(kSoundProgressEventClass, 5, argv);
    return;
  }
  Atom made = scriptCoreOf(this)->apiClass(toplevel(), kSoundProgressEventClass)->construct(5, argv);
  auto* event = static_cast<EventObject*>(atomPointer(made));
  if (event->event()) d->dispatchEvent(*event->event());
}

void SoundObject::dispatchUrlError(uint32_t classNumber, const char* type, int32_t id, const std::string& text) {
  // Without listeners the player reports the error (the event's text).
  if (!dispatcher()->hasEventListener(internEventType(type))) {
    scriptCoreOf(this)->traceText(scriptLoadErrorText(2044, type, nullptr) + " text=" + text + creationStackText(this));
    return;
  }
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom,
                  core()->newStringUTF8(text.data(), int32_t(text.size()))->toAtom(),
                  atomFromDouble(core()->collector(), double(id))};
  dispatchFromPlayer(classNumber, 5, argv);
}

void SoundObject::dispatchPlainEvent(const char* name) {
  const char* type = internEventType(name);
  EventDispatcher* d = dispatcher();
  if (!d->hasEventListener(type)) return;
  PlayerScriptCore* core = scriptCoreOf(this);
  Atom argv[4] = {kNullObjectAtom, core->internStringUTF8(name)->toAtom(), kFalseAtom, kFalseAtom};
  Atom made = core->apiClass(toplevel(), kSoundEventClassNumber)->construct(3, argv);
  auto* event = static_cast<EventObject*>(atomPointer(made));
  if (event->event()) d->dispatchEvent(*event->event());
}

bool SoundObject::hasSampleDataListener() {
  return dispatcher()->hasEventListener(internEventType("sampleData"));
}

// --- SoundChannelObject ------------------------------------------------------------

SoundChannelObject::~SoundChannelObject() {
  if (channel_) channel_->scriptSource().forget();
  release(false);
  transform_ = {};
  lastPosition_ = 0;
}

bool SoundChannelObject::gcTrace(Collector* c, size_t cursor) {
  sound_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

PlayerSound* SoundChannelObject::playerSound() {
  CorePlayer* player = scriptCoreOf(this)->player();
  if (!player) return nullptr;
  player->soundSink();  // makes the player's sound on first use
  return player->playerSound();
}

bool SoundChannelObject::start(SoundObject* sound, int32_t loops, double startMs) {
  PlayerSound* ps = playerSound();
  if (!ps) return false;
  sound::installScriptSoundDecoder();
  sound_ = sound;
  auto* c = new ScriptSoundChannel(ps, sound->creatorContext(), this, sound->ownerMovie());
  c->retain();  // ours
  c->tag = sound->contentContext();
  c->sound = &sound->soundData();
  c->loopsLeft = loops;
  // Frames at 44.1 kHz; a negative or NaN start plays from the beginning.
  c->inPoint = std::max(numeric::saturatingDoubleToInt32(startMs * 44.1), 0);
  c->reportedPosition = double(c->inPoint) / 44.1;
  if (!transform_.isIdentity())
    c->setTransform(transform_.volume, transform_.leftToLeft, transform_.rightToLeft, transform_.leftToRight,
                    transform_.rightToRight);
  channel_ = c;
  if (ps->startScriptChannel(c)) {
    // A memory sampler watching sees the channel's native half (and a
    // generated sound's ring) in this object's size.
    if (Sampler* sampler = core()->collector()->sampler()) {
      attributedBytes_ = int64_t(sizeof(ScriptSoundChannel));
      if (soundCodecId(sound->soundData().format) == kCodecScript)
        attributedBytes_ += int64_t(sizeof(sound::ScriptSoundDecoder)) +
                            int64_t(sound::ScriptSoundDecoder::kRingFrames) * 2 * int64_t(sizeof(int16_t));
      sampler->objectChanged(this);
    }
    return true;
  }
  release(false);
  return false;
}

size_t SoundChannelObject::bytesUsed() const {
  return EventDispatcherObject::bytesUsed() + size_t(std::max<int64_t>(attributedBytes_, 0));
}

void SoundChannelObject::release(bool lock) {
  ScriptSoundChannel* c = channel_;
  if (!c) return;
  channel_ = nullptr;
  lastPosition_ = c->reportedPosition;
  // The mixer of this player (the channel stays with one mixer for life).
  PlayerSound* ps = lock ? playerSound() : nullptr;
  SoundMixer* mixer = ps ? ps->mixer() : nullptr;
  if (mixer) {
    MutexLocker locked(mixer->soundLock());
    if (auto* g = c->generator()) g->setEnded();
  } else if (auto* g = c->generator()) {
    g->setEnded();
  }
  c->stop();
  c->scriptSource().drop();
  if (mixer) {
    MutexLocker locked(mixer->soundLock());
    c->release();
  } else {
    c->release();
  }
}

void SoundChannelObject::stop() {
  release(true);
  sound_ = nullptr;
  if (attributedBytes_ && core()->collector()->sampler()) {
    attributedBytes_ = 0;
    core()->collector()->sampler()->objectChanged(this);
  }
  attributedBytes_ = 0;
}

namespace {

// The mixing writes these fields under the sound lock.
template <class F>
auto underSoundLock(PlayerSound* ps, F read) {
  SoundMixer* mixer = ps ? ps->mixer() : nullptr;
  if (!mixer) return read();
  MutexLocker lock(mixer->soundLock());
  return read();
}

}  // namespace

// What script reads does not follow the mixer thread, which mixes a
// channel ahead of the output as soon as it is given one: the position is
// the start point until the frame step first reports the channel's
// progress, then the mixed position as of the latest frame step, and the
// played-out length once its completion is reported (the report comes just
// before "soundComplete"). A stopped channel keeps the last one. So a run
// on the virtual clock reads the same values however the threads run.
double SoundChannelObject::position() {
  if (ScriptSoundChannel* c = channel_) lastPosition_ = c->reportedPosition;
  return lastPosition_;
}

double SoundChannelObject::leftPeak() {
  ScriptSoundChannel* c = channel_;
  if (!c) return 0;
  // Peaks are measured from the first request on, and read as of the
  // player's latest frame step (as the position is), so both peaks read
  // together and a run on the virtual clock give the same values however
  // far the mixer thread has got.
  return underSoundLock(playerSound(), [&] {
    c->peaksOn = true;
    return c->reportedLeftPeak;
  });
}

double SoundChannelObject::rightPeak() {
  ScriptSoundChannel* c = channel_;
  if (!c) return 0;
  return underSoundLock(playerSound(), [&] {
    c->peaksOn = true;
    return c->reportedRightPeak;
  });
}

SoundTransformRecord SoundChannelObject::transform() {
  ScriptSoundChannel* c = channel_;
  if (c) {
    underSoundLock(playerSound(), [&] {
      if (c->transform) transform_ = *c->transform;
      return 0;
    });
  }
  return transform_;
}

void SoundChannelObject::setTransform(const SoundTransformRecord& r) {
  transform_ = r;
  if (channel_) channel_->setTransform(r.volume, r.leftToLeft, r.rightToLeft, r.leftToRight, r.rightToRight);
}

void SoundChannelObject::dispatchComplete() {
  const char* type = internEventType("soundComplete");
  EventDispatcher* d = dispatcher();
  if (!d->hasEventListener(type)) return;
  Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8("soundComplete")->toAtom(), kFalseAtom, kFalseAtom};
  dispatchFromPlayer(kSoundEventClassNumber, 3, argv);
}

void SoundChannelObject::pumpSampleData(MixerChannel& mixerChannel) {
  SoundObject* s = sound_.get();
  if (!channel_ || !s || soundCodecId(s->soundData().format) != kCodecScript) return;
  auto* generator = dynamic_cast<sound::ScriptSoundDecoder*>(mixerChannel.decoder.get());
  if (!generator || generator->ended()) return;
  auto* array = static_cast<ByteArrayObject*>(s->sampleData());
  if (!array) return;
  PlayerScriptCore* core = scriptCoreOf(this);
  Toplevel* top = toplevel();
  SoundMixer* mixer = mixerChannel.mixer.load();
  const int32_t mixerFrames = mixer ? mixer->blockFrames44() * mixer->bufferCount() : 0;
  const char* type = internEventType("sampleData");
  PlayerScriptCore::TimeoutGuard guard(core);
  TryFrame frame;
  frame.beginTry(core);
  try {
    while (generator->availableFrames() < generator->ringLength() - generator->largestPush()) {
      array->bytes().setPosition(0);
      EventDispatcher* d = s->dispatcher();
      const uint64_t errorsBefore = core->caughtErrorCount();
      if (d->hasEventListener(type)) {
        Atom argv[6] = {kNullObjectAtom, core->internStringUTF8("sampleData")->toAtom(), kFalseAtom, kFalseAtom,
                        atomFromDouble(core->collector(), generator->position()), array->toAtom()};
        Atom made = core->apiClass(top, kSampleDataEventClassNumber)->construct(5, argv);
        auto* event = static_cast<EventObject*>(atomPointer(made));
        if (event->event()) d->dispatchEvent(*event->event());
      }
      // A listener stopped the channel.
      if (!sound_.get() || !channel_) break;
      // A listener threw (the dispatch reported it): the ring is kept and
      // the listeners are asked again on the next frame.
      if (core->caughtErrorCount() != errorsBefore) break;
      const uint32_t written = array->bytes().position();
      if (written % 8 != 0 || array->bytes().length() > 65536) {
        generator->setEnded();
        top->throwRangeError(2004);
      }
      if (written == 0) {
        generator->setEnded();
        break;
      }
      generator->pushSamples(array->bytes().readableData(), written, !array->bytes().littleEndian(), mixerFrames);
      s->soundData().dataStarved = false;
      if (written < 16384) {  // fewer than 2048 frames: the last block
        generator->setEnded();
        break;
      }
    }
    frame.endTry();
  } catch (const ScriptException& x) {
    core->reportCaughtError(frame, x);
  }
}

}  // namespace api::natives
