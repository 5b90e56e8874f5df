// UrlLoader: pairs a platform URL stream with the consumer that receives the
// bytes, turns the stream's callbacks into consumer operations and listener
// events, and re-checks every reported URL before it is used.
//
// The loader and its consumers are collected objects. A consumer is never
// freed explicitly: finishing clears the loader's pointer to it and leaves
// it to the collector, so a later mark never reads a freed consumer.
//
// The player is reached through `LoaderHost` (consumer creation, security
// trace, listener events, network access checks) and the platform stream
// through `LoadStream`; tests drive both with the in-memory stream of
// test_support.h.
//
// A small non-collected adapter (LoaderStreamAdapter) answers the player's
// target list for the stream, so player shutdown stops loads.
//
// The loader decides when "onHTTPStatus" and the refusal callbacks are due;
// the player (LoaderHost) finds the script object and calls it.
//
// With a security holder, each reported URL also passes the requesting
// context's rules (LoadContextFacts). Logins are kept as wiped secrets; a
// certificate that does not verify is reported to the host's hook and the
// load fails whatever it answers.
//
// The policy-file, stream-feed and debug-information consumers are in
// special_consumers.h; the network stream is ios/url_stream. The layer and
// level consumers need the player's timelines and are the player's
// (MovieLoadConsumer); remoting bodies are net/netconnection's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gc/collector/gc_bases.h"
#include "gc/collector/gc_object.h"
#include "netbase/loader/header_block.h"
#include "netbase/loader/load_checks.h"
#include "netbase/loader/regex_pieces.h"
#include "netbase/loader/url_request.h"
#include "netbase/url/parsed_url.h"
#include "netbase/url/url_rules.h"
#include "platform/threads/async_message_target.h"

namespace tq {

class UrlLoader;

// The collected base of everything a load writes into.
class LoadConsumer : public GCTraceableObject {
 public:
  virtual void write(const uint8_t* bytes, size_t length) = 0;
  // Where the consumer copies the next bytes it is written, when a stream
  // may read them into that place itself (a write of bytes already there
  // copies nothing): at most *room bytes. *keep holds the memory while a
  // stream may still write there; it is dropped on the player's thread.
  // Null when the consumer has no such place.
  virtual uint8_t* directTarget(size_t* room, std::shared_ptr<void>* keep) {
    (void)keep;
    *room = 0;
    return nullptr;
  }
  virtual void endOfData() {}
  virtual void setExpectedLength(int64_t length) { expectedLength = length; }
  // The load goes on at `url` (its `url` field holds it too): reported
  // once the stream said where it is and the loader's checks passed.
  // False refuses it and fails the load.
  virtual bool urlReported() { return true; }
  // The server's certificate could not be verified (the load then fails;
  // nothing accepts it): the consumer may tell its owner.
  virtual void certificateRefused(const char* host) {}
  // A redirect to `url` was refused (the load then fails): `headers` when
  // the refusal is about the request's custom headers reaching another
  // domain, false when the URL itself may not be loaded.
  virtual void redirectRefused(const char* url, bool headers) {}
  // Called once; the consumer is then left to the collector.
  virtual void finish(bool success) = 0;
  bool gcTrace(Collector*, size_t) override { return false; }

