// Target paths and variable paths: slash paths (/a/b, ../c), dot paths
// (_root.a.b, _parent.c), level names (_level1, _glint1), frame references
// (/a:12, a.b:label) and variable references (/a:x, a.b.x), resolved from a
// base clip or object through the host's clip tree.
#pragma once

#include <cstdint>
#include <string>

#include "script2/objects/value.h"

namespace tq::script2 {

class Script2Runtime;
class Script2Object;
struct Script2Node;
struct Script2Timeline;

enum : uint32_t {
  kPathColonIsName = 0x1,  // ':' is an ordinary character
  kPathClipsOnly = 0x2,    // names are not looked up as members
};

// The longest path component; a longer run of name characters is cut there
// and the rest starts the next component.
inline constexpr int kPathComponentLimit = 127;
// The pseudo-level whose path text is "_global".
inline constexpr int32_t kGlobalPseudoLevel = 15999;

// The object a path names from base (a clip object or a plain object), or
// null. The result is a borrowed pointer.
Script2Object* resolveTargetPath(Script2Runtime& rt, Script2Object* base, const char* path,
                                 uint32_t flags);
// The timeline of the clip a path names; a null base means the context root
// (level 0 when there is none). Null for an empty path or a clip destroyed
// meanwhile.
Script2Timeline* findTargetTimeline(Script2Runtime& rt, Script2Node* base, const char* path);
// The same from a base timeline, then null unless access to the found
// clip's object is allowed.
Script2Timeline* findTargetTimelineChecked(Script2Runtime& rt, Script2Timeline* base,
                                           const char* path);

// The position of the separator between a path and a variable name, -1 when
// none: the last '.' or ':', or under old syntax a '.' before "scroll" or
// "maxscroll", else the last ':'.
int32_t findVariableSeparator(Script2Runtime& rt, const char* text);

// The timeline named by the text before the last separator (base when there
// is none, level 0 when base is null) and, in *name, where the name starts.
Script2Timeline* splitTargetAndName(Script2Runtime& rt, const char* text, Script2Timeline* base,
                                    const char** name);
// The timeline and 0-based frame of a frame number or label, either behind
// a target path; null when not found, refused or negative.
Script2Timeline* resolveFrameSpec(Script2Runtime& rt, const char* text, Script2Timeline* base,
                                  int32_t* frame);

// The full path a text field's variable binds under, the key of the
// player's table of bound fields: "_level" N (or "_global"), the clip names
// each after '/', then ':' and the variable's name, e.g. _level0/menu:label
// ("_level0:v" on the level itself). `text` is the field's variable name,
// resolved from the timeline of the clip that holds the field; a target
// that resolves to no clip gives the textual form below. Empty for an
// empty name.
std::string textFieldVariablePath(Script2Runtime& rt, Script2Timeline* base, const char* text);
// The textual form: the path read from the clip (null: level 0) by the
// running script's syntax, without looking any clip up. At most 256
// components are kept; a component is cut after 127 bytes.
std::string normaliseVariablePath(Script2Runtime& rt, Script2Timeline* base, const char* path);

// At most 16 scope objects; a null entry stands for a scope that could not
// be resolved and is skipped by readers. Entries are counted while the
// chain lives.
struct ScopeChain {
  static constexpr int kCapacity = 16;
  Script2Value entries[kCapacity];
  int count = 0;
  // The object of entry i (a clip reference resolved), or null.
  Script2Object* at(int i) const;
};
void buildScopeChain(Script2Runtime& rt, Script2Timeline* base, ScopeChain* chain);

// Reads a variable through its path and the scope chain of base; flags go
// to the member lookup (kLookupResolve, kLookupOwner). The scope slot (may
// be null) receives the object that answered.
bool getVariable(Script2Runtime& rt, Script2Timeline* base, const Script2Value& name,
                 Script2Value* out, Script2Value* scope, uint32_t flags);
// New NUL-terminated text of a variable (std::free), null when not found.
char* getVariableText(Script2Runtime& rt, Script2Timeline* base, const char* name);
// Stores a variable through its path and the scope chain of base.
void setVariable(Script2Runtime& rt, Script2Timeline* base, const Script2Value& name,
                 const Script2Value& value);
void setVariableText(Script2Runtime& rt, Script2Timeline* base, const char* name,
                     const char* value);

}  // namespace tq::script2
