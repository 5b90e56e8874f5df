// One policy file of one server: a small XML document by which the server
// lets content from other domains read its data, send it headers or open
// its socket ports. This record holds what the document said (its allow
// rules), where it applies (its scope), the server-wide meta-policy it
// or the HTTP response set, and the test whether it lets a requester in.
//
// It knows nothing of loading or of the checks waiting for it: the manager
// that fetches policy files owns those, keeps the per-server meta-policy
// state and the log, and answers through PolicyLog. Not built here yet:
// the manager itself (fetching over HTTP and sockets, the waiting checks,
// the "tls-required" follow-up record, which this file only announces).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netbase/url/ip_address.h"

namespace tq {

class PolicyFile;

enum MetaPolicyKind : int32_t {
  kMetaPolicyNotSet = 0,
  kMetaPolicyAll = 1,
  kMetaPolicyByContentType = 2,
  kMetaPolicyByFtpFilename = 3,
  kMetaPolicyMasterOnly = 4,
  kMetaPolicyNone = 5,
};
// "all", "by-content-type", ...; "" for kMetaPolicyNotSet and out-of-range kinds.
const char* metaPolicyName(int32_t kind);

enum MetaPolicySource : int32_t {
  kMetaSourceNotSet = 0,
  kMetaSourceHeadersUnreadable = 1,
  kMetaSourceDefault = 2,
  kMetaSourceMasterContentType = 3,
  kMetaSourceHttpHeader = 4,
  kMetaSourceSiteControl = 5,
};

// The meta-policy state of one server (the manager keeps one per server).
struct ServerMetaPolicy {
  int32_t urlKind = kMetaPolicyNotSet;
  int32_t urlSource = kMetaSourceNotSet;
  int32_t socketKind = kMetaPolicyNotSet;
  int32_t socketSource = kMetaSourceNotSet;
};

// Log levels of policy messages.
enum PolicyLogLevel : int32_t { kPolicyLogOk = 0, kPolicyLogWarning = 2, kPolicyLogError = 3 };

// Message numbers this record logs.
enum PolicyMessage : int32_t {
  kPolicyBadFile = 56,
  kPolicyBadContentType = 61,
  kPolicyNoContentType = 62,
  kPolicyRedirected = 64,
  kPolicyCrossDomainRedirect = 65,
  kPolicyMetaHeaderUnknown = 67,
  kPolicyMetaHeaderFtp = 68,
  kPolicyMetaHeaderConflict = 69,
  kPolicyMetaHeaderPrevious = 70,
  kPolicySiteControlNotMaster = 72,
  kPolicyMetaBadByType = 73,
  kPolicyMetaBadByFtp = 74,
  kPolicyMetaBadThisResponse = 75,
  kPolicyMetaFileUnknown = 76,
  kPolicyMetaFilePrevious = 77,
  kPolicyNoneThisResponse = 71,
  kPolicyMetaDefault = 78,
  kPolicyMetaImplicit = 81,
  kPolicyResponseTooBig = 83,
  kPolicyBadPortSpec = 85,
  kPolicyBadAllow = 86,
  kPolicyBadSecureAttribute = 91,
  kPolicySocketSecureAttribute = 92,
  kPolicyHighByteUrl = 103,
};

// What a policy file asks of its owner.
class PolicyLog {
 public:
  virtual ~PolicyLog() = default;
  virtual void message(int32_t level, int32_t number, const std::vector<std::string>& arguments) {}
  // An "xmlsocket://" file said "tls-required": its owner adds the record
  // for the same server over "tlssocket://".
  virtual void tlsRequired(const PolicyFile& file) {}
  // One of this machine's own addresses.
  virtual bool isOwnAddress(const IpAddress& address) { return false; }
};

struct PortRange {
  bool all = false;
  int32_t from = 0;
  int32_t to = 0;
};

struct AllowRule {
  std::string domain;  // "*", "*.suffix", a host name or a canonical IP text
  bool allowInsecure = true;
  std::vector<std::string> headerPatterns;  // header rules only
  std::vector<PortRange> ports;             // socket policy files only
};

// Longest response body read as a policy file.
inline constexpr size_t kMaxPolicyFileBytes = size_t(1) << 20;
// The port a server's master socket policy file is served from.
inline constexpr int32_t kDefaultSocketMasterPort = 843;

class PolicyFile {
 public:
  enum RuleKind : int32_t { kAccessRule = 0, kHeaderRule = 1 };
  enum FailureReason : int32_t { kNoFailure = 0, kTooBig = 1, kNotPolicyFile = 2 };

