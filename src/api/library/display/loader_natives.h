// The native halves of Loader and LoaderInfo.
//
// A load makes a loaded movie of the player (a LoadedMovie among the
// player's timelines, advanced by the frame driver like the root) whose
// root object is placed under the Loader's own display node: the content
// plays there each frame and a script-3 movie runs its own scripts in a
// toplevel of its own. An image's content is the Bitmap its movie places
// (its BitmapData shares the image's pixels): at "init" it takes the root
// clip's place under the Loader. Under a root movie above version 10,
// LoaderContext.requestedContentParent's own addChild receives the content
// just before "init"; script-2 content (2180) and an addChild that throws
// leave it with the Loader and are reported as "asyncError" 2195 (the
// error carried), a container of a sandbox that may not reach the content
// as "securityError" 2047. An image whose pixels do not decode fails
// with "ioError" 2036 instead of "init". The data arrives through the player's
// MovieLoadConsumer (images are wrapped into generated movies there); the
// consumer tells the Loader through MovieLoaderSeam.
//
// Events go to contentLoaderInfo, never to the Loader: "open" and
// "progress" as the data arrives; "init" once the content's first frame is
// built (the frame's script phase after its constructions, the document
// class's included), then "complete" (which waits for "init" when the data
// ended first); "httpStatus" before "complete" or "ioError" when a status
// was received; "ioError" 2035 for a load that never opened, 2036 for one
// that broke off, was refused as content, or brought data of no known kind
// (2124); "unload" when content that was initialised leaves. A redirect
// the network rules refuse ends the load with one "securityError" and no
// "ioError": 2170 when the request's custom headers would reach another
// domain that grants none, 2048 for a URL that may not be loaded (file:).
// A server certificate that does not verify is told as a cancelable
// "securityError" 2128 (the host as its text) before the load's "ioError";
// nothing makes the transfer accept it.
//
// Starts are posted to the player's queue: no event fires inside `load` or
// `loadBytes`. A Loader is kept alive (a live event source) from its start
// until its load ends, so a Loader nobody holds still hears its load out.
//
// The root movie has a loader info of its own (no Loader), made on first
// request and kept with the movie's scripts. An error nobody caught travels
// the chain of the erring movie's loader info, the Loader that loaded it,
// that Loader's movie's loader info and so on up to the root's, each
// through its uncaughtErrorEvents (outermost first for capture listeners,
// then the erring movie's, then back out); a listener that prevents the
// default handles the error.
//
// A loader context's application domain must be of the caller's sandbox
// (SecurityError 2112); a security domain is only for content from a
// server (2142) and only the caller's own (2113); under a root movie of
// version 19 or above a movie loads only into the caller's own domain
// (3747: one domain per application on this system), and a movie URL the
// Loader class loaded before is refused (ioError 3764, before any of the
// movie runs) when the movie declares itself not reloadable. A movie whose
// data ends inside its first frame fails (2036) rather than completing.
//
// The content's classes go into the domain the context names (what that
// domain lacks is defined there; its earlier definitions win), or without
// one into a new domain under the loading code's own. The content keeps
// a toplevel of its own either way. LoaderInfo's loader and content, like
// Loader.content, refuse code of a sandbox that side does not grant.
//
// A load's verdict for the loading code reading content of another
// domain comes from the network check (policy files on record); with
// checkPolicyFile the target's policy files are asked before the transfer
// starts. Granted, an image of another domain is read and drawn.
//
// Each side of a load may publish a sandbox bridge object on the loader
// info; the other side reads it through a stand-in of its own toplevel.
// LoaderInfo.url shows code that may not read the content only the origin
// of a URL a redirect brought it to (isURLInaccessible is then true).
//
// Values crossing a bridge are copies made in the receiving side's
// toplevel; functions cross as bridge functions.
//
// A refused import across the script-3 and script-2 boundary is heard
// on the importing movie's loader info as "securityError" 2125.
//
// Not built yet: a load into the caller's security domain beyond its
// checks (it loads as any other), file promises.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/library/events/Events.native.h"
#include "api/library/net/Net.native.h"
#include "display_natives.h"
#include "gc/collector/gc_object.h"
#include "player/movie/loading/movie_loading.h"
#include "vm/core/model/class_closure.h"

