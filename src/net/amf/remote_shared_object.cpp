// The client side of the remote shared-object protocol.
#include "net/amf/remote_shared_object.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "netbase/url/parsed_url.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace tq::amf {

namespace {

// Compares pointers, not characters, so name must be the very String the tracker holds; incoming
// names are interned for this.
int32_t indexOf(PropertyTracker& t, String* name) {
  for (uint32_t i = 0; i < t.size(); ++i)
    if (t.nameAt(i) == name) return int32_t(i);
  return -1;
}

bool nullishValue(Atom v) { return atomIsUndefined(v) || atomIsNull(v) || v == kNullStringAtom; }

}  // namespace

RemoteSharedObject::RemoteSharedObject(Toplevel* toplevel, script2::Script2Runtime& rt, AmfHost& host,
                                       ScriptObject* owner, ScriptObject* data, PropertyTracker& tracker,
                                       std::string name, uint32_t flags, int32_t objectEncoding)
    : top_(toplevel),
      rt_(rt),
      host_(host),
      owner_(owner),
      data_(data),
      tracker_(tracker),
      name_(std::move(name)),
      flags_(flags),
      encoding_(objectEncoding < 3 ? 0 : 3) {}

// The field order must match SharedObjectMessage::readHeader. version_ and stamp_ are the last
// ones received, so each message returns them to the other side.
void RemoteSharedObject::header(AmfStream& out, const std::string& name) {
  if (messageType() == 16) out.writeU8(0);
  out.writeString(name.data(), uint32_t(name.size()), kAmfU16Length);
  out.writeU32(version_);
  out.writeU32(flags_);
  out.writeU32(stamp_);
}

std::vector<uint8_t> RemoteSharedObject::finish(AmfStream& out) {
  return {out.buffer(), out.buffer() + out.position()};
}

// Refuses a dead connection or one whose URI path differs from the object's; otherwise adopts its
// encoding and sends a use request. Until that is answered, local changes are held back.
bool RemoteSharedObject::connect(SharedObjectConnection* connection, const std::string* parameters) {
  if (!connection || !connection->alive()) return false;
  if (!persistenceUri_.empty()) {
    ParsedUrl root(rootUrl_.c_str(), nullptr, false);
    ParsedUrl mine(persistenceUri_.c_str(), &root, true);
    ParsedUrl theirs(connection->uri().c_str(), &root, true);
    const char* a = mine.path.text() ? mine.path.text() : "";
    const char* b = theirs.path.text() ? theirs.path.text() : "";
    // The length test is needed because strncasecmp over a's length alone would accept a prefix:
    // "/app" would match "/app2". Case is ignored.
    if (std::strlen(a) != std::strlen(b) || strncasecmp(a, b, std::strlen(a)) != 0) {
      if (onStatus) onStatus("SharedObject.UriMismatch", "error");
      return false;
    }
  }
  connection_ = connection;
  // A connected object speaks its connection's encoding.
  encoding_ = connection->objectEncoding() < 3 ? 0 : 3;
  AmfDualWriter w(rt_, host_, top_, owner_, encoding_, false);
  // Parameters travel inside the name: "scores" with "a=1" is sent as "scores?a=1".
  header(w.stream(), parameters ? name_ + "?" + *parameters : name_);
  w.stream().writeU8(kSoUse);
  w.stream().writeU32(0);
  if (w.stream().error()) return false;  // a name the u16 length cannot carry
  connection_->sendMessage(messageType(), finish(w.stream()));
  // awaitingAck_ blocks sendChanges until a reply clears it; awaitingUse_ stays set until the
  // use-success event and is passed to the event walk.
  awaitingAck_ = true;
  awaitingUse_ = true;
  return true;
}

// Turns a rate into milliseconds between sends: 25 gives 40. NaN or a negative rate stores -1,
// which due() reads as one send per frame period, and 0 stores infinity, which stops paced sends.
void ChangePacing::setFps(double fps, double framePeriodMs) {
  if (framePeriodMs > 0) framePeriod = framePeriodMs;
  if (std::isnan(fps) || fps < 0)
    interval = -1;
  else if (fps == 0)
    interval = std::numeric_limits<double>::infinity();
  else
    interval = 1000.0 / fps;
}

// A true answer also starts the next interval, so ask only when ready to send. With lastSend 100
// and an interval of 40, the next send is due at 140.
bool ChangePacing::due(double now) {
  const double every = interval < 0 ? framePeriod : interval;
  if (std::isinf(every) || lastSend + every > now) return false;
  lastSend = now;
  return true;
}

// Pending changes go out at once, even at rate 0, unless a reply is still awaited.
void RemoteSharedObject::setFps(double fps, double framePeriodMs, double now) {
  pacing_.setFps(fps, framePeriodMs);
  sendChanges(now, true);
}

