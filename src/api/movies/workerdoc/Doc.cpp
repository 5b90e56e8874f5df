// Doc: traces the worker classes from the primordial worker, one line per
// check, catching each error it provokes; its listeners trace the events
// of the frames after.
#include "bodies/Doc.bodies.h"
#include "api/glint/desktop/NativeApplication.h"
#include "api/glint/events/Event.h"
#include "api/glint/filesystem/File.h"
#include "api/glint/system/MessageChannel.h"
#include "api/glint/system/MessageChannelState.h"
#include "api/glint/system/Security.h"
#include "api/glint/system/System.h"
#include "api/glint/system/Worker.h"
#include "api/glint/system/WorkerDomain.h"
#include "api/glint/system/WorkerState.h"
#include "workerdoc/tq/workerdoc/Blocker.h"
#include "workerdoc/tq/workerdoc/Doc.h"
#include "workerdoc/tq/workerdoc/Echo.h"
#include "workerdoc/tq/workerdoc/Main.h"
#include "workerdoc/tq/workerdoc/Quitter.h"
#include "workerdoc/tq/workerdoc/Relay.h"
#include "workerdoc/tq/workerdoc/SyncMain.h"
#include "workerdoc/tq/workerdoc/TrustingMain.h"
#include "workerdoc/tq/workerdoc/Waiter.h"
#include "workerdoc/tq/workerdoc/WorkerMovie.h"

namespace workerdoc::impl {

using tq_workerdoc::Blocker;
using tq_workerdoc::Doc;
using tq_workerdoc::Echo;
using tq_workerdoc::Main;
using tq_workerdoc::Relay;
using tq_workerdoc::SyncMain;
using tq_workerdoc::TrustingMain;
using tq_workerdoc::Waiter;
using tq_workerdoc::WorkerMovie;
using namespace api::glint_system;
using api::glint_events::Event;
using api::glint_desktop::NativeApplication;
using api::glint_filesystem::File;

namespace {

// Runs `body`; an error it raises is traced as "<what> caught <Error text>".
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  // An error ends the body at the statement that raised it, but not the caller. A body that raises
  // nothing leaves no line from here.
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// Reads the method off the movie by name at run time and wraps it as the handle addEventListener
// takes. The name must therefore match a method of the movie's class, as "onState" matches
// Main_onState.
pc::ObjectHandle listener(pc::Frame& f, pc::Value self, pc::NameLit name) { return {f.get(self, name).object()}; }

}  // namespace

// Traces what can be answered at once, in a fixed order, and leaves the rest to listeners: the
// closing channel's state, the worker's state, and the frame event that later adds the listener
// for the late channel.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  auto workers = f.classOf<Worker>();
  // The getter is read again in the trace below, to show whether two reads give the same object.
  NN<Worker> current = f.deref(workers.current());
  imports::trace(f, "current"_s, current.isPrimordial(), current.state(),
                 f.strictEquals(current, workers.current()), workers.isSupported(),
                 f.classOf<WorkerDomain>().isSupported());
  auto states = f.classOf<WorkerState>();
  imports::trace(f, "states"_s, states.NEW(), states.RUNNING(), states.TERMINATED());
  traced(f, "terminate primordial"_s, [&] { current.terminate(); });
  // Worker{} is a null reference, so this asks for a channel with no receiver.
  traced(f, "channel to null"_s, [&] { current.createMessageChannel(Worker{}); });

  // A channel from the primordial worker to itself: values in order, each
  // a copy but for the channel itself.
  NN<MessageChannel> own = f.deref(current.createMessageChannel(current));
  // Nothing is queued yet. A single receive may share the line with the other reads here, because
  // on an empty queue it takes nothing away.
  imports::trace(f, "own"_s, own.toString(), own.state(), own.messageAvailable(), own.receive());
  // Six values go in: 7, 2.5, "text", the record, the channel itself and undefined. The six
  // receives below must keep the same number and order, since each takes the oldest one.
  own.send(pc::Value::of(int32_t(7)));
  own.send(f.number(2.5));
  own.send(pc::Value::of(f.str("text"_s)));
  NN<builtin::Object> record = f.construct<builtin::Object>();
  f.set(record, "a"_n, pc::Value::of(int32_t(1)));
  own.send(record);
  own.send(own);
  own.send(pc::Value::undefined());
  // One receive per line: the order of a call's arguments is not the
  // order of evaluation.
  imports::trace(f, "available"_s, own.messageAvailable());
  imports::trace(f, "received"_s, own.receive());
  imports::trace(f, "received"_s, own.receive());
  imports::trace(f, "received"_s, own.receive());
  // The fourth value is held in a local because it is used twice: compared with the record that
  // was sent, and read for its property a, set to 1 above.
  pc::Value copy = own.receive();
  imports::trace(f, "copy"_s, f.strictEquals(copy, record), f.get(copy, "a"_n));
  pc::Value itself = own.receive();
  imports::trace(f, "itself"_s, f.strictEquals(itself, own));
  // An undefined that was sent looks the same as the answer of an empty queue, so a reader who
  // must tell them apart asks messageAvailable before receiving. Asked here after the last
  // receive, it shows the queue is drained.
  pc::Value last = own.receive();
  imports::trace(f, "undefined"_s, last, own.messageAvailable());