namespace tq {
class ByteArrayObject;
class CoreDisplayObject;
class LoadedMovie;
class PlayerScriptCore;
class MovieLoadConsumer;
class SecurityContext;
class UrlLoader;
}  // namespace tq

namespace api::natives {

class LoaderObject;

class LoaderInfoObject final : public EventDispatcherObject {
 public:
  LoaderInfoObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // A new load: the description and the counts are emptied; the loader
  // stays.
  void reset();
  void setLoader(LoaderObject* loader);
  void setUrls(const std::string& url, const std::string& loaderUrl);
  void setCounts(uint32_t loaded, uint32_t total) {
    bytesLoaded_ = loaded;
    bytesTotal_ = total;
  }
  // The description from the loaded movie, at "init": `imageKind` is the
  // wrapped image's content kind, 0 for a movie.
  void describe(tq::LoadedMovie* movie, int32_t imageKind, double width, double height);
  bool initialised() const { return initialised_; }
  // The root movie's loader info describes that movie (it has no Loader).
  void bindRootMovie(tq::LoadedMovie* movie);
  // The loaded movie it describes (null without one).
  tq::LoadedMovie* resolveMovie();
  // LoaderContext.applicationDomain of the load (null: none given).
  void setDomain(tq::ScriptObject* domain) { domain_ = domain; }
  // The load's parameters (a copy of LoaderContext.parameters).
  void setParameters(tq::ScriptObject* parameters) { parameters_ = parameters; }
  // The dispatcher of "uncaughtError" when script made it.
  EventDispatcherObject* uncaughtEventsIfMade() { return static_cast<EventDispatcherObject*>(uncaught_.get()); }
  LoaderObject* loaderObject();

  // Natives.
  api::glint_display::Loader get_loader();
  api::glint_display::DisplayObject get_content();
  tq::String* get_loaderURL();
  tq::String* get_url();
  uint32_t get_bytesLoaded() { return bytesLoaded_; }
  uint32_t get_bytesTotal() { return bytesTotal_; }
  tq::String* get_contentType();
  int32_t get_width();
  int32_t get_height();
  double get_frameRate();
  uint32_t get_qpvVersion();
  uint32_t get_scriptVersion();
  api::glint_events::EventDispatcher get_sharedEvents();
  bool get_isURLInaccessible();
  api::glint_system::ApplicationDomain get_applicationDomain();
  bool get_sameDomain();
  bool get_childAllowsParent();
  bool get_parentAllowsChild();
  tq::pc::ObjectHandle get_bytes();
  tq::pc::Value get_parameters();
  api::glint_events::UncaughtErrorEvents get_uncaughtErrorEvents();
  tq::pc::Value get_parentSandboxBridge() { return bridgeFor(0); }
  void set_parentSandboxBridge(tq::pc::Value door) { publishBridge(0, door); }
  tq::pc::Value get_childSandboxBridge() { return bridgeFor(1); }
  void set_childSandboxBridge(tq::pc::Value door) { publishBridge(1, door); }

  // The security contexts of the loading and of the loaded content (null
  // when unknown): a Loader's own and its content's; without a Loader the
  // caller's for both.
  void contexts(tq::SecurityContext** loader, tq::SecurityContext** content);

 private:
  void requireInitialised();
  void requireMovie();
  // The bridges, 0 the parent's, 1 the child's: the object to the code
  // that published it, a new stand-in to anyone else.
  tq::pc::Value bridgeFor(int side);
  void publishBridge(int side, tq::pc::Value door);
  tq::String* text(const std::string& s, bool nullWhenEmpty);
  // A redirect took the content to a domain the calling code may not
  // read (*content: the content's context, when known).
  bool urlHidden(tq::SecurityContext** content);

