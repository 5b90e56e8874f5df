// Doc: a loopback server socket, its errors and states, and the
// connections a peer makes to it, each event traced.
#include <string>

#include "bodies/Doc.bodies.h"
#include "api/glint/net/DatagramSocket.h"
#include "api/glint/net/NetConnection.h"
#include "api/glint/net/ServerSocket.h"
#include "api/glint/net/Socket.h"
#include "api/glint/net/XMLSocket.h"
#include "api/glint/system/System.h"
#include "api/zoa/net/WebSocket.h"
#include "serverdoc/tq/serverdoc/Doc.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"

namespace serverdoc::impl {

using api::glint_net::DatagramSocket;
using api::glint_net::ServerSocket;
using api::glint_net::Socket;
using tq_serverdoc::Doc;

namespace {

// Runs body inside the frame's tryCatch and traces a builtin::Error as the label, "caught" and the
// error's text. A body that raises nothing prints nothing, so a label absent from the trace means
// the call was accepted.
template <class F>
void tracedServer(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// The local port is reduced to "greater than 0" because a bind to port 0 lets the system choose
// it, and the number would differ from run to run. The remote port is printed as it is.
void traceUdp(pc::Frame& f, pc::StrLit what, NN<DatagramSocket> d) {
  imports::trace(f, what, f.get(d, "bound"_n), f.get(d, "connected"_n), f.get(d, "localAddress"_n),
                 f.toInt32(f.get(d, "localPort"_n)) > 0, f.get(d, "remoteAddress"_n), f.get(d, "remotePort"_n));
}

// Builds a fresh byte array from literal text. "abcd" gives four bytes, the size that the offset
// and length cases in datagramErrors are measured against.
pc::Value bytesOf(pc::Frame& f, pc::StrLit text) {
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  f.call(bytes, "writeUTFBytes"_n, text);
  return bytes;
}

// Prints the port unreduced, unlike traceUdp. The calls come while the socket is not yet bound or
// after it was closed, when no system-chosen port is in use.
void traceState(pc::Frame& f, pc::StrLit what, NN<ServerSocket> s) {
  imports::trace(f, what, f.get(s, "bound"_n), f.get(s, "listening"_n), f.get(s, "localAddress"_n),
                 f.get(s, "localPort"_n));
}

// Text built at run time takes this route to become a script string, while fixed labels use _s
// literals. The length is passed explicitly, in bytes.
String* dynamicText(pc::Frame& f, const std::string& text) {
  return f.core()->newStringUTF8(text.data(), int32_t(text.size()));
}

// The position found here also selects the connection's entry in _bytes. Nothing is removed from
// _sockets, so a connection keeps its index after it closes.
int32_t indexOf(pc::FrameOf<Doc>& f, NN<Doc> self, pc::Value socket) {
  return f.toInt32(f.call(pc::Value::ofObject(_sockets(self).p), "indexOf"_n, socket));
}

}  // namespace

// Works through the errors that need no peer first and opens the real server socket last. The
// arrays and the pending text are set up at the start because the event handlers read them.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  set__sockets(self, f.as<builtin::Array>(f.construct(f.getDefinition("Array"_n))));
  set__bytes(self, f.as<builtin::Array>(f.construct(f.getDefinition("Array"_n))));
  set__pending(self, f.str(""_s));
  imports::trace(f, "supported"_s, f.get(f.getDefinition("glint.net::ServerSocket"_n), "isSupported"_n));
  pc::Value closeListener = f.get(self, "onServerClose"_n);
  // Only application content may listen.
  bool made = false;
  tracedServer(f, "sandbox"_s, [&] {
    f.construct<ServerSocket>();
    // Reached only when the construction did not throw. Otherwise made stays false, the error has
    // been traced as "sandbox", and the constructor ends without ever setting _server.
    made = true;
  });
  if (!made) return;

  // Argument and order errors of a new server socket.
  NN<ServerSocket> probe = f.construct<ServerSocket>();
  // With this listener in place, a close event from the probe would show up in the trace as
  // "server close event".
  f.call(probe, "addEventListener"_n, "close"_s, closeListener);
  traceState(f, "new"_s, probe);
  // Ports are 16 bits wide, 0 to 65535, so 70000 lies above the range and -1 below it. The address
  // is valid in both calls, which leaves the port as the only thing to object to.
  tracedServer(f, "port 70000"_s, [&] { f.call(probe, "bind"_n, int32_t(70000), "127.0.0.1"_s); });
  tracedServer(f, "port -1"_s, [&] { f.call(probe, "bind"_n, int32_t(-1), "127.0.0.1"_s); });
  tracedServer(f, "name"_s, [&] { f.call(probe, "bind"_n, int32_t(0), "localhost"_s); });
  // The last part of an IPv4 address stops at 255, so 256 makes this text malformed rather than
  // merely unknown.
  tracedServer(f, "bad address"_s, [&] { f.call(probe, "bind"_n, int32_t(0), "127.0.0.256"_s); });
  tracedServer(f, "listen unbound"_s, [&] { f.call(probe, "listen"_n); });
  tracedServer(f, "close unbound"_s, [&] { f.call(probe, "close"_n); });
  // The same fields as under "new", for comparison: a failed call that left the socket half bound
  // would show here.
  traceState(f, "after errors"_s, probe);

