// Doc: one more run counted in SharedObject.getLocal("progress").
#include "bodies/Doc.bodies.h"
#include "api/glint/events/Event.h"
#include "api/glint/net/SharedObject.h"
#include "api/glint/net/URLLoader.h"
#include "api/glint/net/URLRequest.h"
#include "api/glint/system/Worker.h"
#include "api/glint/system/WorkerDomain.h"
#include "sodoc/tq/sodoc/Churn.h"
#include "sodoc/tq/sodoc/Doc.h"
#include "sodoc/tq/sodoc/Guards.h"
#include "sodoc/tq/sodoc/LocalCopy.h"
#include "sodoc/tq/sodoc/SharedMain.h"
#include "sodoc/tq/sodoc/SharedWorker.h"
#include "sodoc/tq/sodoc/SharedWorkerMovie.h"
#include "sodoc/tq/sodoc/Wipe.h"

namespace sodoc::impl {

using api::glint_net::SharedObject;
using api::glint_events::Event;
using tq_sodoc::Churn;
using tq_sodoc::Doc;
using tq_sodoc::Guards;
using tq_sodoc::LocalCopy;
using tq_sodoc::SharedMain;
using tq_sodoc::SharedWorker;
using tq_sodoc::SharedWorkerMovie;
using tq_sodoc::Wipe;

namespace {

// Runs `body`; an error it raises is traced as "<what> caught <Error text>".
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  // Calls may nest: the innermost one catches, so a failure in a small check inside a larger body
  // does not skip the rest of that body.
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

}  // namespace

// Each run reads what the run before left, adds one and writes it back. If both earlier runs were
// kept, a third run traces "unflushed" 2 and "count" 3.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  traced(f, "counter"_s, [&] {
    NN<SharedObject::Class> cls = f.classOf<SharedObject>();
    NN<SharedObject> so = f.deref(cls.getLocal(f.str("progress"_s), nullptr, false));
    pc::Value data = so.data();
    // Set after the flush last run: the player writes it as it closes.
    imports::trace(f, "unflushed"_s, f.toInt32(f.get(data, "unflushed"_n)));
    // On a first run the field is undefined, which converts to 0, so the count starts at 1.
    int32_t count = f.toInt32(f.get(data, "count"_n)) + 1;
    f.set(data, "count"_n, count);
    f.set(data, "name"_n, "progress"_s);
    imports::trace(f, "flush"_s, so.flush(0));
    imports::trace(f, "count"_s, count);
    // Asks for the same name again and compares identity, not contents: two objects with equal
    // data would trace false.
    imports::trace(f, "same object"_s, f.strictEquals(pc::Value::ofObject(so.p),
                                                      pc::Value::ofObject(cls.getLocal(f.str("progress"_s), nullptr, false).p)));
    imports::trace(f, "size above 0"_s, so.size() > 0);
    traced(f, "encoding 1"_s, [&] { so.set_objectEncoding(1); });
    imports::trace(f, "client is itself"_s, f.strictEquals(so.client(), pc::Value::ofObject(so.p)));
    traced(f, "client null"_s, [&] { so.set_client(pc::Value()); });
    // Written through the object but read back through the data fetched earlier, which shows
    // whether both reach the same store.
    so.setProperty(f.str("viaSetProperty"_s), pc::Value::of(count));
    imports::trace(f, "set property"_s, f.get(data, "viaSetProperty"_n));
    // This has to stay after the last flush. Set any earlier, it would be written by that flush
    // and say nothing about the write made at closing.
    f.set(data, "unflushed"_n, count);
  });
  // Runs after the counter block so that its flush has already put something on disk to measure.
  traced(f, "disk usage"_s, [&] {
    NN<SharedObject::Class> cls = f.classOf<SharedObject>();
    // Ours: the folder the root movie keeps its objects in is left out.
    imports::trace(f, "disk usage above 1023"_s, cls.getDiskUsage(f.str("app:/so.qpv"_s)) > 1023);
    // Another domain's objects: none, and ours stay.
    imports::trace(f, "delete all elsewhere"_s, cls.deleteAll(f.str("http://nobody.example/"_s)));
  });
  traced(f, "null url"_s, [&] { f.classOf<SharedObject>().getDiskUsage(nullptr); });
  // A name with a space in it, then a null name below. Each call has its own wrapper, so one error
  // does not hide the next.
  traced(f, "bad name"_s, [&] { f.classOf<SharedObject>().getLocal(f.str("a b"_s), nullptr, false); });
  traced(f, "null name"_s, [&] { f.classOf<SharedObject>().getLocal(nullptr, nullptr, false); });
  imports::trace(f, "done"_s);
}

