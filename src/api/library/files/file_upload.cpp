// A file reference's upload: the network rules for the target, then one
// HTTP request whose body is the form around the file (or the bare file),
// read from the file in blocks while the transport sends it, so a file of
// any size never lies in memory whole. The frame poll reports "open",
// "progress" and the end: the HTTP status events, "complete" and
// "uploadCompleteData" for a 2xx answer, "ioError" 2038 otherwise; a
// refused target is "securityError" 2049. Cancel ends it without events.
#include "api/library/files/file_upload.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "Files.native.h"
#include "api/library/events/Events.native.h"
#include "api/library/files/file_natives_support.h"
#include "api/library/net/Net.native.h"
#include "ios/url_stream/http_client_stream.h"
#include "netbase/policy/network_access_check.h"
#include "netbase/url/parsed_url.h"
#include "player/core/player/core_player.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "player/script/url_variables.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"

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
// transport has stopped reading before the upload lets it go.
class UploadBodyStream final : public standin::cfnetwork::NSInputStream {
 public:
  UploadBodyStream(std::string head, ScriptFileStream* file, uint64_t fileSize, std::string trail)
      : head_(std::move(head)), trail_(std::move(trail)), file_(file), fileSize_(fileSize) {}

  size_t read(uint8_t* buffer, size_t capacity) override {
    const uint64_t headEnd = head_.size(), fileEnd = headEnd + fileSize_, end = fileEnd + trail_.size();
    if (at_ >= end || capacity == 0) return 0;
    size_t n;
    if (at_ < headEnd) {
      n = size_t(std::min<uint64_t>(capacity, headEnd - at_));
      std::memcpy(buffer, head_.data() + at_, n);
    } else if (at_ < fileEnd) {
      n = size_t(std::min<uint64_t>({uint64_t(capacity), fileEnd - at_, uint64_t(kUploadChunkBytes)}));
      if (!file_ || file_->read(buffer, n) != 0) return kReadFailed;
    } else {
      n = size_t(std::min<uint64_t>(capacity, end - at_));
      std::memcpy(buffer, trail_.data() + (at_ - fileEnd), n);
    }
    at_ += n;
    return n;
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

class FileReferenceObject::Upload {
 public:
  // Network answers that arrive after the upload ended find nothing.
  struct Token {
    Upload* upload = nullptr;
  };

  Upload(FileReferenceObject* ref, ScriptUploadRequest request, std::string requester, SecurityContext* context)
      : ref_(ref),
        request_(std::move(request)),
        requester_(std::move(requester)),
        context_(ref->core()->collector(), context),
        token_(std::make_shared<Token>()) {
    token_->upload = this;
  }
  ~Upload() {
    token_->upload = nullptr;
    // The transport stops reading the file before the file goes.
    if (http_) http_->close();
    http_.reset();
    if (file_) file_->close();
  }
  void begin() {
    PlayerScriptCore* core = dynamic_cast<PlayerScriptCore*>(ref_->core());
    CorePlayer* player = core ? core->player() : nullptr;
    std::shared_ptr<Token> token = token_;
    NetworkAccessCheck::Request access;
    access.requestingUrl = requester_;
    access.targetUrl = request_.url;
    auto check = NetworkAccessCheck::make(ref_->core()->collector(), static_cast<SecurityContext*>(context_.get()),
                                          std::move(access), [token](NetworkAccessCheck&, bool allowed) {
                                            if (Upload* u = token->upload) allowed ? u->start() : u->refuse();
                                          });
    ScriptLoadAccessHost host;
    NetworkAccessCheck::evaluate(check, player ? player->policyFiles() : nullptr, host);
  }

  // Once a frame while the request runs.
  void poll() {
    if (!started_) return;
    int32_t status = 0;
    if (http_) {
      status = http_->statusCode();
      if (openPending_) {
        openPending_ = false;
        if (!dispatch([](FileReferenceObject* r) { r->dispatchPlain("open"); })) return;
      }
      const uint64_t written = std::min(http_->bytesWritten(), fileSize_);
      if (written > 0 && written != sent_) {
        sent_ = written;
        if (!dispatch([this](FileReferenceObject* r) { r->dispatchProgress(sent_, fileSize_); })) return;
      }
      // The answer is taken whole: its end, not only its status line.
      if (status != 0 && status != 100 && http_->finished()) {
        failed_ = status < 200 || status >= 300;
        finished_ = true;
      } else if (status == 0 && http_->finished()) {
        failed_ = finished_ = true;
      }
    }
    if (!finished_) return;
    std::string response, headers, location;
    if (http_) {
      response = http_->responseText();
      headers = http_->responseHeaders();
      location = http_->location();
    }
    end(status, failed_, response, headers, location);
  }

 private:
  // Runs a report; false when it ended or replaced this upload.
  template <typename Report>
  bool dispatch(Report report) {
    std::shared_ptr<Token> token = token_;
    report(ref_);
    return token->upload == this;
  }

  void start() {
    PlayerScriptCore* core = dynamic_cast<PlayerScriptCore*>(ref_->core());
    CorePlayer* player = core ? core->player() : nullptr;
    ScriptFileServices* services = ref_->servicesOrNull();
    started_ = true;
    UploadTarget target;
    // Nothing is planned or sent for a file the request cannot carry.
    ScriptFileServices::State state;
    if (services && ref_->file_.hasPath) state = services->stateOf(ref_->file_);
    if (!player || !services || !ref_->file_.hasPath || !state.exists || state.isDirectory ||
        state.size > double(kUploadFileSizeLimit) || !uploadTargetOf(request_.url, &target) ||
        services->openStream(ref_->file_, ScriptFileMode::kRead, nullptr, &file_).failed())
      return fail();
    fileSize_ = uint64_t(state.size);
    const std::string name = files::lastComponent(ref_->file_.path);
    const std::string boundary = uploadBoundary(player->clockMilliseconds());
    UploadBodyPlan plan = planUploadBody(request_, name, boundary);
    const uint64_t total = fileSize_ + plan.head.size() + plan.trail.size();
    http_ = std::make_unique<ios::HttpClientStream>();
    http_->setSendCookies(request_.manageCookies);
    http_->setUserAgent(request_.userAgent);
    http_->prepare(target.host, target.port, target.secure);
    openPending_ = true;
    if (!http_->openRequest(target.pathAndQuery, plan.contentType, total,
                            request_.method.empty() ? "POST" : request_.method))
      return fail();
    http_->setBodyStream(
        std::make_shared<UploadBodyStream>(std::move(plan.head), file_.get(), fileSize_, std::move(plan.trail)));
    if (http_->start() != 0) return fail();
  }

  void fail() {
    started_ = true;
    if (http_) http_->close();
    finished_ = failed_ = true;
  }

  void refuse() {
    const std::string requester = requester_, url = request_.url;
    finish([requester, url](FileReferenceObject* r) {
      if (!r->dispatcher()->hasEventListener(internEventType("securityError"))) return;
      const std::string text = scriptLoadErrorText(2049, requester.c_str(), url.c_str());
      Atom argv[6] = {kNullObjectAtom, r->core()->internStringUTF8("securityError")->toAtom(), kFalseAtom,
                      kFalseAtom, files::utf8Text(r->core(), text)->toAtom(),
                      atomFromDouble(r->core()->collector(), 2049.0)};
      r->dispatchFromPlayer(kUploadSecurityErrorEventClass, 5, argv);
    });
  }

  void end(int32_t status, bool failed, const std::string& response, const std::string& headers,
           const std::string& location) {
    const bool redirected = !location.empty() && uploadCutAtQuery(location) != uploadCutAtQuery(request_.url);
    const std::string url = request_.url;
    finish([=](FileReferenceObject* r) {
      // Every report is this upload's, also when a listener has started
      // another operation on the object meanwhile.
      if (!failed) {
        r->dispatchHttpStatusCall(status, redirected, location, headers);
        r->dispatchPlain("complete");
        if (!response.empty()) r->dispatchUploadData("uploadCompleteData", response);
        return;
      }
      if (status > 0) {
        r->dispatchHttpStatusCall(status, redirected, location, headers);
        r->dispatchHttpStatusEvent(status, redirected);
        if (r->dispatcher()->hasEventListener(internEventType("httpResponseStatus")))
          r->dispatchUploadData("uploadCompleteData", response);
      }
      r->dispatchIoError(2038, url);
    });
  }

  // The upload is over: the reference lets it go, then reports.
  template <typename Report>
  void finish(Report report) {
    FileReferenceObject* ref = ref_;
    std::unique_ptr<Upload, UploadDeleter> self = std::move(ref->upload_);
    if (ref->active_ == kUpload) ref->release();
    self.reset();  // `this` is gone
    report(ref);
    ref->letGo();
  }

  FileReferenceObject* ref_;
  ScriptUploadRequest request_;
  std::string requester_;
  GCRoot<void> context_;
  std::shared_ptr<Token> token_;
  std::unique_ptr<ScriptFileStream> file_;
  std::unique_ptr<ios::HttpClientStream> http_;
  uint64_t fileSize_ = 0;
  uint64_t sent_ = 0;
  bool started_ = false;
  bool openPending_ = false;
  bool finished_ = false;
  bool failed_ = false;
};

void FileReferenceObject::UploadDeleter::operator()(Upload* u) const { delete u; }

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
  upload_.reset(new Upload(this, request, root, context));
  services->addFrameClient(this);
  hold();
  Upload* u = upload_.get();
  u->begin();
}

}  // namespace api::natives