  ParsedUrl url;
  ParsedUrl requestedUrl;
  // The player's base movie URL, resolved, when it is not the first URL's
  // text; else the empty record.
  ParsedUrl baseUrl;
  // The URL reported is the starter's explicit one.
  bool explicitUrl = false;
  // The response's header lines, given by the loader (headersToConsumer).
  HttpHeaderBlock responseHeaders;
  int64_t expectedLength = -1;
  int64_t bytesLoaded = 0;
  // The response's status as the loader heard it (0: none yet, or a local load).
  int32_t status = 0;
  bool failed = false;
  // Why a failed load failed, in a few words ("the server answered 404"),
  // when the stream or the loader knew; empty otherwise.
  std::string failureCause;
  bool finished = false;
  bool succeeded = false;
  // The stream delivered its whole response, whatever its status (a load
  // that fails without this broke off on the way).
  bool transferEnded = false;
  // A redirect check of holder kinds 1 and 4 holds the data (the loader
  // keeps it and writes it once the check allows the URL; a refusal drops
  // it) and completion back.
  bool waitingForCheck = false;
  bool completionPending = false;
  // Set by a reported URL that passed the checks of holder kinds 2 and 3;
  // `urlChanged` tells whether it differs from the requested URL.
  bool redirected = false;
  bool urlChanged = false;
};

// What the loader asks about the requesting context of a load with a
// security holder when it checks a reported URL. The defaults forbid
// nothing; the player answers from its configuration and the context.
struct LoadContextFacts {
  // The configuration turns local file reading off for this context.
  bool localFileReadDisabled = false;
  // File URLs are forbidden to this context: it is neither application nor
  // runtime content, it or the player's current script level is remote,
  // it is not trusted, and the configuration forbids it.
  bool fileUrlForbidden = false;
  // The requesting context's URL (the settings-manager rule).
  std::string contextUrl;
  // The configuration's settings-manager URL; empty for none.
  std::string settingsManagerUrl;
};

// Keeps every byte (the buffering consumer of data loads). Its buffer grows
// geometrically, so a large movie costs linear copying.
class BufferingLoadConsumer final : public LoadConsumer {
 public:
  void write(const uint8_t* bytes, size_t length) override;
  // Reserves the announced length (up to 64 MB: a response cannot make the
  // consumer reserve more than that before sending it).
  void setExpectedLength(int64_t length) override;
  void finish(bool success) override;
  std::string data;
  // 0 for kind 0x2000, 1 for kind 0x4; kept for whoever reads it.
  uint8_t mode = 0;
};

class LoaderHost {
 public:
  virtual ~LoaderHost() = default;
  // Null when no consumer can be made (the load then runs without one).
  virtual LoadConsumer* createConsumer(UrlLoader& loader, ConsumerChoice choice) = 0;
  virtual void securityTrace(const char* url, int detail) = 0;
  // "onLoadStart", "onLoadProgress", "onLoadComplete", "onLoadError" (with
  // the error code text).
  virtual void listenerEvent(const char* name, const char* text, int64_t a, int64_t b) = 0;
  // The same event, with the load it is about (a host that keeps one
  // listener per load tells them apart here).
  virtual void loadEvent(UrlLoader& loader, const char* name, const char* text, int64_t a, int64_t b) {
    listenerEvent(name, text, a, b);
  }
  // A network access check for a reported URL: 1 allowed, 0 refused, -1
  // pending (the host calls onRedirectChecked later).
  virtual int checkAccess(UrlLoader& loader, const char* url) = 0;
  // The player's resolution of a URL text against the requesting context
  // (an explicit URL, the base movie URL).
  virtual ParsedUrl resolveUrl(UrlLoader& loader, const char* text) { return ParsedUrl(text, nullptr, false); }
  // The player's base movie URL text; null or empty for none.
  virtual const char* baseMovieUrl() { return nullptr; }
  // The player is aborting: arriving data is dropped.
  virtual bool playerAborting() { return false; }
  // A data load (kind 0x80) got no consumer when the stream opened: the
  // player finishes a consumer of the target with failure, so the script
  // sees the load fail; the loader then fails the load.
  virtual void dataLoadWithoutConsumer(UrlLoader& loader) {}
  // Asked for loads with a security holder, each time a URL is reported.
  virtual LoadContextFacts contextFacts(UrlLoader& loader) { return {}; }
  // Data loads of movies of version 8 and above without a listener, not
  // from a file: the host calls "onHTTPStatus" on an XML or LoadVars
  // target with the status.
  virtual void httpStatus(UrlLoader& loader, int32_t status) {}
  // The request was refused (`text` is the check's report): the host tells
  // a remoting responder, or an XML, LoadVars or NetConnection target of a
  // requesting movie of version 7 and above.
  virtual void refuse(UrlLoader& loader, const char* text, int32_t mode) {}
  // Whether a body could be a file upload or cannot be proven harmless
  // (the multipart test of regex_pieces.h by default).
  virtual bool isUnsafeUploadBody(const char* contentType, const char* body, size_t length);
  // The server at `host` presented a certificate that did not verify (the
  // URL stream natives raise their security error here). The answer is
  // reported back, but no answer makes the stream accept the certificate.
  virtual int32_t certificateHook(UrlLoader& loader, const char* host) { return 0; }
  // The player's telemetry: the start of a span on the profiler's clock,
  // 0 while nobody records; and the span, valued with the load's id.
  virtual uint64_t spanStart() { return 0; }
  virtual void loadSpan(const char* name, uint64_t start, uint32_t loadId) {}
};

class LoadStream {
 public:
  virtual ~LoadStream() = default;
  virtual bool start(UrlLoader& loader) = 0;
  virtual void stop() = 0;
  // Starts again at the request's current URL (a redirect the loader
  // checked); false when the stream cannot.
  virtual bool restart(UrlLoader& loader) { return false; }
};

// Where a load's bytes come from (the platform's stream factory, test
// streams).
class LoadStreamSource {
 public:
  virtual ~LoadStreamSource() = default;
  // Null when nothing serves the URL.
  virtual std::unique_ptr<LoadStream> openStream(const ParsedUrl& url) = 0;
};

class UrlLoader final : public GCTraceableObject {
 public:
  UrlLoader(LoaderHost* host, LoadStream* stream);
  ~UrlLoader() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  // `holderKind` 0 means no security holder.
  // `headerText` is the request header text (content type, then header
  // lines); null or empty for none.
  void open(const ParsedUrl& url, const char* body, int32_t bodyLength, int32_t kind, int32_t holderKind,
            bool listener, const char* method, int32_t movieVersion, const char* headerText = nullptr,
            double idleTimeoutMs = 0, uint64_t flagWord = kDefaultFlagWord, const char* userAgent = "");
  // Cookies, redirects followed, cache, authentication.
  static constexpr uint64_t kDefaultFlagWord = 0x0000000101010101ull;
  bool start();
  // A URL the consumer must report as its own instead of the one loaded
  // (set after `open`, before `start`); null or empty for none. It changes
  // what the consumer reports, never what is fetched or checked.
  void setExplicitUrl(const char* text) { explicitUrl_.assign(text ? text : ""); }
  // The request's login (the URL request natives fill it); see UrlRequest.
  void setCredentials(const char* user, const char* password) { request_.setCredentials(user, password); }

