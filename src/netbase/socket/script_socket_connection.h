#pragma once
// The byte stream behind a script TCP socket: the received bytes the
// script reads (a DataInput), the send queue it writes (a DataOutput), the
// network access check before any connect, and the transport that does
// the TCP work. Everything runs on the player's main thread; the transport
// connects on its own thread and is polled by the per-frame service pass
// (serviceSocketConnections).
//
// Ownership: the transport is a message target of the player and owns the
// connection; the list of message targets frees the transport once it is
// closed, and the transport's destructor deletes its connection. The
// script object (the owner) reaches the connection until `close`.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/containers/byte_stream_buffer.h"
#include "netbase/socket/tls_session.h"
#include "platform/net/socket_address.h"
#include "platform/net/tcp_connection.h"
#include "vm/builtins/bytearray/data_io.h"

namespace tq {

class ScriptSocketConnection;

// The script object as the connection sees it.
class SocketConnectionOwner {
 public:
  using AccessDone = std::function<void(bool allowed)>;
  virtual ~SocketConnectionOwner() = default;
  virtual Toplevel* socketToplevel() const = 0;
  // The network access check for `policyUrl` ("xmlsocket://host:port");
  // `done` runs once, now or later (on the main thread).
  virtual void checkSocketAccess(const std::string& policyUrl, const std::string& host, int32_t port,
                                 AccessDone done) = 0;
  // The same check for an owner that connects where the host's policy
  // exchange got through: the answer carries that address (invalid: by
  // name) and its state (PolicyFileManager's address states). `attempt` 1
  // is the retry by name after a connect to a remembered address failed.
  // By default the plain check, always by name.
  struct AccessAnswer {
    bool allowed = false;
    SocketAddress address;
    int32_t addressState = 0;
  };
  using AddressedAccessDone = std::function<void(const AccessAnswer& answer)>;
  virtual void checkSocketAccessAddressed(const std::string& policyUrl, const std::string& host, int32_t port,
                                          int32_t attempt, AddressedAccessDone done) {
    checkSocketAccess(policyUrl, host, port, [done = std::move(done)](bool allowed) {
      AccessAnswer answer;
      answer.allowed = allowed;
      done(answer);
    });
  }
  // A connect to an address remembered from an earlier policy exchange
  // failed: the owner may try once more by name (a new connection whose
  // check is made with attempt 1 and that never connects to `failed`
  // again). By default the failure is reported as any other.
  virtual void retryConnectByName(const std::string& host, int32_t port, const SocketAddress& failed) {
    dispatchSocketError();
  }
  // The configuration's socket gate refused the host: SecurityErrorEvent
  // 2048 naming `target` ("host:port").
  virtual void dispatchGateRefusal(const std::string& target) = 0;
  virtual void dispatchConnect() = 0;
  virtual void dispatchSocketData(long length) = 0;
  virtual void dispatchClose() = 0;
  virtual void dispatchOutputProgress(uint64_t pending, uint64_t total) = 0;
  virtual void dispatchSocketError() = 0;
  // The connect did not succeed within the socket's time limit (refused by
  // the access check, or still connecting): SecurityErrorEvent 2048.
  virtual void dispatchTimeout() = 0;
  // A secure connection's handshake ended with an authority nobody here
  // trusts: 2 accepts the server for this connection, anything else
  // refuses it.
  virtual int32_t untrustedChain() { return 0; }
  // A secure connection's connect ended with this outcome (TlsOutcome),
  // just before its connect result is reported.
  virtual void tlsOutcome(int32_t code) {}
  // The connection let go of its owner (its `failed` flag at that moment).
  virtual void connectionReleased(bool failed) = 0;
  // The connection is being destroyed while it still had its owner (the
  // player's targets torn down first): forget it, call nothing on it.
  virtual void connectionDestroyed() = 0;
};

// The player's socket gate: with "DisableSockets" set only the hosts
// "EnableSocketsTo" names (ASCII case ignored) may be reached.
struct SocketGate {
  bool disableSockets = false;
  std::vector<std::string> enabledHosts;
  bool allows(const std::string& host) const;
};

// The TCP transport of one connection: the platform connection whose
// callbacks go to the ScriptSocketConnection it owns.
class SocketConnectionTransport final : public PlatformTcpConnection, private TargetCompanion {
 public:
  SocketConnectionTransport(MessageTargetOwner* player, ScriptSocketConnection* connection);
  SocketConnectionTransport(MessageTargetOwner* player, ScriptSocketConnection* connection, int descriptor);
  // Over TLS with these settings.
  SocketConnectionTransport(MessageTargetOwner* player, ScriptSocketConnection* connection, TlsSettings tls);
  ~SocketConnectionTransport() override;

  bool secure() const { return tls_ != nullptr; }
  // The current connect's TLS session, or null.
  TlsSession* tlsSession() const;
  std::shared_ptr<ConnectStage> connectStage() override;
  bool acceptConnect() override;

