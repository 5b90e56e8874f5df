// Script-2 loads into a level or a clip: the checks before the loader
// starts, the unloading a load into a target does first, and what script
// hears of a refused request.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "player/core/player/core_player.h"
#include "player/core/player/script2_clip_tree.h"
#include "player/core/player/script2_loads.h"
#include "player/core/player/movie_loads.h"
#include "player/core/player/url_loading.h"
#include "netbase/security/context_table.h"
#include "player/core/security/url_access.h"
#include "player/movie/timeline/timeline_thread.h"
#include "platform/numeric/double_to_int.h"
#include "script2/core/lookup.h"
#include "script2/core/paths.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/value.h"

namespace tq {

namespace {

// The 32-bit integer value of a script number (NaN and infinities 0).
int32_t levelNumberOf(double d) { return numeric::modularDoubleToInt32(d); }

}  // namespace

// A level number of 0 or more wins over a path. A path is kept as text and looked up only when it
// is used, so the clip it names may differ or be gone by then.
CorePlayer::LoadTarget CorePlayer::loadTargetOf(const PlayerUrlRequest& r) {
  LoadTarget t;
  if (!r.hasTarget) return t;
  const int32_t level = levelNumberFromPath(r.target);
  if (level >= 0) {
    t.kind = LoadTarget::kLevel;
    t.level = level;
  } else {
    t.kind = LoadTarget::kPath;
    t.path = r.target;
  }
  return t;
}

// Turns the target text given by script into the name the request will carry, or nullopt when it
// names nothing. As a side effect it edits the caller's flags when the target proves to be a
// level, so flags must point to a valid value.
std::optional<std::string> CorePlayer::resolveLoadTarget(const char* text, TimelineThread* clip, int32_t* flags) {
  auto* timeline = reinterpret_cast<script2::Script2Timeline*>(clip);
  script2::Script2Node* node = clip && clipTree_ ? clipTree_->nodeOfTimeline(timeline) : nullptr;
  // Only content of version 8 and later keeps "/" inside a locked root.
  const bool lockRoot = node && clipTree_->nodeMovieVersion(node) >= 8 && clipTree_->nodeLocksRoot(node);
  // Clears one bit and leaves the rest: 0xC0 becomes 0x80.
  auto levelLoad = [flags] { *flags &= ~int32_t(0x40); };
  if (!text) {
    // With no text there is no name to return, yet a calling clip still gets its flags treated as
    // a level load.
    if (clip) levelLoad();
    return std::nullopt;
  }
  auto namesLevel = [this](const char* t) {
    return (script2_ ? script2::levelNumberOfName(*script2_, t, false) : levelNumberFromPath(t)) >= 0;
  };
  // A level name goes as it is written: the level need not exist yet.
  if (namesLevel(text)) {
    levelLoad();
    return std::string(text);
  }
  script2::Script2Timeline* found = nullptr;
  // Resolved relative to the calling clip's node. Empty text skips the lookup, so it ends as
  // nullopt below.
  if (*text && clipTree_ && script2_) found = script2::findTargetTimeline(*script2_, node, text);
  if (std::strcmp(text, "/") == 0 && !lockRoot) {
    levelLoad();
    // "/" means the root of the level that was found: above level 0 its own path is returned,
    // otherwise "_level0". With a locked root this block is skipped and "/" is handled like an
    // ordinary path.
    if (found && clipTree_->levelOfClip(found) > 0) {
      std::string path = clipTree_->slashTargetPath(found);
      if (!path.empty()) return path;
    }
    return std::string("_level0");
  }
  if (!found) return std::nullopt;
  std::string path = clipTree_->slashTargetPath(found);
  // A clip without a slash path keeps the text as script wrote it.
  if (path.empty()) return std::string(text);
  if (path == "/") {
    levelLoad();
    return std::string("_level0");
  }
  // Other spellings can still lead to a level, so the resolved path is tested again and not only
  // the original text.
  if (namesLevel(path.c_str())) levelLoad();
  return path;
}

bool CorePlayer::namesExistingTarget(const std::string& window) const {
  // Without a clip tree or a runtime nothing can be looked up, so the answer is false. The lookup
  // has no starting clip.
  if (window.empty() || !clipTree_ || !script2_) return false;
  return script2::findTargetTimeline(*script2_, nullptr, window.c_str()) != nullptr;
}

// Prepares the target, then starts the load and returns its loader. Null covers both a refusal and
// a request that only unloads. Paths that reset r.loader leave reportRefusedLoad no listener to
// notify; the others keep the record.
UrlLoader* CorePlayer::loadIntoTarget(PlayerUrlRequest& r, const LoadTarget& target, const void* loadContext) {
  // Content the container runs during an external call must not replace
  // the movie that made the call; privileged requests (128 and up) may.
  if (r.flags <= 64 && target.kind == LoadTarget::kLevel && levelNumberOf(target.level) == 0 &&
      externalCallInProgress())
    return nullptr;
  // Tested before the target is touched, so an overlong URL leaves the current clip or level in
  // place.
  if (r.url.size() > kMaxTargetLoadUrl) return nullptr;

  // The same bit makes makeDataLoadConsumer decode variables into the target, which therefore has
  // to survive the load.
  const bool keepTarget = (r.flags & 0x80) != 0;
  TimelineThread* into = nullptr;
  if (target.kind == LoadTarget::kPath) {
    script2::Script2Timeline* found =
        clipTree_ && script2_ ? script2::findTargetTimeline(*script2_, nullptr, target.path.c_str()) : nullptr;
    if (!found) {
      r.loader.reset();
      return nullptr;
    }
    // A frozen clip (its timeline neither advances nor seeks) is being
    // handed over and stays for the load.
    auto* clip = reinterpret_cast<TimelineThread*>(found);
    if (!keepTarget && !(clip->flags() & kTimelineFrozen)) {
      // A movie takes the clip's place; an empty URL only unloads.
      if (!r.url.empty() && urlLoading_ && clipTree_) into = clipTree_->replaceClipWithLoadTarget(found);
      // Reached with no replacement when the URL is empty or loading is unavailable; the old clip
      // is then simply removed.
      if (!into) removeClip(clip);
    }
    // From version 6 an empty URL ends here even when the target is kept. Below that, an unkept
    // target returns at the later empty-URL test, while a kept one goes on to the load.
    if (getRootMovieVersion() >= 6 && r.url.empty()) {
      r.loader.reset();  // an empty URL only unloads
      return nullptr;
    }
  }
  // Fills in the receiving movie for levels above 0. For level 0 it stays null, so the request
  // goes through startRequestLoad at the end.
  if (target.kind == LoadTarget::kLevel && !keepTarget && !r.url.empty() && urlLoading_ && clipTree_) {
    const int32_t level = levelNumberOf(target.level);
    // The highest levels are the player's own.
    if (level >= kFirstReservedLevel) {
      r.loader.reset();
      return nullptr;
    }
    // Level 0's movie is the player's root, replaced by the root's load.
    if (level > 0) into = getOrCreateLevel(level, false, false);
  }
  // An empty URL aimed at a level closes that level; a path target was already unloaded above.
  if (!keepTarget && r.url.empty()) {
    if (target.kind == LoadTarget::kLevel) closeLevel(levelNumberOf(target.level));
    r.loader.reset();
    return nullptr;
  }
  if (!urlLoading_) return nullptr;
  // A relative URL is the requester's: resolved against its movie's URL
  // (the request's own context, else the root's).
  const void* requester = r.context.get() ? r.context.get() : loadContext;
  const SecurityContext* base =
      requester ? static_cast<const SecurityContext*>(requester) : rootSecurityContext();
  // The handler may rewrite the URL first, and its answer is what gets resolved against the
  // requester's movie.
  const std::string given = urlHandler_ ? urlHandler_->resolveUrl(r) : r.url;
  const std::string url = resolveScriptRequestUrl(given.c_str(), base);
  if (into) return startClipMovieLoad(r, into, loadContext ? loadContext : requester, url);
  return urlLoading_->startRequestLoad(r, loadContext ? loadContext : requester, url);
}

// Connects a movie that is already in place to a new consumer and a ClipMovieLoad, then starts the
// transfer. The listener record moves out of r, so r.loader is empty afterwards.
UrlLoader* CorePlayer::startClipMovieLoad(PlayerUrlRequest& r, TimelineThread* into, const void* context,
                                          const std::string& url) {
  // Finished loads go now (never from inside their own events), once their
  // listener heard "onLoadInit" when it is due.
  auto done = [](const std::shared_ptr<ClipMovieLoad>& l) { return l->finished() && !l->initDue(); };
  clipLoads_.erase(std::remove_if(clipLoads_.begin(), clipLoads_.end(), done), clipLoads_.end());
  auto* movie = static_cast<LoadedMovie*>(into);
  movie->setRequestedUrl(url);
  if (!movieLoads_) movieLoads_ = std::make_unique<PlayerMovieLoads>(this);
  auto* consumer = new (collector_) MovieLoadConsumer(movieLoads_.get(), movie, false, 0);
  // Keeps the new consumer referenced while the parsing and allocations below run.
  GCRoot<MovieLoadConsumer> keep(collector_, consumer);
  const ParsedUrl parsed(url.c_str(), nullptr, false);
  consumer->url = parsed;
  consumer->requestedUrl = parsed;
  auto load = std::make_shared<ClipMovieLoad>(this, movie, consumer, std::move(r.loader));
  // The consumer gets a plain pointer to the load, which the ClipMovieLoad destructor takes back.
  consumer->setLoaderSeam(load.get());
  // The list shares ownership; without it the load would end when this function returns.
  clipLoads_.push_back(load);
  const SecurityContext* ctx = static_cast<const SecurityContext*>(context);
  const std::string header = r.contentType.empty() ? std::string() : "Content-Type: " + r.contentType;
  LoaderUrlRequestHandler::ConsumerLoad o;
  // Body and header are borrowed pointers into r.postData and the local header string, both of
  // which stay valid throughout startConsumerLoad.
  o.body = r.postData.empty() ? nullptr : reinterpret_cast<const char*>(r.postData.data());
  o.bodyLength = int32_t(r.postData.size());
  o.headerText = header.empty() ? nullptr : header.c_str();
  o.contentTypeSet = !header.empty();
  o.flags = r.flags;
  o.holderKind = 2;
  o.movieVersion = ctx ? ctx->version : getRootMovieVersion();
  o.context = context;
  o.userAgent = userAgent();
  if (load->listened()) {
    // The callback does not keep the load alive, so an event that arrives after the load was
    // dropped is ignored.
    std::weak_ptr<ClipMovieLoad> weak = load;
    o.events = [weak](const char* name, const char* text, int64_t a, int64_t b) {
      if (std::shared_ptr<ClipMovieLoad> l = weak.lock()) l->loadEvent(name, text, a, b);
    };
  }
  // The lambda refers to a local variable, so it is valid only until this function returns.
  return urlLoading_->startConsumerLoad(parsed, consumer, o, [&](UrlLoader* l) { consumer->bindLoader(l); });
}

ClipMovieLoad::ClipMovieLoad(CorePlayer* player, LoadedMovie* movie, MovieLoadConsumer* consumer,
                             std::unique_ptr<UrlRequestLoaderRecord> record)
    : player_(player),
      movie_(player->collector(), movie),
      consumer_(player->collector(), consumer),
      record_(std::move(record)) {}

ClipMovieLoad::~ClipMovieLoad() {
  // The consumer can outlive this load, and its pointer back would then dangle.
  if (MovieLoadConsumer* c = consumer_.get()) c->setLoaderSeam(nullptr);
}

bool ClipMovieLoad::finished() const {
  const MovieLoadConsumer* c = consumer_.get();
  // A consumer that no longer exists counts as finished, which lets the entry be removed from the
  // list.
  return !c || c->finished;
}

script2::Script2Object* ClipMovieLoad::listener() const {
  // The record may be absent or of another type; both give no listener.
  auto* record = dynamic_cast<ClipLoadListener*>(record_.get());
  return record ? record->listener() : nullptr;
}

script2::Script2Object* ClipMovieLoad::clipObject() const {
  LoadedMovie* m = movie_.get();
  // Checked on every use, since script can destroy the clip while its load is still running.
  if (!m || m->destroyed()) return nullptr;
  return player_->scriptObjectOf(CorePlayer::script2TimelineOf(m));
}

void ClipMovieLoad::setBytesTotal(int64_t total) {
  script2::Script2Object* o = clipObject();
  if (!o || !player_->hasScript2()) return;
  script2::Script2Runtime& rt = player_->script2();
  script2::Script2Value hold = script2::Script2Value::fromObject(rt, o);
  // A negative total is stored as 0, so script never reads -1 here.
  o->setMemberByName("_bytesTotal", script2::Script2Value::fromNumber(rt, double(total < 0 ? 0 : total)),
                     script2::kAttrDontEnum | script2::kAttrDontDelete);
}

// Broadcasts one event to the listener with the clip as first argument. Progress adds a and b,
// completion adds a, an error adds text and a, and other names send the clip alone. Without a
// listener it returns early and completed_ stays unchanged.
void ClipMovieLoad::loadEvent(const char* name, const char* text, int64_t a, int64_t b) {
  script2::Script2Object* l = listener();
  if (!l || !player_->hasScript2()) return;
  script2::Script2Runtime& rt = player_->script2();
  using script2::Script2Value;
  Script2Value hold = Script2Value::fromObject(rt, l);
  Script2Value clip;
  // If the clip is gone the first argument stays undefined, but the event is still sent.
  if (script2::Script2Object* o = clipObject()) clip = Script2Value::fromObject(rt, o);
  Script2Value args[3] = {clip, Script2Value(), Script2Value()};
  int count = 1;
  const std::string event = name ? name : "";
  if (event == "onLoadProgress") {
    args[1] = Script2Value::fromNumber(rt, double(a));
    args[2] = Script2Value::fromNumber(rt, double(b));
    count = 3;
  } else if (event == "onLoadComplete") {
    args[1] = Script2Value::fromNumber(rt, double(a));
    count = 2;
  } else if (event == "onLoadError") {
    args[1] = Script2Value::fromCString(rt, text ? text : "", player_->getRootMovieVersion());
    args[2] = Script2Value::fromNumber(rt, double(a));
    count = 3;
  }
  player_->broadcastEvent(l, event.c_str(), args, count, false);
  // Set after the broadcast, so code run by the listener during onLoadComplete still sees the load
  // as not completed.
  if (event == "onLoadComplete") completed_ = true;
}

void ClipMovieLoad::sendInit() {
  if (!initDue()) return;
  // Marked before the broadcast, and also when the clip is gone and nothing is sent.
  initSent_ = true;
  if (clipObject()) loadEvent("onLoadInit", "", 0, 0);
}

void CorePlayer::runLoadInits() {
  bool due = false;
  // This first pass avoids copying the list when no load is due.
  for (const std::shared_ptr<ClipMovieLoad>& l : clipLoads_) due |= l->initDue();
  if (!due) return;
  // A listener may start or end loads: the list is walked as it was.
  const std::vector<std::shared_ptr<ClipMovieLoad>> loads = clipLoads_;
  for (const std::shared_ptr<ClipMovieLoad>& l : loads) {
    // Asked again because a listener called earlier in this loop may have changed the state of
    // this load.
    if (!l->initDue()) continue;
    PlayerTelemetrySpan span(telemetry_.get(), ".player.load");
    l->sendInit();
    // A listener can close the player; the remaining loads are then not told.
    if (closing_ || closed_) return;
  }
}

ClipLoadListener::ClipLoadListener(Collector* c, std::string text) : listener_(c), text_(std::move(text)) {}

ClipLoadListener::~ClipLoadListener() = default;

void ClipLoadListener::setListener(script2::Script2Object* object) { listener_ = object; }

// Creates a movie and its consumer for a sound file. When the player is closing or aborting, both
// the result and *consumer are null.
LoadedMovie* CorePlayer::newSoundFileMovie(uint32_t loadFlags, MovieLoadConsumer** consumer) {
  *consumer = nullptr;
  if (closing_ || closed_ || isAborting()) return nullptr;
  auto* movie = new (collector_) LoadedMovie(this);
  // Protects the movie while the consumer is allocated. The root ends on return, so the caller has
  // to keep the movie referenced.
  GCRoot<LoadedMovie> keep(collector_, movie);
  movie->initAsRoot();
  // Not a level: nothing of it is placed; its tags still run (the sound
  // definition of an event sound, the blocks of a streaming one).
  movie->setLibraryMovie(true);
  movie->setStreamingSoundLoad(true);
  if (!movieLoads_) movieLoads_ = std::make_unique<PlayerMovieLoads>(this);
  *consumer = new (collector_) MovieLoadConsumer(movieLoads_.get(), movie, false,
                                                 loadFlags & (kLoadStreamingSound | kLoadEventSound));
  return movie;
}

void CorePlayer::loadSoundFile(const std::string& url, script2::Script2Object* sound, int32_t flags,
                               SecurityContext* context, LoadConsumer* consumer) {
  auto r = std::make_unique<PlayerUrlRequest>(collector_);
  // With kOtherData, makeDataLoadConsumer builds no consumer of its own and hands back this one,
  // provided that sound is not null.
  r->dataConsumer = consumer;
  // A relative URL is the sound's movie's neighbour.
  r->url = resolveScriptRequestUrl(url.c_str(), context ? context : rootSecurityContext());
  r->dataObject = sound;
  r->dataKind = PlayerUrlRequest::kOtherData;
  r->flags = flags;
  r->context = context;
  urlRequests_.processOne(urlHandler_, std::move(r), closing_ || closed_ || isAborting());
}

namespace {

// Holds the receiving object until the load ends; the object hears the
// data once, on the player's thread.
class DataLoadConsumer final : public LoadConsumer {
 public:
  DataLoadConsumer(CorePlayer* player, Collector* c, script2::Script2Object* object)
      : player_(player), object_(c, object) {}
  void write(const uint8_t* bytes, size_t length) override {
    if (length) data_.append(reinterpret_cast<const char*>(bytes), length);
  }
  void finish(bool success) override {
    auto* object = static_cast<script2::Script2Object*>(object_.get());
    // Cleared before the delivery, so a second finish finds no object and delivers nothing.
    object_ = nullptr;
    if (object) player_->deliverDataLoad(object, data_, success);
    // Swapping with an empty string gives up the buffer's memory, which clear() need not do.
    std::string().swap(data_);
  }

