// Feeds arbitrary bytes to the block reader after a small builtin library,
// then resolves every type the input made (see block_reader_harness.h).
// Seeds: fuzz/seeds/block_reader_fuzz (written by tq_block_reader_seeds);
// dictionary: fuzz/block_reader_fuzz.dict.
#include <cstddef>
#include <cstdint>
#include <span>

#include "block_reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tq::fuzzing::exerciseBlockReader(std::span<const uint8_t>(data, size));
  return 0;
}
