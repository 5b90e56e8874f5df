// Reading a core's builtin library at ScriptCore::initBuiltins. The core sits
// below the block reader, so the reader installs the loader once at start-up.
#pragma once

#include <cstdint>
#include <span>

namespace tq {

class ConstantPool;
class ErrorRaiser;
class TypeEnv;
struct AbcLoadContext;

// How the library block becomes a pool: readBlock's shape. The block loader
// above the reader passes its own, which reads through the context's record.
using BuiltinBlockReader = ConstantPool* (*)(TypeEnv* env, std::span<const uint8_t> bytes,
                                             ErrorRaiser* raiser, const AbcLoadContext* context,
                                             int32_t apiVersion);

// Installs the builtin-library loader (process-wide code; idempotent). It
// reads the library block (through `read`, readBlock when null) into a new
// root domain at API version 82, marks every method of the pool and every
// class and script initializer as builtin code, and fills the core's builtin
// Traits table by builtin type number: the library's classes, and the null
// and void types made here (final, resolved). It also clears XML's and
// XMLList's dynamic flag, gives the internal Vector classes their display
// names ("Vector.<int>"...) and records the class-side types of Object,
// Class, Math, Number, float, int, uint, Boolean, String and Vector. A
// library that fails to read throws the reader's RaisedError out of
// initBuiltins.
void installBuiltinLibraryLoader(BuiltinBlockReader read = nullptr);

}  // namespace tq
