// URLStream natives: the receive buffer and the load behind it. The load
// runs on the player's URL loading (LoaderUrlRequestHandler) with a
// consumer of our own; every call the consumer gets arrives on the
// player's thread, where the stream's events are dispatched.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Net.native.h"
#include "gc/collector/collector.h"
#include "netbase/loader/header_block.h"
#include "netbase/loader/request_headers.h"
#include "netbase/loader/url_request.h"
#include "netbase/policy/network_access.h"
#include "netbase/policy/network_access_check.h"
#include "netbase/policy/policy_file_manager.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/movie/loading/component_cache.h"
#include "player/core/player/url_loading.h"
#include "netbase/security/url_check.h"
#include "player/core/security/url_access.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/errors/error_messages.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kUrlStreamEventClass = 315;
constexpr uint32_t kUrlStreamProgressEventClass = 324;
constexpr uint32_t kUrlStreamIOErrorEventClass = 321;
constexpr uint32_t kUrlStreamSecurityErrorEventClass = 521;

constexpr uint32_t kUrlStreamSecurityErrorClass = 24;  // the builtin library's

constexpr int32_t kUrlStreamNotOpen = 2029;
constexpr int32_t kUrlStreamStreamError = 2032;
constexpr int32_t kUrlStreamCannotLoad = 2048;
constexpr int32_t kUrlStreamCannotSendHeaders = 2170;
constexpr int32_t kUrlStreamCertificate = 2128;

String* urlStreamText(ScriptCore* core, const std::string& text) {
  return core->newStringUTF8(text.data(), int32_t(text.size()));
}

}  // namespace

std::string scriptLoadErrorText(int32_t number, const char* first, const char* second, const char* third) {
  const char* text = hostErrorTemplate(number);
  if (!text) text = errorMessageText(number);
  std::string line = "Error #" + std::to_string(number);
  if (text) line += ": " + formatErrorMessageText(text, first, second, third);
  return line;
}

std::string ScriptLoadAccessHost::resolve(const char* target, SecurityContext* context) {
  return target ? resolveScriptRequestUrl(target, context) : "";
}

// The buffer as the data input of one read: the reads' rules and errors
// are the shared ones (data_io.h), over the bytes not yet taken.
class URLStreamObject::Reader final : public DataInput {
 public:
  explicit Reader(URLStreamObject* s) : s_(s) {
    endian = s->endian_;
    objectEncoding = s->objectEncoding_;
  }
  Toplevel* toplevel() const override { return s_->toplevel(); }
  uint32_t available() override {
    const size_t n = s_->buffer_ ? s_->buffer_->available() : 0;
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
  }
  void read(void* buffer, uint32_t count) override {
    checkAvailable(count);
    if (!count) return;
    // A disk-backed buffer whose file cannot be read back: the stream
    // error, the bytes left where they are.
    if (!s_->buffer_->peek(buffer, count)) s_->toplevel()->throwIOError(kUrlStreamStreamError);
    s_->buffer_->consume(count);
  }

 private:
  URLStreamObject* s_;
};

URLStreamConsumer::URLStreamConsumer(URLStreamObject* stream) {
  stream_ = stream;
}

bool URLStreamConsumer::gcTrace(Collector* c, size_t cursor) {
  stream_.trace(c);
  return LoadConsumer::gcTrace(c, cursor);
}

void URLStreamConsumer::opened() {
  if (opened_) return;
  opened_ = true;
  if (URLStreamObject* s = stream()) s->loadOpened();
}

void URLStreamConsumer::setExpectedLength(int64_t length) {
  LoadConsumer::setExpectedLength(length);
  opened();
  if (URLStreamObject* s = stream()) s->expectLength(length);
}

void URLStreamConsumer::write(const uint8_t* bytes, size_t length) {
  bytesLoaded += int64_t(length);
  opened();
  if (URLStreamObject* s = stream(); s && length) s->received(bytes, length);
}

void URLStreamConsumer::certificateRefused(const char* host) {
  if (URLStreamObject* s = stream()) s->certificateRefused(host ? host : "");
}