  // The stream's callbacks.
  bool onUrl(const char* text);
  void notifyOpened();
  void onResponse(int64_t expectedLength, int32_t status);
  void onData(const uint8_t* bytes, size_t length);
  // The consumer's place for the next data bytes (LoadConsumer::directTarget),
  // while the load is open and its data goes to the consumer (not while a
  // check holds it).
  uint8_t* directTarget(size_t* room, std::shared_ptr<void>* keep);
  void onComplete();
  void onError();
  // The same, naming the cause for the consumer (the first one named wins).
  void onError(const std::string& cause);
  // `report` is the refused check's text, handed to `refuse`. Answers both
  // the consumer's checks (onUrl) and the stream's (redirectWithCheck).
  void onRedirectChecked(bool allowed, const char* report = "");
  // A redirect the stream did not follow by itself (the request carries
  // custom headers): within exactly the first URL's domain the stream
  // restarts at it; elsewhere a holder's access check decides (the stream
  // waits while it is pending); without a holder or custom headers the load
  // fails. True while the stream is still open.
  bool redirectWithCheck(const char* url, int32_t status);
  // The request's own header lines after its content type.
  bool hasCustomHeaders() const;
  // Header lines beyond the simple set (another domain must grant them).
  bool headersBeyondSimpleSet() const;
  int32_t movieVersion() const { return movieVersion_; }
  // The method rule of a followed redirect (false: not followed).
  bool adjustMethodForRedirect(int32_t status) { return request_.adjustMethodForRedirect(status); }
  // A URL the stream refused to go to, for the player's security trace.
  void reportRefusedUrl(const char* url) { host_->securityTrace(url ? url : "", 0); }
  // A redirect the loader or the stream refused, for the consumer (before
  // the load fails).
  void redirectRefused(const char* url, bool headers) {
    if (LoadConsumer* c = consumer_.get()) c->redirectRefused(url ? url : "", headers);
  }
  // Keeps a copy of the response's header lines and gives them to the
  // consumer (now, or when it is made).
  void keepResponseHeaders(const char* lines, int32_t status);
  void headersToConsumer();
  void refuse(const char* text, int32_t mode);
  // The stream's question about a certificate that did not verify.
  int32_t certificateHook(const char* host) { return host_->certificateHook(*this, host ? host : ""); }
  // A body, a content type and a body the upload test cannot clear.
  bool hasUploadBody();
  const HttpHeaderBlock& responseHeaders() const { return responseHeaders_; }

