// The flows layer's seam implementation: flow tables, routing, packet filling
// and opening.
#include "net/rtmfp/flow/flow_engine.h"

#include <algorithm>

#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {

namespace {
bool takeChunkVlu(const uint8_t*& p, const uint8_t* end, uint64_t* value) {
  const int n = decodeVlu64(p, value, end);
  if (n <= 0) return false;
  p += n;
  return true;
}

// The signature as option 0 of a flow's metadata (nothing without one).
Bytes signatureOption(const Bytes& signature) {
  Bytes options;
  if (signature.empty()) return options;
  uint8_t head[10];
  const int n = encodeVlu(1 + signature.size(), head);
  options.assign(head, head + n);
  options.push_back(0);
  options.insert(options.end(), signature.begin(), signature.end());
  return options;
}
}  // namespace

SessionFlows::~SessionFlows() {
  // The session is going: nothing may keep pointing at it.
  auto sends = std::move(sendFlows);
  auto receives = std::move(receiveFlows);
  for (auto& queue : sendQueues) {
    for (SendFlow* f : queue) {
      f->queuedForSend = false;
      RefObject::release(f);
    }
    queue.clear();
  }
  for (ReceiveFlow* f : ackList) RefObject::release(f);
  ackList.clear();
  for (auto& [id, f] : sends) {
    f->detach();
    RefObject::release(f);
  }
  for (auto& [id, f] : receives) {
    f->detach();
    RefObject::release(f);
  }
}

FlowEngine::FlowEngine(FlowSignatureByteCodec* codec)
    : codec_(codec ? codec : new FlowSignatureByteCodec(false)), ownsCodec_(codec == nullptr) {}

FlowEngine::~FlowEngine() {
  for (SendFlow* f : unbound_) RefObject::release(f);
  for (Flow* f : posted_) RefObject::release(f);
  if (ownsCodec_) RefObject::release(codec_);
}

SessionFlows& FlowEngine::stateOf(Session& session) {
  if (!session.flowState) session.flowState = new SessionFlows();
  return *static_cast<SessionFlows*>(session.flowState);
}

// ---------------------------------------------------------------- opening

SendFlow* FlowEngine::openFlow(const Bytes& peerId, const std::vector<tq::SocketAddress>& addresses,
                               const Bytes& signature, uint32_t sendBufferLimit, int priority, uint64_t context,
                               uint32_t delay, uint32_t step) {
  if (!instance_ || instance_->isClosing() || signature.size() > kMaxSignature) return nullptr;
  auto* flow = new SendFlow(*this, *instance_, context, peerId, signatureOption(signature), sendBufferLimit, priority);
  addUnbound(flow);
  flow->connect(addresses, delay, step);
  if (flow->isOpen() || flow->isBound()) flow->flags_ |= SendFlow::kOpenerTold;
  return flow;
}

SendFlow* FlowEngine::openFlowBeside(const Flow* other, const Bytes& signature, uint32_t sendBufferLimit,
                                     int priority, uint64_t context) {
  if (!instance_ || !other || !other->session() || other->session()->state != SessionState::Open ||
      signature.size() > kMaxSignature)
    return nullptr;
  Session* s = other->session();
  auto* flow =
      new SendFlow(*this, *instance_, context, s->farPeerId, signatureOption(signature), sendBufferLimit, priority);
  addUnbound(flow);
  flow->bind(std::static_pointer_cast<Session>(s->shared_from_this()));
  if (flow->isOpen()) flow->flags_ |= SendFlow::kOpenerTold;
  return flow;
}

void FlowEngine::addUnbound(SendFlow* flow) {
  RefObject::retain(flow);
  unbound_.push_back(flow);
}

void FlowEngine::removeUnbound(SendFlow* flow) {
  auto it = std::find(unbound_.begin(), unbound_.end(), flow);
  if (it == unbound_.end()) return;
  unbound_.erase(it);
  RefObject::release(flow);
}

uint64_t FlowEngine::bindSendFlow(Session& session, SendFlow* flow) {
  SessionFlows& state = stateOf(session);
  const uint64_t id = state.nextFlowId++;
  RefObject::retain(flow);
  state.sendFlows.emplace(id, flow);
  return id;
}

void FlowEngine::releaseSendFlow(Session* session, uint64_t flowId) {
  if (!session || !session->flowState) return;
  SessionFlows& state = stateOf(*session);
  auto it = state.sendFlows.find(flowId);
  if (it == state.sendFlows.end()) return;
  SendFlow* flow = it->second;
  state.sendFlows.erase(it);
  for (auto& queue : state.sendQueues) {
    auto q = std::find(queue.begin(), queue.end(), flow);
    if (q != queue.end()) {
      queue.erase(q);
      flow->queuedForSend = false;
      RefObject::release(flow);
    }
  }
  flow->detach();
  RefObject::release(flow);
}