void URLStreamConsumer::redirectRefused(const char* url, bool headers) {
  URLStreamObject* s = stream();
  // The load's end that follows is not the stream's to tell.
  stream_ = nullptr;
  if (s) s->redirectRefused(url ? url : "", headers);
}

namespace {

// A stream's finished load, handed to it by the player's frame step.
class URLStreamResponse final : public CorePlayer::UrlResponse {
 public:
  URLStreamResponse(Collector* c, URLStreamObject* stream, URLStreamConsumer* consumer, bool success,
                    std::string url)
      : stream_(c, stream), consumer_(c, consumer), success_(success), url_(std::move(url)) {}
  std::string url() const override { return url_; }
  bool wanted() const override { return stream_.get() && stream_->awaitsEnd(*consumer_.get()); }
  void deliver() override {
    if (wanted()) stream_->loadEnded(*consumer_.get(), success_);
  }

 private:
  GCRootRC<URLStreamObject> stream_;
  GCRoot<URLStreamConsumer> consumer_;
  bool success_;
  std::string url_;
};

}  // namespace

void URLStreamConsumer::finish(bool success) {
  URLStreamObject* s = stream();
  stream_ = nullptr;
  if (!s) return;
  // The end waits for the frame step, so a stream whose bytes all came in
  // one pass of messages still completes after that frame's scripts ran.
  CorePlayer* player = static_cast<PlayerScriptCore*>(s->core())->player();
  if (player && !player->closing() && !player->closed()) {
    player->queueUrlResponse(
        std::make_unique<URLStreamResponse>(s->core()->collector(), s, this, success, s->requestedUrl()));
    return;
  }
  s->loadEnded(*this, success);
}