  // Shared properties: a copy of a record, the same channel object.
  current.setSharedProperty(f.str("record"_s), record);
  current.setSharedProperty(f.str("own"_s), own);
  pc::Value shared = current.getSharedProperty(f.str("record"_s));
  // Sets three cases side by side: a record compared with its original, a channel compared with
  // its original, and a name that was never set.
  imports::trace(f, "shared"_s, f.strictEquals(shared, record), f.get(shared, "a"_n),
                 f.strictEquals(current.getSharedProperty(f.str("own"_s)), own),
                 current.getSharedProperty(f.str("missing"_s)));

  // Closed with two queued: closing, both delivered, then closed.
  NN<MessageChannel> closing = f.deref(current.createMessageChannel(current));
  // Stored because Doc_onChannelState runs later and reads the channel's state from here.
  set__closing(self, closing);
  // Added before close, so that the state changes close brings about find a listener.
  closing.addEventListener(f.str("channelState"_s), listener(f, self, "onChannelState"_n));
  closing.send(pc::Value::of(f.str("a"_s)));
  closing.send(pc::Value::of(f.str("b"_s)));
  closing.close();
  imports::trace(f, "closing"_s, closing.state());
  imports::trace(f, "received"_s, closing.receive());
  imports::trace(f, "received"_s, closing.receive());
  // Read after the second receive has emptied the queue; the two calls that follow rely on the
  // channel being closed by now.
  imports::trace(f, "closed"_s, closing.state());
  traced(f, "send closed"_s, [&] { closing.send(pc::Value::of(int32_t(1))); });
  traced(f, "receive closed"_s, [&] { closing.receive(); });

  // Three messages before anyone listens: three events once a listener is
  // added (a frame later).
  NN<MessageChannel> late = f.deref(current.createMessageChannel(current));
  // Doc_onEnterFrame takes the channel from here to add its listener, and Doc_onLateMessage to
  // receive from it.
  set__late(self, late);
  // Queues 10, 20 and 30.
  for (int32_t i = 1; i <= 3; ++i) late.send(pc::Value::of(i * 10));

  // A background worker made from bytes: new until started, not the
  // primordial one; channels with it have one side here.
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  // Only the length is set and no movie is written into the array: the checks here are about the
  // worker object and its channels, not about code it would run.
  f.set(bytes, "length"_n, pc::Value::of(int32_t(8)));
  NN<WorkerDomain> domain = f.deref(f.classOf<WorkerDomain>().current());
  NN<Worker> worker = f.deref(domain.createWorker(
      pc::handleOf<pc::ObjectHandle>(bytes.object())));
  set__worker(self, worker);
  // Before start, so the state is that of a worker just made; the list of workers is counted after
  // createWorker.
  imports::trace(f, "worker"_s, worker.state(), worker.isPrimordial(),
                 f.get(domain.listWorkers(), "length"_n));
  traced(f, "createWorker null"_s, [&] { domain.createWorker(pc::ObjectHandle{}); });
  // The worker is the sender here, so this side holds only the receiving end: the send is tried
  // under traced, while the receive is a plain call on an empty queue.
  NN<MessageChannel> inbound = f.deref(worker.createMessageChannel(current));
  traced(f, "send inbound"_s, [&] { inbound.send(pc::Value::of(int32_t(1))); });
  imports::trace(f, "receive inbound"_s, inbound.receive());
  // The other direction: this side may send, and its attempt to receive the 7 it just queued is
  // the one under traced.
  NN<MessageChannel> outbound = f.deref(current.createMessageChannel(worker));
  outbound.send(pc::Value::of(int32_t(7)));
  traced(f, "receive outbound"_s, [&] { outbound.receive(); });
  // Comes before start, so the worker's first change of state already has a listener.
  worker.addEventListener(f.str("workerState"_s), listener(f, self, "onWorkerState"_n));
  worker.start();
  traced(f, "start again"_s, [&] { worker.start(); });
  self.addEventListener(f.str("enterFrame"_s), listener(f, self, "onEnterFrame"_n));
  imports::trace(f, "done"_s);
}

