// A file reference's upload: the network rules for the target, then one
// HTTP request whose body is the form around the file (or the bare file),
// read from the file in blocks while the transport sends it, so a file of
// any size never lies in memory whole. The frame poll reports "open",
// "progress" and the end: the HTTP status events, "complete" and
// "uploadCompleteData" for a 2xx answer, "ioError" 2038 otherwise; a
// refused target is "securityError" 2049. Cancel ends it without events.
// Redirects are followed as the load stream follows them (http and https
// only, each target checked again, at most 20); one that keeps the method
// sends the body again from the file, never from a copy in memory.
#include "api/library/files/file_upload.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "Files.native.h"
#include "api/library/events/Events.native.h"
#include "api/library/files/file_natives_support.h"
#include "api/library/net/Net.native.h"
#include "ios/url_stream/http_client_stream.h"
#include "netbase/loader/load_checks.h"
#include "netbase/policy/network_access_check.h"
#include "netbase/url/parsed_url.h"
#include "player/core/player/core_player.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "player/script/url_variables.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

using namespace tq;

// --- the form ------------------------------------------------------------------------

int32_t uploadNoise(int32_t x) {
  auto step = [](int32_t v) {
    const uint32_t u = uint32_t(v);
    return int32_t((u ^ (u << 13)) - uint32_t(v >> 21));
  };
  const int32_t y0 = step(x);
  const uint32_t y = uint32_t(y0);
  const uint32_t mixed = (y * (y * y * 15731u + 789221u) + 1376312589u) & 0x7FFFFFFFu;
  return step(int32_t(y + mixed));
}

std::string uploadBoundary(int32_t timerMs) {
  std::string b(10, '-');
  int32_t v = uploadNoise(timerMs);
  for (int i = 0; i < 10; ++i) {
    const int low = v & 7;
    b += char(((v & 1) ? 'D' : 'a') + low);
    b += char(low + ((v & 2) ? 'F' : 'e'));
    b += char('0' + low);
    v >>= 3;
  }
  return b;
}

std::vector<std::pair<std::string, std::string>> uploadFormFields(std::string_view postData) {
  std::vector<std::pair<std::string, std::string>> fields;
  size_t at = 0;
  while (at <= postData.size()) {
    size_t end = postData.find('&', at);
    if (end == std::string_view::npos) end = postData.size();
    const std::string_view pair = postData.substr(at, end - at);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos) {
      std::string name, value;
      unescapeUrlBytes(pair.substr(0, eq), true, name);
      unescapeUrlBytes(pair.substr(eq + 1), true, value);
      if (!name.empty() && !value.empty()) fields.emplace_back(std::move(name), std::move(value));
    }
    if (end == postData.size()) break;
    at = end + 1;
  }
  return fields;
}

namespace {

// A name inside a quoted header parameter.
std::string uploadQuotedName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

}  // namespace

UploadBodyPlan planUploadBody(const ScriptUploadRequest& request, const std::string& fileName,
                              const std::string& boundary) {
  UploadBodyPlan plan;
  if (request.unencoded) {
    plan.contentType = request.headerLines;
    return plan;
  }
  plan.contentType = "multipart/form-data; boundary=" + boundary + request.headerLines;
  const std::string crlf = "\r\n";
  const std::string disposition = "Content-Disposition: form-data; name=\"";
  const std::string name = uploadQuotedName(fileName);
  std::string& h = plan.head;
  h = "--" + boundary + crlf + disposition + "Filename\"" + crlf + crlf + name + crlf + "--";
  for (const auto& [field, value] : uploadFormFields(request.postData))
    h += boundary + crlf + disposition + uploadQuotedName(field) + "\"" + crlf + crlf + value + crlf + "--";
  h += boundary + crlf + disposition + uploadQuotedName(request.dataFieldName) + "\"; filename=\"" + name + "\"" +
       crlf + "Content-Type: application/octet-stream" + crlf + crlf;
  plan.trail = crlf + "--" + boundary + crlf + disposition + "Upload\"" + crlf + crlf + "Submit Query" + crlf + "--" +
               boundary + "--";
  return plan;
}

// --- the upload ----------------------------------------------------------------------

namespace {

// The body as the transport reads it, on its own thread: the head, the
// file in blocks, the trail. The file stream is the upload's; the
// transport has stopped reading before the upload lets it go. One read
// fills as much of the transport's buffer as the body has left, the file
// still read at most kUploadChunkBytes at a time.
class UploadBodyStream final : public standin::cfnetwork::NSInputStream {
 public:
  UploadBodyStream(std::string head, ScriptFileStream* file, uint64_t fileSize, std::string trail)
      : head_(std::move(head)), trail_(std::move(trail)), file_(file), fileSize_(fileSize) {}

