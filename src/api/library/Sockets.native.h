// Socket's native half: the script object that owns the current
// connection (net/socket), forwards reads and writes to it and turns its
// calls into the socket's events.
//
// While a connection exists the object holds itself through a collector
// root: a connecting or connected socket still has events due even when
// the script keeps no reference to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Events.native.h"
#include "api_handles.h"
#include "gc/collector/gc_object.h"
#include "net/socket/script_socket_connection.h"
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

}  // namespace api::natives
