// PolicyFileManager: the policy files of every server the player's content
// touched, and the checks waiting for them. One per player; everything runs
// on the player's thread.
//
// A check that policy files must decide (the network rules found another
// domain) names its target and requester; the manager answers at once from
// a decided file, or queues the check on the file that is loading, or
// makes a record for the target server's master file ("/crossdomain.xml"),
// which the next `service` pass hands to the fetcher. When the fetcher
// reports the response (`onUrlPolicyResponse`) the file is decided by the
// response rules (url_policy_response.h) and its waiting checks run again.
// A file that did not load is tried again 10 s after it failed.
//
// Every check ends: allowed, or refused with a logged reason, unless the
// player shuts down first (`shutDown` drops the waiting checks untold). Memory is one record per distinct policy URL
// plus the waiting checks.
//
// Socket targets are decided by the socket policy files of their host: the
// master file from the master port is loaded first through the socket
// fetcher (netbase/socket); when it does not let the requester in and the
// host's socket meta-policy is "all" (a master without "site-control", or
// none at all), the file served on the target port itself is asked, and
// the locations the script named (`loadPolicyFile` with "xmlsocket://" or
// "tlssocket://") join once the master allows them. A TLS connection is
// let in only by a file that came over TLS.
//
// A valid file that is not its server's master, loaded while the server's
// meta-policy is still unknown, waits for the master (loaded for it when
// nobody asked for it yet) and is judged by the meta-policy the master
// gives; without a master to wait for it is judged at once.
//
// Checks made for the platform's own requests (`platform`) have the master
// files they add fetched through the platform fetcher (the player's
// network delegate) when one is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "netbase/policy/policy_file.h"
#include "platform/net/socket_address.h"

namespace tq {

class HttpHeaderBlock;

// Starts the fetch of one URL policy file; the result comes back through
// `PolicyFileManager::onUrlPolicyResponse` (also when the fetch could not
// start: then report it as not loaded).
class PolicyFileFetcher {
 public:
  virtual ~PolicyFileFetcher() = default;
  virtual void fetchPolicyFile(const std::string& url) = 0;
};

// Starts the load of one socket policy file from host:port; the result
// comes back through `PolicyFileManager::onSocketPolicyResponse`.
class SocketPolicyFetcher {
 public:
  virtual ~SocketPolicyFetcher() = default;
  virtual void fetchSocketPolicy(const std::string& url, const std::string& host, int32_t port) = 0;
  // The manager's service pass: finished loads report now.
  virtual void poll() {}
};

class PolicyFileManager final : public PolicyLog {
 public:
  using Completion = std::function<void(bool allowed)>;
  // `clockMs` is the player's millisecond clock (wrap-around allowed).
  PolicyFileManager(PolicyFileFetcher* fetcher, std::function<uint32_t()> clockMs);
  ~PolicyFileManager() override;
  PolicyFileManager(const PolicyFileManager&) = delete;
  PolicyFileManager& operator=(const PolicyFileManager&) = delete;

  // Whether content from `requesterUrl` (its sandbox kind decides the
  // "*" requester of local-with-network content) may read `targetUrl`,
  // and, when `headerNames` is not empty, send it those headers (a file's
  // header rules must grant them too; grants add up over the files that
  // cover the target). `done` runs once: now, or when the file it waits
  // for is decided.
  void checkUrl(const std::string& targetUrl, const std::string& requesterUrl, int32_t sandboxKind,
                Completion done, const std::vector<std::string>& headerNames = {}, bool platform = false);
  // The same decision from the files on record now, for a caller that
  // cannot wait: 1 allowed, 4 refused, 3 undecided (a file that would
  // decide is loading or was never asked for; nothing is loaded for it and
  // nothing waits).
  static constexpr int32_t kQueryAllowed = 1;
  static constexpr int32_t kQueryUndecided = 3;
  static constexpr int32_t kQueryRefused = 4;
  int32_t queryUrl(const std::string& targetUrl, const std::string& requesterUrl, int32_t sandboxKind);
  // The fetcher of the files platform checks add (null: the usual one).
  void setPlatformFetcher(PolicyFileFetcher* fetcher) { platformFetcher_ = fetcher; }
  // Whether content from `requesterUrl` may open a socket to host:port:
  // decided by the socket policy files of that host (its master file on
  // the master port is loaded first). `done` runs once, now or later.
  // `tls`: the connection is a TLS one (only a file loaded over TLS lets
  // it in).
  void checkSocket(const std::string& host, int32_t port, const std::string& requesterUrl, int32_t sandboxKind,
                   Completion done, bool tls = false);
  // The same check, answering also the address to connect to: the
  // address a policy load reached on that host, with the target port.
  // Address states: 0 none (connect by name), 2 the host's address
  // remembered from an earlier policy exchange, 3 the address the policy
  // load made for this check reached. `attempt` 1 is the retry by name
  // after a connect to a remembered address failed: the remembered address
  // is not handed back and the host's failed loads are forgotten.
  static constexpr int32_t kAddressNone = 0;
  static constexpr int32_t kAddressRetry = 1;
  static constexpr int32_t kAddressRemembered = 2;
  static constexpr int32_t kAddressFromPolicyLoad = 3;
  using SocketCompletion = std::function<void(bool allowed, const SocketAddress& address, int32_t addressState)>;
  void checkSocketAddressed(const std::string& host, int32_t port, const std::string& requesterUrl,
                            int32_t sandboxKind, SocketCompletion done, bool tls, int32_t attempt);
  void setSocketFetcher(SocketPolicyFetcher* fetcher) { socketFetcher_ = fetcher; }
  // The port master socket policy files are asked on (843 unless the
  // configuration names another).
  void setSocketMasterPort(int32_t port) { socketMasterPort_ = port; }
  // What a socket policy load gave (`data` null: it did not load);
  // `connected`: the server was reached (its address is known);
  // `failure`: why it did not load (a SocketPolicyExchange reason: too big,
  // not a policy file; or kSocketLoadTimedOut).
  static constexpr int32_t kSocketLoadTimedOut = 3;
  // `peer`: the address the load reached (null or invalid: unknown).
  void onSocketPolicyResponse(const std::string& url, const char* data, size_t length, bool connected,
                              int32_t failure = 0, const SocketAddress* peer = nullptr);
  void onSocketPolicyResponse(const std::string& url, const char* data, size_t length) {
    onSocketPolicyResponse(url, data, length, data != nullptr);
  }
  // An explicit policy file (the script's loadPolicyFile): a record for a
  // network URL not on record yet, or, for "xmlsocket://host:port" and
  // "tlssocket://host:port", the location of a socket file for that host
  // (the first per host counts; loaded when a check for the host needs
  // it). False when nothing was added.
  bool loadPolicyFile(const std::string& url);
  // PolicyLog: an "xmlsocket://" file said "tls-required": the same
  // server's file over TLS gets a record of its own.
  void tlsRequired(const PolicyFile& file) override;
  // Once per processed frame: new records are handed to the fetcher.
  void service();
  // What a fetch gave: `requestedUrl` as handed to the fetcher, the URL it
  // ended at, the body and the response headers (null: unreadable).
  void onUrlPolicyResponse(const std::string& requestedUrl, const std::string& finalUrl, bool loaded,
                           const char* data, size_t length, const HttpHeaderBlock* headers);
  // The player is going away: waiting checks are dropped without an
  // answer, nothing loads, responses are ignored.
  void shutDown();

