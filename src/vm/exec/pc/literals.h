// Literal tables: the strings ("x"_s) and names ("x"_n) a library's bodies
// use, with their pool indexes. The tool writes them into the block and
// into <lib>_literals.cpp; each literal's index is looked up there once per
// process (the block, and so the index, is the same in every core) and kept
// in a function-local static of its operator instantiation.
#pragma once

#include <cstdint>

namespace tq::pc {

struct LiteralRow {
  const char* text;
  uint32_t index;
};

// The row of `text` in a table sorted by text, or aborts naming the literal
// (the tool's scan missed it: the pool does not hold it).
uint32_t literalIndex(const LiteralRow* rows, uint32_t count, const char* text, const char* what);

}  // namespace tq::pc
