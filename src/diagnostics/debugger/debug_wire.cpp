/*
 * Encodes debugger messages byte by byte and decodes them back, including from a stream that
 * arrives in arbitrary pieces. The writer leaves room for the length in `begin` and patches it in
 * `finish`, so fields go between those two calls. Fixed-size reads all go through `take`, whose
 * short flag never resets, so one failed read zeroes those after it. The assembler keeps an
 * incomplete tail between `append` calls and hands out payloads that own their bytes.
 */
#include "diagnostics/debugger/debug_wire.h"

#include <cstring>

namespace tq {

namespace {
uint64_t getLE(const uint8_t* p, int n) {
  uint64_t v = 0;
  // The cast comes before the shift because a byte would otherwise promote to int, too narrow for
  // shifts up to 56. Bytes bc 02 give 0xbc | 0x02 << 8 = 700.
  for (int i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}
}  // namespace

void DebugMessageWriter::put(const void* p, size_t n) {
  if (bytes_.size() + n > bytes_.capacity()) bytes_.reserve(bytes_.size() * 2 + n + 8192);
  const auto* b = static_cast<const uint8_t*>(p);
  bytes_.insert(bytes_.end(), b, b + n);
}

void DebugMessageWriter::begin(uint32_t type) {
  bytes_.clear();
  // Placeholder for the length word, which `finish` overwrites once the payload size is known.
  u32(0);
  u32(type);
}

void DebugMessageWriter::u16(uint16_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  put(b, 2);
}

void DebugMessageWriter::u32(uint32_t v) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
  put(b, 4);
}

void DebugMessageWriter::u64(uint64_t v) {
  u32(static_cast<uint32_t>(v));
  u32(static_cast<uint32_t>(v >> 32));
}

void DebugMessageWriter::f64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  u64(bits);
}

void DebugMessageWriter::text(const char* s) {
  if (s) put(s, std::strlen(s));
  u8(0);
}

void DebugMessageWriter::location(uint32_t module, uint32_t line, bool wide) {
  if (wide) {
    u32(module);
    u32(line);
  } else {
    u32((module & 0xFFFF) | (line << 16));
  }
}

const std::vector<uint8_t>& DebugMessageWriter::finish() {
  if (bytes_.size() >= debugwire::kHeaderBytes) {
    // The length leaves out the header: a 12-byte message stores 4.
    uint32_t length = static_cast<uint32_t>(bytes_.size() - debugwire::kHeaderBytes);
    for (int i = 0; i < 4; ++i) bytes_[size_t(i)] = uint8_t(length >> (8 * i));
  }
  return bytes_;
}

bool DebugMessageReader::take(void* out, size_t n) {
  // `at_` never passes `size_`, so the subtraction cannot wrap; comparing `at_ + n` with `size_`
  // could overflow.
  if (short_ || size_ - at_ < n) {
    short_ = true;
    std::memset(out, 0, n);
    return false;
  }
  std::memcpy(out, p_ + at_, n);
  at_ += n;
  return true;
}

uint8_t DebugMessageReader::u8() {
  uint8_t b[1];
  take(b, 1);
  return b[0];
}
uint16_t DebugMessageReader::u16() {
  uint8_t b[2];
  take(b, 2);
  return static_cast<uint16_t>(getLE(b, 2));
}
uint32_t DebugMessageReader::u32() {
  uint8_t b[4];
  take(b, 4);
  return static_cast<uint32_t>(getLE(b, 4));
}
uint64_t DebugMessageReader::u64() {
  uint8_t b[8];
  take(b, 8);
  return getLE(b, 8);
}
double DebugMessageReader::f64() {
  uint64_t bits = u64();
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

std::string DebugMessageReader::text(bool* present) {
  if (present) *present = false;
  if (short_) return {};
  // An empty payload may come without any buffer at all.
  const void* end = at_ < size_ ? std::memchr(p_ + at_, 0, size_ - at_) : nullptr;
  if (!end) {
    // No terminator in the payload: short from here on.
    short_ = true;
    return {};
  }
  size_t n = static_cast<size_t>(static_cast<const uint8_t*>(end) - (p_ + at_));
  std::string s(reinterpret_cast<const char*>(p_ + at_), n);
  at_ += n + 1;
  // The writer encodes null and "" identically, so an empty text also counts as absent.
  if (present) *present = n > 0;
  return s;
}

void DebugMessageReader::location(uint32_t* module, uint32_t* line) {
  if (wide_) {
    *module = u32();
    *line = u32();
    return;
  }
  uint32_t v = u32();
  *module = v & 0xFFFF;
  *line = v >> 16;
}

bool DebugStreamAssembler::append(const uint8_t* bytes, size_t count,
                                  const std::function<void(DebugWireMessage&&)>& deliver) {
  if (broken_) return false;
  if (count == 0) return true;
  buffer_.insert(buffer_.end(), bytes, bytes + count);
  while (buffer_.size() - start_ >= debugwire::kHeaderBytes) {
    const uint8_t* p = buffer_.data() + start_;
    uint32_t length = static_cast<uint32_t>(getLE(p, 4));
    if (length > debugwire::kMaxPayloadBytes) {
      // Nothing is buffered for it: the stream is given up.
      broken_ = true;
      buffer_.clear();
      start_ = 0;
      return false;
    }
    uint64_t whole = uint64_t(length) + debugwire::kHeaderBytes;
    if (buffer_.size() - start_ < whole) break;
    DebugWireMessage m;
    m.type = static_cast<uint32_t>(getLE(p + 4, 4));
    m.payload.assign(p + debugwire::kHeaderBytes, p + whole);
    // Advanced before the callback runs, so the message already counts as consumed while it is
    // being delivered.
    start_ += static_cast<size_t>(whole);
    deliver(std::move(m));
  }
  // Drop what was cut once it is most of the buffer.
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  return true;
}

std::vector<uint8_t> debugSessionSwitchMessage(uint32_t sessionId) {
  DebugMessageWriter w;
  w.begin(debugwire::kSessionSwitch);
  w.u32(sessionId);
  // `finish` returns a reference into the local writer; returning by value copies the bytes out
  // before it dies.
  return w.finish();
}

}  // namespace tq