  // The log the messages go to (the player's policy log); null for none.
  void setLog(PolicyLog* log) { log_ = log; }
  // PolicyLog: the records' messages, passed on.
  void message(int32_t level, int32_t number, const std::vector<std::string>& arguments) override;

  // For tests and the frame step: records and waiting checks.
  size_t recordCount() const { return records_.size(); }
  size_t waitingChecks() const;
  // The state of the record for a policy URL (PolicyFileState), -1 for none.
  int32_t stateOf(const std::string& policyUrl) const;

  // A failed record is tried again after this long.
  static constexpr uint32_t kFailedExpiryMs = 10000;
  static constexpr size_t kSocketLoadSlots = 2;

 private:
  struct Check {
    std::string target;
    std::string requester;  // the requester's domain, or "*"
    std::string requesterUrl;
    bool requesterNotSecure = true;
    std::vector<std::string> headerNames;
    Completion done;
    bool platform = false;
    // Cleared by the first decision: why the check is made is logged once.
    bool firstEvaluation = true;
    // A query (queryUrl): set instead of waiting or loading.
    bool* undecided = nullptr;
  };
  struct Record {
    std::unique_ptr<PolicyFile> file;
    std::string server;  // the host the meta-policy belongs to
    int32_t state = 0;
    uint32_t failedAt = 0;
    bool explicitLoad = false;
    bool fetching = false;
    bool platform = false;
    std::vector<Check> waiting;
    // Valid files waiting for this master's meta-policy.
    std::vector<Record*> dependents;
  };
  void decide(Check check);
  void finishRecord(Record& r);
  // A valid non-master file while its server's meta-policy is unknown:
  // true when it now waits for its master.
  bool waitForMaster(Record& r);
  void runWaiting(Record& r);
  void expireFailed();
  Record* addRecord(const std::string& url, bool explicitLoad);
  ServerMetaPolicy& serverFor(const std::string& host) { return servers_[host]; }

  struct SocketCheck {
    std::string host;
    int32_t port = 0;
    std::string requester;
    std::string requesterUrl;
    SocketCompletion done;
    bool tls = false;
    SocketAddress address;
    int32_t addressState = kAddressNone;
    bool firstEvaluation = true;
  };
  struct SocketRecord {
    std::unique_ptr<PolicyFile> file;
    int32_t state = 0;
    uint32_t failedAt = 0;
    bool fetching = false;
    bool explicitLoad = false;
    bool connected = false;  // its server answered the connection
    std::vector<SocketCheck> waiting;
  };
  // A socket file location named by the script.
  struct SocketLocation {
    std::string url;
    std::string host;
    int32_t port = 0;
  };
  void decideSocket(SocketCheck check);
  SocketRecord* addSocketRecord(const std::string& url, const std::string& host, int32_t port, bool explicitLoad);
  void loadRegisteredLocations(const std::string& host);

  PolicyFileFetcher* fetcher_;
  PolicyFileFetcher* platformFetcher_ = nullptr;
  SocketPolicyFetcher* socketFetcher_ = nullptr;
  int32_t socketMasterPort_ = kDefaultSocketMasterPort;
  std::vector<std::unique_ptr<SocketRecord>> socketRecords_;  // oldest first
  std::map<std::string, SocketLocation> socketLocations_;  // by host, case ignored
  // The address each host's socket policy load last reached (port 0).
  std::map<std::string, SocketAddress> socketAddresses_;  // by host, case ignored
  std::function<uint32_t()> clock_;
  PolicyLog* log_ = nullptr;
  std::vector<std::unique_ptr<Record>> records_;  // oldest first
  std::map<std::string, ServerMetaPolicy> servers_;
  bool shutDown_ = false;
  bool headersWarningGiven_ = false;
};

}  // namespace tq