 private:
  CorePlayer* player_;
  GCRoot<void> object_;
  std::string data_;
};

// Variables loaded into a clip or a level: the text gathered, then, once
// the load succeeded, decoded into the target as it is found then (a
// target gone by that time gets nothing).
class TimelineVariablesConsumer final : public LoadConsumer {
 public:
  // Stores the target's description and not a timeline pointer, as the clip may be replaced while
  // the text arrives.
  TimelineVariablesConsumer(CorePlayer* player, CorePlayer::LoadTarget target, int version)
      : player_(player), target_(std::move(target)), version_(version) {}
  void write(const uint8_t* bytes, size_t length) override {
    if (length) data_.append(reinterpret_cast<const char*>(bytes), length);
  }
  void finish(bool success) override {
    std::string data;
    // The text leaves the consumer whether or not the load succeeded, so a failed load holds no
    // buffer either.
    data.swap(data_);
    if (success) player_->deliverTimelineVariables(target_, data, version_);
  }

 private:
  CorePlayer* player_;
  CorePlayer::LoadTarget target_;
  int version_;
  std::string data_;
};

}  // namespace

void CorePlayer::deliverTimelineVariables(const LoadTarget& target, const std::string& data, int version) {
  if (!script2_ || !clipTree_ || closing_ || closed_ || isAborting()) return;
  script2::Script2Timeline* timeline = nullptr;
  if (target.kind == LoadTarget::kLevel) {
    // Level 0 is the root timeline itself, while other levels come from the clip tree. A level
    // that does not exist leaves timeline null, and the text is dropped.
    const int32_t level = levelNumberOf(target.level);
    if (level == 0)
      timeline = script2TimelineOf(rootTimeline());
    else if (script2::Script2Node* n = clipTree_->levelNode(level))
      timeline = clipTree_->timelineOfNode(n);
  } else if (target.kind == LoadTarget::kPath) {
    timeline = script2::findTargetTimeline(*script2_, nullptr, target.path.c_str());
  }
  script2::Script2Object* object = timeline ? clipTree_->scriptObjectOf(timeline) : nullptr;
  // Decoding can change the object's members, so cached lookups are discarded when it reports
  // true.
  if (object && clipTree_->decodeVariablesInto(object, data, version)) invalidateLookupCaches(true);
}

// Picks who receives the bytes of a request; null means that no data consumer applies. The order
// matters: variables for a target come first, then a consumer supplied with the request, then one
// built for the data object.
LoadConsumer* CorePlayer::makeDataLoadConsumer(PlayerUrlRequest& r) {
  // A data object takes precedence over a target, so this case needs the object to be absent.
  if (script2_ && !r.dataObject.get() && r.hasTarget && (r.flags & 0x80)) {
    const SecurityContext* ctx = static_cast<const SecurityContext*>(r.context.get());
    return new (collector_) TimelineVariablesConsumer(this, loadTargetOf(r), ctx ? ctx->version : getRootMovieVersion());
  }
  if (!script2_ || !r.dataObject.get()) return nullptr;
  if (r.dataConsumer.get()) return static_cast<LoadConsumer*>(r.dataConsumer.get());
  if (r.dataKind != PlayerUrlRequest::kVariables && r.dataKind != PlayerUrlRequest::kXml) return nullptr;
  return new (collector_) DataLoadConsumer(this, collector_, static_cast<script2::Script2Object*>(r.dataObject.get()));
}

// Sets the byte counts before calling onData, so the handler can read them. On failure the handler
// still runs, with undefined as its argument.
void CorePlayer::deliverDataLoad(script2::Script2Object* object, const std::string& data, bool success) {
  if (!script2_ || closing_ || closed_ || isAborting()) return;
  script2::Script2Runtime& rt = *script2_;
  using script2::Script2Value;
  Script2Value hold = Script2Value::fromObject(rt, object);
  const double length = double(data.size());
  // Counts bytes received, not text length: for 10 bytes with a zero byte at index 4, both members
  // read 10 while the text has the 4 bytes before it.
  object->setMemberByName("_bytesLoaded", Script2Value::fromNumber(rt, length), 3);
  object->setMemberByName("_bytesTotal", Script2Value::fromNumber(rt, length), 3);
  // The text stops at a zero byte, as every script-2 string does.
  Script2Value text = success ? Script2Value::fromCString(rt, data.c_str(), getRootMovieVersion()) : Script2Value::undefined();
  script2::ValueStack& stack = rt.argumentStack();
  const uint32_t base = stack.length();
  // If the stack has no room, onData is not called, though the byte counts are already set.
  if (!stack.reserve(1)) return;
  stack.push(text);
  if (callScript2Function(object, nullptr, Script2Value::fromName(rt.intern("onData")), 1, false, nullptr, 0, 2))
    invalidateLookupCaches(true);
  if (stack.length() > base) stack.drop(stack.length() - base);
}

// Tells script about a request that was not carried out. A data object is handled first and ends
// the function; otherwise a clip loader's listener is informed.
void CorePlayer::reportRefusedLoad(PlayerUrlRequest& r) {
  if (!script2_) return;
  script2::Script2Runtime& rt = *script2_;
  using script2::Script2Value;
  if (r.dataObject.get() && (r.dataKind == PlayerUrlRequest::kVariables || r.dataKind == PlayerUrlRequest::kXml)) {
    // The data object's onData hears exactly one undefined: no data came.
    auto* object = static_cast<script2::Script2Object*>(r.dataObject.get());
    Script2Value hold = Script2Value::fromObject(rt, object);
    script2::ValueStack& stack = rt.argumentStack();
    const uint32_t base = stack.length();
    if (!stack.reserve(1)) return;
    stack.push(Script2Value::undefined());
    if (callScript2Function(object, nullptr, Script2Value::fromName(rt.intern("onData")), 1, false, nullptr, 0, 2))
      invalidateLookupCaches(true);
    // Removes whatever the call left above base, so the shared stack ends at its starting length.
    if (stack.length() > base) stack.drop(stack.length() - base);
    return;
  }
  // Requests without a clip listener end here silently, and their r.loader is left as it was.
  auto* record = dynamic_cast<ClipLoadListener*>(r.loader.get());
  if (!record) return;
  // The clip loader's listeners hear onLoadError(target, "IllegalRequest",
  // 0); the target is undefined when it names no clip.
  Script2Value target;
  if (r.hasTarget && clipTree_)
    if (script2::Script2Timeline* t = script2::findTargetTimeline(rt, nullptr, r.target.c_str()))
      if (script2::Script2Object* o = scriptObjectOf(t)) target = Script2Value::fromObject(rt, o);
  Script2Value args[3] = {target, Script2Value::fromCString(rt, "IllegalRequest", getRootMovieVersion()),
                          Script2Value::fromInt(rt, 0)};
  // The record may exist without a listener object; then nothing is broadcast, but the record is
  // still released below.
  if (script2::Script2Object* listener = record->listener()) {
    Script2Value hold = Script2Value::fromObject(rt, listener);
    broadcastEvent(listener, "onLoadError", args, 3, false);
  }
  // Released after the report, so a second call for the same request finds no record to notify.
  r.loader.reset();
}

// Null and duplicates are ignored, so an observer is told once per text. The list holds plain
// pointers and owns nothing: an observer must be removed before it is destroyed.
void CorePlayer::addClicktagObserver(ClicktagObserver* observer) {
  if (observer && std::find(clicktagObservers_.begin(), clicktagObservers_.end(), observer) == clicktagObservers_.end())
    clicktagObservers_.push_back(observer);
}

void CorePlayer::removeClicktagObserver(ClicktagObserver* observer) {
  // Removing an observer that is not in the list changes nothing.
  clicktagObservers_.erase(std::remove(clicktagObservers_.begin(), clicktagObservers_.end(), observer),
                           clicktagObservers_.end());
}

void CorePlayer::clicktagVariables(const char* text) {
  if (!text) return;
  // The list as it was: an observer may add or remove one meanwhile (a
  // removed one not yet told is not told).
  const std::vector<ClicktagObserver*> observers = clicktagObservers_;
  // The search compares pointer values before any call, so an observer that was removed and
  // destroyed by an earlier one is not touched. One added during the loop is first told at the
  // next text.
  for (ClicktagObserver* o : observers)
    if (std::find(clicktagObservers_.begin(), clicktagObservers_.end(), o) != clicktagObservers_.end())
      o->clicktagVariables(*this, text);
}

}  // namespace tq
