// The older engine's XMLSocket (native class 400): methods 0 connect (host,
// port), 1 send (value) and 2 close on a plain script-2 object, which hears
// "onConnect" (a Boolean), "onData" (each message's text) and "onClose".
// Messages are text ended by a zero byte both ways.
//
// A connect passes the player's URL check for "http://" and the host, the
// configuration's socket gate and the network access check of
// "xmlsocket://host:port" (policy files), then opens a TCP connection of
// the player (`netbase/socket`'s ScriptSocketConnection). Its outcome is
// told once: a success at once, a failure when the object's time-out ends
// (the "timeout" member read when connecting: 20000 ms when missing, its
// value as unsigned limited to 600000, and at least 250), on the player's
// clock. Received bytes are cut at zero bytes by the one message framer
// (`XmlMessageFramer`); an unfinished message past its 16 MB limit closes
// the connection and the object hears "onClose". Below version 6 a message
// is its bytes as they are; from 6 FE FF and FF FE mark UTF-16 of that
// order, else the system code page while the code-page switch is on, else
// UTF-8.
//
// The connection is the object's native peer; the object's finalization
// closes it.
#pragma once

#include <cstdint>

#include "script2/objects/native_call.h"

namespace tq::xmlsocket {

inline constexpr uint32_t kScript2XmlSocketClass = 400;

// The connect time-out the object's "timeout" member asks for.
uint32_t connectTimeoutMs(bool present, int32_t value);

void xmlSocketNativeDispatch(script2::NativeCallRecord* r);

// Serves class 400 from the native class table (for the whole process).
void installScript2XmlSocket();

}  // namespace tq::xmlsocket
