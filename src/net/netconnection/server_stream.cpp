#include "net/netconnection/server_stream.h"

#include <cmath>

#include "net/amf/amf_stream.h"
#include "net/netconnection/net_connection_core.h"

namespace tq::netconnection {

using rtmp::MediaMessage;

namespace {

// Writer weights of a stream's channels (audio, video, data, type 23):
// sound goes first, pictures take what is left.
constexpr uint32_t kChannelWeights[4] = {100, 1, 10, 10};

}  // namespace

// The answer of "createStream": the stream's id, or its failure. The
// stream may go before the server answers.
class ServerStream::CreateAnswer final : public CallResponder {
 public:
  explicit CreateAnswer(ServerStream* s) : stream(s) {}
  bool onResult(const CommandValue& value) override {
    if (stream) {
      if (value.kind == CommandValue::kNumber)
        stream->assignId(value.number);
      else
        stream->createFailed();
    }
    return true;
  }
  bool onStatus(const CommandValue& info) override {
    if (stream) {
      ServerStream* s = stream;
      s->createFailed();
      if (info.isObject() && s->listener_) s->listener_->streamStatus(info);
    }
    return true;
  }
  ServerStream* stream;
};

ServerStream::ServerStream(std::shared_ptr<NetConnectionCore> core, ServerStreamListener* listener)
    : ServerStream(std::move(core), listener, Role::kServer) {}

ServerStream::ServerStream(std::shared_ptr<NetConnectionCore> core, ServerStreamListener* listener, Role role,
                           const std::string& peerId)
    : core_(std::move(core)), listener_(listener), role_(role), peerId_(peerId) {
  if (role_ == Role::kPeerSubscriber && core_) peerId_ = core_->incomingPeerId();
  rtmp::RtmpConnection* transport = core_ ? core_->transport() : nullptr;
  for (int k = 0; k < 4; ++k) {
    // -1: no id yet; what is queued waits for the server's.
    channels_[k] = std::make_unique<rtmp::RtmpStream>(transport, -1);
    if (transport)
      transport->writer().addStream(channels_[k]->chunkStream(), kChannelWeights[k], 4 + k);
  }
  channels_[0]->setQueueLimit(kAudioQueueLimit, kAudioDropCount);
  if (!transport) {
    detached_ = failed_ = true;
    return;
  }
  core_->addStream(this);
  if (role_ == Role::kDirectPublisher) return;
  if (isPeerStream()) {
    // Numbered here; the transport learns the peer before the first
    // message leaves.
    const int32_t id = core_->takePeerStreamId();
    if (role_ == Role::kPeerPlayer) transport->peerStreamAddress(uint32_t(id), peerId);
    assignId(double(id));
    if (role_ == Role::kPeerSubscriber) core_->notePeerStreamMade(this);
    return;
  }
  answer_ = std::make_shared<CreateAnswer>(this);
  if (!core_->call("createStream", answer_, {})) failed_ = true;
}

ServerStream::~ServerStream() {
  if (answer_) answer_->stream = nullptr;
  if (!detached_) {
    core_->removeStream(this);
    const int32_t id = id_.load();
    // The stream's last commands (a "closeStream" just before it went)
    // leave through the connection's channel, still on the stream's id;
    // those that never had an id have nowhere to go.
    while (MediaMessage* m = channels_[2]->takeOutgoing()) {
      if (id > 0 && m->streamId() != 0 && core_->alive())
        core_->commandChannel()->queueOutgoing(m);
      else
        m->release();
    }
    if (id > 0) {
      // A peer stream's own end goes to its peer on its flow; the server
      // never knew it.
      if (isPeerStream())
        command("deleteStream", {CommandValue::of(double(id))});
      else
        core_->call("deleteStream", nullptr, {CommandValue::of(double(id))});
      while (MediaMessage* m = isPeerStream() ? channels_[2]->takeOutgoing() : nullptr) {
        if (core_->alive())
          core_->commandChannel()->queueOutgoing(m);
        else
          m->release();
      }
      // Over peer flows the stream's own flows would otherwise stay open
      // until the connection closes.
      if (rtmp::RtmpConnection* transport = core_->transport()) transport->peerStreamClosed(uint32_t(id));
    }
    detach();
  }
}

void ServerStream::detach() {
  if (detached_) return;
  detached_ = true;
  // The writer frees the chunk streams and never asks the channels again.
  if (rtmp::RtmpConnection* transport = core_->transport())
    for (auto& c : channels_) transport->writer().closeStream(c->chunkStream());
}

void ServerStream::end() {
  if (detached_) return;
  detach();
  listener_->streamEnded();
}

bool ServerStream::command(const std::string& name, const std::vector<CommandValue>& args) {
  if (detached_ || failed_ || !core_->alive()) return false;
  const bool amf3 = core_->objectEncoding() >= 3;
  amf::AmfStream out;
  if (amf3) out.writeU8(0);
  bool ok = writeAmf0(out, CommandValue::of(name)) && writeAmf0(out, CommandValue::of(0)) &&
            writeAmf0(out, CommandValue::null());
  for (const CommandValue& a : args) ok = ok && writeAmf0(out, a);
  if (!ok || out.error()) return false;
  if (name == "play" || name == "pause" || name == "seek" || name == "publish") ++awaiting_;
  return channels_[2]->sendMessage(amf3 ? 17 : 20, out.buffer(), uint32_t(out.position()),
                                   rtmp::connectionTimeMs());
}

bool ServerStream::publish(const std::string& name, const std::string& type) {
  return command("publish", {CommandValue::of(name), CommandValue::of(type)});
}

bool ServerStream::send(uint8_t type, const uint8_t* bytes, uint32_t length, uint32_t timestamp) {
  if (detached_ || failed_ || !core_->alive()) return false;
  if (type != 8 && type != 9 && type != 18 && type != 15) return false;
  const int kind = type == 8 ? 0 : type == 9 ? 1 : 2;
  if (kind < 2 && id_.load() <= 0) return false;
  return channels_[kind]->sendMessage(type, bytes, length, timestamp);
}

void ServerStream::closeStream() {
  if (id_.load() > 0) command("closeStream", {});
  // What was queued for the old play is not the next one's.
  for (auto& c : channels_)
    while (MediaMessage* m = c->takeReceived(-1)) m->release();
}

void ServerStream::assignId(double id) {
  if (detached_ || !(id >= 1 && id <= 16777215.0) || id != std::trunc(id)) {
    createFailed();
    return;
  }
  // Routed from now on; what the receive thread set aside before is
  // taken below and at each frame.
  id_.store(int32_t(id));
  // The data channel first: messages that waited for the id join it, and
  // the frame's data pass hands each to its kind.
  channels_[2]->assignStreamId(int32_t(id));
  for (int k : {0, 1, 3}) channels_[k]->assignStreamId(int32_t(id));
  announceSettings();
}

void ServerStream::setReliable(int kind, bool reliable) {
  if (kind == 0) peerSettings_.audioReliable = reliable ? 1 : 0;
  else if (kind == 1) peerSettings_.videoReliable = reliable;
  else if (kind == 2) peerSettings_.dataReliable = reliable;
  else return;
  announceSettings();
}

bool ServerStream::reliable(int kind) const {
  // Audio left to the buffer time reads as reliable, as it is while the
  // stream buffers.
  if (kind == 0) return peerSettings_.audioReliable != 0;
  return kind == 1 ? peerSettings_.videoReliable : peerSettings_.dataReliable;
}

void ServerStream::setBufferTime(uint32_t ms) {
  if (ms == peerSettings_.bufferTimeMs) return;
  peerSettings_.bufferTimeMs = ms;
  announceSettings();
}

void ServerStream::announceSettings() {
  const int32_t id = id_.load();
  if (detached_ || id <= 0) return;
  if (rtmp::RtmpConnection* transport = core_->transport()) transport->peerStreamSettings(uint32_t(id), peerSettings_);
}

void ServerStream::createFailed() {
  failed_ = true;
}

void ServerStream::route(MediaMessage* m, rtmp::StreamFlow* flow) {
  const uint8_t t = m->type();
  uint8_t* p = m->data();
  const uint32_t n = m->length();
  const bool pipelined = pipelined_.load();
  received_[m->kind()] += n;
  if (flow) {
    if (t == 8 || t == 9) flowQuality_[t - 8].store(1.0 - flow->deliveryRatio());
    // Speech (Nellymoser 8 kHz, G.711, Speex) and AVC pictures played
    // direct take each message as it arrives; everything else in order.
    int mode = -1;
    if (t == 8 && n >= 6) {
      const int format = p[0] >> 4;
      mode = !pipelined && (format == 7 || format == 8 || format == 11) ? 1 : 0;
    } else if (t == 9) {
      mode = !pipelined && (p[0] & 0x0F) == 7 ? 1 : 0;
    }
    if (mode >= 0 && mode != flow->deliveryMode()) flow->setDeliveryMode(mode);
  }
  // An AVC end of sequence comes as a 5-byte sequence packet (type 1):
  // the decoder hears it as the end (type 2) it is.
  const bool video = t == 9 || t == 41;
  if (video && n == 5 && (p[0] & 0x0F) == 7) p[1] = 2;
  if (pipelined && (t == 8 || t == 9 || t == 15 || t == 18 || t == 40 || t == 41 || t == 50)) {
    // A sound message of format 15 and under 10 bytes carries nothing to
    // play.
    if ((t == 8 || t == 40) && n >= 1 && n <= 9 && p[0] == 0x0F) {
      m->release();
      return;
    }
    if (listener_->queueMediaMessage(m, true)) return;
  }
  // Past the channel's byte bound the message is dropped (the server
  // sends faster than the stream plays); what is queued is kept.
  channels_[m->kind()]->appendReceived(m);
}

void ServerStream::control(int type, const MediaMessage& m) {
  // Events 43-45 carry the server's time in bytes 6-9; a shorter message
  // has none (44 only clears the flag then, 45 is nothing).
  const bool timed = m.length() >= 10;
  const uint8_t* p = m.data();
  const uint32_t value = timed ? uint32_t(p[6]) << 24 | uint32_t(p[7]) << 16 | uint32_t(p[8]) << 8 | p[9] : 0;
  std::lock_guard<std::mutex> l(controlMutex_);
  switch (type) {
    case 43:
      if (timed) controls_.push_back({-1, value, false});
      eventFlag_.store(false);
      return;
    case 44:
      // Only a server whose connections outlive their transport resumes a
      // stream this way.
      if (!core_->outlivesTransport()) return;
      if (timed) {
        controls_.push_back({-1, value, true});
        eventValue_.store(value);
      }
      eventFlag_.store(false);
      return;
    case 45:
      if (timed) controls_.push_back({-1, value, false});
      return;
    default:
      controls_.push_back({type, 0, false});
  }
}

void ServerStream::setReceptionActive(bool active) {
  receptionActive_.store(active);
  std::lock_guard<std::mutex> l(controlMutex_);
  controls_.push_back({-2, 0, active});
}

void ServerStream::stopIfRequested() {
  if (!pendingStop_.exchange(false) || detached_) return;
  closeStream();
  listener_->streamStopped();
}

void ServerStream::handleDataMessage(MediaMessage* m) {
  const uint8_t t = m->type();
  const uint8_t* data = m->data();
  uint32_t length = m->length();
  // The AMF3 forms (17, 15) start with a 0 byte; without it the message
  // is none.
  if (t == 17 || t == 15) {
    if (length == 0 || data[0] != 0) return;
    ++data;
    --length;
  }
  if (t == 20 || t == 17) {
    std::vector<CommandValue> values;
    readAmf0Values(data, length, NetConnectionCore::kMaxCommandValues, &values);
    // A stream hears only its status events; anything else on it is
    // dropped (a malformed one too).
    if (values.size() >= 4 && values[0].isString() && values[0].text == "onStatus" &&
        values[3].isObject()) {
      if (awaiting_.load() > 0) --awaiting_;
      listener_->streamStatus(values[3]);
    } else if (role_ == Role::kPeerSubscriber && values.size() >= 3 && values[0].isString()) {
      // The peer that plays from this end asks for it on the stream.
      listener_->streamPeerCommand(values[0].text, std::vector<CommandValue>(values.begin() + 3, values.end()));
    }
    return;
  }
  if (t == 18 || t == 15) listener_->streamData(data, length, m->timestamp());
}

void ServerStream::receiveData() {
  if (detached_) return;
  std::vector<Control> controls;
  {
    std::lock_guard<std::mutex> l(controlMutex_);
    controls.swap(controls_);
  }
  for (const Control& c : controls) {
    if (detached_) return;
    if (c.type == -1)
      listener_->streamServerTime(c.value, c.flag);
    else if (c.type == -2)
      listener_->streamReception(c.flag);
    else
      listener_->streamControl(c.type);
  }
  const int32_t id = id_.load();
  // A message the receive thread set aside just as the id was given.
  if (id > 0)
    if (rtmp::RtmpConnection* transport = core_->transport())
      while (MediaMessage* m = transport->takePending(id)) channels_[2]->appendReceived(m);
  for (int i = 0; i < kDataPullsPerFrame && !detached_; ++i) {
    MediaMessage* m = channels_[2]->takeReceived(-1);
    if (!m) return;
    if (m->kind() == 0 || m->kind() == 1) {
      listener_->streamMedia(m);
      continue;
    }
    handleDataMessage(m);
    m->release();
  }
}

bool ServerStream::receiveMedia() {
  if (detached_) return false;
  bool any = false;
  // Audio first: its clock paces the pictures.
  for (int kind : {0, 1})
    for (int i = 0; i < kMediaPerFrame && !detached_; ++i) {
      MediaMessage* m = channels_[kind]->takeReceived(-1);
      if (!m) break;
      any = true;
      listener_->streamMedia(m);
    }
  // Type 23 messages have no reader here.
  while (MediaMessage* m = channels_[3]->takeReceived(-1)) m->release();
  return any;
}

}  // namespace tq::netconnection