// The test for exactly 2 adds the listener once: frame 1 returns early, frame 2 adds it, and from
// frame 3 on the count no longer matches. The messages were queued in the constructor, well before
// that.
void Doc_onEnterFrame(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  set__frames(self, _frames(self) + 1);
  if (_frames(self) != 2) return;
  imports::trace(f, "listening"_s, _frames(self));
  f.deref(_late(self)).addEventListener(f.str("channelMessage"_s), listener(f, self, "onLateMessage"_n));
}

// Takes one message per event, so three events empty the queue of 10, 20 and 30 in that order.
void Doc_onLateMessage(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  NN<MessageChannel> late = f.deref(_late(self));
  imports::trace(f, "channelMessage"_s, f.deref(event).type(), late.receive());
}

// Gives the state at the time the event is handled, which need not be the state at the time of the
// change.
void Doc_onChannelState(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  imports::trace(f, "channelState"_s, f.deref(_closing(self)).state());
}

// Tries start and terminate again at each state event without looking at which state it reports.
// Each has its own traced call, so an error from the first does not keep the second from running.
void Doc_onWorkerState(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  NN<Worker> worker = f.deref(_worker(self));
  imports::trace(f, "workerState"_s, worker.state());
  traced(f, "start ended"_s, [&] { worker.start(); });
  traced(f, "terminate ended"_s, [&] { imports::trace(f, "terminated"_s, worker.terminate()); });
}

// --- a worker run from the movie's own bytes --------------------------------------

// Main and TrustingMain differ only in the worker's privileges; each traces
// its own sandbox, the worker its own.
template <class Self>
void startEchoWorker(pc::FrameOf<Self>& f, NN<Self> self, bool privileges) {
  // The word "template" is needed in these calls because the type of `f` depends on Self; without
  // it the compiler would read the "<" as a comparison.
  f.template superConstruct<api::glint_display::Sprite>(self);
  NN<Worker> current = f.deref(f.template classOf<Worker>().current());
  pc::Value bytes = f.construct(f.template classOf<WorkerMovie>());
  NN<Worker> worker = f.deref(f.deref(f.template classOf<WorkerDomain>().current())
                                  .createWorker(pc::handleOf<pc::ObjectHandle>(bytes.object()), privileges));
  // The worker and both channels are kept on the movie, where traceEchoWorkerState and
  // endEchoWorker find them in later events.
  set__worker(self, worker);
  // A channel carries values one way only, so a question and its answer need two, each made by its
  // sender with the receiver as argument.
  NN<MessageChannel> toWorker = f.deref(current.createMessageChannel(worker));
  NN<MessageChannel> fromWorker = f.deref(worker.createMessageChannel(current));
  set__toWorker(self, toWorker);
  set__fromWorker(self, fromWorker);
  // Both properties must be set before start: Echo's constructor reads them at once, under these
  // same names.
  worker.setSharedProperty(f.str("mainToWorker"_s), toWorker);
  worker.setSharedProperty(f.str("workerToMain"_s), fromWorker);
  // The listeners also go on before start, so neither the change to running nor an early answer is
  // missed.
  fromWorker.addEventListener(f.str("channelMessage"_s), listener(f, self, "onAnswer"_n));
  worker.addEventListener(f.str("workerState"_s), listener(f, self, "onState"_n));
  self.addEventListener(f.str("enterFrame"_s), listener(f, self, "onFrame"_n));
  imports::trace(f, "main"_s, worker.state(), f.get(bytes, "length"_n),
                 f.template classOf<Security>().sandboxType());
  worker.start();
}

// Sends the question once the worker reports running; other states are only traced. The 7 goes to
// Echo, which sends back 7 * 7 = 49, and that answer arrives in endEchoWorker.
template <class Self>
void traceEchoWorkerState(pc::FrameOf<Self>& f, NN<Self> self) {
  NN<Worker> worker = f.deref(_worker(self));
  String* state = worker.state();
  imports::trace(f, "workerState"_s, state, "frame"_s, _frames(self));
  if (f.stringEquals(state, f.template classOf<WorkerState>().RUNNING()))
    f.deref(_toWorker(self)).send(pc::Value::of(int32_t(7)));
}