  tq::GCMemberRC<tq::ScriptObject> loader_;
  tq::GCMemberRC<tq::ScriptObject> sharedEvents_;
  tq::GCMemberRC<tq::ScriptObject> uncaught_;
  tq::GCMemberRC<tq::ScriptObject> parameters_;
  tq::GCMemberRC<tq::ScriptObject> bytesArray_;
  tq::GCMemberRC<tq::ScriptObject> domain_;
  tq::GCMemberRC<tq::ScriptObject> bridges_[2];
  tq::GCMember<tq::SecurityContext> bridgeOwners_[2];
  tq::GCMember<tq::LoadedMovie> rootMovie_;
  std::string url_;
  std::string loaderUrl_;
  std::string contentType_;
  double width_ = 0;
  double height_ = 0;
  double frameRate_ = 0;
  uint32_t version_ = 0;
  uint32_t scriptVersion_ = 0;
  uint32_t bytesLoaded_ = 0;
  uint32_t bytesTotal_ = 0;
  bool initialised_ = false;
  bool isMovie_ = false;
};

// A stand-in for a bridge object of another sandbox, made for the reading
// side's toplevel: property reads and calls go to the published object
// (a function read comes back as a bridge function of the reader's
// Security class), presence tests and enumeration too; writes are
// ignored and deletes answer false.
class SandboxBridgeProxyObject final : public tq::ScriptObject {
 public:
  SandboxBridgeProxyObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override {
    published_.trace(c);
    return ScriptObject::gcTrace(c, cursor);
  }
  void publish(tq::ScriptObject* object) { published_ = object; }

  tq::Atom getAtomProperty(tq::Atom name) override;
  tq::Atom getMultinameProperty(const tq::Multiname& m) override;
  void setAtomProperty(tq::Atom, tq::Atom) override {}
  void setMultinameProperty(const tq::Multiname&, tq::Atom) override {}
  bool deleteAtomProperty(tq::Atom) override { return false; }
  bool deleteMultinameProperty(const tq::Multiname&) override { return false; }
  bool hasAtomProperty(tq::Atom name) override;
  bool hasMultinameProperty(const tq::Multiname& m) override;
  tq::Atom callProperty(const tq::Multiname& m, int32_t argc, tq::Atom* argv) override;
  tq::Atom nextName(int32_t index) override;
  tq::Atom nextValue(int32_t index) override;
  int32_t nextNameIndex(int32_t index) override;

