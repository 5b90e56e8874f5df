/*
 * Runs a load that script starts on a Loader, from the request to the finished content, and
 * reports it as events on the Loader's info object. Starting a load first ends the old one, then
 * prepares a movie and a consumer and posts a message; the data flows only once that message runs.
 * The consumer calls back with counts, readiness and failure, and queued frame steps turn these
 * into "init" and then "complete". A token shared with the posted work marks the current load, so
 * work left from an earlier one does nothing.
 */
#include "loader_natives.h"

#include <algorithm>
#include <cstring>

#include "gc/collector/collector.h"
#include "net/url/parsed_url.h"
#include "platform/threads/async_message_target.h"
#include "player/core/player/core_player.h"
#include "player/core/player/url_loading.h"
#include "player/core/security/url_access.h"
#include "player/display/list/display_list.h"
#include "player/display/list/display_node.h"
#include "player/display/events/event_dispatcher.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "player/script/queued_work.h"
#include "net/security/context_table.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

using tq::Atom;
using tq::CoreDisplayObject;
using tq::LoadedMovie;
using tq::PlayerScriptCore;

namespace {

// Class numbers handed to apiClass() and dispatchFromPlayer(); the event ones have to agree with
// the argument lists built in the dispatch functions at the end.
constexpr uint32_t kLoaderEventClass = 315;
constexpr uint32_t kLoaderProgressEventClass = 324;
constexpr uint32_t kLoaderIOErrorEventClass = 321;
constexpr uint32_t kLoaderHttpStatusEventClass = 328;
constexpr uint32_t kLoaderSecurityErrorEventClass = 521;
constexpr uint32_t kLoaderInfoClassNumber = 446;
constexpr uint32_t kLoaderEventDispatcherClass = 314;
constexpr uint32_t kLoaderSecurityErrorClass = 24;  // the builtin library's
// Error numbers given to script. The first serves both close() with nothing loading and a load
// that can't be set up; the last two come from LoaderInfo getters used too early or on an image.
constexpr int32_t kLoaderNotOpen = 2029;
constexpr int32_t kLoaderCannotLoad = 2048;
constexpr int32_t kLoaderNotLoaded = 2099;
constexpr int32_t kLoaderNotAMovie = 2098;

PlayerScriptCore* loaderCoreOf(tq::ScriptObject* o) { return static_cast<PlayerScriptCore*>(o->core()); }

tq::String* loaderText(tq::ScriptCore* core, const std::string& s) {
  return core->newStringUTF8(s.data(), int32_t(s.size()));
}

// Brings a 64-bit count into the range script sees: -1 becomes 0 and 5000000000 becomes
// 4294967295.
uint32_t clampCount(int64_t n) { return n < 0 ? 0 : n > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(n); }

const char* contentTypeOf(int32_t imageKind) {
  switch (imageKind) {
    case tq::kContentJpeg: return "image/jpeg";
    case tq::kContentPng: return "image/png";
    case tq::kContentGif: return "image/gif";
    // Kind 0, a movie, lands here along with any kind not listed above.
    default: return "application/x-tidewater-glint";
  }
}

// The target a Loader's posted start runs on: one message, then it closes.
class LoaderStartTarget final : public tq::AsyncMessageTarget {
 public:
  using AsyncMessageTarget::AsyncMessageTarget;
};

}  // namespace

// The running load: the posted start and the frame steps act only while
// it is the Loader's current one (a new load, close or unload replaces or
// ends it). The Loader is alive while the token names it: it is a live
// event source from the start to the end of its load.
struct LoaderState::Token {
  // Cleared by stopLoad, by the "complete" step and by the destructor. Posted work shares
  // ownership of the token, so it can still test this pointer after the LoaderState is gone.
  LoaderState* loader = nullptr;
};

namespace {

class LoaderStart final : public tq::NetworkASyncMessageImpl {
 public:
  explicit LoaderStart(std::shared_ptr<LoaderState::Token> token) : token_(std::move(token)) {}
  void run(tq::AsyncMessageTarget* target) override {
    if (target) target->close();
    if (LoaderState* l = token_->loader) l->runStart(token_);
  }

