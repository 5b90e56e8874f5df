// Bringing a loaded block's scripts into a toplevel: their script
// environments, registered with the domain environment so their
// definitions can be found by name. Running an initializer is left to the
// first reference to one of its definitions (or to the caller, for the
// entry script).
#pragma once

#include <cstdint>
#include <span>

#include "vm/exec/reader/abc_reader.h"

namespace tq {

class AbcEnv;
class DomainEnv;
class MethodInfo;
class ScriptCore;
class ScriptEnv;
class Toplevel;

// Makes the script environment of every script of the block environment,
// the entry script (the last one) first, then the others in block order;
// answers the entry script's. A script already registered with the domain
// environment keeps its environment. Each script's traits are completed
// first, and an initializer needing an activation gets the activation
// initializer its library record gives (a precompiled method).
ScriptEnv* initScripts(ScriptCore* core, Toplevel* toplevel, AbcEnv* abcEnv);

// The record's activation initializer entry of a method of a record's pool,
// or null when the record gives the method none (every generated library
// so far gives none: activation slot defaults are traits data).
const pc::ActivationInit* activationInitEntry(const MethodInfo* method);
// A method needing an activation whose record gives an activation
// initializer: that initializer becomes the activation traits' initializer
// (a precompiled method under the entry's number) and the activation traits
// are completed. Nothing happens when the traits have an initializer already.
void attachActivationInitializer(Toplevel* toplevel, MethodInfo* method);

// Reads the block (loadAbcBlock: a library block with its context, or a
// movie's stub), requires a script (VerifyError 1047 "No entry point was
// found."), makes its block environment for the code context and its
// script environments; answers the entry script's. Errors are raised
// through the toplevel.
ScriptEnv* loadAndInitBlock(TypeEnv* env, std::span<const uint8_t> bytes, Toplevel* toplevel,
                            DomainEnv* domainEnv, void* codeContext, int32_t apiVersion,
                            const AbcLoadContext* context);

// Loads the dependent records of every record this core read without native
// tables (movies' blocks; library blocks are read with theirs), depth first:
// each dependent the core has not read yet is loaded and initialised
// (loadAndInitBlock, no native tables, the core's default API version) and
// then its own dependents; one the core has read is skipped with its
// dependents, so a cycle ends. Errors are raised through the toplevel.
void loadDependentBlocks(TypeEnv* env, Toplevel* toplevel, DomainEnv* domainEnv, void* codeContext);

}  // namespace tq