 private:
  tq::Atom bridged(tq::Atom value);
  tq::GCMemberRC<tq::ScriptObject> published_;
};

// Copies of values crossing a sandbox bridge, made in the destination's
// toplevel by an AMF3 round trip (an Error becomes a new Error carrying
// its dynamic properties); functions are returned as they are (callers
// make them bridge functions).
tq::Atom duplicateBridgeValue(tq::Toplevel* from, tq::Toplevel* to, tq::Atom value);
// Security's halves for bridge functions: `args` copied from the caller's
// toplevel into `target`'s (null for a non-object target, null args, or
// 2^29 elements or more); `value` from `source`'s toplevel into the
// caller's (null for a non-object source). Functions become bridge
// functions.
tq::ScriptObject* duplicateBridgeArguments(tq::Toplevel* caller, tq::Atom target, tq::ScriptObject* args);
tq::Atom duplicateBridgeResult(tq::Toplevel* caller, tq::Atom source, tq::Atom value);

class SandboxBridgeProxyClass : public tq::ClassClosure {
 public:
  SandboxBridgeProxyClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class LoaderInfoClass : public tq::ClassClosure {
 public:
  LoaderInfoClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  api::glint_display::LoaderInfo getLoaderInfoByDefinition(tq::pc::Value object);
};

// The loader info of the movie a display object's code or node belongs
// to: its Loader's contentLoaderInfo, or the root movie's own (made on
// first request). Null for a movie that has no script records yet.
LoaderInfoObject* loaderInfoOfMovie(tq::Toplevel* toplevel, tq::LoadedMovie* movie, bool make);
// The Loader whose node a movie draws under (null for the root movie).
LoaderObject* loaderOfMovie(tq::PlayerScriptCore* core, tq::LoadedMovie* movie);
// The player's uncaught-error dispatch (PlayerScriptCore's seam).
void dispatchUncaughtError(tq::Toplevel* toplevel, tq::ScriptObject* event);
// An import across the script-3 and script-2 boundary was refused: the
// importing movie's loader info (its Loader's contentLoaderInfo, or the
// root movie's own) hears "securityError" 2125 with `text`; unheard, the
// error is traced. False when the movie has no loader info to tell.
bool dispatchImportRefusal(tq::PlayerScriptCore* core, tq::LoadedMovie* movie, const std::string& text);

// The native state of one Loader, kept beside its script object (the
// display classes' script slots follow DisplayObjectObject's own fields, so
// a Loader's object adds none): the running load, its loaded movie and
// consumer, the loader info, the counts and the event state.
class LoaderState final : public tq::GCTraceableObject, public tq::MovieLoaderSeam {
 public:
  LoaderState(tq::Collector* c, LoaderObject* owner);
  ~LoaderState() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // `domain`: LoaderContext.applicationDomain (null: none given, a new
  // domain under the caller's); `securityDomain`: LoaderContext's (null:
  // none).
  // `checkPolicyFile`: the content is read only once the target's policy
  // files grant it (the transfer starts after their answer).
  void startLoad(const ScriptLoadRequest& request, tq::ScriptObject* domain, tq::ScriptObject* securityDomain,
                 bool checkPolicyFile);
  void startLoadBytes(tq::ByteArrayObject* bytes, tq::ScriptObject* domain);
  // A file promise's load: made ready with no data (the bytes' checks of
  // the domain; the content's URL is the loading movie's), then "open";
  // each chunk goes to the loaded movie as it comes (the array is
  // cleared), and the end makes what arrived the whole. Chunks and ends
  // after the load stopped change nothing.
  void startPromiseLoad(tq::ScriptObject* domain);
  void dispatchPromiseOpen() { dispatchPlain("open"); }
  // False when the chunk completes a movie header the load's domain may
  // not take (as bytes are refused: code from a promise joins no second
  // domain either); the load has then stopped and the caller throws.
  bool promiseData(tq::ByteArrayObject* chunk);
  void promiseEnded();
  // "ioError" with that number; the load ends.
  void promiseFailed(int32_t error);
  bool promiseActive() const { return promiseActive_; }
  // The script half's state of the running or last file promise load:
  // the promise's stream, the promise when it is asynchronous (kept after
  // the load ends), the chunk buffer, whether the stream is being read, and
  // the four listeners its events reach.
  struct PromiseRead {
    tq::GCMemberRC<tq::ScriptObject> stream;
    tq::GCMemberRC<tq::ScriptObject> events;
    tq::GCMemberRC<tq::ScriptObject> buffer;
    tq::GCMemberRC<tq::ScriptObject> listeners[4];
    bool reading = false;
  };
  PromiseRead& promiseRead() { return promiseRead_; }
  // `collect`: a stopped content's leaving asks for a collection.
  void unloadContent(bool stop, bool collect = false);
  // The container the running load's content goes to (null: the Loader).
  void setRequestedParent(tq::ScriptObject* parent) { requestedParent_ = parent; }
  // The deblocking word of the running load's image (its JPEG filter).
  void setDeblocking(uint32_t word);
  void close();
  // The content's script object (null without content).
  tq::ScriptObject* contentObject();
  // The movie whose content sits under the Loader's node (null while none
  // has arrived): BitmapData.draw checks its security context.
  tq::LoadedMovie* contentMovie() const { return contentNode() ? movie_.get() : nullptr; }
  LoaderInfoObject* info();
  tq::LoadedMovie* movie();
  // The security context of the code that started the load (null before).
  tq::SecurityContext* loaderContext();
  bool fromBytes() const { return fromBytes_; }
  // Whether the loading code may read content of another domain that runs
  // no code of its own (an image): the target's policy files (or its own
  // domain) granted the load's sandbox.
  bool grantsContent(tq::SecurityContext* caller);
  bool grantsBytes() const { return accessVerdict_ == 1; }
  const std::string& url() const { return url_; }
  // Where the content came from: the redirect's URL when one brought it.
  const std::string& contentUrl() const { return redirected_ ? contentUrl_ : url_; }
  bool redirected() const { return redirected_; }
  EventDispatcherObject* uncaughtEvents(bool make);

