#pragma once
// The base of every flow of the peer-to-peer library and the byte-rate
// estimator it embeds.
//
// A flow is one direction of user data between this end and one peer: a
// `SendFlow` (send_flow.h) or a `ReceiveFlow` (receive_flow.h). The base keeps
// what both share: the instance, the session the flow runs in (null until
// bound, and again once the session has gone), the kind number the group
// code stores, the host's opaque user context, the listener, and two
// measurements the host reads: the byte rate over a sliding window and the
// delivery ratio. Single-threaded, on the library's thread. No collected
// pointer ever reaches a flow: the user context is an id the host maps.

#include <cstddef>
#include <cstdint>

#include "net/rtmfp/support/ref_object.h"

namespace tq::rtmfp {

class Certificate;
class FlowListener;
class RtmfpInstance;
class Session;

// Bytes per second over a sliding window (default 5000 ms), the previous
// window's rate fading out linearly over the next one.
class RateEstimator : public RefObject {
 public:
  static constexpr uint32_t kDefaultWindow = 5000;

  explicit RateEstimator(uint64_t now) : windowStart_(now) {}
  double rateAt(uint64_t now) const;
  void add(uint32_t bytes, uint64_t now);
  void setWindow(uint32_t ms) { windowMs_ = ms > 1 ? ms : 1; }
  uint32_t window() const { return windowMs_; }
  uint64_t windowStart() const { return windowStart_; }
  // Elapsed time since the window began, as an unsigned 32-bit difference.
  uint32_t elapsed(uint64_t now) const { return uint32_t(now - windowStart_); }

 private:
  uint32_t windowMs_ = kDefaultWindow;
  uint64_t windowStart_;
  uint64_t bytesInWindow_ = 0;
  double previousRate_ = 0.0;
};

class Flow : public RefObject {
 public:
  explicit Flow(RtmfpInstance& instance);
  ~Flow() override;

  virtual bool isOpen() const { return false; }
  virtual void close() {}
  // The subclass's own idea of its delivery ratio, used once the ratio
  // window has aged out.
  virtual double currentDeliveryRatio() const { return 1.0; }
  // Tells the listener the flow's peer address changed (open flows only).
  virtual void notifyListener() = 0;
  virtual bool isSendFlow() const = 0;

  RtmfpInstance& getInstance() const { return instance_; }
  Session* session() const { return session_; }
  uint64_t getKind() const { return kind_; }
  void setKind(uint64_t kind) { kind_ = kind; }
  uint64_t getUserContext() const { return userContext_; }
  void setUserContext(uint64_t value) { userContext_ = value; }
  FlowListener* getListener() const { return listener_; }
  // A null listener is refused.
  bool setListener(FlowListener* listener);

  double currentRate() const;
  void setRateWindow(uint32_t ms) { rate_.setWindow(ms); }
  double deliveryRatio() const;
  double deliveryRatioAt(uint64_t now) const;
  void countTraffic(uint32_t bytes, uint64_t deliveredUnits, uint64_t lostUnits, uint64_t now);
  uint64_t totalBytes() const { return totalBytes_; }

  // The session's far address as the platform's socket-address record (16
  // bytes for IPv4, 28 for IPv6). False without a session, for another
  // family, or when *inOutLength is smaller (nothing written then). A null
  // buffer only reports the length.
  bool getFarAddress(void* buffer, size_t* inOutLength) const;
  // A new certificate parsed from the session's far certificate (null
  // without a session); the caller releases it.
  Certificate* retainFarIdentity() const;
  // The session's nonces: 0 without a session or keys; else the copied
  // length (32 for a null buffer).
  size_t getNearNonce(uint8_t* buffer, size_t capacity) const;
  size_t getFarNonce(uint8_t* buffer, size_t capacity) const;
  uint32_t sessionSmoothedRtt() const;
  uint32_t sessionRetransmitTimeout() const;
  void setSessionAckTimeout(uint32_t ms);
  void setSessionKeepaliveInterval(uint32_t ms);

  // The flows layer binds and unbinds the session.
  void attachSession(Session* session) { session_ = session; }

 protected:
  // Whether a time falls in the estimator's current window.
  bool deliveryWindowContains(uint64_t t) const { return t >= rate_.windowStart(); }
  RtmfpInstance& instance_;
  Session* session_ = nullptr;

 private:
  uint64_t kind_ = 0;
  uint64_t userContext_ = 0;
  FlowListener* listener_;
  RateEstimator rate_;
  uint64_t delivered_ = 0;
  uint64_t lost_ = 0;
  double previousRatio_ = 1.0;
  uint64_t totalBytes_ = 0;
};

}  // namespace tq::rtmfp
