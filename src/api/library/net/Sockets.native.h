// Socket's native half: the script object that owns the current
// connection (netbase/socket), forwards reads and writes to it and turns its
// calls into the socket's events.
//
// While a connection exists the object holds itself through a collector
// root: a connecting or connected socket still has events due even when
// the script keeps no reference to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/library/events/Events.native.h"
#include "api_handles.h"
#include "gc/collector/gc_object.h"
#include "netbase/socket/script_socket_connection.h"
#include "netbase/socket/server_socket_listener.h"
#include "netbase/socket/udp_socket.h"
#include "netbase/socket/websocket_protocol.h"
#include "vm/core/model/class_closure.h"

namespace tq {
class CorePlayer;
class SecurityContext;
}

namespace api::natives {

class SocketObject : public EventDispatcherObject, public tq::SocketConnectionOwner {
 public:
  SocketObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  ~SocketObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  void internalConnect(tq::String* host, int32_t port);
  void close();
  void flush();
  bool get_connected();
  uint32_t get_bytesAvailable();
  uint32_t get_bytesPending();
  uint32_t get_objectEncoding() { return objectEncoding_; }
  void set_objectEncoding(uint32_t version);
  tq::String* get_endian();
  void set_endian(tq::String* type);
  bool get_tcpNoDelay() { return !nagle_; }
  void set_tcpNoDelay(bool value) { nagle_ = !value; }
  uint32_t get_timeout() { return timeout_; }
  void set_timeout(uint32_t value);
  tq::String* get_localAddress();
  tq::String* get_remoteAddress();
  int32_t get_localPort();
  int32_t get_remotePort();
  bool readBoolean();
  int32_t readByte();
  uint32_t readUnsignedByte();
  int32_t readShort();
  uint32_t readUnsignedShort();
  int32_t readInt();
  uint32_t readUnsignedInt();
  double readFloat();
  double readDouble();
  tq::String* readMultiByte(uint32_t length, tq::String* charSet);
  tq::String* readUTF();
  tq::String* readUTFBytes(uint32_t length);
  void readBytes(tq::pc::ObjectHandle bytes, uint32_t offset, uint32_t length);
  tq::pc::Value readObject();
  void writeBoolean(bool value);
  void writeByte(int32_t value);
  void writeShort(int32_t value);
  void writeInt(int32_t value);
  void writeUnsignedInt(uint32_t value);
  void writeFloat(double value);
  void writeDouble(double value);
  void writeMultiByte(tq::String* value, tq::String* charSet);
  void writeUTF(tq::String* value);
  void writeUTFBytes(tq::String* value);
  void writeBytes(tq::pc::ObjectHandle bytes, uint32_t offset, uint32_t length);
  void writeObject(tq::pc::Value object);

  // SocketConnectionOwner.
  tq::Toplevel* socketToplevel() const override;
  void checkSocketAccess(const std::string& policyUrl, const std::string& host, int32_t port,
                         AccessDone done) override;
  void dispatchGateRefusal(const std::string& target) override;
  void dispatchConnect() override;
  void dispatchSocketData(long length) override;
  void dispatchClose() override;
  void dispatchOutputProgress(uint64_t pending, uint64_t total) override;
  void dispatchSocketError() override;
  void dispatchTimeout() override;
  void connectionReleased(bool failed) override;
  void connectionDestroyed() override;

  // A connection a server socket accepted: this socket's connection from
  // now on, connected, with its byte order, object encoding and delay
  // setting. `context` stands for the server socket's content.
  void adoptAccepted(int descriptor, tq::SecurityContext* context);

  // For endpoints that speak a protocol over this socket (main thread):
  // the unread bytes left unread, taking some of them, queuing bytes and
  // sending them, and a close that raises nothing when already closed.
  std::vector<uint8_t> peekUnread();
  void consumeUnread(uint32_t count);
  void sendRaw(const uint8_t* data, size_t count);
  void closeIfOpen();

 protected:
  // A new connection for a connect (a secure socket's runs over TLS).
  virtual tq::ScriptSocketConnection* makeConnection(tq::CorePlayer* player);
  tq::ScriptSocketConnection* currentConnection() const { return connection_; }
  // Constructs the event (class number, constructor arguments after the
  // receiver) and dispatches it; the event object, or null when its
  // construction or a listener threw.
  tq::ScriptObject* dispatchMade(uint32_t classNumber, int32_t argc, tq::Atom* argv);

 private:
  // The connection, or IOError 2002.
  tq::ScriptSocketConnection& live();
  void openConnection(const std::string& host, int32_t port);
  void dropConnection();
  void dispatchErrorEvent(uint32_t classNumber, const char* type, int32_t id, const std::string& text);
  // Address queries are for application content only (3205).
  void checkAddressQuery();
  std::string securityErrorText(const std::string& target) const;