  // Bound to every address with the defaults, then closed by the script:
  // no "close" event, and closed for good.
  f.call(probe, "bind"_n);
  imports::trace(f, "any"_s, f.get(probe, "bound"_n), f.get(probe, "listening"_n), f.get(probe, "localAddress"_n),
                 f.toInt32(f.get(probe, "localPort"_n)) > 0);
  // The probe is bound already, so valid arguments are used and only the order of the calls is
  // being tried.
  tracedServer(f, "second bind"_s, [&] { f.call(probe, "bind"_n, int32_t(0), "127.0.0.1"_s); });
  tracedServer(f, "backlog -1"_s, [&] { f.call(probe, "listen"_n, int32_t(-1)); });
  f.call(probe, "close"_n);
  traceState(f, "closed"_s, probe);
  tracedServer(f, "close again"_s, [&] { f.call(probe, "close"_n); });
  tracedServer(f, "bind closed"_s, [&] { f.call(probe, "bind"_n, int32_t(0), "127.0.0.1"_s); });

  // These two run before the server listens, so what they trace directly precedes the "listening"
  // line. Both make calls outside tracedServer, and an error from one of those would leave the
  // constructor before the server exists.
  self.datagramErrors();
  self.dnsClasses();

  // The peer's server socket: backlog 0 listens with the system's default.
  NN<ServerSocket> s = f.construct<ServerSocket>();
  // The field keeps the server reachable for as long as this object lives, and both onConnect and
  // the "stop" command read it.
  set__server(self, s);
  // Both listeners are attached before listen, so the handler is ready when the first connection
  // is accepted.
  f.call(s, "addEventListener"_n, "connect"_s, f.get(self, "onConnect"_n));
  f.call(s, "addEventListener"_n, "close"_s, closeListener);
  // Port 0 asks the system for any free port; the number it picked is read back from localPort
  // below.
  f.call(s, "bind"_n, int32_t(0), "127.0.0.1"_s);
  f.call(s, "listen"_n, int32_t(0));
  f.call(s, "listen"_n, int32_t(5));  // listening already: nothing changes
  // The port is printed as a number here, so this line differs between runs. It is the port a peer
  // has to connect to.
  imports::trace(f, "listening"_s, f.get(s, "localPort"_n), f.get(s, "localAddress"_n), f.get(s, "bound"_n),
                 f.get(s, "listening"_n));
}

// Takes one datagram socket through three states, unbound, bound and closed, with a traceUdp
// between them. The order matters: each error belongs to the state the socket is in when the call
// is made.
void Doc_datagramErrors(pc::FrameOf<Doc>& f, NN<Doc> self) {
  pc::Value cls = f.getDefinition("glint.net::DatagramSocket"_n);
  imports::trace(f, "udp supported"_s, f.get(cls, "isSupported"_n));
  NN<DatagramSocket> d = f.construct<DatagramSocket>();
  traceUdp(f, "udp new"_s, d);
  pc::Value four = bytesOf(f, "abcd"_s);
  tracedServer(f, "udp port 70000"_s, [&] { f.call(d, "bind"_n, int32_t(70000), "127.0.0.1"_s); });
  tracedServer(f, "udp name"_s, [&] { f.call(d, "bind"_n, int32_t(0), "localhost"_s); });
  tracedServer(f, "udp connect any"_s, [&] { f.call(d, "connect"_n, "0.0.0.0"_s, int32_t(5)); });
  tracedServer(f, "udp connect ::"_s, [&] { f.call(d, "connect"_n, "::"_s, int32_t(5)); });
  tracedServer(f, "udp connect name"_s, [&] { f.call(d, "connect"_n, "localhost"_s, int32_t(5)); });
  // The reverse of the calls above: a good address with port 0, which cannot be a destination.
  tracedServer(f, "udp connect port 0"_s, [&] { f.call(d, "connect"_n, "127.0.0.1"_s, int32_t(0)); });
  tracedServer(f, "udp send null"_s, [&] { f.call(d, "send"_n, pc::Value::null()); });
  // The socket is not connected, so without an address this datagram has no destination.
  tracedServer(f, "udp send no address"_s, [&] { f.call(d, "send"_n, four); });
  // The port argument is left out here, so its default is what gets tried.
  tracedServer(f, "udp send port 0"_s, [&] { f.call(d, "send"_n, four, int32_t(0), int32_t(0), "127.0.0.1"_s); });
  // Offset 0 with length 5 asks for one byte more than the four there are.
  tracedServer(f, "udp send long"_s,
               [&] { f.call(d, "send"_n, four, int32_t(0), int32_t(5), "127.0.0.1"_s, int32_t(9)); });
  // An offset past the end sends nothing, raises nothing, binds nothing.
  f.call(d, "send"_n, four, int32_t(10), int32_t(0), "127.0.0.1"_s, int32_t(9));
  tracedServer(f, "udp close unbound"_s, [&] { f.call(d, "close"_n); });
  // broadcast is called on the class, not on the socket d, so it does not depend on d's state.
  tracedServer(f, "udp broadcast port 0"_s, [&] { f.call(cls, "broadcast"_n, four); });
  tracedServer(f, "udp broadcast offset"_s,
               [&] { f.call(cls, "broadcast"_n, four, int32_t(5), int32_t(0), "127.255.255.255"_s, int32_t(9)); });
  // Shows whether any of the refused calls, or the empty send, bound the socket on the way.
  traceUdp(f, "udp after errors"_s, d);
  f.call(d, "bind"_n, int32_t(0), "127.0.0.1"_s);
  traceUdp(f, "udp bound"_s, d);
  tracedServer(f, "udp second bind"_s, [&] { f.call(d, "bind"_n); });
  // The socket is bound to an IPv4 address and ::1 is an IPv6 one, so the two ends cannot belong
  // to the same connection.
  tracedServer(f, "udp other family"_s, [&] { f.call(d, "connect"_n, "::1"_s, int32_t(5)); });
  f.call(d, "close"_n);
  traceUdp(f, "udp closed"_s, d);
  // The four calls from here on use the closed socket, to show that neither bind, receive nor
  // connect brings it back.
  tracedServer(f, "udp close again"_s, [&] { f.call(d, "close"_n); });
  tracedServer(f, "udp bind closed"_s, [&] { f.call(d, "bind"_n); });
  tracedServer(f, "udp receive closed"_s, [&] { f.call(d, "receive"_n); });
  tracedServer(f, "udp connect closed"_s, [&] { f.call(d, "connect"_n, "127.0.0.1"_s, int32_t(5)); });
}

// Traces the defaults of the record classes and how their setters treat odd values, then starts
// look-ups whose outcome reaches onDnsEvent as events.
void Doc_dnsClasses(pc::FrameOf<Doc>& f, NN<Doc> self) {
  pc::Value srv = f.construct(f.getDefinition("glint.net.dns::SRVRecord"_n));
  // The two texts are traced by length, which makes an empty default visible as 0 in the output.
  imports::trace(f, "srv"_s, f.toInt32(f.get(f.get(srv, "name"_n), "length"_n)), f.get(srv, "ttl"_n),
                 f.get(srv, "priority"_n), f.get(srv, "weight"_n), f.get(srv, "port"_n),
                 f.toInt32(f.get(f.get(srv, "target"_n), "length"_n)));
  // -70000 is outside the port range, and the trace below shows what the setter kept. target is
  // then printed directly, since a null has no length to read.
  f.set(srv, "port"_n, int32_t(-70000));
  f.set(srv, "target"_n, pc::Value::null());
  imports::trace(f, "srv set"_s, f.get(srv, "port"_n), f.get(srv, "target"_n));
  pc::Value address = f.construct(f.getDefinition("glint.net::InterfaceAddress"_n));
  imports::trace(f, "interface address"_s, f.get(address, "prefixLength"_n), f.get(address, "ipVersion"_n));
  f.set(address, "ipVersion"_n, "IPv9"_s);
  imports::trace(f, "ip version"_s, f.get(address, "ipVersion"_n));
  pc::Value nic = f.construct(f.getDefinition("glint.net::NetworkInterface"_n));
  imports::trace(f, "interface"_s, f.get(nic, "mtu"_n), f.get(nic, "addresses"_n), f.get(nic, "parent"_n),
                 f.get(nic, "active"_n));
  pc::Value resolverClass = f.getDefinition("glint.net.dns::DNSResolver"_n);
  pc::Value resolver = f.construct(resolverClass);
  imports::trace(f, "resolver supported"_s, f.get(resolverClass, "isSupported"_n));
  // Only listeners registered before the look-up hear its error.
  f.call(resolver, "lookup"_n, "localhost"_s, f.getDefinition("glint.net.dns::ARecord"_n));
  // One handler serves both event types; it traces the type, which tells a result from an error.
  f.call(resolver, "addEventListener"_n, "error"_s, f.get(self, "onDnsEvent"_n));
  f.call(resolver, "addEventListener"_n, "lookup"_s, f.get(self, "onDnsEvent"_n));
  f.call(resolver, "lookup"_n, "localhost"_s, f.getDefinition("glint.net.dns::ARecord"_n));
  // Null for both the name and the record class, again outside tracedServer: this call has to
  // return normally for the rest of the constructor to run.
  f.call(resolver, "lookup"_n, pc::Value::null(), pc::Value::null());
  pc::Value info = f.getDefinition("glint.net::NetworkInfo"_n);
  imports::trace(f, "network info"_s, f.get(info, "isSupported"_n), f.get(info, "networkInfo"_n),
                 f.get(info, "permissionStatus"_n));
  tracedServer(f, "network info made"_s, [&] { f.construct(info); });
}

void Doc_onDnsEvent(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  imports::trace(f, "dns"_s, f.get(e, "type"_n), f.get(e, "errorID"_n), f.get(e, "text"_n), f.get(e, "bubbles"_n));
}

// One listener for the four event types that the "ws " command registers. The last branch has no
// test of its own because "ioError" is the only type left.
void Doc_onWebSocket(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  pc::Value w = f.get(e, "target"_n);
  const std::string type = tq::utf8Text(f.toString(f.get(e, "type"_n)));
  if (type == "connect") {
    imports::trace(f, "ws connect"_s, f.get(w, "protocol"_n));
    // Tries to change the protocol once the connection is open; a refusal is traced and the
    // message below is still sent.
    tracedServer(f, "ws protocol"_s, [&] { f.set(w, "protocol"_n, "other"_s); });
    f.call(w, "sendMessage"_n, int32_t(1), "hello ws"_s);
  } else if (type == "websocketData") {
    pc::Value data = f.get(e, "data"_n);
    const uint32_t length = f.toUint32(f.get(data, "length"_n));
    // Data of up to 32 bytes is printed and longer data becomes "...": 32 bytes appear in full, 33
    // do not. The length is traced either way.
    imports::trace(f, "ws data"_s, f.get(e, "format"_n), length,
                   length <= 32 ? f.get(e, "stringData"_n) : pc::Value::of(f.str("..."_s)));
  } else if (type == "close") {
    imports::trace(f, "ws close"_s, f.get(w, "closeReason"_n));
  } else {
    imports::trace(f, "ws ioError"_s, f.get(e, "errorID"_n), f.get(e, "text"_n));
  }
}

// The serving end of a connection that onConnect handed to a WebSocket. It echoes each message
// until one reads exactly "bye", which it answers by closing.
void Doc_onServedWebSocket(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  pc::Value w = f.get(e, "target"_n);
  pc::Value text = f.get(e, "stringData"_n);
  const uint32_t length = f.toUint32(f.get(f.get(e, "data"_n), "length"_n));
  imports::trace(f, "served data"_s, f.get(e, "format"_n), length, length <= 32 ? text : pc::Value::of(f.str("..."_s)));
  if (tq::utf8Text(f.toString(text)) == "bye") {
    f.call(w, "close"_n);
  } else {
    // Sends the original bytes with the format they arrived in, so the reply is of the same kind
    // as the message.
    f.call(w, "sendMessage"_n, f.get(e, "format"_n), f.get(e, "data"_n));
  }
}

void Doc_onDatagram(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  // Counted before the quiet test, so the "udpcount" answer includes datagrams that were not
  // traced.
  set__datagrams(self, _datagrams(self) + 1);
  if (_quiet(self)) return;
  pc::Value data = f.get(e, "data"_n);
  const uint32_t length = f.toUint32(f.get(data, "length"_n));
  NN<DatagramSocket> d = f.deref(_udp(self));
  // The ports are compared rather than printed, which keeps the line the same from run to run.
  // Both comparisons are true when the datagram came from the connected peer to this socket's own
  // port.
  imports::trace(f, "datagram"_s, f.get(e, "type"_n), length, f.get(data, "position"_n), f.get(e, "srcAddress"_n),
                 f.toInt32(f.get(e, "srcPort"_n)) == f.toInt32(f.get(d, "remotePort"_n)),
                 f.get(e, "dstAddress"_n), f.toInt32(f.get(e, "dstPort"_n)) == f.toInt32(f.get(d, "localPort"_n)),
                 length <= 16 ? f.call(data, "toString"_n) : pc::Value::of(f.str("..."_s)));
}

void Doc_onUdpError(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  imports::trace(f, "udp ioError"_s, f.get(e, "errorID"_n), f.get(e, "text"_n));
}

// Stores the new socket and a zero byte count, then attaches the listeners. The first connection
// gets index 0, which makes it the control line in onData.
void Doc_onConnect(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  pc::Value socket = f.get(e, "socket"_n);
  pc::Value sockets = pc::Value::ofObject(_sockets(self).p);
  f.call(sockets, "push"_n, socket);
  f.call(pc::Value::ofObject(_bytes(self).p), "push"_n, int32_t(0));
  // Taken after the push, so it is the index plus one: the first connection is traced as 1, the
  // number onClose later prints for it.
  const int32_t n = f.toInt32(f.get(sockets, "length"_n));
  if (!_quiet(self))
    imports::trace(f, "connect"_s, n, f.get(e, "type"_n), f.get(e, "bubbles"_n), f.get(socket, "connected"_n),
                   f.get(socket, "remoteAddress"_n), f.toInt32(f.get(socket, "localPort"_n)) == f.toInt32(f.get(_server(self), "localPort"_n)));
  if (_wsServer(self)) {
    // This connection speaks WebSocket: the endpoint reads it.
    set__wsServer(self, false);
    NN<api::zoa_net::WebSocket> w = f.construct<api::zoa_net::WebSocket>();
    f.call(w, "addEventListener"_n, "websocketData"_s, f.get(self, "onServedWebSocket"_n));
    // No "close" listener: whether the socket's close or the close
    // exchange comes first is the peer's timing.
    f.call(w, "startServer"_n, socket);
    f.call(pc::Value::ofObject(_sockets(self).p), "push"_n, w);  // kept
    // Leaving here skips the two listeners below. onData would otherwise take bytes that the
    // WebSocket endpoint has to read, and the close of this connection is not added to _closes.
    return;
  }
  f.call(socket, "addEventListener"_n, "socketData"_s, f.get(self, "onData"_n));
  f.call(socket, "addEventListener"_n, "close"_s, f.get(self, "onClose"_n));
}

void Doc_onData(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value socket = f.get(pc::Value::ofObject(event.p), "target"_n);
  const int32_t i = indexOf(f, self, socket);
  // Read before the data is taken out, because reading the bytes lowers bytesAvailable.
  const uint32_t available = f.toUint32(f.get(socket, "bytesAvailable"_n));
  if (i != 0) {
    // Other peers' bytes are counted and dropped.
    pc::Value sink = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
    f.call(socket, "readBytes"_n, sink);
    pc::Value bytes = pc::Value::ofObject(_bytes(self).p);
    const uint32_t before = f.toUint32(f.getIndex(bytes, uint32_t(i)));
    // Replaces the one entry at i by the new total: with 100 counted and 50 available the call is
    // splice(i, 1, 150). The sum is made in doubles, so adding two 32-bit counts cannot wrap.
    f.call(bytes, "splice"_n, i, int32_t(1), double(before) + double(available));
    return;
  }
  // The control line: whole lines are commands.
  std::string text = tq::utf8Text(f.toString(pc::Value::of(_pending(self)))) +
                     tq::utf8Text(f.toString(f.call(socket, "readUTFBytes"_n, available)));
  // Handles several lines from one read in order. Only '\n' ends a line, so a '\r' before it stays
  // in the text and keeps "count" from matching.
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n')) {
    const std::string line = text.substr(0, end);
    text.erase(0, end + 1);
    self.command(f.as<Socket>(socket), dynamicText(f, line));
  }
  set__pending(self, dynamicText(f, text));
}

