// URLStream's native half: the receive buffer the reads take from, and the
// consumer of the running load, which turns the loader's calls into the
// stream's events.
//
// The stream holds its consumer and the consumer holds the stream, so a
// stream that is loading stays alive while nobody else holds it (its
// events are still due); the consumer lets go when the load ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/library/events/Events.native.h"
#include "url_stream_buffer.h"
#include "api_handles.h"
#include "gc/collector/gc_object.h"
#include "netbase/loader/url_loader.h"
#include "netbase/policy/network_access.h"
#include "player/core/player/url_loading.h"
#include "platform/text/secret_text.h"
#include "vm/exec/pc/frame.h"
#include "vm/builtins/bytearray/data_io.h"
#include "vm/core/model/class_closure.h"

namespace tq {
class CorePlayer;
class SecurityContext;
}

namespace api::natives {

class URLStreamObject;

// A URLRequest as a load sends it (URLStream, Sound): the URL with its GET
// data, the method, the body (none when `hasBody` is false), the request
// header text and the user agent. A null request or URL is TypeError 2007,
// a header text of 8192 characters or more ArgumentError 2145.
struct ScriptLoadRequest {
  std::string url;
  std::string method;
  std::string body;
  bool hasBody = false;
  std::string headerText;
  // The content type was given (contentType or a Content-Type header).
  bool contentTypeSet = false;
  std::string userAgent;
  // The request's transfer settings as the loader takes them (the packed
  // option bytes) and its idle time-out in ms (0: the loader's default).
  uint64_t flagWord = tq::UrlLoader::kDefaultFlagWord;
  double idleTimeoutMs = 0;
  // The request's own manageCookies, read without the getter, which only
  // application content may call (an upload takes it from any content).
  bool manageCookies = true;
  // A POST whose body could be a file upload (or cannot be shown not to
  // be): it may be sent only from a user action or privileged content.
  bool uploadBody = false;
  // The login URLRequestDefaults holds for the URL's host (empty user:
  // none); the stream answers an authentication challenge with it.
  tq::SecretText user;
  tq::SecretText password;
  // The signed component the request names (64 hex digits; empty: none).
  std::string digest;
};
ScriptLoadRequest gatherLoadRequest(tq::pc::Frame& f, api::glint_net::URLRequest request);
// Records on a URLRequest the last URL a load of it reached (what
// useRedirectedURL starts from).
void setRequestFinalUrl(tq::ScriptObject* request, const std::string& url);
// Marks a URLRequest synchronous: a URLStream load of it opens inside the
// load call instead of waiting in the player's queue, and its platform
// stream runs the transfer there. No script sets it.
void setRequestSynchronous(tq::ScriptObject* request, bool on);

// What a load sends of its request: body, header text (and whether its
// content type was chosen), user agent, method, transfer flags and idle
// time-out. `request` must outlive the load's start (the texts are not
// copied).
void fillConsumerLoad(const ScriptLoadRequest& request, tq::LoaderUrlRequestHandler::ConsumerLoad& o);

// "Error #n: text" with the arguments put in.
std::string scriptLoadErrorText(int32_t number, const char* first, const char* second, const char* third = nullptr);

// The answers of the first network access stages of a script load: a
// target without a scheme is resolved against the requesting content's URL.
class ScriptLoadAccessHost final : public tq::NetworkAccessHost {
 public:
  std::string resolve(const char* target, tq::SecurityContext* context) override;
};

// What a URLStream's running load writes into. It reaches the stream until
// the load ends; a consumer the stream let go of (close, a new load)
// delivers nothing.
class URLStreamConsumer final : public tq::LoadConsumer {
 public:
  explicit URLStreamConsumer(URLStreamObject* stream);
  bool gcTrace(tq::Collector* c, size_t cursor) override;
  void write(const uint8_t* bytes, size_t length) override;
  void setExpectedLength(int64_t length) override;
  void finish(bool success) override;
  void certificateRefused(const char* host) override;
  void redirectRefused(const char* url, bool headers) override;
  // The stream no longer wants this load's bytes or events.
  void detach() { stream_ = nullptr; }
  URLStreamObject* stream() const { return stream_.get(); }

 private:
  void opened();
  tq::GCMemberRC<URLStreamObject> stream_;
  bool opened_ = false;
};

class URLStreamObject : public EventDispatcherObject {
 public:
  URLStreamObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // The load, gathered from its request by the script half: the URL with
  // its GET data, the method, the body (none when `hasBody` is false), the
  // request header text and the user agent.
  void start(const std::string& url, const std::string& method, const std::string& body, bool hasBody,
             const std::string& headerText, bool contentTypeSet, const std::string& userAgent,
             tq::ScriptObject* request);
  // The login of the next start (ScriptLoadRequest's).
  void setLogin(const tq::SecretText& user, const tq::SecretText& password) {
    user_ = user;
    password_ = password;
  }
  // The transfer settings of the next start (ScriptLoadRequest's).
  void setTransfer(uint64_t flagWord, double idleTimeoutMs, bool uploadBody) {
    flagWord_ = flagWord;
    idleTimeoutMs_ = idleTimeoutMs;
    uploadBody_ = uploadBody;
  }
  // The signed component the next start names (hex; empty: none).
  void setDigest(const std::string& digest) { digest_ = digest; }
  void readBytes(tq::pc::ObjectHandle bytes, uint32_t offset, uint32_t length);
  bool readBoolean();
  int32_t readByte();
  uint32_t readUnsignedByte();
  int32_t readShort();
  uint32_t readUnsignedShort();
  int32_t readInt();
  uint32_t readUnsignedInt();
  double readFloat();
  double readDouble();
  tq::String* readMultiByte(uint32_t length, tq::String* charSet);
  tq::String* readUTF();
  tq::String* readUTFBytes(uint32_t length);
  bool get_connected();
  uint32_t get_bytesAvailable();
  bool get_diskCacheEnabled() { return diskCacheEnabled_; }
  // Whether the next load keeps its bytes in a file beneath the
  // application's cache folder instead of memory. No script sets it; the
  // runtime's own callers (and tests) do.
  void setDiskCacheEnabled(bool on) { diskCacheEnabled_ = on; }
  // The receive buffer of the running (or last) load; null when closed.
  const URLStreamBuffer* buffer() const { return buffer_.get(); }
  void close();
  uint32_t get_objectEncoding() { return objectEncoding_; }
  void set_objectEncoding(uint32_t version);
  tq::String* get_endian();
  void set_endian(tq::String* type);
  uint32_t get_position() { return 0; }
  void set_position(uint32_t) {}
  uint32_t get_length() { return 0; }
  void stop() {}

