// The client side of the remote shared-object protocol for script-2
// objects.
#include "net/amf/script2_remote_shared_object.h"

#include <strings.h>

#include <cstring>
#include <cstdlib>

#include "net/amf/amf_serializer.h"
#include "net/amf/shared_object_data.h"
#include "netbase/url/parsed_url.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/shared_tracking.h"

namespace tq::amf {

using script2::Script2Member;
using script2::Script2MemberIterator;
using script2::Script2Object;
using script2::Script2Value;

namespace {

// Keeps a script-2 shared object's data member in step with a media server by building outgoing
// messages and applying incoming ones. Two flags drive the order: connect sets awaitingUse_ and
// awaitingAck_, the use-success event clears both, and sendChanges sends nothing while
// awaitingAck_ is set. A change request sets awaitingAck_ again until the server answers. The sync
// state on each member records whether it still has to go out or is waiting for an answer.
// handleMessage adopts the server's version and stamp, which header puts into every later message,
// and handleEvents gathers the results into one list for onSync.
constexpr uint8_t kMessageType = 19;  // AMF0: a script-2 object has no other encoding

bool isFunctionValue(const Script2Value& v) { return v.isObject() && v.object()->isFunction(); }
bool nullishValue(const Script2Value& v) { return v.isUndefined() || v.unwrapped() == script2::kWordNull; }

Script2Value valueOf(Script2Member* m) { return Script2Value::fromWord(m->value.word()); }

}  // namespace

Script2RemoteSharedObject::Script2RemoteSharedObject(script2::Script2Runtime& rt, AmfHost& host,
                                                     Script2Object* owner, std::string name, uint32_t flags)
    : rt_(rt), host_(host), owner_(owner), name_(std::move(name)), flags_(flags) {}

// Looks the member up on the owner at every call, so an object swapped in by a clear event or by
// script is seen at once. Without an owner or a data member the result is undefined, which is why
// callers test isObject first.
Script2Value Script2RemoteSharedObject::data() {
  Script2Member* m = owner_ ? owner_->findMemberByCString("data") : nullptr;
  return m ? valueOf(m) : Script2Value();
}

void Script2RemoteSharedObject::header(AmfSerializer& s, const std::string& name) {
  AmfStream& out = s.stream();
  out.writeString(name.data(), uint32_t(name.size()), kAmfU16Length);
  out.writeU32(version_);
  out.writeU32(flags_);
  out.writeU32(stamp_);
}

// Sends an event with an empty body. The caller must have checked connection_, as it is used here
// without a null test.
void Script2RemoteSharedObject::sendEvent(uint8_t event) {
  AmfSerializer s(rt_, host_, false);
  header(s, name_);
  s.stream().writeU8(event);
  s.stream().writeU32(0);
  if (s.stream().error() || !connection_->alive()) return;
  connection_->sendMessage(kMessageType, {s.stream().buffer(), s.stream().buffer() + s.stream().position()});
}

bool Script2RemoteSharedObject::connect(SharedObjectConnection* connection, const std::string* parameters) {
  if (!connection || !connection->alive()) return false;
  if (!persistenceUri_.empty()) {
    ParsedUrl root(rootUrl_.c_str(), nullptr, false);
    ParsedUrl mine(persistenceUri_.c_str(), &root, true);
    ParsedUrl theirs(connection->uri().c_str(), &root, true);
    const char* a = mine.path.text() ? mine.path.text() : "";
    const char* b = theirs.path.text() ? theirs.path.text() : "";
    // The lengths are compared first because strncasecmp stops at the length of a: "/app/room"
    // would otherwise match "/app/room/deeper".
    if (std::strlen(a) != std::strlen(b) || strncasecmp(a, b, std::strlen(a)) != 0) {
      // On a first connect connection_ is still null here, so this status can reach onStatus but
      // not onConnectionStatus.
      status("SharedObject.UriMismatch", "error");
      return false;
    }
  }
  AmfSerializer s(rt_, host_, false);
  header(s, parameters ? name_ + "?" + *parameters : name_);
  s.stream().writeU8(kSoUse);
  s.stream().writeU32(0);
  if (s.stream().error()) return false;  // a name the u16 length cannot carry
  connection_ = connection;
  connection_->sendMessage(kMessageType, {s.stream().buffer(), s.stream().buffer() + s.stream().position()});
  awaitingAck_ = true;
  // Until use success arrives, forEachEvent skips every other event.
  awaitingUse_ = true;
  return true;
}

void Script2RemoteSharedObject::setFps(double fps, double framePeriodMs, double now) {
  pacing_.setFps(fps, framePeriodMs);
  sendChanges(now, true);
}

void Script2RemoteSharedObject::sendChanges(double now, bool immediately) {
  // A call blocked here leaves changesToSend_ set, so the change goes out with a later call.
  if (!changesToSend_ || !connection_ || awaitingAck_) return;
  // The pacing is asked last because due() records now as the last send; asked earlier, a blocked
  // call would use up the interval. An immediate send skips due() and so leaves that time alone.
  if (!immediately && !pacing_.due(now)) return;
  AmfSerializer s(rt_, host_, false);
  header(s, name_);
  // Each event is a value of its own: the reference table starts afresh.
  bool any = writeChangedMembers(s, data(), true);
  changesToSend_ = false;
  // A value that cannot be encoded drops the whole message: nothing goes
  // out cut short.
  if (!any || s.stream().error() || !connection_->alive()) return;
  connection_->sendMessage(kMessageType, {s.stream().buffer(), s.stream().buffer() + s.stream().position()});
  awaitingAck_ = true;
}

// Goes out regardless of awaitingAck_ and the pacing, since it carries no property changes and
// expects no answer.
bool Script2RemoteSharedObject::send(const Script2Value& handler, const Script2Value* args, uint32_t argc) {
  if (!connection_) return false;
  AmfSerializer s(rt_, host_, false);
  AmfStream& out = s.stream();
  header(s, name_);
  out.writeU8(kSoSendMessage);
  // The body's length is unknown until the values are written, so a zero holds its place. With the
  // length field at 20 and 10 bytes of body, end is 34 and 34 - 20 - 4 = 10 is patched in.
  int32_t at = out.position();
  out.writeU32(0);
  Script2Value h = handler;
  s.serialize(h, false);
  for (uint32_t i = 0; i < argc; ++i) {
    Script2Value v = args[i];
    s.serialize(v, false);
  }
  int32_t end = out.position();
  out.setPosition(at);
  out.writeU32(uint32_t(end - at - 4));
  // Back to the end, because the position is taken as the message size below.
  out.setPosition(end);
  if (out.error() || !connection_->alive()) return false;
  connection_->sendMessage(kMessageType, {out.buffer(), out.buffer() + out.position()});
  return true;
}

// The order matters: pending changes, then release, and only then is the connection dropped, since
// both sends need it.
void Script2RemoteSharedObject::close(double now) {
  if (!connection_) return;
  awaitingAck_ = false;  // what is pending goes now
  sendChanges(now, true);
  sendEvent(kSoRelease);
  connection_ = nullptr;
}

void Script2RemoteSharedObject::connectionClosed() {
  connection_ = nullptr;
  awaitingAck_ = false;
  awaitingUse_ = false;
  Script2Value d = data();
  if (!d.isObject()) return;
  // Marks each non-function member as changed, overwriting a sent state whose answer can no longer
  // come. The next connect and its use success then let all of them go out.
  Script2MemberIterator it(d.object());
  while (Script2Member* m = it.next())
    if (!isFunctionValue(valueOf(m))) d.object()->setSyncState(m, kFlagChanged);
  changesToSend_ = true;
}

void Script2RemoteSharedObject::handleMessage(uint8_t type, const uint8_t* bytes, uint32_t length) {
  if (!connection_ || !SharedObjectMessage::readable(type, bytes, length, connection_->objectEncoding())) return;
  AmfSerializer r(bytes, length, rt_, host_, false);
  // Read into locals so that a header cut short leaves the kept version and stamp untouched.
  uint32_t version, stamp;
  if (!SharedObjectMessage::readHeader(r.stream(), type, version, stamp)) return;
  version_ = version;
  stamp_ = stamp;
  handleEvents(r, length);
}

void Script2RemoteSharedObject::status(const std::string& code, const std::string& level) {
  Script2Value info = Script2Value::newObject(rt_);
  rt_.host().setObjectClass(info.object(), "Object");
  info.object()->setStringMemberByName("code", code.c_str());
  info.object()->setStringMemberByName("level", level.c_str());
  // onStatus returns whether the script took the status; an error nobody took is passed on to the
  // connection.
  bool taken = onStatus && onStatus(info);
  if (!taken && level == "error" && connection_ && onConnectionStatus) onConnectionStatus(code, level);
}

void Script2RemoteSharedObject::handleEvents(AmfSerializer& r, uint32_t end) {
  AmfStream& in = r.stream();
  Script2Value list = Script2Value::newArray(rt_);
  int32_t count = 0;
  bool deliver = false, dirty = false;
  // Appends one entry to the change list and returns it, so the caller can add further members
  // such as oldValue.
  auto entry = [&](const char* code, const Script2Value* name) {
    Script2Value e = Script2Value::newObject(rt_);
    rt_.host().setObjectClass(e.object(), "Object");
    if (name) e.object()->setMemberByName("name", *name);
    e.object()->setStringMemberByName("code", code);
    list.object()->setElement(count++, e);
    return e;
  };
  auto readName = [&]() {
    AmfText t = in.readString(kAmfU16Length);
    return in.error() ? Script2Value() : Script2Value::fromName(rt_.names().newMovieString(t.c_str()));
  };
  SharedObjectMessage::forEachEvent(in, end, awaitingUse_, [&](uint8_t type, uint32_t size, int32_t eventEnd) {
    // Read again at each event: a clear or a handler may have replaced it.
    Script2Value d = data();
    Script2Object* o = d.isObject() ? d.object() : nullptr;
    switch (type) {
      case kSoChange: {
        Script2Value name, v;
        r.transferValue(&name, v);
        r.resetReferences();
        if (in.error() || in.position() > eventEnd || !o) break;
        Script2Member* m = o->findMemberCurrent(name);
        const uint8_t flags = m ? m->syncState() : 0;
        // Any sync state on the member means a local change, unsent or unanswered, is being
        // overruled, so the entry says "reject" rather than "change".
        Script2Value e = entry(m && flags ? "reject" : "change", &name);
        // Must come before setMember below, which replaces the value.
        if (m) e.object()->setMemberByName("oldValue", valueOf(m));
        if (flags & kFlagSent) awaitingAck_ = false;
        // The server's value, stored as it stands (no change of ours);
        // what lies below it is held by the data, so a later change in
        // it is the member's.
        if (Script2Member* stored = o->setMember(name, v)) o->setSyncState(stored, 0);
        if (v.isObject() && !v.object()->isFunction()) script2::trackScript2Child(o, v.object());
        dirty = true;
        break;
      }
      case kSoSuccess: {
        // A success without names still delivers the list, even an empty one.
        if (size == 0) deliver = true;
        // Names follow one another up to the event's end: a body of 0, 1, 'a' holds the single
        // name "a". Names that match no member are passed over.
        while (!in.error() && in.position() < eventEnd) {
          Script2Value name = readName();
          if (in.error() || in.position() > eventEnd || !o) break;
          Script2Member* m = o->findMemberCurrent(name);
          if (!m) continue;
          const uint8_t flags = m->syncState();
          if (flags == (kFlagChanged | kFlagSent)) {
            o->setSyncState(m, kFlagChanged);  // changed again: still to send
            changesToSend_ = true;
          } else if (flags == kFlagSent) {
            entry("success", &name);
            // A member set to null or undefined stands for a removal, so once the server confirms
            // it the member itself is deleted.
            if (nullishValue(valueOf(m)))
              o->deleteMember(name);
            else
              o->setSyncState(m, 0);
          }
        }
        // Reached even when a name was unreadable or unknown, since the breaks above leave only
        // the loop; otherwise sending would stay blocked.
        awaitingAck_ = false;
        dirty = true;
        break;
      }
      case kSoSendMessage: {
        Script2Value handler;
        r.serialize(handler, true);
        Script2Value args = Script2Value::newArray(rt_);
        int32_t n = 0;
        while (!in.error() && in.position() < eventEnd) {
          Script2Value a;
          r.serialize(a, true);
          if (!in.error()) args.object()->setElement(n++, a);
        }
        // The call is made only if everything was read within the event and the handler is a
        // string; a damaged event is dropped whole.
        if (!in.error() && in.position() <= eventEnd && handler.string() && onSend) onSend(handler, args);
        break;
      }
      case kSoStatus: {
        AmfText code = in.readString(kAmfU16Length);
        AmfText level = in.readString(kAmfU16Length);
        awaitingAck_ = false;
        if (!in.error() && in.position() <= eventEnd) status(code.c_str(), level.c_str());
        break;
      }
      case kSoClear: {
        // Detaches the old data object from its holders before a new one takes its place. Sync
        // states belong to the old object's members, so they do not carry over.
        if (d.isObject()) script2::releaseScript2HolderList(d.object());
        Script2Value fresh = Script2Value::newObject(rt_);
        rt_.host().setObjectClass(fresh.object(), "Object");
        fresh.object()->setKind(script2::kObjectSharedData);
        if (owner_) {
          owner_->setMember(Script2Value::fromName(rt_.intern("data")), fresh,
                            script2::kAttrDontEnum | script2::kAttrDontDelete);
          script2::trackScript2Child(owner_, fresh.object());
        }
        entry("clear", nullptr);
        awaitingAck_ = false;
        deliver = dirty = true;
        break;
      }
      case kSoRemove: {
        Script2Value name = readName();
        if (in.error() || !o) break;
        Script2Member* m = o->findMemberCurrent(name);
        if (!m) break;
        // The removal also answers a request in flight for this member; one that was merely
        // changed leaves the wait as it is.
        if (m->syncState() & kFlagSent) awaitingAck_ = false;
        o->deleteMember(name);
        entry("delete", &name);
        dirty = true;
        break;
      }
      case kSoUseSuccess:
        // forEachEvent holds this flag by reference, so events after this one in the same message
        // are already handled.
        awaitingUse_ = false;
        awaitingAck_ = false;
        deliver = true;
        break;
      default:
        break;
    }
  });
  // The list goes out once, after all events. Use success and clear deliver in any case, whereas a
  // success that only turns state 3 into 1 adds no entry and causes no sync.
  if (count > 0 || deliver) {
    if (onSync) onSync(list);
    dirty = true;
  }
  // onDirty runs at most once per message, and only when bit 0 of flags_ is set.
  if (dirty && (flags_ & 1) && onDirty) onDirty();
}

}  // namespace tq::amf
