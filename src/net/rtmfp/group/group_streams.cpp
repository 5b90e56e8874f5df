// The group's directory of multicast streams: publishing, announcements,
// finding the stream a neighbour's control flow names, and the streams'
// share of new neighbours.
#include "net/rtmfp/flow/receive_flow.h"
#include "net/rtmfp/group/group_neighbor.h"
#include "net/rtmfp/group/group_overlay.h"
#include "net/rtmfp/group/group_overlay_manager.h"
#include "net/rtmfp/group/multicast_stream.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {

// The new publisher starts with one reference. Failure paths release it, and success hands it to
// streams_, so the caller gets a borrowed pointer. buildParameters() must succeed before
// joinPeers(), because openControlOut() closes a peer when there are no parameters to send.
MulticastPublisher* GroupOverlay::publishStream(const Bytes& options) {
  if (closed_) return nullptr;
  auto* publisher = new MulticastPublisher(*this);
  if (!publisher->applyOptions(options.data(), options.size()) || publisher->buildParameters().empty() ||
      findStreamByName(publisher->name())) {
    RefObject::release(publisher);
    return nullptr;
  }
  Bytes id(32);
  // Draws again while the table already holds the id. A publisher's id is random, whereas a
  // subscriber's is the hash of its name.
  do {
    if (!instance_.crypto().randomBytes(id.data(), id.size())) {
      RefObject::release(publisher);
      return nullptr;
    }
  } while (streams_.count(id));
  publisher->setId(id);
  streams_.emplace(id, publisher);  // the table's reference
  publisher->joinPeers();
  return publisher;
}

MulticastSubscriber* GroupOverlay::onStreamAnnouncement(const uint8_t* bytes, size_t length) {
  if (!bytes || closed_) return nullptr;
  auto* subscriber = new MulticastSubscriber(*this);
  Bytes id(32);
  if (!subscriber->acceptParameters(bytes, length) ||
      !instance_.crypto().hash(subscriber->name().data(), subscriber->name().size(), id.data())) {
    RefObject::release(subscriber);
    return nullptr;
  }
  // The id derives from the name, so a repeated announcement lands on the existing entry and the
  // fresh subscriber is discarded. The cast yields null if that entry is not a subscriber.
  auto it = streams_.find(id);
  if (it != streams_.end()) {
    RefObject::release(subscriber);
    return dynamic_cast<MulticastSubscriber*>(it->second);
  }
  subscriber->setId(id);
  streams_.emplace(id, subscriber);
  // The listener may close the stream, which drops the table's reference. This extra one keeps
  // isClosed() readable after the call.
  RefObject::retain(subscriber);
  listener_->onStreamAnnounced(this, context_, subscriber);
  const bool open = !subscriber->isClosed();
  RefObject::release(subscriber);
  return open ? subscriber : nullptr;
}

MulticastStream* GroupOverlay::findStream(const Bytes& id) const {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

// A linear search, since a publisher's random id cannot be computed from its name. Closed streams
// are passed over, so their name can be used again.
MulticastStream* GroupOverlay::findStreamByName(const Bytes& name) const {
  for (const auto& [id, s] : streams_)
    if (s->name() == name && !s->isClosed()) return s;
  return nullptr;
}

void GroupOverlay::removeStream(MulticastStream* stream) {
  auto it = streams_.find(stream->id());
  // The pointer is compared as well as the id, so a stream that has already left cannot evict
  // another one stored under the same id.
  if (it == streams_.end() || it->second != stream) return;
  streams_.erase(it);
  RefObject::release(stream);
}

void GroupOverlay::closeStreams() {
  while (!streams_.empty()) {
    MulticastStream* s = streams_.begin()->second;
    RefObject::retain(s);
    s->close();  // leaves the table
    // close() returns at once for a stream that is already closed and then leaves the table as it
    // was. Erasing the entry here keeps the loop advancing.
    if (!streams_.empty() && streams_.begin()->second == s) {
      streams_.erase(streams_.begin());
      RefObject::release(s);
    }
    RefObject::release(s);
  }
}

void GroupOverlay::streamsMeet(GroupNeighbor* neighbour) {
  std::vector<MulticastStream*> open;
  // Works on a retained snapshot, because meeting a neighbour can close streams and so change
  // streams_ during the walk.
  for (auto& [id, s] : streams_) open.push_back(static_cast<MulticastStream*>(RefObject::retain(s)));
  for (MulticastStream* s : open) {
    if (!closed_ && !neighbour->isClosed()) s->onNewNeighbor(neighbour);
    RefObject::release(s);
  }
}

bool GroupOverlay::onSubscribeFlow(GroupNeighbor* neighbour, ReceiveFlow* flow, const uint8_t* message,
                                   size_t length) {
  if (closed_ || length < 1 || message[0] != MulticastStream::kParameters) return false;
  OptionListReader reader(message + 1, message + length);
  OptionView option;
  Bytes name;
  bool named = false;
  for (;;) {
    const auto step = reader.next(option);
    if (step != OptionListReader::kOption) break;
    if (option.type == 1) {
      // Type 1 is the stream name. A second one refuses the flow instead of letting either name
      // win.
      if (named) return false;
      named = true;
      name.assign(option.value, option.value + option.length);
    }
  }
  MulticastStream* stream = named ? findStreamByName(name) : nullptr;
  if (!stream || !stream->isOpen()) return false;
  RefObject::retain(stream);
  const bool attached = stream->attachControlIn(neighbour, flow);
  RefObject::release(stream);
  return attached;
}

}  // namespace tq::rtmfp