bool URLStreamObject::gcTrace(Collector* c, size_t cursor) {
  consumer_.trace(c);
  loader_.trace(c);
  request_.trace(c);
  context_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

URLStreamObject::Reader URLStreamObject::reader() {
  if (!open_ || !buffer_) toplevel()->throwIOError(kUrlStreamNotOpen);
  return Reader(this);
}

void URLStreamObject::stopTransfer() {
  if (pending_) pending_->stream = nullptr;
  pending_.reset();
  if (URLStreamConsumer* c = consumer_.get()) c->detach();
  consumer_ = nullptr;
  if (UrlLoader* l = loader_.get()) {
    loader_ = nullptr;
    // The consumer is detached: failing the load stops its stream and
    // tells nobody.
    if (!l->closed()) l->onError();
  }
}

void URLStreamObject::endLoad() {
  stopTransfer();
  request_ = nullptr;
  context_ = nullptr;
  // A disk-backed buffer's file goes with it.
  buffer_.reset();
  open_ = false;
  bytesLoaded_ = bytesTotal_ = 0;
}

namespace {

// A stream's load waiting in the player's queue to be opened.
class QueuedStreamLoad final : public CorePlayer::QueuedLoad {
 public:
  QueuedStreamLoad(Collector* c, URLStreamObject* stream, URLStreamConsumer* consumer)
      : stream_(c, stream), consumer_(c, consumer) {}
  bool wanted() const override { return stream_.get() && stream_->awaitsEnd(*consumer_.get()); }
  void open() override {
    if (wanted()) stream_->openQueued();
  }

 private:
  GCRootRC<URLStreamObject> stream_;
  GCRoot<URLStreamConsumer> consumer_;
};

}  // namespace

void URLStreamObject::start(const std::string& url, const std::string& method, const std::string& body, bool hasBody,
                            const std::string& headerText, bool contentTypeSet, const std::string& userAgent,
                            ScriptObject* request) {
  endLoad();
  headersRefused_ = false;
  Toplevel* top = toplevel();
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  CorePlayer* player = core->player();
  SecurityContext* context = currentSecurityContext(top);
  // Beside the asking movie (an application movie's folder, not the file).
  url_ = resolveScriptRequestUrl(url.c_str(), context);
  requesterUrl_ = context && context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
  // The sandbox's rule first: a refusal is the caller's SecurityError, the
  // one of its verdict (a blocked port, networking off, ...); the loader's
  // own refusals of the URL are 2048.
  const int32_t verdict = player ? player->checkUrlAccess(url_.c_str(), context, 1, false, 1) : kUrlAccessNoDecision;
  if (verdict != kUrlAccessAllowed) {
    if (verdict >= int32_t(ViolationKind::kSandbox) && verdict <= int32_t(ViolationKind::kUserInteraction))
      throwSecurityViolation(top, ViolationKind(verdict), "URLStream.load", requesterUrl_.c_str(), url_.c_str());
    top->throwError(kUrlStreamSecurityErrorClass, kUrlStreamCannotLoad,
                    {urlStreamText(core, requesterUrl_), urlStreamText(core, url_)});
  }
  // What could be a file upload goes only with a user's action, judged
  // now: a policy-file wait that follows changes nothing about it.
  if (uploadBody_ && !core->isUserInitiatedOrPrivileged())
    throwSecurityViolation(top, ViolationKind::kUserInteraction, "URLStream.load", requesterUrl_.c_str(), url_.c_str());
  LoaderUrlRequestHandler* loading = player ? player->urlLoading() : nullptr;
  if (!loading) top->throwIOError(kUrlStreamNotOpen);

  open_ = true;
  buffer_ = std::make_unique<URLStreamBuffer>();
  // A folder that cannot be had, or a file that cannot be made, fails the
  // first append: the load then ends with its stream error.
  if (diskCacheEnabled_) buffer_->openOnDisk(player->getFileSystem(), URLStreamBuffer::diskFolder(player->getFileSystem()));
  request_ = request;
  context_.set(core->collector(), this, context);
  auto* consumer = new (core->collector()) URLStreamConsumer(this);
  consumer_.set(core->collector(), this, consumer);

  LoadSpec spec;
  spec.method = method;
  spec.body = body;
  spec.hasBody = hasBody;
  spec.headerText = headerText;
  spec.contentTypeSet = contentTypeSet;
  spec.userAgent = userAgent;
  spec.version = context ? context->version : 0;
  spec.flagWord = flagWord_;
  spec.idleTimeoutMs = idleTimeoutMs_;
  pendingSpec_ = std::move(spec);
  // A synchronous request opens now, inside the script that asked for it.
  if (UrlRequestFlags::fromWord(flagWord_).synchronous) {
    openQueued();
    return;
  }
  // The load opens in the frame step, after the script that asked for it.
  if (!player->newSecurityDomainRecord(std::make_unique<QueuedStreamLoad>(core->collector(), this, consumer)))
    endLoad();
}

void URLStreamObject::openQueued() {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  CorePlayer* player = core->player();
  if (!player || startFromCache(player)) return;
  SecurityContext* context = context_.get();
  const LoadSpec& spec = pendingSpec_;

  // Then the network rules: same domain loads at once; another server's
  // policy files decide, and the load waits for them.
  // Headers beyond the simple set need the target's header grant too.
  NetworkAccessCheck::Request access;
  access.requestingUrl = requesterUrl_;
  access.targetUrl = url_;
  HttpHeaderBlock block(spec.headerText.c_str(), HttpHeaderBlock::kHeadersOnly);
  bool multipart = false;
  if (block.hasHeaders() && !isSimpleHeaderSet(block, &multipart)) access.headerNames = block.headerNames();
  const bool grantNeeded = !access.headerNames.empty();
  pending_ = std::make_shared<PendingCheck>(core->collector(), this);
  std::shared_ptr<PendingCheck> token = pending_;
  auto check = NetworkAccessCheck::make(core->collector(), context, std::move(access),
                                        [token, grantNeeded](NetworkAccessCheck& done, bool allowed) {
                                          // A stream collected, closed or loading again
                                          // meanwhile wants nothing.
                                          URLStreamObject* s = token->stream.get();
                                          if (!s) return;
                                          s->pending_.reset();
                                          token->stream = nullptr;
                                          // Refused by the policy files: about the headers.
                                          s->headersRefused_ = grantNeeded && done.policyStageDone();
                                          if (allowed)
                                            s->startTransfer(s->pendingSpec_);
                                          else
                                            s->refused();
                                        });
  ScriptLoadAccessHost host;
  NetworkAccessCheck::evaluate(check, player->policyFiles(), host);
}

namespace {

bool digestBytes(const std::string& hex, uint8_t out[32]) {
  if (hex.size() != 64) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < 32; ++i) {
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = uint8_t(hi << 4 | lo);
  }
  return true;
}

// A cached component's bytes, given to the stream's consumer on the next
// frame as a local load would give them (status 0, the request's own URL
// reported); a file that cannot be read or does not match its digest
// fails the load.
class CachedComponentResponse final : public CorePlayer::UrlResponse {
 public:
  CachedComponentResponse(Collector* c, URLStreamObject* stream, URLStreamConsumer* consumer, std::string path,
                          const uint8_t digest[32])
      : stream_(c, stream), consumer_(c, consumer), path_(std::move(path)) {
    std::memcpy(digest_, digest, sizeof digest_);
  }
  std::string url() const override { return stream_.get() ? stream_->requestedUrl() : ""; }
  bool wanted() const override { return stream_.get() && stream_->awaitsEnd(*consumer_.get()); }
  void deliver() override {
    if (!wanted()) return;
    URLStreamConsumer* consumer = consumer_.get();
    std::string bytes;
    if (!ComponentCache::readVerified(path_, digest_, bytes)) {
      consumer->finish(false);
      return;
    }
    consumer->setExpectedLength(int64_t(bytes.size()));
    if (!bytes.empty()) consumer->write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    consumer->finish(true);
  }

 private:
  GCRootRC<URLStreamObject> stream_;
  GCRoot<URLStreamConsumer> consumer_;
  std::string path_;
  uint8_t digest_[32];
};

}  // namespace