// Takes the answer first and ends the worker after it, so the exchange is complete by then. The
// traced boolean is terminate's own answer.
template <class Self>
void endEchoWorker(pc::FrameOf<Self>& f, NN<Self> self) {
  pc::Value answer = f.deref(_fromWorker(self)).receive();
  imports::trace(f, "answer"_s, answer, "frame"_s, _frames(self));
  bool ended = f.deref(_worker(self)).terminate();
  imports::trace(f, "terminate"_s, ended);
}

void Main_ctor(pc::FrameOf<Main>& f, NN<Main> self) { startEchoWorker(f, self, false); }
// The count serves the traces alone: it says in which frame a state change or the answer came.
void Main_onFrame(pc::FrameOf<Main>& f, NN<Main> self, Event event) { set__frames(self, _frames(self) + 1); }
void TrustingMain_onFrame(pc::FrameOf<TrustingMain>& f, NN<TrustingMain> self, Event event) {
  set__frames(self, _frames(self) + 1);
}
void Main_onState(pc::FrameOf<Main>& f, NN<Main> self, Event event) { traceEchoWorkerState(f, self); }
void Main_onAnswer(pc::FrameOf<Main>& f, NN<Main> self, Event event) { endEchoWorker(f, self); }
void TrustingMain_ctor(pc::FrameOf<TrustingMain>& f, NN<TrustingMain> self) { startEchoWorker(f, self, true); }
void TrustingMain_onState(pc::FrameOf<TrustingMain>& f, NN<TrustingMain> self, Event event) {
  traceEchoWorkerState(f, self);
}
void TrustingMain_onAnswer(pc::FrameOf<TrustingMain>& f, NN<TrustingMain> self, Event event) {
  endEchoWorker(f, self);
}

// Wires up the question and answer first, then traces what a worker's script may reach. It does
// not test for a missing channel, as Relay does, so the starter must set "mainToWorker" and
// "workerToMain" beforehand.
void Echo_ctor(pc::FrameOf<Echo>& f, NN<Echo> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<Worker> current = f.deref(f.classOf<Worker>().current());
  NN<MessageChannel> in = f.deref(f.coerce<MessageChannel>(current.getSharedProperty(f.str("mainToWorker"_s))));
  NN<MessageChannel> out = f.deref(f.coerce<MessageChannel>(current.getSharedProperty(f.str("workerToMain"_s))));
  // Both are stored before the listener is added, since Echo_onMessage reads them from the movie.
  set__in(self, in);
  set__out(self, out);
  in.addEventListener(f.str("channelMessage"_s), listener(f, self, "onMessage"_n));
  imports::trace(f, "echo"_s, current.isPrimordial(), current.state(), f.classOf<Security>().sandboxType());
  // What the worker's script sees of the application: the folder (none
  // outside the application sandbox) and its own id (application content
  // only may ask).
  File folder = f.classOf<File>().applicationDirectory();
  // The path is read only when there is a folder; without one the line shows null.
  imports::trace(f, "echo folder"_s,
                 folder.isNull() ? pc::Value::null() : pc::Value::of(f.deref(folder).nativePath()));
  // The same label serves both outcomes: the id when it may be asked for, or the caught error when
  // not.
  traced(f, "echo id"_s, [&] {
    imports::trace(f, "echo id"_s, f.deref(f.classOf<NativeApplication>().nativeApplication()).applicationID());
  });
  // A worker has no clipboard: new Clipboard() is refused (its error's
  // number traced) and the general clipboard is null.
  pc::Value clipboardClass = f.getDefinition("glint.desktop::Clipboard"_n);
  // Traces the error's number instead of its text. Nothing is traced if the constructor succeeds.
  f.tryCatch([&] { f.construct(clipboardClass); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, "echo clipboard"_s, f.get(e, "errorID"_n));
             }));
  imports::trace(f, "echo general"_s, f.get(clipboardClass, "generalClipboard"_n));
  // Nor a camera roll or camera interface: 3731, the support answers
  // false, "denied".
  pc::Value rollClass = f.getDefinition("glint.media::CameraRoll"_n);
  // The support answers are read inside the handler, so they appear only together with the
  // refusal. The camera interface below is done the same way.
  f.tryCatch([&] { f.construct(rollClass); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, "echo roll"_s, f.get(e, "errorID"_n), f.get(rollClass, "supportsAddBitmapData"_n),
                              f.get(rollClass, "supportsBrowseForImage"_n), f.get(rollClass, "permissionStatus"_n));
             }));
  pc::Value cameraClass = f.getDefinition("glint.media::CameraUI"_n);
  f.tryCatch([&] { f.construct(cameraClass); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, "echo camera"_s, f.get(e, "errorID"_n), f.get(cameraClass, "isSupported"_n),
                              f.get(cameraClass, "permissionStatus"_n));
             }));
  // Nor a capture camera, whatever devices the host has.
  pc::Value captureClass = f.getDefinition("glint.media::Camera"_n);
  // Here the reads are in the body instead, so the line shows either all four answers or, if one
  // of them raises, just the error's number.
  f.tryCatch(
      [&] {
        imports::trace(f, "echo devices"_s, f.get(captureClass, "isSupported"_n),
                       f.get(f.get(captureClass, "names"_n), "length"_n), f.get(captureClass, "permissionStatus"_n),
                       f.call(captureClass, "getCamera"_n));
      },
      pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, "echo devices"_s, f.get(e, "errorID"_n)); }));
  // Nor a native menu (an item may be made: it shows nothing).
  f.tryCatch([&] { f.construct(f.getDefinition("glint.display::NativeMenu"_n)); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, "echo menu"_s, f.get(e, "errorID"_n)); }));
}

