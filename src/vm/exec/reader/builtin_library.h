// Reading a core's builtin library at ScriptCore::initBuiltins. The core sits
// below the block reader, so the reader installs the loader once at start-up.
#pragma once

namespace tq {

// Installs the builtin-library loader (process-wide code; idempotent). It
// reads the library block into a new root domain, marks every method of the
// pool and every class and script initializer as builtin code, and fills the
// core's builtin Traits table by builtin type number: the library's classes,
// and the null and void types made here (final, resolved). It also clears
// XML's and XMLList's dynamic flag, gives the internal Vector classes their
// display names ("Vector.<int>"...) and records the class-side types of
// Object, Class, Math, Number, float, int, uint, Boolean, String and Vector.
// A library that fails to read throws the reader's RaisedError out of
// initBuiltins.
void installBuiltinLibraryLoader();

}  // namespace tq