bool URLStreamObject::startFromCache(CorePlayer* player) {
  uint8_t digest[32];
  if (digest_.empty() || !digestBytes(digest_, digest)) return false;
  ComponentCache* cache = player->componentCache();
  const std::string path = cache ? cache->lookup(digest, requesterUrl_.c_str()) : "";
  if (path.empty()) return false;
  player->queueUrlResponse(
      std::make_unique<CachedComponentResponse>(core()->collector(), this, consumer_.get(), path, digest));
  return true;
}

void URLStreamObject::startTransfer(const LoadSpec& spec) {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  CorePlayer* player = core->player();
  LoaderUrlRequestHandler* loading = player ? player->urlLoading() : nullptr;
  URLStreamConsumer* consumer = consumer_.get();
  if (!loading || !consumer) return;
  LoaderUrlRequestHandler::ConsumerLoad o;
  o.body = spec.hasBody ? spec.body.data() : nullptr;
  o.bodyLength = spec.hasBody ? int32_t(spec.body.size()) : 0;
  o.headerText = spec.headerText.empty() ? nullptr : spec.headerText.c_str();
  o.contentTypeSet = spec.contentTypeSet;
  o.flags = 0;  // a plain data transfer: its consumer is given
  o.holderKind = 1;
  o.redirectsNeedGrant = true;
  o.movieVersion = spec.version;
  o.context = context_.get();
  o.userAgent = spec.userAgent.c_str();
  o.method = spec.method.empty() ? nullptr : spec.method.c_str();
  o.user = &user_;
  o.password = &password_;
  o.flagWord = spec.flagWord;
  o.idleTimeoutMs = spec.idleTimeoutMs;
  ParsedUrl parsed(url_.c_str(), nullptr, false);
  UrlLoader* loader = loading->startConsumerLoad(parsed, consumer, o);
  // A load that already ended (nothing serves the URL) told the consumer.
  if (loader && consumer_.get() == consumer && !loader->closed()) loader_.set(core->collector(), this, loader);
}

void URLStreamObject::refused() {
  URLStreamConsumer* c = consumer_.get();
  if (c) c->detach();
  consumer_ = nullptr;
  dispatchHttpStatus(0, nullptr);
  // A refusal of a load that needed a header grant is about its headers.
  const int32_t id = headersRefused_ ? kUrlStreamCannotSendHeaders : kUrlStreamCannotLoad;
  dispatchError(kUrlStreamSecurityErrorEventClass, "securityError", id,
                scriptLoadErrorText(id, requesterUrl_.c_str(), url_.c_str()));
}

