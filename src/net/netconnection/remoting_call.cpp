// The remoting envelopes: requests written, answers read.
#include "net/netconnection/remoting_call.h"

#include <strings.h>

#include "net/amf/amf_stream.h"

namespace tq::netconnection {

namespace {

void putU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

void putName(std::vector<uint8_t>& out, const std::string& name) {
  putU16(out, uint32_t(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

bool encodeValue(const CommandValue& value, std::vector<uint8_t>* bytes) {
  amf::AmfStream s;
  if (!writeAmf0(s, value)) return false;
  bytes->assign(s.buffer(), s.buffer() + s.position());
  return true;
}

bool readName(amf::AmfStream& in, std::string* name) {
  amf::AmfText t = in.readString(amf::kAmfU16Length);
  if (in.error()) return false;
  name->assign(t.c_str(), t.length());
  return true;
}

}  // namespace

bool RemotingBatch::addCall(const std::string& target, const std::string& responseName,
                            const std::vector<CommandValue>& args) {
  if (target.size() > kMaxRemotingNameBytes || responseName.size() > kMaxRemotingNameBytes) return false;
  if (bodies_.size() >= kMaxRemotingBodies) return false;
  CommandValue array;
  array.kind = CommandValue::kArray;
  array.items = args;
  std::vector<uint8_t> data;
  if (!encodeValue(array, &data)) return false;
  std::vector<uint8_t> body;
  body.reserve(target.size() + responseName.size() + 8 + data.size());
  putName(body, target);
  putName(body, responseName);
  putU32(body, uint32_t(data.size()));
  body.insert(body.end(), data.begin(), data.end());
  bodies_.push_back(std::move(body));
  return true;
}

bool RemotingBatch::addHeader(const std::string& name, bool mustUnderstand, const CommandValue* value) {
  if (name.empty() || name.size() > kMaxRemotingNameBytes) return false;
  auto same = [&](const Header& h) { return strcasecmp(h.name.c_str(), name.c_str()) == 0; };
  auto it = headers_.begin();
  while (it != headers_.end() && !same(*it)) ++it;
  if (!value) {
    if (it != headers_.end()) headers_.erase(it);
    return true;
  }
  std::vector<uint8_t> data;
  if (!encodeValue(*value, &data)) return false;
  Header h;
  h.name = name;
  putName(h.encoded, name);
  h.encoded.push_back(mustUnderstand ? 1 : 0);
  putU32(h.encoded, uint32_t(data.size()));
  h.encoded.insert(h.encoded.end(), data.begin(), data.end());
  if (it != headers_.end())
    *it = std::move(h);
  else
    headers_.push_back(std::move(h));
  return true;
}

std::vector<uint8_t> RemotingBatch::takeRequest() {
  size_t size = 6;
  for (const Header& h : headers_) size += h.encoded.size();
  for (const auto& b : bodies_) size += b.size();
  std::vector<uint8_t> out;
  out.reserve(size);
  putU16(out, version_);
  putU16(out, uint32_t(headers_.size()));
  for (const Header& h : headers_) out.insert(out.end(), h.encoded.begin(), h.encoded.end());
  putU16(out, uint32_t(bodies_.size()));
  for (const auto& b : bodies_) out.insert(out.end(), b.begin(), b.end());
  bodies_.clear();
  return out;
}

RemotingAnswer readRemotingAnswer(const uint8_t* data, size_t length, uint16_t maxVersion) {
  RemotingAnswer a;
  if (!data || length <= 6) {
    a.failure = RemotingAnswer::kTooShort;
    return a;
  }
  // The cap keeps lengths within the stream's 32-bit cursor.
  if (length > kMaxRemotingAnswerBytes) length = kMaxRemotingAnswerBytes;
  amf::AmfStream in(data, uint32_t(length));
  // One budget for the whole answer: its values, not only its bytes, are bounded.
  uint32_t budget = kMaxValuesPerRead;
  AmfReferenceTable refs;
  refs.memoryLeft = valueMemoryFor(length, kMaxRemotingMemory);
  a.version = uint16_t(in.readU16());
  if (a.version > maxVersion) {
    a.failure = RemotingAnswer::kBadVersion;
    return a;
  }
  const uint32_t headers = in.readU16();
  for (uint32_t i = 0; i < headers; ++i) {
    RemotingEntry e;
    if (!readName(in, &e.name)) {
      a.failure = RemotingAnswer::kHeaderUnreadable;
      return a;
    }
    e.mustUnderstand = in.readU8() != 0;
    in.readU32();
    if (in.error() || !readAmf0(in, &e.value, &budget, &refs)) {
      a.failure = RemotingAnswer::kHeaderUnreadable;
      return a;
    }
    a.headers.push_back(std::move(e));
  }
  if (in.remaining() < 2) {
    a.failure = RemotingAnswer::kHeaderUnreadable;
    return a;
  }
  const uint32_t bodies = in.readU16();
  for (uint32_t i = 0; i < bodies; ++i) {
    RemotingEntry e;
    std::string responseName;
    if (!readName(in, &e.name) || !readName(in, &responseName)) {
      a.failure = RemotingAnswer::kUnderFlow;
      return a;
    }
    in.readU32();
    if (in.error() || !readAmf0(in, &e.value, &budget, &refs)) {
      a.failure = RemotingAnswer::kUnderFlow;
      return a;
    }
    a.bodies.push_back(std::move(e));
  }
  return a;
}

std::string remotingResponseName(int32_t transaction) {
  return transaction > 0 ? "/" + std::to_string(transaction) : std::string("/");
}

int32_t remotingTransaction(const std::string& target, std::string* method) {
  const size_t last = target.rfind('/');
  if (last == std::string::npos) {
    if (method) *method = target;
    return 0;
  }
  if (method) *method = target.substr(last + 1);
  const size_t prev = last == 0 ? std::string::npos : target.rfind('/', last - 1);
  const size_t start = prev == std::string::npos ? 0 : prev + 1;
  if (start >= last) return 0;
  int64_t n = 0;
  for (size_t i = start; i < last; ++i) {
    const char c = target[i];
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
    if (n > 0x7fffffff) return 0;
  }
  return int32_t(n);
}

}  // namespace tq::netconnection