// Runs one control line. Some commands write their own answer and return; the rest fall through
// the tests to the echo at the end, as does a line that matches nothing.
void Doc_command(pc::FrameOf<Doc>& f, NN<Doc> self, Socket control, String* lineText) {
  NN<Socket> s = f.deref(control);
  const std::string line = tq::utf8Text(lineText);
  pc::Value sockets = pc::Value::ofObject(_sockets(self).p);
  if (line == "count") {
    // Connections kept so far, then closes seen. Three ordinary connections of which one has
    // closed give "count 3 1".
    const std::string answer = "count " + std::to_string(f.toInt32(f.get(sockets, "length"_n))) + " " +
                               std::to_string(_closes(self)) + "\n";
    f.call(s, "writeUTFBytes"_n, dynamicText(f, answer));
    f.call(s, "flush"_n);
    return;
  }
  if (line == "udpcount") {
    const std::string answer = "udpcount " + std::to_string(_datagrams(self)) + "\n";
    f.call(s, "writeUTFBytes"_n, dynamicText(f, answer));
    f.call(s, "flush"_n);
    return;
  }
  if (line == "drop") {
    // A listening server socket nobody keeps: the collector closes it.
    NN<ServerSocket> dropped = f.construct<ServerSocket>();
    f.call(dropped, "addEventListener"_n, "close"_s, f.get(self, "onServerClose"_n));
    f.call(dropped, "bind"_n, int32_t(0), "127.0.0.1"_s);
    f.call(dropped, "listen"_n);
    // The port goes back to the peer, which can then find out whether anything still listens there
    // after a "gc" line.
    const std::string answer = "dropped " + std::to_string(f.toInt32(f.get(dropped, "localPort"_n))) + "\n";
    f.call(s, "writeUTFBytes"_n, dynamicText(f, answer));
    f.call(s, "flush"_n);
    return;
  }
  if (line == "gc") {
    // The collector is called before the answer is written, so a peer that reads "gc" knows the
    // call has returned.
    f.classOf<api::glint_system::System>().gc();
    f.call(s, "writeUTFBytes"_n, "gc\n"_s);
    f.call(s, "flush"_n);
    return;
  }
  // The commands above have returned by now, so polling with "count" or "udpcount" adds nothing to
  // the trace.
  imports::trace(f, "line"_s, pc::Value::of(lineText));
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  if (line.rfind("udp ", 0) == 0) {
    NN<DatagramSocket> d = f.construct<DatagramSocket>();
    // Set before receive, because onDatagram reads _udp to compare the ports. A later "udp " line
    // puts a new socket in its place.
    set__udp(self, d);
    f.call(d, "addEventListener"_n, "data"_s, f.get(self, "onDatagram"_n));
    f.call(d, "addEventListener"_n, "ioError"_s, f.get(self, "onUdpError"_n));
    f.call(d, "addEventListener"_n, "close"_s, f.get(self, "onServerClose"_n));
    f.call(d, "bind"_n, int32_t(0), "127.0.0.1"_s);
    f.call(d, "receive"_n);
    // The peer's text is a port only when it is all digits.
    const std::string digits = line.substr(4);
    // Five digits at most keep std::stoi from overflowing an int. "5000" gives 5000, while "12a",
    // an empty text and "123456" give 0. The size test does not limit the value to 65535: "70000"
    // passes as 70000.
    const bool numeric = !digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos;
    f.call(d, "connect"_n, "127.0.0.1"_s, int32_t(numeric ? std::stoi(digits) : 0));
    traceUdp(f, "udp connected"_s, d);
    // The socket is connected by now, so a send that names its own destination is tried and any
    // error traced. The "ping" below names none and goes to the connected peer.
    tracedServer(f, "udp send elsewhere"_s,
                 [&] { f.call(d, "send"_n, bytesOf(f, "x"_s), int32_t(0), int32_t(0), "127.0.0.1"_s, int32_t(9)); });
    f.call(d, "send"_n, bytesOf(f, "ping"_s));
    // Tells the peer the port chosen by the bind above. The return that follows means this command
    // gets no "echo:" line.
    const std::string answer = "udp " + std::to_string(f.toInt32(f.get(d, "localPort"_n))) + "\n";
    f.call(s, "writeUTFBytes"_n, dynamicText(f, answer));
    f.call(s, "flush"_n);
    return;
  }
  if (line.rfind("ws ", 0) == 0) {
    const std::string digits = line.substr(3);
    const bool numeric = !digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos;
    // _ws is set just below, so these error cases run for the first "ws " line only.
    if (!_ws(self).p) {
      // The connect errors, on a WebSocket of their own.
      NN<api::zoa_net::WebSocket> probe = f.construct<api::zoa_net::WebSocket>();
      tracedServer(f, "ws null"_s, [&] { f.call(probe, "connect"_n, pc::Value::null()); });
      tracedServer(f, "ws http"_s, [&] { f.call(probe, "connect"_n, "http://127.0.0.1/"_s); });
      tracedServer(f, "ws data"_s, [&] { f.call(probe, "sendMessage"_n, int32_t(1), int32_t(5)); });
      f.call(probe, "connect"_n, "ws://127.0.0.1:9/"_s);
      tracedServer(f, "ws again"_s, [&] { f.call(probe, "connect"_n, "ws://127.0.0.1:9/"_s); });
    }
    NN<api::zoa_net::WebSocket> w = f.construct<api::zoa_net::WebSocket>();
    set__ws(self, w);
    pc::Value listener = f.get(self, "onWebSocket"_n);
    for (pc::StrLit type : {"connect"_s, "websocketData"_s, "close"_s, "ioError"_s})
      f.call(w, "addEventListener"_n, type, listener);
    // Text that is not a number becomes port 0, so the address is always well formed.
    const std::string url = "ws://127.0.0.1:" + (numeric ? digits : std::string("0")) + "/chat";
    // The outcome arrives later in onWebSocket; meanwhile control runs on to the echo.
    f.call(w, "connect"_n, dynamicText(f, url), pc::Value::null());
  }
  if (line.rfind("xml ", 0) == 0) {
    const std::string digits = line.substr(4);
    const bool numeric = !digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos;
    self.xmlSocket(numeric ? std::stoi(digits) : 0);
  }
  // Relies on an earlier "xml " line, which is what sets _xml.
  if (line == "xmlclose") f.call(f.deref(_xml(self)), "close"_n);
  if (line == "sig") self.signatures();
  if (line.rfind("nc ", 0) == 0) {
    // The search starts after the blank that follows "nc". "nc 1935 x" gives digits "1935" and
    // type "x"; "nc 1935" finds no second blank and takes the type "none".
    const size_t blank = line.find(' ', 3);
    const std::string digits = line.substr(3, blank == std::string::npos ? std::string::npos : blank - 3);
    const std::string type = blank == std::string::npos ? std::string("none") : line.substr(blank + 1);
    const bool numeric = !digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos;
    NN<api::glint_net::NetConnection> nc = f.construct<api::glint_net::NetConnection>();
    set__nc(self, nc);
    f.call(nc, "addEventListener"_n, "netStatus"_s, f.get(self, "onNetStatus"_n));
    // The proxy type is set before connect and read back, so the trace shows what the setter kept
    // of the peer's text.
    f.set(nc, "proxyType"_n, dynamicText(f, type));
    imports::trace(f, "nc proxy"_s, f.get(nc, "proxyType"_n));
    f.call(nc, "connect"_n, dynamicText(f, "rtmp://127.0.0.1:" + (numeric ? digits : std::string("1")) + "/app"));
  }
  // Takes effect on the next connection accepted, so the peer should read the echo of this line
  // before it connects.
  if (line == "wsserver") set__wsServer(self, true);
  if (line == "udpbig") {
    pc::Value big = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
    // 70000 bytes exceed 65507, the largest payload a UDP datagram can carry over IPv4. The send
    // goes through the socket that an earlier "udp " line left in _udp.
    f.set(big, "length"_n, int32_t(70000));
    f.call(f.deref(_udp(self)), "send"_n, big);
  }
  if (line == "udpclose") {
    NN<DatagramSocket> d = f.deref(_udp(self));
    f.call(d, "close"_n);
    traceUdp(f, "udp closed"_s, d);
  }
  // Silences the traces of connections, closes and datagrams only. Their counters go on, so
  // "count" and "udpcount" stay exact under load.
  if (line == "quiet") set__quiet(self, true);
  if (line == "loud") set__quiet(self, false);
  if (line == "stop") {
    NN<ServerSocket> server = f.deref(_server(self));
    // Closes the listening socket only; the echo of this line still goes out on the control
    // connection.
    f.call(server, "close"_n);
    traceState(f, "stopped"_s, server);
  }
  if (line == "exit") {
    imports::trace(f, "done"_s);
    // An Error raised by exit is swallowed, and the return leaves this line without an echo.
    f.tryCatch([&] { f.classOf<api::glint_system::System>().exit(0u); },
               pc::on<builtin::Error>([&](NN<builtin::Error>) {}));
    return;
  }
  // Written after the command's own work, so the echo tells the peer that the calls above have
  // been made.
  f.call(s, "writeUTFBytes"_n, dynamicText(f, "echo:" + line + "\n"));
  f.call(s, "flush"_n);
}