// Takes one message per event and answers with its square: 7 gives 49. The product is computed in
// int32_t, which holds squares of numbers up to 46340.
void Echo_onMessage(pc::FrameOf<Echo>& f, NN<Echo> self, Event event) {
  int32_t n = f.toInt32(f.deref(_in(self)).receive());
  imports::trace(f, "echo got"_s, n);
  f.deref(_out(self)).send(pc::Value::of(n * n));
}

// The trace after exit is the check itself: exit should end the worker there, so "exit returned"
// shows only if the call came back.
void Quitter_ctor(pc::FrameOf<tq_workerdoc::Quitter>& f, NN<tq_workerdoc::Quitter> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  f.classOf<api::glint_system::System>().exit(0);
  imports::trace(f, "exit returned"_s);
}

// Sends back what it receives, unchanged. The channels are optional: a worker started without "in"
// and "out" adds no listener and stays idle, as in the rounds of the termination test that set no
// properties.
void Relay_ctor(pc::FrameOf<Relay>& f, NN<Relay> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<Worker> current = f.deref(f.classOf<Worker>().current());
  MessageChannel in = f.coerce<MessageChannel>(current.getSharedProperty(f.str("in"_s)));
  MessageChannel out = f.coerce<MessageChannel>(current.getSharedProperty(f.str("out"_s)));
  // Kept in the nullable type up to here, so both can be tested before anything is done with
  // either.
  if (in.isNull() || out.isNull()) return;
  set__in(self, in);
  set__out(self, out);
  f.deref(in).addEventListener(f.str("channelMessage"_s), listener(f, self, "onMessage"_n));
}

// Empties the queue at each event instead of taking one message, so a later event for a message
// already taken finds none and sends nothing.
void Relay_onMessage(pc::FrameOf<Relay>& f, NN<Relay> self, Event event) {
  NN<MessageChannel> in = f.deref(_in(self));
  while (in.messageAvailable()) f.deref(_out(self)).send(in.receive());
}

// Works without a listener: the whole exchange runs inside the constructor, which does not return
// before its 1000 rounds are done or the worker is ended.
void Blocker_ctor(pc::FrameOf<Blocker>& f, NN<Blocker> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<Worker> current = f.deref(f.classOf<Worker>().current());
  NN<MessageChannel> in = f.deref(f.coerce<MessageChannel>(current.getSharedProperty(f.str("mainToWorker"_s))));
  NN<MessageChannel> out = f.deref(f.coerce<MessageChannel>(current.getSharedProperty(f.str("workerToMain"_s))));
  for (uint32_t i : f.loop(1000)) {
    // Traced before the wait, so the last such line tells in which round the worker is waiting.
    imports::trace(f, "blocker waits"_s, i);
    // The argument true makes receive wait for a message instead of answering at once when the
    // queue is empty.
    int32_t n = f.toInt32(in.receive(true));
    imports::trace(f, "blocker got"_s, n);
    out.send(pc::Value::of(n * n));
  }
}

