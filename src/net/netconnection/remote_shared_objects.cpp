// The player's remote shared objects over its NetConnections.
#include "net/netconnection/remote_shared_objects.h"

#include <algorithm>

#include "gc/collector/gc_object.h"
#include "net/amf/amf_dual.h"
#include "net/amf/amf_stream.h"
#include "net/amf/remote_shared_object.h"
#include "net/netconnection/net_connection_core.h"
#include "net/netconnection/script_connections.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace tq::netconnection {

// Named (not file-local): the entries below hold one.
namespace remote_objects {

// The tracked names (interned strings in a rooted array, so the collector
// sees them) and their change flags, in the order script named them.
class TrackedNames final : public amf::PropertyTracker {
 public:
  TrackedNames(Collector* c, ArrayObject* names) : names_(c, names) {}
  uint32_t size() override { return uint32_t(flags_.size()); }
  String* nameAt(uint32_t i) override {
    return static_cast<String*>(atomPointer(names_->getUintProperty(i)));
  }
  uint8_t flagsAt(uint32_t i) override { return flags_[i]; }
  void setFlagsAt(uint32_t i, uint8_t f) override { flags_[i] = f; }
  // Marks the name changed: untracked and changed become 1, sent becomes 3.
  void markChanged(String* name) override { mark(name); }
  void mark(String* name) {
    for (uint32_t i = 0; i < size(); ++i)
      if (nameAt(i) == name) {
        flags_[i] |= amf::kFlagChanged;
        return;
      }
    Atom a = name->toAtom();
    names_->push(1, &a);
    flags_.push_back(amf::kFlagChanged);
  }

 private:
  GCRootRC<ArrayObject> names_;
  std::vector<uint8_t> flags_;
};

}  // namespace remote_objects

using remote_objects::TrackedNames;

// An object bound to a connection is held (the server may change it or
// relay sends to it at any frame); one that is not is held only by
// whoever holds its SharedObject: the entry keeps a weak reference to
// the owner (which holds its data) and goes once that is collected.
struct RemoteSharedObjects::Entry {
  Entry(Collector* c, ScriptObject* o, ArrayObject* names)
      : collector(c), weakOwner(c, gcGetWeakRef(o)), tracker(c, names) {}
  ScriptObject* ownerObject() const {
    return owner.get() ? owner.get() : static_cast<ScriptObject*>(weakOwner->get());
  }
  bool dead() const { return !owner.get() && !weakOwner->peek(); }
  void hold(ScriptObject* d) {
    owner = ownerObject();
    data = d;
  }
  void release() {
    owner = nullptr;
    data = nullptr;
  }
  Collector* collector;
  int32_t id = -1;
  std::string name, remotePath;
  uint32_t flags = 0;
  GCRoot<GCWeakRef> weakOwner;
  GCRootRC<ScriptObject> owner{collector};
  GCRootRC<ScriptObject> data{collector};
  TrackedNames tracker;
  RemoteSharedObjectEvents* events = nullptr;
  // A status or send handler of the object is running; a close asked for
  // meanwhile waits for the next service pass (and refuses sends).
  int inHandler = 0;
  bool closeDeferred = false;
  std::shared_ptr<NetConnectionCore> core;
  std::unique_ptr<amf::RemoteSharedObject> protocol;
};

RemoteSharedObjects::RemoteSharedObjects(Collector* collector, script2::Script2Runtime& rt,
                                         ScriptConnections& connections,
                                         std::function<double()> nowMs)
    : collector_(collector), rt_(rt), connections_(connections), nowMs_(std::move(nowMs)) {
  connections_.setRemoteSharedObjects(this);
}

RemoteSharedObjects::~RemoteSharedObjects() {
  connections_.setRemoteSharedObjects(nullptr);
  // Outside the player's scope: nothing more is encoded.
  dropBeforeRelease();
  entries_.clear();
}

void RemoteSharedObjects::releaseAll() {
  runBeforeRelease();
  entries_.clear();
}

RemoteSharedObjects::Entry* RemoteSharedObjects::find(int32_t id) const {
  for (const auto& e : entries_)
    if (e->id == id) return e->dead() ? nullptr : e.get();
  return nullptr;
}