  // The posted start and the frame step.
  struct Token;
  void runStart(const std::shared_ptr<Token>& token);
  void runFrameStep(const std::shared_ptr<Token>& token);

  // MovieLoaderSeam.
  void setBytesTotal(int64_t total) override;
  void addBytesLoaded(int64_t bytes) override;
  void dispatchOpen() override;
  void refuseAttachment(const char* url) override;
  void refuseRedirect(const char* url, bool headers) override;
  // "securityError" 2128 (cancelable, the host as its text) to listeners
  // only; the load's failure follows.
  void certificateRefused(const char* host) override;
  void contentReady(int32_t width, int32_t height) override;
  void dispatchComplete() override;
  void failWithIOError(int32_t error) override;
  bool refuseMovie() override { return refuseReload(); }

 private:
  LoaderObject* owner() const;
  // Ends the running load and its transfer without events.
  void stopLoad();
  // The first and last steps shared by loads of bytes at hand (an array, a
  // file promise): the earlier load and content go and the requester is
  // the caller's context (answered, null outside one); then, once the
  // movie is prepared, the load's fields say it comes from the caller's
  // bytes, `total` of them, and it runs under a new token.
  tq::SecurityContext* beginLocalLoad();
  void markLocalLoadRunning(tq::SecurityContext* context, uint32_t total);
  // The content leaves the Loader's node and its timeline stops and goes;
  // "unload" when it was initialised.
  void removeContent(bool stop);
  // Content stopped for good (unloadAndStop): the movie's timers and
  // sounds end and its display objects leave the frame broadcasts.
  void stopMovie(tq::LoadedMovie* m);
  // A new loaded movie under the Loader's node, with its consumer.
  bool prepareMovie(const std::string& url);
  // A reloaded movie that declares itself not reloadable ends its load
  // with "ioError" 3764: true when it did.
  bool refuseReload();
  // Where the new movie's definitions go: into the given domain, else a
  // new domain under the loading code's own.
  void chooseDomain(tq::ScriptObject* domain);
  void queueFrameStep();
  // Tells the movie's scripts (once they exist) this Loader's loader info.
  void linkMovieScripts();
  void keepAlive(bool on);
  void dispatchPlain(const char* type);
  void dispatchProgress();
  void dispatchHttpStatus();
  void dispatchIOError(int32_t error);
  tq::CoreDisplayObject* contentNode() const;
  // An image's Bitmap becomes the content in its movie's root clip's
  // place: 1 done, 0 the movie placed none, -1 the image gives no pixels.
  int32_t adoptImageBitmap(tq::LoadedMovie* m);
  // Hands the content to LoaderContext.requestedContentParent's addChild:
  // script-2 content (2180) or a throwing addChild stays with the Loader
  // and is reported as "asyncError" 2195; a container of a sandbox that
  // may not reach the content, as "securityError" 2047.
  void attachToRequestedParent(bool image);
  void dispatchError(const char* type, uint32_t eventClass, const std::string& text, int32_t error, tq::Atom thrown);
  // The content is there: a redirect that brought it is recorded, and the
  // loading code's access judged again by the URL it ended at.
  void noteRedirect();
  // Ends the running load with "securityError" (after "httpStatus" when a
  // status was heard): the transfer stops and its failure is not heard.
  void failWithSecurityError(int32_t error, const std::string& text);

