#pragma once
// Relaying through a TURN server (STUN messages, no authentication): the
// client asks for a relayed address, keeps the allocation alive, installs a
// permission for each peer address it sends to, wraps datagrams to peers in
// Send indications and unwraps the peers' datagrams from Data indications.
// Everything else arriving on the relay socket passes through untouched.
//
// Only servers that allow unauthenticated allocations work: no credentials
// are sent and error responses are ignored (an allocation the server refuses
// ends in onAllocationFailed after the timeout).
//
// What is trusted: a STUN message is taken only from the server's address,
// and a success response only when its transaction id is one of the last
// four requests sent (and only once), so a third party that reaches the
// relay socket can neither fake an allocation nor inject relayed data.
// Permissions (which servers require before relaying anything to or from a
// peer) are created before the first Send indication to a peer's address
// and refreshed every 240 s while that address is in use.
//
// Time comes only from the timer list's clock. The owner calls close()
// before dropping its reference (the client's timers hold it).
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/rtmfp/support/ref_object.h"

namespace tq::rtmfp {

class CallbackTimer;
class CryptoAdapter;
class SocketAddress;
class TimerList;
class TurnClient;

class TurnListener : public RefObject {
 public:
  ~TurnListener() override = default;
  virtual void onAllocated(TurnClient* client, void* context) { (void)client, (void)context; }
  virtual void onAllocationFailed(TurnClient* client, void* context) { (void)client, (void)context; }
  // A relayed datagram (source: the peer) or a passed-through one (source:
  // where it came from). The base drops it; the instance's listener hands it
  // to the instance's datagram input.
  virtual void onDatagramReceived(TurnClient* client, void* context, const uint8_t* bytes, size_t length,
                                  const sockaddr* source, size_t sourceLength, void* extra) {
    (void)client, (void)context, (void)bytes, (void)length, (void)source, (void)sourceLength, (void)extra;
  }
  virtual void sendToServer(TurnClient* client, void* context, const uint8_t* bytes, size_t length,
                            const sockaddr* server, size_t serverLength) = 0;
};

class TurnClient : public RefObject {
 public:
  static constexpr uint32_t kMagicCookie = 0x2112A442;
  static constexpr int32_t kRetryPeriod = 5000;
  static constexpr int32_t kAllocationTimeout = 39000;
  static constexpr int32_t kPermissionRefresh = 240000;
  static constexpr size_t kMaxAttributes = 0xfffc;
  static constexpr size_t kMaxSoftwareName = 1024;
  static constexpr size_t kTrackedTransactions = 4;
  enum MessageType : uint16_t {
    kAllocateRequest = 0x0003,
    kAllocateSuccess = 0x0103,
    kRefreshRequest = 0x0004,
    kRefreshSuccess = 0x0104,
    kCreatePermissionRequest = 0x0008,
    kCreatePermissionSuccess = 0x0108,
    kSendIndication = 0x0016,
    kDataIndication = 0x0017,
  };

  // Null when an argument is missing or the adapter gives no random bytes
  // for the transaction counter. Time and timers come from `timers`.
  static TurnClient* create(TimerList* timers, CryptoAdapter* adapter, TurnListener* listener, void* context);
  ~TurnClient() override;

  // Null: no name. False (and no name) for a text over 1024 bytes.
  bool setSoftwareName(const char* text);
  // Family AF_INET or AF_INET6. A null server succeeds without starting.
  bool start(const sockaddr* server, int family);
  void stop();
  void close();
  bool relayedTransportAddress(void* bytes, size_t* size) const;
  // Only when allocated and the data fits; a new peer address first gets a
  // permission.
  bool sendTo(const uint8_t* bytes, size_t length, const sockaddr* peer);
  // Every datagram arriving on the relay socket.
  void receive(const uint8_t* bytes, size_t length, const sockaddr* source, size_t sourceLength, void* extra);

  bool isAllocated() const { return flags_ & kAllocated; }
  bool isClosed() const { return flags_ & kClosed; }
  uint64_t transactionCounter() const { return transactionCounter_; }
  // Tests: set the counter (the transaction id of the next message).
  void setTransactionCounter(uint64_t value) { transactionCounter_ = value; }
  size_t permissionCount() const { return permissions_.size(); }
  // Permission successes the server confirmed.
  uint32_t permissionsConfirmed() const { return permissionsConfirmed_; }
  // Due time of the retry timer (for the refresh interval), or 0.
  uint64_t retryDueTime() const;
  bool hasTimeoutTimer() const { return timeoutTimer_ != nullptr; }

 private:
  enum : uint8_t { kClosed = 1, kAllocated = 2 };
  struct Permission {
    SocketAddress* address;  // port ignored: permissions are per IP address
    bool usedSinceRefresh;
  };
  TurnClient(TimerList* timers, CryptoAdapter* adapter, TurnListener* listener, void* context);
  static void onRetry(CallbackTimer* timer, uint64_t now, RefObject* context);
  static void onTimeout(CallbackTimer* timer, uint64_t now, RefObject* context);
  static void onPermissionTimer(CallbackTimer* timer, uint64_t now, RefObject* context);
  void sendRequest();
  void allocationTimedOut();
  void refreshPermissions();
  void cancelTimer(CallbackTimer*& timer);
  // Starts a message: header with the next transaction id.
  void beginMessage(std::vector<uint8_t>& message, uint16_t type, bool tracked);
  static void appendAttribute(std::vector<uint8_t>& message, uint16_t type, const void* value, size_t length);
  static void appendXorAddress(std::vector<uint8_t>& message, uint16_t type, const SocketAddress& address);
  bool finishAndSend(std::vector<uint8_t>& message);
  bool sendPermission(const SocketAddress& peer);
  bool takeOutstanding(const uint8_t id[12]);
  void clearPermissions();

  TimerList* timers_;
  CryptoAdapter* adapter_;
  TurnListener* listener_;
  void* context_;
  int family_ = AF_INET;
  SocketAddress* serverAddress_ = nullptr;
  SocketAddress* relayedAddress_ = nullptr;
  CallbackTimer* retryTimer_ = nullptr;
  CallbackTimer* timeoutTimer_ = nullptr;
  CallbackTimer* permissionTimer_ = nullptr;
  uint64_t transactionCounter_ = 0;
  uint8_t* softwareName_ = nullptr;
  size_t softwareLength_ = 0;
  uint8_t outstanding_[kTrackedTransactions][12] = {};
  bool outstandingUsed_[kTrackedTransactions] = {};
  size_t nextOutstanding_ = 0;
  std::vector<Permission> permissions_;
  uint32_t permissionsConfirmed_ = 0;
  uint8_t flags_ = 0;
};

}  // namespace tq::rtmfp
