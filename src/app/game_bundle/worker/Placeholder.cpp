// Placeholder: the stand-in recognizer worker's document class. It reads
// nothing of a request: every one gets the reply of an unreadable board.
#include "bodies/Placeholder.bodies.h"

#include "api/glint/events/Event.h"
#include "api/glint/system/MessageChannel.h"
#include "api/glint/system/Worker.h"
#include "veclworker/tq/game/worker/Placeholder.h"

namespace veclworker::impl {

using api::glint_events::Event;
using api::glint_system::MessageChannel;
using api::glint_system::Worker;
using tq_game_worker::Placeholder;

void Placeholder_ctor(pc::FrameOf<Placeholder>& f, NN<Placeholder> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<Worker> current = f.deref(f.classOf<Worker>().current());
  // Started without the game screen's channels there is nothing to answer.
  pc::Value in = current.getSharedProperty(f.str("mainToWorker"_s));
  pc::Value out = current.getSharedProperty(f.str("workerToMain"_s));
  if (!f.is<MessageChannel>(in) || !f.is<MessageChannel>(out)) return;
  set__in(self, f.deref(f.coerce<MessageChannel>(in)));
  set__out(self, f.deref(f.coerce<MessageChannel>(out)));
  f.deref(_in(self)).addEventListener(f.str("channelMessage"_s), pc::ObjectHandle{f.get(self, "onMessage"_n).object()});
}

void Placeholder_onMessage(pc::FrameOf<Placeholder>& f, NN<Placeholder> self, Event event) {
  NN<MessageChannel> in = f.deref(_in(self));
  while (in.messageAvailable()) in.receive();
  // Element 0: 10, the board could not be read; parts 1 to 6 absent (-1),
  // element 7 not negative (0), element 8 no comma (-1).
  NN<builtin::Array> reply = f.construct<builtin::Array>();
  for (int32_t v : {10, -1, -1, -1, -1, -1, -1, 0, -1}) f.call(reply, "push"_n, v);
  f.deref(_out(self)).send(pc::Value::ofObject(reply.p));
}

}  // namespace veclworker::impl
