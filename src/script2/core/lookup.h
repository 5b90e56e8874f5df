// Inherited member lookup: reading a named member the way script-2 code
// sees it, along the prototype chain, with the version visibility of
// members, getters, the names only clips answer (_global, _parent, _root,
// _levelN, child clip names, clip properties), the text-field variables
// scroll and maxscroll, and the __resolve fallback. Movies below version 7
// use the case-insensitive walk, version 7 and up the case-sensitive one.
#pragma once

#include <cstdint>

#include "script2/objects/value.h"

namespace tq::script2 {

class Script2Runtime;
class Script2Object;
class Script2String;
struct Script2Node;

enum : uint32_t {
  kLookupResolve = 0x1,  // fall back on a __resolve function
  kLookupOwner = 0x2,    // the owner slot receives the object that held it
};

// Prototype and scope chains end after this many levels with the debugger's
// fault 3 and the runtime's abort flag.
inline constexpr int kLookupChainLimit = 256;
// Getters nest at most this deep (version-7 rules).
inline constexpr int kGetterDepthLimit = 64;

// True when the name resolved (the value in out). The result is also false
// when the object died during a getter or __resolve call. The owner slot
// (may be null) is a borrowed pointer: the caller keeps the object alive.
bool getMemberInherited(Script2Runtime& rt, Script2Object* o, const Script2Value& name,
                        Script2Value* out, uint32_t flags, Script2Object** owner);
bool getMemberInheritedCaseSensitive(Script2Runtime& rt, Script2Object* o,
                                     const Script2Value& name, Script2Value* out, uint32_t flags,
                                     Script2Object** owner);
// One of the two by the current movie's case rule.
bool lookupMember(Script2Runtime& rt, Script2Object* o, const Script2Value& name,
                  Script2Value* out, uint32_t flags, Script2Object** owner);
bool getMemberByName(Script2Runtime& rt, Script2Object* o, const char* name, Script2Value* out,
                     uint32_t flags, Script2Object** owner);
// lookupMember's answer when it is a plain own member of o (no accessor,
// no version bits) found under access checks with every access granted:
// the member's word, not counted (the caller keeps what it reads alive for
// as long as it uses it). False for every other case, which lookupMember
// answers.
bool ownPlainMemberWord(Script2Runtime& rt, Script2Object* o, const Script2Value& name, uintptr_t* word);

// Calls the named method of self (looked up inherited) with the top argc
// values of the argument stack; leaves one result on the stack (undefined
// when there is no such function). Invalidates the look-up caches when the
// call asks for it.
void callMethodByName(Script2Runtime& rt, Script2Object* self, const char* name, uint32_t argc);

// The clip property index 0..21 of a name that starts with '_' (case
// ignored), -1 otherwise.
int propertyIndexOfName(Script2String* name);
// The name of clip property index 0..21 ("_x" .. "_ymouse"), null outside.
const char* propertyNameOfIndex(int index);

// The level number of "_level<n>" or "_glint<n>" (prefix case by the
// current movie's rule), -1 when the text is not a level name. Lenient: an
// optional '-' and the digits up to the first non-digit (none read as 0).
// Strict: the rest must be '-'?, digits with at most one '.', then the end
// or a final '/'. The number saturates at INT32_MAX instead of wrapping.
int32_t levelNumberOfName(Script2Runtime& rt, const char16_t* text, uint32_t length, bool lenient);
int32_t levelNumberOfName(Script2Runtime& rt, const char* text, bool lenient);

// The highest level number content outside the application sandbox may
// name (2130706428, the highest display depth a script addresses).
inline constexpr int32_t kHighestOpenLevel = 2130706428;

// The script object of a node's timeline, or null.
Script2Object* nodeScriptObject(Script2Runtime& rt, Script2Node* n);
// _root seen from a node: the climb towards the boundary, stopped by a
// _lockroot clip of a version-7 movie.
Script2Node* rootNodeOf(Script2Runtime& rt, Script2Node* n, Script2Node* boundary);
// The script object of a level's root: 1 found, 0 refused or missing, 2 not
// a level name.
int levelClipValue(Script2Runtime& rt, Script2String* name, Script2Value* out);

}  // namespace tq::script2
