// Test support of the loader: a recording player host and an in-memory
// stream that plays a scripted response (status, redirect, chunks, error)
// in the order of a local load (URL first) or of a network load (opened
// first, the final URL after the response).
#pragma once

#include <string>
#include <vector>

#include "gc/collector/collector.h"
#include "netbase/loader/url_loader.h"
#include "netbase/url/parsed_url.h"
#include "platform/threads/async_message_target.h"

namespace tq::testing {

// A consumer that keeps no bytes and notes each refused redirect it is
// told of ("redirect refused: URL headers" or "... url") in `events`.
class RefusalNotingConsumer final : public LoadConsumer {
 public:
  explicit RefusalNotingConsumer(std::vector<std::string>* events) : events_(events) {}
  void write(const uint8_t*, size_t length) override { bytesLoaded += int64_t(length); }
  void redirectRefused(const char* url, bool headers) override {
    events_->push_back(std::string("redirect refused: ") + url + (headers ? " headers" : " url"));
  }
  void finish(bool success) override {
    finished = true;
    succeeded = success && !failed;
  }

 private:
  std::vector<std::string>* events_;
};

class RecordingLoaderHost : public LoaderHost {
 public:
  explicit RecordingLoaderHost(Collector* c) : collector_(c) {}
  LoadConsumer* createConsumer(UrlLoader&, ConsumerChoice choice) override {
    choices.push_back(choice);
    if (!makeConsumers) return nullptr;
    if (noteRefusals) return new (collector_) RefusalNotingConsumer(&events);
    return new (collector_) BufferingLoadConsumer;
  }
  void securityTrace(const char* url, int detail) override {
    traces.push_back(url ? url : "");
    details.push_back(detail);
  }
  void listenerEvent(const char* name, const char* text, int64_t a, int64_t b) override {
    std::string e = name;
    if (text && *text) e += std::string(":") + text;
    if (e != "onLoadProgress") e += "(" + std::to_string(a) + ")";
    events.push_back(e);
  }
  int checkAccess(UrlLoader&, const char* url) override {
    checked.push_back(url);
    return accessVerdict;
  }

  ParsedUrl resolveUrl(UrlLoader&, const char* text) override {
    if (resolveBase.empty()) return ParsedUrl(text, nullptr, false);
    ParsedUrl base(resolveBase.c_str(), nullptr, false);
    return ParsedUrl(text, &base, true);
  }
  const char* baseMovieUrl() override { return baseMovie.c_str(); }
  int32_t certificateHook(UrlLoader&, const char* host) override {
    events.push_back(std::string("certificate:") + host);
    return 2;  // the script "accepted": the stream must still refuse
  }
  bool playerAborting() override { return aborting; }
  void dataLoadWithoutConsumer(UrlLoader&) override { events.push_back("no consumer"); }
  LoadContextFacts contextFacts(UrlLoader&) override {
    ++factQueries;
    return facts;
  }

  void httpStatus(UrlLoader&, int32_t status) override { events.push_back("onHTTPStatus(" + std::to_string(status) + ")"); }
  void refuse(UrlLoader&, const char* text, int32_t mode) override { events.push_back(std::string("refuse:") + text); }
  bool isUnsafeUploadBody(const char* contentType, const char* body, size_t length) override {
    uploadTests.push_back(std::string(contentType) + "|" + std::string(body, length));
    return unsafeUpload;
  }

  bool makeConsumers = true;
  // Consumers note refused redirects in `events` (and keep no bytes).
  bool noteRefusals = false;
  bool aborting = false;
  LoadContextFacts facts;
  int factQueries = 0;
  std::string resolveBase;  // the requesting context's movie, for resolveUrl
  std::string baseMovie;
  bool unsafeUpload = true;
  std::vector<std::string> uploadTests;
  int accessVerdict = 1;
  std::vector<ConsumerChoice> choices;
  std::vector<std::string> traces, events, checked;
  std::vector<int> details;

 private:
  Collector* collector_;
};

struct ScriptedResponse {
  bool networkOrder = false;
  std::string finalUrl;  // empty: the requested URL
  int32_t status = 200;
  std::vector<std::string> chunks;
  bool error = false;  // onError instead of onComplete
};

// Maps app:/ URLs into a folder of the test's (other URLs: none).
class AppFolder final : public RuntimeUrlMapper {
 public:
  explicit AppFolder(std::string root) : root_(std::move(root)) {}
  bool toNativePath(const char* url, GlintString& path) override {
    std::string u = url;
    if (u.rfind("app:/", 0) != 0) return false;
    std::string native = root_ + "/" + u.substr(5);
    path.assign(native.c_str(), int32_t(native.size()));
    return true;
  }