  size_t read(uint8_t* buffer, size_t capacity) override {
    const uint64_t headEnd = head_.size(), fileEnd = headEnd + fileSize_, end = fileEnd + trail_.size();
    size_t filled = 0;
    while (filled < capacity && at_ < end) {
      const size_t room = capacity - filled;
      size_t n;
      if (at_ < headEnd) {
        n = size_t(std::min<uint64_t>(room, headEnd - at_));
        std::memcpy(buffer + filled, head_.data() + at_, n);
      } else if (at_ < fileEnd) {
        n = size_t(std::min<uint64_t>({uint64_t(room), fileEnd - at_, uint64_t(kUploadChunkBytes)}));
        if (!file_ || file_->read(buffer + filled, n) != 0) return kReadFailed;
      } else {
        n = size_t(std::min<uint64_t>(room, end - at_));
        std::memcpy(buffer + filled, trail_.data() + (at_ - fileEnd), n);
      }
      at_ += n;
      filled += n;
    }
    return filled;
  }
  bool rewind() override {
    if (file_ && file_->setPosition(0) != 0) return false;
    at_ = 0;
    return true;
  }

 private:
  std::string head_, trail_;
  ScriptFileStream* file_;
  uint64_t fileSize_;
  uint64_t at_ = 0;
};

// The request URL's parts as the stream takes them.
struct UploadTarget {
  std::string host;
  std::string pathAndQuery;
  int32_t port = 80;
  bool secure = false;
};

// Only http and https are sent to; the port is the URL's, else the
// scheme's.
bool uploadTargetOf(const std::string& url, UploadTarget* out) {
  const ParsedUrl parsed(url.c_str(), nullptr, false);
  const char* host = parsed.hostName().text();
  if (!host || !*host) return false;
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  std::string lower = url.substr(0, scheme);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (lower != "http" && lower != "https") return false;
  out->secure = lower == "https";
  out->host = host;
  const size_t authority = scheme + 3;
  size_t authorityEnd = url.find_first_of("/?#", authority);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  std::string hostPort = url.substr(authority, authorityEnd - authority);
  if (const size_t at = hostPort.rfind('@'); at != std::string::npos) hostPort.erase(0, at + 1);
  out->port = out->secure ? 443 : 80;
  const size_t colon = hostPort.rfind(':');
  if (colon != std::string::npos && hostPort.find(']', colon) == std::string::npos && colon + 1 < hostPort.size()) {
    int32_t port = 0;
    for (size_t i = colon + 1; i < hostPort.size(); ++i) {
      if (hostPort[i] < '0' || hostPort[i] > '9' || port > 65535) return false;
      port = port * 10 + (hostPort[i] - '0');
    }
    if (port <= 0 || port > 65535) return false;
    out->port = port;
  }
  std::string rest = authorityEnd < url.size() ? url.substr(authorityEnd) : std::string();
  if (const size_t fragment = rest.find('#'); fragment != std::string::npos) rest.erase(fragment);
  if (rest.empty() || rest[0] != '/') rest = "/" + rest;
  out->pathAndQuery = rest;
  return true;
}

std::string uploadCutAtQuery(const std::string& url) { return url.substr(0, url.find('?')); }

constexpr uint32_t kUploadSecurityErrorEventClass = 521;
constexpr uint32_t kUploadHttpStatusEventClass = 328;
constexpr uint32_t kUploadDataEventClass = 323;

}  // namespace

bool uploadTargetAllowed(const std::string& url) {
  UploadTarget target;
  return uploadTargetOf(url, &target);
}

std::string uploadRedirectMethod(int32_t status, const std::string& method) {
  const std::string m = method.empty() ? "POST" : method;
  switch (status) {
    case 307:
    case 308:
      return m;
    case 301:
    case 302:
      return strcasecmp(m.c_str(), "POST") == 0 ? "GET" : m;
    case 303:
      return strcasecmp(m.c_str(), "HEAD") == 0 ? m : "GET";
    default:
      return "";
  }
}

struct FileUpload::State {
  // Network answers that arrive after the upload ended find nothing.
  struct Token {
    FileUpload* upload = nullptr;
  };