// The churn object's data: "base", then "values" (200 numbers base + i),
// then "last" (base again), so a file cut anywhere cannot pass as whole.
void Churn_ctor(pc::FrameOf<Churn>& f, NN<Churn> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<SharedObject> so = f.deref(f.classOf<SharedObject>().getLocal(f.str("churn"_s), nullptr, false));
  // Kept in a field so that onFrame goes on with this same object.
  set__so(self, so);
  pc::Value data = so.data();
  pc::Value base = f.get(data, "base"_n), values = f.get(data, "values"_n), last = f.get(data, "last"_n);
  // Only when all three are missing was nothing ever written. If just one or two are missing, the
  // checks below report the data as torn.
  if (base.isUndefined() && values.isUndefined() && last.isUndefined()) {
    imports::trace(f, "found empty"_s);
  } else {
    // The first field that does not check out, or none.
    const double b = f.toNumber(base);
    bool whole = true;
    // Reports the first failed check only: once whole is false, later calls trace nothing.
    auto torn = [&](pc::StrLit why) {
      if (whole) imports::trace(f, "found torn"_s, why);
      whole = false;
    };
    // onFrame writes no other bases than these two. A missing base converts to NaN, which differs
    // from both and so counts as torn.
    if (b != 0 && b != 1000) torn("base"_s);
    if (f.toNumber(last) != b) torn("last"_s);
    // The null test comes first because reading a length from null would raise an error, and no
    // wrapper catches it here.
    if (values.isNullOrUndefined() || f.toNumber(f.get(values, "length"_n)) != 200) torn("length"_s);
    // Testing whole in the condition keeps a missing or short array from being indexed. The two
    // bases give 0 to 199 and 1000 to 1199, which do not overlap, so an element left from the
    // other write is noticed.
    for (uint32_t i = 0; whole && i < 200; ++i)
      if (f.toNumber(f.getIndex(values, i)) != b + i) torn("values"_s);
    if (whole) imports::trace(f, "found whole"_s, b);
  }
  // Registered last, so the old data has been checked before the first frame overwrites it.
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
}

// Ten flushes a frame, so that most of the player's time is spent in one.
void Churn_onFrame(pc::FrameOf<Churn>& f, NN<Churn> self, Event event) {
  NN<SharedObject> so = f.deref(_so(self));
  pc::Value data = so.data();
  for (int round = 0; round < 10; ++round) {
    // The field counts flushes, ten for each frame. Odd ones use base 1000 and even ones 0, so
    // each flush changes every number from the one before.
    const int32_t flushes = _frames(self) + 1;
    set__frames(self, flushes);
    const double base = flushes % 2 ? 1000 : 0;
    NN<builtin::Array> values = f.construct<builtin::Array>();
    for (int i = 0; i < 200; ++i) f.call(values, "push"_n, base + i);
    f.set(data, "base"_n, base);
    f.set(data, "values"_n, values);
    f.set(data, "last"_n, base);
    // All three fields are set by now, so each flush is given a set that agrees with itself.
    auto flushed = so.flush(0);
    if (flushes == 1) imports::trace(f, "churning"_s, flushed);
  }
}

// Writes "score" through setProperty and "plain" by assignment, so the next run shows which of the
// two was kept in the local copy.
void LocalCopy_ctor(pc::FrameOf<LocalCopy>& f, NN<LocalCopy> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  traced(f, "copy"_s, [&] {
    NN<SharedObject::Class> cls = f.classOf<SharedObject>();
    pc::Value so = f.call(cls, "getRemote"_n, "room"_s, "rtmp://127.0.0.1/app/inst"_s, "/"_s, false);
    pc::Value data = f.get(so, "data"_n);
    pc::Value score = f.get(data, "score"_n);
    imports::trace(f, "copy read"_s, score, f.get(data, "plain"_n));
    // The choice rests on "score" alone: if only "plain" was kept, it starts again at 1. If both
    // were, "score" stays 1 while "plain" goes to 2, 3 and on.
    if (score.isUndefined()) {
      f.call(so, "setProperty"_n, "score"_s, int32_t(1));
      f.set(data, "plain"_n, int32_t(1));
    } else {
      f.set(data, "plain"_n, f.toInt32(f.get(data, "plain"_n)) + 1);
    }
    imports::trace(f, "copy flush"_s, f.call(so, "flush"_n));
  });
}

// Tries a local object, a remote one and a load in separate wrappers, so each outcome is traced
// even if an earlier one raises an error.
void Guards_ctor(pc::FrameOf<Guards>& f, NN<Guards> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<SharedObject::Class> cls = f.classOf<SharedObject>();
  traced(f, "prevent backup"_s, [&] {
    cls.set_preventBackup(true);
    imports::trace(f, "prevent backup"_s, cls.preventBackup());
  });
  traced(f, "local"_s, [&] {
    NN<SharedObject> so = f.deref(cls.getLocal(f.str("guarded"_s), nullptr, false));
    f.set(so.data(), "kept"_n, true);
    imports::trace(f, "local made"_s, so.flush(0));
  });
  traced(f, "remote"_s, [&] {
    f.call(cls, "getRemote"_n, "room"_s, "rtmp://127.0.0.1/app"_s, false, false);
    imports::trace(f, "remote made"_s);
  });
  traced(f, "load"_s, [&] {
    pc::Value loader = f.construct(f.classOf<api::glint_net::URLLoader>());
    f.call(loader, "load"_n, f.construct(f.classOf<api::glint_net::URLRequest>(), "old.qpv"_s));
    // Shows only that load returned without an error; nothing here listens for its result.
    imports::trace(f, "load asked"_s);
  });
  imports::trace(f, "done"_s);
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
}