 private:
  std::string root_;
};

// Keeps the consumer it made last, so a load that ends within one delivery
// pass can still be looked at.
class KeepingHost : public RecordingLoaderHost {
 public:
  explicit KeepingHost(Collector* c) : RecordingLoaderHost(c), last(c) {}
  LoadConsumer* createConsumer(UrlLoader& l, ConsumerChoice choice) override {
    LoadConsumer* made = RecordingLoaderHost::createConsumer(l, choice);
    last = made;
    return made;
  }
  GCRoot<LoadConsumer> last;
};

class InMemoryStream : public LoadStream {
 public:
  explicit InMemoryStream(ScriptedResponse r) : response(std::move(r)) {}
  bool start(UrlLoader& loader) override {
    ++starts;
    loader_ = &loader;
    return true;
  }
  void stop() override { ++stops; }
  // Plays the response; returns false when the URL check stopped it.
  bool play(const std::string& requested) {
    UrlLoader& l = *loader_;
    std::string url = response.finalUrl.empty() ? requested : response.finalUrl;
    int64_t total = 0;
    for (const auto& c : response.chunks) total += int64_t(c.size());
    if (!response.networkOrder) {
      if (!l.onUrl(url.c_str())) return false;
      l.notifyOpened();
      l.onResponse(total, response.status);
    } else {
      l.notifyOpened();
      l.onResponse(total, response.status);
      if (!l.onUrl(url.c_str())) return false;
    }
    for (const auto& c : response.chunks) l.onData(reinterpret_cast<const uint8_t*>(c.data()), c.size());
    if (response.error)
      l.onError();
    else
      l.onComplete();
    return true;
  }

  ScriptedResponse response;
  int starts = 0;
  int stops = 0;

 private:
  UrlLoader* loader_ = nullptr;
};

// The same scripted response as messages posted through the player's real
// message queue to a stream target; a closed target's messages are dropped
// by the queue. The target list owns (and deletes) the stream.
class QueuedTestStream final : public AsyncMessageTarget, public LoadStream {
 public:
  QueuedTestStream(MessageTargetOwner* owner, Collector* c) : AsyncMessageTarget(owner), adapter_(c) {}
  void attach(UrlLoader* loader) { adapter_.attach(loader); }
  bool start(UrlLoader& loader) override {
    adapter_.attach(&loader);
    return true;
  }
  void stop() override { close(); }
  TargetStream* stream() const override { return const_cast<LoaderStreamAdapter*>(&adapter_); }
  UrlLoader* loader() const { return adapter_.loader(); }

  void post(const ScriptedResponse& r, const std::string& requested) {
    std::string url = r.finalUrl.empty() ? requested : r.finalUrl;
    int64_t total = 0;
    for (const auto& c : r.chunks) total += int64_t(c.size());
    int32_t status = r.status;
    if (!r.networkOrder) {
      send([url](UrlLoader& l) { l.onUrl(url.c_str()); });
      send([](UrlLoader& l) { l.notifyOpened(); });
      send([total, status](UrlLoader& l) { l.onResponse(total, status); });
    } else {
      send([](UrlLoader& l) { l.notifyOpened(); });
      send([total, status](UrlLoader& l) { l.onResponse(total, status); });
      send([url](UrlLoader& l) { l.onUrl(url.c_str()); });
    }
    for (const auto& chunk : r.chunks)
      send([chunk](UrlLoader& l) { l.onData(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()); });
    if (r.error)
      send([](UrlLoader& l) { l.onError(); });
    else
      send([](UrlLoader& l) { l.onComplete(); });
  }

 private:
  template <typename Fn>
  struct Event final : NetworkASyncMessageImpl {
    explicit Event(Fn f) : fn(std::move(f)) {}
    void run(AsyncMessageTarget* target) override {
      if (UrlLoader* l = static_cast<QueuedTestStream*>(target)->loader()) fn(*l);
    }
    Fn fn;
  };
  template <typename Fn>
  void send(Fn fn) {
    postMessage(new Event<Fn>(std::move(fn)));
  }
  LoaderStreamAdapter adapter_;
};

}  // namespace tq::testing