  tq::GCMemberRC<tq::ScriptObject> owner_;
  tq::GCMember<tq::LoadedMovie> movie_;
  // The content's node from "init" on: the movie's root, or an image's
  // Bitmap (the root clip then leaves the Loader).
  tq::GCMember<tq::CoreDisplayObject> contentNode_;
  // An image movie's root clip once off the display list.
  tq::GCMember<tq::CoreDisplayObject> imageRoot_;
  // LoaderContext.requestedContentParent of the running load.
  tq::GCMemberRC<tq::ScriptObject> requestedParent_;
  tq::GCMember<tq::MovieLoadConsumer> consumer_;
  tq::GCMember<tq::UrlLoader> urlLoader_;
  tq::GCMemberRC<tq::ScriptObject> info_;
  tq::GCMemberRC<tq::ScriptObject> uncaught_;
  // The security context of the code that started the load.
  tq::GCMember<tq::SecurityContext> context_;
  // The running load's token (the posted start and frame steps check it).
  std::shared_ptr<Token> token_;
  ScriptLoadRequest request_;
  std::vector<uint8_t> bytes_;
  std::string url_;
  std::string requesterUrl_;
  // The URL a redirect took the running load to (empty without one).
  std::string contentUrl_;
  bool redirected_ = false;
  uint32_t bytesLoaded_ = 0;
  uint32_t bytesTotal_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool fromBytes_ = false;
  // A file promise feeds the running load.
  bool promiseActive_ = false;
  // The first bytes of a promise whose domain is not the caller's, held
  // back until four tell whether they begin a movie.
  bool promiseHeadDue_ = false;
  uint8_t promiseHead_[4] = {};
  uint32_t promiseHeadLength_ = 0;
  PromiseRead promiseRead_;
  // The network check's verdict for the load's sandbox reading the
  // content: 1 granted, 0 while its policy files are asked, else refused.
  int32_t accessVerdict_ = 0;
  // The running load's movie URL was loaded before through the Loader
  // class: a movie that declares itself not reloadable is refused (3764).
  bool reloaded_ = false;
  bool loading_ = false;
  bool initDue_ = false;
  bool initDone_ = false;
  bool completeDue_ = false;
  bool stepQueued_ = false;
  bool kept_ = false;
};

// The Loader's script object: DisplayObjectObject's fields only; its state
// is a LoaderState made on first use.
class LoaderObject final : public DisplayObjectObject {
 public:
  LoaderObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : DisplayObjectObject(table, delegate) {}

  LoaderState* state();

  // The script half's starts (Loader.cpp's bodies).
  void startLoad(const ScriptLoadRequest& request, tq::ScriptObject* domain, tq::ScriptObject* securityDomain,
                 bool checkPolicyFile) {
    state()->startLoad(request, domain, securityDomain, checkPolicyFile);
  }
  void startLoadBytes(tq::ByteArrayObject* bytes, tq::ScriptObject* domain) { state()->startLoadBytes(bytes, domain); }
  void startPromiseLoad(tq::ScriptObject* domain) { state()->startPromiseLoad(domain); }

  // Natives.
  void unload() { state()->unloadContent(false); }
  void unloadAndStop(bool gc) { state()->unloadContent(true, gc); }
  void close() { state()->close(); }
  api::glint_display::DisplayObject get_content();
  api::glint_display::LoaderInfo get_contentLoaderInfo();
  api::glint_events::UncaughtErrorEvents get_uncaughtErrorEvents();

  tq::ScriptObject* contentObject() { return state()->contentObject(); }
};

class LoaderClass : public tq::ClassClosure {
 public:
  LoaderClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  // Notes a movie URL a load starts (exact text): whether a load through
  // this class started it before. The list only grows.
  bool noteMovieLoad(const std::string& url) {
    const bool seen = std::find(movieUrls_.begin(), movieUrls_.end(), url) != movieUrls_.end();
    movieUrls_.push_back(url);
    return seen;
  }

 private:
  std::vector<std::string> movieUrls_;
};

}  // namespace api::natives