void URLStreamObject::redirectRefused(const std::string& url, bool headers) {
  consumer_ = nullptr;
  loader_ = nullptr;
  if (buffer_) buffer_->consume(buffer_->available());
  dispatchHttpStatus(0, nullptr);
  const int32_t id = headers ? kUrlStreamCannotSendHeaders : kUrlStreamCannotLoad;
  dispatchError(kUrlStreamSecurityErrorEventClass, "securityError", id,
                scriptLoadErrorText(id, requesterUrl_.c_str(), url.c_str()));
}

void URLStreamObject::loadOpened() { dispatchMade0("open"); }

void URLStreamObject::certificateRefused(const std::string& host) {
  if (!dispatcher()->hasEventListener(internEventType("securityError"))) return;
  dispatchError(kUrlStreamSecurityErrorEventClass, "securityError", kUrlStreamCertificate, host);
}

void URLStreamObject::expectLength(int64_t length) {
  bytesTotal_ = length < 0 ? 0 : length > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(length);
  if (buffer_ && buffer_->available() > 0) dispatchProgress();
}

void URLStreamObject::received(const uint8_t* bytes, size_t length) {
  if (!buffer_) return;
  if (!buffer_->append(bytes, length)) {
    // The disk would not keep them: rather than run on with a gap, the
    // load ends with the stream error (what was kept stays readable).
    stopTransfer();
    dispatchError(kUrlStreamIOErrorEventClass, "ioError", kUrlStreamStreamError,
                  scriptLoadErrorText(kUrlStreamStreamError, nullptr, nullptr) + " URL: " + url_);
    return;
  }
  const uint64_t loaded = uint64_t(bytesLoaded_) + length;
  bytesLoaded_ = loaded > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(loaded);
  dispatchProgress();
}

void URLStreamObject::loadEnded(URLStreamConsumer& consumer, bool success) {
  if (consumer_.get() != &consumer) return;
  consumer_ = nullptr;
  loader_ = nullptr;
  const int32_t status = consumer.status;
  // Where the load ended (after redirects), for useRedirectedURL.
  const char* reached = consumer.url.url.text();
  setRequestFinalUrl(request_.get(), reached && *reached ? std::string(reached) : url_);
  dispatchHttpStatus(status, &consumer.responseHeaders);
  // A response that came whole completes, whatever its status (a 404 page
  // is data too); a transfer that broke off is a stream error.
  if (success || consumer.transferEnded)
    dispatchMade0("complete");
  else
    dispatchError(kUrlStreamIOErrorEventClass, "ioError", kUrlStreamStreamError,
                  scriptLoadErrorText(kUrlStreamStreamError, nullptr, nullptr) + " URL: " + url_);
}

void URLStreamObject::readBytes(pc::ObjectHandle bytes, uint32_t offset, uint32_t length) {
  Reader r = reader();
  ByteArrayObject* target = ByteArrayObject::asByteArray(pc::Value::ofObject(bytes.p).word());
  throwIfNull(this, target, "bytes");
  r.readBytes(target->bytes(), offset, length);
}
bool URLStreamObject::readBoolean() { return reader().readBoolean(); }
int32_t URLStreamObject::readByte() { return int8_t(reader().readUnsignedByte()); }
uint32_t URLStreamObject::readUnsignedByte() { return reader().readUnsignedByte(); }
int32_t URLStreamObject::readShort() { return int16_t(reader().readUnsignedShort()); }
uint32_t URLStreamObject::readUnsignedShort() { return reader().readUnsignedShort(); }
int32_t URLStreamObject::readInt() { return int32_t(reader().readUnsignedInt()); }
uint32_t URLStreamObject::readUnsignedInt() { return reader().readUnsignedInt(); }
double URLStreamObject::readFloat() { return reader().readFloat(); }
double URLStreamObject::readDouble() { return reader().readDouble(); }
String* URLStreamObject::readMultiByte(uint32_t length, String* charSet) {
  Reader r = reader();
  throwIfNull(this, charSet, "charSet");
  return r.readMultiByte(length, charSet);
}
String* URLStreamObject::readUTF() { return reader().readUTF(); }
String* URLStreamObject::readUTFBytes(uint32_t length) { return reader().readUTFBytes(length); }