  struct KeepAlive {
    KeepAlive(tq::Collector* c, SocketObject* s) : self(c, s) {}
    tq::GCRootRC<SocketObject> self;
  };
  std::unique_ptr<KeepAlive> keep_;
  tq::ScriptSocketConnection* connection_ = nullptr;
  tq::GCMember<tq::SecurityContext> context_;
  std::string host_;
  std::string target_;  // "host:port" of the last connect
  int32_t objectIoDepth_ = 0;
  bool failedBeforeClose_ = false;
  uint32_t endian_ = tq::DataIOBase::kBigEndian;
  uint32_t objectEncoding_ = 3;
  bool nagle_ = true;
  uint32_t timeout_ = 20000;
};

class SocketClass : public tq::ClassClosure {
 public:
  SocketClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

// Server and datagram sockets are for application content: the running
// code's context, or SecurityError 3205 (2000 without running code).
tq::SecurityContext* requireApplicationSandbox(tq::Toplevel* toplevel);
// They exist for movies of format version 31 and later.
bool applicationSocketsSupported(tq::ScriptCore* core);

// ServerSocket's native half: the listening socket (its accept loop in
// netbase/socket) and the script object's state. Only application content may
// make one. An accepted connection becomes a new Socket in a "connect"
// event. The object is not held alive by its listener: a server socket
// the script lets go is closed when collected, without an event.
class ServerSocketObject : public EventDispatcherObject, public tq::ServerSocketListenerOwner {
 public:
  ServerSocketObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  ~ServerSocketObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // The constructor's sandbox check (3205 outside application content).
  void checkSandbox();
  void internalBind(int32_t localPort, tq::String* localAddress);
  void internalListen(int32_t backlog);
  void internalClose();
  bool internalListening() { return listening_; }
  bool internalBound() { return bound_; }
  tq::String* get_localAddress();
  int32_t get_localPort();

  // ServerSocketListenerOwner.
  void acceptedConnection(int descriptor) override;
  void listenerClosedByRuntime() override;

 private:
  // The close routine: the listener closed and forgotten, the state
  // closed; "close" when `dispatch` and one is owed.
  void closeListener(bool dispatch);
  void dispatchCloseEvent();
  bool playerRunning();

  tq::ServerSocketListener* listener_ = nullptr;
  tq::GCMember<tq::SecurityContext> context_;
  bool listening_ = false;
  bool bound_ = false;
  bool closed_ = false;
  bool closeEventPending_ = true;
};

class ServerSocketClass : public tq::ClassClosure {
 public:
  ServerSocketClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  // Movies of format version 31 and later.
  bool get_isSupported();
};

// DatagramSocket's native half: a UDP socket for application content,
// bound on first need, its datagrams arriving as "data" events once
// `receive` has started the receive thread. Like a server socket it is
// closed when collected, without an event.
class DatagramSocketObject : public EventDispatcherObject, public tq::UdpSocketOwner {
 public:
  DatagramSocketObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : EventDispatcherObject(table, delegate) {}
  ~DatagramSocketObject() override;

  // The constructor's sandbox check (3205 outside application content).
  void checkSandbox();
  void bind(int32_t localPort, tq::String* localAddress);
  void connect(tq::String* remoteAddress, int32_t remotePort);
  void receive();
  void close();
  void send(tq::pc::ObjectHandle bytes, uint32_t offset, uint32_t length, tq::String* address, int32_t port);
  bool get_connected() { return connected_; }
  bool get_bound() { return bound_; }
  tq::String* get_localAddress();
  int32_t get_localPort();
  tq::String* get_remoteAddress();
  int32_t get_remotePort();

  // UdpSocketOwner.
  void datagramArrived(const tq::Datagram& datagram) override;
  void udpSocketGone() override;
  void datagramTooLong() override;

 private:
  void bindTo(const std::string& host, int32_t port);
  void shutdownSocket(bool dispatch);
  bool playerRunning();

  tq::UdpSocket* socket_ = nullptr;
  bool connected_ = false;
  bool bound_ = false;
  bool closed_ = false;
  bool closePending_ = true;
};

class DatagramSocketClass : public tq::ClassClosure {
 public:
  DatagramSocketClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  // Movies of format version 31 and later.
  bool get_isSupported();
  void broadcast(tq::pc::ObjectHandle bytes, uint32_t offset, uint32_t length, tq::String* address, int32_t port);
};

// zoa.net.WebSocket's native half: the handshake of either side and the
// frames over a script socket (netbase/socket/websocket_protocol.h).
class WebSocketObject : public EventDispatcherObject {
 public:
  WebSocketObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  void sendMessage(uint32_t format, tq::pc::Value data);
  void close(uint32_t code);
  int32_t get_closeReason() { return closeReason_; }
  tq::String* get_protocol();
  void set_protocol(tq::String* value);
  void _setupServer(api::glint_net::Socket socket);
  void onClientConnect(api::glint_events::Event event);
  void onClientData(api::glint_events::ProgressEvent event);
  void onData(api::glint_events::ProgressEvent event);
  api::glint_net::Socket _openClient(tq::String* url, tq::String* protocols);
  tq::String* get__clientHost();
  uint32_t get__clientPort() { return port_; }

 private:
  SocketObject* socket() const { return socket_.get(); }
  // Reads the handshake text; true once it is whole (and not too long).
  bool readHandshake();
  void readFrames();
  void handle(tq::websocket::Message& m);
  void sendFrame(int opcode, const uint8_t* data, size_t count);
  void dispatchPlain(const char* type);
  void failClientHandshake();

  tq::GCMemberRC<SocketObject> socket_;
  std::string url_;
  std::string host_;
  std::string path_;
  uint32_t port_ = 0;
  bool secure_ = false;
  std::vector<std::string> offered_;
  std::string protocol_;
  bool hasProtocol_ = false;
  std::string expectedAccept_;
  bool server_ = false;
  bool open_ = false;
  int32_t closeReason_ = -1;
  int32_t sentCloseCode_ = -1;
  tq::websocket::HandshakeBuffer handshake_;
  tq::websocket::FrameReader reader_;
};

class WebSocketClass : public tq::ClassClosure {
 public:
  WebSocketClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