// Only one batch of changes is in flight at a time. `immediately` skips the pacing but not the
// wait for a reply, and the pacing is asked last so that a blocked call does not use up its
// interval.
void RemoteSharedObject::sendChanges(double now, bool immediately) {
  if (!changesToSend_ || !connection_ || awaitingAck_) return;
  if (!immediately && !pacing_.due(now)) return;
  AmfDualWriter w(rt_, host_, top_, owner_, encoding_, false);
  header(w.stream(), name_);
  bool any = writeChangedMembersScript3(w, data_, tracker_);
  changesToSend_ = false;
  // A value that cannot be encoded drops the whole message: nothing goes
  // out cut short.
  if (!any || w.stream().error() || !connection_->alive()) return;
  connection_->sendMessage(messageType(), finish(w.stream()));
  awaitingAck_ = true;
}

// Sends a handler name and arguments as one event. It neither waits for a pending reply nor starts
// a wait of its own.
bool RemoteSharedObject::send(String* handler, const Atom* args, uint32_t argc) {
  if (!connection_ || !handler) return false;
  AmfDualWriter w(rt_, host_, top_, owner_, encoding_, false);
  AmfStream& out = w.stream();
  header(out, name_);
  out.writeU8(kSoSendMessage);
  int32_t at = out.position();
  // Holds the place of the body length, which is known only after the values are written.
  out.writeU32(0);
  w.writeScript3Value(handler->toAtom());
  for (uint32_t i = 0; i < argc; ++i) w.writeScript3Value(args[i]);
  int32_t end = out.position();
  // These four bytes already lie within the capacity, so overwriting them cannot trigger a growth
  // that loses the bytes after the cursor.
  out.setPosition(at);
  // The length excludes its own four bytes: at 30 and end 50 give 16.
  out.writeU32(uint32_t(end - at - 4));
  // finish() copies up to the cursor, so it must return to the end.
  out.setPosition(end);
  if (out.error() || !connection_->alive()) return false;
  connection_->sendMessage(messageType(), finish(out));
  return true;
}

// Flushes pending changes before the release event, then drops the connection, after which sends
// and incoming messages are ignored.
void RemoteSharedObject::close(double now) {
  if (!connection_) return;
  awaitingAck_ = false;  // what is pending goes now
  sendChanges(now, true);
  if (connection_->alive()) {
    AmfDualWriter w(rt_, host_, top_, owner_, encoding_, false);
    header(w.stream(), name_);
    w.stream().writeU8(kSoRelease);
    w.stream().writeU32(0);
    connection_->sendMessage(messageType(), finish(w.stream()));
  }
  connection_ = nullptr;
}

void RemoteSharedObject::connectionClosed() {
  connection_ = nullptr;
  awaitingAck_ = false;
  awaitingUse_ = false;
  // Changes sent but not confirmed are marked changed again, so that they can go out over a later
  // connection. Members with no flags stay untouched.
  for (uint32_t i = 0; i < tracker_.size(); ++i)
    if (tracker_.flagsAt(i)) tracker_.setFlagsAt(i, kFlagChanged);
  changesToSend_ = true;
}

ScriptObject* RemoteSharedObject::entry(const char* code, String* name) {
  ScriptCore* core = top_->core();
  ScriptObject* e = top_->objectClass()->constructNoArgsChecked();
  e->setAtomProperty(core->internStringLatin1("code")->toAtom(), core->newStringLatin1(code)->toAtom());
  if (name) e->setAtomProperty(core->internStringLatin1("name")->toAtom(), name->toAtom());
  return e;
}

// Reads run on after a failure because the stream's error is sticky; the single test at the end
// covers them all.
bool SharedObjectMessage::readHeader(AmfStream& in, uint8_t type, uint32_t& version, uint32_t& stamp) {
  if (type == 15 || type == 16) in.readU8();
  in.readString(kAmfU16Length);  // the name: the manager found this object by it
  version = in.readU32();
  in.readU32();  // flags
  stamp = in.readU32();
  return !in.error();
}

void RemoteSharedObject::handleMessage(uint8_t type, const uint8_t* bytes, uint32_t length) {
  if (!connection_ || !SharedObjectMessage::readable(type, bytes, length, connection_->objectEncoding())) return;
  AmfDualReader r(bytes, length, rt_, host_, top_, owner_, false);
  uint32_t version, stamp;
  if (!SharedObjectMessage::readHeader(r.stream(), type, version, stamp)) return;
  version_ = version;
  stamp_ = stamp;
  handleEvents(r, length, type == 15 || type == 16);
}