  State(Collector* c, CorePlayer* p, ScriptFileServices* s, const ScriptFile& f, ScriptUploadRequest r,
        std::string req, SecurityContext* context, UploadListener* l)
      : collector(c),
        player(p),
        services(s),
        file(f),
        request(std::move(r)),
        requester(std::move(req)),
        context(c, context),
        listener(l),
        token(std::make_shared<Token>()) {}

  Collector* collector;
  CorePlayer* player;
  ScriptFileServices* services;
  ScriptFile file;
  ScriptUploadRequest request;
  std::string requester;
  GCRoot<void> context;
  UploadListener* listener;
  std::shared_ptr<Token> token;
  std::unique_ptr<ScriptFileStream> stream;
  std::unique_ptr<ios::HttpClientStream> http;
  // What a followed redirect sends again: the form around the file.
  UploadBodyPlan plan;
  std::string url;     // the URL asked now (the request's, then each redirect's)
  std::string method;  // its method
  int redirects = 0;
  bool checking = false;  // a redirect's target waits for the network rules
  uint64_t fileSize = 0;
  uint64_t sent = 0;
  bool started = false;
  bool openPending = false;
  bool finished = false;
  bool failed = false;
};

FileUpload::FileUpload(Collector* collector, CorePlayer* player, ScriptFileServices* services,
                       const ScriptFile& file, ScriptUploadRequest request, std::string requester,
                       SecurityContext* context, UploadListener* listener)
    : s_(std::make_unique<State>(collector, player, services, file, std::move(request), std::move(requester),
                                 context, listener)) {
  s_->token->upload = this;
}

FileUpload::~FileUpload() {
  s_->token->upload = nullptr;
  // The transport stops reading the file before the file goes.
  if (s_->http) s_->http->close();
  s_->http.reset();
  if (s_->stream) s_->stream->close();
}

namespace {

// What the upload does once the network rules answered: the request is
// sent (false: it could not be, the upload failed) or refused.
bool uploadSend(FileUpload::State& s);
bool uploadExchange(FileUpload::State& s, const UploadTarget& target);
bool uploadFollow(FileUpload::State& s, int32_t status);

}  // namespace

void FileUpload::begin() {
  std::shared_ptr<State::Token> token = s_->token;
  NetworkAccessCheck::Request access;
  access.requestingUrl = s_->requester;
  access.targetUrl = s_->request.url;
  auto check = NetworkAccessCheck::make(s_->collector, static_cast<SecurityContext*>(s_->context.get()),
                                        std::move(access), [token](NetworkAccessCheck&, bool allowed) {
                                          FileUpload* u = token->upload;
                                          if (!u) return;
                                          State& s = *u->s_;
                                          if (!allowed) {
                                            UploadOutcome outcome;
                                            outcome.kind = UploadOutcome::kRefused;
                                            outcome.url = s.request.url;
                                            outcome.requester = s.requester;
                                            s.listener->uploadEnded(outcome);  // `u` may be gone
                                            return;
                                          }
                                          s.started = true;
                                          if (!uploadSend(s)) {
                                            if (s.http) s.http->close();
                                            s.finished = s.failed = true;
                                          }
                                        });
  ScriptLoadAccessHost host;
  NetworkAccessCheck::evaluate(check, s_->player ? s_->player->policyFiles() : nullptr, host);
}