// Sets up a handshake with Waiter over one channel, a mutex and a condition. Waiter says "waiting"
// and waits; SyncMain_onMessage wakes it, takes its "done" and ends it.
void SyncMain_ctor(pc::FrameOf<SyncMain>& f, NN<SyncMain> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<Worker> current = f.deref(f.classOf<Worker>().current());
  pc::Value bytes = f.construct(f.classOf<WorkerMovie>());
  NN<Worker> worker = f.deref(f.deref(f.classOf<WorkerDomain>().current())
                                  .createWorker(pc::handleOf<pc::ObjectHandle>(bytes.object())));
  set__worker(self, worker);
  pc::Value mutex = f.construct(f.getDefinition("glint.concurrent::Mutex"_n));
  // The condition is made on the mutex, which must exist first. Waiter compares the two after they
  // arrive, so both have to be shared as this pair.
  pc::Value condition = f.construct(f.getDefinition("glint.concurrent::Condition"_n), mutex);
  set__mutex(self, mutex);
  set__condition(self, condition);
  NN<MessageChannel> fromWorker = f.deref(worker.createMessageChannel(current));
  set__fromWorker(self, fromWorker);
  // All three are set before start, since Waiter's constructor reads them at once and has no other
  // way to get them.
  worker.setSharedProperty(f.str("workerToMain"_s), fromWorker);
  worker.setSharedProperty(f.str("mutex"_s), mutex);
  worker.setSharedProperty(f.str("condition"_s), condition);
  fromWorker.addEventListener(f.str("channelMessage"_s), listener(f, self, "onMessage"_n));
  worker.start();
}

void SyncMain_onMessage(pc::FrameOf<SyncMain>& f, NN<SyncMain> self, Event event) {
  NN<MessageChannel> fromWorker = f.deref(_fromWorker(self));
  // The notice of a message this side already took with a blocking receive
  // (and the channel closes once the ended worker's side is collected).
  if (!fromWorker.messageAvailable()) return;
  // Waiter's first message, "waiting", sent while it holds the mutex.
  pc::Value text = fromWorker.receive();
  imports::trace(f, "from worker"_s, text);
  // Free once the worker waits: the lock comes after its wait began.
  f.call(_mutex(self), "lock"_n);
  imports::trace(f, "main holds the mutex"_s);
  // Called with the mutex held; the worker cannot go on yet, because its wait must take the mutex
  // back before it returns.
  f.call(_condition(self), "notify"_n);
  // Must come before the blocking receive below. Waiter needs the mutex to leave its wait and send
  // "done"; if this side kept it, each would wait for the other.
  f.call(_mutex(self), "unlock"_n);
  // The main movie waits for the worker's answer (a blocking receive on
  // the main thread), then ends the worker.
  imports::trace(f, "from worker"_s, fromWorker.receive(true));
  // Comes after "done" has been received, so the worker has finished its part when it is ended.
  imports::trace(f, "terminate"_s, f.deref(_worker(self)).terminate());
}

// The worker's half of the handshake, run wholly in its constructor. Each of its two messages lets
// SyncMain_onMessage take its next step.
void Waiter_ctor(pc::FrameOf<Waiter>& f, NN<Waiter> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<Worker> current = f.deref(f.classOf<Worker>().current());
  NN<MessageChannel> out = f.deref(f.coerce<MessageChannel>(current.getSharedProperty(f.str("workerToMain"_s))));
  pc::Value mutex = current.getSharedProperty(f.str("mutex"_s));
  pc::Value condition = current.getSharedProperty(f.str("condition"_s));
  // The same pair: the condition's mutex is the mutex that arrived.
  imports::trace(f, "waiter"_s, f.strictEquals(f.get(condition, "mutex"_n), mutex));
  // Taken before "waiting" is sent. Otherwise the main movie could lock and notify before the wait
  // began; that notice would be lost, and both sides would wait for good.
  f.call(mutex, "lock"_n);
  out.send(pc::Value::of(f.str("waiting"_s)));
  // Gives the mutex up while it waits, which lets the main movie's lock succeed, and holds it
  // again on return; hence the unlock below.
  f.call(condition, "wait"_n);
  imports::trace(f, "waiter woken"_s);
  f.call(mutex, "unlock"_n);
  // Answers the blocking receive in SyncMain_onMessage, which ends this worker next, so nothing
  // that matters should follow this send.
  out.send(pc::Value::of(f.str("done"_s)));
}

}  // namespace workerdoc::impl