  void createConsumer();
  LoadConsumer* consumer() const { return consumer_.get(); }
  bool closed() const { return closed_; }
  const UrlRequest& request() const { return request_; }
  // After `open`: the header text's content type was set by the requester.
  void setContentTypeSet(bool set) { request_.setContentTypeSet(set); }
  int32_t status() const { return status_; }
  // The load's number in the process, from 1 (what its telemetry spans
  // carry).
  uint32_t id() const { return id_; }

 private:
  void finishConsumer(bool success);
  void close();
  // The holder's rules for a reported URL (after the plain URL checks);
  // false when the load was failed.
  // `fetched` is the URL the stream reported (the holder's rules apply to
  // it, not to an explicit URL the consumer reports).
  bool holderAllows(LoadConsumer& c, const ParsedUrl& fetched);
  void httpStatus();

  LoaderHost* host_;
  LoadStream* stream_;
  uint32_t id_;
  UrlRequest request_;
  HttpHeaderBlock responseHeaders_;
  GCMember<LoadConsumer> consumer_;
  int32_t holderKind_ = 0;
  int32_t status_ = 0;
  int32_t movieVersion_ = 0;
  bool listener_ = false;
  bool started_ = false;  // "onLoadStart" raised
  bool closed_ = false;
  bool busy_ = false;
  // A stream redirect waiting for its access check, with its status.
  bool redirectPending_ = false;
  int32_t redirectStatus_ = 0;
  std::string pendingRedirectUrl_;
  // Data that arrived while the consumer waited for the check of the URL
  // the load went on at: nothing of that server reaches the consumer
  // before the check allows it.
  std::vector<uint8_t> heldData_;
  // The stream was restarted at a checked redirect (the current URL is no
  // longer the request's own).
  bool restartedAtRedirect_ = false;
  std::string explicitUrl_;
  std::string failureCause_;
};

// Answers the player's target list for a load's stream: stopping the
// stream or its consumer (player shutdown, a movie going away) fails the
// load. Not collected; it holds the loader through a root, like the
// provider that embeds it.
class LoaderStreamAdapter final : public TargetStream, public StreamConsumer {
 public:
  explicit LoaderStreamAdapter(Collector* collector) : loader_(collector) {}
  void attach(UrlLoader* loader) { loader_ = loader; }
  UrlLoader* loader() const { return loader_.get(); }
  void stop(bool notify) override { stop(); }
  StreamConsumer* consumer() const override { return const_cast<LoaderStreamAdapter*>(this); }
  void stop() override {
    if (UrlLoader* l = loader_.get()) l->onError();
  }
  const void* movie() const override { return nullptr; }

 private:
  GCRoot<UrlLoader> loader_;
};

}  // namespace tq
