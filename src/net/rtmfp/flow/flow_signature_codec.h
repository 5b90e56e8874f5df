#pragma once
// The byte codec of flow signatures (what a flow is for, carried as option 0
// of its first fragment), the interface group flows are handed to, and the
// batch that holds incoming flows back until a set is complete.
//
// Signature bytes: "TC" flags [VLU value when flags & 0x04] (flag = flags &
// 0x01), "GC", "FC", "FD" (group kinds, only with groups enabled; bytes after
// the letters ignored), "GR" VLU (a group-overlay flow number). Anything else
// does not decode.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "net/rtmfp/session/instance.h"
#include "net/rtmfp/support/ref_object.h"

namespace tq::rtmfp {

class ReceiveFlow;

enum FlowSignatureKind : int32_t {
  kSignatureNone = 0,
  kSignatureTc = 1,
  kSignatureGroupControl = 2,  // "GC"
  kSignatureStreamControl = 3, // "FC"
  kSignatureStreamData = 4,    // "FD"
  kSignatureOverlay = -1,      // "GR"
};

class FlowSignatureByteCodec : public FlowSignatureCodec {
 public:
  explicit FlowSignatureByteCodec(bool groupsEnabled) : groupsEnabled_(groupsEnabled) {}
  // False for a record of kind 0 (nothing to say).
  bool encode(const FlowSignature* signature, Bytes* out) const;
  // A new record (the caller releases it through `releaseSignature`) or null.
  FlowSignature* decode(const uint8_t* bytes, size_t length) const;
  bool groupsEnabled() const { return groupsEnabled_; }
  static bool isGroupKind(int32_t kind) { return kind == kSignatureGroupControl || kind == kSignatureStreamControl ||
                                                 kind == kSignatureStreamData || kind == kSignatureOverlay; }

 private:
  bool groupsEnabled_;
};

// What the group overlay fills: new incoming flows whose signature names a
// group. Filled by the peer groups work; without one, such flows are
// refused.
class GroupFlowHandler {
 public:
  virtual ~GroupFlowHandler() = default;
  // Offered while the flow waits for acceptance; the handler accepts it
  // during the call (`ReceiveFlow::accept`) or the flow is refused. The
  // flow's kind is already the signature's.
  virtual void onGroupFlow(ReceiveFlow* flow, const FlowSignature* signature) = 0;
};

// Holds incoming flows (in the hold mode) until `target` flows with one key
// have arrived, then gives each back the delivery mode it had.
class FlowBatch : public RefObject {
 public:
  FlowBatch() = default;
  ~FlowBatch() override;
  // False for a null flow. The flow is retained while it is held.
  bool holdFlow(ReceiveFlow* flow, uint64_t key, uint64_t target);
  size_t heldFlows(uint64_t key) const;
  size_t entries() const { return entries_.size(); }

 private:
  struct Entry {
    std::vector<std::pair<ReceiveFlow*, int>> flows;
    uint64_t target = 0;
  };
  static void releaseEntry(Entry& entry);
  std::map<uint64_t, Entry> entries_;
};

}  // namespace tq::rtmfp
