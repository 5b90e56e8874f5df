// Native halves of Worker, WorkerDomain and MessageChannel.
//
// A Worker object holds a counted reference to its PlayerIsolate (none for
// an object whose worker could not be made); each toplevel keeps at most
// one Worker per worker, registered as the toplevel's wrapper of the
// isolate, so a worker that arrives through a shared property, a channel
// or listWorkers is the same object there. A MessageChannel holds its
// link and, while the link lives, a listener in it that only posts to the
// owning worker's player: "channelMessage" and "channelState" are
// dispatched there, on that player's thread, never on the sender's.
//
// The objects' toplevel wrapper tables hold them weakly: a MessageChannel
// nobody holds is collected and closes its link; a Worker with
// "workerState" listeners stays on its toplevel's live event sources until
// its worker ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "api/library/events/Events.native.h"
#include "api_handles.h"
#include "gc/collector/gc_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/exec/pc/handles.h"
#include "vm/exec/pc/value.h"
#include "vm/exec/workers/isolate.h"
#include "vm/exec/workers/message_channel_link.h"
#include "vm/exec/workers/shared_ref_counted.h"

namespace tq {
class Isolate;
class PlayerIsolate;
class PlayerScriptCore;
}  // namespace tq

namespace api::natives {

class WorkerObject : public EventDispatcherObject {
 public:
  WorkerObject(tq::DispatchTable* table, tq::ScriptObject* delegate);
  ~WorkerObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // The Worker object of an isolate in a toplevel: the registered one, else
  // a new one bound to it and registered.
  static WorkerObject* wrapperFor(tq::Toplevel* toplevel, tq::Isolate* isolate);
  // Takes a counted reference (once) and registers the object as the
  // toplevel's wrapper of the isolate unless another is registered.
  void bind(tq::Isolate* isolate);
  tq::PlayerIsolate* isolate() const;
  void setByteCode(tq::ScriptObject* bytes);

  bool get_isPrimordial();
  // "new", "running", "terminated" (and "none", "aborted" for the states
  // script should not see).
  tq::String* get_state();
  tq::pc::Value getSharedProperty(tq::String* key);
  void setSharedProperty(tq::String* key, tq::pc::Value value);
  void addEventListener(tq::String* type, tq::pc::ObjectHandle listener, bool useCapture, int32_t priority,
                        bool useWeakReference);
  void removeEventListener(tq::String* type, tq::pc::ObjectHandle listener, bool useCapture);
  api::glint_system::MessageChannel createMessageChannel(api::glint_system::Worker receiver);
  void start();
  bool terminate();

  // The state message's run on the player that owns the object.
  void stateNotification();

 private:
  tq::SharedRef<tq::Isolate> isolate_;
  tq::GCMemberRC<tq::ScriptObject> byteCode_;
};

class WorkerClass : public tq::ClassClosure {
 public:
  WorkerClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;
  api::glint_system::Worker get_current();
  bool get_isSupported();

 private:
  tq::GCMemberRC<tq::ScriptObject> current_;
};

class WorkerDomainObject : public tq::ScriptObject {
 public:
  WorkerDomainObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  api::glint_system::Worker createWorker(tq::pc::ObjectHandle bytes, bool giveAppPrivileges);
  tq::pc::ObjectHandle listWorkers();
};

class WorkerDomainClass : public tq::ClassClosure {
 public:
  WorkerDomainClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;
  api::glint_system::WorkerDomain get_current();
  bool get_isSupported();

 private:
  tq::GCMemberRC<tq::ScriptObject> current_;
};

class MessageChannelObject : public EventDispatcherObject {
 public:
  MessageChannelObject(tq::DispatchTable* table, tq::ScriptObject* delegate);
  // Leaves the link and closes it.
  ~MessageChannelObject() override;

  // The MessageChannel of a link in a toplevel: the registered one, else a
  // new one bound to it.
  static MessageChannelObject* wrapperFor(tq::Toplevel* toplevel, tq::MessageChannelLink* link);
  // Binds the object to the link: its side from its worker's id, its
  // listener in the link, the messages already queued as pending notices.
  void setLink(tq::MessageChannelLink* link);
  tq::MessageChannelLink* link() const { return link_.get(); }
  bool isSender() const { return isSender_; }
  bool isReceiver() const { return isReceiver_; }

  void send(tq::pc::Value message, int32_t queueLimit);
  tq::pc::Value receive(bool blockUntilReceived);
  bool get_messageAvailable();
  void close();
  tq::String* get_state();
  void addEventListener(tq::String* type, tq::pc::ObjectHandle listener, bool useCapture, int32_t priority,
                        bool useWeakReference);
  void removeEventListener(tq::String* type, tq::pc::ObjectHandle listener, bool useCapture);

  // The message runs on the owning player.
  void stateNotification();
  void messageNotification();

 private:
  class LinkListener;
  // IOError 3738 unless the calling worker is being ended (then nothing).
  void closedCheck();
  void dispatchPending();

  tq::SharedRef<tq::MessageChannelLink> link_;
  LinkListener* listener_ = nullptr;  // owned; in the link while bound
  int32_t lastState_ = 0;
  int32_t pending_ = 0;
  bool isSender_ = false;
  bool isReceiver_ = false;
  bool listensForMessages_ = false;
};

class MessageChannelClass : public tq::ClassClosure {
 public:
  MessageChannelClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

// The player's worker hooks (registered with the API library).
void installWorkerHooks();

}  // namespace api::natives