void Guards_onFrame(pc::FrameOf<Guards>& f, NN<Guards> self, Event event) {
  set__frames(self, _frames(self) + 1);
  // Acts on the second frame alone, so the bad name is also tried from an event, well after the
  // constructor has returned. Later frames just count.
  if (_frames(self) != 2) return;
  traced(f, "late bad name"_s, [&] { f.classOf<SharedObject>().getLocal(f.str("a b"_s), nullptr, false); });
}

namespace {

// Reads "shared", traces both counters, adds one to this side's, flushes.
void countShared(pc::Frame& f, pc::StrLit side, pc::NameLit own) {
  // Both sides run this on the same object, each raising only the counter named by own. The other
  // counter, as traced, shows how much of the other side's work is visible here.
  NN<SharedObject> so = f.deref(f.classOf<SharedObject>().getLocal(f.str("shared"_s), nullptr, false));
  pc::Value data = so.data();
  imports::trace(f, side, "read"_s, f.get(data, "main"_n), f.get(data, "worker"_n));
  f.set(data, own, f.toInt32(f.get(data, own)) + 1);
  imports::trace(f, side, "flush"_s, so.flush(0));
}

}  // namespace

// The main side counts and flushes before it starts the worker, so its new count is already
// written when the worker reads.
void SharedMain_ctor(pc::FrameOf<SharedMain>& f, NN<SharedMain> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  traced(f, "main"_s, [&] {
    countShared(f, "main"_s, "main"_n);
    // What the worker left unflushed last run, written as it was terminated.
    NN<SharedObject> so = f.deref(f.classOf<SharedObject>().getLocal(f.str("shared"_s), nullptr, false));
    imports::trace(f, "main late"_s, f.get(so.data(), "late"_n));
  });
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
  pc::Value bytes = f.construct(f.classOf<SharedWorkerMovie>());
  NN<api::glint_system::Worker> worker =
      f.deref(f.deref(f.classOf<api::glint_system::WorkerDomain>().current())
                  .createWorker(pc::handleOf<pc::ObjectHandle>(bytes.object()), true));
  // Stored before the start because onFrame polls through this field and does nothing while it is
  // null.
  set__worker(self, worker);
  worker.start();
}

void SharedMain_onFrame(pc::FrameOf<SharedMain>& f, NN<SharedMain> self, Event event) {
  if (_ended(self) || !_worker(self).p) return;
  pc::Value worker = pc::Value::ofObject(_worker(self).p);
  // Until the worker sets the property this is not true, so the check repeats on each frame.
  if (!f.toBoolean(f.call(worker, "getSharedProperty"_n, "ready"_s))) return;
  // Set before terminate, so later frames do not terminate the worker a second time.
  set__ended(self, true);
  f.call(worker, "terminate"_n);
  imports::trace(f, "main terminated the worker"_s);
}

// "late" gets the worker's new count after the flush and is not flushed itself. If the count went
// from 2 to 3, the main side's next run traces "late" as 3 only when termination wrote it.
void SharedWorker_ctor(pc::FrameOf<SharedWorker>& f, NN<SharedWorker> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  traced(f, "worker"_s, [&] {
    countShared(f, "worker"_s, "worker"_n);
    NN<SharedObject> so = f.deref(f.classOf<SharedObject>().getLocal(f.str("shared"_s), nullptr, false));
    f.set(so.data(), "late"_n, f.get(so.data(), "worker"_n));
  });
  pc::Value me = f.get(f.classOf<api::glint_system::Worker>(), "current"_n);
  // Outside the wrapper, so the main side is told to go on even if the counting failed. It comes
  // last because termination may follow at once.
  f.call(me, "setSharedProperty"_n, "ready"_s, true);
}

// The order matters: the object is flushed first so there is something to delete, the other domain
// is tried while it still exists, and the usage read after the own delete shows what is left.
void Wipe_ctor(pc::FrameOf<Wipe>& f, NN<Wipe> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  traced(f, "wipe"_s, [&] {
    NN<SharedObject::Class> cls = f.classOf<SharedObject>();
    NN<SharedObject> so = f.deref(cls.getLocal(f.str("mine"_s), nullptr, false));
    f.set(so.data(), "kept"_n, 1);
    imports::trace(f, "flush"_s, so.flush(0));
    imports::trace(f, "vendor usage"_s, cls.getDiskUsage(f.str("http://settings.example.com/"_s)));
    imports::trace(f, "vendor delete"_s, cls.deleteAll(f.str("http://settings.example.com/"_s)));
    imports::trace(f, "own delete"_s, cls.deleteAll(f.str("app:/w.qpv"_s)));
    imports::trace(f, "own usage"_s, cls.getDiskUsage(f.str("app:/w.qpv"_s)));
  });
}

}  // namespace sodoc::impl