void FlowEngine::forgetReceiveFlow(Session* session, uint64_t flowId) {
  if (!session || !session->flowState) return;
  SessionFlows& state = stateOf(*session);
  auto it = state.receiveFlows.find(flowId);
  if (it == state.receiveFlows.end()) return;
  ReceiveFlow* flow = it->second;
  state.receiveFlows.erase(it);
  if (!(flow->flags() & ReceiveFlow::kAccepted) && state.refusedFlows) --state.refusedFlows;
  if (state.ackList.erase(flow)) RefObject::release(flow);
  flow->detach();
  RefObject::release(flow);
}

void FlowEngine::queueFlow(SendFlow* flow) {
  Session* s = flow->session();
  if (!s || s->state != SessionState::Open) return;
  SessionFlows& state = stateOf(*s);
  if (!flow->queuedForSend) {
    flow->queuedForSend = true;
    RefObject::retain(flow);
    state.sendQueues[flow->priority()].push_back(flow);
  }
  if (s->maySendData()) s->requestSend(uint8_t(1u << flow->priority()));
}

void FlowEngine::needAck(ReceiveFlow* flow, bool now) {
  Session* s = flow->session();
  if (!s || s->state != SessionState::Open) return;
  SessionFlows& state = stateOf(*s);
  if (state.ackList.insert(flow).second) RefObject::retain(flow);
  if (now) s->requestAckNow();
}

bool FlowEngine::postFlowWork(uint32_t code, Flow* flow) {
  if (!instance_) return false;
  if (!instance_->platform().postWork(code, static_cast<void*>(flow))) return false;
  posted_.push_back(static_cast<Flow*>(RefObject::retain(flow)));
  return true;
}

void FlowEngine::onFlowWork(uint32_t code, void* object) {
  auto* flow = static_cast<Flow*>(object);
  auto it = std::find(posted_.begin(), posted_.end(), flow);
  if (!flow || it == posted_.end()) return;  // not ours, or already run
  posted_.erase(it);
  if (code == kWorkSendFlow && flow->isSendFlow()) {
    static_cast<SendFlow*>(flow)->runWritableNotice();
  } else if (code == kWorkReceiveFlow && !flow->isSendFlow()) {
    auto* r = static_cast<ReceiveFlow*>(flow);
    r->redeliver();
    if (Session* s = r->session()) s->scheduleAck();
  }
  RefObject::release(flow);
}

// ---------------------------------------------------------------- incoming

bool FlowEngine::onUserData(Session& session, const UserFragment& fragment) {
  SessionFlows& state = stateOf(session);
  auto it = state.receiveFlows.find(fragment.flowId);
  ReceiveFlow* flow;
  if (it == state.receiveFlows.end()) {
    if (state.refusedFlows >= kMaxRefusedFlows) {
      ++counters.droppedNewFlows;
      return true;
    }
    FlowSignature* signature = fragment.metadata.empty()
                                   ? nullptr
                                   : codec_->decode(fragment.metadata.data(), fragment.metadata.size());
    SendFlow* returnFlow = nullptr;
    if (fragment.hasReturnAssociation) {
      auto r = state.sendFlows.find(fragment.returnFlowId);
      if (r != state.sendFlows.end()) returnFlow = r->second;
    }
    flow = new ReceiveFlow(*this, &session, fragment.flowId, signature, returnFlow, signature != nullptr);
    state.receiveFlows.emplace(fragment.flowId, flow);  // the table holds the creation reference
    ++counters.incomingFlows;
    RefObject::retain(flow);
    const bool group = signature && FlowSignatureByteCodec::isGroupKind(signature->kind());
    if (signature) flow->setKind(uint64_t(int64_t(signature->kind())));
    if (fragment.refuse || !signature) {
      flow->close();
    } else if (group) {
      if (groupHandler_) groupHandler_->onGroupFlow(flow, signature);
      if (flow->flags() & ReceiveFlow::kWaiting) flow->close();
    } else {
      flow->offer();
    }
    if (!(flow->flags() & ReceiveFlow::kAccepted) && !(flow->flags() & ReceiveFlow::kComplete)) {
      ++state.refusedFlows;
      ++counters.refusedFlows;
    }
  } else {
    flow = it->second;
    RefObject::retain(flow);
  }
  const bool ok = flow->onData(fragment.data, fragment.length, fragment.flags, fragment.sequence,
                               fragment.forwardSequence, instance_->now());
  RefObject::release(flow);
  return ok;
}

bool FlowEngine::onAcknowledgement(Session& session, uint8_t type, const uint8_t* payload, size_t length) {
  const uint8_t* p = payload;
  const uint8_t* end = payload + length;
  uint64_t flowId, blocks, cumulative;
  if (!takeChunkVlu(p, end, &flowId) || !takeChunkVlu(p, end, &blocks) || !takeChunkVlu(p, end, &cumulative)) {
    ++counters.invalidAcknowledgements;
    return false;
  }
  SessionFlows& state = stateOf(session);
  auto it = state.sendFlows.find(flowId);
  if (it == state.sendFlows.end()) {
    ++counters.unknownAcknowledgements;
    return true;
  }
  SendFlow* flow = it->second;
  RefObject::retain(flow);
  const uint64_t window = std::min<uint64_t>(blocks, 0x3fffff) * 1024;
  flow->onAcknowledgement(type, window, cumulative, p, end);
  RefObject::release(flow);
  return true;
}

