// The telemetry session's connection to the profiler. The session owns
// encoding and buffering; a transport only connects, moves bytes, reports
// connection events to its listener and keeps two numbers the session
// reports about itself (memory held, time spent sending).
//
// `TcpTelemetryTransport` is the real one, a TCP client over the player's
// threaded connection (connects in the background, delivers events on the
// player's thread when polled). Tests give the session a recording one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tq {

class MessageTargetOwner;
class TelemetrySocket;

class TelemetryTransportListener {
 public:
  virtual ~TelemetryTransportListener() = default;
  virtual void transportConnected() {}
  virtual void transportStopped() = 0;
  virtual void transportReceived(const uint8_t* bytes, size_t length) = 0;
};

// Who services the transport once per poll (the player's telemetry).
class TelemetryTransportOwner {
 public:
  virtual ~TelemetryTransportOwner() = default;
  virtual void transportPolled() = 0;
  virtual void transportDisconnected() = 0;
};

class TelemetryTransport {
 public:
  virtual ~TelemetryTransport() = default;
  void setListener(TelemetryTransportListener* l) { listener_ = l; }
  void attach(TelemetryTransportOwner* owner) { owner_ = owner; }
  TelemetryTransportListener* listener() const { return listener_; }
  TelemetryTransportOwner* owner() const { return owner_; }

  // Opens the connection (the old one is closed first); false when it
  // cannot even start.
  virtual bool connect() = 0;
  virtual void close() = 0;
  virtual bool isConnected() const = 0;
  // Queued for sending; dropped while there is no connection.
  virtual void send(const uint8_t* bytes, size_t length) = 0;
  virtual void flush() = 0;
  virtual size_t memoryUsed() const = 0;
  // Microseconds spent sending since the previous call (then 0).
  virtual uint64_t takeTransmitTime() = 0;
  // Services the connection, then the owner.
  virtual void poll() = 0;
  // Services only the connection (no owner) until `ready` or the real-time
  // budget ends (a negative budget: until `ready` or the connection is
  // gone); answers `ready`.
  virtual bool serviceUntil(int32_t budgetMs, bool (*ready)(TelemetryTransport&)) { return ready(*this); }
  // Bytes accepted but not yet handed to the system.
  virtual size_t pendingBytes() const { return 0; }
  // Whether a connection exists or is being made.
  virtual bool hasSocket() const { return isConnected(); }

 private:
  TelemetryTransportListener* listener_ = nullptr;
  TelemetryTransportOwner* owner_ = nullptr;
};

class TcpTelemetryTransport final : public TelemetryTransport {
 public:
  // The session clock the socket times its sends with.
  using Clock = uint64_t (*)(void* context);
  TcpTelemetryTransport(MessageTargetOwner* player, std::string host, int port);
  ~TcpTelemetryTransport() override;

  bool connect() override;
  void close() override;
  bool isConnected() const override { return connected_; }
  void send(const uint8_t* bytes, size_t length) override;
  void flush() override;
  size_t memoryUsed() const override;
  uint64_t takeTransmitTime() override;
  void poll() override;
  bool serviceUntil(int32_t budgetMs, bool (*ready)(TelemetryTransport&)) override;
  size_t pendingBytes() const override;
  bool hasSocket() const override { return socket_ != nullptr; }

  // The socket's events (player's thread).
  void socketConnected(bool failed);
  void socketClosed();
  void socketData(bool error, const uint8_t* data, long count);
  void socketGone();

  const std::string& host() const { return host_; }
  int port() const { return port_; }

 private:
  void disconnected();
  MessageTargetOwner* player_;
  std::string host_;
  int port_;
  TelemetrySocket* socket_ = nullptr;  // owned by the player's target list once closed
  bool connected_ = false;
};

}  // namespace tq
