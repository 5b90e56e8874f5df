// Flow signatures on the wire and the flow batch.
#include "net/rtmfp/flow/flow_signature_codec.h"

#include "net/rtmfp/flow/receive_flow.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {

// Null arguments leave `out` untouched; otherwise it is cleared before the kind is looked at, so a
// kind with no encoding returns false with `out` empty.
bool FlowSignatureByteCodec::encode(const FlowSignature* signature, Bytes* out) const {
  if (!signature || !out) return false;
  out->clear();
  uint8_t vlu[10];
  switch (signature->kind()) {
    case kSignatureTc: {
      // `decode` tests the same bits: a set flag with value 7 gives 'T', 'C', 0x05, 0x07.
      const uint8_t flags = uint8_t((signature->flag() ? 0x01 : 0) | (signature->hasValue() ? 0x04 : 0));
      *out = {'T', 'C', flags};
      if (signature->hasValue()) out->insert(out->end(), vlu, vlu + encodeVlu(signature->value(), vlu));
      return true;
    }
    case kSignatureGroupControl: *out = {'G', 'C'}; return true;
    case kSignatureStreamControl: *out = {'F', 'C'}; return true;
    case kSignatureStreamData: *out = {'F', 'D'}; return true;
    case kSignatureOverlay: {
      uint64_t value = 0;
      groupFlowId(signature, &value);
      *out = {'G', 'R'};
      out->insert(out->end(), vlu, vlu + encodeVlu(value, vlu));
      return true;
    }
    default:
      return false;
  }
}

FlowSignature* FlowSignatureByteCodec::decode(const uint8_t* bytes, size_t length) const {
  if (!bytes || length < 2) return nullptr;
  const uint8_t a = bytes[0], b = bytes[1];
  const uint8_t* end = bytes + length;
  // Only the three bare kinds pass this gate; "GR" below decodes even with groups disabled.
  auto groupKind = [&](int32_t kind) -> FlowSignature* {
    if (!groupsEnabled_) return nullptr;
    auto* s = new FlowSignature();
    s->setKind(kind);
    return s;
  };
  if (a == 'F' && b == 'D') return groupKind(kSignatureStreamData);
  if (a == 'F' && b == 'C') return groupKind(kSignatureStreamControl);
  if (a == 'G' && b == 'C') return groupKind(kSignatureGroupControl);
  if (a == 'G' && b == 'R') {
    uint64_t value = 0;
    if (length < 3 || decodeVlu64(bytes + 2, &value, end) <= 0) return nullptr;
    FlowSignature* s = nullptr;
    return makeGroupSignature(value, &s) ? s : nullptr;
  }
  if (a == 'T' && b == 'C') {
    if (length < 3) return nullptr;
    const uint8_t flags = bytes[2];
    uint64_t value = 0;
    if (flags & 0x04) {
      // With length 3 this starts at `end`, so a promised but absent value fails the decoding.
      if (decodeVlu64(bytes + 3, &value, end) <= 0) return nullptr;
    }
    return makeTcSignature(uint8_t(flags & 0x01), value, (flags & 0x04) != 0);
  }
  return nullptr;
}

// Sets that never reached their target get their modes back here, or their flows would stay on
// hold.
FlowBatch::~FlowBatch() {
  for (auto& [key, entry] : entries_) releaseEntry(entry);
}

void FlowBatch::releaseEntry(Entry& entry) {
  for (auto& [flow, mode] : entry.flows) {
    // A mode set by someone else during the hold wins over the saved one.
    if (flow->deliveryMode() == ReceiveFlow::kHold && mode != ReceiveFlow::kHold) flow->setDeliveryMode(mode);
    RefObject::release(flow);
  }
  entry.flows.clear();
}

bool FlowBatch::holdFlow(ReceiveFlow* flow, uint64_t key, uint64_t target) {
  if (!flow) return false;
  auto [it, made] = entries_.try_emplace(key);
  // The first flow of a key fixes the target; later calls' targets are ignored.
  if (made) it->second.target = target;
  const int mode = flow->deliveryMode();
  RefObject::retain(flow);
  it->second.flows.emplace_back(flow, mode);
  // Flows in other modes count towards the target but keep their mode.
  if (mode == ReceiveFlow::kInOrder) flow->setDeliveryMode(ReceiveFlow::kHold);
  if (it->second.flows.size() >= it->second.target) {
    // The entry leaves the map before any mode changes, so a later flow with this key starts a new
    // set with its own target. A target of 0 or 1 completes within the first call.
    Entry done = std::move(it->second);
    entries_.erase(it);
    releaseEntry(done);
  }
  return true;
}

size_t FlowBatch::heldFlows(uint64_t key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second.flows.size();
}

}  // namespace tq::rtmfp
