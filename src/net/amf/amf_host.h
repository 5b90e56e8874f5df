// What the AMF0 serializer of script-2 values asks of the player, the movie
// and the XML layer, as one narrow seam. The player fills it; tests pass a
// fixed host.
//
// Not built yet (their layers do not exist): the root movie's registered
// class table, the global classes and the Date and XML classes of the older
// engine. Until then a host without them answers "none" and the serializer
// falls back as the wire format allows (untyped objects, plain XML objects).
#pragma once

#include <cstdint>

#include "script2/objects/value.h"

namespace tq::script2 {
class Script2Object;
}

namespace tq::amf {

// The XML documents of the older engine: their text form and the parser
// that fills a document object. Tests fake it.
class Script2XmlCodec {
 public:
  virtual ~Script2XmlCodec() = default;
  // The document's text (std::malloc'd, NUL-terminated), null for none.
  virtual char* documentText(script2::Script2Object* document) = 0;
  // Parses text into o; on success o becomes an XML document (its kind, its
  // native peer, "contentType" and "attributes"). False when it fails.
  virtual bool parseInto(script2::Script2Object* o, const char* text, uint32_t length) = 0;
};

class AmfHost {
 public:
  virtual ~AmfHost() = default;

  // The constructor registered under name in the root movie's class table
  // (names compared by the player's rule), null when the table does not
  // exist or holds no such class.
  virtual script2::Script2Object* registeredClass(const char* /*name*/) { return nullptr; }

  // Gives a new object the constructor and __proto__ of the global class of
  // that name ("Object", "XML"). Nothing when there is none.
  virtual void giveClass(script2::Script2Object* /*o*/, const char* /*className*/) {}

  // A new date made by the global "Date" constructor with no arguments;
  // undefined when there is none.
  virtual script2::Script2Value newDate() { return script2::Script2Value(); }
  // The time value of a date object (kind 8); false when it holds none.
  virtual bool dateTime(script2::Script2Object* /*date*/, double* /*time*/) { return false; }
  virtual void setDateTime(script2::Script2Object* /*date*/, double /*time*/) {}
  // UTC minus local time at that instant, in whole minutes (standard plus
  // daylight-saving offset, truncated toward zero). The default asks the C
  // library's local time.
  virtual int32_t timeZoneOffsetMinutes(double time);

  // Calls constructor on self in construct mode with no arguments: self's
  // __proto__ becomes the constructor's "prototype", "__constructor__"
  // records the constructor, then the body runs through the script host and
  // its result is dropped. The default does exactly that with the script-2
  // model's own operations.
  virtual void construct(script2::Script2Object* constructor, script2::Script2Object* self);

  virtual Script2XmlCodec* xmlCodec() { return nullptr; }
};

}  // namespace tq::amf