 private:
  std::shared_ptr<LoaderState::Token> token_;
};

// Carries one step of a load into the player's frame work. Like LoaderStart it holds the token and
// not the LoaderState, and passes the token on so that runFrameStep can compare it with the
// current one.
class LoaderFrameStep final : public PlayerScriptCore::FrameStep {
 public:
  explicit LoaderFrameStep(std::shared_ptr<LoaderState::Token> token) : token_(std::move(token)) {}
  void run() override {
    if (LoaderState* l = token_->loader) l->runFrameStep(token_);
  }

 private:
  std::shared_ptr<LoaderState::Token> token_;
};

}  // namespace

// --- LoaderInfo ------------------------------------------------------------------------

bool LoaderInfoObject::gcTrace(tq::Collector* c, size_t cursor) {
  loader_.trace(c);
  sharedEvents_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

// Takes the info back to its state before "init", so the guarded getters throw again. The Loader,
// the shared dispatcher and loaderUrl_ stay; setUrls overwrites the last of these when a new load
// is set up.
void LoaderInfoObject::reset() {
  url_.clear();
  contentType_.clear();
  width_ = height_ = frameRate_ = 0;
  version_ = scriptVersion_ = 0;
  bytesLoaded_ = bytesTotal_ = 0;
  initialised_ = false;
  isMovie_ = false;
}

void LoaderInfoObject::setLoader(LoaderObject* loader) { loader_ = loader; }

void LoaderInfoObject::setUrls(const std::string& url, const std::string& loaderUrl) {
  url_ = url;
  loaderUrl_ = loaderUrl;
}

// Called when "init" is due; from here on the size and content type can be read. An image keeps
// the width and height passed in, while a movie takes them from its frame rectangle.
void LoaderInfoObject::describe(LoadedMovie* movie, int32_t imageKind, double width, double height) {
  initialised_ = true;
  isMovie_ = imageKind == 0;
  contentType_ = contentTypeOf(imageKind);
  width_ = width;
  height_ = height;
  if (isMovie_ && movie) {
    const tq::SRECT& r = movie->frameRect();
    // The frame rectangle's right and bottom edges, whole pixels.
    width_ = double(r.xmax / 20);
    height_ = double(r.ymax / 20);
    version_ = uint32_t(std::max(movie->fileVersion(), 0));
    scriptVersion_ = movie->script3() ? 3 : 2;
    frameRate_ = movie->frameRate();
  }
}

tq::String* LoaderInfoObject::text(const std::string& s, bool nullWhenEmpty) {
  if (s.empty() && nullWhenEmpty) return nullptr;
  return loaderText(core(), s);
}

// The getters that call this go straight on to read their field, so they depend on throwError not
// returning.
void LoaderInfoObject::requireInitialised() {
  if (!initialised_) toplevel()->throwError(tq::builtin_classes::kError, kLoaderNotLoaded);
}

// The order decides which error script gets: 2099 before "init", and 2098 afterwards if the
// content is an image. An image therefore answers get_width but not get_frameRate.
void LoaderInfoObject::requireMovie() {
  requireInitialised();
  if (!isMovie_) toplevel()->throwError(tq::builtin_classes::kError, kLoaderNotAMovie);
}

api::glint_display::Loader LoaderInfoObject::get_loader() {
  return tq::pc::handleOf<api::glint_display::Loader>(loader_.get());
}

api::glint_display::DisplayObject LoaderInfoObject::get_content() {
  auto* l = static_cast<LoaderObject*>(loader_.get());
  return tq::pc::handleOf<api::glint_display::DisplayObject>(l ? l->contentObject() : nullptr);
}

tq::String* LoaderInfoObject::get_loaderURL() { return text(loaderUrl_, true); }

tq::String* LoaderInfoObject::get_url() { return text(url_, true); }

// Before "init" this gives null instead of throwing, unlike the size getters.
tq::String* LoaderInfoObject::get_contentType() { return initialised_ ? text(contentType_, true) : nullptr; }

int32_t LoaderInfoObject::get_width() {
  requireInitialised();
  return int32_t(width_);
}

int32_t LoaderInfoObject::get_height() {
  requireInitialised();
  return int32_t(height_);
}

double LoaderInfoObject::get_frameRate() {
  requireMovie();
  return frameRate_;
}

uint32_t LoaderInfoObject::get_qpvVersion() {
  requireMovie();
  return version_;
}

uint32_t LoaderInfoObject::get_scriptVersion() {
  requireMovie();
  return scriptVersion_;
}

// Makes the shared dispatcher on first use and returns the same one from then on, across loads
// too, since reset() leaves it alone. If construction yields no object the field stays null and
// the next call tries again.
api::glint_events::EventDispatcher LoaderInfoObject::get_sharedEvents() {
  if (!sharedEvents_.get()) {
    PlayerScriptCore* core = loaderCoreOf(this);
    tq::ClassClosure* cls = core->apiClass(toplevel(), kLoaderEventDispatcherClass);
    Atom argv[2] = {tq::kNullObjectAtom, tq::kNullObjectAtom};
    Atom made = cls->construct(0, argv);
    sharedEvents_ = tq::atomIsObject(made) ? static_cast<tq::ScriptObject*>(tq::atomPointer(made)) : nullptr;
  }
  return tq::pc::handleOf<api::glint_events::EventDispatcher>(sharedEvents_.get());
}

// --- Loader ------------------------------------------------------------------------------

LoaderState* LoaderObject::state() {
  // The state is made on first use and then kept by the object, so merely asking for content or
  // contentLoaderInfo creates it.
  if (auto* s = static_cast<LoaderState*>(loaderState())) return s;
  tq::Collector* c = core()->collector();
  auto* s = new (c) LoaderState(c, this);
  setLoaderState(c, s);
  return s;
}

api::glint_display::DisplayObject LoaderObject::get_content() {
  return tq::pc::handleOf<api::glint_display::DisplayObject>(state()->contentObject());
}

api::glint_display::LoaderInfo LoaderObject::get_contentLoaderInfo() {
  return tq::pc::handleOf<api::glint_display::LoaderInfo>(state()->info());
}

LoaderState::LoaderState(tq::Collector*, LoaderObject* owner) { owner_ = owner; }

// A start message or frame step may still hold the token; clearing the pointer keeps it from
// reaching freed memory.
LoaderState::~LoaderState() {
  if (token_) token_->loader = nullptr;
}

// A collected object added to this class as a member has to be traced here too, or the collector
// could free it while the load still uses it.
bool LoaderState::gcTrace(tq::Collector* c, size_t) {
  owner_.trace(c);
  movie_.trace(c);
  consumer_.trace(c);
  urlLoader_.trace(c);
  info_.trace(c);
  context_.trace(c);
  return false;
}

LoaderObject* LoaderState::owner() const { return static_cast<LoaderObject*>(owner_.get()); }

// Creates the LoaderInfo on first use and links it back to the Loader. The result is null if
// construction gives no LoaderInfoObject, which is why callers test it.
LoaderInfoObject* LoaderState::info() {
  if (!info_.get()) {
    PlayerScriptCore* core = loaderCoreOf(owner());
    tq::ClassClosure* cls = core->apiClass(owner()->toplevel(), kLoaderInfoClassNumber);
    Atom argv[1] = {tq::kNullObjectAtom};
    Atom made = cls->construct(0, argv);
    auto* i = tq::atomIsObject(made) ? dynamic_cast<LoaderInfoObject*>(static_cast<tq::ScriptObject*>(tq::atomPointer(made)))
                                     : nullptr;
    if (!i) return nullptr;
    info_ = i;
    i->setLoader(owner());
  }
  return static_cast<LoaderInfoObject*>(info_.get());
}

CoreDisplayObject* LoaderState::contentNode() const {
  LoadedMovie* m = movie_.get();
  auto* n = m && !m->destroyed() ? static_cast<CoreDisplayObject*>(m->displayObject()) : nullptr;
  // A node that script has moved under another parent no longer counts as this Loader's content.
  return n && n->parent() == owner()->node() ? n : nullptr;
}

tq::ScriptObject* LoaderState::contentObject() {
  // Content exists from "init" on; before, the first frame is still being
  // built (its document class not yet constructed).
  if (!initDone_) return nullptr;
  CoreDisplayObject* n = contentNode();
  return n ? scriptObjectOfNode(owner()->toplevel(), n) : nullptr;
}

void LoaderState::keepAlive(bool on) {
  // Adding and removing have to stay paired, so a repeated request is dropped; stopLoad can then
  // pass false without knowing whether a load ran.
  if (on == kept_) return;
  kept_ = on;
  if (on)
    loaderCoreOf(owner())->addLiveEventSource(owner()->toplevel(), owner());
  else
    loaderCoreOf(owner())->removeLiveEventSource(owner()->toplevel(), owner());
}

// Ends the running load without sending any event and without touching content already shown. It
// also works with no load running, which startLoad relies on.
void LoaderState::stopLoad() {
  // The token goes first, so a start message or frame step already queued finds no Loader and does
  // nothing.
  if (token_) token_->loader = nullptr;
  token_.reset();
  // The consumer must be detached before onError below; otherwise the failure would come back as a
  // callback on a load that is being taken down.
  if (tq::MovieLoadConsumer* c = consumer_.get()) c->setLoaderSeam(nullptr);
  consumer_ = nullptr;
  if (tq::UrlLoader* l = urlLoader_.get()) {
    // Emptied before onError, so that code called from there no longer finds this loader in the
    // state.
    urlLoader_ = nullptr;
    // The consumer is detached: failing the load stops its stream and
    // tells nobody.
    if (!l->closed()) l->onError();
  }
  bytes_.clear();
  bytes_.shrink_to_fit();
  loading_ = false;
  initDue_ = false;
  completeDue_ = false;
  stepQueued_ = false;
  keepAlive(false);
}

// Takes the content off the display list, destroys its movie and, if "init" had been sent, sends
// "unload".
void LoaderState::removeContent(bool stop) {
  LoadedMovie* m = movie_.get();
  const bool wasInitialised = initDone_;
  if (CoreDisplayObject* n = contentNode()) {
    CoreDisplayObject* self = owner()->node();
    self->list().removeChild(self, n);
  }
  // This runs even when contentNode() gave null, so a movie that script moved to another parent is
  // stopped and destroyed as well.
  if (m && !m->destroyed()) {
    m->stop();
    m->setRenderParent(nullptr);
    m->destroy();
  }
  (void)stop;  // a removed movie stops either way: its timeline goes
  movie_ = nullptr;
  initDone_ = false;
  width_ = height_ = 0;
  // Sent last, with movie_ and initDone_ already cleared, so a listener that asks for the content
  // gets null.
  if (wasInitialised) dispatchPlain("unload");
}

void LoaderState::unloadContent(bool stop) {
  stopLoad();
  removeContent(stop);
  // Reset comes after "unload" has been sent, so a listener for it can still read the old size and
  // URL from the info.
  if (LoaderInfoObject* i = info()) i->reset();
}

// loading_ stays true until "complete" is about to be sent. A close between "init" and "complete"
// is therefore accepted; it drops the rest of the load and leaves the content in place.
void LoaderState::close() {
  if (!loading_) owner()->toplevel()->throwIOError(kLoaderNotOpen);
  stopLoad();
}

// Makes the empty movie and the consumer that will fill it. It returns false only when there is no
// player, and in that case changes nothing.
bool LoaderState::prepareMovie(const std::string& url) {
  PlayerScriptCore* core = loaderCoreOf(owner());
  tq::CorePlayer* player = core->player();
  // Without a display list (no stage) the content loads and plays, drawn
  // nowhere.
  CoreDisplayObject* self = owner()->node();
  if (!player) return false;
  tq::Collector* c = player->collector();
  auto* movie = new (c) LoadedMovie(player);
  // Roots the movie while initAsRoot and the consumer's allocation run, since either may let the
  // collector work while little else refers to it.
  tq::GCRoot<LoadedMovie> keepMovie(c, movie);
  movie->initAsRoot();
  // The content draws under this Loader's node.
  movie->setRenderParent(self);
  movie_.set(c, this, movie);
  auto* consumer = new (c) tq::MovieLoadConsumer(player->movieLoadHost(), movie, false, tq::kLoadScriptLoader);
  // From here the consumer reports to this object; stopLoad and the "complete" step undo the link.
  consumer->setLoaderSeam(this);
  tq::ParsedUrl parsed(url.c_str(), nullptr, false);
  consumer->url = parsed;
  consumer->requestedUrl = parsed;
  consumer_.set(c, this, consumer);
  return true;
}

// Sets up a load by URL and posts its start, so apart from the old content's "unload" no event is
// sent before the call returns.
void LoaderState::startLoad(const ScriptLoadRequest& request) {
  tq::Toplevel* top = owner()->toplevel();
  PlayerScriptCore* core = loaderCoreOf(owner());
  tq::SecurityContext* context = tq::currentSecurityContext(top);
  // A new load replaces what loads or shows (the old content leaves
  // without events of the new load).
  stopLoad();
  removeContent(false);
  LoaderInfoObject* i = info();
  if (i) i->reset();
  // A relative URL is resolved against the calling content, and the resolved form is the one
  // checked, loaded and shown as the info's url.
  const std::string url = context ? tq::resolveScriptRequestUrl(request.url.c_str(), context) : request.url;
  requesterUrl_ = context && context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
  // Content's code only: the runtime's own call (no context) loads nothing.
  if (!context) return;
  // The old content has already gone by now, so a refused URL still leaves the Loader empty.
  if (tq::checkContextUrlAccess(context, url.c_str(), 2, 3) != tq::UrlAccess::kAllowed) {
    top->throwError(kLoaderSecurityErrorClass, kLoaderCannotLoad,
                    {loaderText(core, requesterUrl_), loaderText(core, url)});
  }
  tq::CorePlayer* player = core->player();
  if (!player || !player->urlLoading() || !prepareMovie(url)) top->throwIOError(kLoaderNotOpen);
  // The request is kept because runStart needs its body, headers and method after this call has
  // returned.
  request_ = request;
  url_ = url;
  context_.set(core->collector(), this, context);
  fromBytes_ = false;
  bytesLoaded_ = bytesTotal_ = 0;
  if (i) i->setUrls(url_, requesterUrl_);
  loading_ = true;
  keepAlive(true);
  // Each load gets a token of its own, which is how runStart and runFrameStep tell it from the one
  // before.
  token_ = std::make_shared<Token>();
  token_->loader = this;
  // Not from inside the call: a file at hand would deliver every event
  // before the script could listen.
  (new LoaderStartTarget(player))->postMessage(new LoaderStart(token_));
}

// Loads content from a byte array along the same path as startLoad, with the data taken from
// bytes_ in place of the network. The array must not be null.
void LoaderState::startLoadBytes(tq::ByteArrayObject* array) {
  tq::Toplevel* top = owner()->toplevel();
  PlayerScriptCore* core = loaderCoreOf(owner());
  tq::SecurityContext* context = tq::currentSecurityContext(top);
  stopLoad();
  removeContent(false);
  LoaderInfoObject* i = info();
  if (i) i->reset();
  requesterUrl_ = context && context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
  tq::CorePlayer* player = core->player();
  // The content's URL is the loading movie's.
  if (!player || !prepareMovie(requesterUrl_)) top->throwIOError(kLoaderNotOpen);
  const tq::ByteArray& b = array->bytes();
  // The bytes are copied because the load starts later, and script may change or clear the array
  // in the meantime.
  bytes_.assign(b.readableData(), b.readableData() + b.length());
  url_ = requesterUrl_;
  fromBytes_ = true;
  bytesLoaded_ = 0;
  bytesTotal_ = uint32_t(bytes_.size());
  if (i) i->setUrls(url_, requesterUrl_);
  loading_ = true;
  keepAlive(true);
  token_ = std::make_shared<Token>();
  token_->loader = this;
  (new LoaderStartTarget(player))->postMessage(new LoaderStart(token_));
}

// Begins the data flow for either kind of load. Each call into the consumer can run listeners that
// close or replace the load, hence the repeated token tests.
void LoaderState::runStart(const std::shared_ptr<Token>& token) {
  if (token != token_) return;
  tq::MovieLoadConsumer* consumer = consumer_.get();
  PlayerScriptCore* core = loaderCoreOf(owner());
  tq::CorePlayer* player = core->player();
  if (!consumer || !player) return;
  // A listener may lead to stopLoad, which clears consumer_; this root keeps the consumer alive
  // until the function is done with it.
  tq::GCRoot<tq::MovieLoadConsumer> keep(player->collector(), consumer);
  if (fromBytes_) {
    // Bytes at hand arrive in one piece and end at once.
    std::vector<uint8_t> data = std::move(bytes_);
    // The local vector owns the data now. If a listener ends the load during receiveData, stopLoad
    // empties bytes_ and not the memory being read.
    bytes_.clear();
    consumer->setExpectedLength(int64_t(data.size()));
    if (token_ == token) consumer->receiveData(data.data(), data.size(), true);
    if (token_ == token) consumer->loadEnded(true);
    return;
  }
  tq::LoaderUrlRequestHandler* loading = player->urlLoading();
  if (!loading) return;
  tq::SecurityContext* context = context_.get();
  tq::LoaderUrlRequestHandler::ConsumerLoad o;
  // The pointers in o borrow from request_ and are not copies, so request_ has to stay unchanged
  // while they are in use.
  o.body = request_.hasBody ? request_.body.data() : nullptr;
  o.bodyLength = request_.hasBody ? int32_t(request_.body.size()) : 0;
  o.headerText = request_.headerText.empty() ? nullptr : request_.headerText.c_str();
  o.flags = 0;
  o.holderKind = 2;
  o.movieVersion = context ? context->version : player->getRootMovieVersion();
  o.context = context;
  o.userAgent = request_.userAgent.c_str();
  o.method = request_.method.empty() ? nullptr : request_.method.c_str();
  tq::ParsedUrl parsed(url_.c_str(), nullptr, false);
  // The callback binds the loader to the consumer from inside the call, as the load may already be
  // over when startConsumerLoad returns.
  tq::UrlLoader* loader =
      loading->startConsumerLoad(parsed, consumer, o, [&](tq::UrlLoader* l) { consumer->bindLoader(l); });
  // A load that already ended (nothing serves the URL) told the consumer.
  if (loader && token_ == token && !loader->closed()) urlLoader_.set(player->collector(), this, loader);
}

// --- what the load tells ---------------------------------------------------------------

void LoaderState::setBytesTotal(int64_t total) {
  // A negative total is shown as 0, and addBytesLoaded then raises it as data arrives.
  bytesTotal_ = clampCount(total);
  if (LoaderInfoObject* i = info()) i->setCounts(bytesLoaded_, bytesTotal_);
}

void LoaderState::addBytesLoaded(int64_t bytes) {
  // The sum is made in 64 bits, so it is clamped instead of wrapping: 4294967000 + 1000 gives
  // 4294967295.
  bytesLoaded_ = clampCount(int64_t(bytesLoaded_) + bytes);
  // Keeps progress from passing 100 percent: with a total of 0, a first piece of 4096 bytes sets
  // both counts to 4096.
  if (bytesTotal_ < bytesLoaded_) bytesTotal_ = bytesLoaded_;
  if (LoaderInfoObject* i = info()) i->setCounts(bytesLoaded_, bytesTotal_);
  dispatchProgress();
}

void LoaderState::dispatchOpen() {
  if (!fromBytes_) dispatchPlain("open");
}

void LoaderState::refuseAttachment(const char* url) {
  std::shared_ptr<Token> token = token_;
  // Must come before stopLoad, which drops the consumer that holds the status.
  dispatchHttpStatus();
  stopLoad();
  removeContent(false);
  LoaderInfoObject* i = info();
  if (!i) return;
  const char* type = "securityError";
  const std::string text = scriptLoadErrorText(2190, url, nullptr);
  // With nobody listening, the error goes to the trace output as text and no event object is made.
  if (!i->dispatcher()->hasEventListener(tq::internEventType(type))) {
    loaderCoreOf(owner())->traceText(scriptLoadErrorText(2044, type, nullptr) + " text=" + text);
    return;
  }
  Atom argv[6] = {tq::kNullObjectAtom, owner()->core()->internStringUTF8(type)->toAtom(), tq::kFalseAtom, tq::kFalseAtom,
                  loaderText(owner()->core(), text)->toAtom(), tq::atomFromDouble(owner()->core()->collector(), 2190.0)};
  i->dispatchFromPlayer(kLoaderSecurityErrorEventClass, 5, argv);
}

// The first frame can be shown. Only the first such call in a load counts; later ones, and those
// after the load has ended, return at once.
void LoaderState::contentReady(int32_t width, int32_t height) {
  if (!loading_ || initDue_ || initDone_) return;
  width_ = width;
  height_ = height;
  initDue_ = true;
  // The first frame is placed now (its scripts run, its document class is
  // queued for the frame's script phase); "init" follows that phase.
  if (LoadedMovie* m = movie_.get(); m && !m->destroyed() && m->currentFrame() < 0) m->seekFrame(0, false);
  // Scripts run by seekFrame may have stopped the load; token_ is then empty and this queues
  // nothing.
  queueFrameStep();
}

// Only notes that the data has ended. "complete" itself is sent by runFrameStep, which holds it
// back until "init" has gone out.
void LoaderState::dispatchComplete() {
  if (!loading_) return;
  completeDue_ = true;
  // Data that ended without a whole first frame: what it holds is the
  // content (a kind nobody knows fails right after, with 2124).
  if (!initDue_ && !initDone_) {
    initDue_ = true;
    if (LoadedMovie* m = movie_.get(); m && !m->destroyed() && m->frameHeaderRead() && m->currentFrame() < 0)
      m->seekFrame(0, false);
  }
  queueFrameStep();
}

// Ends the load and reports the error. Content that had reached "init" is removed too, so "unload"
// can precede "ioError".
void LoaderState::failWithIOError(int32_t error) {
  if (!loading_) return;
  dispatchHttpStatus();
  stopLoad();
  removeContent(false);
  // stopLoad leaves the counts alone, so the info still shows how far the load got.
  if (LoaderInfoObject* i = info()) i->setCounts(bytesLoaded_, bytesTotal_);
  dispatchIOError(error);
}

void LoaderState::queueFrameStep() {
  // One pending step is enough, since runFrameStep looks at both initDue_ and completeDue_; the
  // flag keeps contentReady and dispatchComplete from queuing two.
  if (stepQueued_ || !token_) return;
  stepQueued_ = true;
  loaderCoreOf(owner())->queueFrameStep(std::make_shared<LoaderFrameStep>(token_));
}

void LoaderState::runFrameStep(const std::shared_ptr<Token>& token) {
  if (token != token_) return;
  // Cleared before the work, so that the wait for a document class below can queue the next step.
  stepQueued_ = false;
  PlayerScriptCore* core = loaderCoreOf(owner());
  LoadedMovie* m = movie_.get();
  if (initDue_ && !initDone_) {
    // A document class queued but not yet built waits for the next phase.
    if (tq::ScriptDisplayNode* root = m ? core->movieRoot(m) : nullptr;
        root && (root->flags & tq::ScriptDisplayNode::kQueuedForConstruction) &&
        !(root->flags & tq::ScriptDisplayNode::kConstructionRun)) {
      queueFrameStep();
      return;
    }
    initDue_ = false;
    // Set before the event goes out, because contentObject() gives null until then and an "init"
    // listener expects to find the content.
    initDone_ = true;
    tq::MovieLoadConsumer* consumer = consumer_.get();
    const int32_t imageKind = consumer ? consumer->wrappedKind() : 0;
    if (LoaderInfoObject* i = info()) {
      i->setCounts(bytesLoaded_, bytesTotal_);
      i->describe(m, imageKind == tq::kContentJpeg || imageKind == tq::kContentPng || imageKind == tq::kContentGif
                         ? imageKind
                         : 0,
                  width_, height_);
    }
    dispatchPlain("init");
    if (token != token_) return;  // a listener loaded anew or unloaded
  }
  // Both events can go out in one step when the data ended before "init" was sent, as with a small
  // file.
  if (completeDue_ && initDone_) {
    completeDue_ = false;
    // The status lives in the consumer, which is released a few lines down.
    dispatchHttpStatus();
    // The load is over: the Loader no longer needs keeping alive.
    std::shared_ptr<Token> ended = token_;
    if (ended) ended->loader = nullptr;
    token_.reset();
    if (tq::MovieLoadConsumer* c = consumer_.get()) c->setLoaderSeam(nullptr);
    consumer_ = nullptr;
    urlLoader_ = nullptr;
    loading_ = false;
    dispatchPlain("complete");
    // A "complete" listener may have started another load on this Loader. loading_ is then true
    // again and the Loader must stay registered for it.
    if (!loading_) keepAlive(false);
  }
}

// --- events --------------------------------------------------------------------------------

void LoaderState::dispatchPlain(const char* type) {
  // No event object is made unless somebody listens. In this and the other dispatchers slot 0 of
  // argv is the receiver, and the count passed leaves it out: 4 atoms, 3 arguments.
  LoaderInfoObject* i = info();
  if (!i || !i->dispatcher()->hasEventListener(tq::internEventType(type))) return;
  Atom argv[4] = {tq::kNullObjectAtom, owner()->core()->internStringUTF8(type)->toAtom(), tq::kFalseAtom, tq::kFalseAtom};
  i->dispatchFromPlayer(kLoaderEventClass, 3, argv);
}

void LoaderState::dispatchProgress() {
  LoaderInfoObject* i = info();
  if (!i || !i->dispatcher()->hasEventListener(tq::internEventType("progress"))) return;
  Atom argv[6] = {tq::kNullObjectAtom, owner()->core()->internStringUTF8("progress")->toAtom(), tq::kFalseAtom,
                  tq::kFalseAtom, tq::atomBoxDouble(owner()->core()->collector(), double(bytesLoaded_)),
                  tq::atomBoxDouble(owner()->core()->collector(), double(bytesTotal_))};
  i->dispatchFromPlayer(kLoaderProgressEventClass, 5, argv);
}

void LoaderState::dispatchHttpStatus() {
  // Only when a status was heard (a local load hears none).
  tq::MovieLoadConsumer* c = consumer_.get();
  const int32_t status = c ? c->status : 0;
  LoaderInfoObject* i = info();
  if (status <= 0 || !i || !i->dispatcher()->hasEventListener(tq::internEventType("httpStatus"))) return;
  Atom argv[6] = {tq::kNullObjectAtom, owner()->core()->internStringUTF8("httpStatus")->toAtom(), tq::kFalseAtom,
                  tq::kFalseAtom, tq::atomFromDouble(owner()->core()->collector(), double(status)), tq::kFalseAtom};
  i->dispatchFromPlayer(kLoaderHttpStatusEventClass, 5, argv);
}

// Reports a failure under the URL of the load, which stopLoad keeps in url_. Without an "ioError"
// listener the text goes to the trace output, wrapped in message 2044.
void LoaderState::dispatchIOError(int32_t error) {
  LoaderInfoObject* i = info();
  if (!i) return;
  const std::string text = scriptLoadErrorText(error, nullptr, nullptr) + " URL: " + url_;
  if (!i->dispatcher()->hasEventListener(tq::internEventType("ioError"))) {
    loaderCoreOf(owner())->traceText(scriptLoadErrorText(2044, "ioError", nullptr) + " text=" + text);
    return;
  }
  Atom argv[6] = {tq::kNullObjectAtom, owner()->core()->internStringUTF8("ioError")->toAtom(), tq::kFalseAtom, tq::kFalseAtom,
                  loaderText(owner()->core(), text)->toAtom(), tq::atomFromDouble(owner()->core()->collector(), double(error))};
  i->dispatchFromPlayer(kLoaderIOErrorEventClass, 5, argv);
}

}  // namespace api::natives