  // A URL policy file requested from `url`.
  PolicyFile(const char* url, ServerMetaPolicy* server, PolicyLog* log);
  // A socket policy file: `url` is "xmlsocket://host:port" or
  // "tlssocket://host:port".
  static PolicyFile socketFile(const char* url, const std::string& host, int32_t port, ServerMetaPolicy* server,
                               PolicyLog* log, int32_t masterPort = kDefaultSocketMasterPort);

  // The URL the file finally came from (after redirects); recomputes the
  // scope and whether the file is its server's master.
  void setFinalUrl(const char* url);
  void setAddress(const IpAddress& address) { address_ = address; }

  // Reads a document into the rule lists; false when it is not a valid
  // policy file (no rules are kept then).
  bool parse(const char* text);
  // A response body: too big (reason 1, error 83 logged) or not a policy
  // file (reason 2) fails; NUL bytes end the document early.
  bool parseResponse(const char* data, size_t length);

  bool addAllowRule(int32_t kind, const char* domain, const char* secure, const char* headers, const char* toPorts);
  // `port` 0 tests no port. `requester` is the requesting content's domain
  // ("*" for local-with-network content).
  bool allows(int32_t kind, const char* requester, bool requesterNotSecure,
              const std::vector<std::string>& headerNames, int32_t port) const;
  void applySiteControl(const char* value);
  void applyMetaPolicyHeader(const char* value, bool* noneThisResponse);
  // 4 socket, else by URL: 1 http, 2 https, 3 ftp, 0 other.
  int32_t schemeKind() const;
  bool covers(const char* url) const;

  const std::string& url() const { return url_; }
  const std::string& finalUrl() const { return finalUrl_; }
  const std::string& scope() const { return scope_; }
  const std::string& secondScope() const { return secondScope_; }
  bool isMaster() const { return isMaster_; }
  bool isSocket() const { return isSocket_; }
  int32_t port() const { return port_; }
  const std::string& host() const { return host_; }
  int32_t failureReason() const { return failureReason_; }
  const std::vector<AllowRule>& accessRules() const { return accessRules_; }
  const std::vector<AllowRule>& headerRules() const { return headerRules_; }
  PolicyLog* policyLog() const { return log_; }

  std::string contentType;  // of the HTTP response, cut at ';'
  bool isExplicit = false;

 private:
  PolicyFile(ServerMetaPolicy* server, PolicyLog* log) : server_(server), log_(log) {}
  void log(int32_t level, int32_t number, std::vector<std::string> arguments) const;
  bool parseDocument(const char* text);
  bool parsePortList(const char* text, std::vector<PortRange>& out) const;
  const std::string& effectiveUrl() const { return finalUrl_.empty() ? url_ : finalUrl_; }

  ServerMetaPolicy* server_;
  PolicyLog* log_;
  std::string url_;
  std::string finalUrl_;
  std::string scope_;
  std::string secondScope_;
  std::string host_;
  IpAddress address_;
  int32_t port_ = 0;
  int32_t masterPort_ = kDefaultSocketMasterPort;
  bool isMaster_ = false;
  bool isSocket_ = false;
  int32_t failureReason_ = kNoFailure;
  std::vector<AllowRule> accessRules_;
  std::vector<AllowRule> headerRules_;
  std::vector<std::string> urlArguments_;  // {url_} for messages naming only it (url_ never changes)
};

// The early test on a partial socket response: false only once the first
// element is seen to be something else than "cross-domain-policy" (or the
// first node is text that is not a byte-order mark).
bool looksLikePolicyFile(const char* text);
// The same test with its three answers: 1 the first element is
// "cross-domain-policy", -1 something else came first, 0 not yet known.
int policyFilePrefixState(const char* text);
// Scheme, host and port as written, then "/crossdomain.xml"; a text without
// "://" comes back as it is.
std::string masterPolicyUrl(const char* url);
// A host name as policy files name one: letters or '-' somewhere; no ':';
// no '[' first, no ']' last; no '.' at either end or twice in a row.
bool isPolicyHostName(const std::string& text);
// The header name list of a header rule ("*", or names with optional '*'
// suffixes between single commas); false for anything else.
bool parseHeaderPatterns(const char* text, std::vector<std::string>& out);

}  // namespace tq