  TargetCompanion* companion() const override { return const_cast<SocketConnectionTransport*>(this); }
  bool readPaused() const override;
  // A connect holds the host's virtual clock still until it ends, for at
  // most kConnectHoldLimitMs of real time (NetConnection's wait limit): a
  // connect nobody answers, or a TLS server that never speaks, cannot stop
  // a headless run's clock, and the connect's time-out then comes on it.
  static constexpr int32_t kConnectHoldLimitMs = 10000;
  std::shared_ptr<void> connectHold() override;
  void poll() override;
  ScriptSocketConnection* connection() const { return connection_; }

 protected:
  void onConnectResult(bool failed) override;
  void onClosed() override;
  void onSent(uint64_t stillBuffered, int32_t bytesSent) override;
  void onData(bool error, const uint8_t* data, long count) override;
  long receiveRaw(void* buffer, size_t size) override;
  bool inputBuffered() const override;
  long sendRaw(const void* data, size_t count) override;
  void closeSocket() override;

 private:
  std::unique_ptr<TlsSettings> tls_;
  void detachFromMovie(bool, bool) override {}
  AsyncMessageTarget* connectionTarget() override { return this; }
  ScriptSocketConnection* connection_;
};

class ScriptSocketConnection final : public DataInput, public DataOutput {
 public:
  // Unread bytes above this stop the transport's reads until the script
  // takes some (TCP back-pressure holds a flooding peer).
  static constexpr uint64_t kInputLimit = 1 << 20;

  static ScriptSocketConnection* create(MessageTargetOwner* player, SocketConnectionOwner* owner);
  // A connection over TLS (a secure socket).
  static ScriptSocketConnection* createSecure(MessageTargetOwner* player, SocketConnectionOwner* owner,
                                              TlsSettings tls);
  static ScriptSocketConnection* createAccepted(MessageTargetOwner* player, SocketConnectionOwner* owner,
                                                int descriptor);

  // DataInput / DataOutput.
  Toplevel* toplevel() const override { return owner_ ? owner_->socketToplevel() : nullptr; }
  uint32_t available() override;
  void read(void* buffer, uint32_t count) override;
  void write(const void* buffer, uint32_t count) override;

  // The access check, then the connect (`retry` 1 on the retry by name
  // after a connect to a remembered address failed; `previous` is that
  // address, never connected to again by this connection).
  void connect(const std::string& host, int32_t port, int32_t retry, const SocketGate& gate, bool nagle,
               const SocketAddress& previous = SocketAddress());
  // The time limit of the connect, from now on the player's clock.
  void setTimeLimit(uint32_t ms);
  // Lets go of the owner and closes the transport; the transport's
  // release deletes this object later.
  void close();

  SocketConnectionTransport* transport() const { return transport_; }
  bool connected() const { return transport_ && transport_->state() == SocketConnection::kConnected; }
  bool failed() const { return failed_; }
  // The script half asked whether the connect failed (it gave up on it).
  bool queryFailure() {
    failureQueried_ = true;
    return failed_;
  }
  uint64_t unreadBytes() const { return input_.available(); }
  // The first `count` unread bytes, left unread; then taken by `consume`.
  uint32_t peek(void* buffer, uint32_t count) { return input_.read(buffer, count, true); }
  void consume(uint32_t count) { input_.consume(count); }

  // From the transport.
  void onConnectResult(bool failed);
  void onData(bool error, const uint8_t* data, long count);
  void onClosed();
  void onOutputProgress(uint64_t pending, uint64_t total);
  void transportGone() { transport_ = nullptr; }
  // The owner is being destroyed: nothing is reported to it any more.
  void forgetOwner() { owner_ = nullptr; }
  // The service pass: a connect past its time limit is reported once.
  void checkTimeLimit();

 private:
  ScriptSocketConnection(SocketConnectionOwner* owner) : owner_(owner) { objectEncoding = 3; }
  ~ScriptSocketConnection() override;
  friend class SocketConnectionTransport;
  void onAccessChecked(const SocketConnectionOwner::AccessAnswer& answer);

  SocketConnectionTransport* transport_ = nullptr;
  SocketConnectionOwner* owner_;
  ChunkedByteBuffer input_;
  std::string host_;
  int32_t port_ = 0;
  bool nagle_ = true;
  // How the current connect was made: the access check's address state
  // when it handed back an address (2: remembered from an earlier policy
  // exchange, which a failure retries by name), 3 by name.
  int32_t addressKind_ = 0;
  SocketAddress address_;  // the last address connected to
  bool failureQueried_ = false;
  bool failed_ = false;
  bool timing_ = false;
  int32_t startMs_ = 0;
  uint32_t limitMs_ = 0;
};

// "xmlsocket://" (or "tlssocket://" for a secure one) and the host (an IP
// literal in its canonical text, IPv6 in brackets), ':' and the port.
std::string socketPolicyUrl(const std::string& host, int32_t port, bool secure = false);

}  // namespace tq