  // readObject's native half: the unread bytes copied into `into` (with
  // the stream's byte order and encoding; IOError 2029 without a stream),
  // then `consume` of what the read took. `readNesting` counts the reads
  // running: close is refused (2029) while one is.
  void copyUnreadInto(tq::ByteArray& into);
  void consume(uint32_t count);
  int32_t readNesting = 0;

  // The consumer's calls (the player's thread).
  void received(const uint8_t* bytes, size_t length);
  void expectLength(int64_t length);
  void loadOpened();
  void loadEnded(URLStreamConsumer& consumer, bool success);
  // The running load is still the one `consumer` serves.
  bool awaitsEnd(const URLStreamConsumer& consumer) const { return consumer_.get() == &consumer; }
  // Opens the load start() queued (the cached component, or the access
  // check and then the transfer); called by the player's frame step.
  void openQueued();
  const std::string& requestedUrl() const { return url_; }
  // SecurityErrorEvent 2128 with the host, for listeners only (the load
  // then fails with its stream error; no certificate is ever accepted).
  void certificateRefused(const std::string& host);
  // A redirect's target may not be read (or may not be sent the headers):
  // "httpStatus" 0, then SecurityErrorEvent 2048 (2170) with the requester's
  // URL and the target; the load ends with no stream error.
  void redirectRefused(const std::string& url, bool headers);

 private:
  // What a load sends, kept while policy files are asked.
  struct LoadSpec {
    std::string method;
    std::string body;
    bool hasBody = false;
    std::string headerText;
    bool contentTypeSet = false;
    std::string userAgent;
    int32_t version = 0;
    uint64_t flagWord = tq::UrlLoader::kDefaultFlagWord;
    double idleTimeoutMs = 0;
  };
  void startTransfer(const LoadSpec& spec);
  // A component the player's cache holds for the digest: its file is read
  // on the next frame in place of the network (true when one is cached).
  bool startFromCache(tq::CorePlayer* player);
  // The network rules refused the load: "httpStatus" 0, then the
  // security error event.
  void refused();
  void dispatchMade0(const char* type);
  // The buffer as a data input for one read.
  class Reader;
  friend class Reader;
  Reader reader();
  // Ends the running load without events; the buffer goes.
  void endLoad();
  // Stops the transfer (nothing more arrives); the buffer stays.
  void stopTransfer();
  void dispatchProgress();
  void dispatchHttpStatus(int32_t status, const tq::HttpHeaderBlock* headers);
  // An event of an API class made from `argv` (receiver slot first) and
  // dispatched; errors of listeners are reported, not thrown.
  void dispatchMade(uint32_t classNumber, int32_t argc, tq::Atom* argv);
  void dispatchError(uint32_t classNumber, const char* type, int32_t id, const std::string& text);

  tq::GCMember<URLStreamConsumer> consumer_;
  tq::GCMemberRC<tq::ScriptObject> request_;
  tq::GCMember<tq::UrlLoader> loader_;
  tq::GCMember<tq::SecurityContext> context_;
  LoadSpec pendingSpec_;
  tq::SecretText user_;
  tq::SecretText password_;
  uint64_t flagWord_ = tq::UrlLoader::kDefaultFlagWord;
  double idleTimeoutMs_ = 0;
  bool uploadBody_ = false;
  std::string digest_;
  bool diskCacheEnabled_ = false;
  // The policy-file check a load waits for holds the stream through this
  // root (a loading stream stays alive while nobody else holds it);
  // cleared when the load ends.
  struct PendingCheck {
    PendingCheck(tq::Collector* c, URLStreamObject* s) : stream(c, s) {}
    tq::GCRootRC<URLStreamObject> stream;
  };
  std::shared_ptr<PendingCheck> pending_;
  std::unique_ptr<URLStreamBuffer> buffer_;  // from load until close
  bool open_ = false;  // a buffer exists (from load until close)
  std::string url_;
  std::string requesterUrl_;
  uint32_t endian_ = tq::DataIOBase::kBigEndian;
  uint32_t objectEncoding_ = 3;
  uint32_t bytesLoaded_ = 0;
  uint32_t bytesTotal_ = 0;
  // The load waits for a header grant as well (its refusal is 2170).
  bool headersRefused_ = false;
};

// The stream's script half of "httpStatus" (its private
// dispatchStatusEvent); errors of building the event reach the caller.
void callUrlStreamStatusEvent(tq::ScriptObject* stream, int32_t status, tq::String* responseUrl,
                              tq::String* headers);

class URLStreamClass : public tq::ClassClosure {
 public:
  URLStreamClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
