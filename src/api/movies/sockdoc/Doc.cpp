// Doc: script sockets against loopback peers, each event and value traced.
#include <string>

#include "bodies/Doc.bodies.h"
#include "api/glint/net/Socket.h"
#include "api/glint/system/System.h"
#include "sockdoc/tq/sockdoc/Doc.h"
#include "sockdoc/tq/sockdoc/Ports.h"
#include "vm/core/pool/abc_names.h"

namespace sockdoc::impl {

using tq_sockdoc::Doc;
using api::glint_net::Socket;

namespace {

// A body that returns normally traces nothing, so a missing "caught" line means the call was
// accepted. An error ends only the body: the caller goes on with its next statement either way.
template <class F>
void tracedSocket(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// The entries are the text pieces the constructor split, so the port is handed on as text, not as
// a number. The steps use entries 0 to 5, so the list needs at least six ports.
pc::Value portAt(pc::FrameOf<Doc>& f, NN<Doc> self, uint32_t i) {
  return f.call(f.getIndex(pc::Value::ofObject(_ports(self).p), i), "valueOf"_n);
}

NN<Socket> listenedSocket(pc::FrameOf<Doc>& f, NN<Doc> self) {
  NN<Socket> s = f.construct<Socket>();
  pc::Value listener = f.get(self, "onEvent"_n);
  for (pc::StrLit type : {"connect"_s, "socketData"_s, "close"_s, "ioError"_s, "securityError"_s})
    f.call(s, "addEventListener"_n, type, listener);
  // writeAll and readAll find their socket through this field, so it has to hold the new one
  // before the caller connects.
  set__socket(self, s);
  return s;
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_sockdoc::Ports> ports = f.construct<tq_sockdoc::Ports>();
  // The ports object is read like a byte array, its whole length as one text with a space between
  // ports. This has to come before next, which indexes the list.
  pc::Value text = f.call(ports, "readUTFBytes"_n, f.get(ports, "length"_n));
  set__ports(self, f.as<builtin::Array>(f.call(text, "split"_n, " "_s)));
  // A socket that never connected has nothing to read, write or close.
  NN<Socket> idle = f.construct<Socket>();
  imports::trace(f, "idle"_s, f.get(idle, "connected"_n), f.get(idle, "endian"_n), f.get(idle, "objectEncoding"_n),
                 f.get(idle, "tcpNoDelay"_n), f.get(idle, "timeout"_n));
  tracedSocket(f, "idle available"_s, [&] { f.get(idle, "bytesAvailable"_n); });
  tracedSocket(f, "idle read"_s, [&] { f.call(idle, "readByte"_n); });
  tracedSocket(f, "idle write"_s, [&] { f.call(idle, "writeByte"_n, int32_t(1)); });
  tracedSocket(f, "idle flush"_s, [&] { f.call(idle, "flush"_n); });
  tracedSocket(f, "idle close"_s, [&] { f.call(idle, "close"_n); });
  tracedSocket(f, "endian capitals"_s, [&] { f.set(idle, "endian"_n, "LITTLEENDIAN"_s); });
  tracedSocket(f, "endian null"_s, [&] { f.set(idle, "endian"_n, pc::Value::null()); });
  tracedSocket(f, "encoding 1"_s, [&] { f.set(idle, "objectEncoding"_n, int32_t(1)); });
  // 65536 is one above the largest port that 16 bits can hold and -1 is one below the smallest, so
  // these two calls try both edges.
  tracedSocket(f, "port 65536"_s, [&] { f.call(idle, "connect"_n, "127.0.0.1"_s, int32_t(65536)); });
  tracedSocket(f, "port -1"_s, [&] { f.call(idle, "connect"_n, "127.0.0.1"_s, int32_t(-1)); });
  tracedSocket(f, "address"_s, [&] { f.get(idle, "remoteAddress"_n); });
  f.set(idle, "timeout"_n, int32_t(10));
  imports::trace(f, "timeout floor"_s, f.get(idle, "timeout"_n), f.get(idle, "connected"_n));
  self.next();
}

// Runs one step and returns once its connect has been asked for. The events of that socket call
// next again through onEvent, which is what keeps the steps one after another.
void Doc_next(pc::FrameOf<Doc>& f, NN<Doc> self) {
  const int32_t step = _step(self);
  // The counter moves on before the step's work, so a handler sees one more than the step that
  // opened its socket: for the socket of step 3 it reads 4.
  set__step(self, step + 1);
  if (step == 0) {
    NN<Socket> s = listenedSocket(f, self);
    imports::trace(f, "echo"_s);
    f.call(s, "connect"_n, "127.0.0.1"_s, portAt(f, self, 0));
    imports::trace(f, "connecting"_s, f.get(s, "connected"_n));
  } else if (step == 1) {
    // The echo socket closed when its peer did: its bytes are gone.
    NN<Socket> s = listenedSocket(f, self);
    f.set(s, "timeout"_n, int32_t(500));
    imports::trace(f, "refused port"_s);
    f.call(s, "connect"_n, "127.0.0.1"_s, portAt(f, self, 1));
  } else if (step == 2) {
    // Once its "close" handler returned, the echo socket's bytes are gone.
    if (_last(self).p) tracedSocket(f, "after close"_s, [&] { f.get(_last(self), "bytesAvailable"_n); });
    NN<Socket> s = listenedSocket(f, self);
    imports::trace(f, "dead port"_s);
    f.call(s, "connect"_n, "127.0.0.1"_s, portAt(f, self, 2));
  } else if (step == 3) {
    NN<Socket> s = listenedSocket(f, self);
    imports::trace(f, "nodelay"_s);
    f.call(s, "connect"_n, "127.0.0.1?TCP_NODELAY"_s, portAt(f, self, 0));
    imports::trace(f, "nodelay set"_s, f.get(s, "tcpNoDelay"_n));
  } else if (step == 4) {
    // The master leaves this port out: the port's own file lets it in.
    NN<Socket> s = listenedSocket(f, self);
    imports::trace(f, "own policy port"_s);
    f.call(s, "connect"_n, "127.0.0.1"_s, portAt(f, self, 3));
  } else if (step == 5) {
    // Only the file at the place the script names lets this port in.
    pc::Value place = f.call(pc::Value::of(f.str("xmlsocket://127.0.0.1:"_s)), "concat"_n, portAt(f, self, 4));
    // Entry 4 is the port that serves the file and entry 5 the one connected to. The file has to
    // be named before the connect that depends on it.
    f.call(f.getDefinition("glint.system::Security"_n), "loadPolicyFile"_n, place);
    NN<Socket> s = listenedSocket(f, self);
    imports::trace(f, "named policy file"_s);
    f.call(s, "connect"_n, "127.0.0.1"_s, portAt(f, self, 5));
  } else {
    imports::trace(f, "done"_s);
    // The run ends here, however many frames it was given (where the
    // player lets script end it): the echo's round trips take real time
    // the virtual clock does not wait for.
    f.tryCatch([&] { f.classOf<api::glint_system::System>().exit(0u); },
               pc::on<builtin::Error>([&](NN<builtin::Error>) {}));
  }
}

// Nothing in the stream marks where a plain value starts, so the order and widths here must match
// the reads in readAll. Both rounds use this method; only the socket's byte order differs.
void Doc_writeAll(pc::FrameOf<Doc>& f, NN<Doc> self) {
  NN<Socket> s = f.deref(_socket(self));
  f.call(s, "writeBoolean"_n, true);
  f.call(s, "writeByte"_n, int32_t(-2));
  f.call(s, "writeShort"_n, int32_t(-3));
  f.call(s, "writeInt"_n, int32_t(-4));
  // This is 2^32 - 16, too large for an int32_t, hence the double. Read back as signed it would be
  // -16.
  f.call(s, "writeUnsignedInt"_n, 4294967280.0);
  f.call(s, "writeFloat"_n, 1.5);
  f.call(s, "writeDouble"_n, -2.25);
  // writeUTF puts a length before its text, so readUTF needs no count. writeUTFBytes below puts
  // none: its text is 1 + 2 + 3 = 6 bytes, the count readAll has to pass.
  f.call(s, "writeUTF"_n, f.str("h\xc3\xa9llo"_s));
  f.call(s, "writeUTFBytes"_n, f.str("w\xc3\xb6rld"_s));
  f.call(s, "writeMultiByte"_n, "abc"_s, "utf-8"_s);
  f.call(s, "writeObject"_n, "amf"_s);
  pc::Value list = f.call(pc::Value::of(f.str("1,two"_s)), "split"_n, ","_s);
  f.call(s, "writeObject"_n, list);
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  f.call(bytes, "writeUTFBytes"_n, "xyz"_s);
  // Offset 1 with length 0 means everything from the second byte on, so "yz" is written.
  f.call(s, "writeBytes"_n, bytes, int32_t(1), int32_t(0));
  // Nothing is sent before the flush: every byte is still pending.
  set__expected(self, f.toUint32(f.get(s, "bytesPending"_n)));
  imports::trace(f, "written"_s, f.get(s, "endian"_n), _expected(self));
  f.call(s, "flush"_n);
}

// Needs a whole writeAll's worth of bytes to have arrived. Each value goes into a local first
// because C++ leaves the order of call arguments open, and reads made inside the trace call could
// run out of order.
void Doc_readAll(pc::FrameOf<Doc>& f, NN<Doc> self) {
  NN<Socket> s = f.deref(_socket(self));
  pc::Value b = f.call(s, "readBoolean"_n);
  pc::Value i8 = f.call(s, "readByte"_n);
  pc::Value i16 = f.call(s, "readShort"_n);
  pc::Value i32 = f.call(s, "readInt"_n);
  pc::Value u32 = f.call(s, "readUnsignedInt"_n);
  pc::Value fl = f.call(s, "readFloat"_n);
  pc::Value d = f.call(s, "readDouble"_n);
  imports::trace(f, "numbers"_s, b, i8, i16, i32, u32, fl, d);
  pc::Value utf = f.call(s, "readUTF"_n);
  pc::Value utfBytes = f.call(s, "readUTFBytes"_n, int32_t(6));
  pc::Value multi = f.call(s, "readMultiByte"_n, int32_t(3), "utf-8"_s);
  pc::Value object = f.call(s, "readObject"_n);
  pc::Value list = f.call(s, "readObject"_n);
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  // Without a count this takes all that is left, so the "bytesAvailable" traced below is 0 and the
  // extra readByte has nothing to read.
  f.call(s, "readBytes"_n, bytes);
  imports::trace(f, "texts"_s, utf, utfBytes, multi, object, list, f.call(bytes, "toString"_n),
                 f.get(s, "bytesAvailable"_n));
  tracedSocket(f, "read past"_s, [&] { f.call(s, "readByte"_n); });
}

void Doc_onEvent(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  const std::string type = tq::utf8Text(f.toString(f.get(e, "type"_n)));
  pc::Value s = f.get(e, "target"_n);
  const int32_t step = _step(self);
  if (type == "connect") {
    imports::trace(f, "connect"_s, f.get(s, "connected"_n));
    if (step == 4) {
      // A failed object read leaves the socket closable.
      tracedSocket(f, "object read"_s, [&] { f.call(s, "readObject"_n); });
      f.call(s, "close"_n);
      imports::trace(f, "closed"_s, f.get(s, "connected"_n));
      tracedSocket(f, "close again"_s, [&] { f.call(s, "close"_n); });
      self.next();
      return;
    }
    // These are the sockets of steps 4 and 5, where being let in is the whole check. A close made
    // by the script sends no "close" event, so next has to be called here.
    if (step == 5 || step == 6) {
      f.call(s, "close"_n);
      self.next();
      return;
    }
    tracedSocket(f, "remote address"_s, [&] { f.get(s, "remotePort"_n); });
    self.writeAll();
  } else if (type == "socketData") {
    // The echo may come back in pieces. Returning early leaves the bytes in the socket, and the
    // next event compares the larger total again.
    if (f.toUint32(f.get(s, "bytesAvailable"_n)) < _expected(self)) return;
    self.readAll();
    if (_round(self) == 0) {
      set__round(self, 1);
      f.set(s, "endian"_n, "littleEndian"_s);
      self.writeAll();
    } else if (_round(self) == 1) {
      // The peer answers "bye!" and closes.
      set__round(self, 2);
      // No real amount of data reaches this count, so the answer to "QUIT" takes the early return
      // above and stays unread for the "close" branch.
      set__expected(self, 0xFFFFFFFFu);
      f.call(s, "writeUTFBytes"_n, "QUIT"_s);
      f.call(s, "flush"_n);
    }
  } else if (type == "close") {
    // What arrived before the close is still there inside the handler.
    pc::Value available = f.get(s, "bytesAvailable"_n);
    // The count is taken beforehand because the read in this call uses the bytes up.
    imports::trace(f, "close"_s, available, f.call(s, "readUTFBytes"_n, available), f.get(s, "connected"_n));
    set__last(self, f.as<Socket>(s));
    self.next();
  } else {
    imports::trace(f, pc::Value::of(f.str(type.c_str()[0] == 'i' ? "ioError"_s : "securityError"_s)),
                   f.get(e, "errorID"_n), f.get(e, "text"_n), f.get(s, "connected"_n));
    // A refused or failed connection ends its step too; without this call the sequence would stop
    // at the first one.
    self.next();
  }
}

}  // namespace sockdoc::impl
