// Change tracking of shared-object data. A shared object's "data" object
// (kind 20) and every plain object or array stored below it know their
// holders: the objects whose members refer to them. A change anywhere
// below "data" walks up those links, sets the change flag of the members
// it passes in "data", and stops at the shared object itself (kind 19),
// whose host hears `sharedObjectCoreChanged`.
//
// An object's holders are a chain of collected records in its extras'
// tracking list; each names its holder by weak handle (a holder never
// keeps itself alive through the objects it holds) and counts the members
// of the holder that refer to the object. Walks use no native stack per
// level, so data nested arbitrarily deep is walked in full; tracking a
// newly stored value follows at most kMaxTrackedDepth levels below it.
#pragma once

#include <cstdint>

#include "script2/objects/object.h"

namespace tq::script2 {

inline constexpr uint8_t kObjectSharedObject = 19;
inline constexpr int kMaxTrackedDepth = 1024;

// Called before a member of a tracked object is stored and for a
// deletion. False when there is no such member (the holders still hear of
// the change: a store of a new name is one), or when it is hidden from
// enumeration and holds undefined (left alone). Otherwise the change is
// recorded, an object value forgets this object as a holder, and the
// member is deleted; in the data object of a remote shared object
// undefined is stored instead, so the deletion reaches the server.
bool deleteScript2MemberTracked(Script2Object* o, const Script2Value& name);

// After a store into a tracked object landed (the object's reporting
// stores, and through them the array operations): its change is recorded
// and a plain object or array value (and what lies below it) is tracked
// as held by o.
void markScript2MemberChanged(Script2Object* o, const Script2Value& name);

// After an operation changed o as a whole (a sort, a reverse): every
// member of every holder that refers to o is recorded as changed.
void markScript2ObjectChanged(Script2Object* o);

// Records holder as a holder of child (once more when it already is);
// the first time, child's own plain object and array members are tracked
// as held by child in turn.
void trackScript2Child(Script2Object* holder, Script2Object* child);

// Drops an object's holder records (it is being destroyed, or no longer
// belongs to shared data).
void releaseScript2HolderList(Script2Object* o);

// The holders of o that are still alive, counted once each (tests and
// diagnostics).
int script2HolderCount(Script2Object* o);

}  // namespace tq::script2
