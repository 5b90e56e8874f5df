// Probe: the recognizer worker's movie run as a worker, fed over a
// MessageChannel from a JSON description: {"messages": [...]}, each entry
// an area list ([{"box": [l, t, r, b], "strokes": [[x0, y0, ...], ...]}]:
// strokes become number vectors, box values numbers, so "NaN" is NaN) or an
// object naming a damaged or hostile message: {"null": 1}, {"text": "..."},
// {"bytes": 1}, {"junk": value} (sent as parsed), {"repeat": n} (the last
// area list n more times, queued at once), {"many": n} (one list of n small
// flat areas side by side), {"long": n} (one area whose one stroke goes n
// points round a circle), {"pingpong": n} (the last area list sent again
// each time a reply arrives, n times: one request in flight at a time).
#include "bodies/Probe.bodies.h"
#include "api/glint/events/Event.h"
#include "api/glint/system/MessageChannel.h"
#include "api/glint/system/Worker.h"
#include "api/glint/system/WorkerDomain.h"
#include "api/glint/system/WorkerState.h"
#include "veclprobe/tq/veclprobe/Probe.h"
#include "veclprobe/tq/veclprobe/Requests.h"
#include "veclprobe/tq/veclprobe/VeclMovie.h"

#include "api/movies/script_vectors.h"
#include "vm/builtins/array/array_object.h"

#include <cmath>
#include <vector>