// Tries settings and errors on a probe that never connects, then opens the real connection on a
// second socket, so nothing done to the probe carries over.
void Doc_xmlSocket(pc::FrameOf<Doc>& f, NN<Doc> self, int32_t port) {
  using api::glint_net::XMLSocket;
  // The errors and settings, on a socket of their own.
  NN<XMLSocket> probe = f.construct<XMLSocket>();
  imports::trace(f, "xml new"_s, f.get(probe, "connected"_n), f.get(probe, "timeout"_n));
  // Each value is read back after it is set, so the trace shows what the setter kept rather than
  // what was asked for.
  f.set(probe, "timeout"_n, int32_t(100));
  imports::trace(f, "xml timeout 100"_s, f.get(probe, "timeout"_n));
  f.set(probe, "timeout"_n, int32_t(1000));
  imports::trace(f, "xml timeout 1000"_s, f.get(probe, "timeout"_n));
  // connect takes a bare host name or address, so a text with a scheme in front is an error of the
  // argument, not of the network.
  tracedServer(f, "xml scheme"_s, [&] { f.call(probe, "connect"_n, "xmlsocket://127.0.0.1"_s, port); });
  tracedServer(f, "xml send null"_s, [&] { f.call(probe, "send"_n, pc::Value::null()); });
  tracedServer(f, "xml send undefined"_s, [&] { f.call(probe, "send"_n, pc::Value::undefined()); });
  tracedServer(f, "xml send unconnected"_s, [&] { f.call(probe, "send"_n, "x"_s); });
  tracedServer(f, "xml close unconnected"_s, [&] { f.call(probe, "close"_n); });

  NN<XMLSocket> x = f.construct<XMLSocket>();
  set__xml(self, x);
  pc::Value listener = f.get(self, "onXml"_n);
  // All five types share onXml and are registered before connect, so a failure cannot come before
  // its listener.
  for (pc::StrLit type : {"connect"_s, "data"_s, "close"_s, "ioError"_s, "securityError"_s})
    f.call(x, "addEventListener"_n, type, listener);
  f.call(x, "connect"_n, "127.0.0.1"_s, port);
}