int32_t RemoteSharedObjects::create(Toplevel* toplevel, ScriptObject* owner, ScriptObject* data,
                                    const RemoteSharedObjectRequest& request,
                                    RemoteSharedObjectEvents* events, bool* existing) {
  *existing = false;
  pruneCollected();
  // One object per name, path and secure flag, whatever persistence is
  // asked (the caller tells a differing one).
  for (const auto& e : entries_)
    if (e->name == request.name && e->remotePath == request.remotePath &&
        (e->flags & 8u) == (request.flags & 8u)) {
      *existing = true;
      return e->id;
    }
  auto e = std::make_unique<Entry>(collector_, owner, newArrayOf(toplevel, 0));
  e->id = nextId_++;
  e->name = request.name;
  e->remotePath = request.remotePath;
  e->flags = request.flags;
  e->events = events;
  e->protocol = std::make_unique<amf::RemoteSharedObject>(toplevel, rt_, amfHost_, owner, data,
                                                          e->tracker, request.name, request.flags,
                                                          int32_t(request.objectEncoding));
  if (!request.remotePath.empty())
    e->protocol->setPersistenceUri(request.remotePath, request.rootUrl);
  e->protocol->setFps(-1, request.framePeriodMs > 0 ? request.framePeriodMs : 1000.0 / 24,
                      nowMs_());
  // The callbacks find the entry again: script they run may drop it.
  const int32_t id = e->id;
  e->protocol->onSync = [this, id](ArrayObject* list) {
    if (Entry* x = find(id)) x->events->sync(x->ownerObject(), list);
  };
  e->protocol->onStatus = [this, id](const std::string& code, const std::string& level) {
    if (Entry* x = find(id)) {
      ++x->inHandler;
      x->events->status(x->ownerObject(), code, level);
      if (Entry* y = find(id)) --y->inHandler;
    }
  };
  e->protocol->onSend = [this, id](String* handler, ArrayObject* args) {
    if (Entry* x = find(id)) {
      ++x->inHandler;
      x->events->message(x->ownerObject(), handler, args);
      if (Entry* y = find(id)) --y->inHandler;
    }
  };
  entries_.push_back(std::move(e));
  return id;
}

ScriptObject* RemoteSharedObjects::owner(int32_t id) {
  Entry* e = find(id);
  return e ? e->ownerObject() : nullptr;
}

bool RemoteSharedObjects::connect(int32_t id, NetConnectionLink* connection,
                                  const std::string* parameters) {
  Entry* e = find(id);
  if (!e || !connection) return false;
  std::shared_ptr<NetConnectionCore> core = connections_.coreOf(connection);
  if (!core || !core->isConnected() || core->nullConnection() || core->remotingMode()) return false;
  // A new connect releases the object from its old connection first (one
  // that went down keeps what it had to send).
  detachEnded();
  if (e->protocol->connected()) e->protocol->close(nowMs_());
  unbind(*e);
  if (!e->protocol->connect(core.get(), parameters)) return false;
  e->core = std::move(core);
  e->hold(e->protocol->data());
  return true;
}

bool RemoteSharedObjects::send(int32_t id, String* handler, const Atom* args, uint32_t argc) {
  Entry* e = find(id);
  return e && !e->closeDeferred && e->protocol->send(handler, args, argc);
}

void RemoteSharedObjects::setFps(int32_t id, double fps) {
  if (Entry* e = find(id)) e->protocol->setFps(fps, -1 /* keep */, nowMs_());
}

void RemoteSharedObjects::close(int32_t id) {
  Entry* e = find(id);
  if (!e) return;
  if (e->inHandler > 0) {
    e->closeDeferred = true;
    return;
  }
  e->closeDeferred = false;
  e->protocol->close(nowMs_());
  unbind(*e);
}

void RemoteSharedObjects::changed(int32_t id, String* name) {
  Entry* e = find(id);
  if (!e || !name) return;
  e->tracker.mark(e->ownerObject()->core()->internString(name));
  e->protocol->changed();
}

void RemoteSharedObjects::replaceData(int32_t id, ScriptObject* data) {
  if (Entry* e = find(id)) {
    if (e->core) e->data = data;
    e->protocol->setData(data);
  }
}

bool RemoteSharedObjects::encodeLocalCopy(int32_t id, Toplevel* toplevel, uint32_t encoding, std::string& out,
                                          bool* wroteAny, std::string* error) {
  Entry* e = find(id);
  if (!e || !e->protocol->data()) {
    if (error) *error = "the remote object is gone";
    return false;
  }
  amf::AmfDualWriter w(rt_, amfHost_, toplevel, e->ownerObject(), encoding < 3 ? 0 : 3, false);
  if (!amf::writeSharedObjectDataScript3(w, e->protocol->data(), false, &e->tracker)) {
    if (error) *error = "a value of the data cannot be encoded";
    return false;
  }
  const amf::AmfStream& s = w.stream();
  out.assign(reinterpret_cast<const char*>(s.buffer()), size_t(s.position()));
  if (wroteAny) *wroteAny = out.size() > 4;
  return true;
}

