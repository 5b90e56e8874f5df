/*
 * Batches outgoing AMF3 bytes in front of a sink and turns incoming bytes back into whole
 * top-level values. On the way in, append() fills a ring buffer and calls back when it is full;
 * room comes from readTopLevel(), which rewinds over a value that is still cut short and doubles
 * the ring when such a value fills it. Once broken_ is set, append() and readTopLevel() take
 * nothing more.
 */
#include "diagnostics/telemetry/telemetry_buffers.h"

#include <algorithm>
#include <cstring>

namespace tq {

TelemetryOutputBuffer::TelemetryOutputBuffer(AMF3Context* context, TelemetryByteSink* sink,
                                             uint32_t capacity)
    : AMF3Writer(context), sink_(sink), buffer_(capacity), requested_(capacity) {}

void TelemetryOutputBuffer::write(const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  // length_ never exceeds the buffer size, so this subtraction cannot wrap.
  if (n <= buffer_.size() - length_) {
    // Most writes are one marker or reference byte: no copy call for those.
    if (n == 1) {
      buffer_[length_++] = *p;
      return;
    }
    std::memcpy(buffer_.data() + length_, p, n);
    length_ += static_cast<uint32_t>(n);
    return;
  }
  // Buffered bytes leave first to keep the stream in order; a write larger than the whole buffer
  // then bypasses it.
  if (length_) {
    sink_->sendBytes(buffer_.data(), length_);
    length_ = 0;
  }
  if (n > buffer_.size()) {
    sink_->sendBytes(p, n);
  } else {
    std::memcpy(buffer_.data(), p, n);
    length_ = static_cast<uint32_t>(n);
  }
}

void TelemetryOutputBuffer::setRequestedLength(uint32_t len) {
  requested_ = len;
  // requested_ keeps the caller's figure while the buffer gets the clamped one: a request for 100
  // gives 256 bytes.
  uint32_t cap = std::clamp(len, kMinLength, kMaxLength);
  if (cap == buffer_.size()) return;
  // Without this send, the copy below could run past the smaller block.
  if (cap < buffer_.size() && length_ >= cap) {
    sink_->sendBytes(buffer_.data(), length_);
    length_ = 0;
  }
  std::vector<uint8_t> next(cap);
  std::memcpy(next.data(), buffer_.data(), length_);
  buffer_.swap(next);
}

TelemetryInputBuffer::TelemetryInputBuffer(AMF3Context* context, TelemetryInputCallback* callback,
                                           uint32_t capacity)
    : AMF3Reader(context), callback_(callback), buffer_(capacity) {}

bool TelemetryInputBuffer::read(void* dst, size_t n) {
  if (n > available_) return false;
  auto* out = static_cast<uint8_t*>(dst);
  // In an 8-byte ring with read_ at 6, reading 4 takes 2 bytes from the end and 2 from the start.
  size_t first = std::min(n, buffer_.size() - read_);
  std::memcpy(out, buffer_.data() + read_, first);
  std::memcpy(out + first, buffer_.data(), n - first);
  read_ = (read_ + n) % buffer_.size();
  available_ -= n;
  return true;
}

void TelemetryInputBuffer::append(const uint8_t* bytes, size_t n) {
  while (n > 0) {
    if (broken_) return;
    size_t room = buffer_.size() - available_;
    size_t take = std::min(room, n);
    for (size_t i = 0; i < take;) {
      size_t chunk = std::min(take - i, buffer_.size() - write_);
      std::memcpy(buffer_.data() + write_, bytes + i, chunk);
      write_ = (write_ + chunk) % buffer_.size();
      i += chunk;
    }
    available_ += take;
    bytes += take;
    n -= take;
    if (n == 0) return;
    // Bytes are left over only when the ring is full. If the callback neither consumed a value nor
    // grew the ring, the loop could not advance, so the stream is given up.
    size_t before = buffer_.size() - available_;
    callback_->inputFull();
    if (broken_) return;
    if (buffer_.size() - available_ == 0 && before == 0) {
      broken_ = true;
      return;
    }
  }
}

void TelemetryInputBuffer::grow() {
  if (buffer_.size() >= kCeiling) {
    broken_ = true;  // a value larger than any command: the peer is not speaking the protocol
    return;
  }
  std::vector<uint8_t> next(buffer_.size() * 2);
  // read() unwraps the ring to the front of the new block but lowers available_ on the way, so the
  // count is saved first.
  size_t n = available_;
  read(next.data(), n);
  buffer_.swap(next);
  read_ = 0;
  write_ = n;
  available_ = n;
}

bool TelemetryInputBuffer::readTopLevel(AMF3Object** out) {
  *out = nullptr;
  AMF3ReadReferences& refs = context()->readRefs;
  // References and ring position are saved as a pair, so that a cut value can be undone
  // completely. write_ needs no copy because read() does not move it.
  refs.mark();
  savedRead_ = read_;
  savedAvailable_ = available_;
  bool consumed = false;
  bool gotObject = false;
  while (!broken_ && !gotObject) {
    uint8_t m;
    bool ok;
    if (!peekMarker(&m)) {
      ok = false;
    } else if (m == amf3kind::kObject) {
      ok = readObject(out);
      gotObject = ok && *out;
    } else {
      ok = skipValue();
    }
    if (error() == kMalformed || error() == kNoInstance) broken_ = true;
    if (ok) {
      refs.mark();
      savedRead_ = read_;
      savedAvailable_ = available_;
      consumed = true;
    } else {
      refs.rollback();
      read_ = savedRead_;
      available_ = savedAvailable_;
      // The peeked marker belongs to the position just abandoned.
      forgetPeek();
    }
    refs.clearObjects();
    if (!ok) break;
  }
  if (!broken_) {
    // If a value was consumed there is room already; a full ring with no complete value can only
    // go on with more space.
    if (!consumed && available_ == buffer_.size()) grow();
    if (!broken_) clearError();
  }
  return gotObject;
}

}  // namespace tq