// Tells the events apart by type. The last branch takes both "ioError" and "securityError" and
// prints the type to separate them.
void Doc_onXml(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  pc::Value x = f.get(e, "target"_n);
  const std::string type = tq::utf8Text(f.toString(f.get(e, "type"_n)));
  if (type == "connect") {
    imports::trace(f, "xml connect"_s, f.get(x, "connected"_n));
    // Sends a string, an XML object and a number in turn, leaving it to send to turn the last two
    // into text.
    f.call(x, "send"_n, "plain text"_s);
    pc::Value xml = f.construct(f.getDefinition("XML"_n), "<m kind=\"greeting\">hello <b/></m>"_s);
    f.call(x, "send"_n, xml);
    f.call(x, "send"_n, int32_t(42));
  } else if (type == "data") {
    pc::Value data = f.get(e, "data"_n);
    const int32_t length = f.toInt32(f.get(data, "length"_n));
    imports::trace(f, "xml data"_s, length, length <= 40 ? data : pc::Value::of(f.str("..."_s)), f.get(e, "bubbles"_n));
    // Only this exact text is sent back; other messages are traced and get no answer.
    if (tq::utf8Text(f.toString(data)) == "echo me")
      f.call(x, "send"_n, data);
  } else if (type == "close") {
    imports::trace(f, "xml close"_s, f.get(x, "connected"_n));
  } else {
    imports::trace(f, "xml"_s, f.get(e, "type"_n), f.get(e, "errorID"_n), f.get(x, "connected"_n));
  }
}

