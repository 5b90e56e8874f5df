#pragma once
// TCP connections of the player: a message target with a connection state
// and a send buffer. Connecting runs on a background thread; flushing,
// polling and reading run on the main thread without blocking. Users
// (script sockets, remoting, the remote debugger) derive and receive their
// events through the virtual operations.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/containers/byte_stream_buffer.h"
#include "platform/net/socket_address.h"
#include "platform/net/sockets.h"
#include "platform/text/glint_string.h"
#include "platform/threads/async_message_target.h"
#include "platform/threads/safe_thread.h"

namespace tq {

class SocketConnection : public AsyncMessageTarget {
 public:
  enum State { kClosed = 0, kConnectingByName = 1, kConnectingToAddress = 2, kConnected = 3 };

  explicit SocketConnection(MessageTargetOwner* owner, int initialState = kClosed);

  // Queue bytes for sending; dropped while the state is closed.
  void appendText(const char* text);
  void appendByte(uint8_t value);
  void appendBytes(const void* data, size_t count);

  // Moves to a new state and reports it: 3 reports a successful connect;
  // 0 reports a failed connect, or the close of a connection (unless quiet),
  // then closes the socket and the target.
  virtual void setState(int newState, bool quiet);
  // Sends what the socket takes now; the rest stays buffered.
  virtual void flush();

  int state() const { return state_; }
  int32_t bytesSent() const { return bytesSent_; }
  uint64_t bufferedBytes() const { return sendBuffer_.available(); }
  // Usable bytes of the send buffer's blocks (its share of the process's
  // socket buffer memory).
  uint64_t bufferCapacity() const { return sendBuffer_.capacity(); }

 protected:
  virtual void onConnectResult(bool failed) {}
  virtual void onClosed() {}
  virtual void onSent(uint64_t stillBuffered, int32_t bytesSent) {}
  virtual void onData(bool error, const uint8_t* data, long count) {}
  virtual long sendRaw(const void* data, size_t count) = 0;
  virtual void closeSocket() = 0;

 private:
  int state_;
  int32_t bytesSent_ = 0;
  ChunkedByteBuffer sendBuffer_;
};

// Work the connect thread does on a connected, non-blocking socket before
// the connect counts as made (a TLS handshake). The connect job owns it, so
// it lives as long as the socket it works on, also when the connection is
// destroyed while the thread still runs. run must end soon after the
// socket's abort flag is set.
class ConnectStage {
 public:
  virtual ~ConnectStage() = default;
  // False fails the connect.
  virtual bool run(PlatformStreamSocket& socket, const GlintString& host) = 0;
  // On the connect thread, after run and before the result shows: a stage
  // that keeps state of its own per thread (a TLS library's error queue)
  // lets it go here. The thread may still be ending when the process
  // exits, after everything else has let go of the connection.
  virtual void endOnThread() {}
};

class PlatformTcpConnection : public SocketConnection {
 public:
  // receiveRaw's answer when nothing can be read yet.
  static constexpr long kWouldBlock = -2;

  static constexpr int32_t kConnectTimeoutMs = 15000;

  // An outgoing connection, closed until connected.
  explicit PlatformTcpConnection(MessageTargetOwner* owner);
  // An accepted connection, connected and non-blocking.
  PlatformTcpConnection(MessageTargetOwner* owner, int acceptedDescriptor);
  // Aborts a connect in progress without waiting for it to give up: the
  // connect thread owns what it works on and finishes on its own.
  ~PlatformTcpConnection() override;

  // False unless closed; otherwise starts connecting on a background thread.
  virtual bool connectToHost(const char* host, int port, bool keepCoalescing);
  virtual bool connectToAddress(const SocketAddress& address, const char* host, int port,
                                bool keepCoalescing);
  // Main thread, once per frame: applies the connect result, times out a
  // connect after 15000 ms, flushes and reads at most one buffer.
  virtual void poll();

  bool releasable() const override;
  void stopWork() override { closeSocket(); }
  // While true the service pass reads nothing, so the kernel's buffers
  // fill and TCP holds the peer back (a user whose unread bytes are over
  // its limit).
  virtual bool readPaused() const { return false; }
  // Something the connect thread keeps until its attempt ends (a user that
  // must hold a virtual clock still while a connect is out); none by
  // default.
  virtual std::shared_ptr<void> connectHold() { return nullptr; }
  void waitForWork(int32_t remainingMs, int32_t totalMs) override;
  // The stage a connect runs after TCP (asked once per connect, on the
  // main thread); none by default.
  virtual std::shared_ptr<ConnectStage> connectStage() { return nullptr; }
  // Main thread, when a connect has succeeded: false turns it into a
  // failed one (a TLS server the user refuses).
  virtual bool acceptConnect() { return true; }

  // The connected socket's descriptor (-1 while connecting or closed), for
  // a host that sleeps until the connection has input between service
  // passes instead of running them back to back. Only to wait on.
  int waitableDescriptor() const;

  bool peerAddress(GlintString& text, int& port) const;
  bool localAddress(GlintString& text, int& port) const;
  int localPort() const;
  int peerPort() const;
  const GlintString& host() const { return host_; }
  int port() const { return port_; }
  const SocketAddress& targetAddress() const { return target_; }
  // The connect thread has recorded its start time.
  bool connectStartKnown() const;

 protected:
  long sendRaw(const void* data, size_t count) override;
  void closeSocket() override;
  // One read of the connected stream: bytes, 0 at its end, kWouldBlock
  // when nothing is there yet, another negative value on an error.
  virtual long receiveRaw(void* buffer, size_t size);
  // Bytes already taken from the socket wait to be read (a decrypted
  // record): the service pass reads even when the socket is not readable.
  virtual bool inputBuffered() const { return false; }
  PlatformStreamSocket& streamSocket() const;
  // The current connect's stage, or null.
  ConnectStage* currentStage() const;
  // No connect thread is running for the current connect.
  bool connectThreadDone() const;

 private:
  struct ConnectJob;
  static void connectBody(void* holder);
  bool startConnect(bool toAddress, int newState);
  void applyConnectResult();

  TSafeThread connectThread_;
  std::shared_ptr<ConnectJob> job_;
  GlintString host_;
  SocketAddress target_;
  int port_ = -1;
  bool keepCoalescing_ = false;
};

// The process-wide switch that keeps small writes coalesced for old
// applications. The player computes it once from the first player that asks
// (playerApiVersion, or the application descriptor's namespace version);
// asking without inputs returns the cached value (false before).
struct LegacyCoalescingInputs {
  int playerApiVersion;
  int descriptorApiVersion;
  const char* descriptorNamespace;  // e.g. "50.1"
};
bool legacyCoalescingSwitch(const LegacyCoalescingInputs* inputs);

// Per-frame servicing: polls every open connection that a target of the
// player reaches through its companion, unless the player is stopping or
// inside script. Main thread. The targets are gathered under the list's
// lock and polled outside it: a poll runs script events, which may make or
// close targets.
void serviceSocketConnections(AsyncMessageTargetList& list, MessageTargetOwner* player);

}  // namespace tq
