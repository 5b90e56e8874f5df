#include "loader_natives.h"
#include "api/library/text/text_field_natives.h"

#include "api/library/system/Domain.native.h"
#include "bitmap_data_natives.h"
#include "api/library/net/NetConnection.native.h"
#include "movie/file/movie_image.h"
#include "netbase/security/access.h"
#include "netbase/policy/network_access_check.h"
#include "netbase/policy/policy_file_manager.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "gc/collector/collector.h"
#include "gc/heap/page_heap.h"
#include "netbase/url/parsed_url.h"
#include "platform/threads/async_message_target.h"
#include "player/core/player/core_player.h"
#include "player/core/player/player_sound.h"
#include "player/core/player/timer_manager.h"
#include "sound/mixer/sound_mixer_output.h"
#include "player/core/player/url_loading.h"
#include "netbase/security/url_check.h"
#include "player/core/security/url_access.h"
#include "stage/list/display_list.h"
#include "stage/list/display_node.h"
#include "player/display/events/event_dispatcher.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "player/script/queued_work.h"
#include "player/script2/url_encoded_variables.h"
#include "stage/render/default_perspective.h"
#include "netbase/security/context_table.h"
#include "vm/builtins/amf/amf3.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

using tq::Atom;
using tq::CoreDisplayObject;
using tq::LoadedMovie;
using tq::PlayerScriptCore;

