/*
 * Runs a small RTMFP server for tests on its own thread, from socket and certificate up to command
 * replies. start() builds the crypto, the instance and the engine, then loop() pumps the host; the
 * flow callbacks run inside that pump and share the client table without a lock. An accepted
 * command flow gets a context number that leads from each later message or closing back to its
 * client. Work that must not happen inside a callback, such as closing a session or releasing a
 * flow, is queued and done between pumps. What the test's thread reads while the server runs, the
 * log and the announced addresses, is guarded by a mutex.
 */
#include "net/rtmfp/glue/testing/rendezvous_host.h"

#include <chrono>
#include <cstring>

#include "net/amf/amf_stream.h"
#include "net/netconnection/command_value.h"
#include "net/rtmfp/glue/rtmfp_connection.h"
#include "net/rtmfp/session/certificate.h"

namespace tq::rtmfp {

namespace {

using netconnection::CommandValue;

// Builds one message: a type byte, four zero bytes, then the values in AMF0. An answer of
// "_result", a number and null takes 10 + 9 + 1 bytes of AMF0, so 25 in all.
std::vector<uint8_t> command(const std::vector<CommandValue>& values) {
  amf::AmfStream out;
  for (const CommandValue& v : values) netconnection::writeAmf0(out, v);
  const size_t n = size_t(out.position());
  std::vector<uint8_t> bytes(5 + n, 0);
  bytes[0] = 20;  // AMF0 command, timestamp 0
  if (n) std::memcpy(bytes.data() + 5, out.buffer(), n);
  return bytes;
}

// Numbers are cut to integers, so transaction 1.0 is logged as "1"; a value that is neither string
// nor number shows as "-".
std::string textOf(const CommandValue& v) {
  if (v.kind == CommandValue::kString) return v.text;
  if (v.kind == CommandValue::kNumber) return std::to_string(int64_t(v.number));
  return "-";
}

}  // namespace

RendezvousHost::RendezvousHost(const uint8_t key[16], std::string app) : app_(std::move(app)) {
  // The size comes from the member: the parameter is a pointer despite its [16], so the caller
  // must supply at least as many bytes as key_ holds.
  std::memcpy(key_, key, sizeof key_);
}

// The thread must be joined before the members go: destroying a std::thread that is still joinable
// ends the process.
RendezvousHost::~RendezvousHost() { stop(); }

bool RendezvousHost::open() {
  if (!opened_) opened_ = host_.openSocket();
  return opened_;
}

bool RendezvousHost::start(uint16_t publicPort) {
  if (running_.load() || !open()) return false;
  // Clients name a server by its URI, and check that its certificate says
  // that URI: it is known once the port is.
  uri_ = "rtmfp://127.0.0.1:" + std::to_string(publicPort ? publicPort : host_.port()) + "/" + app_;
  CryptoAdapterOptions options;
  options.defaultPacketKey = key_;
  options.hostname = uri_.c_str();
  CryptoAdapter* adapter = CryptoAdapter::create(options, nullptr);
  if (!adapter) return false;
  crypto_ = std::make_unique<CryptoAdapterBridge>(adapter);
  // Read before create's reference to the adapter is given up on the next line; from then on the
  // adapter is reached through the bridge.
  peerIdHex_ = adapter->ownPeerIdHex();
  RefObject::release(adapter);
  CreateFailure why = CreateFailure::None;
  instance_ = RtmfpInstance::create(&host_, this, crypto_.get(), &engine_, &why);
  if (!instance_) return false;
  engine_.attach(instance_.get());
  host_.attach(instance_.get(), instance_->addInterface(1));
  // Set before the thread starts, because loop() tests it first and would otherwise leave at once.
  running_.store(true);
  thread_ = std::thread([this] { loop(); });
  return true;
}

void RendezvousHost::stop() {
  // The exchange lets one call do the join; a repeated stop, or one without a start, returns here.
  // loop() tears down the clients and the instance before the join returns.
  if (!running_.exchange(false)) return;
  thread_.join();
}

void RendezvousHost::loop() {
  while (running_.load()) {
    if (!host_.pump()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Sessions are closed here, outside the pump, and not from within the message that asked for
    // it. Releasing retired flows comes afterwards, so flows retired by these closings go in the
    // same round.
    dropClosed();
    for (Flow* f : retired_) RefObject::releaseIfAny(f);
    retired_.clear();
  }
  for (Flow* f : retired_) RefObject::releaseIfAny(f);
  retired_.clear();
  // Flows go before the instance they point at.
  for (auto& [context, client] : clients_) {
    RefObject::releaseIfAny(client.in);
    if (client.out) client.out->close();
    RefObject::releaseIfAny(client.out);
  }
  clients_.clear();
  instance_.reset();
}

void RendezvousHost::note(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  log_.push_back(line);
}

std::vector<std::string> RendezvousHost::log() {
  std::lock_guard<std::mutex> hold(lock_);
  return log_;
}

std::vector<std::string> RendezvousHost::peerAddresses(const std::string& peerIdHex) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = addresses_.find(peerIdHex);
  // A peer that has announced nothing gives an empty list. The result is a copy, so the caller
  // holds nothing that the server thread may change.
  return it == addresses_.end() ? std::vector<std::string>{} : it->second;
}

void RendezvousHost::onIncomingFlow(Flow* base) {
  if (base->isSendFlow()) return;
  auto* flow = static_cast<ReceiveFlow*>(base);
  const FlowSignature* signature = flow->metadata();
  // Only a client's command flow (kind 1, stream 0) is taken.
  if (!signature || signature->kind() != FlowSignature::kKindTc || signature->value() != 0) return;
  // The same number is given to both flows and is the key in clients_. It is used up even when the
  // accept fails, so no two flows share one.
  const uint64_t context = nextContext_++;
  if (!flow->accept(RtmfpConnection::kIncomingCapacity, context, 0)) return;
  FlowSignature* back = new FlowSignature(0, 0);
  Bytes backBytes;
  const bool encoded = engine_.codec().encode(back, &backBytes);
  RefObject::release(back);
  // The reply flow is opened beside the client's own, in the same session. If it cannot be had, no
  // client is recorded and later messages with this context are ignored.
  SendFlow* out = encoded ? engine_.openFlowBeside(flow, backBytes, RtmfpConnection::kUnlimited, 7, context) : nullptr;
  if (!out) return;
  out->setReturnAssociation(flow);
  RefObject::retain(flow);
  Client& client = clients_[context];
  client.in = flow;
  client.out = out;
  // Without a session the peer id stays empty, and such a client can't be the target of a
  // redirect, since onUnmatchedHello ignores empty ids.
  if (Session* session = flow->session()) {
    client.peerIdHex = RtmfpConnection::peerIdText(crypto_->peerIdOf(session->farCertificate));
  }
}

void RendezvousHost::reply(Client& client, const std::vector<uint8_t>& bytes) {
  if (client.out) client.out->write(bytes.data(), bytes.size());
}

void RendezvousHost::onFlowMessage(Flow*, uint64_t context, const uint8_t* bytes, size_t length, uint64_t,
                                   uint32_t) {
  auto it = clients_.find(context);
  if (it == clients_.end() || length < 5) return;
  Client& client = it->second;
  const uint8_t type = bytes[0];
  const uint8_t* body = bytes + 5;
  // The length was checked to be at least 5, so this cannot wrap; a bare header gives 0. Type 17
  // with an empty body falls through to the second test and is ignored.
  uint32_t bodyLength = uint32_t(length - 5);
  if (type == 17 && bodyLength > 0) ++body, --bodyLength;  // the AMF3 form's leading zero
  else if (type != 20) return;
  std::vector<CommandValue> values;
  if (!netconnection::readAmf0Values(body, bodyLength, 64, &values) || values.size() < 2 ||
      values[0].kind != CommandValue::kString) {
    note("bad command");
    return;
  }
  const std::string& name = values[0].text;
  // A transaction that is not a number is answered as 0, although the log shows it as "-" or as
  // its text.
  const double transaction = values[1].kind == CommandValue::kNumber ? values[1].number : 0;
  note("cmd " + name + " " + textOf(values[1]));
  if (name == "connect") {
    if (values.size() > 2) note("tcUrl " + values[2].memberText("tcUrl"));
    CommandValue properties = CommandValue::object();
    properties.set("fmsVer", CommandValue::of("X"));
    properties.set("capabilities", CommandValue::of(31));
    if (damaged_) {
      const std::vector<std::vector<uint8_t>> junk{
          {20, 0, 0},                                    // shorter than a message
          {20, 0, 0, 0, 0, 0x02, 0x00, 0x09, '_', 'r'},  // a command cut inside its name
          {20, 0, 0, 0, 0, 0x11, 0xff, 0xfe},            // no command at all
          {4, 0, 0, 0, 0, 0x00, 0x29, 0x00},             // keepalive settings, short
          {4, 0, 0, 0, 0, 0x00, 0x22},                   // a stream synchronisation, short
          {4, 0, 0, 0, 0},                               // an empty control message
      };
      // Sent ahead of the real answer on the same flow, so a client sees the success only if it
      // gets past all of them.
      for (const auto& j : junk) reply(client, j);
    }
    CommandValue info = CommandValue::status("NetConnection.Connect.Success", "status");
    info.set("description", CommandValue::of("ok"));
    info.set("objectEncoding", CommandValue::of(0));
    reply(client, command({CommandValue::of("_result"), CommandValue::of(transaction), properties, info}));
  } else if (name == "echo") {
    std::vector<CommandValue> answer{CommandValue::of("_result"), CommandValue::of(transaction), CommandValue::null()};
    // Arguments start at index 3, after name, transaction and command object: {"echo", 2, null,
    // "a"} returns {"_result", 2, null, "a"}. The min keeps the start within the list when a
    // command has just two values.
    answer.insert(answer.end(), values.begin() + std::min<size_t>(3, values.size()), values.end());
    reply(client, command(answer));
  } else if (name == "createStream") {
    // The counter belongs to the host, not to the client: two clients asking in turn get 1 and 2.
    reply(client, command({CommandValue::of("_result"), CommandValue::of(transaction), CommandValue::null(),
                           CommandValue::of(nextStreamId_++)}));
  } else if (name == "drop") {
    // Only queued: the session carries the message being handled now, and dropClosed() closes it
    // after the pump.
    dropping_.push_back(context);
  } else if (name == "setPeerInfo") {
    std::vector<std::string> addresses;
    for (size_t i = 3; i < values.size(); ++i)
      if (values[i].kind == CommandValue::kString) addresses.push_back(values[i].text);
    // note() takes the same non-recursive lock, so nothing may be logged while it is held. The new
    // list replaces the peer's earlier one.
    std::lock_guard<std::mutex> hold(lock_);
    addresses_[client.peerIdHex] = addresses;
  }
}

void RendezvousHost::dropClosed() {
  std::vector<uint64_t> dropping;
  // Emptied by a swap first, so that closings may queue more without disturbing the iteration.
  // Each context is looked up again because its client may have gone since it asked.
  dropping.swap(dropping_);
  for (uint64_t context : dropping) {
    auto it = clients_.find(context);
    if (it == clients_.end()) continue;
    if (Session* session = it->second.in ? it->second.in->session() : nullptr) session->close(CloseKind::Near);
  }
}

void RendezvousHost::onReceiveFlowClosed(Flow*, uint64_t context, int reason) {
  auto it = clients_.find(context);
  if (it == clients_.end()) return;
  // The client ended its command flow in order (its final fragment), not
  // its session going.
  if (reason == 0) note("commands ended");
  // Released once the flow's own notice is over, after this pump.
  Client client = it->second;
  clients_.erase(it);
  if (client.out) client.out->close();
  retired_.push_back(client.out);
  retired_.push_back(client.in);
}

void RendezvousHost::onSendFlowClosed(Flow*, uint64_t, int) {}

// Looks through the connected clients for the one whose id the hello names and redirects the asker
// to that client's observed address. Clients whose session is not open are passed over. The
// hello's tag goes back with the redirect, and the log gets a line only if it was sent.
void RendezvousHost::onUnmatchedHello(const uint8_t* discriminator, size_t length, const uint8_t* tag,
                                      size_t tagLength, const tq::SocketAddress& from, int interfaceId) {
  const std::string wanted = RtmfpConnection::peerIdText(Bytes(discriminator, discriminator + length));
  if (wanted.empty()) return;
  for (auto& [context, client] : clients_) {
    Session* session = client.in ? client.in->session() : nullptr;
    if (client.peerIdHex != wanted || !session || session->state != SessionState::Open) continue;
    if (instance_->sendRedirect(tag, tagLength, {session->peerAddress}, from, interfaceId)) note("redirect " + wanted);
    return;
  }
}

}  // namespace tq::rtmfp
