#include "netbase/policy/policy_file_manager.h"

#include <strings.h>

#include <utility>

#include "netbase/loader/header_block.h"
#include "netbase/policy/network_access.h"
#include "netbase/policy/socket_policy_exchange.h"
#include "netbase/policy/url_policy_response.h"
#include "netbase/security/sandbox.h"
#include "netbase/url/ip_address.h"
#include "netbase/url/parsed_url.h"
#include "platform/text/glint_string.h"

namespace tq {

namespace {

// Message numbers the manager itself logs.
constexpr int32_t kManagerNotLoaded = 55;
constexpr int32_t kManagerAccepted = 60;
constexpr int32_t kManagerNoHeaders = 63;
constexpr int32_t kManagerMetaRefused = 82;
constexpr int32_t kManagerGranted = 87;
constexpr int32_t kManagerRefused = 88;
constexpr int32_t kManagerReasonData = 93;
constexpr int32_t kManagerReasonHeaders = 94;
constexpr int32_t kManagerHighByte = 104;

bool sameUrlText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// A byte of 0x80 or above before the query.
bool highByteBeforeQuery(const std::string& url) {
  for (char c : url) {
    if (c == '?') return false;
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

bool startsNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::char_traits<char>::length(prefix)) == 0;
}

bool isNetworkPolicyUrl(const std::string& url) {
  return startsNoCase(url, "http://") || startsNoCase(url, "https://") || startsNoCase(url, "ftp://") ||
         startsNoCase(url, "rtmp://");
}

constexpr int32_t kManagerSocketOwnHost = 79;
constexpr int32_t kManagerSocketTimeout = 80;
constexpr int32_t kManagerMasterSelfInvalidated = 84;
constexpr int32_t kManagerSocketUnavailable = 89;

bool isPendingState(int32_t state) { return state == kPolicyNew || state == kPolicyLoading; }

std::string socketUrl(bool tls, const std::string& host, int32_t port) {
  return (tls ? "tlssocket://" : "xmlsocket://") + host + ":" + std::to_string(port);
}

// Hosts as the locations are keyed: ASCII case ignored.
std::string lowerHost(const std::string& host) {
  std::string out = host;
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return out;
}

std::string hostOf(const std::string& url) {
  ParsedUrl parsed(url.c_str(), nullptr, false);
  return parsed.host.text() ? parsed.host.text() : "";
}

}  // namespace

PolicyFileManager::PolicyFileManager(PolicyFileFetcher* fetcher, std::function<uint32_t()> clockMs)
    : fetcher_(fetcher), clock_(std::move(clockMs)) {}

PolicyFileManager::~PolicyFileManager() { shutDown(); }

void PolicyFileManager::message(int32_t level, int32_t number, const std::vector<std::string>& arguments) {
  if (log_) log_->message(level, number, arguments);
}

size_t PolicyFileManager::waitingChecks() const {
  size_t n = 0;
  for (const auto& r : records_) n += r->waiting.size();
  for (const auto& r : socketRecords_) n += r->waiting.size();
  return n;
}

int32_t PolicyFileManager::stateOf(const std::string& policyUrl) const {
  for (const auto& r : records_)
    if (sameUrlText(r->file->url(), policyUrl)) return r->state;
  return -1;
}

void PolicyFileManager::checkUrl(const std::string& targetUrl, const std::string& requesterUrl,
                                 int32_t sandboxKind, Completion done,
                                 const std::vector<std::string>& headerNames, bool platform) {
  Check c;
  c.platform = platform;
  c.headerNames = headerNames;
  c.target = targetUrl;
  c.requesterUrl = requesterUrl;
  c.requester = sandboxKind == kSandboxLocalWithNetwork ? "*" : hostOf(requesterUrl);
  c.requesterNotSecure = !startsNoCase(requesterUrl, "https:");
  c.done = std::move(done);
  decide(std::move(c));
}

int32_t PolicyFileManager::queryUrl(const std::string& targetUrl, const std::string& requesterUrl,
                                    int32_t sandboxKind) {
  int32_t verdict = kQueryRefused;
  bool undecided = false;
  Check c;
  c.target = targetUrl;
  c.requesterUrl = requesterUrl;
  c.requester = sandboxKind == kSandboxLocalWithNetwork ? "*" : hostOf(requesterUrl);
  c.requesterNotSecure = !startsNoCase(requesterUrl, "https:");
  c.done = [&verdict](bool allowed) { verdict = allowed ? kQueryAllowed : kQueryRefused; };
  c.undecided = &undecided;
  c.firstEvaluation = false;  // quiet: a query is asked often, and decides nothing new
  decide(std::move(c));
  return undecided ? kQueryUndecided : verdict;
}

PolicyFileManager::Record* PolicyFileManager::addRecord(const std::string& url, bool explicitLoad) {
  if (shutDown_) return nullptr;
  auto r = std::make_unique<Record>();
  r->server = hostOf(url);
  r->file = std::make_unique<PolicyFile>(url.c_str(), &serverFor(r->server), this);
  r->explicitLoad = explicitLoad;
  records_.push_back(std::move(r));
  return records_.back().get();
}

void PolicyFileManager::expireFailed() {
  const uint32_t now = clock_ ? clock_() : 0;
  for (size_t i = 0; i < records_.size();) {
    Record& r = *records_[i];
    // 31-bit wrap-around of the player's clock.
    if (r.state == kPolicyFailed && r.waiting.empty() && ((now - r.failedAt) & 0x7FFFFFFFu) >= kFailedExpiryMs)
      records_.erase(records_.begin() + std::ptrdiff_t(i));
    else
      ++i;
  }
}

void PolicyFileManager::decide(Check check) {
  auto refuse = [&](int32_t number, std::vector<std::string> args) {
    if (number) message(kPolicyLogError, number, args);
    if (check.done) check.done(false);
  };
  if (shutDown_) return refuse(0, {});
  if (highByteBeforeQuery(check.target)) return refuse(kManagerHighByte, {check.target});
  // Why the check is made, once: the data, and the headers when it sends any.
  const bool first = check.firstEvaluation;
  check.firstEvaluation = false;
  if (first) message(kPolicyLogOk, kManagerReasonData, {check.target, check.requesterUrl});
  if (first && !check.headerNames.empty() && !check.headerNames.front().empty())
    message(kPolicyLogOk, kManagerReasonHeaders, {check.target, check.requesterUrl});
  expireFailed();
  const std::string policyUrl = masterPolicyUrl(check.target.c_str());
  if (!isNetworkPolicyUrl(policyUrl) || hostOf(check.target).empty())
    return refuse(kManagerRefused, {check.target, check.requesterUrl});
  bool onRecord = false;
  bool validSeen = false;
  const bool needsHeaders = !check.headerNames.empty();
  // A header list whose first name is empty names nothing: refused.
  if (needsHeaders && check.headerNames.front().empty())
    return refuse(kManagerRefused, {check.target, check.requesterUrl});
  bool dataGranted = false;
  bool headersGranted = !needsHeaders;
  Record* pending = nullptr;
  for (const auto& rp : records_) {
    Record& r = *rp;
    if (r.state == kPolicyDuplicate) continue;
    if (sameUrlText(r.file->url(), policyUrl) || sameUrlText(r.file->finalUrl(), policyUrl)) onRecord = true;
    if (!r.file->covers(check.target.c_str())) continue;
    if (r.state == kPolicyNew || r.state == kPolicyLoading) {
      pending = &r;
      continue;
    }
    if (r.state != kPolicyValid) continue;
    const char* requester = check.requester.c_str();
    if (!dataGranted)
      dataGranted = r.file->allows(PolicyFile::kAccessRule, requester, check.requesterNotSecure, {}, 0);
    if (!headersGranted)
      headersGranted =
          r.file->allows(PolicyFile::kHeaderRule, requester, check.requesterNotSecure, check.headerNames, 0);
    if (dataGranted && headersGranted) {
      message(kPolicyLogOk, kManagerGranted, {check.target, check.requesterUrl, r.file->finalUrl()});
      if (check.done) check.done(true);
      return;
    }
    validSeen = true;
  }
  // A query decides from what is on record now: nothing waits, nothing loads.
  if (check.undecided && (pending || !onRecord)) {
    *check.undecided = true;
    return;
  }
  if (pending) {
    pending->waiting.push_back(std::move(check));
    return;
  }
  if (!onRecord && serverFor(hostOf(policyUrl)).urlKind != kMetaPolicyNone) {
    if (Record* r = addRecord(policyUrl, false)) {
      r->platform = check.platform;
      r->waiting.push_back(std::move(check));
      return;
    }
  }
  (void)validSeen;
  // No file lets the requester in; nobody can be asked for consent here.
  refuse(kManagerRefused, {check.target, check.requesterUrl});
}

bool PolicyFileManager::loadPolicyFile(const std::string& url) {
  if (shutDown_) return false;
  std::string socketHost;
  int32_t socketPort = 0;
  bool tls = false;
  if (parseSocketPolicyUrl(url.c_str(), &socketHost, &socketPort, &tls)) {
    // Only the first location named for a host counts; nothing loads until
    // a check for the host needs it.
    return socketLocations_.emplace(lowerHost(socketHost), SocketLocation{socketUrl(tls, socketHost, socketPort),
                                                                            socketHost, socketPort})
        .second;
  }
  if (!isNetworkPolicyUrl(url)) return false;
  GlintString canonical(url.c_str());
  canonicalizeUrlHost(canonical);
  const std::string text = canonical.text() ? canonical.text() : url;
  for (const auto& r : records_)
    if (sameUrlText(r->file->url(), text) || sameUrlText(r->file->finalUrl(), text)) return false;
  return addRecord(text, true) != nullptr;
}

void PolicyFileManager::service() {
  if (shutDown_) return;
  if (socketFetcher_) socketFetcher_->poll();
  // At most two socket policy connections at a time; the others wait for
  // a later pass.
  size_t socketLoads = 0;
  for (const auto& r : socketRecords_) socketLoads += r->fetching ? 1 : 0;
  for (size_t i = 0; i < socketRecords_.size() && socketLoads < kSocketLoadSlots; ++i) {
    SocketRecord& r = *socketRecords_[i];
    if (r.state != kPolicyNew) continue;
    ++socketLoads;
    r.state = kPolicyLoading;
    r.fetching = true;
    const std::string url = r.file->url();
    if (socketFetcher_)
      socketFetcher_->fetchSocketPolicy(url, r.file->host(), r.file->port());
    else
      onSocketPolicyResponse(url, nullptr, 0);
  }
  // By index: a fetch that answers at once may add records.
  for (size_t i = 0; i < records_.size(); ++i) {
    Record& r = *records_[i];
    if (r.state != kPolicyNew) continue;
    r.state = kPolicyLoading;
    r.fetching = true;
    const std::string url = r.file->url();
    PolicyFileFetcher* via = r.platform && platformFetcher_ ? platformFetcher_ : fetcher_;
    if (via)
      via->fetchPolicyFile(url);
    else
      onUrlPolicyResponse(url, url, false, nullptr, 0, nullptr);
  }
}

void PolicyFileManager::onUrlPolicyResponse(const std::string& requestedUrl, const std::string& finalUrl,
                                            bool loaded, const char* data, size_t length,
                                            const HttpHeaderBlock* headers) {
  if (shutDown_) return;
  Record* rec = nullptr;
  for (const auto& r : records_)
    if (r->fetching && sameUrlText(r->file->url(), requestedUrl)) {
      rec = r.get();
      break;
    }
  if (!rec) return;
  Record& r = *rec;
  r.fetching = false;
  if (!loaded) {
    if (!r.waiting.empty())
      message(r.explicitLoad ? kPolicyLogError : kPolicyLogWarning, kManagerNotLoaded, {requestedUrl});
    r.state = kPolicyFailed;
    r.failedAt = clock_ ? clock_() : 0;
    finishRecord(r);  // its waiting checks, and files waiting for it as their master
    return;
  }
  const std::string final = finalUrl.empty() ? requestedUrl : finalUrl;
  bool unique = true;
  for (const auto& other : records_) {
    if (other.get() == &r || other->state == kPolicyDuplicate) continue;
    if (sameUrlText(other->file->url(), final) || sameUrlText(other->file->finalUrl(), final) ||
        sameUrlText(other->file->finalUrl(), requestedUrl))
      unique = false;
  }
  UrlPolicyResponse response;
  response.requestedUrl = requestedUrl.c_str();
  response.finalUrl = final.c_str();
  response.data = data;
  response.length = data ? length : 0;
  response.headers = headers;
  response.unique = unique;
  bool headersUnreadable = false;
  r.state = decideUrlPolicyResponse(*r.file, response, &headersUnreadable);
  if (headersUnreadable) {
    if (!headersWarningGiven_) message(kPolicyLogWarning, kManagerNoHeaders, {});
    headersWarningGiven_ = true;
    ServerMetaPolicy& server = serverFor(r.server);
    server.urlKind = kMetaPolicyAll;
    server.urlSource = kMetaSourceHeadersUnreadable;
  }
  if (waitForMaster(r)) return;
  finishRecord(r);
}

bool PolicyFileManager::waitForMaster(Record& r) {
  if (r.state != kPolicyValid || r.file->isMaster()) return false;
  if (serverFor(r.server).urlSource != kMetaSourceNotSet) return false;
  const std::string masterUrl = masterPolicyUrl(r.file->finalUrl().c_str());
  if (!isNetworkPolicyUrl(masterUrl) || hostOf(masterUrl).empty()) return false;
  Record* master = nullptr;
  for (const auto& other : records_)
    if (other.get() != &r && other->state != kPolicyDuplicate &&
        (sameUrlText(other->file->url(), masterUrl) || sameUrlText(other->file->finalUrl(), masterUrl)))
      master = other.get();
  if (!master) master = addRecord(masterUrl, false);  // loads at the next service pass
  if (!master || (master->state != kPolicyNew && master->state != kPolicyLoading)) return false;
  master->platform = master->platform || r.platform;
  // Pending again: checks that need the file wait with it.
  r.state = kPolicyLoading;
  master->dependents.push_back(&r);
  return true;
}

void PolicyFileManager::finishRecord(Record& r) {
  if (r.state == kPolicyValid) {
    ServerMetaPolicy& server = serverFor(r.server);
    if (acceptedByMetaPolicy(*r.file, server)) {
      message(kPolicyLogOk, kManagerAccepted, {r.file->finalUrl()});
    } else {
      r.state = kPolicyRejected;
      message(kPolicyLogError, kManagerMetaRefused, {r.file->finalUrl(), metaPolicyName(server.urlKind)});
    }
  }
  runWaiting(r);
  // The master has spoken (or failed): its dependents are judged now.
  std::vector<Record*> dependents = std::move(r.dependents);
  r.dependents.clear();
  for (Record* d : dependents) {
    d->state = kPolicyValid;
    finishRecord(*d);
  }
}

void PolicyFileManager::runWaiting(Record& r) {
  std::vector<Check> waiting = std::move(r.waiting);
  r.waiting.clear();
  for (Check& c : waiting) decide(std::move(c));
}

// --------------------------------------------------------------- sockets

void PolicyFileManager::checkSocket(const std::string& host, int32_t port, const std::string& requesterUrl,
                                    int32_t sandboxKind, Completion done, bool tls) {
  checkSocketAddressed(
      host, port, requesterUrl, sandboxKind,
      [done = std::move(done)](bool allowed, const SocketAddress&, int32_t) {
        if (done) done(allowed);
      },
      tls, kAddressNone);
}

void PolicyFileManager::checkSocketAddressed(const std::string& host, int32_t port, const std::string& requesterUrl,
                                             int32_t sandboxKind, SocketCompletion done, bool tls, int32_t attempt) {
  SocketCheck c;
  c.host = host;
  c.port = port;
  c.tls = tls;
  c.requesterUrl = requesterUrl;
  c.requester = sandboxKind == kSandboxLocalWithNetwork ? "*" : hostOf(requesterUrl);
  c.done = std::move(done);
  c.addressState = attempt == kAddressRetry ? kAddressRetry : kAddressNone;
  decideSocket(std::move(c));
}

PolicyFileManager::SocketRecord* PolicyFileManager::addSocketRecord(const std::string& url, const std::string& host,
                                                                    int32_t port, bool explicitLoad) {
  if (shutDown_) return nullptr;
  auto r = std::make_unique<SocketRecord>();
  r->file = std::make_unique<PolicyFile>(
      PolicyFile::socketFile(url.c_str(), host, port, &serverFor(host), this, socketMasterPort_));
  r->file->isExplicit = explicitLoad;
  r->explicitLoad = explicitLoad;
  socketRecords_.push_back(std::move(r));
  return socketRecords_.back().get();
}

// The locations the script named for this host join the host's files,
// once: only while the master lets every file of the host count.
void PolicyFileManager::loadRegisteredLocations(const std::string& host) {
  const auto found = socketLocations_.find(lowerHost(host));
  if (found == socketLocations_.end()) return;
  const SocketLocation& location = found->second;
  for (const auto& r : socketRecords_)
    if (sameUrlText(r->file->host(), host) && r->file->port() == location.port &&
        sameUrlText(r->file->url(), location.url))
      return;
  SocketRecord* r = addSocketRecord(location.url, host, location.port, true);
  if (!r) return;
  const ServerMetaPolicy& server = serverFor(host);
  if (server.socketKind != kMetaPolicyAll) {
    r->state = kPolicyRejected;
    message(kPolicyLogError, kManagerMetaRefused, {location.url, metaPolicyName(server.socketKind)});
  }
}

void PolicyFileManager::decideSocket(SocketCheck check) {
  const std::string target = socketUrl(check.tls, check.host, check.port);
  auto refuse = [&](int32_t number) {
    if (number) message(kPolicyLogError, number, {target, check.requesterUrl});
    if (check.done) check.done(false, SocketAddress(), kAddressNone);
  };
  if (shutDown_ || check.host.empty()) return refuse(kManagerRefused);
  const bool firstEvaluation = check.firstEvaluation;
  check.firstEvaluation = false;
  if (!check.address.isValid() && check.addressState == kAddressNone) {
    // The address an earlier policy exchange with the host reached.
    const auto known = socketAddresses_.find(lowerHost(check.host));
    if (known != socketAddresses_.end() && known->second.isValid()) {
      check.address = known->second.withPort(uint16_t(check.port));
      check.addressState = kAddressRemembered;
    }
  }
  if (firstEvaluation && check.addressState == kAddressRetry) {
    // A retry by name asks again where loads of the host never got through.
    for (size_t i = 0; i < socketRecords_.size();) {
      SocketRecord& r = *socketRecords_[i];
      if (r.state == kPolicyFailed && !r.connected && r.waiting.empty() && sameUrlText(r.file->host(), check.host))
        socketRecords_.erase(socketRecords_.begin() + std::ptrdiff_t(i));
      else
        ++i;
    }
  }
  const uint32_t now = clock_ ? clock_() : 0;
  // Failed loads are asked again once they expire.
  for (size_t i = 0; i < socketRecords_.size();) {
    SocketRecord& r = *socketRecords_[i];
    if (r.state == kPolicyFailed && r.waiting.empty() && ((now - r.failedAt) & 0x7FFFFFFFu) >= kFailedExpiryMs)
      socketRecords_.erase(socketRecords_.begin() + std::ptrdiff_t(i));
    else
      ++i;
  }
  // The master decides first (and sets the host's meta-policy).
  SocketRecord* master = nullptr;
  for (const auto& r : socketRecords_)
    if (sameUrlText(r->file->host(), check.host) && r->file->port() == socketMasterPort_ &&
        r->state != kPolicyDuplicate) {
      master = r.get();
      break;
    }
  if (!master) {
    const auto location = socketLocations_.find(lowerHost(check.host));
    const bool named = location != socketLocations_.end() && location->second.port == socketMasterPort_;
    master = addSocketRecord(socketUrl(check.tls, check.host, socketMasterPort_), check.host, socketMasterPort_, named);
    if (!master) return refuse(kManagerRefused);
  }
  if (isPendingState(master->state)) {
    master->waiting.push_back(std::move(check));
    return;
  }
  loadRegisteredLocations(check.host);
  const bool requesterNotSecure = !startsNoCase(check.requesterUrl, "https:");
  bool onRecord = false;
  bool validSeen = false;
  bool connected = false;
  SocketRecord* pending = nullptr;
  // Newest first: a file added later (over TLS, a named location) speaks
  // before the master.
  for (auto it = socketRecords_.rbegin(); it != socketRecords_.rend(); ++it) {
    SocketRecord& r = **it;
    if (!sameUrlText(r.file->host(), check.host) || r.state == kPolicyDuplicate) continue;
    connected = connected || r.connected;
    if (sameUrlText(r.file->url(), target)) onRecord = true;
    if (!r.file->covers(target.c_str())) continue;
    if (isPendingState(r.state)) {
      pending = &r;
      continue;
    }
    if (r.state != kPolicyValid) continue;
    if (r.file->allows(PolicyFile::kAccessRule, check.requester.c_str(), requesterNotSecure, {}, check.port)) {
      // A TLS connection needs a file that itself came over TLS.
      if (check.tls && !startsNoCase(r.file->finalUrl(), "tlssocket://")) return refuse(kManagerRefused);
      message(kPolicyLogOk, kManagerGranted, {target, check.requesterUrl, r.file->finalUrl()});
      if (check.done) check.done(true, check.address, check.address.isValid() ? check.addressState : kAddressNone);
      return;
    }
    validSeen = true;
  }
  if (pending) {
    pending->waiting.push_back(std::move(check));
    return;
  }
  // The file on the target port itself, when the host's meta-policy lets
  // every file count.
  if (!onRecord && serverFor(check.host).socketKind == kMetaPolicyAll) {
    if (SocketRecord* r = addSocketRecord(target, check.host, check.port, false)) {
      r->waiting.push_back(std::move(check));
      return;
    }
  }
  if (!connected) return refuse(kManagerSocketUnavailable);
  // A high port of the very host the content came from is still a
  // policy matter: said apart in the log.
  if (check.port >= 1024 && check.requester == check.host) {
    message(kPolicyLogError, kManagerSocketOwnHost, {check.requesterUrl});
    if (check.done) check.done(false, SocketAddress(), kAddressNone);
    return;
  }
  (void)validSeen;
  refuse(kManagerRefused);
}

void PolicyFileManager::onSocketPolicyResponse(const std::string& url, const char* data, size_t length,
                                               bool connected, int32_t failure, const SocketAddress* peer) {
  if (shutDown_) return;
  SocketRecord* rec = nullptr;
  for (const auto& r : socketRecords_)
    if (r->fetching && sameUrlText(r->file->url(), url)) {
      rec = r.get();
      break;
    }
  if (!rec) return;
  rec->fetching = false;
  rec->connected = connected;
  if (connected && peer && peer->isValid()) {
    // Later connects to the host go where this load got through, and so
    // do the checks that waited for it.
    const SocketAddress reached = peer->withPort(0);
    socketAddresses_[lowerHost(rec->file->host())] = reached;
    for (SocketCheck& c : rec->waiting)
      if (!c.address.isValid()) {
        c.address = reached.withPort(uint16_t(c.port));
        c.addressState = kAddressFromPolicyLoad;
      }
  }
  ServerMetaPolicy& server = serverFor(rec->file->host());
  const int32_t badLevel = rec->explicitLoad ? kPolicyLogError : kPolicyLogWarning;
  if (!data && failure == SocketPolicyExchange::kTooBig) {
    // What came was no file to keep: rejected for good, not retried.
    rec->state = kPolicyRejected;
    message(kPolicyLogError, kPolicyResponseTooBig, {url});
  } else if (!data && failure == SocketPolicyExchange::kNotPolicyFile) {
    rec->state = kPolicyRejected;
    message(badLevel, kPolicyBadFile, {url});
  } else if (!data) {
    if (failure == kSocketLoadTimedOut) message(kPolicyLogWarning, kManagerSocketTimeout, {url});
    if (rec->explicitLoad)
      message(kPolicyLogError, kManagerNotLoaded, {url});
    else if (!rec->waiting.empty())
      message(kPolicyLogWarning, kManagerNotLoaded, {url});
    rec->state = kPolicyFailed;
    rec->failedAt = clock_ ? clock_() : 0;
  } else if (rec->file->parseResponse(data, length)) {
    // A master without "site-control" lets every file of its host count.
    if (server.socketSource == kMetaSourceNotSet) {
      server.socketKind = kMetaPolicyAll;
      server.socketSource = kMetaSourceDefault;
    }
    if (rec->file->isMaster() && server.socketKind == kMetaPolicyNone) {
      rec->state = kPolicyRejected;
      if (!rec->file->accessRules().empty()) message(kPolicyLogError, kManagerMasterSelfInvalidated, {url});
    } else {
      rec->state = kPolicyValid;
      message(kPolicyLogOk, kManagerAccepted, {url});
    }
  } else {
    rec->state = kPolicyRejected;
    // Too big was logged (83) by the file itself.
    if (rec->file->failureReason() != PolicyFile::kTooBig) message(badLevel, kPolicyBadFile, {url});
  }
  // No master answer at all: the host's files count as they come.
  if (server.socketSource == kMetaSourceNotSet) {
    server.socketKind = kMetaPolicyAll;
    server.socketSource = kMetaSourceDefault;
  }
  std::vector<SocketCheck> waiting = std::move(rec->waiting);
  rec->waiting.clear();
  for (SocketCheck& c : waiting) decideSocket(std::move(c));
}

void PolicyFileManager::tlsRequired(const PolicyFile& file) {
  const std::string url = socketUrl(true, file.host(), file.port());
  for (const auto& r : socketRecords_)
    if (sameUrlText(r->file->url(), url)) return;
  addSocketRecord(url, file.host(), file.port(), false);
}

void PolicyFileManager::shutDown() {
  if (shutDown_) return;
  shutDown_ = true;
  // Nothing is told: the content is going away with the player.
  records_.clear();
  socketRecords_.clear();
}

}  // namespace tq