bool URLStreamObject::get_connected() {
  // A disk-backed buffer counts as connected only while its transfer runs.
  if (UrlLoader* l = loader_.get()) return open_ && buffer_ && !(buffer_->diskBacked() && l->closed());
  return open_;
}

uint32_t URLStreamObject::get_bytesAvailable() { return open_ && buffer_ ? Reader(this).available() : 0; }

void URLStreamObject::close() {
  if (!open_ || readNesting > 0) toplevel()->throwIOError(kUrlStreamNotOpen);
  endLoad();
}

void URLStreamObject::copyUnreadInto(ByteArray& into) {
  Reader r = reader();
  const uint32_t n = r.available();
  if (n) {
    std::vector<uint8_t> unread(n);
    if (!buffer_->peek(unread.data(), n)) toplevel()->throwIOError(kUrlStreamStreamError);
    into.write(unread.data(), n);
  }
  into.setPosition(0);
  into.endian = endian_;
  into.objectEncoding = objectEncoding_;
}

void URLStreamObject::consume(uint32_t count) {
  if (open_ && buffer_) buffer_->consume(count);
}

void URLStreamObject::set_objectEncoding(uint32_t version) {
  throwIfNotEither(this, version, 0, 3, "objectEncoding");
  objectEncoding_ = version;
}

String* URLStreamObject::get_endian() {
  return urlStreamText(core(), endianName(endian_));
}

void URLStreamObject::set_endian(String* type) {
  endian_ = endianByName(this, type, "String");
}

// --- events ----------------------------------------------------------------------

void URLStreamObject::dispatchMade(uint32_t classNumber, int32_t argc, Atom* argv) {
  dispatchFromPlayer(classNumber, argc, argv);
}

void URLStreamObject::dispatchMade0(const char* type) {
  if (!dispatcher()->hasEventListener(internEventType(type))) return;
  Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom};
  dispatchMade(kUrlStreamEventClass, 3, argv);
}

void URLStreamObject::dispatchProgress() {
  if (!dispatcher()->hasEventListener(internEventType("progress"))) return;
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8("progress")->toAtom(), kFalseAtom, kFalseAtom,
                  atomBoxDouble(core()->collector(), double(bytesLoaded_)),
                  atomBoxDouble(core()->collector(), double(bytesTotal_))};
  dispatchMade(kUrlStreamProgressEventClass, 5, argv);
}

void URLStreamObject::dispatchError(uint32_t classNumber, const char* type, int32_t id, const std::string& text) {
  // Without listeners the player reports the error (the event's text).
  if (!dispatcher()->hasEventListener(internEventType(type))) {
    static_cast<PlayerScriptCore*>(core())->traceText(scriptLoadErrorText(2044, type, nullptr) + " text=" + text + creationStackText(this));
    return;
  }
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom,
                  urlStreamText(core(), text)->toAtom(), atomFromDouble(core()->collector(), double(id))};
  dispatchMade(classNumber, 5, argv);
}

void URLStreamObject::dispatchHttpStatus(int32_t status, const HttpHeaderBlock* headers) {
  if (!dispatcher()->hasEventListener(internEventType("httpStatus"))) return;
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  const char* lines = headers ? headers->text() : nullptr;
  PlayerScriptCore::TimeoutGuard guard(core);
  TryFrame frame;
  frame.beginTry(core);
  try {
    callUrlStreamStatusEvent(this, status < 0 ? 0 : status, urlStreamText(core, url_),
                             lines ? core->newStringUTF8(lines, int32_t(std::strlen(lines))) : nullptr);
    frame.endTry();
  } catch (const ScriptException& x) {
    core->reportCaughtError(frame, x);
  }
}

}  // namespace api::natives
