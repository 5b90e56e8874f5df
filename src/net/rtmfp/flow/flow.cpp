// The flow base and the rate estimator.
#include "net/rtmfp/flow/flow.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "net/rtmfp/session/certificate.h"
#include "net/rtmfp/session/instance.h"

namespace tq::rtmfp {

double RateEstimator::rateAt(uint64_t now) const {
  uint32_t e = elapsed(now);
  if (e < 1) e = 1;
  const double w = windowMs_;
  if (e > 2 * uint64_t(windowMs_)) return 0.0;
  if (e > windowMs_) return ((2.0 * w - e) / w) * (double(bytesInWindow_) / w) * 1000.0;
  const double f = e / w;
  return (1.0 - f) * previousRate_ + f * (double(bytesInWindow_) / e) * 1000.0;
}

void RateEstimator::add(uint32_t bytes, uint64_t now) {
  const uint32_t e = elapsed(now);
  if (e > windowMs_) {
    if (e <= 2 * uint64_t(windowMs_)) {
      previousRate_ = rateAt(now);
      windowStart_ += windowMs_;
    } else {
      previousRate_ = 0.0;
      windowStart_ = now;
    }
    bytesInWindow_ = bytes;
  } else {
    bytesInWindow_ += bytes;
  }
}

Flow::Flow(RtmfpInstance& instance)
    : instance_(instance), listener_(&instance.flowListener()), rate_(instance.now()) {}

Flow::~Flow() = default;

bool Flow::setListener(FlowListener* listener) {
  if (!listener) return false;
  listener_ = listener;
  return true;
}

double Flow::currentRate() const { return rate_.rateAt(instance_.now()); }

double Flow::deliveryRatio() const { return deliveryRatioAt(instance_.now()); }

double Flow::deliveryRatioAt(uint64_t now) const {
  uint32_t e = rate_.elapsed(now);
  if (e < 1) e = 1;
  const uint32_t w = rate_.window();
  const double c = currentDeliveryRatio();
  const double r = lost_ == 0 ? 1.0 : double(delivered_) / double(delivered_ + lost_);
  if (e > 2 * uint64_t(w)) return c;
  if (e > w) {
    const double f = (2.0 * w - e) / w;
    return c * (1.0 - f) + f * r;
  }
  const double f = double(e) / w;
  return previousRatio_ * (1.0 - f) + f * r;
}

void Flow::countTraffic(uint32_t bytes, uint64_t deliveredUnits, uint64_t lostUnits, uint64_t now) {
  const uint32_t e = rate_.elapsed(now);
  const uint32_t w = rate_.window();
  if (e > w) {
    previousRatio_ = e > 2 * uint64_t(w) ? currentDeliveryRatio() : deliveryRatioAt(now);
    delivered_ = lost_ = 0;
  }
  rate_.add(bytes, now);
  totalBytes_ += bytes;
  delivered_ += deliveredUnits;
  lost_ += lostUnits;
}

bool Flow::getFarAddress(void* buffer, size_t* inOutLength) const {
  if (!session_) return false;
  const tq::SocketAddress& a = session_->peerAddress;
  size_t need;
  if (a.family() == AF_INET) need = sizeof(sockaddr_in);
  else if (a.family() == AF_INET6) need = sizeof(sockaddr_in6);
  else return false;
  if (inOutLength && *inOutLength < need) return false;
  if (buffer) std::memcpy(buffer, a.raw(), need);
  if (inOutLength) *inOutLength = need;
  return true;
}

Certificate* Flow::retainFarIdentity() const {
  if (!session_ || session_->farCertificate.empty()) return nullptr;
  auto* certificate = new Certificate();
  if (!certificate->parse(session_->farCertificate.data(), uint32_t(session_->farCertificate.size()))) {
    RefObject::release(certificate);
    return nullptr;
  }
  return certificate;
}

size_t Flow::getNearNonce(uint8_t* buffer, size_t capacity) const {
  return session_ && session_->keys ? instance_.crypto().nonceOf(session_->keys, true, buffer, capacity) : 0;
}

size_t Flow::getFarNonce(uint8_t* buffer, size_t capacity) const {
  return session_ && session_->keys ? instance_.crypto().nonceOf(session_->keys, false, buffer, capacity) : 0;
}

uint32_t Flow::sessionSmoothedRtt() const { return session_ ? session_->srtt : 0; }
uint32_t Flow::sessionRetransmitTimeout() const { return session_ ? session_->rtoEstimate : 0; }

void Flow::setSessionAckTimeout(uint32_t ms) {
  if (session_) session_->ackTimeout = ms;
}

void Flow::setSessionKeepaliveInterval(uint32_t ms) {
  if (session_) session_->setKeepaliveInterval(ms);
}

}  // namespace tq::rtmfp