void FlowEngine::onFlowException(Session& session, uint64_t flowId, uint64_t code) {
  SessionFlows& state = stateOf(session);
  auto it = state.sendFlows.find(flowId);
  if (it == state.sendFlows.end()) return;
  SendFlow* flow = it->second;
  RefObject::retain(flow);
  flow->onException(code);
  RefObject::release(flow);
}

void FlowEngine::onBufferProbe(Session& session, uint64_t flowId) {
  SessionFlows& state = stateOf(session);
  auto it = state.receiveFlows.find(flowId);
  if (it == state.receiveFlows.end()) return;
  needAck(it->second, true);
  session.scheduleAck();
}

bool FlowEngine::isGroupSignature(const uint8_t* bytes, size_t length) {
  if (groupHandler_) return false;
  FlowSignature* s = codec_->decode(bytes, length);
  const bool group = s && FlowSignatureByteCodec::isGroupKind(s->kind());
  codec_->releaseSignature(s);
  return group;
}

// ---------------------------------------------------------------- packet filling

bool FlowEngine::writeAcknowledgements(Session& session, PacketWriter& writer) {
  if (!session.flowState) return false;
  SessionFlows& state = stateOf(session);
  bool wrote = false;
  for (auto it = state.ackList.begin(); it != state.ackList.end();) {
    ReceiveFlow* flow = *it;
    if (!flow->writeAcknowledgement(writer)) break;
    wrote = true;
    it = state.ackList.erase(it);
    RefObject::release(flow);
  }
  lastChunkFlow_ = nullptr;  // a data chunk after these starts afresh
  return wrote;
}

bool FlowEngine::writeFlowData(Session& session, int priority, PacketWriter& writer) {
  if (!session.flowState || priority < 0 || priority > 7) return false;
  SessionFlows& state = stateOf(session);
  auto& queue = state.sendQueues[priority];
  ++packetSerial_;
  lastChunkFlow_ = nullptr;
  bool wrote = false;
  const uint64_t now = instance_->now();
  for (size_t turns = queue.size(); turns > 0 && !queue.empty(); --turns) {
    SendFlow* flow = queue.front();
    const int answer = flow->writeChunks(now, writer);
    if (answer == 1) break;  // packet full
    queue.pop_front();
    if (answer == 2) {
      wrote = true;
      queue.push_back(flow);
    } else {
      flow->queuedForSend = false;
      RefObject::release(flow);
    }
  }
  return wrote;
}

bool FlowEngine::needsAcknowledgement(Session& session) {
  return session.flowState && !stateOf(session).ackList.empty();
}

void FlowEngine::onSessionOpened(Session& session) {
  if (session.flowState) {
    // Already open: its peer address changed.
    SessionFlows& state = stateOf(session);
    std::vector<Flow*> flows;
    for (auto& [id, f] : state.sendFlows) flows.push_back(static_cast<Flow*>(RefObject::retain(f)));
    for (auto& [id, f] : state.receiveFlows) flows.push_back(static_cast<Flow*>(RefObject::retain(f)));
    for (Flow* f : flows) {
      f->notifyListener();
      RefObject::release(f);
    }
  }
  auto shared = std::static_pointer_cast<Session>(session.shared_from_this());
  // Another session the instance holds for the same peer may stand in.
  std::shared_ptr<Session> other;
  if (!session.farPeerId.empty())
    if (auto held = instance_->findSessionForPeer(session.farPeerId); held && held != shared) other = held;
  std::vector<SendFlow*> waiting;
  for (SendFlow* f : unbound_) waiting.push_back(static_cast<SendFlow*>(RefObject::retain(f)));
  for (SendFlow* f : waiting) {
    f->onSessionResult(shared, other);
    RefObject::release(f);
  }
}

void FlowEngine::onSessionClosed(Session& session) {
  std::vector<SendFlow*> waiting;
  for (SendFlow* f : unbound_) waiting.push_back(static_cast<SendFlow*>(RefObject::retain(f)));
  for (SendFlow* f : waiting) {
    f->onCandidateFailed(&session);
    RefObject::release(f);
  }
  if (!session.flowState) return;
  RefObject* state = session.flowState;
  session.flowState = nullptr;
  RefObject::release(state);  // fails the sending flows, ends the receiving ones
}

void FlowEngine::fragmentLeftFlight(Session&, RefObject* object) {
  auto* fragment = static_cast<SendFragment*>(object);
  if (fragment->flow) fragment->flow->fragmentLeftFlight(fragment);
}

}  // namespace tq::rtmfp