// A single listener covers success and failure alike, since the code and level in the info object
// tell them apart.
void Doc_onNetStatus(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  imports::trace(f, "nc status"_s, f.get(info, "code"_n), f.get(info, "level"_n));
}

// One validator is used throughout, so the settings made at the start are in force for both
// documents below.
void Doc_signatures(pc::FrameOf<Doc>& f, NN<Doc> self) {
  pc::Value cls = f.getDefinition("glint.security::XMLSignatureValidator"_n);
  pc::Value v = f.construct(cls);
  imports::trace(f, "sig new"_s, f.get(cls, "isSupported"_n), f.get(v, "useSystemTrustStore"_n),
                 f.get(v, "revocationCheckSetting"_n), f.get(v, "referencesValidationSetting"_n),
                 f.get(v, "uriDereferencer"_n));
  // An unknown setting name, assigned outside tracedServer; the "sig set" line shows what the
  // property holds afterwards.
  f.set(v, "revocationCheckSetting"_n, "no such setting"_s);
  f.set(v, "useSystemTrustStore"_n, true);
  f.set(v, "referencesValidationSetting"_n,
        f.get(f.getDefinition("glint.security::ReferencesValidationSetting"_n), "VALID_IDENTITY"_n));
  imports::trace(f, "sig set"_s, f.get(v, "revocationCheckSetting"_n), f.get(v, "useSystemTrustStore"_n),
                 f.get(v, "referencesValidationSetting"_n));
  tracedServer(f, "sig dereferencer"_s, [&] { f.set(v, "uriDereferencer"_n, "not one"_s); });
  // Both events go to onServerClose, so either of them appears in the trace as "server close
  // event".
  f.call(v, "addEventListener"_n, "complete"_s, f.get(self, "onServerClose"_n));
  f.call(v, "addEventListener"_n, "error"_s, f.get(self, "onServerClose"_n));
  // A signed document and the same document tampered with: neither is
  // ever reported valid.
  const char* signedText =
      "<Envelope><Data Id=\"d\">42</Data><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
      "<SignedInfo><Reference URI=\"#d\"><DigestValue>c2lnbmVk</DigestValue></Reference></SignedInfo>"
      "<SignatureValue>AAAA</SignatureValue></Signature></Envelope>";
  for (bool tampered : {false, true}) {
    std::string text = signedText;
    // The angle brackets tie the match to the element's content. Only the digit changes, from 42
    // to 43, while the digest and signature texts stay as they were.
    if (tampered) text.replace(text.find(">42<"), 4, ">43<");
    pc::StrLit label = tampered ? "sig tampered"_s : "sig verified"_s;
    f.call(v, "verify"_n, f.construct(f.getDefinition("XML"_n), dynamicText(f, text)));
    // The results are read straight after verify, without waiting for an event. addCertificate is
    // called with null here for the sake of its return value.
    imports::trace(f, label, f.get(v, "validityStatus"_n), f.get(v, "identityStatus"_n), f.get(v, "digestStatus"_n),
                   f.get(v, "referencesStatus"_n), f.get(v, "signerCN"_n), f.get(v, "signerDN"_n),
                   f.get(v, "signerTrustSettings"_n), f.call(v, "addCertificate"_n, pc::Value::null(), false));
  }
  pc::Value revocation = f.getDefinition("glint.security::RevocationCheckSettings"_n);
  pc::Value status = f.getDefinition("glint.security::CertificateStatus"_n);
  imports::trace(f, "sig constants"_s, f.get(revocation, "REQUIRED_IF_AVAILABLE"_n), f.get(status, "NOT_YET_VALID"_n),
                 f.get(f.getDefinition("glint.security::SignatureStatus"_n), "UNKNOWN"_n),
                 f.get(f.getDefinition("glint.security::SignerTrustSettings"_n), "PLAYLIST_SIGNING"_n));
  // A certificate script makes has no native record behind it.
  pc::Value cert = f.construct(f.getDefinition("glint.security::X509Certificate"_n));
  imports::trace(f, "sig certificate"_s, f.get(cert, "version"_n), f.get(cert, "serialNumber"_n), f.get(cert, "subject"_n),
                 f.get(cert, "encoded"_n));
}

// Traces the connection under the number onConnect gave it, with the bytes dropped by onData. The
// control line's entry stays 0, because onData does not count its bytes.
void Doc_onClose(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value socket = f.get(pc::Value::ofObject(event.p), "target"_n);
  const int32_t i = indexOf(f, self, socket);
  // Counted before the quiet test, so the second number of the "count" answer includes closes that
  // were not traced.
  set__closes(self, _closes(self) + 1);
  if (!_quiet(self))
    imports::trace(f, "closed"_s, i + 1, f.getIndex(pc::Value::ofObject(_bytes(self).p), uint32_t(i)),
                   f.get(socket, "connected"_n));
}

// Shared by the server sockets, the UDP socket and the signature validator. The line does not say
// which of them sent the event; that has to be read from its place in the trace.
void Doc_onServerClose(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  imports::trace(f, "server close event"_s);
}

}  // namespace serverdoc::impl