bool RemoteSharedObjects::decodeLocalCopy(int32_t id, Toplevel* toplevel, const std::string& body,
                                          std::string* error) {
  Entry* e = find(id);
  const auto* p = reinterpret_cast<const uint8_t*>(body.data());
  if (!e || !e->protocol->data()) {
    if (error) *error = "the remote object is gone";
    return false;
  }
  if (body.size() < 4 || body.size() > 0x7FFFFFF0u || p[0] || p[1] || p[2] || (p[3] != 0 && p[3] != 3)) {
    if (error) *error = "unknown object encoding";
    return false;
  }
  // The changed names are taken only once the whole body checks out.
  TrackedNames changed(collector_, newArrayOf(toplevel, 0));
  amf::AmfDualReader r(p, uint32_t(body.size()), rt_, amfHost_, toplevel, e->ownerObject(), false);
  if (!amf::readSharedObjectDataScript3(r, e->protocol->data(), int32_t(body.size()), false, &changed).ok) {
    if (error) *error = "the data do not decode";
    return false;
  }
  for (uint32_t i = 0; i < changed.size(); ++i) e->tracker.mark(changed.nameAt(i));
  if (changed.size() > 0) e->protocol->changed();
  return true;
}

bool remoteSharedObjectMessageName(uint8_t type, const uint8_t* bytes, uint32_t length, std::string* name) {
  amf::AmfStream in(bytes, length);
  if ((type == 15 || type == 16) && in.readU8() != 0) return false;
  amf::AmfText text = in.readString(amf::kAmfU16Length);
  if (in.error()) return false;
  name->assign(text.c_str(), text.length());
  return true;
}

void RemoteSharedObjects::dispatch(NetConnectionCore* core, uint8_t type, const uint8_t* bytes,
                                   uint32_t length) {
  // The object by its name among those bound to this connection.
  std::string key;
  if (!remoteSharedObjectMessageName(type, bytes, length, &key)) return;
  for (const auto& e : entries_)
    if (e->core.get() == core && e->name == key) {
      const int32_t id = e->id;
      e->protocol->handleMessage(type, bytes, length);
      // A handler may have closed it or connected it elsewhere.
      if (Entry* x = find(id); x && !x->protocol->connected()) unbind(*x);
      return;
    }
}

void RemoteSharedObjects::detachEnded() {
  // A connection whose transport went down may stay listed (a server whose
  // sessions outlive their transport): its objects are detached all the
  // same, and send everything again after their next connect.
  for (const auto& e : entries_)
    if (e->core && !e->core->alive()) {
      e->protocol->connectionClosed();
      unbind(*e);
    }
}

void RemoteSharedObjects::unbind(Entry& e) {
  e.core.reset();
  e.release();
}

void RemoteSharedObjects::pruneCollected() {
  // Only unbound objects can die; their protocol objects send nothing.
  std::erase_if(entries_, [](const std::unique_ptr<Entry>& e) { return e->dead(); });
}

void RemoteSharedObjects::service() {
  detachEnded();
  pruneCollected();
  const double now = nowMs_();
  std::vector<int32_t> ids;
  for (const auto& e : entries_)
    if (e->core || e->closeDeferred) ids.push_back(e->id);
  for (int32_t id : ids)
    if (Entry* e = find(id)) {
      if (e->closeDeferred) close(id);
      else e->protocol->sendChanges(now, false);
    }
}

bool RemoteSharedObjects::connected(int32_t id) const {
  Entry* e = find(id);
  return e && e->core && e->protocol->connected();
}

void RemoteSharedObjects::connectionEnded(NetConnectionCore* core) {
  for (const auto& e : entries_)
    if (e->core.get() == core) {
      e->protocol->connectionClosed();
      unbind(*e);
    }
}

size_t RemoteSharedObjects::awaiting(NetConnectionCore* core) const {
  size_t n = 0;
  for (const auto& e : entries_)
    if (e->core.get() == core && (e->protocol->awaitingUse() || e->protocol->awaitingAck())) ++n;
  return n;
}

}  // namespace tq::netconnection