// Applies each event to the data and collects one entry per visible effect, so onSync runs once
// per message and not once per event. `deliver` forces that call even with an empty list; `dirty`
// reports to onDirty when bit 0 of flags_ is set.
void RemoteSharedObject::handleEvents(AmfDualReader& r, uint32_t end, bool) {
  AmfStream& in = r.stream();
  ScriptCore* core = top_->core();
  ArrayObject* list = newArrayOf(top_, 0);
  bool deliver = false, dirty = false;
  auto readName = [&]() -> String* {
    AmfText t = in.readString(kAmfU16Length);
    if (in.error()) return nullptr;
    // Interning gives indexOf the pointer identity it needs.
    return core->internString(core->newStringUTF8(t.c_str(), int32_t(t.length())));
  };
  auto append = [&](ScriptObject* e) {
    Atom a = e->toAtom();
    list->push(1, &a);
  };
  SharedObjectMessage::forEachEvent(in, end, awaitingUse_, [&](uint8_t type, uint32_t size, int32_t eventEnd) {
    switch (type) {
      case kSoChange: {
        String* name = readName();
        if (!name) break;
        Atom v = r.readScript3Value();
        // A value that fails or runs past its event is dropped before any state changes.
        if (in.error() || in.position() > eventEnd) break;
        int32_t t = indexOf(tracker_, name);
        uint8_t flags = t < 0 ? 0 : tracker_.flagsAt(uint32_t(t));
        bool existed = data_->hasAtomProperty(name->toAtom());
        // The incoming value wins over a local change still pending on an existing member, which
        // the script sees as "reject". Without a pending change it is "change".
        ScriptObject* e = entry(existed && flags ? "reject" : "change", name);
        // The old value must be read before the new one is stored below.
        if (existed) e->setAtomProperty(core->internStringLatin1("oldValue")->toAtom(), data_->getAtomProperty(name->toAtom()));
        // A change to a member in flight also answers the batch that carried it.
        if (flags & kFlagSent) awaitingAck_ = false;
        if (t >= 0) tracker_.setFlagsAt(uint32_t(t), 0);
        data_->setAtomProperty(name->toAtom(), v);
        append(e);
        dirty = true;
        break;
      }
      case kSoSuccess: {
        // An empty success event has no names to report but still leads to onSync.
        if (size == 0) deliver = true;
        while (!in.error() && in.position() < eventEnd) {
          String* name = readName();
          if (!name || in.position() > eventEnd) break;
          if (!data_->hasAtomProperty(name->toAtom())) continue;
          int32_t t = indexOf(tracker_, name);
          uint8_t flags = t < 0 ? 0 : tracker_.flagsAt(uint32_t(t));
          // Both flags mean the member changed again after it was sent. The confirmation covers
          // the older value, so the newer one stays marked for sending and no "success" entry is
          // made.
          if (flags == (kFlagChanged | kFlagSent)) {
            tracker_.setFlagsAt(uint32_t(t), kFlagChanged);  // changed again: still to send
            changesToSend_ = true;
          } else if (flags == kFlagSent) {
            append(entry("success", name));
            Atom v = data_->getAtomProperty(name->toAtom());
            // Once confirmed, a null or undefined value removes the member instead of leaving it
            // with that value.
            if (nullishValue(v)) data_->deleteAtomProperty(name->toAtom());
            tracker_.setFlagsAt(uint32_t(t), 0);
          }
        }
        awaitingAck_ = false;
        dirty = true;
        break;
      }
      case kSoSendMessage: {
        ArrayObject* args = newArrayOf(top_, 0);
        Atom handler = r.readScript3Value();
        while (!in.error() && in.position() < eventEnd) {
          Atom a = r.readScript3Value();
          args->push(1, &a);
        }
        // The handler runs only with a string name and after the values were read without a stream
        // error.
        if (!in.error() && atomIsString(handler) && onSend)
          onSend(static_cast<String*>(atomPointer(handler)), args);
        break;
      }
      case kSoStatus: {
        AmfText code = in.readString(kAmfU16Length);
        AmfText level = in.readString(kAmfU16Length);
        // A status ends the wait even when its texts cannot be read.
        awaitingAck_ = false;
        if (!in.error() && onStatus) onStatus(code.c_str(), level.c_str());
        break;
      }
      case kSoClear: {
        // Every own property goes: the names first, then the deletions.
        ArrayObject* names = newArrayOf(top_, 0);
        for (int32_t i = data_->nextNameIndex(0); i > 0; i = data_->nextNameIndex(i)) {
          Atom n = data_->nextName(i);
          names->push(1, &n);
        }
        for (uint32_t i = 0; i < names->getLengthProperty(); ++i) data_->deleteAtomProperty(names->getUintProperty(i));
        append(entry("clear", nullptr));
        awaitingAck_ = false;
        deliver = dirty = true;
        break;
      }
      case kSoRemove: {
        String* name = readName();
        if (!name) break;
        int32_t t = indexOf(tracker_, name);
        // Removal of a member in flight counts as its reply, whether or not the data still has it.
        if (t >= 0 && (tracker_.flagsAt(uint32_t(t)) & kFlagSent)) awaitingAck_ = false;
        if (data_->hasAtomProperty(name->toAtom())) {
          data_->deleteAtomProperty(name->toAtom());
          append(entry("delete", name));
          dirty = true;
        }
        break;
      }
      case kSoUseSuccess:
        // Accepting the use request lets local changes go out and gives the script its first sync,
        // even if nothing changed.
        awaitingUse_ = false;
        awaitingAck_ = false;
        deliver = true;
        break;
      default:
        break;
    }
  });
  if (list->getLengthProperty() > 0 || deliver) {
    if (onSync) onSync(list);
    dirty = true;
  }
  if (dirty && (flags_ & 1) && onDirty) onDirty();
}

}  // namespace tq::amf