namespace {

bool uploadSend(FileUpload::State& s) {
  UploadTarget target;
  // Nothing is planned or sent for a file the request cannot carry.
  ScriptFileServices::State state;
  if (s.services && s.file.hasPath) state = s.services->stateOf(s.file);
  if (!s.player || !s.services || !s.file.hasPath || !state.exists || state.isDirectory ||
      state.size > double(kUploadFileSizeLimit) || !uploadTargetOf(s.request.url, &target) ||
      s.services->openStream(s.file, ScriptFileMode::kRead, nullptr, &s.stream).failed())
    return false;
  s.fileSize = uint64_t(state.size);
  const std::string name = files::lastComponent(s.file.path);
  const std::string boundary = uploadBoundary(s.player->clockMilliseconds());
  s.plan = planUploadBody(s.request, name, boundary);
  s.url = s.request.url;
  s.method = s.request.method.empty() ? "POST" : s.request.method;
  s.openPending = true;
  return uploadExchange(s, target);
}

// One request to `target`: the body (read from the file while it is sent)
// unless the method is GET or HEAD, whose request carries none.
bool uploadExchange(FileUpload::State& s, const UploadTarget& target) {
  const bool body = strcasecmp(s.method.c_str(), "GET") != 0 && strcasecmp(s.method.c_str(), "HEAD") != 0;
  if (!s.http) s.http = std::make_unique<ios::HttpClientStream>();
  s.http->setSendCookies(s.request.manageCookies);
  s.http->setUserAgent(s.request.userAgent);
  s.http->prepare(target.host, target.port, target.secure);
  if (!body)
    return s.http->openRequest(target.pathAndQuery, s.request.headerLines, 0, s.method) && s.http->start() == 0;
  const uint64_t total = s.fileSize + s.plan.head.size() + s.plan.trail.size();
  if (!s.http->openRequest(target.pathAndQuery, s.plan.contentType, total, s.method)) return false;
  // A body sent again starts at the file's first byte.
  if (s.stream->setPosition(0) != 0) return false;
  s.http->setBodyStream(std::make_shared<UploadBodyStream>(s.plan.head, s.stream.get(), s.fileSize, s.plan.trail));
  return s.http->start() == 0;
}

// A 3xx answer whose target may be asked: the URL checks, then the network
// rules (their answer may come later), then the next request. False: the
// answer is final (no place, another scheme, a refused URL, too many).
bool uploadFollow(FileUpload::State& s, int32_t status) {
  const std::string next = s.http->redirectUrl();
  const std::string method = uploadRedirectMethod(status, s.method);
  UploadTarget target;
  if (method.empty() || next.empty() || !uploadTargetOf(next, &target) ||
      checkLoadUrl(next.c_str(), 0) != LoadRefusal::kNone || s.redirects >= kUploadRedirectLimit)
    return false;
  ++s.redirects;
  s.http->close();
  s.checking = true;
  std::shared_ptr<FileUpload::State::Token> token = s.token;
  NetworkAccessCheck::Request access;
  access.requestingUrl = s.requester;
  access.targetUrl = next;
  auto check = NetworkAccessCheck::make(
      s.collector, static_cast<SecurityContext*>(s.context.get()), std::move(access),
      [token, next, method](NetworkAccessCheck&, bool allowed) {
        FileUpload* u = token->upload;
        if (!u) return;
        FileUpload::State& st = u->state();
        st.checking = false;
        if (!allowed) {
          UploadOutcome outcome;
          outcome.kind = UploadOutcome::kRefused;
          outcome.url = next;
          outcome.requester = st.requester;
          st.listener->uploadEnded(outcome);  // `u` may be gone
          return;
        }
        st.url = next;
        st.method = method;
        UploadTarget to;
        if (!uploadTargetOf(next, &to) || !uploadExchange(st, to)) {
          if (st.http) st.http->close();
          st.finished = st.failed = true;
        }
      });
  ScriptLoadAccessHost host;
  NetworkAccessCheck::evaluate(check, s.player ? s.player->policyFiles() : nullptr, host);
  return true;
}

}  // namespace

void FileUpload::poll() {
  State& s = *s_;
  if (!s.started || s.checking) return;
  std::shared_ptr<State::Token> token = s.token;
  int32_t status = 0;
  if (s.http) {
    // The end is read before the status: a status read after the end is
    // the final one, while one read first may be 0 for an answer that
    // then arrives and ends at once (a success taken for a failure).
    const bool ended = s.http->finished();
    status = s.http->statusCode();
    if (s.openPending) {
      s.openPending = false;
      s.listener->uploadOpened();
      if (token->upload != this) return;
    }
    // A body sent again after a redirect counts from 0: only more than
    // was reported is news.
    const uint64_t written = std::min(s.http->bytesWritten(), s.fileSize);
    if (written > s.sent) {
      s.sent = written;
      s.listener->uploadProgress(s.sent, s.fileSize);
      if (token->upload != this) return;
    }
    // The answer is taken whole: its end, not only its status line. An
    // exchange that ended without one (0, or -1 after an error) failed.
    if (ended) {
      if (status >= 300 && status < 400 && uploadFollow(s, status)) return;
      s.failed = status < 200 || status >= 300;
      s.finished = true;
    }
  }
  if (!s.finished) return;
  UploadOutcome outcome;
  outcome.kind = s.failed ? UploadOutcome::kFailed : UploadOutcome::kSucceeded;
  outcome.status = status;
  outcome.url = s.request.url;
  outcome.requester = s.requester;
  if (s.http) {
    outcome.response = s.http->responseText();
    outcome.headers = s.http->responseHeaders();
    outcome.location = s.http->location();
  }
  // After followed redirects the answer is the last target's: that URL is
  // the response's place.
  if (s.redirects > 0 && outcome.location.empty()) outcome.location = s.url;
  outcome.redirected =
      !outcome.location.empty() && uploadCutAtQuery(outcome.location) != uploadCutAtQuery(s.request.url);
  s.listener->uploadEnded(outcome);  // `this` may be gone
}