namespace {

constexpr uint32_t kLoaderEventClass = 315;
constexpr uint32_t kLoaderProgressEventClass = 324;
constexpr uint32_t kLoaderIOErrorEventClass = 321;
constexpr uint32_t kLoaderHttpStatusEventClass = 328;
constexpr uint32_t kLoaderSecurityErrorEventClass = 521;
// An import across the script-3 and script-2 boundary.
constexpr int32_t kLoaderImportRefused = 2125;
constexpr uint32_t kLoaderInfoClassNumber = 446;
constexpr uint32_t kLoaderClassNumber = 447;
constexpr int32_t kLoaderNoReload = 3764;
// File attribute: the movie may not be loaded a second time.
constexpr uint32_t kLoaderNotReloadable = 1u << 24;
constexpr uint32_t kLoaderEventDispatcherClass = 314;
constexpr uint32_t kLoaderSecurityErrorClass = 24;  // the builtin library's
constexpr uint32_t kLoaderApplicationDomainClass = 30;
constexpr uint32_t kLoaderUncaughtErrorEventsClass = 330;
constexpr int32_t kLoaderForeignDomain = 2119;
constexpr int32_t kLoaderBytesRefused = 2121;
constexpr int32_t kLoaderInvalidArgument = 1508;
constexpr int32_t kLoaderDisallowedDomain = 2112;
constexpr int32_t kLoaderForeignSecurityDomain = 2113;
constexpr int32_t kLoaderOneDomainOnly = 3747;
constexpr int32_t kLoaderCutShort = 2036;
constexpr int32_t kLoaderLocalSecurityDomain = 2142;
// The deepest chain of loaded movies an uncaught error travels.
constexpr int32_t kLoaderChainDepth = 32;
constexpr int32_t kLoaderNotOpen = 2029;
constexpr int32_t kLoaderCannotLoad = 2048;
constexpr int32_t kLoaderCannotSendHeaders = 2170;
constexpr int32_t kLoaderCertificateError = 2128;
constexpr int32_t kLoaderNotLoaded = 2099;
constexpr int32_t kLoaderNotAMovie = 2098;
constexpr int32_t kLoaderScript2Moved = 2180;
constexpr int32_t kLoaderParentRefused = 2047;
constexpr int32_t kLoaderParentThrew = 2195;
constexpr int32_t kLoaderNotAFunction = 1006;
constexpr uint32_t kLoaderAsyncErrorEventClass = 322;

PlayerScriptCore* loaderCoreOf(tq::ScriptObject* o) { return static_cast<PlayerScriptCore*>(o->core()); }

tq::String* loaderText(tq::ScriptCore* core, const std::string& s) {
  return core->newStringUTF8(s.data(), int32_t(s.size()));
}

uint32_t clampCount(int64_t n) { return n < 0 ? 0 : n > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(n); }

const char* contentTypeOf(int32_t imageKind) {
  switch (imageKind) {
    case tq::kContentJpeg: return "image/jpeg";
    case tq::kContentPng: return "image/png";
    case tq::kContentGif: return "image/gif";
    case tq::kContentJpegXr: return "image/jpegxr";
    case tq::kContentTexture: return "image/ktf";
    default: return "application/x-tidewater-glint";
  }
}

// Whether a handle names the calling code's own domain as currentDomain
// gives it: the same sandbox domain, environment and toplevel.
bool isCallersDomain(tq::Toplevel* top, tq::SecurityContext* caller, ApplicationDomainObject* d) {
  if (!d || !caller) return false;
  tq::DomainEnv* current = loaderCoreOf(d)->currentDomainEnv(top);
  return d->domainEnv.get() == current && d->toplevel.get() == top && d->sandboxDomain.get() == caller->exactDomain.get();
}

ApplicationDomainObject* domainHandle(tq::ScriptObject* o) { return o ? dynamic_cast<ApplicationDomainObject*>(o) : nullptr; }

// The movie file extension ends the URL (any case; a query string after
// it does not count).
bool endsWithMovieExtension(const std::string& url) {
  if (url.size() < 4) return false;
  std::string tail = url.substr(url.size() - 4);
  for (char& ch : tail) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return tail == ".qpv";
}

// A movie file's signature with a version: "VPQ", "CPQ" or "ZPQ" exactly,
// then a version byte other than 0.
bool isMovieHeaderBytes(const uint8_t* b, size_t n) {
  if (n <= 3 || b[1] != 'P' || b[2] != 'Q' || b[3] == 0) return false;
  return b[0] == 'V' || b[0] == 'C' || b[0] == 'Z';
}

void refuseMultipleDomains(tq::Toplevel* top) {
  top->throwError(tq::builtin_classes::kIllegalOperationError, kLoaderOneDomainOnly);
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
  uncaught_.trace(c);
  parameters_.trace(c);
  bytesArray_.trace(c);
  domain_.trace(c);
  rootMovie_.trace(c);
  for (auto& b : bridges_) b.trace(c);
  for (auto& o : bridgeOwners_) o.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

void LoaderInfoObject::reset() {
  url_.clear();
  contentType_.clear();
  width_ = height_ = frameRate_ = 0;
  version_ = scriptVersion_ = 0;
  bytesLoaded_ = bytesTotal_ = 0;
  initialised_ = false;
  isMovie_ = false;
  parameters_ = nullptr;
  bytesArray_ = nullptr;
  domain_ = nullptr;
  // The content's bridge goes with the content; the parent's stays.
  bridges_[1] = nullptr;
  bridgeOwners_[1] = nullptr;
}

void LoaderInfoObject::setLoader(LoaderObject* loader) { loader_ = loader; }

void LoaderInfoObject::setUrls(const std::string& url, const std::string& loaderUrl) {
  url_ = url;
  loaderUrl_ = loaderUrl;
}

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

void LoaderInfoObject::requireInitialised() {
  if (!initialised_) toplevel()->throwError(tq::builtin_classes::kError, kLoaderNotLoaded);
}

void LoaderInfoObject::requireMovie() {
  requireInitialised();
  if (!isMovie_) toplevel()->throwError(tq::builtin_classes::kError, kLoaderNotAMovie);
}

namespace {

std::string contextUrl(tq::SecurityContext* c) {
  const char* u = c ? c->rootUrl().url.text() : nullptr;
  return u ? u : "";
}

// Code of another sandbox reaches one side of a load only where that
// side's sandbox grants it: false for no caller or no side, a
// SecurityError naming the operation for a refusal.
bool mayReach(tq::Toplevel* top, tq::SecurityContext* side, const char* operation) {
  tq::SecurityContext* caller = tq::currentSecurityContext(top);
  if (!caller || !side) return false;
  if (caller == side) return true;
  const uint32_t verdict = tq::contentAccessVerdict(caller, side);
  if (verdict == tq::kContentAllowed) return true;
  const std::string from = contextUrl(caller), to = contextUrl(side);
  tq::throwSecurityViolation(top, tq::ViolationKind(verdict), operation, from.c_str(), to.c_str());
  return false;
}

}  // namespace

api::glint_display::Loader LoaderInfoObject::get_loader() {
  auto* l = static_cast<LoaderObject*>(loader_.get());
  tq::CorePlayer* player = loaderCoreOf(this)->player();
  if (player && player->getRootMovieVersion() <= 9) requireInitialised();
  if (!l) return {};
  tq::SecurityContext* loaderContext = nullptr;
  tq::SecurityContext* content = nullptr;
  contexts(&loaderContext, &content);
  if (!mayReach(toplevel(), loaderContext, "LoaderInfo.loader")) return {};
  return tq::pc::handleOf<api::glint_display::Loader>(l);
}

api::glint_display::DisplayObject LoaderInfoObject::get_content() {
  auto* l = static_cast<LoaderObject*>(loader_.get());
  tq::ScriptObject* object = l ? l->contentObject() : nullptr;
  if (!object) return {};
  tq::SecurityContext* loaderContext = nullptr;
  tq::SecurityContext* content = nullptr;
  contexts(&loaderContext, &content);
  if (!l->state()->grantsContent(tq::currentSecurityContext(toplevel())) &&
      !mayReach(toplevel(), content, "LoaderInfo.content"))
    return {};
  return tq::pc::handleOf<api::glint_display::DisplayObject>(object);
}

tq::String* LoaderInfoObject::get_loaderURL() { return text(loaderUrl_, true); }

tq::String* LoaderInfoObject::get_url() {
  tq::SecurityContext* content = nullptr;
  auto* l = static_cast<LoaderObject*>(loader_.get());
  if (!urlHidden(&content)) {
    // The content's URL is where it came from: a redirect's, once the
    // content is there and the calling code may read it.
    if (l && l->state()->redirected() && !url_.empty()) return text(l->state()->contentUrl(), true);
    return text(url_, true);
  }
  // Code that may not read content a redirect brought sees where it ended
  // only as far as its origin.
  tq::ParsedUrl origin;
  const tq::ParsedUrl ended(l && l->state()->redirected() ? l->state()->contentUrl().c_str() : content->rootUrl().url.text(),
                            nullptr, false);
  if (!tq::makeOriginUrl(ended, origin) || !origin.url.text()) return text("", false);
  return text(origin.url.text(), false);
}

bool LoaderInfoObject::urlHidden(tq::SecurityContext** contentOut) {
  tq::SecurityContext* caller = tq::currentSecurityContext(toplevel());
  if (!resolveMovie() || !caller) return false;
  tq::SecurityContext* loaderContext = nullptr;
  tq::SecurityContext* content = nullptr;
  contexts(&loaderContext, &content);
  if (contentOut) *contentOut = content;
  auto* l = static_cast<LoaderObject*>(loader_.get());
  return content && caller != content && tq::contentAccessVerdict(caller, content) != tq::kContentAllowed &&
         (content->redirected || (l && l->state()->redirected()));
}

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

LoaderObject* LoaderInfoObject::loaderObject() { return static_cast<LoaderObject*>(loader_.get()); }

void LoaderInfoObject::bindRootMovie(LoadedMovie* movie) {
  rootMovie_ = movie;
  if (!movie) return;
  tq::CorePlayer* player = loaderCoreOf(this)->player();
  const char* u = player ? player->rootUrlRecord().url.text() : nullptr;
  url_ = u ? u : "";
  loaderUrl_ = url_;
  describe(movie, 0, 0, 0);
  const int64_t held = movie->bytesHeld();
  setCounts(clampCount(held), clampCount(held));
}

LoadedMovie* LoaderInfoObject::resolveMovie() {
  if (auto* l = static_cast<LoaderObject*>(loader_.get())) return l->state()->movie();
  LoadedMovie* m = rootMovie_.get();
  return m && !m->destroyed() ? m : nullptr;
}

void LoaderInfoObject::contexts(tq::SecurityContext** loaderContext, tq::SecurityContext** contentContext) {
  PlayerScriptCore* core = loaderCoreOf(this);
  auto* l = static_cast<LoaderObject*>(loader_.get());
  if (!l) {
    *loaderContext = *contentContext = tq::currentSecurityContext(toplevel());
    return;
  }
  *loaderContext = l->state()->loaderContext();
  *contentContext = nullptr;
  LoadedMovie* m = l->state()->movie();
  if (!m || !l->contentObject()) return;
  // Content with code runs under the context the loading gave its
  // scripts; an image or a movie without script under its URL's.
  if (tq::SecurityContext* own = core->securityContextOfCode(core->movieCodeContext(m))) {
    *contentContext = own;
  } else if (tq::CorePlayer* player = core->player()) {
    tq::ParsedUrl parsed(l->state()->contentUrl().c_str(), nullptr, false);
    *contentContext = player->contentContextForUrl(parsed, m->movieVersion());
  }
}

bool LoaderInfoObject::get_isURLInaccessible() {
  tq::SecurityContext* caller = tq::currentSecurityContext(toplevel());
  if (!resolveMovie() || !caller) return true;
  tq::SecurityContext* loaderContext = nullptr;
  tq::SecurityContext* content = nullptr;
  contexts(&loaderContext, &content);
  if (!content) return true;
  // Only a redirect hides a URL: from code that may not read the content.
  return urlHidden(nullptr);
}

api::glint_system::ApplicationDomain LoaderInfoObject::get_applicationDomain() {
  tq::SecurityContext* caller = tq::currentSecurityContext(toplevel());
  PlayerScriptCore* core = loaderCoreOf(this);
  LoadedMovie* m = resolveMovie();
  if (!caller || !m) return {};
  auto* d = static_cast<ApplicationDomainObject*>(domain_.get());
  if (d && !d->securityContext.get()) {
    // A domain script made takes the content's toplevel and context once
    // the content's code runs; until then it is not shown.
    tq::Toplevel* contentTop = core->movieToplevel(m);
    tq::SecurityContext* owner = core->securityContextOfCode(core->movieCodeContext(m));
    if (!contentTop || !owner) return {};
    d->toplevel = contentTop;
    d->securityContext = owner;
  }
  if (!d) {
    // The domain the content's definitions went to, once its code ran.
    tq::Toplevel* contentTop = core->movieToplevel(m);
    tq::DomainEnv* env = core->movieDomainEnv(m);
    tq::SecurityContext* owner = core->securityContextOfCode(core->movieCodeContext(m));
    if (!contentTop || !env || !owner) return {};
    auto* cls = static_cast<ApplicationDomainClass*>(core->apiClass(toplevel(), kLoaderApplicationDomainClass));
    if (!cls) return {};
    d = cls->newHandle();
    d->domainEnv = env;
    d->ownEnv = env;
    d->toplevel = contentTop;
    d->securityContext = owner;
    d->sandboxDomain = owner->exactDomain.get();
    domain_ = d;
  }
  tq::SecurityContext* owner = d->securityContext.get();
  if (!owner) return {};
  if (!tq::sandboxAccessCheck(caller, owner, false)) {
    auto urlOf = [&](tq::SecurityContext* c) {
      const char* u = c->rootUrl().url.text();
      return loaderText(core, u ? u : "");
    };
    toplevel()->throwError(kLoaderSecurityErrorClass, kLoaderForeignDomain, {urlOf(caller), urlOf(owner)});
  }
  return tq::pc::handleOf<api::glint_system::ApplicationDomain>(d);
}

namespace {

// Strict content (script-3 code) or content whose domain is its exact
// one: what may grant or be granted access to the other side.
bool loaderGrantsAccess(tq::SecurityContext* c) { return c->codeFlag || c->usesExactDomain(); }

}  // namespace

bool LoaderInfoObject::get_sameDomain() {
  requireInitialised();
  tq::SecurityContext* loaderContext = nullptr;
  tq::SecurityContext* content = nullptr;
  contexts(&loaderContext, &content);
  if (!loaderContext || !content) return false;
  return loaderContext->exactDomain.get() == content->exactDomain.get();
}

bool LoaderInfoObject::get_parentAllowsChild() {
  requireInitialised();
  tq::SecurityContext* loaderContext = nullptr;
  tq::SecurityContext* content = nullptr;
  contexts(&loaderContext, &content);
  if (!loaderContext || !content) return false;
  return tq::sandboxAccessCheck(content, loaderContext, false) && loaderGrantsAccess(content);
}

bool LoaderInfoObject::get_childAllowsParent() {
  requireInitialised();
  tq::SecurityContext* loaderContext = nullptr;
  tq::SecurityContext* content = nullptr;
  contexts(&loaderContext, &content);
  if (!loaderContext || !content) return false;
  return (loaderContext == content || tq::contentAccessVerdict(loaderContext, content) == tq::kContentAllowed) &&
         loaderGrantsAccess(content);
}

tq::pc::ObjectHandle LoaderInfoObject::get_bytes() {
  LoadedMovie* m = resolveMovie();
  if (!m) return {};
  tq::SecurityContext* loaderContext = nullptr;
  tq::SecurityContext* content = nullptr;
  contexts(&loaderContext, &content);
  auto* l = static_cast<LoaderObject*>(loader_.get());
  // Bytes at hand are the loader's own; a URL's only for code that may
  // read the content.
  const bool granted = !l || l->state()->fromBytes() || l->state()->grantsBytes() || loaderContext == content ||
                       (loaderContext && content && tq::contentAccessVerdict(loaderContext, content) == tq::kContentAllowed);
  if (!granted) {
    const std::string text = scriptLoadErrorText(kLoaderBytesRefused, loaderUrl_.c_str(), url_.c_str());
    Atom argv[6] = {tq::kNullObjectAtom, core()->internStringUTF8("securityError")->toAtom(), tq::kFalseAtom,
                    tq::kFalseAtom, loaderText(core(), text)->toAtom(),
                    tq::atomFromDouble(core()->collector(), double(kLoaderBytesRefused))};
    dispatchFromPlayer(kLoaderSecurityErrorEventClass, 5, argv);
    return {};
  }
  auto* array = static_cast<tq::ByteArrayObject*>(bytesArray_.get());
  if (!array) {
    tq::ClassClosure* cls = toplevel()->builtinClass(tq::ByteArrayObject::kClassNumber);
    Atom argv[1] = {tq::kNullObjectAtom};
    array = static_cast<tq::ByteArrayObject*>(tq::atomPointer(cls->construct(0, argv)));
    bytesArray_ = array;
  }
  // Refilled only when the movie holds another length than the array.
  const int32_t held = m->bytesHeld();
  const uint8_t* data = m->imageData();
  if (held >= 0 && data && uint32_t(held) != array->bytes().length()) {
    tq::ByteArray& b = array->bytes();
    b.setLength(0);
    b.setPosition(0);
    b.write(data, uint32_t(held));
    b.setPosition(0);
  }
  return tq::pc::handleOf<tq::pc::ObjectHandle>(array);
}

namespace {

// The variables of a movie URL's query (after a "?" that comes before any
// "#", up to the "#"), read by the player's variables decoder (the one the
// older engine's variables use, url_encoded_variables.h) by the movie's
// version and the player's code-page switch: a pair without "=" has an
// empty value, one without a name is skipped, and a later pair of a name
// wins.
void setQueryVariables(tq::ScriptCore* core, tq::ScriptObject* target, const std::string& url, int version) {
  const size_t fragment = url.find('#');
  const size_t query = url.find('?');
  if (query == std::string::npos || (fragment != std::string::npos && fragment < query)) return;
  tq::UrlVariablesOptions options;
  options.version = version;
  tq::CorePlayer* player = static_cast<PlayerScriptCore*>(core)->player();
  options.codePage = version > 5 && player && player->useCodePage();
  options.stopAtFragment = true;
  struct Sink {
    tq::ScriptCore* core;
    tq::ScriptObject* target;
  } sink{core, target};
  tq::forEachUrlVariable(
      url.c_str() + query + 1, options,
      [](void* context, const std::string& name, const std::string& value) {
        auto* s = static_cast<Sink*>(context);
        s->target->setAtomProperty(s->core->internStringUTF8(name.data(), int32_t(name.size()))->toAtom(),
                                   loaderText(s->core, value)->toAtom());
      },
      &sink);
  // The name the system keeps for itself never reaches the content.
  target->deleteAtomProperty(core->internStringUTF8("resourceModuleURLs")->toAtom());
}

}  // namespace

tq::pc::Value LoaderInfoObject::get_parameters() {
  // A copy each read: what script writes into it reaches nobody.
  tq::Toplevel* top = toplevel();
  Atom argv[1] = {tq::kNullObjectAtom};
  auto* copy = static_cast<tq::ScriptObject*>(tq::atomPointer(top->builtinClass(tq::builtin_classes::kObject)->construct(0, argv)));
  if (tq::ScriptObject* from = parameters_.get()) {
    // LoaderContext.parameters (kept only under a root movie above 10).
    for (int32_t i = from->nextNameIndex(0); i > 0; i = from->nextNameIndex(i))
      copy->setAtomProperty(from->nextName(i), from->nextValue(i));
  } else if (LoadedMovie* m = (initialised_ || rootMovie_.get()) ? resolveMovie() : nullptr; m && m->script3()) {
    // Else the script-3 movie's own: its URL's query variables.
    setQueryVariables(core(), copy, url_, m->movieVersion());
  }
  return tq::pc::Value::ofObject(copy);
}

namespace {

constexpr uint32_t kLoaderBridgeProxyClass = 686;
constexpr uint32_t kLoaderSecurityClass = 98;
constexpr int32_t kLoaderBridgeRefused = 3206;
constexpr int32_t kLoaderInvalidParameter = 2004;

// The toplevel of the running code (the loader info's own outside movie
// code).
tq::Toplevel* callerToplevel(tq::ScriptObject* near) {
  PlayerScriptCore* core = loaderCoreOf(near);
  if (void* code = core->currentCodeContext())
    if (auto* m = dynamic_cast<LoadedMovie*>(core->movieOfCode(code)))
      if (tq::Toplevel* t = core->movieToplevel(m)) return t;
  return near->toplevel();
}

}  // namespace

tq::pc::Value LoaderInfoObject::bridgeFor(int side) {
  tq::ScriptObject* door = bridges_[side].get();
  if (!door) return tq::pc::Value::null();
  // The publishing side reads its own object.
  tq::SecurityContext* caller = tq::currentSecurityContext(toplevel());
  if (caller && caller == bridgeOwners_[side].get()) return tq::pc::Value::ofObject(door);
  // Anyone else a stand-in of its own toplevel, one per read.
  tq::Toplevel* top = callerToplevel(this);
  tq::ClassClosure* cls = loaderCoreOf(this)->apiClass(top, kLoaderBridgeProxyClass);
  Atom argv[1] = {tq::kNullObjectAtom};
  auto* proxy = cls ? dynamic_cast<SandboxBridgeProxyObject*>(static_cast<tq::ScriptObject*>(
                          tq::atomPointer(cls->construct(0, argv))))
                    : nullptr;
  if (!proxy) return tq::pc::Value::null();
  proxy->publish(door);
  return tq::pc::Value::ofObject(proxy);
}

void LoaderInfoObject::publishBridge(int side, tq::pc::Value door) {
  PlayerScriptCore* core = loaderCoreOf(this);
  tq::SecurityContext* caller = tq::currentSecurityContext(toplevel());
  tq::SecurityContext* loaderContext = nullptr;
  tq::SecurityContext* content = nullptr;
  contexts(&loaderContext, &content);
  // The parent's is the loading side's to set; the child's the content's
  // (its code's context, there before "init").
  tq::SecurityContext* owner = loaderContext;
  if (side == 1) {
    LoadedMovie* m = resolveMovie();
    tq::SecurityContext* code = m ? core->securityContextOfCode(core->movieCodeContext(m)) : nullptr;
    owner = code ? code : content;
  }
  if (!caller || !owner || !tq::sandboxAccessCheck(caller, owner, false)) {
    const char* u = caller ? caller->rootUrl().url.text() : nullptr;
    toplevel()->throwError(kLoaderSecurityErrorClass, kLoaderBridgeRefused,
                           {loaderText(core, u ? u : ""),
                            core->newStringLatin1(side ? "childSandboxBridge" : "parentSandboxBridge")});
  }
  const Atom a = door.word();
  if (tq::atomIsNull(a)) {
    bridges_[side] = nullptr;
    bridgeOwners_[side] = nullptr;
    return;
  }
  if (!tq::atomIsObject(a)) toplevel()->throwArgumentError(kLoaderInvalidParameter);
  bridges_[side] = static_cast<tq::ScriptObject*>(tq::atomPointer(a));
  bridgeOwners_[side].set(core->collector(), this, caller);
}

// --- bridge stand-ins ---------------------------------------------------------------------

namespace {

// The bytes of one bridge copy, written in the source's toplevel and read
// in the destination's.
class BridgeCopyOutput final : public tq::DataOutput {
 public:
  BridgeCopyOutput(tq::Toplevel* toplevel, std::vector<uint8_t>& bytes) : toplevel_(toplevel), bytes_(bytes) {}
  tq::Toplevel* toplevel() const override { return toplevel_; }
  void write(const void* buffer, uint32_t count) override {
    const auto* b = static_cast<const uint8_t*>(buffer);
    bytes_.insert(bytes_.end(), b, b + count);
  }

 private:
  tq::Toplevel* toplevel_;
  std::vector<uint8_t>& bytes_;
};

class BridgeCopyInput final : public tq::DataInput {
 public:
  BridgeCopyInput(tq::Toplevel* toplevel, const std::vector<uint8_t>& bytes) : toplevel_(toplevel), bytes_(bytes) {}
  tq::Toplevel* toplevel() const override { return toplevel_; }
  uint32_t available() override { return uint32_t(bytes_.size() - at_); }
  void read(void* buffer, uint32_t count) override {
    if (count > available()) throwEOFError();
    std::memcpy(buffer, bytes_.data() + at_, count);
    at_ += count;
  }

 private:
  tq::Toplevel* toplevel_;
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

bool isFunctionOf(tq::Toplevel* toplevel, Atom value) {
  tq::ClassClosure* function = toplevel->builtinClass(tq::builtin_classes::kFunction);
  return tq::atomIsObject(value) && !tq::atomIsNull(value) && function && function->isType(value);
}

// A function of `owner`'s side as a bridge function of `destination`'s
// Security class: its arguments are copied into the owner's toplevel, its
// result back (null when one cannot be made).
Atom bridgeFunction(PlayerScriptCore* core, tq::Toplevel* destination, Atom fn, Atom receiver, tq::ScriptObject* owner) {
  Atom made = tq::kNullObjectAtom;
  tq::runTryCatch(
      core,
      [&] {
        tq::ClassClosure* security = core->apiClass(destination, kLoaderSecurityClass);
        if (!security) return;
        const Atom maker = destination->getPublicProperty(security->toAtom(), "createSandboxBridgeProxyFunction");
        if (!tq::atomIsObject(maker) || tq::atomIsNull(maker)) return;
        Atom argv[5] = {security->toAtom(), fn, receiver, owner->toAtom(), owner->toAtom()};
        made = static_cast<tq::ScriptObject*>(tq::atomPointer(maker))->call(4, argv);
      },
      [&](tq::Exception* e) {
        if (e->flags() & tq::Exception::kNotCatchableByScript) core->throwException(e);
      },
      tq::TryFrame::kCatchAll);
  return made;
}

}  // namespace

Atom duplicateBridgeValue(tq::Toplevel* from, tq::Toplevel* to, Atom value) {
  // Strings, numbers and the other plain values are shared by the core.
  if (!from || !to || from == to || !tq::atomIsObject(value) || tq::atomIsNull(value)) return value;
  if (isFunctionOf(from, value)) return value;  // the caller makes it a bridge function
  std::vector<uint8_t> bytes;
  {
    BridgeCopyOutput sink(from, bytes);
    tq::Amf3ObjectOutput out(from, sink);
    out.amfWriteValue(value);
    out.flush();
  }
  BridgeCopyInput source(to, bytes);
  tq::Amf3ObjectInput in(to, source);
  Atom copy = in.amfReadValue();
  tq::ClassClosure* fromError = from->builtinClass(tq::builtin_classes::kError);
  tq::ClassClosure* toError = to->builtinClass(tq::builtin_classes::kError);
  if (!fromError || !toError || !fromError->isType(value) || !tq::atomIsObject(copy) || tq::atomIsNull(copy))
    return copy;
  // An Error arrives as a new Error of the destination carrying the
  // original's dynamic properties (the copy read them into a plain object).
  Atom argv[1] = {tq::kNullObjectAtom};
  auto* error = static_cast<tq::ScriptObject*>(tq::atomPointer(toError->construct(0, argv)));
  auto* read = static_cast<tq::ScriptObject*>(tq::atomPointer(copy));
  for (int32_t i = read->nextNameIndex(0); i > 0; i = read->nextNameIndex(i))
    error->setAtomProperty(read->nextName(i), read->nextValue(i));
  return error->toAtom();
}

Atom SandboxBridgeProxyObject::bridged(Atom value) {
  tq::ScriptObject* p = published_.get();
  if (!p) return value;
  // Functions never cross: the reader gets a bridge function of its own
  // Security class; everything else a copy made in its own toplevel.
  if (isFunctionOf(p->toplevel(), value)) return bridgeFunction(loaderCoreOf(this), toplevel(), value, toAtom(), p);
  return duplicateBridgeValue(p->toplevel(), toplevel(), value);
}

Atom SandboxBridgeProxyObject::getAtomProperty(Atom name) {
  tq::ScriptCore* c = core();
  return getMultinameProperty(tq::Multiname(c->publicNamespace(), c->internString(c->atomToString(name))));
}

bool SandboxBridgeProxyObject::hasAtomProperty(Atom name) {
  tq::ScriptObject* p = published_.get();
  return p && p->hasAtomProperty(name);
}

bool SandboxBridgeProxyObject::hasMultinameProperty(const tq::Multiname& m) {
  tq::ScriptObject* p = published_.get();
  return p && p->hasMultinameProperty(m);
}

Atom SandboxBridgeProxyObject::getMultinameProperty(const tq::Multiname& m) {
  tq::ScriptObject* p = published_.get();
  if (!p) return tq::kUndefinedAtom;
  Atom value = tq::kUndefinedAtom;
  tq::ScriptCore* c = core();
  tq::runTryCatch(
      c, [&] { value = p->toplevel()->getProperty(p->toAtom(), m, p->vtable()); },
      [&](tq::Exception* e) {
        if (e->flags() & tq::Exception::kNotCatchableByScript) c->throwException(e);
        // A getter's error arrives as a copy thrown in the reader's toplevel.
        tq::throwAtom(c, duplicateBridgeValue(p->toplevel(), toplevel(), e->value()));
      },
      tq::TryFrame::kCatchAll);
  return bridged(value);
}

Atom SandboxBridgeProxyObject::callProperty(const tq::Multiname& m, int32_t argc, Atom* argv) {
  tq::ScriptObject* p = published_.get();
  if (!p) toplevel()->throwTypeError(kLoaderNotAFunction, {core()->newStringLatin1("bridge")});
  // A count no call can carry (below -1, or a receiver and arguments
  // whose 8-byte slots overflow 32 bits) is an implementation limit, as
  // for any object too large to allocate.
  if (argc < -1 || (uint64_t(int64_t(argc) + 1) << 3) > UINT32_MAX) tq::gcAbortTooLarge();
  // -1 carries no values at all, not even a receiver: the call gets the
  // published object alone.
  Atom receiverOnly[1] = {tq::kNullObjectAtom};
  if (argc == -1) {
    argc = 0;
    argv = receiverOnly;
  }
  PlayerScriptCore* core = loaderCoreOf(this);
  // The arguments cross as copies made in the owner's toplevel (its
  // functions as bridge functions of the owner's Security class); the call
  // goes to the published object, as its own receiver. The copies live in
  // an array of the owner's, which the collector sees.
  tq::ClassClosure* arrayClass = p->toplevel()->builtinClass(tq::builtin_classes::kArray);
  Atom none[1] = {tq::kNullObjectAtom};
  auto* copies = static_cast<tq::ScriptObject*>(tq::atomPointer(arrayClass->construct(0, none)));
  tq::GCRootRC<tq::ScriptObject> keep(core->collector(), copies);
  copies->setUintProperty(0, p->toAtom());
  for (int32_t i = 1; i <= argc; ++i) {
    const Atom v = argv[i];
    copies->setUintProperty(uint32_t(i), isFunctionOf(toplevel(), v)
                                             ? bridgeFunction(core, p->toplevel(), v, tq::kNullObjectAtom, this)
                                             : duplicateBridgeValue(toplevel(), p->toplevel(), v));
  }
  // The caller's values stay in the array of the caller's it already has
  // (argv) once the call is over: the copies take their places for it.
  auto* originals = static_cast<tq::ScriptObject*>(
      tq::atomPointer(toplevel()->builtinClass(tq::builtin_classes::kArray)->construct(0, none)));
  tq::GCRootRC<tq::ScriptObject> keepOriginals(core->collector(), originals);
  for (int32_t i = 0; i <= argc; ++i) {
    originals->setUintProperty(uint32_t(i), argv[i]);
    argv[i] = copies->getUintProperty(uint32_t(i));
  }
  auto restore = [&] {
    for (int32_t i = 0; i <= argc; ++i) argv[i] = originals->getUintProperty(uint32_t(i));
  };
  Atom result = tq::kUndefinedAtom;
  tq::ScriptCore* c = this->core();
  tq::runTryCatch(
      c,
      [&] {
        const Atom fn = p->toplevel()->getProperty(p->toAtom(), m, p->vtable());
        if (!tq::atomIsObject(fn) || tq::atomIsNull(fn))
          p->toplevel()->throwTypeError(kLoaderNotAFunction, {m.name() ? m.name() : c->newStringLatin1("bridge")});
        result = static_cast<tq::ScriptObject*>(tq::atomPointer(fn))->call(argc, argv);
      },
      [&](tq::Exception* e) {
        restore();
        if (e->flags() & tq::Exception::kNotCatchableByScript) c->throwException(e);
        // What the owner threw arrives as a copy thrown in the caller's
        // toplevel.
        tq::throwAtom(c, duplicateBridgeValue(p->toplevel(), toplevel(), e->value()));
      },
      tq::TryFrame::kCatchAll);
  restore();
  return bridged(result);
}

tq::ScriptObject* duplicateBridgeArguments(tq::Toplevel* caller, Atom target, tq::ScriptObject* args) {
  if (!args || !tq::atomIsObject(target) || tq::atomIsNull(target)) return nullptr;
  const uint32_t n = args->getLengthProperty();
  if (n >= (1u << 29)) return nullptr;
  auto* owner = static_cast<tq::ScriptObject*>(tq::atomPointer(target));
  tq::Toplevel* to = owner->toplevel();
  PlayerScriptCore* core = loaderCoreOf(args);
  Atom none[1] = {tq::kNullObjectAtom};
  auto* copy = static_cast<tq::ScriptObject*>(tq::atomPointer(to->builtinClass(tq::builtin_classes::kArray)->construct(0, none)));
  tq::GCRootRC<tq::ScriptObject> keep(core->collector(), copy);
  for (uint32_t i = 0; i < n; ++i) {
    const Atom v = args->getUintProperty(i);
    copy->setUintProperty(i, isFunctionOf(caller, v) ? bridgeFunction(core, to, v, tq::kNullObjectAtom, args)
                                                     : duplicateBridgeValue(caller, to, v));
  }
  return copy;
}

Atom duplicateBridgeResult(tq::Toplevel* caller, Atom source, Atom value) {
  if (!tq::atomIsObject(source) || tq::atomIsNull(source)) return tq::kNullObjectAtom;
  auto* owner = static_cast<tq::ScriptObject*>(tq::atomPointer(source));
  if (isFunctionOf(owner->toplevel(), value))
    return bridgeFunction(loaderCoreOf(owner), caller, value, tq::kNullObjectAtom, owner);
  return duplicateBridgeValue(owner->toplevel(), caller, value);
}

Atom SandboxBridgeProxyObject::nextName(int32_t index) {
  tq::ScriptObject* p = published_.get();
  return p ? p->nextName(index) : tq::kUndefinedAtom;
}

Atom SandboxBridgeProxyObject::nextValue(int32_t index) {
  tq::ScriptObject* p = published_.get();
  return p ? p->nextValue(index) : tq::kUndefinedAtom;
}

int32_t SandboxBridgeProxyObject::nextNameIndex(int32_t index) {
  tq::ScriptObject* p = published_.get();
  return p ? p->nextNameIndex(index) : 0;
}

namespace {

EventDispatcherObject* makeUncaughtEvents(tq::ScriptObject* owner) {
  PlayerScriptCore* core = loaderCoreOf(owner);
  tq::ClassClosure* cls = core->apiClass(owner->toplevel(), kLoaderUncaughtErrorEventsClass);
  Atom argv[2] = {tq::kNullObjectAtom, tq::kNullObjectAtom};
  Atom made = cls->construct(0, argv);
  // From now on an uncaught error builds its event and walks the chain.
  core->addUncaughtErrorListener();
  return static_cast<EventDispatcherObject*>(tq::atomPointer(made));
}

}  // namespace

api::glint_events::UncaughtErrorEvents LoaderInfoObject::get_uncaughtErrorEvents() {
  if (!uncaught_.get()) uncaught_ = makeUncaughtEvents(this);
  return tq::pc::handleOf<api::glint_events::UncaughtErrorEvents>(uncaught_.get());
}

api::glint_display::LoaderInfo LoaderInfoClass::getLoaderInfoByDefinition(tq::pc::Value object) {
  PlayerScriptCore* core = loaderCoreOf(this);
  // A debugging aid: nothing without a debugger.
  if (!core->hasDebugger()) return {};
  const Atom a = object.word();
  if (!tq::atomIsObject(a) || tq::atomIsNull(a))
    toplevel()->throwArgumentError(kLoaderInvalidArgument, {core->newStringLatin1("object")});
  tq::SecurityContext* caller = tq::currentSecurityContext(toplevel());
  auto* o = static_cast<tq::ScriptObject*>(tq::atomPointer(a));
  if (!caller || caller->sandboxType() != tq::kSandboxLocalTrusted) {
    tq::SecurityContext* target = tq::currentSecurityContext(o->toplevel());
    auto urlOf = [&](tq::SecurityContext* c) {
      const char* u = c ? c->rootUrl().url.text() : nullptr;
      return loaderText(core, u ? u : "");
    };
    toplevel()->throwError(kLoaderSecurityErrorClass, kLoaderForeignDomain, {urlOf(caller), urlOf(target)});
  }
  LoadedMovie* m = core->movieOfToplevel(o->toplevel());
  return tq::pc::handleOf<api::glint_display::LoaderInfo>(m ? loaderInfoOfMovie(toplevel(), m, true) : nullptr);
}

LoaderObject* loaderOfMovie(PlayerScriptCore* core, LoadedMovie* movie) {
  if (!movie || movie->destroyed()) return nullptr;
  if (auto* l = dynamic_cast<LoaderObject*>(boundScriptObject(static_cast<CoreDisplayObject*>(movie->renderParent()))))
    return l;
  // The Loader told the movie's scripts its loader info before the
  // content's code ran.
  auto* info = dynamic_cast<LoaderInfoObject*>(core->movieLoaderInfo(movie));
  return info ? info->loaderObject() : nullptr;
}

LoaderInfoObject* loaderInfoOfMovie(tq::Toplevel* toplevel, LoadedMovie* movie, bool make) {
  auto* core = static_cast<PlayerScriptCore*>(toplevel->core());
  if (LoaderObject* l = loaderOfMovie(core, movie)) return l->state()->info();
  if (auto* info = static_cast<LoaderInfoObject*>(core->movieLoaderInfo(movie))) return info;
  // Only the player's root movie has a loader info of its own.
  if (!core->player() || movie != core->player()->rootTimeline()) return nullptr;
  if (!make) return nullptr;
  // The root movie's own, made in the movie's toplevel on first request.
  tq::Toplevel* top = core->movieToplevel(movie);
  if (!top) return nullptr;
  tq::ClassClosure* cls = core->apiClass(top, kLoaderInfoClassNumber);
  Atom argv[1] = {tq::kNullObjectAtom};
  Atom made = cls->construct(0, argv);
  auto* info = tq::atomIsObject(made) ? dynamic_cast<LoaderInfoObject*>(static_cast<tq::ScriptObject*>(tq::atomPointer(made)))
                                      : nullptr;
  if (!info || !core->setMovieLoaderInfo(movie, info)) return nullptr;
  info->bindRootMovie(movie);
  return info;
}

bool dispatchImportRefusal(PlayerScriptCore* core, LoadedMovie* movie, const std::string& text) {
  LoaderInfoObject* info = nullptr;
  if (LoaderObject* l = loaderOfMovie(core, movie))
    info = l->state()->info();
  else if (tq::Toplevel* top = core->movieToplevel(movie))
    info = loaderInfoOfMovie(top, movie, true);
  // The root movie before its first block has none yet.
  if (!info) return false;
  const std::string message = "Error #" + std::to_string(kLoaderImportRefused) + ": " + text;
  if (!info->dispatcher()->hasEventListener(tq::internEventType("securityError"))) {
    core->traceText(scriptLoadErrorText(2044, "securityError", nullptr) + " text=" + message);
    return true;
  }
  Atom argv[6] = {tq::kNullObjectAtom, core->internStringUTF8("securityError")->toAtom(), tq::kFalseAtom,
                  tq::kFalseAtom, loaderText(core, message)->toAtom(),
                  tq::atomFromDouble(core->collector(), double(kLoaderImportRefused))};
  info->dispatchFromPlayer(kLoaderSecurityErrorEventClass, 5, argv);
  return true;
}

void dispatchUncaughtError(tq::Toplevel* toplevel, tq::ScriptObject* eventObject) {
  auto* core = static_cast<PlayerScriptCore*>(toplevel->core());
  auto* eo = dynamic_cast<EventObject*>(eventObject);
  tq::Event* event = eo ? eo->event() : nullptr;
  LoadedMovie* movie = core->movieOfToplevel(toplevel);
  if (!event || !movie) return;
  // The levels, innermost first: the loader info of a level's content and
  // the Loader that loaded it; the next level is the content that Loader's
  // node lies in. Kept on the stack, which the collector scans.
  LoaderInfoObject* infos[kLoaderChainDepth] = {};
  LoaderObject* loaders[kLoaderChainDepth] = {};
  int32_t n = 0;
  tq::SecurityContext* failing = core->securityContextOfCode(core->movieCodeContext(movie));
  // Whether code of the context may see the erring code (an unknown side
  // passes: content without code has no context of its own).
  auto sees = [&](tq::SecurityContext* c) { return !failing || !c || tq::sandboxAccessCheck(c, failing, true); };
  LoaderInfoObject* target = nullptr;
  for (LoadedMovie* m = movie; m && n < kLoaderChainDepth; ++n) {
    LoaderObject* l = loaderOfMovie(core, m);
    LoaderInfoObject* info = l ? l->state()->info() : loaderInfoOfMovie(toplevel, m, false);
    if (n == 0) target = info;
    // An outer level's loader info is heard only when its content may see
    // the erring code; a Loader likewise (the chain ends past one that may
    // not), whatever its level's loader info.
    if (n > 0 && !sees(core->securityContextOfCode(core->movieCodeContext(m)))) info = nullptr;
    if (l && !sees(l->state()->loaderContext())) l = nullptr;
    infos[n] = info;
    loaders[n] = l;
    LoadedMovie* next = l ? contentMovieAbove(core->player(), l->node()) : nullptr;
    m = next == m || next == movie ? nullptr : next;
  }
  if (!target) return;
  tq::EventDispatcher* targetDispatcher = target->dispatcher();
  // One object's listeners: false when the walk ends.
  auto step = [&](EventDispatcherObject* owner, EventDispatcherObject* events, uint32_t phase) {
    if (!owner || !events) return true;
    events->dispatcher()->invokeInWalk(*event, targetDispatcher, owner->dispatcher(), phase);
    return !event->immediateStopped();
  };
  auto uncaughtOf = [](EventDispatcherObject* o) -> EventDispatcherObject* {
    if (!o) return nullptr;
    if (auto* i = dynamic_cast<LoaderInfoObject*>(o)) return i->uncaughtEventsIfMade();
    return static_cast<LoaderObject*>(o)->state()->uncaughtEvents(false);
  };
  auto level = [&](int32_t i, uint32_t phase) {
    EventDispatcherObject* info = i == 0 ? nullptr : infos[i];
    if (!step(info, uncaughtOf(info), phase)) return false;
    if (!step(loaders[i], uncaughtOf(loaders[i]), phase)) return false;
    return !event->propagationStopped();
  };
  for (int32_t i = n - 1; i >= 0; --i)
    if (!level(i, tq::Event::kCapturing)) return;
  if (!step(target, target->uncaughtEventsIfMade(), tq::Event::kAtTarget) || event->propagationStopped()) return;
  for (int32_t i = 0; i < n; ++i)
    if (!level(i, tq::Event::kBubbling)) return;
}

// --- Loader ------------------------------------------------------------------------------

LoaderState* LoaderObject::state() {
  if (auto* s = static_cast<LoaderState*>(loaderState())) return s;
  tq::Collector* c = core()->collector();
  auto* s = new (c) LoaderState(c, this);
  setLoaderState(c, s);
  return s;
}

api::glint_display::LoaderInfo LoaderObject::get_contentLoaderInfo() {
  return tq::pc::handleOf<api::glint_display::LoaderInfo>(state()->info());
}

api::glint_events::UncaughtErrorEvents LoaderObject::get_uncaughtErrorEvents() {
  return tq::pc::handleOf<api::glint_events::UncaughtErrorEvents>(state()->uncaughtEvents(true));
}

LoaderState::LoaderState(tq::Collector*, LoaderObject* owner) { owner_ = owner; }

LoaderState::~LoaderState() {
  if (token_) token_->loader = nullptr;
}

bool LoaderState::gcTrace(tq::Collector* c, size_t) {
  owner_.trace(c);
  movie_.trace(c);
  contentNode_.trace(c);
  imageRoot_.trace(c);
  requestedParent_.trace(c);
  consumer_.trace(c);
  urlLoader_.trace(c);
  info_.trace(c);
  uncaught_.trace(c);
  context_.trace(c);
  promiseRead_.stream.trace(c);
  promiseRead_.events.trace(c);
  promiseRead_.buffer.trace(c);
  for (auto& l : promiseRead_.listeners) l.trace(c);
  return false;
}

LoadedMovie* LoaderState::movie() {
  LoadedMovie* m = movie_.get();
  return m && !m->destroyed() ? m : nullptr;
}

tq::SecurityContext* LoaderState::loaderContext() {
  if (tq::SecurityContext* c = context_.get()) return c;
  // Before its first load: the context of the code the Loader belongs to.
  PlayerScriptCore* core = loaderCoreOf(owner());
  LoadedMovie* m = core->movieOfToplevel(owner()->toplevel());
  return m ? core->securityContextOfCode(core->movieCodeContext(m)) : nullptr;
}

EventDispatcherObject* LoaderState::uncaughtEvents(bool make) {
  if (!uncaught_.get() && make) uncaught_ = makeUncaughtEvents(owner());
  return static_cast<EventDispatcherObject*>(uncaught_.get());
}

LoaderObject* LoaderState::owner() const { return static_cast<LoaderObject*>(owner_.get()); }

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
  if (!m || m->destroyed()) return nullptr;
  // From "init" on, the content stays the content wherever it is placed.
  if (CoreDisplayObject* n = contentNode_.get()) return n;
  auto* n = static_cast<CoreDisplayObject*>(m->displayObject());
  return n && n->parent() == owner()->node() ? n : nullptr;
}

int32_t LoaderState::adoptImageBitmap(LoadedMovie* m) {
  // An image's movie places its bitmap alone at depth 1: that Bitmap, not
  // the movie's root clip, is the content, the Loader's one child, showing
  // the image's pixels through its BitmapData.
  CoreDisplayObject* self = owner()->node();
  auto* root = static_cast<CoreDisplayObject*>(m->displayObject());
  CoreDisplayObject* bitmap = root ? root->firstChild() : nullptr;
  if (!self || !root || root->parent() != self || !bitmap || bitmap->kind() != tq::DisplayCharacterDef::kScriptBitmap)
    return 0;
  tq::Toplevel* top = owner()->toplevel();
  tq::Collector* c = owner()->core()->collector();
  tq::GCRootRC<tq::ScriptObject> data(c, api::BitmapDataClass::createForLibraryBitmap(top, m, 1));
  if (!data.get()) return -1;
  tq::ScriptObject* object = scriptObjectOfNode(top, bitmap);
  if (!object) return 0;
  tq::GCRootRC<tq::ScriptObject> keep(c, object);
  top->setPublicProperty(object->toAtom(), "bitmapData", data.get()->toAtom());
  if (self->list().addChild(self, bitmap) != tq::kDisplayOk || bitmap->parent() != self) return 0;
  // The root clip stays its movie's, off the display list: its timeline
  // names it untraced, so the Loader holds it while the movie is its own.
  imageRoot_.set(c, this, root);
  self->list().removeChild(self, root);
  contentNode_.set(c, this, bitmap);
  return 1;
}

namespace {

// The security context a movie's code runs under (null without code).
tq::SecurityContext* codeContextOf(PlayerScriptCore* core, LoadedMovie* m) {
  return m ? core->securityContextOfCode(core->movieCodeContext(m)) : nullptr;
}

}  // namespace

// Code of another sandbox reads the content only where that content's
// sandbox grants it; a caller or content without a context sees none.
api::glint_display::DisplayObject LoaderObject::get_content() {
  tq::ScriptObject* content = state()->contentObject();
  if (!content) return {};
  tq::SecurityContext* loaderContext = nullptr;
  tq::SecurityContext* contentContext = nullptr;
  state()->info()->contexts(&loaderContext, &contentContext);
  if (!state()->grantsContent(tq::currentSecurityContext(toplevel())) &&
      !mayReach(toplevel(), contentContext, "Loader.content"))
    return {};
  return tq::pc::handleOf<api::glint_display::DisplayObject>(content);
}

void LoaderState::attachToRequestedParent(bool image) {
  tq::ScriptObject* parent = requestedParent_.get();
  CoreDisplayObject* node = contentNode();
  tq::ScriptObject* content = node ? scriptObjectOfNode(owner()->toplevel(), node) : nullptr;
  PlayerScriptCore* core = loaderCoreOf(owner());
  tq::CorePlayer* player = core->player();
  if (!parent || !content || !player || player->getRootMovieVersion() <= 10) return;
  tq::Toplevel* top = owner()->toplevel();
  tq::GCRootRC<tq::ScriptObject> keepParent(core->collector(), parent);
  tq::GCRootRC<tq::ScriptObject> keepContent(core->collector(), content);
  LoadedMovie* m = movie_.get();
  std::string refusal;
  // A failure leaves the content with the Loader, which reports it.
  tq::runTryCatch(
      core,
      [&] {
        if (!image && m && !m->script3()) top->throwArgumentError(kLoaderScript2Moved);
        tq::SecurityContext* parentContext = codeContextOf(core, core->movieOfToplevel(parent->toplevel()));
        tq::SecurityContext* contentContext = codeContextOf(core, m);
        if (!contentContext && m) {
          tq::ParsedUrl parsed(url_.c_str(), nullptr, false);
          contentContext = player->contentContextForUrl(parsed, m->movieVersion());
        }
        if (!parentContext || !contentContext) return;
        if (parentContext != contentContext &&
            tq::contentAccessVerdict(parentContext, contentContext) != tq::kContentAllowed) {
          const std::string parentUrl = contextUrl(parentContext), contentUrl = contextUrl(contentContext);
          refusal = scriptLoadErrorText(kLoaderParentRefused, "LoaderContext.requestedContentParent", parentUrl.c_str(),
                                        contentUrl.c_str());
          return;
        }
        const Atom add = top->getPublicProperty(parent->toAtom(), "addChild");
        if (!tq::atomIsObject(add) || tq::atomIsNull(add)) top->throwTypeError(kLoaderNotAFunction, {core->newStringLatin1("addChild")});
        Atom argv[2] = {parent->toAtom(), content->toAtom()};
        static_cast<tq::ScriptObject*>(tq::atomPointer(add))->call(1, argv);
      },
      [&](tq::Exception* e) {
        if (e->flags() & tq::Exception::kNotCatchableByScript) core->throwException(e);
        tq::GCRoot<tq::Exception> keepError(core->collector(), e);
        CoreDisplayObject* self = owner()->node();
        if (self && node->parent() != self) self->list().addChild(self, node);
        dispatchError("asyncError", kLoaderAsyncErrorEventClass, scriptLoadErrorText(kLoaderParentThrew, "addChild", nullptr),
                      kLoaderParentThrew, e->value());
      },
      tq::TryFrame::kCatchAll);
  // Another sandbox's container may not take the content: it stays here.
  if (!refusal.empty())
    dispatchError("securityError", kLoaderSecurityErrorEventClass, refusal, kLoaderParentRefused, tq::kNullObjectAtom);
}

tq::ScriptObject* LoaderState::contentObject() {
  // Content exists from "init" on; before, the first frame is still being
  // built (its document class not yet constructed).
  if (!initDone_) return nullptr;
  CoreDisplayObject* n = contentNode();
  return n ? scriptObjectOfNode(owner()->toplevel(), n) : nullptr;
}

void LoaderState::keepAlive(bool on) {
  if (on == kept_) return;
  kept_ = on;
  if (on)
    loaderCoreOf(owner())->addLiveEventSource(owner()->toplevel(), owner());
  else
    loaderCoreOf(owner())->removeLiveEventSource(owner()->toplevel(), owner());
}

void LoaderState::stopLoad() {
  if (token_) token_->loader = nullptr;
  token_.reset();
  requestedParent_ = nullptr;
  if (tq::MovieLoadConsumer* c = consumer_.get()) c->setLoaderSeam(nullptr);
  consumer_ = nullptr;
  if (tq::UrlLoader* l = urlLoader_.get()) {
    urlLoader_ = nullptr;
    // The consumer is detached: failing the load stops its stream and
    // tells nobody.
    if (!l->closed()) l->onError();
  }
  bytes_.clear();
  bytes_.shrink_to_fit();
  promiseActive_ = false;
  loading_ = false;
  initDue_ = false;
  completeDue_ = false;
  stepQueued_ = false;
  keepAlive(false);
}

void LoaderState::removeContent(bool stop) {
  LoadedMovie* m = movie_.get();
  const bool wasInitialised = initDone_;
  // What the leaving movie's code connected closes while its code can still
  // hear the status.
  if (m && !m->destroyed()) closeNetConnectionsOfMovie(owner()->toplevel(), m);
  // Content placed elsewhere (a requested parent's, or moved by script)
  // stays where it is.
  if (CoreDisplayObject* n = contentNode(); n && n->parent() == owner()->node()) {
    CoreDisplayObject* self = owner()->node();
    self->list().removeChild(self, n);
  }
  if (stop && m && !m->destroyed()) stopMovie(m);
  if (m && !m->destroyed()) {
    m->stop();
    m->setRenderParent(nullptr);
    m->destroy();
  }
  movie_ = nullptr;
  contentNode_ = nullptr;
  imageRoot_ = nullptr;
  initDone_ = false;
  width_ = height_ = 0;
  if (wasInitialised) dispatchPlain("unload");
}

void LoaderState::stopMovie(LoadedMovie* m) {
  PlayerScriptCore* core = loaderCoreOf(owner());
  tq::CorePlayer* player = core->player();
  if (!player) return;
  // Timers and channels name the movie's root timeline as their owner.
  const void* timeline = static_cast<tq::TimelineThread*>(m);
  if (tq::TimerManager* timers = player->timers()) timers->removeTimersOfOwner(timeline);
  if (tq::PlayerSound* sound = player->playerSound(); sound && sound->mixer())
    sound->mixer()->stopSoundsOfOwner(timeline);
  // The Loader's side forgets the aliases it gave the movie's bound
  // classes: reading serialized objects no longer makes them.
  owner()->toplevel()->dropClassAliases([&](tq::Traits* t) { return core->isClassBoundInMovie(m, t); });
  // Its display objects (script objects of its own toplevel) hear no more
  // frame broadcasts.
  tq::Toplevel* top = core->movieToplevel(m);
  if (!top || top == owner()->toplevel()) return;
  core->playerEvents().forgetBroadcasts([&](tq::EventDispatcher* d) {
    auto* peer = d ? static_cast<tq::ScriptObject*>(d->scriptPeer()) : nullptr;
    return peer && peer->toplevel() == top;
  });
  // What its code listened for on the stage it was shown on.
  if (api::glint_display::Stage stage = owner()->get_stage(); stage.p)
    removeListenersOfToplevel(static_cast<EventDispatcherObject*>(stage.p), top);
}

void LoaderState::unloadContent(bool stop, bool collect) {
  stopLoad();
  const bool hadContent = movie_.get() != nullptr;
  removeContent(stop);
  if (stop && collect && hadContent) owner()->core()->collector()->requestCollection();
  if (LoaderInfoObject* i = info()) i->reset();
}

void LoaderState::close() {
  if (!loading_) owner()->toplevel()->throwIOError(kLoaderNotOpen);
  stopLoad();
}

bool LoaderState::prepareMovie(const std::string& url) {
  PlayerScriptCore* core = loaderCoreOf(owner());
  tq::CorePlayer* player = core->player();
  // Without a display list (no stage) the content loads and plays, drawn
  // nowhere.
  CoreDisplayObject* self = owner()->node();
  if (!player) return false;
  tq::Collector* c = player->collector();
  auto* movie = new (c) LoadedMovie(player);
  tq::GCRoot<LoadedMovie> keepMovie(c, movie);
  movie->initAsRoot();
  movie->setLoaderUrl(url);
  // The content draws under this Loader's node.
  movie->setRenderParent(self);
  movie_.set(c, this, movie);
  auto* consumer = new (c) tq::MovieLoadConsumer(player->movieLoadHost(), movie, false, tq::kLoadScriptLoader);
  consumer->setLoaderSeam(this);
  tq::ParsedUrl parsed(url.c_str(), nullptr, false);
  consumer->url = parsed;
  consumer->requestedUrl = parsed;
  consumer_.set(c, this, consumer);
  return true;
}

void LoaderState::chooseDomain(tq::ScriptObject* domain) {
  PlayerScriptCore* core = loaderCoreOf(owner());
  LoadedMovie* m = movie_.get();
  if (!m) return;
  ApplicationDomainObject* d = domainHandle(domain);
  if (d && d->domainEnv.get()) {
    core->chooseMovieDomain(m, d->domainEnv.get(), true);
    if (LoaderInfoObject* i = info()) i->setDomain(d);
    return;
  }
  if (core->currentCodeContext()) core->chooseMovieDomain(m, core->currentDomainEnv(owner()->toplevel()), false);
}

void LoaderState::setDeblocking(uint32_t word) {
  if (tq::MovieLoadConsumer* c = consumer_.get()) c->setDeblocking(word);
}

void LoaderState::startLoad(const ScriptLoadRequest& request, tq::ScriptObject* domain, tq::ScriptObject* securityDomain,
                            bool checkPolicyFile) {
  tq::Toplevel* top = owner()->toplevel();
  PlayerScriptCore* core = loaderCoreOf(owner());
  tq::SecurityContext* context = tq::currentSecurityContext(top);
  // A new load replaces what loads or shows (the old content leaves
  // without events of the new load).
  stopLoad();
  removeContent(false);
  LoaderInfoObject* i = info();
  if (i) i->reset();
  const std::string url = context ? tq::resolveScriptRequestUrl(request.url.c_str(), context) : request.url;
  requesterUrl_ = context && context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
  // Content's code only: the runtime's own call (no context) loads nothing.
  if (!context) return;
  tq::CorePlayer* player = core->player();
  if (!player || player->checkUrlAccess(url.c_str(), context, 2, false, 2) != tq::kUrlAccessAllowed) {
    top->throwError(kLoaderSecurityErrorClass, kLoaderCannotLoad,
                    {loaderText(core, requesterUrl_), loaderText(core, url)});
  }
  ApplicationDomainObject* d = domainHandle(domain);
  if (d && d->sandboxDomain.get() != context->exactDomain.get())
    top->throwError(kLoaderSecurityErrorClass, kLoaderDisallowedDomain);
  // Only content from a server may load into its own security domain.
  if (securityDomain && context->sandboxType() != tq::kSandboxRemote)
    top->throwError(kLoaderSecurityErrorClass, kLoaderLocalSecurityDomain,
                    {loaderText(core, requesterUrl_), loaderText(core, url)});
  // Only into the caller's own security domain.
  if (securityDomain && core->sandboxOfSecurityDomain(securityDomain) != context->effectiveDomain())
    top->throwError(kLoaderSecurityErrorClass, kLoaderForeignSecurityDomain);
  bool reloaded = false;
  if (player && player->getRootMovieVersion() >= 19 && endsWithMovieExtension(url)) {
    if (!isCallersDomain(top, context, d)) refuseMultipleDomains(top);
    if (auto* cls = dynamic_cast<LoaderClass*>(core->apiClass(top, kLoaderClassNumber)))
      reloaded = cls->noteMovieLoad(url);
  }
  if (!player || !player->urlLoading() || !prepareMovie(url)) top->throwIOError(kLoaderNotOpen);
  chooseDomain(d);
  reloaded_ = reloaded;
  request_ = request;
  url_ = url;
  contentUrl_.clear();
  redirected_ = false;
  context_.set(core->collector(), this, context);
  fromBytes_ = false;
  bytesLoaded_ = bytesTotal_ = 0;
  if (i) i->setUrls(url_, requesterUrl_);
  loading_ = true;
  keepAlive(true);
  token_ = std::make_shared<Token>();
  token_->loader = this;
  // May the loading code read what arrives? Its own domain's content, or
  // another's whose policy files on record grant it; with checkPolicyFile
  // the files are asked first.
  ScriptLoadAccessHost host;
  tq::PolicyFileManager* policies = player->policyFiles();
  accessVerdict_ = tq::NetworkAccessCheck::evaluateNow(context, requesterUrl_, url_, 1, policies, host);
  if (checkPolicyFile && accessVerdict_ != tq::NetworkAccessCheck::kAllowed && policies) {
    accessVerdict_ = 0;
    std::shared_ptr<Token> token = token_;
    policies->checkUrl(url_, requesterUrl_, context->sandboxType(), [token, player](bool allowed) {
      LoaderState* l = token->loader;
      if (!l || l->token_ != token) return;  // closed, unloaded or loading anew
      l->accessVerdict_ = allowed ? tq::NetworkAccessCheck::kAllowed : tq::NetworkAccessCheck::kRefused;
      (new LoaderStartTarget(player))->postMessage(new LoaderStart(token));
    });
    return;
  }
  // Not from inside the call: a file at hand would deliver every event
  // before the script could listen.
  (new LoaderStartTarget(player))->postMessage(new LoaderStart(token_));
}

bool LoaderState::grantsContent(tq::SecurityContext* caller) {
  LoadedMovie* m = movie_.get();
  if (accessVerdict_ != tq::NetworkAccessCheck::kAllowed || !caller || caller != context_.get() || !m || m->destroyed())
    return false;
  // Content with code answers for itself (its own grants).
  PlayerScriptCore* core = loaderCoreOf(owner());
  return !core->securityContextOfCode(core->movieCodeContext(m));
}

tq::SecurityContext* LoaderState::beginLocalLoad() {
  tq::SecurityContext* context = tq::currentSecurityContext(owner()->toplevel());
  stopLoad();
  removeContent(false);
  if (LoaderInfoObject* i = info()) i->reset();
  requesterUrl_ = context && context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
  return context;
}

void LoaderState::markLocalLoadRunning(tq::SecurityContext* context, uint32_t total) {
  // The bytes are the caller's own: its code reads what they make.
  context_.set(loaderCoreOf(owner())->collector(), this, context);
  reloaded_ = false;
  url_ = requesterUrl_;
  contentUrl_.clear();
  redirected_ = false;
  fromBytes_ = true;
  accessVerdict_ = tq::NetworkAccessCheck::kAllowed;
  bytesLoaded_ = 0;
  bytesTotal_ = total;
  if (LoaderInfoObject* i = info()) i->setUrls(url_, requesterUrl_);
  loading_ = true;
  keepAlive(true);
  token_ = std::make_shared<Token>();
  token_->loader = this;
}

void LoaderState::startLoadBytes(tq::ByteArrayObject* array, tq::ScriptObject* domain) {
  tq::Toplevel* top = owner()->toplevel();
  PlayerScriptCore* core = loaderCoreOf(owner());
  tq::SecurityContext* context = beginLocalLoad();
  tq::CorePlayer* player = core->player();
  ApplicationDomainObject* d = domainHandle(domain);
  const tq::ByteArray& head = array->bytes();
  if (context && player && player->getRootMovieVersion() > 18 && isMovieHeaderBytes(head.readableData(), head.length()) &&
      !isCallersDomain(top, context, d))
    refuseMultipleDomains(top);
  if (context && d && d->securityContext.get() && d->securityContext->exactDomain.get() != context->exactDomain.get())
    top->throwError(kLoaderSecurityErrorClass, kLoaderDisallowedDomain);
  // The content's URL is the loading movie's.
  if (!player || !prepareMovie(requesterUrl_)) top->throwIOError(kLoaderNotOpen);
  chooseDomain(d);
  const tq::ByteArray& b = array->bytes();
  bytes_.assign(b.readableData(), b.readableData() + b.length());
  markLocalLoadRunning(context, uint32_t(bytes_.size()));
  (new LoaderStartTarget(player))->postMessage(new LoaderStart(token_));
}

void LoaderState::startPromiseLoad(tq::ScriptObject* domain) {
  tq::Toplevel* top = owner()->toplevel();
  PlayerScriptCore* core = loaderCoreOf(owner());
  tq::SecurityContext* context = beginLocalLoad();
  LoaderInfoObject* i = info();
  tq::CorePlayer* player = core->player();
  ApplicationDomainObject* d = domainHandle(domain);
  if (context && d && d->securityContext.get() && d->securityContext->exactDomain.get() != context->exactDomain.get())
    top->throwError(kLoaderSecurityErrorClass, kLoaderDisallowedDomain);
  if (!player || !prepareMovie(requesterUrl_)) top->throwIOError(kLoaderNotOpen);
  // No bytes are there yet: the header check bytes take waits for the
  // first four.
  promiseHeadDue_ = context && player->getRootMovieVersion() > 18 && !isCallersDomain(top, context, d);
  promiseHeadLength_ = 0;
  chooseDomain(d);
  markLocalLoadRunning(context, 0);
  if (i) i->setCounts(0, 0);
  promiseActive_ = true;
  if (LoadedMovie* m = movie_.get(); m && !m->destroyed() && !m->renderParent() && owner()->node())
    m->setRenderParent(owner()->node());
}

bool LoaderState::promiseData(tq::ByteArrayObject* chunk) {
  tq::MovieLoadConsumer* consumer = consumer_.get();
  tq::CorePlayer* player = loaderCoreOf(owner())->player();
  const tq::ByteArray& b = chunk->bytes();
  if (!promiseActive_ || !consumer || !player || b.length() == 0) return true;
  tq::GCRoot<tq::MovieLoadConsumer> keep(player->collector(), consumer);
  // A copy: the progress this chunk makes runs script, which may write
  // the array.
  std::vector<uint8_t> data(b.readableData(), b.readableData() + b.length());
  chunk->clear();
  if (promiseHeadDue_) {
    const uint32_t take = std::min<uint32_t>(4 - promiseHeadLength_, uint32_t(data.size()));
    std::memcpy(promiseHead_ + promiseHeadLength_, data.data(), take);
    promiseHeadLength_ += take;
    if (promiseHeadLength_ < 4) {
      data.erase(data.begin(), data.begin() + take);
      if (data.empty()) return true;
    } else {
      promiseHeadDue_ = false;
      if (isMovieHeaderBytes(promiseHead_, 4)) {
        stopLoad();
        return false;
      }
      // What was held goes first.
      data.insert(data.begin(), promiseHead_, promiseHead_ + (promiseHeadLength_ - take));
    }
  }
  consumer->receiveOwnedData(std::move(data), true);
  return true;
}

void LoaderState::promiseEnded() {
  tq::MovieLoadConsumer* consumer = consumer_.get();
  tq::CorePlayer* player = loaderCoreOf(owner())->player();
  if (!promiseActive_) return;
  promiseActive_ = false;
  if (!consumer || !player) return;
  tq::GCRoot<tq::MovieLoadConsumer> keep(player->collector(), consumer);
  // Fewer than four bytes in all begin no movie: they are the content's.
  if (promiseHeadDue_ && promiseHeadLength_ > 0) {
    promiseHeadDue_ = false;
    consumer->receiveData(promiseHead_, promiseHeadLength_, true);
    if (consumer_.get() != consumer) return;
  }
  promiseHeadDue_ = false;
  // What arrived is the whole.
  consumer->setExpectedLength(int64_t(bytesLoaded_));
  setBytesTotal(bytesLoaded_);
  consumer->loadEnded(true);
}

void LoaderState::promiseFailed(int32_t error) {
  promiseActive_ = false;
  if (loading_)
    failWithIOError(error);
  else
    dispatchIOError(error);
}

void LoaderState::runStart(const std::shared_ptr<Token>& token) {
  if (token != token_) return;
  // A Loader made before the stage's list took script nodes (a document
  // class's constructor) has its node by now: the content draws under it.
  if (LoadedMovie* m = movie_.get(); m && !m->destroyed() && !m->renderParent() && owner()->node())
    m->setRenderParent(owner()->node());
  tq::MovieLoadConsumer* consumer = consumer_.get();
  PlayerScriptCore* core = loaderCoreOf(owner());
  tq::CorePlayer* player = core->player();
  if (!consumer || !player) return;
  tq::GCRoot<tq::MovieLoadConsumer> keep(player->collector(), consumer);
  if (fromBytes_) {
    // Bytes at hand arrive in one piece and end at once.
    std::vector<uint8_t> data = std::move(bytes_);
    bytes_.clear();
    consumer->setExpectedLength(int64_t(data.size()));
    if (token_ == token) consumer->receiveOwnedData(std::move(data), true);
    if (token_ == token) consumer->loadEnded(true);
    return;
  }
  tq::LoaderUrlRequestHandler* loading = player->urlLoading();
  if (!loading) return;
  tq::SecurityContext* context = context_.get();
  tq::LoaderUrlRequestHandler::ConsumerLoad o;
  fillConsumerLoad(request_, o);
  o.flags = 0;
  o.holderKind = 2;
  o.movieVersion = context ? context->version : player->getRootMovieVersion();
  o.context = context;
  tq::ParsedUrl parsed(url_.c_str(), nullptr, false);
  tq::UrlLoader* loader =
      loading->startConsumerLoad(parsed, consumer, o, [&](tq::UrlLoader* l) { consumer->bindLoader(l); });
  // A load that already ended (nothing serves the URL) told the consumer.
  if (loader && token_ == token && !loader->closed()) urlLoader_.set(player->collector(), this, loader);
}

// --- what the load tells ---------------------------------------------------------------

void LoaderState::setBytesTotal(int64_t total) {
  bytesTotal_ = clampCount(total);
  if (LoaderInfoObject* i = info()) i->setCounts(bytesLoaded_, bytesTotal_);
}

void LoaderState::addBytesLoaded(int64_t bytes) {
  bytesLoaded_ = clampCount(int64_t(bytesLoaded_) + bytes);
  if (bytesTotal_ < bytesLoaded_) bytesTotal_ = bytesLoaded_;
  if (LoaderInfoObject* i = info()) i->setCounts(bytesLoaded_, bytesTotal_);
  dispatchProgress();
}

void LoaderState::dispatchOpen() {
  if (!fromBytes_) dispatchPlain("open");
}

void LoaderState::failWithSecurityError(int32_t error, const std::string& text) {
  dispatchHttpStatus();
  stopLoad();
  removeContent(false);
  dispatchError("securityError", kLoaderSecurityErrorEventClass, text, error, tq::kNullObjectAtom);
}

void LoaderState::refuseAttachment(const char* url) {
  failWithSecurityError(2190, scriptLoadErrorText(2190, url, nullptr));
}

void LoaderState::refuseRedirect(const char* url, bool headers) {
  const int32_t error = headers ? kLoaderCannotSendHeaders : kLoaderCannotLoad;
  failWithSecurityError(error, scriptLoadErrorText(error, requesterUrl_.c_str(), url));
}

void LoaderState::certificateRefused(const char* host) {
  LoaderInfoObject* i = info();
  if (!i || !i->dispatcher()->hasEventListener(tq::internEventType("securityError"))) return;
  tq::ScriptCore* core = owner()->core();
  Atom argv[6] = {tq::kNullObjectAtom, core->internStringUTF8("securityError")->toAtom(), tq::kFalseAtom, tq::kTrueAtom,
                  loaderText(core, host ? host : "")->toAtom(),
                  tq::atomFromDouble(core->collector(), double(kLoaderCertificateError))};
  i->dispatchFromPlayer(kLoaderSecurityErrorEventClass, 5, argv);
}

bool LoaderState::refuseReload() {
  LoadedMovie* m = movie_.get();
  if (!reloaded_ || !m || m->destroyed() || !(m->attributes() & kLoaderNotReloadable)) return false;
  failWithIOError(kLoaderNoReload);
  return true;
}

void LoaderState::contentReady(int32_t width, int32_t height) {
  if (!loading_ || initDue_ || initDone_) return;
  width_ = width;
  height_ = height;
  noteRedirect();
  initDue_ = true;
  linkMovieScripts();
  // The first frame is placed now (its scripts run, its document class is
  // queued for the frame's script phase); "init" follows that phase.
  if (LoadedMovie* m = movie_.get(); m && !m->destroyed() && m->currentFrame() < 0) m->seekFrame(0, false);
  queueFrameStep();
}

void LoaderState::noteRedirect() {
  tq::MovieLoadConsumer* c = consumer_.get();
  if (fromBytes_ || !c || !c->urlChanged || !c->url.url.text()) return;
  // A redirect brought the content from elsewhere: what the loading code
  // may read of it is decided by where it came from.
  contentUrl_ = c->url.url.text();
  redirected_ = true;
  tq::CorePlayer* player = loaderCoreOf(owner())->player();
  if (accessVerdict_ == tq::NetworkAccessCheck::kAllowed && player) {
    ScriptLoadAccessHost host;
    accessVerdict_ = tq::NetworkAccessCheck::evaluateNow(context_.get(), requesterUrl_, contentUrl_, 1,
                                                         player->policyFiles(), host) == tq::NetworkAccessCheck::kAllowed
                         ? tq::NetworkAccessCheck::kAllowed
                         : tq::NetworkAccessCheck::kRefused;
  }
}

void LoaderState::dispatchComplete() {
  if (!loading_) return;
  // A movie whose data ended inside its first frame (fewer bytes than its
  // header declares, no whole frame) never loaded: reporting it complete
  // would call a failure a success.
  if (LoadedMovie* m = movie_.get(); m && !m->destroyed() && !initDue_ && !initDone_ && m->frameHeaderRead()) {
    const tq::MovieImageBuilder* b = m->builder();
    if (b && b->bytesHeld() < b->declaredLength()) {
      failWithIOError(kLoaderCutShort);
      return;
    }
  }
  completeDue_ = true;
  // Data that ended without a whole first frame: what it holds is the
  // content (a kind nobody knows fails right after, with 2124).
  if (!initDue_ && !initDone_) {
    linkMovieScripts();
    initDue_ = true;
    if (LoadedMovie* m = movie_.get(); m && !m->destroyed() && m->frameHeaderRead() && m->currentFrame() < 0)
      m->seekFrame(0, false);
  }
  queueFrameStep();
}

void LoaderState::failWithIOError(int32_t error) {
  if (!loading_) return;
  dispatchHttpStatus();
  stopLoad();
  removeContent(false);
  if (LoaderInfoObject* i = info()) i->setCounts(bytesLoaded_, bytesTotal_);
  dispatchIOError(error);
}

void LoaderState::linkMovieScripts() {
  // The content's code finds its loader info (and through it this Loader)
  // from its first line on, before its node is placed under the Loader.
  LoadedMovie* m = movie_.get();
  if (m && !m->destroyed()) loaderCoreOf(owner())->setMovieLoaderInfo(m, info());
}

void LoaderState::queueFrameStep() {
  if (stepQueued_ || !token_) return;
  stepQueued_ = true;
  loaderCoreOf(owner())->queueFrameStep(std::make_shared<LoaderFrameStep>(token_));
}

void LoaderState::runFrameStep(const std::shared_ptr<Token>& token) {
  if (token != token_) return;
  stepQueued_ = false;
  PlayerScriptCore* core = loaderCoreOf(owner());
  LoadedMovie* m = movie_.get();
  if (initDue_ && !initDone_) {
    // A document class queued but not yet built waits for the next phase.
    if (m && core->movieRootConstructionPending(m)) {
      queueFrameStep();
      return;
    }
    tq::MovieLoadConsumer* consumer = consumer_.get();
    const int32_t imageKind = consumer ? consumer->wrappedKind() : 0;
    const bool image = imageKind == tq::kContentJpeg || imageKind == tq::kContentPng || imageKind == tq::kContentGif ||
                       imageKind == tq::kContentJpegXr || imageKind == tq::kContentTexture;
    // An image whose header read but whose pixels do not decode (cut or
    // damaged data) never loaded: reporting it complete would call a
    // failure a success.
    if (image && m && !m->destroyed() && adoptImageBitmap(m) < 0) {
      failWithIOError(kLoaderCutShort);
      return;
    }
    initDue_ = false;
    initDone_ = true;
    if (m && !m->destroyed() && !contentNode_.get())
      if (CoreDisplayObject* n = contentNode()) contentNode_.set(core->collector(), this, n);
    attachToRequestedParent(image);
    if (token != token_) return;  // the parent's addChild loaded anew or unloaded
    // A loaded movie's root gets a perspective of its own, centred on the
    // movie's frame where the root is placed.
    if (tq::ScriptObject* o = imageKind ? nullptr : contentObject(); o && m && !m->destroyed()) {
      tq::ProjectionRecord made;
      if (tq::defaultPerspective(contentNode(), m->frameRect(), made)) {
        auto& own = static_cast<DisplayObjectObject*>(o)->state3D().projection;
        own = std::make_unique<tq::ProjectionRecord>(made);
      }
    }
    if (LoaderInfoObject* i = info()) {
      i->setCounts(bytesLoaded_, bytesTotal_);
      i->describe(m, image ? imageKind : 0, width_, height_);
    }
    // A Loader showing a field's inline image: the text makes room for it.
    if (CoreDisplayObject* n = owner() ? owner()->node() : nullptr) inlineImageContentReady(n, width_, height_);
    if (token != token_) return;
    dispatchPlain("init");
    if (token != token_) return;  // a listener loaded anew or unloaded
  }
  if (completeDue_ && initDone_) {
    completeDue_ = false;
    dispatchHttpStatus();
    // The load is over: the Loader no longer needs keeping alive.
    std::shared_ptr<Token> ended = token_;
    if (ended) ended->loader = nullptr;
    token_.reset();
    if (tq::MovieLoadConsumer* c = consumer_.get()) c->setLoaderSeam(nullptr);
    consumer_ = nullptr;
    urlLoader_ = nullptr;
    requestedParent_ = nullptr;
    loading_ = false;
    dispatchPlain("complete");
    if (LoaderInfoObject* i = info()) dispatchAllComplete(core, i);
    if (!loading_) keepAlive(false);
  }
}

// --- events --------------------------------------------------------------------------------

void LoaderState::dispatchPlain(const char* type) {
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
  // Redirected: the response came from another URL than the one asked,
  // queries aside (the reported URL carries the asked query over).
  auto withoutQuery = [](const char* u) {
    const std::string_view v = u ? u : "";
    return v.substr(0, v.find('?'));
  };
  const bool redirected =
      c->urlChanged && withoutQuery(c->url.url.text()) != withoutQuery(c->requestedUrl.url.text());
  Atom argv[6] = {tq::kNullObjectAtom, owner()->core()->internStringUTF8("httpStatus")->toAtom(), tq::kFalseAtom,
                  tq::kFalseAtom, tq::atomFromDouble(owner()->core()->collector(), double(status)),
                  redirected ? tq::kTrueAtom : tq::kFalseAtom};
  i->dispatchFromPlayer(kLoaderHttpStatusEventClass, 5, argv);
}

void LoaderState::dispatchError(const char* type, uint32_t eventClass, const std::string& text, int32_t error,
                                Atom thrown) {
  LoaderInfoObject* i = info();
  if (!i) return;
  tq::ScriptCore* core = owner()->core();
  if (!i->dispatcher()->hasEventListener(tq::internEventType(type))) {
    loaderCoreOf(owner())->traceText(scriptLoadErrorText(2044, type, nullptr) + " text=" + text + creationStackText(i));
    return;
  }
  Atom last = tq::atomFromDouble(core->collector(), double(error));
  if (eventClass == kLoaderAsyncErrorEventClass) {
    // The event carries the thrown Error (its errorID is the event's).
    tq::ClassClosure* errorClass = owner()->toplevel()->builtinClass(tq::builtin_classes::kError);
    last = errorClass && errorClass->isType(thrown) ? thrown : tq::kNullObjectAtom;
  }
  Atom argv[6] = {tq::kNullObjectAtom, core->internStringUTF8(type)->toAtom(), tq::kFalseAtom, tq::kFalseAtom,
                  loaderText(core, text)->toAtom(), last};
  i->dispatchFromPlayer(eventClass, 5, argv);
}

void LoaderState::dispatchIOError(int32_t error) {
  LoaderInfoObject* i = info();
  if (!i) return;
  const std::string text = scriptLoadErrorText(error, nullptr, nullptr) + " URL: " + url_;
  if (!i->dispatcher()->hasEventListener(tq::internEventType("ioError"))) {
    loaderCoreOf(owner())->traceText(scriptLoadErrorText(2044, "ioError", nullptr) + " text=" + text +
                                     creationStackText(i));
    return;
  }
  Atom argv[6] = {tq::kNullObjectAtom, owner()->core()->internStringUTF8("ioError")->toAtom(), tq::kFalseAtom, tq::kFalseAtom,
                  loaderText(owner()->core(), text)->toAtom(), tq::atomFromDouble(owner()->core()->collector(), double(error))};
  i->dispatchFromPlayer(kLoaderIOErrorEventClass, 5, argv);
}

}  // namespace api::natives
