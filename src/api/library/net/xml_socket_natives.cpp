// XMLSocket natives: the internal socket, and the framing of its bytes
// into "data" events.
#include <string>
#include <vector>

#include "Net.native.h"
#include "XMLSocket.native.h"
#include "netbase/socket/xml_message_text.h"
#include "player/script/native_checks.h"
#include "player/script/package_natives.h"
#include "vm/builtins/bytearray/data_io.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kXmlSocketDataEventClass = 323;
constexpr uint32_t kXmlSocketIOErrorEventClass = 321;
constexpr int32_t kXmlSocketError = 2031;

// A message's text by the rule both engines share; UTF-8 (a leading
// UTF-8 byte-order mark skipped) when it names none.
String* messageText(Toplevel* top, const uint8_t* bytes, size_t length) {
  std::u16string units;
  if (xmlMessageUnits(bytes, length, tq::systemUseCodePage(top), &units))
    return top->core()->newStringUTF16(units.data(), int32_t(units.size()));
  return utf8BlockToString(top, bytes, uint32_t(length));
}

}  // namespace

bool XMLSocketObject::gcTrace(Collector* c, size_t cursor) {
  socket_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

api::glint_net::Socket XMLSocketObject::get__internalSocket() {
  SocketObject* s = socket_.get();
  return pc::handleOf<api::glint_net::Socket>(s ? static_cast<ScriptObject*>(s) : nullptr);
}

void XMLSocketObject::_attach(api::glint_net::Socket socket) {
  auto* s = socket.p ? static_cast<SocketObject*>(static_cast<ScriptObject*>(socket.p)) : nullptr;
  throwIfNull(this, s, "socket");
  socket_ = s;
  framer_.reset();
}

void XMLSocketObject::scanAndSendEvent(api::glint_events::ProgressEvent) {
  SocketObject* s = socket_.get();
  if (!s) return;
  const std::vector<uint8_t> bytes = s->peekUnread();
  s->consumeUnread(uint32_t(bytes.size()));
  Toplevel* top = toplevel();
  const bool whole = framer_.feed(bytes.data(), bytes.size(), [&](const uint8_t* message, size_t length) {
    Atom argv[5] = {kNullObjectAtom, core()->internStringUTF8("data")->toAtom(), kFalseAtom, kFalseAtom,
                    messageText(top, message, length)->toAtom()};
    dispatchFromPlayer(kXmlSocketDataEventClass, 4, argv);
  });
  if (whole) return;
  // A message that never ends: the connection goes, the script hears why.
  s->closeIfOpen();
  const std::string text = scriptLoadErrorText(kXmlSocketError, nullptr, nullptr);
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8("ioError")->toAtom(), kFalseAtom, kFalseAtom,
                  core()->newStringUTF8(text.data(), int32_t(text.size()))->toAtom(),
                  atomFromDouble(core()->collector(), double(kXmlSocketError))};
  dispatchFromPlayer(kXmlSocketIOErrorEventClass, 5, argv);
}

}  // namespace api::natives
