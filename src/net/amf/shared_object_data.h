// The members of a shared object's "data" object as the storage and
// synchronisation code carries them: the data body of a local shared
// object file and the change events sent to a server, for script-2 data
// objects (through AmfSerializer) and script-3 ones (through the dual
// serializers).
//
// Data body: u32 object encoding, then per member its name/value pair (u16
// name length, name, marker, body) and one state byte (0 for a local
// object; else the change flags: 1 changed, 2 sent and not confirmed). No
// terminator: the enclosing file record ends it.
//
// Change event: one byte type, 3 (change: name and value) or 10 (remove:
// the name only, for a value that is undefined or null), u32 length of
// what follows, then the payload.
//
// Member selection (script-2): own members in member order; a member
// hidden from enumeration only when it holds undefined (a deletion still to
// send); functions never.
//
// Reading is all or nothing: a body that ends early inside a member,
// carries an object end where a member belongs, or fails in any value is
// refused (false), and the caller discards the data object, which may hold
// some of the members read. A body has no terminator, so a cut between two
// members is a shorter good body: the enclosing record's length (checked
// by the file reader) is what catches that. A member that was sent and not confirmed reads back as changed,
// so it is sent again.
#pragma once

#include <cstdint>

#include "net/amf/amf_dual.h"
#include "net/amf/amf_serializer.h"
#include "script2/objects/value.h"
#include "vm/core/values/atom.h"

namespace tq {
class ScriptObject;
class String;
}  // namespace tq

namespace tq::amf {

inline constexpr uint8_t kChangeEvent = 3;
inline constexpr uint8_t kRemoveEvent = 10;

// Change flags of a member or tracked property.
inline constexpr uint8_t kFlagChanged = 1;
inline constexpr uint8_t kFlagSent = 2;

// --- script-2 data objects ---

// False (nothing written) when data is not an object. The data object takes
// the serializer's next reference index, so members referring back to it
// are references.
bool writeSharedObjectData(AmfSerializer& s, const script2::Script2Value& data, uint32_t objectEncoding,
                           bool local, bool reset);

struct SharedObjectDataRead {
  bool ok = false;
  uint32_t objectEncoding = 0;
  // A member carried bit 0 and the object is not local.
  bool needsSync = false;
};
// Reads a body up to the stream position `limit` into data.
SharedObjectDataRead readSharedObjectData(AmfSerializer& s, const script2::Script2Value& data, int32_t limit,
                                          bool local, bool reset);

// One event per member changed and not sent (flags 1); each becomes sent
// (2). True when at least one event was written.
bool writeChangedMembers(AmfSerializer& s, const script2::Script2Value& data, bool reset);

// --- script-3 data objects ---

// The property tracker of a script-3 shared object: names (interned, kept
// alive by the interning table or the owner) with their change flags, in
// the owner's order.
class PropertyTracker {
 public:
  virtual ~PropertyTracker() = default;
  virtual uint32_t size() = 0;
  virtual String* nameAt(uint32_t i) = 0;
  virtual uint8_t flagsAt(uint32_t i) = 0;
  virtual void setFlagsAt(uint32_t i, uint8_t flags) = 0;
  // A body read back says the property was changed and not yet answered
  // (flags 1 from then on).
  virtual void markChanged(String* /*name*/) {}
};

// The data body of a script-3 data object: every enumerable property that
// is not a function, its value in the writer's encoding (AMF0, or 0x11 and
// AMF3), the state byte (0 for a local object, else the tracker's flags).
// An encoding error marks the stream: false, and the caller writes nothing.
bool writeSharedObjectDataScript3(AmfDualWriter& w, ScriptObject* data, bool local, PropertyTracker* tracker);
// Reads such a body up to limit, setting the properties on data; false
// (refused) on any damage. Not local: a member whose state byte is not 0
// is marked changed in the tracker, when one is given.
SharedObjectDataRead readSharedObjectDataScript3(AmfDualReader& r, ScriptObject* data, int32_t limit, bool local,
                                                 PropertyTracker* tracker = nullptr);

// The change events of a script-3 shared object: per tracked name with
// bit 0, skipping functions; flags become 2. The reference tables are not
// reset between events. True when at least one event was written.
bool writeChangedMembersScript3(AmfDualWriter& w, ScriptObject* data, PropertyTracker& tracker);

}  // namespace tq::amf