// --- the script-3 file reference's reports ----------------------------------------------

void FileReferenceObject::uploadOpened() { dispatchPlain("open"); }

void FileReferenceObject::uploadProgress(uint64_t sent, uint64_t total) { dispatchProgress(sent, total); }

// The upload is over: the reference lets it go, then reports. Every report
// is this upload's, also when a listener has started another operation on
// the object meanwhile.
void FileReferenceObject::uploadEnded(const UploadOutcome& given) {
  const UploadOutcome outcome = given;  // the upload holding `given` goes now
  std::unique_ptr<FileUpload> self = std::move(upload_);
  if (active_ == kUpload) release();
  self.reset();
  switch (outcome.kind) {
    case UploadOutcome::kRefused:
      if (dispatcher()->hasEventListener(internEventType("securityError"))) {
        const std::string text = scriptLoadErrorText(2049, outcome.requester.c_str(), outcome.url.c_str());
        Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8("securityError")->toAtom(), kFalseAtom,
                        kFalseAtom, files::utf8Text(core(), text)->toAtom(),
                        atomFromDouble(core()->collector(), 2049.0)};
        dispatchFromPlayer(kUploadSecurityErrorEventClass, 5, argv);
      }
      break;
    case UploadOutcome::kSucceeded:
      dispatchHttpStatusCall(outcome.status, outcome.redirected, outcome.location, outcome.headers);
      dispatchPlain("complete");
      if (!outcome.response.empty()) dispatchUploadData("uploadCompleteData", outcome.response);
      break;
    case UploadOutcome::kFailed:
      if (outcome.status > 0) {
        dispatchHttpStatusCall(outcome.status, outcome.redirected, outcome.location, outcome.headers);
        dispatchHttpStatusEvent(outcome.status, outcome.redirected);
        if (dispatcher()->hasEventListener(internEventType("httpResponseStatus")))
          dispatchUploadData("uploadCompleteData", outcome.response);
      }
      dispatchIoError(2038, outcome.url);
      break;
  }
  letGo();
}

void FileReferenceObject::stepUpload() {
  if (upload_) upload_->poll();
}

void FileReferenceObject::dispatchHttpStatusCall(int32_t status, bool redirected, const std::string& location,
                                                 const std::string& headers) {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  PlayerScriptCore::TimeoutGuard guard(core);
  TryFrame frame;
  frame.beginTry(core);
  try {
    callDispatchHttpStatusEvent(this, uint32_t(status), redirected, files::utf8Text(core, location),
                                files::utf8Text(core, headers));
    frame.endTry();
  } catch (const ScriptException& x) {
    core->reportCaughtError(frame, x);
  }
}

void FileReferenceObject::dispatchHttpStatusEvent(int32_t status, bool redirected) {
  if (!dispatcher()->hasEventListener(internEventType("httpStatus"))) return;
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8("httpStatus")->toAtom(), kFalseAtom, kFalseAtom,
                  atomFromDouble(core()->collector(), double(status)), redirected ? kTrueAtom : kFalseAtom};
  dispatchFromPlayer(kUploadHttpStatusEventClass, 5, argv);
}

void FileReferenceObject::dispatchUploadData(const char* type, const std::string& data) {
  if (!dispatcher()->hasEventListener(internEventType(type))) return;
  Atom argv[5] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom,
                  files::utf8Text(core(), data)->toAtom()};
  dispatchFromPlayer(kUploadDataEventClass, 4, argv);
}

void FileReferenceObject::startUpload(const ScriptUploadRequest& request) {
  ScriptFileServices* services = servicesOrNull();
  if (!services) {
    release();
    toplevel()->throwIllegalOperationError(2014);
  }
  SecurityContext* context = currentSecurityContext(toplevel());
  const char* root = context && context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
  stopTransfer();
  PlayerScriptCore* core = dynamic_cast<PlayerScriptCore*>(this->core());
  upload_ = std::make_unique<FileUpload>(this->core()->collector(), core ? core->player() : nullptr, services, file_,
                                         request, root, context, this);
  services->addFrameClient(this);
  hold();
  FileUpload* u = upload_.get();
  u->begin();
}

}  // namespace api::natives