namespace veclprobe::impl {

using api::glint_events::Event;
using api::glint_system::MessageChannel;
using api::glint_system::Worker;
using api::glint_system::WorkerDomain;
using api::glint_system::WorkerState;
using tq_veclprobe::Probe;
using tq_veclprobe::Requests;
using tq_veclprobe::VeclMovie;

namespace {

// The handler is looked up on self by name, so the names the constructor passes have to match the
// class's method names.
pc::ObjectHandle listener(pc::Frame& f, pc::Value self, pc::NameLit name) { return {f.get(self, name).object()}; }

uint32_t lengthOf(pc::Frame& f, pc::Value v) { return f.toUint32(f.get(v, "length"_n)); }

// One area of the description as the stroke recorder's record: strokes,
// the padded box, and sprite 999.
pc::Value recordOf(pc::Frame& f, pc::Value area) {
  pc::Value strokes = f.get(area, "strokes"_n);
  pc::Value box = f.get(area, "box"_n);
  NN<builtin::Array> list = f.construct<builtin::Array>();
  auto* out = static_cast<tq::ArrayObject*>(list.p);
  const uint32_t n = lengthOf(f, strokes);
  for (uint32_t k : f.loop(n)) {
    pc::Value stroke = f.getIndex(strokes, k);
    // The stroke keeps whatever length the description gives: an empty stroke or an odd count of
    // coordinates goes through unchanged, which lets a description send malformed strokes.
    std::vector<double> values(lengthOf(f, stroke));
    for (uint32_t j = 0; j < values.size(); ++j) values[j] = f.toNumber(f.getIndex(stroke, j));
    out->setUintProperty(k, pc::Value(tq::moviedocs::numberVector(f, values)).word());
  }
  NN<builtin::Array> record = f.construct<builtin::Array>();
  auto* r = static_cast<tq::ArrayObject*>(record.p);
  r->setUintProperty(0, pc::Value(list).word());
  // Box value k lands in slot k + 1 because slot 0 holds the stroke list, so a finished record
  // reads [strokes, l, t, r, b, 999].
  for (uint32_t k = 0; k < 4; ++k) r->setUintProperty(k + 1, f.number(f.toNumber(f.getIndex(box, k))).word());
  r->setUintProperty(5, pc::Value::of(int32_t(999)).word());
  return record;
}

pc::Value areaListOf(pc::Frame& f, pc::Value areas) {
  NN<builtin::Array> list = f.construct<builtin::Array>();
  auto* out = static_cast<tq::ArrayObject*>(list.p);
  for (uint32_t i : f.loop(lengthOf(f, areas))) out->setUintProperty(i, recordOf(f, f.getIndex(areas, i)).word());
  return list;
}

// Builds the same six-slot record as recordOf, but from native numbers and with a single stroke; a
// change to the layout has to be made in both. The box is stored as given, so the caller adds the
// padding.
pc::Value newRecord(pc::Frame& f, const std::vector<double>& stroke, double l, double t, double r, double b) {
  NN<builtin::Array> strokes = f.construct<builtin::Array>();
  static_cast<tq::ArrayObject*>(strokes.p)->setUintProperty(0, pc::Value(tq::moviedocs::numberVector(f, stroke)).word());
  NN<builtin::Array> record = f.construct<builtin::Array>();
  auto* out = static_cast<tq::ArrayObject*>(record.p);
  out->setUintProperty(0, pc::Value(strokes).word());
  const double box[4] = {l, t, r, b};
  for (uint32_t k = 0; k < 4; ++k) out->setUintProperty(k + 1, f.number(box[k]).word());
  out->setUintProperty(5, pc::Value::of(int32_t(999)).word());
  return record;
}

// Ends a run of identical replies. Calling it before a different reply is traced keeps the output
// in order: replies A, A, A, B give "reply A", "repeated 2", "reply B". A run with no repeats
// prints nothing.
void flushRepeats(pc::Frame& f, NN<Probe> self) {
  if (_repeats(self) > 0) imports::trace(f, "repeated"_s, _repeats(self));
  set__repeats(self, 0);
}

}  // namespace

void Probe_ctor(pc::FrameOf<Probe>& f, NN<Probe> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<Worker> current = f.deref(f.classOf<Worker>().current());
  pc::Value bytes = f.construct(f.classOf<VeclMovie>());
  NN<Worker> worker = f.deref(f.deref(f.classOf<WorkerDomain>().current())
                                  .createWorker(pc::handleOf<pc::ObjectHandle>(bytes.object()), false));
  set__worker(self, worker);
  // Each channel is made by its sending side with the receiver as argument: this side sends on
  // toWorker and receives on fromWorker.
  NN<MessageChannel> toWorker = f.deref(current.createMessageChannel(worker));
  NN<MessageChannel> fromWorker = f.deref(worker.createMessageChannel(current));
  set__toWorker(self, toWorker);
  set__fromWorker(self, fromWorker);
  // The worker's movie can find the channels only under these two names. They are set, and both
  // listeners added, before start(), so that the worker cannot run without its channels and no
  // early state change or reply goes unheard.
  worker.setSharedProperty(f.str("mainToWorker"_s), toWorker);
  worker.setSharedProperty(f.str("workerToMain"_s), fromWorker);
  fromWorker.addEventListener(f.str("channelMessage"_s), listener(f, self, "onReply"_n));
  worker.addEventListener(f.str("workerState"_s), listener(f, self, "onState"_n));
  worker.start();
}

void Probe_onState(pc::FrameOf<Probe>& f, NN<Probe> self, Event event) {
  (void)event;
  NN<Worker> worker = f.deref(_worker(self));
  String* state = worker.state();
  imports::trace(f, "workerState"_s, state);
  // Other states are only traced; the requests go out once the worker reports that it is running.
  if (!f.stringEquals(state, f.classOf<WorkerState>().RUNNING())) return;
  pc::Value text = f.construct(f.classOf<Requests>());
  pc::Value json = f.call(text, "readUTFBytes"_n, f.get(text, "length"_n));
  pc::Value described = f.call(f.getDefinition("JSON"_n), "parse"_n, json);
  pc::Value messages = f.get(described, "messages"_n);
  NN<MessageChannel> out = f.deref(_toWorker(self));
  // Only plain area lists update this. A "repeat" after "many" or "long" therefore resends the
  // earlier area list, and one before any area list sends null.
  pc::Value lastList = pc::Value::null();
  int32_t sent = 0;
  for (uint32_t i : f.loop(lengthOf(f, messages))) {
    pc::Value m = f.getIndex(messages, i);
    // The first matching branch wins, so an object with both "null" and "text" sends just null. An
    // entry with no known key sends nothing and is not counted.
    if (f.is<builtin::Array>(m)) {
      lastList = areaListOf(f, m);
      out.send(lastList, -1);
      ++sent;
    } else if (f.hasProperty(m, pc::Value::of(f.str("null"_s)))) {
      out.send(pc::Value::null(), -1);
      ++sent;
    } else if (f.hasProperty(m, pc::Value::of(f.str("text"_s)))) {
      out.send(f.get(m, "text"_n), -1);
      ++sent;
    } else if (f.hasProperty(m, pc::Value::of(f.str("bytes"_s)))) {
      out.send(f.construct(f.getDefinition("glint.utils::ByteArray"_n)), -1);
      ++sent;
    } else if (f.hasProperty(m, pc::Value::of(f.str("junk"_s)))) {
      out.send(f.get(m, "junk"_n), -1);
      ++sent;
    } else if (f.hasProperty(m, pc::Value::of(f.str("many"_s)))) {
      const uint32_t n = f.toUint32(f.get(m, "many"_n));
      NN<builtin::Array> list = f.construct<builtin::Array>();
      auto* records = static_cast<tq::ArrayObject*>(list.p);
      for (uint32_t k : f.loop(n)) {
        // Each area is a 20-wide line with 12 units of padding. For k = 2, x is 70: the stroke
        // runs from (70, 50) to (90, 50) in the box 58, 38, 102, 62. With a step of 30 and boxes
        // 44 wide, neighbouring boxes overlap by 14.
        const double x = 10.0 + 30.0 * k;
        records->setUintProperty(k, newRecord(f, {x, 50, x + 20, 50}, x - 12, 38, x + 32, 62).word());
      }
      out.send(list, -1);
      ++sent;
    } else if (f.hasProperty(m, pc::Value::of(f.str("long"_s)))) {
      const uint32_t n = f.toUint32(f.get(m, "long"_n));
      std::vector<double> round(size_t(n) * 2);
      for (uint32_t k = 0; k < n; ++k) {
        // At 0.05 radians a point, one turn takes about 126 points; a larger n retraces the same
        // circle.
        round[2 * k] = 150 + 50 * std::cos(k * 0.05);
        round[2 * k + 1] = 150 + 50 * std::sin(k * 0.05);
      }
      NN<builtin::Array> list = f.construct<builtin::Array>();
      // The circle spans 100 to 200 on both axes, so this box is again 12 units of padding,
      // whatever n is.
      static_cast<tq::ArrayObject*>(list.p)->setUintProperty(0, newRecord(f, round, 88, 88, 212, 212).word());
      out.send(list, -1);
      ++sent;
    } else if (f.hasProperty(m, pc::Value::of(f.str("pingpong"_s)))) {
      // Nothing is sent or counted here: onReply starts the resending once the requests queued by
      // this loop are all answered.
      set__again(self, f.as<builtin::Array>(lastList));
      set__pingpong(self, f.toInt32(f.get(m, "pingpong"_n)));
    } else if (f.hasProperty(m, pc::Value::of(f.str("repeat"_s)))) {
      const int32_t n = f.toInt32(f.get(m, "repeat"_n));
      for (int32_t k = 0; k < n; ++k) {
        out.send(lastList, -1);
        ++sent;
      }
    }
  }
  // onReply compares its count of answers with this total to tell when the queue has drained.
  set__sent(self, sent);
  imports::trace(f, "sent"_s, sent);
}

void Probe_onReply(pc::FrameOf<Probe>& f, NN<Probe> self, Event event) {
  (void)event;
  NN<MessageChannel> in = f.deref(_fromWorker(self));
  pc::Value reply = in.receive();
  // Replies are compared as text, so different values that print alike count as repeats.
  String* text = f.toString(reply);
  if (!_last(self) || !f.stringEquals(text, _last(self))) {
    flushRepeats(f, self);
    imports::trace(f, "reply"_s, text);
    set__last(self, text);
  } else {
    set__repeats(self, _repeats(self) + 1);
  }
  // Counts every reply, repeated or not. The finish relies on one reply per message sent, damaged
  // ones included; with one missing, the counts would not meet and the worker would not be
  // terminated here.
  set__answered(self, _answered(self) + 1);
  // With 3 sent and pingpong 2, the third reply raises sent to 4, the fourth raises it to 5, and
  // the fifth finds pingpong at 0 and falls through to the finish.
  if (_pingpong(self) > 0 && _answered(self) == _sent(self)) {
    set__pingpong(self, _pingpong(self) - 1);
    set__sent(self, _sent(self) + 1);
    f.deref(_toWorker(self)).send(_again(self), -1);
    return;
  }
  if (_answered(self) == _sent(self)) {
    // A run at the very end has no different reply after it to flush it, so it is reported here,
    // before the total.
    flushRepeats(f, self);
    imports::trace(f, "answered"_s, _answered(self));
    f.deref(_worker(self)).terminate();
  }
}

}  // namespace veclprobe::impl
